/*
 * Checks the scaling of the frame to the screen, first with fixed numbers and then by comparing
 * implementations. The scalar scalers are held to worked pixel values, and CompareWithScalar then
 * uses them as the reference for the SSE2 and AVX2 ones. Each scaler reads a ScalerJob, which
 * names the frame, the target with its sizes, and the dirty rectangle to redraw. Source buffers
 * carry two zero rows below the frame, because bilinear scaling blends the last row with the one
 * under it.
 */
#include "render/screen_scaler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/system.h"

namespace vm {
namespace {

TEST(ScreenScaler, FullScreenTargetIsTheLargest4By3Area) {
  // The shorter side decides: 1366 x 768 gives 768 * 4 / 3 = 1024 columns, while 1280 x 1024 is
  // limited by its width to 1280 * 3 / 4 = 960 rows. Fractions are dropped, 2133.3 becoming 2133.
  struct Case {
    int dw, dh, w, h;
  } cases[] = {{1920, 1080, 1440, 1080}, {1280, 1024, 1280, 960}, {1024, 768, 1024, 768},
               {800, 600, 800, 600},     {2560, 1600, 2133, 1600}, {1366, 768, 1024, 768}};
  for (const Case& c : cases) {
    Rect r = FullScreenTarget(c.dw, c.dh);
    EXPECT_EQ(r.Width(), c.w) << c.dw << "x" << c.dh;
    EXPECT_EQ(r.Height(), c.h) << c.dw << "x" << c.dh;
  }
}

struct Frame {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kFrameWidth * (kFrameHeight + 2), 0);
};

TEST(ScreenScaler, WhiteScaledBilinearlyLosesTwoStepsAndZeroRowsDarkenTheLastRow) {
  Frame f;
  std::fill(f.pixels.begin(), f.pixels.begin() + kFrameWidth * kFrameHeight, 0xFFFFFFFFu);
  std::vector<uint32_t> out(1600 * 1200, 0);
  ScalerJob job{f.pixels.data(), out.data(), 1600, 1600, 1200, Rect{0, 0, 800, 600}};
  // The white pixel goes 255 * 255 >> 8 = 254, then 254 * 255 >> 8 = 253, which is 0xFD in each
  // channel.
  ScaleBilinearScalar(job);
  // Weights 255 - f and f, truncated after each of the two passes: white
  // with both fractions 0 comes out as 253.
  EXPECT_EQ(out[0], 0xFDFDFDFDu);
  // The last target row is halfway into the zero row below the frame:
  // (255 x 127) >> 8 = 126 down, then (126 x 255) >> 8 = 125 across.
  EXPECT_EQ(out[1199 * 1600 + 10], 0x7D7D7D7Du);
}

TEST(ScreenScaler, NearestAtOneToOneCopiesTheDirtyRectangle) {
  Frame f;
  // The multiplier is odd, so all pixels differ and a copy from the wrong place cannot pass.
  for (size_t i = 0; i < kFrameWidth * kFrameHeight; ++i) f.pixels[i] = static_cast<uint32_t>(i * 2654435761u);
  std::vector<uint32_t> out(800 * 600, 0);
  // Right and bottom are exclusive: column 109 and row 69 are the last ones written.
  ScalerJob job{f.pixels.data(), out.data(), 800, 800, 600, Rect{10, 20, 110, 70}};
  ScaleNearestScalar(job);
  EXPECT_EQ(out[20 * 800 + 10], f.pixels[20 * 800 + 10]);
  EXPECT_EQ(out[69 * 800 + 109], f.pixels[69 * 800 + 109]);
  EXPECT_EQ(out[70 * 800 + 109], 0u);  // outside the rectangle
  EXPECT_EQ(out[20 * 800 + 110], 0u);
}

using Scaler = void (*)(const ScalerJob&);

void CompareWithScalar(Scaler reference, Scaler candidate, const char* name) {
  std::mt19937 rng(1234);
  Frame f;
  for (size_t i = 0; i < kFrameWidth * kFrameHeight; ++i) f.pixels[i] = rng();
  const int sizes[][2] = {{1440, 1080}, {1280, 960}, {1024, 768}, {800, 600}, {2133, 1600}, {640, 480}, {1003, 752}};
  for (auto [w, h] : sizes) {
    for (int round = 0; round < 20; ++round) {
      Rect d;
      d.left = static_cast<int>(rng() % 800);
      // The edges always enclose at least one pixel and stay within 800 x 600.
      d.top = static_cast<int>(rng() % 600);
      d.right = d.left + 1 + static_cast<int>(rng() % (800 - d.left));
      d.bottom = d.top + 1 + static_cast<int>(rng() % (600 - d.top));
      // The first round covers the whole frame. The random numbers are still drawn, so the later
      // rounds do not depend on it.
      if (round == 0) d = Rect{0, 0, 800, 600};
      // Both targets start with the same filler, so a write outside the dirty area by just one
      // scaler makes them differ.
      std::vector<uint32_t> a(static_cast<size_t>(w) * h, 0x12345678u), b = a;
      ScalerJob ja{f.pixels.data(), a.data(), w, w, h, d}, jb = ja;
      // The copied job still points at the first target; without this line the candidate would
      // draw over the reference's result.
      jb.target = b.data();
      reference(ja);
      candidate(jb);
      ASSERT_EQ(a, b) << name << " at " << w << "x" << h << " dirty " << d.left << "," << d.top << "-" << d.right
                      << "," << d.bottom;
    }
  }
}

TEST(ScreenScaler, SimdVariantsMatchTheScalarReference) {
  CpuFeatures cpu = DetectCpuFeatures();
  if (!cpu.sse2) GTEST_SKIP() << "no SSE2 on this processor";
  CompareWithScalar(ScaleNearestScalar, ScaleNearestSse2, "nearest sse2");
  CompareWithScalar(ScaleBilinearScalar, ScaleBilinearSse2, "bilinear sse2");
  // The SSE2 comparisons have run by now, so this skip drops only the AVX2 ones.
  if (!cpu.avx2) GTEST_SKIP() << "no AVX2 on this processor (SSE2 checked)";
  CompareWithScalar(ScaleNearestScalar, ScaleNearestAvx2, "nearest avx2");
  CompareWithScalar(ScaleBilinearScalar, ScaleBilinearAvx2, "bilinear avx2");
}

}  // namespace
}  // namespace vm
