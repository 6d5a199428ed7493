// Without a sound device: message 104's text once on stderr, and a silent
// mixer that keeps time (a sound plays and ends on schedule).
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "core/lock_table.h"
#include "core/thread_table.h"
#include "platform/platform.h"
#include "sound/sound_system.h"
#include "sound_test_util.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SoundWithoutDevice, TellsOnceAndKeepsTime) {
  const fs::path dir = fs::temp_directory_path() / ("vmnodevice-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  sound_test::WriteBytes((dir / "se.wav").string(), sound_test::Wave(sound_test::Tone(430, 440), 1, 44100, 16));

  ResetEngineStateAtStartup();
  CreateLockTable();
  SetEngineState(kStateRunning);
  EnableVirtualClock(true);
  SetCurrentPlatform(nullptr);  // no device to open
  {
    ClockParticipant participant;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(StartSoundSystem());
    StopSoundSystem();
    ASSERT_TRUE(StartSoundSystem());  // a restart of the game
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(told, "DirectSound"), 1) << told;
    EXPECT_NE(told.find("\xE3\x82\xB5\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\x89\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9"),
              std::string::npos)
        << "the lines of message 104 in UTF-8: " << told;

    std::string why;
    auto s = SoundStream::Create(SoundClass::kSe, "se", &why);
    ASSERT_TRUE(s) << why;
    ASSERT_EQ(s->Play(), 1);
    const uint64_t before = SoundMixer::Get().FramesMixed();
    SleepMs(300);  // engine time: the silent device follows it
    EXPECT_TRUE(s->IsPlaying());
    EXPECT_NEAR(s->RemainingMs(), 130, 15);
    SleepMs(200);
    EXPECT_EQ(s->state(), kSoundStopped);
    EXPECT_NEAR(static_cast<double>(SoundMixer::Get().FramesMixed() - before), 500 * 44.1, 441 * 2);
    s->Close();
    StopSoundSystem();
  }
  EnableVirtualClock(false);
  RequestQuit();
  TearDownThreads();
  ResetEngineStateAtStartup();
  fs::current_path(previous);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vm
