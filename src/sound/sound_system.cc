/*
 * Copies the configured switches and volumes into the live settings, derives the mixer's master
 * factors from them, and starts and stops the mixer. Voices are streams made by VoiceLoad; the
 * one-voice functions keep the latest in g_voice behind g_voice_mutex, so that stopping, querying
 * and reading the position concern the same stream. A new voice is loaded before the lock is
 * taken, swapped in under it and started after it.
 */
#include "sound/sound_system.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "config/config.h"
#include "core/cp932.h"
#include "core/diagnostics.h"
#include "core/strings.h"
#include "core/system_settings.h"
#include "platform/platform.h"
#include "sound/sound_stream.h"

namespace vm {
namespace {

// Outlives a stop and a new start: exchange hands back the earlier value, so one start per process
// prints the message.
std::atomic<bool> g_told_no_device{false};
std::mutex g_voice_mutex;
std::shared_ptr<SoundStream> g_voice;  // the voice started last

}  // namespace

void SoundMastersFromSettings() {
  const SystemSettings& s = Settings();
  SoundMasters m;
  m.bgm = s.sound_bgm.load() != 0;
  m.se = s.sound_se.load() != 0;
  m.voice = s.sound_voice.load() != 0;
  m.bgm_volume = s.volume_bgm.load();
  m.se_volume = s.volume_se.load();
  m.voice_volume = s.volume_voice.load();
  SetSoundMasters(m);
}

bool StartSoundSystem() {
  const SoundSettings config = CurrentConfig().sound;
  SystemSettings& s = Settings();
  s.sound_bgm.store(config.bgm ? 1 : 0);
  s.sound_se.store(config.se ? 1 : 0);
  s.sound_voice.store(config.voice ? 1 : 0);
  s.volume_bgm.store(config.bgm_volume);
  s.volume_se.store(config.se_volume);
  s.volume_voice.store(config.voice_volume);
  // Reads the settings back, so the stores above have to come first.
  SoundMastersFromSettings();
  bool no_device = false;
  StartSound(CurrentPlatform(), &no_device);
  if (no_device && !g_told_no_device.exchange(true)) {
    // Where the engine was born this ended the start; a machine without
    // sound is common here, so the game runs silent (and on time).
    std::fprintf(stderr, "vmengine: %s\n", Cp932ToUtf8(EngineString(kStringSoundFailure)).c_str());
  }
  return true;
}

void StopSoundSystem() {
  {
    std::lock_guard lock(g_voice_mutex);
    g_voice.reset();
  }
  StopAllSoundStreams();
  StopSound();
}

std::shared_ptr<SoundStream> VoiceLoad(const char* file, const char* voice_class) {
  // A null or empty class means VOICE; a text that names no class yields no value and falls back
  // to kVoice below.
  const std::optional<SoundClass> c = SoundClassFromText(voice_class && *voice_class ? voice_class : "VOICE");
  std::string why;
  std::shared_ptr<SoundStream> voice = SoundStream::Create(c.value_or(SoundClass::kVoice), file, &why);
  if (!voice) VerboseLine("voice: " + why);
  return voice;
}

bool VoicePlay(SoundStream* voice) { return voice && voice->Play() == 1; }
void VoiceStop(SoundStream* voice) {
  if (voice) voice->Stop();
}
bool VoicePlaying(const SoundStream* voice) { return voice && voice->IsPlaying(); }
void VoiceRelease(std::shared_ptr<SoundStream> voice) {
  if (voice) voice->Release();
}

bool PlayVoiceFile(const char* file, const char* voice_class) {
  std::shared_ptr<SoundStream> voice = VoiceLoad(file, voice_class);
  std::shared_ptr<SoundStream> old;
  {
    std::lock_guard lock(g_voice_mutex);
    // The swap happens even when loading failed: the old voice still ends and g_voice becomes
    // null.
    old = std::exchange(g_voice, voice);
  }
  VoiceRelease(std::move(old));
  // The local reference keeps the stream alive should another thread replace g_voice meanwhile.
  return voice && VoicePlay(voice.get());
}

bool PlayVoiceFileFrom(const char* file, const char* voice_class, uint64_t position) {
  std::shared_ptr<SoundStream> voice = VoiceLoad(file, voice_class);
  if (voice && position > 0) {
    // Only the position of the fresh stream's state is replaced, before the stream is shared or
    // started.
    SoundSavedState at = voice->Saved();
    at.position = position;
    voice->Restore(at);
  }
  std::shared_ptr<SoundStream> old;
  {
    std::lock_guard lock(g_voice_mutex);
    old = std::exchange(g_voice, voice);
  }
  VoiceRelease(std::move(old));
  return voice && voice->Play() == 1;
}

bool VoicePlayingPosition(uint64_t* position) {
  std::lock_guard lock(g_voice_mutex);
  // On false, *position is left untouched.
  if (!VoicePlaying(g_voice.get())) return false;
  *position = g_voice->Saved().position;
  return true;
}

void StopVoice() {
  std::lock_guard lock(g_voice_mutex);
  VoiceStop(g_voice.get());
}

bool VoiceIsPlaying() {
  std::lock_guard lock(g_voice_mutex);
  return VoicePlaying(g_voice.get());
}

}  // namespace vm
