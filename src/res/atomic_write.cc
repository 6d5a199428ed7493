// Temporary file, flush, rename, flush the folder.
#include "res/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vm {
namespace {

std::atomic<AtomicWriteHook> g_hook{nullptr};
std::atomic<bool> g_verbose{false};
std::atomic<uint64_t> g_counter{0};

void RunHook(AtomicWriteStage stage, const std::string& shown) {
  if (AtomicWriteHook hook = g_hook.load()) hook(stage, shown);
}

std::string ErrnoText(int error) { return std::strerror(error); }

bool SplitDiskPath(const std::string& disk_path, std::string* folder, std::string* name) {
  const size_t slash = disk_path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = disk_path;
  } else {
    *folder = slash == 0 ? "/" : disk_path.substr(0, slash);
    *name = disk_path.substr(slash + 1);
  }
  return !name->empty() && *name != "." && *name != "..";
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept { *this = std::move(other); }

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this == &other) return *this;
  Abandon();
  folder_ = std::move(other.folder_);
  fd_ = std::move(other.fd_);
  name_ = std::move(other.name_);
  temporary_ = std::move(other.temporary_);
  shown_ = std::move(other.shown_);
  error_ = std::move(other.error_);
  active_ = other.active_;
  flushed_ = other.flushed_;
  spare_ = other.spare_;
  spare_size_ = other.spare_size_;
  written_ = other.written_;
  other.active_ = false;
  other.spare_ = false;
  return *this;
}

bool AtomicFile::Fail(const std::string& what) {
  error_ = what;
  Abandon();
  return false;
}

bool AtomicFile::Begin(const std::string& disk_path) { return BeginAt(disk_path, false); }

bool AtomicFile::BeginReusingSpare(const std::string& disk_path) { return BeginAt(disk_path, true); }

bool AtomicFile::BeginAt(const std::string& disk_path, bool reuse_spare) {
  Abandon();
  std::string folder, name;
  if (!SplitDiskPath(disk_path, &folder, &name)) {
    error_ = "not a file name";
    shown_ = disk_path;
    return false;
  }
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    error_ = ErrnoText(errno);
    shown_ = disk_path;
    return false;
  }
  const bool ok = reuse_spare ? BeginReusingSpare(dir.get(), name) : Begin(dir.get(), name);
  shown_ = disk_path;
  return ok;
}

bool AtomicFile::Validate(int folder_fd, const std::string& name, Replace replace, mode_t* mode) {
  Abandon();
  error_.clear();
  shown_ = name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    error_ = "not a file name";
    return false;
  }
  folder_.Reset(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
  if (!folder_) {
    error_ = ErrnoText(errno);
    return false;
  }
  // What stands there now is replaced only when it is a plain file of its
  // own; its permissions carry over to the new one.
  *mode = 0666;
  struct stat st;
  if (::fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (replace == Replace::kAnyNonFolder) {
      if (S_ISDIR(st.st_mode)) return Fail("the name is taken by a folder");
    } else {
      if (!S_ISREG(st.st_mode)) return Fail("the name is taken by something that is not a regular file");
      if (st.st_nlink > 1) return Fail("the file has other hard links; it is not replaced");
      *mode = st.st_mode & 07777;
    }
  } else if (errno != ENOENT) {
    return Fail(ErrnoText(errno));
  }
  return true;
}

std::string AtomicFile::SpareName(const std::string& name) { return "." + name.substr(0, 200) + ".spare"; }

bool AtomicFile::BeginReusingSpare(int folder_fd, const std::string& name) {
  mode_t mode;
  if (!Validate(folder_fd, name, Replace::kPlainFileOnly, &mode)) return false;
  const std::string spare = SpareName(name);
  UniqueFd fd(::openat(folder_.get(), spare.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // The first time, the spare is made: exchanged with the file, it then
  // holds the old content.
  if (!fd && errno == ENOENT)
    fd.Reset(::openat(folder_.get(), spare.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  struct stat st;
  // Written over in place only when it is a plain file of this user's with
  // no other name, so that the write reaches no other file; anything else
  // there is left alone, and the file gets a new temporary.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
    folder_.Reset();
    return Begin(folder_fd, name);
  }
  (void)::fcntl(fd.get(), F_SETFL, 0);  // blocking writes again
  if ((st.st_mode & 07777) != mode) (void)::fchmod(fd.get(), mode);
  fd_ = std::move(fd);
  temporary_ = spare;
  name_ = name;
  spare_ = true;
  spare_size_ = static_cast<uint64_t>(st.st_size);
  written_ = 0;
  active_ = true;
  return true;
}

bool AtomicFile::Begin(int folder_fd, const std::string& name, Replace replace) {
  mode_t mode;
  if (!Validate(folder_fd, name, replace, &mode)) return false;
  // Short enough for any name limit, unique within this process and, by the
  // pid, among processes; O_EXCL never reuses something already there.
  const std::string stem = name.substr(0, 200);
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%llu.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(g_counter.fetch_add(1)));
    std::string temporary = "." + stem + suffix;
    const int fd = ::openat(folder_.get(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode == 0666 ? 0666 : mode);
    if (fd >= 0) {
      fd_.Reset(fd);
      // Exactly the old file's mode, whatever the umask says.
      if (mode != 0666) (void)::fchmod(fd, mode);
      temporary_ = std::move(temporary);
      name_ = name;
      active_ = true;
      return true;
    }
    if (errno != EEXIST) return Fail(ErrnoText(errno));
  }
  return Fail("no free temporary name");
}

bool AtomicFile::WriteAll(const void* bytes, size_t size) {
  if (!active_ || !fd_) return Fail("nothing to write to");
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd_.get(), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? ErrnoText(errno) : "short write");
    p += n;
    size -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  return true;
}

void AtomicFile::StartWriteBack() {
  // Only a hint: where the call is missing or refused, Sync does it all.
  if (active_ && fd_) (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool AtomicFile::Sync() {
  if (!active_) return Fail("nothing to write to");
  if (!fd_) return true;  // detached: the caller flushed and closed it
  // A spare that held more keeps nothing of it.
  if (spare_ && spare_size_ > written_ && ::ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0)
    return Fail(ErrnoText(errno));
  // The data and what is needed to read it back (the size, the blocks);
  // the times and the permissions of a file nobody has seen yet can wait.
  if (::fdatasync(fd_.get()) != 0) return Fail(ErrnoText(errno));
  const int fd = fd_.Release();
  // A close that fails (a network file system reporting late) has not
  // stored the data either.
  if (::close(fd) != 0) return Fail(ErrnoText(errno));
  return true;
}

bool AtomicFile::Commit() { return Rename() && FlushFolder(); }

bool AtomicFile::Flush() {
  if (flushed_) return true;
  if (!Sync()) return false;
  flushed_ = true;
  RunHook(AtomicWriteStage::kTemporaryWritten, shown_);
  return true;
}

bool AtomicFile::Rename() {
  if (!Flush()) return false;
  // A spare changes places with the file, which becomes the next spare.
  // Without a file to change places with, or on a file system that cannot
  // do it, it is an ordinary rename (the old file is freed).
  const bool exchanged =
      spare_ && ::renameat2(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str(), RENAME_EXCHANGE) == 0;
  if (!exchanged && ::renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) != 0) {
    return Fail(ErrnoText(errno));
  }
  active_ = false;
  spare_ = false;
  temporary_.clear();
  RunHook(AtomicWriteStage::kRenamed, shown_);
  return true;
}

bool AtomicFile::FlushFolder() {
  if (!folder_) return Fail("no folder to flush");
  const bool synced = ::fsync(folder_.get()) == 0;
  if (!synced) error_ = ErrnoText(errno);
  if (synced) RunHook(AtomicWriteStage::kFolderFlushed, shown_);
  folder_.Reset();
  return synced;
}

bool AtomicFile::FolderIdentity(uint64_t* device, uint64_t* inode) const {
  struct stat st;
  if (!folder_ || ::fstat(folder_.get(), &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

void AtomicFile::Abandon() {
  flushed_ = false;
  spare_ = false;
  fd_.Reset();
  if (active_ && folder_ && !temporary_.empty()) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
  active_ = false;
  temporary_.clear();
  folder_.Reset();
}

// --- FileTransaction ------------------------------------------------------------

bool FileTransaction::StageInto(AtomicFile file, std::span<const uint8_t> content) {
  if (failed_) return false;
  if (!file.active() || !file.WriteAll(content.data(), content.size())) {
    error_ = file.shown_path() + ": " + file.error();
    failed_ = true;
    Abandon();
    return false;
  }
  // The disk starts on this file now, while the next ones are written;
  // Commit then waits for all of them at once instead of one after another.
  file.StartWriteBack();
  files_.push_back(std::move(file));
  // A large set keeps only so many descriptors open: the oldest is waited
  // for early.
  if (files_.size() - synced_ > kMaxUnsynced) {
    AtomicFile& oldest = files_[synced_++];
    if (!FlushStaged(oldest)) return false;
  }
  return true;
}

bool FileTransaction::FlushStaged(AtomicFile& file) {
  if (!file.Flush()) {
    error_ = file.shown_path() + ": " + file.error();
    failed_ = true;
    Abandon();
    return false;
  }
  return true;
}

bool FileTransaction::Stage(const std::string& disk_path, std::span<const uint8_t> content, Temporary temporary) {
  AtomicFile file;
  if (temporary == Temporary::kSpare) {
    file.BeginReusingSpare(disk_path);
  } else {
    file.Begin(disk_path);
  }
  return StageInto(std::move(file), content);
}

bool FileTransaction::Stage(int folder_fd, const std::string& name, std::span<const uint8_t> content) {
  AtomicFile file;
  file.Begin(folder_fd, name);
  return StageInto(std::move(file), content);
}

bool FileTransaction::Commit() {
  if (failed_) return false;
  // Every file is on the disk before the first rename: a crash from here
  // on finds each name old or new, never a new name over missing data.
  for (; synced_ < files_.size(); ++synced_)
    if (!FlushStaged(files_[synced_])) return false;
  // One flush per run of files in one folder; the flush comes before the
  // first rename into another folder, so the order of the folders holds
  // on the disk as well.
  auto same_folder = [](const AtomicFile& a, const AtomicFile& b) {
    uint64_t da, ia, db, ib;
    return a.FolderIdentity(&da, &ia) && b.FolderIdentity(&db, &ib) && da == db && ia == ib;
  };
  bool ok = true;
  AtomicFile* unflushed = nullptr;  // renamed last, its folder not flushed yet
  for (size_t i = 0; i < files_.size(); ++i) {
    AtomicFile& file = files_[i];
    if (!ok) {
      file.Abandon();
      continue;
    }
    if (!file.Rename()) {
      error_ = file.shown_path() + ": " + file.error();
      ok = false;
      // What was renamed into the folder before is made durable still.
      if (unflushed) (void)unflushed->FlushFolder();
      unflushed = nullptr;
      continue;
    }
    unflushed = &file;
    if (i + 1 < files_.size() && same_folder(file, files_[i + 1])) continue;
    unflushed = nullptr;
    if (!file.FlushFolder()) {
      error_ = file.shown_path() + ": " + file.error();
      ok = false;
    }
  }
  files_.clear();
  synced_ = 0;
  return ok;
}

void FileTransaction::Abandon() {
  files_.clear();
  synced_ = 0;
}

bool WriteFileAtomically(const std::string& disk_path, std::span<const uint8_t> content, std::string* why) {
  FileTransaction transaction;
  const bool ok = transaction.Stage(disk_path, content) && transaction.Commit();
  if (!ok && why != nullptr) *why = transaction.error();
  return ok;
}

namespace {
// ".<name>.<pid>.<counter>.tmp": the pid, or 0 when the name is not one of ours.
long TemporaryOwner(const std::string& name) {
  const std::string suffix = ".tmp";
  if (name.size() < 8 || name[0] != '.' || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return 0;
  }
  const std::string stem = name.substr(0, name.size() - suffix.size());
  const size_t counter_dot = stem.rfind('.');
  if (counter_dot == std::string::npos || counter_dot == 0) return 0;
  const size_t pid_dot = stem.rfind('.', counter_dot - 1);
  if (pid_dot == std::string::npos || pid_dot == 0) return 0;
  const std::string pid = stem.substr(pid_dot + 1, counter_dot - pid_dot - 1);
  const std::string counter = stem.substr(counter_dot + 1);
  const auto digits = [](const std::string& s) {
    return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(pid) || !digits(counter)) return 0;
  return std::stol(pid);
}
}  // namespace

int RemoveStaleTemporaries(const std::string& disk_folder) {
  DIR* dir = ::opendir(disk_folder.c_str());
  if (dir == nullptr) return 0;
  const int fd = ::dirfd(dir);
  int removed = 0;
  while (dirent* e = ::readdir(dir)) {
    const long pid = TemporaryOwner(e->d_name);
    if (pid <= 0) continue;
    const bool running = pid == static_cast<long>(::getpid()) ||
                         ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    struct stat st;
    if (running || ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(fd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

void SetAtomicWriteHookForTesting(AtomicWriteHook hook) { g_hook.store(hook); }

void SetFileVerbose(bool on) { g_verbose.store(on); }
bool FileVerbose() { return g_verbose.load(); }
void FileVerboseLine(const std::string& line) {
  if (FileVerbose()) std::fprintf(stderr, "vmengine: %s\n", line.c_str());
}

}  // namespace vm
