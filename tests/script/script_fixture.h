// A fixture that puts the script core back to a clean start: empty variable
// tables, default settings, no hooks, no quit request, in-memory files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "script/expression.h"
#include "script/parser.h"
#include "script/script_host.h"
#include "script/script_io.h"
#include "script/script_types.h"
#include "core/system_settings.h"
#include "script/variables.h"
#include "support/test_host.h"

namespace vm::testing {

// Files the loader sees while a test runs, by path.
inline std::map<std::string, std::string>& MemoryFiles() {
  static std::map<std::string, std::string> files;
  return files;
}

inline bool ReadMemoryFile(const char* path, std::vector<char>* out) {
  auto it = MemoryFiles().find(path);
  if (it == MemoryFiles().end()) return false;
  out->assign(it->second.begin(), it->second.end());
  return true;
}

// Nothing above the scripts.
inline void ClearAllHooks() { InstallScriptHost(nullptr); }

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallTestHost();
    Clean();
  }
  void TearDown() override { Clean(); }

  static void Clean() {
    ResetEngineStateAtStartup();
    ClearTable(VariableTable::kGlobal);
    ClearTable(VariableTable::kLocal);
    SetSystemSettingDefaults(Settings());
    ClearAllHooks();
    MemoryFiles().clear();
    SetScriptFileReader(&ReadMemoryFile);
    SetScriptFolderPrefix("");
    SetScriptVerbose(false);
  }

  // Evaluates each statement in turn; returns the last result.
  static int Run(std::initializer_list<const char*> statements) {
    int result = 0;
    for (const char* s : statements) result = Evaluate(nullptr, s);
    return result;
  }

  static double Number(const char* name) {
    VariableValue v;
    EXPECT_TRUE(FindVariable(name, &v)) << name;
    return v.number;
  }
  static std::string Text(const char* name) {
    VariableValue v;
    EXPECT_TRUE(FindVariable(name, &v)) << name;
    return v.text;
  }
  static VariableKind Kind(const char* name) {
    VariableValue v;
    EXPECT_TRUE(FindVariable(name, &v)) << name;
    return v.kind;
  }

  // A process with the text loaded into slot 0 (or the next free slot).
  static std::unique_ptr<ScriptProcess> Load(const std::string& text, const char* path = "main.txt") {
    auto process = std::make_unique<ScriptProcess>();
    EXPECT_GE(LoadScriptText(process.get(), path, text.data(), text.size()), 0) << text;
    return process;
  }
};

}  // namespace vm::testing
