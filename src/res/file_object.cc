// FileObject: construction, the loose-file operations, the operations both
// kinds share (Wrap, Unwrap, Release), and the helpers built on them.
#include "res/file_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "res/archive.h"
#include "res/atomic_write.h"
#include "res/confined_path.h"
#include "res/disk_path.h"
#include "res/engine_alloc.h"
#include "res/file_operations.h"
#include "res/packed_file.h"

namespace vm {

namespace {

// A loose Load reads whole files into buffers this much larger than the file.
constexpr size_t kLoosePadding = 64;

int LooseClose(FileObject* o);

// Release, Open and Create close a stream still open as Close does: a file
// being created is stored then, unless a write failed.
void CloseStream(FileObject* o) {
  if (o->pending) {
    // The result is dropped, so a caller of Release, Open or Create learns of a failed store only
    // from the verbose line.
    LooseClose(o);
    return;
  }
  if (o->stream != nullptr) {
    std::fclose(o->stream);
    o->stream = nullptr;
  }
}

void FreeData(FileObject* o) {
  EngineFree(o->data);
  o->data = nullptr;
  o->size = 0;
}

// A descriptor on a regular file at an engine path, or -1.
int OpenForLoad(const FileObject* o, std::string_view engine_path) {
  if (o->confined) {
    std::string rest;
    // root has to stay open until OpenConfinedRead is done, because rest is looked up below it.
    const std::optional<UniqueFd> root = ConfinedRoot(engine_path, &rest);
    return root ? OpenConfinedRead(root->get(), rest) : -1;
  }
  const std::optional<std::string> disk = ResolveDiskPath(engine_path, DiskPathMode::kExisting);
  return disk ? OpenRegularDescriptor(*disk) : -1;
}

// Gives Create and Remove an open folder and a last name to act on, instead of a whole path to be
// walked again. It starts from given_path, so a new file keeps the caller's case.
std::optional<ConfinedLocation> LocateForObject(const FileObject* o, bool create) {
  std::string rest;
  const std::optional<UniqueFd> root = ConfinedRoot(o->given_path, &rest);
  if (!root) return std::nullopt;
  return LocateConfined(root->get(), rest, create);
}

bool ReadAll(int fd, uint8_t* buffer, size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, buffer, n);
    if (got < 0 && errno == EINTR) continue;
    // An end of file before n bytes, as when the file shrinks during the load, counts as a failure
    // rather than leaving a partly filled buffer.
    if (got <= 0) return false;
    buffer += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool LooseOpen(FileObject* o) {
  CloseStream(o);
  std::FILE* f = nullptr;
  if (const int fd = OpenForLoad(o, o->given_path); fd >= 0) {
    f = fdopen(fd, "rb");
    if (f == nullptr) close(fd);
  }
  struct stat st;
  // The size field has 32 bits, so a larger file is refused rather than recorded with a truncated
  // size.
  if (f == nullptr || fstat(fileno(f), &st) != 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
    if (f != nullptr) std::fclose(f);
    // A failed Open clears the whole record, operations included, so it needs FileObjectInit
    // before it can be used again. A failed Load leaves the paths and operations in place.
    detail::ReleaseObject(o);
    return false;
  }
  o->stream = f;
  o->size = static_cast<uint32_t>(st.st_size);
  return true;
}

// The path as given; then without the current-path prefix; then that
// shorter path in the save folder.
bool LooseLoad(FileObject* o) {
  // Freed before anything can fail, so after a failed Load data is null and size is 0, never the
  // previous content.
  FreeData(o);
  const std::string_view given = o->given_path;
  int fd = OpenForLoad(o, given);
  const std::string prefix = CurrentPath();
  // Drops as many bytes as the current path has. The min is needed because substr throws when the
  // start lies beyond the end.
  const std::string_view cut = given.substr(std::min(prefix.size(), given.size()));
  // With an empty prefix, cut equals given and the same path would be tried twice.
  if (fd < 0 && !prefix.empty()) fd = OpenForLoad(o, cut);
  if (fd < 0) {
    // Without a save folder "%s/%s" would name a file at the root.
    const std::string folder = SaveFolder();
    if (!folder.empty()) fd = OpenForLoad(o, folder + "/" + std::string(cut));
  }
  if (fd < 0) return false;
  // The record holds the descriptor only while it is being read. It goes back to -1 right after
  // the close, or Release would close the same number again.
  o->handle = fd;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= UINT32_MAX;
  const uint32_t size = ok ? static_cast<uint32_t>(st.st_size) : 0;
  EngineBuffer buffer;
  if (ok) {
    // Only size bytes are read, and the rest stays zero from the allocator. A file of 100 bytes
    // asks for 164, which EngineAllocate rounds up to 192 and pads to 256.
    buffer = MakeEngineBuffer(size_t{size} + kLoosePadding);
    ok = buffer && ReadAll(fd, buffer.get(), size);
  }
  close(fd);
  o->handle = -1;
  if (!ok) return false;  // also an empty file
  EngineBuffer unwrapped;
  uint32_t unwrapped_size = 0;
  // The key is derived from path, the normalised form, not from given_path. Whichever buffer is
  // kept passes to the object by release() and is later freed with EngineFree; the other is freed
  // on return.
  switch (UnwrapPacked(buffer.get(), size, PackedFileKey(o->path), &unwrapped, &unwrapped_size)) {
    case UnwrapResult::kNotPacked:
      o->data = buffer.release();
      o->size = size;
      return true;
    case UnwrapResult::kUnwrapped:
      o->data = unwrapped.release();
      o->size = unwrapped_size;
      return true;
    case UnwrapResult::kDamaged:
      // A packed file that does not restore (read under another name, or
      // damaged) would only hand the caller scrambled bytes.
      return false;
  }
  return false;
}

size_t LooseRead(FileObject* o, void* buffer, size_t item_size, size_t item_count) {
  if (o->stream == nullptr || buffer == nullptr) return 0;
  return std::fread(buffer, item_size, item_count, o->stream);
}

size_t LooseWrite(FileObject* o, const void* buffer, size_t item_size, size_t item_count) {
  if (o->stream == nullptr || buffer == nullptr) return 0;
  // The count covers bytes accepted by the stream buffer. A full disk may show only when
  // LooseClose flushes, so a full count does not yet mean the file is stored.
  return std::fwrite(buffer, item_size, item_count, o->stream);
}

int LooseSeek(FileObject* o, int64_t offset, int origin) {
  // The range check also guards the index into kWhence.
  if (o->stream == nullptr || origin < 0 || origin > 2) return -1;
  static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  return fseeko(o->stream, static_cast<off_t>(offset), kWhence[origin]);
}

int64_t LooseTell(FileObject* o) {
  if (o->stream == nullptr) return -1;
  return ftello(o->stream);
}

int LooseClose(FileObject* o) {
  if (o->stream == nullptr) {
    // Without a stream there is nothing to store, so a leftover pending file is dropped
    // uncommitted.
    o->pending.reset();
    return -1;
  }
  // A stream from Open has no temporary behind it and needs only a plain close.
  if (!o->pending) {
    const int result = std::fclose(o->stream);
    o->stream = nullptr;
    return result;
  }
  // Everything written must be on the disk before the name moves to it.
  std::unique_ptr<AtomicFile> pending = std::move(o->pending);
  std::FILE* stream = o->stream;
  // Stream and pending are both taken off the record first, so it counts as closed however the
  // steps below turn out, and a second Close returns -1.
  o->stream = nullptr;
  // ferror remembers an earlier failed write even if the caller ignored its count, so such a file
  // is never committed.
  bool ok = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  std::string why = ok ? std::string() : std::strerror(errno);
  // The data and what reading it back needs (size, blocks), as for every
  // replacement (res/atomic_write.cc): the new name is what makes it seen.
  if (ok && fdatasync(fileno(stream)) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  // The stream is closed on every path, but its error is used only when nothing failed before,
  // which keeps the first reason for the message.
  if (std::fclose(stream) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (ok && !pending->Commit()) {
    ok = false;
    why = pending->error();
  }
  if (!ok) {
    pending->Abandon();
    FileVerboseLine(std::string(o->given_path) + ": not written (" + why + "); the old file is kept");
    return -1;
  }
  return 0;
}

bool LooseCreate(FileObject* o) {
  // A file still being created through this record is stored here, before the new one is begun.
  CloseStream(o);
  auto pending = std::make_unique<AtomicFile>();
  bool begun = false;
  if (o->confined) {
    const std::optional<ConfinedLocation> location = LocateForObject(o, true);
    begun = location && pending->Begin(location->folder.get(), location->name);
  } else {
    const std::optional<std::string> disk = ResolveDiskPath(o->given_path, DiskPathMode::kCreate);
    begun = disk && pending->Begin(*disk);
  }
  std::FILE* f = nullptr;
  if (begun) {
    // The descriptor now belongs to this function: either fdopen takes it over or it is closed
    // here. The AtomicFile stays on the record for the Commit in LooseClose.
    const int fd = pending->Detach();
    f = fdopen(fd, "wb+");
    if (f == nullptr) close(fd);
  }
  if (f == nullptr) {
    // This message has to come before ReleaseObject, which wipes given_path.
    FileVerboseLine(std::string(o->given_path) + ": cannot be created" +
                    (pending->error().empty() ? std::string() : " (" + pending->error() + ")"));
    detail::ReleaseObject(o);
    return false;
  }
  o->stream = f;
  o->pending = std::move(pending);
  return true;
}

bool LooseRemove(FileObject* o) {
  // A file still being created is stored by this close, so the lookup and unlink below act on what
  // that leaves at the path.
  CloseStream(o);
  if (o->confined) {
    const std::optional<ConfinedLocation> location = LocateForObject(o, false);
    return location && unlinkat(location->folder.get(), location->name.c_str(), 0) == 0;
  }
  const std::optional<std::string> disk = ResolveDiskPath(o->given_path, DiskPathMode::kExisting);
  return disk && unlink(disk->c_str()) == 0;
}

}  // namespace

namespace detail {

bool WrapObject(FileObject* o) {
  EngineBuffer wrapped;
  uint32_t size = 0;
  // The old buffer is the input, so it is freed only after the wrap has succeeded. On failure data
  // and size are unchanged.
  if (!WrapPacked(o->data, o->size, PackedFileKey(o->path), &wrapped, &size)) return false;
  EngineFree(o->data);
  o->data = wrapped.release();
  o->size = size;
  return true;
}

bool UnwrapObject(FileObject* o) {
  EngineBuffer unwrapped;
  uint32_t size = 0;
  // Data that is not packed gives false here, whereas LooseLoad accepts it as a plain file. In
  // either failing case the object keeps its data.
  if (UnwrapPacked(o->data, o->size, PackedFileKey(o->path), &unwrapped, &size) != UnwrapResult::kUnwrapped) {
    return false;
  }
  EngineFree(o->data);
  o->data = unwrapped.release();
  o->size = size;
  return true;
}

bool ReleaseObject(FileObject* o) {
  EngineFree(o->data);
  // Must run before the paths are wiped, because LooseClose names given_path when a store fails.
  CloseStream(o);
  if (o->handle != -1) close(o->handle);
  std::memset(o->path, 0, sizeof(o->path));
  std::memset(o->given_path, 0, sizeof(o->given_path));
  o->size = 0;
  o->data = nullptr;
  o->operations = nullptr;
  o->entry = nullptr;
  o->confined = false;
  // -1, not 0: a second Release must never close descriptor 0.
  o->handle = -1;
  return true;
}

// The initialiser goes by position and must follow the slot order in FileOperations. Open and Load
// have the same signature, so swapping them would still compile.
const FileOperations kLooseFileOperations = {
    LooseOpen,  LooseLoad,   LooseRead,   LooseWrite, LooseSeek,    LooseTell,
    LooseClose, LooseCreate, LooseRemove, WrapObject, UnwrapObject, ReleaseObject,
};

}  // namespace detail

// --- FileObject -------------------------------------------------------------

FileObject::FileObject()
    : path{}, size(0), handle(-1), stream(nullptr), data(nullptr), operations(nullptr), entry(nullptr),
      given_path{}, confined(false) {}

// Going out of scope also stores a file that was created and not closed; call Discard first when
// it must not replace the old one.
FileObject::~FileObject() { Release(); }

// Delegates to the default constructor first, because the assignment releases the target and would
// otherwise free and close uninitialised fields.
FileObject::FileObject(FileObject&& other) noexcept : FileObject() { *this = std::move(other); }

FileObject& FileObject::operator=(FileObject&& other) noexcept {
  if (this == &other) return *this;
  // If the target was creating a file itself, that file is stored here before its fields are
  // overwritten.
  Release();
  std::memcpy(path, other.path, sizeof(path));
  std::memcpy(given_path, other.given_path, sizeof(given_path));
  size = other.size;
  handle = other.handle;
  stream = other.stream;
  data = other.data;
  operations = other.operations;
  entry = other.entry;
  confined = other.confined;
  pending = std::move(other.pending);
  // These must be cleared before other.Release(), which would otherwise close the stream and free
  // the data this object now owns. pending is already empty after the move.
  other.stream = nullptr;
  other.data = nullptr;
  other.handle = -1;
  other.Release();
  return *this;
}

bool FileObject::Open() { return operations != nullptr && operations->Open(this); }
bool FileObject::Load() { return operations != nullptr && operations->Load(this); }
size_t FileObject::Read(void* buffer, size_t item_size, size_t item_count) {
  return operations != nullptr ? operations->Read(this, buffer, item_size, item_count) : 0;
}
size_t FileObject::Write(const void* buffer, size_t item_size, size_t item_count) {
  return operations != nullptr ? operations->Write(this, buffer, item_size, item_count) : 0;
}
int FileObject::Seek(int64_t offset, int origin) {
  return operations != nullptr ? operations->Seek(this, offset, origin) : -1;
}
int64_t FileObject::Tell() { return operations != nullptr ? operations->Tell(this) : -1; }
int FileObject::Close() { return operations != nullptr ? operations->Close(this) : -1; }
bool FileObject::Create() { return operations != nullptr && operations->Create(this); }
bool FileObject::Remove() { return operations != nullptr && operations->Remove(this); }
bool FileObject::Wrap() { return operations != nullptr && operations->Wrap(this); }
bool FileObject::Unwrap() { return operations != nullptr && operations->Unwrap(this); }
// Called directly, not through the slot, so it also works when operations is null.
bool FileObject::Release() { return detail::ReleaseObject(this); }

void FileObject::Discard() {
  // A stream from Open has no pending file and is left open.
  if (!pending) return;
  if (stream != nullptr) std::fclose(stream);
  stream = nullptr;
  // Dropped without a Commit, so the new content never takes the file's name.
  pending.reset();
}

bool FileObject::SetData(const void* bytes, size_t n) {
  if (n > UINT32_MAX || (bytes == nullptr && n != 0)) return false;
  // For n = 0 this still returns 64 zero bytes, so data is not null after an empty SetData.
  uint8_t* copy = EngineAllocate(n);
  if (copy == nullptr) return false;
  if (n != 0) std::memcpy(copy, bytes, n);
  // The old buffer is freed only after the copy, so bytes may point into data itself, and a failed
  // allocation leaves the object as it was.
  EngineFree(data);
  data = copy;
  size = static_cast<uint32_t>(n);
  return true;
}

bool FileObjectInit(const char* path, FileObject* object) {
  return FileObjectInit(path, object, MountedArchives());
}

bool FileObjectInit(const char* path, FileObject* object, const ArchiveIndex& index) {
  if (path == nullptr || object == nullptr) return false;
  const size_t length = strnlen(path, kMaxPath);
  char copy[kMaxPath];  // the path may be the object's own
  // A path that is too long copies nothing; it is refused below, after the object has been
  // released all the same.
  std::memcpy(copy, path, length < kMaxPath ? length : 0);
  object->Release();
  if (length >= kMaxPath) return false;
  // No terminator is copied: Release has just zeroed both fields, and the bytes behind the path
  // stay zero.
  std::memcpy(object->path, copy, length);
  std::memcpy(object->given_path, copy, length);
  if (!FindEntry(object, index)) object->operations = &detail::kLooseFileOperations;
  return true;
}

bool FileObjectInitConfined(const char* path, FileObject* object) {
  if (!FileObjectInit(path, object)) return false;
  // Set only after FileObjectInit, whose Release resets the flag to false.
  object->confined = true;
  return true;
}

// --- helpers ----------------------------------------------------------------

bool StoreFile(const char* path, const void* content, size_t size, StoreOptions options) {
  FileObject file;
  const bool ready = options.confined ? FileObjectInitConfined(path, &file) : FileObjectInit(path, &file);
  if (!ready || !file.Create()) return false;
  if (!file.SetData(content, size) || (options.wrap && !file.Wrap())) {
    // Without Discard the destructor would close the stream as a success and put an empty file in
    // place of the old one.
    file.Discard();
    FileVerboseLine(std::string(path) + ": not written (out of memory); the old file is kept");
    return false;
  }
  // Read after Wrap, which replaces both data and size.
  const uint32_t n = file.size;
  if (file.Write(file.data, 1, n) != n) {
    // Saved first, since closing the stream in Discard may change errno.
    const int error = errno;
    file.Discard();
    FileVerboseLine(std::string(path) + ": not written (" + std::strerror(error) + "); the old file is kept");
    return false;
  }
  // Close gives the verdict, since flushing, syncing and renaming all happen there.
  return file.Close() == 0;
}

bool OpenFirstMatch(const char* directory, const char* pattern, FileObject* object) {
  if (directory == nullptr || pattern == nullptr || object == nullptr) return false;
  const std::optional<std::string> disk = ResolveDiskPath(directory, DiskPathMode::kExisting);
  if (!disk) return false;
  const std::optional<std::vector<DirectoryItem>> items = ListDirectory(*disk);
  if (!items) return false;
  for (const DirectoryItem& item : *items) {
    std::string name;
    if (!Utf8ToCp932(item.name, &name)) continue;  // no engine form: unreachable by name anyway
    // Folders whose name starts with a dot are not entered; files with such names can still match.
    if (item.is_directory && name[0] == '.') continue;
    if (!WildcardMatch(pattern, name)) continue;
    // Built from the directory as the caller wrote it, not from the resolved disk path, because
    // FileObjectInit expects an engine path and looks in the archives too.
    const std::string built = std::string(directory) + "\\" + name;
    if (built.size() >= kMaxPath) return false;
    // The first matching item decides. Its sub-folder is searched with the same pattern, and if
    // nothing is found there, later items are not tried. With "*.txt" a folder "docs" is never
    // entered, as its own name does not match.
    if (item.is_directory) return OpenFirstMatch(built.c_str(), pattern, object);
    return FileObjectInit(built.c_str(), object);
  }
  return false;
}

bool FileExists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  const std::string_view p = path;
  // Wildcards count in the last name only, as in a file search.
  size_t last_separator = std::string_view::npos;
  for (size_t i = 0; i < p.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    // Skips the trail byte, which may be 0x5C: in 0x83 0x5C the second byte is part of a character
    // and not a separator.
    if (IsSjisLeadByte(c)) {
      ++i;
    } else if (c == '\\' || c == '/') {
      last_separator = i;
    }
  }
  const std::string_view last = last_separator == std::string_view::npos ? p : p.substr(last_separator + 1);
  if (!HasWildcard(last)) return ResolveDiskPath(p, DiskPathMode::kExisting).has_value();
  std::optional<std::string> folder;
  if (last_separator == std::string_view::npos) {
    folder = ".";
  } else if (last_separator == 0) {
    // For "\*.dat" the text before the separator is empty, and ResolveDiskPath refuses an empty
    // path, so the root is named here.
    folder = "/";
  } else {
    // For "save\*.dat" the separator is at 4, so "save" is resolved without regard to case and
    // "*.dat" is matched against its items.
    folder = ResolveDiskPath(p.substr(0, last_separator), DiskPathMode::kExisting);
  }
  if (!folder) return false;
  const std::optional<std::vector<DirectoryItem>> items = ListDirectory(*folder);
  if (!items) return false;
  return std::any_of(items->begin(), items->end(), [&](const DirectoryItem& item) {
    std::string name;
    // A disk name with no CP932 form cannot match, not even "*".
    return Utf8ToCp932(item.name, &name) && WildcardMatch(last, name);
  });
}

bool ReadFileInto(const char* path, size_t capacity, void* buffer) {
  if (buffer == nullptr || capacity == 0) return false;
  FileObject f;
  if (!FileObjectInitConfined(path, &f) || !f.Load()) return false;
  // The buffer is touched only after the load has succeeded. With a capacity of 256, a file of 100
  // bytes leaves 156 zeros behind it, while one of 300 fills the buffer and leaves no terminating
  // zero.
  std::memset(buffer, 0, capacity);
  std::memcpy(buffer, f.data, std::min<size_t>(capacity, f.size));
  return true;
}

}  // namespace vm
