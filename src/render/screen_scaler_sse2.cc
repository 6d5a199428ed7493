// SSE2 scalers. Nearest copies through a column table (and copies a row
// whose source row repeats). Bilinear blends the two source rows of a target
// row once over the columns it reads, four pixels at a time, then blends
// neighbours across with per-column weights, four target pixels at a time.
// Both steps truncate exactly as the scalar reference does.
#include <emmintrin.h>

#include "render/screen_scaler_kernels.h"

namespace vm {

void ScaleNearestSse2(const ScalerJob& job) { ScaleNearestWithTable(job); }

namespace {

// (a x (255 - f)) >> 8 + (b x f) >> 8 in 16-bit lanes.
inline __m128i Blend16(__m128i a, __m128i b, __m128i w_a, __m128i w_b) {
  return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(a, w_a), 8), _mm_srli_epi16(_mm_mullo_epi16(b, w_b), 8));
}

// The vertical blend of `count` pixels (rounded up to four; the frame's
// spare rows and row slack keep the reads inside it).
void BlendRows(const uint32_t* upper, const uint32_t* lower, uint32_t* out, uint32_t count, uint32_t fy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w_up = _mm_set1_epi16(static_cast<short>(255 - fy)), w_down = _mm_set1_epi16(static_cast<short>(fy));
  for (uint32_t i = 0; i < count; i += 4) {
    __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i));
    __m128i lo = Blend16(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(l, zero), w_up, w_down);
    __m128i hi = Blend16(_mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(l, zero), w_up, w_down);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
}

// One blended pixel pair (x, x + 1) weighted (255 - f, f) per channel, as
// 16-bit lanes [left x 4 | right x 4].
inline __m128i WeightedPair(const uint32_t* v, uint32_t x, __m128i weights) {
  const __m128i pair = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x)), _mm_setzero_si128());
  return _mm_srli_epi16(_mm_mullo_epi16(pair, weights), 8);
}

// Two weighted pairs summed into two pixels' 16-bit lanes.
inline __m128i SumPairs(__m128i p0, __m128i p1) {
  return _mm_add_epi16(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1));
}

}  // namespace

void ScaleBilinearSse2(const ScalerJob& job) {
  ScaleWalk walk(job);
  if (walk.count <= 0) return;
  thread_local ColumnTable columns;
  thread_local std::vector<PairWeights> weights;
  thread_local std::vector<uint32_t> blended;
  columns.Build(walk);
  const int n = walk.count;
  BuildPairWeights(columns, &weights);
  // The columns read, with their right neighbour, rounded up to whole vectors.
  const uint32_t first = columns.first, span = columns.last + 2 - first;
  blended.resize(span + 4);
  const uint32_t* x = columns.x.data();
  const __m128i* w = reinterpret_cast<const __m128i*>(weights.data());
  for (int y = walk.out.top; y < walk.out.bottom; ++y, walk.sy += walk.step_y) {
    const uint32_t* upper = job.frame + static_cast<size_t>(walk.sy >> 16) * kFrameWidth;
    BlendRows(upper + first, upper + kFrameWidth + first, blended.data(), span, (walk.sy >> 8) & 0xFF);
    const uint32_t* v = blended.data() - first;
    uint32_t* dst = job.target + static_cast<size_t>(y) * job.target_stride + walk.out.left;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      __m128i s01 = SumPairs(WeightedPair(v, x[i], w[i]), WeightedPair(v, x[i + 1], w[i + 1]));
      __m128i s23 = SumPairs(WeightedPair(v, x[i + 2], w[i + 2]), WeightedPair(v, x[i + 3], w[i + 3]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(s01, s23));
    }
    for (; i < n; ++i) {
      __m128i s = SumPairs(WeightedPair(v, x[i], w[i]), _mm_setzero_si128());
      dst[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
    }
  }
}

}  // namespace vm
