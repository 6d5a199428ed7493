// AVX2 scalers: eight nearest pixels per gather; bilinear pixels two at a
// time, one per 128-bit lane.
#include <immintrin.h>

#include "render/screen_scaler_kernels.h"

namespace vm {

void ScaleNearestAvx2(const ScalerJob& job) {
  ScaleWalk walk(job);
  const __m256i lane_steps = _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(walk.step_x)),
                                                _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int y = walk.out.top; y < walk.out.bottom; ++y, walk.sy += walk.step_y) {
    const uint32_t* src = job.frame + static_cast<size_t>(walk.sy >> 16) * kFrameWidth;
    uint32_t* dst = job.target + static_cast<size_t>(y) * job.target_stride + walk.out.left;
    uint32_t sx = walk.sx0;
    int i = 0;
    for (; i + 8 <= walk.count; i += 8) {
      __m256i pos = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(sx)), lane_steps);
      __m256i index = _mm256_srli_epi32(pos, 16);
      __m256i px = _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), index, 4);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), px);
      sx += 8 * walk.step_x;
    }
    for (; i < walk.count; ++i, sx += walk.step_x) dst[i] = src[sx >> 16];
  }
}

void ScaleBilinearAvx2(const ScalerJob& job) {
  ScaleWalk walk(job);
  const __m256i zero = _mm256_setzero_si256();
  for (int y = walk.out.top; y < walk.out.bottom; ++y, walk.sy += walk.step_y) {
    const uint32_t* upper = job.frame + static_cast<size_t>(walk.sy >> 16) * kFrameWidth;
    const uint32_t* lower = upper + kFrameWidth;
    const short fy = static_cast<short>((walk.sy >> 8) & 0xFF);
    const __m256i wy_up = _mm256_set1_epi16(static_cast<short>(255 - fy)), wy_down = _mm256_set1_epi16(fy);
    uint32_t* dst = job.target + static_cast<size_t>(y) * job.target_stride + walk.out.left;
    uint32_t sx = walk.sx0;
    auto pair = [&](const uint32_t* p0, const uint32_t* p1) {
      return _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0))),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)), 1);
    };
    int i = 0;
    for (; i + 2 <= walk.count; i += 2) {
      const uint32_t s0 = sx, s1 = sx + walk.step_x;
      const uint32_t x0 = s0 >> 16, x1 = s1 >> 16;
      const short f0 = static_cast<short>((s0 >> 8) & 0xFF), f1 = static_cast<short>((s1 >> 8) & 0xFF);
      __m256i u = _mm256_unpacklo_epi8(pair(upper + x0, upper + x1), zero);
      __m256i l = _mm256_unpacklo_epi8(pair(lower + x0, lower + x1), zero);
      __m256i v = _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(u, wy_up), 8),
                                   _mm256_srli_epi16(_mm256_mullo_epi16(l, wy_down), 8));
      const short l0 = static_cast<short>(255 - f0), l1 = static_cast<short>(255 - f1);
      __m256i wx = _mm256_setr_epi16(l0, l0, l0, l0, f0, f0, f0, f0, l1, l1, l1, l1, f1, f1, f1, f1);
      __m256i w = _mm256_srli_epi16(_mm256_mullo_epi16(v, wx), 8);
      __m256i sum = _mm256_adds_epu16(w, _mm256_srli_si256(w, 8));
      __m256i packed = _mm256_packus_epi16(sum, zero);
      dst[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(packed)));
      dst[i + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1)));
      sx += 2 * walk.step_x;
    }
    for (; i < walk.count; ++i, sx += walk.step_x) {
      const uint32_t x = sx >> 16, fx = (sx >> 8) & 0xFF;
      uint32_t fy32 = static_cast<uint32_t>(fy);
      dst[i] = BlendPair(BlendPair(upper[x], lower[x], fy32), BlendPair(upper[x + 1], lower[x + 1], fy32), fx);
    }
  }
}

}  // namespace vm
