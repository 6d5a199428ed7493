// Easing curves and their step tables.
#include "scene/scene_easing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>


namespace vm {
namespace {

// Turns the easing word of an animation into a curve, and a curve into a table of whole-number
// steps. The word is never compared as text: EasingChecksum adds up its bytes and EasingFromText
// looks the total up in kCurveSums, falling back to linear. BuildEasingTable then samples
// EasingValue once per step and scales the result by the amplitude.
struct SumCurve {
  uint32_t sum;
  EasingCurve curve;
};
// Sums of the bare words; a quoted word adds the two quotes (68).
inline constexpr SumCurve kCurveSums[] = {
    {407, EasingCurve::kQuadIn},    {408, EasingCurve::kCubicIn},   {409, EasingCurve::kQuarticIn},
    {413, EasingCurve::kQuadOut},   {414, EasingCurve::kCubicOut},  {415, EasingCurve::kQuarticOut},
    {767, EasingCurve::kSineIn},    {773, EasingCurve::kSineOut},   {654, EasingCurve::kSineInOut},
    {657, EasingCurve::kArcCosine},
};
// Works because the checksum of a quoted word counts its first letter twice, not the quote: AB
// gives 65 + 65 + 66 = 196, and the same word in quotes gives 264, which is 68 more.
inline constexpr uint32_t kQuotesSum = 2 * '"';

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t TrimmedLength(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && IsBlank(static_cast<unsigned char>(text[n - 1]))) --n;
  return n;
}

}  // namespace

uint32_t EasingChecksum(const char* text) {
  if (!text) return 0;
  const size_t n = TrimmedLength(text);
  if (n == 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // A lone quote has no second character to take, so it counts itself twice and gives 68.
  uint32_t sum = (bytes[0] == '"' && n > 1) ? bytes[1] : bytes[0];
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return sum;
}

EasingCurve EasingFromText(const char* text) {
  if (!text || TrimmedLength(text) == 0) return EasingCurve::kLinear;
  const uint32_t sum = EasingChecksum(text);
  for (const SumCurve& entry : kCurveSums) {
    // No sum in the table equals another one plus 68, so the order of the entries does not matter.
    // A new entry has to keep that true.
    if (sum == entry.sum || sum == entry.sum + kQuotesSum) return entry.curve;
  }
  return EasingCurve::kLinear;  // "NULL" included
}

double EasingValue(EasingCurve curve, double t) {
  constexpr double pi = std::numbers::pi;
  switch (curve) {
    case EasingCurve::kLinear: return t;
    case EasingCurve::kQuadIn: return t * t;
    case EasingCurve::kCubicIn: return t * t * t;
    case EasingCurve::kQuarticIn: return t * t * t * t;
    case EasingCurve::kQuadOut: return 1 - (1 - t) * (1 - t);
    case EasingCurve::kCubicOut: return 1 - (1 - t) * (1 - t) * (1 - t);
    case EasingCurve::kQuarticOut: return 1 - (1 - t) * (1 - t) * (1 - t) * (1 - t);
    case EasingCurve::kSineIn: return 1 - std::cos(t * pi / 2);
    case EasingCurve::kSineOut: return std::sin(t * pi / 2);
    case EasingCurve::kSineInOut: return 0.5 - 0.5 * std::cos(t * pi);
    // t is summed step by step and may pass 1 by a rounding error.
    case EasingCurve::kArcCosine: return std::acos(std::clamp(1 - 2 * t, -1.0, 1.0)) / pi;
  }
  return t;
}

// With kQuadIn, 4 steps and amplitude 100 the entries are 0, 6, 25, 56, 100 and then four times
// -1. Fractions are cut towards zero, so amplitude -100 gives -6 for the second entry.
std::vector<int32_t> BuildEasingTable(EasingCurve curve, int steps, int32_t amplitude) {
  std::vector<int32_t> table;
  if (steps < 1) return table;
  try {
    table.assign(static_cast<size_t>(steps) + 1 + kEasingSpare, -1);
  } catch (const std::bad_alloc&) {
    return {};  // the caller cancels the start
  }
  const double dt = 1.0 / steps;
  double t = 0;
  for (int i = 0; i <= steps; ++i, t += dt) {
    table[i] = static_cast<int32_t>(std::trunc(amplitude * EasingValue(curve, t)));
  }
  return table;
}

}  // namespace vm
