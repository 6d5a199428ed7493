// The one way the engine replaces a file on disk: the new content goes to a
// temporary file in the same folder, is flushed to the disk, renamed over
// the old file, and the folder is flushed. A crash, a kill or a full disk at
// any moment leaves either the old file or the new one, never a torn one.
//
//   One file:
//     std::string why;
//     if (!vm::WriteFileAtomically("/save/common/val.vmf", bytes, &why)) ...
//
//   Several files that belong together (a save slot):
//     vm::FileTransaction t;
//     t.Stage(folder + "/val.vmf", val);      // written and flushed, not yet visible
//     t.Stage(folder + "/script.vmf", script);
//     ...
//     if (!t.Commit()) report t.error();      // renamed in the order staged
//   A transaction that is destroyed without Commit (or whose Stage failed)
//   removes its temporaries and leaves every old file as it was. Commit
//   renames one file after the other: a crash during Commit leaves each file
//   old or new but the set may be mixed, so a caller that needs the set as a
//   whole stages a small "complete" marker last and trusts a set only when
//   its marker is newer than its members.
//   A folder is flushed once for a run of files staged into it one after the
//   other, before anything is renamed into the next folder: the renames of
//   one folder reach the disk before those of a folder staged after it.
//   Stage the files of one folder together (a folder that comes back later
//   is flushed again, which is correct but slower).
//
// The old file is never opened, so writing cannot reach through a hard link
// or a symbolic link to a file elsewhere; an existing name that is not a
// plain regular file with a single name (a link, a FIFO, a folder, a file
// with other hard links) is refused rather than replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <span>
#include <string>
#include <vector>

namespace vm {

// An owned descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// One replacement in progress: Begin creates the temporary (exclusively,
// never following a link), the caller writes through fd(), Commit makes it
// the file. Destroying an uncommitted one removes the temporary.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile() { Abandon(); }
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // What may stand at the name already. The engine's own files replace
  // only a plain file with no other names; a tool that unpacks into a
  // folder replaces any entry that is not a folder (the entry is replaced,
  // what it pointed to is never touched).
  enum class Replace { kPlainFileOnly, kAnyNonFolder };
  // The file `name` (one component) in the folder open at folder_fd (the
  // descriptor is duplicated, the caller keeps its own).
  bool Begin(int folder_fd, const std::string& name, Replace replace = Replace::kPlainFileOnly);
  // The file at a disk path; its folder must exist.
  bool Begin(const std::string& disk_path);
  // Begin for a file that is replaced again and again (the members of a
  // save slot): the temporary is the spare ("." + name + ".spare") that
  // the last replacement left, written over in place, and Rename exchanges
  // it with the file, so that the old content becomes the spare of the next
  // replacement. Where the spare is there, no file is created and none is
  // freed (freeing the old file's blocks costs more than writing the new
  // one). Without a spare, or where the folder's file system cannot
  // exchange two names, it is an ordinary replacement. Each spare doubles
  // the disk space of its file.
  bool BeginReusingSpare(int folder_fd, const std::string& name);
  bool BeginReusingSpare(const std::string& disk_path);
  // The name of a file's spare in its folder.
  static std::string SpareName(const std::string& name);

  // The temporary's descriptor while writing; -1 once detached or closed.
  int fd() const { return fd_.get(); }
  // Hands the descriptor to the caller (e.g. to wrap it in a stdio stream);
  // the caller then flushes it to the disk and closes it before Commit.
  int Detach() { return fd_.Release(); }
  bool WriteAll(const void* bytes, size_t size);
  // Starts writing what was written so far to the disk without waiting
  // for it, so that the flushes of several files overlap.
  void StartWriteBack();
  // Flushes the temporary to the disk and closes it (done by Commit too).
  bool Sync();
  // Sync once, and tell the test hook that the temporary is on the disk
  // (Rename does it when it was not done before).
  bool Flush();
  // Renames the temporary over the file and flushes the folder. On failure
  // the temporary is removed and the old file is untouched (a failure of
  // the final folder flush alone leaves the new file in place but still
  // reports false: the rename may not survive a power cut).
  bool Commit();
  // Commit in two steps, for a caller that flushes one folder for several
  // files: Rename (after Sync) puts the file in place, FlushFolder makes
  // that rename durable. Until FlushFolder a power cut may undo the rename.
  bool Rename();
  bool FlushFolder();
  // The folder's identity (device, inode); false when it cannot be read.
  bool FolderIdentity(uint64_t* device, uint64_t* inode) const;
  // Removes the temporary; the old file stays. Safe at any time.
  void Abandon();

  bool active() const { return active_; }
  // The reason of the last failure, for messages ("No space left on device").
  const std::string& error() const { return error_; }
  // The path as shown in messages.
  const std::string& shown_path() const { return shown_; }

 private:
  bool Fail(const std::string& what);
  bool Validate(int folder_fd, const std::string& name, Replace replace, mode_t* mode);
  bool BeginAt(const std::string& disk_path, bool reuse_spare);

  UniqueFd folder_;
  UniqueFd fd_;
  std::string name_;
  std::string temporary_;
  std::string shown_;
  std::string error_;
  bool active_ = false;
  bool flushed_ = false;
  // The temporary is a spare written over in place: how long it was, and
  // how much was written into it.
  bool spare_ = false;
  uint64_t spare_size_ = 0;
  uint64_t written_ = 0;
};

// Several files written to temporaries and renamed together at the end.
class FileTransaction {
 public:
  // Writes the content to a temporary beside the file and starts its flush
  // to the disk. False (and the transaction fails as a whole) when that
  // cannot be done.
  // With kSpare the file is written into its spare (AtomicFile::
  // BeginReusingSpare), which is left holding the old content.
  enum class Temporary { kNew, kSpare };
  bool Stage(const std::string& disk_path, std::span<const uint8_t> content, Temporary temporary = Temporary::kNew);
  bool Stage(int folder_fd, const std::string& name, std::span<const uint8_t> content);
  // Waits until every staged file is on the disk (all of them flush at
  // once), then renames them in the order staged, flushing a folder after
  // the last of a run of files in it. False when a Stage failed before
  // (nothing is renamed then), a rename failed (those after it are not
  // renamed; the folder of those before it is still flushed) or a folder
  // flush failed (the renames after it are not made).
  bool Commit();
  // Removes every temporary not yet renamed.
  void Abandon();
  const std::string& error() const { return error_; }

 private:
  bool StageInto(AtomicFile file, std::span<const uint8_t> content);
  bool FlushStaged(AtomicFile& file);

  // Files staged but not yet flushed keep a descriptor open each.
  static constexpr size_t kMaxUnsynced = 64;
  std::vector<AtomicFile> files_;
  size_t synced_ = 0;  // files_[0, synced_) are on the disk
  std::string error_;
  bool failed_ = false;
};

// One file, replaced as a whole. false and the reason in *why when it could
// not be; the old file is then exactly as it was.
bool WriteFileAtomically(const std::string& disk_path, std::span<const uint8_t> content, std::string* why = nullptr);

// Removes the temporaries that writers killed before their rename left in a
// folder (only those of processes no longer running). Call it where one
// engine alone writes (its locked save folder). The count removed.
int RemoveStaleTemporaries(const std::string& disk_folder);

// The points between the steps of a replacement, where a test may stop the
// process to see what a crash there would leave.
enum class AtomicWriteStage {
  kTemporaryWritten,  // flushed to disk, not yet renamed
  kRenamed,           // renamed, the folder not yet flushed
  kFolderFlushed,     // the folder of the file named flushed: its renames are durable
};
using AtomicWriteHook = void (*)(AtomicWriteStage stage, const std::string& shown_path);
void SetAtomicWriteHookForTesting(AtomicWriteHook hook);

// --verbose: the file layer says on stderr why a write failed.
void SetFileVerbose(bool on);
bool FileVerbose();
// One line "vmengine: ..." on stderr under --verbose.
void FileVerboseLine(const std::string& line);

}  // namespace vm
