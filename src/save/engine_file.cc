// Save-data file access. The one place that meets the file layer.
#include "save/engine_file.h"

#include <cstdio>
#include <memory>

#include "save/save_folder.h"

namespace vm {
namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

// Until the file layer's packed-file wrapper is available these read and
// write the content as it stands.
std::optional<std::vector<uint8_t>> ReadEngineFile(const std::string& path) {
  File f(std::fopen(Cp932ToDiskPath(path).value_or("").c_str(), "rb"));
  if (!f) return std::nullopt;
  std::vector<uint8_t> data;
  uint8_t chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) data.insert(data.end(), chunk, chunk + got);
  if (std::ferror(f.get()) || data.empty()) return std::nullopt;
  return data;
}

bool WriteEngineFile(const std::string& path, std::span<const uint8_t> content) {
  File f(std::fopen(Cp932ToDiskPath(path).value_or("").c_str(), "wb"));
  if (!f) return false;
  if (std::fwrite(content.data(), 1, content.size(), f.get()) != content.size()) return false;
  return std::fclose(f.release()) == 0;
}

}  // namespace vm
