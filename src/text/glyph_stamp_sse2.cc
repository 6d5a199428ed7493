// SSE2 row routines for glyph stamping: four pixels per step.
#include "text/glyph_stamp.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace vm {
namespace {

// Reads exactly four bytes, then interleaves them with zeros twice: bytes become 16-bit and then
// 32-bit values, one per pixel.
inline __m128i LoadLevels(const uint8_t* v) {
  int32_t four;
  std::memcpy(&four, v, 4);
  __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
}

// Takes a where the mask is ones and b where it is zeros, bit by bit. SSE2 has no blend
// instruction, so each mask lane must be all ones or all zeros.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i Loadu(const uint32_t* d) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d)); }
inline void Storeu(uint32_t* d, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), x); }

void Body(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb) {
  const __m128i colour = _mm_set1_epi32(static_cast<int>(rgb));
  const __m128i k31 = _mm_set1_epi32(31), k255 = _mm_set1_epi32(255), zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i lv = LoadLevels(v + i);
    // The comparison marks the zero lanes; the XOR turns this into a mask of the covered ones.
    __m128i mask = _mm_xor_si128(_mm_cmpeq_epi32(lv, zero), _mm_set1_epi32(-1));
    if (_mm_movemask_epi8(mask) == 0) continue;
    // SSE2 has no 32-bit minimum. The 16-bit one gives the same result because level 64 makes at
    // most 287 and the upper halves of both operands are zero.
    __m128i alpha = _mm_min_epi16(_mm_add_epi32(_mm_slli_epi32(lv, 2), k31), k255);
    __m128i px = _mm_or_si128(colour, _mm_slli_epi32(alpha, 24));
    Storeu(d + i, Select(mask, px, Loadu(d + i)));
  }
  // Up to three remaining pixels go to the scalar routine, which also handles rows shorter than
  // four.
  ScalarStampRows().body(v + i, d + i, n - i, rgb);
}

void OutlineSet(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb) {
  const __m128i colour = _mm_set1_epi32(static_cast<int>(rgb));
  const __m128i one = _mm_set1_epi32(1), zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i lv = LoadLevels(v + i);
    __m128i mask = _mm_xor_si128(_mm_cmpeq_epi32(lv, zero), _mm_set1_epi32(-1));
    if (_mm_movemask_epi8(mask) == 0) continue;
    // Level 64 gives 255. An uncovered lane gives -1, which the final Select discards.
    __m128i alpha = _mm_sub_epi32(_mm_slli_epi32(lv, 2), one);
    __m128i px = _mm_or_si128(colour, _mm_slli_epi32(alpha, 24));
    Storeu(d + i, Select(mask, px, Loadu(d + i)));
  }
  ScalarStampRows().outline_set(v + i, d + i, n - i, rgb);
}

void OutlineAdd(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb) {
  const __m128i colour = _mm_set1_epi32(static_cast<int>(rgb));
  const __m128i one = _mm_set1_epi32(1), zero = _mm_setzero_si128();
  const __m128i rgb_mask = _mm_set1_epi32(0x00FFFFFF);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i lv = LoadLevels(v + i);
    __m128i mask = _mm_xor_si128(_mm_cmpeq_epi32(lv, zero), _mm_set1_epi32(-1));
    if (_mm_movemask_epi8(mask) == 0) continue;
    __m128i old = Loadu(d + i);
    // Shifting out the colour leaves the alpha alone, so black pixels with alpha still count as
    // coloured.
    __m128i has_alpha = _mm_xor_si128(_mm_cmpeq_epi32(_mm_srli_epi32(old, 24), zero), _mm_set1_epi32(-1));
    // Clips each channel at 255; with the old alpha masked off, the sum's top byte remains zero
    // until the new alpha is ORed in.
    __m128i added = _mm_adds_epu8(_mm_and_si128(old, rgb_mask), colour);
    __m128i c = Select(has_alpha, added, colour);
    __m128i alpha = _mm_sub_epi32(_mm_slli_epi32(lv, 2), one);
    __m128i px = _mm_or_si128(c, _mm_slli_epi32(alpha, 24));
    // Uncovered pixels get their old value back, alpha included.
    Storeu(d + i, Select(mask, px, old));
  }
  ScalarStampRows().outline_add(v + i, d + i, n - i, rgb);
}

// Filled by position, so the order has to match the fields of StampRows.
const StampRows kRows = {Body, OutlineSet, OutlineAdd};

}  // namespace

const StampRows* Sse2StampRows() { return &kRows; }

}  // namespace vm

#else

namespace vm {
// Null tells RowsFor and ChooseLevel to use the scalar rows.
const StampRows* Sse2StampRows() { return nullptr; }
}  // namespace vm

#endif
