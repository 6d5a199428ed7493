// The subsystems of this build, wired into the start-up, restart and
// shutdown chains.
#include "app/engine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/config_load.h"
#include "config/config.h"
#include "config/config_ini.h"
#include "app/config_wiring.h"
#include "app/engine_hosts.h"
#include "core/cursor_watcher.h"
#include "app/input.h"
#include "core/speed.h"
#include "app/window.h"
#include "commands/command_table.h"
#include "render/compose.h"
#include "render/display.h"
#include "render/geometry.h"
#include "render/picture.h"
#include "render/simd_level.h"
#include "res/archive.h"
#include "res/path_settings.h"
#include "save/common_save.h"
#include "save/read_mark.h"
#include "scene/effect.h"
#include "scene/scene_buttons.h"
#include "save/save_folder.h"
#include "scene/scene_system.h"
#include "scene/scene_text.h"
#include "sound/sound_system.h"
#include "script/process.h"
#include "core/system_settings.h"
#include "script/variables.h"
#include "slots/save_slots.h"
#include "sound/sound_system.h"
#include "text/backlog.h"
#include "text/glyph_cache.h"
#include "text/text_layout.h"
#include "text/text_sinks.h"

namespace vm {
namespace {

bool StartGameScript(bool first_start) {
  return StartMainScript(CurrentConfig().scripts.start.c_str(), first_start);
}

// The cursor hides only while the menu is allowed and the show-cursor
// setting is off.
bool CursorMayHide() { return MenuAllowed() && Settings().show_cursor.load() == 0; }

// The archives are mounted once per process; a later engine run in the same
// process (the in-process harness) finds them mounted.
bool MountArchivesOnce() { return MountedArchives().mounted() || MountArchives(); }

// The backlog's replay: one voice at a time, beside the reveal's own.
std::mutex g_replay_mutex;
std::shared_ptr<SoundStream> g_replay;

void StopReplay() {
  std::shared_ptr<SoundStream> old;
  {
    std::lock_guard lock(g_replay_mutex);
    old = std::move(g_replay);
  }
  VoiceRelease(std::move(old));
}

bool PlayReplay(const std::string& file, const std::string& voice_class) {
  StopReplay();
  std::shared_ptr<SoundStream> voice = VoiceLoad(file.c_str(), voice_class.c_str());
  if (!voice) return false;  // a voice that cannot be opened is not replayed
  if (!VoicePlay(voice.get())) {
    VoiceRelease(std::move(voice));
    return false;
  }
  std::lock_guard lock(g_replay_mutex);
  g_replay = std::move(voice);
  return true;
}

// The backlog's script and line rules come from System.ini once per
// process, like its icons.
bool StartBacklog() {
  const std::optional<std::string> ini = ReadSystemIni();
  const char* text = ini ? ini->c_str() : nullptr;
  const BacklogSettings backlog = ReadBacklogSettings(text);
  const TextLayoutSettings layout = ReadTextLayoutSettings(text);
  InitBacklog(backlog.script, layout.bad_start, layout.bad_end);
  // Normal, hover and pressed; a missing series leaves the lines without icons.
  std::vector<PicturePtr> icons;
  if (backlog.icon_voice) {
    LoadImageSeries(*backlog.icon_voice, [&icons](const std::string& name) {
      PicturePtr picture = LoadPicture(name);
      if (!picture) return false;
      icons.push_back(std::move(picture));
      return true;
    });
  }
  SetBacklogIcons(std::move(icons));
  SetBacklogReplayPlayer({PlayReplay, StopReplay});
  return true;
}

void ConnectTheSettingsSources() {
  SetCursorHideAllowedSource(CursorMayHide);
}

// A text's voice lines play through the sound system's voice channel. None
// of these calls waits on another thread, so the reveal may make them under
// the SceneLock.
class SoundVoicePlayer final : public VoicePlayer {
 public:
  bool Play(std::string_view file, std::string_view voice_class) override {
    return PlayVoiceFile(std::string(file).c_str(), std::string(voice_class).c_str());
  }
  void Stop() override { StopVoice(); }
  bool Playing() override { return VoiceIsPlaying(); }
  bool Position(uint64_t* position) override { return VoicePlayingPosition(position); }
  bool PlayFrom(std::string_view file, std::string_view voice_class, uint64_t position) override {
    return PlayVoiceFileFrom(std::string(file).c_str(), std::string(voice_class).c_str(), position);
  }
};

// The text-layout rules and the click-wait icons are read at every start of
// the game, before the scene and its texts run.
bool StartTextDisplay() {
  const std::optional<std::string> ini = ReadSystemIni();
  const char* text = ini ? ini->c_str() : nullptr;
  const TextLayoutSettings layout = ReadTextLayoutSettings(text);
  TextLayoutRules rules;
  rules.margin_line = layout.margin_line;
  rules.margin_row = layout.margin_row;
  rules.bad_start = layout.bad_start;
  rules.bad_end = layout.bad_end;
  rules.ruby_rate = layout.ruby_rate;
  rules.voice_path = CurrentConfig().voice.path;
  SetTextLayoutRules(rules);
  SetVoiceEnabledQuery(VoiceEnabled);
  static SoundVoicePlayer voice_player;
  SetVoicePlayer(&voice_player);
  ClearClickWaitIcons();
  const ClickWaitIconSettings icons = ReadClickWaitIconSettings(text);
  if (icons.line)
    LoadImageSeries(*icons.line, [](const std::string& f) { return AddClickWaitIconPicture(WaitIcon::kLine, f); });
  if (icons.page)
    LoadImageSeries(*icons.page, [](const std::string& f) { return AddClickWaitIconPicture(WaitIcon::kPage, f); });
  return true;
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

// The window's input reaches the scene from the scene's start on.
bool StartSceneWithInput() {
  if (!StartTextDisplay()) return false;
  if (!StartSceneSystem()) return false;
  WindowInputHooks().offer_button_key.store(&OfferKey);
  WindowInputHooks().takes_confirm.store(&TakesConfirm);
  return true;
}

}  // namespace

EngineParts DefaultEngineParts() {
  InstallCommandHandlers(&CommandHandlers());
  ConnectConfigToScripts();
  ConnectTheSettingsSources();
  EngineParts parts;
  parts.hosts = DefaultEngineHosts();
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
    BuildEffectTables();
    return true;
  };
  parts.clear_glyph_cache = StartTextFonts;
  parts.init_backlog = StartBacklog;
  parts.free_backlog_icons = [] {
    SetBacklogReplayPlayer({});
    StopReplay();
    ShutdownBacklog();
  };
  parts.load_config = ConfigLoad;
  parts.start_sound = StartSoundSystem;
  parts.stop_all_sounds = StopSoundSystem;
  parts.start_scene_system = StartSceneWithInput;
  parts.start_main_script = StartGameScript;
  parts.stop_scene_system = StopSceneSystem;
  parts.stop_all_processes = StopAllProcesses;
  parts.load_requested_slot = RunRequestedLoad;
  parts.save_common_data = [] { SaveCommonVariables(); };
  parts.release_save_folder = UnlockSaveFolder;
  return parts;
}

}  // namespace vm
