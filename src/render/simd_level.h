// Which instruction set the hot pixel loops use. The level is chosen once at
// start from the processor's features, capped by VMENGINE_SIMD
// (scalar|sse2|avx2), and reported by `vmengine --version`.
#pragma once

#include <optional>
#include <string_view>

#include "platform/system.h"

namespace vm {

enum class SimdLevel : int { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// "scalar", "sse2" or "avx2".
const char* SimdLevelName(SimdLevel level);
std::optional<SimdLevel> ParseSimdLevel(std::string_view text);

// The best level both the build and the processor offer, no higher than the
// cap when one is given. An unknown cap text is ignored.
SimdLevel ChooseSimdLevel(const CpuFeatures& cpu, const char* cap);

// Chooses the level from DetectCpuFeatures() and VMENGINE_SIMD the first time
// it is called; every later call returns that first choice.
SimdLevel SelectSimdLevel();
// The level in force (selects it on first use).
SimdLevel ActiveSimdLevel();

// True when this build has code for the level and this processor runs it.
bool SimdLevelSupported(SimdLevel level);

// Tests and benchmarks run every level in one process and compare them.
// Refuses (false) a level the processor cannot run.
bool SetSimdLevelForTesting(SimdLevel level);

}  // namespace vm
