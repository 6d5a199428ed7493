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

#include "res/path_settings.h"

namespace vm {

struct ArchiveEntry;
class ArchiveIndex;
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
  int Close();
  bool Create();
  bool Remove();
  bool Wrap();
  bool Unwrap();
  bool Release();  // always safe, also twice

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

// The first file in directory whose name matches pattern (Windows
// wildcards), descending into a matching sub-folder first found; on success
// the object is set up on "directory\name". False when nothing matches or
// the path would reach kMaxPath bytes.
bool OpenFirstMatch(const char* directory, const char* pattern, FileObject* object);

// True when a file or folder exists at the path on disk (wildcards allowed
// in the last name). Never consults the archives.
bool FileExists(const char* path);

// Loads the path and copies its first min(capacity, size) bytes into buffer,
// zero-filling all capacity bytes first. False when it does not load, the
// buffer is null or the capacity 0.
bool ReadFileInto(const char* path, size_t capacity, void* buffer);

}  // namespace vm
