// FileObject on loose files: opening, streaming, whole loads with their
// fallbacks, writing and removing, the Windows-like name lookup, and the
// helpers built on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "res/archive.h"
#include "res/disk_path.h"
#include "res/file_object.h"
#include "res/path_settings.h"
#include "res/scramble.h"
#include "res_test_util.h"

namespace vm {
namespace {

using res_test::Bytes;
using res_test::Pattern;
using res_test::ReadFile;
using res_test::TempDir;
using res_test::WriteFile;

// Null data gives an empty string, so a released object can be compared without reading through a
// null pointer. The length comes from f.size, so zero bytes inside the content are kept.
std::string Loaded(const FileObject& f) {
  return f.data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(f.data), f.size);
}

// Runs in a fresh working folder and puts the process-wide paths back.
class LooseFiles : public ::testing::Test {
 protected:
  // previous_ is taken before chdir because TearDown needs it to go back. From here on the
  // relative names in the tests mean files in dir_.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // The current path, the save folder and the confinement belong to the whole process, so one left
  // set would change name lookup in the tests that follow. dir_ is destroyed after TearDown, so
  // the process has left that folder by then.
  void TearDown() override {
    SetCurrentPath("");
    SetSaveFolder("");
    EndDiskPathConfinement();
    ASSERT_EQ(chdir(previous_.c_str()), 0);
  }
  // A fresh object for each call keeps data of an earlier load out of the result. A refused name
  // and a failed load both give "<failed>", which lets tables of cases hold misses beside
  // contents.
  std::string Load(const char* path) {
    FileObject f;
    if (!FileObjectInit(path, &f) || !f.Load()) return "<failed>";
    return Loaded(f);
  }

  TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(LooseFiles, OpenStreamsAndReleases) {
  WriteFile("stream.bin", "0123456789");
  FileObject f;
  ASSERT_TRUE(FileObjectInit("./stream.bin", &f));
  EXPECT_EQ(f.entry, nullptr);
  EXPECT_EQ(f.handle, -1);
  // FileObjectInit opens nothing. Until Open there is no stream, so Read reports 0 elements and
  // Tell, Seek and Close report -1.
  EXPECT_EQ(f.Read(nullptr, 1, 1), 0u);
  EXPECT_EQ(f.Tell(), -1);
  EXPECT_EQ(f.Seek(0, 0), -1);
  EXPECT_EQ(f.Close(), -1);
  ASSERT_TRUE(f.Open());
  EXPECT_EQ(f.size, 10u);
  EXPECT_EQ(f.Tell(), 0);
  char buffer[8] = {};
  // Sizes and counts work as in fread: two elements of two bytes move the position by 4 but return
  // 2.
  EXPECT_EQ(f.Read(buffer, 2, 2), 2u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Origin 2 counts from the end: 10 - 3 = 7, so only 3 of the 8 bytes asked for are left to read.
  EXPECT_EQ(f.Seek(-3, 2), 0);
  EXPECT_EQ(f.Read(buffer, 1, 8), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  // Origin 1 counts from the position, here 10. Standing past the end at 11 is allowed; an origin
  // that does not exist, such as 7, is refused.
  EXPECT_EQ(f.Seek(1, 1), 0);
  EXPECT_EQ(f.Tell(), 11);
  EXPECT_EQ(f.Seek(0, 7), -1);
  ASSERT_TRUE(f.Open());  // again: the old stream is closed first
  EXPECT_EQ(f.Tell(), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.Close(), -1);
  EXPECT_TRUE(f.Release());
  // Release may be repeated. It clears operations, and Open and Load fail on such a record.
  EXPECT_TRUE(f.Release());
  EXPECT_EQ(f.operations, nullptr);
  EXPECT_FALSE(f.Open());  // a released record needs a new FileObjectInit
  EXPECT_FALSE(f.Load());
}

TEST_F(LooseFiles, FailedOpenLeavesAReleasedRecord) {
  FileObject f;
  ASSERT_TRUE(FileObjectInit("missing.bin", &f));
  // Data is set before the failing Open to show that the failure drops the buffer as well as the
  // path and operations.
  ASSERT_TRUE(f.SetData("abc", 3));
  EXPECT_FALSE(f.Open());
  EXPECT_EQ(f.data, nullptr);
  EXPECT_EQ(f.operations, nullptr);
  EXPECT_EQ(f.path[0], '\0');
  EXPECT_TRUE(f.Release());
  std::filesystem::create_directory("folder");
  ASSERT_TRUE(FileObjectInit("folder", &f));
  EXPECT_FALSE(f.Open());
}

TEST_F(LooseFiles, InitRefusesBadArguments) {
  FileObject f;
  EXPECT_FALSE(FileObjectInit(nullptr, &f));
  EXPECT_FALSE(FileObjectInit("x", nullptr));
  // kMaxPath counts the terminating zero, so the longest accepted name has kMaxPath - 1
  // characters.
  const std::string longest(kMaxPath - 1, 'a');
  EXPECT_TRUE(FileObjectInit(longest.c_str(), &f));
  EXPECT_EQ(std::strlen(f.path), kMaxPath - 1);
  // The source is a field of the object being set up, so the name must survive until it has been
  // copied, even though the old record is cleared.
  ASSERT_TRUE(FileObjectInit(f.given_path, &f));  // its own path again
  EXPECT_EQ(std::strlen(f.given_path), kMaxPath - 1);
  const std::string too_long(kMaxPath, 'a');
  EXPECT_FALSE(FileObjectInit(too_long.c_str(), &f));
  // The object was in use before this call; a refused name still leaves it released and not with
  // its former path.
  EXPECT_EQ(f.operations, nullptr);
}

TEST_F(LooseFiles, LoadKeepsBytesAndPadsWithZeros) {
  const std::vector<uint8_t> bytes = Pattern(5000);
  WriteFile("plain.bin", bytes);
  WriteFile("empty.bin", std::vector<uint8_t>());
  std::filesystem::create_directory("folder.bin");
  ASSERT_EQ(mkfifo("fifo.bin", 0600), 0);  // must neither hang nor load
  FileObject f;
  ASSERT_TRUE(FileObjectInit("plain.bin", &f));
  ASSERT_TRUE(f.Load());
  ASSERT_EQ(f.size, bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), bytes);
  // The 64 bytes after f.size belong to the buffer and are zero, so reading past the content here
  // stays in bounds.
  for (size_t i = 0; i < 64; ++i) ASSERT_EQ(f.data[f.size + i], 0) << i;
  ASSERT_TRUE(f.Load());  // a second Load replaces the first buffer
  EXPECT_EQ(f.size, bytes.size());
  // An empty file counts as a failed load, just like a missing one, and no buffer is left behind.
  for (const char* path : {"empty.bin", "folder.bin", "missing.bin", "fifo.bin"}) {
    ASSERT_TRUE(FileObjectInit(path, &f));
    EXPECT_FALSE(f.Load()) << path;
    EXPECT_EQ(f.data, nullptr) << path;
  }
  for (const char* path : {"folder.bin", "fifo.bin"}) {  // not regular files
    ASSERT_TRUE(FileObjectInit(path, &f));
    EXPECT_FALSE(f.Open()) << path;
    // The failed Open released the record, so Create needs a new FileObjectInit to be tested on
    // its own merits.
    ASSERT_TRUE(FileObjectInit(path, &f));
    EXPECT_FALSE(f.Create()) << path;
  }
}

TEST_F(LooseFiles, NamesMeetTheDiskAsWindowsWould) {
  WriteFile("Scripts/Main.txt", "main");
  WriteFile("画像/絵.png", "picture");
  WriteFile("表.txt", "table");
  // Two names that differ only in case need a file system that tells them apart. They show that an
  // exact match is preferred to one found by ignoring case.
  WriteFile("case/a.txt", "lower");
  WriteFile("case/A.txt", "upper");
  struct Case {
    const char* path;
    const char* content;
  };
  const Case cases[] = {
      {"Scripts/Main.txt", "main"},
      {"./scripts\\MAIN.TXT", "main"},
      {"SCRIPTS/main.txt", "main"},
      {"\x89\xE6\x91\x9C\\\x8A\x47.PNG", "picture"},  // CP932 names, trail byte 'G' kept
      {"\x95\x5C.txt", "table"},                       // trail byte 0x5C is no separator
      {"case/A.txt", "upper"},                         // the exact name wins
      {"case/a.txt", "lower"},
      {"Scripts/Main.txt/", "<failed>"},
      {"Scripts/Mai.txt", "<failed>"},
      {"\x81", "<failed>"},  // not CP932
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.path), c.content) << c.path;
}

TEST_F(LooseFiles, LoadFallsBackToPrefixlessPathThenSaveFolder) {
  TempDir save;
  WriteFile("scenario/both.txt", "prefixed");
  WriteFile("both.txt", "bare");
  WriteFile("bare.txt", "bare only");
  WriteFile(save / "slot/val.txt", "saved");
  ASSERT_TRUE(SetCurrentPath("scenario/"));
  ASSERT_TRUE(SetSaveFolder(save.path()));
  // The three steps in order: both.txt exists under the given path, which wins; bare.txt is found
  // once "scenario/" is taken off; slot/val.txt is found only when the shortened name is looked up
  // in the save folder.
  EXPECT_EQ(Load("scenario/both.txt"), "prefixed");
  EXPECT_EQ(Load("scenario/bare.txt"), "bare only");
  EXPECT_EQ(Load("scenario/slot/val.txt"), "saved");
  EXPECT_EQ(Load("scenario/none.txt"), "<failed>");
  // Open looks at the given path only.
  FileObject f;
  ASSERT_TRUE(FileObjectInit("scenario/bare.txt", &f));
  EXPECT_FALSE(f.Open());
  // Without a save folder nothing is looked for at the root.
  ASSERT_TRUE(SetSaveFolder(""));
  ASSERT_TRUE(SetCurrentPath(""));
  EXPECT_EQ(Load("slot/val.txt"), "<failed>");
}

TEST_F(LooseFiles, CreateWriteRemove) {
  std::filesystem::create_directories("Save/Slot");
  WriteFile("Save/Slot/OLD.dat", "old contents");
  FileObject f;
  ASSERT_TRUE(FileObjectInit("./save/slot/New.dat", &f));
  ASSERT_TRUE(f.Create());
  EXPECT_EQ(f.Write("hello", 1, 5), 5u);
  // There is no Close here: Release itself finishes the stream and puts the new file in place.
  // Only Discard gives up what was written.
  ASSERT_TRUE(f.Release());
  EXPECT_EQ(ReadFile("Save/Slot/New.dat"), Bytes("hello"));  // the caller's case, in the folders found
  ASSERT_TRUE(FileObjectInit("save\\slot\\old.dat", &f));
  ASSERT_TRUE(f.Create());  // an existing name in another case is the same file
  ASSERT_TRUE(f.Release());
  // Nothing was written between Create and Release, so the old contents are replaced by an empty
  // file, still under its old spelling.
  EXPECT_EQ(ReadFile("Save/Slot/OLD.dat"), std::vector<uint8_t>());
  EXPECT_FALSE(std::filesystem::exists("Save/Slot/old.dat"));
  ASSERT_TRUE(FileObjectInit("save/slot/old.DAT", &f));
  EXPECT_TRUE(f.Remove());
  EXPECT_FALSE(std::filesystem::exists("Save/Slot/OLD.dat"));
  EXPECT_FALSE(f.Remove());
  ASSERT_TRUE(FileObjectInit("nowhere/new.dat", &f));
  // Create makes no missing folders, and its failure releases the record as a failed Open does.
  EXPECT_FALSE(f.Create());
  EXPECT_EQ(f.operations, nullptr);
}

TEST_F(LooseFiles, WrapUnwrapOnOneObject) {
  const std::vector<uint8_t> bytes = Pattern(20000);
  FileObject f;
  ASSERT_TRUE(FileObjectInit("val.vmf", &f));
  EXPECT_FALSE(f.Unwrap());  // nothing to unwrap
  // Size 0 is the edge case: even empty content gets the full header of 16 bytes, 4 for the tag
  // and 12 for three words.
  for (const size_t n : {size_t{0}, size_t{1}, bytes.size()}) {
    ASSERT_TRUE(f.SetData(bytes.data(), n));
    ASSERT_TRUE(f.Wrap());
    ASSERT_GE(f.size, 16u);
    EXPECT_EQ(std::memcmp(f.data, "VMSF", 4), 0);
    uint32_t header[3];
    std::memcpy(header, f.data + 4, sizeof(header));
    // The first word is the size before wrapping, which Unwrap must give back exactly. The words
    // are copied out with memcpy and read in the machine's own byte order.
    EXPECT_EQ(header[0], n);
    EXPECT_EQ(header[1], 1u);
    EXPECT_EQ(header[2], 1u);
    ASSERT_TRUE(f.Unwrap());
    EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
    EXPECT_EQ(f.data[f.size], 0);
    EXPECT_FALSE(f.Unwrap());  // plain data stays as it is
    EXPECT_EQ(f.size, n);
  }
}

// The engine's way of writing its own files, read back by Load.
void WriteEngineFile(const char* path, const std::vector<uint8_t>& content) {
  // Wrap replaces both data and size, so the arguments of Write must be read after it. The file
  // appears when f goes out of scope, so callers can read it once this function has returned.
  FileObject f;
  ASSERT_TRUE(FileObjectInit(path, &f));
  ASSERT_TRUE(f.Create());
  ASSERT_TRUE(f.SetData(content.data(), content.size()));
  ASSERT_TRUE(f.Wrap());
  ASSERT_EQ(f.Write(f.data, 1, f.size), f.size);
}

TEST_F(LooseFiles, PackedFilesUnwrapOnLoadUnderTheirOwnName) {
  const std::vector<uint8_t> content = Pattern(9000);
  WriteEngineFile("Val.vmf", content);
  EXPECT_EQ(ReadFile("Val.vmf")[0], 'V');
  FileObject f;
  ASSERT_TRUE(FileObjectInit("./VAL.VMF", &f));  // the key is taken from the normalised name
  ASSERT_TRUE(f.Load());
  EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), content);
  // Same base name in another folder: same key.
  std::filesystem::create_directory("other");
  // The copy also changes the case of the name. It still loads because the key depends on the base
  // name with its case folded.
  std::filesystem::copy_file("Val.vmf", "other/val.vmf");
  ASSERT_TRUE(FileObjectInit("other/val.vmf", &f));
  EXPECT_TRUE(f.Load());
  // Under another base name the key differs, and the file does not load.
  ASSERT_NE(static_cast<uint8_t>(FileKey("val.vmf")), static_cast<uint8_t>(FileKey("bklg.vmf")));
  std::filesystem::copy_file("Val.vmf", "bklg.vmf");
  ASSERT_TRUE(FileObjectInit("bklg.vmf", &f));
  EXPECT_FALSE(f.Load());
  EXPECT_EQ(f.data, nullptr);
  // A damaged packed file does not load either.
  std::vector<uint8_t> damaged = ReadFile("Val.vmf");
  damaged[damaged.size() / 2] ^= 0x40;
  WriteFile("damaged.vmf", damaged);
  ASSERT_TRUE(FileObjectInit("damaged.vmf", &f));
  EXPECT_FALSE(f.Load());
}

// A packed file made from the format's description with zlib itself:
// header, zlib stream, first bytes stored as S[(plain + K) mod 256] with
// K = low 8 bits of (start - bytes) * length of the base name.
TEST_F(LooseFiles, LoadsHandMadePackedFile) {
  const std::string content(6000, 'k');
  std::vector<uint8_t> stream(compressBound(content.size()));
  // stream_size is the room available on the way in and the bytes used on the way out, hence the
  // resize after compress.
  uLongf stream_size = stream.size();
  ASSERT_EQ(compress(stream.data(), &stream_size, reinterpret_cast<const Bytef*>(content.data()), content.size()), Z_OK);
  stream.resize(stream_size);
  // The subtraction may wrap, which is harmless as only the low 8 bits count. The bytes of
  // "thum.vmf" add up to 821 and the name has 8 characters, so the key is 8 * start - 6568, which
  // is 8 * start + 88 modulo 256.
  uint32_t key = kFileKeyStart;
  for (const char c : std::string("thum.vmf")) key -= static_cast<uint8_t>(c);
  key *= 8;
  // Only the first 4096 bytes are substituted. 6000 equal characters compress to far less, so here
  // the loop covers the whole stream.
  for (size_t j = 0; j < std::min<size_t>(stream.size(), 4096); ++j) {
    stream[j] = kSubstitutionTable[static_cast<uint8_t>(stream[j] + key)];
  }
  std::vector<uint8_t> file = {'V', 'M', 'S', 'F'};
  for (const uint32_t word : {static_cast<uint32_t>(content.size()), 1u, 1u}) {
    // Words are stored lowest byte first: 6000 is 0x1770 and becomes 70 17 00 00.
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  file.insert(file.end(), stream.begin(), stream.end());
  WriteFile("slot/thum.vmf", file);
  // The key above was made from the lower-case name, so this load works only if the loader folds
  // "THUM.vmf" before computing its own.
  EXPECT_EQ(Load("./Slot/THUM.vmf"), content);
  // Stored without compression, the payload is the data itself.
  std::vector<uint8_t> raw = {'V', 'M', 'S', 'F', 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
  WriteFile("raw.vmf", raw);
  EXPECT_EQ(Load("raw.vmf"), "abc");
  raw[4] = 4;  // a full length the payload does not have
  WriteFile("raw.vmf", raw);
  EXPECT_EQ(Load("raw.vmf"), "<failed>");
}

TEST_F(LooseFiles, ReadFileIntoCopiesAtMostCapacity) {
  WriteFile("short.txt", "abc");
  WriteFile("long.txt", std::string(600, 'x'));
  struct Case {
    const char* path;
    size_t capacity;
    bool ok;
    size_t copied;
  };
  const Case cases[] = {
      {"short.txt", 512, true, 3}, {"long.txt", 512, true, 512}, {"short.txt", 3, true, 3},
      {"missing.txt", 512, false, 0}, {"short.txt", 0, false, 0},
  };
  for (const Case& c : cases) {
    // The largest capacity is 512, so the buffer has one byte more. A '#' still standing at index
    // capacity shows that nothing was written past the limit.
    std::vector<char> buffer(513, '#');
    EXPECT_EQ(ReadFileInto(c.path, c.capacity, buffer.data()), c.ok) << c.path << " " << c.capacity;
    if (!c.ok) {
      EXPECT_EQ(buffer[0], '#');
      continue;
    }
    // The rest of the buffer up to capacity is filled with zeros. When the file fills it, as with
    // 600 bytes into 512 or 3 into 3, no terminating zero is added.
    for (size_t i = 0; i < c.capacity; ++i) ASSERT_EQ(buffer[i], i < c.copied ? (c.path[0] == 's' ? "abc"[i] : 'x') : 0);
    EXPECT_EQ(buffer[c.capacity], '#');
  }
  EXPECT_FALSE(ReadFileInto("short.txt", 16, nullptr));
}

TEST_F(LooseFiles, OpenFirstMatchDeletesEveryMatchingFile) {
  for (const char* name : {"images/a_0001.vmf", "images/B_0001.VMF", "images/b_0002.vmf", "images/.f_0001.vmf",
                           "images/x_0001.vmf/c_0001.vmf", "images/.hidden_0001.vmf/d_0001.vmf"}) {
    WriteFile(name, "x");
  }
  std::vector<std::string> removed;
  FileObject f;
  // Each pass starts the search afresh and returns the first match still there, so the loop moves
  // on only because the file is removed. The limit of 10 ends it if a removal should leave the
  // file in place.
  while (OpenFirstMatch("images", "*_0001.vmf", &f)) {
    // The path is copied into the list before Remove and Release, which may clear the record.
    removed.push_back(f.given_path);
    ASSERT_TRUE(f.Remove());
    f.Release();
    ASSERT_LT(removed.size(), 10u);
  }
  // The order ignores case, so B follows a. A hidden file is matched but a hidden folder is not
  // entered, and the folder x_0001.vmf is searched and not returned although its own name fits the
  // pattern.
  EXPECT_EQ(removed, (std::vector<std::string>{"images\\.f_0001.vmf", "images\\a_0001.vmf", "images\\B_0001.VMF",
                                                "images\\x_0001.vmf\\c_0001.vmf"}));
  EXPECT_TRUE(std::filesystem::exists("images/b_0002.vmf"));
  EXPECT_TRUE(std::filesystem::exists("images/.hidden_0001.vmf/d_0001.vmf"));
  EXPECT_FALSE(OpenFirstMatch("missing", "*", &f));
  // The folder name, a separator and the 13 characters of long_name.txt make kMaxPath + 6, too
  // long for a record to hold, so the match is not returned.
  const std::string deep(kMaxPath - 8, 'd');
  std::filesystem::create_directory(deep);
  WriteFile(deep + "/long_name.txt", "x");
  EXPECT_FALSE(OpenFirstMatch(deep.c_str(), "*.txt", &f));
}

TEST_F(LooseFiles, FileExistsOnDiskOnly) {
  WriteFile("Dir/File.TXT", "x");
  struct Case {
    const char* path;
    bool exists;
  };
  // Folders count as existing, and a pattern exists if at least one name fits it. Empty and null
  // names are simply absent.
  const Case cases[] = {
      {"Dir/File.TXT", true}, {"dir\\file.txt", true}, {"./DIR", true}, {"Dir/*.txt", true},
      {"Dir/F?le.*", true},   {"Dir/*.png", false},    {"", false},     {"Dir/Other.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
  EXPECT_FALSE(FileExists(nullptr));
}

TEST_F(LooseFiles, ObjectsMove) {
  WriteFile("m.txt", "moved");
  FileObject a;
  ASSERT_TRUE(FileObjectInit("m.txt", &a));
  ASSERT_TRUE(a.Load());
  FileObject b(std::move(a));
  // Reading the moved-from object is intended: its pointers must be null, or two destructors would
  // free the same buffer.
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.operations, nullptr);
  EXPECT_EQ(Loaded(b), "moved");
  ASSERT_TRUE(b.Open());
  FileObject c;
  // An open stream moves along with the record, so c reads on without another Open.
  c = std::move(b);
  EXPECT_EQ(b.stream, nullptr);
  char buffer[5];
  EXPECT_EQ(c.Read(buffer, 1, 5), 5u);
}

// After a saved game is loaded, names may reach only the game folder (the
// working folder) and the save folder, however they climb or link there.
TEST_F(LooseFiles, ConfinedNamesStayInsideGameAndSaveFolders) {
  const std::string root = dir_.path();
  WriteFile(root + "/game/a.txt", "a");
  WriteFile(root + "/game/sub/b.txt", "b");
  WriteFile(root + "/save/s.txt", "s");
  WriteFile(root + "/outside/secret.txt", "secret");
  // One link is absolute and names a file, the other is relative and names a folder. The relative
  // one is resolved from the folder the link stands in, so "../outside" leads out of game.
  ASSERT_EQ(symlink((root + "/outside/secret.txt").c_str(), (root + "/game/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (root + "/game/out").c_str()), 0);
  ASSERT_EQ(chdir((root + "/game").c_str()), 0);
  ASSERT_TRUE(SetSaveFolder(root + "/save"));

  struct Case {
    std::string name;
    std::string content;  // what opens before and (unless refused) after
    bool refused_after;
  };
  const Case cases[] = {
      {"a.txt", "a", false},
      {"SUB\\B.TXT", "b", false},
      {"sub/../a.txt", "a", false},
      {root + "/game/sub/b.txt", "b", false},
      {root + "/save/s.txt", "s", false},
      {"../save/s.txt", "s", false},
      {"../outside/secret.txt", "secret", true},
      {root + "/outside/secret.txt", "secret", true},
      {"sub/../../outside/secret.txt", "secret", true},
      {"link.txt", "secret", true},
      {"out/secret.txt", "secret", true},
  };
  // This pass shows that each name really opens while nothing is confined, so a failure in the
  // second pass comes from the confinement and not from a wrong path.
  for (const Case& c : cases) EXPECT_EQ(Load(c.name.c_str()), c.content) << "before: " << c.name;
  EXPECT_FALSE(DiskPathsConfined());

  // "." means the game folder because of the chdir above. Names are judged by where they end:
  // "../save/s.txt" climbs out of game and is still allowed.
  ConfineDiskPaths({".", root + "/save"});
  for (const Case& c : cases) {
    // gtest allows one stderr capture at a time, so each is collected before the next case starts,
    // and the text belongs to that name alone.
    testing::internal::CaptureStderr();
    const std::string got = Load(c.name.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.refused_after) {
      EXPECT_EQ(got, "<failed>") << c.name;
      // A missing file would also give "<failed>"; the message tells a refusal from a plain miss.
      EXPECT_NE(err.find("refused"), std::string::npos) << c.name << ": " << err;
    } else {
      EXPECT_EQ(got, c.content) << "after: " << c.name;
      EXPECT_EQ(err.find("refused"), std::string::npos) << c.name << ": " << err;
    }
  }
  // A new file is judged by its folder: inside the game folder it is made.
  EXPECT_TRUE(ResolveDiskPath("sub/new.txt", DiskPathMode::kCreate).has_value());
  EXPECT_FALSE(ResolveDiskPath("../outside/new.txt", DiskPathMode::kCreate).has_value());

  EndDiskPathConfinement();
  EXPECT_EQ(Load("link.txt"), "secret");
}

TEST(PathSettings, LongTextIsRefusedAndReadersSeeWholeValues) {
  const std::string longest(kMaxPath - 1, 'p');
  EXPECT_TRUE(SetCurrentPath(longest));
  // A refused value leaves the one before it in force, as the next check shows.
  EXPECT_FALSE(SetCurrentPath(std::string(kMaxPath, 'q')));
  EXPECT_EQ(CurrentPath(), longest);
  EXPECT_FALSE(SetSaveFolder(std::string(kMaxPath, 'q')));

  // The two values differ in length and in their characters, so a mixture of both equals neither
  // and is counted as torn.
  const std::string a(200, 'a');
  const std::string b = "b/";
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) SetCurrentPath(i % 2 ? a : b);
    stop = true;
  });
  std::thread reader([&] {
    while (!stop) {
      const std::string seen = CurrentPath();
      // longest is accepted too, since the reader may run before the writer's first change.
      if (seen != a && seen != b && seen != longest) ++torn;
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // This test does not use the LooseFiles fixture, so it must clear the process-wide path itself.
  // The save folder needs no reset because its only change was refused.
  SetCurrentPath("");
}

}  // namespace
}  // namespace vm
