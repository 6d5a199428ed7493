// Text windows in the scene without the whole engine: the confirm click
// shows the rest of a page but leaves a click wait to the player, the input
// ends the wait, and the text requests switch the window's behaviour.
#include <gtest/gtest.h>

#include "core/cp932.h"
#include "core/engine_events.h"
#include "core/system_settings.h"
#include "scene/scene_draw.h"
#include "scene/scene_fixture.h"
#include "scene/scene_text.h"
#include "support/test_host.h"
#include "text/font.h"
#include "text/text_layout.h"

namespace vm::testing {
namespace {

// Runs small scripts that create text windows, drives them by hand with UpdateAllObjects, confirm
// clicks and input events, and checks the inked pixels and the state of the text. The text
// interval is set so long that no character appears through time passing, which leaves each step
// to the test. The clocks have to be started before a confirm click can complete a page; a click
// wait then takes an update to be reached and an input event to be passed. The default font, the
// settings and the input events are shared, so they are set up and reset around each test.
class TextWindowTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // Saved before the skip below, because TearDown also runs for a skipped test and puts this
    // record back.
    saved_ = GetDefaultFont();
    LoadDefaultFontSettings(Utf8ToCp932("ＭＳ ゴシック"), 16, 400, 0xFFFFFF, 0);
    TextFont probe;
    if (!CreateFontFromDefaults(&probe)) GTEST_SKIP() << "no font can be opened here";
    DestroyFont(&probe);
    InstallKinds(&kind_);
    SetSystemSettingDefaults(Settings());
    Settings().text_interval.store(1000000);  // nothing comes by itself while the test runs
    ResetInputEvents();
  }
  void TearDown() override {
    SetDefaultFont(saved_);
    SetSystemSettingDefaults(Settings());
    ResetInputEvents();
    SceneTest::TearDown();
  }
  // The rightmost inked column of the window's picture, or -1.
  int InkRight(const char* name) {
    SceneGuard guard;
    // The name must belong to a created window, as the lookup is dereferenced without a check.
    const Picture* p = FindObjectFor(kOwner, name)->surface->picture;
    int right = -1;
    for (int y = 0; y < p->height; ++y)
      for (int x = 0; x < p->width; ++x)
        if (p->pixels[static_cast<size_t>(y) * p->buffer_width + x] >> 24) right = std::max(right, x);
    return right;
  }
  // Where a character of the same text lands.
  static int CellX(const std::string& text, int i) {
    // The index counts characters, not markup: in a text of abc, a click wait and def, 3 is the d
    // and 5 the f. The width equals that of the windows the tests create, so lines break at the
    // same place.
    LayoutRequest r;
    r.text = text;
    r.kind = LayoutKind::kCreateText;
    r.width = 400;
    r.height = 100;
    r.pitch = 16;
    TextLayout layout;
    std::string error;
    EXPECT_TRUE(LayOutText(r, &layout, &error));
    return layout.cells[static_cast<size_t>(i)].x;
  }
  bool Confirm() { return kind_.TakeConfirm(); }
  bool Revealing(const char* name) {
    SceneGuard guard;
    return kind_.Revealing(FindObjectFor(kOwner, name));
  }
  DefaultFontRecord saved_;
  TextWindowKind kind_;
};

TEST_F(TextWindowTest, TheConfirmClickShowsTheRestOfThePageButLeavesClickWaits) {
  Run("CreateText(\"t\", 1, 10, 20, 400, 100, \"abc<K>def\");");
  ASSERT_NE(Find("t"), nullptr);
  EXPECT_TRUE(Revealing("t"));
  EXPECT_FALSE(Confirm()) << "before the clocks run the window shows nothing to complete";
  StartClocks();
  UpdateAllObjects();
  EXPECT_EQ(InkRight("t"), -1);
  EXPECT_TRUE(Confirm());
  // One update brings the characters up to the wait; the wait mark itself takes the next one.
  UpdateAllObjects();
  EXPECT_GT(InkRight("t"), 0);
  EXPECT_LT(InkRight("t"), CellX("abc<K>def", 3)) << "up to the click wait";
  UpdateAllObjects();
  EXPECT_TRUE(TextWaitsForPlayer(*Find("t")));
  EXPECT_FALSE(Confirm()) << "the click wait takes the click itself";
  // The event is set before the update, which takes it as the player's input and ends the wait.
  RootInputEvents(0)[21].Set();
  UpdateAllObjects();
  EXPECT_FALSE(TextWaitsForPlayer(*Find("t")));
  EXPECT_TRUE(Confirm());
  // Two updates again: one for the last characters, one to find the end and mark the text
  // finished.
  UpdateAllObjects();
  UpdateAllObjects();
  EXPECT_GE(InkRight("t"), CellX("abc<K>def", 5));
  EXPECT_FALSE(Revealing("t"));
  EXPECT_EQ(Find("t")->slots[kSlotTextProgress], SlotRoutine::kTextFinished);
}

TEST_F(TextWindowTest, RequestsEraseEnterPushTextAndSmoothing) {
  Run("CreateText(\"t\", 1, 0, 0, 400, 100, \"abcdef\");");
  StartClocks();
  Run("Request(\"t\", \"Erase\");");
  EXPECT_EQ(Find("t")->slots[kSlotTextProgress], SlotRoutine::kStopped);
  UpdateAllObjects();
  Run("Request(\"t\", \"Enter\");");
  EXPECT_EQ(Find("t")->slots[kSlotTextProgress], SlotRoutine::kRunningText);
  Run("Request(\"t\", \"PushText\");");
  UpdateAllObjects();
  EXPECT_GE(InkRight("t"), CellX("abcdef", 5)) << "PushText shows everything at once";
  Run("CreateText(\"u\", 1, 0, 200, 400, 100, \"abcdef\");");
  StartClocks();
  Run("Disable(\"u\");");
  EXPECT_EQ(Find("u")->slots[kSlotTextProgress], SlotRoutine::kStopped) << "Disable erases a revealing text";
  Run("Request(\"u\", \"Smoothing\");");
  EXPECT_NE(Find("u")->surface->mode & kModeSmoothing, 0u);
  Run("Request(\"u\", \"UnSmoothing\");");
  EXPECT_EQ(Find("u")->surface->mode & kModeSmoothing, 0u);
}

// What the player reads grows $SYSTEM_last_text as it shows; a new text
// starts it again, and the system screens' own texts leave it alone.
TEST_F(TextWindowTest, TheGamesShownTextGrowsTheLastTextVariable) {
  // Gives (none) for a missing variable as well as for one that holds no string.
  auto last = [] {
    VariableValue v;
    return FindVariable("$SYSTEM_last_text", &v) && v.IsString() ? std::string(v.text) : std::string("(none)");
  };
  Run("CreateText(\"t\", 1, 0, 0, 400, 100, \"abc<K>def\");");
  StartClocks();
  UpdateAllObjects();
  EXPECT_EQ(last(), "(none)");
  EXPECT_TRUE(Confirm());
  UpdateAllObjects();
  EXPECT_EQ(last(), "abc");
  UpdateAllObjects();
  ASSERT_TRUE(TextWaitsForPlayer(*Find("t")));
  RootInputEvents(0)[21].Set();
  UpdateAllObjects();
  EXPECT_TRUE(Confirm());
  UpdateAllObjects();
  UpdateAllObjects();
  EXPECT_EQ(last(), "abcdef");
  EXPECT_EQ(Settings().last_text.Get(), "abcdef");

  // The state covers both the creation and the reveal of the label, and is set back before the
  // next text, which is to replace abcdef.
  SetEngineState(kStateSystemScreen);
  Run("CreateText(\"label\", 1, 0, 200, 400, 100, \"menu\");");
  StartClocks();
  Run("Request(\"label\", \"PushText\");");
  UpdateAllObjects();
  EXPECT_GE(InkRight("label"), 0);
  EXPECT_EQ(last(), "abcdef") << "a system screen's label";
  SetEngineState(kStateRunning);

  Run("CreateText(\"u\", 1, 0, 300, 400, 100, \"" + Utf8ToCp932("星よ") + "\");");
  StartClocks();
  Run("Request(\"u\", \"PushText\");");
  UpdateAllObjects();
  EXPECT_EQ(last(), Utf8ToCp932("星よ"));
}

}  // namespace
}  // namespace vm::testing
