// Save-data file access. The one place that meets the file layer.
#include "save/engine_file.h"

#include "res/file_object.h"

namespace vm {

std::optional<std::vector<uint8_t>> ReadEngineFile(const std::string& path) {
  FileObject file;
  if (!FileObjectInit(path.c_str(), &file) || !file.Load()) return std::nullopt;
  std::vector<uint8_t> content(file.data, file.data + file.size);
  file.Release();
  return content;
}

bool WriteEngineFile(const std::string& path, std::span<const uint8_t> content) {
  return StoreFile(path.c_str(), content.data(), content.size(), StoreOptions{.wrap = true});
}

}  // namespace vm
