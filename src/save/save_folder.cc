// Save folder creation.
#include "save/save_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <cstdio>

#include "config/config.h"
#include "res/atomic_write.h"
#include "res/disk_path.h"

namespace vm {
// Creates the folders of the save data and holds one process-wide flock on the save folder.
// Creating folders keeps no state. LockSaveFolder and UnlockSaveFolder share one descriptor under
// a mutex: the lock lasts while it is open, and closing it gives the lock up. Stale temporaries
// are cleared only after a new lock has been won.
bool EnsureSaveFolders(std::string_view save_folder, int slot) {
  if (save_folder.empty() || slot < 0 || slot > kMaxSaveSlot) return false;
  const std::string base(save_folder);
  bool ok = MakeFolderTree(base);
  ok = MakeFolderTree(base + "/common") && ok;
  ok = MakeFolderTree(base + "/images") && ok;
  if (slot != 0) {
    char name[8];
    std::snprintf(name, sizeof name, "%04d", slot);
    ok = MakeFolderTree(base + "/" + name) && ok;
  }
  return ok;
}

bool EnsureSaveFolders(int slot) { return EnsureSaveFolders(SaveFolder(), slot); }

namespace {
std::mutex g_lock_mutex;
int g_lock_fd = -1;  // guarded by g_lock_mutex

// Compares device and inode. LockSaveFolder needs this because flock treats a second open of the
// same folder as a rival, so the process would get kBusy from its own lock. A failed fstat counts
// as different.
bool SameFolder(int a, int b) {
  struct stat x {}, y {};
  return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}
}  // namespace

SaveFolderLock LockSaveFolder(std::string_view save_folder) {
  const std::optional<std::string> disk = Cp932ToDiskPath(save_folder);
  if (!disk || disk->empty()) return SaveFolderLock::kUnavailable;
  const int fd = ::open(disk->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SaveFolderLock::kUnavailable;
  std::lock_guard lock(g_lock_mutex);
  // The folder itself, not its name: a relative name means another folder
  // after the working folder changed.
  if (g_lock_fd >= 0 && SameFolder(fd, g_lock_fd)) {
    ::close(fd);
    return SaveFolderLock::kLocked;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Read before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? SaveFolderLock::kBusy : SaveFolderLock::kUnavailable;
  }
  // The earlier folder is given up only after the new lock is won, so a failed switch leaves it
  // locked.
  if (g_lock_fd >= 0) ::close(g_lock_fd);
  g_lock_fd = fd;
  // The folder is ours alone now: what a killed writer left is litter.
  RemoveStaleTemporaries(*disk);
  RemoveStaleTemporaries(*disk + "/common");
  return SaveFolderLock::kLocked;
}

void UnlockSaveFolder() {
  std::lock_guard lock(g_lock_mutex);
  if (g_lock_fd >= 0) ::close(g_lock_fd);
  g_lock_fd = -1;
}

}  // namespace vm
