// The engine commands: WriteFile and System("OPEN:") in their safe forms,
// DateTime, CursorPosition, debugmessage, and the command-line run.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "flow_fixture.h"
#include "config/config.h"
#include "res/atomic_write.h"

namespace vm::testing {
namespace {
namespace fs = std::filesystem;

std::mutex g_opened_mutex;
std::vector<std::string> g_opened;

TEST_F(FlowTest, WriteFileStaysInsideTheGameAndSaveFolders) {
  const fs::path outside = fs::path(engine_.game_dir()).parent_path() / (fs::path(engine_.game_dir()).filename().string() + "-outside");
  // The save folder outside the game folder: under the user's data folder,
  // named by the product ([プロダクト]).
  const fs::path data = fs::path(engine_.game_dir()).parent_path() / (fs::path(engine_.game_dir()).filename().string() + "-data");
  const fs::path save = data / "t" / "n" / "1";
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const std::string saved_data = old_data ? old_data : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  engine_.WriteSystemIni("start.txt", "[\x83\x76\x83\x8d\x83\x5f\x83\x4e\x83\x67]\nbland=t\nname=n\nversion=1\n");
  fs::create_directories(outside);
  fs::create_directories(save);
  fs::create_directories(fs::path(engine_.game_dir()) / "notes");
  fs::create_symlink(outside, fs::path(engine_.game_dir()) / "escape");
  fs::create_symlink(outside / "target.txt", fs::path(engine_.game_dir()) / "pointer.txt");
  // A hard link in the game folder to a file elsewhere: the file is not
  // written through it.
  const fs::path victims = fs::path(engine_.game_dir()).parent_path() / (fs::path(engine_.game_dir()).filename().string() + "-victims");
  fs::create_directories(victims);
  {
    std::ofstream(victims / "victim.txt") << "untouched";
  }
  fs::create_hard_link(victims / "victim.txt", fs::path(engine_.game_dir()) / "hard.txt");

  Run("chapter main\n{\n"
      " WriteFile(\"plain.txt\", \"hello\");\n"
      " WriteFile(\"notes\\sub.txt\", \"back slash\");\n"
      " WriteFile(\"notes/../up.txt\", \"no\");\n"
      " WriteFile(\"../up.txt\", \"no\");\n"
      " WriteFile(\"escape/through_link.txt\", \"no\");\n"
      " WriteFile(\"pointer.txt\", \"no\");\n"
      " WriteFile(\"hard.txt\", \"no\");\n"
      " WriteFile(\"" + (outside / "absolute.txt").string() + "\", \"no\");\n"
      " WriteFile(\"C:\\windows.txt\", \"no\");\n"
      " WriteFile(\"missing/dir.txt\", \"no\");\n"
      " $p = \"" + (save / "slot.txt").string() + "\";\n"
      " WriteFile($p, \"saved\");\n"
      " WriteFile(\"empty.txt\", \"\");\n"
      " $plain = ReadFile(\"plain.txt\");\n"
      " $sub = ReadFile(\"notes/sub.txt\");\n"
      "}\n");
  // Written as the engine writes its own files (wrapped); ReadFile reads
  // them back.
  EXPECT_EQ(ReadGameFile("plain.txt").substr(0, 4), "VMSF");
  EXPECT_EQ(Text("$plain"), "hello");
  EXPECT_EQ(Text("$sub"), "back slash");
  EXPECT_TRUE(GameFileExists("empty.txt"));
  EXPECT_TRUE(fs::exists(save / "slot.txt"));
  EXPECT_FALSE(fs::exists(fs::path(engine_.game_dir()).parent_path() / "up.txt"));
  EXPECT_FALSE(GameFileExists("up.txt"));
  EXPECT_FALSE(GameFileExists("missing/dir.txt"));
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing reached the folder outside";
  {
    std::ifstream victim(victims / "victim.txt");
    std::string text;
    std::getline(victim, text);
    EXPECT_EQ(text, "untouched") << "a hard link does not carry the write out";
  }
  fs::remove_all(victims);
  fs::remove_all(outside);
  engine_.Quit();
  if (old_data) ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(data);
}

TEST_F(FlowTest, SystemOpensOnlyWebAddressesAndDocumentsOfTheGame) {
  {
    std::lock_guard lock(g_opened_mutex);
    g_opened.clear();
  }
  // The desktop's opener, watched: nothing is opened for real.
  class OpenerHost : public EngineScriptHost {
   public:
    bool OpenUrl(const std::string& target) override {
      std::lock_guard lock(g_opened_mutex);
      g_opened.push_back(target);
      return true;
    }
  };
  static OpenerHost host;
  engine_.UseScriptHost(&host);
  engine_.WriteFile("manual.txt", "read me");
  engine_.WriteFile("tool.sh", "#!/bin/sh\n");
  ::chmod((engine_.game_dir() + "/tool.sh").c_str(), 0755);
  engine_.WriteFile("launch.desktop", "[Desktop Entry]\n");
  engine_.WriteFile("launch.kdelnk", "[KDE Desktop Entry]\n");
  engine_.WriteFile("notes.cfg", "plain text, unknown type\n");
  fs::create_symlink(engine_.game_dir() + "/manual.txt", engine_.game_dir() + "/pointer.txt");
  Run("chapter main\n{\n"
      " System(\"OPEN:http://example.com/page\");\n"
      " System(\"OPEN:HTTPS://example.org\");\n"
      " System(\"OPEN:httpfoo\");\n"
      " System(\"OPEN:manual.txt\");\n"
      " System(\"OPEN:tool.sh\");\n"
      " System(\"OPEN:launch.desktop\");\n"
      " System(\"OPEN:launch.kdelnk\");\n"
      " System(\"OPEN:notes.cfg\");\n"
      " System(\"OPEN:pointer.txt\");\n"
      " System(\"OPEN:MANUAL.TXT\");\n"
      " System(\"OPEN:missing.txt\");\n"
      " System(\"OPEN:../manual.txt\");\n"
      " System(\"OPEN:/etc/hostname\");\n"
      " System(\"RUN:manual.txt\");\n"
      "}\n");
  std::lock_guard lock(g_opened_mutex);
  const std::string manual = fs::canonical(engine_.game_dir() + "/manual.txt").string();
  EXPECT_EQ(g_opened, (std::vector<std::string>{"http://example.com/page", "HTTPS://example.org", manual, manual}));
}

// The name ReadFile is given is resolved the way the file layer opens it:
// "\" separates, letter case is matched, CP932 names become UTF-8. None of
// these may reach a symbolic link that leads out of the game folder.
TEST_F(FlowTest, ReadFileNeverLeavesTheGameThroughALink) {
  const fs::path game = engine_.game_dir();
  const fs::path outside = game.parent_path() / (game.filename().string() + "-secret");
  fs::create_directories(outside);
  {
    std::ofstream(outside / "secret.txt") << "secret";
  }
  fs::create_directories(game / "docs");
  {
    std::ofstream(game / "docs" / "note.txt") << "note";
  }
  fs::create_directory_symlink(outside, game / "link");
  fs::create_directory_symlink(outside, game / "\xe3\x83\xaa\xe3\x83\xb3\xe3\x82\xaf");  // リンク
  fs::create_directory_symlink(outside, game / "\xe3\x82\xbd");  // ソ: its CP932 form ends in 0x5C
  fs::create_symlink(outside / "secret.txt", game / "docs" / "pointer.txt");
  Run("chapter main\n{\n"
      " $a = ReadFile(\"link\\secret.txt\");\n"
      " $b = ReadFile(\"LINK/secret.txt\");\n"
      " $c = ReadFile(\"\x83\x8a\x83\x93\x83\x4e/secret.txt\");\n"
      " $d = ReadFile(\"\x83\x5c\\secret.txt\");\n"
      " $e = ReadFile(\"docs\\Pointer.TXT\");\n"
      " $f = ReadFile(\"link/secret.txt\");\n"
      " $ok = ReadFile(\"Docs\\NOTE.TXT\");\n"
      "}\n");
  for (const char* name : {"$a", "$b", "$c", "$d", "$e", "$f"}) EXPECT_EQ(Text(name), "") << name;
  EXPECT_EQ(Text("$ok"), "note") << "a real folder in another case and with \\ still reads";
  fs::remove_all(outside);
}

// The folder WriteFile writes into is held open from the moment the path
// was walked: swapping it for a link to elsewhere, even after the file was
// written and before it is renamed into place, cannot move the write.
fs::path g_swap_game;
fs::path g_swap_outside;
void SwapFolderForLink(AtomicWriteStage stage, const std::string&) {
  if (stage != AtomicWriteStage::kTemporaryWritten || g_swap_game.empty()) return;
  fs::rename(g_swap_game / "notes", g_swap_game / "notes.real");
  fs::create_directory_symlink(g_swap_outside, g_swap_game / "notes");
  g_swap_game.clear();
}

TEST_F(FlowTest, ALinkSwappedInDuringWriteFileCannotRedirectIt) {
  const fs::path game = engine_.game_dir();
  const fs::path outside = game.parent_path() / (game.filename().string() + "-elsewhere");
  fs::create_directories(outside);
  fs::create_directories(game / "notes");
  g_swap_game = game;
  g_swap_outside = outside;
  SetAtomicWriteHookForTesting(SwapFolderForLink);
  Run("chapter main\n{\n"
      " WriteFile(\"notes\\late.txt\", \"late\");\n"
      " WriteFile(\"notes\\after.txt\", \"after\");\n"
      "}\n");
  SetAtomicWriteHookForTesting(nullptr);
  EXPECT_TRUE(g_swap_game.empty()) << "the swap happened";
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing reached the folder behind the link";
  EXPECT_TRUE(fs::exists(game / "notes.real" / "late.txt")) << "the write landed where the path was walked";
  EXPECT_FALSE(fs::exists(game / "notes.real" / "after.txt")) << "a later write does not follow the link";
  fs::remove_all(outside);
}

TEST_F(FlowTest, DateTimeAndCursorPositionStoreNumbers) {
  Run("chapter main\n{\n WaitKey();\n CursorPosition($x, $y);\n DateTime($yr, $mo, $d, $h, $mi, $s);\n}\n");
  engine_.Move(123, 45);
  Settle();
  Confirm();
  Settle();
  EXPECT_EQ(Number("$x"), 123);
  EXPECT_EQ(Number("$y"), 45);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_NEAR(Number("$yr"), local.tm_year + 1900, 1);
  for (const char* name : {"$mo", "$d", "$h", "$mi", "$s"}) {
    VariableValue v;
    ASSERT_TRUE(FindVariable(name, &v)) << name;
    EXPECT_EQ(v.kind, VariableKind::kNumber) << name;
  }
  EXPECT_GE(Number("$mo"), 1);
  EXPECT_LE(Number("$mo"), 12);
  EXPECT_GE(Number("$d"), 1);
  EXPECT_LE(Number("$s"), 60);
}

TEST_F(FlowTest, DebugMessageShowsItsWordAndGoesOn) {
  ::testing::internal::CaptureStderr();
  Run("chapter main\n{\n debugmessage checkpoint_1;\n $after = 1;\n}\n");
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Number("$after"), 1);
  // The word loses its last character (normally the ';').
  EXPECT_NE(shown.find("[Debug Information] checkpoint_1 ->"), std::string::npos) << shown;
}

// Another copy of the engine on this machine must not take the run for a
// second instance: the lock lives in a folder of the run's own.
int RunEngineBinary(const std::string& game) {
  std::string command = "XDG_RUNTIME_DIR='" + game + "' " + std::string(VM_BINARY_DIR) + "/vmengine --headless '" +
                        game + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FlowTest, TheCommandLineRunsAGameToItsExit) {
  engine_.WriteText("start.txt", "// game\nchapter main\n{\n $i = 0;\n while ($i < 3) { $i = $i + 1; }\n Exit();\n}\n");
  EXPECT_EQ(RunEngineBinary(engine_.game_dir()), 0);
  engine_.WriteText("start.txt", "// game\nscene other\n{\n}\n");
  EXPECT_EQ(RunEngineBinary(engine_.game_dir()), 1) << "no main to start";
}

}  // namespace
}  // namespace vm::testing
