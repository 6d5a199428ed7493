// The frame passes: drawing order, the start entry behind an opaque cover
// (no clear, nothing behind drawn), the top and bottom shrinking of the
// dirty rectangle, the deletion of disused objects in the update pass, and
// the waiting icon's advance.
#include <gtest/gtest.h>

#include <vector>

#include "render/frame.h"
#include "scene/scene_draw.h"
#include "scene/waiting_icon.h"
#include "scene_fixture.h"

namespace vm::testing {
namespace {

// Drives the update and draw passes by hand, one frame at a time, and checks them through pixels
// read back from the frame, draws counted in g_behind_draws and the rectangles the present hook
// collects in g_presented. Scene objects are made with script commands, and where they are to be
// drawn StartClocks comes before the frame. A test that needs an exact dirty area empties the
// rectangle and then invalidates its own, and FillFrame's marker colour shows which pixels a pass
// left alone. The counters and hooks are global, so SetUp sets them anew for each test.
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kGreen = 0xFF008000u;  // GREEN is the web colour
constexpr uint32_t kMarker = 0x12345678u;

int g_behind_draws = 0;
int CountDraw(SceneObject*) {
  ++g_behind_draws;
  return 1;
}

std::vector<DirtyRect> g_presented;
// The rectangle is copied during the call, so emptying or changing it afterwards cannot alter what
// the tests compare.
void RecordPresent(const FrameView&, DirtyRect* dirty) { g_presented.push_back(*dirty); }

class RenderPassTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    g_behind_draws = 0;
    g_presented.clear();
    SetPresentHook(RecordPresent);
    SetFrameIntervalHook(nullptr);
  }
  void TearDown() override {
    // The hook is global and would go on recording frames drawn by tests of other fixtures if it
    // stayed installed.
    SetPresentHook(nullptr);
    SceneTest::TearDown();
  }
  // One frame of the render thread.
  static bool Frame() {
    // Updating comes first, so disused objects are gone and the icon has advanced before anything
    // is drawn. The result is false when the draw pass found nothing to draw.
    UpdateAllObjects();
    return DrawAllObjects();
  }
  static void FillFrame(uint32_t value) {
    FrameView f = AcquireFrame();
    // Rows are stride pixels apart, which need not equal the width, so each index is built from
    // the stride and only the visible pixels are written.
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) f.pixels[static_cast<size_t>(y) * f.stride + x] = value;
  }
  // An object behind everything whose draw slot counts its calls.
  void CountingObject(const char* name) {
    // Priority -5 puts the object behind the others these tests create, and it spans the same 800
    // x 600 as the full covers. Its draw slot is then redirected to a routine that counts and
    // paints nothing, so the count tells whether the pass reached it while the pixels stay as the
    // pass left them.
    Run(std::string("CreateColor(\"") + name + "\", -5, 0, 0, 800, 600, GREEN);");
    class CountingBacklog : public NoBacklogKind {
     public:
      int Draw(SceneObject* object) override { return CountDraw(object); }
    };
    // The draw pass calls this object after the function has returned, so it must have static
    // lifetime.
    static CountingBacklog backlog;
    InstallKinds(nullptr, nullptr, nullptr, &backlog);
    Find(name)->draw_slot() = SlotRoutine::kBacklogDraw;
  }
};

TEST_F(RenderPassTest, EqualPrioritiesDrawInCreationOrderAndARaisedOneComesToTheFront) {
  Run("CreateColor(\"first\", 3, 0, 0, 20, 20, RED);");
  Run("CreateColor(\"second\", 3, 10, 10, 20, 20, BLUE);");
  StartClocks();
  ASSERT_TRUE(Frame());
  // The squares span 0..19 and 10..29 on both axes: (5, 5) lies in the first only, (15, 15) in
  // both and (25, 25) in the second only.
  EXPECT_EQ(Pixel(5, 5), kRed);
  EXPECT_EQ(Pixel(15, 15), kBlue) << "the later one of equal priority is in front";

  // The field is written directly, so the list still has its old order until the next insertion.
  // The object inserted for that purpose lies far from the sampled pixels.
  Find("first")->priority = 4;
  Run("CreateColor(\"elsewhere\", 0, 700, 500, 4, 4, GREEN);");  // an insertion re-sorts
  StartClocks();
  ASSERT_TRUE(Frame());
  EXPECT_EQ(Pixel(15, 15), kRed) << "priority + 1 draws in front at the next pass";
  EXPECT_EQ(Pixel(25, 25), kBlue);
  // The list runs from back to front, here by priorities 0, 3 and 4.
  const DrawList& list = FamilyList(kSceneFamily);
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_STREQ(list.entries[0]->name, "elsewhere");
  EXPECT_STREQ(list.entries[1]->name, "second");
  EXPECT_STREQ(list.entries[2]->name, "first");
}

TEST_F(RenderPassTest, AnOpaqueCoverHidesWhatIsBehindAndTheFrameIsNotCleared) {
  CountingObject("behind");
  Run("CreateTexture(\"soft\", 0, 0, 0, \"" + SolidFile("soft.vmsi", 800, 600, 0x80FF0000u) + "\");");
  Run("CreateColor(\"cover\", 1, 0, 0, 800, 600, BLUE);");
  StartClocks();
  FillFrame(kMarker);
  // Whatever the rectangle already holds is dropped, so this frame works on exactly columns
  // 100..149 and rows 100..139.
  EmptyDirtyRect();
  InvalidateRect(100, 100, 50, 40);
  ASSERT_TRUE(Frame());
  EXPECT_EQ(g_behind_draws, 0);
  // The sorted entries are "behind" (-5), "soft" (0) and "cover" (1). The translucent "soft"
  // cannot be the start, so drawing begins at index 2.
  EXPECT_EQ(FamilyList(kSceneFamily).cached_first, 2);
  EXPECT_EQ(Pixel(120, 120), kBlue);
  EXPECT_EQ(Pixel(10, 10), kMarker) << "outside the dirty rectangle the frame keeps what it had";
  ASSERT_EQ(g_presented.size(), 1u);
  EXPECT_EQ(g_presented[0].left, 100);
  EXPECT_EQ(g_presented[0].bottom, 140);

  // Cases in which the front picture hides nothing: everything is drawn
  // from a cleared frame.
  struct Case {
    const char* what;
    const char* command;
  } cases[] = {
      {"translucent", "CreateTexture(\"cover\", 1, 0, 0, \"soft.vmsi\");"},
      {"smaller than the dirty rectangle", "CreateColor(\"cover\", 1, 100, 100, 40, 40, BLUE);"},
      {"moved off the rectangle", "CreateColor(\"cover\", 1, 200, 0, 800, 600, BLUE);"},
  };
  // The small cover reaches columns 100..139 of a rectangle that runs to 149, and the moved one
  // starts at column 200, so neither fills the dirty area. The translucent one fills it but lets
  // what is behind show through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run("Delete(\"cover\");");
    std::string command = c.command;
    // The table holds the bare file name because the test directory is known only at run time. The
    // 9 is the length of "soft.vmsi"; commands without that name run unchanged.
    if (command.find("soft.vmsi") != std::string::npos) command.replace(command.find("soft.vmsi"), 9, dir_ + "/soft.vmsi");
    Run(command);
    StartClocks();
    g_behind_draws = 0;
    FillFrame(kMarker);
    EmptyDirtyRect();
    InvalidateRect(100, 100, 50, 40);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(g_behind_draws, 1);
    // This pixel is outside the dirty rectangle, so the clear reaches the whole frame, while
    // nothing is painted there afterwards.
    EXPECT_EQ(Pixel(10, 10), 0u) << "cleared first";
  }
}

TEST_F(RenderPassTest, PicturesCoveringTheTopOrBottomShrinkTheRectangleForThoseBehind) {
  Run("CreateColor(\"back\", 0, 0, 0, 800, 600, RED);");
  Run("CreateColor(\"top\", 1, 0, 0, 800, 200, BLUE);");
  Run("CreateColor(\"bottom\", 2, 0, 450, 800, 150, GREEN);");
  CountingObject("hidden");
  StartClocks();
  FillFrame(kMarker);
  EmptyDirtyRect();
  InvalidateRect(0, 100, 800, 400);  // rows 100 .. 500
  ASSERT_TRUE(Frame());
  const DrawList& list = FamilyList(kSceneFamily);
  EXPECT_STREQ(list.entries[static_cast<size_t>(list.cached_first)]->name, "back");
  // The top picture covers rows 0..199 and so takes rows 100..199 off the dirty rows 100..499. The
  // bottom one starts at row 450 and takes the last 50. Rows 200..449 remain, "back" covers them
  // opaquely, and drawing therefore starts there and never reaches "hidden".
  EXPECT_EQ(Find("top")->dirty_top_shrink, 100);
  EXPECT_EQ(Find("bottom")->dirty_bottom_shrink, 50);
  EXPECT_EQ(Find("back")->dirty_top_shrink + Find("back")->dirty_bottom_shrink, 0);
  EXPECT_EQ(g_behind_draws, 0);
  EXPECT_EQ(Pixel(5, 150), kBlue);
  EXPECT_EQ(Pixel(5, 300), kRed);
  EXPECT_EQ(Pixel(5, 470), kGreen);
  EXPECT_EQ(Pixel(5, 50), kMarker);
  EXPECT_EQ(Pixel(5, 550), kMarker);
  ASSERT_EQ(g_presented.size(), 1u);
  EXPECT_EQ(g_presented[0].top, 100) << "the whole rectangle is presented";
  EXPECT_EQ(g_presented[0].bottom, 500);

  // A picture that covers the middle only shrinks nothing.
  Run("Delete(\"bottom\");");
  // Rows 250..349 lie strictly inside the dirty rows. Taking them out would leave two separate
  // pieces, which one rectangle cannot express.
  Run("CreateColor(\"middle\", 2, 0, 250, 800, 100, GREEN);");
  StartClocks();
  EmptyDirtyRect();
  InvalidateRect(0, 100, 800, 400);
  ASSERT_TRUE(Frame());
  EXPECT_EQ(Find("middle")->dirty_top_shrink + Find("middle")->dirty_bottom_shrink, 0);
  EXPECT_EQ(Pixel(5, 300), kGreen);
  EXPECT_EQ(Pixel(5, 400), kRed);
}

TEST_F(RenderPassTest, AFrameWithNothingChangedDrawsNothing) {
  Run("CreateColor(\"a\", 0, 0, 0, 20, 20, RED);");
  StartClocks();
  ASSERT_TRUE(Frame());
  // The marker overwrites the square just drawn, so a second draw or a clear would show at (5, 5).
  FillFrame(kMarker);
  EXPECT_FALSE(Frame());
  EXPECT_EQ(Pixel(5, 5), kMarker);
  EXPECT_EQ(g_presented.size(), 1u);
}

TEST_F(RenderPassTest, DisusedObjectsAtRestAreDeletedInTheUpdatePass) {
  Run("CreateColor(\"a\", 0, 0, 0, 20, 20, RED);");
  Run("CreateColor(\"b\", 0, 0, 0, 20, 20, RED);");
  Run("CreateColor(\"b/child\", 0, 0, 0, 20, 20, RED);");
  Run("CreateColor(\"kept\", 0, 0, 0, 20, 20, RED);");
  Run("CreateColor(\"locked\", 0, 0, 0, 20, 20, RED);");
  Find("a")->disused = 1;
  Find("b")->disused = 1;
  Find("locked")->disused = 1;
  Find("locked")->locked = 1;
  // A single update pass, with no draw, has to remove both marked objects. "b/child" is not marked
  // itself and goes because its parent does, which leaves "kept" and "locked" in the list.
  UpdateAllObjects();
  EXPECT_EQ(Find("a"), nullptr);
  EXPECT_EQ(Find("b"), nullptr);
  EXPECT_EQ(Find("b/child"), nullptr);
  EXPECT_NE(Find("kept"), nullptr);
  EXPECT_NE(Find("locked"), nullptr) << "a locked object stays, and the pass does not stall on it";
  EXPECT_EQ(FamilyList(kSceneFamily).entries.size(), 2u);
}

// The icon fades in by 16 every frame, whatever its series, and then
// changes picture every eight frames; a series of one picture ends up fully
// shown and needs no further frames.
TEST_F(RenderPassTest, TheWaitingIconFadesInFrameByFrameThenChangesPictureEveryEightFrames) {
  // The icon is handed raw pointers, so these owners have to outlive its use of the pictures.
  SurfacePtr pictures[2] = {SurfaceFromColour(8, 8, kRed, 255), SurfaceFromColour(8, 8, kBlue, 255)};
  Surface* series[2] = {pictures[0].get(), pictures[1].get()};
  SetWaitingIconPosition(kSceneFamily, 40, 30);
  ShowWaitingIcon(kSceneFamily, series);
  EXPECT_TRUE(WaitingIconAnimating(kSceneFamily));
  EmptyDirtyRect();
  ClearFrame();
  std::vector<int> drawn_frames;
  for (int frame = 0; frame < 3; ++frame) {
    if (Frame()) drawn_frames.push_back(frame);
  }
  const WaitingIcon& icon = WaitingIconOf(kSceneFamily);
  // Three frames at 16 each give 48, and the first picture is still the one shown.
  EXPECT_EQ(icon.alpha, 48);
  EXPECT_EQ(icon.last_shown, 0);
  // At alpha 48 the red picture is blended over black (255 * 48 / 256),
  // clipped to itself.
  EXPECT_EQ(Pixel(43, 33) & 0x00FFFFFFu, uint32_t{(255 * 48) >> 8} << 16);
  // The icon starts at column 40 and is 8 wide, so column 48 is the first one outside it.
  EXPECT_EQ(Pixel(48, 33), 0u);
  for (int frame = 3; frame < 30; ++frame) {
    if (Frame()) drawn_frames.push_back(frame);
  }
  // Frames 0 to 15 are drawn for the fade: sixteen steps of 16 make 256, held at 255. After that
  // only the picture changes at frames 16 and 24 need drawing; the next would be 32, past the end
  // of the loop.
  EXPECT_EQ(drawn_frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24}));
  EXPECT_EQ(icon.alpha, 255);
  EXPECT_FALSE(WaitingIconFading(kSceneFamily));
  EXPECT_TRUE(WaitingIconAnimating(kSceneFamily)) << "a series of two goes on cycling";
  HideWaitingIcon(kSceneFamily);
  EXPECT_FALSE(WaitingIconAnimating(kSceneFamily));
  EXPECT_FALSE(GetDirtyRect().IsEmpty()) << "hiding invalidates the shown picture";

  SurfacePtr single = SurfaceFromColour(8, 8, kRed, 255);
  Surface* one[1] = {single.get()};
  ShowWaitingIcon(kSceneFamily, one);
  // Showing the icon again starts the fade from zero, so it takes the full sixteen frames even
  // though the alpha had reached 255 before. The reference taken earlier still reads the current
  // icon.
  for (int frame = 0; frame < 16; ++frame) EXPECT_TRUE(Frame()) << frame;
  EXPECT_EQ(icon.alpha, 255) << "one picture becomes fully visible too";
  EXPECT_EQ(Pixel(43, 33) & 0x00FFFFFFu, 0xFF0000u);
  EXPECT_FALSE(WaitingIconAnimating(kSceneFamily));
  EXPECT_FALSE(Frame()) << "then it needs no frames";
  HideWaitingIcon(kSceneFamily);
}

}  // namespace
}  // namespace vm::testing
