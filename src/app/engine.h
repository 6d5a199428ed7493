// The engine's outermost control: the start-up chain, the main loop on the
// main thread, the (re)start of the game and the shutdown chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/engine_hosts.h"
#include "core/diagnostics.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace vm {

// What the chains call in the other subsystems, in the order they call it.
// A null entry is a subsystem that is not part of this build: its step
// succeeds and does nothing. Every step that can fail returns false.
struct EngineParts {
  // What the lower layers ask of the upper ones, in force for the run.
  EngineHosts hosts;
  // start-up
  void (*set_system_defaults)() = nullptr;     // the system settings' defaults, play speed 3
  bool (*mount_archives)() = nullptr;          // the data archives of the game folder
  bool (*build_sine_tables)() = nullptr;       // 2048-entry sine and cosine tables
  bool (*build_grey_tables)() = nullptr;       // grey-weight products
  bool (*load_control_menu)() = nullptr;       // the control bar's pictures (when enabled)
  bool (*create_windows)() = nullptr;          // CreateWindows (input mode 1 is set first)
  bool (*init_display)() = nullptr;            // DisplayInit
  bool (*build_blend_tables)() = nullptr;      // blending, angle and effect tables
  bool (*clear_glyph_cache)() = nullptr;
  bool (*init_backlog)() = nullptr;
  // (re)start
  bool (*load_config)() = nullptr;             // System.ini
  bool (*start_sound)() = nullptr;
  bool (*load_text_settings)() = nullptr;
  bool (*start_scene_system)() = nullptr;      // with its render thread and input events
  bool (*start_main_script)(bool first_start) = nullptr;  // the start script's main, on its own thread
  void (*load_requested_slot)() = nullptr;     // EngineState 513
  // teardown (restart and shutdown)
  void (*stop_scene_system)() = nullptr;
  void (*stop_all_processes)() = nullptr;      // also stores the read marks
  void (*save_common_data)() = nullptr;        // the global variables, once at the end when a game ran
  void (*release_save_folder)() = nullptr;     // the save-folder lock, last
  void (*stop_all_sounds)() = nullptr;
  void (*release_display)() = nullptr;
  void (*free_control_menu)() = nullptr;
  void (*free_backlog_icons)() = nullptr;
  void (*set_input_mode)(int mode) = nullptr;
};

// The parts of this build (app/engine_parts.cc).
EngineParts DefaultEngineParts();

struct EngineOptions {
  PlatformOptions platform;
  bool virtual_clock = false;                  // headless harness runs
  std::optional<CpuFeatures> cpu_override;     // tests: pretend another processor
  std::string instance_name = "VMS-0001";      // tests use their own
};

// The engine record: one per process.
struct EngineRecord {
  bool engine_up = false;
  int os_version_code = 0;
  bool scripts_started = false;
  bool first_start_done = false;
  // started flags the shutdown chain checks
  bool archives_mounted = false;
  bool windows_created = false;
  bool display_created = false;
  bool scene_started = false;
  bool sound_started = false;
  bool control_menu_loaded = false;
  bool backlog_ready = false;
  InstanceLock instance;

  // The first start-up step clears the record.
  void Clear() {
    instance.Release();
    engine_up = scripts_started = first_start_done = false;
    archives_mounted = windows_created = display_created = false;
    scene_started = sound_started = control_menu_loaded = backlog_ready = false;
    os_version_code = 0;
  }
};

// Runs the whole program on the calling (main) thread: start-up, the main
// loop, shutdown. The platform must outlive the call. Returns the exit code:
// 0 after a normal quit, 1 when start-up or a restart failed (or another copy
// runs).
int RunEngine(Platform& platform, const EngineParts& parts, const EngineOptions& options);

// The record of the running engine (main thread owns it).
EngineRecord& Engine();

}  // namespace vm
