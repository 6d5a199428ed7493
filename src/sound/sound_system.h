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
// What the text reveal plays its VOICE tags with; none of these waits for
// another thread (the reveal calls them from the render thread under the
// SceneLock). A voice is a stream of the class the tag names ("VOICE",
// "VOICE1", ...; anything else plays as VOICE), under the voice switch and
// volume of the settings; the system screen pauses it.
//
// Loads the file (the [ボイス] folder and the tag's SRC, looked up like
// CreateSound's: as given, then ".wav", then ".ogg"). Null when it does not
// play (--verbose says which file and why).
std::shared_ptr<SoundStream> VoiceLoad(const char* file, const char* voice_class);
// Starts it from the beginning; false when it cannot play.
bool VoicePlay(SoundStream* voice);
void VoiceStop(SoundStream* voice);
bool VoicePlaying(const SoundStream* voice);
// Stops it and lets it go; it is freed once its thread has ended.
void VoiceRelease(std::shared_ptr<SoundStream> voice);

// The one-voice form the text reveal's VoicePlayer wants: a new voice
// replaces (and releases) the last one.
bool PlayVoiceFile(const char* file, const char* voice_class);
// The same from a position (bytes of the data delivered), for a saved
// text's voice that goes on after a load.
bool PlayVoiceFileFrom(const char* file, const char* voice_class, uint64_t position);
// Where the voice that plays stands; false when none plays.
bool VoicePlayingPosition(uint64_t* position);
void StopVoice();
bool VoiceIsPlaying();

}  // namespace vm
