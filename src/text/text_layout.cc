// The markup reader and the line, page and ruby layout of text windows.
#include "text/text_layout.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "core/cp932.h"
#include "text/markup_tags.h"
#include "text/glyph_cache.h"

namespace vm {
namespace {

// The values of a saved text laid out again (RecordedLayoutValues).
thread_local const std::vector<LayoutValue>* t_recorded_values = nullptr;

// Guards g_rules, which is read and replaced only as a whole copy under this lock.
std::mutex g_rules_mutex;
TextLayoutRules g_rules;
// A count rather than a flag, since layouts may run on several threads at once.
std::atomic<int> g_layouts_in_progress{0};

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Space, tab, the full-width space, CR, LF: the length of the blank at i, else 0.
size_t BlankAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const char c = s[i];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  if (static_cast<uint8_t>(c) == 0x81 && i + 1 < s.size() && static_cast<uint8_t>(s[i + 1]) == 0x40) return 2;
  return 0;
}

// A lead byte with nothing after it counts as one byte, so stepping by this length never passes
// the end. Scans must step this way because the second byte of a character can equal a backslash
// or a brace.
size_t CharLength(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  return IsCp932LeadByte(static_cast<uint8_t>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// A number written with digits and signs, read the way integer arguments are.
int32_t LeadingInteger(std::string_view s) {
  // Leading blanks and one sign are read, then digits up to the first other character: " -250ms"
  // gives -250, and text without digits gives 0.
  size_t i = 0;
  while (i < s.size() && BlankAt(s, i)) i += BlankAt(s, i);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  // Clamping after each digit keeps the next multiplication by ten well inside 64 bits, however
  // long the number is.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<int64_t>(v * 10 + (s[i] - '0'), INT32_MAX);
  return static_cast<int32_t>(negative ? -v : v);
}

// One tag between '<' and '>': its name and its attributes.
struct Tag {
  // The views point into the text being parsed and hold only as long as it does.
  std::string_view name;
  struct Attribute {
    std::string_view key, value;
  };
  std::vector<Attribute> attributes;
  std::string_view direct_value;  // "<RUBY=text>": the value after the name's own '='

  // The first attribute of that name wins. A key written without a value yields an empty view,
  // which differs from the nullopt of a missing key.
  std::optional<std::string_view> Get(std::string_view key) const {
    for (const Attribute& a : attributes)
      if (EqualsNoCase(a.key, key)) return a.value;
    return std::nullopt;
  }
};

// The '>' that closes the tag opened at `open`, outside quoted values; npos
// when the entry has none.
size_t TagEnd(std::string_view s, size_t open) {
  bool quoted = false;
  for (size_t i = open + 1; i < s.size(); i += CharLength(s, i)) {
    if (s[i] == '"') quoted = !quoted;
    // In <VALUE NAME="a>b"> the first '>' is inside the quotes and is passed over; the second
    // closes the tag.
    if (!quoted && s[i] == '>') return i;
  }
  if (!quoted) return std::string_view::npos;
  // An unclosed quote: the first '>' ends the tag after all.
  for (size_t i = open + 1; i < s.size(); i += CharLength(s, i))
    if (s[i] == '>') return i;
  return std::string_view::npos;
}

bool Separator(std::string_view s, size_t i) { return BlankAt(s, i) || (i < s.size() && s[i] == ','); }

// Splits the name from its attributes at blanks, commas and '='. FONT SIZE=20, FACE="A, B" gives
// the name FONT, SIZE with 20, and FACE with the text A, B.
Tag ParseTag(std::string_view body) {
  Tag tag;
  size_t i = 0;
  while (i < body.size() && !Separator(body, i) && body[i] != '=') i += CharLength(body, i);
  tag.name = body.substr(0, i);
  // Reads one value and moves the position past it. A quoted value runs to the next quote, or to
  // the end of the body if there is none; an unquoted one stops at a blank or comma.
  auto read_value = [&](size_t* at) {
    size_t j = *at;
    if (j < body.size() && body[j] == '"') {
      size_t end = j + 1;
      while (end < body.size() && body[end] != '"') end += CharLength(body, end);
      std::string_view v = body.substr(j + 1, std::min(end, body.size()) - (j + 1));
      *at = std::min(end + 1, body.size());
      return v;
    }
    size_t end = j;
    while (end < body.size() && !Separator(body, end)) end += CharLength(body, end);
    end = std::min(end, body.size());
    *at = end;
    return body.substr(j, end - j);
  };
  if (i < body.size() && body[i] == '=') {
    ++i;
    tag.direct_value = read_value(&i);
  }
  while (i < body.size()) {
    if (Separator(body, i)) {
      // BlankAt gives 0 for a comma, so at least one byte is stepped over to keep the loop moving.
      i += std::max<size_t>(BlankAt(body, i), 1);
      continue;
    }
    size_t k = i;
    while (k < body.size() && !Separator(body, k) && body[k] != '=') k += CharLength(body, k);
    k = std::min(k, body.size());
    Tag::Attribute a;
    a.key = body.substr(i, k - i);
    // Blanks may stand on both sides of '=', so SIZE = 20 reads like SIZE=20. A key not followed
    // by '=' keeps an empty value.
    i = k;
    while (i < body.size() && BlankAt(body, i)) i += BlankAt(body, i);
    if (i < body.size() && body[i] == '=') {
      ++i;
      while (i < body.size() && BlankAt(body, i)) i += BlankAt(body, i);
      a.value = read_value(&i);
    }
    tag.attributes.push_back(a);
  }
  return tag;
}

// The '}' that closes the '{' at `open` inside the entry (nested braces and
// quoted texts stepped over); npos when it is not closed there.
size_t BraceEnd(std::string_view s, size_t open) {
  // Braces inside quotes do not change the depth, and a quote right after a backslash neither
  // opens nor closes a text. In { a { b } "}" } the last brace is the one returned.
  int depth = 0;
  bool quoted = false, after_backslash = false;
  for (size_t i = open; i < s.size(); i += CharLength(s, i)) {
    const char c = s[i];
    if (c == '"' && i != open && !after_backslash) {
      quoted = !quoted;
    } else if (!quoted && c == '{') {
      ++depth;
    } else if (!quoted && c == '}') {
      if (--depth == 0) return i;
    }
    after_backslash = c == '\\';
  }
  return std::string_view::npos;
}

// Pauses add up without overflowing.
void AddPause(int32_t* pause, int64_t ms) {
  *pause = static_cast<int32_t>(std::clamp<int64_t>(int64_t{*pause} + ms, INT32_MIN, INT32_MAX));
}

bool InList(const std::vector<uint16_t>& list, uint16_t code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// Decodes to character codes, so that InList compares whole characters rather than bytes.
std::vector<uint16_t> CharList(std::string_view text) {
  std::vector<uint16_t> out;
  size_t pos = 0;
  while (pos < text.size()) out.push_back(NextCp932Char(text, &pos));
  return out;
}

// Gives the cell width when there is no picture to ask. A black box 13 wide counts as 16; a space
// has no ink and takes its advance instead. An outlined font adds the margin.
int32_t PictureWidthFor(const GlyphMetrics& m, uint16_t code, const TextFont& font) {
  int32_t w = code == kSpaceCode || code == kFullWidthSpaceCode ? m.advance_x : (m.black_box_width + 3) & ~3;
  return font.directions ? w + kOutlineMargin : w;
}

// The same for the height, without rounding; a space takes the line height.
int32_t PictureHeightFor(const GlyphMetrics& m, uint16_t code, const TextFont& font) {
  int32_t h = code == kSpaceCode || code == kFullWidthSpaceCode ? m.line_height : m.black_box_height;
  return font.directions ? h + kOutlineMargin : h;
}

// The cells that hold the glyphs of the working font met so far in this
// text, by character code: open addressing over a power-of-two table,
// cleared when the font changes.
class GlyphMemo {
 public:
  // Probes from the code's home slot until it meets the code or an empty slot. The search ends
  // because Add keeps at least half of the table empty.
  int32_t Find(uint16_t code) const {
    if (slots_.empty()) return -1;
    for (size_t i = Hash(code);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.cell < 0) return -1;
      if (s.code == code) return s.cell;
    }
  }
  void Add(uint16_t code, int32_t cell) {
    // Growing before more than half is used gives 512 entries in 1024 slots; a new one after that
    // doubles the table. The first call finds no slots and allocates them.
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    for (size_t i = Hash(code);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      // A code already present is given the new cell and does not raise the count.
      if (s.cell >= 0 && s.code != code) continue;
      if (s.cell < 0) ++used_;
      s.code = code;
      s.cell = cell;
      return;
    }
  }
  void Clear() {
    slots_.clear();
    used_ = 0;
  }

 private:
  struct Slot {
    uint16_t code = 0;
    // A negative cell marks an empty slot, so stored cell indices must not be negative.
    int32_t cell = -1;
  };
  // The largest product, 65535 * 40503, fits 32 unsigned bits. The mask works only while the table
  // size is a power of two.
  size_t Hash(uint16_t code) const { return (code * 40503u >> 4) & (slots_.size() - 1); }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    used_ = 0;
    // A code's home slot depends on the table size, so entries are added again rather than copied.
    // They fill at most a quarter of the new table, so Add does not grow it again.
    for (const Slot& s : old)
      if (s.cell >= 0) Add(s.code, s.cell);
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// Lays out one text and is used once. Run prepares the font and rules; Walk reads the markup,
// sending tags to ApplyTag and characters to Place; EndLine and StartPage move the pen; Finish
// sets the ruby and the extent once all cells are known. Marks stay one ahead of cells: mark i
// stands before character i, and the last stands after the final character.
class Layouter {
 public:
  Layouter(const LayoutRequest& request, TextLayout* out) : req_(request), out_(out) {}

  bool Run(std::string* error) {
    // Works on a copy, so rules set meanwhile do not change a layout halfway through.
    const TextLayoutRules rules = GetTextLayoutRules();
    bad_start_ = CharList(rules.bad_start);
    bad_end_ = CharList(rules.bad_end);
    voice_path_ = rules.voice_path;
    create_ = req_.kind == LayoutKind::kCreateText;
    out_->font = GetDefaultFont();
    if (!CreateFontFromDefaults(&font_)) return Fail(error, "no font can be made from the default font");
    // The height may be negative; only its size matters here. A height of -24 with a ruby rate of
    // 50 gives a ruby size of 12.
    const int32_t base_size = font_.height > 0 ? font_.height : -font_.height;
    ruby_size_ = rules.ruby_rate != 0 ? base_size * rules.ruby_rate / 100 : kDefaultRubySize;
    // A small rate can divide down to zero, which would leave no ruby font to make.
    if (ruby_size_ <= 0) ruby_size_ = kDefaultRubySize;
    out_->ruby_size = ruby_size_;
    // The first line starts one ruby height down, leaving room for the ruby above it.
    y_ = ruby_size_;
    pitch_ = req_.pitch;
    line_pitch_ = pitch_;
    const size_t expected = std::min<size_t>(req_.text.size(), kTextCharLimit) + 1;
    out_->cells.reserve(expected);
    out_->marks.reserve(expected);
    // The mark before the first character must exist before Walk, since Here takes the last mark
    // and tags may come first.
    out_->marks.assign(1, PositionMarks{});

    if (!Walk(req_.text, true)) return Fail(error, error_.c_str());
    // The pen is kept before EndLine resets x and moves y to the next line.
    out_->end_x = x_;
    out_->end_y = y_;
    // The last line needs the same closing as the others, for its centring, line pitch and end
    // flag.
    if (!stopped_ && line_count_ > 0) EndLine();
    Finish();
    DestroyFont(&font_);
    return true;
  }

 private:
  // Clears the layout as well, so a failure leaves no half-made cells with the caller.
  bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    DestroyFont(&font_);
    *out_ = TextLayout{};
    return false;
  }

  int32_t Count() const { return static_cast<int32_t>(out_->cells.size()); }
  PositionMarks& Here() { return out_->marks.back(); }
  bool Full() const { return Count() >= kTextCharLimit; }

  // Walks markup text; `markup` false lays out every character as it is
  // (the text of a VALUE). False when a glyph could not be made.
  bool Walk(std::string_view s, bool markup) {
    size_t i = 0;
    while (i < s.size() && !stopped_) {
      const char c = s[i];
      if (!markup) {
        size_t at = i;
        uint16_t code = NextCp932Char(s, &at);
        i = at;
        // Line ends inside a value are dropped and neither break the line nor start a page.
        if (IsLineEnd(static_cast<char>(code))) continue;
        if (!Place(code)) return false;
        continue;
      }
      if (IsLineEnd(c)) {
        // CR LF counts as one line end; counted as two it would look like an empty line and end
        // the page.
        i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        if (create_) continue;  // CreateText breaks lines with <BR> only
        if (after_line_end_) {
          PageEnd();
        } else {
          EndLine();
        }
        after_line_end_ = true;
        continue;
      }
      // Any tag, statement or character clears this, so only line ends directly after one another
      // make an empty line.
      after_line_end_ = false;
      if (c == '<') {
        const size_t end = TagEnd(s, i);
        // Not an error: what was laid out before the open tag is kept.
        if (end == std::string_view::npos) return true;  // the rest is the unclosed tag
        const std::string_view inside = s.substr(i + 1, end - i - 1);
        i = end + 1;
        // Tags are the table's (vmtool lint knows the same); any other is skipped.
        const MarkupTag* known = FindMarkupTag(inside);
        if (known && !ApplyTag(*known, inside, s, &i)) return false;
        continue;
      }
      if (c == '{') {
        const size_t end = BraceEnd(s, i);
        if (end == std::string_view::npos) return true;  // unclosed statements end the text
        // Marks the first byte after the brace. Of two statement groups at the same position, the
        // later replaces the earlier.
        if (!Full()) Here().statements = s.data() + i + 1;
        i = end + 1;
        continue;
      }
      if (c == '.' || c == ',') {
        // The sign is not drawn; it only delays the next character. "a,b" makes two cells with the
        // pause on the mark before b.
        if (!Full()) AddPause(&Here().pause_ms, c == '.' ? kFullStopPauseMs : kCommaPauseMs);
        ++i;
        continue;
      }
      if (c == '&' && i + 1 < s.size() && (s[i + 1] == '.' || s[i + 1] == ',')) {
        // "&." and "&," draw the sign itself, without a pause. An '&' before anything else is an
        // ordinary character.
        if (!Place(static_cast<uint8_t>(s[i + 1]))) return false;
        i += 2;
        continue;
      }
      if (c == '\\') {
        // The next character is placed as it is, so a backslash before '<' shows '<'. A backslash
        // at the very end draws nothing.
        ++i;
        if (i >= s.size()) break;
        size_t at = i;
        const uint16_t code = NextCp932Char(s, &at);
        i = at;
        if (!Place(code)) return false;
        continue;
      }
      size_t at = i;
      const uint16_t code = NextCp932Char(s, &at);
      i = at;
      if (!Place(code)) return false;
    }
    return true;
  }

  // Drops the line ends after "<!>" and "<?>".
  static void SkipLineEnds(std::string_view s, size_t* i) {
    while (*i < s.size() && IsLineEnd(s[*i])) ++*i;
  }

  bool ApplyTag(const MarkupTag& known, std::string_view inside, std::string_view s, size_t* i) {
    const Tag tag = ParseTag(inside);
    switch (known.id) {
      case MarkupTagId::kBreak:
        EndLine();
        break;
      case MarkupTagId::kJoin:
        SkipLineEnds(s, i);
        break;
      case MarkupTagId::kContinue:
        SkipLineEnds(s, i);
        // With text still following, the tag acts like <!>; only at the end of the entry does it
        // mark the layout as continuing.
        if (*i >= s.size()) out_->continues = true;
        break;
      case MarkupTagId::kClickWait:
        if (!Full()) {
          Here().click_wait = 1;
          Here().icon = WaitIcon::kLine;
        }
        // Sets only the flag: the pen stays where it is, and following text continues on the same
        // line.
        if (Count() > 0) out_->cells.back().line_end = true;
        break;
      case MarkupTagId::kWait: {
        // "<WAIT 250>", "<WAIT=250>" and "<WAIT250>".
        std::string_view v = inside.substr(std::strlen(known.name));
        // The value is cut from the whole tag text because ParseTag takes WAIT250 as one name.
        // From WAIT=250 the rest is "=250", and this loop steps over the '='.
        size_t k = 0;
        while (k < v.size() && (BlankAt(v, k) || v[k] == '=')) k += std::max<size_t>(BlankAt(v, k), 1);
        // Adds to any pause already at this position, such as that of a comma just before the tag.
        if (!Full()) AddPause(&Here().pause_ms, LeadingInteger(v.substr(k)));
        break;
      }
      case MarkupTagId::kFont:
        return ChangeFont(tag);
      case MarkupTagId::kFontEnd:
        if (!ResetFontToDefaults(&font_)) return Error("the default font cannot be made again");
        // The memo's cells show glyphs of the font before the reset.
        memo_.Clear();
        break;
      case MarkupTagId::kItalic:
      case MarkupTagId::kItalicEnd:
        return Style(&font_.italic, known.id == MarkupTagId::kItalic);
      case MarkupTagId::kUnderline:
      case MarkupTagId::kUnderlineEnd:
        return Style(&font_.underline, known.id == MarkupTagId::kUnderline);
      case MarkupTagId::kStrike:
      case MarkupTagId::kStrikeEnd:
        return Style(&font_.strike_out, known.id == MarkupTagId::kStrike);
      case MarkupTagId::kCenter:
        // Read when a line ends, so a line is centred as a whole by the state at its end, even if
        // the tag stands in its middle.
        centring_ = true;
        break;
      case MarkupTagId::kCenterEnd:
        centring_ = false;
        break;
      case MarkupTagId::kMiddle:
      case MarkupTagId::kMiddleEnd:
        break;  // accepted, without effect
      case MarkupTagId::kValue: {
        const std::optional<std::string_view> name = tag.Get("NAME");
        if (!name) break;
        std::optional<std::string> value;
        bool recorded = false;
        // Values recorded for a saved text go before the live source, so the text comes out as it
        // did before. A value recorded as absent still counts as recorded, and the source is not
        // asked again.
        if (const std::vector<LayoutValue>* given = t_recorded_values) {
          for (const LayoutValue& v : *given) {
            if (v.name != *name) continue;
            value = v.text;
            recorded = true;
            break;
          }
        }
        if (!recorded && req_.sources && req_.sources->value_of) value = req_.sources->value_of(*name);
        // Kept even when there is no value, so a later layout from this record meets the same
        // absence.
        out_->values.push_back(LayoutValue{std::string(*name), value});
        // Walked as plain characters, so '<' or a comma in a value is drawn and not obeyed.
        if (value) return Walk(*value, false);
        break;
      }
      case MarkupTagId::kRuby: {
        // The value of its one attribute, whatever the attribute is called.
        std::string_view text = tag.direct_value;
        if (text.empty() && !tag.attributes.empty()) text = tag.attributes[0].value;
        ruby_text_.assign(text);
        // The cells from here to the end tag are the bases. A second ruby tag before the end tag
        // replaces the first.
        ruby_start_ = Count();
        ruby_open_ = true;
        break;
      }
      case MarkupTagId::kRubyEnd:
        return CloseRuby();
      case MarkupTagId::kVoice:
        AddVoice(tag);
        break;
    }
    return true;
  }

  bool Error(const char* why) {
    error_ = why;
    return false;
  }

  // Makes the working font anew from its changed description. The memo is emptied first because
  // its cells hold glyphs of the earlier font.
  bool Reopen() {
    memo_.Clear();
    if (!SetFontDescription(&font_, font_.height, font_.weight, font_.italic, font_.underline, font_.strike_out,
                            font_.face))
      return Error("a font of the text's markup cannot be made");
    return true;
  }

  bool Style(bool* flag, bool on) {
    // Repeating a style already in force does nothing and keeps the memo.
    if (*flag == on) return true;
    *flag = on;
    return Reopen();
  }

  bool ChangeFont(const Tag& tag) {
    const LayoutSources* src = req_.sources;
    if (auto v = tag.Get("INCOLOR"); v && src && src->colour_of) {
      // A colour the source does not know leaves the current one, and colours alone need no new
      // font handle.
      if (auto colour = src->colour_of(*v)) font_.fill = *colour & 0xFFFFFF;
    }
    if (auto v = tag.Get("OUTCOLOR"); v && src && src->colour_of) {
      if (auto colour = src->colour_of(*v)) font_.outline = *colour & 0xFFFFFF;
    }
    // Needed even for a change of colour alone, as glyph pictures have their colours stamped in.
    memo_.Clear();
    bool reopen = false;
    if (auto v = tag.Get("FACE"); v && !v->empty()) {
      font_.face.assign(v->substr(0, kFaceNameMax));
      reopen = true;
    }
    if (auto v = tag.Get("SIZE")) {
      const int32_t size = LeadingInteger(*v);
      // A size outside the range is ignored, as is text without digits, which reads as 0; the
      // current height stays.
      if (size > 0 && size <= kMaxFontHeight) {
        font_.height = size;
        reopen = true;
      }
    }
    return !reopen || Reopen();
  }

  void AddVoice(const Tag& tag) {
    if (Full() || static_cast<int>(out_->voices.size()) >= kVoiceMarkLimit) return;
    VoiceMark mark;
    auto cut = [](std::string_view v) { return std::string(v.substr(0, kVoiceNameSize - 1)); };
    if (auto v = tag.Get("NAME")) mark.name = cut(*v);
    if (auto v = tag.Get("CLASS")) mark.voice_class = cut(*v);
    // Every mode except OFF, in any letter case, turns the voice on.
    if (auto v = tag.Get("MODE")) mark.on = !EqualsNoCase(*v, "OFF");
    if (auto v = tag.Get("SRC")) mark.file = voice_path_ + std::string(*v);
    // The size before the push is the index of the new mark. A second voice at the same position
    // takes over the index, while both stay in the list.
    Here().voice = static_cast<int32_t>(out_->voices.size());
    out_->voices.push_back(std::move(mark));
  }

  // A glyph of the working font: the cache's picture when LoadFont made
  // one, else rasterised once per layout and character. Null when it cannot
  // be made; the pointer holds until the next call.
  const GlyphSprite* Glyph(uint16_t code, TextFont* font) {
    std::optional<GlyphSprite> sprite = FindCachedSprite(code, *font);
    if (!sprite) {
      if (req_.make_pictures) {
        sprite = MakeGlyphSprite(code, font);
      } else if (std::optional<GlyphMetrics> m = GetGlyphMetrics(*font, code)) {
        // Measuring needs only the metrics, so the sprite carries no picture and the caller works
        // out the cell size.
        sprite = GlyphSprite{nullptr, false, *m};
      }
    }
    if (!sprite) return nullptr;
    scratch_ = std::move(*sprite);
    return &scratch_;
  }

  // Puts one character at the pen: finds its glyph, breaks the line if needed, fills the cell and
  // moves the pen. Running out of room stops the walk but returns true; false means that a glyph
  // could not be made.
  bool Place(uint16_t code) {
    if (stopped_) return true;
    if (Full()) {
      out_->cut = true;
      stopped_ = true;
      return true;
    }
    // A character met before in this font takes its glyph from that cell.
    const int32_t known = memo_.Find(code);
    const GlyphSprite* glyph = nullptr;
    if (known < 0) {
      glyph = Glyph(code, &font_);
      if (!glyph) return Error("a glyph of the text cannot be made");
    }
    // Points into the cells, so it must not be used after the new cell is pushed.
    const CharCell* same = known >= 0 ? &out_->cells[static_cast<size_t>(known)] : nullptr;
    const GlyphMetrics m = same ? same->metrics : glyph->metrics;
    // Reaching the width already counts: with a width of 320, a pen at 304 and an advance of 16,
    // the line breaks. The first character of a line is placed however wide it is.
    const bool overflows = int64_t{x_} + m.advance_x >= req_.width;
    if (overflows && line_count_ > 0) {
      // A character that should not start a line may hang over the edge, but only one per line;
      // the next overflow breaks. One that may not end a line moves down in either case.
      const bool may_stay = InList(bad_start_, code) && !InList(bad_end_, code) && !let_through_;
      if (may_stay) {
        let_through_ = true;
      } else {
        EndLine();
      }
    }
    CharCell cell;
    cell.code = code;
    cell.metrics = m;
    if (same) {
      cell.picture = same->picture;
      cell.width = same->width;
      cell.height = same->height;
    } else {
      cell.picture = glyph->picture;
      if (cell.picture) {
        cell.width = GlyphPictureWidth(*cell.picture);
        cell.height = GlyphPictureHeight(*cell.picture);
      } else {
        cell.width = PictureWidthFor(m, code, font_);
        cell.height = PictureHeightFor(m, code, font_);
      }
    }
    const int32_t line_height = std::max({line_height_, m.line_height, m.top_offset + cell.height});
    // Text that runs out of height ends here without setting `cut`, which is kept for the
    // character limit.
    if (create_ && int64_t{y_} + kCreateTextShift + line_height + 1 > req_.height) {
      // Only lines that fit the height after the shift down are kept.
      stopped_ = true;
      return true;
    }
    cell.x = x_ + m.left_bearing;
    cell.y = y_ + m.top_offset;
    cell.line_top = y_;
    cell.fill = font_.fill;
    cell.new_page = new_page_;
    // An outline may reach into the lines around; otherwise only the ink of
    // the characters before it on its line can lie under its picture.
    cell.overlaps = font_.directions != 0 || (line_count_ > 0 && cell.x < line_ink_right_);
    // Only the first character placed on a page carries the flag.
    new_page_ = false;
    // Taken before the gap is added, so the gap after the last character does not widen the
    // extent.
    pen_right_ = std::max<int64_t>(pen_right_, int64_t{x_} + m.advance_x);
    x_ += m.advance_x + req_.gap;
    line_pitch_ = std::max(line_pitch_, m.line_height);
    line_height_ = line_height;
    {
      // Ink: the black box (a space has none); the padding of a picture is transparent.
      const bool blank = code == kSpaceCode || code == kFullWidthSpaceCode;
      // The lowest value lets a blank leave the line's ink edge unchanged in the maximum below.
      const int32_t ink_right = blank ? INT32_MIN : cell.x + m.black_box_width;
      line_ink_right_ = line_count_ > 0 ? std::max(line_ink_right_, ink_right) : ink_right;
    }
    // The count before the push is the index the new cell will have.
    if (!same) memo_.Add(code, Count());
    out_->cells.push_back(std::move(cell));
    // One mark per cell keeps Here on the position after the newest character.
    out_->marks.emplace_back();
    ++line_count_;
    return true;
  }

  // A line break by width, "<BR>" or a line end.
  void EndLine() {
    const int32_t count = Count();
    if (line_count_ > 0) {
      CharCell& last = out_->cells[static_cast<size_t>(count - 1)];
      if (centring_ && req_.width < kUnboundedExtent) {
        // For a width of 320, a last cell ending at 200 and no gap, the line moves right by 60. A
        // width without a bound has no middle, so such lines are left alone.
        const int32_t shift = (req_.width - (last.x + last.width)) / 2 - req_.gap;
        for (int32_t k = count - line_count_; k < count; ++k) out_->cells[static_cast<size_t>(k)].x += shift;
      }
      last.line_end = true;
      // The pitch grows with the tallest character and is final only now, so it is written back to
      // the whole line.
      for (int32_t k = count - line_count_; k < count; ++k) out_->cells[static_cast<size_t>(k)].line_pitch = line_pitch_;
    }
    // An empty line has no characters to raise the pitch and moves down by the requested one.
    y_ += line_pitch_;
    x_ = 0;
    line_pitch_ = pitch_;
    line_height_ = 0;
    line_count_ = 0;
    let_through_ = false;
    if (!create_ && y_ >= req_.height) {
      // The page is full: the player reads it before the next one clears it.
      StartPage(count > page_first_);
    }
  }

  void StartPage(bool wait) {
    y_ = ruby_size_;
    x_ = 0;
    line_pitch_ = pitch_;
    line_height_ = 0;
    line_count_ = 0;
    // The wait goes on the mark after the last character of the old page, before the new page's
    // first one.
    if (wait && !Full()) {
      Here().click_wait = 1;
      Here().icon = WaitIcon::kPage;
    }
    new_page_ = true;
    page_first_ = Count();
  }

  // An empty line: a click wait with the page icon, then a new page.
  void PageEnd() {
    // Without this, several empty lines in a row would each ask for a click on a blank page.
    if (create_ || Count() == page_first_) return;  // nothing on this page yet
    if (line_count_ > 0) EndLine();
    StartPage(true);
  }

  // Makes the glyphs of an open ruby and ties them to their bases; places come later in Finish.
  // Without an open tag, base characters or ruby text it adds nothing and succeeds.
  bool CloseRuby() {
    if (!ruby_open_) return true;
    ruby_open_ = false;
    const int32_t bases = Count() - ruby_start_;
    if (bases <= 0 || ruby_text_.empty()) return true;
    TextFont ruby_font = font_;
    // The copied handle is dropped, so the ruby font gets its own at the ruby size and the working
    // font keeps its handle.
    ruby_font.handle.reset();
    if (!SetFontDescription(&ruby_font, ruby_size_, ruby_font.weight, ruby_font.italic, ruby_font.underline,
                            ruby_font.strike_out, ruby_font.face)) {
      return Error("the ruby font cannot be made");
    }
    RubyRun run;
    run.first_glyph = static_cast<int32_t>(out_->ruby_glyphs.size());
    run.base_count = bases;
    run.first_base = ruby_start_;
    size_t pos = 0;
    while (pos < ruby_text_.size()) {
      const uint16_t code = NextCp932Char(ruby_text_, &pos);
      // At the limit the run keeps the glyphs made so far.
      if (static_cast<int>(out_->ruby_glyphs.size()) >= kRubyGlyphLimit) break;
      const GlyphSprite* glyph = Glyph(code, &ruby_font);
      if (!glyph) {
        DestroyFont(&ruby_font);
        return Error("a ruby glyph cannot be made");
      }
      RubyGlyph g;
      g.metrics = glyph->metrics;
      g.picture = glyph->picture;
      g.width = g.picture ? GlyphPictureWidth(*g.picture) : PictureWidthFor(g.metrics, code, ruby_font);
      g.height = g.picture ? GlyphPictureHeight(*g.picture) : PictureHeightFor(g.metrics, code, ruby_font);
      out_->ruby_glyphs.push_back(std::move(g));
      ++run.glyph_count;
    }
    DestroyFont(&ruby_font);
    if (run.glyph_count > 0) {
      // Only the first base cell refers to the run; the run itself holds the ranges of bases and
      // glyphs.
      out_->cells[static_cast<size_t>(ruby_start_)].ruby = static_cast<int32_t>(out_->rubies.size());
      out_->rubies.push_back(run);
    }
    return true;
  }

  // The shift of CreateText, the ruby places and the extent.
  void Finish() {
    // A ruby without an end tag covers everything to the end of the text. It has to close before
    // the places are worked out, and while Run still has the working font.
    if (ruby_open_) CloseRuby();
    if (create_) {
      for (CharCell& c : out_->cells) {
        c.y += kCreateTextShift;
        c.line_top += kCreateTextShift;
      }
    }
    const int32_t r = ruby_size_;
    for (const RubyRun& run : out_->rubies) {
      const size_t first = static_cast<size_t>(run.first_base);
      const size_t last = std::min(first + static_cast<size_t>(run.base_count), out_->cells.size()) - 1;
      const CharCell& a = out_->cells[first];
      const CharCell& b = out_->cells[last];
      const int32_t w = b.x + b.metrics.black_box_width - a.x;
      const int32_t n = run.glyph_count;
      // Spreads the ruby over its bases, but never closer than the ruby size. Bases 96 wide with
      // three glyphs and size 12 give a pitch of 24 and places 12, 36 and 60 from the first base.
      const int32_t pitch = std::max(w / (n + 1), r);
      // A ruby wider than its bases at the start of a line would begin left
      // of the picture: it moves right until it is inside.
      const int32_t first_x = a.x + w / 2 - (pitch * n) / 2;
      const int32_t shift = first_x < 0 ? -first_x : 0;
      for (int32_t i = 0; i < n; ++i) {
        RubyGlyph& g = out_->ruby_glyphs[static_cast<size_t>(run.first_glyph + i)];
        g.x = a.x + i * pitch + w / 2 - (pitch * n) / 2 + shift;
        // The ruby sits one ruby height above the line top, in the space that y_ left free on the
        // first line.
        g.y = a.line_top - r + g.metrics.top_offset;
      }
    }
    int64_t right = 0, bottom = 0;
    for (const CharCell& c : out_->cells) {
      // Summed in 64 bits and capped only at the end, so large places do not overflow.
      right = std::max<int64_t>(right, int64_t{c.x} + c.width);
      bottom = std::max<int64_t>(bottom, int64_t{c.line_top} + std::max(c.metrics.line_height, c.metrics.top_offset + c.height));
    }
    for (const RubyGlyph& g : out_->ruby_glyphs) right = std::max<int64_t>(right, int64_t{g.x} + g.width);
    if (!out_->cells.empty()) {
      // The pen's reach counts too, as an advance can go beyond the last picture. One spare pixel
      // is added on each axis; a text without cells stays at zero.
      right = std::max(right + 1, pen_right_ + 1);
      bottom += 1;
    }
    out_->extent_width = static_cast<int32_t>(std::min<int64_t>(right, kUnboundedExtent));
    out_->extent_height = static_cast<int32_t>(std::min<int64_t>(bottom, kUnboundedExtent));
  }

  // A reference, so the request must outlive the layouter.
  const LayoutRequest& req_;
  TextLayout* out_;
  TextFont font_;
  GlyphMemo memo_;  // cells of the glyphs of the working font as it is now
  GlyphSprite scratch_;
  std::vector<uint16_t> bad_start_, bad_end_;
  std::string voice_path_;
  std::string error_ = "the text cannot be laid out";
  bool create_ = false;
  int32_t ruby_size_ = kDefaultRubySize;
  int32_t x_ = 0, y_ = 0;
  int32_t pitch_ = 16, line_pitch_ = 16, line_height_ = 0;
  int32_t line_count_ = 0;  // characters on the current line
  int32_t line_ink_right_ = 0;  // the right edge of the pictures of the line so far
  int32_t page_first_ = 0;  // the first character of the current page
  int64_t pen_right_ = 0;   // how far any character's advance reached
  // Set once a character has hung over the edge of this line; EndLine clears it.
  bool let_through_ = false;
  bool centring_ = false;
  bool after_line_end_ = false;
  bool new_page_ = false;
  // Ends the walk without an error, at the character limit or when CreateText runs out of height.
  bool stopped_ = false;
  bool ruby_open_ = false;
  int32_t ruby_start_ = 0;
  std::string ruby_text_;
};

}  // namespace

void SetTextLayoutRules(const TextLayoutRules& rules) {
  std::lock_guard lock(g_rules_mutex);
  g_rules = rules;
}

TextLayoutRules GetTextLayoutRules() {
  std::lock_guard lock(g_rules_mutex);
  return g_rules;
}

// The list is borrowed and must outlive this object. It applies to layouts on the same thread
// only, and the destructor clears the pointer instead of restoring an earlier one, so these
// objects do not nest.
RecordedLayoutValues::RecordedLayoutValues(const std::vector<LayoutValue>* values) { t_recorded_values = values; }
RecordedLayoutValues::~RecordedLayoutValues() { t_recorded_values = nullptr; }

bool LayOutText(const LayoutRequest& request, TextLayout* layout, std::string* error) {
  g_layouts_in_progress.fetch_add(1);
  *layout = TextLayout{};
  Layouter layouter(request, layout);
  const bool ok = layouter.Run(error);
  g_layouts_in_progress.fetch_sub(1);
  return ok;
}

std::optional<TextExtent> MeasureText(const LayoutRequest& request, std::string* error) {
  LayoutRequest measuring = request;
  // Sizes then come from metrics where the cache has no picture. The request is copied, so the
  // caller's setting stays as it was.
  measuring.make_pictures = false;
  TextLayout layout;
  if (!LayOutText(measuring, &layout, error)) return std::nullopt;
  return TextExtent{layout.extent_width, layout.extent_height};
}

// Covers layouts on all threads; the answer may be out of date as soon as it is returned.
bool TextLayoutInProgress() { return g_layouts_in_progress.load() > 0; }

}  // namespace vm
