/*
 * Picks a speed factor from the engine state, skip flag and play-speed index, and waits out script
 * time by summing elapsed clock time multiplied by that factor.
 */
#include "core/speed.h"

#include "core/engine_state.h"
#include "core/sync.h"
#include "core/system_settings.h"

namespace vm {
namespace {
constexpr double kSpeedTable[kPlaySpeedCount] = {0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0, 5.5, 8.0, 12.0, 16.0, 32.0};
}  // namespace

// Indices count from 1: 3 gives 1.0, while 0 clamps to 0.5 and 13 to 32.0.
double SpeedTableEntry(int index) {
  if (index < 1) index = 1;
  if (index > kPlaySpeedCount) index = kPlaySpeedCount;
  return kSpeedTable[index - 1];
}

double SpeedFactorFor(int engine_state, bool skip_mode, int play_speed_index) {
  if (engine_state == kStateSystemScreen) return SpeedTableEntry(kSystemScreenPlaySpeed);
  if (skip_mode) return SpeedTableEntry(kSkipPlaySpeed);
  return SpeedTableEntry(play_speed_index);
}

double CurrentSpeedFactor() {
  const SystemSettings& s = Settings();
  return SpeedFactorFor(GetEngineState(), s.skip.load() != 0, s.play_speed_index.load());
}

bool WaitScaledTime(uint32_t ms) {
  double passed = 0;  // script milliseconds
  uint32_t last = TimeGetTime();
  for (;;) {
    if (QuitRequested() || !StateIsRunning(GetEngineState())) return false;
    uint32_t now = TimeGetTime();
    // The unsigned difference stays right when the 32-bit clock wraps. At factor 2.0, 10 ms on the
    // clock add 20 script milliseconds.
    passed += static_cast<double>(now - last) * CurrentSpeedFactor();
    last = now;
    if (passed >= ms) return true;
    SleepMs(1);
  }
}

}  // namespace vm
