// Save slots through the whole engine: a scene saved by its script, the
// engine quit, a fresh engine loading it and going on where it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scene/engine_scene_fixture.h"
#include "support/engine_harness.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

class SlotEngineTest : public EngineSceneTest {
 protected:
  void Run(const std::string& script) {
    engine_.WriteText("start.txt", "// test\n" + script);
    engine_.Start();
    ASSERT_TRUE(engine_.Settle()) << "the engine did not settle";
  }
  void Restart(const std::string& script) {
    engine_.Quit();
    ClearTable(VariableTable::kGlobal);
    ClearTable(VariableTable::kLocal);
    Run(script);
  }
  fs::path Save() const { return fs::path(engine_.game_dir()) / "save"; }
};

constexpr const char* kLoadOne = "chapter main\n{\n Load(1);\n WaitKey();\n}\n";

TEST_F(SlotEngineTest, AMovingAndFadingSceneLoadsInAFreshEngineToTheSameFrameAndTheScriptGoesOn) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " CreateColor(\"box\", 1, 0, 0, 100, 100, RED);\n"
      " CreateColor(\"ghost\", 2, 400, 300, 50, 50, GREEN);\n"
      " Move(\"box\", 2000, 300, 200, NULL, false);\n"
      " Fade(\"ghost\", 2000, 0, NULL, false);\n"
      " Wait(500);\n"
      " $before = 7;\n"
      " Save(1);\n"
      " $after = $after + 1;\n"
      " WaitKey();\n"
      "}\n");
  EXPECT_EQ(Number("$after"), 1);
  const std::vector<uint32_t> saved_end = engine_.Frame();
  ASSERT_TRUE(fs::exists(Save() / "0001" / "frames.vmf"));
  ASSERT_TRUE(fs::exists(Save() / "0001" / "thum.vmf"));

  Restart(kLoadOne);
  EXPECT_EQ(Number("$before"), 7) << "the slot's variables are back";
  EXPECT_EQ(Number("$after"), 1) << "the script went on after the Save";
  EXPECT_EQ(engine_.Frame(), saved_end) << "the animations ended where they would have";
}

}  // namespace
}  // namespace vm::testing
