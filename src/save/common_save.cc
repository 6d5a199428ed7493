// Reading and writing the global variables of "common/val.vmf".
#include "save/common_save.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "config/config_variables.h"
#include "core/engine_state.h"
#include "res/file_object.h"
#include "save/engine_file.h"
#include "save/save_folder.h"
#include "core/little_endian.h"

namespace vm {
namespace {

constexpr uint32_t kBlockTag = 0xF1FC5FC3;
constexpr size_t kBlockHeader = 16;
constexpr size_t kVariableRecord = 1024;

// The handler of a system variable may save from a script thread while the
// main thread saves at exit.
OrderedFileWriter g_writer;

}  // namespace

// Empty until the settings have chosen a folder, so that nothing is read or
// written relative to the root of the file system.
std::string CommonVariablesPath() {
  const std::string folder = SaveFolder();
  return folder.empty() ? std::string() : folder + "/" + kCommonVariablesFile;
}

std::string ReadMarksPath() {
  const std::string folder = SaveFolder();
  return folder.empty() ? std::string() : folder + "/" + kReadMarksFile;
}

bool LoadCommonVariables() {
  ConfigVariableStore* store = GetConfigVariableStore();
  if (store == nullptr) return false;
  std::vector<uint8_t> block;
  const std::string path = CommonVariablesPath();
  bool read = false;
  if (SaveEnabled() && !path.empty()) {
    if (auto data = ReadEngineFile(path)) {
      block = std::move(*data);
      read = true;
    }
  }
  const bool sound = block.size() >= kBlockHeader && block[0] != 0 && ReadLe32(&block[4]) == kBlockTag;
  // Something is there but it is not a sound file: keep it for the player
  // before the first setting change writes over it.
  if (SaveEnabled() && !path.empty() && !sound && (read || FileExists(path.c_str()))) KeepDamagedFileAside(path);
  if (sound) {
    // A file cut short keeps the records it still holds whole, and the
    // block handed on never claims more than it carries.
    const uint64_t available = (block.size() - kBlockHeader) / kVariableRecord;
    const uint64_t count = std::min<uint64_t>(ReadLe32(&block[12]), available);
    WriteLe32(&block[8], static_cast<uint32_t>(kBlockHeader + count * kVariableRecord));
    WriteLe32(&block[12], static_cast<uint32_t>(count));
    block.resize(kBlockHeader + static_cast<size_t>(count) * kVariableRecord);
  } else {
    block.clear();  // missing or damaged: the table starts empty
  }
  return store->StartGlobalTable(block);
}

bool SaveCommonVariables() {
  if (!SaveEnabled()) return true;
  ConfigVariableStore* store = GetConfigVariableStore();
  if (store == nullptr) return false;
  const std::string path = CommonVariablesPath();
  if (path.empty()) return false;
  EnsureSaveFolders(0);
  if (g_writer.Write(path, [store] { return store->SerialiseGlobalTable(); })) return true;
  ReportCommonSaveFailure(path);
  return false;
}

bool ProductCodeMatches(std::string_view text) { return text == std::string_view(kCommonDataProductCode); }

bool CheckProductCode(std::string_view text) {
  if (ProductCodeMatches(text)) return true;
  RequestQuit();
  return false;
}

}  // namespace vm
