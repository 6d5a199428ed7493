// What the engine asks of the operating system: the desktop opener.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/system.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

bool WaitForFile(const fs::path& path, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// An opener that does not end until told to (some start the viewer in the
// foreground) must not hold the script thread that asked, nor quit.
TEST(OpenUrlTest, ASlowOpenerDoesNotHoldTheCaller) {
  char pattern[] = "/tmp/vm-opener-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path go = dir / "go";
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\n"
           << "echo \"$1\" > '" << (dir / "started").string() << "'\n"
           << "while [ ! -e '" << go.string() << "' ]; do sleep 0.05; done\n"
           << "echo done > '" << (dir / "done").string() << "'\n";
  }
  ASSERT_EQ(chmod((dir / "xdg-open").c_str(), 0755), 0);
  const char* old_path = std::getenv("PATH");
  const std::string kept = old_path ? old_path : "/usr/bin:/bin";
  setenv("PATH", (dir.string() + ":" + kept).c_str(), 1);

  std::future<bool> opened = std::async(std::launch::async, [] { return OpenUrl("http://example.com/page"); });
  const bool returned = opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  std::ofstream(go).put('\n');  // lets the opener end either way
  const bool result = opened.get();
  setenv("PATH", kept.c_str(), 1);
  EXPECT_TRUE(returned) << "OpenUrl waited for the opener to end";
  EXPECT_TRUE(result);
  EXPECT_TRUE(WaitForFile(dir / "done", std::chrono::seconds(20))) << "the opener was started and ran to its end";
  std::ifstream started(dir / "started");
  std::string argument;
  std::getline(started, argument);
  EXPECT_EQ(argument, "http://example.com/page");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vm
