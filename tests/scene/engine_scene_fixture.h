// A whole engine on a test's game folder, with the variable tables, system
// settings fresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/system_settings.h"
#include "script/variables.h"
#include "support/engine_harness.h"

namespace vm::testing {

class EngineSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearTable(VariableTable::kGlobal);
    ClearTable(VariableTable::kLocal);
    SetSystemSettingDefaults(Settings());
    engine_.WriteSystemIni();
  }
  void TearDown() override {
    if (engine_.Running()) engine_.Quit();
  }

  static double Number(const char* name) {
    VariableValue v;
    return FindVariable(name, &v) ? v.number : -1;
  }
  // The presented frame.
  uint32_t Pixel(int x, int y) { return engine_.Frame()[static_cast<size_t>(y) * 800 + x]; }

  EngineHarness engine_;
};

}  // namespace vm::testing
