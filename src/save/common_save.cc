// Reading and writing the global variables of "common/val.vmf".
#include "save/common_save.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "config/config_variables.h"
#include "core/engine_state.h"
#include "save/engine_file.h"
#include "save/save_folder.h"

namespace vm {
namespace {

constexpr uint32_t kBlockTag = 0xF1FC5FC3;
constexpr size_t kBlockHeader = 16;
constexpr size_t kVariableRecord = 1024;

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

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
  if (SaveEnabled() && !path.empty()) {
    if (auto data = ReadEngineFile(path)) block = std::move(*data);
  }
  if (block.size() >= kBlockHeader && block[0] != 0 && ReadLe32(&block[4]) == kBlockTag) {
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
  return g_writer.Write(path, [store] { return store->SerialiseGlobalTable(); });
}

bool ProductCodeMatches(std::string_view text) { return text == std::string_view(kCommonDataProductCode); }

bool CheckProductCode(std::string_view text) {
  if (ProductCodeMatches(text)) return true;
  RequestQuit();
  return false;
}

}  // namespace vm
