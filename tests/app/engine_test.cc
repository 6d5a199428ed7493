// The start-up, restart and shutdown chains, run headless with recording
// stand-ins for the later subsystems.
#include "app/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_state.h"
#include "core/sync.h"
#include "core/thread_table.h"
#include "platform/headless/headless_platform.h"

namespace vm {
namespace {

// The engine runs on a headless platform with its parts replaced by functions that write their
// names to g_log, and the tests compare that log with the expected order. Run stores a test's main
// body in g_main_body, and StartMain launches it on an engine thread, from where it ends or
// restarts the run. These globals outlive a test, so SetUp resets the log, the failing step and
// the start count. The last tests cover the lock that lets a second copy knock on the first.
std::mutex g_log_mutex;
std::vector<std::string> g_log;
void Log(const std::string& s) {
  std::lock_guard lock(g_log_mutex);
  g_log.push_back(s);
}
// Taking the log also empties it, so SetUp can use this as a reset and each take holds only
// entries added since the last one.
std::vector<std::string> TakeLog() {
  std::lock_guard lock(g_log_mutex);
  return std::exchange(g_log, {});
}

// Name of the step that is to fail; empty lets all of them succeed. Rec logs before it compares,
// so the failing step still appears in the log.
std::string g_fail_at;
bool Rec(const char* name) {
  Log(name);
  return g_fail_at != name;
}

// What the game's "main" does in each test.
using MainBody = uint32_t (*)(void*);
MainBody g_main_body = nullptr;
int g_starts = 0;

bool StartMain(bool first) {
  Log(first ? "main(first)" : "main(again)");
  // Counted before the thread is created, because ResetOnceThenQuit reads the count from that
  // thread to tell the first start from the second.
  ++g_starts;
  return CreateEngineThread(g_main_body, true, nullptr) != kNoThread;
}

EngineParts RecordingParts() {
  EngineParts p;
  p.mount_archives = [] { return Rec("mount"); };
  p.build_sine_tables = [] { return Rec("sine"); };
  p.build_grey_tables = [] { return Rec("grey"); };
  p.load_control_menu = [] { return Rec("menu"); };
  p.create_windows = [] { return Rec("windows"); };
  p.init_display = [] { return Rec("display"); };
  p.build_blend_tables = [] { return Rec("blend"); };
  p.clear_glyph_cache = [] { return Rec("glyphs"); };
  p.init_backlog = [] { return Rec("backlog"); };
  p.load_config = [] { return Rec("config"); };
  p.start_sound = [] { return Rec("sound"); };
  p.load_text_settings = [] { return Rec("text"); };
  p.start_scene_system = [] { return Rec("scene"); };
  p.start_main_script = StartMain;
  p.stop_scene_system = [] { Log("stop scene"); };
  p.stop_all_processes = [] { Log("stop processes"); };
  p.stop_all_sounds = [] { Log("stop sounds"); };
  p.release_display = [] { Log("release display"); };
  p.free_control_menu = [] { Log("free menu"); };
  p.free_backlog_icons = [] { Log("free backlog"); };
  p.set_input_mode = [](int mode) { Log("input mode " + std::to_string(mode)); };
  return p;
}

// Like the real process thread, a stand-in main waits for the restart to
// finish (state 256) before it acts.
void WaitUntilRunning() {
  while (GetEngineState() != kStateRunning && !QuitRequested()) SleepMs(1);
}

uint32_t QuitAtOnce(void*) {
  RequestQuit();
  return 0;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeLog();
    g_fail_at.clear();
    g_starts = 0;
    // The process id keeps test processes running side by side from taking each other for a second
    // copy.
    options_.instance_name = "vmengine-test-" + std::to_string(::getpid());
  }
  int Run(MainBody body) {
    g_main_body = body;
    return RunEngine(*platform_, RecordingParts(), options_);
  }
  std::unique_ptr<Platform> platform_ = CreateHeadlessPlatform({});
  EngineOptions options_;
};

// These steps run once per engine run. A reset repeats only the kRestart steps, with "main(again)"
// in place of "main(first)".
const std::vector<std::string> kStartup = {"mount", "sine", "grey", "menu", "input mode 1", "windows", "display",
                                           "blend", "glyphs", "backlog"};
const std::vector<std::string> kRestart = {"config", "sound", "text", "scene", "main(first)"};
const std::vector<std::string> kStopGame = {"stop scene", "stop processes", "stop sounds"};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(EngineTest, StartsAndShutsDownInOrder) {
  EXPECT_EQ(Run(QuitAtOnce), 0);
  EXPECT_EQ(TakeLog(), Concat({kStartup, kRestart, kStopGame, {"release display", "free menu", "free backlog"}}));
  EXPECT_TRUE(QuitRequested());
}

TEST_F(EngineTest, FailedStepSkipsTheRestAndShutsDownOnlyWhatStarted) {
  g_fail_at = "display";
  EXPECT_EQ(Run(QuitAtOnce), 1);
  // The menu was loaded, so it is freed. The display never came up and the game never started, so
  // neither a display release nor any stop call is logged.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"mount", "sine", "grey", "menu", "input mode 1", "windows",
                                                  "display", "free menu"}));
  EXPECT_NE(LastStartupFailure().find("display"), std::string::npos);
}

TEST_F(EngineTest, FailedRestartEndsWithExitCodeOne) {
  // The scene is the last step before main, so main is never started and "stop processes" is
  // missing from the log as well.
  g_fail_at = "scene";
  EXPECT_EQ(Run(QuitAtOnce), 1);
  auto log = TakeLog();
  // The scene never started, so it is not stopped; sound is.
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(kStartup.size()), log.end()),
            (std::vector<std::string>{"config", "sound", "text", "scene", "stop sounds", "release display",
                                      "free menu", "free backlog"}));
}

// Runs twice: with g_starts at 1 it asks for a restart, and with 2 it quits.
uint32_t ResetOnceThenQuit(void*) {
  WaitUntilRunning();
  if (g_starts == 1) {
    SetEngineState(kStateRestart);  // what the Reset command does
  } else {
    RequestQuit();
  }
  return 0;
}

TEST_F(EngineTest, ResetTearsTheGameDownAndStartsMainAgainKeepingTheWindow) {
  uint32_t start = TimeGetTime();
  EXPECT_EQ(Run(ResetOnceThenQuit), 0);
  EXPECT_GE(TimeGetTime() - start, 300u);
  EXPECT_EQ(TakeLog(), Concat({kStartup, kRestart, kStopGame, {"config", "sound", "text", "scene", "main(again)"},
                               kStopGame, {"release display", "free menu", "free backlog"}}));
}

std::atomic<bool> g_survived_quit_message{false};
uint32_t PostQuitMessageThenExit(void*) {
  WaitUntilRunning();
  WindowMessage quit;
  quit.type = MessageType::Quit;
  CurrentPlatform()->PostMessage(quit);
  // Gives the message loop time to handle the posted message. The body then ends the run itself,
  // since the message is expected not to.
  SleepMs(100);
  g_survived_quit_message = !QuitRequested() && GetEngineState() == kStateRunning;
  RequestQuit();
  return 0;
}

TEST_F(EngineTest, PostedQuitMessageDoesNotEndTheLoop) {
  g_survived_quit_message = false;
  EXPECT_EQ(Run(PostQuitMessageThenExit), 0);
  EXPECT_TRUE(g_survived_quit_message.load());
}

// Never calls RequestQuit, so Run returns only if the Close message itself ends the loop.
uint32_t CloseWindow(void*) {
  WindowMessage close;
  close.type = MessageType::Close;
  CurrentPlatform()->PostMessage(close);
  return 0;
}

TEST_F(EngineTest, ClosingTheWindowQuitsWhenNoInputHandlerIsInstalled) { EXPECT_EQ(Run(CloseWindow), 0); }

TEST_F(EngineTest, ProcessorWithoutSseAsksWhetherToStop) {
  CpuFeatures old_cpu;
  old_cpu.x86 = true;
  old_cpu.mmx = true;
  options_.cpu_override = old_cpu;
  for (auto [answer, code] : {std::pair{MessageBoxResult::Yes, 1}, std::pair{MessageBoxResult::No, 0}}) {
    PlatformOptions po;
    po.headless_answer = answer;
    // The answer is fixed when the platform is created, so each round needs a new one; this also
    // starts the message box count from zero.
    platform_ = CreateHeadlessPlatform(po);
    EXPECT_EQ(Run(QuitAtOnce), code);
    EXPECT_EQ(static_cast<HeadlessPlatformControl&>(*platform_).MessageBoxCount(), 1);
    auto log = TakeLog();
    EXPECT_EQ(log.empty(), code == 1);  // Yes stops before anything is mounted
  }
}

TEST_F(EngineTest, SecondCopyKnocksAndExits) {
  InstanceLock first;
  ASSERT_EQ(first.Acquire(options_.instance_name), InstanceLock::Result::Acquired);
  EXPECT_EQ(Run(QuitAtOnce), 1);
  EXPECT_TRUE(first.WaitForKnock(1000));
  // The test already holds the lock, so the run is refused. Its log shows that mounting comes
  // before the lock is tried.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"mount"}));
}

// The knock listener is woken to quit, not polled: an endless wait ends at
// once and reports no knock, and a knock after it is still seen.
TEST_F(EngineTest, AWakeEndsTheKnockWaitWithoutAKnock) {
  InstanceLock first;
  ASSERT_EQ(first.Acquire(options_.instance_name), InstanceLock::Result::Acquired);
  ASSERT_TRUE(first.Listening());
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = first.WaitForKnock(-1) ? 1 : 0; });
  // The wake may come before the thread has begun to wait. It must be kept until then, or the
  // endless wait would never return and join would hang.
  first.WakeWaiter();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  InstanceLock second;
  ASSERT_EQ(second.Acquire(options_.instance_name), InstanceLock::Result::AlreadyRunning);
  ASSERT_TRUE(second.NotifyOwner());
  EXPECT_TRUE(first.WaitForKnock(-1));
}

std::string g_instance_name;
uint32_t SecondCopyKnocks(void*) {
  InstanceLock second;
  if (second.Acquire(g_instance_name) == InstanceLock::Result::AlreadyRunning) second.NotifyOwner();
  auto& platform = static_cast<HeadlessPlatformControl&>(*CurrentPlatform());
  // Waits up to 200 times 10 ms, about 2 seconds, for the window to be raised, then quits either
  // way so that a lost knock fails the test instead of hanging it.
  for (int i = 0; i < 200 && platform.RaiseCount() == 0; ++i) SleepMs(10);
  RequestQuit();
  return 0;
}

TEST_F(EngineTest, FirstCopyComesToTheFrontWhenASecondStarts) {
  g_instance_name = options_.instance_name;
  EXPECT_EQ(Run(SecondCopyKnocks), 0);
  EXPECT_EQ(static_cast<HeadlessPlatformControl&>(*platform_).RaiseCount(), 1);
}

}  // namespace
}  // namespace vm
