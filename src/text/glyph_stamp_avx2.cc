// AVX2 row routines for glyph stamping: eight pixels per step.
#include "text/glyph_stamp.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstring>

namespace vm {
namespace {

// Reads exactly eight bytes, at any alignment, and widens each into its own 32-bit lane.
inline __m256i LoadLevels(const uint8_t* v) {
  int64_t eight;
  std::memcpy(&eight, v, 8);
  return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(eight));
}

inline __m256i Loadu(const uint32_t* d) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)); }
inline void Storeu(uint32_t* d, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), x); }
// Gives all ones in each lane that is not zero. Since the four bytes of a lane agree, the
// byte-wise blends below select whole pixels.
inline __m256i NonZero(__m256i x) {
  return _mm256_xor_si256(_mm256_cmpeq_epi32(x, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
}

void Body(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb) {
  const __m256i colour = _mm256_set1_epi32(static_cast<int>(rgb));
  const __m256i k31 = _mm256_set1_epi32(31), k255 = _mm256_set1_epi32(255);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i lv = LoadLevels(v + i);
    __m256i mask = NonZero(lv);
    // Eight uncovered pixels leave the destination as it is, without a load or a store.
    if (_mm256_movemask_epi8(mask) == 0) continue;
    // The same curve as BodyAlpha: level 56 reaches 255 and the minimum holds higher levels there.
    __m256i alpha = _mm256_min_epi32(_mm256_add_epi32(_mm256_slli_epi32(lv, 2), k31), k255);
    __m256i px = _mm256_or_si256(colour, _mm256_slli_epi32(alpha, 24));
    Storeu(d + i, _mm256_blendv_epi8(Loadu(d + i), px, mask));
  }
  // The scalar routine takes the remainder: of 11 pixels, eight are done above and three here; a
  // row shorter than eight is done here entirely.
  ScalarStampRows().body(v + i, d + i, n - i, rgb);
}

void OutlineSet(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb) {
  const __m256i colour = _mm256_set1_epi32(static_cast<int>(rgb));
  const __m256i one = _mm256_set1_epi32(1);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i lv = LoadLevels(v + i);
    __m256i mask = NonZero(lv);
    if (_mm256_movemask_epi8(mask) == 0) continue;
    // A lane of level 0 becomes -1 here and would give alpha 255, but the mask keeps the old pixel
    // in that lane.
    __m256i alpha = _mm256_sub_epi32(_mm256_slli_epi32(lv, 2), one);
    __m256i px = _mm256_or_si256(colour, _mm256_slli_epi32(alpha, 24));
    Storeu(d + i, _mm256_blendv_epi8(Loadu(d + i), px, mask));
  }
  ScalarStampRows().outline_set(v + i, d + i, n - i, rgb);
}

void OutlineAdd(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb) {
  const __m256i colour = _mm256_set1_epi32(static_cast<int>(rgb));
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i rgb_mask = _mm256_set1_epi32(0x00FFFFFF);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i lv = LoadLevels(v + i);
    __m256i mask = NonZero(lv);
    if (_mm256_movemask_epi8(mask) == 0) continue;
    __m256i old = Loadu(d + i);
    __m256i has_alpha = NonZero(_mm256_srli_epi32(old, 24));
    // Saturating byte addition clips each channel at 255. The old alpha is masked off first, so
    // the top byte stays zero for the new alpha.
    __m256i added = _mm256_adds_epu8(_mm256_and_si256(old, rgb_mask), colour);
    // Lanes whose old alpha is zero take the plain colour, as in the scalar routine.
    __m256i c = _mm256_blendv_epi8(colour, added, has_alpha);
    __m256i alpha = _mm256_sub_epi32(_mm256_slli_epi32(lv, 2), one);
    __m256i px = _mm256_or_si256(c, _mm256_slli_epi32(alpha, 24));
    Storeu(d + i, _mm256_blendv_epi8(old, px, mask));
  }
  ScalarStampRows().outline_add(v + i, d + i, n - i, rgb);
}

// The order must follow the fields of StampRows, as the table is filled by position.
const StampRows kRows = {Body, OutlineSet, OutlineAdd};

}  // namespace

// A non-null result says the rows were built; whether the processor has AVX2 is decided by the
// caller.
const StampRows* Avx2StampRows() { return &kRows; }

}  // namespace vm

#else

namespace vm {
// Null makes level selection fall back to SSE2 or scalar rows.
const StampRows* Avx2StampRows() { return nullptr; }
}  // namespace vm

#endif
