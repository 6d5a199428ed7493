// Runs the vmengine binary as a separate process, the way a player starts it.
#pragma once

#include <string>

namespace vm::testing {

struct EngineProcessResult {
  int code = -1;       // the exit code, -1 when it did not exit normally
  std::string output;  // stdout and stderr together
};

// Each run gets a runtime folder of this test process (so engines started
// by tests side by side do not meet at the single-instance lock), and the
// leak checker's suppression list stays off stderr.
EngineProcessResult RunEngineProcess(const std::string& args);

}  // namespace vm::testing
