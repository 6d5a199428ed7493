#include "platform/system.h"

#include <sched.h>

#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

extern char** environ;

namespace vm {
namespace {
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return (home && *home) ? home : ".";
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

uint32_t SystemMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string UserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return xdg;
  return HomeFolder() + "/.local/share";
}

std::string DocumentsFolder() {
  // user-dirs.dirs holds XDG_DOCUMENTS_DIR="$HOME/..."; read it rather than
  // running xdg-user-dir.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dirs = (config && *config == '/' ? std::string(config) : HomeFolder() + "/.config") + "/user-dirs.dirs";
  if (FILE* f = std::fopen(dirs.c_str(), "r")) {
    std::string found;
    char line[1024];
    const char* key = "XDG_DOCUMENTS_DIR=\"";
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, key, std::strlen(key)) != 0) continue;
      found = line + std::strlen(key);
      found = found.substr(0, found.find('"'));
      if (found.rfind("$HOME", 0) == 0) found = HomeFolder() + found.substr(5);
      break;
    }
    std::fclose(f);
    if (!found.empty() && IsDirectory(found)) return found;
  }
  std::string docs = HomeFolder() + "/Documents";
  return IsDirectory(docs) ? docs : HomeFolder();
}

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(const std::string& mutex_name) {
  Release();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = (runtime && *runtime == '/' && IsDirectory(runtime))  ? runtime
                       : (tmpdir && *tmpdir == '/' && IsDirectory(tmpdir)) ? tmpdir
                                                                            : "/tmp";
  std::string name;
  for (char c : mutex_name) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  path_ = folder + "/vmengine-" + name + ".lock";
  // The owner removes the lock file when it ends. A copy that opened the file
  // just before that holds a lock on a file no longer there: it must see
  // that the path names another file (or none) and try again.
  for (int attempt = 0;; ++attempt) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return Result::Failed;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      return error == EWOULDBLOCK ? Result::AlreadyRunning : Result::Failed;
    }
    struct stat held {}, named {};
    if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      break;
    }
    ::close(fd_);
    fd_ = -1;
    if (attempt == 8) return Result::Failed;
  }
  // The knock socket sits beside the lock file; only the lock's owner binds it.
  std::string knock = path_ + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (knock.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, knock.c_str(), knock.size() + 1);
    ::unlink(knock.c_str());
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(socket_);
      socket_ = -1;
    }
  }
  return Result::Acquired;
}

bool InstanceLock::NotifyOwner() const {
  std::string knock = path_ + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.empty() || knock.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, knock.c_str(), knock.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  bool sent = ::sendto(s, "raise", 5, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 5;
  ::close(s);
  return sent;
}

namespace {
constexpr char kWakeWord[] = "wake";  // what WakeWaiter sends; later copies send "raise"
}  // namespace

bool InstanceLock::WaitForKnock(int timeout_ms) {
  if (socket_ < 0) return false;
  pollfd p{socket_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char buffer[16];
  const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == static_cast<ssize_t>(sizeof kWakeWord - 1) && std::memcmp(buffer, kWakeWord, sizeof kWakeWord - 1) == 0) {
    return false;
  }
  return n > 0;
}

void InstanceLock::WakeWaiter() const {
  if (socket_ < 0) return;
  // A datagram to the socket itself: the bound address is the knock path.
  sockaddr_un addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return;
  ::sendto(socket_, kWakeWord, sizeof kWakeWord - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), length);
}

void InstanceLock::Release() {
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
    ::unlink((path_ + ".sock").c_str());
  }
  if (fd_ >= 0) {
    // Removed while still held, so that no later copy can take a lock on it
    // that this one still counts as its own.
    ::unlink(path_.c_str());
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

CpuFeatures DetectCpuFeatures() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  f.x86 = true;
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.mmx = (d >> 23) & 1;
    f.sse = (d >> 25) & 1;
    f.sse2 = (d >> 26) & 1;
    // AVX2 needs the OS to save the YMM state as well (OSXSAVE + XCR0).
    bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
    if (osxsave && avx && __get_cpuid_count(7, 0, &a, &b, &c, &d)) {
      unsigned lo, hi;
      __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      f.avx2 = ((b >> 5) & 1) && (lo & 6) == 6;
      // The opmask and both halves of the upper ZMM state as well.
      f.avx512bw = f.avx2 && ((b >> 16) & 1) && ((b >> 30) & 1) && (lo & 0xE6) == 0xE6;
    }
  }
#endif
  return f;
}

bool OpenUrl(const std::string& url) {
  if (url.empty()) return false;
  // The URL is one argument vector entry: nothing in it is interpreted by a shell.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // An opener may take its time (or never end: some start the viewer in the
  // foreground). The caller is a script thread and quit must not wait for
  // it, so a small thread of its own reaps it; one that outlives the engine
  // ends with the process.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool KeepToCurrentProcessor() {
  const int cpu = sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // Every thread already running too (a sound pull started with the
  // platform): one left elsewhere would be the only one still handed its
  // turn across processors.
  bool all = true;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
    if (tid > 0 && sched_setaffinity(tid, sizeof one, &one) != 0) all = false;
  }
  return sched_setaffinity(0, sizeof one, &one) == 0 && all;
}

}  // namespace vm
