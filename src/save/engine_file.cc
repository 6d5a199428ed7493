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
  FileObject file;
  if (!FileObjectInit(path.c_str(), &file) || !file.Create()) return false;
  if (!file.SetData(content.data(), content.size()) || !file.Wrap()) return false;
  const uint32_t size = file.size;
  bool written = file.Write(file.data, 1, size) == size;
  // A stream that cannot be flushed has not stored the file either.
  written = file.Close() == 0 && written;
  file.Release();
  return written;
}

}  // namespace vm
