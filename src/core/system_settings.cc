// The settings record and its defaults.
#include "core/system_settings.h"

#include "core/speed.h"

namespace vm {

SystemSettings& Settings() {
  // Built on the first call; C++ guarantees that threads racing to that call wait for one
  // construction and get the same record.
  static SystemSettings settings;
  return settings;
}

void InitSystemSettings() {
  SetSystemSettingDefaults(Settings());
}

// Each store is atomic by itself but no lock spans them, so a concurrent reader can see some
// fields reset and others still old.
void SetSystemSettingDefaults(SystemSettings& s) {
  s.play_speed_index = kPlaySpeedDefault;
  s.skip = 0;
  s.auto_text = 0;
  s.text_erase = 0;
  s.text_erase_lock = 0;
  s.skip_lock = 0;
  s.keep_skip = 0;
  s.skip_absolute = 0;
  s.sound_bgm = 1;
  s.sound_se = 1;
  s.sound_voice = 1;
  s.volume_bgm = kVolumeMax;
  s.volume_se = kVolumeMax;
  s.volume_voice = kVolumeMax;
  // A factor, not the script's number: 500 x 0.001 = 0.5.
  s.text_speed = 0.5;
  s.text_interval = 30;
  s.auto_wait_per_character = 100;
  s.auto_text_break_voice = 0;
  s.click_break_voice = 0;
  s.voice_enable_another = 1;
  s.save_last_select = 0;
  s.show_cursor = 0;
  s.break_play_movie = 0;
  s.low_thread_priority = 0;
  s.video_aspect_fixed = 0;
  s.save_lock = 0;
  s.load_lock = 0;
  s.full_screen = 0;
  s.voice_enable_list.Set("");
  s.last_text.Set("");
}

}  // namespace vm
