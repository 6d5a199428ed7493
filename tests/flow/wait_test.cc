// Timed waits and the key wait under the speed factor, skip and auto mode.
// Times are read on the engine's (virtual) clock from the confirm that
// starts the measured part to the script's end.
#include "flow_fixture.h"

namespace vm::testing {
namespace {

struct TimedCase {
  const char* what;
  const char* script;  // runs after the first confirm
  double expected_ms;
};

const TimedCase kTimedCases[] = {
    {"wait", "wait 500;", 500},
    {"wait at play speed 5 (factor 2)", "#SYSTEM_play_speed = 5;\n wait 500;", 250},
    {"wait in skip mode (factor 32, truncated)", "#SYSTEM_skip_absolute = 1;\n $SYSTEM_skip = 1;\n wait 500;", 15},
    {"wait without ';' loses its last digit", "wait 1000\n", 100},
    {"Wait at play speed 5", "#SYSTEM_play_speed = 5;\n Wait(500);", 250},
    {"Wait with a word does nothing", "Wait(x500);", 0},
    {"WaitKey with a time-out", "WaitKey(3000);", 3000},
    {"WaitKey in auto mode waits the auto wait", "$SYSTEM_text_auto = 1;\n WaitKey();", 1500},
    {"the auto wait is scaled", "$SYSTEM_text_auto = 1;\n #SYSTEM_play_speed = 5;\n WaitKey();", 750},
    {"WaitKey in skip mode returns at once", "#SYSTEM_skip_absolute = 1;\n $SYSTEM_skip = 1;\n WaitKey();", 0},
    {"unread text stops skip mode", "$SYSTEM_skip = 1;\n wait 500;", 500},
};

class TimedWaits : public FlowTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(TimedWaits, TakeTheirScaledTime) {
  const TimedCase& c = GetParam();
  Run(std::string("chapter main\n{\n WaitKey();\n ") + c.script + "\n $end = 1;\n}\n");
  ASSERT_EQ(Number("$end"), kMissing) << c.what << ": the script did not wait for the first confirm";
  const uint32_t start = TimeGetTime();
  Confirm();
  Settle();
  const uint32_t took = TimeGetTime() - start;
  EXPECT_EQ(Number("$end"), 1) << c.what;
  EXPECT_NEAR(took, c.expected_ms, 20) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Waits, TimedWaits, ::testing::ValuesIn(kTimedCases));

TEST_F(FlowTest, UnreadTextSwitchesSkipOffButSkipAbsoluteKeepsIt) {
  Run("chapter main\n{\n $SYSTEM_skip = 1;\n $a = 1;\n}\n");
  EXPECT_EQ(Settings().skip.load(), 0);
  EXPECT_EQ(Number("$SYSTEM_skip"), 0);
}

TEST_F(FlowTest, ASecondStartReadsTheCommonFilesTheFirstWrote) {
  const char* script =
      "chapter main\n{\n #seen = #seen + 1;\n $SYSTEM_skip = 1;\n $a = 1;\n}\n";
  Run(script);
  EXPECT_EQ(Settings().skip.load(), 0) << "the first play reads the text for the first time";
  EXPECT_EQ(engine_.Quit(), 0);
  // The system variable's change stored the globals; the end of the
  // processes stored how far main was read.
  EXPECT_TRUE(GameFileExists("save/common/val.vmf"));
  EXPECT_TRUE(GameFileExists("save/common/bkmk.vmf"));

  Run(script);
  EXPECT_EQ(Number("#seen"), 2) << "the global variable came back from common/val.vmf";
  EXPECT_EQ(Settings().skip.load(), 1) << "main was read before: skip mode goes on through it";
}

TEST_F(FlowTest, WaitKeyEndsOnAConfirmAndTheWheel) {
  Run("chapter main\n{\n WaitKey();\n $a = 1;\n WaitKey();\n $b = 1;\n}\n");
  EXPECT_EQ(Number("$a"), kMissing);
  Confirm();
  Settle();
  EXPECT_EQ(Number("$a"), 1);
  EXPECT_EQ(Number("$b"), kMissing);
  RootInputEvents(kNormalRoot)[26].Set();  // wheel (1026)
  Settle();
  EXPECT_EQ(Number("$b"), 1);
}

}  // namespace
}  // namespace vm::testing
