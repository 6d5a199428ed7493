// Restores arbitrary "VMSS" snapshots, as the check before a load predicted.
// Whatever is accepted must save again and restore once more; everything
// restored is freed afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <optional>
#include <vector>

#include "res/path_settings.h"
#include "script/process.h"
#include "script/script_io.h"
#include "script/snapshot.h"

namespace {
bool ReadNothing(const char*, std::vector<char>*) { return false; }

// Taking a snapshot stores the read marks, which needs a save folder: a
// private temporary one, made once and removed at exit.
std::string g_save_folder;
void RemovePrivateSaveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_save_folder, ignored);
}
bool UsePrivateSaveFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vmengine-snapshot-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  g_save_folder = pattern;
  std::atexit(RemovePrivateSaveFolder);
  return vm::SetSaveFolder(pattern);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool save_folder = UsePrivateSaveFolder();
  if (!save_folder) __builtin_trap();
  vm::SetScriptFileReader(&ReadNothing);
  // A slot's check says beforehand whether the restore will take it.
  const bool restores = vm::ScriptSnapshotRestores(data, size);
  if (!vm::RootProcesses(vm::kNormalRoot).empty()) __builtin_trap();  // the check lists nothing
  if (vm::RestoreScriptSnapshot(data, size, false, nullptr) != restores) __builtin_trap();
  if (!restores) {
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
