// The pictures glyphs are drawn into: 32-bit pixels, blue first, the width
// rounded up to 4, zero-filled, two spare zero rows below. Everything in the
// text code reaches them through this header only.
#pragma once

#include <cstdint>
#include <memory>

#include "render/picture.h"

namespace vm {

// Glyphs are ordinary pictures with their own alpha, so the compositing
// routines draw them like any other.
using GlyphPicture = Picture;

// Shared: a text that shows a cached glyph keeps it alive after the cache
// lets it go.
using GlyphPicturePtr = std::shared_ptr<GlyphPicture>;

// Null when the size is not positive or memory runs out.
GlyphPicturePtr NewGlyphPicture(int32_t width, int32_t height);
uint32_t* GlyphPixels(GlyphPicture& picture);
const uint32_t* GlyphPixels(const GlyphPicture& picture);
int32_t GlyphStride(const GlyphPicture& picture);  // pixels per row
int32_t GlyphPictureWidth(const GlyphPicture& picture);
int32_t GlyphPictureHeight(const GlyphPicture& picture);

}  // namespace vm
