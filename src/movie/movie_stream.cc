// The movie's decoding thread, its small queue of converted frames, its
// clock and play states, and the audio ring a mixer stream pulls from.
#include "movie/movie_stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/diagnostics.h"
#include "core/engine_state.h"
#include "core/sync.h"
#include "core/thread_table.h"
#include "sound/sound_stream.h"

namespace vm {
namespace {

// One frame shown plus three decoded ahead: enough to ride out a slow
// frame without holding many megabytes per movie.
constexpr int kFrameSlots = 4;
// Waits that only guard against a missed wake-up.
constexpr uint32_t kIdleGuardMs = 100;
// Ending the thread: how long the owner waits before leaving it behind.
constexpr uint32_t kStopWaitMs = 5000;
constexpr uint32_t kStopPollMs = 50;
// The audio ring: two seconds of 44100 Hz stereo.
constexpr int kAudioRingFrames = 2 * kMovieAudioRate;

// Ticks are TimeGetTime values; they wrap, so differences are unsigned.
uint32_t Since(uint32_t now, uint32_t then) { return now - then; }

}  // namespace


// The audio track between the decoding thread (the one writer) and the
// mixer (the one reader), without a lock: the mixer's callback must never
// wait. When nobody reads, what does not fit is dropped.
class MovieAudioRing final : public MovieAudioSink {
 public:
  MovieAudioRing() : samples_(static_cast<size_t>(kAudioRingFrames) * kMovieAudioChannels) {}
  void Write(const int16_t* frames, int count) override {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    const uint64_t tail = tail_.load(std::memory_order_acquire);
    const int room = kAudioRingFrames - static_cast<int>(head - tail);
    const int n = std::min(count, room);
    for (int i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>((head + i) % kAudioRingFrames) * kMovieAudioChannels;
      samples_[at] = frames[2 * i];
      samples_[at + 1] = frames[2 * i + 1];
    }
    head_.store(head + n, std::memory_order_release);
  }
  int Read(int16_t* out, int frames) {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    const uint64_t head = head_.load(std::memory_order_acquire);
    // A seek asked for what was decoded before it to go.
    const uint64_t flush = flush_.load(std::memory_order_acquire);
    if (flush != flushed_) {
      flushed_ = flush;
      tail = head;
    }
    const int n = std::min<int>(frames, static_cast<int>(head - tail));
    for (int i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>((tail + i) % kAudioRingFrames) * kMovieAudioChannels;
      out[2 * i] = samples_[at];
      out[2 * i + 1] = samples_[at + 1];
    }
    tail_.store(tail + n, std::memory_order_release);
    std::fill(out + 2 * n, out + 2 * frames, int16_t{0});
    return frames;
  }
  // The reader: frames ready to read (a pending clear is done first).
  int Available() {
    const uint64_t head = head_.load(std::memory_order_acquire);
    const uint64_t flush = flush_.load(std::memory_order_acquire);
    if (flush != flushed_) {
      flushed_ = flush;
      tail_.store(head, std::memory_order_release);
    }
    return static_cast<int>(head - tail_.load(std::memory_order_relaxed));
  }
  // Any thread: the next read starts at what is written from now on.
  void Clear() { flush_.fetch_add(1, std::memory_order_release); }

 private:
  std::vector<int16_t> samples_;
  std::atomic<uint64_t> head_{0}, tail_{0};  // frames written, frames read
  std::atomic<uint64_t> flush_{0};
  uint64_t flushed_ = 0;  // the reader's
};

struct MovieStream::Shared {
  std::unique_ptr<MovieSource> source;  // the decoding thread's alone once it runs
  std::string name;
  int width = 0, height = 0;
  bool alpha = false;
  bool loop = true;
  int64_t duration = 0;
  int frame_ms = 33;
  MovieAudioRing audio;
  bool audio_on = false;
  std::atomic<bool> playing{false};  // state 1, for the mixer, which takes no lock
  static constexpr int64_t kLoopStartMs = 0;

  Event wake;         // the decoding thread has something to do
  Event frame_ready;  // a frame was published
  ThreadHandle thread = kNoThread;

  // --- everything below under mutex ---
  mutable std::mutex mutex;
  bool quit = false;
  int state = kMovieStopped;
  int64_t base_ms = 0;   // the position when the clock last started or stopped
  uint32_t since = 0;    // the tick it started at (while playing)
  uint64_t generation = 0;  // counts seeks; frames of an older one are stale
  int64_t seek_to = -1;     // for the decoding thread
  bool untouched = true;    // nothing has moved the decoder from the start yet
  struct Slot {
    std::vector<uint32_t> pixels;
    bool filled = false;
    bool copied = false;
    int64_t time = 0;
    uint32_t published = 0;
    uint64_t generation = 0;
  };
  Slot slots[kFrameSlots];
  int writing = -1;          // the slot the decoding thread fills
  bool decoder_done = false;  // no frame follows until a seek
  uint32_t done_at = 0;
  int64_t end_ms = 0;         // where the movie ends (the last frame's end)
  uint32_t last_copy = 0;
  bool copied_once = false;
  uint64_t copied_generation = ~uint64_t{0};  // of the frame the picture shows
  std::string problem;

  void SetStateLocked(int value) {
    state = value;
    playing.store(value == kMoviePlaying);
  }
  int64_t PositionLocked(uint32_t now) const {
    if (state != kMoviePlaying) return base_ms;
    return base_ms + Since(now, since);
  }
  void SeekLocked(int64_t ms, uint32_t now) {
    base_ms = std::max<int64_t>(ms, 0);
    since = now;
    ++generation;
    seek_to = base_ms;
    decoder_done = false;
    for (Slot& slot : slots) slot.filled = false;
    audio.Clear();
    wake.Set();
  }
  bool Fresh(const Slot& slot) const { return slot.filled && slot.generation == generation; }
  // The newest fresh frame due at the position (published before `now`
  // when strict, so that a frame finished at this very tick waits for the
  // next update: which update shows it does not depend on thread timing).
  int DueSlotLocked(int64_t position, uint32_t now, bool strict) const {
    int best = -1;
    for (int i = 0; i < kFrameSlots; ++i) {
      const Slot& slot = slots[i];
      if (!Fresh(slot) || i == writing || slot.time > position) continue;
      if (strict && Since(now, slot.published) == 0) continue;
      if (best < 0 || slot.time > slots[best].time) best = i;
    }
    return best;
  }
  // A slot the decoding thread may fill: empty, stale, copied, or a due
  // frame a newer due frame has replaced.
  int FreeSlotLocked(int64_t position) const {
    const int due = DueSlotLocked(position, 0, false);
    for (int i = 0; i < kFrameSlots; ++i) {
      const Slot& slot = slots[i];
      if (!Fresh(slot) || (slot.copied && slot.time <= position)) return i;
      if (slot.time <= position && i != due) return i;
    }
    return -1;
  }
  // Milliseconds until the earliest frame still ahead is due; -1 if none.
  int64_t NextDueInLocked(int64_t position) const {
    int64_t best = -1;
    for (const Slot& slot : slots) {
      if (!Fresh(slot) || slot.time <= position) continue;
      const int64_t in = slot.time - position;
      if (best < 0 || in < best) best = in;
    }
    return best;
  }
};

namespace {

uint32_t DecodeRoutine(void* argument) {
  std::unique_ptr<std::shared_ptr<MovieStream::Shared>> holder(
      static_cast<std::shared_ptr<MovieStream::Shared>*>(argument));
  MovieStream::Shared& s = **holder;
  std::unique_lock lock(s.mutex);
  while (!s.quit && !QuitRequested()) {
    s.wake.Reset();
    if (s.seek_to >= 0) {
      const int64_t to = s.seek_to;
      s.seek_to = -1;
      const uint64_t generation = s.generation;
      lock.unlock();
      const bool ok = s.source->Seek(to);
      lock.lock();
      if (!ok && generation == s.generation) {
        s.decoder_done = true;
        s.done_at = TimeGetTime();
        s.end_ms = s.base_ms;
      }
      continue;
    }
    const uint32_t now = TimeGetTime();
    const int64_t position = s.PositionLocked(now);
    const int slot = s.decoder_done ? -1 : s.FreeSlotLocked(position);
    if (slot < 0) {
      const int64_t due_in = s.state == kMoviePlaying && !s.decoder_done ? s.NextDueInLocked(position) : -1;
      lock.unlock();
      if (due_in >= 0) {
        // Playing with the queue full: the next frame falls due then.
        WaitAny({&s.wake}, static_cast<uint32_t>(std::clamp<int64_t>(due_in, 1, 1000)));
      } else {
        WaitAnyPatiently({&s.wake}, kIdleGuardMs);
      }
      lock.lock();
      continue;
    }
    MovieStream::Shared::Slot& target = s.slots[slot];
    target.filled = false;
    s.writing = slot;
    const uint64_t generation = s.generation;
    lock.unlock();
    int64_t time = 0;
    std::string why;
    const MovieSource::Result r = s.source->NextFrame(target.pixels.data(), s.width, &time, &why);
    lock.lock();
    s.writing = -1;
    if (generation != s.generation) continue;  // a seek came meanwhile
    if (r == MovieSource::Result::kFrame) {
      target.filled = true;
      target.copied = false;
      target.time = time;
      target.generation = generation;
      target.published = TimeGetTime();
      s.end_ms = std::max(s.end_ms, time + s.frame_ms);
      s.frame_ready.Set();
    } else {
      s.decoder_done = true;
      s.done_at = TimeGetTime();
      if (r == MovieSource::Result::kError) {
        s.problem = why;
        lock.unlock();
        VerboseLine("movie " + s.name + " " + why + "; it ends there");
        lock.lock();
      }
      s.frame_ready.Set();
    }
  }
  return 0;
}

// The audio track as the mixer stream's decoder: an endless 44100 Hz stereo
// stream read from the ring as the stream's thread refills its buffer
// (silence while the movie does not play, or the ring is behind). Where it
// is in the movie is the movie's business, so seeking it does nothing.
class MovieTrackDecoder final : public SoundDecoder {
 public:
  explicit MovieTrackDecoder(std::shared_ptr<MovieStream::Shared> shared) : shared_(std::move(shared)) {
    format_.channels = kMovieAudioChannels;
    format_.rate = kMovieAudioRate;
    format_.bits = 16;
    format_.block_align = 2 * kMovieAudioChannels;
    format_.bytes_per_second = kMovieAudioRate * format_.block_align;
    length_ = uint64_t{1} << 60;  // a multiple of the block align
    kind_ = "movie";
  }
  size_t Read(uint8_t* out, size_t n) override;
  // The stream starts a pass (from the start, or again after a seek of the
  // movie): it opens with a little silence, because the decoder runs only a
  // few frames ahead of the movie's clock and the buffer is filled ahead of
  // the mix; without it the ring would run dry and the track fall behind.
  bool Seek(uint64_t) override {
    lead_in_ = static_cast<size_t>(kLeadInMs) * static_cast<size_t>(format_.bytes_per_second) / 1000;
    return true;
  }

 private:
  static constexpr int kLeadInMs = 100;
  static constexpr int kDecoderWaitMs = 50;  // real time, under the half of 100 ms
  std::shared_ptr<MovieStream::Shared> shared_;
  size_t lead_in_ = 0;  // bytes of silence still to come (the stream's thread)
};

}  // namespace

void CopyMovieFrame(uint32_t* destination, int stride, const uint32_t* frame, int width, int height) {
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  if (stride == width) {
    std::memcpy(destination, frame, row_bytes * height);
    return;
  }
  for (int y = 0; y < height; ++y)
    std::memcpy(destination + static_cast<size_t>(y) * stride, frame + static_cast<size_t>(y) * width, row_bytes);
}

MovieStream::MovieStream(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

std::unique_ptr<MovieStream> MovieStream::Open(std::unique_ptr<MovieInput> input, const std::string& name,
                                               const MovieOptions& options, std::string* why) {
  std::string scratch;
  if (!why) why = &scratch;
  std::unique_ptr<MovieSource> source = MovieSource::Open(std::move(input), options.layout, name, why);
  if (!source) return nullptr;
  if ((options.output_width || options.output_height) &&
      !source->SetOutputSize(options.output_width, options.output_height)) {
    *why = "cannot be shown at that size";
    return nullptr;
  }
  auto s = std::make_shared<Shared>();
  s->name = name;
  s->width = source->output_width();
  s->height = source->output_height();
  s->alpha = options.layout == MovieLayout::kAlphaMask;
  s->loop = options.loop;
  s->duration = source->duration_ms();
  s->frame_ms = source->frame_ms();
  if (options.with_audio && source->has_audio()) s->audio_on = source->SetAudioSink(&s->audio);
  for (Shared::Slot& slot : s->slots) slot.pixels.assign(MovieFrameBufferPixels(s->width, s->height), 0);
  s->source = std::move(source);
  auto holder = std::make_unique<std::shared_ptr<Shared>>(s);
  const ThreadHandle thread = CreateEngineThread(DecodeRoutine, true, holder.get());
  if (thread == kNoThread) {
    *why = "cannot be decoded (no thread)";
    return nullptr;
  }
  holder.release();  // the thread owns it now
  s->thread = thread;
  const bool play_audio = options.play_audio && s->audio_on;
  std::unique_ptr<MovieStream> stream(new MovieStream(s));
  if (play_audio) {
    std::string sound_why;
    stream->sound_ = SoundStream::CreateFromDecoder(SoundClass::kSe, std::make_unique<MovieTrackDecoder>(s),
                                                    name, &sound_why);
    // The movie still plays, without its sound.
    if (!stream->sound_) VerboseLine("movie sound " + sound_why);
  }
  return stream;
}

size_t MovieTrackDecoder::Read(uint8_t* out, size_t n) {
  const size_t align = static_cast<size_t>(format_.block_align);
  n -= n % align;
  const size_t silence = std::min(n, lead_in_);
  std::memset(out, 0, silence);
  lead_in_ -= silence;
  const int frames = static_cast<int>((n - silence) / align);
  int16_t* samples = reinterpret_cast<int16_t*>(out + silence);
  if (!shared_->audio_on || !shared_->playing.load()) {
    std::fill(samples, samples + 2 * frames, int16_t{0});
  } else {
    // The stream's thread (never the mixer's callback) may wait a little
    // for the decoder: the buffer's other half is still playing, and a
    // paced device mixes on only once this refill is done, so a headless
    // run hears the whole track however fast the decoder runs.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDecoderWaitMs);
    while (shared_->audio.Available() < frames && shared_->playing.load() && !QuitRequested() &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shared_->audio.Read(samples, frames);
  }
  return n;
}

void MovieStream::SoundFollows(int state, bool restart) {
  SoundStream* sound = sound_.get();
  if (!sound) return;
  switch (state) {
    case kMoviePlaying:
      // From the start, after a seek or on resuming: what the buffer still
      // holds belongs to the old position, so it starts again from the ring.
      if (restart || sound->state() == kSoundPaused || sound->state() == kSoundPausedBySystem) {
        if (restart) sound->Stop();
        if (!sound->Resume()) sound->Play();
      } else if (!sound->IsPlaying()) {
        sound->Play();
      }
      break;
    case kMoviePaused:
    case kMoviePausedByEngine:
      sound->Pause();
      break;
    default:
      sound->Stop();
      break;
  }
}

MovieStream::~MovieStream() {
  // Without waiting: the owner may be the render thread.
  if (sound_) sound_->Release();
  {
    std::lock_guard lock(s_->mutex);
    s_->quit = true;
  }
  s_->wake.Set();
  const ThreadRef ref = ThreadRef::Of(s_->thread);
  for (uint32_t waited = 0; waited < kStopWaitMs; waited += kStopPollMs) {
    Event* ended = EngineThreadEndEvent(ref);
    if (!ended || ended->IsSet()) break;
    WaitAny({ended}, kStopPollMs);
  }
  // A thread still busy is left behind; it keeps the shared record alive.
  RemoveEngineThread(ref);
}

int MovieStream::width() const { return s_->width; }
int MovieStream::height() const { return s_->height; }
bool MovieStream::alpha() const { return s_->alpha; }
bool MovieStream::loop() const { return s_->loop; }
bool MovieStream::has_audio() const { return s_->audio_on; }
int64_t MovieStream::Duration() const { return s_->duration; }

int MovieStream::State() const {
  std::lock_guard lock(s_->mutex);
  return s_->state;
}

void MovieStream::Play() {
  std::unique_lock lock(s_->mutex);
  const uint32_t now = TimeGetTime();
  // A movie just opened stands at its start with its first frames decoded.
  if (!s_->untouched) s_->SeekLocked(0, now);
  s_->untouched = false;
  s_->base_ms = 0;
  s_->since = now;
  s_->SetStateLocked(kMoviePlaying);
  s_->wake.Set();
  lock.unlock();
  SoundFollows(kMoviePlaying, true);
}

void MovieStream::Stop() {
  std::unique_lock lock(s_->mutex);
  s_->SeekLocked(0, TimeGetTime());
  s_->untouched = false;
  s_->SetStateLocked(kMovieStopped);
  lock.unlock();
  SoundFollows(kMovieStopped, false);
}

void MovieStream::Pause() {
  std::unique_lock lock(s_->mutex);
  if (s_->state != kMoviePlaying) return;
  s_->base_ms = s_->PositionLocked(TimeGetTime());
  s_->SetStateLocked(kMoviePaused);
  s_->wake.Set();
  lock.unlock();
  SoundFollows(kMoviePaused, false);
}

void MovieStream::PauseForEngine() {
  std::unique_lock lock(s_->mutex);
  if (s_->state != kMoviePlaying) return;
  s_->base_ms = s_->PositionLocked(TimeGetTime());
  s_->SetStateLocked(kMoviePausedByEngine);
  s_->wake.Set();
  lock.unlock();
  SoundFollows(kMoviePausedByEngine, false);
}

void MovieStream::Resume() {
  std::unique_lock lock(s_->mutex);
  if (s_->state != kMoviePaused && s_->state != kMoviePausedByEngine) return;
  s_->since = TimeGetTime();
  s_->SetStateLocked(kMoviePlaying);
  s_->wake.Set();
  lock.unlock();
  SoundFollows(kMoviePlaying, false);
}

void MovieStream::Seek(int64_t ms) {
  std::unique_lock lock(s_->mutex);
  s_->untouched = false;
  s_->SeekLocked(ms, TimeGetTime());
  const int state = s_->state;
  lock.unlock();
  // A paused or stopped movie's sound waits for it; a playing one starts
  // again at the new place.
  if (state == kMoviePlaying) SoundFollows(kMoviePlaying, true);
}

int64_t MovieStream::Position() const {
  std::lock_guard lock(s_->mutex);
  return s_->PositionLocked(TimeGetTime());
}

bool MovieStream::WantsUpdate() const {
  std::lock_guard lock(s_->mutex);
  if (s_->state == kMoviePlaying) return true;
  const uint32_t now = TimeGetTime();
  const int due = s_->DueSlotLocked(s_->PositionLocked(now), now, false);
  if (due >= 0) return !s_->slots[due].copied;
  // After a seek the frame at the position may still be being decoded: the
  // update must come again once it is there.
  return s_->copied_generation != s_->generation && !s_->decoder_done;
}

bool MovieStream::WaitForFrame(uint32_t timeout_ms) {
  const uint32_t start = TimeGetTime();
  for (;;) {
    {
      std::lock_guard lock(s_->mutex);
      const uint32_t now = TimeGetTime();
      if (s_->DueSlotLocked(s_->PositionLocked(now), now, false) >= 0) return true;
      if (s_->decoder_done) return false;
      s_->frame_ready.Reset();
    }
    const uint32_t waited = Since(TimeGetTime(), start);
    if (waited >= timeout_ms || QuitRequested()) return false;
    WaitAny({&s_->frame_ready, &QuitEvent()}, timeout_ms - waited);
  }
}

MovieStream::UpdateResult MovieStream::Update(uint32_t* pixels, int stride, bool first) {
  const UpdateResult result = UpdateFrame(pixels, stride, first);
  if (result.ended) SoundFollows(kMovieStopped, false);
  return result;
}

MovieStream::UpdateResult MovieStream::UpdateFrame(uint32_t* pixels, int stride, bool first) {
  UpdateResult result;
  Shared& s = *s_;
  std::lock_guard lock(s.mutex);
  const uint32_t now = TimeGetTime();
  int64_t position = s.PositionLocked(now);
  const bool may_copy = first || !s.copied_once || position == 0 || Since(now, s.last_copy) >= kMovieCopyIntervalMs;
  if (may_copy && pixels) {
    const int due = s.DueSlotLocked(position, now, !first);
    if (due >= 0 && !s.slots[due].copied) {
      Shared::Slot& slot = s.slots[due];
      CopyMovieFrame(pixels, stride, slot.pixels.data(), s.width, s.height);
      slot.copied = true;
      s.copied_generation = slot.generation;
      s.last_copy = now;
      s.copied_once = true;
      result.copied = true;
      s.wake.Set();  // its slot is free again
    }
  }
  // The end: every frame shown and the last one's time run out.
  if (s.state == kMoviePlaying && s.decoder_done && Since(now, s.done_at) > 0 && position >= s.end_ms &&
      s.NextDueInLocked(position) < 0) {
    if (s.loop) {
      s.SeekLocked(Shared::kLoopStartMs, now);
    } else {
      s.base_ms = s.end_ms;
      s.SetStateLocked(kMovieStopped);
      result.ended = true;
    }
  }
  return result;
}

int MovieStream::PullAudio(int16_t* out, int frames) {
  if (frames <= 0) return 0;
  // The state is read without the stream's lock: the mixer must not wait.
  if (!s_->audio_on || !s_->playing.load()) {
    std::fill(out, out + 2 * frames, int16_t{0});
    return frames;
  }
  return s_->audio.Read(out, frames);
}

std::string MovieStream::TakeProblem() {
  std::lock_guard lock(s_->mutex);
  std::string p;
  p.swap(s_->problem);
  return p;
}

}  // namespace vm
