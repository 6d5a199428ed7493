// Script times are divided by a speed factor before the engine waits them.
#pragma once

#include <cstdint>

namespace vm {

inline constexpr int kPlaySpeedCount = 12;
inline constexpr int kDefaultPlaySpeed = 3;
inline constexpr int kSkipPlaySpeed = 12;
inline constexpr int kSystemScreenPlaySpeed = 4;

// The divisor of a play-speed index (1..12); out-of-range indices clamp.
double SpeedTableEntry(int index);

// The rule in force: 1.5 on the system screen, else 32.0 in skip mode, else
// the entry of the play-speed index.
double SpeedFactorFor(int engine_state, bool skip_mode, int play_speed_index);

// The factor for the current engine state and the play-speed index and skip
// mode of the system settings.
double CurrentSpeedFactor();

// Sleeps until ms of script time have passed at the speed factor in force
// (re-read every millisecond, so switching skip on shortens the rest).
// Returns false when it ended early: EngineState left 256..511 or quit.
bool WaitScaledTime(uint32_t ms);

}  // namespace vm
