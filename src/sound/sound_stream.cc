// The streaming thread of every sound, its fades, the master factors and
// the SILENT sound. The thread follows the buffer: it waits for a half
// boundary, refills the half that has just played and, when the data is
// all delivered, either plays the last chunk out and stops, or waits out the
// loop tail and starts the next pass.
#include "sound/sound_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/engine_state.h"

namespace vm {
namespace {

// Fade threads load this again at each step, so a clock set during a fade takes effect from that
// fade's next step.
std::atomic<SoundFadeClock> g_fade_clock{nullptr};

// The three factors are separate atomics, so a reader can see one class changed before the next.
// That does no harm because a stream reads the factor of its own class alone.
struct Masters {
  std::atomic<float> bgm{1.0f}, se{1.0f}, voice{1.0f};
} g_masters;

std::mutex g_streams_mutex;
// Callers hold g_streams_mutex while they use the list. The entries are weak so that being listed
// does not keep a stream alive. The SILENT stream is not registered, so StopAllSoundStreams does
// not reach it.
std::vector<std::weak_ptr<SoundStream>>& LiveStreams() {
  static std::vector<std::weak_ptr<SoundStream>> streams;
  return streams;
}

std::shared_ptr<SoundStream> g_silent;

void Register(const std::shared_ptr<SoundStream>& stream) {
  std::lock_guard lock(g_streams_mutex);
  auto& list = LiveStreams();
  // Expired entries are dropped on each registration, which keeps the list from growing with every
  // sound ever played.
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
  list.push_back(stream);
}

int HalfMilliseconds(SoundClass c) { return c == SoundClass::kBgm ? 500 : 100; }

bool PausedState(int s) { return s == kSoundPaused || s == kSoundPausedBySystem; }

}  // namespace

// The stream owns this record through fades_ while the fade's thread works on it through a raw
// pointer. It must therefore outlive the thread, and EndFade sees to that.
struct SoundStream::Fade {
  SoundStream* stream = nullptr;
  std::shared_ptr<SoundStream> keep;  // the thread's hold on the stream
  SoundProperty property = SoundProperty::kVolume;
  int32_t start = 0, target = 0;
  int steps = 1;
  std::vector<int32_t> offsets;
  std::string curve;
  Event cancel;
  // Cleared by the thread when it finishes. The record itself stays in fades_ until the next
  // EndFade, so its presence alone does not mean that a fade is running.
  std::atomic<bool> active{true};
  ThreadHandle thread = kNoThread;
};

std::optional<SoundClass> SoundClassFromText(const char* text) {
  if (!text) return std::nullopt;
  struct Name {
    const char* word;
    SoundClass c;
  };
  static const Name kNames[] = {{"BGM", SoundClass::kBgm}, {"SE", SoundClass::kSe}, {"VOICE", SoundClass::kVoice}};
  for (const Name& n : kNames) {
    const size_t len = std::strlen(n.word);
    if (std::strncmp(text, n.word, len) != 0) continue;
    const char* rest = text + len;
    // "BGM" and "BGM3" match, while "BGM12" and "BGMX" do not. rest[1] is read only after a digit,
    // so the test stays within the terminated text.
    if (*rest == 0 || (*rest >= '0' && *rest <= '9' && rest[1] == 0)) return n.c;
  }
  return std::nullopt;
}

uint32_t SoundTypeCode(SoundClass c) {
  switch (c) {
    case SoundClass::kBgm: return 0x10000000u;
    case SoundClass::kSe: return 0x20000000u;
    case SoundClass::kVoice: return 0x30000000u;
    case SoundClass::kSilent: return 0x40000000u;
  }
  return 0;
}

void SetSoundFadeClock(SoundFadeClock clock) { g_fade_clock.store(clock); }

void SetSoundMasters(const SoundMasters& m) {
  // The volume is clamped before it is scaled: 250 gives 0.25, 1500 gives 1.0, and a class
  // switched off gives 0 whatever its volume.
  auto factor = [](bool on, int volume) { return on ? static_cast<float>(std::clamp(volume, 0, 1000) * 0.001) : 0.0f; };
  g_masters.bgm.store(factor(m.bgm, m.bgm_volume));
  g_masters.se.store(factor(m.se, m.se_volume));
  g_masters.voice.store(factor(m.voice, m.voice_volume));
}

float SoundMasterFactor(SoundClass c) {
  switch (c) {
    case SoundClass::kBgm: return g_masters.bgm.load();
    case SoundClass::kSe: return g_masters.se.load();
    case SoundClass::kVoice: return g_masters.voice.load();
    case SoundClass::kSilent: return 1.0f;
  }
  return 1.0f;
}

int SoundVolumeLevel(int volume, float factor) {
  const double g = volume * static_cast<double>(factor);
  // This test must come before the logarithm: log2 of a negative value is NaN, which would pass
  // the comparison below and reach the cast to int.
  if (g <= 0) return kVolumeSilent;
  // Volume 1000 at factor 1 gives log2(1) = 0 and so level 0. Volume 500 gives -1 x 0.30103 x
  // 3322, which is cut to -1000.
  const double level = std::log2(g * 0.001) * std::log10(2.0) * 3322.0;
  if (level <= kVolumeSilent) return kVolumeSilent;
  return static_cast<int>(level);
}

// --- set-up ------------------------------------------------------------------------------

SoundStream::SoundStream(SoundClass c, std::unique_ptr<SoundDecoder> decoder, const PcmFormat& format)
    : class_(c), decoder_(std::move(decoder)), format_(format) {}

std::shared_ptr<SoundStream> SoundStream::Create(SoundClass c, const char* name, std::string* why) {
  std::string path;
  std::unique_ptr<SoundDecoder> decoder = OpenSoundFile(name, &path, why);
  if (!decoder) {
    *why = path + " " + *why;
    return nullptr;
  }
  const PcmFormat format = decoder->format();
  auto stream = std::make_shared<SoundStream>(c, std::move(decoder), format);
  stream->path_ = path;
  if (!stream->SetUp(why)) {
    *why = path + " " + *why;
    return nullptr;
  }
  // Registered only after SetUp has succeeded, so the list holds no stream that failed half way.
  Register(stream);
  return stream;
}

std::shared_ptr<SoundStream> SoundStream::CreateFromDecoder(SoundClass c, std::unique_ptr<SoundDecoder> decoder,
                                                            const std::string& name, std::string* why) {
  if (!decoder) {
    *why = name + " has no sound";
    return nullptr;
  }
  const PcmFormat format = decoder->format();
  auto stream = std::make_shared<SoundStream>(c, std::move(decoder), format);
  stream->path_ = name;
  if (!stream->SetUp(why)) {
    *why = name + " " + *why;
    return nullptr;
  }
  Register(stream);
  return stream;
}

// With no decoder the data length is 0, and FillRange writes nothing but silence.
std::shared_ptr<SoundStream> SoundStream::CreateSilent() {
  PcmFormat f;
  f.channels = 2;
  f.rate = kAudioRate;
  f.bits = 16;
  f.block_align = 4;
  f.bytes_per_second = kAudioRate * 4;
  auto stream = std::make_shared<SoundStream>(SoundClass::kSilent, nullptr, f);
  stream->path_ = "SILENT";
  std::string why;
  if (!stream->SetUp(&why)) return nullptr;
  stream->play_count_.store(kSoundPlayForever);
  return stream;
}

// Needs a format with a non-zero block_align, since sizes are rounded by it. Nothing is handed to
// the mixer until the buffer is filled and its volume, pan and frequency are set.
bool SoundStream::SetUp(std::string* why) {
  const uint32_t align = static_cast<uint32_t>(format_.block_align);
  const uint64_t per_ms = static_cast<uint64_t>(format_.bytes_per_second) / 1000;
  // A 44100 Hz stereo 16-bit BGM has 176400 bytes per second, so 176 per millisecond, a half of
  // 88000 bytes and a buffer of 176000. An effect or voice in that format gets halves of 17600.
  uint64_t half = class_ == SoundClass::kSilent ? 4ull * static_cast<uint64_t>(format_.bytes_per_second)
                                                : per_ms * static_cast<uint64_t>(HalfMilliseconds(class_));
  half -= half % align;
  // Below 1000 bytes per second per_ms is 0 and so is the half; the floor of 16 blocks keeps the
  // buffer from being empty.
  if (half < align * 16ull) half = align * 16ull;
  half_ = static_cast<uint32_t>(half);
  // Must be set before Prefill, which clamps its start to this length and fills no further than
  // it.
  data_length_.store(decoder_ ? decoder_->data_length() : 0);
  buffer_ = std::make_unique<SoundBuffer>(format_, half_ * 2, class_ == SoundClass::kSilent);
  if (!buffer_->ok()) {
    *why = "cannot have its buffer";
    return false;
  }
  master_applied_.store(SoundMasterFactor(class_));
  Prefill(0);
  ApplyVolume();
  ApplyPan();
  ApplyFrequency();
  if (!SoundMixer::Get().Add(buffer_.get())) {
    *why = "finds the mixer full";
    return false;
  }
  // Set only once the mixer has taken the buffer. The destructor removes nothing otherwise, and
  // Prefill skips its wait for the callback while this is false.
  registered_ = true;
  state_.store(kSoundReady);
  return true;
}

// Close comes first so that the threads are done with the buffer, then the mixer lets go of it,
// and only then do the members free it.
SoundStream::~SoundStream() {
  Close();
  if (registered_) SoundMixer::Get().Remove(buffer_.get());
}

void SoundStream::Close() {
  // An explicit Close is followed by the one in the destructor, which then has nothing left to do.
  // Release does not set this flag, so a released stream still goes through Close when it is
  // destroyed.
  if (closed_) return;
  closed_ = true;
  Stop();
  for (SoundProperty p : {SoundProperty::kVolume, SoundProperty::kPan, SoundProperty::kFrequency}) EndFade(p);
  wake_.Set();
  resume_.Set();
  EndThread(1000);
}

void SoundStream::Release() {
  // Set before stopped_ is looked at below, while Run sets stopped_ before it looks at released_.
  // Whichever side comes second sees the other's mark, so the thread's table entry is not left
  // behind.
  released_.store(true);
  Stop();
  {
    std::lock_guard lock(fade_mutex_);
    for (auto& fade : fades_)
      if (fade) fade->cancel.Set();
  }
  // A thread that has ended already is taken out here; one that still runs
  // takes itself out.
  if (stopped_.IsSet()) {
    // The exchange hands the handle to one taker. If Run or EndThread has taken it already, this
    // gets kNoThread and the entry is not removed twice.
    const ThreadHandle h = thread_.exchange(kNoThread);
    if (h != kNoThread) RemoveEngineThread(ThreadRef::Of(h));
  }
}

// --- buffer filling ------------------------------------------------------------------------

void SoundStream::FillRange(uint32_t at, uint32_t n) {
  uint8_t* p = buffer_->bytes() + at;
  // 8-bit PCM is unsigned with its midpoint at 0x80, so zero bytes would not be silence there.
  const uint8_t silence = format_.bits == 8 ? 0x80 : 0;
  const uint64_t length = data_length_.load();
  const uint64_t delivered = delivered_.load();
  // With 100000 bytes of data, 88000 delivered and n = 44000, this wants 12000 and the other 32000
  // become silence. The comparison keeps the unsigned difference from wrapping.
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n, length > delivered ? length - delivered : 0));
  uint32_t got = 0;
  // The decoder may return less than was asked for, so it is read until the range is full or it
  // returns 0.
  while (got < want && decoder_) {
    const size_t r = decoder_->Read(p + got, want - got);
    if (r == 0) break;
    got += static_cast<uint32_t>(r);
  }
  // A partial block at the end is dropped. The length is then lowered to match, so that delivered_
  // can still reach data_length_, which is how Run knows the data is finished.
  got -= got % static_cast<uint32_t>(format_.block_align);
  if (got < want) data_length_.store(delivered + got);  // a damaged file ends here
  delivered_.store(delivered + got);
  std::memset(p + got, silence, n - got);
}

// Call it from the stream's own thread or while that thread is not running, since it moves the
// decoder and the cursors that FillRange uses. Both halves are refilled before the buffer is
// published.
void SoundStream::Prefill(uint64_t from) {
  buffer_->Hold();
  if (registered_) SoundMixer::Get().WaitForCallback();  // it may be reading the bytes still
  buffer_->Rewind();
  from = std::min(from, data_length_.load());
  from -= from % static_cast<uint64_t>(format_.block_align);
  if (decoder_ && !decoder_->Seek(from)) from = data_length_.load();  // nothing more to play
  delivered_.store(from);
  // Positions are reckoned as pass_start_ plus what the buffer has played, so this must change
  // together with the rewind above.
  pass_start_.store(from);
  FillRange(0, buffer_->size());
  buffer_->Publish();
}

// --- values ----------------------------------------------------------------------------------

void SoundStream::ApplyVolume() { buffer_->SetVolume(SoundVolumeLevel(volume_.load(), master_applied_.load())); }
void SoundStream::ApplyPan() { buffer_->SetPan(pan_.load()); }
void SoundStream::ApplyFrequency() {
  const int f = frequency_.load();
  if (f < 0) return;  // no such rate: the buffer keeps the one it has
  // A rate of 44100 at frequency 1500 gives 66150. Negative values must have been turned away
  // before this, as casting them to unsigned is undefined.
  buffer_->SetFrequency(static_cast<uint32_t>(std::trunc(format_.rate * static_cast<double>(f) * 0.001)));
}

int32_t SoundStream::Current(SoundProperty p) const {
  switch (p) {
    case SoundProperty::kVolume: return volume_.load();
    case SoundProperty::kPan: return pan_.load();
    case SoundProperty::kFrequency: return frequency_.load();
  }
  return 0;
}

// The value is stored first because the Apply functions read it back from the atomic. Commands and
// fade threads both come through here.
void SoundStream::Apply(SoundProperty p, int32_t value) {
  switch (p) {
    case SoundProperty::kVolume:
      volume_.store(value);
      ApplyVolume();
      break;
    case SoundProperty::kPan:
      pan_.store(value);
      ApplyPan();
      break;
    case SoundProperty::kFrequency:
      frequency_.store(value);
      ApplyFrequency();
      break;
  }
}

bool SoundStream::FadeRunning(SoundProperty p) const {
  std::lock_guard lock(fade_mutex_);
  const auto& fade = fades_[static_cast<int>(p)];
  return fade && fade->active.load();
}

// The record is moved out under the lock, so one caller gets to end it. The wait happens outside
// the lock, or FadeRunning and Release would block for as long as it lasts.
void SoundStream::EndFade(SoundProperty p) {
  std::unique_ptr<Fade> fade;
  {
    std::lock_guard lock(fade_mutex_);
    fade = std::move(fades_[static_cast<int>(p)]);
  }
  if (!fade) return;
  fade->cancel.Set();
  if (fade->thread != kNoThread) {
    const ThreadRef ref = ThreadRef::Of(fade->thread);
    // The fade's own thread can get here when it drops the last hold on the stream and so runs the
    // destructor. Waiting for itself would only run into the time limit.
    if (fade->thread != CurrentEngineThread()) {
      if (Event* end = EngineThreadEndEvent(ref)) WaitAnyPatiently({end}, 1000);
    }
    if (EngineThreadAlive(ref) && fade->thread != CurrentEngineThread()) {
      // Abandoned: the thread keeps its record (and this stream) alive.
      RemoveEngineThread(ref);
      (void)fade.release();
      return;
    }
    RemoveEngineThread(ref);
  }
}

void SoundStream::Change(SoundProperty p, const SoundChange& change) {
  EndFade(p);
  // Read after EndFade, so that a new fade starts from where the old one really stopped.
  const int32_t start = Current(p);
  const bool volume_zero = p == SoundProperty::kVolume && change.target == 0;
  // A table shorter than steps + 1 is applied at once instead of faded, since RunFade indexes it
  // without a check of its own.
  if (change.steps <= 0 || change.target == start || change.offsets.size() < static_cast<size_t>(change.steps) + 1) {
    Apply(p, change.target);
    // A volume of 0 also ends a playing or paused stream, as a finished fade to 0 does in RunFade.
    // A stream that is merely ready stays ready.
    if (volume_zero && (IsPlaying() || PausedState(state_.load()))) Stop();
    return;
  }
  auto fade = std::make_unique<Fade>();
  fade->stream = this;
  fade->keep = shared_from_this();
  fade->property = p;
  fade->start = start;
  fade->target = change.target;
  fade->steps = change.steps;
  fade->offsets = change.offsets;
  fade->curve = change.curve.substr(0, 16);
  // Moving the unique_ptr into fades_ does not move the record, so this pointer stays good for the
  // thread.
  Fade* raw = fade.get();
  {
    std::lock_guard lock(fade_mutex_);
    fades_[static_cast<int>(p)] = std::move(fade);
  }
  raw->thread = CreateEngineThread(&SoundStream::FadeMain, false, raw);
  if (raw->thread == kNoThread) {
    {
      std::lock_guard lock(fade_mutex_);
      fades_[static_cast<int>(p)].reset();
    }
    Apply(p, change.target);
    return;
  }
  ResumeEngineThread(ThreadRef::Of(raw->thread));
}

uint32_t SoundStream::FadeMain(void* argument) {
  Fade* fade = static_cast<Fade*>(argument);
  // This second hold keeps the stream alive after RunFade gives up the one in the record, through
  // to the end of the thread.
  std::shared_ptr<SoundStream> keep = fade->keep;
  keep->RunFade(*fade);
  return 0;
}

void SoundStream::RunFade(Fade& fade) {
  uint32_t clock = 0;
  uint32_t last = TimeGetTime();
  bool reached = false;
  while (!QuitRequested()) {
    if (WaitAny({&fade.cancel, &QuitEvent()}, 50) >= 0) break;
    const uint32_t now = TimeGetTime();
    // Unsigned subtraction gives the right interval even when the millisecond counter wraps
    // between two readings.
    const uint32_t elapsed = now - last;
    last = now;
    const SoundFadeClock advance = g_fade_clock.load();
    // The product is formed in 64 bits, since 32 would overflow from 65536 ms on. After 50 ms the
    // clock is 204800, or 3.125 frames, and k is 3. The fraction carries over, so at 100 ms k is
    // 6.
    clock = advance ? advance(clock, elapsed) : clock + static_cast<uint32_t>(elapsed * 65536ull / 16);
    const int k = static_cast<int>(clock >> 16);
    if (k >= fade.steps) {
      // The last step sets the target itself, so the end value does not depend on the table. A
      // cancelled fade leaves the value of its last step.
      Apply(fade.property, fade.target);
      reached = true;
      break;
    }
    const int32_t offset = fade.offsets[static_cast<size_t>(k)];
    // Offsets are distances without a sign: going from 1000 down to 200, an offset of 300 gives
    // 700.
    Apply(fade.property, fade.start < fade.target ? fade.start + offset : fade.start - offset);
  }
  fade.active.store(false);
  // The stream owns the record and the record holds the stream. Without this reset a finished fade
  // would keep its stream alive for good.
  fade.keep.reset();
  if (reached && fade.property == SoundProperty::kVolume && fade.target == 0 &&
      (IsPlaying() || PausedState(state_.load()))) {
    Stop();
  }
}

// --- commands ------------------------------------------------------------------------------

bool SoundStream::StartThread() {
  // The thread receives its hold on the stream through a void pointer, hence a shared_ptr on the
  // heap. If no thread can be made, the box frees it here.
  auto box = std::make_unique<std::shared_ptr<SoundStream>>(shared_from_this());
  const ThreadHandle h = CreateEngineThread(&SoundStream::ThreadMain, false, box.get());
  if (h == kNoThread) return false;
  (void)box.release();  // the thread owns it now
  // The handle is stored and stopped_ reset before the thread is resumed, because Run sets
  // stopped_ at its end and may take the handle out itself.
  thread_.store(h);
  stopped_.Reset();
  ResumeEngineThread(ThreadRef::Of(h));
  return true;
}

void SoundStream::EndThread(uint32_t wait_ms) {
  const ThreadHandle h = thread_.exchange(kNoThread);
  if (h == kNoThread) return;
  const ThreadRef ref = ThreadRef::Of(h);
  if (h != CurrentEngineThread()) {
    // stopped_ is set shortly before the thread really ends, so a thread that has stopped gets up
    // to 50 ms more below. The entry is removed even if it is still running; its own hold then
    // keeps the stream alive.
    if (Event* end = EngineThreadEndEvent(ref)) WaitAnyPatiently({end, &stopped_}, wait_ms);
    if (Event* end = EngineThreadEndEvent(ref); end && !end->IsSet()) WaitAnyPatiently({end}, 50);
  }
  RemoveEngineThread(ref);
}

uint32_t SoundStream::ThreadMain(void* argument) {
  std::unique_ptr<std::shared_ptr<SoundStream>> box(static_cast<std::shared_ptr<SoundStream>*>(argument));
  std::shared_ptr<SoundStream> self = std::move(*box);
  self->Run();
  return 0;
}

int SoundStream::Play() {
  const int s = state_.load();
  if (s == kSoundPlaying || PausedState(s)) return 0;
  if (s == kSoundStopped) {
    // The thread of the previous run is taken out first, because Prefill uses the same decoder and
    // cursors. A ready stream skips this branch, its buffer having been filled by SetUp.
    EndThread(1000);
    const bool restoring = GetEngineState() == kStateRestoring;
    // While restoring, delivered_ holds the position that Restore put there. Otherwise a stopped
    // stream starts from the beginning.
    Prefill(restoring ? delivered_.load() : 0);
  }
  // Counts the pass that is starting. With a play count of 3 it goes 1, 2, 3 and then ends; counts
  // of 0 and 1 both play once.
  plays_ = 1;
  state_.store(kSoundPlaying);
  // The buffer starts with the command (the thread only follows it), unless
  // a save is being restored: then the thread holds it until the engine runs.
  buffer_->SetAwaited(true);
  if (GetEngineState() != kStateRestoring) buffer_->Play();
  buffer_->ClearWake();
  if (!StartThread()) {
    buffer_->Hold();
    buffer_->SetAwaited(false);
    state_.store(kSoundStopped);
    return 0;
  }
  return 1;
}

void SoundStream::Stop() {
  // The state is stored before the events are set, so that the woken thread finds it. Stop does
  // not wait for the thread, which lets the fade thread call it too.
  state_.store(kSoundStopped);
  buffer_->Stop();
  resume_.Set();
  wake_.Set();
}

bool SoundStream::Pause() {
  int expected = kSoundPlaying;
  // Only a playing stream can pause, and a Stop that comes first wins. The buffer is not held
  // here: Run does that once wake_ gets it to look at the state.
  if (!state_.compare_exchange_strong(expected, kSoundPaused)) return false;
  resume_.Reset();
  wake_.Set();
  return true;
}

bool SoundStream::Resume() {
  int s = state_.load();
  // The exchange fails if the state has changed since it was read, so a Stop in between is not
  // undone.
  if (!PausedState(s) || !state_.compare_exchange_strong(s, kSoundPlaying)) return false;
  resume_.Set();
  wake_.Set();
  return true;
}

bool SoundStream::PauseForSystemScreen() {
  if (!compulsory_suspend_.load() && class_ != SoundClass::kSe && class_ != SoundClass::kVoice) return false;
  int expected = kSoundPlaying;
  if (!state_.compare_exchange_strong(expected, kSoundPausedBySystem)) return false;
  resume_.Reset();
  wake_.Set();
  return true;
}

int SoundStream::DurationMs() const {
  const uint64_t bps = static_cast<uint64_t>(format_.bytes_per_second);
  // 352800 bytes at 176400 per second give 2000. FillRange may lower the length, so the answer can
  // shrink while a damaged file plays.
  return bps ? static_cast<int>(std::min<uint64_t>(data_length_.load() * 1000 / bps, 0x7FFFFFFF)) : 0;
}

int SoundStream::RemainingMs() const {
  const uint64_t bps = static_cast<uint64_t>(format_.bytes_per_second);
  if (!bps) return 0;
  const int s = state_.load();
  const uint64_t length = data_length_.load();
  if (s == kSoundStopped) return 0;
  // The buffer goes on into the silence after the data, so the sum is capped at the length to keep
  // the subtraction below from wrapping.
  const uint64_t heard = std::min(length, pass_start_.load() + (s == kSoundReady ? 0 : buffer_->Played()));
  return static_cast<int>(std::min<uint64_t>((length - heard) * 1000 / bps, 0x7FFFFFFF));
}

SoundSavedState SoundStream::Saved() const {
  SoundSavedState saved;
  saved.state = state_.load();
  saved.volume = volume_.load();
  saved.pan = pan_.load();
  saved.frequency = frequency_.load();
  saved.play_count = play_count_.load();
  const int s = saved.state;
  // Counts what has been played and not delivered_, which runs ahead of it by up to the whole
  // buffer.
  saved.position = s == kSoundReady || s == kSoundStopped
                       ? 0
                       : std::min(data_length_.load(), pass_start_.load() + buffer_->Played());
  return saved;
}

void SoundStream::Restore(const SoundSavedState& saved) {
  Apply(SoundProperty::kVolume, std::clamp(saved.volume, 0, kSoundVolumeMax));
  Apply(SoundProperty::kPan, std::clamp(saved.pan, -kSoundPanLimit, kSoundPanLimit));
  Apply(SoundProperty::kFrequency, saved.frequency);
  play_count_.store(saved.play_count);
  // Marking the stream stopped sends Play through its Prefill branch, which reads delivered_ as
  // the start. Position 0 needs none of this, as the ready buffer already begins there. The caller
  // still has to call Play.
  if (state_.load() == kSoundReady && saved.position > 0) {
    // Play starts the stopped stream again where it was (while restoring).
    state_.store(kSoundStopped);
    delivered_.store(std::min(saved.position, data_length_.load()));
  }
}

// --- the streaming thread -----------------------------------------------------------------

void SoundStream::WaitForBuffer() {
  // None of these events tells of a change in the engine's state; the caller notices that when the
  // wait runs out and it checks again.
  WaitAnyPatiently({&buffer_->notify_event(), &wake_, &QuitEvent()}, 100);
}

void SoundStream::Run() {
  SoundBuffer& b = *buffer_;
  const bool silent = class_ == SoundClass::kSilent;
  auto go_on = [&] {
    // The SILENT stream ignores the engine's state, so it plays on when the other streams have to
    // end.
    return !QuitRequested() && (silent || StateIsRunning(GetEngineState())) && state_.load() != kSoundStopped;
  };
  // Paused: the buffer holds until resumed (true) or stopped (false).
  auto hold_while_paused = [&] {
    if (!PausedState(state_.load())) return true;
    b.Hold();
    // A boundary may have passed between the last refill and the hold: a
    // paced device must not wait for this thread while it is paused. The
    // loop refills what has played once it runs again.
    b.SetAwaited(false);
    while (PausedState(state_.load()) && !QuitRequested()) WaitAnyPatiently({&resume_, &QuitEvent(), &wake_}, 1000);
    b.SetAwaited(true);
    // A quit ends the wait with the state still paused, so this test covers it as well as a stop.
    if (state_.load() != kSoundPlaying) return false;
    b.Play();
    return true;
  };
  // 1. A save is being restored: hold before playing. The wake event stays
  // set once a request set it (a restored movie pauses or seeks its sound
  // meanwhile): it is cleared before each look at the state, or the hold
  // would spin.
  for (;;) {
    wake_.Reset();
    if (GetEngineState() != kStateRestoring || QuitRequested() || state_.load() == kSoundStopped) break;
    WaitAnyPatiently({&QuitEvent(), &wake_}, 32);
  }

  // 2. Play from the cursor (Play has started the buffer unless it was
  // restoring).
  b.SetAwaited(true);
  // The number of half boundaries dealt with in this pass. It goes back to 0 with each Prefill,
  // which rewinds the buffer.
  uint64_t handled = 0;
  // Play may have started the buffer already, and a very short one may even have stopped by now;
  // neither is to be started again.
  if (go_on() && !b.Playing() && !b.StopNotified()) b.Play();

  auto loops_again = [&] {
    const int count = play_count_.load();
    return count != 0 && (count == kSoundPlayForever || plays_ < count);
  };
  bool wake_armed = false;
  // 3.
  while (go_on()) {
    const float factor = SoundMasterFactor(class_);
    if (factor != master_applied_.load()) {
      master_applied_.store(factor);
      ApplyVolume();
    }
    // The loop's tail: the rest of the data plays, less 50 ms, and the
    // next pass starts from the beginning. The mark is counted in what the
    // mixer has played, not in time that a busy machine may lose.
    if (!wake_armed && delivered_.load() >= data_length_.load() && loops_again()) {
      const uint64_t end = data_length_.load() - pass_start_.load();
      // At 176400 bytes per second this is 176 x 50 = 8800 bytes, so a pass of 500000 sets the
      // mark at 491200. A pass no longer than the cut gets the mark 0.
      uint64_t cut = static_cast<uint64_t>(format_.bytes_per_second) / 1000 * 50;
      cut -= cut % static_cast<uint64_t>(format_.block_align);
      b.SetWakeMark(end > cut ? end - cut : 0);
      wake_armed = true;
    }
    // Wait for a boundary, the wake mark, a stop or a change of state.
    for (;;) {
      // The events are reset before the conditions are read. A signal that arrives after the reset
      // then stays set and ends the wait, where the opposite order could lose it.
      b.notify_event().Reset();
      wake_.Reset();
      if (!go_on() || b.StopNotified() || PausedState(state_.load()) || b.Boundaries() > handled || b.WakeHit()) break;
      WaitForBuffer();
    }
    if (!go_on() || b.StopNotified()) break;
    if (b.WakeHit() && !PausedState(state_.load())) {
      // The wake stays marked until the new pass plays, so that a paced
      // device does not mix on meanwhile.
      Prefill(0);
      handled = 0;
      b.Play();
      b.ClearWake();
      wake_armed = false;
      // Endless loops are not counted, so plays_ cannot overflow.
      if (play_count_.load() != kSoundPlayForever) ++plays_;
      continue;
    }
    if (PausedState(state_.load())) {
      b.Handled(handled, false);
      if (!hold_while_paused()) break;
      // handled has not moved, so a boundary that passed around the pause is refilled on a later
      // turn.
      continue;
    }
    // Takes one boundary at a time; if two have passed, the loop comes round again for the second.
    ++handled;
    // Boundary 1 means that the first half has played, so offset 0 is refilled; boundary 2 means
    // the second, at half_, and so on in turn.
    const uint32_t finished = (handled % 2 == 1) ? 0 : half_;
    if (silent) {
      std::memset(b.bytes() + finished, 0, half_);
      b.Publish();
      b.Handled(handled, false);
      continue;
    }
    if (delivered_.load() >= data_length_.load()) {
      if (!loops_again()) {
        // The last chunk is playing now: the buffer stops after its last
        // sample, not at this boundary.
        b.SetEndMark(data_length_.load() - pass_start_.load());
        b.Handled(handled, false);
        // From here the stream plays out and ends: a play count raised now does not bring another
        // pass. Pausing still works, and boundaries are acknowledged without a refill.
        while (go_on() && !b.StopNotified()) {
          b.notify_event().Reset();
          wake_.Reset();
          if (!hold_while_paused()) break;
          if (b.Boundaries() > handled) {
            handled = b.Boundaries();
            b.Handled(handled, false);
          }
          if (b.StopNotified() || !go_on()) break;
          WaitForBuffer();
        }
        break;
      }
      // The pass loops: its wake mark starts the next one; the half that
      // has played falls silent meanwhile.
    }
    FillRange(finished, half_);
    b.Publish();
    b.Handled(handled, false);
  }
  // 4.
  b.Hold();
  // The state is stored before stopped_ is set, so whoever waits on the event finds the stream
  // stopped.
  state_.store(kSoundStopped);
  b.SetAwaited(false);
  stopped_.Set();
  if (released_.load()) {
    const ThreadHandle h = thread_.exchange(kNoThread);
    if (h != kNoThread) RemoveEngineThread(ThreadRef::Of(h));
  }
}

// --- the process's sound ---------------------------------------------------------------

void StopAllSoundStreams() {
  // Strong holds are collected under the lock and used outside it, since Close can wait up to a
  // second for a thread and Register needs the same lock.
  std::vector<std::shared_ptr<SoundStream>> streams;
  {
    std::lock_guard lock(g_streams_mutex);
    for (auto& w : LiveStreams())
      if (auto s = w.lock()) streams.push_back(std::move(s));
  }
  // Everything is told to stop before the first Close waits, so no stream plays on while another
  // is being waited for.
  for (auto& s : streams) s->Stop();
  for (auto& s : streams) s->Close();
}

void StartSound(Platform* platform, bool* no_device) {
  SoundMixer::Get().Start(platform, no_device);
  // The SILENT stream is kept across repeated calls, so a later game start does not add a second
  // one.
  if (!g_silent) {
    g_silent = SoundStream::CreateSilent();
    if (g_silent) g_silent->Play();
  }
}

void StopSound() {
  // Closed and dropped before the mixer stops, because its thread follows the buffer's progress
  // and its destructor takes the buffer out of the mixer.
  if (g_silent) {
    g_silent->Close();
    g_silent.reset();
  }
  SoundMixer::Get().Stop();
}

}  // namespace vm
