// The read-mark list and its file "common/bkmk.vmf".
#include "save/read_mark.h"

#include <cstring>

#include "config/config.h"
#include "config/config_ini.h"
#include "res/file_object.h"
#include "save/common_save.h"
#include "save/engine_file.h"
#include "save/save_folder.h"
#include "core/cp932.h"
#include "core/little_endian.h"

namespace vm {
namespace {

// Keeps the furthest position read for each pair of script base name and block name, and stores
// the list as a 4-byte count followed by fixed-size records. Marking and lookup shorten names in
// the same way before comparing them, so both reach the same entry. The free functions share one
// process-wide list whose methods take its mutex. Loading clears that list before appending the
// file's records, and saving serialises it through an ordered writer.
constexpr size_t kPositionOffset = 0;
constexpr size_t kFileOffset = 4;
constexpr size_t kBlockOffset = kFileOffset + kReadMarkFileNameSize;    // 264
constexpr size_t kLinkOffset = kBlockOffset + kReadMarkBlockNameSize;   // 520
// The fields take 4, 260, 256 and 4 bytes, 524 in all; resizing one without the record size stops
// the build.
static_assert(kLinkOffset + 4 == kReadMarkRecordSize);

// Names are stored zero-terminated in fixed fields; a longer name is cut the
// same way on every path in, so lookups stay consistent with what was stored.
std::string_view Fit(std::string_view name, size_t field) {
  // One byte is left for the terminator, so a 260-byte file name is cut to 259.
  return name.size() < field ? name : name.substr(0, field - 1);
}

std::string FieldText(const uint8_t* p, size_t field) {
  const void* end = std::memchr(p, 0, field);
  // A field with no terminator yields field - 1 bytes, the same length Fit would have left.
  const size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : field - 1;
  return std::string(reinterpret_cast<const char*>(p), length);
}

}  // namespace

std::string ScriptBaseName(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    // The second byte of a CP932 character can be 0x5C, the code of a backslash. Skipping the pair
    // keeps such a character from being taken for a separator.
    if (IsCp932LeadByte(c) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    ++i;
    if (c == '/' || c == '\\') start = i;
  }
  // A path that ends in a separator gives an empty name, which marking and lookup both turn away.
  return std::string(path.substr(start));
}

void ReadMarkList::MarkRead(std::string_view script_file, std::string_view block, uint32_t position) {
  const std::string base = ScriptBaseName(script_file);
  // The view may point into base, so base has to stay alive as a named variable until the search
  // is over.
  const std::string_view file = Fit(base, kReadMarkFileNameSize);
  const std::string_view name = Fit(block, kReadMarkBlockNameSize);
  // An entry with an empty name could never be found again; each mark would
  // only add one more.
  if (file.empty() || name.empty()) return;
  std::lock_guard lock(mutex_);
  for (ReadMark& mark : marks_) {
    if (mark.file == file && mark.block == name) {
      // A mark only moves forward: after 40, marking 25 leaves 40, so replaying an earlier part
      // loses nothing.
      if (position > mark.position) mark.position = position;
      return;
    }
  }
  marks_.push_back(ReadMark{position, std::string(file), std::string(name)});
}

uint32_t ReadMarkList::ReadPosition(std::string_view script_file, std::string_view block) const {
  const std::string base = ScriptBaseName(script_file);
  const std::string_view file = Fit(base, kReadMarkFileNameSize);
  const std::string_view name = Fit(block, kReadMarkBlockNameSize);
  if (file.empty() || name.empty()) return 0;
  std::lock_guard lock(mutex_);
  for (const ReadMark& mark : marks_) {
    // The first match decides, here and in MarkRead, so a later duplicate brought in by Append has
    // no effect on the result.
    if (mark.file == file && mark.block == name) return mark.position;
  }
  return 0;
}

void ReadMarkList::Clear() {
  std::lock_guard lock(mutex_);
  marks_.clear();
}

size_t ReadMarkList::Size() const {
  std::lock_guard lock(mutex_);
  return marks_.size();
}

std::vector<ReadMark> ReadMarkList::Entries() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so the caller can walk it while other threads go on
  // marking.
  return marks_;
}

std::vector<uint8_t> ReadMarkList::Serialise() const {
  std::lock_guard lock(mutex_);
  // The zero fill supplies the name terminators and padding, since only the text itself is copied
  // below.
  std::vector<uint8_t> out(4 + marks_.size() * kReadMarkRecordSize, 0);
  WriteLe32(out.data(), static_cast<uint32_t>(marks_.size()));
  uint8_t* record = out.data() + 4;
  for (const ReadMark& mark : marks_) {
    WriteLe32(record + kPositionOffset, mark.position);
    const std::string_view file = Fit(mark.file, kReadMarkFileNameSize);
    const std::string_view block = Fit(mark.block, kReadMarkBlockNameSize);
    std::memcpy(record + kFileOffset, file.data(), file.size());
    std::memcpy(record + kBlockOffset, block.data(), block.size());
    // The link field stays 0: readers ignore it, and a memory address has no
    // business in a file.
    record += kReadMarkRecordSize;
  }
  return out;
}

bool ReadMarkList::Append(std::span<const uint8_t> content) {
  if (content.size() < 4) return false;
  const uint64_t count = ReadLe32(content.data());
  const uint64_t whole = (content.size() - 4) / kReadMarkRecordSize;
  // The smaller count wins: a header claiming 10 records in 1100 bytes yields 2, as (1100 - 4) /
  // 524 is 2. Bytes beyond the records taken are ignored.
  const size_t take = static_cast<size_t>(count < whole ? count : whole);
  std::lock_guard lock(mutex_);
  const uint8_t* record = content.data() + 4;
  for (size_t i = 0; i < take; ++i, record += kReadMarkRecordSize) {
    // Records are added without a search for existing entries, so the list should be empty
    // beforehand if pairs are to stay unique.
    marks_.push_back(ReadMark{ReadLe32(record + kPositionOffset), FieldText(record + kFileOffset, kReadMarkFileNameSize),
                              FieldText(record + kBlockOffset, kReadMarkBlockNameSize)});
  }
  return true;
}

ReadMarkList& ReadMarks() {
  static ReadMarkList list;
  return list;
}

void MarkRead(std::string_view script_file, std::string_view block, uint32_t position) {
  ReadMarks().MarkRead(script_file, block, position);
}

uint32_t ReadPosition(std::string_view script_file, std::string_view block) {
  return ReadMarks().ReadPosition(script_file, block);
}

bool LoadReadMarks() {
  if (!SaveEnabled()) return false;
  // Clearing comes before the path and file checks, so a missing or damaged file leaves no old
  // marks. With saving disabled the list is untouched.
  ReadMarks().Clear();
  const std::string path = ReadMarksPath();
  if (path.empty()) return false;
  const auto content = ReadEngineFile(path);
  if (content && ReadMarks().Append(*content)) return true;
  // A null result covers both a missing and an unreadable file; the existence test tells them
  // apart, so a missing one is not renamed.
  if (content || FileExists(path.c_str())) KeepDamagedFileAside(path);
  return false;
}

bool SaveReadMarks() {
  if (!SaveEnabled()) return true;
  const std::string path = ReadMarksPath();
  if (path.empty()) return false;
  static OrderedFileWriter writer;  // stopping the processes and a slot save may meet
  EnsureSaveFolders(0);
  // Even an empty list serialises to its 4-byte count, so the writer does not take it for a failed
  // build. The list's lock is released before the writer takes its own.
  if (writer.Write(path, [] { return ReadMarks().Serialise(); })) return true;
  ReportCommonSaveFailure(path);
  return false;
}

void FreeReadMarks() { ReadMarks().Clear(); }

}  // namespace vm
