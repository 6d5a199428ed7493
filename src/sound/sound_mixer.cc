// The mixer callback and the buffers it plays. A buffer's cursor moves by
// the frames its resampler consumes; crossing the middle or the end of the
// buffer counts a boundary, which Deliver turns into the buffer's event on
// an ordinary thread (the callback itself only flips atomics).
#include "sound/sound_mixer.h"

#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/engine_state.h"
#include "core/audio_pull.h"

namespace vm {
namespace {

// Mix cuts longer requests into pieces of this many output frames, so the mix and resampler
// buffers keep a fixed size.
constexpr int kChunkFrames = 1024;
// Input frames one resampling step may need at the highest rate.
constexpr int kMaxInputFrames = kChunkFrames * (kMaxSoundRate / kAudioRate + 1) + 64;
constexpr int kResamplerQuality = SRC_SINC_FASTEST;

void MixTrampoline(void* user, int16_t* out, int frames) { static_cast<SoundMixer*>(user)->Mix(out, frames); }
void AfterFillTrampoline(void* user) { static_cast<SoundMixer*>(user)->AfterFill(); }

}  // namespace

// Works in amplitude, where 2000 hundredths (20 dB) are a factor of ten: -2000 gives 0.1 and -600
// about 0.5. Levels above 0 are held at 1, so nothing is amplified.
float LevelToGain(int hundredths_db) {
  if (hundredths_db <= kVolumeSilent) return 0.0f;
  if (hundredths_db >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
}

// --- SoundBuffer ---------------------------------------------------------------------

SoundBuffer::SoundBuffer(const PcmFormat& format, uint32_t size, bool silent)
    : format_(format), size_(size), silent_(silent) {
  // Both halves must hold whole frames, so that the middle and the wrap fall between frames: with
  // a block align of 4 the size must be a multiple of 8. Otherwise ok_ stays false and bytes_
  // stays empty.
  if (format.block_align <= 0 || size == 0 || size % (2 * static_cast<uint32_t>(format.block_align)) != 0) return;
  // 8-bit PCM is unsigned, so its silence is the midpoint 0x80.
  bytes_.assign(size, format.bits == 8 ? 0x80 : 0);
  frequency_.store(static_cast<uint32_t>(format.rate));
  if (!silent) {
    int error = 0;
    resampler_ = src_new(kResamplerQuality, format.channels, &error);
    if (!resampler_) return;
    // Sized for the largest step here, because the callback that uses them must not allocate.
    in_.assign(static_cast<size_t>(kMaxInputFrames) * format.channels, 0.0f);
    out_.assign(static_cast<size_t>(kChunkFrames) * format.channels, 0.0f);
  }
  ok_ = true;
}

SoundBuffer::~SoundBuffer() {
  if (resampler_) src_delete(resampler_);
}

// The buffer has to be stopped because Advance works on local copies of cursor and played and
// stores them at its end, which would undo the zeros.
void SoundBuffer::Rewind() {
  cursor_.store(0, std::memory_order_release);
  played_.store(0, std::memory_order_release);
  boundaries_.store(0, std::memory_order_release);
  end_mark_.store(kNoEndMark, std::memory_order_release);
  wake_mark_.store(kNoEndMark, std::memory_order_release);  // a hit stays until ClearWake
  handled_.store(0);
  stop_notified_.store(false, std::memory_order_release);
  SoundMixer::Get().handled_event().Set();  // a paced device may wait on the old count
}

void SoundBuffer::ClearWake() {
  wake_mark_.store(kNoEndMark, std::memory_order_release);
  wake_hit_.store(false, std::memory_order_release);
  // CaughtUp stays false while a wake hit stands, so a paced device has to be woken to look again.
  SoundMixer::Get().handled_event().Set();
}

void SoundBuffer::Play() {
  // Cleared before playing starts; the other way round, a stop at an end mark reached at once
  // could be erased.
  stop_notified_.store(false, std::memory_order_release);
  playing_.store(true, std::memory_order_release);
}

void SoundBuffer::Stop() {
  playing_.store(false, std::memory_order_release);
  stop_notified_.store(true, std::memory_order_release);
  // Set directly, since MixInto returns early for a stopped buffer and so would not raise signal_
  // for this stop.
  notify_.Set();
}

// Does not wait for a callback already mixing this buffer; WaitForCallback does that. The cursor
// stays, so Play goes on from there.
void SoundBuffer::Hold() { playing_.store(false, std::memory_order_release); }

// Pan only lowers the far side. Volume -600 with pan 2000 gives right 0.5 and left 0.5 * 0.1 =
// 0.05.
void SoundBuffer::SetVolume(int hundredths_db) {
  volume_.store(std::clamp(hundredths_db, kVolumeSilent, 0));
  const float gain = LevelToGain(volume_.load());
  const int pan = pan_.load();
  gain_left_.store(gain * (pan > 0 ? LevelToGain(-pan) : 1.0f));
  gain_right_.store(gain * (pan < 0 ? LevelToGain(pan) : 1.0f));
}

void SoundBuffer::SetPan(int pan) {
  pan_.store(std::clamp(pan, kPanLeft, kPanRight));
  // Both gains depend on volume and pan together, so they are worked out again from the stored
  // volume.
  SetVolume(volume_.load());
}

void SoundBuffer::SetFrequency(uint32_t hz) {
  if (hz == 0) hz = static_cast<uint32_t>(format_.rate);  // 0 is the file's own rate
  // The upper limit is the one kMaxInputFrames is computed from; the lower one keeps the divisor
  // of the resampling ratio above zero.
  frequency_.store(std::clamp<uint32_t>(hz, kMinSoundRate, kMaxSoundRate));
}

void SoundBuffer::SetAwaited(bool on) {
  awaited_.store(on, std::memory_order_release);
  // Switching off makes CaughtUp true at once, so a device waiting for this stream can go on.
  SoundMixer::Get().handled_event().Set();
}

void SoundBuffer::Handled(uint64_t boundary, bool stop) {
  // Stored before the event is set, so that the woken device reads the new count.
  handled_.store(boundary, std::memory_order_release);
  if (stop) stop_handled_.store(true);
  SoundMixer::Get().handled_event().Set();
}

// A stop or wake hit that has not been cleared holds the device back even when the boundary counts
// match.
bool SoundBuffer::CaughtUp() const {
  if (!awaited_.load(std::memory_order_acquire)) return true;
  if (stop_notified_.load(std::memory_order_acquire) || wake_hit_.load(std::memory_order_acquire)) return false;
  return handled_.load(std::memory_order_acquire) >= boundaries_.load(std::memory_order_acquire);
}

// Moves in steps that end at the nearest of the request, the next half boundary and the marks.
// With size 800, cursor 300 and 200 bytes, it steps 100 to the middle, counts a boundary, then
// steps 100 more to 500.
uint32_t SoundBuffer::Advance(uint32_t bytes) {
  uint32_t moved = 0;
  uint32_t cursor = cursor_.load(std::memory_order_relaxed);
  uint64_t played = played_.load(std::memory_order_relaxed);
  const uint64_t mark = end_mark_.load(std::memory_order_acquire);
  const uint32_t half = size_ / 2;
  for (;;) {
    // The marks are tested before the request is found complete, so one reached by the last step
    // is noticed in this call, and Advance(0) at the end mark stops the buffer.
    if (played >= mark) {
      playing_.store(false, std::memory_order_release);
      stop_notified_.store(true, std::memory_order_release);
      signal_.store(true, std::memory_order_release);
      break;
    }
    const uint64_t wake = wake_mark_.load(std::memory_order_acquire);
    if (wake != kNoEndMark && played >= wake) {
      // Disarmed on the first hit, so one mark gives one notification.
      wake_mark_.store(kNoEndMark, std::memory_order_relaxed);
      wake_hit_.store(true, std::memory_order_release);
      signal_.store(true, std::memory_order_release);
    }
    if (moved >= bytes) break;
    const uint32_t boundary = cursor < half ? half : size_;
    uint64_t step = std::min<uint64_t>(bytes - moved, boundary - cursor);
    if (mark != kNoEndMark) step = std::min<uint64_t>(step, mark - played);
    if (wake != kNoEndMark && wake > played) step = std::min<uint64_t>(step, wake - played);
    cursor += static_cast<uint32_t>(step);
    played += step;
    moved += static_cast<uint32_t>(step);
    if (cursor == half || cursor == size_) {
      if (cursor == size_) cursor = 0;
      // Stored before the boundary is counted, so a thread that sees the new count also sees a
      // position at least this far on.
      cursor_.store(cursor, std::memory_order_release);
      played_.store(played, std::memory_order_release);
      boundaries_.fetch_add(1, std::memory_order_acq_rel);
      signal_.store(true, std::memory_order_release);
    }
  }
  cursor_.store(cursor, std::memory_order_release);
  played_.store(played, std::memory_order_release);
  return moved;
}

// Reads without moving the cursor; the caller advances later by what was really used. 8-bit 0
// becomes -1.0 and 128 becomes 0.
void SoundBuffer::Convert(uint32_t from, int frames, float* out) const {
  const int channels = format_.channels;
  const uint32_t align = static_cast<uint32_t>(format_.block_align);
  uint32_t at = from;
  for (int i = 0; i < frames; ++i) {
    // The size is a multiple of the block align, so a frame is not split across the wrap.
    if (at >= size_) at = 0;
    const uint8_t* p = bytes_.data() + at;
    for (int c = 0; c < channels; ++c) {
      if (format_.bits == 8) {
        *out++ = (static_cast<int>(p[c]) - 128) * (1.0f / 128.0f);
      } else {
        // Built from single bytes, so neither the alignment of the data nor the host's byte order
        // matters.
        const int16_t s = static_cast<int16_t>(p[2 * c] | p[2 * c + 1] << 8);
        *out++ = s * (1.0f / 32768.0f);
      }
    }
    at += align;
  }
}

// Takes one of three paths: a silent buffer only moves its cursor, one at the device rate is added
// directly, and others pass through the resampler.
void SoundBuffer::MixInto(float* mix, int frames) {
  if (!playing_.load(std::memory_order_acquire)) return;
  (void)published_.load(std::memory_order_acquire);  // the stream's last writes
  const uint32_t hz = frequency_.load(std::memory_order_relaxed);
  const uint32_t align = static_cast<uint32_t>(format_.block_align);
  if (silent_) {
    // The remainder is carried so that rounding does not make time drift. For a device rate of
    // 44100 and hz 22050, 3 frames move 1 and carry 22050; the next 3 move 2 and carry 0.
    const uint64_t scaled = static_cast<uint64_t>(frames) * hz + silent_frames_;
    silent_frames_ = scaled % kAudioRate;
    Advance(static_cast<uint32_t>(scaled / kAudioRate) * align);
    return;
  }
  const float left = gain_left_.load(std::memory_order_relaxed);
  const float right = gain_right_.load(std::memory_order_relaxed);
  const int channels = format_.channels;
  // Adds rather than stores, as other buffers may already be in the mix. Mono feeds both sides,
  // each with its own gain.
  auto add = [&](const float* in, int n, float* to) {
    if (channels == 1) {
      for (int i = 0; i < n; ++i) {
        to[2 * i] += in[i] * left;
        to[2 * i + 1] += in[i] * right;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        to[2 * i] += in[2 * i] * left;
        to[2 * i + 1] += in[2 * i + 1] * right;
      }
    }
  };
  // Limits a read to the whole frames before the end mark, so nothing past it is heard or fed to
  // the resampler; 0 means the mark is reached.
  auto frames_to_mark = [&](uint64_t wanted) -> uint64_t {
    const uint64_t mark = end_mark_.load(std::memory_order_acquire);
    if (mark == kNoEndMark) return wanted;
    const uint64_t played = played_.load(std::memory_order_relaxed);
    return played >= mark ? 0 : std::min<uint64_t>(wanted, (mark - played) / align);
  };

  // Once on, resampling stays on even if the rate returns to the device's; the direct path would
  // skip input the converter still holds.
  if (hz != static_cast<uint32_t>(kAudioRate) && !resampling_) {
    resampling_ = true;
    src_reset(resampler_);
  }
  int done = 0;
  if (!resampling_) {
    while (done < frames && playing_.load(std::memory_order_relaxed)) {
      const int n = static_cast<int>(frames_to_mark(static_cast<uint64_t>(frames - done)));
      if (n == 0) {
        Advance(0);  // at the end mark: stops
        break;
      }
      Convert(cursor_.load(std::memory_order_relaxed), n, in_.data());
      add(in_.data(), n, mix + 2 * done);
      done += static_cast<int>(Advance(static_cast<uint32_t>(n) * align) / align);
    }
    return;
  }
  // Output frames per input frame. At ratio 2, 1024 output frames ask for 512 + 8 input frames,
  // unless half the buffer or the end mark is nearer.
  const double ratio = static_cast<double>(kAudioRate) / hz;
  while (done < frames && playing_.load(std::memory_order_relaxed)) {
    // Never more ahead than one half: the other one may be being refilled.
    const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(std::ceil((frames - done) / ratio)) + 8,
                                               half() / align);
    const int n = static_cast<int>(frames_to_mark(std::min<uint64_t>(wanted, kMaxInputFrames)));
    if (n == 0) {
      Advance(0);
      break;
    }
    Convert(cursor_.load(std::memory_order_relaxed), n, in_.data());
    SRC_DATA data{};
    data.data_in = in_.data();
    data.input_frames = n;
    data.data_out = out_.data();
    data.output_frames = frames - done;
    data.src_ratio = ratio;
    data.end_of_input = 0;
    if (src_process(resampler_, &data) != 0) break;
    add(out_.data(), static_cast<int>(data.output_frames_gen), mix + 2 * done);
    done += static_cast<int>(data.output_frames_gen);
    // The converter may use less than it was offered. Only the used frames move the cursor, so the
    // next Convert offers the rest again.
    Advance(static_cast<uint32_t>(data.input_frames_used) * align);
    // Without progress in either direction the loop would spin forever inside the callback.
    if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
  }
}

// --- SoundMixer ------------------------------------------------------------------------

SoundMixer& SoundMixer::Get() {
  static SoundMixer mixer;
  return mixer;
}

SoundMixer::SoundMixer() : mix_(static_cast<size_t>(kChunkFrames) * 2, 0.0f) {}

// Destroying a std::thread that is still joinable ends the program, so it is joined through Stop
// first.
SoundMixer::~SoundMixer() { Stop(); }

void SoundMixer::Start(Platform* platform, bool* no_device) {
  std::lock_guard lock(control_mutex_);
  *no_device = false;
  if (running_.load()) return;
  signal_stop_.store(false);
  // Started before the device is opened, so an early callback already has a thread to wake.
  signal_thread_ = std::thread([this] { SignalLoop(); });
  const AudioClient client{&MixTrampoline, &AfterFillTrampoline, this};
  bool paced = false;
  paced_ = false;
  if (platform && platform->OpenAudio(client, &paced)) {
    platform_ = platform;
    paced_ = paced;
  } else {
    *no_device = true;
    paced_ = true;
    silent_device_ = std::make_unique<PacedAudioPull>(client, std::string());
  }
  running_.store(true);
}

void SoundMixer::StartPulledByCaller() {
  std::lock_guard lock(control_mutex_);
  if (running_.load()) return;
  signal_stop_.store(false);
  signal_thread_ = std::thread([this] { SignalLoop(); });
  // Makes Mix leave the signal thread asleep, so notifications go out only if the caller also runs
  // AfterFill or Deliver.
  paced_ = true;
  running_.store(true);
}

void SoundMixer::Stop() {
  std::lock_guard lock(control_mutex_);
  if (!running_.load()) return;
  // The device is closed first, while the signal thread can still deliver what its last callbacks
  // raised.
  if (platform_) platform_->CloseAudio();
  platform_ = nullptr;
  silent_device_.reset();
  signal_stop_.store(true);
  // The wait in SignalLoop ends only when the value changes, so a bare notify would leave the join
  // hanging. The stop flag is set earlier so that the woken thread sees it.
  signal_seq_.fetch_add(1, std::memory_order_release);
  signal_seq_.notify_one();
  if (signal_thread_.joinable()) signal_thread_.join();
  running_.store(false);
}

bool SoundMixer::Add(SoundBuffer* buffer) {
  for (auto& slot : slots_) {
    SoundBuffer* expected = nullptr;
    // The exchange keeps two threads from claiming one slot. A buffer added twice takes two slots
    // and is mixed twice.
    if (slot.compare_exchange_strong(expected, buffer)) return true;
  }
  return false;
}

void SoundMixer::Remove(SoundBuffer* buffer) {
  {
    // Deliver and AfterFill use buffers under this lock, so once it is released neither still
    // holds the one being removed.
    std::lock_guard lock(deliver_mutex_);
    for (auto& slot : slots_) {
      if (slot.load() == buffer) slot.store(nullptr);
    }
  }
  // The callback may still hold the pointer it loaded: wait for its end.
  WaitForCallback();
}

void SoundMixer::WaitForCallback() {
  // A changed count also ends the wait, so back-to-back callbacks cannot hold the caller. Called
  // from within the callback, this would spin forever.
  if (in_callback_.load()) {
    const uint64_t seen = callbacks_.load();
    while (in_callback_.load() && callbacks_.load() == seen) std::this_thread::yield();
  }
}

void SoundMixer::Mix(int16_t* out, int frames) {
  // Set before any slot is loaded, while Remove empties the slot before testing this flag. With
  // the default sequentially consistent order, either Remove sees the callback or the callback
  // sees the empty slot.
  in_callback_.store(true);
  const auto start = std::chrono::steady_clock::now();
  bool raised = false;
  int left = frames;
  while (left > 0) {
    const int n = std::min(left, kChunkFrames);
    std::fill(mix_.begin(), mix_.begin() + 2 * n, 0.0f);
    for (auto& slot : slots_) {
      SoundBuffer* b = slot.load();
      if (!b) continue;
      b->MixInto(mix_.data(), n);
      if (b->signal_.load(std::memory_order_relaxed)) raised = true;
    }
    for (int i = 0; i < 2 * n; ++i) {
      // Loud sums are clipped instead of wrapping around: 1.0 scales to 32768 and is held at
      // 32767.
      const float v = std::clamp(mix_[static_cast<size_t>(i)] * 32768.0f, -32768.0f, 32767.0f);
      out[i] = static_cast<int16_t>(std::lrint(v));
    }
    out += 2 * n;
    left -= n;
  }
  callbacks_.fetch_add(1);
  in_callback_.store(false);
  frames_mixed_.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
  const auto us = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  uint64_t worst = worst_us_.load(std::memory_order_relaxed);
  // Keeps the maximum: a failed exchange reloads worst, and the loop ends once the stored value is
  // at least as large.
  while (us > worst && !worst_us_.compare_exchange_weak(worst, us, std::memory_order_relaxed)) {
  }
  // On a paced device AfterFill delivers instead.
  if (raised && !paced_) {
    signal_seq_.fetch_add(1, std::memory_order_release);
    signal_seq_.notify_one();
  }
}

void SoundMixer::Deliver() {
  std::lock_guard lock(deliver_mutex_);
  for (auto& slot : slots_) {
    SoundBuffer* b = slot.load();
    // The flag is cleared before the event is set, so a later boundary raises it anew. Several
    // boundaries may share one event, so a stream must compare Boundaries with its own count.
    if (b && b->signal_.exchange(false, std::memory_order_acq_rel)) b->notify_.Set();
  }
}

void SoundMixer::AfterFill() {
  // Bounds the wait for a stream that does not respond; the limit is tested after each pass.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    // Reset before the check: a stream that reports between the check and the wait leaves the
    // event set, and the wake is not lost.
    handled_.Reset();
    Deliver();
    bool caught_up = true;
    {
      std::lock_guard lock(deliver_mutex_);
      for (auto& slot : slots_) {
        SoundBuffer* b = slot.load();
        if (b && !b->CaughtUp()) caught_up = false;
      }
    }
    if (caught_up || QuitRequested() || std::chrono::steady_clock::now() > give_up) return;
    WaitAnyPatiently({&handled_, &QuitEvent()}, 100);
  }
}

void SoundMixer::SignalLoop() {
  uint32_t seen = signal_seq_.load(std::memory_order_acquire);
  while (!signal_stop_.load()) {
    signal_seq_.wait(seen, std::memory_order_acquire);
    // Mixes that arrive before this load share one Deliver; one that arrives after it changes the
    // value, so the next wait returns at once.
    seen = signal_seq_.load(std::memory_order_acquire);
    Deliver();
  }
}

}  // namespace vm
