// Small helpers for the resource tests: a temporary folder, whole-file
// reads and writes, and archives built in place.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "res/archive_writer.h"

namespace vm::res_test {

// Gives a test a private folder and the means to fill it and read it back. TempDir makes a
// uniquely named folder and removes it with its contents when it goes out of scope, so it must
// outlive the use of paths built from it with operator/. The write helpers create parent folders
// first and check the result with ASSERT, which returns from the helper only, so the calling test
// runs on after the failure is recorded. Pattern and Entry supply data that MakeArchive can pack.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vmres-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // With no folder made, path_ is empty and nothing is removed; the error code keeps a failed
    // removal from throwing out of a destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}
inline void WriteFile(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text)); }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that neither compress to nothing nor look alike at any offset.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // A letter a to w chosen by position, or, when the upper half of x divides by 7, a byte of x
    // itself; the same n and seed give the same bytes.
    out[i] = static_cast<uint8_t>((x >> 16) % 7 == 0 ? (x >> 8) : 'a' + (i % 23));
  }
  return out;
}

inline ArchiveSource Entry(const std::string& name, std::vector<uint8_t> data) {
  ArchiveSource s;
  s.name = name;
  s.data = std::move(data);
  return s;
}

inline void MakeArchive(const std::string& path, const std::vector<ArchiveSource>& entries, bool compress = false,
                        bool encrypt = false, uint32_t key1 = 0x12345678, uint32_t key2 = 0x9ABCDEF1) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  ArchiveWriteOptions options;
  options.compress = compress;
  options.encrypt = encrypt;
  options.key1 = key1;
  options.key2 = key2;
  std::string error;
  ASSERT_TRUE(WriteArchive(path, options, entries, &error)) << error;
}

}  // namespace vm::res_test
