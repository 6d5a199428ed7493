// Plain loose-file access for pictures until the engine's file layer is in
// the tree; only this file changes when it is.
#include "render/picture_file.h"

#include <cstdio>
#include <memory>

namespace vm {
namespace {

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

}  // namespace

bool PictureFileData::Load(const std::string& path) {
  bytes_.clear();
  size_ = 0;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return false;
  long length = std::ftell(f.get());
  if (length <= 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return false;
  bytes_.assign(static_cast<size_t>(length) + 1, 0);
  if (std::fread(bytes_.data(), 1, static_cast<size_t>(length), f.get()) != static_cast<size_t>(length)) {
    bytes_.clear();
    return false;
  }
  size_ = static_cast<size_t>(length);
  return true;
}

bool WriteEngineFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return false;
  return std::fclose(f.release()) == 0;
}

std::string CurrentPathPrefix() { return std::string(); }

}  // namespace vm
