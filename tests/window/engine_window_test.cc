// The window and the display inside a whole engine run on the headless
// backend: the start-up chain creates them, the player's keys reach them,
// and the shutdown chain remembers the window for the next run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/engine_state.h"
#include "app/input.h"
#include "app/window.h"
#include "render/display.h"
#include "support/engine_harness.h"

namespace vm {
namespace {

// Archives mount once per process; these runs read loose files only, so
// that several runs fit in one test.
EngineParts LooseFileParts() {
  EngineParts parts = DefaultEngineParts();
  parts.mount_archives = nullptr;
  return parts;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EngineWindow, TheStartUpChainMakesTheWindowAndTheKeysReachIt) {
  testing::EngineHarness engine;
  // [ウィンドウ] title=Demo
  engine.WriteSystemIni("start.txt", "[\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45]\ntitle=Demo\n");
  engine.WriteText("start.txt", "chapter main\n{\n}\n");
  engine.Start(LooseFileParts());
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(engine.platform().Title(), "Demo");
  EXPECT_TRUE(DisplayInitialized());
  EXPECT_GE(engine.platform().PresentCount(), 1u);  // the first black frame
  // The game's script sets play mode when it starts.
  SetInputMode(kInputModePlay);
  engine.Key('F');
  ASSERT_TRUE(engine.Settle());
  EXPECT_TRUE(WindowFullScreen());
  EXPECT_EQ(engine.platform().GetWindowLayout(), WindowLayout::kFullScreenDesktop);
  EXPECT_EQ(engine.Quit(), 0);
  EXPECT_FALSE(DisplayInitialized());
}

TEST(EngineWindow, ANextRunComesBackFullScreen) {
  testing::EngineHarness engine;
  engine.WriteSystemIni();
  engine.WriteText("start.txt", "chapter main\n{\n}\n");
  engine.Start(LooseFileParts());
  ASSERT_TRUE(engine.Settle());
  SetInputMode(kInputModePlay);
  engine.Key('F');
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(engine.Quit(), 0);
  const std::string memory = engine.game_dir() + "/save/window.ini";
  ASSERT_TRUE(std::filesystem::exists(memory));
  EXPECT_NE(ReadText(memory).find("full_screen=1"), std::string::npos) << ReadText(memory);

  // The same game folder again: the window returns to full screen when play starts.
  engine.platform().SetWindowLayout(WindowLayout::kWindowed);
  engine.Start(LooseFileParts());
  ASSERT_TRUE(engine.Settle());
  EXPECT_FALSE(WindowFullScreen());
  SetInputMode(kInputModePlay);
  ASSERT_TRUE(engine.Settle());
  EXPECT_TRUE(WindowFullScreen());
  EXPECT_EQ(engine.Quit(), 0);
}

}  // namespace
}  // namespace vm
