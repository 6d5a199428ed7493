// Glyph picture allocation.
#include "text/glyph_picture.h"

namespace vm {

namespace {
// Both sides at the limit give 8192 * 8192 * 4 = 268435456 bytes, which still fits a signed 32-bit
// count.
constexpr int32_t kMaxGlyphPictureSide = 8192;
}  // namespace

GlyphPicturePtr NewGlyphPicture(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > kMaxGlyphPictureSide || height > kMaxGlyphPictureSide) return nullptr;
  // Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. The limit is itself a multiple of 4,
  // so rounding cannot pass it.
  const int32_t rounded = (width + 3) & ~3;
  PicturePtr picture = AllocatePicture(rounded, height);
  if (!picture) return nullptr;
  picture->format = kFormatPng;  // pixels carry their own alpha
  picture->width = rounded;
  picture->height = height;
  if (!BuildRowTable(picture.get())) return nullptr;
  return GlyphPicturePtr(picture.release());
}

uint32_t* GlyphPixels(GlyphPicture& picture) { return picture.pixels; }

const uint32_t* GlyphPixels(const GlyphPicture& picture) { return picture.pixels; }

// Row addressing goes by the buffer's width, not by the value GlyphPictureWidth returns.
int32_t GlyphStride(const GlyphPicture& picture) { return picture.buffer_width; }

int32_t GlyphPictureWidth(const GlyphPicture& picture) { return picture.width; }

int32_t GlyphPictureHeight(const GlyphPicture& picture) { return picture.height; }

}  // namespace vm
