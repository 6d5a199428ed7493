// The glyph stamping passes and the scalar row routines.
#include "text/glyph_stamp.h"

#include "render/simd_level.h"

#include <cstdlib>
#include <cstring>

#include "platform/system.h"
#include "text/font.h"

namespace vm {
namespace {

// Level 1 gives 35 and level 56 gives exactly 255; from 57 on the formula would exceed a byte (57
// * 4 + 31 = 259), hence the cut.
inline uint32_t BodyAlpha(uint32_t v) { return v < 57 ? v * 4 + 31 : 255; }
// Level 1 gives 3 and level 64 gives 255. Level 0 would wrap to 255, so the row routines must skip
// uncovered pixels before using the result.
inline uint32_t OutlineAlpha(uint32_t v) { return (v * 4 - 1) & 0xFF; }

void BodyScalar(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb) {
  for (int32_t i = 0; i < n; ++i) {
    if (v[i]) d[i] = rgb | BodyAlpha(v[i]) << 24;
  }
}

void OutlineSetScalar(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb) {
  for (int32_t i = 0; i < n; ++i) {
    if (v[i]) d[i] = rgb | OutlineAlpha(v[i]) << 24;
  }
}

void OutlineAddScalar(const uint8_t* v, uint32_t* d, int32_t n, uint32_t rgb) {
  for (int32_t i = 0; i < n; ++i) {
    if (!v[i]) continue;
    uint32_t c = rgb;
    // A nonzero alpha marks a pixel that an earlier pass has already coloured; on an empty pixel
    // the plain colour is stored.
    if (d[i] >> 24) {
      c = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        // Each channel is clipped on its own, so 200 + 100 stores 255 and carries nothing into the
        // next channel.
        uint32_t sum = (d[i] >> shift & 0xFF) + (rgb >> shift & 0xFF);
        c |= (sum > 255 ? 255 : sum) << shift;
      }
    }
    // Only the colours add up; the alpha is replaced by that of the latest copy.
    d[i] = c | OutlineAlpha(v[i]) << 24;
  }
}

const StampRows kScalarRows = {BodyScalar, OutlineSetScalar, OutlineAddScalar};

// The engine chooses one level for every hot loop; glyph stamping follows it.
StampLevel ChooseLevel() {
  // A level whose rows were not built falls through to the next lower one, ending at scalar.
  switch (SelectSimdLevel()) {
    case SimdLevel::kAvx2:
      if (Avx2StampRows()) return StampLevel::kAvx2;
      [[fallthrough]];
    case SimdLevel::kSse2:
      if (Sse2StampRows()) return StampLevel::kSse2;
      [[fallthrough]];
    default:
      return StampLevel::kScalar;
  }
}

// Tests only that the rows were built, not that the processor can run them; a caller naming a
// level itself asks StampLevelAvailable first.
const StampRows& RowsFor(StampLevel level) {
  if (level == StampLevel::kAvx2 && Avx2StampRows()) return *Avx2StampRows();
  if (level >= StampLevel::kSse2 && Sse2StampRows()) return *Sse2StampRows();
  return kScalarRows;
}

void Pass(void (*row)(const uint8_t*, uint32_t*, int32_t, uint32_t), const GlyphCoverage& c, uint32_t rgb,
          uint32_t* pixels, int32_t stride, int dx, int dy) {
  for (int32_t y = 0; y < c.height; ++y) {
    // Coverage rows step by pitch in bytes, pixel rows by stride in pixels; the products are
    // formed in ptrdiff_t so that they do not overflow 32 bits.
    row(c.levels + static_cast<ptrdiff_t>(y) * c.pitch, pixels + static_cast<ptrdiff_t>(y + dy) * stride + dx, c.width,
        rgb);
  }
}

}  // namespace

const StampRows& ScalarStampRows() { return kScalarRows; }

StampLevel GlyphStampLevel() {
  static const StampLevel level = ChooseLevel();
  return level;
}

const char* StampLevelName(StampLevel level) {
  switch (level) {
    case StampLevel::kAvx2:
      return "avx2";
    case StampLevel::kSse2:
      return "sse2";
    default:
      return "scalar";
  }
}

bool StampLevelAvailable(StampLevel level) {
  CpuFeatures cpu = DetectCpuFeatures();
  switch (level) {
    case StampLevel::kAvx2:
      return cpu.avx2 && Avx2StampRows();
    case StampLevel::kSse2:
      return cpu.sse2 && Sse2StampRows();
    default:
      return true;
  }
}

void StampGlyphWith(StampLevel level, const GlyphCoverage& c, uint32_t fill, uint32_t outline, uint16_t d,
                    uint32_t* pixels, int32_t stride) {
  const StampRows& rows = RowsFor(level);
  // The row routines OR the alpha into the top byte, so that byte of both colours must be zero.
  fill &= 0xFFFFFF;
  outline &= 0xFFFFFF;
  if (d == 0) {
    Pass(rows.body, c, fill, pixels, stride, 0, 0);
    return;
  }
  const bool all = (d & kOutlineAround) == kOutlineAround;
  const bool left = d & kOutlineLeft, right = d & kOutlineRight, down = d & kOutlineDown, up = d & kOutlineUp;
  // With right and up set, the copies lie at 0 and 2 and the body at 1, leaving outline on both
  // sides. Without them the body stays at 0 and the far copy moves to 1.
  const int far_x = right ? 2 : 1, far_y = up ? 2 : 1;
  // The overwriting pass has to come first; the adding passes then build on what it left.
  if (all || (down && left)) Pass(rows.outline_set, c, outline, pixels, stride, far_x, far_y);
  if (all || (down && !left)) Pass(rows.outline_add, c, outline, pixels, stride, 0, far_y);
  if (all || (left && !down)) Pass(rows.outline_add, c, outline, pixels, stride, far_x, 0);
  if (all || up || right) Pass(rows.outline_add, c, outline, pixels, stride, 0, 0);
  // The body comes last and replaces the outline wherever it has coverage.
  Pass(rows.body, c, fill, pixels, stride, right ? 1 : 0, up ? 1 : 0);
}

void StampGlyph(const GlyphCoverage& c, uint32_t fill, uint32_t outline, uint16_t d, uint32_t* pixels,
                int32_t stride) {
  StampGlyphWith(GlyphStampLevel(), c, fill, outline, d, pixels, stride);
}

}  // namespace vm
