/*
 * Checks how state, skip flag and speed index give a factor, and how a scaled wait uses it. The
 * second test changes shared settings and state, so it resets both at the end.
 */
#include "core/speed.h"
#include "core/system_settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/engine_state.h"
#include "core/sync.h"

namespace vm {
namespace {

TEST(Speed, FactorRule) {
  // While running, skip overrides the index. The system screen stays at 1.5, and indexes 0 and 99
  // give the slowest and fastest factors listed, 0.5 and 32.
  struct Case {
    int state;
    bool skip;
    int index;
    double factor;
  } cases[] = {
      {kStateRunning, false, 3, 1.0},      {kStateRunning, false, 1, 0.5},   {kStateRunning, false, 12, 32.0},
      {kStateRunning, false, 8, 5.5},      {kStateRunning, true, 1, 32.0},   {kStateSystemScreen, true, 1, 1.5},
      {kStateSystemScreen, false, 11, 1.5}, {kStateRunning, false, 0, 0.5},  {kStateRunning, false, 99, 32.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(SpeedFactorFor(c.state, c.skip, c.index), c.factor);
}


TEST(Speed, WaitScaledTimeFollowsTheFactorAndEndsOnStateChange) {
  ResetEngineStateAtStartup();
  SetEngineState(kStateRunning);
  SetSystemSettingDefaults(Settings());
  Settings().play_speed_index = 5;  // 2.0: 200 ms of script time take about 100 ms
  uint32_t start = TimeGetTime();
  EXPECT_TRUE(WaitScaledTime(200));
  uint32_t spent = TimeGetTime() - start;
  EXPECT_GE(spent, 95u);
  EXPECT_LT(spent, 180u);

  Settings().play_speed_index = 3;
  // Changes the state after 30 ms, so the 5000 ms wait must end early and return false.
  std::thread loader([] {
    SleepMs(30);
    SetEngineState(kStateLoadRequested);
  });
  start = TimeGetTime();
  EXPECT_FALSE(WaitScaledTime(5000));
  EXPECT_LT(TimeGetTime() - start, 2000u);
  loader.join();
  SetSystemSettingDefaults(Settings());
  ResetEngineStateAtStartup();
}

}  // namespace
}  // namespace vm
