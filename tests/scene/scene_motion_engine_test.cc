// Animations played by the whole engine, headless and in-process: the render
// thread steps them while the script waits, on the virtual clock, and the
// frames it presents show where they ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/autoplay.h"
#include "app/engine_hosts.h"
#include "core/sync.h"
#include "scene/engine_scene_fixture.h"
#include "scene/scene_state.h"
#include "scene/scene_tree.h"
#include "core/system_settings.h"
#include "script/variables.h"
#include "support/engine_harness.h"
#include "support/timed_scene.h"

namespace vm::testing {
namespace {

class SceneMotionTest : public EngineSceneTest {
 protected:
  // Runs the script until it settles; the engine time it took.
  uint32_t Run(const std::string& script) {
    engine_.WriteText("start.txt", "// test\n" + script);
    const uint32_t start = TimeGetTime();
    engine_.Start();
    EXPECT_TRUE(engine_.Settle()) << "the engine did not settle";
    return TimeGetTime() - start;
  }
  static int Alpha(const char* name) {
    SceneGuard guard;
    SceneObject* o = FindObjectAnyRoot(name);
    return o && o->surface ? o->surface->alpha : -1;
  }
};

constexpr const char* kBackAndBox =
    " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
    " CreateColor(\"box\", 1, 0, 0, 100, 100, RED);\n";

TEST_F(SceneMotionTest, AFadeThatIsWaitedForEndsAfterItsFramesAndShowsWhatIsBehind) {
  const uint32_t took = Run(std::string("chapter main\n{\n") + kBackAndBox +
                            " Fade(\"box\", 1000, 0, NULL, true);\n"
                            " $after = 1;\n"
                            " WaitKey();\n"
                            "}\n");
  EXPECT_EQ(Alpha("box"), 0);
  // 60 frames of 16 ms at play speed 3; the wait sees the end a frame or
  // two after the last step.
  EXPECT_GE(took, 960u);
  EXPECT_LT(took, 1100u);
  EXPECT_EQ(Pixel(50, 50), 0xFF0000FFu) << "the faded box is gone from the frame";
}

TEST_F(SceneMotionTest, AFadeOfTimeZeroDoesNotWait) {
  const uint32_t took = Run(std::string("chapter main\n{\n") + kBackAndBox +
                            " Fade(\"box\", 0, 0, NULL, true);\n"
                            " WaitKey();\n"
                            "}\n");
  EXPECT_EQ(Alpha("box"), 0);
  EXPECT_LT(took, 100u);
  EXPECT_EQ(Pixel(50, 50), 0xFF0000FFu);
}

TEST_F(SceneMotionTest, SkipModeRunsAnimationsThirtyTwoTimesFaster) {
  const uint32_t took = Run(std::string("chapter main\n{\n") + kBackAndBox +
                            // Unread text would stop skipping without the absolute switch.
                            " #SYSTEM_skip_absolute = 1;\n"
                            " $SYSTEM_skip = 1;\n"
                            " Fade(\"box\", 1000, 0, NULL, true);\n"
                            " $SYSTEM_skip = 0;\n"
                            " WaitKey();\n"
                            "}\n");
  EXPECT_EQ(Alpha("box"), 0);
  EXPECT_LT(took, 120u);
}

TEST_F(SceneMotionTest, AMoveEndsExactlyOnItsTargetInTheFrame) {
  Run(std::string("chapter main\n{\n") + kBackAndBox +
      " Move(\"box\", 300, 200, 150, NULL, true);\n"
      " Zoom(\"box\", 0, 1000, 1000, NULL, true);\n"
      " WaitKey();\n"
      "}\n");
  EXPECT_EQ(Pixel(50, 50), 0xFF0000FFu) << "nothing is left where the box was";
  EXPECT_EQ(Pixel(200, 150), 0xFFFF0000u);
  EXPECT_EQ(Pixel(299, 249), 0xFFFF0000u);
  EXPECT_EQ(Pixel(300, 250), 0xFF0000FFu);
  EXPECT_EQ(Pixel(199, 149), 0xFF0000FFu);
}

TEST_F(SceneMotionTest, WaitMoveWaitsForAMoveStartedWithoutWaiting) {
  const uint32_t took = Run(std::string("chapter main\n{\n") + kBackAndBox +
                            " Move(\"box\", 500, 400, 0, NULL, null);\n"
                            " WaitMove(\"box\", true);\n"
                            " $x = 1;\n"
                            " WaitKey();\n"
                            "}\n");
  EXPECT_GE(took, 480u);
  EXPECT_EQ(Pixel(450, 50), 0xFFFF0000u);
  VariableValue v;
  ASSERT_TRUE(FindVariable("$x", &v));
}

TEST_F(SceneMotionTest, AdvancingStopsEngineTimeAtTheFrameOfThatMoment) {
  // 256 is a frame's own moment: advancing to it draws that frame.
  constexpr uint32_t kMoments[] = {250, 256, 500, 750};
  std::vector<std::vector<uint32_t>> first_run;
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ClearTable(VariableTable::kLocal);
    engine_.WriteText("start.txt", std::string("// test\n") + kFadeAndMoveScript);
    engine_.Start();
    ASSERT_TRUE(engine_.Advance(0));
    const uint32_t start = engine_.Now();
    uint32_t at = 0;
    std::vector<std::vector<uint32_t>> frames;
    for (uint32_t moment : kMoments) {
      SCOPED_TRACE("at " + std::to_string(moment) + " ms");
      ASSERT_TRUE(engine_.Advance(moment - at));
      at = moment;
      EXPECT_EQ(engine_.Now() - start, moment) << "the clock stands exactly there";
      const FadeAndMoveFrame want = FadeAndMoveFrameAt(moment);
      EXPECT_EQ(Pixel(50, 50), want.box);
      EXPECT_EQ(Pixel(want.mover_x, 350), 0xFFFFFFFFu);
      EXPECT_EQ(Pixel(want.mover_x + 99, 350), 0xFFFFFFFFu);
      EXPECT_EQ(Pixel(want.mover_x + 100, 350), 0xFF000000u);
      EXPECT_EQ(Pixel(want.mover_x - 1, 350), 0xFF000000u);
      EXPECT_FALSE(engine_.Variable("$done")) << "the fade is still waited for";
      frames.push_back(engine_.Frame());
    }
    // Time stands still between steps: a frame later it is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(engine_.Now() - start, 750u);
    EXPECT_EQ(engine_.Frame(), frames.back());
    ASSERT_TRUE(engine_.Settle());
    EXPECT_TRUE(engine_.Variable("$done"));
    EXPECT_EQ(Pixel(50, 50), 0xFF000000u) << "faded out";
    EXPECT_EQ(Pixel(400, 350), 0xFFFFFFFFu) << "moved to its end";
    engine_.Quit();
    if (run == 0) {
      first_run = frames;
    } else {
      EXPECT_TRUE(frames == first_run) << "every run shows the same frames";
    }
  }
}

// A script host whose script threads take real time before they suspend the
// render thread: what engine time shows must not change.
class UnhurriedHost : public EngineScriptHost {
 public:
  void SuspendRender() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EngineScriptHost::SuspendRender();
  }
};

TEST_F(SceneMotionTest, RunsGivenTheSameInputShowTheSameFramesMidAnimation) {
  // A chosen button hands over to a scene that starts a transition, a fade
  // and a move: the render thread is woken at moments where the script also
  // redraws and suspends it, and whether it draws a frame there decides the
  // moments of every later frame. The player's click comes as the driver
  // sends it (the engine settles between the pointer's move, press and
  // release).
  constexpr const char* kScript =
      "chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLACK);\n"
      " CreateChoice(\"go\");\n"
      " CreateColor(\"go/MouseUsual/u\", 10, 100, 100, 200, 50, GRAY);\n"
      " CreateColor(\"go/MouseOver/o\", 10, 100, 100, 200, 50, BLUE);\n"
      " CreateColor(\"go/MouseLeave/l\", 10, 100, 100, 200, 50, WHITE);\n"
      " CreateColor(\"go/MouseClick/c\", 10, 100, 100, 200, 50, LIME);\n"
      " select\n {\n  case \"go\": { $went = 1; }\n }\n"
      " Delete(\"*\");\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, NAVY);\n"
      " DrawTransition(\"back\", 300, 0, 1000, 300, NULL, NULL, TRUE);\n"
      " CreateColor(\"box\", 1, 0, 0, 100, 100, WHITE);\n"
      " CreateColor(\"mover\", 1, 0, 300, 100, 100, WHITE);\n"
      " Move(\"mover\", 1000, 400, 300, NULL, null);\n"
      " Fade(\"box\", 700, 0, NULL, true);\n"
      " Wait(300);\n"
      " WaitKey();\n"
      "}\n";
  constexpr uint32_t kMoments[] = {150, 333, 501, 730, 900};
  // Every other run the script thread takes its time where it suspends the
  // render thread, so that both orders of the two threads come about.
  UnhurriedHost unhurried;
  // Sanitizer builds, many times slower, make fewer runs.
  const int runs = DefaultSettleTimeoutMs() > kDefaultSettleTimeoutMs ? 6 : 24;
  std::vector<std::vector<uint32_t>> first_run;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ClearTable(VariableTable::kLocal);
    engine_.WriteText("start.txt", std::string("// test\n") + kScript);
    engine_.UseScriptHost(run % 2 == 1 ? &unhurried : nullptr);
    engine_.Start();
    ASSERT_TRUE(engine_.Settle());
    ASSERT_TRUE(ClickSettled(engine_.platform(), 200, 125, false, DefaultSettleTimeoutMs(), &engine_.Finished()));
    uint32_t at = 0;
    std::vector<std::vector<uint32_t>> frames;
    for (uint32_t moment : kMoments) {
      ASSERT_TRUE(engine_.Advance(moment - at));
      at = moment;
      frames.push_back(engine_.Frame());
    }
    EXPECT_EQ(Number("$went"), 1);
    engine_.Quit();
    if (run == 0) {
      first_run = frames;
    } else {
      for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(frames[i] == first_run[i]) << kMoments[i] << " ms after the click";
    }
  }
  engine_.UseScriptHost(nullptr);
}

}  // namespace
}  // namespace vm::testing
