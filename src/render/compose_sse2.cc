// The SSE2 kernel table: four pixels per vector, and two bilinear samples at
// a time from pairs of neighbouring pixels.
#include "render/compose_kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace vm::kernels {
namespace {

// Wraps SSE2 intrinsics in V under neutral names, then defines the fetch and block-sum kernels
// separately, since they read scattered pixels or add across a row. V comes before the include of
// compose_simd.inc, and MakeKernels receives the five separate kernels to form the table. The
// bilinear kernels work on pairs and finish an odd sample with PxBilinear. Without SSE2 at compile
// time, Sse2Kernels returns null instead of a table.
struct V {
  using T = __m128i;
  static constexpr int kPixels = 4;
  // MoveMask8 yields one bit per byte, so 16 set bits mean that every byte of the vector had its
  // top bit set.
  static constexpr int kAllMask = 0xFFFF;
  static T Load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint32_t* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  // Needs a 16-byte aligned address, unlike Store, and faults without one. The write bypasses the
  // cache and is weakly ordered, so Fence must come before anything that relies on its order.
  static void Stream(uint32_t* p, T v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
  static void Fence() { _mm_sfence(); }
  static T Set1(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static T Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static T Zero() { return _mm_setzero_si128(); }
  static T And(T a, T b) { return _mm_and_si128(a, b); }
  static T Or(T a, T b) { return _mm_or_si128(a, b); }
  static T Xor(T a, T b) { return _mm_xor_si128(a, b); }
  // The first operand is the inverted one: (~a) & b.
  static T AndNot(T a, T b) { return _mm_andnot_si128(a, b); }
  // Widens pixels 0 and 1 to 16 bits per channel; Hi16 does the same for pixels 2 and 3, and
  // Pack16 restores the order.
  static T Lo16(T v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
  static T Hi16(T v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
  // Lanes are read as signed: 300 becomes 255, but 0x8000 and above count as negative and become
  // 0.
  static T Pack16(T lo, T hi) { return _mm_packus_epi16(lo, hi); }
  // Keeps the low 16 bits. A product of two bytes fits, at most 255 * 255 = 65025, but must then
  // be treated as unsigned.
  static T Mul16(T a, T b) { return _mm_mullo_epi16(a, b); }
  static T MulHi16(T a, T b) { return _mm_mulhi_epu16(a, b); }
  // Multiplies signed 16-bit lanes and adds neighbouring products into 32-bit lanes.
  static T Madd16(T a, T b) { return _mm_madd_epi16(a, b); }
  static T Shl16(T a) { return _mm_slli_epi16(a, 8); }
  // Byte 0 of each lane (the rest of the lane zero) into bytes 0, 1 and 2.
  static T Splat3(T a) { return _mm_or_si128(_mm_mullo_epi16(a, _mm_set1_epi32(0x0101)), _mm_slli_epi32(a, 16)); }
  static T Add16(T a, T b) { return _mm_add_epi16(a, b); }
  static T Sub16(T a, T b) { return _mm_sub_epi16(a, b); }
  static T Shr16(T a) { return _mm_srli_epi16(a, 8); }
  // A signed comparison: a lane of 0x8000 or more counts as negative and would win over 255.
  static T Min16(T a, T b) { return _mm_min_epi16(a, b); }
  static T Add32(T a, T b) { return _mm_add_epi32(a, b); }
  static T Shr32(T a, int n) { return _mm_srli_epi32(a, n); }
  static T Shl32(T a, int n) { return _mm_slli_epi32(a, n); }
  static T AddSat8(T a, T b) { return _mm_adds_epu8(a, b); }
  static T SubSat8(T a, T b) { return _mm_subs_epu8(a, b); }
  // Expects pixels already widened by Lo16 or Hi16. Lane 3 is copied over lanes 0 to 3 and lane 7
  // over lanes 4 to 7, giving each channel its own pixel's alpha.
  static T BroadcastAlpha16(T v) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
  }
  static T CmpEq32(T a, T b) { return _mm_cmpeq_epi32(a, b); }
  // Swaps the neighbours within pairs 0-1 and 2-3 and ANDs them, so a lane stays set only if its
  // partner is set too: [set, set, set, clear] becomes [set, set, clear, clear].
  static T PairBoth(T m) { return _mm_and_si128(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))); }
  static int MoveMask8(T v) { return _mm_movemask_epi8(v); }
  // Chooses bit by bit, so a lane of the mask must be all ones or all zeros to pick a whole pixel.
  static T Select(T mask, T a, T b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
  // Reads exactly four bytes, at any alignment, and repeats each over its pixel's four channels:
  // 1, 2, 3, 4 becomes 1 1 1 1 2 2 2 2 and so on.
  static T LoadWeights(const uint8_t* w) {
    uint32_t four;
    std::memcpy(&four, w, 4);
    T x = _mm_cvtsi32_si128(static_cast<int>(four));
    x = _mm_unpacklo_epi8(x, x);
    return _mm_unpacklo_epi16(x, x);
  }
};

}  // namespace
}  // namespace vm::kernels

#include "render/compose_simd.inc"

namespace vm::kernels {
namespace {

// SSE2 has no gather instruction, so scattered pixels are read one by one.
void FetchNearest(uint32_t* out, const uint32_t* row, int32_t u, int32_t du, int count) {
  uint32_t pos = static_cast<uint32_t>(u);
  for (int i = 0; i < count; ++i, pos += static_cast<uint32_t>(du)) out[i] = row[static_cast<int32_t>(pos) >> 16];
}

// Two samples: the 16-bit lanes of pixel 0 then pixel 1.
__m128i Weights2(int f0, int f1) { return _mm_set_epi16(f1, f1, f1, f1, f0, f0, f0, f0); }

// Both inputs and the weight must lie in 0..255 to keep the products within 16 bits. Each product
// is shifted before the sum, as the sum of two could need more: 255 and 255 at weight 0 give 65025
// >> 8 = 254.
__m128i Lerp(__m128i a, __m128i b, __m128i f) {
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), f);
  return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(a, inverse), 8), _mm_srli_epi16(_mm_mullo_epi16(b, f), 8));
}

void FetchBilinear(uint32_t* out, const uint32_t* row0, const uint32_t* row1, int32_t u, int32_t du, int fy,
                   int count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i fyv = _mm_set1_epi16(static_cast<short>(fy));
  uint32_t pos = static_cast<uint32_t>(u);
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const int x0 = static_cast<int32_t>(pos) >> 16, f0 = (pos >> 8) & 0xFF;
    pos += static_cast<uint32_t>(du);
    const int x1 = static_cast<int32_t>(pos) >> 16, f1 = (pos >> 8) & 0xFF;
    pos += static_cast<uint32_t>(du);
    // Each 64-bit load holds a pixel and its right neighbour.
    const __m128i t = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0 + x0)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0 + x1)));
    const __m128i b = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1 + x0)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1 + x1)));
    // t = [p00 of 0, p00 of 1, p01 of 0, p01 of 1]: the low half widens the
    // left pixels, the high half the right ones.
    const __m128i fx = Weights2(f0, f1);
    const __m128i top = Lerp(_mm_unpacklo_epi8(t, zero), _mm_unpackhi_epi8(t, zero), fx);
    const __m128i bottom = Lerp(_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero), fx);
    // The vertical blend comes last, with one fy shared by both samples because the whole run lies
    // between the same two rows.
    const __m128i sample = Lerp(_mm_min_epi16(top, _mm_set1_epi16(255)), _mm_min_epi16(bottom, _mm_set1_epi16(255)), fyv);
    // Packing yields the two pixels twice; storing the low 8 bytes writes just out[i] and out[i +
    // 1].
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(sample, sample));
  }
  // pos already stands past the finished pairs, so the last sample of an odd count carries on from
  // there.
  for (; i < count; ++i, pos += static_cast<uint32_t>(du)) {
    const int x = static_cast<int32_t>(pos) >> 16;
    out[i] = PxBilinear(row0[x], row0[x + 1], row1[x], row1[x + 1], (pos >> 8) & 0xFF, fy);
  }
}

void FetchNearestStepped(uint32_t* out, const uint32_t* base, int stride, int32_t u, int32_t v, int32_t du,
                         int32_t dv, int count) {
  for (int i = 0; i < count; ++i, u = Step(u, du), v = Step(v, dv)) out[i] = base[static_cast<ptrdiff_t>(v >> 16) * stride + (u >> 16)];
}

// Two samples at a time, each from its own pair of rows and with its own
// vertical weight.
void FetchBilinearStepped(uint32_t* out, const uint32_t* base, int stride, int32_t u, int32_t v, int32_t du,
                          int32_t dv, int count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k255 = _mm_set1_epi16(255);
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const uint32_t* p0 = base + static_cast<ptrdiff_t>(v >> 16) * stride + (u >> 16);
    // Both fractions must be taken before Step moves u and v on to the second sample.
    const int fx0 = (u >> 8) & 0xFF, fy0 = (v >> 8) & 0xFF;
    u = Step(u, du);
    v = Step(v, dv);
    const uint32_t* p1 = base + static_cast<ptrdiff_t>(v >> 16) * stride + (u >> 16);
    const int fx1 = (u >> 8) & 0xFF, fy1 = (v >> 8) & 0xFF;
    u = Step(u, du);
    v = Step(v, dv);
    const __m128i t = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
    // Each 8-byte load covers just the pixel and its right neighbour, the same reads as the scalar
    // tail makes.
    const __m128i b = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + stride)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + stride)));
    const __m128i fx = Weights2(fx0, fx1);
    const __m128i top = Lerp(_mm_unpacklo_epi8(t, zero), _mm_unpackhi_epi8(t, zero), fx);
    const __m128i bottom = Lerp(_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero), fx);
    const __m128i sample = Lerp(_mm_min_epi16(top, k255), _mm_min_epi16(bottom, k255), Weights2(fy0, fy1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(sample, sample));
  }
  for (; i < count; ++i, u = Step(u, du), v = Step(v, dv)) {
    const uint32_t* p = base + static_cast<ptrdiff_t>(v >> 16) * stride + (u >> 16);
    out[i] = PxBilinear(p[0], p[1], p[stride], p[stride + 1], (u >> 8) & 0xFF, (v >> 8) & 0xFF);
  }
}

// Bytes gather in 16-bit lanes, two pixels per lane and step, so a lane
// takes 256 bytes before it must be widened into the 32-bit totals.
void BlockSums(const uint32_t* row, int block, int blocks, uint32_t* sums) {
  // 512 pixels make 128 steps of two bytes per lane, at most 256 * 255 = 65280, which still fits
  // 16 bits. A chunk of 1024 could overflow.
  constexpr int kChunk = 512;
  const __m128i zero = _mm_setzero_si128();
  for (int b = 0; b < blocks; ++b, sums += 4, row += block) {
    __m128i total = zero;
    int i = 0;
    while (i < block) {
      // A block of 1030 runs as 512, 512 and 6. As 512 is a multiple of four, only the last chunk
      // can leave single pixels.
      const int end = block - i > kChunk ? i + kChunk : block;
      __m128i acc = zero;
      for (; i + 4 <= end; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        acc = _mm_add_epi16(acc, _mm_add_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpackhi_epi8(p, zero)));
      }
      // acc holds two sets of four channel sums. Widening with zeros keeps them unsigned, and
      // adding the halves merges them.
      total = _mm_add_epi32(total, _mm_add_epi32(_mm_unpacklo_epi16(acc, zero), _mm_unpackhi_epi16(acc, zero)));
      for (; i < end; ++i) {
        const __m128i p = _mm_cvtsi32_si128(static_cast<int>(row[i]));
        total = _mm_add_epi32(total, _mm_unpacklo_epi16(_mm_unpacklo_epi8(p, zero), zero));
      }
    }
    __m128i* out = reinterpret_cast<__m128i*>(sums);
    // Adds to the caller's values instead of replacing them, as the scalar kernel does.
    _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), total));
  }
}

constexpr Kernels kSse2 =
    MakeKernels("sse2", FetchNearest, FetchBilinear, BlockSums, FetchNearestStepped, FetchBilinearStepped);

}  // namespace

const Kernels* Sse2Kernels() { return &kSse2; }

}  // namespace vm::kernels

#else

namespace vm::kernels {
// Callers must test for null before using the table.
const Kernels* Sse2Kernels() { return nullptr; }
}  // namespace vm::kernels

#endif
