// The subsystems of this build, wired into the start-up, restart and
// shutdown chains.
#include <cstdio>
#include <string>

#include "app/cursor_watcher.h"
#include "app/engine.h"
#include "app/speed.h"
#include "scene/scene_system.h"
#include "script/process.h"
#include "script/process_hooks.h"
#include "script/system_settings.h"
#include "script/variables.h"
#include "text/glyph_cache.h"

namespace vm {
namespace {

// Until the settings are part of this build, the start script is the
// "start" key of the script section of system/System.ini, read here.
std::string StartKeyOfSystemIni() {
  std::FILE* f = std::fopen("./system/System.ini", "rb");
  if (!f) return {};
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  const std::string section = "[\x83\x58\x83\x4e\x83\x8a\x83\x76\x83\x67]";  // [スクリプト]
  size_t at = text.find(section);
  if (at == std::string::npos) return {};
  at = text.find("\nstart=", at);
  if (at == std::string::npos) return {};
  at += 7;
  size_t end = text.find_first_of("\r\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool StartGameScript(bool first_start) {
  std::string start = hook::SystemScriptName("start");
  if (start.empty()) start = StartKeyOfSystemIni();
  return StartMainScript(start.c_str(), first_start);
}

// The speed factor follows the play speed and skip mode of the settings.
void SpeedFromSettings(int* play_speed_index, bool* skip_mode) {
  *play_speed_index = Settings().play_speed_index.load();
  *skip_mode = Settings().skip.load() != 0;
}

// The cursor hides only while the menu is allowed and the show-cursor
// setting is off.
bool CursorMayHide() { return MenuAllowed() && Settings().show_cursor.load() == 0; }

}  // namespace

EngineParts DefaultEngineParts() {
  SetSpeedSettingsSource(SpeedFromSettings);
  SetCursorHideAllowedSource(CursorMayHide);
  EngineParts parts;
  parts.clear_glyph_cache = StartTextFonts;
  parts.start_scene_system = StartSceneSystem;
  parts.start_main_script = StartGameScript;
  parts.stop_scene_system = StopSceneSystem;
  parts.stop_all_processes = StopAllProcesses;
  return parts;
}

}  // namespace vm
