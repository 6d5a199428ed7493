// Sound in a running engine, measured in what the headless device wrote:
// the sound commands and requests, WaitPlay and the time queries, a fade
// that stops the music, the music switch, and the vmengine binary playing
// a sound from an archive into --audio-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "res/archive_writer.h"
#include "scene/engine_scene_fixture.h"
#include "sound_test_util.h"
#include "support/engine_process.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;
using sound_test::FirstWindow;
using sound_test::Recording;
using sound_test::Tone;
using sound_test::Wave;

class SoundEngineTest : public EngineSceneTest {
 protected:
  void SetUp() override {
    EngineSceneTest::SetUp();
    wav_ = (fs::temp_directory_path() / ("vmengine-audio-" + std::to_string(getpid()) + ".wav")).string();
    engine_.RecordAudioTo(wav_);
  }
  void TearDown() override {
    EngineSceneTest::TearDown();
    fs::remove(wav_);
  }
  void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    engine_.WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  Recording RunToKeyWait(const std::string& body) {
    engine_.WriteText("start.txt", "// test\nchapter main\n{\n" + body + "}\n");
    engine_.Start();
    EXPECT_TRUE(engine_.Settle()) << "the engine did not settle";
    engine_.Quit();
    return sound_test::ReadWave(wav_);
  }
  std::string wav_;
};

TEST_F(SoundEngineTest, PlayWaitPlayThenALoopFadedOut) {
  Write("se/beep.wav", Wave(Tone(400, 441), 1, 44100, 16));
  Write("bgm/theme.wav", Wave(Tone(2000, 220, 22050, 2), 2, 22050, 16));
  const Recording rec = RunToKeyWait(
      " CreateSound(\"se\", SE, \"se/beep\");\n"
      " $dur = DurationTime(\"se\");\n"
      " Request(\"se\", Play);\n"
      " WaitPlay(\"se\", null);\n"
      " $remain = RemainTime(\"se\");\n"
      " Wait(300);\n"
      " CreateSound(\"bgm\", BGM, \"bgm/theme.wav\");\n"
      " SetLoop(\"bgm\", TRUE);\n"
      " Request(\"bgm\", Play);\n"
      " Wait(3000);\n"
      " SetVolume(\"bgm\", 1000, 0, null);\n"
      " WaitPlay(\"bgm\", null);\n"
      " Wait(600);\n"
      " $done = 1;\n"
      " WaitKey();\n");
  EXPECT_EQ(Number("$dur"), 400);
  EXPECT_EQ(Number("$remain"), 0);
  EXPECT_EQ(Number("$done"), 1);

  const int beep = FirstWindow(rec, 0, 0.1);
  ASSERT_GE(beep, 0) << "nothing was heard";
  const int beep_end = FirstWindow(rec, beep, 0.01, false);
  EXPECT_NEAR(beep_end - beep, 400, 20);
  EXPECT_NEAR(rec.ZeroCrossings(beep + 50, beep + 350), 265, 4);  // 441 Hz
  const int music = FirstWindow(rec, beep_end, 0.1);
  EXPECT_NEAR(music - beep_end, 300, 40);
  // The loop runs on past the 2 s file; then the fade falls and stops it.
  for (int t = music; t < music + 2900; t += 100) EXPECT_GT(rec.Rms(t, t + 100), 0.2) << t - music;
  double previous = rec.Rms(music + 3000, music + 3100);
  for (int t = music + 3200; t < music + 3900; t += 100) {
    EXPECT_LT(rec.Rms(t, t + 100), previous) << t - music;
    previous = rec.Rms(t, t + 100);
  }
  const int silent = FirstWindow(rec, music + 3000, 1e-5, false);
  EXPECT_NEAR(silent - music, 4000, 80);
  EXPECT_EQ(rec.Rms(silent + 20, silent + 500), 0.0);
}

TEST_F(SoundEngineTest, MusicSwitchSilencesWithoutStoppingAndRestores) {
  Write("bgm/theme.wav", Wave(Tone(6000, 220), 1, 44100, 16));
  const Recording rec = RunToKeyWait(
      " CreateSound(\"bgm\", BGM, \"bgm/theme\");\n"
      " Request(\"bgm\", Play);\n"
      " Wait(1000);\n"
      " #SYSTEM_sound_bgm = 0;\n"
      " Wait(1500);\n"
      " $playing = RemainTime(\"bgm\");\n"
      " #SYSTEM_sound_bgm = 1;\n"
      " Wait(1000);\n"
      " WaitKey();\n");
  EXPECT_GT(Number("$playing"), 3000) << "the music went on, silent";
  const int music = FirstWindow(rec, 0, 0.1);
  ASSERT_GE(music, 0);
  const int off = FirstWindow(rec, music, 0.01, false);
  // At the next refill (halves of 500 ms) after the switch.
  EXPECT_GE(off - music, 1000);
  EXPECT_LE(off - music, 1520);
  const int on = FirstWindow(rec, off, 0.1);
  EXPECT_GE(on - music, 2500);
  EXPECT_LE(on - music, 3020);
  EXPECT_GT(rec.Rms(on + 10, on + 400), 0.3);
}

TEST_F(SoundEngineTest, UnknownClassesAndMissingFilesCreateNothing) {
  Write("se/beep.wav", Wave(Tone(100, 441), 1, 44100, 16));
  Write("se/bad.wav", Wave(Tone(100, 441), 1, 44100, 16, 18));
  RunToKeyWait(
      " CreateSound(\"a\", se, \"se/beep\");\n"
      " CreateSound(\"b\", SE, \"se/none\");\n"
      " CreateSound(\"c\", SE, \"se/bad\");\n"
      " CreateSound(\"d\", SE2, \"se/beep\");\n"
      " $rd = DurationTime(\"d\");\n"
      " $ra = DurationTime(\"a\");\n"
      " $rc = DurationTime(\"c\");\n"
      " WaitKey();\n");
  EXPECT_EQ(Number("$rd"), 100);
  EXPECT_EQ(Number("$ra"), 0);
  EXPECT_EQ(Number("$rc"), 0);
}

// A text's VOICE tag speaks through the mixer: the voice is heard from the
// moment the reveal reaches it, and a voice file that cannot be opened is
// skipped without holding the text up.
TEST_F(SoundEngineTest, ATextsVoiceLineIsHeard) {
  Write("voice/hana.wav", Wave(Tone(300, 441), 1, 44100, 16));
  engine_.WriteText("start.txt",
                    "// test\nchapter main\n{\n"
                    " LoadText(\"start.txt\", \"story\", 800, 600);\n"
                    " WaitAction(\"a\");\n"
                    " $shown = 1;\n"
                    " WaitKey();\n"
                    "<PRE story>\n"
                    "[a]<VOICE NAME=Hana CLASS=VOICE SRC=none.wav>a<VOICE NAME=Hana CLASS=VOICE SRC=hana.wav>b\n"
                    "</PRE>\n"
                    "}\n");
  engine_.Start();
  ASSERT_TRUE(engine_.Settle()) << "the engine did not settle";
  ASSERT_TRUE(engine_.Advance(600));
  engine_.Quit();
  EXPECT_EQ(Number("$shown"), 1);
  const Recording rec = sound_test::ReadWave(wav_);
  const int voice = FirstWindow(rec, 0, 0.1);
  ASSERT_GE(voice, 0) << "the voice line was not heard";
  const int voice_end = FirstWindow(rec, voice, 0.01, false);
  EXPECT_NEAR(voice_end - voice, 300, 20);
  EXPECT_NEAR(rec.ZeroCrossings(voice + 50, voice + 250), 176, 4);  // 441 Hz
}

// The binary: a sound in the game's archive plays into --audio-out.
TEST(SoundEngineProcess, ASoundInAnArchivePlaysIntoAudioOut) {
  const fs::path dir = fs::temp_directory_path() / ("vmengine-sound-" + std::to_string(getpid()));
  fs::create_directories(dir / "system");
  std::ofstream(dir / "system/System.ini") << "[\x83\x58\x83\x4e\x83\x8a\x83\x76\x83\x67]\r\nstart=start.txt\r\n";
  std::ofstream(dir / "start.txt") << "// test\r\nchapter main\r\n{\r\n CreateSound(\"se\", SE, \"se/beep\");\r\n"
                                      " Request(\"se\", Play);\r\n WaitPlay(\"se\", null);\r\n Wait(200);\r\n Exit();\r\n}\r\n";
  ArchiveSource entry;
  entry.name = "beep.wav";
  entry.data = Wave(Tone(500, 441, 22050), 1, 22050, 16);
  std::string error;
  ASSERT_TRUE(WriteArchive((dir / "data.vma").string(), ArchiveWriteOptions{}, {entry}, &error)) << error;
  const std::string wav = (dir / "out.wav").string();
  const auto r = RunEngineProcess("--headless --audio-out " + wav + " " + dir.string());
  EXPECT_EQ(r.code, 0) << r.output;
  const Recording rec = sound_test::ReadWave(wav);
  const int beep = FirstWindow(rec, 0, 0.1);
  ASSERT_GE(beep, 0) << r.output;
  EXPECT_NEAR(FirstWindow(rec, beep, 0.01, false) - beep, 500, 30);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::testing

namespace vm::testing {
namespace {

// The demo: music on the title while the player looks, an effect on
// hovering and clicking a button, the music fading out as the title goes
// (the first chapter's card that follows is silent).
TEST(DemoSound, TitleMusicEffectsAndTheFadeWhenLeaving) {
  const fs::path dir = fs::temp_directory_path() / ("vmengine-demo-sound-" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  const std::string steps = (dir / "steps.txt").string();
  std::ofstream(steps) << "settle\nsleep 3000\nsettle\nmove 400 362\nsettle\nsleep 500\nclick 400 362\n"
                          "sleep 1000\nquit\n";
  const std::string wav = (dir / "demo.wav").string();
  const auto r = RunEngineProcess("--headless --audio-out " + wav + " --autoplay " + steps + " --frames " +
                                  dir.string() + " " + std::string(VM_BINARY_DIR) + "/demo");
  ASSERT_EQ(r.code, 0) << r.output;
  const Recording rec = sound_test::ReadWave(wav);
  const int music = FirstWindow(rec, 0, 0.02);
  ASSERT_GE(music, 0) << "the title is silent";
  int heard = 0;
  for (int t = music; t < music + 2500; t += 250) heard += rec.Rms(t, t + 250) > 0.02;
  EXPECT_GE(heard, 9) << "the tune plays on";
  // The end: after the click the music fades (400 ms) and stops; only the
  // silence of the card is left.
  const int end = static_cast<int>(rec.frames() * 10 / 441);
  EXPECT_LT(rec.Rms(end - 500, end), 0.001);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::testing
