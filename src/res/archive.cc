// Mounting archives, looking paths up in them, and the archive-entry
// operations of a FileObject: whole loads and streamed reads with the
// partial unscrambling.
#include "res/archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "res/disk_path.h"
#include "res/file_operations.h"
#include "res/scramble.h"
#include "res/zlib_codec.h"
#include "core/little_endian.h"

namespace vm {

namespace {

// Buffered reads of the index: thousands of small fields, read in large
// chunks from the stream.
class ChunkReader {
 public:
  explicit ChunkReader(std::FILE* file) : file_(file), buffer_(kChunkSize) {}

  // Copies across as many refills as needed, so a field may straddle two chunks. On false the
  // stream ended early and out may already be partly filled.
  bool Read(void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      if (pos_ == end_ && !Refill()) return false;
      const size_t take = std::min(n, end_ - pos_);
      std::memcpy(dst, buffer_.data() + pos_, take);
      pos_ += take;
      dst += take;
      n -= take;
    }
    return true;
  }
  bool Read32(uint32_t* v) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    *v = ReadLe32(b);
    return true;
  }

 private:
  // Called only once the buffer is used up, since it overwrites what is there. A short read is
  // fine; only zero bytes count as the end of the stream or an error.
  bool Refill() {
    pos_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    return end_ > 0;
  }

  static constexpr size_t kChunkSize = 64 * 1024;
  std::FILE* file_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Takes the fields from fixed byte offsets, because the header on disk has no padding and the
// struct may have some. h must hold all 41 bytes: the last field covers bytes 37 to 40.
bool ParseHeader(const uint8_t* h, ArchiveHeader* header) {
  if (std::memcmp(h, kArchiveMagic, 3) != 0 || ReadLe32(h + 3) != kArchiveVersion) return false;
  std::memcpy(header->magic, h, 3);
  header->version = ReadLe32(h + 3);
  header->key1 = ReadLe32(h + 7);
  header->key2 = ReadLe32(h + 11);
  header->compressed = h[15];
  header->encrypted = h[16];
  header->entry_count = ReadLe32(h + 17);
  for (int i = 0; i < 4; ++i) header->reserved[i] = ReadLe32(h + 21 + 4 * i);
  header->index_size = ReadLe32(h + 37);
  return true;
}

ArchiveError ReadIndex(ChunkReader* reader, uint64_t file_size, Archive* archive) {
  const ArchiveHeader& h = archive->header;
  // Every record takes at least kMinIndexRecordSize bytes, so a count the
  // file cannot hold is damage; refusing it early avoids a huge reservation.
  const uint64_t room = file_size > kArchiveHeaderSize ? file_size - kArchiveHeaderSize : 0;
  // Worked example: a 125-byte file leaves 84 bytes after the header, so at most 84 / 21 = 4
  // entries are accepted. Dividing the room avoids a product of the untrusted count.
  if (h.entry_count > room / kMinIndexRecordSize) return ArchiveError::kDamagedIndex;
  archive->entries.reserve(h.entry_count);
  const bool compressed = h.compressed == 1;
  const bool encrypted = h.encrypted == 1;
  // Widened before adding, because an index size near 4 GiB plus 41 would wrap in 32 bits. The
  // stream position is no substitute: the reader fetches whole chunks and is usually past the
  // index already.
  const uint64_t data_base = uint64_t{h.index_size} + kArchiveHeaderSize;
  for (uint32_t e = 0; e < h.entry_count; ++e) {
    uint32_t name_length;
    // The length must be checked before the next read, which writes that many bytes into a fixed
    // buffer on the stack.
    if (!reader->Read32(&name_length) || name_length > kMaxEntryNameLength) return ArchiveError::kDamagedIndex;
    uint8_t name[kMaxEntryNameLength + 1] = {};
    if (!reader->Read(name, name_length)) return ArchiveError::kDamagedIndex;
    // The record number takes part in the unscrambling, so records have to be decoded with their
    // position in the index, counted from 0, as WriteArchive numbers them.
    UnscrambleName(name, name_length, h.key1, h.key2, e);
    uint8_t kind;
    uint32_t reserved, offset, stored_size, full_size;
    // The short-circuit chain fixes the order of the fields on disk: one byte of kind, then four
    // words. Swapping two reads would still succeed but mix up the values.
    if (!reader->Read(&kind, 1) || !reader->Read32(&reserved) || !reader->Read32(&offset) ||
        !reader->Read32(&stored_size) || !reader->Read32(&full_size)) {
      return ArchiveError::kDamagedIndex;
    }
    ArchiveEntry& entry = archive->entries.emplace_back();
    // The name ends at its first zero byte, as a zero-terminated copy would.
    entry.name.assign(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), name_length));
    entry.kind = kind;
    entry.encrypted = encrypted;
    entry.compressed = compressed;
    entry.reserved = reserved;
    entry.offset = offset;
    entry.stored_size = stored_size;
    entry.full_size = full_size;
    entry.data_base = data_base;
    entry.name_hash = NameHash(entry.name);
    // Uses the recorded name length, not entry.name.size(), which is smaller when the name was cut
    // at a zero byte.
    entry.scramble_length = ScrambleLength(stored_size, name_length);
    // Needs name_hash, so it must come after the hash is set.
    entry.data_key = DataKey(h.key1, h.key2, entry.name_hash, full_size);
    // A plain back pointer: the Archive must stay at this address for as long as its entries are
    // used. FindEntry reads the path through it, LoadEntry the file size.
    entry.archive = archive;
  }
  return ArchiveError::kNone;
}

// substr stops at the end of text, so a prefix longer than text simply compares unequal. An empty
// prefix matches everything, which Lookup relies on.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

const char* ArchiveErrorText(ArchiveError error) {
  switch (error) {
    case ArchiveError::kNone: return "no error";
    case ArchiveError::kCannotOpen: return "cannot be opened";
    case ArchiveError::kNotArchive: return "not an archive (no VMA version 1 header)";
    case ArchiveError::kDamagedIndex: return "damaged index (it cannot be read completely)";
    case ArchiveError::kIndexOutOfMemory: return "out of memory while reading the index";
    case ArchiveError::kOutOfMemory: return "out of memory";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown error";
}

// The keys are views into the names held by entries, so adding, removing or moving entries
// afterwards would leave them dangling. try_emplace keeps the first index of a repeated name: for
// a, b, a the map holds a at 0 and b at 1.
void Archive::BuildLookup() {
  first_by_name_.clear();
  first_by_name_.reserve(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) first_by_name_.try_emplace(entries[i].name, i);
}

// The map decides by the whole name and the hash only confirms it, so callers must pass
// NameHash(name); any other value gives null even for a name that exists.
const ArchiveEntry* Archive::Find(std::string_view name, uint32_t hash) const {
  const auto it = first_by_name_.find(name);
  if (it == first_by_name_.end()) return nullptr;
  const ArchiveEntry& entry = entries[it->second];
  return entry.name_hash == hash ? &entry : nullptr;
}

// Turns a failed allocation anywhere in the parsing into an error code. Every failure after the
// header leaves entries empty, so a half-read index is never visible.
ArchiveError ReadArchive(std::FILE* file, uint64_t file_size, Archive* archive) {
  try {
    ChunkReader reader(file);
    uint8_t h[kArchiveHeaderSize];
    if (!reader.Read(h, sizeof(h)) || !ParseHeader(h, &archive->header)) return ArchiveError::kNotArchive;
    // Kept for LoadEntry, which checks entry sizes against it long after this stream is closed.
    archive->file_size = file_size;
    archive->entries.clear();
    const ArchiveError error = ReadIndex(&reader, file_size, archive);
    if (error != ArchiveError::kNone) {
      archive->entries.clear();
      return error;
    }
    archive->BuildLookup();
    return ArchiveError::kNone;
  } catch (const std::bad_alloc&) {
    archive->entries.clear();
    return ArchiveError::kIndexOutOfMemory;
  }
}

// The stream serves only to read the index; entries are later read through streams opened on
// full_path. *out is assigned only on success.
ArchiveError OpenArchiveFile(const std::string& disk_path, std::unique_ptr<Archive>* out) {
  std::FILE* file = OpenRegularFile(disk_path, OpenMode::kRead);
  if (file == nullptr) return ArchiveError::kCannotOpen;
  struct stat st;
  if (fstat(fileno(file), &st) != 0) {
    std::fclose(file);
    return ArchiveError::kCannotOpen;
  }
  std::unique_ptr<Archive> archive(new (std::nothrow) Archive);
  if (!archive) {
    std::fclose(file);
    return ArchiveError::kOutOfMemory;
  }
  const ArchiveError error = ReadArchive(file, static_cast<uint64_t>(st.st_size), archive.get());
  std::fclose(file);
  if (error != ArchiveError::kNone) return error;
  // An absolute path keeps later opens working if the working folder changes. realpath allocates
  // the result with malloc, hence the free below.
  char* real = realpath(disk_path.c_str(), nullptr);
  if (real == nullptr) return ArchiveError::kCannotOpen;
  archive->full_path = real;
  std::free(real);
  const size_t slash = disk_path.find_last_of('/');
  const std::string bare = slash == std::string::npos ? disk_path : disk_path.substr(slash + 1);
  // Selectors are engine text; a name that has no CP932 form keeps its bytes.
  if (!Utf8ToCp932(bare, &archive->file_name)) archive->file_name = bare;
  *out = std::move(archive);
  return ArchiveError::kNone;
}

// A folder that yields no listing still ends as mounted, with no archives, and returns true. Only
// a repeated mount or lack of memory returns false.
bool ArchiveIndex::Mount(const std::string& disk_folder) {
  if (mounted()) return false;
  std::optional<std::vector<DirectoryItem>> items = ListDirectory(disk_folder);
  try {
    if (items) {
      for (const DirectoryItem& item : *items) {
        if (item.is_directory || !item.is_regular) continue;
        std::unique_ptr<Archive> archive;
        const ArchiveError error = OpenArchiveFile(disk_folder + "/" + item.name, &archive);
        // Failing to allocate even the small archive record ends the scan, whereas an index too
        // large for memory (kIndexOutOfMemory) drops just that archive on the next line.
        if (error == ArchiveError::kOutOfMemory) return false;
        if (error != ArchiveError::kNone) continue;  // not an archive, or dropped
        archives_.push_back(std::move(archive));
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Must stay the last step: the release store pairs with the acquire load in mounted(), so a
  // thread that sees true also sees the finished archives_ without a lock.
  mounted_.store(true, std::memory_order_release);
  return true;
}

// Both passes search for the same entry name, with the selector removed; the selector only decides
// which archives go first. For "Data/BG/a.png" the selector is "data" and the name "bg\a.png".
// Within a pass the earlier mounted archive wins.
const ArchiveEntry* ArchiveIndex::Lookup(char* path) const {
  // Runs before the mounted check, so the caller's path is changed even when nothing is found. The
  // views in split point into this buffer.
  NormalizePath(path);
  if (!mounted()) return nullptr;
  const ArchivePath split = SplitArchivePath(path);
  const uint32_t hash = NameHash(split.name);
  for (const std::unique_ptr<Archive>& archive : archives_) {
    if (!StartsWith(archive->file_name, split.selector)) continue;
    if (const ArchiveEntry* entry = archive->Find(split.name, hash)) return entry;
  }
  if (split.selector.empty()) return nullptr;  // every archive was searched already
  for (const std::unique_ptr<Archive>& archive : archives_) {
    if (StartsWith(archive->file_name, split.selector)) continue;  // searched in the first pass
    if (const ArchiveEntry* entry = archive->Find(split.name, hash)) return entry;
  }
  return nullptr;
}

ArchiveIndex& MountedArchives() {
  // Never destroyed: threads that outlive main may still hold entries.
  alignas(ArchiveIndex) static unsigned char storage[sizeof(ArchiveIndex)];
  // The language runs this initialiser once even if several threads arrive together. Placement new
  // into static storage registers no destructor.
  static ArchiveIndex* index = ::new (storage) ArchiveIndex();
  return *index;
}

bool MountArchives() { return MountedArchives().Mount("."); }

// The bytes 0x83 0x41 stay as they are, while 0x41 after an ASCII letter becomes 0x61. A capital
// following a second byte of 0x81 or above is kept too. WriteArchive checks names with this same
// function, so a change to the rule would make stored names and lookups disagree.
void NormalizePath(char* path) {
  if (path == nullptr) return;
  unsigned char previous = 0;
  for (char* p = path; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '/') {
      *p = '\\';
    } else if (c >= 'A' && c <= 'Z' && previous < 0x81) {
      *p = static_cast<char>(c + 32);
    }
    previous = c;
  }
}

// For "..\data\bg\a.png" the start s is 3 and the separator is found at 7, giving "data" and
// "bg\a.png". Both results are views into path and live only as long as its buffer.
ArchivePath SplitArchivePath(std::string_view path) {
  size_t s = 0;
  while (s < path.size() && (path[s] == '.' || path[s] == '/' || path[s] == '\\')) ++s;
  // The first separator after the start, stepping over two-byte characters:
  // the second byte of one may be 0x5C and is no separator.
  for (size_t i = s; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsSjisLeadByte(c)) {
      ++i;
    } else if (c == '\\') {
      return {path.substr(s, i - s), path.substr(i + 1)};
    }
  }
  return {std::string_view(), path};
}

bool FindEntry(FileObject* object) { return FindEntry(object, MountedArchives()); }

// Until the new stream is open, the object keeps its old stream, entry and operations, so a failed
// call changes nothing but the path's spelling.
bool FindEntry(FileObject* object, const ArchiveIndex& index) {
  if (object == nullptr) return false;
  const ArchiveEntry* entry = index.Lookup(object->path);
  if (entry == nullptr) return false;
  std::FILE* stream = OpenRegularFile(entry->archive->full_path, OpenMode::kRead);
  if (stream == nullptr) return false;
  if (object->stream != nullptr) std::fclose(object->stream);
  object->entry = entry;
  object->stream = stream;
  object->operations = &detail::kArchiveEntryOperations;
  return true;
}

// Undoes EncodeEntry in reverse: unscramble first, then inflate. The stored buffer is consumed in
// either case, and *data and *size are set only on success.
bool DecodeEntry(EngineBuffer stored, const ArchiveEntry& entry, EngineBuffer* data, uint32_t* size) {
  if (!stored) return false;
  if (entry.encrypted) {
    // The final 0 is the position within the entry at which the buffer starts; EntryRead passes
    // its own position there.
    UnscrambleData(stored.get(), std::min(entry.scramble_length, entry.stored_size), entry.data_key, 0);
  }
  if (!entry.compressed) {
    *data = std::move(stored);
    *size = entry.stored_size;
    return true;
  }
  if (entry.stored_size == 0 || !InflatedSizePossible(entry.stored_size, entry.full_size)) return false;
  // Widening first keeps a full_size of 4294967295 from wrapping to 0 when the byte for the
  // trailing zero is added.
  EngineBuffer inflated = MakeEngineBuffer(size_t{entry.full_size} + 1);
  if (!inflated || !InflateZlibExact(stored.get(), entry.stored_size, inflated.get(), entry.full_size)) {
    return false;
  }
  *data = std::move(inflated);
  *size = entry.full_size;
  return true;
}

bool LoadEntry(std::FILE* stream, const ArchiveEntry& entry, EngineBuffer* data, uint32_t* size) {
  if (stream == nullptr) return false;
  // A stored size beyond the end of the file can only end in a short read;
  // refuse it before allocating for it.
  if (entry.archive != nullptr && entry.data_start() + entry.stored_size > entry.archive->file_size) return false;
  if (entry.compressed && !InflatedSizePossible(entry.stored_size, entry.full_size)) return false;
  EngineBuffer stored = MakeEngineBuffer(size_t{entry.stored_size} + 1);
  if (!stored) return false;
  // Seeks to the entry itself, so the stream may stand anywhere before the call; after a full read
  // it stands at the entry's end.
  if (fseeko(stream, static_cast<off_t>(entry.data_start()), SEEK_SET) != 0) return false;
  if (std::fread(stored.get(), 1, entry.stored_size, stream) != entry.stored_size) return false;
  return DecodeEntry(std::move(stored), entry, data, size);
}

// --- archive-entry operations of a FileObject -----------------------------

namespace {

bool EntryOpen(FileObject* o) {
  if (o->stream == nullptr || o->entry == nullptr) return false;
  // For a compressed entry this is the inflated size, while EntryRead, EntrySeek and EntryTell
  // work in stored bytes.
  o->size = o->entry->open_size();
  return true;
}

bool EntryLoad(FileObject* o) {
  if (o->stream == nullptr || o->entry == nullptr) return false;
  // The old data goes before the new is read, so both are never held together. Clearing the
  // pointer and size at once leaves the object empty, not dangling, if the load fails.
  EngineFree(o->data);
  o->data = nullptr;
  o->size = 0;
  EngineBuffer data;
  uint32_t size = 0;
  if (!LoadEntry(o->stream, *o->entry, &data, &size)) return false;
  // The object owns the buffer from here on; the next EntryLoad frees it.
  o->data = data.release();
  o->size = size;
  return true;
}

int64_t EntryTell(FileObject* o) {
  if (o->stream == nullptr || o->entry == nullptr) return -1;
  const off_t at = ftello(o->stream);
  if (at < 0) return -1;
  return static_cast<int64_t>(at) - static_cast<int64_t>(o->entry->data_start());
}

// Reads stop at the end of the entry, never running on into the bytes of
// the archive that follow; the result counts whole items, as fread does.
size_t EntryRead(FileObject* o, void* buffer, size_t item_size, size_t item_count) {
  if (o->stream == nullptr || o->entry == nullptr || buffer == nullptr || item_size == 0) return 0;
  const ArchiveEntry& entry = *o->entry;
  const int64_t p = EntryTell(o);
  // Also makes the unsigned subtraction below valid, since p is now within 0 and stored_size - 1.
  if (p < 0 || p >= entry.stored_size) return 0;
  const uint64_t available = entry.stored_size - static_cast<uint64_t>(p);
  // A product too large for 64 bits becomes the maximum, which the next line cuts to what the
  // entry has left.
  const uint64_t wanted = item_count > UINT64_MAX / item_size ? UINT64_MAX : uint64_t{item_size} * item_count;
  // With 100 stored bytes, position 90 and five items of 4 bytes, wanted is 20 and available 10.
  // Ten bytes are read and the stream moves by ten, but the result is 2 whole items.
  const size_t n = static_cast<size_t>(std::min(wanted, available));
  const size_t got = std::fread(buffer, 1, n, o->stream);
  // Only the first scramble_length bytes of an entry are scrambled. With a length of 4116, a read
  // of 500 bytes at 4000 unscrambles 116 and leaves the other 384 alone.
  if (entry.encrypted && p < entry.scramble_length) {
    const size_t span = std::min<uint64_t>(got, entry.scramble_length - p);
    UnscrambleData(static_cast<uint8_t*>(buffer), span, entry.data_key, static_cast<uint32_t>(p));
  }
  return got / item_size;
}

// Archive entries are read-only through a FileObject: writing reports zero items, and EntryCreate
// and EntryRemove fail.
size_t EntryWrite(FileObject*, const void*, size_t, size_t) { return 0; }

int EntrySeek(FileObject* o, int64_t offset, int origin) {
  if (o->stream == nullptr || o->entry == nullptr) return -1;
  const int64_t start = static_cast<int64_t>(o->entry->data_start());
  int64_t base;
  switch (origin) {
    case 0: base = start; break;
    case 1: {
      const off_t at = ftello(o->stream);
      if (at < 0) return -1;
      base = at;
      break;
    }
    // The end is that of the stored bytes, not of the inflated data.
    case 2: base = start + o->entry->stored_size; break;
    default: return -1;
  }
  // Positions before the entry belong to other entries or the index.
  if (offset < start - base || offset > INT64_MAX - base) return -1;
  return fseeko(o->stream, static_cast<off_t>(base + offset), SEEK_SET);
}

// Clearing both pointers makes the other operations fail until FindEntry runs again, and a second
// close return -1. The stream is gone even when fclose reports an error. Loaded data stays with
// the object.
int EntryClose(FileObject* o) {
  if (o->stream == nullptr) return -1;
  const int result = std::fclose(o->stream);
  o->stream = nullptr;
  o->entry = nullptr;
  return result;
}

bool EntryCreate(FileObject*) { return false; }
bool EntryRemove(FileObject*) { return false; }

}  // namespace

namespace detail {
// The initialisers are positional, so their order must follow the members of FileOperations.
// FindEntry installs this table.
const FileOperations kArchiveEntryOperations = {
    EntryOpen, EntryLoad,   EntryRead,   EntryWrite, EntrySeek,    EntryTell,
    EntryClose, EntryCreate, EntryRemove, WrapObject, UnwrapObject, ReleaseObject,
};
}  // namespace detail

}  // namespace vm
