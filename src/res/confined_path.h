// Opening files that a game names, so that the name can never lead outside
// the game folder or the save folder: the path is resolved exactly as the
// file layer looks it up (either separator, a case-insensitive match when
// the exact name is missing, CP932 names as UTF-8 on disk) and walked one
// component at a time from the folder with openat and O_NOFOLLOW. No
// component may be a symbolic link; the file found is checked on its open
// descriptor, so swapping a link in after a check changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "res/atomic_write.h"

namespace vm {

// A file's folder, reached without following links, and the file's name in
// it (the name found on disk when it exists, else the name as given).
struct ConfinedLocation {
  UniqueFd folder;
  std::string name;      // UTF-8, one component
  std::string relative;  // the disk path from the root folder, for messages and openers
  bool exists = false;
};

// Walks an engine path (CP932, relative) below the folder open at root_fd.
// Every folder on the way must exist (create = false: the file too). Refused
// (nothing): absolute paths, drive letters, "..", names that do not convert,
// a symbolic link anywhere on the way or as the file itself.
std::optional<ConfinedLocation> LocateConfined(int root_fd, std::string_view engine_path, bool create);

// A descriptor for reading a regular file at an engine path below root_fd,
// or -1 (missing, refused, a FIFO, a device, a folder). Never blocks.
int OpenConfinedRead(int root_fd, std::string_view engine_path);

// The folder an engine path is confined to, opened: a relative path belongs
// to the game folder (the working folder); an absolute one must lie inside
// the save folder. *rest is the path below that folder. Nothing when the
// path belongs to neither.
std::optional<UniqueFd> ConfinedRoot(std::string_view engine_path, std::string* rest);

}  // namespace vm
