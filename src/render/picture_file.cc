// Picture files through the engine's file layer.
#include "render/picture_file.h"

#include "res/path_settings.h"

namespace vm {

// Passes picture reads, engine-file writes and the path prefix on to the file layer; a failed load
// releases its file object before reporting false.
bool PictureFileData::Load(const std::string& path) {
  if (!FileObjectInit(path.c_str(), &file_) || !file_.Load()) {
    file_.Release();
    return false;
  }
  return file_.data != nullptr;
}

bool WriteEngineFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return StoreFile(path.c_str(), bytes.data(), bytes.size(), StoreOptions{.wrap = true});
}

std::string CurrentPathPrefix() { return CurrentPath(); }

}  // namespace vm
