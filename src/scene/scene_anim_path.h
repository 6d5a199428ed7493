// The point paths of moves: the straight line of Move and MoveCamera and the
// chain of cubic curves of BezierMove, with the parser of its path text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vm {

inline constexpr int kMaxLinePoints = 16000;
inline constexpr int kMaxBezierAnchors = 256;
inline constexpr int kBezierSamples = 1024;  // per segment

struct PathPoint {
  int32_t x = 0, y = 0, z = 0;
  bool operator==(const PathPoint&) const = default;
};

// The line from `from` to `to` rasterised along its dominant axis, from the
// start up to but not including the target, then the target itself; at most
// kMaxLinePoints points (a longer line is cut before its target is appended).
// Points are stored flat: x, y, z of each.
std::vector<int32_t> LinePath(PathPoint from, PathPoint to);

// A parsed BezierMove path: anchors, and the two control points of the
// segment after each anchor but the last.
struct BezierPath {
  std::vector<PathPoint> anchors;
  std::vector<PathPoint> controls;  // 2 per segment
  std::string resolved;             // the text with every number resolved
};

// Looks up a '$' or '#' variable's number; nullopt when it does not exist.
using PathVariableLookup = std::function<std::optional<int32_t>(const std::string& name)>;

// Parses the path text. Coordinates are a number, '@' and a number
// (relative to the current x or y), a variable, or '@' and a variable. Fails
// when opening and closing brackets do not balance, the anchor count is not
// 1..kMaxBezierAnchors, a coordinate cannot be read or a variable is missing.
std::optional<BezierPath> ParseBezierPath(const char* text, int32_t current_x, int32_t current_y,
                                          const PathVariableLookup& lookup);

// kBezierSamples points of each segment (the segment's end is the next
// segment's first sample), at depth z; a single anchor gives itself.
std::vector<int32_t> SampleBezierPath(const BezierPath& path, int32_t z);
// `samples` points of one cubic segment at t = i / samples (the segment's
// end itself is not among them), appended as x, y, z.
void SampleCubic(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, int samples, int32_t z,
                 std::vector<int32_t>* out);

}  // namespace vm
