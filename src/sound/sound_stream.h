// SoundStream: one sound of a scene object (or a text's voice), streaming
// its file through a two-half SoundBuffer refilled by a thread of its own;
// its class, volume, pan, frequency, play count and fades; and the mixer's
// per-class master factors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <mutex>
#include <vector>

#include "core/sync.h"
#include "core/thread_table.h"
#include "sound/sound_file.h"
#include "sound/sound_mixer.h"

namespace vm {

class Platform;

enum class SoundClass { kBgm, kSe, kVoice, kSilent };

// "BGM", "SE" or "VOICE" in upper case, optionally followed by one digit.
std::optional<SoundClass> SoundClassFromText(const char* text);
// The type word of the class (the system screen pauses 0x20000000 and
// 0x30000000, effects and voices).
uint32_t SoundTypeCode(SoundClass sound_class);

// Stream states.
enum : int {
  kSoundStopped = 0,
  kSoundReady = 2,
  kSoundPlaying = 17,
  kSoundPaused = 19,
  kSoundPausedBySystem = 20,
};

// The properties a fade can move.
enum class SoundProperty { kVolume, kPan, kFrequency };

inline constexpr int kSoundVolumeMax = 1000;
inline constexpr int kSoundPanLimit = 10000;       // buffer units; scripts write a tenth
inline constexpr int kSoundFrequencyDefault = 1000;  // thousandths of the file's rate
inline constexpr int kSoundPlayForever = -1;

// A change handed over by SetVolume, SetPan or SetFrequency: the target in
// the property's own units (volume 0..1000, pan -10000..10000, frequency in
// thousandths), already clamped. steps == 0 applies it at once; otherwise
// offsets holds steps + 1 entries of the eased distance |target - start|.
struct SoundChange {
  int32_t target = 0;
  int steps = 0;
  std::vector<int32_t> offsets;
  std::string curve;  // the easing argument, 16 bytes kept
};

// The clock fades step on: the animation clock of the scene (16.16 frames
// after `elapsed` ms at the speed factor in force). Until one is set, a
// fade counts 16 ms frames of plain engine time.
using SoundFadeClock = uint32_t (*)(uint32_t clock, uint32_t elapsed_ms);
void SetSoundFadeClock(SoundFadeClock clock);

// The master factors: class volume x 0.001 when the class is switched on,
// else 0. Streams pick up a changed factor at their next refill.
struct SoundMasters {
  bool bgm = true, se = true, voice = true;
  int bgm_volume = 1000, se_volume = 1000, voice_volume = 1000;
};
void SetSoundMasters(const SoundMasters& masters);
float SoundMasterFactor(SoundClass sound_class);

// The buffer level of volume v (0..1000) at master factor f, in hundredths
// of a decibel: log2(v f 0.001) log10(2) 3322, -10000 for silence.
int SoundVolumeLevel(int volume, float factor);

// What a save keeps of a stream.
struct SoundSavedState {
  int state = kSoundStopped;
  int volume = kSoundVolumeMax;
  int pan = 0;
  int frequency = kSoundFrequencyDefault;
  int play_count = 0;
  uint64_t position = 0;  // bytes of the data delivered
};

// Shared between its owner and its threads: a thread that does not end in
// time keeps the stream alive until it does (nothing is ever killed).
class SoundStream : public std::enable_shared_from_this<SoundStream> {
 public:
  // Opens the file (CreateSound's lookup) and sets the stream up, ready to
  // play. Null when the file does not play or the buffer cannot be made;
  // *why says why (for --verbose).
  static std::shared_ptr<SoundStream> Create(SoundClass sound_class, const char* name, std::string* why);
  // The SILENT sound that keeps the device running.
  static std::shared_ptr<SoundStream> CreateSilent();
  // A stream over a decoder of its owner's (a movie's audio track); name is
  // what --verbose and path() show. Null with *why set like Create.
  static std::shared_ptr<SoundStream> CreateFromDecoder(SoundClass sound_class, std::unique_ptr<SoundDecoder> decoder,
                                                        const std::string& name, std::string* why);
  // Deleting the owner: stops, ends the fades, signals the events, waits up
  // to 1000 ms for the thread and takes it out of the thread table.
  void Close();
  // The same without waiting (for callers that must not wait, such as the
  // render thread): the stream stops and goes once its thread has ended,
  // which then takes itself out of the thread table.
  void Release();
  ~SoundStream();
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;

  // 1 when it starts (from ready or stopped), 0 when already playing or
  // paused.
  int Play();
  void Stop();
  bool Pause();   // 17 -> 19
  bool Resume();  // 19 or 20 -> 17
  // The system screen: a playing stream pauses (state 20) when it is marked
  // for compulsory suspension or is an effect or voice. True when it did.
  bool PauseForSystemScreen();
  void SetCompulsorySuspend(bool on) { compulsory_suspend_.store(on); }
  bool compulsory_suspend() const { return compulsory_suspend_.load(); }

  int state() const { return state_.load(); }
  bool IsPlaying() const { return state_.load() == kSoundPlaying; }
  SoundClass sound_class() const { return class_; }
  const std::string& path() const { return path_; }
  const PcmFormat& format() const { return format_; }

  // Milliseconds, exact: length x 1000 / bytes per second.
  int DurationMs() const;
  // What is still to play of the current pass.
  int RemainingMs() const;

  int32_t Current(SoundProperty property) const;
  // Ends a running fade of the property, then applies or fades.
  void Change(SoundProperty property, const SoundChange& change);
  bool FadeRunning(SoundProperty property) const;
  void SetLoop(int count) { play_count_.store(count); }
  int play_count() const { return play_count_.load(); }

  SoundSavedState Saved() const;
  // Puts the saved values back; a stream that was playing plays again from
  // its position once the engine runs (while restoring, Play only marks it).
  void Restore(const SoundSavedState& saved);

  // The mixer's buffer (tests).
  SoundBuffer& buffer() { return *buffer_; }

 private:
  struct Fade;
 public:
  SoundStream(SoundClass sound_class, std::unique_ptr<SoundDecoder> decoder, const PcmFormat& format);

 private:
  bool SetUp(std::string* why);
  static uint32_t ThreadMain(void* self);
  static uint32_t FadeMain(void* fade);
  void Run();
  void RunFade(Fade& fade);
  // Zeroes the whole buffer and fills it from `from` (bytes of the data).
  void Prefill(uint64_t from);
  // Fills bytes [at, at + n) of the buffer from the decoder, never past the
  // data length; the rest is silence.
  void FillRange(uint32_t at, uint32_t n);
  void ApplyVolume();
  void ApplyPan();
  void ApplyFrequency();
  void Apply(SoundProperty property, int32_t value);
  void EndFade(SoundProperty property);
  bool StartThread();
  void EndThread(uint32_t wait_ms);
  // Waits (patiently: the mixer's pace, not a deadline) for the buffer's
  // event, the stream's own or quit. The reason is re-read by the caller.
  void WaitForBuffer();

  SoundClass class_;
  std::unique_ptr<SoundDecoder> decoder_;
  PcmFormat format_;
  std::string path_;
  std::unique_ptr<SoundBuffer> buffer_;
  bool registered_ = false;
  std::atomic<int> state_{kSoundStopped};
  std::atomic<bool> compulsory_suspend_{false};
  std::atomic<int> volume_{kSoundVolumeMax};
  std::atomic<int> pan_{0};
  std::atomic<int> frequency_{kSoundFrequencyDefault};
  std::atomic<int> play_count_{0};
  std::atomic<float> master_applied_{1.0f};
  std::atomic<uint64_t> data_length_{0};
  uint32_t half_ = 0;
  // Stream thread (and Play/Prefill while the thread does not run).
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> pass_start_{0};  // data offset the current pass started from
  int plays_ = 0;
  Event wake_;
  Event resume_;
  Event stopped_;
  std::atomic<ThreadHandle> thread_{kNoThread};
  std::unique_ptr<Fade> fades_[3];
  mutable std::mutex fade_mutex_;  // the fade records, between commands and Close
  bool closed_ = false;
  std::atomic<bool> released_{false};
};

// Stops and forgets every stream: the engine's "stop all sounds". Streams
// register themselves while they exist.
void StopAllSoundStreams();

// The process's sound: at every game start the mixer starts (with its
// SILENT sound); without a device it runs silent, and *no_device says so.
void StartSound(Platform* platform, bool* no_device);
void StopSound();

}  // namespace vm
