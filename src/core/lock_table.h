// The LockTable: ten numbered recursive locks shared by the whole engine.
// Lock order, outer first: GlobalLock; SceneLock or the script-load lock;
// the picture-load or text-layout lock; the thread-table lock.
#pragma once

namespace vm {

enum LockEntry : int {
  kPictureLoadLock = 3,
  kSceneLock = 4,
  kScriptLoadLock = 5,
  kTextLayoutLock = 6,
  kGlobalLock = 8,
  kThreadTableLock = 10,
};
inline constexpr int kLockCount = 10;

// The locks themselves live for the whole process (a lock is never destroyed
// while a late thread might still hold it); creating and tearing down the
// table only marks it, as start-up and restart expect.
bool CreateLockTable();
void DestroyLockTable();
bool LockTableCreated();

// Take waits without limit until quit is requested; from then on it waits at
// most a short bounded time and returns false, and the caller must abandon
// its operation without touching what the lock protects.
bool Take(int entry);
void Release(int entry);
bool LockHeld(int entry);  // informational held flag

class ScopedLock {
 public:
  explicit ScopedLock(int entry) : entry_(entry), held_(Take(entry)) {}
  ~ScopedLock() {
    if (held_) Release(entry_);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  bool held() const { return held_; }
  explicit operator bool() const { return held_; }

 private:
  int entry_;
  bool held_;
};

}  // namespace vm
