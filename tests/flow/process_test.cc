// Blocks on threads of their own: CreateProcess blocks driven by their
// requests, and the brace blocks that the text reveal starts.
#include <cstring>

#include "flow_fixture.h"

namespace vm::testing {
namespace {

// Returns the first match in process order, or null. The process owns the block, so the pointer
// holds only while that process keeps it; the scripts below end in WaitKey to stay alive.
ScriptBlock* FindNamedBlock(const char* name) {
  for (ScriptProcess* p : RootProcesses(kNormalRoot)) {
    for (auto& b : p->blocks)
      if (std::strcmp(b->name, name) == 0) return b.get();
  }
  return nullptr;
}

TEST_F(FlowTest, ACreatedProcessRunsItsSetupThenWaitsForStart) {
  // The process object as the scene would make it, logged.
  class ProcessObjectHost : public EngineScriptHost {
   public:
    bool CreateProcessObject(ScriptProcess*, ScriptBlock*, ScriptBlock*, const char* name,
                             const char* command) override {
      // The name arrives with the scene's prefix, while the command text keeps the bare "p" and
      // puts the function's name in quotes.
      Log().Add(std::string(name) + " " + command);
      return true;
    }
  };
  static ProcessObjectHost host;
  engine_.UseScriptHost(&host);
  // $created copies $setup straight after CreateProcess, so it can be 1 only if the setup part had
  // already run.
  Run("chapter main\n{\n call_scene @->S;\n}\n"
      "scene S\n{\n CreateProcess(\"p\", 1, 2, 3, worker);\n $created = $setup;\n WaitKey();\n}\n"
      "function worker()\n{\n $setup = 1;\nbegin:\n $ran = $ran + 1;\n}\n");
  EXPECT_EQ(Log().Take(), (std::vector<std::string>{"S/p CreateProcess(\"p\",1,2,3,\"worker\");"}));
  // The part before begin: ran before CreateProcess returned.
  EXPECT_EQ(Number("$created"), 1);
  EXPECT_EQ(Number("$ran"), kMissing);

  ScriptBlock* worker = FindNamedBlock("worker");
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->state.load(), kBlockIdle);
  EXPECT_STREQ(worker->object_prefix, "S/p");
  // The second round shows that a finished block takes Start again and runs from begin:, so $ran
  // goes from unset to 1 and then 2.
  for (int round = 1; round <= 2; ++round) {
    {
      EngineThreadStandIn requester;  // as the scene's request handler would be
      EXPECT_EQ(RequestBlockProcess(worker, "Start"), 1);
    }
    Settle();
    EXPECT_EQ(Number("$ran"), round);
    EXPECT_EQ(worker->state.load(), kBlockFinished) << "at its end the block waits for Start again";
  }
  // A request that the block does not take returns 0, where Start returned 1.
  EXPECT_EQ(RequestBlockProcess(worker, "Jump"), 0);
  {
    EngineThreadStandIn deleter;
    StopBlockProcess(worker);
  }
  EXPECT_EQ(worker->state.load(), kBlockEnded);
  // Stopping also clears the thread of a block that had already finished its run.
  EXPECT_EQ(worker->thread, kNoThread);
  Settle();
}

TEST_F(FlowTest, DeletingAProcessWaitingInASelectEndsItsThreadSoItCanStartAgain) {
  Run("chapter main\n{\n CreateProcess(\"p\", 0, 0, 0, bar);\n WaitKey();\n}\n"
      "function bar()\n{\nbegin:\n $in = $in + 1;\n select\n {\n case \"none\": { $chosen = 1; }\n }\n}\n");
  ScriptBlock* bar = FindNamedBlock("bar");
  ASSERT_NE(bar, nullptr);
  {
    EngineThreadStandIn requester;
    RequestBlockProcess(bar, "Start");
  }
  Settle();
  // Fatal on failure, because the stop below tests nothing unless the block has entered its
  // select.
  ASSERT_EQ(Number("$in"), 1) << "the block waits in its select";
  {
    EngineThreadStandIn deleter;
    StopBlockProcess(bar);
  }
  // Read without a Settle in between: the thread must be gone by the time StopBlockProcess
  // returns.
  EXPECT_EQ(bar->thread, kNoThread) << "the thread ended with its object";
  // Being stopped must not count as a choice, so the case body stays unrun.
  EXPECT_EQ(Number("$chosen"), kMissing);
  Settle();
}

TEST_F(FlowTest, PauseAndResumeHoldAProcessInItsWait) {
  Run("chapter main\n{\n CreateProcess(\"p\", 0, 0, 0, worker);\n WaitKey();\n}\n"
      "function worker()\n{\nbegin:\n $a = 1;\n wait 1000;\n $b = 1;\n}\n");
  ScriptBlock* worker = FindNamedBlock("worker");
  ASSERT_NE(worker, nullptr);
  {
    EngineThreadStandIn requester;
    RequestBlockProcess(worker, "Start");
    while (Number("$a") != 1) SleepMs(1);
    // Sent as soon as $a is seen, within about a millisecond of engine time, so the block is still
    // in its wait of 1000.
    RequestBlockProcess(worker, "Pause");
  }
  Settle();
  EXPECT_EQ(worker->state.load(), kBlockPaused);
  // Settle runs through timed waits, so without the pause $b would already be 1 here.
  EXPECT_EQ(Number("$b"), kMissing) << "a pause ends the wait; the block waits for Resume";
  {
    EngineThreadStandIn requester;
    RequestBlockProcess(worker, "Resume");
  }
  Settle();
  EXPECT_EQ(Number("$b"), 1);
}

TEST_F(FlowTest, TextRevealBlocksRunOnTheirOwnThreadWithThePrefixOfTheCurrentBlock) {
  Run("chapter main\n{\n call_scene @->S;\n}\n"
      "scene S\n{\n <PRE talk>\n [win]\n Hello{ $brace = 1; $prefix_seen = 1; } there\n </PRE>\n WaitKey();\n}\n");
  std::vector<ScriptProcess*> processes = RootProcesses(kNormalRoot);
  // A scene called in the same file adds no process of its own.
  ASSERT_EQ(processes.size(), 1u);
  // The brace block inside the text is among the process's blocks already; its body pointer is
  // what the start call looks it up by.
  const char* body = nullptr;
  for (auto& b : processes[0]->blocks)
    if (b->kind == kBlockBrace) body = b->body_start;
  ASSERT_NE(body, nullptr);
  ScriptBlock* block = nullptr;
  ThreadHandle thread = StartTextRevealBlock(processes[0], body, &block);
  ASSERT_NE(thread, kNoThread);
  ASSERT_NE(block, nullptr);
  // The process is waiting inside scene S, so the new block takes the prefix S and not that of
  // main.
  EXPECT_STREQ(block->object_prefix, "S");
  Settle();
  EXPECT_EQ(Number("$brace"), 1);
  // Text that is no block's body starts nothing, and the block result may be left out.
  EXPECT_EQ(StartTextRevealBlock(processes[0], "not a body", nullptr), kNoThread);
}

}  // namespace
}  // namespace vm::testing
