// SSE2 scalers: the two horizontal neighbours of a source row are adjacent,
// so each row pair comes in as two 64-bit loads and is blended in 16-bit lanes.
#include <emmintrin.h>

#include "render/screen_scaler_kernels.h"

namespace vm {

void ScaleNearestSse2(const ScalerJob& job) {
  ScaleWalk walk(job);
  for (int y = walk.out.top; y < walk.out.bottom; ++y, walk.sy += walk.step_y) {
    const uint32_t* src = job.frame + static_cast<size_t>(walk.sy >> 16) * kFrameWidth;
    uint32_t* dst = job.target + static_cast<size_t>(y) * job.target_stride + walk.out.left;
    uint32_t sx = walk.sx0;
    int i = 0;
    for (; i + 4 <= walk.count; i += 4) {
      uint32_t a = src[sx >> 16], b = src[(sx + walk.step_x) >> 16], c = src[(sx + 2 * walk.step_x) >> 16],
               d = src[(sx + 3 * walk.step_x) >> 16];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                       _mm_set_epi32(static_cast<int>(d), static_cast<int>(c), static_cast<int>(b), static_cast<int>(a)));
      sx += 4 * walk.step_x;
    }
    for (; i < walk.count; ++i, sx += walk.step_x) dst[i] = src[sx >> 16];
  }
}

namespace {
inline uint32_t Bilinear(const uint32_t* upper, const uint32_t* lower, __m128i wy_up, __m128i wy_down, uint32_t fx) {
  const __m128i zero = _mm_setzero_si128();
  __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper)), zero);
  __m128i l = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower)), zero);
  __m128i v = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(u, wy_up), 8), _mm_srli_epi16(_mm_mullo_epi16(l, wy_down), 8));
  const short left = static_cast<short>(255 - fx), right = static_cast<short>(fx);
  __m128i w = _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set_epi16(right, right, right, right, left, left, left, left)), 8);
  __m128i sum = _mm_adds_epu16(w, _mm_srli_si128(w, 8));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero)));
}
}  // namespace

void ScaleBilinearSse2(const ScalerJob& job) {
  ScaleWalk walk(job);
  for (int y = walk.out.top; y < walk.out.bottom; ++y, walk.sy += walk.step_y) {
    const uint32_t* upper = job.frame + static_cast<size_t>(walk.sy >> 16) * kFrameWidth;
    const uint32_t* lower = upper + kFrameWidth;
    const short fy = static_cast<short>((walk.sy >> 8) & 0xFF);
    const __m128i wy_up = _mm_set1_epi16(static_cast<short>(255 - fy)), wy_down = _mm_set1_epi16(fy);
    uint32_t* dst = job.target + static_cast<size_t>(y) * job.target_stride + walk.out.left;
    uint32_t sx = walk.sx0;
    for (int i = 0; i < walk.count; ++i, sx += walk.step_x) {
      const uint32_t x = sx >> 16;
      dst[i] = Bilinear(upper + x, lower + x, wy_up, wy_down, (sx >> 8) & 0xFF);
    }
  }
}

}  // namespace vm
