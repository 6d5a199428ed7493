// Animation steps, the clock they advance by, the idle tests of the waits,
// the animation queries and the slot codes.
#include "scene/scene_animations.h"
#include "scene/scene_draw.h"
#include "scene/scene_sound.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "core/engine_state.h"
#include "core/speed.h"
#include "render/display.h"
#include "scene/scene_anim_internal.h"
#include "scene/scene_anim_path.h"
#include "scene/scene_layout.h"
#include "scene/scene_movie.h"
#include "scene/scene_tree.h"
#include "script/script_types.h"

namespace vm {

// --- time base -------------------------------------------------------------------

int AnimationFrameRate() {
  // Falls back to the configured table entry while the display reports no positive rate, so later
  // divisions have a usable value.
  const int fps = DisplayFrameRate();
  return fps > 0 ? fps : kFrameRates[kFrameRateIndex];
}

uint32_t AnimationFrameMs() {
  const int fps = AnimationFrameRate();
  // Known rates take their interval from the table; others divide, so a rate of 144 missing from
  // the table gives 6 ms. The lower bound of 1 keeps rates above 1000 from giving 0.
  for (int i = 0; i < kFrameRateCount; ++i) {
    if (kFrameRates[i] == fps) return kFrameIntervals[i];
  }
  return std::max<uint32_t>(1, 1000u / static_cast<uint32_t>(fps));
}

double AnimationSpeedFactor() {
  const int state = GetEngineState();
  // In other engine states the factor is 0, which makes AdvanceClock return the clock unchanged:
  // animations freeze in place rather than skip ahead.
  if (state != kStateRunning && state != kStateSystemScreen) return 0;
  return CurrentSpeedFactor();
}

uint32_t AdvanceClock(uint32_t clock, uint32_t elapsed, double factor, uint32_t frame_ms, int32_t multiplier) {
  if (factor <= 0 || frame_ms == 0) return clock;
  const int64_t scaled = static_cast<int64_t>(std::trunc(elapsed * factor));
  // The clock is 16.16 fixed point in frames: 8 ms at 16 ms per frame adds 32768, half a frame.
  // Keeping the fraction stops short frames from being lost.
  const int64_t add = scaled * 65536 / frame_ms * multiplier;
  return clock + static_cast<uint32_t>(add);
}

// --- slots and blocks -----------------------------------------------------------

int SlotOfKind(int kind) {
  // Must stay in step with StepOfKind, since RunFromStart uses the pair to install a routine and
  // ResetBlock uses this one to remove it. An unknown kind falls to the transition in both.
  switch (kind) {
    case kAnimFade: return kSlotFade;
    case kAnimMove: return kSlotMove;
    case kAnimZoom: return kSlotZoom;
    case kAnimRotate: return kSlotRotate;
    case kAnimShake: return kSlotShake;
    default: return kSlotTransition;
  }
}

SlotRoutine StepOfKind(int kind) {
  switch (kind) {
    case kAnimFade: return SlotRoutine::kFadeStep;
    case kAnimMove: return SlotRoutine::kMoveStep;
    case kAnimZoom: return SlotRoutine::kZoomStep;
    case kAnimRotate: return SlotRoutine::kRotateStep;
    case kAnimShake: return SlotRoutine::kShakeStep;
    default: return SlotRoutine::kTransitionStep;
  }
}

namespace {

// The motion trail tracks move, rotate and zoom, in that order.
int TrailKind(int kind) { return kind == kAnimMove ? 0 : kind == kAnimRotate ? 1 : kind == kAnimZoom ? 2 : -1; }

// Components a trail kind does not use stay 0, so the defaulted comparison works for moves,
// rotations and zooms alike.
struct TrailValue {
  int32_t v[3] = {};
  bool operator==(const TrailValue&) const = default;
};

// Ghost positions live in the trail's own arrays, while angles and scales live in the ghost's
// geometry; a ghost without geometry reads as zeros.
TrailValue GhostValue(const SceneObject& o, int trail_kind, int i) {
  const MotionTrail& t = o.trail;
  const Geometry* g = t.ghosts[i].get();
  switch (trail_kind) {
    case 0: return {{t.ghost_x[i], t.ghost_y[i], 0}};
    case 1: return g ? TrailValue{{g->angle_x, g->angle_y, g->angle_z}} : TrailValue{};
    default: return g ? TrailValue{{g->scale_x, g->scale_y, 0}} : TrailValue{};
  }
}

// The counterpart of GhostValue, storing to the same places; angles or scales for a ghost without
// geometry are dropped.
void SetGhostValue(SceneObject* o, int trail_kind, int i, const TrailValue& value) {
  MotionTrail& t = o->trail;
  Geometry* g = t.ghosts[i].get();
  switch (trail_kind) {
    case 0:
      t.ghost_x[i] = value.v[0];
      t.ghost_y[i] = value.v[1];
      break;
    case 1:
      if (g) g->angle_x = value.v[0], g->angle_y = value.v[1], g->angle_z = value.v[2];
      break;
    default:
      if (g) g->scale_x = value.v[0], g->scale_y = value.v[1];
      break;
  }
}

TrailValue PictureValue(const SceneObject& o, int trail_kind) {
  const Geometry* g = o.surface ? o.surface->geometry.get() : nullptr;
  switch (trail_kind) {
    case 0: return {{o.x, o.y, 0}};
    case 1: return g ? TrailValue{{g->angle_x, g->angle_y, g->angle_z}} : TrailValue{};
    default: return g ? TrailValue{{g->scale_x, g->scale_y, 0}} : TrailValue{};
  }
}

bool TrailActive(const SceneObject& o) { return o.trail.on && o.surface && o.surface->geometry; }

void ProjectGhosts(SceneObject* o) {
  MotionTrail& t = o->trail;
  CameraView view;
  const CameraView* camera = ViewOf(o->camera, &view);
  // Ghosts are numbered from 1, matching the lag factor in StepTrail, so entry 0 is passed over.
  for (int i = 1; i <= std::min(t.count, kTrailMaxCount); ++i) {
    if (t.ghosts[i]) ProjectGeometry(camera, t.ghosts[i].get(), kGeometryRows, t.ghost_x[i], t.ghost_y[i]);
  }
  InvalidateSceneObject(*o);
}

}  // namespace

void ResetBlock(SceneObject* o, int kind) {
  // Assigning a fresh block releases the tables, path and transition state. References to the
  // block stay valid but now read default values, so targets must be used before this call.
  o->animations[kind] = AnimationBlock{};
  o->slots[SlotOfKind(kind)] = SlotRoutine::kIdle;
  const int tk = TrailKind(kind);
  if (tk >= 0 && TrailActive(*o)) {
    MotionTrail& t = o->trail;
    // StepTrail shrinks the current lag after an animation ends, so the full lag is restored for
    // the next one.
    t.current_lag[tk] = t.lag;
    t.catching_up[tk] = 0;
    const TrailValue now = PictureValue(*o, tk);
    // Covers the ghosts beyond the present count as well, so one that is enabled later does not
    // appear at an old place.
    for (int i = 1; i < kTrailGhosts; ++i) SetGhostValue(o, tk, i, now);
    ProjectGhosts(o);
  }
}

void PlaceObject(SceneObject* o, int32_t x, int32_t y, int32_t z) {
  // Invalidated before and after the change, so that both the place the object leaves and the one
  // it enters are redrawn.
  InvalidateSceneObject(*o);
  o->x = x;
  o->y = y;
  o->z = z;
  // The area is recomputed before ProjectObject runs below.
  if (o->own_area) RecomputeArea(o);
  if (o->own_camera) {
    o->own_camera->x = x;
    o->own_camera->y = y;
    o->own_camera->z = z;
    o->own_camera->moved = 1;
  }
  ProjectObject(o);
  InvalidateSceneObject(*o);
}

void SetZoom(SceneObject* o, int32_t zx, int32_t zy) {
  InvalidateSceneObject(*o);
  if (o->surface && o->surface->geometry) {
    o->surface->geometry->scale_x = zx;
    o->surface->geometry->scale_y = zy;
    ProjectObject(o);
  } else if (o->own_area && o->own_area->geometry) {
    // The area is scaled only when there is no picture geometry, unlike SetAngles, which updates
    // every holder it finds.
    o->own_area->geometry->scale_x = zx;
    o->own_area->geometry->scale_y = zy;
    RecomputeArea(o);
  }
  InvalidateSceneObject(*o);
}

void SetAngles(SceneObject* o, int32_t ax, int32_t ay, int32_t az) {
  InvalidateSceneObject(*o);
  // Area, camera and picture are separate tests, not alternatives: an object owning several gets
  // the same angles in each.
  if (o->own_area && o->own_area->geometry) {
    Geometry* g = o->own_area->geometry.get();
    g->angle_x = ax, g->angle_y = ay, g->angle_z = az;
    RecomputeArea(o);
  }
  if (o->own_camera) {
    o->own_camera->angle_x = ax, o->own_camera->angle_y = ay, o->own_camera->angle_z = az;
    o->own_camera->moved = 1;
  }
  if (o->surface && o->surface->geometry) {
    Geometry* g = o->surface->geometry.get();
    g->angle_x = ax, g->angle_y = ay, g->angle_z = az;
    ProjectObject(o);
  }
  InvalidateSceneObject(*o);
}

void EndTransition(SceneObject* o) {
  AnimationBlock& b = o->animations[kAnimTransition];
  // At 255 the object needs no threshold table and returns to default composing. The target is
  // read before ResetBlock clears it.
  if (b.target[0] == 255) {
    o->compose = ComposeRoutine::kDefault;
    ResetBlock(o, kAnimTransition);
  } else {
    if (b.target[0] == 0 && b.transition) std::fill(std::begin(b.transition->table), std::end(b.transition->table), 0);
    // A held block keeps its slot and table so the partly shown picture stays, while SlotBusy no
    // longer counts it and waits can end.
    b.hold = 1;
  }
  InvalidateSceneObject(*o);
}

namespace {

// The whole frames of the fixed-point clock; the lower 16 bits are the fraction.
int FrameIndex(const AnimationBlock& b) { return static_cast<int>(b.clock >> 16); }

void Advance(SceneObject* o, AnimationBlock& b, uint32_t now) {
  // Elapsed time is measured from the object's last_update, which is not changed here. Running
  // steps call this after working out what to show, so the first one shows frame 0; TransitionStep
  // advances first.
  b.clock = AdvanceClock(b.clock, now - o->last_update, AnimationSpeedFactor(), AnimationFrameMs(), b.multiplier);
}

int32_t Eased(const AnimationBlock& b, int component, int k) {
  const std::vector<int32_t>& t = b.easing[component];
  if (t.empty()) return 0;
  // An index past either end takes the nearest entry, so a late frame holds the last distance.
  return t[std::clamp<size_t>(static_cast<size_t>(std::max(k, 0)), 0, t.size() - 1)];
}

// start + eased distance towards the target.
int32_t Toward(const AnimationBlock& b, int component, int k) {
  const int32_t d = Eased(b, component, k);
  // The sign comes from the targets: start 200, target 50 and a distance of 60 give 140.
  return b.target[component] >= b.start[component] ? b.start[component] + d : b.start[component] - d;
}

// Updates the ghosts of a trail kind at frame k; value(j) is what the
// animation showed at step j (j >= N: the end). True while the ghosts are
// still catching up after the end.
template <typename Value>
bool StepTrail(SceneObject* o, int kind, int k, uint32_t now, Value value) {
  const int tk = TrailKind(kind);
  if (tk < 0 || !TrailActive(*o)) return false;
  MotionTrail& t = o->trail;
  const AnimationBlock& b = o->animations[kind];
  const bool ended = k >= b.steps;
  if (ended) {
    // After the end the lag shrinks by real time: a lag of 100 with 40 ms gone becomes 60, which
    // draws the ghosts in towards the final value.
    const uint32_t since = now - t.last_update[tk];
    t.current_lag[tk] = since >= static_cast<uint32_t>(std::max(t.current_lag[tk], 0))
                            ? 0
                            : t.current_lag[tk] - static_cast<int32_t>(since);
  }
  const double factor = AnimationSpeedFactor();
  const uint32_t frame_ms = AnimationFrameMs();
  const TrailValue end_value = value(b.steps);
  bool changed = false, caught_up = true;
  for (int i = 1; i <= std::min(t.count, kTrailMaxCount); ++i) {
    // Ghost i runs i lags behind, converted to frames: at factor 1, ghost 2 with a lag of 100 ms
    // and 16 ms frames is 12 frames back, so at frame 30 it shows step 18.
    const int lag = static_cast<int>(std::trunc(factor * i * t.current_lag[tk] / frame_ms));
    const int j = (ended ? b.steps : k) - lag;
    // A negative step lies before the animation began, so the ghost keeps its place until its turn
    // comes.
    if (j >= 0) {
      const TrailValue v = value(std::min(j, b.steps));
      if (!(GhostValue(*o, tk, i) == v)) {
        SetGhostValue(o, tk, i, v);
        changed = true;
      }
    }
    // Tested for ghosts that were not moved this time too, since one still waiting has not reached
    // the end value.
    if (!(GhostValue(*o, tk, i) == end_value)) caught_up = false;
  }
  // Stored while the animation runs as well, so the first step after the end measures one frame
  // and not the whole run.
  t.last_update[tk] = now;
  if (ended) t.catching_up[tk] = caught_up ? 0 : 1;
  if (changed) ProjectGhosts(o);
  return ended && !caught_up;
}

int FadeStep(SceneObject* o, uint32_t now) {
  AnimationBlock& b = o->animations[kAnimFade];
  // Until the clock runs, nothing is shown or advanced.
  if (!b.clock_running) return 0;
  Surface* s = o->surface;
  const int k = FrameIndex(b);
  // Without a surface there is nothing left to fade, so the block is dropped and waits are not
  // kept busy.
  if (!s) {
    ResetBlock(o, kAnimFade);
    return 0;
  }
  if (k >= b.steps) {
    // The exact target is written rather than the last table entry, and before the reset that
    // clears it.
    s->alpha = b.target[0];
    ResetBlock(o, kAnimFade);
    InvalidateSceneObject(*o);
    return 1;
  }
  int changed = 0;
  const int32_t alpha = Toward(b, 0, k);
  if (alpha != s->alpha) {
    s->alpha = alpha;
    InvalidateSceneObject(*o);
    changed = 1;
  }
  Advance(o, b, now);
  return changed;
}

PathPoint PathAt(const AnimationBlock& b, int k) {
  // The end comes from the target and not from the path, because curve samples stop short of the
  // last anchor.
  if (k >= b.steps || b.path.size() < 3) return {b.target[0], b.target[1], b.target[2]};
  const size_t points = b.path.size() / 3;
  // The table's amplitude is the point count, one more than the last index, so its largest value
  // has to be capped.
  const size_t i = std::min<size_t>(static_cast<size_t>(std::max(Eased(b, 0, k), 0)), points - 1);
  return {b.path[3 * i], b.path[3 * i + 1], b.path[3 * i + 2]};
}

int MoveStep(SceneObject* o, uint32_t now) {
  AnimationBlock& b = o->animations[kAnimMove];
  if (!b.clock_running) return 0;
  const int k = FrameIndex(b);
  // Holds the block by reference, so it must not be called after ResetBlock.
  auto value = [&b](int j) {
    const PathPoint p = PathAt(b, j);
    return TrailValue{{p.x, p.y, 0}};
  };
  if (k >= b.steps) {
    const bool catching = StepTrail(o, kAnimMove, k, now, value);
    if (o->x != b.target[0] || o->y != b.target[1] || o->z != b.target[2]) {
      PlaceObject(o, b.target[0], b.target[1], b.target[2]);
    }
    // The slot stays filled while ghosts catch up, so the move still counts as busy. The clock is
    // no longer advanced, and k stays at or past the end.
    if (catching) return 1;
    ResetBlock(o, kAnimMove);
    return 1;
  }
  int changed = 0;
  const PathPoint p = PathAt(b, k);
  // With an active trail the object is placed again even when it has not moved, which also redraws
  // it.
  if (p.x != o->x || p.y != o->y || p.z != o->z || TrailActive(*o)) {
    PlaceObject(o, p.x, p.y, p.z);
    changed = 1;
  }
  StepTrail(o, kAnimMove, k, now, value);
  Advance(o, b, now);
  return changed;
}

// Reads from the same place SetZoom writes to, so ZoomStep can tell whether a new factor would
// change anything.
int32_t CurrentZoom(const SceneObject& o, int axis) {
  const Geometry* g = o.surface && o.surface->geometry ? o.surface->geometry.get()
                      : o.own_area                     ? o.own_area->geometry.get()
                                                       : nullptr;
  if (!g) return 1000;
  return axis == 0 ? g->scale_x : g->scale_y;
}

int ZoomStep(SceneObject* o, uint32_t now) {
  AnimationBlock& b = o->animations[kAnimZoom];
  if (!b.clock_running) return 0;
  const int k = FrameIndex(b);
  auto value = [&b](int j) {
    if (j >= b.steps) return TrailValue{{b.target[0], b.target[1], 0}};
    return TrailValue{{Toward(b, 0, j), Toward(b, 1, j), 0}};
  };
  if (k >= b.steps) {
    const bool catching = StepTrail(o, kAnimZoom, k, now, value);
    // Repeated in each frame while the trail catches up; the block is reset after the last ghost
    // arrives.
    SetZoom(o, b.target[0], b.target[1]);
    if (!catching) ResetBlock(o, kAnimZoom);
    return 1;
  }
  int changed = 0;
  const int32_t zx = Toward(b, 0, k), zy = Toward(b, 1, k);
  if (zx != CurrentZoom(*o, 0) || zy != CurrentZoom(*o, 1)) {
    SetZoom(o, zx, zy);
    changed = 1;
  }
  StepTrail(o, kAnimZoom, k, now, value);
  Advance(o, b, now);
  return changed;
}

int RotateStep(SceneObject* o, uint32_t now) {
  AnimationBlock& b = o->animations[kAnimRotate];
  if (!b.clock_running) return 0;
  const int k = FrameIndex(b);
  auto value = [&b](int j) {
    if (j >= b.steps) return TrailValue{{b.target[0], b.target[1], b.target[2]}};
    return TrailValue{{Toward(b, 0, j), Toward(b, 1, j), Toward(b, 2, j)}};
  };
  if (k >= b.steps) {
    const bool catching = StepTrail(o, kAnimRotate, k, now, value);
    SetAngles(o, b.target[0], b.target[1], b.target[2]);
    if (!catching) ResetBlock(o, kAnimRotate);
    return 1;
  }
  // The same function serves the picture and its ghosts, so a ghost passes through the angles the
  // picture had.
  const TrailValue v = value(k);
  // The angles now shown, from the same source the start read.
  TrailValue shown;
  if (o->surface && o->surface->geometry) {
    const Geometry* g = o->surface->geometry.get();
    shown = {{g->angle_x, g->angle_y, g->angle_z}};
  } else if (o->own_camera) {
    shown = {{o->own_camera->angle_x, o->own_camera->angle_y, o->own_camera->angle_z}};
  } else if (o->own_area && o->own_area->geometry) {
    const Geometry* g = o->own_area->geometry.get();
    shown = {{g->angle_x, g->angle_y, g->angle_z}};
  }
  int changed = 0;
  if (!(v == shown)) {
    SetAngles(o, v.v[0], v.v[1], v.v[2]);
    changed = 1;
  }
  StepTrail(o, kAnimRotate, k, now, value);
  Advance(o, b, now);
  return changed;
}

void ProjectDisplaced(SceneObject* o, int32_t dx, int32_t dy) {
  if (!o->surface || !o->surface->geometry) return;
  CameraView view;
  // Only the projection is shifted; the object's x and y stay as they are, so ProjectObject later
  // brings the picture back to its place.
  ProjectGeometry(ViewOf(o->camera, &view), o->surface->geometry.get(), kGeometryRows, o->x + dx, o->y + dy);
}

// Milliseconds between two flips of a shake at the frequency.
uint32_t FlipInterval(int frequency) {
  // The frequency counts thousandths of a flip per frame: 500 at 60 frames a second is 30 flips a
  // second, or one every 33 ms.
  const double per_second = frequency * 0.001 * AnimationFrameRate();
  if (per_second <= 0) return UINT32_MAX;  // a frequency of 0 never flips
  return static_cast<uint32_t>(std::min(std::trunc(1000 / per_second), double{UINT32_MAX}));
}

int ShakeStep(SceneObject* o, uint32_t now) {
  AnimationBlock& b = o->animations[kAnimShake];
  if (!b.clock_running) return 0;
  const int k = FrameIndex(b);
  if (k >= b.steps) {
    // Ends the shake by projecting at the undisplaced position, with the displaced and the
    // restored place both redrawn.
    InvalidateSceneObject(*o);
    ProjectObject(o);
    InvalidateSceneObject(*o);
    ResetBlock(o, kAnimShake);
    return 1;
  }
  int changed = 0;
  // Uses the sign from before the flip below. The offsets are eased in every frame but reach the
  // picture only when a flip is due.
  const int32_t dx = b.sign * Toward(b, 0, k), dy = b.sign * Toward(b, 1, k);
  // Unsigned subtraction gives the right interval even when the millisecond timer wraps around.
  if (now - b.last_flip >= FlipInterval(b.start[2])) {
    b.last_flip = now;
    b.sign = -b.sign;
    InvalidateSceneObject(*o);
    ProjectDisplaced(o, dx, dy);
    InvalidateSceneObject(*o);
    b.shown_dx = dx;
    b.shown_dy = dy;
    changed = 1;
  }
  Advance(o, b, now);
  return changed;
}

int TransitionStep(SceneObject* o, uint32_t now) {
  AnimationBlock& b = o->animations[kAnimTransition];
  if (!b.clock_running) return 1;
  if (b.hold) return 0;
  const int k = FrameIndex(b);
  // Strictly greater, so that the table for the final step is shown before EndTransition resets or
  // holds the block.
  if (k > b.steps) {
    EndTransition(o);
    return 1;
  }
  Advance(o, b, now);
  const int k2 = FrameIndex(b);
  // The table depends on whole frames alone, so there is nothing to rebuild until the index moves.
  if (k2 == k) return 0;
  if (b.transition) {
    // Progress is a distance without sign; the table builder gets both thresholds and the
    // vagueness from start[1] beside it.
    const int g = Eased(b, 0, std::min(k2, b.steps));
    BuildTransitionTable(b.transition->table, b.start[0], b.target[0], g, b.start[1]);
  }
  InvalidateSceneObject(*o);
  return 1;
}

}  // namespace

int RunAnimationSlot(SceneObject* object, int slot, uint32_t now) {
  // A negative result means no step ran: -2 for a stopped slot and -1 for a bad argument or a slot
  // without an animation step. The steps themselves return 0 or 1.
  if (!object || slot < 0 || slot >= kSlotCount) return -1;
  switch (object->slots[slot]) {
    case SlotRoutine::kFadeStep: return FadeStep(object, now);
    case SlotRoutine::kMoveStep: return MoveStep(object, now);
    case SlotRoutine::kZoomStep: return ZoomStep(object, now);
    case SlotRoutine::kRotateStep: return RotateStep(object, now);
    case SlotRoutine::kShakeStep: return ShakeStep(object, now);
    case SlotRoutine::kTransitionStep: return TransitionStep(object, now);
    case SlotRoutine::kStopped: return -2;
    default: return -1;
  }
}

// --- idle tests --------------------------------------------------------------------

namespace {

// Relies on the numeric order of the enumerators: values from kMoveStep to kTransitionStep count
// as steps, so one added in between would too.
bool IsStep(SlotRoutine r) { return r >= SlotRoutine::kMoveStep && r <= SlotRoutine::kTransitionStep; }

bool SlotBusy(const SceneObject& o, int slot) {
  if (!IsStep(o.slots[slot])) return false;
  // A held transition keeps its routine but has finished, so waiting on it would never end.
  return !(slot == kSlotTransition && o.animations[kAnimTransition].hold);
}

}  // namespace

namespace {

bool ObjectBusyImpl(const SceneObject& o, int filter, bool count_text);

}  // namespace

bool ObjectBusy(const SceneObject& o, int filter) { return ObjectBusyImpl(o, filter, true); }

namespace {

bool ObjectBusyImpl(const SceneObject& o, int filter, bool count_text) {
  // A filter naming one slot tests that slot alone; kBusyAll and values outside the slot range go
  // on to the full test.
  if (filter >= 0 && filter < kSlotCount && filter != kBusyAll) return SlotBusy(o, filter);
  for (int slot : {kSlotFade, kSlotMove, kSlotZoom, kSlotRotate, kSlotShake, kSlotTransition}) {
    if (SlotBusy(o, slot)) return true;
  }
  // This field holds a plain routine code, so it is compared against cast enumerators and a zero
  // counts as empty.
  const int32_t effect = o.effect_slot;
  if (effect != 0 && effect != static_cast<int32_t>(SlotRoutine::kIdle) &&
      effect != static_cast<int32_t>(SlotRoutine::kStopped)) {
    return true;
  }
  // A scrollbar keeps its show routine in every animation slot; that is no
  // text in progress.
  const SlotRoutine text = o.slots[kSlotTextProgress];
  if (count_text && text != SlotRoutine::kEmpty && text != SlotRoutine::kShow && !SlotUnused(text) &&
      text != SlotRoutine::kTextFinished) {
    return true;
  }
  if (SoundObjectPlaying(o)) return true;
  if (o.process && o.process->block) {
    // Loaded once, so both comparisons see the same state even if it changes in between.
    const int state = o.process->block->state.load();
    if (state != kBlockEnded && state != kBlockFinished) return true;
  }
  if (o.movie && o.slots[kSlotMovieFrame] != SlotRoutine::kIdle && o.slots[kSlotMovieFrame] != SlotRoutine::kEmpty) {
    return true;
  }
  return false;
}

}  // namespace

BusyKind AnyObjectBusyKind(int owner, const char* pattern, int filter) {
  if (!pattern || !*pattern) return BusyKind::kIdle;
  SceneGuard guard;
  if (!guard) return BusyKind::kIdle;
  bool busy = false, player = false;
  ObjectRequest request;
  request.owner = owner;
  request.pattern = pattern;
  request.operation = [&](SceneObject* o, ObjectRequest&) {
    if (busy || !ObjectBusy(*o, filter)) return 1;
    // The second test leaves the text out: if the object is then idle, the text waiting for the
    // player was the sole reason it was busy.
    if (filter == kBusyAll && TextWaitsForPlayer(*o) && !ObjectBusyImpl(*o, filter, false)) {
      player = true;
    } else {
      busy = true;
    }
    return 1;
  };
  ApplyToOwner(request);
  // Real work on one object outweighs waiting text on another, so kWaitsForPlayer means nothing
  // else is in progress.
  return busy ? BusyKind::kBusy : player ? BusyKind::kWaitsForPlayer : BusyKind::kIdle;
}

bool AnyObjectBusy(int owner, const char* pattern, int filter) {
  if (!pattern || !*pattern) return false;
  SceneGuard guard;
  if (!guard) return false;
  bool busy = false;
  ObjectRequest request;
  request.owner = owner;
  request.pattern = pattern;
  request.operation = [&busy, filter](SceneObject* o, ObjectRequest&) {
    // Text waiting for the player counts as busy here; AnyObjectBusyKind tells the two apart.
    if (!busy && ObjectBusy(*o, filter)) busy = true;
    return 1;
  };
  ApplyToOwner(request);
  return busy;
}

const TransitionState* ObjectTransition(const SceneObject& o) {
  if (o.compose != ComposeRoutine::kTransition) return nullptr;
  // The block keeps ownership, so the pointer is good only until the block is reset or a new
  // transition replaces it.
  return o.animations[kAnimTransition].transition.get();
}

// --- queries -------------------------------------------------------------------------

int RemainTime(const SceneObject& o) {
  // A sound or a movie answers for the object by itself; animations are considered only when it
  // has neither.
  if (ObjectSound(o)) return SoundObjectRemainTime(o);
  if (o.movie) return MovieRemainTime(o);
  int64_t longest = 0;
  for (int kind = 0; kind < kAnimationKinds; ++kind) {
    if (!SlotBusy(o, SlotOfKind(kind))) continue;
    const AnimationBlock& b = o.animations[kind];
    // 30 steps at frame 10 with 16 ms frames leave 320 ms. An animation past its end gives a
    // negative value, which the starting 0 absorbs.
    longest = std::max<int64_t>(longest, (int64_t{b.steps} - FrameIndex(b)) * AnimationFrameMs());
  }
  return static_cast<int>(std::clamp<int64_t>(longest, 0, INT32_MAX));
}

int DurationTime(const SceneObject& o) {
  if (ObjectSound(o)) return SoundObjectDuration(o);
  if (o.movie) return MovieDurationTime(o);
  int32_t longest = 0;
  for (int kind = 0; kind < kAnimationKinds; ++kind) {
    // Uses the requested time and not the step count, so rounding to frames does not show; a held
    // transition is left out.
    if (SlotBusy(o, SlotOfKind(kind))) longest = std::max(longest, o.animations[kind].time);
  }
  return longest;
}

// --- slot codes -----------------------------------------------------------------------

int32_t SlotCode(SlotRoutine routine) { return static_cast<int32_t>(routine); }

SlotRoutine SlotFromCode(int32_t code) {
  // Codes are accepted by list, so an unknown number becomes an idle slot instead of an invalid
  // routine. A new routine has to be added here, or its code comes back as idle.
  switch (static_cast<SlotRoutine>(code)) {
    case SlotRoutine::kEmpty:
    case SlotRoutine::kIdle:
    case SlotRoutine::kStopped:
    case SlotRoutine::kHidden:
    case SlotRoutine::kTextFinished:
    case SlotRoutine::kPictureDraw:
    case SlotRoutine::kRunningText:
    case SlotRoutine::kMaskDraw:
    case SlotRoutine::kBacklogDraw:
    case SlotRoutine::kMoveStep:
    case SlotRoutine::kFadeStep:
    case SlotRoutine::kZoomStep:
    case SlotRoutine::kRotateStep:
    case SlotRoutine::kShakeStep:
    case SlotRoutine::kTransitionStep:
    case SlotRoutine::kShow:
    case SlotRoutine::kMovieFrame:
      return static_cast<SlotRoutine>(code);
  }
  return SlotRoutine::kIdle;
}

}  // namespace vm
