// The object tree: names and patterns, creation and replacement, locks,
// deletes across processes, aliases, cascading and the release of borrowed
// pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scene/scene_fixture.h"
#include "scene/scene_state.h"
#include "scene/scene_draw.h"
#include "scene/scene_tree.h"

namespace vm::testing {
namespace {

class SceneTreeTest : public SceneTest {
 protected:
  // The names the pattern reaches in the owner's tree (cascading off).
  std::vector<std::string> Matching(const char* pattern, int owner = kOwner) {
    std::vector<std::string> names;
    ObjectRequest r;
    r.owner = owner;
    r.pattern = pattern;
    r.kind = OperationKind::kSetAlias;  // no cascading
    r.operation = [&names](SceneObject* o, ObjectRequest&) {
      names.push_back(o->name);
      return 1;
    };
    ApplyToOwner(r);
    return names;
  }
  int Count(int owner) {
    int n = 0;
    for (auto& e : FamilyList(kSceneFamily).entries) n += e->owner == owner;
    return n;
  }
};

TEST_F(SceneTreeTest, PatternsMatchByPrefixOrExactName) {
  for (const char* name : {"a", "ab", "abc", "ba", "b"}) Run(std::string("CreateName(\"") + name + "\");");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a*", {"a", "ab", "abc"}}, {"ab*x", {"ab", "abc"}}, {"*", {"a", "ab", "abc", "ba", "b"}},
      {"ab", {"ab"}},             {"abcd", {}},            {"b*", {"ba", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Matching(c.pattern), c.names) << c.pattern;
}

TEST_F(SceneTreeTest, PathsResolveComponentByComponent) {
  Run("CreateName(\"a\");");
  Run("CreateName(\"a/b\");");
  Run("CreateName(\"a/b/c\");");
  Run("CreateName(\"a/bx\");");
  SceneGuard guard;
  SceneObject* top = TopLevelObjects(kOwner);
  EXPECT_STREQ(FindObject(top, "a/b/c")->name, "c");
  EXPECT_STREQ(FindObject(top, "a/b/")->name, "b");
  EXPECT_STREQ(FindObject(top, "a/b*")->name, "b");  // the first in creation order
  EXPECT_EQ(FindObject(top, "a/c"), nullptr);
  EXPECT_EQ(FindObject(top, ""), nullptr);
  EXPECT_EQ(Matching("a/b*"), (std::vector<std::string>{"b", "bx"}));
  EXPECT_EQ(Matching("*/b/*"), (std::vector<std::string>{"c"}));
}

TEST_F(SceneTreeTest, CreatingUnderAMissingParentFailsAndANameIsReplacedWithItsChildren) {
  Run("CreateName(\"a/b\");");
  EXPECT_EQ(Find("a/b"), nullptr);
  Run("CreateName(\"a\");");
  Run("CreateName(\"a/b\");");
  Run("CreateName(\"a/b/c\");");
  SceneObject* first = Find("a/b");
  ASSERT_NE(first, nullptr);
  const int serial = first->serial;
  Run("CreateName(\"a/b\");");
  SceneObject* second = Find("a/b");
  ASSERT_NE(second, nullptr);
  EXPECT_GT(second->serial, serial);
  EXPECT_EQ(second->first_child, nullptr);
  EXPECT_EQ(Matching("a/*"), (std::vector<std::string>{"b"}));
  // A '/' at either end names no parent.
  SceneGuard guard;
  EXPECT_EQ(CreateObject(kOwner, "/x"), nullptr);
  EXPECT_EQ(CreateObject(kOwner, "a/"), nullptr);
  EXPECT_NE(FindObject(TopLevelObjects(kOwner), "a"), nullptr) << "a refused name deletes nothing";
  EXPECT_EQ(CreateObject(-1, "x"), nullptr);
  EXPECT_EQ(CreateObject(kOwner, ""), nullptr);
}

TEST_F(SceneTreeTest, ALockedObjectSurvivesDeleteAndReplacementButNotItsParent) {
  Run("CreateName(\"p\");");
  Run("CreateColor(\"p/c\", 0, 0, 0, 4, 4, RED);");
  Run("Request(\"p/c\", \"Lock\");");
  SceneObject* locked = Find("p/c");
  ASSERT_NE(locked, nullptr);
  Run("CreateName(\"p/c\");");
  EXPECT_EQ(Find("p/c"), locked);
  EXPECT_NE(locked->surface, nullptr);  // still the colour plane
  Run("Delete(\"p/c\");");
  EXPECT_EQ(Find("p/c"), locked);
  Run("Request(\"p/c\", \"UnLock now\");");  // a word followed by a blank
  EXPECT_EQ(locked->locked, 0);
  Run("Request(\"p/c\", \"Lock\");");
  Run("Delete(\"p\");");
  EXPECT_EQ(Find("p/c"), nullptr);
  EXPECT_EQ(Find("p"), nullptr);
}

TEST_F(SceneTreeTest, WildcardDeletesStayInTheProcessButAliasDeletesReachEveryProcess) {
  Run("CreateName(\"a\");");
  Run("CreateName(\"a/x\");");
  Run("CreateName(\"b\");");
  RunOther("CreateName(\"a\");");
  RunOther("CreateName(\"c\");");
  Run("Delete(\"*\");");
  EXPECT_EQ(Count(kOwner), 0);
  EXPECT_EQ(Count(kOther), 2);

  Run("CreateName(\"mine\");");
  RunOther("SetAlias(\"a\", \"btn1\");");
  RunOther("SetAlias(\"c\", \"btn2\");");
  Run("SetAlias(\"mine\", \"keep\");");
  Run("Delete(\"@btn*\");");  // from the first process
  EXPECT_EQ(Count(kOther), 0);
  EXPECT_NE(Find("mine"), nullptr);
}

TEST_F(SceneTreeTest, AliasesAreUniqueAndFoundFromAnyProcess) {
  RunOther("CreateName(\"owner\");");
  RunOther("CreateName(\"owner/part\");");
  RunOther("CreateName(\"second\");");
  RunOther("SetAlias(\"owner\", \"btn\");");
  SceneObject* owner = Find("owner", kOther);
  SceneObject* part = Find("owner/part", kOther);
  SceneObject* second = Find("second", kOther);
  EXPECT_EQ(Find("@btn"), owner);
  EXPECT_EQ(Find("@btn/part"), part);
  EXPECT_EQ(Find("@b*"), owner);
  // An object created under an alias belongs to the alias's process.
  Run("CreateName(\"@btn/new\");");
  SceneObject* made = Find("@btn/new");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->owner, kOther);

  RunOther("SetAlias(\"second\", \"btn\");");
  EXPECT_STREQ(owner->alias, "");
  EXPECT_EQ(Find("@btn"), second);
  EXPECT_STREQ(part->alias, "");  // SetAlias does not cascade

  // '@$v' takes the alias from a variable.
  ASSERT_TRUE(SetVariableText("$which", "btn"));
  EXPECT_EQ(Find("@$which"), second);
  RunOther("SetAlias(\"owner\", \"other\");");
  ASSERT_TRUE(SetVariableText("$which", "other"));
  EXPECT_EQ(Find("@$which/part"), part);
  EXPECT_EQ(Find("@nobody"), nullptr);
}

TEST_F(SceneTreeTest, AWindowPassesOperationsToItsChildrenOnlyWithTrue) {
  Run("CreateWindow(\"w\", 0, 0, 0, 100, 100);");
  Run("CreateColor(\"w/c\", 0, 0, 0, 4, 4, RED);");
  Run("CreateWindow(\"t\", 0, 0, 0, 100, 100, TRUE);");
  Run("CreateColor(\"t/c\", 0, 0, 0, 4, 4, RED);");
  Run("Disable(\"w\");");
  Run("Disable(\"t\");");
  EXPECT_EQ(Find("w/c")->surface->alpha, 255);
  EXPECT_EQ(Find("t/c")->surface->alpha, 0);
  // The children lie in their window's area and are placed relative to a
  // cascading one only.
  Run("CreateWindow(\"m\", 0, 50, 60, 100, 100, true);");
  Run("CreateColor(\"m/c\", 0, 5, 5, 4, 4, RED);");
  Run("CreateColor(\"w/d\", 0, 5, 5, 4, 4, RED);");
  EXPECT_EQ(Find("m/c")->x, 55);
  EXPECT_EQ(Find("m/c")->y, 65);
  EXPECT_EQ(Find("m/c")->origin_x, 50);
  EXPECT_EQ(Find("w/d")->x, 5);
  EXPECT_EQ(Find("m/c")->area, Find("m")->own_area.get());
}

TEST_F(SceneTreeTest, DeletingAnImageHolderLeavesItsBorrowersWithoutAPicture) {
  const std::string file = SolidFile("red.vmf", 8, 8, 0xFFFF0000);
  Run("LoadImage(\"holder\", \"" + file + "\");");
  Run("CreateTexture(\"user\", 0, 0, 0, \"holder\");");
  SceneObject* holder = Find("holder");
  SceneObject* user = Find("user");
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->surface->picture, holder->image);
  EXPECT_FALSE(user->surface->OwnsPicture());
  Draw();
  EXPECT_EQ(Pixel(1, 1), 0xFFFF0000u);
  Run("Delete(\"holder\");");
  EXPECT_EQ(user->valid, 0);
  EXPECT_EQ(user->surface->picture, nullptr);
  EXPECT_EQ(user->draw_slot(), SlotRoutine::kIdle);
  Draw();
  EXPECT_EQ(Pixel(1, 1), 0u);
}

// One Delete takes a picture's holder and one of its borrowers together;
// the borrower left behind forgets the picture all the same.
TEST_F(SceneTreeTest, OneDeleteOfHolderAndBorrowerLeavesTheOtherBorrowerWithoutAPicture) {
  const std::string file = SolidFile("red.vmf", 8, 8, 0xFFFF0000);
  Run("LoadImage(\"h\", \"" + file + "\");");
  Run("CreateTexture(\"h_user\", 0, 0, 0, \"h\");");
  Run("CreateTexture(\"user\", 0, 0, 0, \"h\");");
  SceneObject* user = Find("user");
  ASSERT_NE(user, nullptr);
  ASSERT_NE(user->surface->picture, nullptr);
  Run("Delete(\"h*\");");
  EXPECT_EQ(Find("h"), nullptr);
  EXPECT_EQ(Find("h_user"), nullptr);
  EXPECT_EQ(Count(kOwner), 1);
  EXPECT_EQ(user->valid, 0);
  EXPECT_EQ(user->surface->picture, nullptr);
  Draw();
  EXPECT_EQ(Pixel(1, 1), 0u);
}

// A picture lent on: the second borrower shows the holder's picture through
// the first, and the holder's own Delete reaches it all the same.
TEST_F(SceneTreeTest, ABorrowerOfABorrowerForgetsThePictureWhenItsHolderGoes) {
  const std::string file = SolidFile("red.vmf", 8, 8, 0xFFFF0000);
  Run("LoadImage(\"h\", \"" + file + "\");");
  Run("CreateTexture(\"first\", 0, 0, 0, \"h\");");
  Run("CreateTexture(\"second\", 0, 0, 0, \"first\");");
  SceneObject* second = Find("second");
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->surface->picture, Find("h")->image);
  Run("Delete(\"h\");");
  EXPECT_EQ(second->surface->picture, nullptr);
  EXPECT_EQ(second->image, nullptr);
  EXPECT_EQ(Find("first")->surface->picture, nullptr);
  Draw();
  EXPECT_EQ(Pixel(1, 1), 0u);
}

// The tests audit every deletion: a pointer into a deleted object's data
// that was set without being recorded stops the process with its name.
TEST_F(SceneTreeTest, TheAuditStopsAtABorrowingThatWasNotRecorded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const std::string file = SolidFile("red.vmf", 8, 8, 0xFFFF0000);
        Run("LoadImage(\"h\", \"" + file + "\");");
        Run("CreateColor(\"sneak\", 0, 0, 0, 8, 8, GREEN);");
        Find("sneak")->image = Find("h")->image;
        Run("Delete(\"h\");");
      },
      "\"sneak\" still points at what a deleted object held");
}

// Animation blocks are made at an object's first animation; one made after
// the clocks started runs at once, as every block of the object would.
TEST_F(SceneTreeTest, AnimationBlocksMadeAfterTheClocksStartHaveTheirClocksRunning) {
  Run("CreateColor(\"a\", 0, 0, 0, 8, 8, GREEN);");
  SceneObject* o = Find("a");
  ASSERT_NE(o, nullptr);
  const SceneObject& view = *o;
  EXPECT_EQ(view.animations[kAnimFade].clock_running, 0);
  StartClocks();
  EXPECT_EQ(view.animations[kAnimMove].clock_running, 1) << "read before the blocks are made";
  EXPECT_EQ(o->animations[kAnimFade].clock_running, 1) << "made after the clocks started";
  EXPECT_EQ(o->animations[kAnimShake].clock_running, 1);
  o->animations.Reset();
  EXPECT_EQ(view.animations[kAnimFade].clock_running, 0);
}

// Names stay found, in creation order, through deletes at the head, the
// middle and the tail of a long sibling list and the appends after them;
// of two siblings under one (cut) name the first answers until it goes.
TEST_F(SceneTreeTest, LookUpsAndSiblingOrderFollowAppendsAndDeletes) {
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    Run("CreateName(\"n" + std::to_string(i) + "\");");
    expected.push_back("n" + std::to_string(i));
  }
  for (const char* gone : {"n0", "n17", "n39"}) {
    Run(std::string("Delete(\"") + gone + "\");");
    std::erase(expected, std::string(gone));
  }
  Run("CreateName(\"n17\");");
  Run("CreateName(\"late\");");
  expected.push_back("n17");
  expected.push_back("late");
  EXPECT_EQ(Matching("*"), expected);
  {
    SceneGuard guard;
    SceneObject* top = TopLevelObjects(kOwner);
    for (const std::string& name : expected) {
      SceneObject* o = FindObject(top, name.c_str());
      ASSERT_NE(o, nullptr) << name;
      EXPECT_EQ(o->name, name);
    }
    EXPECT_EQ(FindObject(top, "n0"), nullptr);
    EXPECT_EQ(FindObject(top, "n39"), nullptr);
    EXPECT_EQ(FindObject(top->next_sibling, "n1"), nullptr);  // a walk from the middle starts there
  }
  // A name longer than the record holds is cut after the look-up that would
  // replace it, so creating it twice makes two siblings of the same name.
  const std::string long_name(kSceneNameSize + 5, 'x');
  const std::string cut = long_name.substr(0, kSceneNameSize - 1);
  {
    SceneGuard guard;
    ASSERT_NE(CreateObject(kOwner, long_name.c_str()), nullptr);
    ASSERT_NE(CreateObject(kOwner, (cut + "/child").c_str()), nullptr);
    ASSERT_NE(CreateObject(kOwner, long_name.c_str()), nullptr);
  }
  EXPECT_EQ(Matching(cut.c_str()).size(), 2u);
  EXPECT_NE(Find((cut + "/child").c_str()), nullptr);  // under the first of the two
  SceneObject* first = Find(cut.c_str());
  ASSERT_NE(first, nullptr);
  SceneObject* second = first->next_sibling;
  ASSERT_NE(second, nullptr);
  {
    SceneGuard guard;
    EXPECT_EQ(DeleteObject(kOwner, first), 1);
  }
  EXPECT_EQ(Find(cut.c_str()), second);
  EXPECT_EQ(Matching(cut.c_str()).size(), 1u);
}

// The rebuilt command and the base path are cut where the engine's fixed
// buffers for them end.
TEST(SceneObjectTextTest, CommandAndBasePathAreCutAtTheirBufferSizes) {
  struct Case {
    size_t length;
    size_t size;
    size_t kept;
  };
  for (const Case& c : {Case{0, kCreateCommandSize, 0}, Case{40, kCreateCommandSize, 40},
                        Case{kCreateCommandSize - 1, kCreateCommandSize, kCreateCommandSize - 1},
                        Case{kCreateCommandSize + 90, kCreateCommandSize, kCreateCommandSize - 1},
                        Case{kSceneNameSize, kSceneNameSize, kSceneNameSize - 1}}) {
    std::string text(c.length, 'c');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    std::string held = "old";
    AssignLimited(held, text.c_str(), c.size);
    EXPECT_EQ(held, text.substr(0, c.kept)) << c.length << " in " << c.size;
  }
  std::string held = "old";
  AssignLimited(held, nullptr, kSceneNameSize);
  EXPECT_EQ(held, "");
}

TEST_F(SceneTreeTest, RemovingAProcessRootDeletesEvenItsLockedObjects) {
  RunOther("CreateName(\"a\");");
  RunOther("Request(\"a\", \"Lock\");");
  RemoveProcessRoot(kOther);
  EXPECT_EQ(Count(kOther), 0);
  EXPECT_EQ(FindProcessRoot(kOther), nullptr);
  // The first node is kept and reused.
  RemoveProcessRoot(kOwner);
  EXPECT_TRUE(RegisterProcessRoot(303));
  EXPECT_EQ(FindProcessRoot(303), SceneGlobals().roots.front().get());
}

}  // namespace
}  // namespace vm::testing
