// Colouring a glyph's coverage into 32-bit pixels: the body alone, or the
// outline copies in four passes and the body over them. A scalar reference
// and SSE2 / AVX2 versions, chosen once by processor and VMENGINE_SIMD.
#pragma once

#include <cstdint>

namespace vm {

// 65-level coverage (0..64), `pitch` bytes per row.
struct GlyphCoverage {
  const uint8_t* levels = nullptr;
  int32_t pitch = 0;
  int32_t width = 0;
  int32_t height = 0;
};

enum class StampLevel { kScalar, kSse2, kAvx2 };

// The level in use: the best the processor has, capped by VMENGINE_SIMD
// (scalar, sse2 or avx2).
StampLevel GlyphStampLevel();
const char* StampLevelName(StampLevel level);
bool StampLevelAvailable(StampLevel level);

// Stamps the glyph into `pixels` (rows `stride` pixels apart). The
// destination must reach width + 2 columns and height + 2 rows beyond it when
// `directions` is not 0 (the glyph picture has 4 to spare).
void StampGlyph(const GlyphCoverage& coverage, uint32_t fill, uint32_t outline, uint16_t directions, uint32_t* pixels,
                int32_t stride);
void StampGlyphWith(StampLevel level, const GlyphCoverage& coverage, uint32_t fill, uint32_t outline,
                    uint16_t directions, uint32_t* pixels, int32_t stride);

// Row routines of one level; n pixels, v the coverage of each.
struct StampRows {
  // v > 0: colour | alpha (v < 57 ? 4v + 31 : 255).
  void (*body)(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb);
  // v > 0: colour | alpha 4v - 1.
  void (*outline_set)(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb);
  // v > 0: the colour added channel by channel (clipped at 255) to a pixel
  // whose alpha is not 0, else the colour itself; alpha 4v - 1.
  void (*outline_add)(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb);
};
const StampRows& ScalarStampRows();
const StampRows* Sse2StampRows();  // null where not built
const StampRows* Avx2StampRows();

}  // namespace vm
