// The property commands: shade and tone with their restoration, requests
// and their chain of handlers, Disable, chips, reference points, image
// replacement, composition and the motion trail's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/scene_commands.h"
#include "scene/scene_fixture.h"
#include "core/system_settings.h"

namespace vm::testing {
namespace {

class ScenePropertiesTest : public SceneTest {
 protected:
  std::string Pattern() {
    // Red changes with both column and row, so a shifted, cropped or filtered picture differs from
    // the original. The pixel at column 2, row 3 has red 2*37 + 3*11 = 107 and blue 60, giving
    // 0xFF6B003C.
    return PictureFile("pattern.vmf", 8, 8, [](int x, int y) {
      return 0xFF000000u | static_cast<uint32_t>((x * 37 + y * 11) & 0xFF) << 16 | static_cast<uint32_t>(x * 30);
    });
  }
  // Returns a copy, row by row, so a snapshot keeps its values when a filter later rewrites the
  // picture in place.
  static std::vector<uint32_t> PixelsOf(const Picture& p) {
    std::vector<uint32_t> out;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) out.push_back(p.rows[y][x]);
    return out;
  }
};

TEST_F(ScenePropertiesTest, ShadeAndToneRestoreTheUnfilteredPixels) {
  Run("CreateTexture(\"t\", 0, 0, 0, \"" + Pattern() + "\");");
  // The reference is kept across all the filters below, so this relies on them changing the
  // picture record in place rather than replacing it.
  const Picture& p = *Find("t")->surface->picture;
  const std::vector<uint32_t> original = PixelsOf(p);
  Run("SetShade(\"t\", Light);");
  const std::vector<uint32_t> light = PixelsOf(p);
  EXPECT_NE(light, original);
  // In the pattern these two pixels differ, with red 111 in row 0 and 122 in row 1, so they can
  // only be equal through the filter.
  EXPECT_EQ(p.rows[0][3], p.rows[1][3]) << "the border row is copied from its inner neighbour";
  Run("SetShade(\"t\", Medium);");
  EXPECT_NE(PixelsOf(p), light);
  // Medium was applied after Light, yet the original must come back. The kept copy therefore has
  // to hold the pixels from before the first filter, not those from before the latest one.
  Run("SetShade(\"t\", NULL);");
  EXPECT_EQ(PixelsOf(p), original);
  EXPECT_EQ(p.shade_code, 0);
  EXPECT_EQ(p.unfiltered, nullptr);

  Run("SetTone(\"t\", Monochrome);");
  // The unfiltered pixel at column 5, row 2 has green 0 and blue 150, so equal channels here prove
  // the conversion.
  const uint32_t grey = p.rows[2][5];
  EXPECT_EQ(grey & 0xFF, (grey >> 8) & 0xFF);
  Run("SetTone(\"t\", NegaPosi);");
  Run("SetTone(\"t\", null);");
  EXPECT_EQ(PixelsOf(p), original);

  // Unknown levels and tones change nothing.
  Run("SetShade(\"t\", Bright);");
  Run("SetTone(\"t\", Purple);");
  EXPECT_EQ(PixelsOf(p), original);
  // A refused word must not leave a saved copy behind either.
  EXPECT_EQ(p.unfiltered, nullptr);
}

TEST_F(ScenePropertiesTest, AToneOnABorrowedPictureLeavesTheHolderUnchanged) {
  Run("LoadImage(\"holder\", \"" + Pattern() + "\");");
  Run("CreateTexture(\"user\", 0, 0, 0, \"holder\");");
  const std::vector<uint32_t> original = PixelsOf(*Find("holder")->image);
  Run("SetTone(\"user\", Sepia);");
  SceneObject* user = Find("user");
  // The borrower starts out on the holder's own image. The tone has to give it a picture of its
  // own first, or every other user of that image would change too.
  EXPECT_TRUE(user->surface->OwnsPicture());
  EXPECT_NE(user->surface->picture, Find("holder")->image);
  EXPECT_EQ(PixelsOf(*Find("holder")->image), original);
  EXPECT_NE(PixelsOf(*user->surface->picture), original);
  EXPECT_EQ(user->surface->picture->tone_code, 370);
}

TEST_F(ScenePropertiesTest, RequestWordsFallThroughTheChainOfHandlers) {
  Run("CreateColor(\"pic\", 0, 0, 0, 8, 8, RED);");
  SceneObject* pic = Find("pic");
  Run("Request(\"pic\", \"Erase\");");
  EXPECT_EQ(pic->draw_slot(), SlotRoutine::kStopped);
  Draw();
  EXPECT_EQ(Pixel(2, 2), 0u);
  Run("Request(\"pic\", \"Enter\");");
  EXPECT_EQ(pic->draw_slot(), SlotRoutine::kPictureDraw);
  Draw();
  EXPECT_EQ(Pixel(2, 2), 0xFFFF0000u);

  // A word must end the text or be followed by a blank.
  Run("Request(\"pic\", \"Erased\");");
  EXPECT_EQ(pic->draw_slot(), SlotRoutine::kPictureDraw);
  Run("Request(\"pic\", \"Disused\");");  // picture -> default
  EXPECT_EQ(pic->disused, 1);

  Run("Request(\"pic\", \"AddRender\");");
  EXPECT_EQ(pic->surface->mode, kModeAdditive);
  Run("Request(\"pic\", \"NormalRender\");");
  EXPECT_EQ(pic->surface->mode, kModeNormal);
  Run("Request(\"pic\", \"Smoothing\");");  // a colour plane is never smoothed
  EXPECT_EQ(pic->surface->mode, kModeNormal);
  Run("CreateTexture(\"png\", 0, 0, 0, \"" + Pattern() + "\");");
  Run("Request(\"png\", \"Smoothing\");");
  EXPECT_EQ(Find("png")->surface->mode, kModeSmoothNormal);
  Run("Request(\"png\", \"SubRender\");");
  // SubRender comes in between, so NormalRender has to yield the plain mode and not bring the
  // smoothed one back.
  Run("Request(\"png\", \"NormalRender\");");
  EXPECT_EQ(Find("png")->surface->mode, kModeNormal) << "smoothing ends with another mode";

  // A sound has no picture: "Erase" passes the picture handler to the
  // default one, which ignores it; its own words go to the sound.
  Run("CreateName(\"snd\");");
  SceneObject* snd = Find("snd");
  // Set by hand, so that a bare name is routed like a sound without any audio being loaded.
  snd->request_handler = RequestHandler::kSound;
  // Static because a local class cannot use the automatic variables of its function. It is cleared
  // next because it outlives a single run of the test.
  static std::vector<std::string> heard;
  heard.clear();
  class ListeningSound : public NoSoundKind {
   public:
    int Request(SceneObject*, const char* word) override {
      heard.push_back(word);
      // Only "Play" counts as handled. The 0 returned for "Lock" lets it go on to the default
      // handler, which sets the locked flag checked below.
      return std::string(word) == "Play" ? 1 : 0;
    }
  };
  static ListeningSound sound;
  InstallKinds(nullptr, &sound);
  Run("Request(\"snd\", \"Erase\");");
  Run("Request(\"snd\", \"Play\");");
  Run("Request(\"snd\", \"Lock\");");
  // "Erase" would have stopped the draw slot of a picture, so an idle slot shows that the picture
  // handler took no part.
  EXPECT_EQ(snd->draw_slot(), SlotRoutine::kIdle);
  EXPECT_EQ(heard, (std::vector<std::string>{"Erase", "Play", "Lock"}));
  EXPECT_EQ(snd->locked, 1);
}

TEST_F(ScenePropertiesTest, DisableHidesPicturesAndErasesRevealingTexts) {
  Run("CreateColor(\"pic\", 0, 0, 0, 8, 8, RED);");
  Run("CreateName(\"text\");");
  SceneObject* text = Find("text");
  static int data = 0;
  text->text.data = &data;  // a text window as the text layout makes it
  text->request_handler = RequestHandler::kText;
  text->slots[kSlotTextProgress] = SlotRoutine::kRunningText;
  // Static so that the local class below can read it. Answering true makes the text count as still
  // being revealed.
  static bool revealing = true;
  class Text : public NoTextKind {
   public:
    bool Revealing(SceneObject*) override { return revealing; }
  };
  static Text kind;
  InstallKinds(&kind);
  Run("Disable(\"*\");");
  // The two kinds are hidden differently: the picture loses its alpha, while the text has its draw
  // and progress slots stopped.
  EXPECT_EQ(Find("pic")->surface->alpha, 0);
  EXPECT_EQ(text->draw_slot(), SlotRoutine::kStopped);
  EXPECT_EQ(text->slots[kSlotTextProgress], SlotRoutine::kStopped);
  // The pointer leads to a plain int and not to a real text layout, so it is taken away before the
  // scene is torn down.
  text->text.data = nullptr;
}

TEST_F(ScenePropertiesTest, HiddenTextWindowsAndTheirHoldersAreNotDrawn) {
  Run("CreateColor(\"holder\", 0, 0, 0, 8, 8, RED);");
  Run("CreateColor(\"holder/tw\", 0, 20, 0, 8, 8, BLUE);");
  Run("CreateColor(\"plain\", 0, 40, 0, 8, 8, LIME);");
  static int data = 0;
  Find("holder/tw")->text.data = &data;
  Settings().text_erase = 1;
  Draw();
  // The holder has no text of its own and is skipped only because its child has. The plain plane,
  // without such a child, is still drawn.
  EXPECT_EQ(Pixel(2, 2), 0u);
  EXPECT_EQ(Pixel(22, 2), 0u);
  EXPECT_EQ(Pixel(42, 2), 0xFF00FF00u);
  Settings().text_erase = 0;
  Draw();
  EXPECT_EQ(Pixel(22, 2), 0xFF0000FFu);
  Find("holder/tw")->text.data = nullptr;
}

TEST_F(ScenePropertiesTest, ChipsShowAPartAndRefuseWhatIsNotInsideThePicture) {
  Run("CreateTexture(\"t\", 0, 100, 100, \"" + Pattern() + "\");");
  SceneObject* t = Find("t");
  const uint32_t wanted = t->surface->picture->rows[3][2];
  Run("SetChip(\"t\", 2, 3, 4, 2);");
  const Geometry& g = *t->surface->geometry;
  EXPECT_EQ(g.width, 4);
  EXPECT_EQ(g.tex_u[0], 2);
  // Texture edges are inclusive: two rows starting at row 3 end at row 3 + 2 - 1 = 4.
  EXPECT_EQ(g.tex_v[2], 4);
  Draw();
  // The chip appears at the object's own position, so the screen pixel at (100, 100) shows column
  // 2, row 3 of the picture.
  EXPECT_EQ(Pixel(100, 100), wanted);
  // The refused forms are a non-number, a part reaching column 6 + 4 = 10 of a picture 8 wide, a
  // negative start and a zero width. The earlier chip stays in force.
  for (const char* bad : {"2, 3, 4, x", "6, 0, 4, 2", "-1, 0, 2, 2", "0, 0, 0, 2"}) {
    Run(std::string("SetChip(\"t\", ") + bad + ");");
    EXPECT_EQ(g.tex_u[0], 2) << bad;
  }
}

TEST_F(ScenePropertiesTest, ReferencePointsMoveTheDrawnQuadAndRefuseLongTexts) {
  Run("CreateColor(\"c\", 0, 100, 100, 8, 8, RED);");
  Run("SetVertex(\"c\", left, top);");
  const Geometry& g = *Find("c")->surface->geometry;
  EXPECT_EQ(g.ref_x, 0);
  EXPECT_EQ(g.screen_x[kTopLeft], 100);
  Run("SetVertex(\"c\", center, 1234567890123456);");
  // The word center alone would have moved the point on a plane 8 wide. It stays at 0 because the
  // overlong second text refuses the whole command.
  EXPECT_EQ(g.ref_x, 0);
  Run("SetVertex(\"c\", 3, bottom);");
  EXPECT_EQ(g.ref_x, 3);
  // A number and a keyword can be mixed, and bottom resolves to the height of 8.
  EXPECT_EQ(g.ref_y, 8);
}

TEST_F(ScenePropertiesTest, SetImageReplacesThePictureKeepingItsGeometry) {
  Run("CreateColor(\"c\", 0, 100, 100, 8, 8, RED);");
  Run("LoadColor(\"blue\", 12, 4, BLUE);");
  SceneObject* c = Find("c");
  // Angle and scale are written straight into the geometry, so the test can tell values that were
  // kept from freshly made defaults.
  c->surface->geometry->angle_z = 30;
  c->surface->geometry->scale_x = 500;
  Run("SetImage(\"c\", \"blue\");");
  const Geometry& g = *c->surface->geometry;
  EXPECT_EQ(g.width, 12);
  EXPECT_EQ(g.angle_z, 30);
  EXPECT_EQ(g.scale_x, 500);
  EXPECT_NE(c->surface->picture, Find("blue")->image) << "a private copy";
  EXPECT_EQ(c->surface->picture->rows[0][0], 0xFF0000FFu);
  // An image holder takes the picture itself.
  Run("LoadColor(\"holder\", 4, 4, RED);");
  Run("SetImage(\"holder\", \"blue\");");
  EXPECT_EQ(Find("holder")->image->width, 12);
}

TEST_F(ScenePropertiesTest, SetCompositeCopiesIntoThePictureClippedAtItsEdges) {
  Run("CreateColor(\"c\", 0, 0, 0, 8, 8, RED);");
  Run("LoadColor(\"blue\", 4, 4, BLUE);");
  // Of the 4 x 4 source placed at (6, 6) in an 8 x 8 picture, only columns 6 to 7 and rows 6 to 7
  // fit. Row 5 must stay red.
  Run("SetComposite(\"c\", 6, 6, \"blue\");");
  const Picture& p = *Find("c")->surface->picture;
  EXPECT_EQ(p.format, kFormatComposite);
  EXPECT_EQ(p.rows[6][6], 0xFF0000FFu);
  EXPECT_EQ(p.rows[7][7], 0xFF0000FFu);
  EXPECT_EQ(p.rows[5][6], 0xFFFF0000u);
  Run("SetComposite(\"c\", 8, 0, \"blue\");");  // outside: refused
  Run("SetComposite(\"c\", x, 0, \"blue\");");
  EXPECT_EQ(p.rows[0][7], 0xFFFF0000u);
}

TEST_F(ScenePropertiesTest, TheMotionTrailTakesThreeGhostsAtMost) {
  Run("CreateColor(\"c\", 0, 10, 10, 8, 8, RED);");
  SceneObject* c = Find("c");
  // Four ghosts are one too many, and the next call fails on the zero after the count. Both must
  // leave the trail off.
  Run("SetBlur(\"c\", TRUE, 4, 500, 30);");
  EXPECT_EQ(c->trail.on, 0);
  Run("SetBlur(\"c\", true, 3, 0, 30);");
  EXPECT_EQ(c->trail.on, 0);
  Run("SetBlur(\"c\", true, 3, 500, 30);");
  EXPECT_EQ(c->trail.on, 1);
  EXPECT_EQ(c->trail.count, 3);
  EXPECT_EQ(c->trail.current_lag[0], 30);
  // Ghosts are counted from 1, so index 3 is the last of three. Each starts from the object's
  // position, here x = 10.
  ASSERT_NE(c->trail.ghosts[3], nullptr);
  EXPECT_EQ(c->trail.ghost_x[3], 10);
  Draw();  // the ghosts stack under the picture itself
  EXPECT_EQ(Pixel(12, 12), 0xFFFF0000u);
  Run("SetBlur(\"c\", off);");
  EXPECT_EQ(c->trail.on, 0);
  // Switching the trail off also drops its ghosts, not just the flag.
  EXPECT_EQ(c->trail.ghosts[1], nullptr);
}

}  // namespace
}  // namespace vm::testing
