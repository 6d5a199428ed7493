// Component-by-component opening below a root folder.
#include "res/confined_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "res/path_settings.h"
#include "core/cp932.h"

namespace vm {
namespace {

unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The engine path as disk components: UTF-8, either separator, "." and
// empty parts dropped. Nothing for an absolute path, a drive letter or "..".
std::optional<std::vector<std::string>> Components(std::string_view engine_path) {
  std::string path;
  if (engine_path.empty() || !Cp932ToUtf8(engine_path, &path)) return std::nullopt;
  // After the conversion a 0x5C byte is a real separator, never the second
  // byte of a two-byte character.
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path[0] == '/') return std::nullopt;
  if (path.size() >= 2 && path[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// The name in the folder that matches without regard to ASCII case, the
// first in a stable order when several do.
std::optional<std::string> MatchIgnoringCase(int folder_fd, const std::string& name) {
  const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> found;
  while (dirent* e = ::readdir(dir)) {
    if (SameIgnoringCase(e->d_name, name)) found.emplace_back(e->d_name);
  }
  ::closedir(dir);
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found.front();
}

// Opens one component below folder_fd: the exact name, else its
// case-insensitive match. A symbolic link is never followed.
int OpenComponent(int folder_fd, const std::string& name, int flags, std::string* used) {
  int fd = ::openat(folder_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) {
    *used = name;
    return fd;
  }
  const std::optional<std::string> match = MatchIgnoringCase(folder_fd, name);
  if (!match) {
    errno = ENOENT;
    return -1;
  }
  *used = *match;
  return ::openat(folder_fd, match->c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

std::string Normalised(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.rfind("./", 0) == 0) out = out.substr(2);
  return out;
}

}  // namespace

std::optional<ConfinedLocation> LocateConfined(int root_fd, std::string_view engine_path, bool create) {
  const std::optional<std::vector<std::string>> parts = Components(engine_path);
  if (!parts || root_fd < 0) return std::nullopt;
  ConfinedLocation location;
  location.folder.Reset(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!location.folder) return std::nullopt;
  for (size_t i = 0; i + 1 < parts->size(); ++i) {
    std::string used;
    const int next = OpenComponent(location.folder.get(), (*parts)[i], O_RDONLY | O_DIRECTORY, &used);
    if (next < 0) return std::nullopt;  // missing, a link (ELOOP) or not a folder
    location.folder.Reset(next);
    location.relative += used + "/";
  }
  const std::string& last = parts->back();
  struct stat st;
  std::string name = last;
  if (::fstatat(location.folder.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (std::optional<std::string> match = MatchIgnoringCase(location.folder.get(), last)) {
      name = *match;
      if (::fstatat(location.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
      location.exists = true;
    }
  } else {
    location.exists = true;
  }
  if (location.exists && S_ISLNK(st.st_mode)) return std::nullopt;
  if (!location.exists && !create) return std::nullopt;
  location.name = name;
  location.relative += name;
  return location;
}

int OpenConfinedRead(int root_fd, std::string_view engine_path) {
  std::optional<ConfinedLocation> location = LocateConfined(root_fd, engine_path, false);
  if (!location) return -1;
  // O_NONBLOCK: a FIFO put in place of the file must not hang the reader.
  const int fd = ::openat(location->folder.get(), location->name.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<UniqueFd> ConfinedRoot(std::string_view engine_path, std::string* rest) {
  std::string path;
  if (engine_path.empty() || !Cp932ToUtf8(engine_path, &path)) return std::nullopt;
  path = Normalised(path);
  if (path.empty()) return std::nullopt;
  if (path[0] != '/') {
    *rest = std::string(engine_path);
    UniqueFd root(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::nullopt;
    return root;
  }
  std::string save;
  if (!Cp932ToUtf8(SaveFolder(), &save)) return std::nullopt;
  save = Normalised(save);
  if (save.empty()) return std::nullopt;
  if (save[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    save = Normalised(std::string(cwd) + "/" + save);
  }
  const bool inside = path.size() > save.size() && path.compare(0, save.size(), save) == 0 &&
                      (path[save.size()] == '/' || save == "/");
  if (!inside) return std::nullopt;
  std::string below = path.substr(save == "/" ? 1 : save.size() + 1);
  // Back to engine text for the walk, which converts once more.
  if (!Utf8ToCp932(below, rest)) return std::nullopt;
  UniqueFd root(::open(save.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::nullopt;
  return root;
}

}  // namespace vm
