// The engine's global state word, the quit flag and the four global events.
// Both words are atomics read and written whole; every writer sets the
// matching event afterwards and wakes the main loop.
#pragma once

#include <atomic>
#include <functional>

#include "core/sync.h"

namespace vm {

// EngineState values.
enum : int {
  kStateStartup = 0,         // start-up not finished
  kStateRestart = 1,         // (re)start requested
  kStateRunning = 256,       // game running
  kStateSystemScreen = 400,  // a system-menu script runs
  kStateLoadRequested = 513, // a save slot load was requested
  kStateRestoring = 514,     // a save slot is being restored
};

int GetEngineState();
int PreviousEngineState();
// previous := current; current := value; set the state event; wake the main loop.
void SetEngineState(int value);
// 256..511 count as running (high byte 1).
inline bool StateIsRunning(int state) { return (state >> 8) == 1; }
// Script waits may proceed only in 256 or 400.
inline bool StateAllowsScripts(int state) { return state == kStateRunning || state == kStateSystemScreen; }

bool QuitRequested();
// quit flag := 1 (never cleared again); set the quit event; wake the main loop.
void RequestQuit();

Event& QuitEvent();
Event& StateEvent();
Event& SettingsEvent();
Event& SkipEvent();

// Creates (resets) the four global events; the first start-up step does.
void ResetGlobalEvents();

// Called after every change of EngineState and after a quit request, on the
// thread that made it (waiters that must not miss a change register one; a
// listener only signals, it never blocks). At most kMaxStateListeners.
inline constexpr int kMaxStateListeners = 4;
using EngineStateListener = void (*)();
bool AddEngineStateListener(EngineStateListener listener);

// The main loop registers how it is woken from another thread.
void SetMainLoopWaker(std::function<void()> waker);
void WakeMainLoop();

// Start-up: back to the state before start-up, quit flag and events clear
// (the engine may run more than once in one process, as the tests do).
void ResetEngineStateAtStartup();

}  // namespace vm
