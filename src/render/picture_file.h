// How the picture code reaches files: whole reads (wrapped engine files come
// back unwrapped), engine-file writes, and the current-path prefix. Every
// file access of src/render goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vm {

class PictureFileData {
 public:
  PictureFileData() = default;
  PictureFileData(const PictureFileData&) = delete;
  PictureFileData& operator=(const PictureFileData&) = delete;

  // Loads the whole file; false when it is missing, unreadable or empty.
  bool Load(const std::string& path);
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return size_; }

 private:
  std::vector<uint8_t> bytes_;  // followed by a zero byte
  size_t size_ = 0;
};

// Writes bytes as an engine file at path; false when not all were written.
bool WriteEngineFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Text put in front of picture names that do not start with "file:".
std::string CurrentPathPrefix();

}  // namespace vm
