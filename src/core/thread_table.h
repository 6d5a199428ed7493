// The thread table: every engine thread is created, suspended, resumed,
// queried and removed through it. There is no pre-emptive suspend: a
// suspended thread stops at its next run gate (ThreadRunGate), and a thread
// created suspended waits at its start gate until it is resumed. Nothing is
// ever killed; a thread that does not end in time is detached and counted.
#pragma once

#include <cstdint>

#include "core/sync.h"

namespace vm {

using ThreadRoutine = uint32_t (*)(void* argument);
using ThreadHandle = int;  // -1 means none
inline constexpr ThreadHandle kNoThread = -1;

// Thread run states.
enum : int { kThreadGone = 0, kThreadRunning = 1, kThreadSuspended = 2 };

// A thread is named by its routine or by its handle; the routine wins, and a
// handle of -1 never matches.
struct ThreadRef {
  ThreadRoutine routine = nullptr;
  ThreadHandle handle = kNoThread;
  static ThreadRef Of(ThreadHandle h) { return {nullptr, h}; }
  static ThreadRef Of(ThreadRoutine r) { return {r, kNoThread}; }
};

// Starts routine(argument) on a new thread, running or held at its start gate.
ThreadHandle CreateEngineThread(ThreadRoutine routine, bool start_running, void* argument);

// 1 if the thread was running (it is now marked suspended), else 0.
int SuspendEngineThread(ThreadRef ref);
// 1 if the thread was suspended (it may now run), else 0.
int ResumeEngineThread(ThreadRef ref);
// 1 or 2 while the thread is alive, else 0.
int EngineThreadState(ThreadRef ref);
bool EngineThreadAlive(ThreadRef ref);
// Forgets the record (the thread, if still running, is detached).
void RemoveEngineThread(ThreadRef ref);

// The event that is set when the thread's routine has returned; null when
// no such thread. Valid until the record is removed or torn down.
Event* EngineThreadEndEvent(ThreadRef ref);
// The routine's return value once it ended.
bool EngineThreadExitCode(ThreadRef ref, uint32_t* code);

// Called by an engine thread at its safe points: blocks while the thread is
// marked suspended (returns early once quit is requested).
void ThreadRunGate();
// The handle of the calling engine thread, or -1.
ThreadHandle CurrentEngineThread();

// Shutdown and restart: resumes each suspended thread (then sleeps 10 ms),
// waits up to 100 ms for each to end, detaches the ones that did not, frees
// the records and marks the lock table torn down. Returns false when any
// thread had to be abandoned.
bool TearDownThreads();

// Number of live records, and threads abandoned by tear-downs so far.
int EngineThreadCount();
int AbandonedThreadCount();

}  // namespace vm
