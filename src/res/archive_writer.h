// Writing data archives, the inverse of archive.h: names scrambled per
// record, entry data optionally compressed and scrambled. Used by vmtool
// and by tests that need archives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct ArchiveWriteOptions {
  bool compress = false;
  bool encrypt = false;
  uint32_t key1 = 0;
  uint32_t key2 = 0;
};

struct ArchiveSource {
  std::string name;           // the entry name, normalised engine text
  std::string disk_path;      // read from this file when not empty...
  std::vector<uint8_t> data;  // ...else these bytes are the entry
  uint8_t kind = 0;
};

// Called after each entry: entries done, entries in all, bytes read so far.
using PackProgress = std::function<void(size_t done, size_t total, uint64_t bytes)>;

// Writes the archive to out_path (through a temporary file renamed at the
// end, so a failed pack leaves nothing half-written). Refuses names that
// are empty, longer than 259 bytes, not in normalised form or repeated, and
// entries or a data area of 4 GiB or more. On failure *error says why.
bool WriteArchive(const std::string& out_path, const ArchiveWriteOptions& options,
                  const std::vector<ArchiveSource>& sources, std::string* error,
                  const PackProgress& progress = {});

// The bytes an entry occupies in the data area: the data, compressed and
// then scrambled as the options ask.
bool EncodeEntry(std::string_view name, const uint8_t* data, size_t size, const ArchiveWriteOptions& options,
                 std::vector<uint8_t>* stored);

}  // namespace vm
