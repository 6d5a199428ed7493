// Settings file access: the one place that meets the file layer.
#include "config/config_file.h"

#include "res/file_object.h"

namespace vm {

std::optional<std::string> LoadSettingsFile(const std::string& path) {
  FileObject file;
  if (!FileObjectInit(path.c_str(), &file) || !file.Load()) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(file.data), file.size);
  file.Release();
  if (text.empty()) return std::nullopt;
  return text;
}

bool SettingsFileOpens(const std::string& path) {
  FileObject file;
  const bool opens = FileObjectInit(path.c_str(), &file) && file.Open();
  file.Release();
  return opens;
}

}  // namespace vm
