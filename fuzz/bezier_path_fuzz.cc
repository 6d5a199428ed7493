// Parses arbitrary BezierMove path texts and samples what parses: every
// accepted path has 1..256 anchors, two control points per segment, a
// resolved text that parses again to the same points, and a sample count
// fixed by its segments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "scene/scene_anim_path.h"

namespace {

std::optional<int32_t> Lookup(const std::string& name) {
  if (name == "$x") return 12;
  if (name == "#y") return -34;
  return std::nullopt;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at an embedded zero
  const std::optional<vm::BezierPath> path = vm::ParseBezierPath(text.c_str(), 100, -100, Lookup);
  if (!path) return 0;
  Check(!path->anchors.empty() && path->anchors.size() <= vm::kMaxBezierAnchors);
  Check(path->controls.size() == 2 * (path->anchors.size() - 1));
  const std::optional<vm::BezierPath> again = vm::ParseBezierPath(path->resolved.c_str(), 0, 0, Lookup);
  Check(again && again->anchors == path->anchors && again->resolved == path->resolved);
  if (path->anchors.size() <= 8) {
    const std::vector<int32_t> samples = vm::SampleBezierPath(*path, 5);
    const size_t segments = path->anchors.size() - 1;
    Check(samples.size() == (segments ? segments * vm::kBezierSamples * 3 : 3));
    if (segments) Check(samples[0] == path->anchors[0].x && samples[1] == path->anchors[0].y);
  }
  return 0;
}
