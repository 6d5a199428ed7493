// The effect framework: the name table, the per-object start with its
// replacement rule, the slot and compose dispatch, the common release, the
// shared helpers of the effect routines, and the two commands' operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "core/sync.h"
#include "render/frame.h"
#include "scene/effect.h"
#include "scene/effect_internal.h"
#include "scene/scene_animations.h"
#include "scene/scene_draw.h"
#include "scene/scene_easing.h"
#include "scene/scene_layout.h"
#include "scene/scene_tree.h"
#include "core/script_text.h"

namespace vm {

// Deletes through the virtual destructor of EffectState, so the members of the derived state go
// too. It must be defined where EffectState is a complete type.
void EffectStateDeleter::operator()(EffectState* state) const { delete state; }

namespace {

struct NameEntry {
  const char* name;
  EffectType kind;
};
// Longer names that share a start with a shorter one come first only where
// the terminator rule would not tell them apart; it always does here.
constexpr NameEntry kNames[] = {
    {"NegaPosi", EffectType::kNegaPosi},     {"Monochrome", EffectType::kMonochrome},
    {"Sepia", EffectType::kSepia},           {"MeloxaBlue", EffectType::kMeloxaBlue},
    {"Mosaic", EffectType::kMosaic},         {"LowWave", EffectType::kLowWave},
    {"MiddleWave", EffectType::kMiddleWave}, {"HighWave", EffectType::kHighWave},
    {"SuperWave", EffectType::kSuperWave},   {"Spiral", EffectType::kSpiral},
    {"SoftSplit", EffectType::kSoftSplit},   {"Split", EffectType::kSplit},
    {"HardSplit", EffectType::kHardSplit},   {"TurnOver", EffectType::kTurnOver},
    {"Ripple", EffectType::kRipple},         {"Drop", EffectType::kDrop},
    {"FloatBubble", EffectType::kFloatBubble}, {"Rain", EffectType::kRain},
    {"LookupRain", EffectType::kLookupRain},
};

// A name matches when its bytes are followed by the end, a space or a tab.
bool LookUpName(const char* text, EffectType* kind) {
  if (!text) return false;
  for (const NameEntry& e : kNames) {
    const size_t n = std::strlen(e.name);
    // strncmp stops at the end of a shorter text, so text[n] below is read only after n bytes have
    // matched. "Split 3" matches Split because text[5] is a space, while "Splitter" fails the
    // terminator test and the search goes on.
    if (std::strncmp(text, e.name, n) != 0) continue;
    const char after = text[n];
    if (after == 0 || after == ' ' || after == '\t') {
      *kind = e.kind;
      return true;
    }
  }
  return false;
}

// Takes the hook's place after a release, so a late call through effect_hook does nothing instead
// of reaching a freed state.
void EndedHook(SceneObject*, int) {}

// The Hook call may free the state it runs on, so s must not be used after it.
void EffectHookRoutine(SceneObject* o, int final) {
  if (EffectState* s = StateOf(*o)) s->Hook(o, final);
}

// Variants of one family share a start function and are told apart there by start.kind. A null
// result means the start refused, normally with the reason in start.why.
std::unique_ptr<EffectState> RunStart(SceneObject* o, EffectStart& start) {
  switch (start.kind) {
    case EffectType::kNegaPosi:
    case EffectType::kMonochrome:
    case EffectType::kSepia:
    case EffectType::kMeloxaBlue: return StartColourFilter(o, start);
    case EffectType::kMosaic: return StartMosaic(o, start);
    case EffectType::kLowWave:
    case EffectType::kMiddleWave:
    case EffectType::kHighWave:
    case EffectType::kSuperWave: return StartWave(o, start);
    case EffectType::kSpiral: return StartSpiral(o, start);
    case EffectType::kSoftSplit:
    case EffectType::kSplit:
    case EffectType::kHardSplit: return StartSplit(o, start);
    case EffectType::kTurnOver: return StartTurnOver(o, start);
    case EffectType::kRipple: return StartRipple(o, start);
    case EffectType::kDrop: return StartDrop(o, start);
    case EffectType::kFloatBubble: return StartFloatBubble(o, start);
    case EffectType::kRain: return StartRain(o, start);
    case EffectType::kLookupRain: return StartLookupRain(o, start);
  }
  return nullptr;
}

std::string FailureLine(const SceneObject& o, const char* why) {
  return std::string(o.name) + ": " + (why ? why : "the effect did not start");
}

}  // namespace

EffectState* StateOf(const SceneObject& object) { return object.effect_state.get(); }

// Frees the very state this method runs on when it is the object's current one. An override that
// calls CommonRelease must not touch its members afterwards.
void EffectState::Hook(SceneObject* object, int) { CommonRelease(object); }

// The ended code makes RunEffectSlot return 0 from now on, and the default compose keeps drawing
// away from the state that is gone.
void CommonRelease(SceneObject* o) {
  o->effect_state.reset();
  o->effect_data[0] = 0;
  o->compose = ComposeRoutine::kDefault;
  o->effect_slot = kEffectEnded;
  o->effect_hook = EndedHook;
}

void InstallEffect(SceneObject* o, std::unique_ptr<EffectState> state) {
  // The routine code is read while state still owns the block; the next line hands that ownership
  // to the object.
  o->effect_slot = state->routine;
  o->effect_state.reset(state.release());
  o->effect_hook = EffectHookRoutine;
}

// Looks up the name, ends what runs, builds the new state and runs its first step. An unknown name
// returns before the running effect is touched, but a refusal from RunStart comes after the old
// effect has ended, so the object is then left without one.
bool StartEffect(SceneObject* o, const EffectRequest& request, const char** why) {
  static const char* const kUnknown = "no effect has that name";
  EffectType kind;
  if (!LookUpName(request.name, &kind)) {
    if (why) *why = kUnknown;
    return false;
  }
  EffectStart start{request, kind};
  // A Ripple on a running Ripple keeps its tables; every other start
  // replaces what runs.
  if (kind == EffectType::kRipple && RestartRipple(o, start)) {
    // The state is already installed here, so the restarted Ripple only needs its step run at
    // once.
    RunEffectSlot(o, o->last_update);
    return true;
  }
  // RestartRipple can return false and still set a reason. That is a refusal, and it leaves the
  // running effect in place.
  if (start.why) {
    if (why) *why = start.why;
    return false;
  }
  // A final value of 1 asks for a full release, so a Mosaic puts its untouched pixels back before
  // the new effect looks at the picture. The reset that follows covers a hook that keeps its
  // state.
  if (o->effect_state && o->effect_hook) o->effect_hook(o, 1);
  o->effect_state.reset();
  std::unique_ptr<EffectState> state = RunStart(o, start);
  if (!state) {
    if (why) *why = start.why ? start.why : "the effect did not start";
    return false;
  }
  InstallEffect(o, std::move(state));
  // Stepping with last_update means that no time has passed, so the first image is drawn at the
  // clock's starting position.
  const int r = RunEffectSlot(o, o->last_update);
  // A result of 0 or below, other than kEffectKeep (-6), parks the slot but leaves state and
  // compose alone. A colour filter takes this path: its slot code is kEffectEnded, the result is
  // 0, the slot becomes idle, and its Compose still runs.
  if (r <= 0 && r != kEffectKeep) o->effect_slot = kEffectIdle;
  return true;
}

bool IsEffectName(const char* name) {
  EffectType kind;
  return name && LookUpName(name, &kind);
}

// Empty both when no effect runs and when the effect was started by CreateEffectObject, which does
// not fill drawn_start.
std::optional<EffectStartRecord> DrawnEffectStart(const SceneObject& o) {
  const EffectState* s = StateOf(o);
  if (!s) return std::nullopt;
  return s->drawn_start;
}

// The request borrows the strings of start, which must therefore stay alive through the
// StartEffect call.
bool RestartDrawnEffect(SceneObject* o, const EffectStartRecord& start, const char** why) {
  EffectRequest request;
  request.name = start.name.c_str();
  request.time = start.time;
  request.from = start.from;
  request.to = start.to;
  request.easing = start.easing ? start.easing->c_str() : nullptr;
  if (!StartEffect(o, request, why)) return false;
  // The first step may already have released the effect, so the state is looked up again before
  // the record is attached.
  if (EffectState* s = StateOf(*o)) s->drawn_start = start;
  return true;
}

// The result still belongs to the effect's state and is valid only until that state gives back,
// replaces or frees its copy.
const Picture* EffectUntouchedPicture(const SceneObject& o) {
  EffectState* s = StateOf(o);
  PicturePtr* untouched = s ? s->Untouched() : nullptr;
  return untouched && *untouched && (*untouched)->pixels ? untouched->get() : nullptr;
}

bool RestoreEffectUntouchedPicture(SceneObject* o, const Picture& saved) {
  EffectState* s = StateOf(*o);
  PicturePtr* untouched = s ? s->Untouched() : nullptr;
  if (!untouched || !*untouched || !saved.pixels) return false;
  const Picture& now = **untouched;
  // Both the buffer size and the visible size must agree, because SwapPixels later exchanges
  // storage without exchanging dimensions.
  if (now.buffer_width != saved.buffer_width || now.buffer_height != saved.buffer_height ||
      now.width != saved.width || now.height != saved.height)
    return false;
  // The copy is made before the old picture is freed, so a failed allocation leaves the effect
  // with the picture it had.
  PicturePtr copy = CopyPictureWhole(saved);
  if (!copy) return false;
  FreePicture(untouched);
  *untouched = std::move(copy);
  return true;
}

int RunEffectSlot(SceneObject* o, uint32_t now) {
  switch (o->effect_slot) {
    case 0:
    case kEffectIdle:
    // An idle slot answers -1, while an empty or ended one answers 0. None of the three reaches
    // the state's Step.
    case kEffectEnded: return o->effect_slot == kEffectIdle ? -1 : 0;
    default: break;
  }
  EffectState* s = StateOf(*o);
  if (!s) return 0;
  return s->Step(o, now);
}

int ComposeEffectObject(SceneObject* o, const Mask* mask) {
  EffectState* s = StateOf(*o);
  // Without a state the object is drawn as an ordinary surface.
  if (!s) return ComposeDefault(o->surface, mask);
  return s->Compose(o, mask);
}

namespace {
// Adapter that lets code knowing only the EffectKind interface step effects through RunEffectSlot.
// It holds no data, so one shared instance serves every object.
class SceneEffectKind final : public EffectKind {
 public:
  bool Present() const override { return true; }
  int Step(SceneObject* object, uint32_t now) override { return RunEffectSlot(object, now); }
};
}  // namespace

EffectKind& SceneEffects() {
  static SceneEffectKind kind;
  return kind;
}

// --- the timed strength ---------------------------------------------------------

bool EffectClock::Prepare(int time, const char* easing_text, int32_t from, int32_t to) {
  // Time is in milliseconds: at a frame rate of 60, a time of 500 gives 500 * 60 * 0.001 = 30
  // steps. The minimum of 1 keeps a zero or very short time from producing a clock without steps.
  steps = std::max(1, static_cast<int>(std::trunc(time * AnimationFrameRate() * 0.001)));
  accumulator = 0;
  multiplier = 1;
  start = from;
  end = to;
  // The table holds distances from the start, without a sign; ValueAt applies the direction.
  easing = BuildEasingTable(EasingFromText(easing_text), steps, std::abs(to - from));
  return !easing.empty();
}

int32_t EffectClock::ValueAt(int k) const {
  if (easing.empty()) return start;
  // Clamping lets callers pass an index beyond the end. The table is read up to index steps
  // inclusive, so it needs steps + 1 entries. With start 10, end 4 and a table entry of 2, the
  // result is 8.
  const int32_t d = easing[std::clamp(k, 0, steps)];
  return start < end ? start + d : start - d;
}

void EffectClock::Advance(const SceneObject& o, uint32_t now) {
  accumulator = AdvanceClock(accumulator, now - o.last_update, AnimationSpeedFactor(), AnimationFrameMs(), multiplier);
}

void EffectClock::Save(std::vector<uint8_t>* out) const { PutInt32(out, static_cast<int32_t>(accumulator)); }

// Only the accumulator is restored. Steps, range and easing table must already have been set by
// Prepare with the same request.
long EffectClock::Load(const uint8_t* data, size_t size) {
  size_t at = 0;
  int32_t saved;
  if (!GetInt32(data, size, &at, &saved)) return -1;
  accumulator = static_cast<uint32_t>(saved);
  return static_cast<long>(at);
}

// --- pictures -------------------------------------------------------------------

Picture* ObjectPicture(const SceneObject& o) {
  // Geometry is required as well as pixels, so a caller that gets a picture may also rely on the
  // surface's geometry.
  if (!o.surface || !o.surface->picture || !o.surface->picture->pixels || !o.surface->geometry) return nullptr;
  return o.surface->picture;
}

PicturePtr CopyPictureWhole(const Picture& source) {
  PicturePtr copy = CopyOfPicture(source);
  if (!copy) return nullptr;
  copy->shade_code = source.shade_code;
  copy->tone_code = source.tone_code;
  return copy;
}

bool OwnPicture(SceneObject* o) {
  Surface* s = o->surface;
  if (!s || !s->picture) return false;
  if (s->OwnsPicture()) return true;
  PicturePtr copy = CopyPictureWhole(*s->picture);
  if (!copy) return false;
  // Pixels of its own from now on: no source shows them any more.
  o->picture_generated = 1;
  // This comparison needs the old s->picture, so it must come before the pointer is replaced. In
  // the same way copy.get() is read before the move empties copy, and the shared reference is
  // dropped last.
  if (o->image == s->picture) o->image = nullptr;
  s->picture = copy.get();
  s->owned_picture = std::move(copy);
  s->shared_picture.reset();
  return true;
}

void GiveBackUntouched(SceneObject* o, Picture* picture, PicturePtr* untouched) {
  // If the object shows another picture by now, nothing is swapped and the copy is just freed.
  // After a swap, the copy holds the effect's pixels, and those are what is freed.
  if (picture && ObjectPicture(*o) == picture && *untouched) SwapPixels(picture, untouched->get());
  FreePicture(untouched);
  InvalidateSceneObject(*o);
}

void SwapPixels(Picture* a, Picture* b) {
  // Width, height and the shade and tone codes stay where they are, so both pictures must have
  // equal dimensions.
  std::swap(a->pixels, b->pixels);
  std::swap(a->rows, b->rows);
  std::swap(a->buffer, b->buffer);
}

// --- records and random draws -------------------------------------------------------

void PutInt32(std::vector<uint8_t>* out, int32_t value) {
  // The shifts work on an unsigned value, so negative numbers are stored bit for bit. 258 becomes
  // the bytes 2, 1, 0, 0.
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool GetInt32(const uint8_t* data, size_t size, size_t* at, int32_t* value) {
  // Testing size - *at after the first check avoids the overflow that *at + 4 could have. On
  // failure neither *at nor *value changes.
  if (*at > size || size - *at < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data[*at + i]) << (8 * i);
  *at += 4;
  *value = static_cast<int32_t>(v);
  return true;
}

uint32_t ParticleSeconds() {
  // Headless runs on the virtual clock (which starts at the real time)
  // count from zero, so that the same steps give the same particles.
  return VirtualClockEnabled() ? 0u : static_cast<uint32_t>(std::time(nullptr));
}

int ParticleDraw(uint32_t seed, int modulus) {
  if (modulus <= 0) return 0;
  const uint32_t seconds = ParticleSeconds();
  // The first number of the C runtime generator the games were made with,
  // after seeding it with seconds + seed.
  const uint32_t state = (seconds + seed) * 214013u + 2531011u;
  // With seconds and seed both 0 the state is 2531011, its upper part is 38, and a modulus of 10
  // gives 39 % 10 = 9. Results lie in 0..modulus - 1, and the same second and seed repeat the same
  // draw.
  const int r = static_cast<int>((state >> 16) & 0x7FFF);
  return (r + 1) % modulus;
}

// --- the commands ------------------------------------------------------------------

int DrawEffectObjects(int owner, const char* pattern, const EffectRequest& request, EffectFailures* failures) {
  SceneGuard guard;
  if (!guard) return 0;
  ObjectRequest r;
  r.owner = owner;
  r.pattern = pattern;
  // The request is captured by reference, which relies on ApplyToOwner running the operation
  // before this function returns. Each object that starts the effect counts 1 and each refusal
  // counts 0.
  r.operation = [&request, failures](SceneObject* o, ObjectRequest&) {
    const char* why = nullptr;
    if (StartEffect(o, request, &why)) {
      if (EffectState* s = StateOf(*o)) {
        EffectStartRecord start;
        // The record copies the strings, because the request's pointers belong to the caller and
        // the record lives as long as the effect.
        start.name = request.name ? request.name : "";
        start.time = request.time;
        start.from = request.from;
        start.to = request.to;
        if (request.easing) start.easing = std::string(request.easing);
        s->drawn_start = std::move(start);
      }
      return 1;
    }
    if (failures) failures->push_back(FailureLine(*o, why));
    return 0;
  };
  return ApplyToOwner(r);
}

bool CreateEffectObject(const CreateContext& c, int priority, const char* x, const char* y,
                        const EffectRequest& request, EffectFailures* failures) {
  SceneGuard guard;
  if (!guard || !c.full_name || !*c.full_name) return false;
  SceneObject* o = CreateObject(c.owner, c.full_name);
  if (!o) return false;
  AssignLimited(o->create_command, c.command, kCreateCommandSize);
  AssignLimited(o->base_path, c.base_path, kSceneNameSize);
  o->priority = priority;
  o->show_slot() = SlotRoutine::kShow;
  o->request_handler = RequestHandler::kPicture;
  // This reason stands if PlacePosition fails; StartEffect replaces it with its own when it
  // refuses.
  const char* why = "its position cannot be read";
  bool started = false;
  if (PlacePosition(x, y, o)) {
    EffectRequest r = request;
    // The area is known only once PlacePosition has filled it, so the start gets a modified copy
    // of the request.
    r.area = o->area;
    started = StartEffect(o, r, &why);
  }
  if (!started) {
    if (failures) failures->push_back(why ? why : "the effect did not start");
    // A failed start removes the new object again, so no object without its effect stays in the
    // scene.
    DeleteObject(c.owner, o);
    return false;
  }
  if (o->surface) {
    o->surface->clip = &o->area->bytes4;
    if (o->surface->geometry) {
      if (o->camera) {
        // Depth takes the priority before the camera offset is added: priority 10 with a camera z
        // of 5 gives depth 10 and priority 15. Both are set before ProjectObject runs.
        o->surface->geometry->depth = o->priority;
        o->priority += o->camera->z;
      }
      ProjectObject(o);
    }
  }
  RunShowSlot(o);
  InvalidateSceneObject(*o);
  return true;
}

}  // namespace vm
