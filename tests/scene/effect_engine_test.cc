// Effects played by the whole engine, headless and in-process: the render
// thread steps them while the script waits, and the presented frame shows
// what each left behind.
#include <gtest/gtest.h>

#include <string>

#include "render/picture.h"
#include "render/pixel_ops.h"
#include "scene/engine_scene_fixture.h"
#include "scene/scene_tree.h"

namespace vm::testing {
namespace {

// Plays effects over a picture whose pixels follow from their coordinates, so the presented frame
// can be checked against computed values. Each test hands script lines to RunScript, which writes
// the picture and the script, starts the engine and returns once it has settled; the test then
// reads pixels from the frame.
uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 7 + y * 13) & 0xFF) | static_cast<uint32_t>((x * 3) & 0xFF) << 8 |
         static_cast<uint32_t>((y * 5) & 0xFF) << 16;
}

class EffectEngineTest : public EngineSceneTest {
 protected:
  // The body runs after the texture "p" exists and before WaitKey, which holds the script so that
  // the last picture stays up to be read.
  void RunScript(const std::string& body) {
    PicturePtr p = AllocatePicture(800, 600);
    p->format = kFormatJpeg;  // opaque
    BuildRowTable(p.get());
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) p->rows[y][x] = Pattern(x, y);
    ASSERT_TRUE(WritePicture(engine_.game_dir() + "/pattern.vmsi", *p));
    engine_.WriteText("start.txt", "// test\nchapter main\n{\n CreateTexture(\"p\", 0, 0, 0, \"pattern.vmsi\");\n" +
                                       body + " WaitKey();\n}\n");
    engine_.Start();
    ASSERT_TRUE(engine_.Settle()) << "the engine did not settle";
  }
  bool FrameIsPattern() {
    const std::vector<uint32_t> f = engine_.Frame();
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x)
        if (f[static_cast<size_t>(y) * 800 + x] != Pattern(x, y)) return false;
    return true;
  }
};

TEST_F(EffectEngineTest, AMosaicStaysOnScreenAfterItsTime) {
  // The wait of 500 outlasts the effect's 300, so the frame shows what remains after it.
  RunScript(" DrawEffect(\"p\", 300, \"Mosaic\", 1000, 1000, NULL);\n Wait(500);\n");
  // Blocks of 60 pixels: one colour across each.
  EXPECT_EQ(Pixel(0, 0), Pixel(59, 59));
  EXPECT_EQ(Pixel(60, 0), Pixel(119, 59));
  EXPECT_NE(Pixel(0, 0), Pixel(60, 0));
}

TEST_F(EffectEngineTest, AWaveAndARippleToZeroLeaveThePlainPicture) {
  // Each wait of 700 outlasts its effect's 400, so the wave is over before the ripple begins.
  RunScript(
      " DrawEffect(\"p\", 400, \"SuperWave\", 300, 0, NULL);\n Wait(700);\n"
      " DrawEffect(\"p\", 400, \"Ripple\", 1000, 0, NULL);\n Wait(700);\n");
  EXPECT_TRUE(FrameIsPattern());
}

TEST_F(EffectEngineTest, RainComesAndGoesAndSepiaRecoloursTheSceneBeneathIt) {
  RunScript(
      " CreateEffect(\"rain\", 5, 0, 0, 800, 600, \"Rain\");\n Wait(300);\n Delete(\"rain\");\n"
      " CreateEffect(\"memory\", 9, 200, 100, 400, 300, \"Sepia\");\n Wait(100);\n");
  // The sepia area starts at 200, 100 and measures 400 by 300, so it covers columns 200 to 599 and
  // rows 100 to 399. Columns 199 and 600 lie just outside and must match the plain picture.
  EXPECT_EQ(Pixel(199, 250), Pattern(199, 250));
  EXPECT_EQ(Pixel(200, 100) & 0xFFFFFF, kernels::PxTone(1, Pattern(200, 100)) & 0xFFFFFF);
  EXPECT_EQ(Pixel(599, 399) & 0xFFFFFF, kernels::PxTone(1, Pattern(599, 399)) & 0xFFFFFF);
  EXPECT_EQ(Pixel(600, 250), Pattern(600, 250));
}

}  // namespace
}  // namespace vm::testing
