// Reads a slot folder whose files come from the input: script.vmf,
// frames.vmf, bklg.vmf, val.vmf, done.vmf and one picture in images/, each
// a 16-bit length and its bytes (stored plain or as they are, so packed
// and damaged packed files arrive too; a frames content is filled up to
// the size its header claims and packed). Reading never writes or changes
// a file, whatever it accepts, and what it accepts restores.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "save/engine_file.h"
#include "script/process.h"
#include "script/script_io.h"
#include "script/snapshot.h"
#include "script/variables.h"
#include "slots/save_slots.h"
#include "slots/slot_format.h"
#include "text/backlog.h"

namespace fs = std::filesystem;

namespace {

void RemoveFolder();

// A private save folder, made once and removed at exit.
const fs::path& Folder() {
  static const fs::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vm-slots-fuzz-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) __builtin_trap();
    return fs::path(name);
  }();
  // Registered once the path stands, so that it is removed before it goes.
  static const bool removed_at_exit = std::atexit(RemoveFolder) == 0;
  (void)removed_at_exit;
  return folder;
}

void RemoveFolder() {
  std::error_code ignored;
  fs::remove_all(Folder(), ignored);
}

bool ReadNothing(const char*, std::vector<char>*) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::SetScriptFileReader(&ReadNothing);
  const fs::path save = Folder();
  fs::create_directories(save / "0001");
  fs::create_directories(save / "images");
  const char* names[] = {"0001/script.vmf", "0001/frames.vmf", "0001/bklg.vmf", "0001/val.vmf",
                         "0001/done.vmf",   "images/00001234_0001.vmf"};
  for (const char* name : names) {
    const fs::path path = save / name;
    std::error_code ignored;
    fs::remove(path, ignored);
    if (size < 2) continue;
    size_t n = static_cast<size_t>(data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
    if (n == 0xFFFF) continue;  // the file is missing
    n = std::min(n, size);
    std::vector<uint8_t> bytes(data, data + n);
    // A frames content of up to two records is filled up with zeros to the
    // size it claims, so that short inputs carry whole records, and packed
    // as a save packs it (its magic is the packed files' own).
    if (n >= vm::kFramesHeaderSize && std::memcmp(data, "VMSF", 4) == 0) {
      const uint32_t claimed = data[8] | data[9] << 8 | data[10] << 16 | static_cast<uint32_t>(data[11]) << 24;
      if (claimed > n && claimed <= vm::kFramesHeaderSize + 2 * vm::kFrameRecordSize) {
        bytes.resize(claimed, 0);
        if (!vm::WriteEngineFile(path.string(), bytes)) __builtin_trap();
        data += n;
        size -= n;
        continue;
      }
    }
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    data += n;
    size -= n;
  }
  auto listing = [&save] {
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(save))
      if (entry.is_regular_file()) files[entry.path().string()] = entry.file_size();
    return files;
  };
  const auto before = listing();
  std::string why;
  const bool accepted = vm::ReadSlotFiles(save.string(), 1, &why) != nullptr;
  if (listing() != before) __builtin_trap();
  if (!accepted) return 0;
  // What the check accepted, the load restores: a slot never fails after
  // the game was cleared for it.
  auto content = [&save](const char* name) { return *vm::ReadEngineFile((save / name).string()); };
  const auto variables = content("0001/val.vmf");
  const auto backlog = content("0001/bklg.vmf");
  const auto script = content("0001/script.vmf");
  if (!vm::RestoreTable(vm::VariableTable::kLocal, variables.data(), variables.size())) __builtin_trap();
  if (!vm::DeserialiseBacklog(backlog.data(), backlog.size())) __builtin_trap();
  if (!vm::RestoreScriptSnapshot(script.data(), script.size(), false, nullptr)) __builtin_trap();
  vm::StopAllProcesses();
  vm::ClearTable(vm::VariableTable::kLocal);
  return 0;
}
