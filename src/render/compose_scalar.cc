// The reference kernels: one pixel (or one pair) at a time, exactly as the
// blend formulas read. Every SIMD table is checked against this one.
#include <cstring>

#include "render/compose_kernels.h"
#include "render/pixel_ops.h"

namespace vm::kernels {
namespace {

// Builds the plain C++ kernel table that ScalarKernels hands out. The kernels handle runs of
// pixels and leave the colour arithmetic to the Px functions, while templates turn each blend op
// and tone into a function of its own for kScalar to list. Fetch positions are 16.16 fixed point:
// the upper half is the pixel index, the lower half the fraction. The kernels keep no state
// between calls.
void Clear(uint32_t* dst, size_t count) { std::memset(dst, 0, count * 4); }

void Fill(uint32_t* dst, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) dst[i] = value;
}

// Stepping in unsigned arithmetic makes wraparound well defined, and the cast back to signed keeps
// negative positions negative. From u = 0x18000 with du = 0x8000 the loop reads row[1], row[2],
// row[2].
void FetchNearest(uint32_t* out, const uint32_t* row, int32_t u, int32_t du, int count) {
  uint32_t pos = static_cast<uint32_t>(u);
  for (int i = 0; i < count; ++i, pos += static_cast<uint32_t>(du)) {
    out[i] = row[static_cast<int32_t>(pos) >> 16];
  }
}

void FetchNearestStepped(uint32_t* out, const uint32_t* base, int stride, int32_t u, int32_t v, int32_t du,
                         int32_t dv, int count) {
  // The row product is formed in ptrdiff_t so that it cannot overflow int. stride counts pixels,
  // not bytes.
  for (int i = 0; i < count; ++i, u = Step(u, du), v = Step(v, dv)) out[i] = base[static_cast<ptrdiff_t>(v >> 16) * stride + (u >> 16)];
}

void FetchBilinearStepped(uint32_t* out, const uint32_t* base, int stride, int32_t u, int32_t v, int32_t du,
                          int32_t dv, int count) {
  for (int i = 0; i < count; ++i, u = Step(u, du), v = Step(v, dv)) {
    const uint32_t* p = base + static_cast<ptrdiff_t>(v >> 16) * stride + (u >> 16);
    // The neighbours to the right and below are read even at fraction 0, so they must exist. A u
    // of 0x18000 means column 1 with weight 128.
    out[i] = PxBilinear(p[0], p[1], p[stride], p[stride + 1], (u >> 8) & 0xFF, (v >> 8) & 0xFF);
  }
}

void FetchBilinear(uint32_t* out, const uint32_t* row0, const uint32_t* row1, int32_t u, int32_t du, int fy,
                   int count) {
  uint32_t pos = static_cast<uint32_t>(u);
  for (int i = 0; i < count; ++i, pos += static_cast<uint32_t>(du)) {
    int x = static_cast<int32_t>(pos) >> 16;
    int fx = (pos >> 8) & 0xFF;
    out[i] = PxBilinear(row0[x], row0[x + 1], row1[x], row1[x + 1], fx, fy);
  }
}

template <int kOp>
void Opaque(uint32_t* dst, const uint32_t* src, int count) {
  int i = 0;
  for (; i + 1 < count; i += 2) PxOpaquePair(kOp, dst + i, src + i);
  // An odd count leaves one pixel without a partner: with count 5 the pairs are 0-1 and 2-3, and
  // pixel 4 is blended here by its own alpha byte.
  if (i < count) dst[i] = PxBlend(kOp, dst[i], src[i], static_cast<int>(src[i] >> 24));
}

template <int kOp>
void Whole(uint32_t* dst, const uint32_t* src, int count) {
  if (kOp == kNormal) {
    std::memcpy(dst, src, static_cast<size_t>(count) * 4);
    return;
  }
  for (int i = 0; i < count; ++i) dst[i] = PxWhole(kOp, dst[i], src[i]);
}

template <int kOp>
void Translucent(uint32_t* dst, const uint32_t* src, int count, int alpha, bool source_alpha) {
  for (int i = 0; i < count; ++i) {
    dst[i] = PxBlend(kOp, dst[i], src[i], PxTranslucentWeight(src[i], alpha, source_alpha));
  }
}

template <int kOp>
void Masked(uint32_t* dst, const uint32_t* src, const uint32_t* mask, int count, int alpha, bool source_alpha) {
  int i = 0;
  for (; i + 1 < count; i += 2) {
    // The top byte of the mask is ignored. The pair is skipped only if both masks are zero, so a
    // zero beside a non-zero one still goes through PxMasked.
    if (((mask[i] | mask[i + 1]) & 0xFFFFFF) == 0) continue;
    dst[i] = PxMasked(kOp, dst[i], src[i], mask[i], alpha, source_alpha);
    dst[i + 1] = PxMasked(kOp, dst[i + 1], src[i + 1], mask[i + 1], alpha, source_alpha);
  }
  if (i < count) dst[i] = PxMasked(kOp, dst[i], src[i], mask[i], alpha, source_alpha);
}

template <int kOp>
void Weighted(uint32_t* dst, const uint32_t* src, const uint8_t* weight, int count) {
  for (int i = 0; i < count; ++i) {
    // Weight 0 leaves the destination exactly as it was, without relying on the blend to reproduce
    // it.
    if (weight[i] != 0) dst[i] = PxBlend(kOp, dst[i], src[i], weight[i]);
  }
}

void MaskMerge(uint32_t* dst, const uint32_t* src, const uint32_t* outer, int count) {
  for (int i = 0; i < count; ++i) dst[i] = PxMaskMerge(dst[i], src[i], outer[i]);
}

void Glyph(uint32_t* dst, const uint8_t* weight, uint32_t colour, int count) {
  for (int i = 0; i < count; ++i) {
    if (weight[i] != 0) dst[i] = PxGlyph(dst[i], colour, weight[i]);
  }
}

template <int kTone>
void Tone(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) pixels[i] = PxTone(kTone, pixels[i]);
}

template <int kTone>
void Filter(uint32_t* dst, const uint32_t* src, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = PxTone(kTone, src[i]);
}

void BlockSums(const uint32_t* row, int block, int blocks, uint32_t* sums) {
  for (int b = 0; b < blocks; ++b, sums += 4) {
    for (int i = 0; i < block; ++i) {
      const uint32_t p = *row++;
      // Adds to what sums already holds, so the caller sets the starting values. Pixels 0x01020304
      // and 0x01010101 in one block add 5, 4, 3 and 2, lowest byte first.
      for (int c = 0; c < 4; ++c) sums[c] += (p >> (8 * c)) & 0xFF;
    }
  }
}

// Entries are matched by position. Several kernels share a signature, so two swapped entries would
// still compile.
const Kernels kScalar = {
    "scalar",
    Clear,
    Fill,
    FetchNearest,
    FetchBilinear,
    {Opaque<kNormal>, Opaque<kAdditive>, Opaque<kSubtractive>},
    {Whole<kNormal>, Whole<kAdditive>, Whole<kSubtractive>},
    {Translucent<kNormal>, Translucent<kAdditive>, Translucent<kSubtractive>},
    {Masked<kNormal>, Masked<kAdditive>, Masked<kSubtractive>},
    {Weighted<kNormal>, Weighted<kAdditive>, Weighted<kSubtractive>},
    MaskMerge,
    Glyph,
    {Tone<kToneGrey>, Tone<kToneWarm>, Tone<kToneCool>, Tone<kToneNegative>},
    {Filter<kToneGrey>, Filter<kToneWarm>, Filter<kToneCool>, Filter<kToneNegative>},
    BlockSums,
    FetchNearestStepped,
    FetchBilinearStepped,
};

}  // namespace

const Kernels& ScalarKernels() { return kScalar; }

}  // namespace vm::kernels
