// The "VMSS" snapshot: taken while a function called from a scene waits,
// restored into a stopped engine, and continued; damaged snapshots leave
// nothing behind.
#include "script/snapshot.h"

#include <algorithm>
#include <cstring>

#include "flow_fixture.h"

namespace vm::testing {
namespace {

uint32_t U32At(const std::vector<uint8_t>& data, size_t at) {
  return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
         static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

constexpr char kStory[] =
    "chapter main\n{\n $t = \"<\";\n call_scene @->Story;\n $done = 1;\n}\n"
    "scene Story\n{\n $t = $t + \"s\";\n Ask();\n $t = $t + \"r\";\n}\n"
    "function Ask()\n{\n $t = $t + \"f\";\n WaitKey();\n $t = $t + \"w\";\n}\n";

class SnapshotTest : public FlowTest {
 protected:
  // Stops the running game as a slot load does before it restores.
  static void StopForLoad() {
    ClockParticipant loader;
    SetEngineState(kStateRestoring);
    StopAllProcesses();
  }
};

TEST_F(SnapshotTest, AWaitingCallChainContinuesAfterARestore) {
  Run(kStory);
  ASSERT_EQ(Text("$t"), "<sf");
  std::optional<std::vector<uint8_t>> snapshot = TakeScriptSnapshot();
  ASSERT_TRUE(snapshot);
  const std::vector<uint8_t>& data = *snapshot;
  ASSERT_GE(data.size(), 16u);
  EXPECT_EQ(std::memcmp(data.data(), "VMSS", 4), 0);
  EXPECT_EQ(U32At(data, 4), 0xF1FC5FC3u);
  EXPECT_EQ(U32At(data, 8), data.size());
  EXPECT_EQ(U32At(data, 12), 1u);
  // One process with three blocks and the text of its one file.
  // (The file was written with CR LF line ends.)
  const size_t text = std::strlen("// test\r\n") + std::strlen(kStory) + std::count(kStory, kStory + sizeof kStory, '\n');
  EXPECT_EQ(data.size(), text + 1024 * 3 + 1040);

  StopForLoad();
  EXPECT_TRUE(RootProcesses(kNormalRoot).empty());
  SetVariableText("$t", "X");

  ThreadHandle thread = kNoThread;
  {
    ClockParticipant loader;
    ASSERT_TRUE(RestoreScriptSnapshot(data.data(), data.size(), true, &thread));
    ASSERT_NE(thread, kNoThread);
    SetEngineState(kStateRunning);
    ResumeEngineThread(ThreadRef::Of(thread));
  }
  Settle();
  EXPECT_EQ(Text("$t"), "X") << "the function waits for its key again";
  Confirm();
  Settle();
  EXPECT_EQ(Text("$t"), "Xwr");
  EXPECT_EQ(Number("$done"), 1);
}

TEST_F(SnapshotTest, ADamagedSnapshotRestoresNothing) {
  Run(kStory);
  std::optional<std::vector<uint8_t>> snapshot = TakeScriptSnapshot();
  ASSERT_TRUE(snapshot);
  StopForLoad();

  std::vector<uint8_t> renamed = *snapshot;
  // The saved text no longer defines the saved block "Story".
  const char* at = static_cast<const char*>(memmem(renamed.data(), renamed.size(), "scene Story", 11));
  ASSERT_NE(at, nullptr);
  renamed[static_cast<size_t>(at - reinterpret_cast<const char*>(renamed.data())) + 8] = 'e';

  std::vector<uint8_t> bad_magic = *snapshot;
  bad_magic[0] = 'X';
  // A total size beyond the data given.
  std::vector<uint8_t> long_total = *snapshot;
  const uint32_t beyond = static_cast<uint32_t>(long_total.size() + 1);
  for (int i = 0; i < 4; ++i) long_total[8 + i] = static_cast<uint8_t>(beyond >> (8 * i));

  const std::vector<uint8_t> cases[] = {
      std::vector<uint8_t>(snapshot->begin(), snapshot->begin() + static_cast<long>(snapshot->size() / 2)),
      renamed,
      bad_magic,
      long_total,
      {},
  };
  for (const auto& damaged : cases) {
    ThreadHandle thread = kNoThread;
    EXPECT_FALSE(RestoreScriptSnapshot(damaged.data(), damaged.size(), true, &thread));
    EXPECT_EQ(thread, kNoThread);
    EXPECT_TRUE(RootProcesses(kNormalRoot).empty());
  }
}

TEST_F(SnapshotTest, ProcessesOfCalledChaptersAreSavedAndRelinked) {
  engine_.WriteText("other.txt", "// other\nchapter main\n{\n $t = $t + \"o\";\n WaitKey();\n $t = $t + \"O\";\n}\n");
  Run("chapter main\n{\n $t = \"<\";\n call_chapter other.txt;\n $t = $t + \">\";\n}\n");
  ASSERT_EQ(Text("$t"), "<o");
  std::optional<std::vector<uint8_t>> snapshot = TakeScriptSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(U32At(*snapshot, 12), 2u);
  StopForLoad();
  {
    ClockParticipant loader;
    ThreadHandle thread = kNoThread;
    ASSERT_TRUE(RestoreScriptSnapshot(snapshot->data(), snapshot->size(), true, &thread));
    ASSERT_EQ(RootProcesses(kNormalRoot).size(), 2u);
    SetEngineState(kStateRunning);
    ResumeEngineThread(ThreadRef::Of(thread));
  }
  Settle();
  Confirm();
  Settle();
  // The called process ends and the thread goes back to the caller.
  EXPECT_EQ(Text("$t"), "<oO>");
  EXPECT_EQ(RootProcesses(kNormalRoot).size(), 1u);
}

}  // namespace
}  // namespace vm::testing
