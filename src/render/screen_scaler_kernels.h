// Shared by the scaler variants: the walk over the target rectangle and the
// per-channel blend every variant must reproduce exactly.
#pragma once

#include <cstdint>

#include "render/screen_scaler.h"

namespace vm {

struct ScaleWalk {
  explicit ScaleWalk(const ScalerJob& job)
      : out(ScaledRect(job)),
        count(out.right - out.left),
        step_x((static_cast<uint32_t>(kFrameWidth) << 16) / static_cast<uint32_t>(job.width)),
        step_y((static_cast<uint32_t>(kFrameHeight) << 16) / static_cast<uint32_t>(job.height)),
        sx0(static_cast<uint32_t>(job.dirty.left) << 16),
        sy(static_cast<uint32_t>(job.dirty.top) << 16) {}
  Rect out;
  int count;
  uint32_t step_x, step_y;
  uint32_t sx0;
  uint32_t sy;
};

// a x (255 - f) / 256 + b x f / 256 per channel, each product truncated and
// the sum saturated, the way packed 16-bit multiplies with a high-byte weight
// and a saturating byte add compute it.
inline uint32_t BlendPair(uint32_t a, uint32_t b, uint32_t f) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    uint32_t v = ((ca * (255 - f)) >> 8) + ((cb * f) >> 8);
    if (v > 255) v = 255;
    out |= v << shift;
  }
  return out;
}

}  // namespace vm
