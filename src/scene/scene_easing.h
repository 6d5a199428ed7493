// The easing curves of animations, picked by the byte sum of the easing
// argument, and the per-step tables built from them.
#pragma once

#include <cstdint>
#include <vector>

namespace vm {

enum class EasingCurve {
  kLinear,
  kQuadIn,      // t^2
  kCubicIn,     // t^3
  kQuarticIn,   // t^4
  kQuadOut,     // 1 - (1 - t)^2
  kCubicOut,    // 1 - (1 - t)^3
  kQuarticOut,  // 1 - (1 - t)^4
  kSineIn,      // 1 - cos(t pi/2)
  kSineOut,     // sin(t pi/2)
  kSineInOut,   // 0.5 - 0.5 cos(t pi)
  kArcCosine,   // acos(1 - 2t) / pi
};

// Room after entry N of every table, filled with -1.
inline constexpr int kEasingSpare = 4;
// Bytes kept of the easing name (for saving).
inline constexpr int kEasingNameSize = 16;

// The code of the first character (the second when the first is '"') plus
// the sum of all the characters' codes; trailing blanks do not count.
uint32_t EasingChecksum(const char* text);
// "NULL" in any case, an empty or missing text and unknown sums are linear.
EasingCurve EasingFromText(const char* text);
double EasingValue(EasingCurve curve, double t);

// N + 1 entries trunc(amplitude * f(i / N)), then kEasingSpare entries of -1.
// Empty when steps < 1 or the memory is not there.
std::vector<int32_t> BuildEasingTable(EasingCurve curve, int steps, int32_t amplitude);

}  // namespace vm
