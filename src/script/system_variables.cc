// The system-variable handler with its 35 suffixes, skip mode, text erase
// and the synchronisation of settings with their global variables.
#include "script/system_variables.h"

#include <algorithm>
#include <cstring>

#include "core/engine_state.h"
#include "script/script_io.h"
#include "core/script_text.h"
#include "core/system_settings.h"
#include "script/variables.h"
#include "render/display.h"
#include "save/common_save.h"
#include "script/script_host.h"

namespace vm {
namespace {

// Carries changes of system variables into the engine's settings and keeps the two in step.
// SystemVariableChanged reads the variable's present value, looks up the name after its
// eight-character prefix in kSuffixes and switches on the index, so this enum and that table must
// keep the same order. Some cases write a corrected value back to the variable; SetVariableNumber
// does not call the handler, so this does not recurse. StartVariableStore does the first match-up,
// in which a stored variable wins over the setting. Saving the globals ends a handled change
// unless a suppressor lives on the thread.
enum Suffix : int {
  kPlaySpeed,
  kSoundBgm,
  kSoundSe,
  kSoundVoice,
  kSoundVolumeBgm,
  kSoundVolumeSe,
  kSoundVolumeVoice,
  kWindowFull,
  kMenuLock,
  kBacklogLock,
  kTextAuto,
  kTextSpeed,
  kTextErase,
  kSptName,
  kSkip,
  kKeepSkip,
  kSkipAbsolute,
  kVoiceEnableList,
  kVoiceEnableAnother,
  kProductCodeSuffix,
  kTextInterval,
  kCurrentPath,
  kAutoWaitPerCharacter,
  kAutoTextBreakVoice,
  kClickBreakVoice,
  kSaveLastSelect,
  kLastText,
  kShowCursor,
  kBreakPlayMovie,
  kLowThreadPriority,
  kTextEraseLock,
  kSkipLock,
  kVideoAspectFixed,
  kSaveLock,
  kLoadLock,
  kSuffixCount
};

// Entry i is the text of enum value i: "skip" is entry 14, as kSkip is 14. A surplus entry does
// not compile, but a lacking one leaves a null pointer at the end that FindSuffix would hand to
// strcmp, so add to both lists at the same place.
constexpr const char* kSuffixes[kSuffixCount] = {
    "play_speed",           "sound_bgm",
    "sound_se",             "sound_voice",
    "sound_volume_bgm",     "sound_volume_se",
    "sound_volume_voice",   "window_full",
    "menu_lock",            "backlog_lock",
    "text_auto",            "text_speed",
    "text_erase",           "spt_name",
    "skip",                 "keep_skip",
    "skip_absolute",        "voice_enable_list",
    "voice_enable_another", "product_code",
    "text_interval",        "current_path",
    "auto_wait_per_character", "auto_text_break_voice",
    "click_break_voice",    "save_last_select",
    "last_text",            "show_cursor",
    "break_play_movie",     "low_thread_priority",
    "text_erase_lock",      "skip_lock",
    "video_aspect_fixed",   "save_lock",
    "load_lock",
};

// Compares whole suffixes with case, so "skip" does not match "skip_lock".
int FindSuffix(const char* suffix) {
  for (int i = 0; i < kSuffixCount; ++i) {
    if (std::strcmp(suffix, kSuffixes[i]) == 0) return i;
  }
  return -1;
}

// A counter rather than a flag, so suppressors can nest; per thread, so a restore on one thread
// does not hold back the saves of another.
thread_local int t_save_suppressed = 0;

}  // namespace

SystemVariableSaveSuppressor::SystemVariableSaveSuppressor() { ++t_save_suppressed; }
SystemVariableSaveSuppressor::~SystemVariableSaveSuppressor() { --t_save_suppressed; }

bool IsSystemVariableName(const char* name) {
  // The prefix is eight characters with its '#' or '$', which is why the handler takes the suffix
  // from name + 8. The bare prefix passes too, with an empty suffix.
  return name && (name[0] == '#' || name[0] == '$') && std::strncmp(name + 1, "SYSTEM_", 7) == 0;
}

void SetSkipMode(int value) {
  // The setting is stored before the event is set, so a thread woken by the event reads the new
  // mode.
  Settings().skip.store(value);
  if (value) SkipEvent().Set();
  bool changed = false;
  {
    // Comparing and writing under one lock keeps another thread from changing the number in
    // between. The scope ends before the settings event is set. When the record cannot be created,
    // the setting still holds and changed stays false.
    VariableStoreLock lock;
    if (VariableRecord* r = lock.FindOrCreate("$SYSTEM_skip")) {
      changed = r->number != value;
      r->SetNumber(value);
    }
  }
  if (changed) SettingsEvent().Set();
}

void SetTextErase(bool requested) {
  // The lock wins over the request: with text_erase_lock at 1, a request for true stores 0 in both
  // the setting and the variable.
  bool on = requested && Settings().text_erase_lock.load() == 0;
  Settings().text_erase.store(on ? 1 : 0);
  SetVariableNumber("$SYSTEM_text_erase", on ? 1 : 0);
  SettingsEvent().Set();
}

void SystemVariableChanged(const char* name) {
  if (!IsSystemVariableName(name)) return;
  VariableValue value;
  // The caller passes only the name; the value is copied out here, so the rest works without
  // holding the store's lock.
  if (!FindVariable(name, &value)) return;
  // Not one of the settings: a game script (the game running) that sets it
  // non-zero asks for the backlog screen, as the backlog command would. The
  // backlog script's own write happens on the system screen and does nothing.
  if (std::strcmp(name + 8, "backlog_enable") == 0) {
    if (value.number != 0 && GetEngineState() == kStateRunning) Host().RequestBacklog();
    return;
  }
  const int suffix = FindSuffix(name + 8);
  if (suffix < 0) return;

  SystemSettings& s = Settings();
  // The flags below test the double itself, so 0.5 switches one on; the numeric settings use the
  // converted integer.
  const double number = value.number;
  const int integer = Truncate(number);
  // The text-valued settings read the text of a string variable only.
  const char* text = value.IsString() ? value.text : "";

  switch (suffix) {
    case kPlaySpeed: {
      int index = std::clamp(integer, kPlaySpeedMin, kPlaySpeedMax);
      s.play_speed_index.store(index);
      // The clamped index goes back to the variable, so a script reads the speed that is in force.
      SetVariableNumber(name, index);
      break;
    }
    case kSoundBgm:
      s.sound_bgm.store(number != 0);
      Host().SoundSettingsChanged();
      break;
    case kSoundSe:
      s.sound_se.store(number != 0);
      Host().SoundSettingsChanged();
      break;
    case kSoundVoice:
      s.sound_voice.store(number != 0);
      Host().SoundSettingsChanged();
      break;
    case kSoundVolumeBgm:
      // Only the setting is clamped; the variable keeps the number the script wrote. The same
      // holds for the other two volumes.
      s.volume_bgm.store(std::clamp(integer, 0, kVolumeMax));
      Host().SoundSettingsChanged();
      break;
    case kSoundVolumeSe:
      s.volume_se.store(std::clamp(integer, 0, kVolumeMax));
      Host().SoundSettingsChanged();
      break;
    case kSoundVolumeVoice:
      s.volume_voice.store(std::clamp(integer, 0, kVolumeMax));
      Host().SoundSettingsChanged();
      break;
    case kWindowFull: {
      int full = s.full_screen.load();
      // The host can only toggle, so it is called just when the wish differs from the present
      // state. Numbers other than 0 and 1 change nothing.
      if ((number == 1 && !full) || (number == 0 && full)) Host().ToggleFullScreen();
      break;
    }
    case kMenuLock:
      // Locking ends skip mode and text erase. The lock has no setting of its own: MenuUnlocked
      // reads the variable.
      if (number != 0) {
        if (s.skip.load()) SetSkipMode(0);
        SetTextErase(false);
      }
      break;
    // Known suffixes without a setting; they still reach the event and the save at the end.
    case kBacklogLock:
    case kSptName:
      break;
    case kTextAuto: {
      double automatic = 0;
      FindVariableNumber("$SYSTEM_text_auto", nullptr, &automatic);
      s.auto_text.store(Truncate(automatic));
      SettingsEvent().Set();
      break;
    }
    case kTextSpeed:
      // The variable counts in thousandths: 50 stores 0.05. StartVariableStore multiplies by 1000
      // for the way back.
      s.text_speed.store(number * 0.001);
      Host().TextSettingsChanged();
      break;
    case kTextErase:
      SetTextErase(number != 0);
      break;
    case kSkip:
      SetSkipMode(integer);
      break;
    case kKeepSkip:
      s.keep_skip.store(number != 0);
      break;
    case kSkipAbsolute:
      s.skip_absolute.store(number != 0);
      break;
    case kVoiceEnableList:
      s.voice_enable_list.Set(text);
      break;
    case kVoiceEnableAnother:
      s.voice_enable_another.store(integer);
      break;
    case kProductCodeSuffix:
      // A mismatch returns at once, so this change neither sets the settings event nor saves the
      // globals.
      if (std::strcmp(text, kProductCode) != 0) {
        RequestQuit();
        return;
      }
      break;
    case kTextInterval:
      s.text_interval.store(integer);
      Host().TextSettingsChanged();
      break;
    case kCurrentPath:
      SetScriptFolderPrefix(text);
      break;
    case kAutoWaitPerCharacter:
      s.auto_wait_per_character.store(integer);
      break;
    case kAutoTextBreakVoice:
      s.auto_text_break_voice.store(integer);
      break;
    case kClickBreakVoice:
      s.click_break_voice.store(integer);
      break;
    case kSaveLastSelect:
      s.save_last_select.store(integer);
      break;
    case kLastText:
      s.last_text.Set(text);
      break;
    case kShowCursor:
      s.show_cursor.store(integer);
      if (integer) Host().RedrawCursor();
      break;
    case kBreakPlayMovie:
      s.break_play_movie.store(integer);
      break;
    case kLowThreadPriority:
      s.low_thread_priority.store(integer);
      // Other numbers are stored, but leave the render priority as it is.
      if (integer == 0 || integer == 1) {
        Host().SetRenderLowPriority(integer == 1);
      }
      break;
    case kTextEraseLock:
      s.text_erase_lock.store(integer);
      // Taking the lock also switches text erase off; releasing it does not switch it on again.
      if (integer) SetTextErase(false);
      break;
    case kSkipLock:
      s.skip_lock.store(integer);
      if (integer) SetSkipMode(0);
      break;
    case kVideoAspectFixed: {
      int old_value = s.video_aspect_fixed.load();
      int new_value = integer;
      // Mode 1 needs an initialised display with hardware interpolation, else it is reported and
      // becomes 0. Modes 2 and 3 pass unchanged, and other numbers become 0.
      if (new_value == 1) {
        if (!DisplayInitialized() || !HardwareInterpolationAvailable()) {
          ReportNoHardwareInterpolation();
          new_value = 0;
        }
      } else if (new_value != 2 && new_value != 3) {
        new_value = 0;
      }
      // Compared with the double, so 2.5 is also written back, as 2.
      if (number != new_value) SetVariableNumber(name, new_value);
      s.video_aspect_fixed.store(new_value);
      VideoAspectChanged(old_value, new_value);
      break;
    }
    case kSaveLock:
      s.save_lock.store(integer);
      break;
    case kLoadLock:
      s.load_lock.store(integer);
      break;
    default:
      break;
  }

  // Waiters reset the settings event themselves before they wait; resetting
  // it here right after setting it could let a waiter that was woken find it
  // clear again and sleep on.
  SettingsEvent().Set();
  if (t_save_suppressed == 0) SaveCommonVariables();
}

bool StartVariableStore(const char* save_folder, const uint8_t* common_block, size_t size) {
  ClearTable(VariableTable::kGlobal);
  // RestoreTable already runs the handler for the restored system variables. If it rejects the
  // block, the table stays empty from the clear above, and the code below fills it from the
  // current settings.
  if (common_block && size > 0) RestoreTable(VariableTable::kGlobal, common_block, size);

  SystemSettings& s = Settings();
  VariableValue v;
  // Each: an existing variable sets the setting, a missing one is created
  // holding the current setting.
  if (FindVariable("#SYSTEM_text_speed", &v)) {
    s.text_speed.store(v.number * 0.001);
  } else {
    SetVariableNumber("#SYSTEM_text_speed", s.text_speed.load() * 1000);
  }
  // Flags are reduced to 0 or 1 on the way into the setting, while sync_integer keeps the whole
  // number.
  auto sync_flag = [&](const char* name, std::atomic<int>& setting) {
    if (FindVariable(name, &v)) {
      setting.store(v.number != 0);
    } else {
      SetVariableNumber(name, setting.load());
    }
  };
  auto sync_integer = [&](const char* name, std::atomic<int>& setting) {
    if (FindVariable(name, &v)) {
      setting.store(Truncate(v.number));
    } else {
      SetVariableNumber(name, setting.load());
    }
  };
  sync_flag("#SYSTEM_keep_skip", s.keep_skip);
  sync_flag("#SYSTEM_skip_absolute", s.skip_absolute);
  if (FindVariable("#SYSTEM_play_speed", &v)) {
    s.play_speed_index.store(std::clamp(Truncate(v.number), kPlaySpeedMin, kPlaySpeedMax));
  } else {
    SetVariableNumber("#SYSTEM_play_speed", s.play_speed_index.load());
  }
  // Written after the restore, so a path held in the common block gives way to the folder of this
  // start.
  SetVariableText("#SYSTEM_save_path", save_folder ? save_folder : "");
  sync_integer("#SYSTEM_auto_wait_per_character", s.auto_wait_per_character);
  sync_integer("#SYSTEM_auto_text_break_voice", s.auto_text_break_voice);
  sync_integer("#SYSTEM_click_break_voice", s.click_break_voice);
  return true;
}

}  // namespace vm
