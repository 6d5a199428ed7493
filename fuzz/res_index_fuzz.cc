// Fuzzes the archive index reader on whole archive files, then looks up and
// loads every entry it accepted.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "res/archive.h"
#include "res/scramble.h"

namespace {
constexpr size_t kMaxEntriesLoaded = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  vm::Archive archive;
  if (vm::ReadArchive(file, size, &archive) == vm::ArchiveError::kNone) {
    volatile uint32_t sink = 0;
    for (size_t i = 0; i < archive.entries.size() && i < kMaxEntriesLoaded; ++i) {
      const vm::ArchiveEntry& entry = archive.entries[i];
      // The lookup finds this entry or an earlier one of the same name.
      const vm::ArchiveEntry* found = archive.Find(entry.name, vm::NameHash(entry.name));
      if (found == nullptr || found > &entry || found->name != entry.name) __builtin_trap();
      char path[vm::kMaxEntryNameLength + 1] = {};
      std::memcpy(path, entry.name.data(), entry.name.size());
      vm::NormalizePath(path);
      const vm::ArchivePath split = vm::SplitArchivePath(path);
      sink = sink + static_cast<uint32_t>(split.selector.size() + split.name.size());

      vm::EngineBuffer loaded;
      uint32_t loaded_size = 0;
      if (vm::LoadEntry(file, entry, &loaded, &loaded_size)) {
        for (uint32_t j = 0; j < loaded_size; ++j) sink = sink + loaded[j];
        if (loaded[loaded_size] != 0) __builtin_trap();
      }
    }
  }
  std::fclose(file);
  return 0;
}
