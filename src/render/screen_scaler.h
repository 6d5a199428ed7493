// The software full-screen scalers: the dirty part of the 800 x 600 frame
// stretched to the largest 4:3 area of the desktop, nearest-neighbour or
// bilinear. The frame has two zero rows behind its 600 rows, which the
// bilinear scaler reads past the last row.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vm {

// The full-screen target: H = min(desktop height, trunc(desktop width x 0.75)),
// W = trunc(H x 1.3333333 + 0.5), at 0, 0.
Rect FullScreenTarget(int desktop_width, int desktop_height);

struct ScalerJob {
  const uint32_t* frame = nullptr;  // 800 x 602 pixels, rows of 800
  uint32_t* target = nullptr;       // width x height pixels
  int target_stride = 0;            // in pixels
  int width = 0, height = 0;        // the target size
  Rect dirty;                       // already clamped to the frame, not empty
};

// The target rectangle a job writes.
Rect ScaledRect(const ScalerJob& job);

// Each writes ScaledRect(job) of the target. The variants give identical
// pixels; the SSE2 and AVX2 ones need the processor to have them.
void ScaleNearestScalar(const ScalerJob& job);
void ScaleBilinearScalar(const ScalerJob& job);
void ScaleNearestSse2(const ScalerJob& job);
void ScaleBilinearSse2(const ScalerJob& job);
void ScaleNearestAvx2(const ScalerJob& job);
void ScaleBilinearAvx2(const ScalerJob& job);

}  // namespace vm
