// Data archives ("VMA", version 1): the on-disk format, the chain of mounted
// archives (ArchiveIndex), the lookup of an engine path, and loading an
// entry whole. Streaming an entry goes through FileObject (file_object.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "res/engine_alloc.h"

namespace vm {

struct FileObject;

inline constexpr char kArchiveMagic[3] = {'V', 'M', 'A'};
inline constexpr uint32_t kArchiveVersion = 1;
inline constexpr size_t kArchiveHeaderSize = 41;
// Smallest index record: name length, empty name, kind, four words.
inline constexpr size_t kMinIndexRecordSize = 4 + 1 + 4 * 4;
// Entry names are at most 259 bytes; a longer record marks a damaged index.
inline constexpr uint32_t kMaxEntryNameLength = 259;

struct ArchiveHeader {
  char magic[3] = {};
  uint32_t version = 0;
  uint32_t key1 = 0;
  uint32_t key2 = 0;
  uint8_t compressed = 0;  // the flags are on only when they equal 1
  uint8_t encrypted = 0;
  uint32_t entry_count = 0;
  uint32_t reserved[4] = {};
  uint32_t index_size = 0;
};

struct Archive;

struct ArchiveEntry {
  std::string name;  // unscrambled, the engine's normalised path form
  uint8_t kind = 0;
  bool encrypted = false;
  bool compressed = false;
  uint32_t scramble_length = 0;  // L = min(stored size, name length + 4096)
  uint8_t data_key = 0;          // K
  uint32_t reserved = 0;
  uint32_t offset = 0;  // from the start of the data area
  uint32_t stored_size = 0;
  uint32_t full_size = 0;
  uint64_t data_base = 0;  // 41 + index size
  uint32_t name_hash = 0;
  const Archive* archive = nullptr;

  uint64_t data_start() const { return data_base + offset; }
  // Bytes Open reports: the inflated size for compressed entries.
  uint32_t open_size() const { return compressed ? full_size : stored_size; }
};

struct Archive {
  ArchiveHeader header;
  std::string file_name;  // without folders, engine text, case as on disk
  std::string full_path;  // absolute path on disk, for entry streams
  uint64_t file_size = 0;
  std::vector<ArchiveEntry> entries;  // index order

  // The first entry, in index order, with this hash and exactly this name.
  const ArchiveEntry* Find(std::string_view name, uint32_t hash) const;
  // Called once the entries are complete; they must not change afterwards.
  void BuildLookup();

 private:
  // Name -> first entry of that name. NameHash is a weak hash (names of one
  // length and byte sum collide, and game files are named in series), so
  // the walk over equal hashes is replaced by a map on the whole name, which
  // finds the same entry.
  std::unordered_map<std::string_view, uint32_t> first_by_name_;
};

enum class ArchiveError {
  kNone,
  kCannotOpen,
  kNotArchive,    // shorter than a header, or no "VMA" version 1 magic
  kDamagedIndex,  // the index cannot be read completely
  kIndexOutOfMemory,  // the index did not fit in memory (the archive is dropped)
  kOutOfMemory,       // not even the archive record could be allocated
};
const char* ArchiveErrorText(ArchiveError error);

// Reads the header and the whole index from a stream at the start of an
// archive of file_size bytes. Names are unscrambled and every derived value
// set; archive->file_name and full_path are left to the caller.
ArchiveError ReadArchive(std::FILE* file, uint64_t file_size, Archive* archive);
// The same on a file by its disk path (full_path becomes its real path).
ArchiveError OpenArchiveFile(const std::string& disk_path, std::unique_ptr<Archive>* archive);

// The chain of mounted archives, in the order the folder listing met them.
// Built once, read without a lock afterwards, never changed or freed.
class ArchiveIndex {
 public:
  // Mounts every archive file directly in disk_folder (sub-folders are not
  // searched). A file that is no archive is ignored; one whose index is
  // damaged is dropped and the scan goes on. False when this index was
  // mounted before, or memory ran out.
  bool Mount(const std::string& disk_folder);
  bool mounted() const { return mounted_.load(std::memory_order_acquire); }
  const std::vector<std::unique_ptr<Archive>>& archives() const { return archives_; }

  // Normalises path in place (see NormalizePath) and finds its entry: first
  // in the archives whose file names begin with the path's first component,
  // then in every archive. Null when nothing matches.
  const ArchiveEntry* Lookup(char* path) const;

 private:
  std::atomic<bool> mounted_{false};
  std::vector<std::unique_ptr<Archive>> archives_;
};

// The process's archives. MountArchives mounts the working folder into it
// once, during start-up.
ArchiveIndex& MountedArchives();
bool MountArchives();

// In place: `/` becomes `\`; ASCII capitals become lower case unless the
// byte before is 0x81 or above (the second byte of a two-byte character).
void NormalizePath(char* path);

// A normalised path split into the archive selector (its first component
// after leading dots and separators) and the entry name (the rest). Without
// a separator after the start the selector is empty and the whole path,
// leading dots included, is the entry name.
struct ArchivePath {
  std::string_view selector;
  std::string_view name;
};
ArchivePath SplitArchivePath(std::string_view normalized);

// Looks the object's path up (normalising it in place); on a match opens a
// stream of its own on the archive and installs the archive-entry
// operations. False when no entry matches or the archive cannot be opened.
bool FindEntry(FileObject* object);
bool FindEntry(FileObject* object, const ArchiveIndex& index);

// The whole entry from a stream on its archive: read, unscrambled, inflated
// and size-checked. The result is followed by at least one zero byte.
bool LoadEntry(std::FILE* stream, const ArchiveEntry& entry, EngineBuffer* data, uint32_t* size);
// The decoding half of LoadEntry, on the stored bytes in memory (a buffer of
// entry.stored_size bytes, unscrambled in place).
bool DecodeEntry(EngineBuffer stored, const ArchiveEntry& entry, EngineBuffer* data, uint32_t* size);

}  // namespace vm
