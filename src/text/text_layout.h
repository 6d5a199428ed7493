// The text of one text window: the markup of entry and command texts laid
// out into CharCells with their pauses, click waits, voices, statements,
// rubies and pages (TextLayout), and the measured extent of a text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/font.h"
#include "text/glyph_picture.h"

namespace vm {

inline constexpr int kTextCharLimit = 2048;   // characters of one text; the rest is not laid out
inline constexpr int kRubyGlyphLimit = 2048;
inline constexpr int kVoiceMarkLimit = 2048;
inline constexpr int kFullStopPauseMs = 100;  // "." in a text
inline constexpr int kCommaPauseMs = 500;     // "," in a text
inline constexpr int kDefaultRubySize = 10;   // pixels, when ruby_rate is 0
inline constexpr int kCreateTextMinPitch = 16;
inline constexpr int kCreateTextShift = 16;   // CreateText moves every character down by this
inline constexpr size_t kVoiceNameSize = 32;  // character name and class: 31 bytes kept
// A width or height that never ends a line or a page (measuring AUTO sizes).
inline constexpr int32_t kUnboundedExtent = 1 << 28;

// The [テキスト] rules, read at every (re)start of the game.
struct TextLayoutRules {
  int32_t margin_line = 0;  // default character gap
  int32_t margin_row = 16;  // default line pitch
  std::string bad_start;    // CP932 characters that must not begin a line
  std::string bad_end;      // CP932 characters that must not end a line
  int32_t ruby_rate = 0;    // ruby size in percent of the font size; 0: kDefaultRubySize
  std::string voice_path = "voice/";  // the [ボイス] folder the VOICE files lie in
};
void SetTextLayoutRules(const TextLayoutRules& rules);
TextLayoutRules GetTextLayoutRules();

enum class WaitIcon : uint8_t { kNone = 0, kLine, kPage };

// What happens before the character at this position is shown (the last
// position, one past the last character, holds what follows the text).
struct PositionMarks {
  int32_t pause_ms = 0;
  uint8_t click_wait = 0;  // 0 none, 1 requested, 2 waiting for input
  WaitIcon icon = WaitIcon::kNone;
  int32_t voice = -1;                 // index into TextLayout::voices
  const char* statements = nullptr;   // the byte after the '{' of embedded statements
  bool Any() const { return pause_ms != 0 || click_wait != 0 || voice >= 0 || statements != nullptr; }
};

struct CharCell {
  uint16_t code = 0;
  GlyphMetrics metrics;
  GlyphPicturePtr picture;  // null in a measuring pass
  int32_t x = 0, y = 0;     // where the glyph picture goes in the text picture
  int32_t width = 0, height = 0;  // of the glyph picture
  int32_t line_top = 0;
  int32_t line_pitch = 0;   // the pitch its line ended with
  bool new_page = false;    // the picture is cleared before this character is shown
  bool line_end = false;    // the backlog line ends after it
  bool overlaps = false;    // its picture may overlap what was drawn before it on its page
  int32_t ruby = -1;        // index into TextLayout::rubies of a ruby over it and the following bases
  uint32_t fill = 0;        // the colour it was drawn in (for the backlog)
};

struct RubyGlyph {
  GlyphMetrics metrics;
  GlyphPicturePtr picture;
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
};

struct RubyRun {
  int32_t first_base = 0;   // the cell the ruby starts over
  int32_t first_glyph = 0;
  int32_t glyph_count = 0;
  int32_t base_count = 0;
};

struct VoiceMark {
  bool on = true;       // MODE=OFF switches it off
  std::string name;     // the speaking character (CP932, at most 31 bytes)
  std::string voice_class;
  std::string file;     // the [ボイス] path followed by SRC
};

// A <VALUE> the layout met: the variable's name and the text it stood for
// (none when there was no such variable, and the tag showed nothing).
struct LayoutValue {
  std::string name;
  std::optional<std::string> text;
};

struct TextLayout {
  std::vector<CharCell> cells;
  std::vector<PositionMarks> marks;  // cells.size() + 1
  std::vector<RubyGlyph> ruby_glyphs;
  std::vector<RubyRun> rubies;
  std::vector<VoiceMark> voices;
  // The extent: the widest line's right edge + 1 and the lowest line bottom
  // + 1 (CreateText's shift included); for an AUTO size also past the pen of
  // every character, so that the same text laid out at this size breaks
  // its lines in the same places.
  int32_t extent_width = 0;
  int32_t extent_height = 0;
  // Where the pen stood after the last character, and whether the text ended
  // with "<?>" (the next entry continues there).
  int32_t end_x = 0, end_y = 0;
  bool continues = false;
  int32_t ruby_size = 0;
  bool cut = false;  // characters beyond the limit were dropped
  // The default font the working font was made from: laying the same text
  // out again needs it back (SetFont may have replaced it since).
  DefaultFontRecord font;
  // Every <VALUE> in the order met: the same text laid out again with these
  // gives the same layout whatever the variables hold by then.
  std::vector<LayoutValue> values;
};

// What the markup needs from the rest of the engine.
struct LayoutSources {
  // <VALUE NAME=...>: a text variable's text or a number as a decimal
  // integer; nullopt for a missing variable (nothing is laid out).
  std::function<std::optional<std::string>(std::string_view name)> value_of;
  // <FONT INCOLOR=... OUTCOLOR=...>: 0xRRGGBB, nullopt when it is no colour.
  std::function<std::optional<uint32_t>(std::string_view text)> colour_of;
};

enum class LayoutKind { kLoadText, kCreateText };

struct LayoutRequest {
  std::string_view text;
  LayoutKind kind = LayoutKind::kLoadText;
  int32_t width = 800, height = 600;
  int32_t gap = 0;    // extra pixels after each character (CreateText: 0)
  int32_t pitch = 16; // minimum line pitch (CreateText: at least 16)
  bool make_pictures = true;
  const LayoutSources* sources = nullptr;
};

// Lays the text out with a working font made from DefaultFont. False (with
// the reason) when the font or a glyph cannot be made; the layout is then
// left empty.
bool LayOutText(const LayoutRequest& request, TextLayout* layout, std::string* error);

// While this lives, the layouts made on this thread take each <VALUE> from
// these (by name) before they ask the variables: a saved text laid out
// again as it was. Not nested.
class RecordedLayoutValues {
 public:
  explicit RecordedLayoutValues(const std::vector<LayoutValue>* values);
  ~RecordedLayoutValues();
  RecordedLayoutValues(const RecordedLayoutValues&) = delete;
  RecordedLayoutValues& operator=(const RecordedLayoutValues&) = delete;
};

// The same layout without glyph pictures: the extent.
struct TextExtent {
  int32_t width = 0, height = 0;
};
std::optional<TextExtent> MeasureText(const LayoutRequest& request, std::string* error);

// Text layouts in progress (the scene skips its synchronous redraw meanwhile).
bool TextLayoutInProgress();

}  // namespace vm
