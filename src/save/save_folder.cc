// Save folder creation and the CP932 <-> UTF-8 mapping of its names.
#include "save/save_folder.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "app/config.h"

namespace vm {
namespace {

// Converts with iconv; null when the input has a sequence the target cannot
// hold. Paths are short and converted rarely, so a descriptor per call is fine.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  const size_t result = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1) || src_left != 0) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsFolder(const std::string& disk_path) {
  struct stat st {};
  return ::stat(disk_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string Cp932ToDiskPath(std::string_view cp932) {
  if (IsAscii(cp932)) return std::string(cp932);
  auto converted = Convert("UTF-8", "CP932", cp932);
  return converted ? *converted : std::string(cp932);
}

std::optional<std::string> DiskPathToCp932(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Convert("CP932", "UTF-8", utf8);
}

bool MakeFolderTree(std::string_view cp932_path) {
  if (cp932_path.empty()) return false;
  const std::string path = Cp932ToDiskPath(cp932_path);
  // Engine paths may use either separator.
  std::string normal = path;
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  // A "\" inside a double-byte character is gone after the conversion to
  // UTF-8, so the replacement above only meets real separators.
  for (size_t i = 1; i <= normal.size(); ++i) {
    if (i != normal.size() && normal[i] != '/') continue;
    const std::string prefix = normal.substr(0, i);
    if (IsFolder(prefix)) continue;
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(normal);
}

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

}  // namespace vm
