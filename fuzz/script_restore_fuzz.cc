// Restores arbitrary variable blocks into the global or local table, as the
// check before a load predicted. A block that is accepted must come back
// unchanged through Serialise and Restore.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/script_io.h"
#include "core/system_settings.h"
#include "script/variables.h"

namespace {
bool ReadNothing(const char*, std::vector<char>*) { return false; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::SetScriptFileReader(&ReadNothing);
  const vm::VariableTable table =
      (size > 3 && data[3] == 'L') ? vm::VariableTable::kLocal : vm::VariableTable::kGlobal;
  // Both restores start from the same settings: the handlers that run for
  // system variables read some of them (the locks).
  vm::SetSystemSettingDefaults(vm::Settings());
  vm::ClearTable(table);
  const bool restores = vm::TableBlockRestores(table, data, size);  // a slot's check before a load
  if (vm::RestoreTable(table, data, size) != restores) __builtin_trap();
  if (!restores) return 0;
  std::vector<uint8_t> first = vm::SerialiseTable(table);
  vm::SetSystemSettingDefaults(vm::Settings());
  if (!vm::RestoreTable(table, first.data(), first.size())) __builtin_trap();
  std::vector<uint8_t> second = vm::SerialiseTable(table);
  if (first != second) __builtin_trap();
  return 0;
}
