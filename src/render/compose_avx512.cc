// The opaque additive and subtractive kernels in 512-bit vectors, which the
// AVX2 table takes on processors with AVX-512BW: weighing each pixel by its
// own alpha is what these kernels spend their time on, and sixteen pixels a
// step halve the instructions for it. Bit for bit the scalar kernels' pixels.
#include "render/compose_kernels.h"

#if defined(__AVX512F__) && defined(__AVX512BW__)

// GCC 12 takes the undefined pass-through vector of its own 512-bit shift
// intrinsics for an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "render/pixel_ops.h"

namespace vm::kernels {
namespace {

// As the AVX2 form: the pixel whole where it and its pair partner are both
// opaque, else every channel times its alpha >> 8. Here the even and the odd
// bytes are multiplied in place by a << 8 (a byte shuffle spreads it), and
// one ternary-logic step keeps the odd products' high bytes beside the even
// ones.
__m512i TimesOwnAlpha(__m512i s, __m512i* a8) {
  const __m512i odd_bytes = _mm512_set1_epi32(static_cast<int>(0xFF00FF00u));
  constexpr char z = static_cast<char>(0x80);
  const __m512i spread = _mm512_broadcast_i32x4(_mm_setr_epi8(z, 3, z, 3, z, 7, z, 7, z, 11, z, 11, z, 15, z, 15));
  *a8 = _mm512_shuffle_epi8(s, spread);
  const __m512i even = _mm512_mulhi_epu16(_mm512_andnot_si512(odd_bytes, s), *a8);  // (c * a) >> 8 in the low byte
  const __m512i odd = _mm512_mulhi_epu16(_mm512_and_si512(s, odd_bytes), *a8);      // c * a: (c * a) >> 8 in the high byte
  return _mm512_ternarylogic_epi32(odd, odd_bytes, even, 0xEA);                     // (odd & odd_bytes) | even
}

// A pair is opaque when its 64 bits of spread alpha are all 0xFF00.
__m512i OwnAlphaAmount(__m512i s) {
  __m512i a8;
  const __m512i t = TimesOwnAlpha(s, &a8);
  return _mm512_mask_mov_epi64(t, _mm512_cmpeq_epi64_mask(a8, _mm512_set1_epi32(static_cast<int>(0xFF00FF00u))), s);
}

// The same where no pixel is opaque, so that no pair is.
__m512i TranslucentAmount(__m512i s) {
  __m512i a8;
  return TimesOwnAlpha(s, &a8);
}

template <int kOp>
__m512i Apply(__m512i d, __m512i t) {
  return kOp == kAdditive ? _mm512_adds_epu8(d, t) : _mm512_subs_epu8(d, t);
}

__m512i Load(const uint32_t* p) { return _mm512_loadu_si512(p); }
void Store(uint32_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

template <int kOp>
void OpaqueAddOrTake(uint32_t* dst, const uint32_t* src, int count) {
  const __m512i amask = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m512i s0 = Load(src + i), s1 = Load(src + i + 16);
    if (_mm512_test_epi32_mask(_mm512_or_si512(s0, s1), amask) == 0) continue;  // transparent: the frame stays
    uint32_t* d = dst + i;
    // Most mixed blocks lie inside a sprite's rim and hold no opaque pixel.
    if (_mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_max_epu8(s0, s1), amask), amask) == 0) {
      Store(d, Apply<kOp>(Load(d), TranslucentAmount(s0)));
      Store(d + 16, Apply<kOp>(Load(d + 16), TranslucentAmount(s1)));
      continue;
    }
    const __m512i all = _mm512_and_si512(_mm512_and_si512(s0, s1), amask);
    if (_mm512_cmpeq_epi32_mask(all, amask) == 0xFFFF) {
      Store(d, Apply<kOp>(Load(d), s0));
      Store(d + 16, Apply<kOp>(Load(d + 16), s1));
      continue;
    }
    Store(d, Apply<kOp>(Load(d), OwnAlphaAmount(s0)));
    Store(d + 16, Apply<kOp>(Load(d + 16), OwnAlphaAmount(s1)));
  }
  for (; i + 16 <= count; i += 16) {
    const __m512i s = Load(src + i);
    if (_mm512_test_epi32_mask(s, amask) == 0) continue;
    Store(dst + i, Apply<kOp>(Load(dst + i), OwnAlphaAmount(s)));
  }
  for (; i + 1 < count; i += 2) PxOpaquePair(kOp, dst + i, src + i);
  if (i < count) dst[i] = PxBlend(kOp, dst[i], src[i], static_cast<int>(src[i] >> 24));
}

}  // namespace

OpaqueKernel Avx512Opaque(int op) {
  if (op == kAdditive) return OpaqueAddOrTake<kAdditive>;
  if (op == kSubtractive) return OpaqueAddOrTake<kSubtractive>;
  return nullptr;
}

}  // namespace vm::kernels

#else

namespace vm::kernels {
OpaqueKernel Avx512Opaque(int) { return nullptr; }
}  // namespace vm::kernels

#endif
