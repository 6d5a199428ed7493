// Glyph picture allocation.
#include "text/glyph_picture.h"

#include <new>

namespace vm {

namespace {
constexpr int32_t kMaxGlyphPictureSide = 8192;
constexpr int32_t kSpareRows = 2;
}  // namespace

GlyphPicturePtr NewGlyphPicture(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > kMaxGlyphPictureSide || height > kMaxGlyphPictureSide) return nullptr;
  auto picture = std::make_shared<GlyphPicture>();
  picture->buffer_width = picture->width = (width + 3) & ~3;
  picture->height = height;
  try {
    picture->pixels.assign(static_cast<size_t>(picture->buffer_width) * (height + kSpareRows), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return picture;
}

uint32_t* GlyphPixels(GlyphPicture& picture) { return picture.pixels.data(); }

const uint32_t* GlyphPixels(const GlyphPicture& picture) { return picture.pixels.data(); }

int32_t GlyphStride(const GlyphPicture& picture) { return picture.buffer_width; }

int32_t GlyphPictureWidth(const GlyphPicture& picture) { return picture.width; }

int32_t GlyphPictureHeight(const GlyphPicture& picture) { return picture.height; }

}  // namespace vm
