#include "core/lock_table.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/engine_state.h"
#include "core/sync.h"

namespace vm {
namespace {

// A recursive lock with a timed acquire, built on a plain mutex and a
// condition variable (the timed pthread calls behind std::recursive_timed_mutex
// are invisible to ThreadSanitizer).
class RecursiveTimedLock {
 public:
  template <class Duration>
  bool try_lock_for(Duration d) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (count_ > 0 && owner_ == self) {
      ++count_;
      return true;
    }
    if (!free_.wait_for(lock, d, [&] { return count_ == 0; })) return false;
    owner_ = self;
    count_ = 1;
    return true;
  }
  void unlock() {
    std::lock_guard lock(mutex_);
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return;  // not ours: ignore
    if (--count_ == 0) {
      owner_ = std::thread::id();
      free_.notify_one();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  std::thread::id owner_;
  int count_ = 0;
};

struct LockEntryRecord {
  RecursiveTimedLock mutex;
  std::atomic<int> held{0};
  Event released;  // set by every Release, for the waiters' sake
};

LockEntryRecord g_locks[kLockCount + 1];
std::atomic<bool> g_created{false};

// How long a Take polls for the quit flag while it waits, and how long it may
// still wait once quit was requested.
constexpr uint32_t kQuitPollMs = 20;
constexpr auto kTakeAfterQuit = std::chrono::milliseconds(200);

bool ValidEntry(int entry) { return entry >= 1 && entry <= kLockCount; }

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
  if (lock.mutex.try_lock_for(std::chrono::milliseconds(0))) {
    lock.held.store(1);
    return true;
  }
  // A thread waiting for a lock waits for another thread, never for engine
  // time, so it waits patiently on the lock's release: the virtual clock may
  // move on meanwhile (the holder may be sleeping in engine time, a window
  // handler's pause under GlobalLock), and once the lock is released the
  // waiter counts as woken, so that time stands still until it has taken
  // the lock. The event is cleared before each attempt, so a release after
  // a failed attempt is never missed.
  while (!QuitRequested()) {
    lock.released.Reset();
    if (lock.mutex.try_lock_for(std::chrono::milliseconds(0))) {
      lock.held.store(1);
      return true;
    }
    WaitAnyPatiently({&lock.released, &QuitEvent()}, kQuitPollMs);
  }
  if (lock.mutex.try_lock_for(kTakeAfterQuit)) {
    lock.held.store(1);
    return true;
  }
  return false;
}

void Release(int entry) {
  if (!ValidEntry(entry)) return;
  g_locks[entry].held.store(0);
  g_locks[entry].mutex.unlock();
  g_locks[entry].released.Set();
}

bool LockHeld(int entry) { return ValidEntry(entry) && g_locks[entry].held.load() != 0; }

}  // namespace vm
