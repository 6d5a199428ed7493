// Settings file access. Until the file layer is available this reads loose
// files only.
#include "app/config_file.h"

#include <cstdio>
#include <memory>

#include "save/save_folder.h"

namespace vm {
namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

std::optional<std::string> LoadSettingsFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(Cp932ToDiskPath(path).value_or("").c_str(), "rb"));
  if (!f) return std::nullopt;
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) text.append(chunk, got);
  if (std::ferror(f.get()) || text.empty()) return std::nullopt;
  return text;
}

bool SettingsFileOpens(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(Cp932ToDiskPath(path).value_or("").c_str(), "rb"));
  return f != nullptr;
}

}  // namespace vm
