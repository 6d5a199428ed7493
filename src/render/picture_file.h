// How the picture code reaches files: whole reads through the engine's file
// layer (archives or loose files; wrapped engine files come back unwrapped),
// engine-file writes, and the current-path prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "res/file_object.h"

namespace vm {

class PictureFileData {
 public:
  // Loads the whole file; false when it is missing, unreadable or empty.
  bool Load(const std::string& path);
  const uint8_t* data() const { return file_.data; }
  size_t size() const { return file_.size; }

 private:
  FileObject file_;
};

// Writes bytes as a wrapped engine file at path; false unless every byte
// was written.
bool WriteEngineFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Text put in front of picture names that do not start with "file:".
std::string CurrentPathPrefix();

}  // namespace vm
