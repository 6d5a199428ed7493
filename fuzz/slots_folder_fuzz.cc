// Reads a slot folder whose files come from the input: script.vmf,
// frames.vmf, bklg.vmf, val.vmf, done.vmf and one picture in images/, each
// a 16-bit length and its bytes (stored plain or as they are, so packed
// and damaged packed files arrive too). Reading never writes or changes a
// file, whatever it accepts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "slots/save_slots.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Folder() {
  static const fs::path folder = [] {
    char name[] = "/tmp/vm-slots-fuzz-XXXXXX";
    const char* made = mkdtemp(name);
    return fs::path(made ? made : "/tmp");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path save = Folder();
  fs::create_directories(save / "0001");
  fs::create_directories(save / "images");
  const char* names[] = {"0001/script.vmf", "0001/frames.vmf", "0001/bklg.vmf", "0001/val.vmf",
                         "0001/done.vmf",   "images/00001_0001.vmf"};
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
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data, 1, n, f);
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
  vm::ReadSlotFiles(save.string(), 1, &why);
  if (listing() != before) __builtin_trap();
  return 0;
}
