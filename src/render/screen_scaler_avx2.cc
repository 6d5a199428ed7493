// AVX2 scalers: the SSE2 plan with wider steps. Bilinear blends the two
// source rows eight pixels at a time and the neighbours across eight target
// pixels at a time (four pairs per register, one 128-bit lane holding two).
#include <immintrin.h>

#include "render/screen_scaler_kernels.h"

namespace vm {

// Gathers are no faster than plain loads for this: the table walk it is.
void ScaleNearestAvx2(const ScalerJob& job) { ScaleNearestWithTable(job); }

namespace {

inline __m256i Blend16(__m256i a, __m256i b, __m256i w_a, __m256i w_b) {
  return _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(a, w_a), 8),
                          _mm256_srli_epi16(_mm256_mullo_epi16(b, w_b), 8));
}

// The vertical blend of `count` pixels, rounded up to eight.
void BlendRows(const uint32_t* upper, const uint32_t* lower, uint32_t* out, uint32_t count, uint32_t fy) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i w_up = _mm256_set1_epi16(static_cast<short>(255 - fy)), w_down = _mm256_set1_epi16(static_cast<short>(fy));
  for (uint32_t i = 0; i < count; i += 8) {
    __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + i));
    __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + i));
    __m256i lo = Blend16(_mm256_unpacklo_epi8(u, zero), _mm256_unpacklo_epi8(l, zero), w_up, w_down);
    __m256i hi = Blend16(_mm256_unpackhi_epi8(u, zero), _mm256_unpackhi_epi8(l, zero), w_up, w_down);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
}

inline __m128i LoadPair(const uint32_t* v, uint32_t x) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x)); }

// Four target pixels a, b, c, d from their pairs and weights, as 16-bit
// lanes [a | b] in the low 128 bits and [c | d] in the high ones.
inline __m256i FourPixels(const uint32_t* v, const uint32_t* x, const __m128i* w) {
  const __m256i zero = _mm256_setzero_si256();
  // Bytes: lane 0 = pair a, pair b; lane 1 = pair c, pair d.
  __m256i pairs = _mm256_setr_m128i(_mm_unpacklo_epi64(LoadPair(v, x[0]), LoadPair(v, x[1])),
                                    _mm_unpacklo_epi64(LoadPair(v, x[2]), LoadPair(v, x[3])));
  __m256i first = _mm256_unpacklo_epi8(pairs, zero);   // pairs a | c
  __m256i second = _mm256_unpackhi_epi8(pairs, zero);  // pairs b | d
  __m256i w_first = _mm256_setr_m128i(_mm_load_si128(w), _mm_load_si128(w + 2));
  __m256i w_second = _mm256_setr_m128i(_mm_load_si128(w + 1), _mm_load_si128(w + 3));
  first = _mm256_srli_epi16(_mm256_mullo_epi16(first, w_first), 8);
  second = _mm256_srli_epi16(_mm256_mullo_epi16(second, w_second), 8);
  return _mm256_add_epi16(_mm256_unpacklo_epi64(first, second), _mm256_unpackhi_epi64(first, second));
}

}  // namespace

void ScaleBilinearAvx2(const ScalerJob& job) {
  ScaleWalk walk(job);
  if (walk.count <= 0) return;
  thread_local ColumnTable columns;
  thread_local std::vector<PairWeights> weights;
  thread_local std::vector<uint32_t> blended;
  columns.Build(walk);
  const int n = walk.count;
  BuildPairWeights(columns, &weights);
  const uint32_t first = columns.first, span = columns.last + 2 - first;
  blended.resize(span + 8);
  const uint32_t* x = columns.x.data();
  const __m128i* w = reinterpret_cast<const __m128i*>(weights.data());
  for (int y = walk.out.top; y < walk.out.bottom; ++y, walk.sy += walk.step_y) {
    const uint32_t* upper = job.frame + static_cast<size_t>(walk.sy >> 16) * kFrameWidth;
    BlendRows(upper + first, upper + kFrameWidth + first, blended.data(), span, (walk.sy >> 8) & 0xFF);
    const uint32_t* v = blended.data() - first;
    uint32_t* dst = job.target + static_cast<size_t>(y) * job.target_stride + walk.out.left;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
      // [a b | c d] and [e f | g h] packed to a b e f | c d g h, then put in order.
      __m256i packed = _mm256_packus_epi16(FourPixels(v, x + i, w + i), FourPixels(v, x + i + 4, w + i + 4));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    for (; i < n; ++i) {
      __m128i pair = _mm_unpacklo_epi8(LoadPair(v, x[i]), _mm_setzero_si128());
      __m128i p = _mm_srli_epi16(_mm_mullo_epi16(pair, w[i]), 8);
      __m128i s = _mm_add_epi16(p, _mm_srli_si128(p, 8));
      dst[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
    }
  }
}

}  // namespace vm
