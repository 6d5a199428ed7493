// TextFont and DefaultFont, the weight and outline names, glyph metrics and
// sizes, rasterising and FontKey.
#include "text/font.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "text/font_engine.h"
#include "text/glyph_stamp.h"

namespace vm {
namespace {

// Holds one default font record behind a mutex and turns that record, or explicit values, into a
// TextFont whose handle comes from FontFace::Open. Glyph calls go through QueryGlyph to the
// handle, so a font has to be opened before its metrics or pictures can be had. Rasterise leaves
// the coverage in the font's own buffer and passes it to StampGlyph to be coloured. The mutex
// covers the record alone: Rasterise writes coverage, last and last_os without a lock, so two
// threads must not rasterise with the same TextFont at once.
std::mutex g_default_mutex;
// Until the settings are read: the [フォント] defaults (ＭＳ Ｐゴシック, 16 pixels).
DefaultFontRecord g_default = {"\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e", 16, kNormalWeight,
                               0xFFFFFF, 0, 0};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A prefix test. Only text is folded, and only its ASCII letters, so name must be given in upper
// case.
bool StartsWithNoCase(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Upper(text[i]) != name[i]) return false;
  }
  return true;
}

// Looks at the characters and not at their order; empty text fails, which lets callers fall back
// or refuse.
bool DigitsAndSigns(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-';
  });
}

std::string CutFace(std::string_view face, size_t max) { return std::string(face.substr(0, std::min(face.size(), max))); }

bool IsSpace(uint16_t code) { return code == kSpaceCode || code == kFullWidthSpaceCode; }

// Builds the rasteriser's font for the font's description.
bool OpenHandle(TextFont* font) {
  font->handle = FontFace::Open(font->face, font->height, font->weight, font->italic, font->underline, font->strike_out);
  return font->handle != nullptr;
}

bool QueryGlyph(const TextFont& font, uint16_t code, std::vector<uint8_t>* coverage, OsGlyphMetrics* os) {
  if (!font.handle) return false;
  // The bound is inclusive: one first try plus kGlyphQueryRetries more, so a glyph that keeps
  // failing costs 1001 calls.
  for (int attempt = 0; attempt <= kGlyphQueryRetries; ++attempt) {
    if (font.handle->RenderGlyph(code, coverage, os)) return true;
  }
  return false;
}

}  // namespace

int32_t WeightFromName(std::string_view text) {
  static constexpr struct {
    std::string_view name;
    int32_t weight;
  } kWeights[] = {{"DONTCARE", 0},  {"THIN", 100},     {"EXTRALIGHT", 200}, {"LIGHT", 300},     {"NORMAL", 400},
                  {"MEDIUM", 500},  {"SEMIBOLD", 600}, {"BOLD", 700},       {"EXTRABOLD", 800}, {"HEAVY", 900}};
  for (const auto& w : kWeights) {
    // The first prefix hit wins. No name in the table begins another, so the order of the rows
    // does not matter; a new name that did would have to stand before the shorter one.
    if (StartsWithNoCase(text, w.name)) return w.weight;
  }
  // The copy gives atoi the terminating zero that a string_view does not promise.
  if (DigitsAndSigns(text)) return std::atoi(std::string(text).c_str());
  return kNormalWeight;
}

uint16_t OutlineDirectionsFromName(std::string_view text) {
  static constexpr struct {
    std::string_view name;
    uint16_t bits;
  } kDirections[] = {{"LEFT", kOutlineLeft},
                     {"RIGHT", kOutlineRight},
                     {"DOWN", kOutlineDown},
                     {"UP", kOutlineUp},
                     {"LEFTDOWN", kOutlineLeft | kOutlineDown},
                     {"LEFTUP", kOutlineLeft | kOutlineUp},
                     {"RIGHTDOWN", kOutlineRight | kOutlineDown},
                     {"RIGHTUP", kOutlineRight | kOutlineUp},
                     {"AROUND", kOutlineAround}};
  for (const auto& d : kDirections) {
    // The length test makes the prefix match a whole-word one; without it "LEFTDOWN" would stop at
    // the "LEFT" row and lose its down bit.
    if (text.size() == d.name.size() && StartsWithNoCase(text, d.name)) return d.bits;
  }
  return 0;
}

// Returns a copy made under the lock, so callers can read the record while another thread replaces
// it.
DefaultFontRecord GetDefaultFont() {
  std::lock_guard<std::mutex> lock(g_default_mutex);
  return g_default;
}

void SetDefaultFont(const DefaultFontRecord& font) {
  std::lock_guard<std::mutex> lock(g_default_mutex);
  g_default = font;
  g_default.face = CutFace(font.face, kDefaultFaceMax);
}

void LoadDefaultFontSettings(std::string_view face, int32_t size, int32_t weight, uint32_t fill, uint32_t outline) {
  DefaultFontRecord font;
  font.face = std::string(face);
  font.size = size;
  font.weight = weight;
  // Keeps the low 24 bits, 0xRRGGBB: 0xFF123456 becomes 0x123456.
  font.fill = fill & 0xFFFFFF;
  font.outline = outline & 0xFFFFFF;
  font.directions = 0;
  SetDefaultFont(font);
}

GlyphMetrics ToGlyphMetrics(uint16_t code, const OsGlyphMetrics& os, const TextMetrics& text) {
  GlyphMetrics m;
  m.code = code;
  m.left_bearing = os.origin_x;
  // origin_y counts upwards from the base line and the ascent is the base line's distance from the
  // line top. With a 16-pixel MS cell the ascent is 14, so a glyph whose top is at 12 starts 2
  // rows down; one rising above the ascent gives a negative offset.
  m.top_offset = text.ascent - os.origin_y;
  m.black_box_width = static_cast<int32_t>(os.black_box_x);
  m.black_box_height = static_cast<int32_t>(os.black_box_y);
  m.advance_x = os.cell_inc_x;
  m.advance_y = os.cell_inc_y;
  m.line_height = text.height;
  return m;
}

bool CreateFontFromDefaults(TextFont* font) {
  DefaultFontRecord d = GetDefaultFont();
  font->directions = d.directions;
  font->fill = d.fill;
  font->outline = d.outline;
  font->height = d.size;
  font->weight = d.weight;
  font->italic = font->underline = font->strike_out = false;
  font->face = CutFace(d.face, kFaceNameMax);
  if (!OpenHandle(font)) {
    DestroyFont(font);
    return false;
  }
  // Only a buffer that is too small is replaced; one already grown by a large glyph keeps its
  // size.
  if (font->coverage.size() < kCoverageBufferSize) font->coverage.assign(kCoverageBufferSize, 0);
  return true;
}

// Takes the same fields as CreateFontFromDefaults but leaves the coverage buffer alone, on failure
// too; the next glyph query enlarges it when needed.
bool ResetFontToDefaults(TextFont* font) {
  ReleaseFont(font);
  DefaultFontRecord d = GetDefaultFont();
  font->directions = d.directions;
  font->fill = d.fill;
  font->outline = d.outline;
  font->height = d.size;
  font->weight = d.weight;
  font->italic = font->underline = font->strike_out = false;
  font->face = CutFace(d.face, kFaceNameMax);
  return OpenHandle(font);
}

bool SetFontDescription(TextFont* font, int32_t size, int32_t weight, bool italic, bool underline, bool strike_out,
                        std::string_view face) {
  ReleaseFont(font);
  // The old handle is already gone here, so an empty face leaves the font unable to draw, with its
  // former description still in the fields.
  if (face.empty()) return false;
  font->height = size;
  font->weight = weight;
  font->italic = italic;
  font->underline = underline;
  font->strike_out = strike_out;
  font->face = CutFace(face, kFaceNameMax);
  return OpenHandle(font);
}

// The handle is shared: copies of this TextFont keep the face open until the last of them lets go.
void ReleaseFont(TextFont* font) { font->handle.reset(); }

void DestroyFont(TextFont* font) {
  ReleaseFont(font);
  font->coverage.clear();
  font->coverage.shrink_to_fit();
}

std::optional<GlyphMetrics> GetGlyphMetrics(const TextFont& font, uint16_t code) {
  OsGlyphMetrics os;
  if (!QueryGlyph(font, code, nullptr, &os)) return std::nullopt;
  // The handle cannot be null at this point, since QueryGlyph fails without one.
  return ToGlyphMetrics(code, os, font.handle->text_metrics());
}

std::optional<TextMetrics> GetTextMetrics(const TextFont& font) {
  if (!font.handle) return std::nullopt;
  return font.handle->text_metrics();
}

std::optional<GlyphSize> GlyphPictureSize(const TextFont& font, uint16_t code) {
  std::optional<GlyphMetrics> m = GetGlyphMetrics(font, code);
  if (!m) return std::nullopt;
  GlyphSize size;
  // An empty glyph reports a 1 x 1 black box, which says nothing about the gap a space leaves,
  // hence the advance.
  if (IsSpace(code)) {
    size.width = m->advance_x;
    size.height = m->line_height;
  } else {
    // Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
    size.width = (m->black_box_width + 3) & ~3;
    size.height = m->black_box_height;
  }
  if (font.directions != 0) {
    // Added after the rounding, so an outlined glyph 13 pixels wide gets a picture 16 + 4 = 20
    // wide.
    size.width += kOutlineMargin;
    size.height += kOutlineMargin;
  }
  return size;
}

bool Rasterise(uint16_t code, TextFont* font, GlyphMetrics* metrics, uint32_t* pixels, int32_t dst_width) {
  // This path leaves pixels, coverage, last and last_os as they were, and without metrics it
  // succeeds even when the font has no handle.
  if (IsSpace(code)) {
    // Nothing is drawn; the metrics are still given when asked.
    if (metrics) {
      std::optional<GlyphMetrics> m = GetGlyphMetrics(*font, code);
      if (!m) return false;
      *metrics = *m;
    }
    return true;
  }
  OsGlyphMetrics os;
  // last and last_os are set only after this succeeds, so a failed query keeps those of the
  // previous glyph.
  if (!QueryGlyph(*font, code, &font->coverage, &os)) return false;
  font->last_os = os;
  font->last = ToGlyphMetrics(code, os, font->handle->text_metrics());
  if (metrics) *metrics = font->last;
  GlyphCoverage coverage;
  coverage.levels = font->coverage.data();
  // Must match the row spacing RenderGlyph writes: a 13-pixel black box has rows 16 bytes apart,
  // of which 13 are used.
  coverage.pitch = static_cast<int32_t>((os.black_box_x + 3) & ~3u);
  coverage.width = static_cast<int32_t>(os.black_box_x);
  coverage.height = static_cast<int32_t>(os.black_box_y);
  StampGlyph(coverage, font->fill, font->outline, font->directions, pixels, dst_width);
  return true;
}

// A weighted sum, so different fonts can share a key: the faces "AB" and "BA" do, all else equal.
// Equal keys therefore still need SameGlyphStyle. With height 16, weight 400, face "A" and
// everything else zero, the sum is 1 + 2800 + 128 + 65 = 2994 and the key 2 * 2994 = 5988.
uint32_t FontKey(const TextFont& font) {
  uint32_t sum = 1u + font.outline + 2u * font.fill + 3u * font.directions + 4u * font.strike_out +
                 5u * font.underline + 6u * font.italic + 7u * static_cast<uint32_t>(font.weight) +
                 8u * static_cast<uint32_t>(font.height);
  for (char c : font.face) sum += static_cast<uint8_t>(c);
  return (1u + static_cast<uint32_t>(font.face.size())) * sum;
}

// Compares the description only; the handle, the coverage buffer and the last glyph do not count.
bool SameGlyphStyle(const TextFont& a, const TextFont& b) {
  return a.directions == b.directions && a.fill == b.fill && a.outline == b.outline && a.height == b.height &&
         a.weight == b.weight && a.italic == b.italic && a.underline == b.underline &&
         a.strike_out == b.strike_out && a.face == b.face;
}

}  // namespace vm
