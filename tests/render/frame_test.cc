// The frame buffer, the dirty rectangle and the display's hooks.
#include "render/frame.h"

#include <gtest/gtest.h>

#include "core/engine_state.h"
#include "render_fixtures.h"

namespace vm {
namespace {

// The hooks are plain functions and cannot carry state of their own, so they report through these
// globals, which SetUp resets.
int g_presents = 0;
int g_intervals = 0;
DirtyRect g_presented;

void CountingPresent(const FrameView& frame, DirtyRect* dirty) {
  ++g_presents;
  // Copied before the clamp below, so the tests see the rectangle as EndFrame passed it, 900 wide
  // rather than 800.
  g_presented = *dirty;
  EXPECT_EQ(frame.width, 800);
  EXPECT_EQ(frame.stride, 800);
  dirty->right = std::min(dirty->right, 800);  // a presenter clamps in place
}
void CountingInterval() { ++g_intervals; }

class FrameTest : public ::testing::Test {
 protected:
  // The EndFrame call drops any dirty rectangle or begun frame an earlier test left behind. It
  // also runs the interval hook, so the counters are zeroed again afterwards.
  void SetUp() override {
    g_presents = g_intervals = 0;
    SetPresentHook(CountingPresent);
    SetFrameIntervalHook(CountingInterval);
    EndFrame();
    g_presents = g_intervals = 0;
  }
  void TearDown() override {
    SetPresentHook(nullptr);
    SetFrameIntervalHook(nullptr);
  }
};

TEST_F(FrameTest, InvalidationsGrowTheRectangle) {
  EXPECT_TRUE(GetDirtyRect().IsEmpty());
  InvalidateRect(10, 20, 5, 5);
  DirtyRect r = GetDirtyRect();
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 15);
  EXPECT_EQ(r.bottom, 25);
  // The second rectangle spans -4 to -2 and 22 to 122. The union keeps top 20 and right 15 from
  // the first, and the negative left edge is not clipped.
  InvalidateRect(-4, 22, 2, 100);
  r = GetDirtyRect();
  EXPECT_EQ(r.left, -4);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 15);
  EXPECT_EQ(r.bottom, 122);
}

TEST_F(FrameTest, EndFramePresentsOnlyABegunFrameAndAlwaysPaces) {
  InvalidateRect(0, 0, 900, 10);
  // Without BeginFrame the rectangle is discarded unpresented, but the interval hook still runs.
  EndFrame();  // nothing begun
  EXPECT_EQ(g_presents, 0);
  EXPECT_EQ(g_intervals, 1);
  EXPECT_TRUE(GetDirtyRect().IsEmpty());

  FrameView view;
  DirtyRect dirty;
  InvalidateRect(0, 0, 900, 10);
  BeginFrame(&view, &dirty);
  EXPECT_EQ(dirty.right, 900);
  EXPECT_EQ(view.pixels, AcquireFrame().pixels);
  EndFrame();
  EXPECT_EQ(g_presents, 1);
  EXPECT_EQ(g_presented.right, 900);
  EXPECT_EQ(g_intervals, 2);
  EXPECT_FALSE(FrameBegun());
  EXPECT_TRUE(GetDirtyRect().IsEmpty());
}

TEST_F(FrameTest, ClearFrameZeroesEveryPixelWithTheSpareRows) {
  test::FillFrame(0xFFFFFFFF);
  FrameView f = AcquireFrame();
  // This is the first pixel below the visible rows, set by hand so that the spare area surely
  // holds something to clear.
  f.pixels[kFrameStride * kFrameHeight] = 7;  // a spare row
  ClearFrame();
  for (int i = 0; i < kFrameStride * kFrameRows; ++i) ASSERT_EQ(f.pixels[i], 0u) << i;
}

int g_redraws = 0;
// Counts the call and draws nothing, so the pattern a test wrote into the frame survives the
// capture.
class CountingRedraw : public NoFrameHost {
 public:
  void RedrawIntoFrame() override { ++g_redraws; }
};

TEST_F(FrameTest, CaptureScreenScalesTheRedrawnFrameOpaque) {
  // Each pixel encodes its own position, as x stays below 4096. The top byte is zero, so the alpha
  // expected later must come from the capture.
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x) test::FrameRow(y)[x] = static_cast<uint32_t>(y << 12 | x);
  g_redraws = 0;
  static CountingRedraw counting;
  InstallFrameHost(&counting);
  PicturePtr full = CaptureScreen(800, 600);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(g_redraws, 1);
  EXPECT_EQ(full->format, kFormatCapture);
  EXPECT_EQ(full->rows[599][799], 0xFF000000u | (599 << 12 | 799));
  PicturePtr small = CaptureScreen(100, 75);
  ASSERT_NE(small, nullptr);
  // 100 x 75 is an eighth of the frame each way, so pixel (1, 1) is taken from (8, 8), not
  // averaged.
  EXPECT_EQ(small->rows[1][1], 0xFF000000u | (8 << 12 | 8));
  EXPECT_EQ(small->rows[74][99], 0xFF000000u | (592 << 12 | 792));
  for (auto [w, h] : {std::pair{801, 600}, {800, 601}, {0, 10}, {10, -1}}) {
    EXPECT_EQ(CaptureScreen(w, h), nullptr) << w << "x" << h;
  }
  // No redraw while a save slot is being restored.
  SetEngineState(kStateRestoring);
  g_redraws = 0;
  EXPECT_NE(CaptureScreen(8, 8), nullptr);
  EXPECT_EQ(g_redraws, 0);
  // Engine state and host are global; both are put back so later tests do not inherit them.
  ResetEngineStateAtStartup();
  InstallFrameHost(nullptr);
}

}  // namespace
}  // namespace vm
