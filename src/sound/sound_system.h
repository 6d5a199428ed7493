// The engine's sound at every game start and stop: the mixer with its
// SILENT sound and the master factors from the settings; and the voice
// functions the text reveal plays its VOICE tags through.
#pragma once

#include <memory>
#include <string>

namespace vm {

class SoundStream;

// Start-up of a game: the device (or, without one, message 104's text once
// on stderr and a silent mixer that keeps time), the SILENT sound and the
// master factors of the configuration; from now on a changed switch or
// volume of the settings reaches the streams at their next refill.
bool StartSoundSystem();
// Stops every stream and the mixer (the SILENT sound with it).
void StopSoundSystem();
// A switch or volume of the settings changed: the master factors follow
// (each playing stream takes its factor at its next refill).
void SoundMastersFromSettings();

// --- voices -------------------------------------------------------------------------
// A voice is a stream of the VOICE class (or the class given, "VOICE1" and
// the like) that the text reveal owns. Null when the file does not play
// (--verbose says why). The file is the path as the text gives it (the
// voice folder of the settings included).
std::shared_ptr<SoundStream> VoiceLoad(const char* file, const char* voice_class);
bool VoicePlay(SoundStream* voice);
void VoiceStop(SoundStream* voice);
bool VoicePlaying(const SoundStream* voice);
// Stops it, waits for its thread (bounded) and lets it go.
void VoiceRelease(std::shared_ptr<SoundStream> voice);

}  // namespace vm
