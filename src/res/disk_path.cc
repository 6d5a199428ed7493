// Loose-file lookup on a case-sensitive file system as a Windows game
// expects it.
#include "res/disk_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vm {

namespace {

// Turns the engine's CP932 paths into names the file system accepts, and answers questions about
// files and folders on disk. A lookup converts the path to UTF-8, tries it exactly, and only then
// walks it component by component, listing folders and comparing names with ASCII case folded.
// Listings are sorted, so when several names differ only in case the choice does not depend on the
// order readdir gives. The wildcard matcher works on whole CP932 characters instead, so disk names
// must be converted back before they reach it. Opening is separate from lookup: the open functions
// take a path already in disk form.
unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Folding goes to upper case, so "_" (0x5F) sorts after every letter. A name that is the beginning
// of another comes first. Names equal but for case fall back to their raw bytes, "A" before "a",
// which leaves no two different names tied.
bool ListingOrder(const DirectoryItem& a, const DirectoryItem& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = FoldAscii(static_cast<unsigned char>(a.name[i]));
    const unsigned char y = FoldAscii(static_cast<unsigned char>(b.name[i]));
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// One character of CP932 text as a code: two-byte characters whole, ASCII
// letters folded to upper case.
std::vector<uint16_t> Characters(std::string_view s) {
  std::vector<uint16_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The pair 0x83 0x5C becomes the single code 0x835C, so a trail byte is neither folded as a
    // letter nor taken for a wildcard. A lead byte at the very end has no partner and is kept as a
    // code of its own.
    if (IsSjisLeadByte(c) && i + 1 < s.size()) {
      out.push_back(static_cast<uint16_t>(c << 8 | static_cast<unsigned char>(s[i + 1])));
      ++i;
    } else {
      out.push_back(FoldAscii(c));
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<DirectoryItem>> ListDirectory(const std::string& disk_folder) {
  // ResolveDiskPath passes an empty folder for the first component of a relative path; opendir
  // would fail on it, hence ".".
  DIR* dir = opendir(disk_folder.empty() ? "." : disk_folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<DirectoryItem> items;
  const int fd = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirectoryItem item;
    item.name = std::string(name);
    if (e->d_type == DT_DIR || e->d_type == DT_REG) {
      item.is_directory = e->d_type == DT_DIR;
      item.is_regular = e->d_type == DT_REG;
    } else {
      struct stat st;  // links and file systems without d_type
      // With flags 0 a link is followed, so a link to a folder counts as a folder. When this
      // fails, as for a dangling link, the item is still listed with both flags false.
      if (fstatat(fd, e->d_name, &st, 0) == 0) {
        item.is_directory = S_ISDIR(st.st_mode);
        item.is_regular = S_ISREG(st.st_mode);
      }
    }
    items.push_back(std::move(item));
  }
  closedir(dir);
  std::sort(items.begin(), items.end(), ListingOrder);
  return items;
}

std::optional<std::string> ResolveDiskPath(std::string_view engine_path, DiskPathMode mode) {
  std::string path;
  if (engine_path.empty() || !Cp932ToUtf8(engine_path, &path)) return std::nullopt;
  // After conversion a 0x5C byte can only be a real separator (the second
  // byte of a two-byte character has become part of its UTF-8 form).
  std::replace(path.begin(), path.end(), '\\', '/');
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;

  std::vector<std::string_view> parts;
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Empty pieces are dropped, so "a//b" gives "a" and "b". The views point into path, which must
    // stay unchanged while parts is in use.
    if (end > start) parts.push_back(std::string_view(path).substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;

  // Until the last component, resolved is either empty or ends in "/", so a name can be appended
  // directly.
  std::string resolved = path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string_view part = parts[i];
    std::string candidate = resolved + std::string(part);
    // The folder is read only when the exact name is missing. "." and ".." skip the check because
    // ListDirectory leaves them out.
    if (part != "." && part != ".." && stat(candidate.c_str(), &st) != 0) {
      std::optional<std::vector<DirectoryItem>> items = ListDirectory(resolved);
      const DirectoryItem* match = nullptr;
      if (items) {
        for (const DirectoryItem& item : *items) {
          // The first match in listing order wins: with "DATA" and "Data" on disk, "data" finds
          // "DATA".
          if (EqualsIgnoringAsciiCase(item.name, part)) {
            match = &item;
            break;
          }
        }
      }
      // In kCreate mode an unmatched last name keeps the caller's spelling, while a missing folder
      // fails in both modes. With "SAVE" on disk, "save\New.dat" becomes "SAVE/New.dat".
      if (match != nullptr) {
        candidate = resolved + match->name;
      } else if (!(last && mode == DiskPathMode::kCreate)) {
        return std::nullopt;
      }
    }
    if (last) {
      // A trailing separator names a folder, as it does for the exact path.
      if (path.back() == '/') {
        candidate += '/';
        if (stat(candidate.c_str(), &st) != 0) return std::nullopt;
      }
      return candidate;
    }
    resolved = std::move(candidate);
    resolved += '/';
  }
  return std::nullopt;
}

int OpenRegularDescriptor(const std::string& disk_path) {
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO. The type is then checked on the
  // descriptor, not the name, and the flag is cleared so that later reads behave normally.
  const int fd = open(disk_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::FILE* OpenRegularFile(const std::string& disk_path, OpenMode) {
  const int fd = OpenRegularDescriptor(disk_path);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "rb");
  // fdopen takes over the descriptor only when it succeeds.
  if (f == nullptr) close(fd);
  return f;
}

bool SavedGameNameSafe(std::string_view name) {
  if (name.empty() || name.size() > 259 || name.find('\0') != std::string_view::npos) return false;
  // These are tests on the text alone, without a look at the disk, so "a..b" is refused just as
  // "..\b" is.
  if (name[0] == '/' || name[0] == '\\') return false;
  // No trail byte of a two-byte character is '.' or ':'.
  return name.find("..") == std::string_view::npos && name.find(':') == std::string_view::npos;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.*" is "everything" on Windows, names without a dot included.
  if (pattern == "*.*") pattern = "*";
  const std::vector<uint16_t> p = Characters(pattern);
  const std::vector<uint16_t> s = Characters(name);
  size_t pi = 0, si = 0;
  size_t star = std::string_view::npos, star_si = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_si = si;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching restarts behind it.
      // For "*ab" on "aab", "a" matches, "b" fails on the second "a", the star takes the first
      // "a", and "ab" then fits.
      pi = star + 1;
      si = ++star_si;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The name is used up here, so the pattern matches only if nothing but stars was left in it.
  return pi == p.size();
}

namespace {

bool IsFolderOnDisk(const std::string& disk_path) {
  struct stat st {};
  return ::stat(disk_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> Cp932ToDiskPath(std::string_view cp932) {
  std::string utf8;
  if (!Cp932ToUtf8(cp932, &utf8)) return std::nullopt;
  return utf8;
}

std::optional<std::string> DiskPathToCp932(std::string_view utf8) {
  std::string cp932;
  if (!Utf8ToCp932(utf8, &cp932)) return std::nullopt;
  return cp932;
}

bool MakeFolderTree(std::string_view cp932_path) {
  if (cp932_path.empty()) return false;
  const auto path = Cp932ToDiskPath(cp932_path);
  if (!path) return false;
  // Engine paths may use either separator.
  std::string normal = *path;
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  // A "\" inside a double-byte character is gone after the conversion to
  // UTF-8, so the replacement above only meets real separators.
  for (size_t i = 1; i <= normal.size(); ++i) {
    // Each separator ends a prefix, parents first: "a/b/c" tries "a", "a/b" and "a/b/c". Starting
    // at 1 avoids an empty prefix for an absolute path.
    if (i != normal.size() && normal[i] != '/') continue;
    const std::string prefix = normal.substr(0, i);
    if (IsFolderOnDisk(prefix)) continue;
    // EEXIST is let through because another process may have made the folder since the check; the
    // final test decides whether it really is one.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsFolderOnDisk(normal);
}

bool ReadWholeFile(const std::string& disk_path, std::vector<uint8_t>* out, std::string* why, uint64_t max_size,
                   const char* too_large) {
  std::FILE* f = std::fopen(disk_path.c_str(), "rbe");
  if (f == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  out->clear();
  uint8_t chunk[64 * 1024];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
    // Checked before the chunk is added, so out never grows past max_size. On failure it keeps the
    // chunks read so far.
    if (out->size() + n > max_size) {
      std::fclose(f);
      *why = too_large;
      return false;
    }
    out->insert(out->end(), chunk, chunk + n);
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before the stream is closed.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) *why = "read error";
  return !failed;
}

}  // namespace vm
