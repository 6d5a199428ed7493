// The bundled demo game (as the build assembles it) and an empty folder, run
// as a player would start them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sound/sound_test_util.h"
#include "support/engine_process.h"

namespace {

using vm::testing::RunEngineProcess;

TEST(Demo, PlaysHeadlessThroughItsTourToTheEnd) {
  // The demo names its product, so its save data would go to the user's data
  // folder: give the run a folder of its own.
  const std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("vmengine-data-" + std::to_string(getpid()));
  const std::filesystem::path frames = data / "frames";
  std::filesystem::create_directories(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const std::filesystem::path audio = data / "tour.wav";
  auto r = RunEngineProcess("--headless --audio-out " + audio.string() + " --autoplay " + std::string(VM_SOURCE_DIR) +
                            "/games/demo/autoplay.txt --frames " + frames.string() + " " + std::string(VM_BINARY_DIR) +
                            "/demo");
  EXPECT_EQ(r.code, 0) << r.output;
  // The title's tune and the first chapter's play in these seconds of the
  // tour (the title, its question, the first page): well above silence.
  const vm::sound_test::Recording mix = vm::sound_test::ReadWave(audio.string());
  EXPECT_GT(mix.frames(), 44100u * 20) << "the tour's mix was recorded";
  EXPECT_GT(mix.Rms(5000, 15000), 0.01) << "no music is heard in the mix where the title's tune plays";
  EXPECT_TRUE(std::filesystem::exists(data / "vmengine" / "demo" / "1")) << "save folder under XDG_DATA_HOME";
  EXPECT_TRUE(std::filesystem::exists(frames / "22-quit-question.png")) << "the tour reached its last shot";
  std::filesystem::remove_all(data);
}

TEST(Demo, AnEmptyFolderFailsAtOnceWithOneClearLine) {
  std::filesystem::path empty = std::filesystem::temp_directory_path() / ("vmengine-empty-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  auto r = RunEngineProcess("--headless " + empty.string());
  std::filesystem::remove_all(empty);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("start script"), std::string::npos) << r.output;
  // One line of the engine's own (libraries under load may add warnings of theirs).
  size_t own_lines = 0;
  for (size_t at = 0; (at = r.output.find("vmengine:", at)) != std::string::npos; ++at) ++own_lines;
  EXPECT_EQ(own_lines, 1u) << r.output;
}

}  // namespace
