// vmtool from the outside: help and usage errors, pack -> mount -> load
// round trips, list/extract/verify, clear refusals of bad input, and packed
// files read back by the engine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../res/res_test_util.h"
#include "res/archive.h"
#include "res/file_object.h"

// Runs the built vmtool program as a child process and judges it by its exit code, its printed
// text and the files it leaves. RunVmtool does the running; the Vmtool fixture adds a temporary
// folder and a reader that goes through the engine's own ArchiveIndex and FileObject, so tool and
// engine check one another. In these tests 0 means success, 1 refused or failed work and 2 a usage
// error. The child inherits this process's environment.
extern char** environ;

namespace vm {
namespace {

using res_test::Bytes;
using res_test::Pattern;
using res_test::ReadFile;
using res_test::TempDir;
using res_test::WriteFile;

struct RunResult {
  // Stays -1 when the program cannot be started or dies from a signal, which no expected code
  // matches.
  int code = -1;
  std::string out;  // standard output and error together
};

// Starts the program without a shell, so arguments with spaces or Japanese names arrive as given,
// and waits for it to end. The log path is shared by all calls in this process, so two calls must
// not overlap.
RunResult RunVmtool(const std::vector<std::string>& args) {
  static TempDir scratch;
  const std::string log = scratch / "log";
  std::vector<std::string> argv_storage = {std::string(VM_BINARY_DIR) + "/vmtool"};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_storage, which must not grow from here on, or they would dangle.
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order they are added: standard output goes to the log first, then
  // standard error is made a copy of it. Sharing one open file, the two streams append to each
  // other instead of overwriting. O_TRUNC drops the text of the previous run.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  RunResult result;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  result.out = text.str();
  return result;
}

class Vmtool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (!std::filesystem::exists(std::string(VM_BINARY_DIR) + "/vmtool")) GTEST_SKIP() << "vmtool is not built";
  }
  // Loads an entry through the mounted index and copies its bytes out while the FileObject is
  // still alive. An object without an archive entry counts as a failure too, and the marker text
  // keeps a failure apart from an empty entry, which gives "".
  std::string Contents(const ArchiveIndex& index, const char* path) {
    FileObject f;
    if (!FileObjectInit(path, &f, index) || f.entry == nullptr || !f.Load()) return "<failed>";
    return std::string(reinterpret_cast<char*>(f.data), f.size);
  }
  TempDir dir_;
};

TEST_F(Vmtool, HelpAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  // Help that was asked for exits with 0; the same usage text after a wrong call exits with 2. The
  // row with empty args runs the program with no arguments. The text in says needs to appear
  // somewhere in the output, not to be the whole of it.
  const Case cases[] = {
      {{"--help"}, 0, "usage: vmtool <command>"},
      {{"archive", "--help"}, 0, "usage: vmtool archive <subcommand>"},
      {{"archive", "pack", "--help"}, 0, "usage: vmtool archive pack OUT.vma DIR"},
      {{"archive", "list", "--help"}, 0, "usage: vmtool archive list ARCHIVE"},
      {{"archive", "extract", "--help"}, 0, "usage: vmtool archive extract ARCHIVE DIR"},
      {{"archive", "verify", "--help"}, 0, "usage: vmtool archive verify ARCHIVE"},
      {{"packed", "--help"}, 0, "usage: vmtool packed wrap IN OUT"},
      {{}, 2, "usage: vmtool <command>"},
      {{"bogus"}, 2, "unknown command 'bogus'"},
      {{"archive", "shrink"}, 2, "unknown archive subcommand 'shrink'"},
      {{"archive", "pack", "only.vma"}, 2, "usage: vmtool archive pack"},
      {{"archive", "pack", "a.vma", "dir", "--keys", "7"}, 2, "--keys wants two 32-bit numbers"},
      {{"archive", "pack", "a.vma", "dir", "--fast"}, 2, "unknown option '--fast'"},
      {{"packed", "squash", "a", "b"}, 2, "usage: vmtool packed"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunVmtool(c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

TEST_F(Vmtool, PackMountLoadForEveryFlagCombination) {
  const std::string src = dir_ / "src";
  // The three files cover mixed-case names, names outside ASCII and an entry of zero bytes.
  WriteFile(src + "/System/System.INI", "[settings]\n");
  WriteFile(src + "/画像/絵.png", Pattern(70000));
  WriteFile(src + "/empty.txt", std::vector<uint8_t>());
  for (const bool compress : {false, true}) {
    for (const bool encrypt : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "compress " << compress << " encrypt " << encrypt);
      // The two flags number the folders 0 to 3, so compress without encrypt gives game2. A folder
      // per combination means that mounting it finds a single archive.
      const std::string game = dir_ / ("game" + std::to_string(compress * 2 + encrypt));
      std::filesystem::create_directories(game);
      std::vector<std::string> args = {"archive", "pack", game + "/data.vma", src};
      if (compress) args.push_back("--compress");
      if (encrypt) args.push_back("--encrypt");
      const RunResult packed = RunVmtool(args);
      ASSERT_EQ(packed.code, 0) << packed.out;
      ArchiveIndex index;
      ASSERT_TRUE(index.Mount(game));
      ASSERT_EQ(index.archives().size(), 1u);
      // The file was packed as System/System.INI, so this lookup also shows that case does not
      // matter. The archive data.vma answers to the path ./data/, and empty.txt below is found
      // without that prefix.
      EXPECT_EQ(Contents(index, "./data/system/System.ini"), "[settings]\n");
      // The engine is asked with CP932 bytes, here 画像/絵.png, while the tool lists and extracts the
      // same entry under its UTF-8 name.
      EXPECT_EQ(Bytes(Contents(index, "./data/\x89\xE6\x91\x9C/\x8A\x47.png")), Pattern(70000));
      EXPECT_EQ(Contents(index, "empty.txt"), "");

      const RunResult verified = RunVmtool({"archive", "verify", game + "/data.vma"});
      EXPECT_EQ(verified.code, 0) << verified.out;
      const RunResult listed = RunVmtool({"archive", "list", game + "/data.vma"});
      EXPECT_EQ(listed.code, 0);
      // Entry names are stored in lower case with backslashes; extraction turns the backslashes
      // back into folders but keeps the lower case.
      EXPECT_NE(listed.out.find("system\\system.ini"), std::string::npos) << listed.out;
      EXPECT_NE(listed.out.find("画像\\絵.png"), std::string::npos) << listed.out;
      const RunResult extracted = RunVmtool({"archive", "extract", game + "/data.vma", game + "/out"});
      ASSERT_EQ(extracted.code, 0) << extracted.out;
      EXPECT_EQ(ReadFile(game + "/out/画像/絵.png"), Pattern(70000));
      EXPECT_EQ(ReadFile(game + "/out/system/system.ini"), Bytes("[settings]\n"));
    }
  }
}

TEST_F(Vmtool, PackRefusesWhatTheEngineCouldNotRead) {
  // The two names need a case-sensitive file system to exist side by side. Folded to lower case
  // they collide, and no archive may be left behind.
  WriteFile(dir_ / "clash/A.txt", "upper");
  WriteFile(dir_ / "clash/a.txt", "lower");
  RunResult r = RunVmtool({"archive", "pack", dir_ / "clash.vma", dir_ / "clash"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("both become the entry name 'a.txt'"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "clash.vma"));

  WriteFile(dir_ / "nocp932/caf\xC3\xA9.txt", "x");  // é has no CP932 form
  r = RunVmtool({"archive", "pack", dir_ / "n.vma", dir_ / "nocp932"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("cannot be written in CP932"), std::string::npos) << r.out;

  // A sparse file just over 4 GiB costs no disk space.
  std::filesystem::create_directories(dir_ / "big");
  { std::ofstream(dir_ / "big/huge.bin"); }
  // The size is 4294967297 bytes, more than a 32-bit number can hold. The shift needs the 64-bit
  // type, since shifting a 32-bit int by 32 is undefined.
  std::filesystem::resize_file(dir_ / "big/huge.bin", (uint64_t{1} << 32) + 1);
  r = RunVmtool({"archive", "pack", dir_ / "big.vma", dir_ / "big"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("entry over 4 GiB"), std::string::npos) << r.out;

  r = RunVmtool({"archive", "pack", dir_ / "x.vma", dir_ / "missing"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("not a folder"), std::string::npos) << r.out;
}

TEST_F(Vmtool, PackingTheFolderItLivesInSkipsTheArchive) {
  WriteFile(dir_ / "game/a.txt", "a");
  ASSERT_EQ(RunVmtool({"archive", "pack", dir_ / "game/data.vma", dir_ / "game"}).code, 0);
  // The first run left data.vma inside the folder being packed, so this second run meets its own
  // output file and must leave it out: a.txt remains the one entry.
  ASSERT_EQ(RunVmtool({"archive", "pack", dir_ / "game/data.vma", dir_ / "game"}).code, 0);
  const RunResult listed = RunVmtool({"archive", "list", dir_ / "game/data.vma"});
  EXPECT_NE(listed.out.find("1 entries"), std::string::npos) << listed.out;
}

TEST_F(Vmtool, ClearErrorsForBadArchives) {
  WriteFile(dir_ / "src/one.txt", "1");
  WriteFile(dir_ / "src/two.txt", std::string(5000, 't'));
  ASSERT_EQ(RunVmtool({"archive", "pack", dir_ / "good.vma", dir_ / "src", "--compress"}).code, 0);
  const std::vector<uint8_t> good = ReadFile(dir_ / "good.vma");
  WriteFile(dir_ / "text.vma", "just some text, long enough to be read as a header");
  // The first 60 bytes keep the start of the header intact, so the file is recognised as an
  // archive and fails later, at its index.
  WriteFile(dir_ / "cut.vma", std::vector<uint8_t>(good.begin(), good.begin() + 60));
  std::vector<uint8_t> damaged = good;
  // Flipping bits keeps the file length and the index as they were, so listing would still work
  // and the damage shows when the entry's data is read.
  damaged[damaged.size() - 5] ^= 0xFF;  // inside the last entry's stream
  WriteFile(dir_ / "damaged.vma", damaged);

  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"archive", "list", dir_ / "text.vma"}, "not an archive"},
      {{"archive", "verify", dir_ / "cut.vma"}, "damaged index"},
      {{"archive", "extract", dir_ / "cut.vma", dir_ / "out"}, "damaged index"},
      {{"archive", "list", dir_ / "none.vma"}, "cannot be opened"},
      {{"archive", "verify", dir_ / "damaged.vma"}, "'two.txt': damaged"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunVmtool(c.args);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  // One bad entry makes the exit code 1 but does not stop the others from being extracted.
  const RunResult extracted = RunVmtool({"archive", "extract", dir_ / "damaged.vma", dir_ / "partial"});
  EXPECT_EQ(extracted.code, 1);
  EXPECT_EQ(ReadFile(dir_ / "partial/one.txt"), Bytes("1"));  // the good entry still comes out
}

TEST_F(Vmtool, ExtractStaysInsideTheTargetFolder) {
  ArchiveWriteOptions options;
  std::string error;
  // The archive is written directly because packing a folder could not produce a name that begins
  // with "..".
  ASSERT_TRUE(WriteArchive(dir_ / "evil.vma", options,
                           {res_test::Entry("..\\escaped.txt", Bytes("x")), res_test::Entry("ok\\inside.txt", Bytes("y")),
                            res_test::Entry("link\\through.txt", Bytes("z"))},
                           &error))
      << error;
  std::filesystem::create_directories(dir_ / "out");
  std::filesystem::create_directories(dir_ / "elsewhere");
  // The name link\through.txt looks harmless, but out/link already leads to another folder, so
  // checking the name alone would not be enough.
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "out/link");
  const RunResult r = RunVmtool({"archive", "extract", dir_ / "evil.vma", dir_ / "out"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("would leave the target folder"), std::string::npos) << r.out;
  // From out, "..\escaped.txt" would land here, one level up.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escaped.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere/through.txt"));
  EXPECT_EQ(ReadFile(dir_ / "out/ok/inside.txt"), Bytes("y"));
}

// What already stands in the target folder is replaced, never opened: a
// FIFO does not hang the extraction, a hard link to a file elsewhere does
// not carry the entry into that file.
TEST_F(Vmtool, ExtractReplacesFifosAndHardLinksWithoutOpeningThem) {
  std::string error;
  ASSERT_TRUE(WriteArchive(dir_ / "plain.vma", ArchiveWriteOptions{},
                           {res_test::Entry("pipe.txt", Bytes("from the archive")),
                            res_test::Entry("hard.txt", Bytes("from the archive too"))},
                           &error))
      << error;
  std::filesystem::create_directories(dir_ / "out");
  WriteFile(dir_ / "victim.txt", "outside");
  std::filesystem::create_hard_link(dir_ / "victim.txt", dir_ / "out/hard.txt");
  ASSERT_EQ(mkfifo((dir_ / "out/pipe.txt").c_str(), 0644), 0);
  // Should the FIFO be opened after all, a reader comes along after a while
  // so that the test fails instead of hanging.
  std::atomic<bool> done{false};
  // Opening a FIFO for writing blocks until a reader appears. After 200 waits of 100 ms, about 20
  // seconds, this thread opens the reading end, without blocking itself, and holds it for a second
  // so that a stuck writer gets through.
  std::thread rescuer([&] {
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      const int fd = open((dir_ / "out/pipe.txt").c_str(), O_RDONLY | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (fd >= 0) close(fd);
    }
  });
  const RunResult r = RunVmtool({"archive", "extract", dir_ / "plain.vma", dir_ / "out"});
  // Set before the join, so that the thread ends within one 100 ms wait instead of running its
  // full time.
  done = true;
  rescuer.join();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "victim.txt"), Bytes("outside"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "out/pipe.txt"));
  EXPECT_EQ(ReadFile(dir_ / "out/pipe.txt"), Bytes("from the archive"));
  EXPECT_EQ(ReadFile(dir_ / "out/hard.txt"), Bytes("from the archive too"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "out")) names.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted before comparing. A leftover temporary
  // file would show up as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hard.txt", "pipe.txt"})) << "no temporary left";
}

TEST_F(Vmtool, PackedFilesMatchTheEngine) {
  const std::vector<uint8_t> content = Pattern(12000);
  WriteFile(dir_ / "plain.bin", content);
  ASSERT_EQ(RunVmtool({"packed", "wrap", dir_ / "plain.bin", dir_ / "Val.vmf"}).code, 0);
  FileObject f;
  // Wrapped as Val.vmf and opened as val.vmf: the engine finds the file whatever its case, and
  // Load returns the unwrapped content.
  ASSERT_TRUE(FileObjectInit((dir_ / "val.vmf").c_str(), &f));
  ASSERT_TRUE(f.Load());
  EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), content);
  f.Release();

  // Written by the engine, unwrapped by the tool.
  ASSERT_TRUE(FileObjectInit((dir_ / "bklg.vmf").c_str(), &f));
  ASSERT_TRUE(f.Create());
  ASSERT_TRUE(f.SetData("backlog", 7));
  // Wrap changes the data held in memory, so it comes after SetData and before Write, which takes
  // the size as it stands after wrapping.
  ASSERT_TRUE(f.Wrap());
  ASSERT_EQ(f.Write(f.data, 1, f.size), f.size);
  f.Release();
  ASSERT_EQ(RunVmtool({"packed", "unwrap", dir_ / "bklg.vmf", dir_ / "bklg.txt"}).code, 0);
  EXPECT_EQ(ReadFile(dir_ / "bklg.txt"), Bytes("backlog"));

  // The wrapping is tied to the file name, so a copy under another name is refused until --as
  // supplies the old one. VAL.VMF is accepted for Val.vmf, so case does not count there either.
  std::filesystem::copy_file(dir_ / "Val.vmf", dir_ / "renamed.vmf");
  RunResult r = RunVmtool({"packed", "unwrap", dir_ / "renamed.vmf", dir_ / "out.bin"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("wrapped under another file name"), std::string::npos) << r.out;
  r = RunVmtool({"packed", "unwrap", dir_ / "renamed.vmf", dir_ / "out.bin", "--as", "VAL.VMF"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "out.bin"), content);
  r = RunVmtool({"packed", "unwrap", dir_ / "plain.bin", dir_ / "out2.bin"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("not a packed file"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vm

namespace vm {
namespace {

// Looks for an executable in the PATH folders from left to right. Empty parts are skipped, and an
// unset PATH gives false.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Channels and sample rate from an Ogg Vorbis file's identification header.
std::pair<int, uint32_t> VorbisFormat(const std::string& bytes) {
  // The header starts with a type byte and "vorbis", 7 bytes, then a 4-byte version, so the
  // channel count is at offset 11 and the rate at 12 to 15. The check for 16 bytes covers the last
  // one read. Anything else gives {0, 0}.
  const size_t at = bytes.find("\x01vorbis");
  if (bytes.compare(0, 4, "OggS") != 0 || at == std::string::npos || at + 16 > bytes.size()) return {0, 0};
  uint32_t rate = 0;
  // The rate is little-endian, so the loop starts at the highest byte: 22 56 00 00 gives 0x5622,
  // which is 22050. The cast keeps bytes from 0x80 up from turning negative.
  for (int i = 3; i >= 0; --i) rate = rate << 8 | static_cast<uint8_t>(bytes[at + 12 + i]);
  return {static_cast<uint8_t>(bytes[at + 11]), rate};
}

TEST_F(Vmtool, DemoVoicesSpeaksEveryLineAsOggVorbisTheSameEachTime) {
  if (!OnPath("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
  const std::string script = dir_ / "s.txt";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before the tool reads it. One SRC has the .ogg ending and one lacks it, and the ruby text
  // gives 星 its reading.
  std::ofstream(script) << "scene S\n{\n<PRE b>\n[say]<VOICE NAME=\"ホシ\" SRC=\"h1.ogg\">「<RUBY TEXT=\"ほし\">星</RUBY>だよ。」"
                           "<K>\n<VOICE NAME=\"クモ\" SRC=\"sub/k1\">「くもだよ。」\n\n</PRE>\n}\n";
  // Two runs into separate folders leave two sets of files to compare byte by byte.
  for (const char* out : {"one", "two"}) {
    const RunResult r = RunVmtool({"demo-voices", dir_ / out, script});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("2 voice lines"), std::string::npos) << r.out;
  }
  for (const char* file : {"voice/h1.ogg", "voice/sub/k1.ogg"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> one_bytes = ReadFile(dir_ / "one/" + file), two_bytes = ReadFile(dir_ / "two/" + file);
    const std::string one(one_bytes.begin(), one_bytes.end()), two(two_bytes.begin(), two_bytes.end());
    EXPECT_EQ(VorbisFormat(one), (std::pair<int, uint32_t>{1, 22050})) << "mono, as espeak-ng speaks";
    EXPECT_GT(one.size(), 2000u) << "more than the headers";
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary content.
    EXPECT_TRUE(one == two) << "the same lines give the same bytes";
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "one/.speech")) << "the scratch folder is cleaned up";
}

TEST_F(Vmtool, DemoVoicesRefusesWhatItCannotSpeak) {
  const std::string script = dir_ / "s.txt";
  std::ofstream(script) << "scene S\n{\n<PRE b>\n[say]<VOICE SRC=\"h1.ogg\">ほし\n\n[say]<VOICE SRC=\"h1\">ほし\n\n"
                           "[say]<VOICE SRC=\"h2.wav\">ほし\n\n[say]<VOICE SRC=\"h3.ogg\">星だよ\n\n</PRE>\n}\n";
  // The program path does not exist, yet the script errors are what is reported: the lines are
  // checked before any speech is started. The test therefore needs no espeak-ng installed.
  const RunResult r = RunVmtool({"demo-voices", "--espeak", "/nonexistent/espeak-ng", dir_ / "out", script});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find(script + ":6: SRC \"h1.ogg\" is already the voice of " + script + ":4"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(script + ":8: SRC \"h2.wav\": the voices are made as Ogg Vorbis"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(script + ":10: \"星\" has no reading"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out")) << "nothing is spoken while a line is wrong";

  // Opening the stream again empties the old script. With one correct line left, the run gets as
  // far as starting the program and fails there.
  std::ofstream(script) << "scene S\n{\n<PRE b>\n[say]<VOICE SRC=\"h1.ogg\">ほし\n\n</PRE>\n}\n";
  const RunResult missing = RunVmtool({"demo-voices", "--espeak", "/nonexistent/espeak-ng", dir_ / "out", script});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.out.find("/nonexistent/espeak-ng could not be started"), std::string::npos) << missing.out;
}

}  // namespace
}  // namespace vm
