// The display: start-up, the presenters with their clamping, the software
// scalers as presenters, and the pacing of frames.
#include "render/display.h"

#include <gtest/gtest.h>

#include <random>

#include "render/screen_scaler.h"
#include "render/simd_level.h"
#include "window/window_fixture.h"

namespace vm {
namespace {

// Runs the display against a test platform that counts presents and hands back the pixels shown,
// on a clock the tests can read. FillFrame changes the engine's frame without marking anything
// dirty; a test then calls InvalidateRect or enters full screen, and Frame carries the dirty area
// to the screen through MarkFrameBegun and EndFrame. Tests call DisplayInit themselves, after any
// settings it should start with. The forced SIMD level is shared state, so TearDown puts the
// detected one back.
class DisplayTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    InitSystemSettings();
  }
  void TearDown() override {
    SetSimdLevelForTesting(SelectSimdLevel());
    WindowTest::TearDown();
  }
  // The same seed gives the same pixels on every run. Rows are reached through the stride, which
  // need not equal the width.
  void FillFrame(uint32_t seed) {
    std::mt19937 rng(seed);
    FrameView f = AcquireFrame();
    for (int y = 0; y < kFrameHeight; ++y)
      for (int x = 0; x < kFrameWidth; ++x) f.pixels[y * f.stride + x] = rng();
  }
  void Frame() {
    MarkFrameBegun();
    EndFrame();
  }
};

// A plain TEST without the fixture, so no window set-up has run when the display is asked to
// start.
TEST(DisplayWithoutWindows, RefusesToStart) { EXPECT_FALSE(DisplayInit()); }

TEST_F(DisplayTest, StartsWithOneBlackFrameOnTheScreen) {
  // The frame is filled with noise before the start, so the black screen checked below must come
  // from DisplayInit and not from a frame nobody had drawn in.
  FillFrame(1);
  ASSERT_TRUE(DisplayInit());
  EXPECT_TRUE(DisplayInitialized());
  EXPECT_EQ(platform_->PresentCount(), 1u);
  for (uint32_t px : platform_->GrabFrame()) ASSERT_EQ(px, 0u);
  EXPECT_TRUE(GetDirtyRect().IsEmpty());
  EXPECT_EQ(CurrentPresenter(), Presenter::kCopy);
  EXPECT_EQ(DisplayBits(), 32);
  EXPECT_EQ(DisplayFrameRate(), 60);
  DisplayShutdown();
  EXPECT_FALSE(DisplayInitialized());
  // Without the display nothing presents.
  InvalidateRect(0, 0, 10, 10);
  Frame();
  EXPECT_EQ(platform_->PresentCount(), 1u);
}

TEST_F(DisplayTest, PresentersClampTheRectangleAndKeepTheClampedValues) {
  ASSERT_TRUE(DisplayInit());
  FrameView frame = AcquireFrame();
  // PresentFrame writes the clamped rectangle back through its pointer. For 900..950 only the
  // right edge is cut, to 800; left stays at 900, beyond right, and nothing is presented.
  struct Case {
    DirtyRect in, clamped;
    bool presents;
  } cases[] = {
      {{-5, -3, 900, 700}, {0, 0, 800, 600}, true},
      {{10, 20, 30, 40}, {10, 20, 30, 40}, true},
      {{900, 10, 950, 20}, {900, 10, 800, 20}, false},  // wholly right of the screen
      {{-1, -1, -1, -1}, {-1, -1, -1, -1}, false},      // empty: untouched
  };
  for (const Case& c : cases) {
    // Start-up has already presented a frame, so each case looks at the difference.
    uint64_t before = platform_->PresentCount();
    DirtyRect d = c.in;
    PresentFrame(frame, &d);
    EXPECT_EQ(d.left, c.clamped.left);
    EXPECT_EQ(d.top, c.clamped.top);
    EXPECT_EQ(d.right, c.clamped.right);
    EXPECT_EQ(d.bottom, c.clamped.bottom);
    EXPECT_EQ(platform_->PresentCount() - before, c.presents ? 1u : 0u) << c.in.left << "," << c.in.top;
  }
}

TEST_F(DisplayTest, TheCopyTakesOneMoreColumnAndRowThanTheRectangle) {
  ASSERT_TRUE(DisplayInit());
  FillFrame(2);
  // The rectangle spans columns 100 to 110 and rows 50 to 60. The copy includes column 110 and row
  // 60, while column 111, row 61 and row 49 stay black.
  InvalidateRect(100, 50, 10, 10);
  Frame();
  std::vector<uint32_t> shown = platform_->GrabFrame();
  FrameView f = AcquireFrame();
  EXPECT_EQ(shown[60 * 800 + 110], f.pixels[60 * f.stride + 110]);  // right and bottom included
  EXPECT_EQ(shown[61 * 800 + 110], 0u);
  EXPECT_EQ(shown[60 * 800 + 111], 0u);
  EXPECT_EQ(shown[49 * 800 + 100], 0u);
}

TEST_F(DisplayTest, AFrameWithNothingInvalidatedPresentsNothingButIsPaced) {
  ASSERT_TRUE(DisplayInit());
  uint64_t before = platform_->PresentCount();
  // Called only to drop the time counted so far, so that the reading below covers this one frame.
  Slept();
  Frame();
  EXPECT_EQ(platform_->PresentCount(), before);
  EXPECT_EQ(Slept(), 16u);
}

TEST_F(DisplayTest, TheFrameIntervalFollowsTheSpeedFactor) {
  ASSERT_TRUE(DisplayInit());
  // The normal interval of 16 ms is divided by the speed: 16 / 2.0 is 8 and 16 / 0.5 is 32. On the
  // system screen the factor is 1.5 even with skip set, and of its 10.67 ms the clock shows 10
  // whole ones.
  struct Case {
    const char* name;
    int state;
    int skip;
    int play_speed;
    double interval;
    uint32_t waited;  // whole milliseconds
  } cases[] = {
      {"normal play", kStateRunning, 0, 3, 16.0, 16},
      {"system screen", kStateSystemScreen, 1, 3, 16.0 / 1.5, 10},
      {"skipping", kStateRunning, 1, 3, 0.5, 1},  // at least 1 on the virtual clock
      {"play speed 2.0", kStateRunning, 0, 5, 8.0, 8},
      {"play speed 0.5", kStateRunning, 0, 1, 32.0, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetEngineState(c.state);
    Settings().skip = c.skip;
    Settings().play_speed_index = c.play_speed;
    EXPECT_DOUBLE_EQ(FrameIntervalMs(), c.interval);
    WaitFrameInterval();  // the last frame ends now
    Slept();
    WaitFrameInterval();
    EXPECT_EQ(Slept(), c.waited);
  }
  // Time already spent in the frame counts.
  SetEngineState(kStateRunning);
  Settings().skip = 0;
  Settings().play_speed_index = 3;
  WaitFrameInterval();
  // 10 of the 16 ms pass inside the frame, so the wait adds only the remaining 6.
  SleepMs(10);
  Slept();
  WaitFrameInterval();
  EXPECT_EQ(Slept(), 6u);
}

TEST_F(DisplayTest, SoftwareScalersPresentExactlyWhatTheScalarReferenceDraws) {
  Settings().video_aspect_fixed = 3;
  ASSERT_TRUE(DisplayInit());
  FillFrame(3);
  const Rect target = FullScreenTarget(1920, 1080);
  for (int scaler : {2, 3}) {
    for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2}) {
      // A level that cannot be set on this machine is passed over, so the number of comparisons
      // depends on the processor.
      if (!SetSimdLevelForTesting(level)) continue;
      SCOPED_TRACE(std::string(scaler == 2 ? "nearest " : "bilinear ") + SimdLevelName(level));
      // Chosen before full screen is entered, and each pass leaves full screen at its end, so the
      // next scaler and level again redraw the whole picture.
      Settings().video_aspect_fixed = scaler;
      EnterFullScreen();  // invalidates the whole screen
      Frame();
      int w = 0, h = 0;
      std::vector<uint32_t> shown = platform_->GrabScaled(&w, &h);
      ASSERT_EQ(w, target.Width());
      ASSERT_EQ(h, target.Height());
      std::vector<uint32_t> expected(static_cast<size_t>(w) * h, 0);
      // The reference draws the full 800 x 600 frame into a buffer as wide as the target, with w
      // as its stride. The comparison allows no rounding difference between levels.
      ScalerJob job{AcquireFrame().pixels, expected.data(), w, w, h, Rect{0, 0, 800, 600}};
      (scaler == 2 ? ScaleNearestScalar : ScaleBilinearScalar)(job);
      ASSERT_EQ(shown, expected);
      LeaveFullScreen();
    }
  }
}

TEST_F(DisplayTest, TheScalerRedrawsOnlyTheScaledDirtyRectangle) {
  Settings().video_aspect_fixed = 2;
  ASSERT_TRUE(DisplayInit());
  EnterFullScreen();
  Frame();  // all black
  // New noise fills the whole frame but only 8 x 8 pixels are invalidated, so any other pixel that
  // changes on the screen was redrawn without need.
  FillFrame(4);
  InvalidateRect(400, 300, 8, 8);
  Frame();
  int w = 0, h = 0;
  std::vector<uint32_t> shown = platform_->GrabScaled(&w, &h);
  // 400..408 x 300..308 of the frame is 720..734 x 540..554 of 1440 x 1080.
  const uint32_t* f = AcquireFrame().pixels;
  EXPECT_EQ(shown[540 * w + 720], f[300 * 800 + 400]);
  // The scale is 1.8, and the last pixel drawn, 733 x 553, comes from 407 x 307. Right and bottom
  // are exclusive here, so column 734 and row 554 stay black.
  EXPECT_EQ(shown[553 * w + 733], f[307 * 800 + 407]);
  EXPECT_EQ(shown[554 * w + 720], 0u);
  EXPECT_EQ(shown[540 * w + 734], 0u);
  EXPECT_EQ(shown[539 * w + 720], 0u);
}

}  // namespace
}  // namespace vm
