/*
 * Checks the glyph stamper, which turns coverage levels of 0 to 64 into coloured pixels with
 * optional outline copies. The first tests pin exact pixels for the scalar level: where the copies
 * and the body land, the alpha each level gives, and how overlapping copies combine. The
 * randomized test then takes the scalar result as the reference for the SSE2 and AVX2 levels, so
 * it relies on the scalar tests for correctness. All of them stamp through one helper onto a small
 * in-memory canvas.
 */
#include "text/glyph_stamp.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "text/font.h"

namespace vm {
namespace {

constexpr uint32_t kFill = 0xFFFFFF;
constexpr uint32_t kOutline = 0x102030;

struct Canvas {
  int width, height;
  std::vector<uint32_t> pixels;
  Canvas(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

void Stamp(const std::vector<uint8_t>& levels, int w, int h, uint32_t fill, uint32_t outline, uint16_t dirs,
           Canvas* canvas, StampLevel level = StampLevel::kScalar) {
  // Rows are padded to a multiple of four bytes (width 1 gives a pitch of 4, width 5 gives 8), so
  // `levels` must hold pitch times height bytes, not just width times height.
  GlyphCoverage c{levels.data(), (w + 3) & ~3, w, h};
  StampGlyphWith(level, c, fill, outline, dirs, canvas->pixels.data(), canvas->width);
}

TEST(GlyphStamp, OutlineDirectionsPlaceCopiesAndBody) {
  using Points = std::set<std::pair<int, int>>;
  // Positions are canvas coordinates and never negative: for UP the copy stays at (0, 0) and the
  // body moves down to (0, 1).
  struct Case {
    const char* name;
    Points outline;
    std::pair<int, int> body;
  } cases[] = {
      {"LEFT", {{1, 0}}, {0, 0}},
      {"RIGHT", {{0, 0}}, {1, 0}},
      {"DOWN", {{0, 1}}, {0, 0}},
      {"UP", {{0, 0}}, {0, 1}},
      {"LEFTDOWN", {{1, 1}}, {0, 0}},
      {"LEFTUP", {{1, 0}, {0, 0}}, {0, 1}},
      {"RIGHTDOWN", {{0, 1}, {0, 0}}, {1, 0}},
      {"RIGHTUP", {{0, 0}}, {1, 1}},
      {"AROUND", {{2, 2}, {0, 2}, {2, 0}, {0, 0}}, {1, 1}},
  };
  const std::vector<uint8_t> dot = {64, 0, 0, 0};  // one fully covered pixel
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t dirs = OutlineDirectionsFromName(c.name);
    ASSERT_NE(dirs, 0);
    Canvas canvas(5, 5);
    Stamp(dot, 1, 1, kFill, kOutline, dirs, &canvas);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 5; ++x) {
        // Pixels that neither the copies nor the body reach must stay zero, so a stray write
        // anywhere on the canvas fails too.
        uint32_t want = 0;
        if (std::make_pair(x, y) == c.body) {
          want = 0xFF000000 | kFill;
        } else if (c.outline.count({x, y})) {
          want = 0xFF000000 | kOutline;
        }
        EXPECT_EQ(canvas.at(x, y), want) << x << "," << y;
      }
    }
  }
}

TEST(GlyphStamp, AlphaLevels) {
  struct Case {
    uint8_t v;
    // The expected values follow min(4v + 31, 255) for the body and 4v - 1 for the outline: level
    // 16 gives 95 and 63, and level 57 gives 255 (clipped from 259) and 227.
    uint32_t body, outline;
  } cases[] = {{1, 35, 3}, {16, 95, 63}, {30, 151, 119}, {56, 255, 223}, {57, 255, 227}, {64, 255, 255}};
  for (const Case& c : cases) {
    std::vector<uint8_t> level = {c.v, 0, 0, 0};
    Canvas plain(4, 1);
    Stamp(level, 1, 1, 0x123456, 0, 0, &plain);
    EXPECT_EQ(plain.at(0, 0), c.body << 24 | 0x123456) << int(c.v);
    Canvas outlined(8, 5);
    Stamp(level, 1, 1, 0x123456, 0x654321, kOutlineLeft, &outlined);
    // The LEFT copy lies at (1, 0), clear of the body at (0, 0), so its alpha can be read alone.
    EXPECT_EQ(outlined.at(1, 0), c.outline << 24 | 0x654321) << int(c.v);
  }
  // A zero level leaves the destination alone.
  Canvas canvas(4, 1);
  canvas.pixels[0] = 0x11223344;
  Stamp({0, 0, 0, 0}, 1, 1, kFill, kOutline, kOutlineAround, &canvas);
  EXPECT_EQ(canvas.at(0, 0), 0x11223344u);
}

TEST(GlyphStamp, OverlappingOutlineCopiesAddUpAndTakeTheLaterAlpha) {
  // AROUND on a row of three: the copy at (2, 0) and the one at (0, 0) meet
  // at x = 2; the colours add up, clipped per channel.
  Canvas canvas(8, 5);
  Stamp({64, 64, 64, 0}, 3, 1, kFill, 0x402010, kOutlineAround, &canvas);
  EXPECT_EQ(canvas.at(0, 0), 0xFF402010u);
  EXPECT_EQ(canvas.at(2, 0), 0xFF804020u);
  EXPECT_EQ(canvas.at(4, 0), 0xFF402010u);
  Canvas bright(8, 5);
  Stamp({64, 64, 64, 0}, 3, 1, kFill, 0xC0C0C0, kOutlineAround, &bright);
  EXPECT_EQ(bright.at(2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(bright.at(1, 1), 0xFF000000 | kFill);  // the body at (1, 1) covers the copies

  // LEFTUP: the copy at (1, 0) is stamped first, the one at (0, 0) over it
  // with a fainter level sets the alpha to its own.
  Canvas faint(8, 4);
  // At x = 1 the first copy has level 64 and the second level 16: the colours sum to 0x202020,
  // while the alpha becomes 4 * 16 - 1 = 63.
  Stamp({64, 16, 0, 0}, 2, 1, kFill, 0x101010, kOutlineLeft | kOutlineUp, &faint);
  EXPECT_EQ(faint.at(0, 0), 0xFF101010u);
  EXPECT_EQ(faint.at(1, 0), (63u << 24) | 0x202020u);
  EXPECT_EQ(faint.at(2, 0), (63u << 24) | 0x101010u);
}

TEST(GlyphStamp, EveryLevelMatchesTheScalarOne) {
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(1234);
  const uint16_t dir_sets[] = {0, 0x0001, 0x0010, 0x0100, 0x1000, 0x0101, 0x1001, 0x0110, 0x1010, 0x1111, 0x0011, 0x1100, 0xFFFF};
  for (StampLevel level : {StampLevel::kSse2, StampLevel::kAvx2}) {
    if (!StampLevelAvailable(level)) {
      std::printf("%s not available here\n", StampLevelName(level));
      continue;
    }
    SCOPED_TRACE(StampLevelName(level));
    for (int round = 0; round < 400; ++round) {
      // Widths from 1 to 41 leave row ends at every remainder of 4, 8 and 16 pixels.
      int w = 1 + rng() % 41, h = 1 + rng() % 6, pitch = (w + 3) & ~3;
      std::vector<uint8_t> levels(static_cast<size_t>(pitch) * h, 0);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) levels[y * pitch + x] = (rng() % 3 == 0) ? 0 : rng() % 65;
      }
      uint16_t dirs = dir_sets[rng() % std::size(dir_sets)];
      uint32_t fill = rng() & 0xFFFFFF, outline = rng() & 0xFFFFFF;
      // The furthest outline copy is shifted by two pixels, so the margin of four holds it and
      // leaves untouched pixels to compare.
      Canvas a(pitch + 4, h + 4);
      // About half the background pixels get a zero top byte, the rest a random one, so both kinds
      // of destination are covered.
      for (uint32_t& p : a.pixels) p = (rng() % 2) ? rng() : (rng() & 0xFFFFFF);
      Canvas b = a;
      Stamp(levels, w, h, fill, outline, dirs, &a, StampLevel::kScalar);
      Stamp(levels, w, h, fill, outline, dirs, &b, level);
      ASSERT_EQ(a.pixels, b.pixels) << "w=" << w << " h=" << h << " dirs=" << std::hex << dirs;
    }
  }
}

TEST(GlyphStamp, LevelIsChosenOnce) {
  StampLevel level = GlyphStampLevel();
  EXPECT_TRUE(StampLevelAvailable(level));
  EXPECT_EQ(GlyphStampLevel(), level);
}

}  // namespace
}  // namespace vm
