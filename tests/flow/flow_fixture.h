// Scripts run by the whole engine, headless and in-process: a game folder
// with a start script, clean variables and settings, and a few fake scene
// hooks that record what the scripts asked of the scene.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/sync.h"
#include "script/process.h"
#include "app/engine_hosts.h"
#include "script/script_io.h"
#include "core/system_settings.h"
#include "script/variables.h"
#include "support/engine_harness.h"
#include "support/test_host.h"

namespace vm::testing {

// What the fake scene was asked to do, in order.
struct SceneLog {
  std::mutex mutex;
  std::vector<std::string> entries;
  void Add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  // The entries so far; the log starts again empty.
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    out.swap(entries);
    return out;
  }
};
inline SceneLog& Log() {
  static SceneLog log;
  return log;
}

// What FlowTest::Number reads for a variable that does not exist.
inline constexpr double kMissing = -12345;

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallTestHost();
    ClearTable(VariableTable::kGlobal);
    ClearTable(VariableTable::kLocal);
    SetSystemSettingDefaults(Settings());
    SetScriptFileReader(nullptr);
    SetScriptFolderPrefix("");
    {
      std::lock_guard lock(Log().mutex);
      Log().entries.clear();
    }
    engine_.WriteSystemIni();
  }
  void TearDown() override {
    if (engine_.Running()) engine_.Quit();
  }

  // Writes start.txt (a comment line first: a keyword at the first byte of
  // a file is no definition) and runs the engine until it settles.
  void Run(const std::string& script) {
    engine_.WriteText("start.txt", "// test\n" + script);
    engine_.Start();
    ASSERT_TRUE(engine_.Settle()) << "the engine did not settle";
  }
  void Settle() { ASSERT_TRUE(engine_.Settle()) << "the engine did not settle"; }

  static double Number(const char* name) {
    VariableValue v;
    if (!FindVariable(name, &v)) return kMissing;
    return v.number;
  }
  static std::string Text(const char* name) {
    VariableValue v;
    if (!FindVariable(name, &v)) return "<missing>";
    return v.text;
  }
  std::string ReadGameFile(const std::string& path) {
    std::ifstream in(engine_.game_dir() + "/" + path, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool GameFileExists(const std::string& path) {
    std::ifstream in(engine_.game_dir() + "/" + path, std::ios::binary);
    return static_cast<bool>(in);
  }

  // A confirm click as the window would signal it to a waiting script.
  static void Confirm() { RootInputEvents(CurrentProcessRoot())[0].Set(); }

  EngineHarness engine_;
};

}  // namespace vm::testing
