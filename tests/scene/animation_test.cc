// Animations driven step by step with chosen times: the clock and speed
// rules, easing, each kind's start and steps, the idle tests and queries,
// and the command arguments that decide whether a command waits.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "core/system_settings.h"
#include "core/speed.h"
#include "scene/scene_anim_path.h"
#include "scene/scene_animations.h"
#include "scene/scene_easing.h"
#include "scene/scene_fixture.h"
#include "commands/animation_commands.h"
#include "scene/script_objects.h"

namespace vm::testing {
namespace {


// Checks animations by handing them chosen times in place of a running render thread. A test
// issues script commands through Run, which fill an animation block and a slot of the object;
// StartClocks then lets the blocks advance, and Update or RunUntilIdle plays the frames. An
// animation started later needs StartClocks again. The settings and the engine state decide the
// speed, so the fixture resets the settings around each test. Plain tests cover the parts that
// need no scene, such as easing tables, clock arithmetic, paths and slot codes.
class AnimationTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The clocks advance only in certain engine states, so the state is set before a test issues
    // its first command.
    SetEngineState(kStateRunning);
    SetSystemSettingDefaults(Settings());
  }
  void TearDown() override {
    // Tests change the skip mode and the play speed, which would otherwise carry over into the
    // next test.
    SetSystemSettingDefaults(Settings());
    SceneTest::TearDown();
  }

  // A 100 x 100 red plane at (x, y), clocks not yet running.
  SceneObject* Plane(const char* name = "a", int x = 0, int y = 0) {
    Run(std::string("CreateColor(\"") + name + "\", 0, " + std::to_string(x) + ", " + std::to_string(y) +
        ", 100, 100, RED);");
    SceneObject* o = Find(name);
    EXPECT_NE(o, nullptr);
    return o;
  }

  // One update of the object as the render thread makes it: every slot at
  // `now`, then the object's last update is now.
  static void Update(SceneObject* o, uint32_t now) {
    SceneGuard guard;
    for (int slot : {kSlotFade, kSlotZoom, kSlotMove, kSlotRotate, kSlotShake, kSlotTransition}) {
      RunAnimationSlot(o, slot, now);
    }
    // Set only after the last slot, so that all six see the same elapsed time, now - last_update.
    // Setting it earlier would leave the later slots with 0 ms.
    o->last_update = now;
  }
  // Updates every 16 ms from `start` until the slot is idle; the time of
  // the update that ended it (0 when it never did within the limit).
  static uint32_t RunUntilIdle(SceneObject* o, int slot, uint32_t start, uint32_t limit = 5000) {
    o->last_update = start;
    // The first update has no elapsed time. A fade or move step works on the frame reached before
    // the update and then advances, so n frames at normal speed end at (n + 1) x 16 ms: 60 frames
    // give 976.
    for (uint32_t t = start; t <= start + limit; t += 16) {
      Update(o, t);
      // A slot that is idle at the very first update also gives 0, the same value as running out
      // of time.
      if (o->slots[slot] == SlotRoutine::kIdle) return t - start;
    }
    return 0;
  }
};

// --- easing --------------------------------------------------------------------------

TEST(EasingTest, ChecksumsPickTheCurveBareAndQuoted) {
  // Words built to the sums of each curve: first character plus all.
  struct Case {
    const char* word;
    EasingCurve curve;
  } cases[] = {
      {"az[", EasingCurve::kQuadIn},       {"az\\", EasingCurve::kCubicIn},   {"az]", EasingCurve::kQuarticIn},
      {"aza", EasingCurve::kQuadOut},      {"azb", EasingCurve::kCubicOut},   {"azc", EasingCurve::kQuarticOut},
      {"azzzzU", EasingCurve::kSineIn},    {"azzzz[", EasingCurve::kSineOut}, {"azzz^", EasingCurve::kSineInOut},
      {"azzza", EasingCurve::kArcCosine},  {"NULL", EasingCurve::kLinear},    {"null", EasingCurve::kLinear},
      {"", EasingCurve::kLinear},          {"azd", EasingCurve::kLinear},
  };
  // The word az[ sums to 97 + 122 + 91 = 310, and its first character again makes 407, the sum of
  // kQuadIn. A sum that belongs to no curve, such as 416 for azd, gives the linear one.
  for (const Case& c : cases) {
    EXPECT_EQ(EasingFromText(c.word), c.curve) << c.word;
    const std::string quoted = std::string("\"") + c.word + "\"";
    if (*c.word) {
      // The two quotes add 34 each. The character counted twice is still the first letter of the
      // word, not the quote, or the difference would change from word to word.
      EXPECT_EQ(EasingChecksum(quoted.c_str()), EasingChecksum(c.word) + 68) << quoted;
      EXPECT_EQ(EasingFromText(quoted.c_str()), c.curve) << quoted;
    }
  }
  EXPECT_EQ(EasingChecksum("az[  "), 407u) << "trailing blanks do not count";
  EXPECT_EQ(EasingFromText(nullptr), EasingCurve::kLinear);
}

TEST(EasingTest, TablesHoldNPlusOneEntriesThenSpareMinusOnes) {
  const std::vector<int32_t> linear = BuildEasingTable(EasingCurve::kLinear, 4, 100);
  ASSERT_EQ(linear.size(), 5u + kEasingSpare);
  EXPECT_EQ(std::vector<int32_t>(linear.begin(), linear.begin() + 5), (std::vector<int32_t>{0, 25, 50, 75, 100}));
  for (size_t i = 5; i < linear.size(); ++i) EXPECT_EQ(linear[i], -1);
  const std::vector<int32_t> quad = BuildEasingTable(EasingCurve::kQuadIn, 2, 100);
  // At half the time the squared curve gives 0.25 x 100 = 25; the outward curve mirrors it with
  // 100 - 25 = 75.
  EXPECT_EQ(quad[1], 25);
  EXPECT_EQ(BuildEasingTable(EasingCurve::kQuadOut, 2, 100)[1], 75);
  // 0.5 - 0.5 cos(pi / 2) lies a hair below 0.5: truncated to 49.
  EXPECT_EQ(BuildEasingTable(EasingCurve::kSineInOut, 2, 100)[1], 49);
  // acos(1 - 2t) stays defined when the summed t passes 1 by rounding.
  for (int32_t v : BuildEasingTable(EasingCurve::kArcCosine, 49, 1000)) EXPECT_LE(v, 1000);
  // Rounding may neither push an entry over the total nor leave the last one short of it.
  EXPECT_EQ(BuildEasingTable(EasingCurve::kArcCosine, 49, 1000)[49], 1000);
}

// --- clock ---------------------------------------------------------------------------

TEST(AnimationClockTest, AdvancesInSixteenSixteenFrames) {
  // The clock counts frames in 16.16 fixed point: the elapsed ms times the factor, times 65536,
  // over 16 ms a frame. So 8 ms are half a frame, 32768, and 10 ms at factor 1.5 are 61440.
  EXPECT_EQ(AdvanceClock(0, 16, 1.0, 16, 1), 65536u);
  EXPECT_EQ(AdvanceClock(0, 8, 1.0, 16, 1), 32768u);
  EXPECT_EQ(AdvanceClock(0, 16, 32.0, 16, 1) >> 16, 32u);
  EXPECT_EQ(AdvanceClock(0, 10, 1.5, 16, 1), 15u * 65536 / 16);  // trunc(10 x 1.5) first
  EXPECT_EQ(AdvanceClock(5, 100, 0.0, 16, 1), 5u) << "no factor, no advance";
}

TEST_F(AnimationTest, AThousandMsFadeHasSixtyStepsAndEndsAfterAbout960Ms) {
  SceneObject* o = Plane();
  Run("Fade(\"a\", 1000, 0, null, false);");
  ASSERT_EQ(o->slots[kSlotFade], SlotRoutine::kFadeStep);
  // The count comes from 60 frames a second, but a frame lasts 16 ms on the clock, so the steps
  // take 960 ms and not 1000.
  EXPECT_EQ(o->animations[kAnimFade].steps, 60);
  StartClocks();
  o->last_update = 1000;
  // These are 32 updates, the first without elapsed time, so the last one draws frame 30 and
  // leaves the clock at 31.
  for (uint32_t t = 1000; t <= 1000 + 496; t += 16) Update(o, t);
  EXPECT_EQ(o->surface->alpha, 255 - 127) << "frame 30 of 60, linear";
  // Winding back both last_update and the clock lets the same fade run again from frame 0.
  o->last_update = 1000;
  o->animations[kAnimFade].clock = 0;
  EXPECT_EQ(RunUntilIdle(o, kSlotFade, 1000), 976u) << "the update that sees frame 60 ends it";
  EXPECT_EQ(o->surface->alpha, 0);
}

TEST_F(AnimationTest, SkipModeRunsThirtyTwoTimesFaster) {
  SceneObject* o = Plane();
  Settings().skip = 1;
  Run("Fade(\"a\", 1000, 0, null, false);");
  StartClocks();
  // Each update adds 16 x 32 / 16 = 32 frames. The fourth, at 48 ms, finds frame 64, which is past
  // the 60 steps.
  EXPECT_EQ(RunUntilIdle(o, kSlotFade, 500), 48u) << "frames 0, 0, 32, 64 (976 ms at factor 1)";
  Settings().skip = 0;
  Settings().play_speed_index = 1;  // factor 0.5
  Run("Fade(\"a\", 1000, 1000, null, false);");
  // The 0 means that the slot was still running after the whole 5000 ms.
  EXPECT_EQ(RunUntilIdle(o, kSlotFade, 500), 0u) << "a new animation waits for the clocks to start again";
  StartClocks();
  // At factor 0.5 an update adds half a frame, so 60 frames take 120 updates with elapsed time,
  // and the next one ends the fade: 121 x 16 = 1936.
  EXPECT_EQ(RunUntilIdle(o, kSlotFade, 500), 1936u);
}

TEST_F(AnimationTest, NothingAdvancesBeforeTheClocksRunOrOutsideTheRunningStates) {
  SceneObject* o = Plane();
  Run("Fade(\"a\", 1000, 0, null, false);");
  o->last_update = 0;
  Update(o, 500);
  EXPECT_EQ(o->surface->alpha, 255);
  EXPECT_EQ(o->animations[kAnimFade].clock, 0u) << "the clocks have not been started";
  StartClocks();
  // The clocks run from here on, but in this state even updates a whole second apart must leave
  // the frame count at 0.
  SetEngineState(kStateLoadRequested);
  Update(o, 1000);
  Update(o, 2000);
  EXPECT_EQ(o->animations[kAnimFade].clock, 0u);
  SetEngineState(kStateSystemScreen);  // 1.5 on the system screen
  // The updates above left last_update at 2000, so it is wound back to give exactly 32 ms: 32 x
  // 1.5 / 16 = 3 frames.
  o->last_update = 0;
  {
    SceneGuard guard;
    RunAnimationSlot(o, kSlotFade, 32);
  }
  EXPECT_EQ(o->animations[kAnimFade].clock >> 16, 3u);
}

// --- fade ----------------------------------------------------------------------------

TEST_F(AnimationTest, FadeTargetsAndImmediateEnds) {
  SceneObject* o = Plane();
  // A time of 0 sets the target within the command, even when a wait is asked for. Opacity is
  // given in thousandths and stored as 0 to 255: 500 x 0.255 = 127.5, cut to 127.
  Run("Fade(\"a\", 0, 500, null, true);");
  EXPECT_EQ(o->surface->alpha, 127);
  EXPECT_EQ(o->slots[kSlotFade], SlotRoutine::kIdle);
  Run("Fade(\"a\", 0, @200, null, false);");  // 127 is 498 thousandths: 0.255 x 698
  EXPECT_EQ(o->surface->alpha, 177);
  Run("Fade(\"a\", 0, 5000, null, false);");
  EXPECT_EQ(o->surface->alpha, 255) << "clamped to 1000";
  Run("Fade(\"a\", 1000, 1000, null, true);");
  EXPECT_EQ(o->slots[kSlotFade], SlotRoutine::kIdle) << "already there: ends at once";
  SetVariableNumber("$d", -500);
  // The @ adds to the present value, also when a variable supplies the number: 1000 - 500 = 500,
  // which is alpha 127.
  Run("Fade(\"a\", 0, @$d, null, false);");
  EXPECT_EQ(o->surface->alpha, 127);
  Run("Fade(\"a\", 1000, 0, null, false);");
  // An unknown variable has to refuse the command before the block changes, so the first fade
  // keeps its slot and its target of 0.
  Run("Fade(\"a\", 1000, @$missing, null, false);");
  EXPECT_EQ(o->slots[kSlotFade], SlotRoutine::kFadeStep) << "a missing variable leaves the running fade";
  EXPECT_EQ(o->animations[kAnimFade].target[0], 0);
}

TEST(AnimationWaitArgumentTest, WaitAndTimeOutForms) {
  struct Case {
    const char* value;
    int time;
    bool wait;
    uint32_t timeout;
  } cases[] = {
      {"true", 100, true, kInfinite}, {"TRUE ", 100, true, kInfinite}, {"true", 0, false, 0},
      {"250", 100, true, 250},        {"250", 0, true, 250},           {"0", 100, false, 0},
      {"null", 100, false, 0},        {nullptr, 100, false, 0},        {"false", 100, false, 0},
  };
  // The word true waits without limit, but only for an animation that takes time. A number above 0
  // waits up to that many ms even at time 0. The timeout matters only when there is a wait, so it
  // is compared only then.
  for (const Case& c : cases) {
    const AnimationWaitArgument w = ReadAnimationWait(c.value, c.time);
    EXPECT_EQ(w.wait, c.wait) << (c.value ? c.value : "(none)") << " " << c.time;
    if (c.wait) {
      EXPECT_EQ(w.timeout_ms, c.timeout) << c.value;
    }
  }
  EXPECT_EQ(ReadWaitTimeout("true"), kInfinite);
  // Here null means no limit, while ReadAnimationWait takes it as no wait at all.
  EXPECT_EQ(ReadWaitTimeout("Null"), kInfinite);
  EXPECT_EQ(ReadWaitTimeout(nullptr), kInfinite);
  EXPECT_EQ(ReadWaitTimeout("300"), 300u);
  // A negative time is raised to 0; as an unsigned value it would otherwise be a very long wait.
  EXPECT_EQ(ReadWaitTimeout("-5"), 0u);
}

// --- move ----------------------------------------------------------------------------

TEST(AnimationPathTest, LinesRunAlongTheDominantAxisAndEndOnTheTarget) {
  // Points are stored as x, y, z in turn, one for each unit of the longest axis. The shorter axis
  // is truncated: y = trunc(i x 2 / 4) gives 0, 0, 1, 1, 2.
  const std::vector<int32_t> line = LinePath({0, 0, 0}, {4, 2, 0});
  EXPECT_EQ(line, (std::vector<int32_t>{0, 0, 0, 1, 0, 0, 2, 1, 0, 3, 1, 0, 4, 2, 0}));
  // No distance still gives one point, so the path has a position to stand on.
  EXPECT_EQ(LinePath({5, 5, 5}, {5, 5, 5}), (std::vector<int32_t>{5, 5, 5}));
  const std::vector<int32_t> down = LinePath({0, 0, 0}, {0, -3, 6});
  ASSERT_EQ(down.size(), 7u * 3);
  // Here z is the longest axis with 6 steps; at point 2, y is -3 x 2 / 6 = -1.
  EXPECT_EQ(down[3 * 2 + 1], -1);
  EXPECT_EQ(down[3 * 2 + 2], 2);
  // A long way is limited to kMaxLinePoints points, and the last one still has to be the target.
  const std::vector<int32_t> far = LinePath({0, 0, 0}, {100000, 0, 0});
  EXPECT_EQ(far.size(), size_t{kMaxLinePoints} * 3);
  EXPECT_EQ(far[far.size() - 3], 100000);
}

TEST_F(AnimationTest, AMoveStartedDuringAMoveContinuesFromWhereItStands) {
  SceneObject* o = Plane();
  Run("Move(\"a\", 1000, 100, 0, null, false);");
  ASSERT_EQ(o->slots[kSlotMove], SlotRoutine::kMoveStep);
  StartClocks();
  o->last_update = 0;
  for (uint32_t t = 0; t <= 496; t += 16) Update(o, t);
  EXPECT_EQ(o->x, 50) << "point trunc(101 x 30 / 60) of 0..100";
  EXPECT_EQ(o->surface->x, 50);
  // The new path has to start at the present position, 50, or the picture would jump when the
  // second move takes over.
  Run("Move(\"a\", 1000, 0, 40, null, false);");
  const AnimationBlock& b = o->animations[kAnimMove];
  EXPECT_EQ(b.path[0], 50);
  EXPECT_EQ(b.path[1], 0);
  // The second move does not advance until the clocks are started again.
  StartClocks();
  EXPECT_EQ(RunUntilIdle(o, kSlotMove, 600), 976u);
  EXPECT_EQ(o->x, 0);
  EXPECT_EQ(o->y, 40);
  // The @ adds to where the object stands: 0 + 5 = 5 and 40 - 5 = 35.
  Run("Move(\"a\", 0, @5, @-5, null, true);");
  EXPECT_EQ(o->x, 5);
  EXPECT_EQ(o->y, 35);
  Run("Move(\"a\", x100, 0, 0, null, false);");
  EXPECT_EQ(o->x, 5) << "a time that is not a number refuses the command";
}

TEST_F(AnimationTest, BlanksInTheArgumentListDoNotMatter) {
  SceneObject* o = Plane();
  Run("Move(\"a\", 100, 10, 20, 0, false);");
  const AnimationBlock& b = o->animations[kAnimMove];
  // Copied, because the second command fills the same block. The clocks are not running, so the
  // object has not moved and both commands start from the same point.
  const std::vector<int32_t> path = b.path;
  Run("Move( \"a\" , 100 ,10,20,0,false);");
  EXPECT_EQ(b.path, path);
  EXPECT_EQ(b.target[0], 10);
  EXPECT_EQ(b.target[1], 20);
  // Zoom counts in thousandths, so @500 on the natural scale of 1000 gives 1500, the same as the
  // plain value beside it.
  Run("Zoom(\"a\", 100 , 1500 ,  @500 , null , false );");
  EXPECT_EQ(o->animations[kAnimZoom].target[0], 1500);
  EXPECT_EQ(o->animations[kAnimZoom].target[1], 1500);
}

TEST_F(AnimationTest, PlainMoveTargetsFollowTheOriginAndTheFrameMargin) {
  Run("CreateWindow(\"w\", 0, 100, 50, 200, 200, true);");
  Run("CreateColor(\"w/c\", 0, 10, 10, 10, 10, RED);");
  SceneObject* c = Find("w/c");
  ASSERT_NE(c, nullptr);
  Run("Move(\"w/c\", 0, 20, 30, null, false);");
  // Plain coordinates inside a window count from the object's origin, so the origin is added to
  // the target.
  EXPECT_EQ(c->x, c->origin_x + 20);
  EXPECT_EQ(c->y, c->origin_y + 30);

  const std::string source = SolidFile("s.vmf", 4, 4, 0xFF00FF00u);
  Run("CreateFrame(\"f\", 0, 40, 40, BLACK, \"" + source + "\");");
  SceneObject* f = Find("f");
  ASSERT_NE(f, nullptr);
  // The frame was asked for at 40 and stands at 32, which makes the margin 8.
  ASSERT_EQ(f->x, 32);
  // For x the margin is taken off, 100 - 8 = 92. For y that would give 24, but a target equal to
  // the present value leaves the axis alone.
  Run("Move(\"f\", 0, 100, 32, null, false);");
  EXPECT_EQ(f->x, 92) << "lowered by the margin";
  EXPECT_EQ(f->y, 32) << "equal to the current value: kept";
}

TEST_F(AnimationTest, CameraMovesCarryTheCameraAndWindowsTheirArea) {
  Run("CreateCamera(\"cam\", 0, 0, 0);");
  SceneObject* cam = Find("cam");
  ASSERT_NE(cam, nullptr);
  // A camera takes a third coordinate, and the move has to reach the camera record itself and set
  // its moved field.
  Run("MoveCamera(\"cam\", 0, 10, 20, -300, null, false);");
  EXPECT_EQ(cam->camera->z, -300);
  EXPECT_EQ(cam->camera->x, 10);
  EXPECT_EQ(cam->camera->moved, 1);
  Run("CreateWindow(\"w\", 0, 0, 0, 50, 50, false);");
  Run("Move(\"w\", 0, 70, 80, null, false);");
  EXPECT_EQ(Find("w")->own_area->layout.left, 70);
  Run("CreateName(\"n\");");
  Run("Move(\"n\", 1000, 70, 80, null, false);");
  EXPECT_EQ(Find("n")->slots[kSlotMove], SlotRoutine::kIdle) << "nothing to move";
}

TEST_F(AnimationTest, AMoveWithAMotionTrailRunsOnUntilItsGhostsCatchUp) {
  SceneObject* o = Plane();
  Run("SetBlur(\"a\", true, 2, 500, 100);");
  ASSERT_TRUE(o->trail.on);
  Run("Move(\"a\", 1000, 100, 0, null, false);");
  StartClocks();
  o->last_update = 0;
  for (uint32_t t = 0; t <= 496; t += 16) Update(o, t);
  // Ghost i lags trunc(i x 100 / 16) frames behind frame 30: 6 and 12.
  EXPECT_EQ(o->trail.ghost_x[1], 40);
  // The ghosts stand on frames 24 and 18 of the 101 points: trunc(101 x 24 / 60) = 40 and
  // trunc(101 x 18 / 60) = 30.
  EXPECT_EQ(o->trail.ghost_x[2], 30);
  const uint32_t ended = RunUntilIdle(o, kSlotMove, 512);
  EXPECT_GT(ended, 976u - 512u) << "the block outlives its last frame while the ghosts catch up";
  EXPECT_EQ(o->x, 100);
  // When the slot goes idle both ghosts have to stand on the target, not where they were when the
  // object arrived.
  EXPECT_EQ(o->trail.ghost_x[1], 100);
  EXPECT_EQ(o->trail.ghost_x[2], 100);
  EXPECT_EQ(o->trail.current_lag[0], 100) << "the reset gives the kind its lag back";
}

TEST(AnimationPathTest, BezierPathRules) {
  const PathVariableLookup vars = [](const std::string& name) -> std::optional<int32_t> {
    if (name == "$x") return 7;
    return std::nullopt;
  };
  // Round brackets hold anchors, the points the curve runs between, and braces hold control
  // points.
  std::optional<BezierPath> p = ParseBezierPath("(0,0){100,0}{200,100}(300,300)", 0, 0, vars);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->anchors.size(), 2u);
  EXPECT_EQ(p->controls[1], (PathPoint{200, 100, 0}));
  // The base is (50,60), and @ adds it: @10 becomes 60 and @$x becomes 60 + 7 = 67. Values without
  // @ stand as they are, and blanks are dropped from the resolved text.
  p = ParseBezierPath(" ( @10 , $x ) {@1,@$x}{ -5 ,#g}(1,2)", 50, 60,
                      [&](const std::string& n) { return n == "#g" ? std::optional<int32_t>(3) : vars(n); });
  ASSERT_TRUE(p);
  EXPECT_EQ(p->resolved, "(60,7){51,67}{-5,3}(1,2)");
  struct Bad {
    const char* text;
    const char* why;
  } bad[] = {
      {"(0,0){1,1}{2,2}(3,3", "unbalanced"},
      {"(0,0)}", "unbalanced"},
      {"", "no anchor"},
      {"{1,1}(0,0)", "control point before any anchor"},
      {"(0,$missing)", "missing variable"},
      {"(0,x)", "not a number"},
      {"(0;0)", "no comma"},
      {"(0,0}{1,1)", "wrong closing bracket"},
  };
  for (const Bad& b : bad) EXPECT_FALSE(ParseBezierPath(b.text, 0, 0, vars)) << b.why;
  std::string many;
  // A path with exactly the largest number of anchors is accepted; one more is refused.
  for (int i = 0; i < kMaxBezierAnchors; ++i) many += "(" + std::to_string(i) + ",0)";
  EXPECT_TRUE(ParseBezierPath(many.c_str(), 0, 0, vars));
  many += "(1,1)";
  EXPECT_FALSE(ParseBezierPath(many.c_str(), 0, 0, vars)) << "257 anchors";

  // Each pair of neighbouring anchors makes a segment of kBezierSamples points. Three anchors give
  // two segments, though the second pair has no control points between them. The 4 comes back as
  // z.
  const std::vector<int32_t> samples = SampleBezierPath(*ParseBezierPath("(0,0){10,0}{20,0}(30,0)(30,30)", 0, 0, vars), 4);
  ASSERT_EQ(samples.size(), 2u * kBezierSamples * 3);
  EXPECT_EQ(samples[0], 0);
  EXPECT_EQ(samples[2], 4);
  EXPECT_EQ(samples[3 * kBezierSamples], 30) << "the second segment starts on its anchor";
  EXPECT_EQ(samples[3 * 512], 15) << "control points evenly on the line: the middle sample is halfway";
}

TEST_F(AnimationTest, BezierMoveRunsThePathAndJumpsToTheLastAnchorWithoutTime) {
  SceneObject* o = Plane("a", 10, 10);
  Run("BezierMove(\"a\", 0, (0,0){10,0}{20,0}(30,40), null, false);");
  EXPECT_EQ(o->x, 30);
  EXPECT_EQ(o->y, 40);
  // Both @ anchors count from the position at the start of the command, (30,40), and not from the
  // anchor before, so the last one is (30 - 30, 40 - 40).
  Run("BezierMove(\"a\", 500, (@0,@0){100,0}{0,100}(@-30,@-40), null, false);");
  ASSERT_EQ(o->slots[kSlotMove], SlotRoutine::kMoveStep);
  EXPECT_EQ(o->animations[kAnimMove].path_text, "(30,40){100,0}{0,100}(0,0)");
  EXPECT_EQ(o->animations[kAnimMove].path.size(), 3u * kBezierSamples);
  StartClocks();
  // The 500 ms are 30 frames, and the update that sees frame 30 ends the move: 31 x 16 = 496.
  EXPECT_EQ(RunUntilIdle(o, kSlotMove, 0), 496u);
  EXPECT_EQ(o->x, 0);
  EXPECT_EQ(o->y, 0);
  Run("BezierMove(\"a\", 500, (0,0){1,1}, null, false);");
  EXPECT_EQ(o->slots[kSlotMove], SlotRoutine::kMoveStep) << "one anchor is a path";
  Run("BezierMove(\"a\", 500, (0,0){1,1}(2,2, null, false);");
  // The 3 values are the single point of the command before, which the refused one has to leave in
  // place.
  EXPECT_EQ(o->animations[kAnimMove].path.size(), 3u) << "unbalanced: nothing new starts";
}

// --- zoom, rotate, shake -------------------------------------------------------------

TEST_F(AnimationTest, ZoomAndRotateReachTheirTargets) {
  SceneObject* o = Plane();
  // The scale stands at 1000, so @-500 aims at 500.
  Run("Zoom(\"a\", 1000, 2000, @-500, null, false);");
  const AnimationBlock& z = o->animations[kAnimZoom];
  EXPECT_EQ(z.target[0], 2000);
  EXPECT_EQ(z.target[1], 500);
  Run("Rotate(\"a\", 1000, 0, 0, 90, null, false);");
  StartClocks();
  o->last_update = 0;
  // Zoom and rotation sit in different slots of one object, so the same updates carry both.
  for (uint32_t t = 0; t <= 496; t += 16) Update(o, t);
  // t summed thirty times by 1/60 stays below 0.5, so half the way truncates down.
  EXPECT_EQ(o->surface->geometry->scale_x, 1499);
  // The change is truncated, not the result: just under 250 is cut to 249, and 1000 - 249 = 751.
  // The angle, just under 45, becomes 44.
  EXPECT_EQ(o->surface->geometry->scale_y, 751);
  EXPECT_EQ(o->surface->geometry->angle_z, 44);
  RunUntilIdle(o, kSlotZoom, 600);
  EXPECT_EQ(o->slots[kSlotRotate], SlotRoutine::kIdle);
  EXPECT_EQ(o->surface->geometry->scale_x, 2000);
  EXPECT_EQ(o->surface->geometry->angle_z, 90);
  Run("CreateName(\"n\");");
  Run("Zoom(\"n\", 1000, 2000, 2000, null, false);");
  EXPECT_EQ(Find("n")->slots[kSlotZoom], SlotRoutine::kIdle) << "no picture, no area";
}

TEST_F(AnimationTest, ShakeDisplacesTheDrawnPictureOnlyAndRefusesHighFrequencies) {
  SceneObject* o = Plane("a", 100, 100);
  // A frequency of 1000 is the highest accepted; 1001 starts nothing, even though a wait is asked
  // for.
  Run("Shake(\"a\", 1000, 10, 0, 10, 0, 1001, null, true);");
  EXPECT_EQ(o->slots[kSlotShake], SlotRoutine::kIdle);
  Run("Shake(\"a\", 1000, 10, 4, 10, 4, 1000, null, false);");
  ASSERT_EQ(o->slots[kSlotShake], SlotRoutine::kShakeStep);
  StartClocks();
  AnimationBlock& b = o->animations[kAnimShake];
  const uint32_t flipped = b.last_flip + 16;  // 1000 Hz at 60 fps: a flip every 16 ms
  o->last_update = flipped - 16;
  Update(o, flipped);
  EXPECT_EQ(o->x, 100) << "the stored position stays";
  // The first flip draws the picture at +10 and turns the sign to -1 for the next one, which draws
  // it at -10.
  EXPECT_EQ(o->surface->geometry->screen_x[0] - 100, 10);
  EXPECT_EQ(b.sign, -1);
  Update(o, flipped + 8);
  EXPECT_EQ(b.sign, -1) << "less than the interval since the last flip";
  // The interval counts from the last flip, not from the last update, so the update 8 ms earlier
  // must not have put this flip off.
  Update(o, flipped + 16);
  EXPECT_EQ(o->surface->geometry->screen_x[0] - 100, -10);
  RunUntilIdle(o, kSlotShake, flipped + 32);
  EXPECT_EQ(o->surface->geometry->screen_x[0], 100) << "back in place at the end";
}

// --- transition ----------------------------------------------------------------------

TEST_F(AnimationTest, TransitionTableAfterStartAndAfterAStep) {
  SceneObject* o = Plane();
  Run("DrawTransition(\"a\", 1000, 400, 1000, 1001, null, NULL, false);");
  EXPECT_EQ(o->slots[kSlotTransition], SlotRoutine::kIdle) << "vague above 1000";
  Run("DrawTransition(\"a\", 1000, 400, 1000, 255, null, NULL, false);");
  ASSERT_EQ(o->slots[kSlotTransition], SlotRoutine::kTransitionStep);
  EXPECT_EQ(o->compose, ComposeRoutine::kTransition);
  const TransitionState* ts = ObjectTransition(*o);
  ASSERT_NE(ts, nullptr);
  // F = 102, T = 255, s = 1: shown below F, a ramp of slope 2.5 from F.
  EXPECT_EQ(ts->table[0], 255);
  EXPECT_EQ(ts->table[101], 255);
  EXPECT_EQ(ts->table[102], 255);
  EXPECT_EQ(ts->table[103], 252);
  EXPECT_EQ(ts->table[104], 250);
  // After 102 steps of 2.5 the full 255 is used up, so the ramp reaches 0 at 102 + 102 = 204.
  EXPECT_EQ(ts->table[204], 0);
  EXPECT_EQ(ts->table[205], 0);
  EXPECT_EQ(ts->table[255], 0);
  EXPECT_EQ(ts->rule, nullptr);

  StartClocks();
  o->last_update = 0;
  Update(o, 16);  // frame 0 -> 1: g = trunc(153 / 60) = 2, threshold 104
  EXPECT_EQ(ts->table[104], 255);
  EXPECT_EQ(ts->table[105], 255);  // the ramp starts at t + 1 with h = 105
  EXPECT_EQ(ts->table[106], 252);  // 255 - 255 / 105
  EXPECT_EQ(ts->table[107], 250);
  // The running step counts as busy here, unlike a transition that merely holds its end state.
  EXPECT_TRUE(ObjectBusy(*o, kSlotTransition));
  RunUntilIdle(o, kSlotTransition, 32);
  EXPECT_EQ(o->compose, ComposeRoutine::kDefault) << "a transition to 1000 is removed at its end";
  EXPECT_EQ(ObjectTransition(*o), nullptr);
}

// Unlike a transition to 1000, one to 0 has to stay, because removing it would return the object
// to its default drawing. It keeps its slot but must not count as busy, or a wait for the object
// would not end.
TEST_F(AnimationTest, ATransitionToZeroHoldsAnEmptyTableAndCountsAsIdle) {
  SceneObject* o = Plane();
  Run("DrawTransition(\"a\", 100, 1000, 0, 0, null, null, false);");
  StartClocks();
  o->last_update = 0;
  // The loop runs well past the 100 ms of the transition, so the held state is what gets tested.
  for (uint32_t t = 0; t < 400; t += 16) Update(o, t);
  EXPECT_EQ(o->animations[kAnimTransition].hold, 1);
  EXPECT_EQ(o->slots[kSlotTransition], SlotRoutine::kTransitionStep);
  EXPECT_FALSE(ObjectBusy(*o));
  const TransitionState* ts = ObjectTransition(*o);
  ASSERT_NE(ts, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(ts->table[i], 0) << i;
}

TEST_F(AnimationTest, TheRuleMapIsTheGreenOfTheRulePictureScaledToTheArea) {
  // In the green byte 0x14 is 20 and 0xC8 is 200, the two values the rule map has to show.
  const std::string rule = PictureFile("rule.vmf", 2, 1, [](int x, int) { return x ? 0xFF00C800u : 0xFF001400u; });
  Run("CreateWindow(\"w\", 0, 10, 20, 4, 2, false);");
  Run("CreateColor(\"w/p\", 0, 0, 0, 4, 2, RED);");
  SceneObject* o = Find("w/p");
  Run("DrawTransition(\"w/p\", 500, 0, 1000, 0, null, \"" + rule + "\", false);");
  const TransitionState* ts = ObjectTransition(*o);
  ASSERT_NE(ts, nullptr);
  ASSERT_NE(ts->rule, nullptr);
  EXPECT_EQ(ts->rule_width, 4);
  EXPECT_EQ(ts->rule_height, 2);
  EXPECT_EQ(ts->rule_left, 10);
  EXPECT_EQ(ts->rule_top, 20);
  // Two columns become four and one row becomes two, with each value repeated.
  EXPECT_EQ((std::vector<uint8_t>(ts->rule, ts->rule + 8)), (std::vector<uint8_t>{20, 20, 200, 200, 20, 20, 200, 200}));
  Run("DrawTransition(\"w/p\", 500, 0, 1000, 0, null, \"" + dir_ + "/none.vmf\", false);");
  EXPECT_EQ(ObjectTransition(*o)->rule, ts->rule) << "a missing rule picture starts nothing";
}

// --- idle tests and queries ----------------------------------------------------------

TEST_F(AnimationTest, IdleTestsFilteredAndFullAndTheQueries) {
  Run("CreateWindow(\"g\", 0, 0, 0, 400, 400, true);");
  Plane("g/a");
  Plane("g/b");
  Run("Fade(\"g/a\", 1000, 0, null, false);");
  Run("Move(\"g/b\", 500, 10, 10, null, false);");
  EXPECT_TRUE(AnyObjectBusy(kOwner, "g", kBusyAll)) << "children of a cascading window";
  // Naming the window looks at its children too, but the slot filter still holds: neither child
  // zooms.
  EXPECT_FALSE(AnyObjectBusy(kOwner, "g", kSlotZoom));
  EXPECT_TRUE(AnyObjectBusy(kOwner, "g/*", kSlotFade));
  EXPECT_FALSE(AnyObjectBusy(kOwner, "g/b", kSlotFade));
  EXPECT_TRUE(AnyObjectBusy(kOwner, "g/b", kSlotMove));
  EXPECT_FALSE(AnyObjectBusy(kOwner, "nothing", kBusyAll));
  EXPECT_FALSE(AnyObjectBusy(kOther, "g", kBusyAll)) << "another process's tree";

  EXPECT_EQ(ObjectDurationTime("g/a"), 1000);
  // The remaining time is the frames left times 16 ms, so it starts at 960 although the duration
  // reads 1000.
  EXPECT_EQ(ObjectRemainTime("g/a"), 60 * 16);
  SceneObject* a = Find("g/a");
  StartClocks();
  a->last_update = 0;
  // Eleven updates, the first without elapsed time, bring the clock to frame 10 and leave 50.
  for (uint32_t t = 0; t <= 160; t += 16) Update(a, t);
  EXPECT_EQ(ObjectRemainTime("g/a"), 50 * 16);
  EXPECT_EQ(ObjectRemainTime("nothing"), 0);
}

TEST_F(AnimationTest, TheFullIdleTestLooksAtTextEffectAndProcessParts) {
  SceneObject* o = Plane();
  struct Case {
    SlotRoutine text;
    bool busy;
  } cases[] = {
      {SlotRoutine::kIdle, false},         {SlotRoutine::kStopped, false}, {SlotRoutine::kTextFinished, false},
      {SlotRoutine::kRunningText, true},   {SlotRoutine::kShow, false},
  };
  for (const Case& c : cases) {
    o->slots[kSlotTextProgress] = c.text;
    EXPECT_EQ(ObjectBusy(*o), c.busy) << static_cast<int>(c.text);
    EXPECT_FALSE(ObjectBusy(*o, kSlotFade)) << "a filtered test sees only its slot";
  }
  // Each part is put back before the next is tried, since one busy part is enough to make the
  // whole object busy.
  o->slots[kSlotTextProgress] = SlotRoutine::kIdle;
  o->effect_slot = 1;
  EXPECT_TRUE(ObjectBusy(*o));
  o->effect_slot = 0;
  ScriptBlock block;
  ProcessLink link;
  link.block = &block;
  // Both link and block are locals, so the pointer has to be cleared before they go out of scope
  // while the object lives on.
  o->process = &link;
  // A process counts as busy until its block has ended, so an idle or a paused one still does.
  for (int state : {kBlockRunning, kBlockIdle, kBlockPaused}) {
    block.state = state;
    EXPECT_TRUE(ObjectBusy(*o)) << state;
  }
  for (int state : {kBlockEnded, kBlockFinished}) {
    block.state = state;
    EXPECT_FALSE(ObjectBusy(*o)) << state;
  }
  o->process = nullptr;
  const std::string knob = SolidFile("knob.vmf", 4, 4, 0xFFFFFFFFu);
  Run("CreateScrollbar(\"bar\", 0, 0, 0, 0, 100, 0, VERTICAL, \"" + knob + "\");");
  ASSERT_NE(Find("bar"), nullptr);
  EXPECT_FALSE(AnyObjectBusy(kOwner, "bar", kBusyAll));
}

TEST(SlotCodeTest, CodesRoundTrip) {
  for (SlotRoutine r : {SlotRoutine::kIdle, SlotRoutine::kStopped, SlotRoutine::kMoveStep, SlotRoutine::kTransitionStep,
                        SlotRoutine::kMovieFrame}) {
    EXPECT_EQ(SlotFromCode(SlotCode(r)), r);
  }
  EXPECT_EQ(SlotCode(SlotRoutine::kFadeStep), 12290);
  // A code that belongs to no routine is read as an idle slot.
  EXPECT_EQ(SlotFromCode(12345), SlotRoutine::kIdle);
}

}  // namespace
}  // namespace vm::testing
