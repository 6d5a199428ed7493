// The sound kind of the scene: sound objects holding their streams, the
// words of the sound request handler, SetVolume, SetPan, SetFrequency and
// SetLoop on matching objects, and what the waits, the time queries, the
// system screen and the after-load fix-up ask of sounds. The one place
// where the scene meets src/sound.
#pragma once

#include <memory>

#include "scene/scene_commands.h"
#include "scene/scene_host.h"
#include "scene/scene_object.h"
#include "sound/sound_stream.h"

namespace vm {

// CreateSound(name, class, file): the stream is opened before the scene is
// locked; nothing is created when the class is unknown or the file does not
// play (--verbose says which file and why).
bool CreateSoundObject(const CreateContext& c, const char* sound_class, const char* file);

// A value argument of SetVolume, SetPan or SetFrequency, as the command read
// it: a number, or "@" and a number or variable added to the current value.
struct SoundValue {
  bool relative = false;
  double amount = 0;
};
int SetVolumeObjects(int owner, const char* pattern, int time, SoundValue value, const char* curve);
int SetPanObjects(int owner, const char* pattern, int time, SoundValue value, const char* curve);
int SetFrequencyObjects(int owner, const char* pattern, int time, SoundValue value, const char* curve);
int SetLoopObjects(int owner, const char* pattern, int count);

// The object's own stream (null for objects without one).
SoundStream* ObjectSound(const SceneObject& object);
bool SoundObjectPlaying(const SceneObject& object);
int SoundObjectRemainTime(const SceneObject& object);
int SoundObjectDuration(const SceneObject& object);

// The system screen opens: the scene's playing sounds that pause there do
// (state 20); RestartClocks resumes them. Under the SceneLock.
void PauseSoundsForSystemScreen();
void ResumeSoundsAfterSystemScreen();

// The sound kind of the scene: the request words ("Play", "Pause",
// "Resume", "Stop", "CompulsorySuspend", "EntrustSuspend"), the resumption
// after a saved scene was rebuilt, and the master factors when a sound
// setting changed. Making one puts the fades on the scene's animation clock.
class SceneSoundKind final : public SoundKind {
 public:
  SceneSoundKind();
  int Request(SceneObject* object, const char* word) override;
  void AfterLoad(SceneObject* object) override;
  void SettingsChanged() override;
};

}  // namespace vm
