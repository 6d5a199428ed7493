// Streams measured in what the mixer played: play counts, loops, the end
// of a sound, fades, master switches, pan and frequency.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "sound/sound_system.h"
#include "sound_test_util.h"

namespace vm {
namespace {

using sound_test::MixerDriver;
using sound_test::Recording;

// Files are created and opened by relative name, so the process works inside a per-process
// temporary folder while a test runs. The driver is made after the folder is entered and destroyed
// before it is left: its destructor stops the streams and tears the engine threads down, so none
// of them outlives the folder.
class SoundStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vmstream-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    driver_ = std::make_unique<MixerDriver>();
  }
  void TearDown() override {
    driver_.reset();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  // The name may contain a subfolder ("voice/a.wav"), since WriteBytes creates the parent folders.
  // Stereo tones carry the same samples on both sides.
  void WriteTone(const std::string& name, int ms, double hz, int rate = 44100, int channels = 1) {
    sound_test::WriteBytes((dir_ / name).string(),
                           sound_test::Wave(sound_test::Tone(ms, hz, rate, channels), channels, rate, 16));
  }
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is only recorded
  // here with its reason; callers must assert the pointer themselves before using it.
  std::shared_ptr<SoundStream> Make(SoundClass c, const char* name) {
    std::string why;
    auto s = SoundStream::Create(c, name, &why);
    EXPECT_TRUE(s) << why;
    return s;
  }
  std::filesystem::path dir_, previous_;
  std::unique_ptr<MixerDriver> driver_;
};

TEST_F(SoundStreams, PlaysOnceToTheLastSample) {
  WriteTone("once.wav", 430, 440);
  auto s = Make(SoundClass::kSe, "once");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->DurationMs(), 430);  // not whole seconds
  EXPECT_EQ(s->Play(), 1);
  EXPECT_EQ(s->Play(), 0);  // already playing
  Recording rec;
  driver_->Run(800, &rec);
  EXPECT_EQ(s->state(), kSoundStopped);
  // A sine of amplitude 0.5 has an RMS of about 0.354, so 0.3 means full volume throughout this
  // file.
  EXPECT_GT(rec.Rms(0, 420), 0.3);
  // The last half-buffer is heard: the tone ends where the file does.
  EXPECT_NEAR(rec.LastSoundMs(), 430, 2);
  EXPECT_EQ(rec.Rms(440, 800), 0.0);
}

TEST_F(SoundStreams, PlayCounts) {
  WriteTone("beep.wav", 300, 440);
  struct Case {
    int count;
    int passes;
  };
  // Counts 0 and 1 both mean a single pass.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
    SCOPED_TRACE(c.count);
    auto s = Make(SoundClass::kSe, "beep.wav");
    ASSERT_TRUE(s);
    s->SetLoop(c.count);
    s->Play();
    Recording rec;
    driver_->Run(1500, &rec);
    EXPECT_EQ(s->state(), kSoundStopped);
    // What sounded adds up to the passes (a pass may lose up to 50 ms of
    // its tail, and the next starts at the mix after it).
    int sounding = 0;
    // Adds 10 ms for each window that sounds, so silent gaps between passes are left out of the
    // sum. For three passes the sum must be 900 within 110.
    for (int t = 0; t < 1500; t += 10) sounding += rec.Rms(t, t + 10) > 0.1 ? 10 : 0;
    EXPECT_NEAR(sounding, 300 * c.passes, 50 * (c.passes - 1) + 10);
    const int end = rec.LastSoundMs();
    EXPECT_GE(end, 300 * c.passes - 50 * (c.passes - 1) - 10);
    // For three passes the last sound must fall between 790 and 930 ms: lost tails pull the end
    // forward, waits for the next mix push it back.
    EXPECT_LE(end, 310 * c.passes);
    EXPECT_EQ(rec.Rms(end + 20, 1500), 0.0);
    s->Close();
  }
}

TEST_F(SoundStreams, ForeverLoopsUntilStopped) {
  WriteTone("loop.wav", 300, 440);
  auto s = Make(SoundClass::kBgm, "loop");
  ASSERT_TRUE(s);
  s->SetLoop(kSoundPlayForever);
  s->Play();
  Recording rec;
  driver_->Run(3000, &rec);
  EXPECT_TRUE(s->IsPlaying());
  // The limit is 0.1 and not 0.3 because a window may hold a seam between two passes; with half of
  // it silent the RMS still comes to about 0.25.
  for (int t = 0; t < 2900; t += 100) EXPECT_GT(rec.Rms(t, t + 100), 0.1) << t;
  s->Stop();
  Recording after;
  driver_->Run(300, &after);
  EXPECT_EQ(s->state(), kSoundStopped);
  EXPECT_EQ(after.Rms(20, 300), 0.0);
}

TEST_F(SoundStreams, RemainingTimeFollowsWhatWasPlayed) {
  // The 22050 Hz file makes the stream go through the resampler, so the remaining time has to be
  // counted in file time and not in mixed frames.
  WriteTone("long.wav", 2000, 440, 22050);
  auto s = Make(SoundClass::kVoice, "long");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->DurationMs(), 2000);
  s->Play();
  driver_->Run(500);
  // Played counts what the resampler has taken in (a little ahead).
  EXPECT_NEAR(s->RemainingMs(), 1500, 30);
  s->Pause();
  EXPECT_EQ(s->state(), kSoundPaused);
  Recording paused;
  driver_->Run(300, &paused);
  EXPECT_EQ(paused.Rms(20, 300), 0.0);
  EXPECT_NEAR(s->RemainingMs(), 1500, 30);
  s->Resume();
  driver_->Run(2000);
  EXPECT_EQ(s->state(), kSoundStopped);
  EXPECT_EQ(s->RemainingMs(), 0);
}

TEST_F(SoundStreams, VolumeFadesToZeroStepByStepAndStops) {
  WriteTone("music.wav", 3000, 440);
  auto s = Make(SoundClass::kBgm, "music");
  ASSERT_TRUE(s);
  s->Play();
  Recording rec;
  driver_->Run(200, &rec);
  // 1000 ms at 60 frames a second: 60 linear steps.
  SoundChange fade;
  fade.target = 0;
  fade.steps = 60;
  // Gives 61 moments in ms from the start of the fade, 0, 16, 33, 50 and so on up to 1000, one
  // more than the number of steps.
  for (int i = 0; i <= 60; ++i) fade.offsets.push_back(1000 * i / 60);
  s->Change(SoundProperty::kVolume, fade);
  EXPECT_TRUE(s->FadeRunning(SoundProperty::kVolume));
  driver_->Run(1300, &rec);
  EXPECT_EQ(s->state(), kSoundStopped);
  EXPECT_EQ(s->Current(SoundProperty::kVolume), 0);
  double previous = rec.Rms(100, 200);
  // The fade runs from 200 to 1200 ms of the recording, so these windows all lie inside it and
  // each must be quieter than the one before; the first is compared with full volume.
  for (int t = 300; t < 1100; t += 100) {
    const double now = rec.Rms(t, t + 100);
    EXPECT_LT(now, previous) << t;
    previous = now;
  }
  EXPECT_EQ(rec.Rms(1250, 1500), 0.0);
}

TEST_F(SoundStreams, ANewChangeEndsARunningFade) {
  WriteTone("music.wav", 3000, 440);
  auto s = Make(SoundClass::kBgm, "music");
  ASSERT_TRUE(s);
  s->Play();
  SoundChange fade;
  fade.target = 0;
  fade.steps = 60;
  for (int i = 0; i <= 60; ++i) fade.offsets.push_back(1000 * i / 60);
  s->Change(SoundProperty::kVolume, fade);
  driver_->Run(300);
  const int midway = s->Current(SoundProperty::kVolume);
  EXPECT_LT(midway, 1000);
  EXPECT_GT(midway, 0);
  SoundChange at_once;
  // With no steps or offsets set, the target applies immediately.
  at_once.target = 800;
  s->Change(SoundProperty::kVolume, at_once);
  EXPECT_FALSE(s->FadeRunning(SoundProperty::kVolume));
  // Runs past the moment the old fade would have ended, 700 ms from here; had it survived, it
  // would have pulled the volume to 0 and stopped the stream.
  driver_->Run(1000);
  EXPECT_EQ(s->Current(SoundProperty::kVolume), 800);
  EXPECT_TRUE(s->IsPlaying());
}

TEST_F(SoundStreams, MusicSwitchSilencesAtTheNextRefillAndRestores) {
  WriteTone("music.wav", 5000, 440);
  auto s = Make(SoundClass::kBgm, "music");
  ASSERT_TRUE(s);
  s->Play();
  Recording rec;
  driver_->Run(600, &rec);
  SoundMasters off;
  off.bgm = false;
  SetSoundMasters(off);
  driver_->Run(1400, &rec);
  EXPECT_TRUE(s->IsPlaying());  // silent, not stopped
  SetSoundMasters(SoundMasters{});
  driver_->Run(1000, &rec);
  EXPECT_GT(rec.Rms(0, 600), 0.3);
  // The factor is taken at a refill (every 500 ms for music), not at once.
  EXPECT_GT(rec.Rms(600, 620), 0.3);
  // Switched off at 600 ms, the music may sound until the next refill, at the latest 500 ms later.
  // Switched on again at 2000 ms, it must be back by 2500 for the same reason.
  EXPECT_EQ(rec.Rms(1100, 2000), 0.0);
  EXPECT_GT(rec.Rms(2500, 3000), 0.3);
}

TEST_F(SoundStreams, PanLeftPutsTheSignalLeftOnly) {
  WriteTone("se.wav", 500, 440);
  auto s = Make(SoundClass::kSe, "se");
  ASSERT_TRUE(s);
  SoundChange left;
  left.target = -10000;  // script pan -1000
  s->Change(SoundProperty::kPan, left);
  s->Play();
  Recording rec;
  driver_->Run(400, &rec);
  EXPECT_GT(rec.Rms(0, 400, 0), 0.3);
  EXPECT_EQ(rec.Rms(0, 400, 1), 0.0);
}

TEST_F(SoundStreams, FrequencyTwoThousandDoublesThePitch) {
  WriteTone("pitch.wav", 3000, 441, 22050, 2);
  auto normal = Make(SoundClass::kSe, "pitch");
  ASSERT_TRUE(normal);
  normal->Play();
  Recording a;
  driver_->Run(600, &a);
  // Closed first so that the second recording holds the faster stream alone.
  normal->Close();
  auto fast = Make(SoundClass::kSe, "pitch");
  ASSERT_TRUE(fast);
  SoundChange twice;
  twice.target = 2000;
  fast->Change(SoundProperty::kFrequency, twice);
  fast->Play();
  Recording b;
  driver_->Run(600, &b);
  // 441 Hz crosses zero 882 times a second.
  EXPECT_NEAR(a.ZeroCrossings(100, 500), 353, 4);
  EXPECT_NEAR(b.ZeroCrossings(100, 500), 706, 6);
  // 600 ms of mixing at double speed uses up 1200 ms of the file.
  EXPECT_NEAR(fast->RemainingMs(), 3000 - 1200, 30);  // plays twice as fast through the file
}

TEST_F(SoundStreams, WhileASaveIsRestoredPlayHoldsThenGoesOnFromThePosition) {
  // Half a second of 440 Hz, then a second of 880 Hz.
  std::vector<uint8_t> data = sound_test::Tone(500, 440);
  const std::vector<uint8_t> high = sound_test::Tone(1000, 880);
  data.insert(data.end(), high.begin(), high.end());
  sound_test::WriteBytes((dir_ / "two.wav").string(), sound_test::Wave(data, 1, 44100, 16));
  auto s = Make(SoundClass::kSe, "two");
  ASSERT_TRUE(s);
  SoundSavedState saved;
  saved.state = kSoundPlaying;
  saved.volume = 1000;
  // The position counts bytes of sample data: 44100 frames a second at 2 bytes each, halved, is
  // 44100 bytes or 22050 frames, which is where the 880 Hz part begins.
  saved.position = 44100 * 2 / 2;  // 500 ms in
  SetEngineState(kStateRestoring);
  s->Restore(saved);
  s->Play();
  EXPECT_TRUE(s->IsPlaying());
  Recording held;
  driver_->Run(200, &held);
  EXPECT_EQ(held.Rms(0, 200), 0.0) << "nothing plays while restoring";
  SetEngineState(kStateRunning);
  Recording rec;
  driver_->Run(1200, &rec);
  const int start = sound_test::FirstWindow(rec, 0, 0.1);
  ASSERT_GE(start, 0);
  EXPECT_LE(start, 120);
  // It goes on with the second part (880 Hz: 1760 crossings a second).
  EXPECT_NEAR(rec.ZeroCrossings(start + 100, start + 500), 704, 8);
  EXPECT_EQ(s->state(), kSoundStopped);
}

// The voice functions of the text reveal: a new voice replaces the last
// one, nothing waits, a released voice goes once its thread has ended.
TEST_F(SoundStreams, ANewVoiceReplacesTheLast) {
  WriteTone("voice/a.wav", 600, 441, 22050);
  WriteTone("voice/b.wav", 300, 882, 22050);
  // Taken before any voice exists, so the later counts show only the threads that voices add.
  const int threads = EngineThreadCount();
  ASSERT_TRUE(PlayVoiceFile("voice/a", "VOICE"));
  Recording rec;
  driver_->Run(200, &rec);
  EXPECT_TRUE(VoiceIsPlaying());
  ASSERT_TRUE(PlayVoiceFile("voice/b", "VOICE2"));
  driver_->Run(600, &rec);
  EXPECT_FALSE(VoiceIsPlaying());
  EXPECT_NEAR(rec.ZeroCrossings(20, 180), 141, 4);   // a: 441 Hz
  // 260 ms at 1764 crossings a second gives 459; the first voice, 600 ms long, would still be
  // sounding here if it had not been replaced.
  EXPECT_NEAR(rec.ZeroCrossings(220, 480), 459, 6);  // then b alone: 882 Hz
  EXPECT_EQ(rec.Rms(520, 800), 0.0);
  EXPECT_EQ(EngineThreadCount(), threads + 1) << "the released voice took its thread out";
  // A file that cannot be found makes the call fail, yet the previous voice is still released,
  // which is why the thread count falls back to its starting value.
  EXPECT_FALSE(PlayVoiceFile("voice/none", "VOICE"));
  EXPECT_FALSE(VoiceIsPlaying());
  EXPECT_EQ(EngineThreadCount(), threads);
  StopVoice();
}

TEST(SoundLevels, DecibelCurveAndMasterFactor) {
  EXPECT_EQ(SoundVolumeLevel(1000, 1.0f), 0);
  EXPECT_NEAR(SoundVolumeLevel(500, 1.0f), -1000, 1);  // -10 dB a halving
  // Levels are in hundredths of a decibel and the master factor multiplies the volume: 0.25 is two
  // halvings, hence -2000.
  EXPECT_NEAR(SoundVolumeLevel(1000, 0.25f), -2000, 1);
  EXPECT_EQ(SoundVolumeLevel(0, 1.0f), kVolumeSilent);
  EXPECT_EQ(SoundVolumeLevel(1000, 0.0f), kVolumeSilent);
  // The product is one millionth, about 20 halvings or -19900 on the curve, which counts as
  // silence although neither input is zero.
  EXPECT_EQ(SoundVolumeLevel(1, 0.001f), kVolumeSilent);
  EXPECT_EQ(LevelToGain(kVolumeSilent), 0.0f);
  EXPECT_NEAR(LevelToGain(-2000), 0.1f, 1e-6);
  ASSERT_TRUE(SoundClassFromText("BGM"));
  EXPECT_EQ(*SoundClassFromText("SE3"), SoundClass::kSe);
  EXPECT_EQ(*SoundClassFromText("VOICE"), SoundClass::kVoice);
  // Class names are case-sensitive, and SE takes a single digit here: "SE3" is accepted, "SE12" is
  // not.
  EXPECT_FALSE(SoundClassFromText("bgm"));
  EXPECT_FALSE(SoundClassFromText("SE12"));
  EXPECT_FALSE(SoundClassFromText("SILENT"));
}

}  // namespace
}  // namespace vm
