// Scripts run by the whole engine, headless and in-process: objects made,
// replaced, locked and deleted across processes, a select whose buttons are
// driven by synthetic mouse and keyboard input, process objects and their
// requests, and a still scene drawn into the frame while a script waits.
#include <gtest/gtest.h>

#include <string>

#include "core/engine_state.h"
#include "scene/engine_scene_fixture.h"
#include "scene/scene_state.h"
#include "scene/scene_tree.h"
#include "core/system_settings.h"
#include "script/variables.h"
#include "support/engine_harness.h"
#include "text/font_commands.h"
#include "text/glyph_cache.h"

namespace vm::testing {
namespace {

// Runs whole scripts in a headless engine and checks what they leave behind: variables, scene
// objects and pixels of the frame. Run writes the start script, starts the engine and waits until
// it settles; Post does the same for one window message, so each check sees the engine at rest.
// Many scripts stop in WaitKey, which holds the scene still while a test looks at it, and a posted
// press and release of key 13 lets them go on. Object and Owners take the scene guard for their
// lookup.
class SceneEngineTest : public EngineSceneTest {
 protected:

  void Run(const std::string& script) {
    // The script has to be on disk before Start, since the engine begins running it from there.
    engine_.WriteText("start.txt", "// test\n" + script);
    engine_.Start();
    Settle();
  }
  // ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper; the
  // calling test carries on with its next line.
  void Settle() { ASSERT_TRUE(engine_.Settle()) << "the engine did not settle"; }
  void Post(MessageType type, int x = 0, int y = 0, int key = 0) {
    WindowMessage m;
    m.type = type;
    m.x = x;
    m.y = y;
    m.key = key;
    engine_.platform().PostMessage(m);
    Settle();
  }

  static std::string Text(const char* name) {
    VariableValue v;
    // A variable that does not exist gives a text of its own, so it cannot be mistaken for one
    // that is empty.
    return FindVariable(name, &v) ? v.text : "<missing>";
  }
  // The object of that full name under any process root, or null.
  static SceneObject* Object(const char* name) {
    SceneGuard guard;
    return FindObjectAnyRoot(name);
  }
  static int Owners() {
    SceneGuard guard;
    int n = 0;
    // A root whose owner is -1 belongs to no process and is not counted.
    for (auto& root : SceneGlobals().roots) n += root->owner != -1;
    return n;
  }
};

TEST_F(SceneEngineTest, ObjectsAreReplacedLockedAndDeletedAcrossProcesses) {
  // Written before the engine starts, because the first script calls this chapter. Its own "a" is
  // 4 wide and the first process's is 16, so the width read after Delete("*") tells which of the
  // two is left. The two alias deletes then reach for objects of the first process.
  engine_.WriteText("other.txt",
                    "// the second process\nchapter main\n{\n"
                    " CreateColor(\"a\", 0, 0, 0, 4, 4, RED);\n"
                    " CreateColor(\"mine\", 0, 0, 0, 8, 8, RED);\n"
                    " Delete(\"*\");\n"
                    " $mine = ImageHorizon(\"mine\");\n"
                    " $a = ImageHorizon(\"a\");\n"
                    " Delete(\"@shared\");\n"
                    " Delete(\"@held*\");\n"
                    "}\n");
  // The widths identify the objects: "a" goes from 12 to 16 when it is replaced, while the locked
  // "c" stays at 4 although a 40 wide one is requested. "b" and "c" get aliases so that the other
  // process can name them.
  Run("chapter main\n{\n"
      " CreateColor(\"a\", 0, 0, 0, 12, 4, RED);\n"
      " CreateColor(\"b\", 0, 0, 0, 4, 4, RED);\n"
      " CreateColor(\"c\", 0, 0, 0, 4, 4, RED);\n"
      " SetAlias(\"b\", \"shared\");\n"
      " SetAlias(\"c\", \"held\");\n"
      " Request(\"c\", \"Lock\");\n"
      " CreateColor(\"c\", 0, 0, 0, 40, 4, RED);\n"
      " $c = ImageHorizon(\"c\");\n"
      " CreateColor(\"a\", 0, 0, 0, 16, 4, RED);\n"
      " call_chapter other.txt;\n"
      " $back = 1;\n"
      "}\n");
  EXPECT_EQ(Number("$back"), 1);
  EXPECT_EQ(Number("$c"), 4) << "a locked object is not replaced";
  EXPECT_EQ(Number("$mine"), 0);
  // With its own "a" gone, the second process's lookup finds the first one's, so reading by name
  // reaches across processes where Delete("*") does not.
  EXPECT_EQ(Number("$a"), 16) << "the other process's Delete(\"*\") left the first one's a";
  EXPECT_EQ(Object("b"), nullptr);
  ASSERT_NE(Object("c"), nullptr) << "a locked object survives an alias delete";
  EXPECT_NE(Object("a"), nullptr);
  EXPECT_EQ(Owners(), 1) << "the second process's root went with it";
}

TEST_F(SceneEngineTest, AStillSceneIsDrawnWhileTheScriptWaits) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " CreateColor(\"box\", 1, CENTER, MIDDLE, 100, 100, RED);\n"
      " CreateColor(\"gone\", 2, 0, 0, 20, 20, LIME);\n"
      " Request(\"gone\", \"Erase\");\n"
      " WaitKey();\n"
      " Request(\"gone\", \"Enter\");\n"
      " WaitKey();\n"
      "}\n");
  EXPECT_EQ(Pixel(400, 300), 0xFFFF0000u);
  // The centred box covers columns 350..449, so 349 is the last column of the background to its
  // left.
  EXPECT_EQ(Pixel(349, 300), 0xFF0000FFu);
  EXPECT_EQ(Pixel(5, 5), 0xFF0000FFu) << "an erased picture is not drawn";
  // The key ends the first WaitKey. The script then sends Enter and stops at the second one, so
  // the picture can be checked with the scene at rest.
  Post(MessageType::KeyDown, 0, 0, 13);
  Post(MessageType::KeyUp, 0, 0, 13);
  EXPECT_EQ(Pixel(5, 5), 0xFF00FF00u) << "Enter shows it again";
}

// A font holder owns the glyphs LoadFont made; a bad size or a missing colour
// makes nothing, and deleting the holder takes its glyphs out of the cache.
TEST_F(SceneEngineTest, LoadFontMakesAFontHolderThatOwnsItsGlyphs) {
  // The first WaitKey holds the script while the holder and its glyphs exist, the second after the
  // holder has been deleted, so both states can be checked.
  Run("chapter main\n{\n"
      " CreateName(\"set\");\n"
      " CreateColor(\"set/plane\", 7, 0, 0, 4, 4, RED);\n"
      " LoadFont(\"set/plane/font\", \"MS Gothic\", 24, WHITE, BLACK, \"bold\", \"around\", \"AB\x82\xa0\");\n"
      " LoadFont(\"bad\", \"MS Gothic\", 2x4, WHITE, BLACK, \"bold\", \"\", \"C\");\n"
      " LoadFont(\"nocolour\", \"MS Gothic\", 24);\n"
      " WaitKey();\n"
      " Delete(\"set/plane/font\");\n"
      " WaitKey();\n"
      "}\n");
  {
    // The guard is limited to this block so that it is released before Post, which needs the
    // script to run on and delete the holder.
    SceneGuard guard;
    SceneObject* font = FindObjectAnyRoot("set/plane/font");
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->glyph_list, nullptr);
    // The text is four bytes but three characters, since the last two bytes form one.
    EXPECT_EQ(font->glyph_list->ids().size(), 3u) << "one glyph per character, the kana counted once";
    EXPECT_EQ(font->priority, 7) << "a font holder takes its parent's priority";
    EXPECT_EQ(font->drawn_once, 1);
    EXPECT_EQ(FindObjectAnyRoot("bad"), nullptr);
    EXPECT_EQ(FindObjectAnyRoot("nocolour"), nullptr);
  }
  // Three in the whole cache also shows that the two rejected calls left no glyphs behind.
  EXPECT_EQ(GlyphCacheSize(), 3u);
  Post(MessageType::KeyDown, 0, 0, 13);
  Post(MessageType::KeyUp, 0, 0, 13);
  EXPECT_EQ(Object("set/plane/font"), nullptr);
  EXPECT_EQ(GlyphCacheSize(), 0u);
}

// One menu for the mouse and the keyboard test. It runs as a scene, so its objects are found as
// "Menu/yes" and "Menu/no". $choice starts as "none" to tell a select that is still waiting from
// one that was answered, and the WaitKey after the select keeps the script from ending before the
// result is read.
constexpr const char* kButtons =
    "chapter main\n{\n"
    " call_scene @->Menu;\n"
    "}\n"
    "scene Menu\n{\n"
    " CreateChoice(\"yes\");\n"
    " CreateColor(\"yes/MouseUsual/u\", 0, 100, 100, 40, 20, RED);\n"
    " CreateColor(\"yes/MouseOver/o\", 0, 100, 100, 40, 20, BLUE);\n"
    " CreateChoice(\"no\");\n"
    " CreateColor(\"no/MouseUsual/u\", 0, 100, 200, 40, 20, RED);\n"
    " CreateColor(\"no/MouseOver/o\", 0, 100, 200, 40, 20, BLUE);\n"
    " SetNextFocus(\"yes\", \"down\", no);\n"
    " $choice = \"none\";\n"
    " select\n {\n"
    "  case \"yes\": { $choice = \"yes\"; }\n"
    "  case \"no\": { $choice = \"no\"; }\n"
    " }\n"
    " WaitKey();\n"
    "}\n";

TEST_F(SceneEngineTest, ASelectWithButtonsIsChosenWithTheMouse) {
  Run(kButtons);
  SceneObject* yes = Object("Menu/yes");
  ASSERT_NE(yes, nullptr);
  // The over picture was created visible after the usual one, so it must be hidden before any
  // pointer input arrives.
  EXPECT_EQ(Object("Menu/yes/MouseOver/o")->surface->alpha, 0) << "the select reset the buttons";
  Post(MessageType::MouseMove, 120, 110);
  EXPECT_EQ(yes->button_flags, kButtonStateOver);
  EXPECT_EQ(Pixel(120, 110), 0xFF0000FFu) << "the over picture is drawn";
  Post(MessageType::LButtonDown, 120, 110);
  EXPECT_EQ(yes->button_flags, kButtonStatePressed);
  // Pressing alone chooses nothing; the choice is made when the button is released over the
  // picture.
  EXPECT_EQ(Text("$choice"), "none");
  Post(MessageType::LButtonUp, 120, 110);
  EXPECT_EQ(Text("$choice"), "yes");
}

// Each group in a colour of its own, the pressed one drawn last (on top):
// the frame shows which groups a transition left visible.
TEST_F(SceneEngineTest, AClickedButtonShowsItsUsualPictureOnly) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLACK);\n"
      " CreateChoice(\"b\");\n"
      " CreateColor(\"b/MouseUsual/u\", 1, 100, 100, 40, 20, RED);\n"
      " CreateColor(\"b/MouseOver/o\", 1, 100, 100, 40, 20, BLUE);\n"
      " CreateColor(\"b/MouseLeave/l\", 1, 100, 100, 40, 20, WHITE);\n"
      " CreateColor(\"b/MouseClick/c\", 1, 100, 100, 40, 20, LIME);\n"
      " $choice = \"none\";\n"
      " select\n {\n"
      "  case \"b\": { $choice = \"b\"; }\n"
      " }\n"
      " WaitKey();\n"
      "}\n");
  // The four pictures share one priority and one place, so the click picture, created last, would
  // cover the rest. Red here means the select has hidden the three above it.
  EXPECT_EQ(Pixel(120, 110), 0xFFFF0000u) << "usual";
  Post(MessageType::MouseMove, 120, 110);
  EXPECT_EQ(Pixel(120, 110), 0xFF0000FFu) << "over";
  Post(MessageType::LButtonDown, 120, 110);
  EXPECT_EQ(Pixel(120, 110), 0xFF00FF00u) << "pressed";
  Post(MessageType::LButtonUp, 120, 110);
  ASSERT_EQ(Text("$choice"), "b");
  EXPECT_EQ(Pixel(120, 110), 0xFFFF0000u) << "after the click only the usual picture is left";
  // The pixel shows only what ends up on top, so the alphas confirm that each of the other groups
  // is really hidden.
  for (const char* name : {"b/MouseOver/o", "b/MouseLeave/l", "b/MouseClick/c"}) {
    EXPECT_EQ(Object(name)->surface->alpha, 0) << name;
  }
  EXPECT_EQ(Object("b/MouseUsual/u")->surface->alpha, 255);
}

TEST_F(SceneEngineTest, ASelectWithButtonsIsChosenWithTheKeyboard) {
  Run(kButtons);
  Post(MessageType::MouseMove, 120, 110);
  Post(MessageType::KeyDown, 0, 0, 40);  // the focus moves down to "no"
  int x = 0, y = 0;
  engine_.platform().MousePosition(&x, &y);
  // The key works by moving the pointer to the middle of "no": 100 + 20 and 200 + 10. The button
  // states then change as they would for a mouse, with "yes" left and "no" hovered.
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 210);
  EXPECT_EQ(Object("Menu/no")->button_flags, kButtonStateOver);
  EXPECT_EQ(Object("Menu/yes")->button_flags, kButtonStateLeft);
  // Key 13 chooses the button that now has the focus, with no mouse button involved.
  Post(MessageType::KeyDown, 0, 0, 13);
  Post(MessageType::KeyUp, 0, 0, 13);
  EXPECT_EQ(Text("$choice"), "no");
}

TEST_F(SceneEngineTest, ProcessObjectsRunTheirBlockOnRequestAndStopWhenDeleted) {
  // $made and $before are read straight after creation, before Start is requested. Start then has
  // a wait in which the block can run once. The first Delete meets the lock, so "worker/pic" still
  // has its width of 4; the second removes the object with its picture. The last Start names
  // nothing, and the wait after it gives a stray run time to show up in $runs.
  Run("chapter main\n{\n"
      " $runs = 0;\n"
      " CreateProcess(\"worker\", 0, 0, 0, Work);\n"
      " CreateColor(\"worker/pic\", 0, 0, 0, 4, 4, RED);\n"
      " $made = $setup;\n"
      " $before = $runs;\n"
      " Request(\"worker\", \"Start\");\n"
      " wait 100;\n"
      " Request(\"worker\", \"Lock\");\n"
      " Delete(\"worker\");\n"
      " $kept = ImageHorizon(\"worker/pic\");\n"
      " Request(\"worker\", \"UnLock\");\n"
      " Delete(\"worker\");\n"
      " Request(\"worker\", \"Start\");\n"
      " wait 100;\n"
      " WaitKey();\n"
      "}\n"
      "cut Work\n{\n"
      " $setup = 1;\n"
      "begin:\n"
      " $runs = $runs + 1;\n"
      "}\n");
  EXPECT_EQ(Number("$made"), 1) << "the part before begin: ran at creation";
  EXPECT_EQ(Number("$before"), 0) << "the rest waits for Start";
  EXPECT_EQ(Number("$kept"), 4) << "a locked process object is not deleted";
  EXPECT_EQ(Object("worker"), nullptr);
  EXPECT_EQ(Number("$runs"), 1) << "a deleted process object's block runs no more";
}

}  // namespace
}  // namespace vm::testing
