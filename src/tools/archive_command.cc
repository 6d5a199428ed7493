// vmtool archive: pack a folder into a data archive, list, extract and
// verify one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "core/sync.h"
#include "res/atomic_write.h"
#include "res/archive.h"
#include "res/archive_writer.h"
#include "res/disk_path.h"
#include "tools/tool_common.h"

namespace vm::tool {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kProgressIntervalMs = 500;

const char kPackUsage[] =
    "usage: vmtool archive pack OUT.vma DIR [--compress] [--encrypt] [--keys K1,K2]\n"
    "\n"
    "Packs every file under DIR into the archive OUT.vma. Entry names are the\n"
    "paths relative to DIR in the form the engine looks them up: CP932 text,\n"
    "ASCII letters in lower case, '\\' between folders. The first folder of\n"
    "a path the engine opens picks the archive and is not part of the entry\n"
    "name: ./data/a/b.png is the entry \"a\\b.png\" of an archive whose name\n"
    "begins with \"data\" (then of any archive). So pack each top folder of a\n"
    "game on its own: vmtool archive pack data.vma game/data\n"
    "\n"
    "  --compress     store every entry as a zlib stream\n"
    "  --encrypt      scramble the first bytes of every entry (obfuscation only:\n"
    "                 the keys are in the archive and the tables in the engine)\n"
    "  --keys K1,K2   the archive's two key words (decimal or 0x hex); random\n"
    "                 when not given\n";
const char kListUsage[] =
    "usage: vmtool archive list ARCHIVE\n\nPrints the header and one line per entry: kind, offset, stored and full size, name.\n";
const char kExtractUsage[] =
    "usage: vmtool archive extract ARCHIVE DIR\n"
    "\n"
    "Writes every entry into DIR ('\\' becomes a folder, names become UTF-8).\n"
    "Entries whose names would leave DIR are refused; a repeated name is\n"
    "extracted once, as the engine finds only the first.\n";
const char kVerifyUsage[] =
    "usage: vmtool archive verify ARCHIVE\n"
    "\n"
    "Loads every entry as the engine does and checks its sizes. Exits with 1\n"
    "when any entry is damaged.\n";

void PrintArchiveUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: vmtool archive <subcommand> ...\n\n"
               "  pack OUT.vma DIR [--compress] [--encrypt] [--keys K1,K2]\n"
               "  list ARCHIVE\n"
               "  extract ARCHIVE DIR\n"
               "  verify ARCHIVE\n\n"
               "Run 'vmtool archive <subcommand> --help' for details.\n");
}

// Writes *key only on success. A leading sign is refused up front because strtoull accepts "-1"
// and wraps it to a huge unsigned value.
bool ParseKey(const std::string& text, uint32_t* key) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoull sets errno on overflow but never clears it, so an old value would look like a failure
  // here.
  errno = 0;
  char* end = nullptr;
  // Base 0 picks the base from the prefix: "0x10" gives 16, "10" gives 10, and a leading zero
  // means octal, so "010" gives 8.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // end must sit on the terminator, which refuses trailing text: "12x" stops at the 'x'. The last
  // test refuses 0x100000000, which fits 64 bits but not a key.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > UINT32_MAX) return false;
  *key = static_cast<uint32_t>(v);
  return true;
}

// The entry name for a path relative to the packed folder.
bool EntryNameFor(const fs::path& relative, std::string* name, std::string* error) {
  const std::string utf8 = relative.generic_string();
  if (!Utf8ToCp932(utf8, name)) {
    *error = "file name '" + utf8 + "' cannot be written in CP932";
    return false;
  }
  // '/' never occurs inside a two-byte character, so this is safe byte-wise.
  std::replace(name->begin(), name->end(), '/', '\\');
  // Works in place through the raw buffer, so the string's size stays what it was after the
  // conversion.
  NormalizePath(name->data());
  // The limit counts CP932 bytes, not UTF-8 ones: a kana takes three bytes in UTF-8 but two here,
  // so 129 kana make 258 bytes and fit.
  if (name->size() > kMaxEntryNameLength) {
    *error = "file name '" + utf8 + "' is longer than 259 bytes as an entry name";
    return false;
  }
  return true;
}

class Progress {
 public:
  void Update(size_t done, size_t total, uint64_t bytes) {
    const uint32_t now = TimeGetTime();
    // The last call passes whatever the time, so a line already on screen ends with the full
    // count. The unsigned subtraction stays right when the millisecond clock wraps round.
    if (done != total && now - last_ < kProgressIntervalMs) return;
    last_ = now;
    if (!shown_ && done == total) return;  // quick packs stay quiet
    shown_ = true;
    // The carriage return overwrites the previous line. The newline comes only with the final
    // count, so that later output starts on a line of its own.
    std::fprintf(stderr, "\rpacking: %zu/%zu entries, %.1f MiB", done, total, static_cast<double>(bytes) / 1048576.0);
    if (done == total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }

 private:
  // Starts at construction rather than at 0, so the first line waits a full interval too.
  uint32_t last_ = TimeGetTime();
  bool shown_ = false;
};

// Options, names, collisions and sizes are all checked before WriteArchive is called, so a folder
// that cannot be packed is refused before any writing starts.
int Pack(const Args& args) {
  std::vector<std::string> positional;
  ArchiveWriteOptions options;
  bool have_keys = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--compress") {
      options.compress = true;
    } else if (a == "--encrypt") {
      options.encrypt = true;
    } else if (a == "--keys" || a.rfind("--keys=", 0) == 0) {
      std::string value;
      if (a == "--keys") {
        if (i + 1 >= args.size()) return Fail(kExitUsage, "--keys needs K1,K2");
        // Steps over the value as well, or the loop would take it for a positional argument.
        value = args[++i];
      } else {
        value = a.substr(7);
      }
      // Splits at the first comma only: "1,2,3" leaves "2,3" as the second key, which ParseKey
      // refuses because of its trailing text.
      const size_t comma = value.find(',');
      if (comma == std::string::npos || !ParseKey(value.substr(0, comma), &options.key1) ||
          !ParseKey(value.substr(comma + 1), &options.key2)) {
        return Fail(kExitUsage, "--keys wants two 32-bit numbers, K1,K2 (got '" + value + "')");
      }
      have_keys = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail(kExitUsage, "unknown option '" + a + "' (see vmtool archive pack --help)");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) {
    std::fputs(kPackUsage, stderr);
    return kExitUsage;
  }
  const std::string& out_path = positional[0];
  const fs::path folder = positional[1];
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Fail(kExitFailure, positional[1] + ": not a folder");
  if (!have_keys) {
    std::random_device random;
    options.key1 = random();
    options.key2 = random();
  }
  // The output usually does not exist yet, so the weak form is needed: it resolves the part of the
  // path that exists. Both sides of the comparison in the loop below take this form, so the
  // archive is recognised however OUT.vma was spelled.
  const fs::path out_absolute = fs::weakly_canonical(fs::absolute(out_path, ec), ec);
  const fs::path part_absolute = fs::path(out_absolute.string() + ".part");

  struct Found {
    std::string relative;
    std::string disk;
  };
  std::vector<Found> files;
  // By default the iterator does not descend into linked folders. A link to a regular file does
  // pass is_regular_file, which follows it, so that file's contents are packed under the link's
  // name.
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return Fail(kExitFailure, positional[1] + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail(kExitFailure, positional[1] + ": " + ec.message());
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const fs::path canonical = fs::weakly_canonical(it->path(), e2);
    if (canonical == out_absolute || canonical == part_absolute) continue;  // never pack the archive into itself
    files.push_back({fs::relative(it->path(), folder, e2).generic_string(), it->path().string()});
  }
  // Directory order is unspecified. Sorting by the relative path's bytes gives the same folder the
  // same entry order on each run.
  std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.relative < b.relative; });

  std::vector<ArchiveSource> sources;
  sources.reserve(files.size());
  // Remembers which file claimed each entry name, so the message can name both: "A.png" and
  // "a.png" both become "a.png". Packing both would leave the second out of reach, since a lookup
  // finds only the first.
  std::map<std::string, std::string> first_file_for_name;
  for (const Found& f : files) {
    ArchiveSource source;
    std::string error;
    if (!EntryNameFor(f.relative, &source.name, &error)) return Fail(kExitFailure, error);
    const auto [at, inserted] = first_file_for_name.emplace(source.name, f.relative);
    if (!inserted) {
      return Fail(kExitFailure, "'" + at->second + "' and '" + f.relative + "' both become the entry name '" +
                                    DisplayName(source.name) + "' (names are matched without ASCII case)");
    }
    const uintmax_t size = fs::file_size(f.disk, ec);
    if (ec) return Fail(kExitFailure, f.relative + ": " + ec.message());
    // A size of 4294967295 still passes; one byte more is refused.
    if (size > UINT32_MAX) {
      return Fail(kExitFailure, f.relative + ": entry over 4 GiB (the archive format stores 32-bit sizes)");
    }
    source.disk_path = f.disk;
    sources.push_back(std::move(source));
  }

  Progress progress;
  std::string error;
  const bool ok = WriteArchive(
      out_path, options, sources, &error,
      [&progress](size_t done, size_t total, uint64_t bytes) { progress.Update(done, total, bytes); });
  if (!ok) return Fail(kExitFailure, error);
  // The keys are printed in a form --keys takes back, so a pack made with random keys can be
  // repeated with the same ones.
  std::printf("%s: %zu entries%s%s, keys 0x%08" PRIX32 ",0x%08" PRIX32 "\n", out_path.c_str(), sources.size(),
              options.compress ? ", compressed" : "", options.encrypt ? ", encrypted" : "", options.key1,
              options.key2);
  return kExitOk;
}

// On failure the message has already been printed, so callers just return the code. On kExitOk
// *archive is filled in.
int OpenForCommand(const std::string& path, std::unique_ptr<Archive>* archive) {
  const ArchiveError error = OpenArchiveFile(path, archive);
  if (error == ArchiveError::kNone) return kExitOk;
  std::string why = ArchiveErrorText(error);
  // Only a failed open leaves a meaningful errno; for the other errors it could be left over from
  // an unrelated call.
  if (error == ArchiveError::kCannotOpen) why += std::string(" (") + std::strerror(errno) + ")";
  return Fail(kExitFailure, path + ": " + why);
}

int List(const Args& args) {
  if (args.size() != 1) {
    std::fputs(kListUsage, stderr);
    return kExitUsage;
  }
  std::unique_ptr<Archive> archive;
  if (const int code = OpenForCommand(args[0], &archive); code != kExitOk) return code;
  const ArchiveHeader& h = archive->header;
  std::printf("%s: version %" PRIu32 ", %zu entries, compressed %s, encrypted %s, keys 0x%08" PRIX32
              ",0x%08" PRIX32 ", index %" PRIu32 " bytes\n",
              args[0].c_str(), h.version, archive->entries.size(), h.compressed == 1 ? "yes" : "no",
              h.encrypted == 1 ? "yes" : "no", h.key1, h.key2, h.index_size);
  // The column widths match those of the row format below, so change the two together.
  std::printf("%4s %10s %10s %10s  %s\n", "kind", "offset", "stored", "full", "name");
  for (const ArchiveEntry& e : archive->entries) {
    std::printf("%4u %10" PRIu32 " %10" PRIu32 " %10" PRIu32 "  %s\n", e.kind, e.offset, e.stored_size,
                e.full_size, DisplayName(e.name).c_str());
  }
  return kExitOk;
}

// The components of an entry name as a relative path that stays inside the
// target folder, or an empty list when it would not.
std::vector<std::string> SafeComponents(const std::string& name, std::string* why) {
  std::string utf8;
  // Converting must come before splitting. In CP932 the second byte of a character can be 0x5C,
  // the code of '\': the kanji 表 is 0x95 0x5C and would be cut in half.
  if (!Cp932ToUtf8(name, &utf8)) {
    *why = "name is not CP932 text";
    return {};
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // Pushes at least one part, so an empty list can only mean refusal. "a\b.png" gives "a" and
  // "b.png"; an empty name, or a leading, trailing or doubled '\', gives an empty part, which is
  // refused below.
  while (true) {  // after conversion, '\' bytes are real separators
    const size_t end = utf8.find('\\', start);
    parts.push_back(utf8.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const std::string& p : parts) {
    // A '/' inside a part would act as a separator once handed to the system, so "../x" would slip
    // past the ".." test. One bad part refuses the whole name.
    if (p.empty() || p == "." || p == ".." || p.find('/') != std::string::npos) {
      *why = "name would leave the target folder or has an empty folder name";
      return {};
    }
  }
  return parts;
}

// Writes one file below root_fd without following links anywhere.
bool WriteBelow(int root_fd, const std::vector<std::string>& parts, const uint8_t* data, size_t size,
                std::string* why) {
  // The loop closes each folder as it moves down, so it works on a duplicate and leaves the
  // caller's root_fd open for the next entry.
  int dir = dup(root_fd);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // EEXIST is no error here, as an earlier entry may have made the folder. Whether the thing at
    // that name really is a folder is settled by the openat below.
    if (mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      *why = parts[i] + ": " + std::strerror(errno);
      close(dir);
      return false;
    }
    // O_NOFOLLOW with O_DIRECTORY makes the open fail on a link or a plain file. Going down one
    // descriptor at a time applies this to each level, where a single open of the joined path
    // would check only its last part.
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) {
      *why = parts[i] + ": not a folder (" + std::strerror(errno) + ")";
      return false;
    }
    dir = next;
  }
  // A temporary made with exclusive creation and renamed into place: what
  // already stands at the name (a FIFO, a link, a hard link to a file
  // elsewhere) is replaced, never opened or written through.
  AtomicFile file;
  // The chain stops at the first step that fails, and file.error() then gives the reason. dir was
  // handed to Begin, so it is closed only after Commit.
  const bool ok = file.Begin(dir, parts.back(), AtomicFile::Replace::kAnyNonFolder) && file.WriteAll(data, size) &&
                  file.Commit();
  close(dir);
  if (!ok) *why = file.error();
  return ok;
}

// An entry that is refused, damaged or unwritable is reported and counted, and the rest are still
// extracted. Any such failure makes the exit code kExitFailure.
int Extract(const Args& args) {
  if (args.size() != 2) {
    std::fputs(kExtractUsage, stderr);
    return kExitUsage;
  }
  std::unique_ptr<Archive> archive;
  if (const int code = OpenForCommand(args[0], &archive); code != kExitOk) return code;
  std::error_code ec;
  // The result is not looked at, because the open below fails and reports the reason if the folder
  // is not there.
  fs::create_directories(args[1], ec);
  const int root = open(args[1].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return Fail(kExitFailure, args[1] + ": " + std::strerror(errno));
  std::FILE* stream = std::fopen(archive->full_path.c_str(), "rbe");
  if (stream == nullptr) {
    close(root);
    return Fail(kExitFailure, args[0] + ": " + std::strerror(errno));
  }
  size_t written = 0, failed = 0;
  // The views point into the names held by archive->entries, so the archive must stay alive and
  // unchanged while this set is in use.
  std::set<std::string_view> seen;
  for (const ArchiveEntry& e : archive->entries) {
    const std::string shown = DisplayName(e.name);
    // The name counts as seen before the entry is loaded, so a later copy is skipped even when the
    // first one turns out damaged. Skipped copies count neither as written nor as failed.
    if (!seen.insert(e.name).second) {
      std::fprintf(stderr, "vmtool: %s: repeated name, only the first is extracted\n", shown.c_str());
      continue;
    }
    std::string why;
    const std::vector<std::string> parts = SafeComponents(e.name, &why);
    EngineBuffer data;
    uint32_t size = 0;
    // The name is judged before the data is loaded, so a refused entry costs no reading or
    // inflating.
    if (parts.empty()) {
      std::fprintf(stderr, "vmtool: entry '%s' refused: %s\n", shown.c_str(), why.c_str());
      ++failed;
    } else if (!LoadEntry(stream, e, &data, &size)) {
      std::fprintf(stderr, "vmtool: entry '%s' is damaged and does not load\n", shown.c_str());
      ++failed;
    } else if (!WriteBelow(root, parts, data.get(), size, &why)) {
      std::fprintf(stderr, "vmtool: entry '%s' cannot be written: %s\n", shown.c_str(), why.c_str());
      ++failed;
    } else {
      ++written;
    }
  }
  std::fclose(stream);
  close(root);
  std::printf("%s: %zu entries extracted to %s", args[0].c_str(), written, args[1].c_str());
  if (failed != 0) std::printf(", %zu failed", failed);
  std::printf("\n");
  return failed == 0 ? kExitOk : kExitFailure;
}

// Damage and warnings are kept apart: any damaged entry makes the command fail, while warnings are
// only mentioned in the final line and leave the exit code at kExitOk.
int Verify(const Args& args) {
  if (args.size() != 1) {
    std::fputs(kVerifyUsage, stderr);
    return kExitUsage;
  }
  std::unique_ptr<Archive> archive;
  if (const int code = OpenForCommand(args[0], &archive); code != kExitOk) return code;
  std::FILE* stream = std::fopen(archive->full_path.c_str(), "rbe");
  if (stream == nullptr) return Fail(kExitFailure, args[0] + ": " + std::strerror(errno));
  size_t damaged = 0, warnings = 0;
  std::set<std::string_view> seen;
  for (size_t i = 0; i < archive->entries.size(); ++i) {
    const ArchiveEntry& e = archive->entries[i];
    const std::string shown = DisplayName(e.name);
    EngineBuffer data;
    uint32_t size = 0;
    if (!LoadEntry(stream, e, &data, &size)) {
      // LoadEntry only says that it failed, so the cause is worked out here. The range test comes
      // first because data past the end of the file would fail to load whether compressed or not.
      std::printf("entry %zu '%s': damaged: %s\n", i, shown.c_str(),
                  e.data_start() + e.stored_size > archive->file_size ? "its data lies past the end of the file"
                  : e.compressed ? "it does not inflate to exactly its full size"
                                 : "it cannot be read");
      ++damaged;
      continue;
    }
    // Such an entry has loaded, so LoadEntry alone does not catch it. For data stored as it is,
    // the two sizes have to agree.
    if (!e.compressed && e.full_size != e.stored_size) {
      std::printf("entry %zu '%s': damaged: full size %u differs from stored size %u (it enters the data key)\n", i,
                  shown.c_str(), e.full_size, e.stored_size);
      ++damaged;
      continue;
    }
    // NormalizePath overwrites its argument, so it gets a copy to compare with the stored name.
    std::string normalized = e.name;
    NormalizePath(normalized.data());
    if (normalized != e.name) {
      std::printf("entry %zu '%s': warning: not in normalised form, the lookup never finds it\n", i, shown.c_str());
      ++warnings;
    } else if (!seen.insert(e.name).second) {
      std::printf("entry %zu '%s': warning: repeated name, the lookup finds an earlier entry\n", i, shown.c_str());
      ++warnings;
    }
  }
  std::fclose(stream);
  if (damaged != 0) {
    std::printf("%s: %zu of %zu entries damaged\n", args[0].c_str(), damaged, archive->entries.size());
    return kExitFailure;
  }
  std::printf("%s: ok, %zu entries%s\n", args[0].c_str(), archive->entries.size(),
              warnings != 0 ? " (with warnings)" : "");
  return kExitOk;
}

struct Subcommand {
  const char* name;
  const char* usage;
  int (*run)(const Args&);
};

// RunArchiveCommand matches args[0] against these names exactly. A new row is enough to make a
// subcommand run, but PrintArchiveUsage has its own list to extend.
const Subcommand kSubcommands[] = {
    {"pack", kPackUsage, Pack},
    {"list", kListUsage, List},
    {"extract", kExtractUsage, Extract},
    {"verify", kVerifyUsage, Verify},
};

}  // namespace

int RunArchiveCommand(const Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    // Help that was asked for goes to stdout and succeeds; a bare call is a usage error, so the
    // same text goes to stderr.
    PrintArchiveUsage(args.empty() ? stderr : stdout);
    return args.empty() ? kExitUsage : kExitOk;
  }
  for (const Subcommand& s : kSubcommands) {
    if (args[0] != s.name) continue;
    // Drops the subcommand's name, since the handlers count their positional arguments from the
    // start of the list.
    const Args rest(args.begin() + 1, args.end());
    // Tested before the handler runs, so --help works even when the other arguments are missing or
    // wrong.
    if (WantsHelp(rest)) {
      std::fputs(s.usage, stdout);
      return kExitOk;
    }
    return s.run(rest);
  }
  std::fprintf(stderr, "vmtool: unknown archive subcommand '%s'\n\n", args[0].c_str());
  PrintArchiveUsage(stderr);
  return kExitUsage;
}

}  // namespace vm::tool
