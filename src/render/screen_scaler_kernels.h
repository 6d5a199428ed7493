// Shared by the scaler variants: the walk over the target rectangle and the
// per-channel blend every variant must reproduce exactly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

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

// The source column and its fraction's high byte for each target column of
// a walk: the same for every row, so the fast variants work them out once.
struct ColumnTable {
  std::vector<uint32_t> x;
  std::vector<uint16_t> fraction;
  uint32_t first = 0, last = 0;  // the source columns the walk reads (without the +1 neighbour)
  void Build(const ScaleWalk& walk) {
    const size_t n = walk.count > 0 ? static_cast<size_t>(walk.count) : 0;
    x.resize(n);
    fraction.resize(n);
    uint32_t sx = walk.sx0;
    for (size_t i = 0; i < n; ++i, sx += walk.step_x) {
      x[i] = sx >> 16;
      fraction[i] = static_cast<uint16_t>((sx >> 8) & 0xFF);
    }
    first = n ? x[0] : 0;
    last = n ? x[n - 1] : 0;
  }
};

// Per-column weights of the SIMD bilinear scalers as 16-bit lanes: the left
// pixel's four channels by 255 - f, the right one's by f.
struct alignas(16) PairWeights {
  int16_t lanes[8];
};
inline void BuildPairWeights(const ColumnTable& columns, std::vector<PairWeights>* weights) {
  weights->resize(columns.fraction.size());
  for (size_t i = 0; i < columns.fraction.size(); ++i) {
    const int16_t f = static_cast<int16_t>(columns.fraction[i]), l = static_cast<int16_t>(255 - f);
    for (int k = 0; k < 4; ++k) {
      (*weights)[i].lanes[k] = l;
      (*weights)[i].lanes[k + 4] = f;
    }
  }
}

// Nearest with the column table; a target row whose source row is the one
// before's is a copy of the row before.
inline void ScaleNearestWithTable(const ScalerJob& job) {
  ScaleWalk walk(job);
  if (walk.count <= 0) return;
  thread_local ColumnTable columns;
  columns.Build(walk);
  const uint32_t* x = columns.x.data();
  const int n = walk.count;
  uint32_t previous_row = UINT32_MAX;
  const uint32_t* previous = nullptr;
  for (int y = walk.out.top; y < walk.out.bottom; ++y, walk.sy += walk.step_y) {
    const uint32_t row = walk.sy >> 16;
    uint32_t* dst = job.target + static_cast<size_t>(y) * job.target_stride + walk.out.left;
    if (row == previous_row) {
      std::memcpy(dst, previous, static_cast<size_t>(n) * 4);
      continue;
    }
    const uint32_t* src = job.frame + static_cast<size_t>(row) * kFrameWidth;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      dst[i] = src[x[i]];
      dst[i + 1] = src[x[i + 1]];
      dst[i + 2] = src[x[i + 2]];
      dst[i + 3] = src[x[i + 3]];
    }
    for (; i < n; ++i) dst[i] = src[x[i]];
    previous_row = row;
    previous = dst;
  }
}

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
