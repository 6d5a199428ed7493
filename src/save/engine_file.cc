// Save-data file access. The one place that meets the file layer.
#include "save/engine_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "res/disk_path.h"
#include "res/file_object.h"

namespace vm {

// Moves whole save files between memory and the file layer, unwrapping on the way in and wrapping
// on the way out. EngineFileHolds goes through ReadEngineFile, so it compares unwrapped content
// rather than the bytes on disk. The last two functions deal with failures: one renames a file
// aside, the other prints a message.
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

bool EngineFileHolds(const std::string& path, std::span<const uint8_t> content) {
  const auto held = ReadEngineFile(path);
  // The sizes must be compared first, because std::equal takes no end for content and would read
  // past it if the held file were longer.
  return held && held->size() == content.size() && std::equal(held->begin(), held->end(), content.begin());
}

bool KeepDamagedFileAside(const std::string& path) {
  const std::optional<std::string> disk = ResolveDiskPath(path, DiskPathMode::kExisting);
  if (!disk) return false;
  const std::string aside = *disk + ".damaged";
  if (std::rename(disk->c_str(), aside.c_str()) != 0) return false;
  std::fprintf(stderr, "vmengine: %s does not load; it was kept as %s\n", disk->c_str(), aside.c_str());
  return true;
}

void ReportCommonSaveFailure(const std::string& path) {
  static std::atomic<bool> reported{false};
  // The exchange returns the old value, so when several threads fail together exactly one prints.
  if (reported.exchange(true)) return;
  std::fprintf(stderr, "vmengine: the common save data could not be written to %s; the previous file is kept\n",
               path.c_str());
}

}  // namespace vm
