// The autoplay driver: its step parser and key names, and the driver against
// a running headless engine (a failing expect, a settle that times out, a
// shot written as an opaque RGB PNG), plus the command line around it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/autoplay.h"
#include "render/picture.h"
#include "script/variables.h"
#include "support/engine_harness.h"
#include "support/engine_process.h"
#include "support/timed_scene.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// These tests follow a step file from its text to a finished run. The parse tests compare each
// AutoplayStep field, or the error message, with what the text should give. The driver tests go
// through Play, which writes a start script, parses the steps, starts the harness engine and runs
// the driver on its platform; the exit code is returned and the message is kept in error_. Play
// ends the engine before it returns, so later assertions look at the files and text a run leaves
// behind. The command line test runs the engine as a separate process instead.
TEST(AutoplayParse, ReadsEveryStepKind) {
  AutoplayScript script;
  std::string error;
  ASSERT_TRUE(ParseAutoplay("# a comment\r\n"
                            "\n"
                            "settle\n"
                            "settle 250\n"
                            "  shot title.png\n"
                            "key Return\n"
                            "keydown f5\n"
                            "keyup a\n"
                            "click 799 599\n"
                            "rclick 0 0\n"
                            "move 10 20\n"
                            "wheel -2\n"
                            "sleep 1500\n"
                            "expect $name \"two words\"\n"
                            "quit",
                            "steps.txt", &script, &error))
      << error;
  using K = AutoplayStepKind;
  // One expected step. Fields a kind does not use must be zero or empty. Key steps carry their
  // virtual key in x, so "keydown f5" gives 116 and "keyup a" gives 'A'; the wheel amount is in x
  // too.
  struct Want {
    K kind;
    int line, x, y;
    uint32_t ms;
    const char* name;
    const char* value;
  };
  const Want want[] = {
      {K::kSettle, 3, 0, 0, DefaultSettleTimeoutMs(), "", ""},
      {K::kSettle, 4, 0, 0, 250, "", ""},
      {K::kShot, 5, 0, 0, 0, "title.png", ""},
      {K::kKey, 6, 13, 0, 0, "", ""},
      {K::kKeyDown, 7, 116, 0, 0, "", ""},
      {K::kKeyUp, 8, 'A', 0, 0, "", ""},
      {K::kClick, 9, 799, 599, 0, "", ""},
      {K::kRightClick, 10, 0, 0, 0, "", ""},
      {K::kMove, 11, 10, 20, 0, "", ""},
      {K::kWheel, 12, -2, 0, 0, "", ""},
      {K::kSleep, 13, 0, 0, 1500, "", ""},
      {K::kExpect, 14, 0, 0, 0, "$name", "two words"},
      {K::kQuit, 15, 0, 0, 0, "", ""},
  };
  // This has to be an ASSERT: the loop indexes script.steps by the size of want and would read
  // past the end of a shorter list.
  ASSERT_EQ(script.steps.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const AutoplayStep& s = script.steps[i];
    SCOPED_TRACE(s.source);
    EXPECT_EQ(s.kind, want[i].kind);
    EXPECT_EQ(s.line, want[i].line);
    EXPECT_EQ(s.x, want[i].x);
    EXPECT_EQ(s.y, want[i].y);
    EXPECT_EQ(s.ms, want[i].ms);
    EXPECT_EQ(s.name, want[i].name);
    EXPECT_EQ(s.value, want[i].value);
  }
}

TEST(AutoplayParse, ABadStepIsNamedWithItsFileAndLine) {
  // Each entry must be refused for its own reason. Coordinates end at 799, so "click 800 10" is
  // one column too far; a shot takes a plain .png name without a folder; settle and wheel refuse
  // 0, while "sleep 0" is valid and used further down.
  const char* bad[] = {
      "jump 3",          "settle soon",     "settle 0",        "shot title.bmp", "shot ../up.png",
      "shot a/b.png",    "key",             "key Hyper",       "key F13",        "click 800 10",
      "click 10",        "move -1 5",       "wheel 0",         "sleep -5",       "expect x 1",
      "expect $x",       "quit now",        "keydown Return x",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    AutoplayScript script;
    std::string error;
    EXPECT_FALSE(ParseAutoplay(std::string("settle\n# fine so far\n") + line + "\nquit\n", "route.txt", &script, &error));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the wording after the quoted step is left open.
    EXPECT_EQ(error.rfind("route.txt:3: bad step '" + std::string(line) + "'", 0), 0u) << error;
  }
}

TEST(AutoplayParse, KeyNames) {
  const std::pair<const char*, int> keys[] = {
      {"Return", 13}, {"enter", 13}, {"Escape", 27}, {"SPACE", 32}, {"Up", 38}, {"Down", 40}, {"Left", 37},
      {"Right", 39},  {"z", 'Z'},    {"Q", 'Q'},     {"7", '7'},    {"F1", 112}, {"F12", 123}, {"Tab", 9},
  };
  for (const auto& [name, vk] : keys) EXPECT_EQ(VirtualKeyFromName(name), vk) << name;
  // F0 and F13 lie just outside the accepted F1 to F12, which map to 112 to 123. "Return2" shows
  // that a known name followed by more text is no match.
  for (const char* name : {"", "F0", "F13", "ab", "Return2", "\x82\xa0"}) EXPECT_FALSE(VirtualKeyFromName(name)) << name;
}

// The driver on an in-process engine.
class AutoplayDriverTest : public ::testing::Test {
 protected:
  // The variable tables are not reached through the harness, so values left by an earlier test in
  // this process are cleared before an engine starts.
  void SetUp() override {
    ClearTable(VariableTable::kGlobal);
    ClearTable(VariableTable::kLocal);
    engine_.WriteSystemIni();
    frames_ = engine_.game_dir() + "/frames";
    fs::create_directories(frames_);
  }
  void TearDown() override {
    if (engine_.Running()) engine_.Quit();
  }
  // Starts the script, plays the steps; the driver's exit code.
  int Play(const std::string& script, const std::string& steps) {
    engine_.WriteText("start.txt", "// test\n" + script);
    AutoplayScript parsed;
    std::string error;
    // Play returns an int and ASSERT macros work only in void functions, so a parse error is
    // recorded here and the run still goes on.
    EXPECT_TRUE(ParseAutoplay(steps, "steps.txt", &parsed, &error)) << error;
    engine_.Start();
    AutoplayDriver driver(engine_.platform(), frames_);
    const int code = driver.Run(parsed, engine_.Finished());
    // The driver is local to this call, so its message is copied out for the assertions that
    // follow.
    error_ = driver.error();
    engine_.Quit();  // the driver asked for it; this waits for the end
    return code;
  }

  testing::EngineHarness engine_;
  std::string frames_;
  std::string error_;
};

TEST_F(AutoplayDriverTest, KeysReachTheScriptAndExpectsPass) {
  // The first settle lets the script reach WaitKey, so $x and $word are set before they are read.
  // Both "2" and "2.0" must match $x. The settle after the key gives the script time to set
  // $after.
  EXPECT_EQ(Play("chapter main\n{\n $x = 2;\n $word = hello;\n WaitKey();\n $after = 1;\n WaitKey();\n}\n",
                 "settle\nexpect $x 2\nexpect $x 2.0\nexpect $word hello\nkey Return\nsettle\nexpect $after 1\nquit\n"),
            0)
      << error_;
}

TEST_F(AutoplayDriverTest, AFailingExpectNamesItsStepAndLine) {
  EXPECT_EQ(Play("chapter main\n{\n $x = 2;\n WaitKey();\n}\n", "settle\n\nexpect $x 3\nshot never.png\n"),
            kAutoplayExitFailure);
  EXPECT_NE(error_.find("steps.txt:3"), std::string::npos) << error_;
  EXPECT_NE(error_.find("'expect $x 3'"), std::string::npos) << error_;
  EXPECT_NE(error_.find("$x is \"2\""), std::string::npos) << error_;
  EXPECT_FALSE(fs::exists(frames_ + "/never.png")) << "the run stopped at the failed step";
}

TEST_F(AutoplayDriverTest, ASettleThatTimesOutFails) {
  // Timed waits for ever: the engine never settles.
  EXPECT_EQ(Play("chapter main\n{\n while (1)\n {\n  wait 10;\n }\n}\n", "settle 300\n"), kAutoplayExitFailure);
  EXPECT_NE(error_.find("steps.txt:1"), std::string::npos) << error_;
  EXPECT_NE(error_.find("did not settle within 300 ms"), std::string::npos) << error_;
}

TEST_F(AutoplayDriverTest, AShotIsAnOpaqueRgbPngOfTheFrame) {
  ASSERT_EQ(Play("chapter main\n{\n CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
                 " CreateColor(\"box\", 1, 100, 50, 20, 10, RED);\n WaitKey();\n}\n",
                 "settle\nshot frame.png\n"),
            0)
      << error_;
  const std::string path = frames_ + "/frame.png";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A PNG starts with an 8-byte signature, then 8 bytes of chunk length and type, 13 bytes of IHDR
  // data and a 4-byte checksum: 33 in all. Width and height fill bytes 16 to 23, so bit depth is
  // byte 24 and colour type byte 25.
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes[24], 8) << "8 bits per channel";
  EXPECT_EQ(bytes[25], 2) << "colour type RGB: no alpha channel";
  Picture picture;
  ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), &picture));
  ASSERT_EQ(picture.width, 800);
  ASSERT_EQ(picture.height, 600);
  auto at = [&](int x, int y) { return picture.pixels[static_cast<size_t>(y) * picture.buffer_width + x]; };
  EXPECT_EQ(at(0, 0), 0xFF0000FFu);
  EXPECT_EQ(at(100, 50), 0xFFFF0000u);
  // The box starts at (100, 50) and is 20 by 10, so (119, 59) is its last pixel and (120, 59)
  // already shows the background.
  EXPECT_EQ(at(119, 59), 0xFFFF0000u);
  EXPECT_EQ(at(120, 59), 0xFF0000FFu);
}

TEST_F(AutoplayDriverTest, SleepsStopEngineTimeAtTheFrameOfThatMoment) {
  const uint32_t kMoments[] = {250, 500, 750};
  auto pixels = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Picture picture;
    EXPECT_TRUE(DecodePng(bytes.data(), bytes.size(), &picture)) << path;
    std::vector<uint32_t> out;
    // Rows are copied by width while the source is indexed by buffer_width, so the result has no
    // padding and can be compared whole or indexed with a row length of 800.
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) out.push_back(picture.pixels[static_cast<size_t>(y) * picture.buffer_width + x]);
    return out;
  };
  std::vector<std::vector<uint32_t>> first_run;
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Without this, a $done left by the previous run could satisfy the expect at the end of the
    // steps.
    ClearTable(VariableTable::kLocal);
    ASSERT_EQ(Play(testing::kFadeAndMoveScript,
                   "sleep 250\nshot t250.png\nsleep 250\nshot t500.png\nsleep 250\nshot t750.png\n"
                   "sleep 0\nshot t750-again.png\nsettle\nexpect $done 1\n"),
              0)
        << error_;
    std::vector<std::vector<uint32_t>> frames;
    for (uint32_t moment : kMoments) {
      SCOPED_TRACE("at " + std::to_string(moment) + " ms");
      frames.push_back(pixels(frames_ + "/t" + std::to_string(moment) + ".png"));
      const std::vector<uint32_t>& f = frames.back();
      ASSERT_EQ(f.size(), 800u * 600u);
      auto at = [&](int x, int y) { return f[static_cast<size_t>(y) * 800 + x]; };
      const testing::FadeAndMoveFrame want = testing::FadeAndMoveFrameAt(moment);
      EXPECT_EQ(at(50, 50), want.box);
      // The mover is 100 pixels wide. Its first and last columns must be white and the columns
      // just outside black, so a shift of one pixel in either direction fails.
      EXPECT_EQ(at(want.mover_x - 1, 350), 0xFF000000u);
      EXPECT_EQ(at(want.mover_x, 350), 0xFFFFFFFFu);
      EXPECT_EQ(at(want.mover_x + 99, 350), 0xFFFFFFFFu);
      EXPECT_EQ(at(want.mover_x + 100, 350), 0xFF000000u);
    }
    EXPECT_TRUE(pixels(frames_ + "/t750-again.png") == frames.back()) << "no time passed between the steps";
    if (run == 0) {
      first_run = frames;
    } else {
      EXPECT_TRUE(frames == first_run) << "every run shoots the same frames";
    }
  }
}

TEST_F(AutoplayDriverTest, InputAfterTheGameEndedFails) {
  EXPECT_EQ(Play("chapter main\n{\n Exit();\n}\n", "settle\nsettle\nclick 5 5\n"), kAutoplayExitFailure);
  EXPECT_NE(error_.find("steps.txt:3"), std::string::npos) << error_;
}

// The command line around the driver.
TEST(AutoplayCommandLine, UsageAndBadFiles) {
  const fs::path dir = fs::temp_directory_path() / ("vmengine-autoplay-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string steps = (dir / "steps.txt").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child process reads it.
  std::ofstream(steps) << "settle\nfly away\n";
  // A wrong combination of options exits with 2, while a step file that cannot be parsed or read
  // exits with kAutoplayExitFailure.
  auto r = testing::RunEngineProcess("--autoplay " + steps + " " + dir.string());
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_NE(r.output.find("--autoplay needs --headless"), std::string::npos) << r.output;

  r = testing::RunEngineProcess("--headless --autoplay " + steps + " " + dir.string());
  EXPECT_EQ(r.code, kAutoplayExitFailure) << r.output;
  EXPECT_NE(r.output.find(steps + ":2: bad step 'fly away'"), std::string::npos) << r.output;

  r = testing::RunEngineProcess("--headless --autoplay " + (dir / "missing.txt").string() + " " + dir.string());
  EXPECT_EQ(r.code, kAutoplayExitFailure) << r.output;
  EXPECT_NE(r.output.find("missing.txt"), std::string::npos) << r.output;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vm
