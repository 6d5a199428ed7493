// The per-row pixel loops behind compositing, clears, tones, masks and glyphs,
// one table per instruction set. The scalar table is the reference: every
// other table gives bit-for-bit the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm::kernels {

// Blend operations, indexing the three-entry arrays below.
enum BlendOp : int { kNormal = 0, kAdditive = 1, kSubtractive = 2 };

// Pixels are 0xAARRGGBB. Divisions by 256 are right shifts (rounding towards
// minus infinity). "Pairs" are pixels 0-1, 2-3, ... of the call; callers keep
// every call but a row's last on an even count so that pairs run from the
// first pixel a full redraw draws in the row, and an odd last pixel is
// always blended alone.
struct Kernels {
  const char* name;

  // Zero-fills count pixels (streaming stores where the level has them).
  void (*clear)(uint32_t* dst, size_t count);
  void (*fill)(uint32_t* dst, uint32_t value, int count);

  // Source rows (stepV == 0): nearest column u >> 16, or the bilinear sample
  // of columns u >> 16 and +1 of row0 (weight 255 - fy) and row1 (weight fy).
  // They may read up to eight pixels past the last column they sample, which
  // a picture's spare rows and buffer slack always hold.
  void (*fetch_nearest)(uint32_t* out, const uint32_t* row, int32_t u, int32_t du, int count);
  void (*fetch_bilinear)(uint32_t* out, const uint32_t* row0, const uint32_t* row1, int32_t u,
                         int32_t du, int fy, int count);

  // Opaque object, source with its own alpha a: pairs with both alphas 0 are
  // left alone, pairs with both alphas 255 are stored / added / subtracted
  // whole, every other pixel takes the formula with weight a.
  void (*opaque[3])(uint32_t* dst, const uint32_t* src, int count);
  // Opaque object, source alpha not read: copy, saturating add or subtract.
  void (*whole[3])(uint32_t* dst, const uint32_t* src, int count);
  // Translucent object: w = (a * alpha) >> 8 with source alpha, else alpha.
  void (*translucent[3])(uint32_t* dst, const uint32_t* src, int count, int alpha,
                         bool source_alpha);
  // Through a mask: per channel w_c = (w * m_c) >> 8, w being a (255 without
  // source alpha) when alpha < 0 (opaque object), else as in translucent.
  // Pairs whose mask colour is zero in both pixels are skipped.
  void (*masked[3])(uint32_t* dst, const uint32_t* src, const uint32_t* mask, int count,
                    int alpha, bool source_alpha);
  // One weight per pixel for all four channels; weight 0 leaves the pixel.
  void (*weighted[3])(uint32_t* dst, const uint32_t* src, const uint8_t* weight, int count);

  // Nested mask: where the outer mask colour is white store src, where it
  // is black keep dst, elsewhere dst + ((src - dst) * outer_c) >> 8.
  void (*mask_merge)(uint32_t* dst, const uint32_t* src, const uint32_t* outer, int count);
  // Glyph coverage: blue, green and red move towards colour by the weight;
  // the alpha byte stays.
  void (*glyph)(uint32_t* dst, const uint8_t* weight, uint32_t colour, int count);

  // Colour filters over whole pictures: grey, warm, cool, negative.
  void (*tone[4])(uint32_t* pixels, size_t count);
  // The same filters while copying a row (the frame under a filter effect
  // into its picture); dst may equal src.
  void (*filter[4])(uint32_t* dst, const uint32_t* src, size_t count);
  // Mosaic: for each of `blocks` runs of `block` pixels along the row, adds
  // the run's sum of channel c to sums[4 * run + c].
  void (*block_sums)(const uint32_t* row, int block, int blocks, uint32_t* sums);

  // Rows with a vertical step (turned pictures): sample i lies at column
  // (u + i du) >> 16 and row (v + i dv) >> 16 of a picture whose rows lie
  // `stride` pixels apart from `base`; the bilinear one weighs that pixel,
  // its right, lower and lower-right neighbours by (u >> 8) & 0xFF and
  // (v >> 8) & 0xFF of each sample. Callers keep every sample (and for the
  // bilinear one its lower neighbour) inside the picture's rows.
  void (*fetch_nearest_stepped)(uint32_t* out, const uint32_t* base, int stride, int32_t u, int32_t v, int32_t du,
                                int32_t dv, int count);
  void (*fetch_bilinear_stepped)(uint32_t* out, const uint32_t* base, int stride, int32_t u, int32_t v, int32_t du,
                                 int32_t dv, int count);
};

enum ToneIndex : int { kToneGrey = 0, kToneWarm = 1, kToneCool = 2, kToneNegative = 3 };

const Kernels& ScalarKernels();
// Null when the build has no code for the instruction set.
const Kernels* Sse2Kernels();
// On processors with AVX-512BW its opaque additive and subtractive
// kernels are the 512-bit ones below.
const Kernels* Avx2Kernels();

using OpaqueKernel = void (*)(uint32_t* dst, const uint32_t* src, int count);
// The 512-bit opaque kernel of the additive or subtractive operation; null
// for other operations or when the build has no code for it (whatever the
// processor: callers check that it runs them).
OpaqueKernel Avx512Opaque(int op);
// The AVX2 table's own opaque kernel of the operation, whatever the
// processor would take instead (the tests compare both).
OpaqueKernel Avx2OwnOpaque(int op);

// The table of the active level.
const Kernels& ActiveKernels();

}  // namespace vm::kernels
