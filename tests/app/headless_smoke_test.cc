// The whole engine as it stands, run headless in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/engine.h"
#include "core/cursor_watcher.h"
#include "core/engine_state.h"
#include "support/engine_harness.h"
#include "support/engine_process.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

TEST(HeadlessEngine, StartsSettlesTakesInputAndQuits) {
  testing::EngineHarness engine;
  engine.WriteSystemIni();
  engine.WriteText("start.txt", "// test\nchapter main\n{\n}\n");
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  EXPECT_TRUE(engine.Running());
  EXPECT_EQ(GetEngineState(), kStateRunning);
  engine.Click(100, 100);
  engine.Key(0x0D);
  engine.Wheel(-1);
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(engine.Frame().size(), static_cast<size_t>(800 * 600));
  EXPECT_EQ(engine.Quit(), 0);
  EXPECT_FALSE(CursorWatcherHidden());
}

TEST(HeadlessEngine, ClosingTheWindowEndsTheRun) {
  testing::EngineHarness engine;
  engine.WriteSystemIni();
  engine.WriteText("start.txt", "// nothing to do\nchapter main\n{\n}\n");
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  WindowMessage close;
  close.type = MessageType::Close;
  engine.platform().PostMessage(close);
  EXPECT_EQ(engine.WaitForExit(), 0);
}

// A run that is over leaves no quit behind for what the process does next
// (the tests of one binary share it): whether it was asked to quit or ended
// by itself.
TEST(HeadlessEngine, AnEndedRunLeavesNoQuitBehind) {
  for (const bool by_itself : {false, true}) {
    SCOPED_TRACE(by_itself ? "Exit()" : "asked to quit");
    {
      testing::EngineHarness engine;
      engine.WriteSystemIni();
      engine.WriteText("start.txt", by_itself ? "// ends\nchapter main\n{\n Exit();\n}\n"
                                              : "// waits\nchapter main\n{\n WaitKey();\n}\n");
      engine.Start();
      if (by_itself) {
        ASSERT_EQ(engine.WaitForExit(), 0);
      } else {
        ASSERT_TRUE(engine.Settle());
        ASSERT_EQ(engine.Quit(), 0);
      }
      EXPECT_TRUE(QuitRequested());
    }
    EXPECT_FALSE(QuitRequested());
    EXPECT_EQ(GetEngineState(), kStateStartup);
  }
}

// Closing the window ends the run without Exit(); a flag the script set
// just before (an ending seen) is kept for the next start all the same.
TEST(HeadlessEngine, AGlobalSetJustBeforeTheWindowClosesIsThereAtTheNextStart) {
  testing::EngineHarness engine;
  engine.WriteSystemIni();
  engine.WriteText("start.txt", "// first run\nchapter main\n{\n #ending_seen = 1;\n WaitKey();\n}\n");
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  WindowMessage close;
  close.type = MessageType::Close;
  engine.platform().PostMessage(close);
  ASSERT_EQ(engine.WaitForExit(), 0);

  engine.WriteText("start.txt", "// next run\nchapter main\n{\n WaitKey();\n}\n");
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(engine.VariableText("#ending_seen"), "1");
  EXPECT_EQ(engine.Quit(), 0);
}

// Two engines on one save folder would tear each other's files; a second
// one is refused even when it has a runtime folder (and so a
// single-instance lock) of its own.
TEST(HeadlessEngine, ASecondEngineOnTheSameSaveFolderIsRefused) {
  testing::EngineHarness engine;
  engine.WriteSystemIni();
  engine.WriteText("start.txt", "// waits\nchapter main\n{\n WaitKey();\n}\n");
  engine.WriteFile("steps.txt", "settle\nquit\n");
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  const std::string command = "--headless --autoplay " + engine.game_dir() + "/steps.txt " + engine.game_dir();
  const testing::EngineProcessResult second = testing::RunEngineProcess(command);
  EXPECT_EQ(second.code, 1) << second.output;
  EXPECT_NE(second.output.find("another copy of the engine is already running"), std::string::npos)
      << second.output;
  EXPECT_EQ(engine.Quit(), 0);
  const testing::EngineProcessResult later = testing::RunEngineProcess(command);
  EXPECT_EQ(later.code, 0) << "once the first has ended the folder is free: " << later.output;
}

// A game that ships its "save" folder as a symbolic link does not get the
// engine to write where the link points: the documents folder is used.
TEST(HeadlessEngine, ASaveFolderThatIsALinkIsNotUsed) {
  testing::EngineHarness engine;
  const fs::path game = engine.game_dir();
  const fs::path outside = game.string() + "-pointed-at";
  const fs::path home = game.string() + "-home";
  fs::create_directories(outside);
  fs::create_directories(home / "Documents");
  fs::create_directory_symlink(outside, game / "save");
  const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string kept_config = config ? config : "";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  SetVerbose(true);
  ::testing::internal::CaptureStderr();
  engine.WriteSystemIni();
  engine.WriteText("start.txt", "// saves\nchapter main\n{\n #flag = 1;\n Exit();\n}\n");
  engine.Start();
  const int code = engine.WaitForExit();
  const std::string said = ::testing::internal::GetCapturedStderr();
  SetVerbose(false);
  setenv("HOME", kept_home.c_str(), 1);
  if (config) {
    setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing was written through the link";
  EXPECT_TRUE(fs::exists(home / "Documents" / game.filename() / "save" / "common" / "val.vmf"));
  EXPECT_NE(said.find("symbolic link"), std::string::npos) << said;
  fs::remove_all(outside);
  fs::remove_all(home);
}

}  // namespace
}  // namespace vm
