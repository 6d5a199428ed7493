// The mixer: the engine's stand-in for a sound card's secondary buffers.
// Every stream owns a SoundBuffer of two halves in its file's own PCM
// format; the device's callback (SoundMixer::Mix) plays every buffer from
// its cursor, with volume, pan and frequency, and counts the half
// boundaries it passes, which the streams' threads wait for to refill the
// half that has just played. The callback never takes an engine lock,
// never allocates and never blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "platform/platform.h"
#include "sound/sound_file.h"

typedef struct SRC_STATE_tag SRC_STATE;

namespace vm {

class PacedAudioPull;

inline constexpr int kVolumeSilent = -10000;  // hundredths of a decibel
inline constexpr int kPanLeft = -10000;
inline constexpr int kPanRight = 10000;

// Amplitude of a level in hundredths of a decibel; -10000 and below is
// silence.
float LevelToGain(int hundredths_db);

class SoundBuffer {
 public:
  // size: bytes, a multiple of twice the block align. A silent buffer only
  // keeps time: its bytes are never mixed.
  SoundBuffer(const PcmFormat& format, uint32_t size, bool silent);
  ~SoundBuffer();
  SoundBuffer(const SoundBuffer&) = delete;
  SoundBuffer& operator=(const SoundBuffer&) = delete;

  bool ok() const { return ok_; }
  const PcmFormat& format() const { return format_; }
  uint32_t size() const { return size_; }
  uint32_t half() const { return size_ / 2; }
  uint8_t* bytes() { return bytes_.data(); }

  // --- control (stream and command threads) ---
  // Back to byte 0 with nothing played: only while stopped.
  void Rewind();
  void Play();
  // Stops where it is; the stop notification follows.
  void Stop();
  // Stops where it is, without the stop notification (a pause).
  void Hold();
  bool Playing() const { return playing_.load(std::memory_order_acquire); }
  uint32_t Cursor() const { return cursor_.load(std::memory_order_acquire); }
  // Bytes played since the last Rewind.
  uint64_t Played() const { return played_.load(std::memory_order_acquire); }
  // The buffer stops by itself (with the stop notification) once Played
  // reaches the mark; kNoEndMark for none.
  static constexpr uint64_t kNoEndMark = ~0ull;
  void SetEndMark(uint64_t played) { end_mark_.store(played, std::memory_order_release); }
  // A notification (without stopping) once Played reaches the mark.
  void SetWakeMark(uint64_t played) {
    wake_hit_.store(false, std::memory_order_release);
    wake_mark_.store(played, std::memory_order_release);
  }
  bool WakeHit() const { return wake_hit_.load(std::memory_order_acquire); }
  void ClearWake();
  void SetVolume(int hundredths_db);
  void SetPan(int pan);
  void SetFrequency(uint32_t hz);
  int volume() const { return volume_.load(); }
  int pan() const { return pan_.load(); }
  uint32_t frequency() const { return frequency_.load(); }
  // After writing into the buffer: the mixer sees the bytes from now on.
  void Publish() { published_.fetch_add(1, std::memory_order_release); }

  // --- notifications ---
  // Half boundaries passed since the last Rewind: odd ones at the middle
  // (the first half has played), even ones at the wrap (the second has).
  uint64_t Boundaries() const { return boundaries_.load(std::memory_order_acquire); }
  bool StopNotified() const { return stop_notified_.load(std::memory_order_acquire); }
  void ClearStopNotification() { stop_notified_.store(false, std::memory_order_release); }
  // Set (by the mixer's delivery) after every boundary and stop.
  Event& notify_event() { return notify_; }
  // The stream's thread tells the paced device what it has handled: it
  // awaits the buffer while streaming, and has handled up to `boundary`.
  void SetAwaited(bool on);
  void Handled(uint64_t boundary, bool stop);

 private:
  friend class SoundMixer;
  // Mixer thread: adds up to `frames` output frames into mix (stereo floats).
  void MixInto(float* mix, int frames);
  // Mixer thread: moves the cursor over `bytes`, counting boundaries; stops
  // at the end mark. Returns the bytes actually moved.
  uint32_t Advance(uint32_t bytes);
  // Converts `frames` frames from the cursor onwards into floats.
  void Convert(uint32_t from, int frames, float* out) const;
  bool CaughtUp() const;

  PcmFormat format_;
  uint32_t size_ = 0;
  bool silent_ = false;
  bool ok_ = false;
  std::vector<uint8_t> bytes_;
  std::atomic<bool> playing_{false};
  std::atomic<uint32_t> cursor_{0};
  std::atomic<uint64_t> played_{0};
  std::atomic<uint64_t> end_mark_{kNoEndMark};
  std::atomic<uint64_t> wake_mark_{kNoEndMark};
  std::atomic<bool> wake_hit_{false};
  std::atomic<uint64_t> boundaries_{0};
  std::atomic<bool> stop_notified_{false};
  std::atomic<bool> signal_{false};  // a notification waits for delivery
  std::atomic<uint64_t> published_{0};
  std::atomic<int> volume_{0};
  std::atomic<int> pan_{0};
  std::atomic<uint32_t> frequency_{0};
  std::atomic<float> gain_left_{1.0f}, gain_right_{1.0f};
  std::atomic<bool> awaited_{false};
  std::atomic<uint64_t> handled_{0};
  std::atomic<bool> stop_handled_{true};
  Event notify_;
  // Mixer thread only.
  SRC_STATE* resampler_ = nullptr;
  bool resampling_ = false;
  uint64_t silent_frames_ = 0;  // fraction carry of a silent buffer
  std::vector<float> in_, out_;
};

class SoundMixer {
 public:
  static SoundMixer& Get();

  // Opens the platform's device. Without one the mixer still keeps time on
  // a paced pull of its own, and *no_device says so.
  void Start(Platform* platform, bool* no_device);
  // Running with no device at all: whoever calls Mix and AfterFill is the
  // device (tests, the benchmark).
  void StartPulledByCaller();
  void Stop();
  bool Running() const { return running_.load(); }

  // A buffer takes part in the mix from Add until Remove, which returns
  // once the callback no longer touches it. False when the mixer is full.
  bool Add(SoundBuffer* buffer);
  void Remove(SoundBuffer* buffer);
  // Returns once a callback running now has ended (a held buffer is then
  // no longer read).
  void WaitForCallback();

  // The device callback.
  void Mix(int16_t* out, int frames);
  // Hands the notifications of the last mix to the streams' threads.
  void Deliver();
  // Paced devices: Deliver, then wait until every streaming thread has
  // handled what the mix raised.
  void AfterFill();
  // Wakes a paced device waiting in AfterFill.
  Event& handled_event() { return handled_; }

  // The device's frames mixed so far (for tests and the benchmark).
  uint64_t FramesMixed() const { return frames_mixed_.load(); }
  // Longest callback so far in microseconds (benchmark).
  uint64_t WorstCallbackMicros() const { return worst_us_.load(); }
  void ResetWorstCallback() { worst_us_.store(0); }

  static constexpr int kMaxBuffers = 256;

 private:
  SoundMixer();
  ~SoundMixer();
  void SignalLoop();

  std::atomic<SoundBuffer*> slots_[kMaxBuffers] = {};
  std::atomic<bool> in_callback_{false};
  std::atomic<uint64_t> callbacks_{0};
  std::atomic<uint32_t> signal_seq_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> signal_stop_{false};
  std::atomic<uint64_t> frames_mixed_{0};
  std::atomic<uint64_t> worst_us_{0};
  std::vector<float> mix_;
  std::mutex deliver_mutex_;  // the mixer's own: between Deliver and Remove
  std::mutex control_mutex_;  // Start and Stop
  std::thread signal_thread_;
  std::unique_ptr<PacedAudioPull> silent_device_;
  Platform* platform_ = nullptr;
  bool paced_ = false;
  Event handled_;
};

}  // namespace vm
