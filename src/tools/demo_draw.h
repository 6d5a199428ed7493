// The demo's drawing primitives, shared by its story and system-screen
// pictures: colours in 0..1 and shapes as signed distances (negative inside),
// painted with a soft edge so every outline is anti-aliased.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vm::tool {

inline constexpr double kPi = 3.14159265358979323846;

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;  // 0..1
};

inline Rgba Mix(const Rgba& p, const Rgba& q, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

inline Rgba Hex(uint32_t rgb, double a = 1) {
  return {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0, a};
}

// Coverage of a signed distance over an edge of width w: 1 well inside
// (d <= -w), 0 well outside (d >= w).
inline double Soft(double distance, double width) { return std::clamp(0.5 - distance / (2 * width), 0.0, 1.0); }

inline double Circle(double x, double y, double cx, double cy, double r) { return std::hypot(x - cx, y - cy) - r; }

inline double RoundRect(double x, double y, double l, double t, double w, double h, double r) {
  const double qx = std::fabs(x - (l + w / 2)) - (w / 2 - r);
  const double qy = std::fabs(y - (t + h / 2)) - (h / 2 - r);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// A five-pointed star by its polar outline, a tip pointing up.
inline double Star(double x, double y, double cx, double cy, double outer, double inner) {
  const double dx = x - cx, dy = y - cy;
  const double angle = std::atan2(dy, dx) + kPi / 2;
  const double sector = 2 * kPi / 5;
  double a = std::fmod(angle + 100 * sector, sector) / sector;  // 0..1 within one point
  a = std::fabs(a - 0.5) * 2;                                    // 0 at a tip, 1 between tips
  return std::hypot(dx, dy) - (inner + (outer - inner) * (1 - a));
}

}  // namespace vm::tool
