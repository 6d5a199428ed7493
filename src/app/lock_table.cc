#include "app/lock_table.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "app/engine_state.h"

namespace vm {
namespace {

struct LockEntryRecord {
  std::recursive_timed_mutex mutex;
  std::atomic<int> held{0};
};

LockEntryRecord g_locks[kLockCount + 1];
std::atomic<bool> g_created{false};

// How long a Take polls for the quit flag while it waits, and how long it may
// still wait once quit was requested.
constexpr auto kQuitPoll = std::chrono::milliseconds(20);
constexpr auto kTakeAfterQuit = std::chrono::milliseconds(200);

bool ValidEntry(int entry) { return entry >= 1 && entry <= kLockCount; }

// A wall-clock deadline makes the library wait with pthread_mutex_timedlock,
// which ThreadSanitizer understands; with a steady-clock deadline it uses
// pthread_mutex_clocklock, which it does not see, and then reports every
// unlock as the unlock of an unlocked mutex. A clock change only shortens or
// stretches one poll of the quit flag.
bool TryLockFor(std::recursive_timed_mutex& mutex, std::chrono::milliseconds wait) {
  return mutex.try_lock_until(std::chrono::system_clock::now() + wait);
}

}  // namespace

bool CreateLockTable() {
  g_created.store(true);
  return true;
}

void DestroyLockTable() { g_created.store(false); }
bool LockTableCreated() { return g_created.load(); }

bool Take(int entry) {
  if (!ValidEntry(entry)) return false;
  LockEntryRecord& lock = g_locks[entry];
  // Lock waits deliberately use the real clock: a thread waiting for a lock
  // is waiting for a running thread, never for engine time.
  while (!QuitRequested()) {
    if (TryLockFor(lock.mutex, kQuitPoll)) {
      lock.held.store(1);
      return true;
    }
  }
  if (TryLockFor(lock.mutex, kTakeAfterQuit)) {
    lock.held.store(1);
    return true;
  }
  return false;
}

void Release(int entry) {
  if (!ValidEntry(entry)) return;
  g_locks[entry].held.store(0);
  g_locks[entry].mutex.unlock();
}

bool LockHeld(int entry) { return ValidEntry(entry) && g_locks[entry].held.load() != 0; }

}  // namespace vm
