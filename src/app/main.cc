// vmengine: runs the game in GAME_DIR (default: the working folder).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "app/autoplay.h"
#include "app/engine.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "render/compose_kernels.h"
#include "render/simd_level.h"
#include "res/atomic_write.h"
#include "script/script_io.h"
#include "text/glyph_stamp.h"

namespace {

void PrintHelp() {
  std::printf(
      "usage: vmengine [options] [GAME_DIR]\n"
      "\n"
      "Runs the game in GAME_DIR (default: the working folder), which holds\n"
      "system/System.ini, the start script and the data archives.\n"
      "\n"
      "options:\n"
      "  --headless        run without a window or sound device\n"
      "  --answer yes|no   headless: the answer to every question (default no)\n"
      "  --audio-out FILE  headless: write the mixed sound to a WAVE file\n"
      "  --autoplay FILE   headless: play the steps of FILE (settle, shot, key, click,\n"
      "                    rclick, move, wheel, sleep, expect, quit), then quit;\n"
      "                    exit code 3 when a step fails\n"
      "  --frames DIR      autoplay: the folder for the shots (default: the working folder)\n"
      "  --demo            play the demo game that comes with the engine\n"
      "  --verbose         report script and start-up problems on stderr\n"
      "  --version         print the version and the processor features in use\n"
      "  --help            show this help\n");
}

void PrintVersion() {
  vm::CpuFeatures cpu = vm::DetectCpuFeatures();
  std::printf("vmengine %s\n", VMENGINE_VERSION);
  std::printf("cpu: %s%s%s%s%s\n", cpu.x86 ? "x86" : "other", cpu.sse2 ? " sse2" : "", cpu.avx2 ? " avx2" : "",
              cpu.avx512bw ? " avx512bw" : "", cpu.mmx && cpu.sse ? "" : " (no mmx/sse)");
  // What the hot paths chose (VMENGINE_SIMD=scalar|sse2|avx2 caps it).
  const vm::SimdLevel level = vm::SelectSimdLevel();
  // Null when there is no such kernel. Having one is not enough: the line reports it only if the
  // active table really points to it, which a capped level can prevent. The additive entry alone
  // is compared and stands for both modes.
  const vm::kernels::OpaqueKernel wide = vm::kernels::Avx512Opaque(vm::kernels::kAdditive);
  const bool wide_in_use = wide != nullptr && vm::kernels::ActiveKernels().opaque[vm::kernels::kAdditive] == wide;
  std::printf("simd: compositing %s%s, glyphs %s\n", vm::SimdLevelName(level),
              wide_in_use ? " (additive and subtractive avx512bw)" : "", vm::StampLevelName(vm::GlyphStampLevel()));
}

// The demo beside the program in the build tree, or installed under
// share/vmengine next to the bin folder; empty when there is none.
std::string DemoFolder() {
  char exe[4096];
  // readlink writes no terminating zero, so one byte of the buffer is held back for it and n marks
  // where it goes. An error or an empty result means no demo.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = 0;
  const std::filesystem::path folder = std::filesystem::path(exe).parent_path();
  // The build tree is tried first. For a program in /usr/bin the second candidate is
  // /usr/bin/../share/vmengine/demo, which lexically_normal shortens to /usr/share/vmengine/demo.
  for (const std::filesystem::path& demo : {folder / "demo", folder / ".." / "share" / "vmengine" / "demo"}) {
    std::error_code ec;
    // The error_code form does not throw, so a folder that is missing or cannot be read simply
    // counts as no demo.
    if (std::filesystem::is_regular_file(demo / "system" / "System.ini", ec)) return demo.lexically_normal().string();
  }
  return "";
}

// Returns the exit code 2, so that main can report a wrong command line and leave in one
// statement. Failures while preparing the run give 1 instead.
int Usage(const char* what) {
  std::fprintf(stderr, "vmengine: %s\nTry 'vmengine --help'.\n", what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vm::EngineOptions options;
  std::string game_dir;
  std::string autoplay_file;
  std::string frames_dir;
  // Options are handled from left to right. Help and version end the program as soon as they are
  // met, so nothing after them is looked at, while an error before them is reported first.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    } else if (arg == "--version") {
      PrintVersion();
      return 0;
    } else if (arg == "--demo") {
      // The demo fills the same variable as a folder argument, so giving both is refused in either
      // order.
      if (!game_dir.empty()) return Usage("only one game folder may be given");
      game_dir = DemoFolder();
      if (game_dir.empty()) {
        std::fprintf(stderr, "vmengine: the demo game is not installed next to this program\n");
        return 1;
      }
    } else if (arg == "--headless") {
      options.platform.headless = true;
    } else if (arg == "--verbose") {
      options.platform.verbose = true;
    } else if (arg == "--answer") {
      // Options with a value step on to the next argument and take it as it is, even if it starts
      // with a dash: "--frames --verbose" names a folder called --verbose.
      if (++i >= argc) return Usage("--answer needs yes or no");
      std::string a = argv[i];
      if (a == "yes") options.platform.headless_answer = vm::MessageBoxResult::Yes;
      else if (a == "no") options.platform.headless_answer = vm::MessageBoxResult::No;
      else return Usage("--answer needs yes or no");
    } else if (arg == "--audio-out") {
      if (++i >= argc) return Usage("--audio-out needs a file name");
      options.platform.audio_out = argv[i];
    } else if (arg == "--autoplay") {
      if (++i >= argc) return Usage("--autoplay needs a file name");
      autoplay_file = argv[i];
    } else if (arg == "--frames") {
      if (++i >= argc) return Usage("--frames needs a folder");
      frames_dir = argv[i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (game_dir.empty()) {
      game_dir = arg;
    } else {
      return Usage("only one game folder may be given");
    }
  }
  // Checked after the loop, so the options may come in any order. This also guarantees that an
  // autoplay run has the headless platform, which the cast further down relies on.
  if (!autoplay_file.empty() && !options.platform.headless) return Usage("--autoplay needs --headless");
  if (!frames_dir.empty() && autoplay_file.empty()) return Usage("--frames needs --autoplay");
  vm::SetVerbose(options.platform.verbose);

  // Both paths are named from where we were started, before we enter the
  // game folder.
  vm::AutoplayScript autoplay;
  if (!autoplay_file.empty()) {
    std::string error;
    // The steps are read in full before the engine starts, so a file that cannot be loaded ends
    // the program without a run.
    if (!vm::LoadAutoplay(autoplay_file, &autoplay, &error)) {
      std::fprintf(stderr, "vmengine: autoplay %s\n", error.c_str());
      return vm::kAutoplayExitFailure;
    }
    std::error_code ec;
    if (frames_dir.empty()) frames_dir = ".";
    std::filesystem::create_directories(frames_dir, ec);
    // Made absolute because the chdir below would otherwise move a relative folder into the game
    // folder. This call reuses ec, so an error from create_directories is lost here; the
    // is_directory test in the next condition catches that case.
    frames_dir = std::filesystem::absolute(frames_dir, ec).string();
    if (ec || !std::filesystem::is_directory(frames_dir)) {
      std::fprintf(stderr, "vmengine: cannot make the frames folder %s\n", frames_dir.c_str());
      return 1;
    }
  }
  vm::SetScriptVerbose(options.platform.verbose);
  vm::SetFileVerbose(options.platform.verbose);

  // Without a game folder the program stays where it was started.
  if (!game_dir.empty() && ::chdir(game_dir.c_str()) != 0) {
    std::fprintf(stderr, "vmengine: cannot enter the game folder %s: %s\n", game_dir.c_str(), std::strerror(errno));
    return 1;
  }

  std::unique_ptr<vm::Platform> platform;
  if (!options.platform.headless) {
    std::string why;
    platform = vm::CreateSdlPlatform(options.platform, &why);
    if (!platform) {
      std::fprintf(stderr, "vmengine: no display could be opened (%s); running headless\n", why.c_str());
      // The option is changed along with the platform, so that RunEngine, which gets the same
      // options, also knows that the run is headless.
      options.platform.headless = true;
    }
  }
  if (!platform) platform = vm::CreateHeadlessPlatform(options.platform);
  if (autoplay_file.empty()) return vm::RunEngine(*platform, vm::DefaultEngineParts(), options);

  // The driver plays its steps beside the main loop; the virtual clock keeps
  // every run of the same steps the same.
  options.virtual_clock = true;
  // The cast is unchecked. It holds because --autoplay is refused without --headless, so the
  // platform here came from CreateHeadlessPlatform.
  auto& control = static_cast<vm::HeadlessPlatformControl&>(*platform);
  vm::AutoplayDriver driver(control, frames_dir);
  std::atomic<bool> finished{false};
  int driver_code = 0;
  // The thread works on local variables by reference, so it must be joined before main returns.
  // The plain int driver_code is written by the thread and read only after the join, which makes
  // an atomic unnecessary.
  std::thread steps([&] { driver_code = driver.Run(autoplay, finished); });
  int code = vm::RunEngine(*platform, vm::DefaultEngineParts(), options);
  // Set before the join, to let the driver know that the engine has ended while it may still have
  // steps to play.
  finished = true;
  steps.join();
  // The driver's error is printed even when the engine's code wins: engine 1 and driver 3 give
  // exit code 1, engine 0 and driver 3 give 3.
  if (driver_code != 0) std::fprintf(stderr, "vmengine: %s\n", driver.error().c_str());
  // An engine that failed (to start, say) says so with its own code.
  return code != 0 ? code : driver_code;
}
