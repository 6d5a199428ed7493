// The bundled demo game and an empty folder, run as a player would start them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct EngineRun {
  int code;
  std::string output;
};

EngineRun Engine(const std::string& args) {
  std::string command = std::string(VM_BINARY_DIR) + "/vmengine " + args + " 2>&1";
  EngineRun r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), p)) r.output.append(buffer.data(), n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Demo, RunsHeadlessToItsEnd) {
  // The demo names its product, so its save data would go to the user's data
  // folder: give the run a folder of its own.
  std::filesystem::path data = std::filesystem::temp_directory_path() / ("vmengine-data-" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  EngineRun r = Engine("--headless " + std::string(VM_SOURCE_DIR) + "/games/demo");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(data / "vmengine" / "demo" / "1")) << "save folder under XDG_DATA_HOME";
  std::filesystem::remove_all(data);
}

TEST(Demo, AnEmptyFolderFailsAtOnceWithOneClearLine) {
  std::filesystem::path empty = std::filesystem::temp_directory_path() / ("vmengine-empty-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  EngineRun r = Engine("--headless " + empty.string());
  std::filesystem::remove_all(empty);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("start script"), std::string::npos) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

}  // namespace
