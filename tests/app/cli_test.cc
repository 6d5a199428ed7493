// The vmengine command line, run as a separate process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/engine_process.h"

namespace {

using vm::testing::RunEngineProcess;

// Runs the engine once per command line and checks its exit code and output: 0 for help and
// version, 2 for arguments it does not accept, 1 for a game folder it cannot enter.
TEST(CommandLine, HelpVersionAndBadArguments) {
  auto help = RunEngineProcess("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find("usage: vmengine"), std::string::npos);

  auto version = RunEngineProcess("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.output.rfind("vmengine ", 0), 0u);

  auto unknown = RunEngineProcess("--frobnicate");
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(unknown.output.find("unknown option --frobnicate"), std::string::npos);

  auto answer = RunEngineProcess("--answer maybe");
  EXPECT_EQ(answer.code, 2);

  auto missing = RunEngineProcess("--headless /nonexistent/game/folder");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.output.find("cannot enter the game folder /nonexistent/game/folder"), std::string::npos);
  // A single newline in the whole output means the failure is reported as one line.
  EXPECT_EQ(std::count(missing.output.begin(), missing.output.end(), '\n'), 1);
}

}  // namespace
