// A clean scene for each test: two registered processes, an empty frame,
// commands run through the dispatcher as a script line would run them, and
// pictures written as files by the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/engine_state.h"
#include "render/frame.h"
#include "render/picture.h"
#include "scene/scene_draw.h"
#include "scene/scene_host.h"
#include "scene/scene_tree.h"
#include "script/dispatch.h"
#include "script/script_types.h"
#include "script/variables.h"
#include "support/test_host.h"

namespace vm::testing {

class SceneTest : public ::testing::Test {
 protected:
  static constexpr int kOwner = 101;
  static constexpr int kOther = 202;

  void SetUp() override {
    InstallTestHost();
    ResetEngineStateAtStartup();
    ClearTable(VariableTable::kLocal);
    InstallSceneKinds(nullptr);
    InstallSceneHost(nullptr);
    ResetSceneTree();
    ASSERT_TRUE(RegisterProcessRoot(kOwner));
    ASSERT_TRUE(RegisterProcessRoot(kOther));
    process_.id = kOwner;
    other_.id = kOther;
    block_.kind = kBlockChapter;
    other_block_.kind = kBlockChapter;
    EmptyDirtyRect();
    ClearFrame();
    char pattern[] = "/tmp/vm-scene-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    ResetSceneTree();
    InstallSceneKinds(nullptr);
    InstallSceneHost(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Runs one command line of the first process (or of the other one).
  void Run(const std::string& line) { Dispatch(line, block_, process_); }
  void RunOther(const std::string& line) { Dispatch(line, other_block_, other_); }

  SceneObject* Find(const char* name, int owner = kOwner) {
    SceneGuard guard;
    return FindObjectFor(owner, name);
  }

  // A picture file (raw engine picture) of the given pixels.
  std::string PictureFile(const std::string& name, int width, int height,
                          const std::function<uint32_t(int, int)>& pixel) {
    PicturePtr p = AllocatePicture(width, height);
    p->format = kFormatPng;
    BuildRowTable(p.get());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) p->rows[y][x] = pixel(x, y);
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(WritePicture(path, *p));
    return path;
  }
  std::string SolidFile(const std::string& name, int width, int height, uint32_t value) {
    return PictureFile(name, width, height, [value](int, int) { return value; });
  }

  // Starts the clocks and redraws the whole screen once.
  static void Draw() {
    StartClocks();
    RedrawAll();
  }
  static uint32_t Pixel(int x, int y) {
    FrameView f = AcquireFrame();
    const uint32_t v = f.pixels[static_cast<size_t>(y) * f.stride + x];
    ReleaseFrame();
    return v;
  }

  ScriptProcess process_;
  ScriptProcess other_;
  ScriptBlock block_;
  ScriptBlock other_block_;
  std::string dir_;

 private:
  static void Dispatch(const std::string& line, ScriptBlock& block, ScriptProcess& process) {
    std::string text = line;
    DispatchResult r = DispatchCommand(&block, &process, text.c_str());
    EXPECT_TRUE(r.consumed) << line;
  }
};

}  // namespace vm::testing
