// The backlog in a whole engine on the headless backend: what the game
// writes lands in the stream, the wheel opens the backlog screen (its script
// as a system-menu script), the lines are drawn at their places, and the
// screen closes by a right click or by scrolling past the newest line.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/engine_state.h"
#include "core/sync.h"
#include "core/system_settings.h"
#include "scene/scene_host.h"
#include "scene/scene_requests.h"
#include "script/script_host.h"
#include "script/variables.h"
#include "platform/headless/headless_platform.h"
#include "sound/sound_test_util.h"
#include "support/engine_harness.h"
#include "text/backlog.h"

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
    " while ($SYSTEM_backlog_enable != 0)\n {\n  select\n  {\n   case \"never\": { $x = 1; }\n"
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
                   "<PRE story>\n[win]Hello<BR>abcdefghijklmnopqrstuvwxyz0\n</PRE>\n}\n");
  engine.WriteText("backlog.txt", kBacklogScript);
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(StoredText().substr(0, 34), "Hello\nabcdefghijklmnopqrstuvwxy|z0");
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
