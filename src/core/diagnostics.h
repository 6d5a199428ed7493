// What the engine tells the user on stderr: the one reason a start-up or a
// restart failed, and the --verbose lines. Any thread.
#pragma once

#include <string>

namespace vm {

// A subsystem that fails a start-up or restart step says why; the first
// reason of a run is kept and printed as one line when the run fails.
void ReportStartupFailure(const std::string& reason);
std::string LastStartupFailure();
// A new run starts without a reason.
void ClearStartupFailure();

// Verbose output (--verbose): one line on stderr, nothing otherwise.
void SetVerbose(bool on);
bool Verbose();
void VerboseLine(const std::string& line);

}  // namespace vm
