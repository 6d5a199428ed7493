// The demo's voices, made at build time from its own lines: the first line
// Hoshi speaks is heard over the chapter's music, where the narrator's page
// before it has the music alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sound_test_util.h"
#include "support/engine_process.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Plays the demo from the title to the page reached after `clicks` clicks
// into the first chapter, stays there 1200 ms and quits; the mix of the last
// second.
double LastSecondRms(const fs::path& dir, int clicks, std::string* output) {
  const std::string steps = (dir / "steps.txt").string();
  {
    std::ofstream out(steps);
    out << "settle\nclick 400 362\nsettle\n";
    for (int i = 0; i < clicks; ++i) out << "click 400 300\nsettle\n";
    out << "sleep 1200\nquit\n";
  }
  const std::string wav = (dir / "mix.wav").string();
  fs::remove_all(dir / "data");
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const auto r = RunEngineProcess("--headless --audio-out " + wav + " --autoplay " + steps + " --frames " +
                                  dir.string() + " " + std::string(VM_BINARY_DIR) + "/demo");
  *output = r.output;
  if (r.code != 0) return -1;
  const sound_test::Recording rec = sound_test::ReadWave(wav);
  const int end = static_cast<int>(rec.frames() * 10 / 441);
  return rec.Rms(end - 1000, end);
}

TEST(DemoVoice, HoshisFirstLineIsHeardOverTheMusic) {
  if (!fs::exists(fs::path(VM_BINARY_DIR) / "demo" / "voice.vma"))
    GTEST_SKIP() << "the demo was built without its voices (no espeak-ng)";
  const fs::path dir = fs::temp_directory_path() / ("vmengine-demo-voice-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string output;
  // One click: the narrator's second page; three: Hoshi's first words.
  const double narration = LastSecondRms(dir, 1, &output);
  ASSERT_GE(narration, 0) << output;
  const double spoken = LastSecondRms(dir, 3, &output);
  ASSERT_GE(spoken, 0) << output;
  fs::remove_all(dir);
  EXPECT_GT(narration, 0.005) << "the chapter's music plays under the narration";
  // The voice adds its own power to the music's: at least as much again.
  EXPECT_GT(spoken * spoken - narration * narration, narration * narration)
      << "the voice is not heard over the music: " << spoken << " against the music's " << narration;
}

}  // namespace
}  // namespace vm::testing
