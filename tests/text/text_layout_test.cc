// The markup and layout of texts: line breaks and the line-start rule,
// pages, pauses and click waits, ruby, centring, the character limit, the
// measured extents and CreateText's differences, and texts that end badly.
#include "text/text_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cp932.h"
#include "text/font.h"
#include "text/glyph_cache.h"

namespace vm {
namespace {

using Lines = std::vector<std::string>;

const std::string kGothic = Utf8ToCp932("ＭＳ ゴシック");
std::string J(const char* utf8) { return Utf8ToCp932(utf8); }

class TextLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_font_ = GetDefaultFont();
    saved_rules_ = GetTextLayoutRules();
    LoadDefaultFontSettings(kGothic, 16, 400, 0xFFFFFF, 0);
    TextFont probe;
    if (!CreateFontFromDefaults(&probe)) GTEST_SKIP() << "no font can be opened here";
    const std::optional<GlyphMetrics> m = GetGlyphMetrics(probe, NextCode(J("あ")));
    ASSERT_TRUE(m);
    advance_ = m->advance_x;
    line_height_ = m->line_height;
    DestroyFont(&probe);
    TextLayoutRules rules;
    rules.bad_start = J("。、」");
    SetTextLayoutRules(rules);
  }
  void TearDown() override {
    SetDefaultFont(saved_font_);
    SetTextLayoutRules(saved_rules_);
  }
  static uint16_t NextCode(const std::string& s) {
    size_t pos = 0;
    return NextCp932Char(s, &pos);
  }

  TextLayout Lay(const std::string& text, int width = 800, int height = 600, LayoutKind kind = LayoutKind::kLoadText,
                 const LayoutSources* sources = nullptr) {
    LayoutRequest r;
    r.text = text;
    r.kind = kind;
    r.width = width;
    r.height = height;
    r.gap = 0;
    r.pitch = 16;
    r.sources = sources;
    TextLayout layout;
    std::string error;
    EXPECT_TRUE(LayOutText(r, &layout, &error)) << error;
    EXPECT_EQ(layout.marks.size(), layout.cells.size() + 1);
    return layout;
  }

  // The characters of each line (UTF-8), lines told apart by their top and
  // pages by a "|" line.
  static std::vector<std::string> LinesOf(const TextLayout& layout) {
    std::vector<std::string> lines;
    int32_t top = INT32_MIN;
    for (const CharCell& c : layout.cells) {
      if (c.new_page) lines.push_back("|");
      if (c.new_page || c.line_top != top) lines.emplace_back();
      top = c.line_top;
      std::string cp932;
      if (c.code > 0xFF) cp932.push_back(static_cast<char>(c.code >> 8));
      cp932.push_back(static_cast<char>(c.code & 0xFF));
      lines.back() += Cp932ToUtf8(cp932);
    }
    return lines;
  }

  int advance_ = 0;
  int line_height_ = 0;
  DefaultFontRecord saved_font_;
  TextLayoutRules saved_rules_;
};

// A line holds three full-width characters; a line-start character that
// would overflow stays once per line, unless it also may not end a line.
TEST_F(TextLayoutTest, LinesBreakAtTheWidthWithTheLineStartRule) {
  struct Case {
    const char* text;
    const char* bad_end;
    Lines lines;
  } cases[] = {
      {"あいうえお", "", {"あいう", "えお"}},
      {"あいう。え", "", {"あいう。", "え"}},
      {"あいう。。え", "", {"あいう。", "。え"}},
      {"あいう。え", "。", {"あいう", "。え"}},
      {"あいうえおか。き", "", {"あいう", "えおか。", "き"}},
      {"あ<BR>い<br>う", "", {"あ", "い", "う"}},
      {"あい\nう\r\nえ", "", {"あい", "う", "え"}},
      {"あい<!>\nう", "", {"あいう"}},
  };
  for (const Case& c : cases) {
    TextLayoutRules rules = GetTextLayoutRules();
    rules.bad_end = J(c.bad_end);
    SetTextLayoutRules(rules);
    const TextLayout layout = Lay(J(c.text), 3 * advance_ + 1);
    EXPECT_EQ(LinesOf(layout), c.lines) << c.text;
  }
  // A character wider than the whole line still gets a line of its own.
  EXPECT_EQ(LinesOf(Lay(J("あい"), 2)), (Lines{"あ", "い"}));
}

TEST_F(TextLayoutTest, PenPitchAndPages) {
  const TextLayout a = Lay(J("あい\nう"));
  ASSERT_EQ(a.cells.size(), 3u);
  const int32_t r = a.ruby_size;
  EXPECT_EQ(r, kDefaultRubySize) << "ruby_rate 0";
  EXPECT_EQ(a.cells[0].line_top, r);
  EXPECT_EQ(a.cells[1].x - a.cells[1].metrics.left_bearing, advance_);
  EXPECT_EQ(a.cells[0].y, r + a.cells[0].metrics.top_offset);
  EXPECT_EQ(a.cells[2].line_top, r + std::max(16, line_height_)) << "the pitch grows to the line height";
  EXPECT_TRUE(a.cells[1].line_end);

  // An empty line ends the page: a click wait with the page icon, and the
  // next character starts a cleared page at the top.
  const TextLayout b = Lay(J("あ\n\nい\r\n\r\nう"));
  EXPECT_EQ(LinesOf(b), (Lines{"あ", "|", "い", "|", "う"}));
  EXPECT_EQ(b.marks[1].click_wait, 1);
  EXPECT_EQ(b.marks[1].icon, WaitIcon::kPage);
  EXPECT_EQ(b.marks[2].icon, WaitIcon::kPage);
  EXPECT_EQ(b.cells[1].line_top, r);
  // Three line ends make one page end, and a text ending in an empty line
  // waits at its end.
  const TextLayout c = Lay(J("あ\n\n\nい\n\n"));
  EXPECT_EQ(LinesOf(c), (Lines{"あ", "|", "い"}));
  EXPECT_EQ(c.marks[2].icon, WaitIcon::kPage);
  // A full page waits for the player before the next one clears it.
  const TextLayout d = Lay(J("あ\nい\nう"), 800, r + 2 * std::max(16, line_height_));
  EXPECT_EQ(LinesOf(d), (Lines{"あ", "い", "|", "う"}));
  EXPECT_EQ(d.marks[2].icon, WaitIcon::kPage);
}

TEST_F(TextLayoutTest, PausesWaitsAndLiterals) {
  struct Case {
    const char* text;
    const char* shown;
    std::vector<int> pauses;  // per position
    std::vector<int> waits;
  } cases[] = {
      {"a.b", "ab", {0, 100, 0}, {0, 0, 0}},
      {"a&.b", "a.b", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"a,b&,", "ab,", {0, 500, 0, 0}, {0, 0, 0, 0}},
      {"a..b", "ab", {0, 200, 0}, {0, 0, 0}},
      {"a<WAIT 250>b<wait=-50>c<WAIT20>", "abc", {0, 250, -50, 20}, {0, 0, 0, 0}},
      {"a\\.\\\\b", "a.\\b", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"a<K>b<k>", "ab", {0, 0, 0}, {0, 1, 1}},
      {"a<MIDDLE>b</MIDDLE><UNKNOWN x=1>c", "abc", {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const TextLayout layout = Lay(c.text);
    std::string shown;
    for (const CharCell& cell : layout.cells) shown += static_cast<char>(cell.code);
    EXPECT_EQ(shown, c.shown) << c.text;
    std::vector<int> pauses, waits;
    for (const PositionMarks& m : layout.marks) {
      pauses.push_back(m.pause_ms);
      waits.push_back(m.click_wait);
    }
    EXPECT_EQ(pauses, c.pauses) << c.text;
    EXPECT_EQ(waits, c.waits) << c.text;
  }
  const TextLayout k = Lay("a<K>b");
  EXPECT_EQ(k.marks[1].icon, WaitIcon::kLine);
  EXPECT_TRUE(k.cells[0].line_end) << "the backlog line ends at <K>";
}

TEST_F(TextLayoutTest, StatementsVoicesAndValues) {
  const std::string text = "a{ $x = [1]; { } }b<VOICE NAME=\"Hana\" CLASS=main SRC=h01.ogg>c<VOICE MODE=OFF>";
  const TextLayout layout = Lay(text);
  ASSERT_EQ(layout.cells.size(), 3u);
  ASSERT_TRUE(layout.marks[1].statements);
  EXPECT_EQ(std::string(layout.marks[1].statements, 13), " $x = [1]; { ");
  ASSERT_EQ(layout.voices.size(), 2u);
  EXPECT_EQ(layout.marks[2].voice, 0);
  EXPECT_EQ(layout.voices[0].name, "Hana");
  EXPECT_EQ(layout.voices[0].voice_class, "main");
  EXPECT_EQ(layout.voices[0].file, "voice/h01.ogg");
  EXPECT_TRUE(layout.voices[0].on);
  EXPECT_FALSE(layout.voices[1].on);
  EXPECT_EQ(layout.marks[3].voice, 1);

  LayoutSources sources;
  sources.value_of = [](std::string_view name) -> std::optional<std::string> {
    if (name == "#count") return "12";
    if (name == "$who") return "B.b";
    return std::nullopt;
  };
  const TextLayout values = Lay("[<VALUE NAME=#count>|<VALUE NAME=$who>|<VALUE NAME=#none>]", 800, 600,
                                LayoutKind::kLoadText, &sources);
  std::string shown;
  for (const CharCell& cell : values.cells) shown += static_cast<char>(cell.code);
  EXPECT_EQ(shown, "[12|B.b|]") << "a value's text is laid out as it is; a missing variable gives nothing";
}

// The next entry goes on at the pen after "<?>"; the line ends after it are
// dropped.
TEST_F(TextLayoutTest, AQuestionTagAtTheEndContinuesTheNextEntry) {
  const TextLayout a = Lay(J("あい<?>\r\n"));
  EXPECT_TRUE(a.continues);
  EXPECT_EQ(a.end_x, 2 * advance_);
  EXPECT_EQ(a.end_y, a.ruby_size);
  const TextLayout b = Lay(J("あ<?>い"));
  EXPECT_FALSE(b.continues) << "only at the very end";
}

TEST_F(TextLayoutTest, RubyIsCentredOverItsBases) {
  const TextLayout layout = Lay(J("あ<RUBY TEXT=\"かん\">漢字</RUBY>い<ruby t=x>う"));
  ASSERT_EQ(layout.cells.size(), 5u);
  ASSERT_EQ(layout.rubies.size(), 2u);
  EXPECT_EQ(layout.cells[1].ruby, 0);
  EXPECT_EQ(layout.rubies[0].base_count, 2);
  EXPECT_EQ(layout.rubies[1].base_count, 1) << "an unclosed ruby covers the rest";
  ASSERT_EQ(layout.rubies[0].glyph_count, 2);
  const CharCell& a = layout.cells[1];
  const CharCell& b = layout.cells[2];
  const int32_t r = layout.ruby_size;
  const int32_t w = b.x + b.metrics.black_box_width - a.x;
  const int32_t pitch = std::max(w / 3, r);
  for (int i = 0; i < 2; ++i) {
    const RubyGlyph& g = layout.ruby_glyphs[static_cast<size_t>(i)];
    EXPECT_EQ(g.x, a.x + i * pitch + w / 2 - pitch * 2 / 2) << i;
    EXPECT_EQ(g.y, a.line_top - r + g.metrics.top_offset) << i;
    EXPECT_LT(g.metrics.line_height, line_height_) << "ruby glyphs are small";
  }
}

TEST_F(TextLayoutTest, CentredLinesAndFontChanges) {
  const int width = 10 * advance_;
  const TextLayout layout = Lay(J("<CENTER>あい<BR></CENTER>う"), width);
  const CharCell& last = layout.cells[1];
  const int32_t right_before = advance_ + last.metrics.left_bearing + last.width;
  EXPECT_EQ(last.x, advance_ + last.metrics.left_bearing + (width - right_before) / 2);
  EXPECT_EQ(layout.cells[2].x, layout.cells[2].metrics.left_bearing) << "after </CENTER>";

  LayoutSources sources;
  sources.colour_of = [](std::string_view t) -> std::optional<uint32_t> {
    if (t == "#FF0000") return 0xFF0000;
    return std::nullopt;
  };
  const TextLayout font = Lay("a<FONT INCOLOR=\"#FF0000\" SIZE=32>b</FONT>c<FONT INCOLOR=bad>d", 800, 600,
                              LayoutKind::kLoadText, &sources);
  ASSERT_EQ(font.cells.size(), 4u);
  EXPECT_EQ(font.cells[0].fill, 0xFFFFFFu);
  EXPECT_EQ(font.cells[1].fill, 0xFF0000u);
  EXPECT_GT(font.cells[1].metrics.line_height, font.cells[0].metrics.line_height);
  EXPECT_EQ(font.cells[2].fill, 0xFFFFFFu);
  EXPECT_EQ(font.cells[2].metrics.line_height, font.cells[0].metrics.line_height);
  EXPECT_EQ(font.cells[3].fill, 0xFFFFFFu) << "a colour that does not parse changes nothing";
  for (const CharCell& c : font.cells) EXPECT_TRUE(c.picture);

  // Full-width characters side by side do not overlap; the characters of an
  // outlined font always may.
  for (const CharCell& c : Lay(J("漢字かな")).cells) EXPECT_FALSE(c.overlaps);
  DefaultFontRecord outlined = GetDefaultFont();
  outlined.directions = kOutlineAround;
  SetDefaultFont(outlined);
  for (const CharCell& c : Lay(J("漢字")).cells) EXPECT_TRUE(c.overlaps);
}

TEST_F(TextLayoutTest, AText2049CharactersLongIsCutAt2048) {
  const TextLayout layout = Lay(std::string(2049, 'a') + "<K>");
  EXPECT_EQ(layout.cells.size(), 2048u);
  EXPECT_TRUE(layout.cut);
  for (const PositionMarks& m : layout.marks) EXPECT_EQ(m.click_wait, 0) << "markup past the limit is dropped";
  EXPECT_EQ(Lay(std::string(2048, 'a')).cells.size(), 2048u);
}

// Bad endings never read past the entry and end or skip as they must.
TEST_F(TextLayoutTest, TextsThatEndBadly) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"ab<FONT SIZE=20", "ab"}, {"ab{ $x = 1;", "ab"}, {"ab<RUBY x=y>cd", "abcd"},
      {"ab<VALUE NAME=$missing>c", "abc"}, {"a\\", "a"}, {"a<\"b>c\"", "a"}, {"<", ""}, {"", ""},
  };
  for (const Case& c : cases) {
    // A copy with no terminating zero in reach: nothing is read past its end.
    const std::string text = c.text;
    std::vector<char> exact(text.begin(), text.end());
    LayoutRequest r;
    r.text = std::string_view(exact.data(), exact.size());
    TextLayout layout;
    std::string error;
    ASSERT_TRUE(LayOutText(r, &layout, &error)) << c.text << ": " << error;
    std::string shown;
    for (const CharCell& cell : layout.cells) shown += static_cast<char>(cell.code);
    EXPECT_EQ(shown, c.shown) << c.text;
  }
}

TEST_F(TextLayoutTest, MeasuredExtentsAndCreateText) {
  LayoutRequest r;
  const std::string text = J("あいう<BR>え");
  r.text = text;
  const std::optional<TextExtent> e = MeasureText(r, nullptr);
  ASSERT_TRUE(e);
  const TextLayout laid = Lay(text);
  EXPECT_EQ(e->width, laid.extent_width);
  EXPECT_EQ(e->height, laid.extent_height);
  int32_t right = 0, bottom = 0;
  for (const CharCell& c : laid.cells) {
    right = std::max(right, c.x + c.width);
    bottom = std::max(bottom, c.line_top + std::max(c.metrics.line_height, c.metrics.top_offset + c.height));
  }
  EXPECT_GE(e->width, right + 1);
  EXPECT_EQ(e->height, bottom + 1);

  // CreateText: no line ends and no pages, everything 16 pixels lower.
  const TextLayout created = Lay(J("あ\nい\n\nう"), 800, 600, LayoutKind::kCreateText);
  EXPECT_EQ(LinesOf(created), (Lines{"あいう"}));
  EXPECT_EQ(created.cells[0].line_top, created.ruby_size + kCreateTextShift);
  for (const PositionMarks& m : created.marks) EXPECT_EQ(m.click_wait, 0);
  // Only lines that fit the height after the shift are kept.
  const int32_t one_line = created.extent_height;
  EXPECT_EQ(LinesOf(Lay(J("あ<BR>い"), 800, one_line, LayoutKind::kCreateText)), (Lines{"あ"}));
  EXPECT_TRUE(Lay(J("あ"), 800, one_line - 1, LayoutKind::kCreateText).cells.empty());
}

// An AUTO size is the measured extent, and the text laid out again at that
// size keeps all its lines where they were.
TEST_F(TextLayoutTest, AutoSizesFitTheTextTheyMeasured) {
  for (const char* utf8 : {"あ", "Hello, world", "あいう<BR>え<BR>おかきくけこ", "<CENTER>あ<BR>いいい</CENTER>",
                           "a b c ", "<RUBY r=ルビ>漢</RUBY>字"}) {
    const std::string text = J(utf8);
    const TextLayout measured = Lay(text, kUnboundedExtent, kUnboundedExtent, LayoutKind::kCreateText);
    ASSERT_FALSE(measured.cells.empty()) << utf8;
    const TextLayout again = Lay(text, measured.extent_width, measured.extent_height, LayoutKind::kCreateText);
    EXPECT_EQ(LinesOf(again), LinesOf(measured)) << utf8;
    EXPECT_EQ(again.cells.size(), measured.cells.size()) << utf8;
    for (const CharCell& c : again.cells) {
      EXPECT_LE(c.x + c.width, measured.extent_width) << utf8;
      EXPECT_LE(c.y + c.height, measured.extent_height) << utf8;
    }
  }
}

}  // namespace
}  // namespace vm
