// The process-wide GlyphCache of pre-rendered glyph pictures (filled by
// LoadFont), and the glyph sprite that text layout takes its glyphs from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "text/font.h"
#include "text/glyph_picture.h"

namespace vm {

// Start-up: builds the CP932 table, makes the fonts in the game folder
// (the working folder) available and empties the cache.
bool StartTextFonts();
// Removes every entry.
void ClearGlyphCache();
size_t GlyphCacheSize();

// Rasterises `code` with `font` into a new entry. Returns the entry's id (a
// positive number unique in the cache) or -1 on failure.
int32_t GlyphCacheAdd(TextFont* font, uint16_t code);

struct CachedGlyph {
  std::vector<uint8_t> coverage;  // 65 levels, rows the black box width rounded up to 4 apart
  OsGlyphMetrics glyph;
  TextMetrics text;
};
// Looks for an entry made with an equal font (same FontKey and the same
// description) for `code`; the oldest such entry wins.
bool GlyphCacheFind(const TextFont& font, uint16_t code, CachedGlyph* found);
// The same, leaving the coverage and metrics in the font as if it had just
// rasterised the character (what drawing straight into the frame reads).
bool UseCachedGlyph(TextFont* font, uint16_t code);

// True when an entry with that id existed; its picture is let go.
bool GlyphCacheRemove(int32_t id);

// The glyph picture of one character: the cache's picture when an entry
// exists (from_cache), else a new picture of the glyph picture size with
// the glyph rasterised into it. Nullopt when the glyph cannot be made.
struct GlyphSprite {
  GlyphPicturePtr picture;
  bool from_cache = false;
  GlyphMetrics metrics;
};
std::optional<GlyphSprite> MakeGlyphSprite(uint16_t code, TextFont* font);
// Only the cache's picture: nullopt when no entry was made with an equal font.
std::optional<GlyphSprite> FindCachedSprite(uint16_t code, const TextFont& font);

}  // namespace vm
