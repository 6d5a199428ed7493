// Text windows played by the whole engine, headless and in-process: a text
// block revealed into its window, its click waits answered with clicks, and
// CreateText's windows.
#include <gtest/gtest.h>

#include <string>

#include "scene/engine_scene_fixture.h"
#include "scene/scene_object.h"
#include "scene/scene_tree.h"
#include "support/engine_harness.h"

namespace vm::testing {
namespace {

class TextEngineTest : public EngineSceneTest {
 protected:
  void Run(const std::string& script) {
    engine_.WriteText("start.txt", "// test\n" + script);
    engine_.Start();
    Settle();
  }
  void Settle() { ASSERT_TRUE(engine_.Settle()) << "the engine did not settle"; }
  void Post(MessageType type, int x = 0, int y = 0, int key = 0) {
    WindowMessage m;
    m.type = type;
    m.x = x;
    m.y = y;
    m.key = key;
    engine_.platform().PostMessage(m);
    Settle();
  }
  void Click() {
    Post(MessageType::LButtonDown, 10, 10);
    Post(MessageType::LButtonUp, 10, 10);
  }
  // Pixels of the frame inside the rectangle that are not the background.
  int Inked(int x0, int y0, int x1, int y1, uint32_t background) {
    const std::vector<uint32_t> frame = engine_.Frame();
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += (frame[static_cast<size_t>(y) * 800 + x] & 0xFFFFFF) != (background & 0xFFFFFF);
    return n;
  }
};

TEST_F(TextEngineTest, ATextBlockIsRevealedAndItsClickWaitsAnswered) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " LoadText(\"start.txt\", \"story\", 800, 600);\n"
      " WaitAction(\"win\");\n"
      " $done = 1;\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[win]Hello<K>World\n"
      "</PRE>\n"
      "}\n");
  EXPECT_GT(Inked(0, 0, 200, 40, 0xFF0000FFu), 20) << "the first line is shown";
  EXPECT_FALSE(engine_.Variable("$done")) << "the script waits for the text";
  Click();
  EXPECT_EQ(engine_.VariableText("$done").value_or(""), "1");
}

}  // namespace
}  // namespace vm::testing
