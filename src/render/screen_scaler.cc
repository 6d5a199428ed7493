// The scalar reference scalers. Source positions are 16.16 fixed point and
// start at the dirty rectangle's own corner, stepping (800 << 16) / W across
// and (600 << 16) / H down, whatever the first target pixel is.
#include "render/screen_scaler.h"

#include "platform/window_geometry.h"
#include "render/screen_scaler_kernels.h"

namespace vm {

// Sizes the full-screen area and stretches a dirty frame rectangle into it, one target pixel at a
// time. Both scalers take their bounds and 16.16 steps from a ScaleWalk: sy advances with each
// target row, while sx restarts at sx0. Nearest keeps only the whole part of a position; bilinear
// also weighs in the next column and row by the fraction's high byte.
Rect FullScreenTarget(int desktop_width, int desktop_height) { return LargestFourByThree(desktop_width, desktop_height); }

// Each edge is scaled and truncated on its own, so rectangles that share a frame edge share it in
// the target too. At width 1024, left 101 becomes 103424 / 800 = 129.
Rect ScaledRect(const ScalerJob& job) {
  const Rect& d = job.dirty;
  return Rect{d.left * job.width / kFrameWidth, d.top * job.height / kFrameHeight,
              d.right * job.width / kFrameWidth, d.bottom * job.height / kFrameHeight};
}

void ScaleNearestScalar(const ScalerJob& job) {
  ScaleWalk walk(job);
  for (int y = walk.out.top; y < walk.out.bottom; ++y, walk.sy += walk.step_y) {
    const uint32_t* src = job.frame + static_cast<size_t>(walk.sy >> 16) * kFrameWidth;
    uint32_t* dst = job.target + static_cast<size_t>(y) * job.target_stride + walk.out.left;
    uint32_t sx = walk.sx0;
    for (int i = 0; i < walk.count; ++i, sx += walk.step_x) dst[i] = src[sx >> 16];
  }
}

void ScaleBilinearScalar(const ScalerJob& job) {
  ScaleWalk walk(job);
  for (int y = walk.out.top; y < walk.out.bottom; ++y, walk.sy += walk.step_y) {
    const uint32_t* upper = job.frame + static_cast<size_t>(walk.sy >> 16) * kFrameWidth;
    const uint32_t* lower = upper + kFrameWidth;
    const uint32_t fy = (walk.sy >> 8) & 0xFF;
    uint32_t* dst = job.target + static_cast<size_t>(y) * job.target_stride + walk.out.left;
    uint32_t sx = walk.sx0;
    for (int i = 0; i < walk.count; ++i, sx += walk.step_x) {
      const uint32_t x = sx >> 16, fx = (sx >> 8) & 0xFF;
      // Down first, then across: each blend truncates, so swapping the order could change pixels
      // and break the match with the SIMD variants.
      uint32_t left = BlendPair(upper[x], lower[x], fy);
      uint32_t right = BlendPair(upper[x + 1], lower[x + 1], fy);
      dst[i] = BlendPair(left, right, fx);
    }
  }
}

}  // namespace vm
