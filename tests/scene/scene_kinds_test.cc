// The kinds and their Create commands: placement keywords and units, the
// rebuilt command, pictures drawn into the frame, clips, frames, colour
// planes, cameras, masks, scrollbars and the refusals that delete the
// half-made object.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "scene/scene_buttons.h"
#include "scene/scene_fixture.h"
#include "scene/scene_layout.h"

namespace vm::testing {
namespace {

class SceneKindsTest : public SceneTest {};

TEST_F(SceneKindsTest, PlacementKeywordsAndUnits) {
  // A 100 x 50 plane (width a multiple of 4) on the screen, then inside a
  // 200 x 100 window at (300, 200) that cascades.
  Run("CreateWindow(\"w\", 0, 300, 200, 200, 100, TRUE);");
  struct Case {
    const char* parent;
    const char* x;
    const char* y;
    int ex, ey;
  };
  const Case cases[] = {
      {"", "OUTRIGHT", "OUTBOTTOM", 900, 650},
      {"", "CENTER", "MIDDLE", 350, 275},
      {"", "INLEFT", "INTOP", 0, 0},
      {"", "INRIGHT", "INBOTTOM", 700, 550},
      {"", "OUTLEFT", "OUTTOP", -100, -50},
      {"", "ONLEFT", "ONTOP", -50, -25},
      {"", "ONRIGHT", "ONBOTTOM", 750, 575},
      {"", "inherit", "inherit", 350, 275},   // upper-cased first
      {"", "CENTER ", "MIDDLE\t", 350, 275},  // a keyword may be followed by a blank
      {"", "12", "-7", 12, -7},
      {"", "@12P", "@10%", 12, 60},
      {"", "#0P", "#50%", 350, 575},
      {"", "#-10p", "#0%", 340, 275},
      {"w/", "10", "20", 310, 220},
      {"w/", "@10", "@-5", 310, 195},
      {"w/", "INLEFT", "INTOP", 300, 200},
      {"w/", "INRIGHT", "INBOTTOM", 100, 50},
      {"w/", "OUTRIGHT", "OUTBOTTOM", 300, 150},
      {"w/", "@12P", "@50%", 312, 500},
      {"w/", "INHERIT", "INHERIT", 350, 225},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.parent) + "p";
    Run("CreateColor(\"" + name + "\", 0, " + c.x + ", " + c.y + ", 100, 50, RED);");
    SceneObject* o = Find(name.c_str());
    ASSERT_NE(o, nullptr) << c.x << " " << c.y;
    EXPECT_EQ(o->x, c.ex) << c.parent << c.x;
    EXPECT_EQ(o->y, c.ey) << c.parent << c.y;
  }
  // Invalid forms create nothing.
  for (const char* bad : {"LEFT", "@12Q", "@", "#12", "12px", "CENTERED", ""}) {
    Run(std::string("CreateColor(\"bad\", 0, ") + bad + ", 0, 100, 50, RED);");
    EXPECT_EQ(Find("bad"), nullptr) << bad;
  }
  // '#' forms need a picture.
  Run("CreateWindow(\"nopic\", 0, #0P, 0, 10, 10);");
  EXPECT_EQ(Find("nopic"), nullptr);
}

// Script numbers reach the ends of int; what placement makes of them stops
// there instead of overflowing.
TEST_F(SceneKindsTest, PlacementSaturatesAtTheEndsOfInt) {
  Run("CreateWindow(\"w\", 0, 300, 200, 200, 100, TRUE);");
  struct Case {
    const char* name;
    const char* x;
    const char* y;
    int ex, ey;
  } const cases[] = {
      {"c", "CENTER", "#2147483647%", 380, INT_MAX},
      {"d", "#-2147483648%", "#2147483647P", INT_MIN + 380, INT_MAX},  // the percentage stops, then moves
      {"e", "@2147483647%", "@-2147483648%", INT_MAX, INT_MIN},
      {"w/f", "2147483647", "-2147483648", INT_MAX, INT_MIN + 200},
      {"w/g", "@2147483647", "@2147483647P", INT_MAX, INT_MAX},
  };
  for (const Case& c : cases) {
    Run(std::string("CreateColor(\"") + c.name + "\", 0, " + c.x + ", " + c.y + ", 40, 20, RED);");
    SceneObject* o = Find(c.name);
    ASSERT_NE(o, nullptr) << c.name;
    EXPECT_EQ(o->x, c.ex) << c.name << " " << c.x;
    EXPECT_EQ(o->y, c.ey) << c.name << " " << c.y;
  }
  // A window at the ends of int clips its children without overflowing.
  Run("CreateWindow(\"far\", 0, 2147483647, -2147483648, 200, 100, TRUE);");
  Run("CreateColor(\"far/x\", 0, INRIGHT, @2147483647P, 40, 20, RED);");
  ASSERT_NE(Find("far/x"), nullptr);
  // Drawing them is as safe: all lie far off the screen.
  Draw();
  EXPECT_EQ(Pixel(400, 300), Pixel(0, 0));
}

TEST_F(SceneKindsTest, CreateCommandsRebuildTheirTextAndKeepTheBasePath) {
  ASSERT_TRUE(SetVariableNumber("$px", 40));
  Run("CreateName(\"scene\");");
  std::snprintf(block_.object_prefix, sizeof block_.object_prefix, "scene");
  Run("CreateColor( \"c\", 2, $px, 10, 8, 8, RED);");
  SceneObject* c = Find("scene/c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->create_command, "CreateColor(\"c\",2,40,10,8,8,RED);");
  EXPECT_EQ(c->base_path, "scene");
  EXPECT_EQ(c->priority, 2);
  EXPECT_EQ(c->x, 40);
}

TEST_F(SceneKindsTest, PicturesAreDrawnInPriorityThenCreationOrderOnceTheClocksRun) {
  Run("CreateColor(\"back\", 0, 0, 0, 20, 20, RED);");
  Run("CreateColor(\"front\", 0, 10, 10, 20, 20, BLUE);");
  RedrawAll();
  EXPECT_EQ(Pixel(5, 5), 0u) << "no clock has run yet";
  Draw();
  EXPECT_EQ(Pixel(5, 5), 0xFFFF0000u);
  EXPECT_EQ(Pixel(15, 15), 0xFF0000FFu);
  Run("CreateColor(\"back\", 1, 0, 0, 20, 20, RED);");
  Draw();
  EXPECT_EQ(Pixel(15, 15), 0xFFFF0000u) << "priority 1 draws in front";
  // The colour name and the hash form make the same plane.
  Run("CreateColor(\"hash\", 5, 100, 100, 4, 4, #FF0000);");
  Draw();
  EXPECT_EQ(Pixel(101, 101), 0xFFFF0000u);
}

TEST_F(SceneKindsTest, TexturesComeFromFilesOrFromOtherObjectsPictures) {
  const std::string file = PictureFile("grad.vmf", 4, 2, [](int x, int y) { return 0xFF000000u | (x << 8) | y; });
  Run("CreateTexture(\"t\", 0, 10, 10, \"" + file + "\");");
  Run("CreateTexture(\"copy\", 0, 20, 10, \"t\");");
  Run("CreateTexture(\"missing\", 0, 0, 0, \"" + dir_ + "/none.png\");");
  EXPECT_EQ(Find("missing"), nullptr);
  Draw();
  EXPECT_EQ(Pixel(13, 11), 0xFF000301u);
  EXPECT_EQ(Pixel(23, 11), 0xFF000301u);
  EXPECT_EQ(Find("copy")->surface->picture, Find("t")->surface->picture);

  Run("CreateClipTexture(\"clip\", 0, 50, 50, 1, 1, 2, 1, \"" + file + "\");");
  SceneObject* clip = Find("clip");
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->SurfaceWidth(), 2);
  Draw();
  EXPECT_EQ(Pixel(50, 50), 0xFF000101u);
  EXPECT_EQ(Pixel(51, 50), 0xFF000201u);
  for (const char* rect : {"3, 0, 2, 1", "0, 0, 4, 3", "-1, 0, 2, 1", "0, 0, 0, 1"}) {
    Run(std::string("CreateClipTexture(\"bad\", 0, 0, 0, ") + rect + ", \"" + file + "\");");
    EXPECT_EQ(Find("bad"), nullptr) << rect;
  }
}

// Objects loading one file share one decoding, each with a record of its
// own: a filter unshares the one it changes, a rewritten file is decoded
// afresh, and a borrower still forgets the picture of its deleted lender.
TEST_F(SceneKindsTest, LoadsOfOneFileShareTheirPixelsUntilOneIsWritten) {
  const std::string file = PictureFile("share.vmf", 4, 2, [](int x, int y) { return 0xFF000000u | (x << 8) | y; });
  Run("CreateTexture(\"a\", 0, 0, 0, \"" + file + "\");");
  Run("CreateTexture(\"b\", 0, 10, 0, \"" + file + "\");");
  Picture* a = Find("a")->surface->picture;
  Picture* b = Find("b")->surface->picture;
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->pixels, b->pixels);
  EXPECT_TRUE(a->SharesPixels());

  Run("SetTone(\"a\", NegaPosi);");
  EXPECT_EQ(Find("a")->surface->picture, a);
  EXPECT_FALSE(a->SharesPixels());
  EXPECT_NE(a->pixels, b->pixels);
  EXPECT_EQ(b->rows[1][3], 0xFF000301u);
  EXPECT_NE(a->rows[1][3], 0xFF000301u);
  Draw();
  EXPECT_EQ(Pixel(13, 1), 0xFF000301u);

  // The file written anew while a load of it is alive.
  PictureFile("share.vmf", 4, 2, [](int, int) { return 0xFF00FF00u; });
  Run("CreateTexture(\"c\", 0, 20, 0, \"" + file + "\");");
  Picture* c = Find("c")->surface->picture;
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->pixels, b->pixels);
  EXPECT_EQ(c->rows[1][3], 0xFF00FF00u);

  Run("CreateTexture(\"user\", 0, 30, 0, \"b\");");
  Run("CreateTexture(\"d\", 0, 40, 0, \"" + dir_ + "/share.vmf\");");
  SceneObject* user = Find("user");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->surface->picture, b);
  Run("Delete(\"b\");");
  EXPECT_EQ(user->surface->picture, nullptr);
  EXPECT_EQ(user->valid, 0);
  SceneObject* d = Find("d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->surface->picture->pixels, c->pixels);
  Draw();
  EXPECT_EQ(Pixel(23, 1), 0xFF00FF00u);
  EXPECT_EQ(Pixel(43, 1), 0xFF00FF00u);
}

TEST_F(SceneKindsTest, AFramedPictureCarriesItsMarginAndIsPlacedEightPixelsUpAndLeft) {
  const std::string file = SolidFile("w.vmf", 10, 6, 0xFFFFFFFF);
  Run("CreateFrame(\"f\", 0, 100, 100, \"#000000\", \"" + file + "\");");
  SceneObject* f = Find("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->SurfaceWidth(), 26);
  EXPECT_EQ(f->SurfaceHeight(), 22);
  EXPECT_EQ(f->x, 92);
  EXPECT_EQ(f->y, 92);
  const Picture& p = *f->surface->picture;
  EXPECT_EQ(p.format, kFormatFrame);
  EXPECT_EQ(p.rows[8][8], 0xFFFFFFFFu);   // the picture on top
  // The shadow plane is softened: it reaches beyond its edge at column 4
  // and thins towards the border, whose column is copied from its neighbour.
  EXPECT_EQ(p.rows[11][3] & 0xFFFFFF, 0u);
  EXPECT_GT(p.rows[11][3] >> 24, 0u);
  EXPECT_LT(p.rows[11][3] >> 24, p.rows[11][6] >> 24);
  EXPECT_LE(p.rows[11][6] >> 24, 127u);
  EXPECT_EQ(p.rows[11][0], p.rows[11][1]);
}

TEST_F(SceneKindsTest, ImageHoldersAreNotDrawnAndBadSizesCreateNothing) {
  Run("LoadColor(\"img\", 8, 8, RED);");
  SceneObject* img = Find("img");
  ASSERT_NE(img, nullptr);
  ASSERT_NE(img->image, nullptr);
  EXPECT_EQ(img->surface, nullptr);
  EXPECT_EQ(img->drawn_once, 1);
  Draw();
  EXPECT_EQ(Pixel(1, 1), 0u);
  Run("LoadClipImage(\"part\", 2, 2, 4, 4, \"img\");");
  ASSERT_NE(Find("part"), nullptr);
  EXPECT_EQ(Find("part")->image->width, 4);
  for (const char* line : {"CreateColor(\"x\", 0, 0, 0, 0, 8, RED);", "CreateColor(\"x\", 0, 0, 0, 8a, 8, RED);",
                           "LoadColor(\"x\", -4, 8, RED);", "CreateColor(\"x\", 0, 0, 0, 8, 8);",
                           "LoadClipImage(\"x\", 6, 6, 4, 4, \"img\");", "LoadImage(\"x\", \"nothing.png\");"}) {
    Run(line);
    EXPECT_EQ(Find("x"), nullptr) << line;
  }
}

TEST_F(SceneKindsTest, PicturesUnderACameraTakeItsDepthAndPriority) {
  Run("CreateCamera(\"cam\", 0, 0, 1000);");
  SceneObject* cam = Find("cam");
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->priority, -1);
  EXPECT_EQ(cam->cascade, 0);
  Run("CreateColor(\"cam/c\", 5, 100, 100, 8, 8, RED);");
  SceneObject* c = Find("cam/c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->camera, cam->camera);
  EXPECT_EQ(c->priority, 1005);
  EXPECT_EQ(c->surface->geometry->depth, 5.0);
  Run("CreateCamera(\"bad\", 0, 0, z);");
  EXPECT_EQ(Find("bad"), nullptr);
}

TEST_F(SceneKindsTest, AMaskShowsThePicturesUnderItThroughItsColours) {
  // Left half black (hides), right half blue only.
  const std::string mask =
      PictureFile("mask.vmf", 8, 4, [](int x, int) { return x < 4 ? 0xFF000000u : 0xFF0000FFu; });
  Run("CreateMask(\"m\", 0, 0, 0, \"" + mask + "\", TRUE);");
  Run("CreateColor(\"m/c\", 1, 0, 0, 8, 4, WHITE);");
  SceneObject* m = Find("m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Find("m/c")->mask, m->mask);
  Draw();
  EXPECT_EQ(Pixel(1, 1) & 0xFFFFFF, 0u);
  EXPECT_EQ(Pixel(6, 1) & 0xFFFF00, 0u);  // only blue comes through
  EXPECT_GT(Pixel(6, 1) & 0xFF, 0xF0u);
}

TEST_F(SceneKindsTest, ScrollbarsKeepTheirKnobOnTheTrack) {
  const std::string knob = SolidFile("knob.vmf", 4, 4, 0xFFFFFFFF);
  Run("CreateScrollbar(\"bar\", 0, 100, 50, 200, 50, 500, HORIZONTAL, \"" + knob + "\");");
  SceneObject* bar = Find("bar");
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->control, nullptr);
  EXPECT_EQ(bar->control->points_x.size(), 101u);
  EXPECT_EQ(bar->control->index, 50);
  EXPECT_EQ(bar->x, 150);
  EXPECT_TRUE(bar->control->horizontal);
  for (int slot = 0; slot < kAnimationSlotCount; ++slot) EXPECT_EQ(bar->slots[slot], SlotRoutine::kShow);
  EXPECT_DOUBLE_EQ(ScrollbarValue("bar"), 0.5);
  Run("Request(\"bar\", \"Increment\");");
  EXPECT_EQ(bar->control->index, 51);
  EXPECT_EQ(bar->x, 151);
  Run("Request(\"bar\", \"Prev\");");
  EXPECT_EQ(bar->control->index, 41);
  EXPECT_DOUBLE_EQ(ScrollbarValue("nothing"), 0.0);
  // A track longer than 16000 points is cut.
  Run("CreateScrollbar(\"long\", 0, 0, 0, 40000, 0, 1000, V, \"" + knob + "\");");
  EXPECT_EQ(Find("long")->control->points_x.size(), 16000u);
  EXPECT_EQ(Find("long")->control->index, 15999);
  EXPECT_FALSE(Find("long")->control->horizontal);
}

TEST_F(SceneKindsTest, ChoiceButtonsHaveFourHiddenUnsavedParts) {
  Run("CreateChoice(\"b\");");
  SceneObject* b = Find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->create_command, "CreateChoice(\"b\");");
  const char* parts[] = {"MouseUsual", "MouseOver", "MouseLeave", "MouseClick"};
  SceneObject* c = b->first_child;
  for (const char* part : parts) {
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, part);
    EXPECT_EQ(c->not_saved, 1);
    EXPECT_EQ(c->cascade, 0);
    EXPECT_EQ(c->draw_slot(), SlotRoutine::kHidden);
    c = c->next_sibling;
  }
  EXPECT_EQ(c, nullptr);
  // A name too long for its parts' names makes no button.
  const std::string long_name(120, 'n');
  Run("CreateChoice(\"" + long_name + "\");");
  EXPECT_EQ(Find(long_name.c_str()), nullptr);
}

}  // namespace
}  // namespace vm::testing
