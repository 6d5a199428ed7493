// Animations played by the whole engine, headless and in-process: the render
// thread steps them while the script waits, on the virtual clock, and the
// frames it presents show where they ended.
#include <gtest/gtest.h>

#include <string>

#include "core/sync.h"
#include "scene/engine_scene_fixture.h"
#include "scene/scene_state.h"
#include "scene/scene_tree.h"
#include "core/system_settings.h"
#include "script/variables.h"
#include "support/engine_harness.h"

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

}  // namespace
}  // namespace vm::testing
