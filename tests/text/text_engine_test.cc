// Text windows played by the whole engine, headless and in-process: a text
// block revealed into its window, its click waits answered with clicks, and
// CreateText's windows.
#include <gtest/gtest.h>

#include <string>

#include "render/png_write.h"
#include "scene/engine_scene_fixture.h"
#include "scene/waiting_icon.h"
#include "scene/scene_object.h"
#include "scene/scene_text.h"
#include "scene/scene_tree.h"
#include "core/sync.h"
#include "core/system_settings.h"
#include "script/variables.h"
#include "support/engine_harness.h"

namespace vm::testing {
namespace {

class TextEngineTest : public EngineSceneTest {
 protected:
  void Run(const std::string& script) {
    engine_.WriteText("start.txt", "// test\n" + script);
    engine_.Start();
    Settle();
  }
  void Settle() { ASSERT_TRUE(engine_.Settle()) << "the engine did not settle"; }
  void Post(MessageType type, int x = 0, int y = 0, int key = 0) {
    WindowMessage m;
    m.type = type;
    m.x = x;
    m.y = y;
    m.key = key;
    engine_.platform().PostMessage(m);
    Settle();
  }
  void Click() {
    Post(MessageType::LButtonDown, 10, 10);
    Post(MessageType::LButtonUp, 10, 10);
  }
  // Pixels of the frame inside the rectangle that are not the background.
  int Inked(int x0, int y0, int x1, int y1, uint32_t background) {
    const std::vector<uint32_t> frame = engine_.Frame();
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += (frame[static_cast<size_t>(y) * 800 + x] & 0xFFFFFF) != (background & 0xFFFFFF);
    return n;
  }
};

TEST_F(TextEngineTest, ATextBlockIsRevealedAndItsClickWaitsAnswered) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " LoadText(\"start.txt\", \"story\", 800, 600);\n"
      " WaitAction(\"win\");\n"
      " $done = 1;\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[win]Hello<K>World\n"
      "</PRE>\n"
      "}\n");
  EXPECT_GT(Inked(0, 0, 200, 40, 0xFF0000FFu), 20) << "the first line is shown";
  EXPECT_FALSE(engine_.Variable("$done")) << "the script waits for the text";
  Click();
  EXPECT_EQ(engine_.VariableText("$done").value_or(""), "1");
}

// The game's click-wait icons: a series of two line icons and one page
// icon, drawn as solid squares.
class TextIconTest : public TextEngineTest {
 protected:
  void SetUp() override {
    TextEngineTest::SetUp();
    Square("icon00.png", 0xFFFF0000u);
    Square("icon01.png", 0xFF00FF00u);
    Square("page0.png", 0xFFFFFF00u);
    engine_.WriteSystemIni("start.txt", "[\x83\x41\x83\x43\x83\x52\x83\x93]\r\nicon_line=icon%02d.png#2\r\nicon_page=page%d.png#1\r\n");
  }
  void Square(const std::string& name, uint32_t colour) {
    std::vector<uint32_t> pixels(8 * 8, colour);
    std::string error;
    ASSERT_TRUE(WritePng(engine_.game_dir() + "/" + name, pixels.data(), 8, 8, true, &error)) << error;
  }
  uint32_t IconPixel() {
    const WaitingIcon& icon = WaitingIconOf(kSceneFamily);
    return Pixel(icon.x + 4, icon.y + 4) & 0xFFFFFF;
  }
};

// The engine settles at a click wait once the icon is fully shown, also
// when its series goes on cycling; a page end shows the page icon.
TEST_F(TextIconTest, ClickWaitsSettleWithTheirIconFullyShown) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " LoadText(\"start.txt\", \"story\");\n"
      " WaitAction(\"win\");\n"
      " $done = 1;\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[win]Hello<K>World\n"
      "\n"
      "Next\n"
      "</PRE>\n"
      "}\n");
  {
    SceneGuard guard;
    EXPECT_EQ(WaitingIconOf(kSceneFamily).alpha, 255);
    EXPECT_EQ(WaitingIconOf(kSceneFamily).pictures.size(), 2u);
  }
  const uint32_t line = IconPixel();
  EXPECT_TRUE(line == 0xFF0000u || line == 0x00FF00u) << std::hex << line;
  Click();
  EXPECT_EQ(IconPixel(), 0xFFFF00u) << "the page icon at the page end";
  EXPECT_FALSE(engine_.Variable("$done"));
  Click();
  EXPECT_EQ(engine_.VariableText("$done").value_or(""), "1");
  EXPECT_GT(Inked(0, 0, 60, 30, 0xFF0000FFu), 0) << "the new page shows its text";
}

TEST_F(TextEngineTest, CreateTextWindowsAndBadSizes) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " CreateText(\"label\", 5, 100, 200, AUTO, auto, \"Label<BR>two\");\n"
      " CreateText(\"bad\", 5, 100, 300, wide, 20, \"never\");\n"
      " CreateText(\"tiny\", 5, 400, 300, 200, 1, \"cut away\");\n"
      " WaitAction(\"label\");\n"
      " $w = ImageHorizon(\"label\");\n"
      " $h = ImageVertical(\"label\");\n"
      " WaitKey();\n"
      "}\n");
  EXPECT_GT(Inked(100, 200, 200, 260, 0xFF0000FFu), 20) << "both lines of the AUTO window are shown";
  EXPECT_GT(std::stod(engine_.VariableText("$w").value_or("0")), 20);
  EXPECT_GT(std::stod(engine_.VariableText("$h").value_or("0")), 2 * 16 + 16);
  EXPECT_EQ(Inked(100, 300, 300, 340, 0xFF0000FFu), 0) << "a size that is no number makes nothing";
  SceneGuard guard;
  EXPECT_EQ(FindObjectAnyRoot("bad"), nullptr);
  EXPECT_NE(FindObjectAnyRoot("tiny"), nullptr) << "a window too low for its text stays empty";
}

// Entries in file order; "<?>" continues the next entry at the pen; the
// statements in a text run when the reveal reaches them; a value shows the
// variable.
TEST_F(TextEngineTest, EntriesContinueRunStatementsAndShowValues) {
  Run("chapter main\n{\n"
      " #count = 7;\n"
      " SetBaseTextInterval(200);\n"
      " LoadText(\"start.txt\", \"story\", 800, 600, NULL, NULL);\n"
      " WaitAction(\"*\");\n"
      " $x1 = ImageHorizon(\"one\");\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[one]ab<?>\n"
      "[two]c{ $seen = #count; }d<VALUE NAME=#count><K>\n"
      "</PRE>\n"
      "}\n");
  {
    SceneGuard guard;
    SceneObject* one = FindObjectAnyRoot("one");
    SceneObject* two = FindObjectAnyRoot("two");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->x, 0);
    EXPECT_GT(two->x, 10) << "the second entry goes on after the first";
    EXPECT_EQ(two->y, one->y);
  }
  EXPECT_EQ(engine_.VariableText("$seen").value_or(""), "7");
  EXPECT_EQ(engine_.VariableText("$SYSTEM_text_interval").value_or(""), "200");
}

// How long (engine time, on the virtual clock) a run takes that reveals a
// text of `count` letters at a play speed and text speed, up to the wait
// after it; everything else in the run is the same for every count.
class RevealTimeTest : public ::testing::Test {
 protected:
  static uint32_t RunTime(int count, int play_speed, int text_speed) {
    ClearTable(VariableTable::kGlobal);
    ClearTable(VariableTable::kLocal);
    SetSystemSettingDefaults(Settings());
    EngineHarness engine;
    engine.WriteSystemIni();
    engine.WriteText("start.txt", "// t\nchapter main\n{\n #SYSTEM_play_speed = " + std::to_string(play_speed) +
                                      ";\n #SYSTEM_text_speed = " + std::to_string(text_speed) +
                                      ";\n LoadText(\"start.txt\", \"s\");\n WaitAction(\"w\");\n"
                                      " WaitKey();\n<PRE s>\n[w]" + std::string(static_cast<size_t>(count), 'a') +
                                      "\n</PRE>\n}\n");
    const uint32_t before = TimeGetTime();
    engine.Start();
    EXPECT_TRUE(engine.Settle());
    const uint32_t after = TimeGetTime();
    {
      SceneGuard guard;
      const SceneObject* w = FindObjectAnyRoot("w");
      EXPECT_TRUE(w && w->slots[kSlotTextProgress] == SlotRoutine::kTextFinished) << "the text was revealed";
    }
    engine.Quit();
    return after - before;
  }
  // Twenty letters more: the cost of those twenty alone.
  static int TwentyMore(int play_speed, int text_speed) {
    const int longer = static_cast<int>(RunTime(40, play_speed, text_speed));
    const int shorter = static_cast<int>(RunTime(20, play_speed, text_speed));
    return longer - shorter;
  }
};

// 30 ms x text speed / 1000 per letter, divided by the play-speed factor;
// frames of 16 ms make the end come up to one frame late.
TEST_F(RevealTimeTest, LettersComeAtTheTextSpeedScaledByThePlaySpeed) {
  struct Case {
    int play_speed, text_speed, ms;
  } cases[] = {{3, 500, 300}, {3, 1000, 600}, {5, 1000, 300}, {1, 500, 600}};
  for (const Case& c : cases) {
    const int ms = TwentyMore(c.play_speed, c.text_speed);
    EXPECT_NEAR(ms, c.ms, 17) << "play speed " << c.play_speed << ", text speed " << c.text_speed;
  }
}

// The reveal on the held clock, stopped at chosen moments after the text
// starts (its wait resumes the frames): characters shown at play speed 3
// with text speed 500 and 1000.
class RevealMomentTest : public TextEngineTest {
 protected:
  // prelude: statements before the text; target: the text's name.
  void Begin(int text_speed, const std::string& prelude = "", const std::string& target = "w") {
    target_ = target;
    engine_.WriteText("start.txt", "// t\nchapter main\n{\n #SYSTEM_text_speed = " + std::to_string(text_speed) +
                                       ";\n" + prelude + " LoadText(\"start.txt\", \"s\");\n WaitAction(\"" +
                                       target + "\");\n WaitKey();\n<PRE s>\n[" + target + "]" +
                                       std::string(40, 'a') + "\n</PRE>\n}\n");
    engine_.Start();
    ASSERT_TRUE(engine_.Advance(0));
    start_ = engine_.Now();
  }
  int ShownAt(uint32_t t) {
    EXPECT_TRUE(engine_.Advance(start_ + t - engine_.Now()));
    SceneGuard guard;
    const SceneObject* w = FindObjectAnyRoot(target_.c_str());
    return w ? RevealedCharacters(*w) : -1;
  }
  uint32_t start_ = 0;
  std::string target_;
};

// Frames come every 16 ms from the start; by the frame at f the characters
// that f ms pay for are shown: 30 ms x text speed / 1000 each at play speed
// 3 (factor 1), the rest of the time carried to the next.
int DueAt(uint32_t t, int per_character) { return static_cast<int>(t / 16 * 16 / per_character); }

TEST_F(RevealMomentTest, CharactersShownAtPlaySpeed3) {
  Begin(500);
  for (uint32_t t : {0u, 15u, 16u, 31u, 32u, 100u, 160u, 300u, 600u, 700u}) {
    EXPECT_EQ(ShownAt(t), std::min(DueAt(t, 15), 40)) << t << " ms";
  }
}

TEST_F(RevealMomentTest, CharactersShownAtTextSpeed1000) {
  Begin(1000);
  for (uint32_t t : {0u, 16u, 31u, 32u, 100u, 160u, 300u, 1200u, 1300u}) {
    EXPECT_EQ(ShownAt(t), std::min(DueAt(t, 30), 40)) << t << " ms";
  }
}

}  // namespace
}  // namespace vm::testing
namespace vm::testing {
namespace {

// A window inside a frame, with a colour plane and a text, moved while the
// text reveals: both go with it, the colour is drawn, and the text keeps
// its rate (15 ms a letter).
TEST_F(TextEngineTest, AWindowMovedWhileItsTextRevealsCarriesItsChildren) {
  engine_.WriteText("start.txt", "// t\nchapter main\n{\n"
                                 " CreateColor(\"f\", 9, 16, 396, 760, 180, BLUE);\n"
                                 " CreateWindow(\"f/win\", 10, @44, @36, 680, 132, TRUE);\n"
                                 " CreateColor(\"f/win/c\", 11, @10, @10, 50, 50, RED);\n"
                                 " LoadText(\"start.txt\", \"s\", 680, 132);\n"
                                 " Move(\"f\", 1000, @0, @-300, NULL, TRUE);\n"
                                 " WaitAction(\"f/win/w\");\n WaitKey();\n<PRE s>\n[f/win/w]" +
                                     std::string(100, 'a') + "\n</PRE>\n}\n");
  engine_.Start();
  ASSERT_TRUE(engine_.Advance(0));
  const uint32_t start = engine_.Now();
  for (uint32_t t : {100u, 500u, 900u, 1200u}) {
    ASSERT_TRUE(engine_.Advance(start + t - engine_.Now()));
    const std::vector<uint32_t> frame = engine_.Frame();
    SceneGuard guard;
    const SceneObject* text = FindObjectAnyRoot("f/win/w");
    const SceneObject* window = FindObjectAnyRoot("f/win");
    const SceneObject* colour = FindObjectAnyRoot("f/win/c");
    ASSERT_TRUE(text && window && colour);
    // (the move's wait ending and WaitAction's beginning may cost a frame)
    EXPECT_NEAR(RevealedCharacters(*text), static_cast<int>(t / 16 * 16 / 15), 1) << t << " ms";
    EXPECT_EQ(text->y, window->y) << t << " ms";
    EXPECT_EQ(colour->y, window->y + 10) << t << " ms";
    EXPECT_EQ(frame[static_cast<size_t>(colour->y + 25) * 800 + colour->x + 25] & 0xFFFFFF, 0xFF0000u) << t << " ms";
  }
}

}  // namespace
}  // namespace vm::testing
