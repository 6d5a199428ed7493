// Reads arbitrary "common/bkmk.vmf" contents: whatever is taken keeps only
// whole records, saves again and reads back to the same marks, and a
// lookup by a stored mark's names finds it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "save/read_mark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::ReadMarkList list;
  if (!list.Append(std::span<const uint8_t>(data, size))) {
    if (size >= 4 || list.Size() != 0) __builtin_trap();
    return 0;
  }
  if (list.Size() > (size - 4) / vm::kReadMarkRecordSize) __builtin_trap();
  const std::vector<uint8_t> saved = list.Serialise();
  vm::ReadMarkList back;
  if (!back.Append(saved) || back.Size() != list.Size()) __builtin_trap();
  const std::vector<vm::ReadMark> a = list.Entries(), b = back.Entries();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].file != b[i].file || a[i].block != b[i].block || a[i].position != b[i].position) __builtin_trap();
    if (a[i].file.size() >= vm::kReadMarkFileNameSize || a[i].block.size() >= vm::kReadMarkBlockNameSize)
      __builtin_trap();
  }
  // A lookup by a stored mark's names finds the first mark of those names.
  for (const vm::ReadMark& m : a) {
    if (m.file.empty() || m.block.empty() || vm::ScriptBaseName(m.file) != m.file) continue;
    uint32_t first = 0;
    for (const vm::ReadMark& n : a)
      if (n.file == m.file && n.block == m.block) {
        first = n.position;
        break;
      }
    if (list.ReadPosition(m.file, m.block) != first) __builtin_trap();
  }
  return 0;
}
