// The backlog in a whole engine on the headless backend: what the game
// writes lands in the stream, the wheel opens the backlog screen (its script
// as a system-menu script), the lines are drawn at their places, and the
// screen closes by a right click or by scrolling past the newest line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/cp932.h"
#include "core/diagnostics.h"
#include "core/engine_state.h"
#include "core/sync.h"
#include "core/system_settings.h"
#include "scene/scene_host.h"
#include "scene/scene_requests.h"
#include "script/script_host.h"
#include "script/variables.h"
#include "app/autoplay.h"
#include "platform/headless/headless_platform.h"
#include "render/picture.h"
#include "render/png_write.h"
#include "sound/sound_test_util.h"
#include "support/engine_harness.h"
#include "text/backlog.h"
#include "text/font_engine.h"

namespace vm {
namespace {

// [バックログ] script=backlog.txt
constexpr char kBacklogIni[] = "[\x83\x6f\x83\x62\x83\x4e\x83\x8d\x83\x4f]\nscript=backlog.txt\n";

// Thirty lines "L00" ... "L29", then the game waits.
std::string Game() {
  std::string script = "// game\nchapter main\n{\n";
  for (int i = 0; i < 30; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, " SetBacklog(\"L%02d\", NULL, NULL);\n", i);
    script += line;
  }
  return script + " WaitKey();\n $after = 1;\n}\n";
}

// The screen stays while $SYSTEM_backlog_enable does; a change of the
// variable wakes its select.
constexpr char kBacklogScript[] =
    "// backlog\nchapter main\n{\n $SYSTEM_backlog_enable = 1;\n $opened = $opened + 1;\n"
    " CreateBacklog(\"log\", 10);\n"
    " CreateScrollbar(\"bar\", 20, 630, 100, 630, 480, 1000, \"VERTICAL\", \"knob.bmp\");\n"
    " SetScrollbar(\"bar\", \"log\");\n"
    " while ($SYSTEM_backlog_enable != 0)\n {\n  select\n  {\n   case \"bar\": { $dragged = $dragged + 1; }\n"
    "   if ($SYSTEM_backlog_enable == 0) { break; }\n  }\n }\n $closed = $closed + 1;\n}\n";

// The rows of the backlog area holding lit pixels, as runs [top, bottom).
std::vector<std::pair<int, int>> LitRows(const std::vector<uint32_t>& frame, int x0, int x1) {
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int y = 0; y <= 600; ++y) {
    bool lit = false;
    for (int x = x0; y < 600 && x < x1 && !lit; ++x) lit = (frame[static_cast<size_t>(y) * 800 + x] & 0xFFFFFF) != 0;
    if (lit && start < 0) start = y;
    if (!lit && start >= 0) {
      runs.emplace_back(start, y);
      start = -1;
    }
  }
  return runs;
}

// A 16 x 16 BMP of one colour (0xRRGGBB).
std::string SolidBmp(uint32_t rgb) {
  const int w = 16, h = 16, row = w * 3, size = 54 + row * h;
  std::string b(static_cast<size_t>(size), '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(at + i)] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(size));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  b[26] = 1;
  b[28] = 24;
  for (int i = 54; i < size; i += 3) {
    b[static_cast<size_t>(i)] = static_cast<char>(rgb);
    b[static_cast<size_t>(i + 1)] = static_cast<char>(rgb >> 8);
    b[static_cast<size_t>(i + 2)] = static_cast<char>(rgb >> 16);
  }
  return b;
}

double Number(testing::EngineHarness& engine, const char* name) {
  auto v = engine.Variable(name);
  return v ? v->number : -1;
}

class BacklogEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.WriteSystemIni("start.txt", kBacklogIni);
    engine_.WriteText("start.txt", Game());
    engine_.WriteText("backlog.txt", kBacklogScript);
    engine_.WriteFile("knob.bmp", SolidBmp(0x808080));
    engine_.Start();
    ASSERT_TRUE(engine_.Settle());
  }
  testing::EngineHarness engine_;
};

TEST_F(BacklogEngine, TheWheelOpensTheScreenAndTheLinesAreDrawnInPlace) {
  EXPECT_EQ(BacklogLineCount(), 30);
  EXPECT_EQ(GetEngineState(), kStateRunning);

  engine_.Wheel(1);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(GetEngineState(), kStateSystemScreen);
  EXPECT_EQ(Number(engine_, "$opened"), 1);
  EXPECT_TRUE(BacklogActive());

  // Seventeen lines, the first at 100, one every 24 pixels, the text from x
  // 120 on and nothing left of it (no icons).
  const std::vector<uint32_t> frame = engine_.Frame();
  const auto rows = LitRows(frame, 120, 614);
  ASSERT_EQ(rows.size(), 17u);
  for (size_t i = 0; i < rows.size(); ++i) {
    const int top = 100 + static_cast<int>(i) * 24;
    EXPECT_GE(rows[i].first, top) << i;
    EXPECT_LE(rows[i].second, top + 24) << i;
  }
  EXPECT_TRUE(LitRows(frame, 0, 120).empty());
  EXPECT_DOUBLE_EQ(Host().ScrollbarValue("bar"), 1.0) << "the knob at the newest text";

  // Text shown while the screen is open is not recorded.
  BacklogCharacter('x');
  EXPECT_EQ(BacklogLineCount(), 30);
  EXPECT_EQ(BacklogColumn(), 0);

  // The wheel scrolls one line towards older text, at most until the first
  // line is at the top.
  for (int i = 0; i < 20; ++i) engine_.Wheel(1);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(BacklogScroll(), 13);
  EXPECT_EQ(BacklogMaxScroll(), 13);
  EXPECT_EQ(Number(engine_, "$opened"), 1) << "the open screen is not opened again";
  const auto scrolled = LitRows(engine_.Frame(), 120, 614);
  ASSERT_EQ(scrolled.size(), 17u);
  for (size_t i = 0; i < scrolled.size(); ++i) {  // after a step the lines settle back at 100
    EXPECT_GE(scrolled[i].first, 100 + static_cast<int>(i) * 24) << i;
    EXPECT_LE(scrolled[i].second, 124 + static_cast<int>(i) * 24) << i;
  }
  EXPECT_DOUBLE_EQ(Host().ScrollbarValue("bar"), 0.0) << "the knob at the oldest text";

  // A right click asks the screen to close; its script ends, and the game
  // goes on waiting.
  engine_.RightClick(400, 300);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(Number(engine_, "$closed"), 1);
  EXPECT_EQ(GetEngineState(), kStateRunning);
  EXPECT_FALSE(BacklogActive());
  EXPECT_EQ(Number(engine_, "$after"), -1);
}

TEST_F(BacklogEngine, ScrollingPastTheNewestLineCloses) {
  engine_.Wheel(1);
  ASSERT_TRUE(engine_.Settle());
  ASSERT_EQ(GetEngineState(), kStateSystemScreen);
  engine_.Key(33);  // Page Up: a page towards older text, as far as the first line
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(BacklogScroll(), 13);
  {
    ClockParticipant as_a_button;
    EXPECT_TRUE(Kinds().backlog.ScrollbarStep(static_cast<int>(ScrollStep::kNext)));  // a page newer
  }
  EXPECT_EQ(BacklogScroll(), 0);
  engine_.Wheel(1);
  ASSERT_TRUE(engine_.Settle());
  ASSERT_EQ(BacklogScroll(), 1);
  {
    ClockParticipant as_a_button;
    EXPECT_TRUE(Kinds().backlog.ScrollbarStep(static_cast<int>(ScrollStep::kIncrement)));
    EXPECT_EQ(BacklogScroll(), 0);
    EXPECT_TRUE(BacklogActive());
    EXPECT_TRUE(Kinds().backlog.ScrollbarStep(static_cast<int>(ScrollStep::kIncrement)));
  }
  ASSERT_TRUE(engine_.Settle());
  EXPECT_FALSE(BacklogActive());
  EXPECT_EQ(Number(engine_, "$closed"), 1);
  EXPECT_EQ(GetEngineState(), kStateRunning);
}

// The knob is pressed, dragged and let go: the first shown line follows it
// (the top of the track the oldest text, its end the newest), a drag past
// either end stops there, and a drag to the end does not close the screen.
TEST_F(BacklogEngine, DraggingTheKnobScrollsTheLines) {
  engine_.Wheel(1);
  ASSERT_TRUE(engine_.Settle());
  ASSERT_EQ(GetEngineState(), kStateSystemScreen);
  ASSERT_EQ(BacklogMaxScroll(), 13);
  // The track runs from y 100 to 480 (381 points); the knob starts at its end.
  PostButtonDown(engine_.platform(), 638, 488, false);
  ASSERT_TRUE(engine_.Settle());
  struct Step {
    int y;
    int32_t scroll;  // 13 - round(index * 13 / 380)
  };
  for (const Step& step : {Step{290, 6}, Step{100, 13}, Step{43, 13}, Step{395, 3}, Step{590, 0}, Step{200, 10}}) {
    WindowMessage held;  // a move with the left button down
    held.type = MessageType::MouseMove;
    held.x = 638;
    held.y = step.y;
    held.buttons = kMouseButtonLeft;
    engine_.platform().PostMessage(held);
    ASSERT_TRUE(engine_.Settle());
    EXPECT_EQ(BacklogScroll(), step.scroll) << "knob dragged to y " << step.y;
    EXPECT_TRUE(BacklogActive());
  }
  PostButtonUp(engine_.platform(), 638, 200, false);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(Number(engine_, "$dragged"), 1) << "letting go reports the scrollbar as chosen";
  // Let go, the knob no longer drives the lines; the lines drive the knob.
  engine_.Move(638, 470);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(BacklogScroll(), 10);
  engine_.Wheel(1);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(BacklogScroll(), 11);
  EXPECT_NEAR(Host().ScrollbarValue("bar"), 2.0 / 13.0, 1.0 / 380);
  // The first line shown is the one the drag left at the top.
  const std::vector<BacklogSlot> slots = BacklogSlots();
  ASSERT_EQ(slots.size(), 17u);
  EXPECT_EQ(slots[0].y, 100);
}

// A one-line step is drawn first 12 pixels towards where the lines come
// from (88 for older text, 112 for newer) for one frame, then at 100.
TEST_F(BacklogEngine, AOneLineStepStartsTwelvePixelsAway) {
  engine_.Wheel(1);
  ASSERT_TRUE(engine_.Settle());
  ASSERT_EQ(GetEngineState(), kStateSystemScreen);
  // The first line's top as drawn, every 2 ms: each top in turn and how
  // long it stayed.
  struct Run {
    int32_t top;
    int ms;
  };
  auto tops_after = [&](auto input) {
    std::vector<Run> runs;
    auto sample = [&](int ms) {
      const std::vector<BacklogSlot> slots = BacklogSlots();
      const int32_t top = slots.empty() ? -1 : slots[0].y;
      if (runs.empty() || runs.back().top != top) runs.push_back({top, 0});
      runs.back().ms += ms;
    };
    sample(0);
    input();
    for (int ms = 0; ms < 80; ms += 2) {
      EXPECT_TRUE(engine_.Advance(2));
      sample(2);
    }
    std::vector<int32_t> tops;
    for (const Run& run : runs) tops.push_back(run.top);
    if (runs.size() == 3) {
      EXPECT_GE(runs[1].ms, 8) << "the offset stays for a frame (16 ms at 1.5 times the speed)";
    }
    return tops;
  };
  EXPECT_EQ(tops_after([&] { engine_.Wheel(1); }), (std::vector<int32_t>{100, 88, 100}));
  EXPECT_EQ(BacklogScroll(), 1);
  EXPECT_EQ(tops_after([&] { engine_.KeyDown(40); }), (std::vector<int32_t>{100, 112, 100}));  // Down: a step newer
  engine_.KeyUp(40);
  EXPECT_EQ(BacklogScroll(), 0);
  EXPECT_EQ(tops_after([&] { engine_.Key(33); }), (std::vector<int32_t>{100})) << "a page is drawn in place";
  EXPECT_EQ(BacklogScroll(), 13);
}

TEST_F(BacklogEngine, TheBacklogCommandOpensAndClosesIt) {
  engine_.Key('B');
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(GetEngineState(), kStateSystemScreen);
  EXPECT_EQ(Number(engine_, "$opened"), 1);
  engine_.Key('B');
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(GetEngineState(), kStateRunning);
  EXPECT_EQ(Number(engine_, "$closed"), 1);
  EXPECT_FALSE(BacklogActive());
}

TEST_F(BacklogEngine, TheLockAndSkipModeRefuse) {
  {
    ClockParticipant as_the_window;
    Settings().skip.store(1);
    EXPECT_FALSE(Kinds().backlog.WheelUp());
    Settings().skip.store(0);
    SetVariableNumber("$SYSTEM_backlog_lock", 1);
    EXPECT_FALSE(Kinds().backlog.WheelUp());
    EXPECT_FALSE(Kinds().backlog.Enabled());
    SetVariableNumber("$SYSTEM_backlog_lock", 0);
    EXPECT_TRUE(Kinds().backlog.Enabled());
  }
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(GetEngineState(), kStateRunning);
  EXPECT_EQ(Number(engine_, "$opened"), -1);
}

// A button of the game's own (its text window's button bar) opens the
// backlog by setting $SYSTEM_backlog_enable; the screen closes back into the
// game's select. Refused (the lock), the variable goes back to 0 and the
// game goes on.
TEST(BacklogEngineButton, AGameScriptOpensTheBacklogBySettingItsVariable) {
  testing::EngineHarness engine;
  engine.WriteSystemIni("start.txt", kBacklogIni);
  std::string game = Game();
  game.resize(game.find(" WaitKey();"));
  auto button = [](const char* name, int x) {
    std::string b = std::string(" CreateChoice(\"") + name + "\");\n";
    for (const char* state : {"MouseUsual", "MouseOver", "MouseLeave", "MouseClick"})
      b += std::string(" CreateColor(\"") + name + "/" + state + "/p\", 50, " + std::to_string(x) +
           ", 560, 60, 30, #406080);\n";
    return b;
  };
  game += button("log", 600) + button("locked", 700) +
          " while (1)\n {\n  select\n  {\n"
          "   case \"log\": { $asked = $asked + 1; $SYSTEM_backlog_enable = 1; }\n"
          "   case \"locked\": { $SYSTEM_backlog_lock = 1; $SYSTEM_backlog_enable = 1; $refused = 1; }\n"
          "  }\n }\n}\n";
  engine.WriteText("start.txt", game);
  engine.WriteText("backlog.txt", kBacklogScript);
  engine.WriteFile("knob.bmp", SolidBmp(0x808080));
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  ASSERT_EQ(GetEngineState(), kStateRunning);

  ASSERT_TRUE(ClickSettled(engine.platform(), 630, 575, false, 10000));
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(Number(engine, "$asked"), 1);
  EXPECT_EQ(GetEngineState(), kStateSystemScreen);
  EXPECT_EQ(Number(engine, "$opened"), 1);
  EXPECT_TRUE(BacklogActive());
  EXPECT_EQ(LitRows(engine.Frame(), 120, 614).size(), 17u) << "the lines are drawn";

  engine.RightClick(400, 300);
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(Number(engine, "$closed"), 1);
  EXPECT_EQ(GetEngineState(), kStateRunning);
  EXPECT_EQ(Number(engine, "$SYSTEM_backlog_enable"), 0);

  // Back in the game's select: the button opens it again.
  ASSERT_TRUE(ClickSettled(engine.platform(), 630, 575, false, 10000));
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(Number(engine, "$asked"), 2);
  EXPECT_EQ(Number(engine, "$opened"), 2);
  engine.Wheel(-1);  // wheel towards the player: past the newest line, closed
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(GetEngineState(), kStateRunning);
  EXPECT_EQ(Number(engine, "$closed"), 2);

  ASSERT_TRUE(ClickSettled(engine.platform(), 730, 575, false, 10000));
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(Number(engine, "$refused"), 1);
  EXPECT_EQ(GetEngineState(), kStateRunning);
  EXPECT_EQ(Number(engine, "$opened"), 2);
  EXPECT_EQ(Number(engine, "$SYSTEM_backlog_enable"), 0) << "a refusal clears the request";
}

// The backlog screen as drawn, against its golden frame: seventeen lines of
// the default font (Japanese, wraps, a full-width space, a replay icon).
// Glyph edges may differ by a few levels between rasteriser builds, so a
// pixel counts as different only past a channel tolerance, and only a few
// may: the text one pixel off differs in about ten thousand, one line one
// pixel lower in about 170, and the smallest glyph here (a full stop) in 4
// when it is missing. Skipped
// where the default face maps to another font than the golden was drawn
// with. VM_UPDATE_BACKLOG_GOLDEN=1 writes the golden.
TEST(BacklogEngineGolden, TheLinesMatchTheirGolden) {
  namespace fs = std::filesystem;
  constexpr const char* kGoldenFamily = "IPAPGothic";
  constexpr int kChannelTolerance = 64;
  constexpr size_t kMaxDiffering = 3;
  const fs::path golden_path = fs::path(VM_SOURCE_DIR) / "tests/text/golden/backlog.png";

  std::shared_ptr<const FontFace> probe = FontFace::Open(GetDefaultFont().face, 16, 400, false, false, false);
  if (!probe) GTEST_SKIP() << "no font can be opened here";
  if (probe->family() != kGoldenFamily) GTEST_SKIP() << "the default face maps to " << probe->family() << ", not " << kGoldenFamily;

  testing::EngineHarness engine;
  engine.WriteSystemIni("start.txt", std::string(kBacklogIni) + "icon_voice=icon%d.bmp#1\n");
  engine.WriteFile("icon0.bmp", SolidBmp(0xE0A040));
  engine.WriteFile("knob.bmp", SolidBmp(0x808080));
  const char* lines[] = {
      "第一話　星の子",
      "ホシは夜空を見上げて、小さな声で「こんばんは」と言った。雲が流れていく。",
      "The quick brown fox jumps over the lazy dog 0123456789",
      "「きらきらしてるね」と、クモが言った。",
      "　全角の空白で始まる行",
      "ABCDEFGHIJKLMNOPQRSTUVWXY",
      "abcdefghijklmnopqrstuvwxyz",
      "風が吹くと、草原の花がいっせいに揺れた。星の光が、その上に降りてくる。",
      "「また明日ね」",
      "!?.,:;()[]+-*/=@&~^_|",
      "第二話　雲の旅",
      "静かな朝が来た。",
      "0 1 2 3 4 5 6 7 8 9",
      "おわり",
  };
  std::string game = "// game\nchapter main\n{\n";
  for (size_t i = 0; i < std::size(lines); ++i) {
    const char* voice = i == 3 ? "\"voice/kumo01.ogg\", \"VOICE\"" : "NULL, NULL";
    game += " SetBacklog(\"" + Utf8ToCp932(lines[i]) + "\", " + voice + ");\n";
  }
  engine.WriteText("start.txt", game + " WaitKey();\n}\n");
  engine.WriteText("backlog.txt", kBacklogScript);
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  engine.Wheel(1);
  ASSERT_TRUE(engine.Settle());
  ASSERT_EQ(GetEngineState(), kStateSystemScreen);
  ASSERT_GE(BacklogMaxScroll(), 1) << "more lines than the screen shows";
  const std::vector<uint32_t> frame = engine.Frame();
  ASSERT_EQ(frame.size(), 800u * 600u);

  const char* update = std::getenv("VM_UPDATE_BACKLOG_GOLDEN");
  if (update && std::string(update) == "1") {
    std::string error;
    ASSERT_TRUE(WritePng(golden_path.string(), frame.data(), 800, 600, false, &error)) << error;
    GTEST_SKIP() << "wrote " << golden_path;
  }
  std::ifstream in(golden_path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture golden;
  ASSERT_TRUE(!bytes.empty() && DecodePng(bytes.data(), bytes.size(), &golden)) << golden_path << " is no readable PNG";
  ASSERT_EQ(golden.width, 800);
  ASSERT_EQ(golden.height, 600);
  size_t differing = 0;
  int worst = 0;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) {
      const uint32_t a = frame[static_cast<size_t>(y) * 800 + x];
      const uint32_t g = golden.pixels[static_cast<size_t>(y) * golden.buffer_width + x];
      int diff = 0;
      for (int shift : {0, 8, 16}) diff = std::max(diff, std::abs(int((a >> shift) & 255) - int((g >> shift) & 255)));
      worst = std::max(worst, diff);
      differing += diff > kChannelTolerance;
    }
  }
  EXPECT_LE(differing, kMaxDiffering) << "pixels past the tolerance (worst channel difference " << worst << ")";
}

struct Replays {
  std::mutex mutex;
  std::vector<std::string> played;
  int stops = 0;
};
Replays& Replayed() {
  static Replays r;
  return r;
}

TEST(BacklogEngineMissing, AScriptThatDoesNotStartLeavesTheGameRunningAndSaysWhy) {
  testing::EngineHarness engine;
  engine.WriteSystemIni("start.txt", kBacklogIni);  // backlog.txt is not there
  engine.WriteText("start.txt", Game());
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  SetVerbose(true);
  ::testing::internal::CaptureStderr();
  engine.Wheel(1);
  ASSERT_TRUE(engine.Settle());
  const std::string said = ::testing::internal::GetCapturedStderr();
  SetVerbose(false);
  EXPECT_EQ(GetEngineState(), kStateRunning);
  EXPECT_FALSE(BacklogActive());
  EXPECT_NE(said.find("the backlog cannot open: its script backlog.txt did not start"), std::string::npos) << said;
}

// A backlog script that ends by itself without ever making its view: the
// screen is over with it (no open backlog left to mark the game's frames
// for redrawing, or to take the next wheel as a scroll), and it opens again.
TEST(BacklogEngineNoView, AScriptThatEndsWithoutItsViewClosesTheScreen) {
  testing::EngineHarness engine;
  engine.WriteSystemIni("start.txt", kBacklogIni);
  engine.WriteText("start.txt", Game());
  engine.WriteText("backlog.txt", "// backlog\nchapter main\n{\n $SYSTEM_backlog_enable = 1;\n $opened = $opened + 1;\n}\n");
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    engine.Wheel(1);
    ASSERT_TRUE(engine.Settle());
    EXPECT_EQ(Number(engine, "$opened"), time);
    EXPECT_EQ(GetEngineState(), kStateRunning);
    EXPECT_FALSE(BacklogActive());
    EXPECT_EQ(Number(engine, "$SYSTEM_backlog_enable"), 0);
  }
  BacklogCharacter('x');
  EXPECT_EQ(BacklogColumn(), 1) << "the game's text is recorded again";
}

// The stream's units as text (line ends as '\n', wraps as '|').
std::string StoredText() {
  const std::vector<uint8_t> saved = SerialiseBacklog();
  std::string out;
  for (size_t i = 20; i + 1 < saved.size(); i += 2) {
    const int unit = saved[i] | saved[i + 1] << 8;
    out += unit == 10 ? '\n' : unit == 13 || unit == 9 ? '|' : unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return out;
}

TEST(BacklogEngineReveal, RevealedTextLandsInTheBacklog) {
  testing::EngineHarness engine;
  engine.WriteSystemIni("start.txt", kBacklogIni);
  engine.WriteText("start.txt",
                   "// game\nchapter main\n{\n LoadText(\"start.txt\", \"story\", 800, 600);\n"
                   " WaitAction(\"win\");\n WaitKey();\n"
                   "<PRE story>\n[win]Hello<BR>abcdefghijklmnopqrstuvwxyz0<BR>"
                   "<VOICE NAME=\"Hana\" CLASS=\"VOICE\" SRC=\"h01.ogg\">Hi\n</PRE>\n}\n");
  engine.WriteText("backlog.txt", kBacklogScript);
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  // The voice line's marker (16, 17, class, 17, file, 16) starts its line.
  EXPECT_EQ(StoredText(), "Hello\nabcdefghijklmnopqrstuvwxy|z0\n\x10\x11VOICE\x11voice/h01.ogg\x10Hi\n");
}

TEST(BacklogEngineIcons, AVoiceLineShowsItsIconAndAPressReplaysIt) {
  testing::EngineHarness engine;
  // [バックログ] script=backlog.txt, icon_voice=icon%d.bmp#3 (normal red,
  // hover green, pressed blue).
  engine.WriteSystemIni("start.txt", std::string(kBacklogIni) + "icon_voice=icon%d.bmp#3\n");
  engine.WriteFile("icon0.bmp", SolidBmp(0xFF0000));
  engine.WriteFile("icon1.bmp", SolidBmp(0x00FF00));
  engine.WriteFile("icon2.bmp", SolidBmp(0x0000FF));
  engine.WriteText("start.txt",
                   "// game\nchapter main\n{\n SetBacklog(\"spoken\", \"voice/a01.ogg\", \"VOICE1\");\n"
                   " SetBacklog(\"plain\", NULL, NULL);\n WaitKey();\n}\n");
  engine.WriteText("backlog.txt", kBacklogScript);
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  SetBacklogReplayPlayer({[](const std::string& file, const std::string& voice_class) {
                            std::lock_guard lock(Replayed().mutex);
                            Replayed().played.push_back(voice_class + ":" + file);
                            return true;
                          },
                          [] {
                            std::lock_guard lock(Replayed().mutex);
                            ++Replayed().stops;
                          }});
  engine.Move(700, 550);
  engine.Wheel(1);
  ASSERT_TRUE(engine.Settle());
  ASSERT_EQ(GetEngineState(), kStateSystemScreen);
  auto pixel = [&](int x, int y) { return engine.Frame()[static_cast<size_t>(y) * 800 + x] & 0xFFFFFF; };
  EXPECT_EQ(pixel(86, 104), 0xFF0000u) << "the voice line's icon";
  EXPECT_EQ(pixel(86, 128), 0u) << "no icon on the plain line";

  engine.Move(90, 108);
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(pixel(86, 104), 0x00FF00u) << "hover";
  EXPECT_EQ(engine.platform().CurrentCursorShape(), CursorShape::Hand);
  engine.Click(90, 108);
  ASSERT_TRUE(engine.Settle());
  {
    std::lock_guard lock(Replayed().mutex);
    EXPECT_EQ(Replayed().played, std::vector<std::string>{"VOICE1:voice/a01.ogg"});
  }
  engine.Move(400, 400);
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(pixel(86, 104), 0xFF0000u) << "left: the normal picture again";
  EXPECT_EQ(engine.platform().CurrentCursorShape(), CursorShape::Arrow);
  SetBacklogReplayPlayer({});
}

// The replay through the engine's own sound: the click on the icon plays
// the line's voice, heard in what the mixer wrote (the game itself plays
// nothing: SetBacklog only records).
TEST(BacklogEngineReplay, AClickOnTheIconPlaysTheVoice) {
  namespace fs = std::filesystem;
  const std::string wav = (fs::temp_directory_path() / ("vmengine-backlog-" + std::to_string(getpid()) + ".wav")).string();
  testing::EngineHarness engine;
  engine.RecordAudioTo(wav);
  engine.WriteSystemIni("start.txt", std::string(kBacklogIni) + "icon_voice=icon%d.bmp#1\n");
  engine.WriteFile("icon0.bmp", SolidBmp(0xFF0000));
  const std::vector<uint8_t> voice = sound_test::Wave(sound_test::Tone(300, 441), 1, 44100, 16);
  engine.WriteFile("voice/a01.wav", std::string_view(reinterpret_cast<const char*>(voice.data()), voice.size()));
  engine.WriteText("start.txt",
                   "// game\nchapter main\n{\n SetBacklog(\"spoken\", \"voice/a01.wav\", \"VOICE\");\n"
                   " SetBacklog(\"gone\", \"voice/missing.wav\", \"VOICE\");\n WaitKey();\n}\n");
  engine.WriteText("backlog.txt", kBacklogScript);
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  engine.Wheel(1);
  ASSERT_TRUE(engine.Settle());
  ASSERT_EQ(GetEngineState(), kStateSystemScreen);
  ASSERT_TRUE(engine.Advance(500));
  engine.Click(90, 108);
  ASSERT_TRUE(engine.Settle());
  ASSERT_TRUE(engine.Advance(600));
  engine.Click(90, 132);  // its file does not open: nothing plays, nothing fails
  ASSERT_TRUE(engine.Settle());
  ASSERT_TRUE(engine.Advance(600));
  engine.Quit();
  const sound_test::Recording rec = sound_test::ReadWave(wav);
  fs::remove(wav);
  const int heard = sound_test::FirstWindow(rec, 0, 0.1);
  ASSERT_GE(heard, 0) << "the voice was not heard";
  const int ended = sound_test::FirstWindow(rec, heard, 0.01, false);
  EXPECT_NEAR(ended - heard, 300, 30);
  EXPECT_LT(sound_test::FirstWindow(rec, ended, 0.1), 0) << "once, and the missing voice stays silent";
}

}  // namespace
}  // namespace vm
