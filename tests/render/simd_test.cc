// Every instruction-set level against the scalar reference, bit for bit:
// each kernel on random rows, then whole span routines on random pictures,
// geometries, alphas, masks, transitions and dirty rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "render/compose.h"
#include "render/compose_kernels.h"
#include "render/simd_level.h"
#include "render_fixtures.h"

namespace vm {
namespace {

using kernels::Kernels;

// The list leaves out the scalar level, which is the reference, and is empty on a processor with
// neither set. The loops over it then do nothing.
std::vector<SimdLevel> FasterLevels() {
  std::vector<SimdLevel> levels;
  for (SimdLevel l : {SimdLevel::kSse2, SimdLevel::kAvx2}) {
    if (SimdLevelSupported(l)) levels.push_back(l);
  }
  return levels;
}

// The SSE2 and AVX2 tables come as pointers and are dereferenced unchecked, so callers pass only
// levels that FasterLevels has found supported.
const Kernels& TableOf(SimdLevel level) {
  return level == SimdLevel::kAvx2 ? *kernels::Avx2Kernels()
         : level == SimdLevel::kSse2 ? *kernels::Sse2Kernels()
                                     : kernels::ScalarKernels();
}

// Pixels that reach every shortcut: runs of transparent and opaque pixels,
// lone ones, and anything in between.
class PixelSource {
 public:
  // The seed fixes the whole sequence, so a failing round comes back on the next run. An extra
  // draw anywhere shifts everything drawn after it.
  explicit PixelSource(uint32_t seed) : rng_(seed) {}
  uint32_t Next() {
    // A run lasts 1 to 12 pixels. Kinds 2 and 3 both end in the default branch, so half of the
    // runs are fully random pixels.
    if (run_ == 0) {
      run_ = Below(12) + 1;
      kind_ = Below(4);
    }
    --run_;
    const uint32_t colour = rng_() & 0xFFFFFF;
    switch (kind_) {
      case 0: return Below(3) == 0 ? colour : 0;  // transparent, sometimes with colour
      case 1: return 0xFF000000u | colour;
      default: return static_cast<uint32_t>(rng_());
    }
  }
  // An eighth of the values are 0, an eighth are black with full alpha, a quarter are white and
  // the rest are random.
  uint32_t Mask() {
    switch (Below(4)) {
      case 0: return Below(2) ? 0 : 0xFF000000u;
      case 1: return 0xFFFFFFFFu;
      default: return static_cast<uint32_t>(rng_());
    }
  }
  uint8_t Weight() { return Below(3) == 0 ? 0 : static_cast<uint8_t>(rng_()); }
  // Gives 0 to n - 1. n must be above 0, since it is the divisor.
  int Below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  int run_ = 0, kind_ = 0;
};

// The opaque additive and subtractive kernels work in blocks of 32 pixels
// with shortcuts for blocks all transparent or all opaque: long runs reach
// them, short calls and odd starts reach the ends. Both the AVX2 kernels and
// the 512-bit ones the AVX2 table takes where the processor has them.
TEST(SimdKernelTest, OpaqueAddAndTakeMatchTheScalarOnes) {
  struct Candidate {
    const char* name;
    // May return null for an operation the set has no kernel for; the loop then passes over it.
    kernels::OpaqueKernel (*get)(int op);
    bool runs;
  };
  const CpuFeatures cpu = DetectCpuFeatures();
  const Candidate candidates[] = {{"avx2", kernels::Avx2OwnOpaque, SimdLevelSupported(SimdLevel::kAvx2)},
                                  {"avx512", kernels::Avx512Opaque, cpu.avx512bw}};
  // Counts the kernels really compared, so that a processor running none of them reports a skip
  // and not a pass.
  int checked = 0;
  for (const Candidate& c : candidates) {
    if (!c.runs) continue;
    SCOPED_TRACE(c.name);
    std::mt19937 rng(91);
    for (int op : {kernels::kAdditive, kernels::kSubtractive}) {
      const kernels::OpaqueKernel kernel = c.get(op);
      if (kernel == nullptr) continue;
      ++checked;
      for (int round = 0; round < 400; ++round) {
        const int n = static_cast<int>(rng() % 300);
        // A start of 0 to 2 pixels moves the span off vector alignment. The buffers hold n + 3
        // pixels, so at least one lies past the end of the span, and comparing whole buffers
        // catches writes on either side.
        const int start = static_cast<int>(rng() % 3);
        std::vector<uint32_t> src(n + 3), dst(n + 3);
        // The index advances in the inner loop, which also stops a run at the end of the buffer.
        for (size_t i = 0; i < src.size();) {
          // Runs of one kind, up to past a whole block.
          const size_t run = 1 + rng() % 80, kind = rng() % 4;
          for (size_t j = 0; j < run && i < src.size(); ++j, ++i) {
            const uint32_t colour = rng() & 0xFFFFFF;
            src[i] = kind == 0 ? (rng() % 3 == 0 ? colour : 0) : kind == 1 ? 0xFF000000u | colour : rng();
          }
        }
        for (auto& p : dst) p = rng() % 4 == 0 ? 0xFFFFFFFFu : rng();  // saturation, too
        std::vector<uint32_t> a = dst, b = dst;
        kernels::ScalarKernels().opaque[op](a.data() + start, src.data() + start, n);
        kernel(b.data() + start, src.data() + start, n);
        ASSERT_EQ(a, b) << "op " << op << " n " << n << " start " << start << " round " << round;
      }
    }
  }
  if (checked == 0) GTEST_SKIP() << "the processor runs neither kernel";
}

TEST(SimdKernelTest, EveryKernelMatchesTheScalarOne) {
  const Kernels& ref = kernels::ScalarKernels();
  for (SimdLevel level : FasterLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    const Kernels& k = TableOf(level);
    // Each level gets a seed of its own and so sees different rows.
    PixelSource gen(1234 + static_cast<int>(level));
    for (int round = 0; round < 3000; ++round) {
      const int n = gen.Below(70);
      // Two pixels more than the kernels are told about: they must come out unchanged, and they
      // keep src[0] valid when n is 0.
      std::vector<uint32_t> src(n + 2), mask(n + 2), dst(n + 2), a, b;
      std::vector<uint8_t> weight(n + 8);
      for (auto& p : src) p = gen.Next();
      for (auto& p : dst) p = gen.Next();
      for (auto& p : mask) p = gen.Mask();
      for (auto& w : weight) w = gen.Weight();
      const int op = gen.Below(3);
      const int alpha = gen.Below(257) - 1;  // -1: opaque for the masked kernel
      const bool source_alpha = gen.Below(2) == 0;
      // Runs one kernel from both tables on equal copies of dst and compares the whole buffers,
      // guard pixels included. The assertion returns only from this lambda, so after a mismatch
      // the remaining checks of the round still run.
      auto check = [&](const char* what, auto&& run) {
        a = dst;
        b = dst;
        run(ref, a.data());
        run(k, b.data());
        ASSERT_EQ(a, b) << what << " op " << op << " n " << n << " alpha " << alpha << " round " << round;
      };
      check("opaque", [&](const Kernels& t, uint32_t* d) { t.opaque[op](d, src.data(), n); });
      check("whole", [&](const Kernels& t, uint32_t* d) { t.whole[op](d, src.data(), n); });
      // This kernel has no opaque marker, so the -1 meant for the masked one is replaced by 0.
      check("translucent", [&](const Kernels& t, uint32_t* d) {
        t.translucent[op](d, src.data(), n, alpha < 0 ? 0 : alpha, source_alpha);
      });
      check("masked", [&](const Kernels& t, uint32_t* d) {
        t.masked[op](d, src.data(), mask.data(), n, alpha, source_alpha);
      });
      check("weighted", [&](const Kernels& t, uint32_t* d) { t.weighted[op](d, src.data(), weight.data(), n); });
      check("mask merge", [&](const Kernels& t, uint32_t* d) { t.mask_merge(d, src.data(), mask.data(), n); });
      check("glyph", [&](const Kernels& t, uint32_t* d) { t.glyph(d, weight.data(), src[0] & 0xFFFFFF, n); });
      check("fill", [&](const Kernels& t, uint32_t* d) { t.fill(d, src[0], n); });
      // Starting one pixel in leaves a guard at both ends, d[0] and d[n + 1].
      check("clear", [&](const Kernels& t, uint32_t* d) { t.clear(d + 1, n); });
      for (int tone = 0; tone < 4; ++tone) {
        check("tone", [&](const Kernels& t, uint32_t* d) { t.tone[tone](d, n); });
        check("filter", [&](const Kernels& t, uint32_t* d) { t.filter[tone](d, src.data(), n); });
      }
      // Mosaic sums: n pixels cut into runs of a random length, added to
      // sums that already hold something.
      if (n > 0) {
        // The block length is 1 to n, so there is at least one block. With n 10 and length 4 there
        // are two blocks and the last 2 pixels stay out. Each block has four sums, one per
        // channel, and the extra element is a guard.
        const int block = 1 + gen.Below(n);
        const int blocks = n / block;
        std::vector<uint32_t> sa(4 * blocks + 1), sb;
        // Starting values stay below 2^24, so adding a row cannot overflow 32 bits.
        for (auto& v : sa) v = gen.Next() >> 8;
        sb = sa;
        ref.block_sums(src.data(), block, blocks, sa.data());
        k.block_sums(src.data(), block, blocks, sb.data());
        ASSERT_EQ(sa, sb) << "block sums n " << n << " block " << block;
      }
      // Fetches: a source row with a spare pixel (and the slack a picture
      // buffer has behind it), any start and step that stay inside it.
      const int width = n + 1;
      const int32_t du = gen.Below(4) == 0 ? kFixedOne : static_cast<int32_t>(gen.rng()() % (3 * kFixedOne)) + 1;
      // The number of steps that fit from position 0 to the last pixel: for width 11 and a step of
      // 2.0 this is 10 / 2 + 1 = 6, reaching positions 0, 2, up to 10.
      const int out_count = n == 0 ? 0 : static_cast<int>((static_cast<int64_t>(width - 1) << 16) / du) + 1;
      const int count = std::min(out_count, n);
      // The start is drawn from the room the steps leave, so the last position is never past pixel
      // width - 1. In the example above no room is left and u is 0. The product is taken in 64
      // bits because the step can be nearly three pixels.
      const int32_t u = count == 0 ? 0 : static_cast<int32_t>(gen.rng()() % (((width - 1) << 16) - (count - 1) * int64_t{du} + 1));
      std::vector<uint32_t> row0(width + 17), row1(width + 17), fa(count + 1), fb(count + 1);
      for (auto& p : row0) p = gen.Next();
      for (auto& p : row1) p = gen.Next();
      ref.fetch_nearest(fa.data(), row0.data(), u, du, count);
      k.fetch_nearest(fb.data(), row0.data(), u, du, count);
      ASSERT_EQ(fa, fb) << "nearest";
      const int fy = gen.Below(256);
      ref.fetch_bilinear(fa.data(), row0.data(), row1.data(), u, du, fy, count);
      k.fetch_bilinear(fb.data(), row0.data(), row1.data(), u, du, fy, count);
      ASSERT_EQ(fa, fb) << "bilinear";
      // Stepped rows: any start, steps of either sign in both directions,
      // kept inside a small picture (the bilinear one a row above its end).
      const int pw = gen.Below(40) + 2, ph = gen.Below(40) + 3, stride = pw + gen.Below(3);
      // One row and one pixel more than the stepping needs, since bilinear reads the neighbours to
      // the right and below.
      std::vector<uint32_t> picture(static_cast<size_t>(stride) * (ph + 1) + 1);
      for (auto& px : picture) px = gen.Next();
      const int steps = gen.Below(40) + 1;
      // Both the start and the end point are drawn inside the picture, short of the last column
      // and row. Everything between them on the straight line is then inside, too.
      const int32_t su0 = static_cast<int32_t>(gen.rng()() % (static_cast<uint32_t>(pw - 1) << 16));
      const int32_t sv0 = static_cast<int32_t>(gen.rng()() % (static_cast<uint32_t>(ph - 1) << 16));
      const int32_t su1 = static_cast<int32_t>(gen.rng()() % (static_cast<uint32_t>(pw - 1) << 16));
      const int32_t sv1 = static_cast<int32_t>(gen.rng()() % (static_cast<uint32_t>(ph - 1) << 16));
      // The division rounds toward zero, so steps + 1 positions never pass the end point: from 10
      // to 0 in 3 steps gives a step of -3 and positions 10, 7, 4, 1.
      const int32_t sdu = (su1 - su0) / steps, sdv = (sv1 - sv0) / steps;
      std::vector<uint32_t> sa(steps + 1), sb(steps + 1);
      ref.fetch_nearest_stepped(sa.data(), picture.data(), stride, su0, sv0, sdu, sdv, steps + 1);
      k.fetch_nearest_stepped(sb.data(), picture.data(), stride, su0, sv0, sdu, sdv, steps + 1);
      ASSERT_EQ(sa, sb) << "nearest stepped";
      ref.fetch_bilinear_stepped(sa.data(), picture.data(), stride, su0, sv0, sdu, sdv, steps + 1);
      k.fetch_bilinear_stepped(sb.data(), picture.data(), stride, su0, sv0, sdu, sdv, steps + 1);
      ASSERT_EQ(sa, sb) << "bilinear stepped";
    }
  }
}

// Mosaic blocks wider than the 16-bit lanes can gather at once: runs of
// white (the largest sums) and of random pixels, 1 .. 3000 pixels long.
TEST(SimdKernelTest, BlockSumsOfLongRunsMatchTheScalarOnes) {
  const Kernels& ref = kernels::ScalarKernels();
  for (SimdLevel level : FasterLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    const Kernels& k = TableOf(level);
    PixelSource gen(77);
    // The lengths sit on and around powers of two. 257 white pixels sum to 255 * 257 = 65535, the
    // largest value 16 bits hold, so the longer runs must be moved to wider lanes in time.
    for (int block : {1, 3, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 3000}) {
      for (bool white : {true, false}) {
        // Two blocks in a row make the second one start wherever the first ends, unaligned for odd
        // lengths, and show whether sums leak from one block into the next.
        std::vector<uint32_t> row(2 * block);
        for (auto& p : row) p = white ? 0xFFFFFFFFu : gen.Next();
        std::vector<uint32_t> sa(8), sb(8);
        ref.block_sums(row.data(), block, 2, sa.data());
        k.block_sums(row.data(), block, 2, sb.data());
        ASSERT_EQ(sa, sb) << "block " << block << " white " << white;
        if (white) {
          // Checks the reference itself against a known total, so that both kernels cannot be
          // wrong in the same way.
          EXPECT_EQ(sa[0], 255u * block);
        }
      }
    }
  }
}

// One random drawing: a picture placed anywhere (rotated, scaled, clipped),
// with a random routine, alpha, mask and dirty rectangle.
struct Scene {
  PicturePtr picture;
  SurfacePtr surface;
  // The surface may hold a pointer to this member, so a scene moved to another place needs that
  // pointer set again.
  ClipRect clip;
  std::unique_ptr<Mask> mask;
  TransitionState transition;
  // transition.rule points into this vector's storage. Moving the vector keeps that storage, so
  // unlike the clip this pointer survives a move.
  std::vector<uint8_t> rule;
  DirtyRect dirty;
  bool use_transition = false;
};

// Everything random comes from gen, so scenes depend on the order of the draws. The reference
// point, angles and scales are set before ProjectGeometry is called on them.
Scene MakeScene(PixelSource& gen) {
  Scene s;
  const int w = gen.Below(140) + 1, h = gen.Below(100) + 1;
  const uint16_t formats[] = {kFormatPng, kFormatPng, kFormatJpeg, kFormatColour, kFormatTranslucentColour};
  const uint16_t format = formats[gen.Below(5)];
  s.picture = test::MakePicture(w, h, format, [&](int, int) { return gen.Next(); });
  s.surface = SurfaceForPicture(s.picture.get());
  Geometry& g = *s.surface->geometry;
  if (gen.Below(3) == 0) {
    const char* hs[] = {"left", "right", "center", "7"};
    const char* vs[] = {"top", "bottom", "middle", "3"};
    SetReferencePoint(hs[gen.Below(4)], vs[gen.Below(4)], &g, w, h);
  }
  switch (gen.Below(4)) {
    case 0: break;  // unscaled
    case 1: g.scale_x = gen.Below(3000) + 100; g.scale_y = gen.Below(3000) + 100; break;
    case 2: g.angle_z = gen.Below(360); break;
    default:
      g.angle_x = gen.Below(60) - 30;
      g.angle_y = gen.Below(60) - 30;
      g.angle_z = gen.Below(360);
      g.scale_x = gen.Below(2500) + 200;
      g.scale_y = gen.Below(2500) + 200;
  }
  // Positions run from -60 to 839 and from -60 to 639, so pictures hang over every edge or miss
  // the frame entirely.
  ProjectGeometry(nullptr, &g, kGeometryRows, gen.Below(900) - 60, gen.Below(700) - 60);
  const uint32_t modes[] = {kModeNormal, kModeAdditive, kModeSubtractive, kModeSmoothNormal};
  const uint32_t mode = modes[gen.Below(4)];
  // The smoothing flag goes into the surface before the routine is selected, the order test::Place
  // uses as well.
  if (mode == kModeSmoothNormal) s.surface->mode |= kModeSmoothing;
  SelectCompositing(s.surface.get(), mode);
  s.surface->alpha = gen.Below(3) == 0 ? 255 : gen.Below(256);
  if (gen.Below(2) == 0) {
    const int left = gen.Below(800), top = gen.Below(600);
    // Horizontal clip values are stored times 4 and vertical ones as plain rows: a left of 100
    // becomes 400.
    s.clip = ClipRect{left * 4, top, gen.Below(800) * 4, gen.Below(600)};
    s.surface->clip = &s.clip;
  }
  if (gen.Below(3) == 0) {
    s.mask = NewMask();
    uint32_t* m = s.mask->buffer.data();
    // Bands of 37 zero pixels alternate with 148 mixed ones. 800 is not a multiple of their total,
    // 185, so the bands shift from row to row.
    for (int i = 0; i < 800 * 600; ++i) m[i] = (i / 37) % 5 == 0 ? 0 : gen.Mask();
  }
  s.use_transition = gen.Below(4) == 0;
  if (s.use_transition) {
    for (auto& t : s.transition.table) t = gen.Weight();
    if (gen.Below(2) == 0) {
      s.transition.rule_left = gen.Below(400);
      s.transition.rule_top = gen.Below(300);
      s.transition.rule_width = gen.Below(400) + 1;
      s.transition.rule_height = gen.Below(300) + 1;
      // One byte per rule pixel. The vector gets its final size before its address is taken below;
      // resizing it later could leave the pointer dangling.
      s.rule.resize(static_cast<size_t>(s.transition.rule_width) * s.transition.rule_height);
      for (auto& r : s.rule) r = static_cast<uint8_t>(gen.rng()());
      s.transition.rule = s.rule.data();
    }
  }
  if (gen.Below(4) == 0) {
    s.dirty = DirtyRect{0, 0, 800, 600};
  } else {
    // The rectangle may start up to 10 pixels outside the frame and run past its far edges, so the
    // routines have to cut it themselves.
    const int l = gen.Below(820) - 10, t = gen.Below(620) - 10;
    s.dirty = DirtyRect{l, t, l + gen.Below(400), t + gen.Below(300)};
  }
  return s;
}

// Draws the scene over a given start frame, so that two calls differ in nothing but the level. The
// level stays set afterwards, which is why the tests go back to scalar at their end.
std::vector<uint32_t> DrawWith(SimdLevel level, Scene& s, const std::vector<uint32_t>& start) {
  EXPECT_TRUE(SetSimdLevelForTesting(level));
  FrameView f = AcquireFrame();
  std::memcpy(f.pixels, start.data(), start.size() * 4);
  SetDirtyRect(s.dirty);
  if (s.use_transition) {
    ComposeTransition(s.surface.get(), s.mask.get(), &s.transition);
  } else {
    ComposeDefault(s.surface.get(), s.mask.get());
  }
  return std::vector<uint32_t>(f.pixels, f.pixels + start.size());
}

TEST(SimdComposeTest, SpanRoutinesMatchTheScalarOnRandomScenes) {
  const std::vector<SimdLevel> levels = FasterLevels();
  if (levels.empty()) GTEST_SKIP() << "this processor has no SIMD level beyond scalar";
  PixelSource gen(99);
  // Sized for the whole frame buffer, all kFrameRows of it, so that writes outside the drawn area
  // count as differences.
  std::vector<uint32_t> start(static_cast<size_t>(kFrameStride) * kFrameRows);
  for (int round = 0; round < 120; ++round) {
    for (auto& p : start) p = gen.Next();
    Scene scene = MakeScene(gen);
    const std::vector<uint32_t> reference = DrawWith(SimdLevel::kScalar, scene, start);
    for (SimdLevel level : levels) {
      const std::vector<uint32_t> got = DrawWith(level, scene, start);
      ASSERT_TRUE(got == reference) << SimdLevelName(level) << " round " << round << " mode "
                                    << scene.surface->mode << " alpha " << scene.surface->alpha;
    }
  }
  SetSimdLevelForTesting(SimdLevel::kScalar);
}

// A redraw of part of the screen, as the draw pass makes it when little has
// changed, must give there the pixels a redraw of the whole screen gives: an
// opaque background, then random layers (translucent, additive, masked,
// turned, clipped, with pictures whose own alpha mixes 0, 255 and between),
// then each dirty rectangle redrawn alone over a frame whose rectangle was
// scribbled over.
TEST(PartialRedrawTest, AnyDirtyRectangleGivesThePixelsOfAFullRedraw) {
  std::vector<SimdLevel> levels = FasterLevels();
  // The scalar level takes part here, because each level is measured against its own full redraw
  // and not against another level.
  levels.insert(levels.begin(), SimdLevel::kScalar);
  PixelSource gen(2024);
  const size_t frame_pixels = static_cast<size_t>(kFrameStride) * kFrameRows;
  for (int round = 0; round < 12; ++round) {
    // The forced alpha of 255 over the whole frame is what wipes out the scribbles; any
    // see-through pixel would let them into the result.
    PicturePtr back = test::MakePicture(800, 600, kFormatJpeg, [&](int, int) { return 0xFF000000u | gen.Next(); });
    SurfacePtr back_surface = test::Place(back.get(), 0, 0);
    std::vector<Scene> layers(6);
    for (Scene& l : layers) {
      l = MakeScene(gen);
      if (l.surface->clip != nullptr) l.surface->clip = &l.clip;  // the clip moved with the scene
    }
    // The background must come first, since each layer blends with what is already in the frame.
    auto draw_all = [&] {
      ComposeDefault(back_surface.get(), nullptr);
      for (Scene& l : layers) {
        if (l.use_transition) {
          ComposeTransition(l.surface.get(), l.mask.get(), &l.transition);
        } else {
          ComposeDefault(l.surface.get(), l.mask.get());
        }
      }
    };
    for (SimdLevel level : levels) {
      SCOPED_TRACE(testing::Message() << SimdLevelName(level) << " round " << round);
      ASSERT_TRUE(SetSimdLevelForTesting(level));
      FrameView f = AcquireFrame();
      std::fill(f.pixels, f.pixels + frame_pixels, 0u);
      SetDirtyRect(DirtyRect{0, 0, kFrameWidth, kFrameHeight});
      draw_all();
      const std::vector<uint32_t> full(f.pixels, f.pixels + frame_pixels);
      for (int r = 0; r < 40; ++r) {
        // Inclusive edges, as the draw pass keeps them; narrow ones often.
        const int left = gen.Below(800), top = gen.Below(600);
        const int width = gen.Below(2) == 0 ? gen.Below(4) : gen.Below(300);
        // The edges are cut to 799 and 599 because the scribbling loops below write up to and
        // including them. With left 798 and width 3 the right edge is 799; a width of 0 still
        // covers one column.
        const DirtyRect dirty{left, top, std::min(left + width, 799), std::min(top + gen.Below(200), 599)};
        // Only the rectangle is spoiled. The rest of the frame still equals the full redraw, so
        // the comparison catches both pixels left undrawn inside and pixels touched outside.
        for (int y = dirty.top; y <= dirty.bottom; ++y)
          for (int x = dirty.left; x <= dirty.right; ++x) f.pixels[static_cast<size_t>(y) * kFrameStride + x] = gen.Next();
        SetDirtyRect(dirty);
        draw_all();
        // Stops at the first difference, or at frame_pixels when there is none. Dividing by the
        // stride turns the index back into x and y for the message.
        size_t first = 0;
        while (first < frame_pixels && f.pixels[first] == full[first]) ++first;
        ASSERT_EQ(first, frame_pixels) << "dirty " << dirty.left << "," << dirty.top << " - " << dirty.right << ","
                                       << dirty.bottom << ": first difference at x " << first % kFrameStride
                                       << " y " << first / kFrameStride;
      }
    }
  }
  SetSimdLevelForTesting(SimdLevel::kScalar);
}

TEST(SimdComposeTest, MaskBuildsTonesFetchesAndGlyphsMatchTheScalar) {
  const std::vector<SimdLevel> levels = FasterLevels();
  if (levels.empty()) GTEST_SKIP() << "this processor has no SIMD level beyond scalar";
  PixelSource gen(7);
  for (int round = 0; round < 20; ++round) {
    Scene scene = MakeScene(gen);
    std::unique_ptr<Mask> outer = NewMask();
    for (int i = 0; i < 800 * 600; ++i) outer->buffer.data()[i] = gen.Mask();
    std::vector<uint8_t> levels_map(40 * 30);
    for (auto& v : levels_map) v = static_cast<uint8_t>(gen.Below(70));
    DirectGlyph glyph{levels_map.data(), 40, 37, 30, gen.Below(5), gen.Below(5),
                        static_cast<uint32_t>(gen.rng()() & 0xFFFFFF),
                        static_cast<uint32_t>(gen.rng()() & 0xFFFFFF),
                        static_cast<uint32_t>(gen.Below(2) ? 0x1111 : 0x0110)};
    // Offsets from -20 let the glyph stick out over any edge of the frame.
    const int gx = gen.Below(840) - 20, gy = gen.Below(640) - 20;
    // Appends the results of all four routines to one vector in a fixed order, so a single
    // comparison per level covers them all.
    auto run = [&](SimdLevel level) {
      SetSimdLevelForTesting(level);
      std::vector<uint32_t> out;
      std::unique_ptr<Mask> m = NewMask();
      m->surface = scene.surface.get();
      SetDirtyRect(scene.dirty);
      // Below(1) gives 0 on every draw, so the round alone decides: odd rounds build inside the
      // outer mask, even ones without it.
      BuildMaskBuffer(m.get(), gen.Below(1) == 0 && round % 2 ? outer.get() : nullptr);
      out.insert(out.end(), m->buffer.data(), m->buffer.data() + 800 * 600);
      // ApplyTone works in place, so it gets a copy; otherwise the next level would start from a
      // picture already toned.
      PicturePtr copy = AllocatePicture(scene.picture->buffer_width, scene.picture->buffer_height);
      std::memcpy(copy->pixels, scene.picture->pixels, scene.picture->buffer.size() * 4);
      ApplyTone(copy.get(), static_cast<Tone>(round % 4));
      out.insert(out.end(), copy->pixels, copy->pixels + copy->buffer.size());
      // A width of 200 is a multiple of 4 and is not rounded up, so rows and spans agree. Pixels
      // the spans do not reach stay 0.
      PicturePtr target = NewPicture(200, 150, 0, 0);
      FetchSpans(150, target->rows.data(), 200, *scene.surface->geometry, *scene.picture);
      out.insert(out.end(), target->pixels, target->pixels + target->buffer.size());
      // Each level starts from the same grey, since the glyph is blended over what the frame
      // holds.
      test::FillFrame(0x80808080);
      DrawGlyphDirect(gy, gx, glyph);
      FrameView f = AcquireFrame();
      out.insert(out.end(), f.pixels, f.pixels + kFrameStride * kFrameRows);
      return out;
    };
    const std::vector<uint32_t> reference = run(SimdLevel::kScalar);
    for (SimdLevel level : levels) {
      ASSERT_TRUE(run(level) == reference) << SimdLevelName(level) << " round " << round;
    }
  }
  SetSimdLevelForTesting(SimdLevel::kScalar);
}

TEST(SimdLevelTest, ChoiceFollowsTheProcessorAndTheCap) {
  // A default CpuFeatures reports nothing, which leaves the scalar level.
  CpuFeatures none;
  EXPECT_EQ(ChooseSimdLevel(none, nullptr), SimdLevel::kScalar);
  CpuFeatures sse2;
  sse2.x86 = sse2.sse2 = true;
  EXPECT_EQ(ChooseSimdLevel(sse2, "avx2"), SimdLevel::kSse2);  // never above the processor
  CpuFeatures avx2 = sse2;
  avx2.avx2 = true;
  EXPECT_EQ(ChooseSimdLevel(avx2, nullptr), SimdLevel::kAvx2);
  EXPECT_EQ(ChooseSimdLevel(avx2, "sse2"), SimdLevel::kSse2);
  EXPECT_EQ(ChooseSimdLevel(avx2, "scalar"), SimdLevel::kScalar);
  // An unknown cap is ignored, as if none had been given. Names are matched exactly, so the
  // upper-case spelling below is unknown as well.
  EXPECT_EQ(ChooseSimdLevel(avx2, "bogus"), SimdLevel::kAvx2);
  EXPECT_EQ(ParseSimdLevel("avx2"), SimdLevel::kAvx2);
  EXPECT_FALSE(ParseSimdLevel("AVX2").has_value());
  EXPECT_STREQ(SimdLevelName(SimdLevel::kSse2), "sse2");
  // Repeated calls must agree on the level.
  EXPECT_EQ(SelectSimdLevel(), SelectSimdLevel());
}

}  // namespace
}  // namespace vm
