/*
 * Checks fonts from their names down to pixels: the words for weight and outline, the 32-bit key
 * of a font, the default record that new fonts copy, glyph measuring and drawing, and the mapping
 * of requested faces onto installed ones. A TextFont gets its handle from CreateFontFromDefaults
 * or SetFontDescription, and the metrics calls and Rasterise need that handle. Rasterise also
 * leaves the coverage bytes and the last metrics in the font. The default record is shared by the
 * whole process. Tests whose numbers depend on certain fonts skip where those are not installed.
 */
#include "text/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cp932.h"
#include "text/font_engine.h"

namespace vm {
namespace {

// ＭＳ Ｐゴシック, the default face of System.ini, in CP932.
const std::string kMsPGothic = Utf8ToCp932("ＭＳ Ｐゴシック");

bool HaveFamily(const char* family) {
  auto face = FontFace::Open(Utf8ToCp932(family), 16, 400, false, false, false);
  return face && face->family() == family;
}

// Case does not matter, but a word must match whole. Digits with signs are read as a number as far
// as it goes, so "6-5" gives 6, while the letter in "65x" makes it an unknown word, which gives
// 400 just as "BOL" does.
TEST(FontNames, Weights) {
  struct Case {
    const char* text;
    int32_t weight;
  } cases[] = {
      {"DONTCARE", 0}, {"thin", 100}, {"ExtraLight", 200}, {"LIGHT", 300}, {"normal", 400}, {"MEDIUM", 500},
      {"SemiBold", 600}, {"BOLD", 700}, {"BOLDER", 700}, {"EXTRABOLD", 800}, {"heavy", 900}, {"650", 650},
      {"+650", 650}, {"-5", -5}, {"6-5", 6}, {"BOL", 400}, {"fat", 400}, {"", 400}, {"65x", 400},
  };
  for (const Case& c : cases) EXPECT_EQ(WeightFromName(c.text), c.weight) << c.text;
}

// Each side has its own hex digit: left 0x0001, right 0x0010, down 0x0100, up 0x1000. A diagonal
// is the two sides combined, so LEFTDOWN is 0x0101, and AROUND sets all four. Leading spaces are
// not trimmed, and a text that is no such word gives 0.
TEST(FontNames, OutlineDirections) {
  struct Case {
    const char* text;
    uint16_t bits;
  } cases[] = {
      {"LEFT", 0x0001},     {"left", 0x0001},      {"Right", 0x0010},   {"DOWN", 0x0100},
      {"UP", 0x1000},       {"LEFTDOWN", 0x0101},  {"leftup", 0x1001},  {"RIGHTDOWN", 0x0110},
      {"RIGHTUP", 0x1010},  {"AROUND", 0x1111},    {"LEFTX", 0},        {"LEF", 0},
      {" LEFT", 0},         {"", 0},               {"1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(OutlineDirectionsFromName(c.text), c.bits) << c.text;
}

// The key is (1 + face length) times a weighted sum of the fields. In the first example one of the
// two ones is a constant and the other is the outline colour, and 195 is the byte sum 97 + 98.
// Italic, underline and strike-out then add 4, 5 and 6 inside the bracket.
TEST(FontKeyTest, FormulaAndFields) {
  TextFont f;
  f.face = "ab";  // bytes 97 + 98
  f.height = 16;
  f.weight = 400;
  f.fill = 0xFFFFFF;
  f.outline = 0x000001;
  f.directions = 0x1111;
  // (1 + 2) x (1 + 1 + 2 x 0xFFFFFF + 3 x 0x1111 + 7 x 400 + 8 x 16 + 195)
  EXPECT_EQ(FontKey(f), 3u * (1u + 1u + 2u * 0xFFFFFFu + 3u * 0x1111u + 2800u + 128u + 195u));
  f.italic = true;
  f.underline = true;
  f.strike_out = true;
  EXPECT_EQ(FontKey(f), 3u * (1u + 1u + 2u * 0xFFFFFFu + 3u * 0x1111u + 4u + 5u + 6u + 2800u + 128u + 195u));

  // Wraps in 32 bits instead of overflowing.
  TextFont big;
  // Each byte must count as 255; summed as a signed char it would count as -1 and give another
  // key.
  big.face = std::string(31, '\xFF');
  big.fill = 0xFFFFFF;
  big.outline = 0xFFFFFF;
  big.weight = 0x7FFFFFFF;
  // 7 x 0x7FFFFFFF is already above 32 bits, so the expected value is worked out in unsigned
  // arithmetic, which wraps the same way.
  uint32_t inner = 1u + 0xFFFFFFu + 2u * 0xFFFFFFu + 7u * 0x7FFFFFFFu + 31u * 255u;
  EXPECT_EQ(FontKey(big), 32u * inner);

  // Every field takes part.
  TextFont base;
  base.face = kMsPGothic;
  base.height = 16;
  // One field differs from the base in each copy, so a key that ignored that field would come out
  // equal.
  std::vector<TextFont> variants(7, base);
  variants[0].face = Utf8ToCp932("ＭＳ ゴシック");
  variants[1].height = 17;
  variants[2].weight = 700;
  variants[3].fill = 1;
  variants[4].outline = 1;
  variants[5].directions = 1;
  variants[6].italic = true;
  for (const TextFont& v : variants) EXPECT_NE(FontKey(v), FontKey(base));
}

TEST(DefaultFontTest, SettingsAndReplacement) {
  // Kept because the record is process-wide; the last statement puts it back for the tests that
  // follow.
  DefaultFontRecord saved = GetDefaultFont();
  // The top byte of a colour is dropped: 0x12FFFFFF is stored as 0xFFFFFF and 0x33445566 as
  // 0x445566.
  LoadDefaultFontSettings(kMsPGothic, 20, 700, 0x12FFFFFF, 0x33445566);
  DefaultFontRecord d = GetDefaultFont();
  EXPECT_EQ(d.face, kMsPGothic);
  EXPECT_EQ(d.size, 20);
  EXPECT_EQ(d.weight, 700);
  EXPECT_EQ(d.fill, 0xFFFFFFu);
  EXPECT_EQ(d.outline, 0x445566u);
  EXPECT_EQ(d.directions, 0);
  // The record has its own, longer limit for the face; the shorter one applies when a font copies
  // it.
  d.face = std::string(300, 'a');
  SetDefaultFont(d);
  EXPECT_EQ(GetDefaultFont().face.size(), kDefaultFaceMax);

  // A new font copies the defaults; the face is cut to 31 bytes.
  d.face = "IPAGothic" + std::string(40, 'x');
  d.directions = kOutlineAround;
  SetDefaultFont(d);
  TextFont font;
  ASSERT_TRUE(CreateFontFromDefaults(&font));
  EXPECT_EQ(font.face.size(), kFaceNameMax);
  EXPECT_EQ(font.height, 20);
  EXPECT_EQ(font.directions, kOutlineAround);
  EXPECT_GE(font.coverage.size(), kCoverageBufferSize);
  SetDefaultFont(saved);
}

// Gives each test a font made from MS PGothic at 16 pixels, which opens as IPAPGothic. The
// expected advances and offsets below are that font's own, so they mean nothing without it.
class FontMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFamily("IPAPGothic")) GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    saved_ = GetDefaultFont();
    LoadDefaultFontSettings(kMsPGothic, 16, 400, 0xFFFFFF, 0);
    ASSERT_TRUE(CreateFontFromDefaults(&font_));
  }
  void TearDown() override { SetDefaultFont(saved_); }
  DefaultFontRecord saved_;
  TextFont font_;
};

TEST_F(FontMetrics, DefaultMappedFontAt16Pixels) {
  EXPECT_EQ(font_.handle->family(), "IPAPGothic");
  TextMetrics tm = *GetTextMetrics(font_);
  EXPECT_EQ(tm.height, 16);  // the size is the cell height
  // 220/256 of 16 is 13.75, rounded to 14, which leaves 2 for the descent.
  EXPECT_EQ(tm.ascent, 14);  // 220/256 of the cell, as the MS fonts have it
  EXPECT_EQ(tm.descent, 2);

  struct Case {
    const char* utf8;
    int advance;  // 0: proportional, checked loosely
  } cases[] = {{"A", 0}, {"g", 0}, {"あ", 15}, {"ア", 0}, {"漢", 16}, {"字", 16}, {"　", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    // The table is in UTF-8, but the font calls take a CP932 code, so each text is converted and
    // its first character taken.
    std::string cp = Utf8ToCp932(c.utf8);
    size_t pos = 0;
    uint16_t code = NextCp932Char(cp, &pos);
    std::optional<GlyphMetrics> m = GetGlyphMetrics(font_, code);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->code, code);
    EXPECT_EQ(m->line_height, 16);
    EXPECT_EQ(m->advance_y, 0);
    if (c.advance) {
      EXPECT_EQ(m->advance_x, c.advance);
    } else {
      EXPECT_GT(m->advance_x, 2);
      EXPECT_LT(m->advance_x, 16);
    }
    if (code == kFullWidthSpaceCode) {
      // A space has no black box to check; its picture is the advance wide and the line height
      // high.
      GlyphSize size = *GlyphPictureSize(font_, code);
      EXPECT_EQ(size.width, 16);
      EXPECT_EQ(size.height, 16);
      continue;
    }
    EXPECT_GT(m->black_box_width, 1);
    EXPECT_GT(m->black_box_height, 1);
    EXPECT_GE(m->top_offset, 0);  // the black box starts inside the line
    EXPECT_LE(m->top_offset, 14);
  }
  // Kanji fill the em from near the top: black box 16 x 15 at one pixel down.
  GlyphMetrics kan = *GetGlyphMetrics(font_, 0x8ABF);
  EXPECT_EQ(kan.black_box_width, 16);
  EXPECT_EQ(kan.top_offset, 1);
  // A descender reaches below the base line, a cap letter sits on it.
  GlyphMetrics g = *GetGlyphMetrics(font_, 'g');
  GlyphMetrics a = *GetGlyphMetrics(font_, 'A');
  // Offset plus box height is the bottom edge of the glyph, counted from the top of the line, and
  // the base line lies at the ascent, 14.
  EXPECT_GT(g.top_offset + g.black_box_height, 14);
  EXPECT_EQ(a.top_offset + a.black_box_height, 14);
}

TEST_F(FontMetrics, PictureSizes) {
  GlyphMetrics kan = *GetGlyphMetrics(font_, 0x8ABF);
  GlyphSize plain = *GlyphPictureSize(font_, 0x8ABF);
  // Picture rows are rounded up to a multiple of four: 16 stays 16, while 13 would become 16. The
  // height is not rounded.
  EXPECT_EQ(plain.width, (kan.black_box_width + 3) & ~3);
  EXPECT_EQ(plain.height, kan.black_box_height);
  GlyphSize space = *GlyphPictureSize(font_, kSpaceCode);
  EXPECT_EQ(space.width, GetGlyphMetrics(font_, kSpaceCode)->advance_x);
  EXPECT_EQ(space.height, 16);
  font_.directions = kOutlineAround;
  // The outline adds four pixels to each dimension, for blank pictures too: the full-width space
  // grows from 16 to 20.
  EXPECT_EQ(GlyphPictureSize(font_, 0x8ABF)->width, plain.width + 4);
  EXPECT_EQ(GlyphPictureSize(font_, 0x8ABF)->height, plain.height + 4);
  EXPECT_EQ(GlyphPictureSize(font_, kFullWidthSpaceCode)->width, 20);
}

TEST_F(FontMetrics, RasteriseColoursTheCoverage) {
  const uint16_t code = 0x8ABF;
  GlyphSize size = *GlyphPictureSize(font_, code);
  std::vector<uint32_t> plain(static_cast<size_t>(size.width) * size.height, 0);
  font_.fill = 0x00FF80;
  GlyphMetrics m;
  ASSERT_TRUE(Rasterise(code, &font_, &m, plain.data(), size.width));
  EXPECT_EQ(m.black_box_width, font_.last.black_box_width);
  int covered = 0;
  // Coverage rows have this pitch of their own, whatever stride the target has, so the two are
  // indexed separately.
  const int pitch = (m.black_box_width + 3) & ~3;
  for (int y = 0; y < m.black_box_height; ++y) {
    for (int x = 0; x < pitch; ++x) {
      uint8_t v = font_.coverage[y * pitch + x];
      ASSERT_LE(v, 64);
      uint32_t px = plain[y * size.width + x];
      if (v == 0) {
        ASSERT_EQ(px, 0u);
      } else {
        ++covered;
        // Coverage runs from 0 to 64 and becomes the alpha byte above the fill colour: 1 gives 35,
        // 56 gives 255. From 57 on the formula would pass 255 (57 gives 259), so it is held there.
        ASSERT_EQ(px, (v < 57 ? v * 4u + 31 : 255u) << 24 | 0x00FF80);
      }
    }
  }
  // Without this an empty picture would pass the loop.
  EXPECT_GT(covered, 40);

  // With AROUND the body is the same picture moved to (1, 1).
  font_.directions = kOutlineAround;
  font_.outline = 0x000000;
  GlyphSize big = *GlyphPictureSize(font_, code);
  std::vector<uint32_t> outlined(static_cast<size_t>(big.width) * big.height, 0);
  ASSERT_TRUE(Rasterise(code, &font_, nullptr, outlined.data(), big.width));
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      uint32_t body = plain[y * size.width + x];
      // Where the plain picture is empty the outline may have drawn, so just the body pixels are
      // compared. They must match in alpha as well, so the outline may not fill up soft edges.
      if (body) {
        ASSERT_EQ(outlined[(y + 1) * big.width + x + 1], body);
      }
    }
  }
  // Spaces draw nothing and succeed.
  std::vector<uint32_t> blank(64 * 20, 0);
  EXPECT_TRUE(Rasterise(kFullWidthSpaceCode, &font_, &m, blank.data(), 64));
  EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](uint32_t p) { return p == 0; }));
  EXPECT_EQ(m.advance_x, 16);
}

TEST_F(FontMetrics, BoldItalicAndSizes) {
  GlyphMetrics regular = *GetGlyphMetrics(font_, 0x8ABF);
  TextFont bold = font_;
  ASSERT_TRUE(SetFontDescription(&bold, 16, 700, false, false, false, kMsPGothic));
  // Emboldening starts at weight 700, as the 699 case shows, and makes the advance one pixel
  // wider.
  EXPECT_TRUE(bold.handle->synthetic_bold());  // IPA has no bold face
  GlyphMetrics b = *GetGlyphMetrics(bold, 0x8ABF);
  EXPECT_EQ(b.advance_x, regular.advance_x + 1);
  EXPECT_GT(b.black_box_width, regular.black_box_width - 1);
  TextFont semibold = font_;
  ASSERT_TRUE(SetFontDescription(&semibold, 16, 699, false, false, false, kMsPGothic));
  EXPECT_FALSE(semibold.handle->synthetic_bold());

  TextFont italic = font_;
  ASSERT_TRUE(SetFontDescription(&italic, 16, 400, true, false, false, kMsPGothic));
  GlyphMetrics i = *GetGlyphMetrics(italic, 'l');
  GlyphMetrics l = *GetGlyphMetrics(font_, 'l');
  // Slanting widens the black box but not the advance, so italic text takes the same room on a
  // line.
  EXPECT_EQ(i.advance_x, l.advance_x);
  EXPECT_GT(i.black_box_width, l.black_box_width + 1);  // sheared

  // A negative size is the em height; very large glyphs outgrow 4096 bytes.
  TextFont em = font_;
  // For this face an em of 16 pixels also makes a cell of 16, so both signs report the same
  // height.
  ASSERT_TRUE(SetFontDescription(&em, -16, 400, false, false, false, kMsPGothic));
  EXPECT_EQ(GetTextMetrics(em)->height, 16);
  TextFont huge = font_;
  ASSERT_TRUE(SetFontDescription(&huge, 200, 400, false, false, false, kMsPGothic));
  GlyphSize hs = *GlyphPictureSize(huge, 0x8ABF);
  std::vector<uint32_t> pixels(static_cast<size_t>(hs.width) * hs.height);
  EXPECT_TRUE(Rasterise(0x8ABF, &huge, nullptr, pixels.data(), hs.width));
  EXPECT_GT(huge.coverage.size(), kCoverageBufferSize);

  TextFont bad = font_;
  // The copy starts with a working handle; a failed description must clear it, so that later calls
  // refuse the font instead of drawing with the old face.
  EXPECT_FALSE(SetFontDescription(&bad, 16, 400, false, false, false, ""));
  EXPECT_FALSE(bad.handle);
  EXPECT_FALSE(SetFontDescription(&bad, kMaxFontHeight + 1, 400, false, false, false, kMsPGothic));
  EXPECT_FALSE(GetGlyphMetrics(bad, 'A'));
  EXPECT_FALSE(Rasterise('A', &bad, nullptr, pixels.data(), hs.width));
}

TEST(FontMapping, WindowsFacesMapToInstalledStandIns) {
  if (!HaveFamily("IPAGothic") || !HaveFamily("IPAMincho")) GTEST_SKIP() << "the IPA fonts are not installed";
  struct Case {
    const char* face;
    const char* family;
  } cases[] = {
      {"ＭＳ ゴシック", "IPAGothic"},   {"MS Gothic", "IPAGothic"},     {"ms gothic", "IPAGothic"},
      {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"MS PGothic", "IPAPGothic"},  {"ＭＳ 明朝", "IPAMincho"},
      {"MS Mincho", "IPAMincho"},      {"ＭＳ Ｐ明朝", "IPAPMincho"},  {"MS PMincho", "IPAPMincho"},
      {"ＭＳ ＵＩ Gothic", "IPAPGothic"}, {"MS UI Gothic", "IPAPGothic"},
      {"IPAMincho", "IPAMincho"},     {"IPA明朝", "IPAMincho"},       // installed families by their own names
      {"No Such Face", "IPAGothic"},  // what GDI gives a fixed-pitch Shift-JIS request
  };
  // Both spellings of a Windows face must lead to the same family, and family() names the font
  // that was opened, not the one requested.
  for (const Case& c : cases) {
    auto face = FontFace::Open(Utf8ToCp932(c.face), 16, 400, false, false, false);
    ASSERT_TRUE(face) << c.face;
    EXPECT_EQ(face->family(), c.family) << c.face;
  }
  // Meiryo's cell is 1.5 em: 16 pixels of cell give a smaller em.
  auto meiryo = FontFace::Open(Utf8ToCp932("メイリオ"), 16, 400, false, false, false);
  ASSERT_TRUE(meiryo);
  // 16 / 1.5 leaves an em of about 10.7 pixels, yet the reported height is still the 16 asked for.
  EXPECT_EQ(meiryo->text_metrics().height, 16);
  EXPECT_EQ(meiryo->text_metrics().ascent, 11);
}

TEST(FontMapping, MissingCharactersComeFromTheNextFontBeforeABox) {
  if (!HaveFamily("DejaVu Sans") || !HaveFamily("IPAGothic")) GTEST_SKIP() << "DejaVu Sans or IPA Gothic missing";
  auto latin = FontFace::Open("DejaVu Sans", 16, 400, false, false, false);
  ASSERT_TRUE(latin);
  std::vector<uint8_t> kanji, box, box2;
  OsGlyphMetrics mk, mb, mb2;
  ASSERT_TRUE(latin->RenderGlyph(0x8ABF, &kanji, &mk));  // 漢: not in DejaVu Sans
  // 0x80 and 0xFD map to no Unicode character, so no other font can supply them and both come out
  // as the same box.
  ASSERT_TRUE(latin->RenderGlyph(0x80, &box, &mb));      // unmapped: the box
  ASSERT_TRUE(latin->RenderGlyph(0xFD, &box2, &mb2));
  EXPECT_EQ(mb.black_box_x, mb2.black_box_x);
  EXPECT_GT(mk.black_box_x, mb.black_box_x);  // a real kanji, wider than DejaVu's box
  // Just the bytes of the picture are counted, as the buffer may be longer.
  size_t used = ((mk.black_box_x + 3) & ~3u) * mk.black_box_y;
  EXPECT_GT(std::count_if(kanji.begin(), kanji.begin() + used, [](uint8_t v) { return v == 64; }), 10);
}

TEST(FontMapping, GameFontsComeFirst) {
  const char* source = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "no font file to ship: " << source;
  // The process id keeps test runs at the same time out of each other's folder.
  std::filesystem::path game = std::filesystem::temp_directory_path() / ("vm_game_fonts_" + std::to_string(getpid()));
  std::filesystem::create_directories(game / "Fonts");
  std::filesystem::copy_file(source, game / "Fonts" / "mono.TTF", std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(RegisterGameFonts(game.string()), 1);
  auto face = FontFace::Open("dejavusansmono", 16, 400, false, false, false);
  ASSERT_TRUE(face);
  // The same family may be installed on the system as well, so the file path, not the family name,
  // tells which copy was chosen.
  EXPECT_EQ(face->file(), (game / "Fonts" / "mono.TTF").string());
  std::filesystem::remove_all(game);
}

TEST(FontMapping, NamesCompareWithoutWidthCaseOrSpaces) {
  // Full-width Latin letters become plain lower-case ones and both kinds of space go, but
  // full-width katakana stays as it is.
  EXPECT_EQ(NormalizeFamilyName("ＭＳ Ｐゴシック"), "mspゴシック");
  EXPECT_EQ(NormalizeFamilyName("ＭＳ　ＵＩ Gothic"), "msuigothic");
  EXPECT_EQ(NormalizeFamilyName("VL Gothic"), "vlgothic");
}

}  // namespace
}  // namespace vm
