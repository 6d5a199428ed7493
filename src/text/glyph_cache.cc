// The GlyphCache: entries in the order they were added, found by FontKey and
// character through a hash index, and by id for removal.
#include "text/glyph_cache.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <random>
#include <unordered_map>

#include "core/cp932.h"
#include "text/font_engine.h"

namespace vm {
namespace {

// An entry keeps its own key and code so that removal by id can work out which index bucket it
// sits in.
struct GlyphEntry {
  uint32_t key = 0;
  uint16_t code = 0;
  int32_t id = -1;
  TextFont style;  // the description only: no rasteriser font, no buffer
  GlyphPicturePtr picture;
  std::vector<uint8_t> coverage;
  OsGlyphMetrics glyph;
  TextMetrics text;
};

using EntryList = std::list<GlyphEntry>;

// The character code fills the low 16 bits and the font key the bits above, so two different pairs
// never share an index value: key 0x12 with code 0x8140 gives 0x128140.
uint64_t IndexKey(uint32_t key, uint16_t code) { return static_cast<uint64_t>(key) << 16 | code; }

// The list owns the entries and both maps hold iterators into it. List iterators stay valid while
// other entries come and go, but an erased entry must leave both maps under the same lock.
struct Cache {
  std::mutex mu;
  EntryList entries;
  std::unordered_map<uint64_t, std::vector<EntryList::iterator>> by_glyph;  // oldest first
  std::unordered_map<int32_t, EntryList::iterator> by_id;
  std::mt19937 random{std::random_device{}()};

  // The caller must hold mu, and may use the returned pointer only while holding it. Different
  // descriptions can share a 32-bit FontKey, so the key only narrows the search and SameGlyphStyle
  // decides.
  const GlyphEntry* Find(const TextFont& font, uint16_t code) const {
    auto it = by_glyph.find(IndexKey(FontKey(font), code));
    if (it == by_glyph.end()) return nullptr;
    for (EntryList::iterator e : it->second) {
      if (SameGlyphStyle(e->style, font)) return &*e;
    }
    return nullptr;
  }
};

Cache& TheCache() {
  static Cache& cache = *std::make_unique<Cache>().release();  // outlives late threads
  return cache;
}

// Copies field by field to leave the pixel buffer behind. A field that SameGlyphStyle compares has
// to be copied here too, or lookups would test against its default.
TextFont StyleOf(const TextFont& font) {
  TextFont style;
  style.directions = font.directions;
  style.fill = font.fill;
  style.outline = font.outline;
  style.height = font.height;
  style.weight = font.weight;
  style.italic = font.italic;
  style.underline = font.underline;
  style.strike_out = font.strike_out;
  style.face = font.face;
  return style;
}

}  // namespace

// If the working folder can't be determined, the game fonts are skipped and start-up still
// succeeds.
bool StartTextFonts() {
  InitCp932Table();
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  if (!ec) RegisterGameFonts(here.string());
  ClearGlyphCache();
  return true;
}

void ClearGlyphCache() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.by_glyph.clear();
  cache.by_id.clear();
  cache.entries.clear();
}

size_t GlyphCacheSize() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mu);
  return cache.entries.size();
}

// All rendering happens before the lock is taken, so lookups on other threads don't wait for it.
// Equal glyphs are not merged: a second add makes a second entry, which lookups reach only once
// the older one is removed.
int32_t GlyphCacheAdd(TextFont* font, uint16_t code) {
  std::optional<GlyphSize> size = GlyphPictureSize(*font, code);
  if (!size) return -1;
  GlyphEntry entry;
  entry.picture = NewGlyphPicture(size->width, size->height);
  if (!entry.picture) return -1;
  GlyphMetrics metrics;
  if (!Rasterise(code, font, &metrics, GlyphPixels(*entry.picture), GlyphStride(*entry.picture))) return -1;
  std::optional<TextMetrics> text;
  for (int attempt = 0; attempt <= kGlyphQueryRetries && !text; ++attempt) text = GetTextMetrics(*font);
  if (!text) return -1;
  entry.text = *text;
  entry.glyph.black_box_x = static_cast<uint32_t>(metrics.black_box_width);
  entry.glyph.black_box_y = static_cast<uint32_t>(metrics.black_box_height);
  entry.glyph.origin_x = metrics.left_bearing;
  // Turns an offset down from the cell top into a height above the baseline: ascent 20 and top
  // offset 4 give 16.
  entry.glyph.origin_y = text->ascent - metrics.top_offset;
  entry.glyph.cell_inc_x = metrics.advance_x;
  entry.glyph.cell_inc_y = metrics.advance_y;
  if (code != kSpaceCode && code != kFullWidthSpaceCode) {
    // Rows are padded to 4 bytes, so a box 13 wide and 10 high uses 16 * 10 = 160 bytes. Both
    // space characters keep an empty coverage.
    size_t used = static_cast<size_t>((entry.glyph.black_box_x + 3) & ~3u) * entry.glyph.black_box_y;
    entry.coverage.assign(font->coverage.begin(), font->coverage.begin() + std::min(used, font->coverage.size()));
  }
  entry.key = FontKey(*font);
  entry.code = code;
  entry.style = StyleOf(*font);

  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mu);
  // Ids start at 1, so none can be mistaken for the -1 that reports failure. A number already in
  // use is drawn again.
  std::uniform_int_distribution<int32_t> ids(1, INT32_MAX);
  do {
    entry.id = ids(cache.random);
  } while (cache.by_id.count(entry.id));
  const int32_t id = entry.id;
  const uint64_t index = IndexKey(entry.key, code);
  auto it = cache.entries.insert(cache.entries.end(), std::move(entry));
  cache.by_id.emplace(id, it);
  // Appending keeps the bucket in age order, which is what makes Find return the oldest match.
  cache.by_glyph[index].push_back(it);
  return id;
}

// found may be null for a plain existence test, and is left untouched on a miss. The data is
// copied out under the lock, so it stays usable after the entry is removed.
bool GlyphCacheFind(const TextFont& font, uint16_t code, CachedGlyph* found) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mu);
  const GlyphEntry* e = cache.Find(font, code);
  if (!e) return false;
  if (found) {
    found->coverage = e->coverage;
    found->glyph = e->glyph;
    found->text = e->text;
  }
  return true;
}

bool UseCachedGlyph(TextFont* font, uint16_t code) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mu);
  const GlyphEntry* e = cache.Find(*font, code);
  if (!e) return false;
  // The buffer only grows, so the copy below always fits.
  if (font->coverage.size() < std::max(e->coverage.size(), kCoverageBufferSize))
    font->coverage.resize(std::max(e->coverage.size(), kCoverageBufferSize));
  std::copy(e->coverage.begin(), e->coverage.end(), font->coverage.begin());
  font->last_os = e->glyph;
  font->last = ToGlyphMetrics(code, e->glyph, e->text);
  return true;
}

bool GlyphCacheRemove(int32_t id) {
  Cache& cache = TheCache();
  // Locals are destroyed in reverse order, so being declared before the lock makes this outlive
  // it.
  GlyphPicturePtr picture;  // let go of outside the lock
  std::lock_guard<std::mutex> lock(cache.mu);
  auto found = cache.by_id.find(id);
  if (found == cache.by_id.end()) return false;
  EntryList::iterator it = found->second;
  // The bucket is found through the entry's own fields, so this must come before the entry is
  // erased from the list.
  auto list = cache.by_glyph.find(IndexKey(it->key, it->code));
  if (list != cache.by_glyph.end()) {
    std::erase(list->second, it);
    if (list->second.empty()) cache.by_glyph.erase(list);
  }
  picture = std::move(it->picture);
  cache.by_id.erase(found);
  cache.entries.erase(it);
  return true;
}

std::optional<GlyphSprite> FindCachedSprite(uint16_t code, const TextFont& font) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mu);
  if (const GlyphEntry* e = cache.Find(font, code)) return GlyphSprite{e->picture, true, ToGlyphMetrics(code, e->glyph, e->text)};
  return std::nullopt;
}

// A hit returns before the font is touched. On a miss the lock is already released when rendering
// starts, and the new picture is not added to the cache, so the next call renders again.
std::optional<GlyphSprite> MakeGlyphSprite(uint16_t code, TextFont* font) {
  {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> lock(cache.mu);
    if (const GlyphEntry* e = cache.Find(*font, code)) {
      return GlyphSprite{e->picture, true, ToGlyphMetrics(code, e->glyph, e->text)};
    }
  }
  std::optional<GlyphSize> size = GlyphPictureSize(*font, code);
  if (!size) return std::nullopt;
  GlyphSprite sprite;
  sprite.picture = NewGlyphPicture(size->width, size->height);
  if (!sprite.picture) return std::nullopt;
  if (!Rasterise(code, font, &sprite.metrics, GlyphPixels(*sprite.picture), GlyphStride(*sprite.picture)))
    return std::nullopt;
  return sprite;
}

}  // namespace vm
