/*
 * Holds the state word and the quit flag as atomics and announces each change in a fixed order:
 * store the value, set the event, tell the listeners, wake the main loop. Storing first means that
 * whoever is woken already reads the new value.
 */
#include "core/engine_state.h"

#include <mutex>

namespace vm {
namespace {
std::atomic<int> g_state{kStateStartup};
std::atomic<int> g_previous_state{kStateStartup};
std::atomic<int> g_quit{0};
Event g_quit_event, g_state_event, g_settings_event, g_skip_event;

std::mutex g_waker_mutex;
std::function<void()> g_waker;
std::atomic<EngineStateListener> g_listeners[kMaxStateListeners] = {};

void TellListeners() {
  for (auto& slot : g_listeners)
    if (EngineStateListener listener = slot.load()) listener();
}
}  // namespace

bool AddEngineStateListener(EngineStateListener listener) {
  for (auto& slot : g_listeners) {
    if (slot.load() == listener) return true;
    EngineStateListener empty = nullptr;
    // The compare-exchange claims a slot only while it is still empty, so two threads registering
    // at once can't overwrite each other. False means that all slots are taken.
    if (slot.compare_exchange_strong(empty, listener)) return true;
  }
  return false;
}

int GetEngineState() { return g_state.load(); }
int PreviousEngineState() { return g_previous_state.load(); }

void SetEngineState(int value) {
  // These are two separate atomic steps: a reader in between sees the new state with the older
  // previous one.
  g_previous_state.store(g_state.exchange(value));
  g_state_event.Set();
  TellListeners();
  WakeMainLoop();
}

bool QuitRequested() { return g_quit.load() != 0; }

void RequestQuit() {
  g_quit.store(1);
  // Shutdown's bounded waits must end even in a run whose driver holds the
  // clock.
  ReleaseVirtualClock();
  g_quit_event.Set();
  TellListeners();
  WakeMainLoop();
}

Event& QuitEvent() { return g_quit_event; }
Event& StateEvent() { return g_state_event; }
Event& SettingsEvent() { return g_settings_event; }
Event& SkipEvent() { return g_skip_event; }

void ResetGlobalEvents() {
  g_quit_event.Reset();
  g_state_event.Reset();
  g_settings_event.Reset();
  g_skip_event.Reset();
}

void SetMainLoopWaker(std::function<void()> waker) {
  std::lock_guard lock(g_waker_mutex);
  g_waker = std::move(waker);
}

void WakeMainLoop() {
  std::function<void()> waker;
  {
    std::lock_guard lock(g_waker_mutex);
    // The copy is called after the lock is released, so a waker may itself use these functions
    // without deadlocking.
    waker = g_waker;
  }
  if (waker) waker();
}

void ResetEngineStateAtStartup() {
  g_state.store(kStateStartup);
  g_previous_state.store(kStateStartup);
  g_quit.store(0);
  ResetGlobalEvents();
}

}  // namespace vm
