// Fuzzes the load of one archive entry (unscrambling, inflation, size
// checks) and its streamed reads, and checks that encoding any data and
// loading it back is lossless.
//
// Input: flags (bit 0 compressed, bit 1 encrypted), full size (4 bytes),
// key word (4), name length (1, up to 31), the name, then the stored bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "res/archive.h"
#include "res/archive_writer.h"
#include "res/file_object.h"
#include "res/file_operations.h"
#include "res/scramble.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

vm::ArchiveEntry MakeEntry(const vm::Archive& archive, const std::string& name, uint32_t stored, uint32_t full) {
  vm::ArchiveEntry entry;
  entry.name = name;
  entry.compressed = archive.header.compressed == 1;
  entry.encrypted = archive.header.encrypted == 1;
  entry.stored_size = stored;
  entry.full_size = full;
  entry.name_hash = vm::NameHash(name);
  entry.scramble_length = vm::ScrambleLength(stored, static_cast<uint32_t>(name.size()));
  entry.data_key = vm::DataKey(archive.header.key1, archive.header.key2, entry.name_hash, full);
  entry.archive = &archive;
  return entry;
}

// Streams the entry from the start in reads of varying sizes.
std::vector<uint8_t> Stream(std::FILE* file, const vm::ArchiveEntry& entry, uint8_t step_seed) {
  vm::FileObject object;
  object.stream = file;
  object.entry = &entry;
  object.operations = &vm::detail::kArchiveEntryOperations;
  std::vector<uint8_t> out;
  if (!object.Open() || object.Seek(0, 0) != 0) __builtin_trap();
  uint8_t chunk[700];
  size_t step = 1 + step_seed % 97;
  while (true) {
    const size_t got = object.Read(chunk, 1, step);
    if (got > step) __builtin_trap();
    out.insert(out.end(), chunk, chunk + got);
    if (got < step) break;
    step = 1 + (step * 7 + 13) % sizeof(chunk);
  }
  if (object.Tell() != static_cast<int64_t>(out.size())) __builtin_trap();
  object.stream = nullptr;  // the caller owns the stream
  object.Release();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const uint8_t flags = data[0];
  const uint32_t full = Le32(data + 1);
  const uint32_t key = Le32(data + 5);
  const size_t name_length = std::min<size_t>(data[9] & 31, size - 10);
  const std::string name(reinterpret_cast<const char*>(data + 10), name_length);
  const uint8_t* stored = data + 10 + name_length;
  const size_t stored_size = size - 10 - name_length;

  vm::Archive archive;
  archive.header.compressed = flags & 1;
  archive.header.encrypted = (flags >> 1) & 1;
  archive.header.key1 = key;
  archive.header.key2 = key ^ 0x5A5A5A5Au;
  archive.file_size = stored_size;

  // 1. Arbitrary stored bytes: the load either fails or yields exactly the
  // sizes the entry claims; streaming an uncompressed entry gives the same
  // bytes as loading it.
  {
    const vm::ArchiveEntry entry = MakeEntry(archive, name, static_cast<uint32_t>(stored_size), full);
    std::vector<uint8_t> copy(stored, stored + stored_size);
    std::FILE* file = stored_size > 0 ? fmemopen(copy.data(), copy.size(), "rb") : nullptr;
    if (file != nullptr) {
      vm::EngineBuffer loaded;
      uint32_t loaded_size = 0;
      const bool ok = vm::LoadEntry(file, entry, &loaded, &loaded_size);
      if (ok) {
        if (loaded_size != (entry.compressed ? full : stored_size) || loaded[loaded_size] != 0) __builtin_trap();
        if (!entry.compressed) {
          const std::vector<uint8_t> streamed = Stream(file, entry, flags);
          if (streamed.size() != loaded_size || !std::equal(streamed.begin(), streamed.end(), loaded.get())) {
            __builtin_trap();
          }
        }
      }
      std::fclose(file);
    }
  }

  // 2. The stored bytes as plain data: encoding and loading are lossless.
  if (stored_size <= 64 * 1024) {
    vm::ArchiveWriteOptions options;
    options.compress = archive.header.compressed == 1;
    options.encrypt = archive.header.encrypted == 1;
    options.key1 = archive.header.key1;
    options.key2 = archive.header.key2;
    std::vector<uint8_t> encoded;
    if (!vm::EncodeEntry(name, stored, stored_size, options, &encoded)) __builtin_trap();
    const vm::ArchiveEntry entry =
        MakeEntry(archive, name, static_cast<uint32_t>(encoded.size()), static_cast<uint32_t>(stored_size));
    vm::EngineBuffer buffer = vm::MakeEngineBuffer(encoded.size() + 1);
    if (!encoded.empty()) std::memcpy(buffer.get(), encoded.data(), encoded.size());
    vm::EngineBuffer decoded;
    uint32_t decoded_size = 0;
    if (!vm::DecodeEntry(std::move(buffer), entry, &decoded, &decoded_size)) __builtin_trap();
    if (decoded_size != stored_size || (stored_size != 0 && std::memcmp(decoded.get(), stored, stored_size) != 0)) {
      __builtin_trap();
    }
  }
  return 0;
}
