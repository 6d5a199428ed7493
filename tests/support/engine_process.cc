/*
 * Runs the built engine binary as a child process through the shell and hands back its exit code
 * with stdout and stderr merged into one text.
 */
#include "support/engine_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vm::testing {

EngineProcessResult RunEngineProcess(const std::string& args) {
  // Made once per test process and named by its pid, so test binaries running side by side do not
  // share it.
  static const std::filesystem::path runtime = [] {
    auto p = std::filesystem::temp_directory_path() / ("vmengine-runtime-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("LSAN_OPTIONS", "print_suppressions=0", 1);
  std::string command = std::string(VM_BINARY_DIR) + "/vmengine " + args + " 2>&1";
  EngineProcessResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), p)) r.output.append(buffer.data(), n);
  int status = pclose(p);
  // A child ended by a signal has no exit status and is reported as -1.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace vm::testing
