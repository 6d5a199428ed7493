// Whole-file reads and writes of the engine's own files (save data) through
// the file layer: reads unwrap a packed file, writes wrap the content.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm {

// The content of the file, unwrapped; null when it is missing, empty or
// cannot be read.
std::optional<std::vector<uint8_t>> ReadEngineFile(const std::string& path);

// Replaces the file with the content wrapped, through the crash-safe path
// (res/atomic_write.h): true only when the whole image reached the disk;
// otherwise the old file is exactly as it was.
bool WriteEngineFile(const std::string& path, std::span<const uint8_t> content);

// The file is there and its content is exactly this (it was written whole:
// the engine writes nothing but whole files), so writing it again would
// change nothing on the disk.
bool EngineFileHolds(const std::string& path, std::span<const uint8_t> content);

// A common file that is there but does not load is renamed to
// "<name>.damaged" (replacing an older one), so that the next save cannot
// destroy what may still be recovered from it. True when it was moved.
bool KeepDamagedFileAside(const std::string& path);

// Says once per process on stderr that the common save data could not be
// written: the player would otherwise lose it without a word.
void ReportCommonSaveFailure(const std::string& path);

// Serialises writers of one file without holding a lock while the content
// is built (building may take the variable store's own lock, which a caller
// may already hold). Each write takes a ticket before it builds its
// content; a write whose ticket is older than the one already on disk is
// dropped, so a slow writer never puts an older image over a newer one.
class OrderedFileWriter {
 public:
  // Builds the content with `build` and writes it; true when written or
  // superseded by a newer write, false when building or writing failed.
  template <typename Build>
  bool Write(const std::string& path, Build&& build) {
    const uint64_t ticket = next_ticket_.fetch_add(1) + 1;
    const std::vector<uint8_t> content = build();
    if (content.empty()) return false;
    std::lock_guard lock(mutex_);
    if (ticket < written_) return true;
    // The same content again (the read marks at every slot save, the
    // settings when nothing changed) costs a read, not a flushed write.
    if (!EngineFileHolds(path, content) && !WriteEngineFile(path, content)) return false;
    written_ = ticket;
    return true;
  }

 private:
  std::atomic<uint64_t> next_ticket_{0};
  std::mutex mutex_;
  uint64_t written_ = 0;  // guarded by mutex_
};

}  // namespace vm
