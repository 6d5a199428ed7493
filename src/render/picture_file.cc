// Picture files through the engine's file layer.
#include "render/picture_file.h"

#include "res/path_settings.h"

namespace vm {

bool PictureFileData::Load(const std::string& path) {
  if (!FileObjectInit(path.c_str(), &file_) || !file_.Load()) {
    file_.Release();
    return false;
  }
  return file_.data != nullptr;
}

bool WriteEngineFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FileObject file;
  if (!FileObjectInit(path.c_str(), &file) || !file.Create()) return false;
  const bool written = file.SetData(bytes.data(), bytes.size()) && file.Wrap() &&
                       file.Write(file.data, 1, file.size) == file.size;
  file.Release();
  return written;
}

std::string CurrentPathPrefix() { return CurrentPath(); }

}  // namespace vm
