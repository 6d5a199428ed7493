// Writes "VMA" version 1 archives: the data area first (one entry in memory
// at a time), then the index in front of it, whose size depends only on the
// names.
#include "res/archive_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "res/archive.h"
#include "res/scramble.h"
#include "res/zlib_codec.h"
#include "core/little_endian.h"
#include "res/disk_path.h"

namespace vm {

namespace {

// What the index needs to know about an entry's data, collected while the data area is written and
// used when the index is built afterwards.
struct IndexRecord {
  uint32_t offset = 0;
  uint32_t stored_size = 0;
  uint32_t full_size = 0;
};

}  // namespace

// Compresses first and scrambles second, the order DecodeEntry undoes. *stored is overwritten, and
// may hold partial work when the result is false.
bool EncodeEntry(std::string_view name, const uint8_t* data, size_t size, const ArchiveWriteOptions& options,
                 std::vector<uint8_t>* stored) {
  if (size > UINT32_MAX) return false;
  static const uint8_t kNothing = 0;
  // An empty vector may hand over a null pointer; this gives the calls below a valid address. Null
  // is acceptable only with size 0.
  if (data == nullptr) data = &kNothing;
  if (options.compress) {
    EngineBuffer stream;
    size_t stream_size = 0;
    if (!DeflateZlib(data, size, 0, &stream, &stream_size)) return false;
    stored->assign(stream.get(), stream.get() + stream_size);
  } else {
    stored->assign(data, data + size);
  }
  // Checked again because compression can make incompressible data slightly larger than the input.
  if (stored->size() > UINT32_MAX) return false;
  if (options.encrypt) {
    const uint32_t stored_size = static_cast<uint32_t>(stored->size());
    // Derived from the uncompressed size, which the index stores as full_size. ReadIndex computes
    // the key from that field, so using the stored size here would make compressed entries
    // unreadable.
    const uint8_t key =
        DataKey(options.key1, options.key2, NameHash(name), static_cast<uint32_t>(size));
    ScrambleData(stored->data(), ScrambleLength(stored_size, static_cast<uint32_t>(name.size())), key, 0);
  }
  return true;
}

// Checks every name before touching the disk, then writes the data area, and last the header and
// index, whose offsets and sizes are known only by then.
bool WriteArchive(const std::string& out_path, const ArchiveWriteOptions& options,
                  const std::vector<ArchiveSource>& sources, std::string* error, const PackProgress& progress) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  if (sources.size() > UINT32_MAX) {
    *error = "too many entries";
    return false;
  }
  uint64_t index_size = 0;
  std::set<std::string_view> seen;
  for (const ArchiveSource& source : sources) {
    const std::string& name = source.name;
    if (name.empty() || name.size() > kMaxEntryNameLength) {
      *error = "entry name '" + name + "': must be 1 to 259 bytes long";
      return false;
    }
    std::string normalized = name;
    NormalizePath(normalized.data());
    // NormalizePath stops at the first zero byte, so the comparison alone would miss one inside
    // the name. ReadIndex would cut such a name there.
    if (name.find('\0') != std::string::npos || normalized != name) {
      *error = "entry name '" + name + "': not in the normalised form the lookup expects";
      return false;
    }
    // The lookup only ever returns the first entry of a name, so a second one could not be
    // reached. The set holds views into sources, which outlives it.
    if (!seen.insert(name).second) {
      *error = "entry name '" + name + "' occurs twice";
      return false;
    }
    if (source.disk_path.empty() && source.data.size() > UINT32_MAX) {
      *error = "entry '" + name + "': entry over 4 GiB";
      return false;
    }
    // Comes to the name length plus 21: a 10-byte name takes 31 bytes. This must match exactly
    // what the index loop below appends.
    index_size += 4 + name.size() + kMinIndexRecordSize - 4;
  }
  if (index_size > UINT32_MAX) {
    *error = "the index would be over 4 GiB";
    return false;
  }

  const std::string temp_path = out_path + ".part";
  std::FILE* out = std::fopen(temp_path.c_str(), "wbe");
  if (out == nullptr) {
    *error = temp_path + ": " + std::strerror(errno);
    return false;
  }
  // Usable only while out is open; the failures from fclose onwards clean up by themselves.
  auto fail = [&](const std::string& why) {
    *error = why;
    std::fclose(out);
    std::remove(temp_path.c_str());
    return false;
  };

  const uint64_t data_base = kArchiveHeaderSize + index_size;
  // Leaves a gap at the front for the header and index, filled in at the end.
  if (fseeko(out, static_cast<off_t>(data_base), SEEK_SET) != 0) return fail(temp_path + ": cannot seek");
  std::vector<IndexRecord> records(sources.size());
  uint64_t offset = 0;
  uint64_t bytes_read = 0;
  std::vector<uint8_t> file_data;
  std::vector<uint8_t> stored;
  for (size_t i = 0; i < sources.size(); ++i) {
    const ArchiveSource& source = sources[i];
    const std::vector<uint8_t>* data = &source.data;
    if (!source.disk_path.empty()) {
      std::string why;
      if (!ReadWholeFile(source.disk_path, &file_data, &why, UINT32_MAX,
                         "entry over 4 GiB (the archive format stores 32-bit sizes)")) {
        return fail(source.disk_path + ": " + why);
      }
      data = &file_data;
    }
    if (!EncodeEntry(source.name, data->data(), data->size(), options, &stored)) {
      return fail("entry '" + source.name + "': cannot be encoded (over 4 GiB, or out of memory)");
    }
    // Keeps every offset and size within 32 bits, so the casts into the record lose nothing.
    if (offset + stored.size() > UINT32_MAX) return fail("the data area would be over 4 GiB");
    if (!stored.empty() && std::fwrite(stored.data(), 1, stored.size(), out) != stored.size()) {
      return fail(temp_path + ": write error");
    }
    records[i] = {static_cast<uint32_t>(offset), static_cast<uint32_t>(stored.size()),
                  static_cast<uint32_t>(data->size())};
    offset += stored.size();
    bytes_read += data->size();
    // bytes_read counts source bytes before compression, not bytes written.
    if (progress) progress(i + 1, sources.size(), bytes_read);
  }

  // Has to come to exactly data_base bytes: 41 for the header plus the records. Any more would
  // overwrite the first entry's data, any less would shift the index against it.
  std::vector<uint8_t> head;
  head.reserve(static_cast<size_t>(data_base));
  head.insert(head.end(), kArchiveMagic, kArchiveMagic + 3);
  AppendLe32(&head, kArchiveVersion);
  AppendLe32(&head, options.key1);
  AppendLe32(&head, options.key2);
  head.push_back(options.compress ? 1 : 0);
  head.push_back(options.encrypt ? 1 : 0);
  AppendLe32(&head, static_cast<uint32_t>(sources.size()));
  for (int i = 0; i < 4; ++i) AppendLe32(&head, 0);
  AppendLe32(&head, static_cast<uint32_t>(index_size));
  for (size_t i = 0; i < sources.size(); ++i) {
    const ArchiveSource& source = sources[i];
    AppendLe32(&head, static_cast<uint32_t>(source.name.size()));
    const size_t at = head.size();
    head.insert(head.end(), source.name.begin(), source.name.end());
    // Scrambled in place after being appended; i must be the record's position, because ReadIndex
    // unscrambles with its own running count.
    ScrambleName(head.data() + at, source.name.size(), options.key1, options.key2, static_cast<uint32_t>(i));
    head.push_back(source.kind);
    AppendLe32(&head, 0);
    AppendLe32(&head, records[i].offset);
    AppendLe32(&head, records[i].stored_size);
    AppendLe32(&head, records[i].full_size);
  }
  if (fseeko(out, 0, SEEK_SET) != 0 || std::fwrite(head.data(), 1, head.size(), out) != head.size()) {
    return fail(temp_path + ": write error");
  }
  // fclose writes out what is still buffered, so an error such as a full disk may appear only
  // here. It has to be checked before the rename.
  if (std::fclose(out) != 0) {
    std::remove(temp_path.c_str());
    *error = temp_path + ": write error";
    return false;
  }
  // Until this succeeds, an existing archive at out_path is untouched. The message is built before
  // remove, which may change errno.
  if (std::rename(temp_path.c_str(), out_path.c_str()) != 0) {
    *error = out_path + ": " + std::strerror(errno);
    std::remove(temp_path.c_str());
    return false;
  }
  return true;
}

}  // namespace vm
