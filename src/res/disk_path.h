// Where engine paths meet the file system: CP932 <-> UTF-8 names, the
// Windows-like lookup of loose files (either separator, case-insensitive
// match when the exact name is missing), wildcard matching and folder
// listings in a stable order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cp932.h"

namespace vm {

// A Shift-JIS lead byte: the byte that starts a two-byte character.
constexpr bool IsSjisLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Names cross between the engine's CP932 text and the file system's UTF-8
// through the shared table (core/cp932.h): Cp932ToUtf8 and Utf8ToCp932 are
// false when a character has no form on the other side.

enum class DiskPathMode {
  kExisting,  // the whole path must exist
  kCreate,    // the folders must exist; the last name may be new
};

// The file-system path for an engine path (CP932, `\` or `/` separating).
// The exact name is taken when it exists; otherwise every component is
// matched without regard to ASCII case in its folder. Nothing when the path
// cannot be converted or (kExisting) does not exist.
std::optional<std::string> ResolveDiskPath(std::string_view engine_path, DiskPathMode mode);

// A file name that a saved record carries (a rule picture, an effect's
// particle picture) and the load opens again: relative to the game folder,
// never climbing out of it, with no drive, "file:" or folder of its own.
bool SavedGameNameSafe(std::string_view name);

// Windows-style wildcard match of one name: `*` any run, `?` one character
// (a two-byte Shift-JIS character counts as one), ASCII case ignored.
bool WildcardMatch(std::string_view pattern, std::string_view name);
bool HasWildcard(std::string_view name);

// Opens a regular file on disk for reading (it must exist). Never blocks on
// a FIFO or a device and refuses anything but a regular file; null on
// failure. Files are written only through res/atomic_write.h.
enum class OpenMode { kRead };
std::FILE* OpenRegularFile(const std::string& disk_path, OpenMode mode);
// The same as a descriptor for reading, or -1.
int OpenRegularDescriptor(const std::string& disk_path);

struct DirectoryItem {
  std::string name;  // as on disk (UTF-8)
  bool is_directory = false;
  bool is_regular = false;
};
// Everything in a folder except "." and "..", in the order an NTFS folder
// lists it (names compared with ASCII letters upper-cased, then byte-wise).
// Nothing when the folder cannot be read.
std::optional<std::vector<DirectoryItem>> ListDirectory(const std::string& disk_folder);

// Reads a whole file on disk (a disk path) into out. False with the reason
// in *why (the system's text, or `too_large` once the file grows past
// max_size bytes).
bool ReadWholeFile(const std::string& disk_path, std::vector<uint8_t>* out, std::string* why,
                   uint64_t max_size = UINT64_MAX, const char* too_large = "the file is too large");

// Engine paths are CP932; the file system takes UTF-8. Null when the name
// does not convert without loss.
std::optional<std::string> Cp932ToDiskPath(std::string_view cp932);
std::optional<std::string> DiskPathToCp932(std::string_view utf8);

// Creates the folder and every missing parent. True when it exists after.
bool MakeFolderTree(std::string_view cp932_path);

}  // namespace vm
