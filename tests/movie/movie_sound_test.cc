// A movie's own sound in a whole engine, headless on the virtual clock,
// measured in what the mixer wrote (every script ends with no movie playing,
// so that the engine settles): an effect-class stream that plays while
// the movie plays and not after it stops, obeys the effect switch, follows a
// pause, and plays under a full-window movie too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "movie_test_util.h"
#include "scene/engine_scene_fixture.h"
#include "sound/sound_test_util.h"
#include "support/engine_harness.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;
using sound_test::FirstWindow;
using sound_test::Recording;

std::string MovieFile(const char* name) { return "file:" + (kMovieData / name).string(); }

// The webm's track: a 660 Hz sine (with a short higher beep each second),
// at ffmpeg's default amplitude of 1/8 (RMS about 0.088).
constexpr double kHeard = 0.03;
constexpr double kSilent = 0.003;

class MovieSoundTest : public EngineSceneTest {
 protected:
  void SetUp() override {
    EngineSceneTest::SetUp();
    wav_ = (fs::temp_directory_path() / ("vmengine-movie-audio-" + std::to_string(getpid()) + ".wav")).string();
    engine_.RecordAudioTo(wav_);
  }
  void TearDown() override {
    EngineSceneTest::TearDown();
    fs::remove(wav_);
  }
  Recording RunToKeyWait(const std::string& body) {
    engine_.WriteText("start.txt", "// test\nchapter main\n{\n" + body + "}\n");
    engine_.Start();
    EXPECT_TRUE(engine_.Settle()) << "the engine did not settle";
    engine_.Quit();
    return sound_test::ReadWave(wav_);
  }
  // Loud in every 100 ms window of [from, to).
  static void ExpectHeard(const Recording& rec, int from, int to) {
    for (int t = from; t + 100 <= to; t += 100) EXPECT_GT(rec.Rms(t, t + 100), kHeard) << "at " << t << " ms";
  }
  std::string wav_;
};

TEST_F(MovieSoundTest, AMovieObjectIsHeardWhileItPlaysAndNotAfterItStops) {
  SKIP_WITHOUT_MOVIES();
  const Recording rec = RunToKeyWait(" CreateMovie(\"m\", 1, 0, 0, TRUE, FALSE, \"" + MovieFile(kWebmMovie) + "\");\n"
                                     " Wait(1500);\n"
                                     " Request(\"m\", \"Stop\");\n"
                                     " Wait(1500);\n"
                                     " $done = 1;\n"
                                     " WaitKey();\n");
  ASSERT_EQ(Number("$done"), 1);
  const int heard = FirstWindow(rec, 0, kHeard);
  ASSERT_GE(heard, 0) << "the movie's sound was not heard";
  const int gone = FirstWindow(rec, heard, kSilent, false);
  ASSERT_GT(gone, heard) << "the sound went on after Stop";
  // The buffer's two halves of 100 ms lie between the movie and the mix.
  EXPECT_NEAR(gone - heard, 1500, 250);
  ExpectHeard(rec, heard, gone - 100);
  // The movie's tone, not noise: 660 Hz is 1320 sign changes a second (the
  // beeps add a few).
  EXPECT_NEAR(rec.ZeroCrossings(heard + 100, heard + 1100), 1340, 80);
  // Nothing after the stop, to the end of the recording.
  const int last = rec.LastSoundMs(256);
  EXPECT_LT(last, gone + 50);
}

TEST_F(MovieSoundTest, TheEffectSwitchSilencesAMovieAndAPauseHoldsItsSound) {
  SKIP_WITHOUT_MOVIES();
  const Recording rec = RunToKeyWait(" #SYSTEM_sound_se = 0;\n"
                                     " CreateMovie(\"m\", 1, 0, 0, TRUE, FALSE, \"" + MovieFile(kWebmMovie) + "\");\n"
                                     " Wait(1000);\n"
                                     " $silent = RemainTime(\"m\");\n"
                                     " #SYSTEM_sound_se = 1;\n"
                                     " Wait(1000);\n"
                                     " Request(\"m\", \"Pause\");\n"
                                     " Wait(1000);\n"
                                     " Request(\"m\", \"Resume\");\n"
                                     " Wait(500);\n"
                                     " Request(\"m\", \"Stop\");\n"
                                     " $done = 1;\n"
                                     " WaitKey();\n");
  ASSERT_EQ(Number("$done"), 1);
  EXPECT_GT(Number("$silent"), 1000) << "the movie did not play on while its sound was off";
  const int heard = FirstWindow(rec, 0, kHeard);
  ASSERT_GE(heard, 0) << "the sound did not come back with the switch";
  // Nothing while the switch was off (the first second of the movie).
  EXPECT_GE(heard, 900);
  const int paused = FirstWindow(rec, heard, kSilent, false);
  ASSERT_GT(paused, heard);
  EXPECT_NEAR(paused - heard, 1000, 250);
  const int resumed = FirstWindow(rec, paused, kHeard);
  ASSERT_GT(resumed, paused) << "the sound did not resume with the movie";
  EXPECT_NEAR(resumed - paused, 1000, 250);
  ExpectHeard(rec, resumed, resumed + 400);
  EXPECT_NEAR(FirstWindow(rec, resumed, kSilent, false) - resumed, 500, 150) << "Stop did not end the sound";
}

TEST_F(MovieSoundTest, AFullWindowMovieIsHeardUntilItsEnd) {
  SKIP_WITHOUT_MOVIES();
  const Recording rec = RunToKeyWait(" MoviePlay(\"" + MovieFile(kWebmMovie) + "\", FALSE);\n"
                                     " $after = 1;\n"
                                     " Wait(1000);\n"
                                     " WaitKey();\n");
  ASSERT_EQ(Number("$after"), 1);
  const int heard = FirstWindow(rec, 0, kHeard);
  ASSERT_GE(heard, 0) << "the full-window movie's sound was not heard";
  const int gone = FirstWindow(rec, heard, kSilent, false);
  ASSERT_GT(gone, heard);
  // The movie is 3 s long.
  EXPECT_NEAR(gone - heard, 3000, 300);
  ExpectHeard(rec, heard, gone - 200);
  EXPECT_LT(rec.LastSoundMs(256), gone + 50);
}

}  // namespace
}  // namespace vm::testing
