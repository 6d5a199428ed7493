#include "app/engine.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/diagnostics.h"
#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/lock_table.h"
#include "core/message_box.h"
#include "core/strings.h"
#include "core/sync.h"
#include "core/thread_table.h"
#include "core/window_messages.h"
#include "platform/system.h"
#include "res/disk_path.h"

namespace vm {
namespace {

EngineRecord g_engine;

// Linux is neither of the two Windows families the version code knows.
constexpr int kOsVersionOther = 0xFFFF;

// Brings this copy's window to the front when a later copy knocks.
class KnockListener {
 public:
  explicit KnockListener(Platform& platform) : platform_(platform) {}
  ~KnockListener() { Stop(); }
  // Call after quit was requested: the wait ends at once, so quitting does
  // not wait for a poll to time out.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    g_engine.instance.WakeWaiter();
    thread_.join();
  }
  void Start() {
    // Without a knock socket there is nothing to listen to.
    if (!g_engine.instance.Listening()) return;
    thread_ = std::thread([this] {
      // The long timeout only guards against a lost wake-up.
      while (!QuitRequested() && !stop_.load()) {
        if (g_engine.instance.WaitForKnock(1000) && !QuitRequested() && !stop_.load()) {
          WindowMessage raise;
          raise.type = MessageType::User;
          raise.code = kMsgRaiseWindow;
          platform_.PostMessage(raise);
        }
      }
    });
  }

 private:
  Platform& platform_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

struct Chain {
  Platform& platform;
  const EngineParts& parts;
  const EngineOptions& options;
  KnockListener* knock;
};

bool Step(bool (*step)(), const char* what) {
  if (!step) return true;
  if (step()) return true;
  ReportStartupFailure(std::string("start-up failed: ") + what);
  return false;
}

// Processor check: MMX and SSE pass; otherwise the player is asked whether
// to stop (Yes stops, No goes on). Other processors pass.
bool CheckProcessor(const Chain& c) {
  CpuFeatures cpu = c.options.cpu_override ? *c.options.cpu_override : DetectCpuFeatures();
  if (!cpu.x86 || (cpu.mmx && cpu.sse)) return true;
  MessageBoxResult answer = EngineMessageBox(EngineString(kStringCpuQuestion), EngineString(kStringTitle),
                                             MessageBoxButtons::YesNo, MessageBoxIcon::Exclamation);
  if (answer == MessageBoxResult::Yes) {
    ReportStartupFailure("stopped at the processor question");
    return false;
  }
  return true;
}

// A second copy knocks on the first one's door (which raises its window)
// and stops.
bool CheckSingleInstance(const Chain& c) {
  switch (g_engine.instance.Acquire(c.options.instance_name)) {
    case InstanceLock::Result::Acquired:
      return true;
    case InstanceLock::Result::AlreadyRunning:
      g_engine.instance.NotifyOwner();
      ReportStartupFailure("another copy of the engine is already running; it was brought to the front");
      return false;
    case InstanceLock::Result::Failed:
      break;
  }
  ReportStartupFailure("cannot create the single-instance lock " + g_engine.instance.path());
  return false;
}

bool StartupStep1(const Chain& c) {
  g_engine.Clear();
  if (!CheckProcessor(c)) return false;
  if (!Step(c.parts.mount_archives, "mounting the data archives")) return false;
  g_engine.archives_mounted = c.parts.mount_archives != nullptr;
  if (!CheckSingleInstance(c)) return false;
  if (!CreateLockTable()) {
    ReportStartupFailure("cannot create the lock table");
    return false;
  }
  g_engine.os_version_code = kOsVersionOther;
  ResetGlobalEvents();
  if (c.parts.set_system_defaults) c.parts.set_system_defaults();
  g_engine.engine_up = true;
  // The multimedia timer resolution has no counterpart here: the steady
  // clock already has millisecond resolution.
  return true;
}

// One start-up or restart step and what undoes it. The chains run their
// steps in order until one fails, and undo them in the reverse order; every
// undo checks its own started flag, so a step that never started is passed
// over.
struct StartStep {
  const char* what;  // named in the start-up failure
  bool (*start)(const Chain& c);
  void (*stop)(const Chain& c);  // null: nothing to undo
};

template <size_t N>
bool RunSteps(const StartStep (&steps)[N], const Chain& c) {
  for (const StartStep& step : steps) {
    if (step.start(c)) continue;
    if (LastStartupFailure().empty()) ReportStartupFailure(std::string("start-up failed: ") + step.what);
    return false;
  }
  return true;
}

template <size_t N>
void UndoSteps(const StartStep (&steps)[N], const Chain& c) {
  for (size_t i = N; i-- > 0;) {
    if (steps[i].stop) steps[i].stop(c);
  }
}

// A part of this build: a null part succeeds and does nothing.
bool Run(bool (*part)()) { return !part || part(); }

// The start-up chain, up to EngineState 1.
const StartStep kStartupSteps[] = {
    {"preparing the engine", StartupStep1,
     [](const Chain& c) {
       RequestQuit();
       if (c.knock) c.knock->Stop();
       g_engine.engine_up = false;
       g_engine.instance.Release();
     }},
    {"building the sine tables", [](const Chain& c) { return Run(c.parts.build_sine_tables); }, nullptr},
    {"building the grey-weight tables", [](const Chain& c) { return Run(c.parts.build_grey_tables); }, nullptr},
    // The backlog's icons are prepared last but freed after the control
    // menu's pictures: their undo has its place here.
    {"the backlog icons", [](const Chain&) { return true; },
     [](const Chain& c) {
       if (g_engine.backlog_ready && c.parts.free_backlog_icons) c.parts.free_backlog_icons();
       g_engine.backlog_ready = false;
     }},
    {"loading the control menu",
     [](const Chain& c) {
       if (!Run(c.parts.load_control_menu)) return false;
       g_engine.control_menu_loaded = c.parts.load_control_menu != nullptr;
       return true;
     },
     [](const Chain& c) {
       if (g_engine.control_menu_loaded && c.parts.free_control_menu) c.parts.free_control_menu();
       g_engine.control_menu_loaded = false;
     }},
    {"creating the window",
     [](const Chain& c) {
       if (c.parts.set_input_mode) c.parts.set_input_mode(kInputModeSetup);
       if (c.parts.create_windows) {
         if (!c.parts.create_windows()) return false;
       } else if (!c.platform.CreateMainWindow(Cp932ToUtf8Edge(EngineString(kStringTitle)))) {
         ReportStartupFailure("cannot create the window");
         return false;
       }
       g_engine.windows_created = true;
       return true;
     },
     [](const Chain& c) {
       if (g_engine.windows_created) c.platform.DestroyMainWindow();
       g_engine.windows_created = false;
     }},
    {"creating the display",
     [](const Chain& c) {
       if (!Run(c.parts.init_display)) return false;
       g_engine.display_created = c.parts.init_display != nullptr;
       return true;
     },
     [](const Chain& c) {
       if (g_engine.display_created && c.parts.release_display) c.parts.release_display();
       g_engine.display_created = false;
     }},
    {"building the blending tables", [](const Chain& c) { return Run(c.parts.build_blend_tables); }, nullptr},
    {"preparing the glyph cache", [](const Chain& c) { return Run(c.parts.clear_glyph_cache); }, nullptr},
    {"preparing the backlog",
     [](const Chain& c) {
       if (!Run(c.parts.init_backlog)) return false;
       g_engine.backlog_ready = c.parts.init_backlog != nullptr;
       return true;
     },
     nullptr},
};

bool StartMainScript(const Chain& c) {
  if (!c.parts.start_main_script) return true;
  bool first = !g_engine.first_start_done;
  if (!c.parts.start_main_script(first)) {
    if (LastStartupFailure().empty()) ReportStartupFailure("cannot start the start script");
    return false;
  }
  g_engine.first_start_done = true;
  g_engine.scripts_started = true;
  return true;
}

// The (re)start of the game, up to EngineState 256. The script processes
// have no start of their own (the start script makes the first), but they
// stop after the scene and before the sounds.
const StartStep kGameSteps[] = {
    {"reading system/System.ini", [](const Chain& c) { return Run(c.parts.load_config); }, nullptr},
    {"creating the lock table",
     [](const Chain&) {
       CreateLockTable();
       return true;
     },
     [](const Chain&) {
       if (LockTableCreated()) TearDownThreads();
     }},
    {"starting the sound",
     [](const Chain& c) {
       if (!Run(c.parts.start_sound)) return false;
       g_engine.sound_started = c.parts.start_sound != nullptr;
       return true;
     },
     [](const Chain& c) {
       if (g_engine.sound_started && c.parts.stop_all_sounds) c.parts.stop_all_sounds();
       g_engine.sound_started = false;
     }},
    {"reading the text settings", [](const Chain& c) { return Run(c.parts.load_text_settings); }, nullptr},
    {"the script processes", [](const Chain&) { return true; },
     [](const Chain& c) {
       if (g_engine.scripts_started && c.parts.stop_all_processes) c.parts.stop_all_processes();
       g_engine.scripts_started = false;
     }},
    {"starting the scene",
     [](const Chain& c) {
       if (!Run(c.parts.start_scene_system)) return false;
       g_engine.scene_started = c.parts.start_scene_system != nullptr;
       return true;
     },
     [](const Chain& c) {
       if (g_engine.scene_started && c.parts.stop_scene_system) c.parts.stop_scene_system();
       g_engine.scene_started = false;
     }},
    {"starting the start script", StartMainScript, nullptr},
};

bool StartupChain(const Chain& c) {
  if (!RunSteps(kStartupSteps, c)) return false;
  // A driven run: from here on engine time moves only when the driver says
  // so, and the game's first statement runs at the moment the clock stands
  // still (start-up itself waits out one frame interval).
  if (c.options.virtual_clock) HoldVirtualClock();
  SetEngineState(kStateRestart);
  return true;
}

bool Restart(const Chain& c) {
  int previous = PreviousEngineState();
  if (previous == kStateRunning || previous == kStateSystemScreen) {
    SleepMs(300);
    UndoSteps(kGameSteps, c);
  }
  if (!RunSteps(kGameSteps, c)) return false;
  SetEngineState(kStateRunning);
  return true;
}

// One window message, dispatched under GlobalLock.
void MessageStep(const Chain& c) {
  WindowMessage message;
  if (!c.platform.GetMessage(&message, kInfinite)) return;
  // A posted quit message does not end the loop: only the quit flag does.
  if (message.type == MessageType::Quit || message.type == MessageType::None) return;
  ScopedLock global(kGlobalLock);
  if (!global) return;
  DispatchWindowMessage(message);
}

bool MainLoop(const Chain& c) {
  while (!QuitRequested()) {
    int state = GetEngineState();
    if (state == kStateRestart) {
      if (!Restart(c)) return false;
      continue;
    }
    if (state == kStateLoadRequested && c.parts.load_requested_slot) c.parts.load_requested_slot();
    if (QuitRequested()) break;
    MessageStep(c);
  }
  return true;
}

void ShutdownChain(const Chain& c) {
  // Nobody drives the clock of an engine that ends: its bounded waits must
  // end by themselves.
  ReleaseVirtualClock();
  UndoSteps(kGameSteps, c);
  // However the engine is asked to end (Exit, the window's close button, a
  // signal), the globals the scripts set since the last save are kept; the
  // scripts have stopped, so nothing changes them any more.
  if (g_engine.first_start_done && c.parts.save_common_data) c.parts.save_common_data();
  UndoSteps(kStartupSteps, c);
  // Last: until here this engine may still write to its save folder.
  if (c.parts.release_save_folder) c.parts.release_save_folder();
}

}  // namespace

EngineRecord& Engine() { return g_engine; }

int RunEngine(Platform& platform, const EngineParts& parts, const EngineOptions& options) {
  ClearStartupFailure();
  // Names are trusted again until this run loads a saved game.
  EndDiskPathConfinement();
  InstallEngineHosts(parts.hosts);
  ResetEngineStateAtStartup();
  SetCurrentPlatform(&platform);
  SetMessageBoxThread();
  SetMainLoopWaker([&platform] { platform.PostMessage(WindowMessage{}); });
  if (options.virtual_clock) {
    EnableVirtualClock(true);
    // On a driven clock the engine's threads take turns: one runs while the
    // others wait for it. Handing the turn to a thread on another processor
    // means waking that processor first, thousands of times per second of
    // play (a tour on two processors took twice as long as on one), so the
    // engine started here stays on the processor it started on.
    KeepToCurrentProcessor();
  }

  int exit_code = 1;
  {
    ClockParticipant main_thread;
    KnockListener knock(platform);
    Chain chain{platform, parts, options, &knock};
    if (StartupChain(chain)) {
      knock.Start();
      if (MainLoop(chain)) exit_code = 0;
    }
    ShutdownChain(chain);
  }

  EndDiskPathConfinement();
  SetMainLoopWaker(nullptr);
  SetCurrentPlatform(nullptr);
  InstallEngineHosts(EngineHosts{});
  if (options.virtual_clock) EnableVirtualClock(false);
  if (exit_code != 0) {
    std::string why = LastStartupFailure();
    if (!why.empty()) {
      std::fprintf(stderr, "vmengine: %s%s\n", why.c_str(), Verbose() ? "" : " (run with --verbose for details)");
    }
  }
  return exit_code;
}

}  // namespace vm
