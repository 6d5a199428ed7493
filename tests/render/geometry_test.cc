// Projection and span tables: placement, reference points, rotation, odd
// sizes, scale 0, rows off screen, triangles.
#include "render/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "render/surface.h"

namespace vm {
namespace {

struct Covered {
  int first_row = -1, last_row = -1;
};

Covered CoveredRows(const Geometry& g) {
  Covered c;
  for (int r = 0; r < kGeometryRows; ++r) {
    if (g.span_length[r] == 0) continue;
    if (c.first_row < 0) c.first_row = r;
    c.last_row = r;
  }
  return c;
}

std::unique_ptr<Geometry> Project(int width, int height, int x, int y, void (*tweak)(Geometry*) = nullptr) {
  auto g = std::make_unique<Geometry>();
  InitGeometry(g.get(), width, height);
  if (tweak) tweak(g.get());
  ProjectGeometry(nullptr, g.get(), kGeometryRows, x, y);
  return g;
}

TEST(GeometryTest, InitialFieldsFollowThePictureSize) {
  auto g = std::make_unique<Geometry>();
  InitGeometry(g.get(), 101, 51);
  EXPECT_EQ(g->corner_count, 4);
  EXPECT_EQ(g->corners[kTopLeft][0], -50);
  EXPECT_EQ(g->corners[kTopLeft][1], 25);
  EXPECT_EQ(g->corners[kBottomRight][0], 50);
  EXPECT_EQ(g->corners[kBottomRight][1], -25);
  EXPECT_EQ(g->tex_u[kTopRight], 100);
  EXPECT_EQ(g->tex_v[kBottomLeft], 50);
  EXPECT_EQ(g->ref_x, 50);
  EXPECT_EQ(g->ref_y, 25);
  EXPECT_EQ(g->scale_z, 0);
  EXPECT_EQ(g->depth, 1000.0);
}

// A 100 x 50 picture at (10, 20): its walked rows 20 .. 69 run from column
// 10 to 109 with stepU exactly 1.0 and step through the picture's rows one
// by one. The bottom edge lies on row 70 and, being horizontal, marks that
// row too (showing the last picture row once more).
TEST(GeometryTest, UnscaledPictureCoversItsRectangle) {
  auto g = Project(100, 50, 10, 20);
  EXPECT_EQ(g->screen_x[kTopLeft], 10);
  EXPECT_EQ(g->screen_y[kTopLeft], 20);
  EXPECT_EQ(g->screen_x[kBottomRight], 110);
  EXPECT_EQ(g->screen_y[kBottomRight], 70);
  for (int r = 20; r <= 69; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(g->edges[r].left, 10);
    EXPECT_EQ(g->span_length[r], 100);
    EXPECT_EQ(g->step_u[r], kFixedOne);
    EXPECT_EQ(g->step_v[r], 0);
    EXPECT_EQ(g->span_u[r], 0);
    EXPECT_EQ(g->span_v[r], (r - 20) << 16);
  }
  EXPECT_EQ(g->span_length[19], 0);
  EXPECT_EQ(g->span_length[70], 100);
  EXPECT_EQ(g->span_v[70], 49 << 16);
  EXPECT_EQ(g->span_length[71], 0);
}

// The table holds only the rows a projection covers, and projecting again
// elsewhere leaves nothing of the old rows behind, off screen included.
TEST(GeometryTest, TheTableFollowsTheCoveredRows) {
  auto g = Project(64, 64, 100, 200);
  EXPECT_EQ(g->FirstRow(), 200);
  EXPECT_EQ(g->EndRow(), 265);
  ProjectGeometry(nullptr, g.get(), kGeometryRows, 300, 560);
  EXPECT_EQ(g->FirstRow(), 560);
  EXPECT_EQ(g->EndRow(), kGeometryRows);
  EXPECT_EQ(g->span_length[230], 0);
  EXPECT_EQ(g->edges[230].left, kEmptyLeft);
  EXPECT_EQ(g->span_length[599], 64);
  // Writing an uncovered row changes nothing and keeps the table as it is.
  g->span_length[100] = 7;
  g->edges[100].left = 3;
  EXPECT_EQ(g->span_length[100], 0);
  EXPECT_EQ(g->edges[100].left, kEmptyLeft);
  EXPECT_EQ(g->FirstRow(), 560);
  ProjectGeometry(nullptr, g.get(), kGeometryRows, 0, -100);
  EXPECT_EQ(g->EndRow() - g->FirstRow(), 0);
  EXPECT_EQ(g->span_length[570], 0);
  // Turned by 45 degrees, the table still takes in every row the square covers.
  g = Project(64, 64, 100, 200, [](Geometry* t) { t->angle_z = 45; });
  const Covered c = CoveredRows(*g);
  EXPECT_LE(g->FirstRow(), c.first_row);
  EXPECT_GT(g->EndRow(), c.last_row);
  EXPECT_LE(g->EndRow() - g->FirstRow(), 64 * 3 / 2);
}

TEST(GeometryTest, OddWidthProjectsOnePixelNarrowerAndStillCopiesUnscaled) {
  auto g = Project(101, 20, 0, 0);
  EXPECT_EQ(g->screen_x[kTopRight] - g->screen_x[kTopLeft], 100);
  EXPECT_EQ(g->span_length[5], 100);
  EXPECT_EQ(g->step_u[5], kFixedOne);
}

TEST(GeometryTest, StepSnapsToOneOnlyForNearlyUnscaledSpans) {
  // Scaled to 150 %: 150 screen pixels over 100 picture columns.
  auto wide = Project(100, 10, 0, 0, [](Geometry* g) { g->scale_x = 1500; });
  EXPECT_EQ(wide->span_length[3], 150);
  EXPECT_EQ(wide->step_u[3], (99 << 16) / 150);
  // Unscaled: the span of 100 covers columns 0 .. 99, (99 << 16) / 100 snapped.
  auto plain = Project(100, 10, 0, 0);
  EXPECT_EQ(plain->step_u[3], kFixedOne);
}

TEST(GeometryTest, ScaleZeroInYCoversNothing) {
  auto g = Project(100, 50, 10, 20, [](Geometry* g) { g->scale_y = 0; });
  EXPECT_EQ(CoveredRows(*g).first_row, -1);
}

TEST(GeometryTest, OneRowPictureIsDrawnByItsHorizontalEdges) {
  auto g = Project(30, 1, 5, 7);
  const Covered c = CoveredRows(*g);
  EXPECT_EQ(c.first_row, 7);
  EXPECT_EQ(c.last_row, 7);
  EXPECT_EQ(g->span_length[7], 30);
}

TEST(GeometryTest, RowsOffScreenGetNoSpans) {
  struct Case {
    int y, expect_first, expect_last;
  };
  for (const Case& c : {Case{-30, 0, 70}, Case{560, 560, 599}, Case{-200, -1, -1}, Case{700, -1, -1}}) {
    SCOPED_TRACE(c.y);
    auto g = Project(20, 100, 0, c.y);
    const Covered covered = CoveredRows(*g);
    EXPECT_EQ(covered.first_row, c.expect_first);
    EXPECT_EQ(covered.last_row, c.expect_last);
  }
  // Partly above the screen: row 0 shows picture row 30.
  auto g = Project(20, 100, 0, -30);
  EXPECT_EQ(g->span_v[0], 30 << 16);
}

TEST(GeometryTest, RotationAboutTheTopLeftCorner) {
  auto g = std::make_unique<Geometry>();
  InitGeometry(g.get(), 100, 50);
  ASSERT_EQ(SetReferencePoint("left", "top", g.get(), 100, 50), 1);
  g->angle_z = 90;
  ProjectGeometry(nullptr, g.get(), kGeometryRows, 200, 100);
  // The top-left corner stays at the position; the picture turns about it.
  EXPECT_EQ(g->screen_x[kTopLeft], 200);
  EXPECT_EQ(g->screen_y[kTopLeft], 100);
  int min_x = 10000, max_x = -10000, min_y = 10000, max_y = -10000;
  for (int i = 0; i < 4; ++i) {
    min_x = std::min<int>(min_x, g->screen_x[i]);
    max_x = std::max<int>(max_x, g->screen_x[i]);
    min_y = std::min<int>(min_y, g->screen_y[i]);
    max_y = std::max<int>(max_y, g->screen_y[i]);
  }
  EXPECT_NEAR(max_x - min_x, 50, 1);
  EXPECT_NEAR(max_y - min_y, 100, 1);
  EXPECT_TRUE(min_x == 200 || max_x == 200);
  EXPECT_EQ(min_y, 100);
  // Rotated a quarter turn, a screen row walks down a picture column.
  const int r = 150;
  ASSERT_GT(g->span_length[r], 0);
  EXPECT_EQ(g->step_u[r], 0);
  EXPECT_NE(g->step_v[r], 0);
}

TEST(GeometryTest, ReferencePointKeywordsAndNumbers) {
  struct Case {
    const char* h;
    const char* v;
    double ref_x, ref_y, left_x, right_x, top_y, bottom_y;
  };
  const Case cases[] = {
      {"left", "top", 0, 0, 0, 101, 0, -51},
      {"right", "bottom", 101, 51, -101, 0, 51, 0},
      {"center", "middle", 50, 25, -50, 50, 25, -25},
      {"30", "10", 30, 10, -30, 71, 10, -41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    auto g = std::make_unique<Geometry>();
    InitGeometry(g.get(), 101, 51);
    ASSERT_EQ(SetReferencePoint(c.h, c.v, g.get(), 101, 51), 1);
    EXPECT_EQ(g->ref_x, c.ref_x);
    EXPECT_EQ(g->ref_y, c.ref_y);
    EXPECT_EQ(g->corners[kTopLeft][0], c.left_x);
    EXPECT_EQ(g->corners[kBottomLeft][0], c.left_x);
    EXPECT_EQ(g->corners[kTopRight][0], c.right_x);
    EXPECT_EQ(g->corners[kTopLeft][1], c.top_y);
    EXPECT_EQ(g->corners[kBottomRight][1], c.bottom_y);
  }
}

TEST(GeometryTest, ReferencePointOutOfRangeOrTooLong) {
  auto g = std::make_unique<Geometry>();
  InitGeometry(g.get(), 100, 50);
  // Out of range in one direction changes only the other.
  ASSERT_EQ(SetReferencePoint("101", "top", g.get(), 100, 50), 1);
  EXPECT_EQ(g->ref_x, 50);
  EXPECT_EQ(g->corners[kTopLeft][0], -50);
  EXPECT_EQ(g->ref_y, 0);
  EXPECT_EQ(SetReferencePoint("left", "0123456789abcdef", g.get(), 100, 50), 0);
  EXPECT_EQ(g->ref_x, 50);
}

TEST(GeometryTest, CameraPerspectiveAboutTheScreenCentre) {
  auto g = std::make_unique<Geometry>();
  InitGeometry(g.get(), 100, 100);
  g->depth = 0;  // W = 1000
  CameraView camera;
  camera.z = 1000;  // F k = 1: the flat placement
  ProjectGeometry(&camera, g.get(), kGeometryRows, 350, 250);
  EXPECT_EQ(g->screen_x[kTopLeft], 350);
  EXPECT_EQ(g->screen_y[kTopLeft], 250);
  // F k = 0.5 halves the picture towards the screen centre (400, 300).
  camera.z = 500;
  ProjectGeometry(&camera, g.get(), kGeometryRows, 350, 250);
  EXPECT_EQ(g->screen_x[kTopLeft], 375);
  EXPECT_EQ(g->screen_x[kTopRight], 425);
  EXPECT_EQ(g->screen_y[kTopLeft], 275);
  EXPECT_EQ(g->screen_y[kBottomLeft], 325);
  // The camera's position moves the picture the other way.
  camera.z = 1000;
  camera.x = 50;
  ProjectGeometry(&camera, g.get(), kGeometryRows, 350, 250);
  EXPECT_EQ(g->screen_x[kTopLeft], 300);
}

TEST(GeometryTest, FarProjectionsAreHeldInRange) {
  auto g = Project(100, 100, 0, 0, [](Geometry* g) {
    g->scale_x = 2000000000;
    g->scale_z = 1000;
    g->corners[kTopLeft][2] = -1000;  // W = 0 for this corner
  });
  EXPECT_EQ(g->screen_x[kTopRight], 32767);
  EXPECT_EQ(g->screen_x[kTopLeft], -32768);
}

TEST(GeometryTest, TriangleSurfacesPickCornersFromSharedColumnsAndRows) {
  auto picture = NewPicture(40, 40, 0xFFFFFF, 255);
  ASSERT_NE(picture, nullptr);
  // Upper-left half of a cell, then its lower-right half.
  const int16_t upper[3][2] = {{0, 0}, {20, 0}, {0, 10}};
  const int16_t lower[3][2] = {{20, 0}, {20, 10}, {0, 10}};
  SurfacePtr a = TriangleSurface(picture.get(), 20, 10, upper);
  SurfacePtr b = TriangleSurface(picture.get(), 20, 10, lower);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->geometry->corner_count, 3);
  EXPECT_EQ(a->geometry->corners[2][0], -10);  // bottom-left
  EXPECT_EQ(a->geometry->corners[2][1], -5);
  EXPECT_EQ(b->geometry->corners[0][0], 10);  // top-right
  EXPECT_EQ(b->geometry->corners[0][1], 5);
  ProjectGeometry(nullptr, a->geometry.get(), kGeometryRows, 0, 0);
  ProjectGeometry(nullptr, b->geometry.get(), kGeometryRows, 0, 0);
  // Together the halves cover each row once: the upper half narrows down,
  // the lower one widens.
  EXPECT_GT(a->geometry->span_length[1], a->geometry->span_length[8]);
  EXPECT_LT(b->geometry->span_length[1], b->geometry->span_length[8]);
  EXPECT_FALSE(a->OwnsPicture());
}

// The projection as four 4 x 4 products, written plainly: the corners the
// engine projects must be these to the last bit, zero signs included (a
// zero depth divides by them), and every row's steps the quotients of its
// own edges.
void ReferenceCorners(const CameraView* camera, const Geometry& g, int x, int y, int16_t sx[4], int16_t sy[4]) {
  using M = double[4][4];
  auto multiply = [](const M a, const M b, M out) {
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
        out[i][j] = sum;
      }
    }
  };
  const double r = std::numbers::pi / 180.0;
  const double a = (g.angle_x - (camera ? camera->angle_x : 0)) * r, b = (g.angle_y - (camera ? camera->angle_y : 0)) * r,
               c = (g.angle_z - (camera ? camera->angle_z : 0)) * r;
  const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c), cc = std::cos(c);
  const M rot = {{cb * cc, -cb * sc, sb, 0},
                 {sb * sa * cc + ca * sc, ca * cc - sb * sa * sc, -cb * sa, 0},
                 {sa * sc - sb * ca * cc, sa * cc + sb * ca * sc, cb * ca, 0},
                 {0, 0, 0, 1}};
  const M scale = {{g.scale_x * 0.001, 0, 0, 0}, {0, g.scale_y * 0.001, 0, 0}, {0, 0, g.scale_z * 0.001, 0}, {0, 0, 0, 1}};
  const double tx = camera ? static_cast<double>(x) - camera->x + g.ref_x : static_cast<double>(x) + g.ref_x;
  const double ty = camera ? static_cast<double>(camera->y) - y - g.ref_y : -static_cast<double>(y) - g.ref_y;
  const double tz = camera ? 1000 - g.depth : 1000;
  const M move = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {tx, ty, tz, 1}};
  M rs, m;
  multiply(rot, scale, rs);
  multiply(rs, move, m);
  auto to_screen = [](double v) -> int16_t {
    if (std::isnan(v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(std::trunc(v));
  };
  for (int i = 0; i < g.corner_count; ++i) {
    const double px = g.corners[i][0], py = g.corners[i][1], pz = g.corners[i][2];
    const double X = px * m[0][0] + py * m[1][0] + pz * m[2][0] + m[3][0];
    const double Y = px * m[0][1] + py * m[1][1] + pz * m[2][1] + m[3][1];
    const double W = px * m[0][2] + py * m[1][2] + pz * m[2][2] + m[3][2];
    const double k = 1.0 / W;
    if (!camera) {
      sx[i] = to_screen(k * X * 1000);
      sy[i] = to_screen(-k * Y * 1000);
    } else {
      const double f = camera->z;
      sx[i] = to_screen(f * k * X - (f * k - 1) * 400);
      sy[i] = to_screen(-f * k * Y - (f * k - 1) * 300);
    }
  }
}

TEST(GeometryTest, ProjectionMatchesTheFullMatrixProducts) {
  std::mt19937 random(19);
  auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int n = 0; n < 400; ++n) {
    SCOPED_TRACE(n);
    auto g = std::make_unique<Geometry>();
    InitGeometry(g.get(), pick(1, 300), pick(1, 300));
    // Every fourth case leaves the picture unturned; zero and negative
    // scales, zero positions (a negative zero in y) and a depth at the
    // camera plane (a zero divisor) come up among the others.
    if (n % 4 != 0) {
      g->angle_x = pick(-1, 1) * pick(0, 90);
      g->angle_y = pick(-1, 1) * pick(0, 90);
      g->angle_z = pick(-360, 360);
      g->scale_x = pick(-2, 2) * pick(0, 1500);
      g->scale_y = pick(-2, 2) * pick(0, 1500);
      g->scale_z = pick(0, 3) == 0 ? pick(-1000, 1000) : 0;
    }
    const int x = pick(0, 2) == 0 ? 0 : pick(-400, 900), y = pick(0, 2) == 0 ? 0 : pick(-300, 700);
    CameraView view;
    const bool camera = n % 3 == 0;
    if (camera) {
      view.x = pick(-100, 100);
      view.y = pick(-100, 100);
      view.z = pick(0, 2000);
      view.angle_z = pick(-10, 10);
      g->depth = pick(0, 4) == 0 ? 1000 : pick(0, 2000);
    }
    ProjectGeometry(camera ? &view : nullptr, g.get(), kGeometryRows, x, y);
    int16_t sx[4] = {}, sy[4] = {};
    ReferenceCorners(camera ? &view : nullptr, *g, x, y, sx, sy);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(g->screen_x[i], sx[i]) << "corner " << i;
      EXPECT_EQ(g->screen_y[i], sy[i]) << "corner " << i;
    }
    for (int row = 0; row < kGeometryRows; ++row) {
      const EdgeEntry& e = g->edges[row];
      if (e.right <= e.left) continue;
      const int64_t length = e.right - e.left;
      const int32_t du = static_cast<int32_t>((int64_t{e.right_u} - e.left_u) / length);
      const bool snapped = g->step_u[row] == kFixedOne && du != kFixedOne;
      if (!snapped) {
        EXPECT_EQ(g->step_u[row], du) << "row " << row;
      }
      EXPECT_EQ(g->step_v[row], static_cast<int32_t>((int64_t{e.right_v} - e.left_v) / length)) << "row " << row;
    }
  }
}

TEST(GeometryTest, SineTablesHold2048Entries) {
  EXPECT_DOUBLE_EQ(SineTable()[512], 1.0);
  EXPECT_DOUBLE_EQ(CosineTable()[0], 1.0);
  EXPECT_NEAR(SineTable()[1024], 0.0, 1e-15);
}

}  // namespace
}  // namespace vm
