// The window and the display inside a whole engine run on the headless
// backend: the start-up chain creates them, the player's keys reach them,
// and the shutdown chain remembers the window for the next run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/engine_state.h"
#include "app/input.h"
#include "app/window.h"
#include "render/display.h"
#include "scene/render_thread.h"
#include "script/variables.h"
#include "support/engine_harness.h"

namespace vm {
namespace {

// A game whose main waits for the player.
constexpr char kWaitingGame[] = "// test\nchapter main\n{\n\tWaitKey();\n}\n";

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
  engine.WriteText("start.txt", kWaitingGame);
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(engine.platform().Title(), "Demo");
  EXPECT_TRUE(DisplayInitialized());
  EXPECT_GE(engine.platform().PresentCount(), 1u);  // the first black frame
  EXPECT_EQ(InputMode(), kInputModePlay);  // set as the start script started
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
  engine.WriteText("start.txt", kWaitingGame);
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  engine.Key('F');
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(engine.Quit(), 0);
  const std::string memory = engine.game_dir() + "/save/window.ini";
  ASSERT_TRUE(std::filesystem::exists(memory));
  EXPECT_NE(ReadText(memory).find("full_screen=1"), std::string::npos) << ReadText(memory);

  // The same game folder again: the window returns to full screen when play starts.
  engine.platform().SetWindowLayout(WindowLayout::kWindowed);
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  EXPECT_TRUE(WindowFullScreen());
  EXPECT_EQ(engine.Quit(), 0);
}

// The keys reach the process code's system screens. No render thread runs
// in these runs, so a screen cannot open: its enable variable is cleared
// instead, unless the menu is locked, which leaves everything as it was.
TEST(EngineWindow, SaveKeyAsksTheProcessCodeForTheSaveScreen) {
  // The key waits with the render thread running, so an unlocked menu opens
  // the save screen; a locked one leaves everything as it was.
  struct Case {
    int menu_lock;
    double shown;
  } cases[] = {{0, 1}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu_lock ? "menu locked" : "menu unlocked");
    testing::EngineHarness engine;
    engine.WriteSystemIni("start.txt", "save=save.txt\n");
    engine.WriteText("save.txt", "// save screen\nchapter main\n{\n\t$shown = 1;\n}\n");
    engine.WriteText("start.txt", "// test\nchapter main\n{\n\t$shown = 0;\n\t$SYSTEM_menu_save_enable = 1;\n\t$SYSTEM_menu_lock = " +
                                      std::to_string(c.menu_lock) + ";\n\tWaitKey();\n}\n");
    engine.Start();
    ASSERT_TRUE(engine.Settle());
    engine.Key('S');
    ASSERT_TRUE(engine.Settle());
    double enable = -1, shown = -1;
    EXPECT_TRUE(FindVariableNumber("$SYSTEM_menu_save_enable", nullptr, &enable));
    EXPECT_EQ(enable, 1);
    FindVariableNumber("$shown", nullptr, &shown);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(GetEngineState(), kStateRunning);
    EXPECT_EQ(engine.Quit(), 0);
  }
}

// A game's own button asks for a screen with System("MENU:word"): the main
// window handles it as the key, with the key's conditions (the save lock).
TEST(EngineWindow, MenuWordsOfTheSystemCommandOpenTheScreensTheirKeysOpen) {
  struct Case {
    const char* word;
    int save_lock;
    double saves, configs;
  } cases[] = {{"save", 0, 1, 0}, {"SAVE", 1, 0, 0}, {"config", 0, 0, 1}, {"quit", 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + (c.save_lock ? " (save lock)" : ""));
    testing::EngineHarness engine;
    engine.WriteSystemIni("start.txt", "save=save.txt\nconfig=config.txt\n");
    engine.WriteText("save.txt", "// save screen\nchapter main\n{\n\t$saves = $saves + 1;\n}\n");
    engine.WriteText("config.txt", "// config screen\nchapter main\n{\n\t$configs = $configs + 1;\n}\n");
    // As a button bar does: a block of its own asks while the game waits.
    engine.WriteText("start.txt", "// test\nchapter main\n{\n\t$saves = 0;\n\t$configs = 0;\n\t$SYSTEM_save_lock = " +
                                      std::to_string(c.save_lock) +
                                      ";\n\tCreateProcess(\"bar\", 0, 0, 0, Ask);\n\tRequest(\"bar\", \"Start\");\n"
                                      "\tWaitKey();\n}\ncut Ask\n{\nbegin:\n\tWait(50);\n\tSystem(\"MENU:" +
                                      c.word + "\");\n}\n");
    engine.Start();
    ASSERT_TRUE(engine.Settle());
    auto number = [&](const char* name) {
      auto value = engine.Variable(name);
      return value ? value->number : -1.0;
    };
    EXPECT_EQ(number("$saves"), c.saves);
    EXPECT_EQ(number("$configs"), c.configs);
    EXPECT_EQ(GetEngineState(), kStateRunning);
    EXPECT_EQ(engine.Quit(), 0);
  }
}

// A text waiting for a click when a system screen closes runs the scene
// again at once: the keys that need the running scene (Space, the right
// button) work after any number of screens.
TEST(EngineWindow, ATextWaitingForAClickRunsTheSceneAgainAfterEachSystemScreen) {
  testing::EngineHarness engine;
  engine.WriteSystemIni("start.txt", "config=config.txt\n");
  engine.WriteText("config.txt", "// config screen\nchapter main\n{\n\t$screens = $screens + 1;\n}\n");
  engine.WriteText("start.txt", "// test\nchapter main\n{\n\t$screens = 0;\n"
                                "\tCreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
                                "\tLoadText(\"start.txt\", \"story\", 800, 600);\n"
                                "\tWaitAction(\"win\");\n"
                                "<PRE story>\n[win]Hello<K>World\n</PRE>\n}\n");
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    engine.Key('C');
    ASSERT_TRUE(engine.Settle());
    auto screens = engine.Variable("$screens");
    ASSERT_TRUE(screens);
    EXPECT_EQ(screens->number, i) << "the screen opened: the scene ran when the key came";
    EXPECT_TRUE(RenderRunning()) << "the text waits for the click with the scene stopped";
  }
  EXPECT_EQ(engine.Quit(), 0);
}

// The player's keys and the right button in a real run: the input handlers
// ask the running scene, which runs while the script waits for a key.
TEST(EngineWindow, CtrlSpaceEscapeAndTheRightButtonReachTheRunningScene) {
  testing::EngineHarness engine;
  engine.WriteSystemIni("start.txt", "menu=menu.txt\nclose=close.txt\n");
  engine.WriteText("menu.txt", "// menu screen\nchapter main\n{\n\t$menus = $menus + 1;\n}\n");
  engine.WriteText("close.txt", "// close screen\nchapter main\n{\n\t$closes = $closes + 1;\n}\n");
  // In skip mode WaitKey returns at once; the timed wait keeps the loop
  // from spinning while Ctrl is held.
  engine.WriteText("start.txt",
                   "// test\nchapter main\n{\n\t#SYSTEM_skip_absolute = 1;\n\t$menus = 0;\n\t$closes = 0;\n"
                   "\twhile (1)\n\t{\n\t\tWaitKey();\n\t\tWait(1000);\n\t}\n}\n");
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  auto number = [&](const char* name) {
    auto value = engine.Variable(name);
    return value ? value->number : -1.0;
  };
  // Skip mode keeps scripts from settling; it is watched in real time.
  auto becomes = [&](const char* name, double want) {
    for (int i = 0; i < 1000 && number(name) != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return number(name) == want;
  };

  engine.KeyDown(0x11);  // Ctrl held: skip mode
  EXPECT_TRUE(becomes("$SYSTEM_skip", 1));
  engine.KeyUp(0x11);
  EXPECT_TRUE(becomes("$SYSTEM_skip", 0));
  ASSERT_TRUE(engine.Settle());

  engine.Key(0x20);  // Space: the text windows hide
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(number("$SYSTEM_text_erase"), 1);
  engine.Key(0x20);
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(number("$SYSTEM_text_erase"), 0);

  engine.RightClick(400, 300);  // the menu screen
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(number("$menus"), 1);
  EXPECT_EQ(GetEngineState(), kStateRunning);
  engine.Key(0x1B);  // Escape: the close screen
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(number("$closes"), 1);
  EXPECT_EQ(GetEngineState(), kStateRunning);

  EXPECT_EQ(engine.Quit(), 0);
}

}  // namespace
}  // namespace vm
