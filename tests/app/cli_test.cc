// The vmengine command line, run as a separate process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Result {
  int code;
  std::string output;  // stdout and stderr together
};

Result RunEngine(const std::string& args) {
  std::string command = std::string(VM_BINARY_DIR) + "/vmengine " + args + " 2>&1";
  Result r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), p)) r.output.append(buffer.data(), n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(CommandLine, HelpVersionAndBadArguments) {
  Result help = RunEngine("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find("usage: vmengine"), std::string::npos);

  Result version = RunEngine("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.output.rfind("vmengine ", 0), 0u);

  Result unknown = RunEngine("--frobnicate");
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(unknown.output.find("unknown option --frobnicate"), std::string::npos);

  Result answer = RunEngine("--answer maybe");
  EXPECT_EQ(answer.code, 2);

  Result missing = RunEngine("--headless /nonexistent/game/folder");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.output.find("cannot enter the game folder /nonexistent/game/folder"), std::string::npos);
  EXPECT_EQ(std::count(missing.output.begin(), missing.output.end(), '\n'), 1);
}

}  // namespace
