// The render thread in a running engine: a key wait settles with the thread
// running and at rest, a change wakes it and is presented, Draw and the
// end of waits leave it suspended with the frame drawn, stopping the engine
// with the thread suspended ends it without leaving it behind, and frame
// pacing leaves the quit and state events to the waits that need them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/engine_state.h"
#include "core/thread_table.h"
#include "render/display.h"
#include "render/frame.h"
#include "scene/engine_scene_fixture.h"
#include "scene/render_thread.h"
#include "scene/scene_tree.h"
#include "core/system_settings.h"
#include "script/variables.h"
#include "support/engine_harness.h"

namespace vm::testing {
namespace {

constexpr uint32_t kRed = 0xFFFF0000u;

class RenderThreadTest : public EngineSceneTest {
 protected:
  void Run(const std::string& body) {
    engine_.WriteText("start.txt", "// test\nchapter main\n{\n" + body + "}\n");
    engine_.Start();
    ASSERT_TRUE(engine_.Settle()) << "the engine did not settle";
  }
  // Enter, as the player presses it.
  void Confirm() {
    engine_.KeyDown(0x0D);
    ASSERT_TRUE(engine_.Settle());
    engine_.KeyUp(0x0D);
    ASSERT_TRUE(engine_.Settle());
  }
};

TEST_F(RenderThreadTest, AKeyWaitSettlesWithTheThreadAtRestAndAChangeWakesIt) {
  Run(" CreateColor(\"a\", 0, 0, 0, 20, 20, RED);\n WaitKey();\n $after = 1;\n");
  EXPECT_TRUE(RenderRunning()) << "WaitKey runs the render thread";
  EXPECT_TRUE(RenderSettled());
  EXPECT_EQ(Pixel(5, 5), kRed);
  EXPECT_EQ(Pixel(25, 5), 0u);

  // A change made while the thread rests is drawn and presented before the
  // engine counts as settled again.
  {
    SceneGuard guard;
    SceneObject* a = FindObjectAnyRoot("a");
    ASSERT_NE(a, nullptr);
    Picture* p = a->surface->picture;
    for (int y = 0; y < p->height; ++y)
      for (int x = 0; x < p->width; ++x) p->rows[y][x] = 0xFF0000FFu;
  }
  InvalidateRect(0, 0, 20, 20);
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(Pixel(5, 5), 0xFF0000FFu);
  EXPECT_TRUE(RenderRunning());

  Confirm();
  EXPECT_EQ(Number("$after"), 1);
  EXPECT_FALSE(RenderRunning()) << "the end of the wait suspends the thread";
}

TEST_F(RenderThreadTest, ResumeAndSuspendLeaveTheThreadSuspendedAndTheFrameDrawn) {
  Run(" CreateColor(\"a\", 0, 0, 0, 20, 20, RED);\n Draw();\n $drawn = 1;\n WaitKey();\n");
  EXPECT_EQ(Number("$drawn"), 1);
  EXPECT_EQ(Pixel(5, 5), kRed);
  Confirm();
  EXPECT_FALSE(RenderRunning());

  // From another thread, as a second process would; it takes part in the
  // engine's clock while it does.
  {
    EngineThreadStandIn participant;
    {
      SceneGuard guard;
      FindObjectAnyRoot("a")->surface->picture->rows[0][0] = 0xFF00FF00u;
    }
    ResumeRender();
    EXPECT_TRUE(RenderRunning());
    SuspendRender();
  }
  EXPECT_FALSE(RenderRunning());
  EXPECT_TRUE(FrameDoneEvent().IsSet());
  EXPECT_TRUE(GetDirtyRect().IsEmpty()) << "the suspend redrew and presented the scene";
  EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
  ASSERT_TRUE(engine_.Settle());
}

TEST_F(RenderThreadTest, StoppingWithTheThreadSuspendedEndsItWithoutAHang) {
  Run(" CreateColor(\"a\", 0, 0, 0, 20, 20, RED);\n $done = 1;\n");
  EXPECT_EQ(Number("$done"), 1);
  EXPECT_FALSE(RenderRunning());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine_.Quit(), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(4)) << "the stop waited for a thread that never woke";
  EXPECT_TRUE(RenderEndedEvent().IsSet()) << "the render thread ended rather than being left behind";
}

TEST(FramePacing, LeavesTheQuitAndStateEventsSet) {
  ResetEngineStateAtStartup();
  WaitFrameInterval();  // the last frame is now
  SetEngineState(kStateRunning);
  ASSERT_TRUE(StateEvent().IsSet());
  const uint32_t start = TimeGetTime();
  WaitFrameInterval();
  EXPECT_TRUE(StateEvent().IsSet()) << "a script waiting for the state change would never see it";
  EXPECT_GE(TimeGetTime() - start, 10u) << "the interval is still waited out";
  ResetEngineStateAtStartup();
}

}  // namespace
}  // namespace vm::testing
