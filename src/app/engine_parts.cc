// The subsystems of this build, wired into the start-up, restart and
// shutdown chains.
#include "app/engine.h"

#include <atomic>
#include <string>
#include <string_view>

#include "app/config_load.h"
#include "config/config.h"
#include "app/config_wiring.h"
#include "core/cursor_watcher.h"
#include "app/input.h"
#include "core/speed.h"
#include "app/window.h"
#include "commands/command_table.h"
#include "movie/full_window.h"
#include "render/compose.h"
#include "render/display.h"
#include "render/geometry.h"
#include "render/simd_level.h"
#include "res/archive.h"
#include "res/path_settings.h"
#include "save/read_mark.h"
#include "scene/scene_buttons.h"
#include "scene/scene_system.h"
#include "script/process.h"
#include "script/process_hooks.h"
#include "core/system_settings.h"
#include "script/variables.h"
#include "text/glyph_cache.h"

namespace vm {
namespace {

bool StartGameScript(bool first_start) {
  return StartMainScript(CurrentConfig().scripts.start.c_str(), first_start);
}

// The scripts of the script section by their keys.
std::string ConfiguredScript(const char* key) {
  const ConfigScripts scripts = CurrentConfig().scripts;
  const std::string_view k = key ? key : "";
  if (k == "start") return scripts.start;
  if (k == "menu") return scripts.menu;
  if (k == "save") return scripts.save;
  if (k == "load") return scripts.load;
  if (k == "config") return scripts.config;
  if (k == "back") return scripts.back;
  if (k == "close") return scripts.close;
  if (k == "reset") return scripts.reset;
  return {};
}

void MarkBlockRead(const char* file, const char* block, uint32_t position) { MarkRead(file, block, position); }

// The speed factor follows the play speed and skip mode of the settings.
void SpeedFromSettings(int* play_speed_index, bool* skip_mode) {
  *play_speed_index = Settings().play_speed_index.load();
  *skip_mode = Settings().skip.load() != 0;
}

// The cursor hides only while the menu is allowed and the show-cursor
// setting is off.
bool CursorMayHide() { return MenuAllowed() && Settings().show_cursor.load() == 0; }

// The archives are mounted once per process; a later engine run in the same
// process (the in-process harness) finds them mounted.
bool MountArchivesOnce() { return MountedArchives().mounted() || MountArchives(); }

// What the scripts' processes ask of the settings and the common save data;
// hooks registered already (by a subsystem, or a test) stay.
void ConnectProcessesToTheBuild() {
  ProcessHooks hooks = CurrentProcessHooks();
  if (!hooks.system_script_name) hooks.system_script_name = ConfiguredScript;
  if (!hooks.save_folder) hooks.save_folder = SaveFolder;
  if (!hooks.mark_read) hooks.mark_read = MarkBlockRead;
  if (!hooks.load_read_marks) hooks.load_read_marks = LoadReadMarks;
  if (!hooks.save_read_marks) hooks.save_read_marks = SaveReadMarks;
  if (!hooks.free_read_marks) hooks.free_read_marks = FreeReadMarks;
  // The window's side: the input mode, the cursor record, the press-held flag.
  if (!hooks.set_input_mode) hooks.set_input_mode = SetInputMode;
  if (!hooks.set_cursor_shape) hooks.set_cursor_shape = SetCursorRecord;
  if (!hooks.press_state) hooks.press_state = PressState;
  if (!hooks.prepare_key_wait) hooks.prepare_key_wait = ClearPressState;
  SetProcessHooks(hooks);
  SetSpeedSettingsSource(SpeedFromSettings);
  SetCursorHideAllowedSource(CursorMayHide);
}

// The full-window movie's pause, resume and stop for the window's
// questions.
void ConnectMoviesToTheWindow() {
  InputHooks& input = WindowInputHooks();
  if (!input.movie_playing.load()) input.movie_playing.store(FullWindowMoviePlaying);
  if (!input.movie_interruptible.load()) input.movie_interruptible.store(FullWindowMovieInterruptible);
  if (!input.pause_movie.load()) input.pause_movie.store(PauseFullWindowMovie);
  if (!input.resume_movie.load()) input.resume_movie.store(ResumeFullWindowMovie);
  if (!input.stop_movie.load()) input.stop_movie.store(StopFullWindowMovie);
}

// The window's input handlers run on the main thread, which may ask for the
// pointer's position.
bool OfferKey(int code) {
  int x = 0, y = 0;
  if (Platform* platform = CurrentPlatform()) platform->MousePosition(&x, &y);
  return OfferSceneInput(code, x, y);
}
bool TakesConfirm(int) {
  int x = 0, y = 0;
  if (Platform* platform = CurrentPlatform()) platform->MousePosition(&x, &y);
  return SceneTakesClick(x, y);
}

template <typename Fn>
void FillWindowHook(std::atomic<Fn>& hook, Fn routine) {
  Fn empty = nullptr;
  hook.compare_exchange_strong(empty, routine);
}

bool StartSceneWithInput() {
  if (!StartSceneSystem()) return false;
  FillWindowHook(WindowInputHooks().offer_button_key, &OfferKey);
  FillWindowHook(WindowInputHooks().takes_confirm, &TakesConfirm);
  return true;
}

}  // namespace

EngineParts DefaultEngineParts() {
  InstallCommandHandlers(&CommandHandlers());
  ConnectConfigToScripts();
  ConnectProcessesToTheBuild();
  ConnectMoviesToTheWindow();
  EngineParts parts;
  parts.set_system_defaults = InitSystemSettings;
  parts.mount_archives = MountArchivesOnce;
  parts.create_windows = CreateWindows;
  parts.init_display = DisplayInit;
  parts.release_display = [] {
    RememberWindowState();
    DisplayShutdown();
    ReleaseWindows();
  };
  parts.set_input_mode = SetInputMode;
  parts.build_sine_tables = [] {
    BuildSineTables();
    return true;
  };
  parts.build_blend_tables = [] {
    SelectSimdLevel();
    BuildCompositingTables();
    return true;
  };
  parts.clear_glyph_cache = StartTextFonts;
  parts.load_config = ConfigLoad;
  parts.start_scene_system = StartSceneWithInput;
  parts.start_main_script = StartGameScript;
  parts.stop_scene_system = StopSceneSystem;
  parts.stop_all_processes = StopAllProcesses;
  return parts;
}

}  // namespace vm
