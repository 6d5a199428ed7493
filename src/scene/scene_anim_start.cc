// The start routines of the animation commands: each runs on every object
// matching the name, under the SceneLock, and leaves a step routine in the
// object's slot (or sets the end at once for a time of 0).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "core/sync.h"
#include "render/picture.h"
#include "scene/scene_anim_internal.h"
#include "scene/scene_anim_path.h"
#include "scene/scene_animations.h"
#include "scene/scene_easing.h"
#include "scene/scene_layout.h"
#include "scene/scene_tree.h"
#include "core/script_text.h"
#include "script/variables.h"

namespace vm {
namespace {

// Turns animation commands into running animations. The command functions hand Apply a lambda that
// works on one matching object at a time: it reads the targets from text against the object's
// current values, lets BeginStart clear the block and lets RunFromStart build the step tables and
// fill the slot. From then on the step routines drive the block; a time of 0 or less settles the
// object at once instead. Targets, paths and rule pictures are read before BeginStart, so a failed
// read leaves a running animation as it was. A lambda also returns 1 when a restored block is left
// to run on.
inline constexpr int kFrameMarginPixels = 8;  // the margin of a framed picture
inline constexpr int kAlphaThousandths = 1000;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const char* text) {
  if (!text) return {};
  const char* b = text;
  while (Blank(*b)) ++b;
  const char* e = b + std::strlen(b);
  while (e > b && Blank(e[-1])) --e;
  return std::string(b, e);
}

std::optional<int32_t> VariableNumber(const std::string& name) {
  VariableKind kind;
  double number = 0;
  if (!FindVariableNumber(name, &kind, &number)) return std::nullopt;
  // Clamped before the cast, because converting a double outside the int32 range is undefined.
  return static_cast<int32_t>(std::clamp(std::trunc(number), double{INT32_MIN}, double{INT32_MAX}));
}

// A target component: plain number (absolute), '@' number or '@' variable
// (relative to current). nullopt: a missing variable cancels the start.
struct Target {
  int32_t value = 0;
  // True for text without '@'. PlainMoveTarget adds the origin and margin to such values alone,
  // since a relative one already starts from the object's real position.
  bool plain = false;
};
std::optional<Target> ReadTarget(const char* text, int32_t current) {
  const std::string t = Trimmed(text);
  // A missing or blank component means "stay where you are" and counts as relative, so no origin
  // or margin is applied to it.
  if (!text || t.empty()) return Target{current, false};
  if (t[0] != '@') return Target{ReadInteger(t.c_str()), true};
  const std::string rest = Trimmed(t.c_str() + 1);
  int64_t add;
  if (!rest.empty() && (rest[0] == '$' || rest[0] == '#')) {
    const std::optional<int32_t> v = VariableNumber(rest);
    if (!v) return std::nullopt;
    add = *v;
  } else {
    add = ReadInteger(rest.c_str());
  }
  // The sum is made in 64 bits and clamped: "@ 50" at 100 gives 150, and a huge offset stops at
  // the int32 limit instead of wrapping.
  return Target{static_cast<int32_t>(std::clamp<int64_t>(int64_t{current} + add, INT32_MIN, INT32_MAX)), false};
}

int StepCount(int time) {
  // Milliseconds to frames: 500 ms at 60 frames a second gives 30 steps. 10 ms gives 0.6, cut to 0
  // and raised to 1, so a table is never asked for with no steps.
  const int n = static_cast<int>(std::trunc(time * static_cast<double>(AnimationFrameRate()) * 0.001));
  return std::max(n, 1);
}

// The beginning of every start: a block just restored from a save keeps
// running; otherwise it is reset, abandoning a running animation.
bool BeginStart(SceneObject* o, int kind) {
  AnimationBlock& b = o->animations[kind];
  if (b.restored) {
    // The mark is used up here, so it protects the restored block from one start; the next start
    // resets the block as usual.
    b.restored = 0;
    return false;
  }
  ResetBlock(o, kind);
  return true;
}

// The end of every start, once the targets are set: the step tables, the
// easing, the clock and the step routine. False (block left idle) when a
// table could not be allocated.
bool RunFromStart(SceneObject* o, int kind, int time, const char* accel, int components) {
  AnimationBlock& b = o->animations[kind];
  const EasingCurve curve = EasingFromText(accel);
  b.steps = StepCount(time);
  b.time = time;
  for (int c = 0; c < components; ++c) {
    // The tables hold distances without a sign; Toward picks the direction later by comparing
    // start and target.
    const int64_t amplitude = std::llabs(int64_t{b.target[c]} - b.start[c]);
    b.easing[c] = BuildEasingTable(curve, b.steps, static_cast<int32_t>(std::min<int64_t>(amplitude, INT32_MAX)));
    if (b.easing[c].empty()) {
      // The reset clears the whole block, targets and path included, so callers must return on
      // false without reading it again.
      ResetBlock(o, kind);
      return false;
    }
  }
  std::memset(b.easing_name, 0, sizeof b.easing_name);
  if (accel) {
    const std::string name = Trimmed(accel);
    // At most size - 1 bytes are copied into the zeroed buffer, so a long name is cut but still
    // ends in a zero.
    std::memcpy(b.easing_name, name.data(), std::min(name.size(), sizeof b.easing_name - 1));
  }
  b.multiplier = 1;
  b.clock = 0;
  // The slot is filled last, once the tables exist. The clock_running flag is not set here, and
  // the step routines do not advance the animation until it is.
  o->slots[SlotOfKind(kind)] = StepOfKind(kind);
  return true;
}

int Apply(int owner, const char* pattern, ObjectOperation operation) {
  // An empty pattern selects nothing and returns 0 before any request is made.
  if (!pattern || !*pattern) return 0;
  ObjectRequest request;
  request.owner = owner;
  request.pattern = pattern;
  request.operation = std::move(operation);
  return ApplyToOwner(request);
}

// All three pointers are tested because the lambdas dereference surface and geometry without
// further checks.
bool HasPicture(const SceneObject& o) { return o.surface && o.surface->picture && o.surface->geometry; }

bool HasMargin(const SceneObject& o) { return o.surface && o.surface->picture && o.surface->picture->format == kFormatFrame; }

// A plain Move target is taken from the object's origin under a cascading
// parent, and a framed picture's is lowered by its margin.
int32_t PlainMoveTarget(const SceneObject& o, const Target& t, int32_t origin, int32_t current) {
  if (!t.plain) return t.value;
  int64_t v = t.value;
  if (o.parent && o.parent->cascade) v += origin;
  // With origin 100 and a plain 50, a framed picture under a cascading parent goes to 150 - 8 =
  // 142. A target equal to the current position is left alone, so the picture does not creep by
  // the margin.
  if (HasMargin(o) && v != current) v -= kFrameMarginPixels;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

bool CanMove(const SceneObject& o) { return o.surface || o.own_area || o.own_camera; }

// Expects a block just reset by BeginStart. With no time to run, the path is dropped and the slot
// stays idle.
int StartPath(SceneObject* o, int time, const char* accel, std::vector<int32_t> path, PathPoint target) {
  AnimationBlock& b = o->animations[kAnimMove];
  b.start[0] = o->x, b.start[1] = o->y, b.start[2] = o->z;
  b.target[0] = target.x, b.target[1] = target.y, b.target[2] = target.z;
  if (time <= 0) {
    PlaceObject(o, target.x, target.y, target.z);
    return 1;
  }
  const int32_t points = static_cast<int32_t>(path.size() / 3);
  b.path = std::move(path);
  // The table runs over the path's indices: its amplitude is the point count.
  b.start[0] = 0, b.target[0] = points;
  // RunFromStart measures |target - start|, so component 0 briefly holds an index range: a line
  // from x 0 to 100 has 101 points and gets a table reaching 101. The depth and y values are not
  // eased, since one component is requested.
  if (!RunFromStart(o, kAnimMove, time, accel, 1)) return 0;
  // Back to real coordinates: MoveStep places the object at target[0] when the path ends, so an
  // index left here would send it to the wrong x.
  b.start[0] = o->x;
  b.target[0] = target.x;
  return 1;
}

}  // namespace

int FadeObjects(int owner, const char* pattern, int time, const char* alpha, const char* accel) {
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    if (!HasPicture(*o)) return 0;
    const int32_t current = o->surface->alpha;
    // Scripts count alpha in thousandths: 128 reads as 501, "@-200" makes it 301, and 301 * 0.255
    // is cut to 76.
    const std::optional<Target> t = ReadTarget(alpha, current * kAlphaThousandths / 255);
    if (!t) return 0;
    if (!BeginStart(o, kAnimFade)) return 1;
    const int32_t thousandths = std::clamp(t->value, 0, kAlphaThousandths);
    // A missing alpha keeps the alpha (the thousandths would round it down).
    const int32_t target = Trimmed(alpha).empty() ? current : static_cast<int32_t>(std::trunc(0.255 * thousandths));
    AnimationBlock& b = o->animations[kAnimFade];
    b.start[0] = current;
    b.target[0] = target;
    // A fade that would change nothing also ends here, leaving the block idle so that waits do not
    // count it as busy.
    if (time <= 0 || target == current) {
      o->surface->alpha = target;
      ProjectObject(o);
      InvalidateSceneObject(*o);
      return 1;
    }
    return RunFromStart(o, kAnimFade, time, accel, 1) ? 1 : 0;
  });
}

int MoveObjects(int owner, const char* pattern, int time, const char* x, const char* y, const char* z,
                const char* accel) {
  // A null z marks a move without depth, which keeps the object's z; an empty z string still
  // counts as a camera move but reads as the current depth.
  const bool camera_move = z != nullptr;
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    if (!CanMove(*o)) return 0;
    const std::optional<Target> tx = ReadTarget(x, o->x), ty = ReadTarget(y, o->y);
    const std::optional<Target> tz = camera_move ? ReadTarget(z, o->z) : Target{o->z, false};
    if (!tx || !ty || !tz) return 0;
    PathPoint target;
    target.x = PlainMoveTarget(*o, *tx, o->origin_x, o->x);
    target.y = PlainMoveTarget(*o, *ty, o->origin_y, o->y);
    // Depth gets the parent's origin like x and y, but no frame margin.
    target.z = camera_move && tz->plain && o->parent && o->parent->cascade ? tz->value + o->origin_z : tz->value;
    if (!BeginStart(o, kAnimMove)) return 1;
    return StartPath(o, time, accel, LinePath({o->x, o->y, o->z}, target), target);
  });
}

int BezierMoveObjects(int owner, const char* pattern, int time, const char* path_text, const char* accel) {
  if (!path_text) return 0;
  const std::string text = Trimmed(path_text);
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    if (!CanMove(*o)) return 0;
    // Parsed once per object, because '@' coordinates depend on that object's own position.
    std::optional<BezierPath> path = ParseBezierPath(text.c_str(), o->x, o->y, VariableNumber);
    if (!path) return 0;
    if (!BeginStart(o, kAnimMove)) return 1;
    const PathPoint last{path->anchors.back().x, path->anchors.back().y, o->z};
    // The samples begin at the first anchor, not at the object, so an object standing elsewhere
    // jumps there when the move starts.
    std::vector<int32_t> samples = SampleBezierPath(*path, o->z);
    const int result = StartPath(o, time, accel, std::move(samples), last);
    // The resolved text is kept only while the move runs; after a time of 0 or a failed table the
    // slot is idle and there is nothing to describe.
    if (o->slots[kSlotMove] == SlotRoutine::kMoveStep) o->animations[kAnimMove].path_text = std::move(path->resolved);
    return result;
  });
}

int ZoomObjects(int owner, const char* pattern, int time, const char* zoom_x, const char* zoom_y, const char* accel) {
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    const bool picture = HasPicture(*o);
    if (!picture && !(o->own_area && o->own_area->geometry)) return 0;
    // The picture's zoom wins over the area's, the same choice SetZoom makes when it writes.
    const Geometry* g = picture ? o->surface->geometry.get() : o->own_area->geometry.get();
    const std::optional<Target> tx = ReadTarget(zoom_x, g->scale_x), ty = ReadTarget(zoom_y, g->scale_y);
    if (!tx || !ty) return 0;
    const int32_t sx = g->scale_x, sy = g->scale_y;
    if (!BeginStart(o, kAnimZoom)) return 1;
    AnimationBlock& b = o->animations[kAnimZoom];
    b.start[0] = sx, b.start[1] = sy;
    b.target[0] = tx->value, b.target[1] = ty->value;
    if (time <= 0) {
      SetZoom(o, tx->value, ty->value);
      return 1;
    }
    return RunFromStart(o, kAnimZoom, time, accel, 2) ? 1 : 0;
  });
}

int RotateObjects(int owner, const char* pattern, int time, const char* angle_x, const char* angle_y,
                  const char* angle_z, const char* accel) {
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    // The starting angles come from the first source present: picture, camera, then area.
    // SetAngles writes to whichever of them exist, so the others take on the angles of this
    // source.
    int32_t cur[3];
    if (HasPicture(*o)) {
      const Geometry* g = o->surface->geometry.get();
      cur[0] = g->angle_x, cur[1] = g->angle_y, cur[2] = g->angle_z;
    } else if (o->own_camera) {
      cur[0] = o->own_camera->angle_x, cur[1] = o->own_camera->angle_y, cur[2] = o->own_camera->angle_z;
    } else if (o->own_area && o->own_area->geometry) {
      const Geometry* g = o->own_area->geometry.get();
      cur[0] = g->angle_x, cur[1] = g->angle_y, cur[2] = g->angle_z;
    } else {
      return 0;
    }
    const std::optional<Target> t[3] = {ReadTarget(angle_x, cur[0]), ReadTarget(angle_y, cur[1]),
                                        ReadTarget(angle_z, cur[2])};
    if (!t[0] || !t[1] || !t[2]) return 0;
    if (!BeginStart(o, kAnimRotate)) return 1;
    AnimationBlock& b = o->animations[kAnimRotate];
    for (int c = 0; c < 3; ++c) b.start[c] = cur[c], b.target[c] = t[c]->value;
    if (time <= 0) {
      SetAngles(o, b.target[0], b.target[1], b.target[2]);
      return 1;
    }
    return RunFromStart(o, kAnimRotate, time, accel, 3) ? 1 : 0;
  });
}

int ShakeObjects(int owner, const char* pattern, int time, int start_x, int start_y, int end_x, int end_y,
                 int frequency, const char* accel) {
  if (frequency > kMaxShakeFrequency) return 0;
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    if (!HasPicture(*o)) return 0;
    if (!BeginStart(o, kAnimShake)) return 1;
    AnimationBlock& b = o->animations[kAnimShake];
    // Offsets are narrowed to 16 bits, so values beyond -32768..32767 wrap: 40000 becomes -25536.
    b.start[0] = static_cast<int16_t>(start_x), b.start[1] = static_cast<int16_t>(start_y);
    b.target[0] = static_cast<int16_t>(end_x), b.target[1] = static_cast<int16_t>(end_y);
    if (time <= 0) {
      // No shake is shown for a time of 0; projecting again puts back a picture that an abandoned
      // shake had left displaced.
      InvalidateSceneObject(*o);
      ProjectObject(o);
      InvalidateSceneObject(*o);
      return 1;
    }
    if (!RunFromStart(o, kAnimShake, time, accel, 2)) return 0;
    b.start[2] = frequency;  // read by the step for the flip interval
    b.sign = 1;
    // The first flip comes one full interval after the start.
    b.last_flip = TimeGetTime();
    return 1;
  });
}

namespace {

// The green channel of the picture scaled (nearest) to width x height.
std::vector<uint8_t> RuleMap(const Picture& p, int width, int height) {
  std::vector<uint8_t> map;
  // An empty map stands for failure; both callers give up on it.
  if (width <= 0 || height <= 0 || p.width <= 0 || p.height <= 0 || !p.pixels) return map;
  map.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Nearest row in 64-bit arithmetic: from 4 rows to 8, y = 5 reads row 5 * 4 / 8 = 2.
    const int sy = static_cast<int>(int64_t{y} * p.height / height);
    // Rows are buffer_width pixels apart, which need not equal the visible width.
    const uint32_t* row = p.pixels + static_cast<size_t>(sy) * p.buffer_width;
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>(int64_t{x} * p.width / width);
      map[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(row[sx] >> 8);
    }
  }
  return map;
}

// The table at the start: shown below the threshold, hidden above, and the
// soft edge from F upwards.
void StartTable(uint8_t table[256], int from, int to, int vague) {
  for (int i = 0; i < 256; ++i) {
    if (from < to) {
      table[i] = i < from ? 255 : 0;
    } else if (from > to) {
      table[i] = i <= from ? 255 : 0;
    } else {
      table[i] = 255;
    }
  }
  const double softness = vague == 0 ? HUGE_VAL : 255.0 / vague;
  // The edge falls by this much per entry. With from = 100 and vague = 51, softness is 5 and the
  // step 12.75, so entry 100 is 255, entry 101 is 242 and entry 120 reaches 0. A vague of 0 gives
  // an infinite step, which leaves a single 255 at from.
  const double step = from == 0 ? HUGE_VAL : 255.0 * softness / from;
  double v = 255.0;
  for (int i = from; i <= 255 && v >= 0; ++i, v -= step) table[i] = static_cast<uint8_t>(std::trunc(v));
}

}  // namespace

// Rebuilds the picture side of a saved transition: table, rule map, compose routine and slot. The
// block's clock, steps and easing tables are not touched, so they must come from elsewhere.
bool RestoreTransition(SceneObject* o, const std::string& rule_file, const TransitionState& saved) {
  if (!HasPicture(*o)) return false;
  AnimationBlock& b = o->animations[kAnimTransition];
  b.rule.clear();
  b.rule_file.clear();
  auto state = std::make_unique<TransitionState>();
  std::memcpy(state->table, saved.table, sizeof state->table);
  if (!rule_file.empty()) {
    PicturePtr picture = LoadPicture(rule_file);
    if (!picture) return false;
    // Scaled to the saved size rather than the present area, so that the map fits the saved
    // rectangle.
    b.rule = RuleMap(*picture, saved.rule_width, saved.rule_height);
    if (b.rule.empty()) return false;
    b.rule_file = rule_file;
    // A bare pointer into the block's vector: b.rule must not be resized or replaced while this
    // state is in use.
    state->rule = b.rule.data();
    state->rule_left = saved.rule_left;
    state->rule_top = saved.rule_top;
    state->rule_width = saved.rule_width;
    state->rule_height = saved.rule_height;
  }
  b.transition = std::move(state);
  o->compose = ComposeRoutine::kTransition;
  o->slots[kSlotTransition] = SlotRoutine::kTransitionStep;
  InvalidateSceneObject(*o);
  return true;
}

int TransitionObjects(int owner, const char* pattern, int time, int from, int to, int vague, const char* accel,
                      const char* rule) {
  if (vague < 0 || vague > kMaxTransitionVague) return 0;
  const std::string rule_name = Trimmed(rule);
  const bool no_rule = rule_name.empty() || EqualsNoCase(rule_name.c_str(), "NULL");
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    if (!HasPicture(*o)) return 0;
    const AreaRecord& area = o->area ? *o->area : ScreenArea();
    std::vector<uint8_t> map;
    if (!no_rule) {
      PicturePtr picture = LoadPicture(rule_name);
      if (!picture) return 0;
      // Scaled per object, because matching objects can lie in areas of different size.
      map = RuleMap(*picture, area.width, area.height);
      if (map.empty()) return 0;
    }
    if (!BeginStart(o, kAnimTransition)) return 1;
    AnimationBlock& b = o->animations[kAnimTransition];
    // Thousandths to 0..255, cut downwards: 500 gives 127, and only 1000 reaches 255.
    const int f = static_cast<int>(std::trunc(std::clamp(from, 0, 1000) * 0.255));
    const int t = static_cast<int>(std::trunc(std::clamp(to, 0, 1000) * 0.255));
    // The vagueness rides along in start[1], where TransitionStep reads it; the easing covers
    // component 0 alone.
    b.start[0] = f, b.target[0] = t, b.start[1] = vague;
    // Moved into the block before its address is taken below; a pointer into the local map would
    // not outlive this call.
    b.rule = std::move(map);
    b.rule_file = no_rule ? std::string() : rule_name;
    b.transition = std::make_unique<TransitionState>();
    TransitionState& ts = *b.transition;
    if (!b.rule.empty()) {
      ts.rule = b.rule.data();
      ts.rule_left = area.layout.left;
      ts.rule_top = area.layout.top;
      ts.rule_width = area.width;
      ts.rule_height = area.height;
    }
    StartTable(ts.table, f, t, vague);
    o->compose = ComposeRoutine::kTransition;
    if (time <= 0) {
      BuildTransitionTable(ts.table, f, t, std::abs(t - f), vague);
      b.time = 0;
      // Filled before EndTransition, which either empties the slot again for a target of 255 or
      // holds the block with this routine still in place.
      o->slots[kSlotTransition] = SlotRoutine::kTransitionStep;
      EndTransition(o);
      return 1;
    }
    if (!RunFromStart(o, kAnimTransition, time, accel, 1)) {
      // RunFromStart has freed the transition state by now, so the object must not go on composing
      // with it.
      o->compose = ComposeRoutine::kDefault;
      return 0;
    }
    InvalidateSceneObject(*o);
    return 1;
  });
}

}  // namespace vm
