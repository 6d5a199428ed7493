// Sound objects: a SceneObject whose sound kind data is a shared stream.
// Property commands reach every matching object under the SceneLock; a
// fade's steps and easing follow the scene's animations.
#include "scene/scene_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/diagnostics.h"
#include "core/script_text.h"
#include "core/sync.h"
#include "scene/scene_animations.h"
#include "scene/scene_easing.h"
#include "scene/scene_requests.h"
#include "scene/scene_tree.h"
#include "sound/sound_system.h"

namespace vm {
namespace {

// The kind data the scene holds: the owner's reference to the stream.
struct SoundHolder {
  std::shared_ptr<SoundStream> stream;
};

// Takes back the holder that CreateSoundObject released into the object's data and frees it on
// return. The stream is shared, so it is closed explicitly: dropping this reference would not end
// it while another one remains.
void ReleaseSound(void* data) {
  std::unique_ptr<SoundHolder> holder(static_cast<SoundHolder*>(data));
  if (holder->stream) holder->stream->Close();
}

// Common way in for the property commands. A null or empty pattern gives 0 before any object is
// looked at; otherwise the result is that of ApplyToOwner.
int Apply(int owner, const char* pattern, ObjectOperation operation) {
  if (!pattern || !*pattern) return 0;
  ObjectRequest request;
  request.owner = owner;
  request.pattern = pattern;
  request.operation = std::move(operation);
  return ApplyToOwner(request);
}

int StepCount(int time) {
  return std::max(1, static_cast<int>(std::trunc(time * static_cast<double>(AnimationFrameRate()) * 0.001)));
}

// One property change on every matching sound: the target from the value
// form, the clamps, then at once or as a fade.
int ChangeObjects(int owner, const char* pattern, int time, SoundValue value, const char* curve,
                  SoundProperty property) {
  // The capture copies the curve's pointer, not its text, so the caller's string must last until
  // the walk is over. Matching objects without a stream answer 0 and are left alone.
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    SoundStream* s = ObjectSound(*o);
    if (!s) return 0;
    const int32_t current = s->Current(property);
    double amount = value.amount;
    if (property == SoundProperty::kPan) amount *= 10;  // scripts write -1000..1000
    // The pan was scaled before this sum, so both parts are in the stream's units: a current pan
    // of 300 and a relative -50 give 300 - 500 = -200.
    double target = value.relative ? current + amount : amount;
    switch (property) {
      case SoundProperty::kVolume: target = std::clamp(target, 0.0, static_cast<double>(kSoundVolumeMax)); break;
      case SoundProperty::kPan:
        target = std::clamp(target, -static_cast<double>(kSoundPanLimit), static_cast<double>(kSoundPanLimit));
        break;
      // The bounds keep the value within int32_t, since converting a double outside that range is
      // undefined.
      case SoundProperty::kFrequency: target = std::clamp(target, -2e9, 2e9); break;
    }
    SoundChange change;
    change.target = static_cast<int32_t>(std::trunc(target));
    change.curve = curve ? curve : "";
    // With no time, or with the target already reached, the change carries no easing table.
    if (time != 0 && change.target != current) {
      // A fade's frequency never reaches 0 (the file's own rate).
      if (property == SoundProperty::kFrequency && change.target <= 0) change.target = 4;
      change.steps = StepCount(time);
      // The table gets the distance without its sign: going from 800 to 300 asks for 500. The
      // direction has to come from the target and the current value.
      change.offsets = BuildEasingTable(EasingFromText(curve), change.steps, std::abs(change.target - current));
      // Steps must not stand without offsets to go with them, so an empty table drops the fade and
      // leaves only the target.
      if (change.offsets.empty()) change.steps = 0;
    }
    s->Change(property, change);
    return 1;
  });
}

// The fade clock is the scene's animation clock.
uint32_t AnimationFadeClock(uint32_t clock, uint32_t elapsed) {
  // The speed factor and frame length are read on every call, so a change of animation speed also
  // reaches fades already under way.
  return AdvanceClock(clock, elapsed, AnimationSpeedFactor(), AnimationFrameMs(), 1);
}

}  // namespace

SceneSoundKind::SceneSoundKind() { SetSoundFadeClock(AnimationFadeClock); }

void SceneSoundKind::SettingsChanged() { SoundMastersFromSettings(); }

// The 1 says that the word was known, not that the stream could act on it. An unknown word or a
// missing stream gives 0, and HandleRequest then tries the picture words.
int SceneSoundKind::Request(SceneObject* o, const char* word) {
  SoundStream* s = o ? ObjectSound(*o) : nullptr;
  if (!s) return 0;
  if (RequestWordIs(word, "Play")) {
    s->Play();
  } else if (RequestWordIs(word, "Pause")) {
    s->Pause();
  } else if (RequestWordIs(word, "Resume")) {
    s->Resume();
  } else if (RequestWordIs(word, "Stop")) {
    s->Stop();
  } else if (RequestWordIs(word, "CompulsorySuspend")) {
    s->SetCompulsorySuspend(true);
  } else if (RequestWordIs(word, "EntrustSuspend")) {
    s->SetCompulsorySuspend(false);
  } else {
    return 0;
  }
  return 1;
}

// A rebuilt scene: a sound that was playing plays again; one that was
// paused plays for a moment and pauses again.
void SceneSoundKind::AfterLoad(SceneObject* o) {
  SoundStream* s = ObjectSound(*o);
  if (!s) return;
  const int saved = s->state();
  // Only the two paused states lead to any call on the stream; one that is playing or stopped is
  // left as it stands.
  if (saved == kSoundPlaying || saved == kSoundStopped) return;
  if (saved == kSoundPaused || saved == kSoundPausedBySystem) {
    s->Resume();
    // FixUpAfterLoad calls this under the SceneLock, so each paused sound holds the scene for this
    // pause.
    SleepMs(16);
    s->Pause();
  }
}

SoundStream* ObjectSound(const SceneObject& o) {
  if (!o.sound || !o.sound.data) return nullptr;
  // The cast relies on CreateSoundObject having put a SoundHolder here. The pointer is borrowed
  // and the object may release its stream, so use it only while the object is kept from going
  // away, as under the SceneLock.
  return static_cast<SoundHolder*>(o.sound.data)->stream.get();
}

bool SoundObjectPlaying(const SceneObject& o) {
  const SoundStream* s = ObjectSound(o);
  return s && s->IsPlaying();
}

// An object without a stream answers 0, which a caller cannot tell from a stream that reports no
// time left.
int SoundObjectRemainTime(const SceneObject& o) {
  const SoundStream* s = ObjectSound(o);
  return s ? s->RemainingMs() : 0;
}

int SoundObjectDuration(const SceneObject& o) {
  const SoundStream* s = ObjectSound(o);
  return s ? s->DurationMs() : 0;
}

bool CreateSoundObject(const CreateContext& c, const char* sound_class, const char* file) {
  const std::optional<SoundClass> kind = SoundClassFromText(sound_class);
  // A missing name fails silently; only an unknown class is reported.
  if (!kind || !c.full_name || !*c.full_name) {
    if (!kind) VerboseLine(std::string("CreateSound: no sound class \"") + (sound_class ? sound_class : "") + "\"");
    return false;
  }
  std::string why;
  std::shared_ptr<SoundStream> stream = SoundStream::Create(*kind, file, &why);
  if (!stream) {
    VerboseLine("CreateSound: " + why);
    return false;
  }
  SceneGuard guard;
  if (!guard) {
    // The stream is open but no object holds it yet, so ReleaseSound would never see it. Each
    // early return from here on has to close it.
    stream->Close();
    return false;
  }
  SceneObject* o = CreateObject(c.owner, c.full_name);
  if (!o) {
    stream->Close();
    return false;
  }
  AssignLimited(o->create_command, c.command, kCreateCommandSize);
  AssignLimited(o->base_path, c.base_path, kSceneNameSize);
  auto holder = std::make_unique<SoundHolder>();
  holder->stream = std::move(stream);
  // Ownership passes from the unique_ptr to a raw pointer that only the release function frees.
  // Both fields are set under the same guard, so nobody who takes the lock finds one without the
  // other.
  o->sound.data = holder.release();
  o->sound.owner = o;
  o->sound.release = ReleaseSound;
  // From here HandleRequest sends the object's words to SceneSoundKind::Request first.
  o->request_handler = RequestHandler::kSound;
  o->drawn_once = 1;
  return true;
}

int SetVolumeObjects(int owner, const char* pattern, int time, SoundValue value, const char* curve) {
  return ChangeObjects(owner, pattern, time, value, curve, SoundProperty::kVolume);
}
int SetPanObjects(int owner, const char* pattern, int time, SoundValue value, const char* curve) {
  return ChangeObjects(owner, pattern, time, value, curve, SoundProperty::kPan);
}
int SetFrequencyObjects(int owner, const char* pattern, int time, SoundValue value, const char* curve) {
  return ChangeObjects(owner, pattern, time, value, curve, SoundProperty::kFrequency);
}

// The count goes to each stream unchanged; how it is read is up to SetLoop.
int SetLoopObjects(int owner, const char* pattern, int count) {
  return Apply(owner, pattern, [count](SceneObject* o, ObjectRequest&) {
    SoundStream* s = ObjectSound(*o);
    if (!s) return 0;
    s->SetLoop(count);
    return 1;
  });
}

void PauseSoundsForSystemScreen() {
  SceneGuard guard;
  if (!guard) return;
  // Walks only the family that is current at the call; each stream decides for itself whether it
  // pauses there.
  for (auto& entry : FamilyList(CurrentFamily()).entries)
    if (SoundStream* s = ObjectSound(*entry)) s->PauseForSystemScreen();
}

void ResumeSoundsAfterSystemScreen() {
  SceneGuard guard;
  if (!guard) return;
  // Sounds that a script had paused are in another state and stay paused. The family is read anew,
  // so this must run while the list that was paused is the current one again.
  for (auto& entry : FamilyList(CurrentFamily()).entries)
    if (SoundStream* s = ObjectSound(*entry); s && s->state() == kSoundPausedBySystem) s->Resume();
}


}  // namespace vm
