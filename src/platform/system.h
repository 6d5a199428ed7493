// What the engine asks of the operating system apart from windows: folders,
// the single-instance lock, processor features, opening URLs.
#pragma once

#include <cstdint>
#include <string>

namespace vm {

// Real steady milliseconds, 32-bit wrapping. Engine code reads time through
// core/sync instead, which may be virtual.
uint32_t SystemMilliseconds();

// $XDG_DATA_HOME or ~/.local/share.
std::string UserDataFolder();
// The documents folder (xdg-user-dir DOCUMENTS, else ~/Documents, else ~).
std::string DocumentsFolder();

// An advisory lock (flock) on a lock file named after the mutex name, in
// $XDG_RUNTIME_DIR or the temp folder. Held until released or the process
// ends.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  enum class Result { Acquired, AlreadyRunning, Failed };
  Result Acquire(const std::string& mutex_name);
  void Release();
  const std::string& path() const { return path_; }

  // The owner listens for later copies; a later copy (AlreadyRunning) asks the
  // owner to bring its window to the front.
  bool NotifyOwner() const;
  // Owner only: true when a later copy knocked within timeout_ms (a negative
  // timeout waits until a knock or WakeWaiter). False at once when no knock
  // socket could be made.
  bool WaitForKnock(int timeout_ms);
  // Owner only: ends a WaitForKnock of another thread at once, as no knock.
  void WakeWaiter() const;
  bool Listening() const { return socket_ >= 0; }

 private:
  int fd_ = -1;
  int socket_ = -1;
  std::string path_;
};

struct CpuFeatures {
  bool x86 = false;
  bool mmx = false, sse = false, sse2 = false, avx2 = false;
  bool avx512bw = false;  // AVX-512 F and BW, with the ZMM state saved by the OS
};
CpuFeatures DetectCpuFeatures();

// Keeps every thread of the process, and every thread started from now on,
// on the processor the calling thread is running on. False when the system
// refused it for some thread.
bool KeepToCurrentProcessor();

// Opens a URL or document with xdg-open (posix_spawnp, no shell). Returns
// as soon as the opener is started (true) or could not be (false); it is
// reaped in the background, never waited for.
bool OpenUrl(const std::string& url);

}  // namespace vm
