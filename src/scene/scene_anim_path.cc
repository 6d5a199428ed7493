// Line and curve paths of the move animations.
#include "scene/scene_anim_path.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace vm {

// Turns a move's start and end, or the text of a curve, into flat lists of x, y, z triples that an
// animation can index. Curve text goes through ParseBezierPath, which checks the bracket count and
// lets PathReader collect anchors and control points; SampleBezierPath then evaluates the segments
// one by one through SampleCubic. LinePath stands apart and works in integers alone. The two kinds
// of list end differently: a line includes its target, while a curve of several anchors stops one
// sample short of its last anchor. No state is kept between calls.
std::vector<int32_t> LinePath(PathPoint from, PathPoint to) {
  std::vector<int32_t> out;
  const int64_t d[3] = {int64_t{to.x} - from.x, int64_t{to.y} - from.y, int64_t{to.z} - from.z};
  const int64_t a[3] = {std::llabs(d[0]), std::llabs(d[1]), std::llabs(d[2])};
  const int s[3] = {d[0] < 0 ? -1 : 1, d[1] < 0 ? -1 : 1, d[2] < 0 ? -1 : 1};
  int major = 0;
  if (a[1] > a[major]) major = 1;
  if (a[2] > a[major]) major = 2;
  const int m1 = (major + 1) % 3, m2 = (major + 2) % 3;
  int64_t p[3] = {from.x, from.y, from.z};
  // Error terms of the two minor axes, doubled to stay whole. From (0,0) to (4,2) the y term runs
  // 0, 4, 0, 4, giving (0,0), (1,0), (2,1), (3,1) and then the target (4,2).
  int64_t e1 = 2 * a[m1] - a[major], e2 = 2 * a[m2] - a[major];
  // A line of 20000 steps yields 15999 points and then jumps to its target.
  const int64_t count = std::min<int64_t>(a[major], kMaxLinePoints - 1);
  out.reserve(static_cast<size_t>(count + 1) * 3);
  for (int64_t i = 0; i < count; ++i) {
    out.push_back(static_cast<int32_t>(p[0]));
    out.push_back(static_cast<int32_t>(p[1]));
    out.push_back(static_cast<int32_t>(p[2]));
    if (e1 > 0) {
      p[m1] += s[m1];
      e1 -= 2 * a[major];
    }
    if (e2 > 0) {
      p[m2] += s[m2];
      e2 -= 2 * a[major];
    }
    e1 += 2 * a[m1];
    e2 += 2 * a[m2];
    p[major] += s[major];
  }
  out.push_back(to.x);
  out.push_back(to.y);
  out.push_back(to.z);
  return out;
}

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class PathReader {
 public:
  PathReader(const char* text, int32_t cx, int32_t cy, const PathVariableLookup& lookup)
      : p_(text), cx_(cx), cy_(cy), lookup_(lookup) {}

  std::optional<BezierPath> Run() {
    BezierPath path;
    std::vector<std::vector<PathPoint>> pending;  // control points met after each anchor
    // The comma operator skips blanks before the end test, so trailing blanks do not start another
    // point.
    while (SkipBlanks(), *p_) {
      const char open = *p_;
      if (open != '(' && open != '{') return std::nullopt;
      const char close = open == '(' ? ')' : '}';
      ++p_;
      PathPoint point;
      int32_t x, y;
      if (!Coordinate(cx_, &x) || !Expect(',') || !Coordinate(cy_, &y) || !Expect(close)) return std::nullopt;
      point.x = x;
      point.y = y;
      // Rebuilt without blanks, '@' or variables: with x at 100 and $v at 5, "( @10 , $v )"
      // becomes "(110,5)".
      path.resolved += open;
      path.resolved += std::to_string(x);
      path.resolved += ',';
      path.resolved += std::to_string(y);
      path.resolved += close;
      if (open == '(') {
        if (path.anchors.size() >= kMaxBezierAnchors) return std::nullopt;
        path.anchors.push_back(point);
        // Kept parallel to the anchors, so pending[i] belongs to anchors[i]; entries after the
        // last anchor are never used.
        pending.emplace_back();
      } else {
        if (path.anchors.empty()) return std::nullopt;  // a control point needs the anchor before it
        pending.back().push_back(point);
      }
    }
    if (path.anchors.empty()) return std::nullopt;
    // Missing control points of a segment lie on its anchors (a straight
    // segment); control points beyond two are ignored.
    for (size_t i = 0; i + 1 < path.anchors.size(); ++i) {
      const std::vector<PathPoint>& c = pending[i];
      path.controls.push_back(c.size() > 0 ? c[0] : path.anchors[i]);
      path.controls.push_back(c.size() > 1 ? c[1] : path.anchors[i + 1]);
    }
    return path;
  }

 private:
  void SkipBlanks() {
    while (Blank(*p_)) ++p_;
  }
  bool Expect(char c) {
    SkipBlanks();
    if (*p_ != c) return false;
    ++p_;
    return true;
  }
  // '@' adds the current position handed to the parser, not the point before it: "@-30" at 100
  // gives 70.
  bool Coordinate(int32_t current, int32_t* out) {
    SkipBlanks();
    int64_t base = 0;
    if (*p_ == '@') {
      base = current;
      ++p_;
      SkipBlanks();
    }
    int64_t value;
    if (*p_ == '$' || *p_ == '#') {
      std::string name;
      // The leading '$' or '#' stays in the name passed to the lookup.
      while (*p_ && !Blank(*p_) && *p_ != ',' && *p_ != ')' && *p_ != '}' && *p_ != '(' && *p_ != '{') {
        name += *p_++;
      }
      if (name.size() < 2) return false;
      const std::optional<int32_t> v = lookup_ ? lookup_(name) : std::nullopt;
      if (!v) return false;
      value = *v;
    } else {
      bool negative = false;
      if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
      if (*p_ < '0' || *p_ > '9') return false;
      value = 0;
      while (*p_ >= '0' && *p_ <= '9') {
        // Capping at each digit keeps a very long number from overflowing the 64-bit value.
        value = std::min<int64_t>(value * 10 + (*p_++ - '0'), INT32_MAX);
      }
      if (negative) value = -value;
    }
    const int64_t sum = std::clamp<int64_t>(base + value, INT32_MIN, INT32_MAX);
    *out = static_cast<int32_t>(sum);
    return true;
  }

  const char* p_;
  int32_t cx_, cy_;
  // Held by reference, so the lookup must outlive the reader; ParseBezierPath uses the reader
  // within one expression.
  const PathVariableLookup& lookup_;
};

}  // namespace

std::optional<BezierPath> ParseBezierPath(const char* text, int32_t current_x, int32_t current_y,
                                          const PathVariableLookup& lookup) {
  if (!text) return std::nullopt;
  int balance = 0;
  // Both bracket kinds share one count, so "(1,2}" passes here and is rejected by Run, which
  // expects the matching bracket.
  for (const char* c = text; *c; ++c) {
    if (*c == '(' || *c == '{') ++balance;
    if (*c == ')' || *c == '}') --balance;
  }
  if (balance != 0) return std::nullopt;
  return PathReader(text, current_x, current_y, lookup).Run();
}

// Needs two controls for each segment, as Run stores them.
std::vector<int32_t> SampleBezierPath(const BezierPath& path, int32_t z) {
  std::vector<int32_t> out;
  if (path.anchors.empty()) return out;
  if (path.anchors.size() == 1) return {path.anchors[0].x, path.anchors[0].y, z};
  const size_t segments = path.anchors.size() - 1;
  out.reserve(segments * kBezierSamples * 3);
  for (size_t s = 0; s < segments; ++s) {
    const PathPoint& p0 = path.anchors[s];
    const PathPoint& p1 = path.controls[2 * s];
    const PathPoint& p2 = path.controls[2 * s + 1];
    const PathPoint& p3 = path.anchors[s + 1];
    SampleCubic(p0, p1, p2, p3, kBezierSamples, z, &out);
  }
  return out;
}

void SampleCubic(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, int samples, int32_t z,
                 std::vector<int32_t>* out) {
  for (int i = 0; i < samples; ++i) {
    // With controls on the anchors the track is straight but the spacing uneven: from 0 to 100, t
    // = 0.25 gives 15 and t = 0.5 gives 50.
    const double t = static_cast<double>(i) / samples, u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    out->push_back(static_cast<int32_t>(std::trunc(b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x)));
    out->push_back(static_cast<int32_t>(std::trunc(b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y)));
    out->push_back(z);
  }
}

}  // namespace vm
