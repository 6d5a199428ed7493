// Blending semantics of the span routines (at the scalar level), mode
// selection, masks, transitions, smoothing, tones, glyphs and the helpers of
// effects.
#include "render/compose.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "render/pixel_ops.h"
#include "render/png_write.h"
#include "render/simd_level.h"
#include "render_fixtures.h"

namespace vm {
namespace {

using test::FillFrame;
using test::FramePixel;
using test::InvalidateAll;
using test::MakePicture;
using test::Place;
using test::SolidPicture;

class ComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetSimdLevelForTesting(SimdLevel::kScalar));
    EndFrame();
    FillFrame(0xFF000000);
    InvalidateAll();
  }
};

TEST_F(ComposeTest, AlphaZeroPixelsLeaveTheFrameAndOpaquePairsReplaceIt) {
  FillFrame(0x80402010);
  // Row: a pair of alpha 0 (with colour), a pair of 255, a 255 beside a
  // 254, then an odd last pixel of 255.
  const uint32_t row[7] = {0x00FFFFFF, 0x00123456, 0xFFFFFFFF, 0xFF0000FF, 0xFFFFFFFF, 0xFEFFFFFF, 0xFFFFFFFF};
  PicturePtr p = MakePicture(7, 1, kFormatPng, [&](int x, int) { return row[x]; });
  SurfacePtr s = Place(p.get(), 0, 0);
  ASSERT_EQ(ComposeDefault(s.get(), nullptr), 1);
  EXPECT_EQ(FramePixel(0, 0), 0x80402010u);
  EXPECT_EQ(FramePixel(1, 0), 0x80402010u);
  EXPECT_EQ(FramePixel(2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(FramePixel(3, 0), 0xFF0000FFu);
  // Partner of lower alpha: both take the formula.
  EXPECT_EQ(FramePixel(4, 0), test::Normal(0x80402010, 0xFFFFFFFF, 255));
  EXPECT_EQ(FramePixel(5, 0), test::Normal(0x80402010, 0xFEFFFFFF, 254));
  EXPECT_EQ(FramePixel(6, 0), test::Normal(0x80402010, 0xFFFFFFFF, 255));
}

TEST_F(ComposeTest, OpaqueWhiteOverBlackGives254WhereTheFormulaApplies) {
  FillFrame(0x00000000);
  PicturePtr p = SolidPicture(3, 1, kFormatPng, 0xFFFFFFFF);
  SurfacePtr s = Place(p.get(), 0, 0);
  ComposeDefault(s.get(), nullptr);
  EXPECT_EQ(FramePixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(FramePixel(1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(FramePixel(2, 0), 0xFEFEFEFEu);  // the odd last pixel
}

TEST_F(ComposeTest, AlphaZeroObjectIsNotDrawn) {
  PicturePtr p = SolidPicture(4, 4, kFormatPng, 0xFFFFFFFF);
  SurfacePtr s = Place(p.get(), 0, 0);
  s->alpha = 0;
  EXPECT_EQ(ComposeDefault(s.get(), nullptr), 0);
  EXPECT_EQ(FramePixel(0, 0), 0xFF000000u);
  EXPECT_FALSE(FrameBegun());
}

TEST_F(ComposeTest, AdditiveSaturatesAndSubtractiveGivesBlack) {
  struct Case {
    uint32_t mode;
    uint16_t format;
    uint32_t frame, expect_pair, expect_odd;
  };
  const Case cases[] = {
      // Per-pixel alpha: pairs of 255 add whole, the odd last pixel adds s * 255 >> 8.
      {kModeAdditive, kFormatPng, 0xFF808080, 0xFFFFFFFF, 0xFFFFFFFF},
      {kModeAdditive, kFormatPng, 0x00000000, 0xFFFFFFFF, 0xFEFEFEFE},
      // Without per-pixel alpha the whole pixel is added, the odd one too.
      {kModeAdditive, kFormatJpeg, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF},
      {kModeSubtractive, kFormatPng, 0xFF808080, 0x00000000, 0x01000000},
      {kModeSubtractive, kFormatJpeg, 0xFFFFFFFF, 0x00000000, 0x00000000},
      {kModeSubtractive, kFormatPng, 0xFFFFFFFF, 0x00000000, 0x01010101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.format << " " << std::hex << c.frame);
    FillFrame(c.frame);
    PicturePtr p = SolidPicture(3, 1, c.format, 0xFFFFFFFF);
    SurfacePtr s = Place(p.get(), 0, 0, c.mode);
    ComposeDefault(s.get(), nullptr);
    EXPECT_EQ(FramePixel(0, 0), c.expect_pair);
    EXPECT_EQ(FramePixel(2, 0), c.expect_odd);
  }
}

TEST_F(ComposeTest, TranslucentWeightsMultiplyBothAlphas) {
  FillFrame(0xFF000000);
  PicturePtr png = SolidPicture(2, 1, kFormatPng, 0x80FFFFFF);
  SurfacePtr s = Place(png.get(), 0, 0);
  s->alpha = 128;
  ComposeDefault(s.get(), nullptr);
  // w = 128 * 128 >> 8 = 64: 255 * 64 >> 8 = 63 on the colour channels.
  EXPECT_EQ(FramePixel(0, 0), 0xDF3F3F3Fu);
  PicturePtr jpeg = SolidPicture(2, 1, kFormatJpeg, 0x00FFFFFF);  // alpha byte unread
  SurfacePtr j = Place(jpeg.get(), 0, 3);
  j->alpha = 128;
  ComposeDefault(j.get(), nullptr);
  EXPECT_EQ(FramePixel(0, 3), 0x7F7F7F7Fu);
}

TEST_F(ComposeTest, ColourPicturesFillWithTheirFirstPixel) {
  // A raw picture can hold format 4 with pixels that differ.
  PicturePtr p = MakePicture(4, 1, kFormatColour, [](int x, int) { return x == 0 ? 0xFF112233u : 0xFF999999u; });
  SurfacePtr s = Place(p.get(), 0, 0);
  ComposeDefault(s.get(), nullptr);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(FramePixel(x, 0), 0xFF112233u);
}

TEST_F(ComposeTest, MaskChannelsWeighEachChannel) {
  FillFrame(0xFF000000);
  std::unique_ptr<Mask> mask = NewMask();
  ASSERT_NE(mask, nullptr);
  uint32_t* m = mask->buffer.data();
  m[0] = 0x00000000;        // invisible
  m[1] = 0x00000000;
  m[2] = 0x000000FF;        // blue only
  m[3] = 0x000000FF;
  m[4] = 0xFF000000;        // colour zero, alpha not: skipped as a pair
  m[5] = 0x00000000;
  m[6] = 0xFF000000;        // the odd last pixel never skips
  PicturePtr p = SolidPicture(7, 1, kFormatPng, 0xFFFFFFFF);
  SurfacePtr s = Place(p.get(), 0, 0);
  ComposeDefault(s.get(), mask.get());
  EXPECT_EQ(FramePixel(0, 0), 0xFF000000u);
  EXPECT_EQ(FramePixel(1, 0), 0xFF000000u);
  EXPECT_EQ(FramePixel(2, 0), 0xFF0000FDu);  // blue weight 255 * 255 >> 8 = 254
  EXPECT_EQ(FramePixel(4, 0), 0xFF000000u);
  EXPECT_EQ(FramePixel(6, 0), 0xFF000000u);  // alpha channel moved: 255 + 0 stays 255
  // Translucent through the mask: alpha first, then the mask channel.
  FillFrame(0x00000000);
  s->alpha = 128;
  m[0] = m[1] = 0x00FFFFFF;
  ComposeDefault(s.get(), mask.get());
  // w = 255 * 128 >> 8 = 127, then 127 * 255 >> 8 = 126: 255 * 126 >> 8 = 125.
  EXPECT_EQ(FramePixel(0, 0), 0x007D7D7Du);
}

TEST_F(ComposeTest, SmoothingBlendsWithRightAndLowerNeighbours) {
  FillFrame(0x00000000);
  PicturePtr p = SolidPicture(4, 2, kFormatJpeg, 0xFFFFFFFF);
  SurfacePtr s = Place(p.get(), 0, 0, kModeSmoothNormal);
  ASSERT_EQ(s->mode, kModeSmoothNormal);
  ComposeDefault(s.get(), nullptr);
  // Unscaled, f = 0: top = 255 * 255 >> 8 = 254, sample = 254 * 255 >> 8 = 253,
  // copied whole (the picture has no alpha of its own).
  EXPECT_EQ(FramePixel(0, 0), 0xFDFDFDFDu);
}

TEST_F(ComposeTest, SmoothingFadesTowardsTheZeroRowAtTheLowerEdge) {
  FillFrame(0x00000000);
  PicturePtr p = SolidPicture(4, 2, kFormatJpeg, 0xFFFFFFFF);
  SurfacePtr s = Place(p.get(), 0, 0, kModeSmoothNormal);
  // Half a row down on every screen row: the last picture row meets the
  // spare row of zeros.
  Geometry& g = *s->geometry;
  g.span_v.At(1) = (1 << 16) | 0x8000;
  ComposeDefault(s.get(), nullptr);
  // top = 254, bottom = 0, fy = 128: 254 * 127 >> 8 = 126.
  EXPECT_EQ(FramePixel(0, 1), 0x7E7E7E7Eu);
}

// Rows that step vertically in the picture (turned pictures) and reach its
// last row: below it the smoothing reads the row table's entry (a zero row).
// The buffer row right behind the picture is filled here with something
// else, so that a fetch taking the wrong row shows. Each screen pixel is
// worked out from the span table and the row table, as the formula reads.
TEST_F(ComposeTest, SteppedSmoothRowsReadTheRowTableBelowTheLastRow) {
  std::mt19937 rng(5);
  PicturePtr p = MakePicture(120, 90, kFormatJpeg, [&](int, int) { return static_cast<uint32_t>(rng()); });
  std::fill(p->pixels + 120 * 90, p->pixels + 120 * 91, 0xFFFFFFFFu);
  auto check = [&](Surface* s, const std::string& what) {
    const Geometry& g = *s->geometry;
    std::vector<uint32_t> expected(static_cast<size_t>(kFrameStride) * kFrameHeight);
    for (int y = g.FirstRow(); y < g.EndRow(); ++y) {
      if (g.span_length[y] == 0) continue;
      ASSERT_GE(g.edges[y].left, 0) << what;
      for (int x = g.edges[y].left; x < g.edges[y].right; ++x) {
        const int64_t i = x - g.edges[y].left;
        const int64_t u = g.span_u[y] + i * g.step_u[y], v = g.span_v[y] + i * g.step_v[y];
        const uint32_t* r0 = p->rows[v >> 16] + (u >> 16);
        const uint32_t* r1 = p->rows[(v >> 16) + 1] + (u >> 16);
        expected[static_cast<size_t>(y) * kFrameStride + x] =
            kernels::PxBilinear(r0[0], r0[1], r1[0], r1[1], (u >> 8) & 0xFF, (v >> 8) & 0xFF);
      }
    }
    for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2}) {
      if (!SetSimdLevelForTesting(level)) continue;
      FillFrame(0);
      InvalidateAll();
      ComposeDefault(s, nullptr);
      const uint32_t* f = AcquireFrame().pixels;
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(f[i], expected[i]) << what << " " << SimdLevelName(level) << " at " << i % kFrameStride << ","
                                     << i / kFrameStride;
      }
    }
  };
  for (int angle : {30, 150, 210, 330, 3, 93}) {
    SurfacePtr s = Place(p.get(), 400, 300, kModeSmoothNormal);
    SetReferencePoint("center", "middle", s->geometry.get(), 120, 90);
    s->geometry->angle_z = angle;
    ProjectGeometry(nullptr, s->geometry.get(), kGeometryRows, 400, 300);
    check(s.get(), "angle " + std::to_string(angle));
  }
  // Rows that run into the last row between two of its positions (a turned
  // edge reaches it only at whole ones): climbing, falling, and on it alone.
  SurfacePtr s = Place(p.get(), 0, 0, kModeSmoothNormal);
  Geometry& g = *s->geometry;
  struct Row {
    int y, count;
    int32_t u, du, v, dv;
  };
  const Row rows[] = {{10, 61, 5 << 16, 0x19999, (86 << 16) + 0x4CCC, 0xF5C},
                      {11, 77, 2 << 16, 0x10000, (89 << 16) + 0xF333, -0x1000},
                      {12, 40, 60 << 16, -0x8000, (89 << 16) + 0x1000, 0x500}};
  for (const Row& r : rows) {
    g.edges[r.y].left = 3;
    g.edges[r.y].right = static_cast<int16_t>(3 + r.count);
    g.span_length[r.y] = r.count;
    g.span_u[r.y] = r.u;
    g.step_u[r.y] = r.du;
    g.span_v[r.y] = r.v;
    g.step_v[r.y] = r.dv;
  }
  check(s.get(), "rows into the last row");
  SetSimdLevelForTesting(SimdLevel::kScalar);
}

TEST_F(ComposeTest, ModeSelectionKeepsOrDropsSmoothing) {
  PicturePtr p = SolidPicture(4, 4, kFormatPng, 0xFFFFFFFF);
  SurfacePtr s = Place(p.get(), 0, 0);
  EXPECT_EQ(s->mode, kModeNormal);
  // "Smoothing": set the bit and select with the word.
  s->mode |= kModeSmoothing;
  SelectCompositing(s.get(), s->mode);
  EXPECT_EQ(s->mode, kModeSmoothNormal);
  EXPECT_EQ(s->opaque, CompositingRoutine(ComposeKind::kOpaque, ComposeOperation::kNormal, true));
  // "NormalRender" keeps smoothing while the word has the bit.
  SelectCompositing(s.get(), kModeNormal);
  EXPECT_EQ(s->mode, kModeSmoothNormal);
  // "AddRender" drops it for good; back to normal it is plain.
  SelectCompositing(s.get(), kModeAdditive);
  EXPECT_EQ(s->mode, kModeAdditive);
  EXPECT_EQ(s->translucent, CompositingRoutine(ComposeKind::kTranslucent, ComposeOperation::kAdditive, false));
  SelectCompositing(s.get(), kModeNormal);
  EXPECT_EQ(s->mode, kModeNormal);
  EXPECT_EQ(s->transition, CompositingRoutine(ComposeKind::kTransition, ComposeOperation::kNormal, false));
  // "Smoothing" on an additive surface: 2 | 0x1000 still selects additive.
  SelectCompositing(s.get(), kModeAdditive);
  SelectCompositing(s.get(), s->mode | kModeSmoothing);
  EXPECT_EQ(s->mode, kModeAdditive);
  // Unknown modes are normal; no surface is refused.
  SelectCompositing(s.get(), 77);
  EXPECT_EQ(s->mode, kModeNormal);
  EXPECT_EQ(SelectCompositing(nullptr, kModeNormal), 0);
}

TEST_F(ComposeTest, DrawingStaysInsideTheDirtyRectangleAndTheArea) {
  PicturePtr p = SolidPicture(100, 100, kFormatJpeg, 0xFFFFFFFF);
  SurfacePtr s = Place(p.get(), 0, 0);
  EmptyDirtyRect();
  ComposeDefault(s.get(), nullptr);
  EXPECT_EQ(FramePixel(0, 0), 0xFF000000u);  // nothing invalidated, nothing drawn
  InvalidateRect(10, 20, 5, 5);  // inclusive: columns 10 .. 15, rows 20 .. 25
  const ClipRect area{12 * 4, 0, 100 * 4, 24};
  s->clip = &area;
  ComposeDefault(s.get(), nullptr);
  EXPECT_EQ(FramePixel(11, 21), 0xFF000000u);
  EXPECT_EQ(FramePixel(12, 21), 0xFFFFFFFFu);
  EXPECT_EQ(FramePixel(15, 21), 0xFFFFFFFFu);
  EXPECT_EQ(FramePixel(16, 21), 0xFF000000u);
  EXPECT_EQ(FramePixel(12, 19), 0xFF000000u);
  EXPECT_EQ(FramePixel(12, 23), 0xFFFFFFFFu);
  EXPECT_EQ(FramePixel(12, 24), 0xFF000000u);
}

TEST_F(ComposeTest, FullWidthRowsDrawnInOneGoMatchRowByRow) {
  // An 800-wide picture's rows follow each other in the frame too; drawn
  // whole, or in two halves that cannot be joined, it gives the same pixels.
  uint32_t seed = 1;
  PicturePtr p = MakePicture(800, 6, kFormatPng, [&](int, int) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t a = (seed >> 16) % 3 == 0 ? 0 : (seed >> 16) % 3 == 1 ? 255 : (seed >> 8) & 0xFF;
    return a << 24 | (seed & 0xFFFFFF);
  });
  for (uint32_t mode : {kModeNormal, kModeAdditive}) {
    for (int alpha : {255, 100}) {
      SCOPED_TRACE(testing::Message() << mode << " " << alpha);
      SurfacePtr s = Place(p.get(), 0, 0, mode);
      s->alpha = alpha;
      FillFrame(0x80604020);
      ComposeDefault(s.get(), nullptr);
      std::vector<uint32_t> whole(test::FrameRow(0), test::FrameRow(0) + 800 * 8);
      FillFrame(0x80604020);
      const ClipRect left{0, 0, 400 * 4, 600}, right{400 * 4, 0, 400 * 4, 600};
      s->clip = &left;
      ComposeDefault(s.get(), nullptr);
      s->clip = &right;
      ComposeDefault(s.get(), nullptr);
      EXPECT_TRUE(std::equal(whole.begin(), whole.end(), test::FrameRow(0)));
    }
  }
}

TEST_F(ComposeTest, PicturesPartlyOffTheLeftEdgeStartMidRow) {
  PicturePtr p = MakePicture(20, 2, kFormatJpeg, [](int x, int) { return 0xFF000000u | x; });
  SurfacePtr s = Place(p.get(), -5, 0);
  ComposeDefault(s.get(), nullptr);
  EXPECT_EQ(FramePixel(0, 0), 0xFF000005u);
  EXPECT_EQ(FramePixel(14, 0), 0xFF000013u);
}

TEST_F(ComposeTest, BadPicturePointsReadZeroInsteadOfLeavingThePicture) {
  PicturePtr p = SolidPicture(8, 8, kFormatJpeg, 0xFFFFFFFF);
  const int16_t points[4][2] = {{-20, 0}, {7, 0}, {7, 7}, {-20, 7}};
  SurfacePtr s = ClipSurface(p.get(), points, 28, 8);
  ProjectGeometry(nullptr, s->geometry.get(), kGeometryRows, 0, 0);
  ComposeDefault(s.get(), nullptr);
  EXPECT_EQ(FramePixel(0, 2), 0x00000000u);  // column -20: outside, zero
  EXPECT_EQ(FramePixel(27, 2), 0xFFFFFFFFu);
}

TEST_F(ComposeTest, TransitionWeighsByRuleTableMaskAndAlpha) {
  FillFrame(0x00000000);
  PicturePtr p = SolidPicture(4, 1, kFormatPng, 0xFFFFFFFF);
  SurfacePtr s = Place(p.get(), 0, 0);
  TransitionState t;
  const uint8_t rule[4] = {0, 1, 2, 3};
  t.rule = rule;
  t.rule_width = 4;
  t.rule_height = 1;
  t.table[0] = 0;
  t.table[1] = 255;
  t.table[2] = 128;
  t.table[3] = 255;
  std::unique_ptr<Mask> mask = NewMask();
  for (int x = 0; x < 4; ++x) mask->buffer.data()[x] = 0x000000FF;
  mask->buffer.data()[3] = 0x00FFFF80;  // only the blue byte counts
  ASSERT_EQ(ComposeTransition(s.get(), mask.get(), &t), 1);
  const uint8_t (&P)[256][256] = ProductTable();
  EXPECT_EQ(FramePixel(0, 0), 0x00000000u);  // T = 0
  const int w1 = P[255][P[255][P[255][255]]];
  EXPECT_EQ(FramePixel(1, 0), 0x01010101u * ((255 * w1) >> 8));
  const int w2 = P[255][P[255][P[255][128]]];
  EXPECT_EQ(FramePixel(2, 0), 0x01010101u * ((255 * w2) >> 8));
  const int w3 = P[255][P[128][P[255][255]]];
  EXPECT_EQ(FramePixel(3, 0), 0x01010101u * ((255 * w3) >> 8));
  // Without a rule map the table's first entry decides alone.
  FillFrame(0x00000000);
  t.rule = nullptr;
  t.table[0] = 255;
  ComposeTransition(s.get(), nullptr, &t);
  EXPECT_EQ(FramePixel(0, 0), 0x01010101u * ((255 * P[255][P[255][255]]) >> 8));
  s->alpha = 0;
  EXPECT_EQ(ComposeTransition(s.get(), nullptr, &t), 0);
}

// A direct run longer than one chunk (the whole screen width) weighs every
// pixel by its own rule value: the weights are built chunk by chunk.
TEST_F(ComposeTest, AFullWidthTransitionWeighsEveryPixel) {
  FillFrame(0x00000000);
  PicturePtr p = SolidPicture(800, 2, kFormatPng, 0xFFFFFFFF);
  SurfacePtr s = Place(p.get(), 0, 0);
  std::vector<uint8_t> rule(800 * 2);
  for (size_t i = 0; i < rule.size(); ++i) rule[i] = static_cast<uint8_t>((i % 800) >= 400 ? 1 : 0);
  TransitionState t;
  t.rule = rule.data();
  t.rule_width = 800;
  t.rule_height = 2;
  t.table[0] = 0;
  t.table[1] = 255;
  ASSERT_EQ(ComposeTransition(s.get(), nullptr, &t), 1);
  const uint8_t (&P)[256][256] = ProductTable();
  const uint32_t shown = 0x01010101u * ((255 * P[255][P[255][255]]) >> 8);
  for (int y = 0; y < 2; ++y) {
    for (int x : {0, 255, 256, 399}) EXPECT_EQ(FramePixel(x, y), 0u) << x << "," << y;
    for (int x : {400, 511, 512, 767, 768, 799}) EXPECT_EQ(FramePixel(x, y), shown) << x << "," << y;
  }
}

TEST(TransitionTableTest, RisingAndFallingSteps) {
  uint8_t t[256] = {};
  // Rising from 10, progress 5, vague 255 (softness 1): 10 .. 15 full, then
  // a ramp of slope 255 / 16 from index 16.
  BuildTransitionTable(t, 10, 200, 5, 255);
  EXPECT_EQ(t[9], 0);
  EXPECT_EQ(t[10], 255);
  EXPECT_EQ(t[15], 255);
  EXPECT_EQ(t[16], 255);
  EXPECT_EQ(t[17], 239);  // 255 - 15.9375
  EXPECT_EQ(t[31], 15);
  EXPECT_EQ(t[32], 0);
  // A hard edge (vague 0) writes only the ramp's first entry.
  uint8_t hard[256];
  std::fill(std::begin(hard), std::end(hard), 9);
  BuildTransitionTable(hard, 10, 200, 5, 0);
  EXPECT_EQ(hard[16], 255);
  EXPECT_EQ(hard[17], 0);  // the old tail is cleared up to the first zero
  EXPECT_EQ(hard[255], 0);
  // Falling from 200 by 50 (entries up to 200 start at 255): 150 .. 200
  // cleared, then the ramp runs upwards from 149 with slope 255 / 149 * 25.5.
  uint8_t f[256] = {};
  std::fill(f, f + 201, 255);
  BuildTransitionTable(f, 200, 0, 50, 10);
  EXPECT_EQ(f[148], 255);
  EXPECT_EQ(f[149], 255);
  EXPECT_EQ(f[150], 211);
  EXPECT_EQ(f[154], 36);
  EXPECT_EQ(f[155], 0);
  EXPECT_EQ(f[200], 0);
  // A falling start index below 0 writes no ramp.
  uint8_t g[256];
  std::fill(std::begin(g), std::end(g), 255);
  BuildTransitionTable(g, 3, 0, 10, 10);
  EXPECT_EQ(g[3], 0);
  EXPECT_EQ(g[4], 255);
}

TEST(ToneTest, FiltersWeighBlueBy77AndRedBy28) {
  ASSERT_TRUE(SetSimdLevelForTesting(SimdLevel::kScalar));
  struct Case {
    Tone tone;
    uint32_t in, out;
  };
  const Case cases[] = {
      {Tone::kWarm, 0x80FFFFFF, 0x80FFFFFD},  // grey 253: blue 253, green and red 255
      {Tone::kGrey, 0x12FFFFFF, 0x12FDFDFD},
      {Tone::kGrey, 0xFF0000FF, 0xFF4C4C4C},  // pure blue: 255 * 77 >> 8 = 76
      {Tone::kGrey, 0xFFFF0000, 0xFF1B1B1B},  // pure red: 255 * 28 >> 8 = 27
      {Tone::kCool, 0xFF000000, 0xFF001450},
      {Tone::kCool, 0xFFFFFFFF, 0xFFFDFFFF},
      {Tone::kNegative, 0x7F102030, 0x7FEFDFCF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.in);
    PicturePtr p = test::SolidPicture(4, 1, kFormatPng, c.in);
    ASSERT_EQ(ApplyTone(p.get(), c.tone), 1);
    EXPECT_EQ(p->rows[0][3], c.out);
  }
}

TEST(GlyphTest, OutlinePassesThenFillWithCoverageWeights) {
  ASSERT_TRUE(SetSimdLevelForTesting(SimdLevel::kScalar));
  FillFrame(0xFF000000);
  InvalidateAll();
  const uint8_t levels[4] = {64, 0, 1, 56};  // one row, pitch 4
  DirectGlyph glyph;
  glyph.levels = levels;
  glyph.pitch = 4;
  glyph.width = 4;
  glyph.height = 1;
  glyph.fill_colour = 0xFFFFFF;
  ASSERT_EQ(DrawGlyphDirect(10, 20, glyph), 1);
  EXPECT_EQ(FramePixel(20, 10), 0xFFFEFEFEu);  // level 64: weight 255, alpha kept
  EXPECT_EQ(FramePixel(21, 10), 0xFF000000u);
  EXPECT_EQ(FramePixel(22, 10), 0xFF222222u);  // weight 35: 255 * 35 >> 8 = 34
  EXPECT_EQ(FramePixel(23, 10), 0xFFFEFEFEu);  // weight 255 = 56 * 4 + 31

  // Directions 0x0011: outline at (2, 0) and (0, 0), then fill at (1, 0).
  FillFrame(0x00000000);
  const uint8_t dot[1] = {64};
  glyph.levels = dot;
  glyph.width = 1;
  glyph.pitch = 4;
  glyph.outline_colour = 0x0000FF;
  glyph.fill_colour = 0xFF0000;
  glyph.outline_directions = 0x0011;
  DrawGlyphDirect(0, 0, glyph);
  EXPECT_EQ(FramePixel(0, 0), 0x000000FEu);
  EXPECT_EQ(FramePixel(1, 0), 0x00FE0000u);
  EXPECT_EQ(FramePixel(2, 0), 0x000000FEu);
  EXPECT_EQ(FramePixel(0, 1), 0x00000000u);
}

TEST(GlyphTest, SkippedOutsideTheDirtyRectangleAndClippedAtTheFrameEdge) {
  ASSERT_TRUE(SetSimdLevelForTesting(SimdLevel::kScalar));
  FillFrame(0x00000000);
  EmptyDirtyRect();
  InvalidateRect(0, 0, 10, 10);
  const uint8_t levels[8] = {64, 64, 64, 64, 64, 64, 64, 64};
  DirectGlyph glyph;
  glyph.levels = levels;
  glyph.pitch = 4;
  glyph.width = 4;
  glyph.height = 2;
  glyph.fill_colour = 0xFFFFFF;
  DrawGlyphDirect(0, 12, glyph);  // x 12 > right + 1
  EXPECT_EQ(FramePixel(12, 0), 0u);
  InvalidateAll();
  DrawGlyphDirect(599, 798, glyph);  // reaches past the right and bottom edges
  EXPECT_EQ(FramePixel(799, 599), 0x00FEFEFEu);
  EXPECT_EQ(AcquireFrame().pixels[kFrameStride * kFrameHeight], 0u);  // spare row untouched
}

TEST(FetchSpansTest, CopiesProjectedPixelsWithoutBlending) {
  ASSERT_TRUE(SetSimdLevelForTesting(SimdLevel::kScalar));
  PicturePtr src = MakePicture(4, 2, kFormatPng, [](int x, int y) { return x == 1 ? 0u : 0x10000000u * (x + 1) + y; });
  PicturePtr dst = test::SolidPicture(8, 4, kFormatPng, 0xDEADBEEF);
  auto g = std::make_unique<Geometry>();
  InitGeometry(g.get(), 4, 2);
  ProjectGeometry(nullptr, g.get(), 4, 3, 1);
  FetchSpans(4, dst->rows.data(), 8, *g, *src);
  EXPECT_EQ(dst->rows[1][2], 0xDEADBEEFu);
  EXPECT_EQ(dst->rows[1][3], 0x10000000u);
  EXPECT_EQ(dst->rows[1][4], 0u);  // alpha 0 copied as it is
  EXPECT_EQ(dst->rows[2][6], 0x40000001u);
  EXPECT_EQ(dst->rows[2][7], 0xDEADBEEFu);
}

TEST_F(ComposeTest, ChildrenTakeTheParentsAlpha) {
  FillFrame(0x00000000);
  PicturePtr p = SolidPicture(2, 1, kFormatJpeg, 0xFFFFFFFF);
  SurfacePtr parent = Place(p.get(), 0, 0);
  SurfacePtr child = Place(p.get(), 4, 0);
  parent->alpha = 128;
  Surface* children[kSplitPieces] = {};
  children[7] = child.get();
  ASSERT_EQ(ComposeChildren300(parent.get(), nullptr, children), 1);
  EXPECT_EQ(child->alpha, 128);
  EXPECT_EQ(FramePixel(0, 0), 0u);  // the parent itself is not drawn
  EXPECT_EQ(FramePixel(4, 0), 0x7F7F7F7Fu);
}

TEST_F(ComposeTest, MaskBufferFromItsPictureAndThroughAnEnclosingMask) {
  PicturePtr p = SolidPicture(4, 1, kFormatPng, 0x80C08040);
  SurfacePtr s = Place(p.get(), 2, 0);
  std::unique_ptr<Mask> outer = NewMask();
  std::unique_ptr<Mask> inner = NewMask();
  outer->buffer.data()[0] = 0x12345678;
  inner->surface = s.get();
  inner->buffer.data()[100] = 0xFFFFFFFF;  // cleared first
  BuildMaskBuffer(inner.get(), nullptr);
  EXPECT_EQ(inner->buffer.data()[1], 0u);
  EXPECT_EQ(inner->buffer.data()[2], 0x80C08040u);
  EXPECT_EQ(inner->buffer.data()[100], 0u);

  uint32_t* o = outer->buffer.data();
  o[2] = 0x00FFFFFF;  // white: the picture pixel
  o[3] = 0xFF000000;  // black: the outer pixel stays
  o[4] = 0x80808080;  // half
  BuildMaskBuffer(inner.get(), outer.get());
  const uint32_t* b = inner->buffer.data();
  EXPECT_EQ(b[0], 0x12345678u);  // a copy of the enclosing buffer
  EXPECT_EQ(b[2], 0x80C08040u);
  EXPECT_EQ(b[3], 0xFF000000u);
  EXPECT_EQ(b[4], test::Normal(0x80808080, 0x80C08040, 0x80));
  inner->active = 0;
  o[2] = 0;
  BuildMaskBuffer(inner.get(), outer.get());
  EXPECT_EQ(b[2], 0x80C08040u);
}


// Pictures loaded from files never change, so the additive and subtractive
// routines take what each pixel adds from a table worked out once. Drawn at
// even and odd columns, cut by the frame's edge and by clips that start on
// either parity, at every level, they must give the frame the kernels give
// with a private copy of the same pixels.
TEST(FilePictureTableTest, AddsAndSubtractsAsAPrivateCopyDoes) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (const int width : {800, 37}) {
    // Runs of transparent, opaque and in-between pixels, so that pairs of
    // every kind occur at both parities.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * 9);
    for (size_t i = 0; i < pixels.size();) {
      const uint32_t kind = next() >> 16 & 3, run = 1 + (next() >> 16) % 5;
      for (uint32_t r = 0; r < run && i < pixels.size(); ++r, ++i) {
        const uint32_t colour = next() >> 8 & 0xFFFFFF;
        pixels[i] = kind == 0 ? 0 : kind == 1 ? 0xFF000000u | colour : (next() >> 8 & 0xFF) << 24 | colour;
      }
    }
    const std::string path = (dir / ("vm_added_" + std::to_string(::getpid()) + "_" + std::to_string(width) + ".png")).string();
    std::string error;
    ASSERT_TRUE(WritePng(path, pixels.data(), width, 9, true, &error)) << error;
    PicturePtr shared = LoadSharedPicture("file:" + path);
    std::filesystem::remove(path);
    ASSERT_TRUE(shared && shared->SharesPixels());
    PicturePtr copy = CopyOfPicture(*shared);
    ASSERT_FALSE(copy->SharesPixels());
    for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2}) {
      if (!SetSimdLevelForTesting(level)) continue;
      for (uint32_t mode : {kModeAdditive, kModeSubtractive}) {
        for (const int x : {0, 1, -3, 5}) {
          for (const ClipRect clip : {ClipRect{0, 0, 800 * 4, 600}, ClipRect{3 * 4, 0, 400 * 4, 600}}) {
            SCOPED_TRACE(testing::Message() << SimdLevelName(level) << " width " << width << " mode " << mode
                                            << " x " << x << " clip " << clip.left / 4);
            std::vector<uint32_t> frames[2];
            Picture* pictures[2] = {shared.get(), copy.get()};
            for (int k = 0; k < 2; ++k) {
              SurfacePtr s = Place(pictures[k], x, 2, mode);
              s->clip = &clip;
              FillFrame(0x80604020);
              InvalidateAll();
              ComposeDefault(s.get(), nullptr);
              frames[k].assign(test::FrameRow(0), test::FrameRow(0) + 800 * 12);
            }
            ASSERT_EQ(frames[0], frames[1]);
            EXPECT_NE(frames[0], std::vector<uint32_t>(800 * 12, 0x80604020)) << "nothing was drawn";
          }
        }
      }
    }
    EXPECT_TRUE(shared->shared_source->added[0] && shared->shared_source->added[1])
        << "the file picture was drawn from its tables at both parities";
  }
  SetSimdLevelForTesting(SimdLevel::kScalar);
}

}  // namespace
}  // namespace vm
