// The AVX2 kernel table: eight pixels per vector, and gathered nearest and
// bilinear fetches. Only reached after the processor reported AVX2.
#include "render/compose_kernels.h"
#include "platform/system.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vm::kernels {
namespace {

struct V {
  using T = __m256i;
  static constexpr int kPixels = 8;
  static constexpr int kAllMask = -1;
  static T Load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(uint32_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static void Stream(uint32_t* p, T v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
  static void Fence() { _mm_sfence(); }
  static T Set1(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static T Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static T Zero() { return _mm256_setzero_si256(); }
  static T And(T a, T b) { return _mm256_and_si256(a, b); }
  static T Or(T a, T b) { return _mm256_or_si256(a, b); }
  static T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
  static T AndNot(T a, T b) { return _mm256_andnot_si256(a, b); }
  // Widening and packing both work within 128-bit lanes, so a widen, work,
  // pack round trip keeps the pixel order.
  static T Lo16(T v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
  static T Hi16(T v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
  static T Pack16(T lo, T hi) { return _mm256_packus_epi16(lo, hi); }
  static T Mul16(T a, T b) { return _mm256_mullo_epi16(a, b); }
  static T MulHi16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
  static T Madd16(T a, T b) { return _mm256_madd_epi16(a, b); }
  static T Shl16(T a) { return _mm256_slli_epi16(a, 8); }
  // Byte 0 of each lane into bytes 0, 1 and 2; byte 3 becomes zero.
  static T Splat3(T a) {
    // Within each 128-bit half: byte 4j to bytes 4j .. 4j + 2, zero (0x80) to 4j + 3.
    const __m256i pick = _mm256_setr_epi32(static_cast<int>(0x80000000u), static_cast<int>(0x80040404u),
                                           static_cast<int>(0x80080808u), static_cast<int>(0x800C0C0Cu),
                                           static_cast<int>(0x80000000u), static_cast<int>(0x80040404u),
                                           static_cast<int>(0x80080808u), static_cast<int>(0x800C0C0Cu));
    return _mm256_shuffle_epi8(a, pick);
  }
  static T Add16(T a, T b) { return _mm256_add_epi16(a, b); }
  static T Sub16(T a, T b) { return _mm256_sub_epi16(a, b); }
  static T Shr16(T a) { return _mm256_srli_epi16(a, 8); }
  static T Min16(T a, T b) { return _mm256_min_epi16(a, b); }
  static T Add32(T a, T b) { return _mm256_add_epi32(a, b); }
  static T Shr32(T a, int n) { return _mm256_srli_epi32(a, n); }
  static T Shl32(T a, int n) { return _mm256_slli_epi32(a, n); }
  static T AddSat8(T a, T b) { return _mm256_adds_epu8(a, b); }
  static T SubSat8(T a, T b) { return _mm256_subs_epu8(a, b); }
  static T BroadcastAlpha16(T v) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
  }
  static T CmpEq32(T a, T b) { return _mm256_cmpeq_epi32(a, b); }
  static T PairBoth(T m) { return _mm256_and_si256(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))); }
  static int MoveMask8(T v) { return _mm256_movemask_epi8(v); }
  static T Select(T mask, T a, T b) { return _mm256_blendv_epi8(b, a, mask); }
  static T LoadWeights(const uint8_t* w) {
    __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
    x = _mm_unpacklo_epi8(x, x);
    return _mm256_set_m128i(_mm_unpackhi_epi16(x, x), _mm_unpacklo_epi16(x, x));
  }
};

}  // namespace
}  // namespace vm::kernels

#include "render/compose_simd.inc"

namespace vm::kernels {
namespace {

// Picture positions of eight consecutive pixels, in 16.16.
__m256i Positions(uint32_t pos, int32_t du) {
  return _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(pos)),
                          _mm256_mullo_epi32(_mm256_set1_epi32(du), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// Steps of at most one pixel keep eight samples within eight neighbouring
// pixels: one load and a permute replace a gather. The load may reach seven
// pixels past the last sample, which the picture's spare rows and slack
// always hold.
bool WithinEight(int32_t du) { return du >= 0 && du <= 0x10000; }

__m256i Offsets(__m256i p, uint32_t pos) {
  return _mm256_sub_epi32(_mm256_srai_epi32(p, 16), _mm256_set1_epi32(static_cast<int32_t>(pos) >> 16));
}

void FetchNearest(uint32_t* out, const uint32_t* row, int32_t u, int32_t du, int count) {
  uint32_t pos = static_cast<uint32_t>(u);
  const int* base = reinterpret_cast<const int*>(row);
  int i = 0;
  if (WithinEight(du)) {
    for (; i + 8 <= count; i += 8, pos += 8 * static_cast<uint32_t>(du)) {
      const __m256i window = V::Load(row + (static_cast<int32_t>(pos) >> 16));
      V::Store(out + i, _mm256_permutevar8x32_epi32(window, Offsets(Positions(pos, du), pos)));
    }
  }
  for (; i + 8 <= count; i += 8, pos += 8 * static_cast<uint32_t>(du)) {
    const __m256i column = _mm256_srai_epi32(Positions(pos, du), 16);
    V::Store(out + i, _mm256_i32gather_epi32(base, column, 4));
  }
  for (; i < count; ++i, pos += static_cast<uint32_t>(du)) out[i] = row[static_cast<int32_t>(pos) >> 16];
}

__m256i Lerp(__m256i a, __m256i b, __m256i f) {
  const __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(255), f);
  return _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(a, inverse), 8),
                          _mm256_srli_epi16(_mm256_mullo_epi16(b, f), 8));
}

// Bilinear sample of eight pixels from their four neighbours, with the
// horizontal fractions fx (one per 32-bit lane, in both 16-bit halves).
__m256i Sample(__m256i p00, __m256i p01, __m256i p10, __m256i p11, __m256i fx, __m256i fy) {
  const __m256i k255 = _mm256_set1_epi16(255);
  const __m256i fl = _mm256_unpacklo_epi32(fx, fx), fh = _mm256_unpackhi_epi32(fx, fx);
  const __m256i top_l = _mm256_min_epi16(Lerp(V::Lo16(p00), V::Lo16(p01), fl), k255);
  const __m256i top_h = _mm256_min_epi16(Lerp(V::Hi16(p00), V::Hi16(p01), fh), k255);
  const __m256i bottom_l = _mm256_min_epi16(Lerp(V::Lo16(p10), V::Lo16(p11), fl), k255);
  const __m256i bottom_h = _mm256_min_epi16(Lerp(V::Hi16(p10), V::Hi16(p11), fh), k255);
  return _mm256_packus_epi16(Lerp(top_l, bottom_l, fy), Lerp(top_h, bottom_h, fy));
}

void FetchBilinear(uint32_t* out, const uint32_t* row0, const uint32_t* row1, int32_t u, int32_t du, int fy,
                   int count) {
  const int* r0 = reinterpret_cast<const int*>(row0);
  const int* r1 = reinterpret_cast<const int*>(row1);
  const __m256i fyv = _mm256_set1_epi16(static_cast<short>(fy));
  const __m256i byte = _mm256_set1_epi32(0xFF);
  uint32_t pos = static_cast<uint32_t>(u);
  int i = 0;
  if (WithinEight(du)) {
    for (; i + 8 <= count; i += 8, pos += 8 * static_cast<uint32_t>(du)) {
      const int x = static_cast<int32_t>(pos) >> 16;
      const __m256i a0 = V::Load(row0 + x), a1 = V::Load(row0 + x + 1);
      const __m256i b0 = V::Load(row1 + x), b1 = V::Load(row1 + x + 1);
      const __m256i any = _mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(b0, b1));
      if (_mm256_testz_si256(any, any)) {
        V::Store(out + i, _mm256_setzero_si256());  // four zero neighbours sample to zero
        continue;
      }
      const __m256i p = Positions(pos, du);
      const __m256i offset = Offsets(p, pos);
      __m256i fx = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
      fx = _mm256_or_si256(fx, _mm256_slli_epi32(fx, 16));
      V::Store(out + i, Sample(_mm256_permutevar8x32_epi32(a0, offset), _mm256_permutevar8x32_epi32(a1, offset),
                               _mm256_permutevar8x32_epi32(b0, offset), _mm256_permutevar8x32_epi32(b1, offset), fx,
                               fyv));
    }
  }
  for (; i + 8 <= count; i += 8, pos += 8 * static_cast<uint32_t>(du)) {
    const __m256i p = Positions(pos, du);
    const __m256i column = _mm256_srai_epi32(p, 16);
    const __m256i next = _mm256_add_epi32(column, _mm256_set1_epi32(1));
    __m256i fx = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
    fx = _mm256_or_si256(fx, _mm256_slli_epi32(fx, 16));
    const __m256i p00 = _mm256_i32gather_epi32(r0, column, 4), p01 = _mm256_i32gather_epi32(r0, next, 4);
    const __m256i p10 = _mm256_i32gather_epi32(r1, column, 4), p11 = _mm256_i32gather_epi32(r1, next, 4);
    V::Store(out + i, Sample(p00, p01, p10, p11, fx, fyv));
  }
  for (; i < count; ++i, pos += static_cast<uint32_t>(du)) {
    const int x = static_cast<int32_t>(pos) >> 16;
    out[i] = PxBilinear(row0[x], row0[x + 1], row1[x], row1[x + 1], (pos >> 8) & 0xFF, fy);
  }
}

// Picture offsets (row * stride + column) of eight samples from their 16.16
// positions.
__m256i StepOffsets(__m256i pu, __m256i pv, __m256i stride) {
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(pv, 16), stride), _mm256_srai_epi32(pu, 16));
}

void FetchNearestStepped(uint32_t* out, const uint32_t* base, int stride, int32_t u, int32_t v, int32_t du,
                         int32_t dv, int count) {
  const int* b = reinterpret_cast<const int*>(base);
  const __m256i stride_v = _mm256_set1_epi32(stride);
  int i = 0;
  for (; i + 8 <= count; i += 8, u = Step(u, du, 8), v = Step(v, dv, 8)) {
    const __m256i pu = Positions(static_cast<uint32_t>(u), du), pv = Positions(static_cast<uint32_t>(v), dv);
    V::Store(out + i, _mm256_i32gather_epi32(b, StepOffsets(pu, pv, stride_v), 4));
  }
  for (; i < count; ++i, u = Step(u, du), v = Step(v, dv)) out[i] = base[static_cast<ptrdiff_t>(v >> 16) * stride + (u >> 16)];
}

// (c * w) >> 8 of every byte c of the four-byte pixels in p, the even and the
// odd bytes apart (each in the low half of its 16-bit lane), w << 8 being in
// both 16-bit halves of each pixel's lane of w8.
struct Halves {
  __m256i even, odd;
};
Halves Weigh(__m256i p, __m256i w8) {
  const __m256i low = _mm256_set1_epi32(0x00FF00FF);
  return {_mm256_mulhi_epu16(_mm256_and_si256(p, low), w8), _mm256_mulhi_epu16(_mm256_srli_epi16(p, 8), w8)};
}
Halves Sum(Halves a, Halves b) { return {_mm256_add_epi16(a.even, b.even), _mm256_add_epi16(a.odd, b.odd)}; }

// A fraction f (bits 8 .. 15 of a 16.16 position) as f << 8 and (255 - f) << 8
// in both 16-bit halves of its lane.
void Fractions(__m256i position, __m256i* f8, __m256i* inverse8) {
  const __m256i f = _mm256_and_si256(position, _mm256_set1_epi32(0xFF00));
  *f8 = _mm256_or_si256(f, _mm256_slli_epi32(f, 16));
  *inverse8 = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<short>(0xFF00)), *f8);
}

// Four neighbours of eight samples from four gathers of pixel pairs (a
// sample's pixel and its right neighbour lie side by side): the first two
// gathers take samples 0, 1, 4, 5 and 2, 3, 6, 7, so that splitting the
// pairs puts the samples back in order. Each step of the weighing keeps the
// bytes in 16-bit lanes, multiplied by the weight << 8 with the high half
// of the product kept, which is the truncated (c * w) >> 8 of the formula.
// Neither sum can pass 255 (each is at most 255 * 255 >> 8), so none needs
// the formula's saturation.
void FetchBilinearStepped(uint32_t* out, const uint32_t* base, int stride, int32_t u, int32_t v, int32_t du,
                          int32_t dv, int count) {
  const long long* top = reinterpret_cast<const long long*>(base);
  const long long* bottom = reinterpret_cast<const long long*>(base + stride);
  const __m256i stride_v = _mm256_set1_epi32(stride);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  int i = 0;
  for (; i + 8 <= count; i += 8, u = Step(u, du, 8), v = Step(v, dv, 8)) {
    const __m256i pu = Positions(static_cast<uint32_t>(u), du), pv = Positions(static_cast<uint32_t>(v), dv);
    const __m256i at = _mm256_permutevar8x32_epi32(StepOffsets(pu, pv, stride_v), order);
    const __m128i first = _mm256_castsi256_si128(at), second = _mm256_extracti128_si256(at, 1);
    const __m256 t0 = _mm256_castsi256_ps(_mm256_i32gather_epi64(top, first, 4));
    const __m256 t1 = _mm256_castsi256_ps(_mm256_i32gather_epi64(top, second, 4));
    const __m256 b0 = _mm256_castsi256_ps(_mm256_i32gather_epi64(bottom, first, 4));
    const __m256 b1 = _mm256_castsi256_ps(_mm256_i32gather_epi64(bottom, second, 4));
    const __m256i p00 = _mm256_castps_si256(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i p01 = _mm256_castps_si256(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i p10 = _mm256_castps_si256(_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i p11 = _mm256_castps_si256(_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i any = _mm256_or_si256(_mm256_or_si256(p00, p01), _mm256_or_si256(p10, p11));
    if (_mm256_testz_si256(any, any)) {
      V::Store(out + i, _mm256_setzero_si256());  // four zero neighbours sample to zero
      continue;
    }
    __m256i fx, ifx, fy, ify;
    Fractions(pu, &fx, &ifx);
    Fractions(pv, &fy, &ify);
    const Halves upper = Sum(Weigh(p00, ifx), Weigh(p01, fx));
    const Halves lower = Sum(Weigh(p10, ifx), Weigh(p11, fx));
    const __m256i even = _mm256_add_epi16(_mm256_mulhi_epu16(upper.even, ify), _mm256_mulhi_epu16(lower.even, fy));
    const __m256i odd = _mm256_add_epi16(_mm256_mulhi_epu16(upper.odd, ify), _mm256_mulhi_epu16(lower.odd, fy));
    V::Store(out + i, _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
  }
  for (; i < count; ++i, u = Step(u, du), v = Step(v, dv)) {
    const uint32_t* p = base + static_cast<ptrdiff_t>(v >> 16) * stride + (u >> 16);
    out[i] = PxBilinear(p[0], p[1], p[stride], p[stride + 1], (u >> 8) & 0xFF, (v >> 8) & 0xFF);
  }
}

// Every channel of each pixel times its alpha >> 8, without widening: the
// even and the odd bytes are each multiplied by a << 8 (one byte shuffle
// spreads it over both 16-bit halves of the pixel) and the high halves of
// the products kept: (c * a) >> 8 in the low byte for the even ones, in the
// high byte for the odd ones. `a8` gets the spread alpha.
__m256i TimesOwnAlpha(__m256i s, __m256i* a8) {
  const __m256i odd_bytes = _mm256_set1_epi32(static_cast<int>(0xFF00FF00u));
  constexpr char z = static_cast<char>(0x80);
  const __m256i spread = _mm256_setr_epi8(z, 3, z, 3, z, 7, z, 7, z, 11, z, 11, z, 15, z, 15, z, 3, z, 3, z, 7, z,
                                          7, z, 11, z, 11, z, 15, z, 15);
  *a8 = _mm256_shuffle_epi8(s, spread);
  const __m256i even = _mm256_mulhi_epu16(_mm256_andnot_si256(odd_bytes, s), *a8);
  const __m256i odd = _mm256_mulhi_epu16(_mm256_and_si256(s, odd_bytes), *a8);
  return _mm256_blendv_epi8(even, odd, odd_bytes);
}

// What an opaque pixel with its own alpha adds or takes away: the pixel
// whole where it and its pair partner are both opaque (a pair's 64 bits of
// spread alpha are then all 0xFF00), else every channel times its alpha >> 8.
__m256i OwnAlphaAmount(__m256i s) {
  __m256i a8;
  const __m256i t = TimesOwnAlpha(s, &a8);
  return _mm256_blendv_epi8(t, s, _mm256_cmpeq_epi64(a8, _mm256_set1_epi32(static_cast<int>(0xFF00FF00u))));
}

// The same where no pixel is opaque, so that no pair is.
__m256i TranslucentAmount(__m256i s) {
  __m256i a8;
  return TimesOwnAlpha(s, &a8);
}

template <int kOp>
__m256i Apply(__m256i d, __m256i t) {
  return kOp == kAdditive ? _mm256_adds_epu8(d, t) : _mm256_subs_epu8(d, t);
}

// The additive and subtractive opaque kernels on their own: additive
// sprites (light, fire) are the common case where whole screens of
// half-transparent pixels are added. Four vectors at a time share one test
// for all transparent (the frame stays), one for any opaque pixel and one
// for all opaque (added whole); mixed ones are weighed without a branch per
// vector, which costs less than the mispredictions at the edges of a
// sprite's rim. Most mixed blocks lie inside a rim and hold no opaque pixel
// at all: those are tested second and skip the test for opaque pairs.
template <int kOp>
void OpaqueAddOrTake(uint32_t* dst, const uint32_t* src, int count) {
  const __m256i amask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i ones = _mm256_set1_epi32(-1);
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i s0 = V::Load(src + i), s1 = V::Load(src + i + 8);
    const __m256i s2 = V::Load(src + i + 16), s3 = V::Load(src + i + 24);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(s0, s1), _mm256_or_si256(s2, s3));
    if (_mm256_testz_si256(any, amask)) continue;
    uint32_t* d = dst + i;
    // The highest alpha of each lane: 255 somewhere means an opaque pixel.
    const __m256i highest = _mm256_max_epu8(_mm256_max_epu8(s0, s1), _mm256_max_epu8(s2, s3));
    if (_mm256_testz_si256(_mm256_cmpeq_epi8(highest, ones), amask)) {
      V::Store(d, Apply<kOp>(V::Load(d), TranslucentAmount(s0)));
      V::Store(d + 8, Apply<kOp>(V::Load(d + 8), TranslucentAmount(s1)));
      V::Store(d + 16, Apply<kOp>(V::Load(d + 16), TranslucentAmount(s2)));
      V::Store(d + 24, Apply<kOp>(V::Load(d + 24), TranslucentAmount(s3)));
      continue;
    }
    const __m256i all = _mm256_and_si256(_mm256_and_si256(s0, s1), _mm256_and_si256(s2, s3));
    if (_mm256_testc_si256(all, amask)) {
      V::Store(d, Apply<kOp>(V::Load(d), s0));
      V::Store(d + 8, Apply<kOp>(V::Load(d + 8), s1));
      V::Store(d + 16, Apply<kOp>(V::Load(d + 16), s2));
      V::Store(d + 24, Apply<kOp>(V::Load(d + 24), s3));
      continue;
    }
    V::Store(d, Apply<kOp>(V::Load(d), OwnAlphaAmount(s0)));
    V::Store(d + 8, Apply<kOp>(V::Load(d + 8), OwnAlphaAmount(s1)));
    V::Store(d + 16, Apply<kOp>(V::Load(d + 16), OwnAlphaAmount(s2)));
    V::Store(d + 24, Apply<kOp>(V::Load(d + 24), OwnAlphaAmount(s3)));
  }
  for (; i + 8 <= count; i += 8) {
    const __m256i s = V::Load(src + i);
    if (_mm256_testz_si256(s, amask)) continue;
    V::Store(dst + i, Apply<kOp>(V::Load(dst + i), OwnAlphaAmount(s)));
  }
  for (; i + 1 < count; i += 2) PxOpaquePair(kOp, dst + i, src + i);
  if (i < count) dst[i] = PxBlend(kOp, dst[i], src[i], static_cast<int>(src[i] >> 24));
}

constexpr Kernels WithOwnAddAndTake(Kernels k) {
  k.opaque[kAdditive] = OpaqueAddOrTake<kAdditive>;
  k.opaque[kSubtractive] = OpaqueAddOrTake<kSubtractive>;
  return k;
}

// As the SSE2 sums with eight pixels a step: each 16-bit lane takes two
// pixels per step, 256 bytes before it is widened.
void BlockSums(const uint32_t* row, int block, int blocks, uint32_t* sums) {
  constexpr int kChunk = 1024;
  const __m256i zero = _mm256_setzero_si256();
  const __m128i zero4 = _mm_setzero_si128();
  for (int b = 0; b < blocks; ++b, sums += 4, row += block) {
    __m256i wide = zero;
    __m128i total = zero4;
    int i = 0;
    while (i < block) {
      const int end = block - i > kChunk ? i + kChunk : block;
      __m256i acc = zero;
      for (; i + 8 <= end; i += 8) {
        const __m256i p = V::Load(row + i);
        acc = _mm256_add_epi16(acc, _mm256_add_epi16(V::Lo16(p), V::Hi16(p)));
      }
      wide = _mm256_add_epi32(wide, _mm256_add_epi32(_mm256_unpacklo_epi16(acc, zero), _mm256_unpackhi_epi16(acc, zero)));
      for (; i < end; ++i) {
        const __m128i p = _mm_cvtsi32_si128(static_cast<int>(row[i]));
        total = _mm_add_epi32(total, _mm_unpacklo_epi16(_mm_unpacklo_epi8(p, zero4), zero4));
      }
    }
    total = _mm_add_epi32(total, _mm_add_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1)));
    __m128i* out = reinterpret_cast<__m128i*>(sums);
    _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), total));
  }
}

constexpr Kernels kAvx2 = WithOwnAddAndTake(
    MakeKernels("avx2", FetchNearest, FetchBilinear, BlockSums, FetchNearestStepped, FetchBilinearStepped));

}  // namespace

const Kernels* Avx2Kernels() {
  static const Kernels table = [] {
    Kernels k = kAvx2;
    // VMENGINE_SIMD=avx2 keeps to AVX2 here as well.
    const char* cap = std::getenv("VMENGINE_SIMD");
    if (DetectCpuFeatures().avx512bw && !(cap && std::strcmp(cap, "avx2") == 0)) {
      for (int op : {kAdditive, kSubtractive}) {
        if (OpaqueKernel wide = Avx512Opaque(op)) k.opaque[op] = wide;
      }
    }
    return k;
  }();
  return &table;
}

OpaqueKernel Avx2OwnOpaque(int op) { return kAvx2.opaque[op]; }

}  // namespace vm::kernels

#else

namespace vm::kernels {
const Kernels* Avx2Kernels() { return nullptr; }
OpaqueKernel Avx2OwnOpaque(int) { return nullptr; }
}  // namespace vm::kernels

#endif
