// Font descriptions (TextFont), the process-wide DefaultFont, glyph metrics,
// glyph rasterising with outlines, FontKey and the weight and outline names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/compose.h"  // the outline directions

namespace vm {

inline constexpr size_t kFaceNameMax = 31;          // bytes of a font's face name
inline constexpr size_t kDefaultFaceMax = 255;      // bytes of DefaultFont's face
inline constexpr size_t kCoverageBufferSize = 4096; // grows for glyphs that need more
inline constexpr int kGlyphQueryRetries = 1000;     // further attempts after a failed query
inline constexpr int kOutlineMargin = 4;            // added to both sides of an outlined glyph picture
inline constexpr uint16_t kSpaceCode = 0x20;
inline constexpr uint16_t kFullWidthSpaceCode = 0x8140;
inline constexpr int32_t kNormalWeight = 400;
inline constexpr int32_t kBoldWeight = 700;         // this weight and above draws bold
inline constexpr int32_t kShiftJisCharset = 128;
inline constexpr int32_t kFixedPitchFamily = 1;
inline constexpr int32_t kMaxFontHeight = 1024;     // pixels; larger sizes fail to create

// "BOLD..." gives 700, "650" gives 650, anything else 400 (any letter case).
int32_t WeightFromName(std::string_view text);
// "LEFT", "AROUND", ... (any letter case, whole word); anything else 0.
uint16_t OutlineDirectionsFromName(std::string_view text);

// Where a face name (CP932) is found: an installed family or one the game
// ships, a Windows face the engine draws with installed stand-ins, or
// neither (it is then drawn like ＭＳ ゴシック). kUnavailable when the font
// system cannot start.
enum class FaceSource { kInstalled, kWindowsStandIn, kUnknown, kUnavailable };
FaceSource FindFaceSource(std::string_view face);
// Makes the fonts a game folder ships known by their families (see
// FindFaceSource); returns how many faces were added.
int RegisterGameFontFolder(const std::string& folder);

// The process-wide default font. Faces are CP932 bytes.
struct DefaultFontRecord {
  std::string face;
  int32_t size = 16;
  int32_t weight = kNormalWeight;
  uint32_t fill = 0xFFFFFF;  // 0xRRGGBB
  uint32_t outline = 0;
  uint16_t directions = 0;
};
DefaultFontRecord GetDefaultFont();
// Replaces every field (the face is cut to kDefaultFaceMax bytes).
void SetDefaultFont(const DefaultFontRecord& font);
// The [フォント] settings, taken at every (re)start: outline directions start at 0.
void LoadDefaultFontSettings(std::string_view face, int32_t size, int32_t weight, uint32_t fill, uint32_t outline);

// One character's metrics as the layout uses them, in pixels.
struct GlyphMetrics {
  uint16_t code = 0;
  int32_t left_bearing = 0;      // black box x relative to the pen
  int32_t top_offset = 0;        // ascent minus the black box top: from the line top
  int32_t black_box_width = 0;
  int32_t black_box_height = 0;
  int32_t advance_x = 0;
  int32_t advance_y = 0;
  int32_t line_height = 0;       // the font's total height
};

// The rasteriser's own report for one glyph: the black box, the origin of
// the black box (y upwards from the base line) and the cell advance.
struct OsGlyphMetrics {
  uint32_t black_box_x = 0;
  uint32_t black_box_y = 0;
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  int32_t cell_inc_x = 0;
  int32_t cell_inc_y = 0;
};

// The font's text metrics (the cell: height = ascent + descent).
struct TextMetrics {
  int32_t height = 0;
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t internal_leading = 0;
  int32_t external_leading = 0;
  int32_t average_char_width = 0;
  int32_t max_char_width = 0;
  int32_t weight = 0;
  bool italic = false;
  bool underlined = false;
  bool struck_out = false;
  int32_t char_set = kShiftJisCharset;
  int32_t pitch_and_family = kFixedPitchFamily;
};

GlyphMetrics ToGlyphMetrics(uint16_t code, const OsGlyphMetrics& os, const TextMetrics& text);

class FontFace;  // the rasteriser's font: faces, size and style (font_engine.h)

// One font description. Owned by whoever made it; copies share the
// rasteriser's font but keep their own coverage buffer.
struct TextFont {
  uint16_t directions = 0;
  uint32_t fill = 0;      // 0xRRGGBB of the glyph body
  uint32_t outline = 0;   // 0xRRGGBB of the outline copies
  // The logical font. Width, escapement and orientation are always 0, the
  // character set Shift-JIS, the pitch fixed, quality and precisions default.
  int32_t height = 0;     // the cell height in pixels (negative: the em height)
  int32_t weight = kNormalWeight;
  bool italic = false;
  bool underline = false;  // kept in the key; glyph outlines carry no line
  bool strike_out = false;
  std::string face;        // CP932, at most kFaceNameMax bytes
  std::shared_ptr<const FontFace> handle;

  // The last rasterised character: its 65-level coverage bitmap (rows the
  // black-box width rounded up to 4 bytes apart) and metrics.
  std::vector<uint8_t> coverage;
  GlyphMetrics last;
  OsGlyphMetrics last_os;
};

// Fills the description from DefaultFont and creates the rasteriser's font.
// On failure the font is left released and false is returned.
bool CreateFontFromDefaults(TextFont* font);
bool ResetFontToDefaults(TextFont* font);
// Rebuilds the rasteriser's font from these values; colours and outline
// directions are kept. An empty face gives false.
bool SetFontDescription(TextFont* font, int32_t size, int32_t weight, bool italic, bool underline, bool strike_out,
                        std::string_view face);
// Drops the rasteriser's font; DestroyFont also frees the coverage buffer.
void ReleaseFont(TextFont* font);
void DestroyFont(TextFont* font);

std::optional<GlyphMetrics> GetGlyphMetrics(const TextFont& font, uint16_t code);
std::optional<TextMetrics> GetTextMetrics(const TextFont& font);

struct GlyphSize {
  int32_t width = 0;
  int32_t height = 0;
};
// Spaces: the advance by the line height; others: the black box with the
// width rounded up to 4; outlined fonts add kOutlineMargin to both.
std::optional<GlyphSize> GlyphPictureSize(const TextFont& font, uint16_t code);

// Rasterises `code` and colours it into `pixels` (32-bit, blue first, rows
// `dst_width` pixels apart, zero where nothing is drawn). The destination
// must hold the glyph picture size. Spaces draw nothing.
bool Rasterise(uint16_t code, TextFont* font, GlyphMetrics* metrics, uint32_t* pixels, int32_t dst_width);

// The cache key of a font (32-bit wrapping).
uint32_t FontKey(const TextFont& font);
// True when two fonts make the same glyph pictures.
bool SameGlyphStyle(const TextFont& a, const TextFont& b);

}  // namespace vm
