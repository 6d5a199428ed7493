// Saving a slot of a 60-object scene (pictures, running moves and fades)
// and loading it back without the loading picture's fixed fades, beside
// wrapping and writing the same bytes as one file. The goals: a save costs
// at most twice the single write, a load at most 100 ms. Each save finds
// the game gone on since the one before (a variable and an object's place
// changed), as a player saving again would: the files that change are
// written, those that would not are left as they stand; a second save
// finds every file changed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/config_wiring.h"
#include "app/engine_hosts.h"
#include "commands/command_table.h"
#include "core/engine_state.h"
#include "ratio_reporter.h"
#include "render/frame.h"
#include "res/atomic_write.h"
#include "res/packed_file.h"
#include "res/path_settings.h"
#include "save/engine_file.h"
#include "scene/scene_draw.h"
#include "scene/scene_tree.h"
#include "script/variables.h"
#include "script/dispatch.h"
#include "script/process.h"
#include "script/script_io.h"
#include "script/script_types.h"
#include "slots/save_slots.h"
#include "text/backlog.h"
#include "text/font.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

std::string BenchScript() {
  std::string s = "// the bench\r\nchapter main\r\n{\r\n";
  s += " WaitKey();\r\n}\r\n";
  return s;
}

bool ReadBenchScript(const char*, std::vector<char>* out) {
  const std::string s = BenchScript();
  out->assign(s.begin(), s.end());
  return true;
}

// The scene: a background, 59 pictures, a third of them moving and a
// third fading, made by their commands in the process of the script.
bool BuildScene() {
  StopAllProcesses();
  ResetSceneTree();
  ScriptProcess* p = CreateScriptProcess(kNormalRoot, "bench.txt", "main", nullptr);
  if (!p || !p->current) return false;
  p->running.store(1);  // as the process thread would have it
  std::vector<std::string> commands = {"CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);"};
  for (int i = 1; i < 60; ++i) {
    const std::string name = "o" + std::to_string(i);
    commands.push_back("CreateColor(\"" + name + "\", " + std::to_string(i) + ", " + std::to_string(i * 10) + ", " +
                       std::to_string(i * 7) + ", 120, 90, RED);");
    if (i % 3 == 0) commands.push_back("Move(\"" + name + "\", 5000, 400, 300, NULL, false);");
    if (i % 3 == 1) commands.push_back("Fade(\"" + name + "\", 5000, 0, NULL, false);");
  }
  for (const std::string& c : commands) DispatchCommand(p->current, p, c.c_str());
  StartClocks();  // as the script's first wait would: the pictures show
  SceneGuard guard;
  return FamilyList(kSceneFamily).entries.size() > commands.size() / 2;
}

std::string g_folder;

// The game goes on between two saves: a variable and an object's place.
void GoOn() {
  static int step = 0;
  ++step;
  SetVariableNumber("$step", step);
  SceneGuard guard;
  if (SceneObject* o = FindObjectAnyRoot("o1")) {
    o->x = 8 * (1 + step % 50);
    InvalidateSceneObject(*o);
  }
}

// The game goes on so far that every file of the slot changes: the
// variables, the scene (and what the thumbnail shows of it), the backlog
// and the script state.
void GoOnEverywhere() {
  static int step = 0;
  ++step;
  GoOn();
  BacklogCharacter(static_cast<uint16_t>('a' + step % 26));
  BacklogLineEnd();
  DefaultFontRecord font = GetDefaultFont();
  font.size = 20 + step % 8;
  SetDefaultFont(font);
  // What the screen shows changed too (the bench draws no frames itself).
  FrameView frame = AcquireFrame();
  if (frame.pixels) frame.pixels[0] = 0xFF000000u | static_cast<uint32_t>(step);
  ReleaseFrame();
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  char name[] = "/tmp/vm-slots-bench-XXXXXX";
  g_folder = mkdtemp(name) ? name : "/tmp";
  SetSaveFolder(g_folder);
  SetScriptFileReader(&ReadBenchScript);
  // The engine's own hosts: processes own their objects, a capture draws the scene.
  InstallEngineHosts(DefaultEngineHosts());
  InstallCommandHandlers(&CommandHandlers());
  ConnectConfigToScripts();
  SetEngineState(kStateRunning);
}

void SaveScene(benchmark::State& state) {
  Setup();
  if (!BuildScene()) return state.SkipWithError("the scene could not be built");
  for (auto _ : state) {
    state.PauseTiming();
    GoOn();
    state.ResumeTiming();
    if (!SaveSlot(1)) return state.SkipWithError(("the save failed: " + LastSlotError()).c_str());
  }
}

void SaveSceneEveryFileChanged(benchmark::State& state) {
  Setup();
  if (!BuildScene()) return state.SkipWithError("the scene could not be built");
  for (auto _ : state) {
    state.PauseTiming();
    GoOnEverywhere();
    state.ResumeTiming();
    if (!SaveSlot(1)) return state.SkipWithError(("the save failed: " + LastSlotError()).c_str());
  }
}

// The same contents' bytes, wrapped and written as one file.
std::vector<uint8_t> OneFileBytes() {
  std::vector<uint8_t> all;
  for (const char* name : {"script.vmf", "frames.vmf", "bklg.vmf", "val.vmf", "thum.vmf"}) {
    auto content = ReadEngineFile(g_folder + "/0001/" + name);
    if (!content) return {};
    all.insert(all.end(), content->begin(), content->end());
  }
  return all;
}

void WriteOneFile(benchmark::State& state) {
  Setup();
  const std::vector<uint8_t> all = OneFileBytes();
  if (all.empty()) return state.SkipWithError("run the save first");
  for (auto _ : state) {
    if (!WriteEngineFile(g_folder + "/one.vmf", all)) return state.SkipWithError("the write failed");
  }
}

void LoadScene(benchmark::State& state) {
  Setup();
  if (!BuildScene() || !SaveSlot(2)) return state.SkipWithError("the slot could not be saved");
  for (auto _ : state) {
    if (LoadSlot(2, false) != LoadOutcome::kLoaded) return state.SkipWithError("the load failed");
    state.PauseTiming();
    SetEngineState(kStateRunning);
    state.ResumeTiming();
  }
  StopAllProcesses();
}

}  // namespace
}  // namespace vm

int main(int argc, char** argv) {
  using namespace vm;
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("slots/save_60_objects", SaveScene)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("slots/save_60_objects_every_file_changed", SaveSceneEveryFileChanged)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("peer/wrap_and_write_once", WriteOneFile)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("slots/load_60_objects", LoadScene)->Unit(benchmark::kMicrosecond);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratio from alternating batches of the save and its peer, so that
  // the shared disk's and machine's drift lands on both.
  Setup();
  bool saved = BuildScene() && SaveSlot(1);
  const std::vector<uint8_t> all = saved ? OneFileBytes() : std::vector<uint8_t>();
  if (saved && !all.empty()) {
    std::printf("\na slot of 60 objects against the same bytes wrapped and written as one file\n");
    Interleaved::PrintCost("save vs one write (interleaved)",
                           Interleaved::Run([&] {
                                              GoOn();
                                              saved = SaveSlot(1) && saved;
                                            },
                                            [&] { saved = WriteEngineFile(g_folder + "/one.vmf", all) && saved; }),
                           2.0);
    Interleaved::PrintCost("save, every file changed, vs one write (interleaved)",
                           Interleaved::Run([&] {
                                              GoOnEverywhere();
                                              saved = SaveSlot(1) && saved;
                                            },
                                            [&] { saved = WriteEngineFile(g_folder + "/one.vmf", all) && saved; }),
                           2.0);
    if (!saved) std::printf("a save or a write failed during the comparison: %s\n", LastSlotError().c_str());
  }
  reporter.PrintTime("load without the fades", "slots/load_60_objects", 100000);
  fs::remove_all(g_folder);
  benchmark::Shutdown();
  return 0;
}
