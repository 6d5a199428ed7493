// Choice buttons under synthetic pointer input: the state table and the
// groups each transition shows, transparent pixels, the foreground rule,
// keyboard focus moves, scrollbar keys and the texts that take a confirm.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scene/scene_buttons.h"
#include "scene/scene_fixture.h"
#include "scene/scene_state.h"
#include "scene/scene_system.h"

namespace vm::testing {
namespace {

// Feeds pointer positions and key codes straight into the button code, without a running engine,
// and checks the button flags, the alpha of each group's picture and the focus links that result.
// ChoiceHitTestAt moves a button from state to state, so the calls within a test build on each
// other. OfferSceneInput takes key codes and either moves the pointer along a focus link or moves
// a scrollbar. The fixture adds a host that records cursor shapes in g_cursors and a headless
// platform whose pointer position can be read back.
std::vector<CursorShape> g_cursors;

class SceneButtonsTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    g_cursors.clear();
    class CursorWatch : public NoSceneHost {
     public:
      void SetCursor(CursorShape shape) override { g_cursors.push_back(shape); }
    };
    // The host is registered by pointer and used after SetUp returns, so it must have static
    // lifetime.
    static CursorWatch watch;
    InstallSceneHost(&watch);
    platform_ = CreateHeadlessPlatform({});
    SetCurrentPlatform(platform_.get());
  }
  void TearDown() override {
    // The current platform is a raw pointer to the object platform_ owns, so it is cleared before
    // the fixture destroys that object.
    SetCurrentPlatform(nullptr);
    SceneTest::TearDown();
  }

  // A button at (100, top) whose usual picture is 40 x 20 with its left
  // quarter transparent; each group shows a plane of its own colour.
  void MakeButton(const std::string& name, int top) {
    const std::string usual =
        PictureFile(name + ".vmf", 40, 20, [](int x, int) { return x < 10 ? 0u : 0xFFFF0000u; });
    const std::string y = std::to_string(top);
    Run("CreateChoice(\"" + name + "\");");
    Run("CreateTexture(\"" + name + "/MouseUsual/u\", 0, 100, " + y + ", \"" + usual + "\");");
    Run("CreateColor(\"" + name + "/MouseOver/o\", 0, 100, " + y + ", 40, 20, BLUE);");
    Run("CreateColor(\"" + name + "/MouseLeave/l\", 0, 100, " + y + ", 40, 20, WHITE);");
    Run("CreateColor(\"" + name + "/MouseClick/c\", 0, 100, " + y + ", 40, 20, LIME);");
  }
  int Alpha(const std::string& name) { return Find(name.c_str())->surface->alpha; }
  // Gives one digit per group in the order usual, over, leave, click: 1 for alpha 255, 0 for alpha
  // 0. "0100" means only the over picture shows. An alpha in between gives '?', which matches none
  // of the expected strings.
  std::string Shown(const std::string& b) {
    std::string s;
    for (const char* part : {"/MouseUsual/u", "/MouseOver/o", "/MouseLeave/l", "/MouseClick/c"}) {
      s += Alpha(b + part) == 255 ? '1' : Alpha(b + part) == 0 ? '0' : '?';
    }
    return s;
  }

  std::unique_ptr<Platform> platform_;
};

TEST_F(SceneButtonsTest, PointerInputDrivesTheButtonStatesAndTheirGroups) {
  MakeButton("b", 100);
  ResetChoiceButtons();
  EXPECT_EQ(Shown("b"), "1000");
  struct Step {
    int x, y, press;
    bool foreground;
    int flags;
    bool chosen;
    const char* shown;  // usual, over, leave, click
  };
  // The rows run in order on the same button, each starting from the state the last one left. The
  // second and third show that a press begun elsewhere chooses nothing when it is released over
  // the button. Only a press that starts over it and is released there returns true.
  const Step steps[] = {
      {105, 110, 0, true, kButtonStateUsual, false, "1000"},   // a transparent pixel is outside
      {130, 110, 1, true, kButtonStateUsual, false, "1000"},   // pressed elsewhere, then moved in
      {130, 110, 0, true, kButtonStateOver, false, "0100"},
      {131, 110, 0, true, kButtonStateOver, false, "0100"},
      {131, 110, 1, true, kButtonStatePressed, false, "0001"},
      {131, 111, 0, true, kButtonStateClicked, true, "1000"},  // released over it: chosen, usual look only
      {300, 300, 0, true, kButtonStateLeft, false, "0010"},
      {300, 300, 0, true, kButtonStateUsual, false, "1000"},
      {130, 110, 0, true, kButtonStateOver, false, "0100"},
      {130, 110, 0, false, kButtonStateLeft, false, "0010"},   // the window lost the foreground
      {130, 110, 0, true, kButtonStateOver, false, "0100"},    // back over it from "left"
  };
  int i = 0;
  for (const Step& s : steps) {
    const bool chosen = ChoiceHitTestAt(kOwner, "b", s.x, s.y, s.press, s.foreground);
    SceneObject* b = Find("b");
    EXPECT_EQ(b->button_flags, s.flags) << "step " << i;
    EXPECT_EQ(chosen, s.chosen) << "step " << i;
    EXPECT_EQ(Shown("b"), s.shown) << "step " << i;
    ++i;
  }
  EXPECT_EQ(SceneGlobals().hovered_button, Find("b"));
  // The first shape recorded is the hand, so the steps before the pointer reached an opaque part
  // of the button set no cursor.
  EXPECT_EQ(g_cursors.front(), CursorShape::Hand);
  EXPECT_EQ(Find("b")->focus_state, 1);
  EXPECT_EQ(Find("b/MouseUsual")->focus_state, 1);
  EXPECT_EQ(Find("b/MouseUsual/u")->focus_state, 1);
}

TEST_F(SceneButtonsTest, OneRequestTestsOneButton) {
  MakeButton("a1", 100);
  MakeButton("a2", 100);
  ResetChoiceButtons();
  // The pattern matches both buttons and the point lies on both, yet only the first takes the
  // hover.
  ChoiceHitTestAt(kOwner, "a*", 130, 110, 0, true);
  EXPECT_EQ(Find("a1")->button_flags, kButtonStateOver);
  EXPECT_EQ(Find("a2")->button_flags, kButtonStateUsual);
}

TEST_F(SceneButtonsTest, FocusKeysMoveThePointerToTheNeighbour) {
  MakeButton("b1", 100);
  MakeButton("b2", 200);
  Run("SetNextFocus(\"b1\", \"Down\", b2);");
  Run("SetNextFocus(\"b2\", \"up\", \"b1\");");
  EXPECT_EQ(Find("b1")->focus_down, Find("b2"));
  // The key is stored beside the pointer, because a rebuilt scene has only the keys to restore the
  // links from.
  EXPECT_EQ(Find("b1")->focus_down_key, Find("b2")->focus_key);
  // An unknown direction and an unknown target are both still consumed as commands, but neither
  // sets a link.
  Run("SetNextFocus(\"b1\", \"sideways\", b2);");
  Run("SetNextFocus(\"b1\", \"left\", nothing);");
  EXPECT_EQ(Find("b1")->focus_left, nullptr);

  // Nothing is focused before a button was hovered.
  EXPECT_FALSE(OfferSceneInput(1282, 0, 0));
  ChoiceHitTestAt(kOwner, "b1", 130, 110, 0, true);
  // The same point misses "b2", which starts at row 200, and testing it does not take the focus
  // away from "b1".
  ChoiceHitTestAt(kOwner, "b2", 130, 110, 0, true);
  EXPECT_TRUE(OfferSceneInput(1282, 130, 110));
  int x = 0, y = 0;
  platform_->MousePosition(&x, &y);
  // The pointer lands in the middle of "b2": 100 + 40 / 2 = 120 and 200 + 20 / 2 = 210.
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 210);
  // The wheel counts as up and down; no neighbour to the right.
  EXPECT_FALSE(OfferSceneInput(1284, 130, 110));
}

TEST_F(SceneButtonsTest, AfterLoadingTheFocusNeighboursComeBackFromTheirKeys) {
  MakeButton("b1", 100);
  MakeButton("b2", 200);
  Run("SetNextFocus(\"b1\", \"down\", b2);");
  SceneObject* b1 = Find("b1");
  b1->focus_down = nullptr;  // as a rebuilt scene has it: keys only
  b1->focus_up_key = 999;    // names nothing
  // The clocks are started so that the zeros checked below prove the fix-up stops them, down to
  // the pictures inside a button's groups.
  StartClocks();
  FixUpAfterLoad();
  EXPECT_EQ(b1->focus_down, Find("b2"));
  EXPECT_EQ(b1->focus_up, nullptr);
  EXPECT_EQ(b1->clock_running, 0);
  EXPECT_EQ(Find("b2/MouseUsual/u")->clock_running, 0);
}

TEST_F(SceneButtonsTest, ScrollbarsTakeTheirKeysAndTextsTakeTheConfirm) {
  const std::string knob = SolidFile("knob.vmf", 4, 4, 0xFFFFFFFF);
  Run("CreateScrollbar(\"bar\", 0, 0, 0, 0, 100, 0, VERTICAL, \"" + knob + "\");");
  SceneObject* bar = Find("bar");
  struct Key {
    int code;
    int index;
  };
  // Each row acts on the index the previous one left: 0, 1, 2, 12, 11, 100, 90 and back to 0. The
  // steps are thus 1 or 10 either way, or a jump to an end.
  const Key keys[] = {{1282, 1}, {1026, 2}, {1286, 12}, {1281, 11}, {1288, 100}, {1285, 90}, {1287, 0}};
  for (const Key& k : keys) {
    EXPECT_TRUE(OfferSceneInput(k.code, 0, 0)) << k.code;
    EXPECT_EQ(bar->control->index, k.index) << k.code;
  }
  // The same code is refused while no text wants it and accepted once the installed text kind
  // takes the confirm.
  EXPECT_FALSE(OfferSceneInput(257, 0, 0));
  class RevealingText : public NoTextKind {
   public:
    bool TakeConfirm() override { return true; }
  };
  static RevealingText text;
  InstallKinds(&text);
  EXPECT_TRUE(OfferSceneInput(257, 0, 0));
  EXPECT_TRUE(SceneTakesClick(0, 0));
}

TEST_F(SceneButtonsTest, DraggingTheKnobFollowsThePointerAlongTheTrack) {
  const std::string knob = SolidFile("knob.vmf", 4, 4, 0xFFFFFFFF);
  Run("CreateScrollbar(\"bar\", 0, 100, 50, 200, 50, 0, HORIZONTAL, \"" + knob + "\");");
  EXPECT_FALSE(ChoiceHitTestAt(kOwner, "bar", 101, 51, 1, true));
  // Only the position along the track counts, so row 80 does not matter: (160 - 100) / (200 - 100)
  // is 0.6, or index 60. The knob was gripped one pixel in from its corner, but that offset is not
  // kept and x becomes exactly 160. Letting go is what returns true.
  EXPECT_FALSE(ChoiceHitTestAt(kOwner, "bar", 160, 80, 1, true));
  EXPECT_EQ(Find("bar")->control->index, 60);
  EXPECT_EQ(Find("bar")->x, 160);
  EXPECT_TRUE(ChoiceHitTestAt(kOwner, "bar", 160, 80, 0, true));
  EXPECT_DOUBLE_EQ(ScrollbarValue("bar"), 0.6);
}

}  // namespace
}  // namespace vm::testing
