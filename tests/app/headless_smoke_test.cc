// The whole engine as it stands, run headless in-process.
#include <gtest/gtest.h>

#include "core/cursor_watcher.h"
#include "core/engine_state.h"
#include "support/engine_harness.h"

namespace vm {
namespace {

TEST(HeadlessEngine, StartsSettlesTakesInputAndQuits) {
  testing::EngineHarness engine;
  engine.WriteSystemIni();
  engine.WriteText("start.txt", "// test\nchapter main\n{\n}\n");
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  EXPECT_TRUE(engine.Running());
  EXPECT_EQ(GetEngineState(), kStateRunning);
  engine.Click(100, 100);
  engine.Key(0x0D);
  engine.Wheel(-1);
  ASSERT_TRUE(engine.Settle());
  EXPECT_EQ(engine.Frame().size(), static_cast<size_t>(800 * 600));
  EXPECT_EQ(engine.Quit(), 0);
  EXPECT_FALSE(CursorWatcherHidden());
}

TEST(HeadlessEngine, ClosingTheWindowEndsTheRun) {
  testing::EngineHarness engine;
  engine.WriteSystemIni();
  engine.WriteText("start.txt", "// nothing to do\nchapter main\n{\n}\n");
  engine.Start();
  ASSERT_TRUE(engine.Settle());
  WindowMessage close;
  close.type = MessageType::Close;
  engine.platform().PostMessage(close);
  EXPECT_EQ(engine.WaitForExit(), 0);
}

}  // namespace
}  // namespace vm
