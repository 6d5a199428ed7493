// The common save data: global variables across starts, the read-mark list
// and its file, the product-code check.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/config_load.h"
#include "config/config.h"
#include "core/engine_state.h"
#include "core/sync.h"
#include "config/config_fixture.h"
#include "res/atomic_write.h"
#include "res/path_settings.h"
#include "save/common_save.h"
#include "save/engine_file.h"
#include "save/read_mark.h"
#include "save/save_folder.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using testing::FakeVariableStore;

// Exercises the saving and loading of global variables and read marks against real files.
// StartWithProduct writes the settings and loads the configuration, which gives the saves their
// folder, so tests of whole saves call it first. The variables live in store_, and a restart is
// played by installing a second store, resetting the configuration and loading it again; such
// tests put store_ back before the second store goes out of scope. Other tests drive
// OrderedFileWriter and ReadMarkList directly, without loading a configuration.
class CommonSaveTest : public testing::GameFolderTest {
 protected:
  // Passing false writes enable=FALSE, with which SaveReadMarks reports success without making a
  // file.
  void StartWithProduct(bool save_enabled = true) {
    WriteIni(CrLf({std::string("[") + ini_section::kProduct + "]", "bland=B", "name=N", "version=V",
                   std::string("[") + ini_section::kSave + "]", save_enabled ? "enable=TRUE" : "enable=FALSE"}));
    ASSERT_TRUE(ConfigLoad());
  }
};

TEST_F(CommonSaveTest, SecondStartReadsWhatTheFirstWrote) {
  StartWithProduct();
  store_.SetNumber("#cleared_game", 1);
  store_.SetText("#SYSTEM_spt_name", "chapter 3");
  ASSERT_TRUE(SaveCommonVariables());
  std::ifstream raw(SaveFolder() + "/common/val.vmf", std::ios::binary);
  char magic[4] = {};
  raw.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "VMSF") << "stored as a packed file";
  // Taken before the restart, as the bytes the second store has to be given.
  const std::vector<uint8_t> written = store_.SerialiseGlobalTable();

  // A fresh process: a new, empty store.
  FakeVariableStore second;
  SetConfigVariableStore(&second);
  ResetConfigForTests();
  // ConfigLoad alone brings the variables back: no LoadCommonVariables call follows, yet the new
  // store has received one block and been started once.
  ASSERT_TRUE(ConfigLoad());
  ASSERT_EQ(second.restored_blocks.size(), 1u);
  EXPECT_EQ(second.restored_blocks[0], written) << "the block comes back byte for byte";
  EXPECT_EQ(second.FindNumber("#cleared_game"), 1.0);
  EXPECT_EQ(second.FindText("#SYSTEM_spt_name"), "chapter 3");
  EXPECT_EQ(second.starts, 1);
  // The configuration must not be left pointing at second, which is destroyed at the end of this
  // scope.
  SetConfigVariableStore(&store_);
}

TEST_F(CommonSaveTest, DamagedVariableFilesAreIgnoredOrCut) {
  StartWithProduct();
  const std::string path = CommonVariablesPath();
  FakeVariableStore::Variable a{"#a", 2, 1, ""}, b{"#b", 2, 2, ""};
  // A block is a 16-byte header, with its size at byte 8 and its record count at byte 12, followed
  // by records of 1024 bytes.
  std::vector<uint8_t> block = FakeVariableStore::Block({&a, &b});

  std::vector<uint8_t> bad_tag = block;
  bad_tag[4] ^= 1;
  std::vector<uint8_t> zero_magic = block;
  zero_magic[0] = 0;
  std::vector<uint8_t> short_header(block.begin(), block.begin() + 12);
  // Each of these spoils the header: one bit of byte 4, the first byte, or a length of 12 where
  // the header takes 16. None of them may hand the store a block, yet the load reports success.
  for (const auto& damaged : {bad_tag, zero_magic, short_header}) {
    ASSERT_TRUE(WriteEngineFile(path, damaged));
    store_.restored_blocks.clear();
    const int starts = store_.starts;
    ASSERT_TRUE(LoadCommonVariables());
    EXPECT_EQ(store_.starts, starts + 1) << "the table still starts, empty";
    EXPECT_TRUE(store_.restored_blocks.empty());
    EXPECT_EQ(store_.FindNumber("#a"), std::nullopt);
  }

  // A file cut inside its second record keeps the first.
  std::vector<uint8_t> cut(block.begin(), block.end() - 100);
  ASSERT_TRUE(WriteEngineFile(path, cut));
  store_.restored_blocks.clear();
  ASSERT_TRUE(LoadCommonVariables());
  ASSERT_EQ(store_.restored_blocks.size(), 1u);
  uint32_t count = 0, size = 0;
  // The header handed to the store has to fit what was kept: a count of 1 and a size of 1040.
  std::memcpy(&size, store_.restored_blocks[0].data() + 8, 4);
  std::memcpy(&count, store_.restored_blocks[0].data() + 12, 4);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(size, 16u + 1024u);
  EXPECT_EQ(store_.restored_blocks[0].size(), 16u + 1024u);
  EXPECT_EQ(store_.FindNumber("#a"), 1.0);
  EXPECT_EQ(store_.FindNumber("#b"), std::nullopt);
}

void KillTheWriter(AtomicWriteStage stage, const std::string&) {
  // SIGKILL cannot be caught, so no handler, destructor or clean-up of the temporary file runs
  // after this point.
  if (stage == AtomicWriteStage::kTemporaryWritten) raise(SIGKILL);
}

// kill -9 while the common data is being written (the new image complete
// but not yet in place): the next start finds every global of the last
// save, not an empty or torn file.
TEST_F(CommonSaveTest, AKillDuringASaveKeepsTheGlobalsOfTheLastOne) {
  StartWithProduct();
  store_.SetNumber("#ending_seen", 1);
  ASSERT_TRUE(SaveCommonVariables());
  // The child works on its own copy of memory, so its hook and its new value of 2 do not reach the
  // parent; what the two share is the folder on disk.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetAtomicWriteHookForTesting(KillTheWriter);
    store_.SetNumber("#ending_seen", 2);
    SaveCommonVariables();
    // Reached only if the hook did not fire, and then the WIFSIGNALED check fails. _exit also
    // skips the destructors and exit handlers inherited from the test runner.
    _exit(0);
  }
  int status = 0;
  // The child has to be gone before the parent reads the folder.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was killed mid-save";
  FakeVariableStore second;
  SetConfigVariableStore(&second);
  ResetConfigForTests();
  ASSERT_TRUE(ConfigLoad());
  EXPECT_EQ(second.FindNumber("#ending_seen"), 1.0);
  SetConfigVariableStore(&store_);
}

// A file cut short (here by 54 bytes) does not load: it is kept aside
// before the next save writes a new one, so the player's data can still be
// recovered from it.
TEST_F(CommonSaveTest, AFileThatDoesNotLoadIsKeptAsideBeforeItIsWrittenOver) {
  StartWithProduct();
  store_.SetNumber("#ending_seen", 1);
  ASSERT_TRUE(SaveCommonVariables());
  const std::string path = SaveFolder() + "/common/val.vmf";
  fs::resize_file(path, fs::file_size(path) - 54);
  // Sized from the shortened file, to compare with the kept copy once the load has moved the file
  // away.
  std::vector<uint8_t> cut(fs::file_size(path));
  {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  }
  ::testing::internal::CaptureStderr();
  // A file that cannot be loaded does not fail the load: it is moved aside and named on standard
  // error, and the call returns true.
  ASSERT_TRUE(LoadCommonVariables());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("val.vmf.damaged"), std::string::npos) << said;
  ASSERT_TRUE(fs::exists(path + ".damaged"));
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(SaveCommonVariables());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path + ".damaged"), cut.size()) << "the damaged file is kept as it was";
}

// A save that cannot be written keeps the old file and tells the player
// once, not at every setting change.
TEST_F(CommonSaveTest, AFailedSaveIsSaidOnceOnStandardError) {
  StartWithProduct();
  ASSERT_TRUE(SaveCommonVariables());
  const std::string path = SaveFolder() + "/common/val.vmf";
  fs::remove(path);
  fs::create_directories(path + "/in-the-way");  // a folder where the file belongs: even root cannot write it
  ::testing::internal::CaptureStderr();
  // Both calls report the failure to their caller; only the message is limited to one.
  EXPECT_FALSE(SaveCommonVariables());
  EXPECT_FALSE(SaveCommonVariables());
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string line = "the common save data could not be written";
  const size_t first = said.find(line);
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "said once: " << said;
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(CommonSaveTest, NothingIsWrittenBeforeAFolderIsChosen) {
  // StartWithProduct is not called here, so the path is an empty string and both saves return
  // false.
  EXPECT_EQ(CommonVariablesPath(), "");
  EXPECT_FALSE(SaveCommonVariables());
  EXPECT_FALSE(SaveReadMarks());
}

// The slow write starts first but is held inside its builder until the second write has finished.
// The order therefore has to be fixed when Write is entered, not when the image is ready: the late
// image is dropped, and its Write still returns true.
TEST_F(CommonSaveTest, ASlowWriterNeverPutsAnOlderImageOverANewerOne) {
  const std::string path = (root_ / "ordered.vmf").string();
  OrderedFileWriter writer;
  Event building, release;
  std::thread slow([&] {
    EXPECT_TRUE(writer.Write(path, [&] {
      // Tells the main thread that the older write has begun; without it the newer one might start
      // first and the order would not be tested.
      building.Set();
      WaitAny({&release}, kInfinite);
      return std::vector<uint8_t>{'o', 'l', 'd'};
    }));
  });
  WaitAny({&building}, kInfinite);
  // This has to finish while the other builder is still waiting, so a builder must not run under a
  // lock that Write needs, or both threads would hang.
  EXPECT_TRUE(writer.Write(path, [] { return std::vector<uint8_t>{'n', 'e', 'w'}; }));
  release.Set();
  slow.join();
  EXPECT_EQ(ReadEngineFile(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_FALSE(writer.Write(path, [] { return std::vector<uint8_t>{}; })) << "nothing to write is a failure";
}

// Writing what the file holds already leaves the file as it is (no flushed
// rewrite); a different content replaces it, and so does a damaged file.
TEST_F(CommonSaveTest, TheSameContentAgainIsNotWrittenAgain) {
  const std::string path = (root_ / "same.vmf").string();
  OrderedFileWriter writer;
  // An atomic write puts a new file in place of the old one, so a changed inode number shows a
  // rewrite; 0 stands for no file.
  auto ino = [&] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
  };
  // The two have the same length and differ in the last byte, so comparing sizes alone would miss
  // the change.
  const std::vector<uint8_t> a{'a', 'b', 'c'}, b{'a', 'b', 'd'};
  ASSERT_TRUE(writer.Write(path, [&] { return a; }));
  const uint64_t first = ino();
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(writer.Write(path, [&] { return a; }));
  EXPECT_EQ(ino(), first) << "the same bytes were written again";
  ASSERT_TRUE(writer.Write(path, [&] { return b; }));
  EXPECT_NE(ino(), first);
  EXPECT_EQ(ReadEngineFile(path), b);
  // The last image written is still b, so the writer has to look at the file, not at its own
  // memory, to see that a write is needed. The temporary stream closes at the end of the
  // statement, before the writer runs.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "damaged";
  ASSERT_TRUE(writer.Write(path, [&] { return b; }));
  EXPECT_EQ(ReadEngineFile(path), b);
}

// Four threads make 20 saves each from one unchanged store, so whichever write comes last, the
// file must equal the serialised table.
TEST_F(CommonSaveTest, ConcurrentSavesLeaveOneWholeFile) {
  StartWithProduct();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(SaveCommonVariables());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ReadEngineFile(CommonVariablesPath()), store_.SerialiseGlobalTable());
}

TEST_F(CommonSaveTest, ProductCodeCheck) {
  static_assert(sizeof(kCommonDataProductCode) - 1 == 21);
  EXPECT_TRUE(CheckProductCode(kCommonDataProductCode));
  EXPECT_FALSE(QuitRequested());
  // One extra character is enough to fail, and a failed check also requests the quit; that is why
  // the matching code is tried first.
  EXPECT_FALSE(CheckProductCode(std::string(kCommonDataProductCode) + "x"));
  EXPECT_TRUE(QuitRequested());
}

TEST(ScriptBaseName, PartAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* base;
  } const cases[] = {
      {"scenario/ch1.txt", "ch1.txt"},
      {"scenario\\ch1.txt", "ch1.txt"},
      {"a/b\\c.txt", "c.txt"},
      {"ch1.txt", "ch1.txt"},
      {"scenario/", ""},
      {"dir/\x83\x5c.txt", "\x83\x5c.txt"},  // ソ ends in the byte of "\"
  };
  // The last case holds a two-byte Shift-JIS character, 0x83 0x5C. Its second byte has to be taken
  // as part of the character, or the name would be cut to .txt.
  for (const Case& c : cases) EXPECT_EQ(ScriptBaseName(c.path), c.base) << c.path;
}

TEST(ReadMarkList, MarksOnlyRiseAndKeyOnFileAndBlock) {
  ReadMarkList list;
  list.MarkRead("scenario/a.txt", "scene1", 100);
  list.MarkRead("a.txt", "scene1", 40);  // same base name, smaller
  EXPECT_EQ(list.ReadPosition("other/a.txt", "scene1"), 100u);
  list.MarkRead("a.txt", "scene1", 250);
  EXPECT_EQ(list.ReadPosition("a.txt", "scene1"), 250u);

  list.MarkRead("b.txt", "scene1", 7);
  EXPECT_EQ(list.ReadPosition("b.txt", "scene1"), 7u);
  // An unknown pair reads as 0, and asking for it adds no entry: the size stays 2.
  EXPECT_EQ(list.ReadPosition("a.txt", "scene2"), 0u);
  EXPECT_EQ(list.Size(), 2u);

  // An empty path, a path ending in a separator and an empty block name each leave one half of the
  // key empty.
  list.MarkRead("", "scene1", 5);
  list.MarkRead("dir/", "scene1", 5);
  list.MarkRead("c.txt", "", 5);
  EXPECT_EQ(list.Size(), 2u) << "marks without both names are not kept";
  EXPECT_EQ(list.ReadPosition("c.txt", ""), 0u);

  // Names longer than their fields are cut the same way on every path.
  const std::string long_block(300, 'x');
  // The 300 characters are cut to the field size less one for the terminator. The lookup cuts its
  // argument too, so the full name still finds the entry.
  list.MarkRead("c.txt", long_block, 9);
  EXPECT_EQ(list.ReadPosition("c.txt", long_block), 9u);
  EXPECT_EQ(list.Entries().back().block.size(), kReadMarkBlockNameSize - 1);
}

TEST(ReadMarkList, FileLayout) {
  ReadMarkList list;
  list.MarkRead("x/first.txt", "chapter1", 0x01020304);
  list.MarkRead("second.txt", "cut", 9);
  const std::vector<uint8_t> content = list.Serialise();
  ASSERT_EQ(content.size(), 4u + 2 * kReadMarkRecordSize);
  // The content opens with a 4-byte count, least significant byte first, then the records. In a
  // record the position is at 0, the file name at 4, the block name at 264 and the link field at
  // 520.
  EXPECT_EQ(content[0], 2);
  const uint8_t* r = content.data() + 4;
  EXPECT_EQ(r[0], 0x04);
  EXPECT_EQ(r[3], 0x01);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 4), "first.txt");
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 264), "chapter1");
  for (size_t i = 0; i < 2; ++i) {
    const uint8_t* link = content.data() + 4 + i * kReadMarkRecordSize + 520;
    EXPECT_EQ(link[0] | link[1] | link[2] | link[3], 0) << "the link field is written as 0";
  }

  ReadMarkList back;
  ASSERT_TRUE(back.Append(content));
  ASSERT_EQ(back.Size(), 2u);
  EXPECT_EQ(back.ReadPosition("first.txt", "chapter1"), 0x01020304u);
  EXPECT_EQ(back.ReadPosition("second.txt", "cut"), 9u);

  // A count larger than the content: whole records only.
  std::vector<uint8_t> cut(content.begin(), content.end() - 1);
  // The count becomes 0xFF0000FF, negative when read as signed. Append has to go by the bytes
  // present: the second record lacks its last byte, so one record is kept.
  cut[0] = 0xFF;
  cut[3] = 0xFF;
  ReadMarkList partial;
  ASSERT_TRUE(partial.Append(cut));
  EXPECT_EQ(partial.Size(), 1u);
  // Names that fill their field without a terminator stop at the field.
  std::vector<uint8_t> full(4 + kReadMarkRecordSize, 'n');
  full[0] = 1;
  full[1] = full[2] = full[3] = 0;
  ReadMarkList filled;
  ASSERT_TRUE(filled.Append(full));
  EXPECT_EQ(filled.Entries()[0].file.size(), kReadMarkFileNameSize - 1);
  // Three bytes cannot hold the 4-byte count, so this is refused, not taken as an empty list.
  EXPECT_FALSE(ReadMarkList().Append(std::vector<uint8_t>(3, 0)));
}

TEST_F(CommonSaveTest, ReadMarksSurviveARestart) {
  StartWithProduct();
  EXPECT_FALSE(LoadReadMarks()) << "no file yet";
  MarkRead("scenario/a.txt", "scene1", 120);
  MarkRead("scenario/b.txt", "scene1", 30);
  ASSERT_TRUE(SaveReadMarks());
  // Emptying the list first shows that the positions read later come from the file.
  FreeReadMarks();
  EXPECT_EQ(ReadPosition("a.txt", "scene1"), 0u);

  ASSERT_TRUE(LoadReadMarks());
  EXPECT_EQ(ReadPosition("a.txt", "scene1"), 120u);
  EXPECT_EQ(ReadPosition("b.txt", "scene1"), 30u);
  ASSERT_TRUE(LoadReadMarks()) << "loading again replaces the list";
  EXPECT_EQ(ReadMarks().Size(), 2u);
}

TEST_F(CommonSaveTest, ReadMarksUntouchedWhenSavingIsDisabled) {
  StartWithProduct(false);
  MarkRead("a.txt", "scene1", 5);
  EXPECT_TRUE(SaveReadMarks());
  EXPECT_FALSE(fs::exists(ReadMarksPath()));
  EXPECT_FALSE(LoadReadMarks());
  EXPECT_EQ(ReadPosition("a.txt", "scene1"), 5u) << "the list in memory stays";
}

TEST_F(CommonSaveTest, EnsureSaveFolders) {
  StartWithProduct();
  ASSERT_TRUE(EnsureSaveFolders(12));
  EXPECT_TRUE(fs::is_directory(SaveFolder() + "/0012"));
  // Folder names have four digits, 12 giving 0012, so 10000 does not fit.
  EXPECT_FALSE(EnsureSaveFolders(10000));
  EXPECT_FALSE(EnsureSaveFolders(-1));
  EXPECT_FALSE(EnsureSaveFolders("", 0));
}

}  // namespace
}  // namespace vm
