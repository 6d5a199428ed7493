// select and case with a stand-in for the choice buttons, and the system
// screens: EngineState 400, the game's processes waiting, and the return.
#include <algorithm>
#include <thread>

#include "flow_fixture.h"
#include "script/system_menu.h"

namespace vm::testing {
namespace {

std::mutex g_chosen_mutex;
std::string g_chosen;  // the button the player "clicks"

void Choose(const std::string& name) {
  std::lock_guard lock(g_chosen_mutex);
  g_chosen = name;
}

// The choice buttons as the test chooses them.
class ChoiceHost : public EngineScriptHost {
 public:
  bool ChoiceHitTest(ScriptProcess*, ScriptBlock*, const char* name, int) override {
    Log().Add(name);
    std::lock_guard lock(g_chosen_mutex);
    return g_chosen == name;
  }
};

ScriptHost* Choices() {
  static ChoiceHost host;
  return &host;
}

TEST_F(FlowTest, SelectWaitsForTheChosenCase) {
  Choose("");
  engine_.UseScriptHost(Choices());
  Run("chapter main\n{\n call_scene @->Ask;\n $after = 1;\n}\n"
      "scene Ask\n{\n $label = \"v\";\n $choice = \"none\";\n"
      " select\n {\n"
      "  case \"yes\": { $choice = \"yes\"; }\n"
      "  case $label: { $choice = \"var\"; }\n"
      "  case 1: { $choice = \"number\"; }\n"
      "  case plain: { $choice = \"plain\"; }\n"
      " }\n $left = 1;\n}\n");
  // Every pass tries each case with the scene's prefix; a bare number has no
  // text to name a button. A wake-up before the player acts (a start-up
  // event on a slow machine) makes one more pass of the same cases.
  std::vector<std::string> tried = Log().Take();
  const std::vector<std::string> pass = {"Ask/yes", "Ask/v", "Ask/plain"};
  ASSERT_FALSE(tried.empty());
  ASSERT_EQ(tried.size() % pass.size(), 0u);
  for (size_t i = 0; i < tried.size(); ++i) EXPECT_EQ(tried[i], pass[i % pass.size()]) << i;
  EXPECT_EQ(Text("$choice"), "none");
  EXPECT_EQ(Number("$after"), kMissing);

  Choose("Ask/v");
  Confirm();
  Settle();
  EXPECT_EQ(Text("$choice"), "var");
  EXPECT_EQ(Number("$left"), 1);
  EXPECT_EQ(Number("$after"), 1);
}

TEST_F(FlowTest, BreakLeavesTheSelectInsideAWhile) {
  Choose("");
  engine_.UseScriptHost(Choices());
  Run("chapter main\n{\n $rounds = 0;\n"
      " while ($rounds < 5)\n {\n  $rounds = $rounds + 1;\n"
      "  select\n  {\n   case \"go\": { $x = 1; }\n   break;\n  }\n }\n}\n");
  // The break after the cases leaves the select each round; the while goes on.
  EXPECT_EQ(Number("$rounds"), 5);
}

// The scene and the window as the system screens meet them, logged; the
// render thread runs unless told otherwise.
class MenuHost : public EngineScriptHost {
 public:
  explicit MenuHost(bool rendering) : rendering_(rendering) {}
  bool RenderRunning() override { return rendering_; }
  void SetInputMode(int mode) override { Log().Add("mode " + std::to_string(mode)); }
  void EnterSystemScreen() override { Log().Add("enter"); }
  void RestartClocks() override { Log().Add("restart clocks"); }
  void RedrawScreen() override { Log().Add("redraw"); }

 private:
  const bool rendering_;
};

// The game with a menu script (menu.txt, written by the test before it
// runs) and the logging host.
void UseMenu(EngineHarness& engine, bool rendering = true) {
  static MenuHost running(true), stopped(false);
  engine.UseScriptHost(rendering ? &running : &stopped);
  engine.WriteSystemIni("start.txt", "menu=menu.txt\n");
}

TEST_F(FlowTest, ASystemScreenRunsWhileTheGameWaits) {
  UseMenu(engine_);
  engine_.WriteText("menu.txt", "// menu\nchapter main\n{\n $in_menu = $SYSTEM_intrude;\n WaitKey();\n $menu_done = 1;\n}\n");
  Run("chapter main\n{\n WaitKey();\n $after = 1;\n}\n");
  Log().Take();
  {
    EngineThreadStandIn opener;  // as the window's thread would be
    ASSERT_TRUE(StartSystemScreen("menu", "$SYSTEM_menu_enable"));
  }
  Settle();
  EXPECT_EQ(GetEngineState(), kStateSystemScreen);
  EXPECT_EQ(Number("$in_menu"), 1);

  Confirm();  // the menu's own root
  Settle();
  EXPECT_EQ(Number("$menu_done"), 1);
  EXPECT_EQ(GetEngineState(), kStateRunning);
  EXPECT_EQ(Number("$SYSTEM_intrude"), 0);
  EXPECT_EQ(Number("$after"), kMissing) << "the game's key wait went on waiting";
  // The screen's end and the game's wait (woken by it) both restart the
  // clocks, in either order.
  std::vector<std::string> log = Log().Take();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"enter", "mode 0", "mode 3"}));
  std::sort(log.begin() + 3, log.end());
  EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.end()),
            (std::vector<std::string>{"redraw", "restart clocks", "restart clocks"}));

  Confirm();
  Settle();
  EXPECT_EQ(Number("$after"), 1);
}

TEST_F(FlowTest, ASystemScreenStopsTheClockOfAWait) {
  UseMenu(engine_);
  engine_.WriteText("menu.txt", "// menu\nchapter main\n{\n wait 300;\n}\n");
  Run("chapter main\n{\n WaitKey();\n $waiting = 1;\n wait 1000;\n $after = 1;\n}\n");
  const uint32_t start = TimeGetTime();
  {
    EngineThreadStandIn opener;  // holds the clock until the screen is open
    Confirm();
    // Until the script sits in its wait (the clock cannot move meanwhile).
    for (;;) {
      ClockSnapshot clock = GetClockSnapshot();
      if (Number("$waiting") == 1 && clock.blocked == clock.participants - 1) break;
      std::this_thread::yield();
    }
    ASSERT_TRUE(StartSystemScreen("menu", nullptr));
  }
  Settle();
  // 100 ms to open, 300 / 1.5 in the menu, 200 ms to close, then the whole
  // second of the game's wait.
  EXPECT_EQ(Number("$after"), 1);
  EXPECT_NEAR(TimeGetTime() - start, 1500, 30);
}

TEST_F(FlowTest, AResetFromASystemScreenRestartsTheGame) {
  UseMenu(engine_);
  engine_.WriteText("menu.txt", "// menu\nchapter main\n{\n Reset();\n}\n");
  Run("chapter main\n{\n $runs = $runs + 1;\n WaitKey();\n $after = $runs;\n}\n");
  {
    EngineThreadStandIn opener;
    ASSERT_TRUE(StartSystemScreen("menu", nullptr));
  }
  ASSERT_TRUE(engine_.Settle(20000));
  EXPECT_EQ(Number("$runs"), 2);
  EXPECT_EQ(GetEngineState(), kStateRunning);
  EXPECT_EQ(CurrentProcessRoot(), kNormalRoot) << "input goes to the game's root again";
  Confirm();
  Settle();
  EXPECT_EQ(Number("$after"), 2);
}

TEST_F(FlowTest, LockedMenuAndSkipModeKeepTheScreenShut) {
  UseMenu(engine_);
  engine_.WriteText("menu.txt", "// menu\nchapter main\n{\n $in_menu = 1;\n}\n");
  Run("chapter main\n{\n $SYSTEM_menu_lock = 1;\n WaitKey();\n}\n");
  {
    EngineThreadStandIn opener;
    EXPECT_FALSE(StartSystemScreen("menu", nullptr));
    EXPECT_FALSE(StartSystemScreen("close", nullptr)) << "no close script is configured";
    SetVariableNumber("$SYSTEM_menu_lock", 0);
    Settings().skip.store(1);
    EXPECT_FALSE(StartSystemScreen("menu", nullptr));
    EXPECT_EQ(Settings().skip.load(), 0) << "asking for a screen in skip mode only stops skipping";
  }
  Settle();
  EXPECT_EQ(GetEngineState(), kStateRunning);
  EXPECT_EQ(Number("$in_menu"), kMissing);
}

TEST_F(FlowTest, AScreenThatCannotOpenClearsItsEnableVariable) {
  UseMenu(engine_, false);
  engine_.WriteText("menu.txt", "// menu\nchapter main\n{\n}\n");
  Run("chapter main\n{\n $SYSTEM_menu_enable = 1;\n WaitKey();\n}\n");
  {
    EngineThreadStandIn opener;
    EXPECT_TRUE(StartSystemScreen("menu", "$SYSTEM_menu_enable"));
  }
  EXPECT_EQ(Number("$SYSTEM_menu_enable"), 0);
  EXPECT_EQ(GetEngineState(), kStateRunning);
}

}  // namespace
}  // namespace vm::testing
