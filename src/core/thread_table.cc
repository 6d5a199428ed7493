#include "core/thread_table.h"

#include <atomic>
#include <list>
#include <memory>
#include <thread>

#include "core/engine_state.h"
#include "core/lock_table.h"

namespace vm {
namespace {

// Shared between the table and the running thread, so a record outlives an
// abandoned thread that still refers to it.
struct ThreadRecord {
  ThreadHandle handle = kNoThread;
  ThreadRoutine routine = nullptr;
  void* argument = nullptr;
  std::thread thread;
  Event run_gate;     // set while the thread may run
  Event ended;        // set when the routine returned
  int run_state = kThreadSuspended;  // under the thread-table lock
  uint32_t exit_code = 0;            // written before `ended` is set
  std::atomic<bool> counted{false};  // the thread takes part in the clock
};

std::list<std::shared_ptr<ThreadRecord>> g_threads;  // under the thread-table lock
ThreadHandle g_next_handle = 1;
std::atomic<int> g_abandoned{0};
thread_local ThreadRecord* t_self = nullptr;

std::shared_ptr<ThreadRecord> FindLocked(ThreadRef ref) {
  if (ref.routine) {
    for (auto& r : g_threads)
      if (r->routine == ref.routine) return r;
    return nullptr;
  }
  if (ref.handle == kNoThread) return nullptr;
  for (auto& r : g_threads)
    if (r->handle == ref.handle) return r;
  return nullptr;
}

void ThreadMain(std::shared_ptr<ThreadRecord> record) {
  ClockParticipant participant;
  record->counted.store(true);
  t_self = record.get();
  // The start gate: a thread created suspended waits here until resumed.
  while (!record->run_gate.IsSet() && !QuitRequested())
    WaitAny({&record->run_gate, &QuitEvent()}, kInfinite);
  record->exit_code = record->routine(record->argument);
  t_self = nullptr;
  record->ended.Set();
}

}  // namespace

ThreadHandle CreateEngineThread(ThreadRoutine routine, bool start_running, void* argument) {
  if (!routine) return kNoThread;
  ScopedLock lock(kThreadTableLock);
  if (!lock) return kNoThread;
  auto record = std::make_shared<ThreadRecord>();
  record->routine = routine;
  record->argument = argument;
  record->run_state = start_running ? kThreadRunning : kThreadSuspended;
  if (start_running) record->run_gate.Set();
  record->handle = g_next_handle;
  try {
    record->thread = std::thread(ThreadMain, record);
  } catch (...) {
    return kNoThread;
  }
  ++g_next_handle;
  g_threads.push_back(record);
  // Until the new thread counts in the clock, the engine could look settled
  // (or a virtual clock move on) while it has not even started. It gets
  // there at once, so waiting is a short spin, not a blocking wait.
  while (!record->counted.load()) std::this_thread::yield();
  return record->handle;
}

int SuspendEngineThread(ThreadRef ref) {
  ScopedLock lock(kThreadTableLock);
  if (!lock) return 0;
  auto r = FindLocked(ref);
  if (!r || r->ended.IsSet() || r->run_state != kThreadRunning) return 0;
  r->run_state = kThreadSuspended;
  r->run_gate.Reset();
  return 1;
}

int ResumeEngineThread(ThreadRef ref) {
  ScopedLock lock(kThreadTableLock);
  if (!lock) return 0;
  auto r = FindLocked(ref);
  if (!r || r->run_state != kThreadSuspended) return 0;
  r->run_state = kThreadRunning;
  r->run_gate.Set();
  return 1;
}

int EngineThreadState(ThreadRef ref) {
  ScopedLock lock(kThreadTableLock);
  if (!lock) return 0;
  auto r = FindLocked(ref);
  if (!r || r->ended.IsSet()) return kThreadGone;
  return r->run_state;
}

bool EngineThreadAlive(ThreadRef ref) { return EngineThreadState(ref) != kThreadGone; }

void RemoveEngineThread(ThreadRef ref) {
  std::shared_ptr<ThreadRecord> r;
  {
    ScopedLock lock(kThreadTableLock);
    if (!lock) return;
    r = FindLocked(ref);
    if (!r) return;
    g_threads.remove(r);
  }
  if (!r->thread.joinable()) return;
  if (r->thread.get_id() == std::this_thread::get_id()) {
    r->thread.detach();  // a thread removing its own record
  } else if (r->ended.IsSet()) {
    r->thread.join();
  } else {
    r->thread.detach();
    g_abandoned.fetch_add(1);
  }
}

Event* EngineThreadEndEvent(ThreadRef ref) {
  ScopedLock lock(kThreadTableLock);
  if (!lock) return nullptr;
  auto r = FindLocked(ref);
  return r ? &r->ended : nullptr;
}

bool EngineThreadExitCode(ThreadRef ref, uint32_t* code) {
  ScopedLock lock(kThreadTableLock);
  if (!lock) return false;
  auto r = FindLocked(ref);
  if (!r || !r->ended.IsSet()) return false;
  if (code) *code = r->exit_code;
  return true;
}

void ThreadRunGate() {
  ThreadRecord* self = t_self;
  if (!self) return;
  while (!self->run_gate.IsSet() && !QuitRequested())
    WaitAny({&self->run_gate, &QuitEvent()}, kInfinite);
}

ThreadHandle CurrentEngineThread() { return t_self ? t_self->handle : kNoThread; }

bool TearDownThreads() {
  std::list<std::shared_ptr<ThreadRecord>> records;
  {
    ScopedLock lock(kThreadTableLock);
    records.swap(g_threads);
  }
  bool all_ended = true;
  for (auto& r : records) {
    if (r->thread.get_id() == std::this_thread::get_id()) {
      r->thread.detach();
      continue;
    }
    if (!r->ended.IsSet()) {
      if (!r->run_gate.IsSet()) {
        r->run_state = kThreadRunning;
        r->run_gate.Set();
        SleepMs(10);
      }
      WaitAny({&r->ended}, 100);
    }
    if (r->ended.IsSet()) {
      r->thread.join();
    } else {
      r->thread.detach();
      g_abandoned.fetch_add(1);
      all_ended = false;
    }
  }
  DestroyLockTable();
  return all_ended;
}

int EngineThreadCount() {
  ScopedLock lock(kThreadTableLock);
  return static_cast<int>(g_threads.size());
}

int AbandonedThreadCount() { return g_abandoned.load(); }

}  // namespace vm
