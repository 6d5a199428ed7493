// The surface that shows one character of a font: the cached glyph picture
// when the cache has one for an equal font, else a picture of its own.
#pragma once

#include <cstdint>

#include "render/surface.h"
#include "text/font.h"

namespace vm {

// None when the glyph cannot be made.
SurfacePtr GlyphSurface(TextFont* font, uint16_t code);

}  // namespace vm
