// Saving a slot of a 60-object scene (pictures decoded from PNG files,
// four long texts revealed part-way, a looping music and an effect sound,
// running moves, fades, zooms and rotations) and loading it back without the loading picture's fixed fades, beside
// wrapping and writing the same bytes as one file. The goals: a save costs
// at most twice the single write, a load at most 100 ms. Each save finds
// the game gone on since the one before (a variable and an object's place
// changed), as a player saving again would: the files that change are
// written, those that would not are left as they stand; a second save
// finds every file changed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/config_wiring.h"
#include "app/engine_hosts.h"
#include "commands/command_table.h"
#include "core/engine_state.h"
#include "ratio_reporter.h"
#include <unistd.h>

#include "core/sync.h"
#include "core/system_settings.h"
#include "render/frame.h"
#include "render/png_write.h"
#include "scene/scene_sound.h"
#include "scene/scene_text.h"
#include "sound/sound_system.h"
#include "sound/sound_test_util.h"
#include "text/glyph_cache.h"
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

constexpr int kTexts = 4;
// The characters a whole text shows: eight lines of 79 (the blanks take
// no cell); the reveal stops at the click wait after the fourth.
constexpr int kTextLength = 8 * 79;
constexpr int kShownAtWait = 4 * 79;

// Four long texts; each stops at a click wait well into it, the rest
// still to come.
std::string BenchScript() {
  std::string s = "// the bench\r\nchapter main\r\n{\r\n";
  s += " WaitKey();\r\n";
  for (int t = 0; t < kTexts; ++t) {
    s += "<PRE story" + std::to_string(t) + ">\r\n[text" + std::to_string(t) + "]";
    for (int line = 0; line < 8; ++line) {
      s += "Line " + std::to_string(line) + " of the story number " + std::to_string(t) +
           ", long enough to wrap across the window more than once before it ends.";
      if (line == 3) s += "<K>";
      s += "\r\n";
    }
    s += "</PRE>\r\n";
  }
  s += "}\r\n";
  return s;
}

bool ReadBenchScript(const char*, std::vector<char>* out) {
  const std::string s = BenchScript();
  out->assign(s.begin(), s.end());
  return true;
}

// What the scene holds: pictures, texts (and how far they show), sounds.
struct SceneCount {
  int objects = 0, texts = 0, revealed = 0, part_way = 0, sounds = 0;
};
SceneCount CountScene() {
  SceneCount n;
  SceneGuard guard;
  n.objects = static_cast<int>(FamilyList(kSceneFamily).entries.size());
  for (int t = 0; t < kTexts; ++t) {
    const SceneObject* o = FindObjectAnyRoot(("text" + std::to_string(t)).c_str());
    if (!o) continue;
    ++n.texts;
    n.revealed += std::max(0, RevealedCharacters(*o));
    const int32_t shown = RevealedCharacters(*o);
    if (shown > 0 && shown < kTextLength) ++n.part_way;
  }
  for (const char* name : {"bgm", "rain"}) {
    const SceneObject* o = FindObjectAnyRoot(name);
    if (o && ObjectSound(*o)) ++n.sounds;
  }
  return n;
}

// The scene: a background, 53 pictures from the game's PNG files (a third
// moving, a third fading, the rest zooming or rotating), four text windows
// and two sounds, made by their commands in the process of the script,
// then drawn a while so that the texts reveal up to their click waits.
bool BuildScene() {
  StopAllProcesses();
  ResetSceneTree();
  ScriptProcess* p = CreateScriptProcess(kNormalRoot, "bench.txt", "main", nullptr);
  if (!p || !p->current) return false;
  p->running.store(1);  // as the process thread would have it
  std::vector<std::string> commands = {"CreateTexture(\"back\", 0, 0, 0, \"pic/back.png\");"};
  for (int i = 1; i <= 53; ++i) {
    const std::string name = "o" + std::to_string(i);
    commands.push_back("CreateTexture(\"" + name + "\", " + std::to_string(i) + ", " + std::to_string(i * 10) + ", " +
                       std::to_string(i * 7) + ", \"pic/p" + std::to_string(i % 8) + ".png\");");
    if (i % 4 == 0) commands.push_back("Move(\"" + name + "\", 40000, 400, 300, NULL, false);");
    if (i % 4 == 1) commands.push_back("Fade(\"" + name + "\", 40000, 0, NULL, false);");
    if (i % 4 == 2) commands.push_back("Zoom(\"" + name + "\", 40000, 2000, 2000, NULL, false);");
    if (i % 4 == 3) commands.push_back("Rotate(\"" + name + "\", 40000, 0, 0, 360, NULL, false);");
  }
  // The player's fastest text speed: the reveal reaches the click waits in
  // a few frames, not in seconds.
  commands.push_back("SetBaseTextInterval(0);");
  for (int t = 0; t < kTexts; ++t)
    commands.push_back("LoadText(\"bench.txt\", \"story" + std::to_string(t) + "\", 700, 300);");
  commands.push_back("CreateSound(\"bgm\", BGM, \"bgm/theme.wav\");");
  commands.push_back("SetLoop(\"bgm\", TRUE);");
  commands.push_back("Request(\"bgm\", Play);");
  commands.push_back("CreateSound(\"rain\", SE, \"se/rain.wav\");");
  commands.push_back("Request(\"rain\", Play);");
  for (const std::string& c : commands) DispatchCommand(p->current, p, c.c_str());
  StartClocks();  // as the script's first wait would: the pictures show
  // The frames the render thread would draw until the texts stand at
  // their click waits (or, at worst, a few seconds).
  for (int frame = 0; frame < 1500 && CountScene().revealed < kTexts * kShownAtWait; ++frame) {
    {
      SceneGuard guard;
      UpdateAllObjects();
      DrawAllObjects();
    }
    SleepMs(2);
  }
  return true;
}

// Fails the benchmark when the scene lacks any of its kinds: a save of a
// half-built scene measures nothing.
bool CheckScene(benchmark::State& state) {
  const SceneCount n = CountScene();
  state.counters["objects"] = n.objects;
  state.counters["revealed"] = n.revealed;
  if (n.objects < 60 || n.texts < kTexts || n.part_way < kTexts || n.revealed == 0 || n.sounds < 2) {
    const std::string why = "the scene is incomplete: " + std::to_string(n.objects) + " objects, " +
                            std::to_string(n.texts) + " texts (" + std::to_string(n.part_way) + " shown part-way) showing " + std::to_string(n.revealed) +
                            " characters, " + std::to_string(n.sounds) + " sounds";
    state.SkipWithError(why.c_str());
    return false;
  }
  return true;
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

// The game's files, made at start-up: eight 120 x 90 pictures and a
// background (opaque and with alpha), a music and an effect sound.
bool WriteGameFiles() {
  fs::create_directories(g_folder + "/pic");
  fs::create_directories(g_folder + "/bgm");
  fs::create_directories(g_folder + "/se");
  std::vector<uint32_t> back(800 * 600);
  for (size_t i = 0; i < back.size(); ++i) back[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  bool ok = WritePng(g_folder + "/pic/back.png", back.data(), 800, 600, false, nullptr);
  for (int k = 0; k < 8; ++k) {
    std::vector<uint32_t> px(120 * 90);
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = (static_cast<uint32_t>(0x40 + (i % 120) + k * 16) << 24) | static_cast<uint32_t>(i * 40503u * (k + 1));
    ok = WritePng(g_folder + "/pic/p" + std::to_string(k) + ".png", px.data(), 120, 90, k % 2 == 1, nullptr) && ok;
  }
  sound_test::WriteBytes(g_folder + "/bgm/theme.wav",
                         sound_test::Wave(sound_test::Tone(3000, 220, 22050, 2), 2, 22050, 16));
  sound_test::WriteBytes(g_folder + "/se/rain.wav", sound_test::Wave(sound_test::Tone(2000, 440), 1, 44100, 16));
  return ok;
}

bool g_files = false;

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  char name[] = "/tmp/vm-slots-bench-XXXXXX";
  g_folder = mkdtemp(name) ? name : "/tmp";
  // The game folder is the working folder, as the engine runs it.
  g_files = WriteGameFiles() && ::chdir(g_folder.c_str()) == 0;
  fs::create_directories(g_folder + "/save");
  SetSaveFolder(g_folder + "/save");
  SetScriptFileReader(&ReadBenchScript);
  // The engine's own hosts: processes own their objects, a capture draws the scene.
  InstallEngineHosts(DefaultEngineHosts());
  InstallCommandHandlers(&CommandHandlers());
  ConnectConfigToScripts();
  InitSystemSettings();
  StartTextFonts();
  StartSoundSystem();  // without an audio device: the silent mixer that keeps time
  SetEngineState(kStateRunning);
}

// Saves the scene again and again, the game going on between two saves as
// `go_on` moves it (untimed).
void SaveAfter(benchmark::State& state, void (*go_on)()) {
  Setup();
  if (!g_files) return state.SkipWithError("the game's files could not be written");
  if (!BuildScene()) return state.SkipWithError("the scene could not be built");
  if (!CheckScene(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    go_on();
    state.ResumeTiming();
    if (!SaveSlot(1)) return state.SkipWithError(("the save failed: " + LastSlotError()).c_str());
  }
}

void SaveScene(benchmark::State& state) { SaveAfter(state, &GoOn); }
void SaveSceneEveryFileChanged(benchmark::State& state) { SaveAfter(state, &GoOnEverywhere); }

// The same contents' bytes, wrapped and written as one file: the slot's
// members and the pictures it wrote into "images" (the texts' drawn
// pictures are megabytes before they are packed, as much a part of the
// save as the records).
std::vector<uint8_t> OneFileBytes() {
  std::vector<uint8_t> all;
  for (const char* name : {"script.vmf", "frames.vmf", "bklg.vmf", "val.vmf", "thum.vmf"}) {
    auto content = ReadEngineFile(SlotFolder(1) + "/" + name);
    if (!content) return {};
    all.insert(all.end(), content->begin(), content->end());
  }
  for (const auto& item : fs::directory_iterator(g_folder + "/save/images")) {
    const std::string name = item.path().filename().string();
    if (name.size() < 9 || name.compare(name.size() - 9, 9, "_0001.vmf") != 0) continue;
    auto content = ReadEngineFile(item.path().string());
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
  if (!BuildScene()) return state.SkipWithError("the scene could not be built");
  if (!CheckScene(state)) return;
  if (!SaveSlot(2)) return state.SkipWithError("the slot could not be saved");
  for (auto _ : state) {
    if (LoadSlot(2, false) != LoadOutcome::kLoaded) return state.SkipWithError("the load failed");
    state.PauseTiming();
    SetEngineState(kStateRunning);
    state.ResumeTiming();
  }
  // What came back: the same kinds as were saved.
  CheckScene(state);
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
    const SceneCount n = CountScene();
    uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(SlotFolder(1)))
      if (e.is_regular_file()) bytes += e.file_size();
    for (const auto& e : fs::directory_iterator(g_folder + "/save/images"))
      if (e.is_regular_file() && e.path().filename().string().find("_0001.vmf") != std::string::npos)
        bytes += e.file_size();
    std::printf("\nthe scene: %d objects, %d texts showing %d characters, %d sounds; the slot: %ju bytes in its files, "
                "%zu bytes as one (its pictures in images/ included)\n",
                n.objects, n.texts, n.revealed, n.sounds, bytes, all.size());
    std::printf("a slot of 60 objects against the same bytes wrapped and written as one file\n");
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
  StopAllProcesses();
  StopSoundSystem();
  fs::remove_all(g_folder);
  benchmark::Shutdown();
  return 0;
}
