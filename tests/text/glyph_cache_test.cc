/*
 * Checks the process-wide cache of drawn glyphs, which is looked up by the description of a font
 * and a character code, not by the font object. GlyphCacheAdd draws a glyph and returns a positive
 * id, the handle for removing that entry; MakeGlyphSprite takes the cached picture if there is one
 * and draws its own otherwise. Pictures are held jointly, so sprites and surfaces keep theirs
 * after the entry has gone. LoadFont adds one entry per character and ties them to a FontSet,
 * whose end removes them.
 */
#include "text/glyph_cache.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/cp932.h"
#include "text/font_commands.h"
#include "text/font_engine.h"
#include "text/glyph_surface.h"

namespace vm {
namespace {

const std::string kMsGothic = Utf8ToCp932("ＭＳ ゴシック");

// Copies row by row because the stride may be larger than the width; the padding would otherwise
// end up in the comparison.
std::vector<uint32_t> PixelsOf(const GlyphPicture& p) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < GlyphPictureHeight(p); ++y) {
    const uint32_t* row = GlyphPixels(p) + static_cast<size_t>(y) * GlyphStride(p);
    out.insert(out.end(), row, row + GlyphPictureWidth(p));
  }
  return out;
}

// Starts each test with an empty cache, since the tests compare exact entry counts, and with known
// defaults. The old default record is saved before it is replaced, so that TearDown can put it
// back.
class GlyphCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetDefaultFont();
    LoadDefaultFontSettings(kMsGothic, 16, 400, 0xFFFFFF, 0);
    ClearGlyphCache();
    if (!CreateFontFromDefaults(&font_)) GTEST_SKIP() << "no font can be opened here";
  }
  void TearDown() override {
    ClearGlyphCache();
    SetDefaultFont(saved_);
  }
  // The same values as the defaults set in SetUp, so font_ finds what LoadFont adds with them.
  FontArguments Args() const {
    FontArguments a;
    a.face = kMsGothic;
    a.size = 16;
    a.fill = 0xFFFFFF;
    a.outline = 0;
    a.weight = 400;
    a.directions = 0;
    return a;
  }
  DefaultFontRecord saved_;
  TextFont font_;
};

TEST_F(GlyphCacheTest, AddFindRemove) {
  int32_t a = GlyphCacheAdd(&font_, 0x8ABF);
  int32_t b = GlyphCacheAdd(&font_, 'A');
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(GlyphCacheSize(), 2u);

  CachedGlyph found;
  ASSERT_TRUE(GlyphCacheFind(font_, 0x8ABF, &found));
  GlyphMetrics direct = *GetGlyphMetrics(font_, 0x8ABF);
  EXPECT_EQ(ToGlyphMetrics(0x8ABF, found.glyph, found.text).advance_x, direct.advance_x);
  EXPECT_EQ(found.glyph.black_box_x, static_cast<uint32_t>(direct.black_box_width));
  EXPECT_EQ(found.text.height, 16);
  // An entry keeps exactly its picture's bytes, with rows rounded up to four, not the larger
  // working buffer of a font.
  EXPECT_EQ(found.coverage.size(), ((found.glyph.black_box_x + 3) & ~3u) * found.glyph.black_box_y);
  EXPECT_FALSE(GlyphCacheFind(font_, 0x8AC0, &found));

  // Another font does not find it; an equal one made separately does.
  TextFont other = font_;
  other.fill = 0xFF0000;
  EXPECT_FALSE(GlyphCacheFind(other, 0x8ABF, nullptr));
  TextFont twin;
  ASSERT_TRUE(CreateFontFromDefaults(&twin));
  EXPECT_TRUE(GlyphCacheFind(twin, 0x8ABF, nullptr));

  // The coverage lands in the font for drawing straight into the frame.
  TextFont reader;
  ASSERT_TRUE(CreateFontFromDefaults(&reader));
  ASSERT_TRUE(UseCachedGlyph(&reader, 0x8ABF));
  // The range ends with the cached bytes, as the buffer in the font may be longer.
  EXPECT_TRUE(std::equal(found.coverage.begin(), found.coverage.end(), reader.coverage.begin()));
  EXPECT_EQ(reader.last.black_box_width, direct.black_box_width);
  EXPECT_EQ(reader.last.top_offset, direct.top_offset);

  EXPECT_TRUE(GlyphCacheRemove(a));
  // An id is good for one removal; a used or negative one is refused and changes nothing.
  EXPECT_FALSE(GlyphCacheRemove(a));
  EXPECT_FALSE(GlyphCacheRemove(-1));
  EXPECT_FALSE(GlyphCacheFind(font_, 0x8ABF, nullptr));
  EXPECT_TRUE(GlyphCacheFind(font_, 'A', nullptr));
  EXPECT_EQ(GlyphCacheSize(), 1u);
}

TEST_F(GlyphCacheTest, EqualFontsShareTheCachedPictures) {
  std::optional<GlyphSprite> before = MakeGlyphSprite(0x82A0, &font_);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->from_cache);

  ASSERT_GT(GlyphCacheAdd(&font_, 0x82A0), 0);
  TextFont twin;
  ASSERT_TRUE(CreateFontFromDefaults(&twin));
  std::optional<GlyphSprite> s1 = MakeGlyphSprite(0x82A0, &twin);
  std::optional<GlyphSprite> s2 = MakeGlyphSprite(0x82A0, &font_);
  ASSERT_TRUE(s1 && s2);
  EXPECT_TRUE(s1->from_cache);
  // Compares pointers: both sprites hold the one cached picture, not copies of it.
  EXPECT_EQ(s1->picture, s2->picture);
  EXPECT_EQ(PixelsOf(*s1->picture), PixelsOf(*before->picture));  // the same glyph either way
  EXPECT_EQ(s1->metrics.advance_x, before->metrics.advance_x);
  EXPECT_EQ(s1->metrics.top_offset, before->metrics.top_offset);

  // Fonts whose keys collide but whose glyphs differ do not share.
  TextFont a = font_, b = font_;
  // The key adds the outline once and the fill twice: 0 + 2 x 0xFFFFFF equals 2 + 2 x 0xFFFFFE. An
  // equal key is therefore not enough for a hit, and the lookup has to compare the fields too.
  a.fill = 0xFFFFFF;
  a.outline = 0;
  b.fill = 0xFFFFFE;
  b.outline = 2;
  ASSERT_EQ(FontKey(a), FontKey(b));
  ASSERT_GT(GlyphCacheAdd(&a, 'x'), 0);
  std::optional<GlyphSprite> sb = MakeGlyphSprite('x', &b);
  ASSERT_TRUE(sb);
  EXPECT_FALSE(sb->from_cache);
}

TEST_F(GlyphCacheTest, GlyphSurfaceShowsTheCachedPictureAndOutlivesTheEntry) {
  SurfacePtr own = GlyphSurface(&font_, 0x82A0);
  ASSERT_TRUE(own);
  ASSERT_TRUE(own->picture);
  EXPECT_FALSE(own->OwnsPicture());  // held through the shared holder instead
  std::vector<uint32_t> drawn = PixelsOf(*own->picture);

  int32_t id = GlyphCacheAdd(&font_, 0x82A0);
  ASSERT_GT(id, 0);
  std::optional<GlyphSprite> cached = MakeGlyphSprite(0x82A0, &font_);
  ASSERT_TRUE(cached && cached->from_cache);
  SurfacePtr shown = GlyphSurface(&font_, 0x82A0);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->picture, cached->picture.get());
  // Lets go of the sprite before the entry is removed, so that the surface alone keeps the picture
  // alive.
  cached.reset();
  EXPECT_TRUE(GlyphCacheRemove(id));
  EXPECT_EQ(PixelsOf(*shown->picture), drawn);  // still alive, same glyph
  DestroySurface(&shown);
  DestroySurface(&own);
}

TEST_F(GlyphCacheTest, ASpriteKeepsItsPictureAfterTheEntryGoes) {
  int32_t id = GlyphCacheAdd(&font_, 0x8ABF);
  std::optional<GlyphSprite> sprite = MakeGlyphSprite(0x8ABF, &font_);
  ASSERT_TRUE(sprite && sprite->from_cache);
  std::vector<uint32_t> pixels = PixelsOf(*sprite->picture);
  EXPECT_TRUE(GlyphCacheRemove(id));
  EXPECT_EQ(PixelsOf(*sprite->picture), pixels);
}

TEST_F(GlyphCacheTest, SpacesAreTransparentPicturesOfTheAdvance) {
  font_.directions = kOutlineAround;
  std::optional<GlyphSprite> space = MakeGlyphSprite(kFullWidthSpaceCode, &font_);
  ASSERT_TRUE(space);
  // 16 pixels of advance plus 4 for the outline. The advance itself stays 16, so an outline does
  // not spread the text.
  EXPECT_EQ(GlyphPictureWidth(*space->picture), 20);
  EXPECT_EQ(GlyphPictureHeight(*space->picture), 20);
  EXPECT_EQ(space->metrics.advance_x, 16);
  for (uint32_t p : PixelsOf(*space->picture)) ASSERT_EQ(p, 0u);
  int32_t id = GlyphCacheAdd(&font_, kSpaceCode);
  ASSERT_GT(id, 0);
  CachedGlyph found;
  ASSERT_TRUE(GlyphCacheFind(font_, kSpaceCode, &found));
  // Half of 16, as the face has a fixed pitch; the outline still set on font_ does not count here
  // either.
  EXPECT_EQ(found.glyph.cell_inc_x, 8);
}

TEST_F(GlyphCacheTest, LoadFontMakesOneEntryPerCharacter) {
  std::string chars = Utf8ToCp932("漢字かなAB　");
  std::optional<FontSet> set = LoadFont(Args(), chars);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->ids().size(), 7u);
  EXPECT_EQ(std::set<int32_t>(set->ids().begin(), set->ids().end()).size(), 7u);
  EXPECT_TRUE(GlyphCacheFind(font_, 0x8ABF, nullptr));  // a text with the default font finds them
  EXPECT_TRUE(MakeGlyphSprite('B', &font_)->from_cache);

  // A second LoadFont of the same makes its own entries; dropping one set
  // leaves the other's.
  std::optional<FontSet> again = LoadFont(Args(), chars);
  ASSERT_TRUE(again);
  EXPECT_EQ(GlyphCacheSize(), 14u);
  // A set removes its own ids and nothing else, so the count falls from 14 to 7 and the glyph is
  // still found through the other set's entry.
  set.reset();
  EXPECT_EQ(GlyphCacheSize(), 7u);
  EXPECT_TRUE(GlyphCacheFind(font_, 0x8ABF, nullptr));
  again.reset();
  EXPECT_EQ(GlyphCacheSize(), 0u);
}

TEST_F(GlyphCacheTest, LoadFontArgumentsAndFailures) {
  // The working font takes colours, outline, size, weight and face from the
  // arguments; a text font with the same values finds the glyphs.
  std::optional<FontSet> set = LoadFontCommand(kMsGothic, "24", 0xFF0000, 0x0000FF, "bold", "around", "A");
  ASSERT_TRUE(set);
  // A match needs every one of these values: "24" is read as the size, "bold" as weight 700 and
  // "around" as all four directions.
  TextFont match = font_;
  match.fill = 0xFF0000;
  match.outline = 0x0000FF;
  match.directions = kOutlineAround;
  ASSERT_TRUE(SetFontDescription(&match, 24, 700, false, false, false, kMsGothic));
  std::optional<GlyphSprite> sprite = MakeGlyphSprite('A', &match);
  ASSERT_TRUE(sprite);
  EXPECT_TRUE(sprite->from_cache);
  EXPECT_EQ(sprite->metrics.line_height, 24);

  const size_t before = GlyphCacheSize();
  // The size must be a number in range and the face must open; a refused command leaves no entries
  // behind.
  EXPECT_FALSE(LoadFontCommand(kMsGothic, "x24", 0, 0, "", "", "A"));
  EXPECT_FALSE(LoadFontCommand(kMsGothic, "", 0, 0, "", "", "A"));
  EXPECT_FALSE(LoadFontCommand("", "16", 0, 0, "", "", "A"));      // an empty face
  EXPECT_FALSE(LoadFontCommand(kMsGothic, "5000", 0, 0, "", "", "A"));  // no such size
  EXPECT_EQ(GlyphCacheSize(), before);
  std::optional<FontSet> empty = LoadFontCommand(kMsGothic, "16", 0, 0, "", "", "");
  // Nothing to load still counts as success: the result is a set without ids, not a missing one.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ids().empty());
}

TEST_F(GlyphCacheTest, SetFontReplacesTheDefault) {
  // A bad size refuses the whole command, so the earlier default stays; a leading plus sign, as in
  // "+20" below, is accepted.
  EXPECT_FALSE(SetFontCommand(kMsGothic, "2x", 0, 0, "BOLD", "LEFT"));
  EXPECT_EQ(GetDefaultFont().size, 16);
  EXPECT_TRUE(SetFontCommand("IPAMincho", "+20", 0x102030, 0x405060, "heavy", "rightup"));
  DefaultFontRecord d = GetDefaultFont();
  EXPECT_EQ(d.face, "IPAMincho");
  EXPECT_EQ(d.size, 20);
  EXPECT_EQ(d.weight, 900);
  EXPECT_EQ(d.fill, 0x102030u);
  EXPECT_EQ(d.outline, 0x405060u);
  EXPECT_EQ(d.directions, 0x1010);
  TextFont font;
  ASSERT_TRUE(CreateFontFromDefaults(&font));
  EXPECT_EQ(font.weight, 900);
  EXPECT_EQ(font.directions, 0x1010);
}

TEST_F(GlyphCacheTest, ThreadsAddFindAndRemoveTogether) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread works on its own copy of the font, because drawing writes the coverage and last
    // metrics into it. Its own fill colour keeps its entries apart from the other threads' entries
    // for the same codes, so a removal elsewhere cannot turn its hit into a miss. The thread
    // number is captured by value, as the loop goes on changing it.
    threads.emplace_back([this, t] {
      TextFont mine = font_;
      mine.fill = static_cast<uint32_t>(t);
      for (int i = 0; i < 30; ++i) {
        uint16_t code = static_cast<uint16_t>(0x889F + i);
        int32_t id = GlyphCacheAdd(&mine, code);
        ASSERT_GT(id, 0);
        std::optional<GlyphSprite> s = MakeGlyphSprite(code, &mine);
        ASSERT_TRUE(s && s->from_cache);
        if (i % 2) {
          ASSERT_TRUE(GlyphCacheRemove(id));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Each thread removes its 15 odd entries out of 30, so 4 x 15 = 60 remain.
  EXPECT_EQ(GlyphCacheSize(), 4u * 15u);
}

}  // namespace
}  // namespace vm
