// FileObject: the record through which every file and archive entry is
// opened, loaded, streamed, written and released, with its twelve
// operations; and the helpers built on it.
//
//   vm::FileObject f;
//   if (vm::FileObjectInit(path, &f) && f.Load()) { use f.data, f.size }
//   f.Release();  // the destructor releases too
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "res/path_settings.h"

namespace vm {

struct ArchiveEntry;
class ArchiveIndex;
class AtomicFile;
struct FileObject;

// The twelve slots, in their fixed order; each takes the object first.
struct FileOperations {
  bool (*Open)(FileObject*);
  bool (*Load)(FileObject*);
  size_t (*Read)(FileObject*, void* buffer, size_t item_size, size_t item_count);
  size_t (*Write)(FileObject*, const void* buffer, size_t item_size, size_t item_count);
  int (*Seek)(FileObject*, int64_t offset, int origin);  // 0 start, 1 current, 2 end
  int64_t (*Tell)(FileObject*);
  int (*Close)(FileObject*);
  bool (*Create)(FileObject*);
  bool (*Remove)(FileObject*);
  bool (*Wrap)(FileObject*);
  bool (*Unwrap)(FileObject*);
  bool (*Release)(FileObject*);
};

inline constexpr size_t kPathFieldSize = 264;

struct FileObject {
  // The path as given, normalised in place by the archive lookup (lower-case
  // ASCII, `\` separators). The packed-file key derives from this form.
  char path[kPathFieldSize];
  uint32_t size;  // of data after Load, of the file or entry after Open
  int handle;     // descriptor used while a loose Load reads; -1 when none
  std::FILE* stream;
  uint8_t* data;  // whole-file buffer (engine allocator), a zero byte behind it
  const FileOperations* operations;  // null once released
  const ArchiveEntry* entry;         // null for a loose file
  // The path as the caller wrote it, case kept, for the file system: a
  // created file gets the name the game gave it, not the lower-cased one.
  char given_path[kPathFieldSize];
  // Set up by FileObjectInitConfined: loose files are reached only inside
  // the game folder (relative paths) or the save folder (absolute ones),
  // never through a symbolic link.
  bool confined;
  // After Create: the temporary the stream writes to; Close puts it in
  // place of the file (see Create below).
  std::unique_ptr<AtomicFile> pending;

  FileObject();
  ~FileObject();
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;
  FileObject(FileObject&& other) noexcept;
  FileObject& operator=(FileObject&& other) noexcept;

  // The operations through the slots. On a record that was never set up or
  // has been released they fail: false, 0 items, or -1.
  bool Open();
  bool Load();
  size_t Read(void* buffer, size_t item_size, size_t item_count);
  size_t Write(const void* buffer, size_t item_size, size_t item_count);
  int Seek(int64_t offset, int origin);
  int64_t Tell();
  // After Create, Close is what stores the file: it flushes the written
  // bytes to the disk and renames them over the old file (0), or, when any
  // write or the flush failed, leaves the old file exactly as it was (-1).
  // Release (and Open or Create again) close the same way.
  int Close();
  // Creates a temporary file beside the path, never opening the file that
  // is there (links and hard links are refused, not followed). The old file
  // stays as it was until the stream is closed without a write error; a
  // crash before that, or Discard, leave it untouched.
  bool Create();
  bool Remove();
  bool Wrap();
  bool Unwrap();
  bool Release();  // always safe, also twice

  // Drops a file being created without storing it; the old file stays.
  void Discard();

  // Replaces data with a copy of the bytes (engine allocator), e.g. before
  // Wrap and Write. False when memory runs out or n is 4 GiB or more.
  bool SetData(const void* bytes, size_t n);
};

// Releases whatever the object held, copies the path (refused, false, when
// it is null or kMaxPath bytes or longer), looks it up in the mounted
// archives and installs the archive-entry or the loose-file operations.
// Touches no loose file.
bool FileObjectInit(const char* path, FileObject* object);
// The same against a given archive index instead of the mounted one.
bool FileObjectInit(const char* path, FileObject* object, const ArchiveIndex& index);
// The same for a path a game script gave (ReadFile, WriteFile): its loose
// file is opened only below the game or the save folder (res/confined_path.h).
bool FileObjectInitConfined(const char* path, FileObject* object);

// The whole sequence of writing one of the engine's files: Create, the
// content (wrapped into a packed file when asked), Write, Close. True only
// when the whole image reached the disk and replaced the old file; on any
// failure the old file is left as it was and, under --verbose, the reason
// is printed. confined: the path is one a game script gave.
struct StoreOptions {
  bool wrap = false;
  bool confined = false;
};
bool StoreFile(const char* path, const void* content, size_t size, StoreOptions options);

// The first file in directory whose name matches pattern (Windows
// wildcards), descending into a matching sub-folder first found; on success
// the object is set up on "directory\name". False when nothing matches or
// the path would reach kMaxPath bytes.
bool OpenFirstMatch(const char* directory, const char* pattern, FileObject* object);

// True when a file or folder exists at the path on disk (wildcards allowed
// in the last name). Never consults the archives.
bool FileExists(const char* path);

// Loads the path (confined, as a script names it) and copies its first
// min(capacity, size) bytes into buffer,
// zero-filling all capacity bytes first. False when it does not load, the
// buffer is null or the capacity 0.
bool ReadFileInto(const char* path, size_t capacity, void* buffer);

}  // namespace vm
