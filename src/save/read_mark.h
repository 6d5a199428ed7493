// The read marks: per script file (base name) and chapter, scene or cut
// block, the furthest offset from the block's body start that has been
// read, kept for the whole process and stored in "common/bkmk.vmf".
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// One stored record: position, base name, block name, link.
inline constexpr size_t kReadMarkRecordSize = 524;
inline constexpr size_t kReadMarkFileNameSize = 260;
inline constexpr size_t kReadMarkBlockNameSize = 256;

struct ReadMark {
  uint32_t position = 0;
  std::string file;   // base name of the script file, CP932
  std::string block;  // block name, CP932
};

// The part of a path after its last "/" or "\" (CP932-aware: a "\" that is
// the second byte of a character does not separate).
std::string ScriptBaseName(std::string_view path);

// The list in file order. Every operation is atomic.
class ReadMarkList {
 public:
  // Raises the mark of (base name of script_file, block) to position, or
  // appends it. Ignored when either name is empty.
  void MarkRead(std::string_view script_file, std::string_view block, uint32_t position);
  // The stored mark, 0 when there is none or a name is empty.
  uint32_t ReadPosition(std::string_view script_file, std::string_view block) const;

  void Clear();
  size_t Size() const;
  std::vector<ReadMark> Entries() const;

  // The "common/bkmk.vmf" content: count, then the records.
  std::vector<uint8_t> Serialise() const;
  // Appends the records of a content. Whole records only: a short content
  // keeps those it holds. False when not even the count is there.
  bool Append(std::span<const uint8_t> content);

 private:
  mutable std::mutex mutex_;
  std::vector<ReadMark> marks_;
};

// The process-wide list.
ReadMarkList& ReadMarks();

// What the script loader and interpreter call.
void MarkRead(std::string_view script_file, std::string_view block, uint32_t position);
uint32_t ReadPosition(std::string_view script_file, std::string_view block);

// When saving is enabled: empty the list and read "common/bkmk.vmf" into it
// (a missing file leaves it empty). True when a file was read.
bool LoadReadMarks();
// When saving is enabled: write the list to "common/bkmk.vmf". True when
// saving is disabled or the whole file was written.
bool SaveReadMarks();
// Empties the list (quitting).
void FreeReadMarks();

}  // namespace vm
