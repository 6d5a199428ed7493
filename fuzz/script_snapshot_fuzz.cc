// Restores arbitrary "VMSS" snapshots. Whatever is accepted must save again
// and restore once more; everything restored is freed afterwards.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "script/process.h"
#include "script/script_io.h"
#include "script/snapshot.h"

namespace {
bool ReadNothing(const char*, std::vector<char>*) { return false; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::SetScriptFileReader(&ReadNothing);
  if (!vm::RestoreScriptSnapshot(data, size, false, nullptr)) {
    if (!vm::RootProcesses(vm::kNormalRoot).empty()) __builtin_trap();  // a failure leaves nothing
    return 0;
  }
  std::optional<std::vector<uint8_t>> saved = vm::TakeScriptSnapshot();
  if (!saved) __builtin_trap();
  vm::StopAllProcesses();
  if (!vm::RestoreScriptSnapshot(saved->data(), saved->size(), false, nullptr)) __builtin_trap();
  std::optional<std::vector<uint8_t>> again = vm::TakeScriptSnapshot();
  if (!again || again->size() != saved->size()) __builtin_trap();
  vm::StopAllProcesses();
  return 0;
}
