// Script waits on animations against a stand-in render thread that runs the
// animation steps of the update pass, as the real one will.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/engine_state.h"
#include "core/speed.h"
#include "core/sync.h"
#include "core/system_settings.h"
#include "scene/animation_waits.h"
#include "scene/scene_animations.h"
#include "scene/scene_draw.h"
#include "scene/scene_fixture.h"
#include "script/script_host.h"
#include "script/waits.h"

namespace vm::testing {
namespace {

// Runs script commands on the test thread while an updater thread, started anew for each test,
// steps the scene's animations. The two meet in g_rendering: a command that resumes rendering
// through the installed host raises it, the updater steps objects only while it is up, and
// suspending lowers it. The counters record those calls, so a test can tell a command that waited
// from one that returned at once.
std::atomic<bool> g_rendering{false};
std::atomic<int> g_resumes{0}, g_suspends{0};

// The stand-in render thread's resume and suspend, counted.
class RenderHost : public NoScriptHost {
 public:
  bool RenderRunning() override { return g_rendering.load(); }
  void ResumeRender() override {
    // The flag goes up last, so the updater takes no step before the clocks have been restarted.
    vm::StartClocks();
    vm::RestartClocks();
    ++g_resumes;
    g_rendering = true;
  }
  void SuspendRender() override {
    ++g_suspends;
    g_rendering = false;
  }
  void StartClocks() override { vm::StartClocks(); }
  void RestartClocks() override { vm::RestartClocks(); }
};

class AnimationWaitTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    SetEngineState(kStateRunning);
    g_rendering = false;
    g_resumes = 0;
    g_suspends = 0;
    // Static, so the installed pointer stays valid for the whole test; its state lives in the
    // globals reset above.
    static RenderHost host;
    InstallScriptHost(&host);
    process_.running = 1;
    stop_ = false;
    updater_ = std::thread([this] {
      while (!stop_.load()) {
        if (g_rendering.load()) {
          // Held for one pass and released before the sleep, so the script thread can take the
          // scene between steps.
          SceneGuard guard;
          const uint32_t now = TimeGetTime();
          for (auto& entry : FamilyList(CurrentFamily()).entries) {
            for (int slot : {kSlotFade, kSlotZoom, kSlotMove, kSlotRotate, kSlotShake, kSlotTransition}) {
              RunAnimationSlot(entry.get(), slot, now);
            }
            entry->last_update = now;
          }
        }
        SleepMs(2);
      }
    });
  }
  void TearDown() override {
    // The updater walks the scene's list, so it is joined before the host is removed and the base
    // class tears down.
    stop_ = true;
    updater_.join();
    InstallScriptHost(nullptr);
    SceneTest::TearDown();
  }
  // Gives -1 for a missing object or one without a surface, so neither passes for a finished fade
  // to 0.
  int Alpha(const char* name) {
    SceneGuard guard;
    SceneObject* o = FindObjectFor(kOwner, name);
    return o && o->surface ? o->surface->alpha : -1;
  }
  bool Busy(const char* name, int filter) { return AnyObjectBusy(kOwner, name, filter); }

  std::atomic<bool> stop_{false};
  std::thread updater_;
};

TEST_F(AnimationWaitTest, TheWaitArgumentWaitsForTheEndAndSuspendsRendering) {
  Run("CreateColor(\"a\", 0, 0, 0, 50, 50, RED);");
  Run("Fade(\"a\", 100, 0, null, true);");
  EXPECT_EQ(Alpha("a"), 0);
  EXPECT_FALSE(Busy("a", kBusyAll));
  EXPECT_EQ(g_resumes.load(), 1);
  EXPECT_EQ(g_suspends.load(), 1);
  EXPECT_FALSE(g_rendering.load());
  Run("Fade(\"a\", 0, 1000, null, true);");
  EXPECT_EQ(g_resumes.load(), 1) << "a time of 0 never waits";
}

TEST_F(AnimationWaitTest, WaitCommandsEndOnTheirKindOrTheirTimeOut) {
  Run("CreateColor(\"a\", 0, 0, 0, 50, 50, RED);");
  // Long enough to be still busy when the 100 ms move ends.
  Run("Fade(\"a\", 60000, 0, null, false);");
  Run("Move(\"a\", 100, 30, 0, null, false);");
  Run("WaitMove(\"a\", true);");
  EXPECT_FALSE(Busy("a", kSlotMove));
  EXPECT_TRUE(Busy("a", kSlotFade));
  const uint32_t before = TimeGetTime();
  Run("WaitFade(\"a\", 50);");
  EXPECT_GE(TimeGetTime() - before, 50u);
  EXPECT_TRUE(Busy("a", kSlotFade)) << "ended by its time-out";
  Run("WaitAction(\"nothing\", true);");  // nothing matches: nothing is busy
  Run("WaitPlay(\"a/none\", null);");
  EXPECT_TRUE(g_rendering.load()) << "WaitPlay leaves the render thread running";
  Run("Draw();");
  EXPECT_FALSE(g_rendering.load());
}

TEST_F(AnimationWaitTest, ASystemScreenStopsTheSceneAndTheWaitGoesOnAfterIt) {
  Run("CreateColor(\"a\", 0, 0, 0, 50, 50, RED);");
  Run("Fade(\"a\", 100, 0, null, false);");
  Run("Move(\"a\", 60000, 100, 0, null, false);");
  std::atomic<bool> reopened{false};
  std::atomic<uint32_t> reopened_at{0};
  // Opens the screen about 10 ms into the 100 ms wait and closes it 200 ms later. A time-out that
  // kept counting would end near 100 ms, before reopened is set; a paused one has about 90 ms
  // left, of which the check asks for 60.
  std::thread menu([&] {
    SleepMs(10);
    SetEngineState(kStateSystemScreen);
    SleepMs(200);
    reopened_at = TimeGetTime();
    reopened = true;
    SetEngineState(kStateRunning);
  });
  Run("WaitMove(\"a\", 100);");
  // Read before the join, after which it would be true in any case.
  const bool after_menu = reopened.load();
  const uint32_t returned_at = TimeGetTime();
  menu.join();
  ASSERT_TRUE(after_menu) << "the time-out does not count while the system screen is open";
  EXPECT_GE(returned_at - reopened_at.load(), 60u) << "what was left of the time-out is waited after it";
  Run("WaitFade(\"a\", true);");
  EXPECT_EQ(Alpha("a"), 0);
  EXPECT_GE(g_resumes.load(), 2) << "rendering resumed again after the pause";
}

TEST_F(AnimationWaitTest, ATimeOutCountsScaledTime) {
  Settings().play_speed_index = 3;
  Settings().skip = 1;
  Run("CreateColor(\"a\", 0, 0, 0, 50, 50, RED);");
  Run("Fade(\"a\", 600000, 0, null, false);");
  const uint32_t before = TimeGetTime();
  Run("WaitFade(\"a\", 3200);");  // 100 ms at 32 times
  const uint32_t took = TimeGetTime() - before;
  SetSystemSettingDefaults(Settings());
  EXPECT_GE(took, 90u);
  // Below 3200, so a wait counted in unscaled time fails here.
  EXPECT_LT(took, 3000u);
}

}  // namespace
}  // namespace vm::testing
