// The engine's system settings: the live values behind the $SYSTEM_/#SYSTEM_
// variables. Several threads read them (the speed factor, the text reveal,
// the mixer), so every field is atomic; the subsystems that apply a setting
// register a hook that the system-variable handler calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/cp932.h"

namespace vm {

inline constexpr int kPlaySpeedMin = 1;
inline constexpr int kPlaySpeedMax = 12;
inline constexpr int kPlaySpeedDefault = 3;
inline constexpr int kVolumeMax = 1000;
inline constexpr size_t kVoiceEnableListSize = 256;  // 255 bytes + NUL
inline constexpr size_t kLastTextSize = 126;         // 125 bytes + NUL

// A short text setting guarded by its own lock. It holds CP932 text and is
// cut only between characters: a double-byte character that does not fit
// whole is left out, never split.
template <size_t N>
class SettingText {
 public:
  void Set(const char* text);
  // Appends one character (a byte, or lead x 256 + trail), after emptying
  // the text when `fresh`; false when it does not fit. Once one has not
  // fitted no later one is added either (a short character after a refused
  // long one would make a text that was never shown), until it starts afresh.
  bool Append(uint16_t code, bool fresh);
  std::string Get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  char text_[N] = {};
  bool full_ = false;
};

struct SystemSettings {
  std::atomic<int> play_speed_index{kPlaySpeedDefault};  // 1..12
  std::atomic<int> skip{0};                              // skip mode
  std::atomic<int> auto_text{0};                         // auto mode ($SYSTEM_text_auto)
  std::atomic<int> text_erase{0};                        // text window hidden
  std::atomic<int> text_erase_lock{0};
  std::atomic<int> skip_lock{0};
  std::atomic<int> keep_skip{0};
  std::atomic<int> skip_absolute{0};  // skip through unread text too
  std::atomic<int> sound_bgm{1};
  std::atomic<int> sound_se{1};
  std::atomic<int> sound_voice{1};
  std::atomic<int> volume_bgm{kVolumeMax};
  std::atomic<int> volume_se{kVolumeMax};
  std::atomic<int> volume_voice{kVolumeMax};
  std::atomic<double> text_speed{0.5};  // #SYSTEM_text_speed x 0.001
  std::atomic<int> text_interval{30};   // ms per character
  std::atomic<int> auto_wait_per_character{100};
  std::atomic<int> auto_text_break_voice{0};
  std::atomic<int> click_break_voice{0};
  std::atomic<int> voice_enable_another{1};
  std::atomic<int> save_last_select{0};
  std::atomic<int> show_cursor{0};
  std::atomic<int> break_play_movie{0};
  std::atomic<int> low_thread_priority{0};
  std::atomic<int> video_aspect_fixed{0};  // full-screen scaler 0..3
  std::atomic<int> save_lock{0};
  std::atomic<int> load_lock{0};
  // Kept current by the window: 1 while the main window covers the screen.
  std::atomic<int> full_screen{0};
  SettingText<kVoiceEnableListSize> voice_enable_list;
  SettingText<kLastTextSize> last_text;
};

// The one settings record of the process.
SystemSettings& Settings();

// Every field back to its default.
void SetSystemSettingDefaults(SystemSettings& settings);

// Start-up: the defaults.
void InitSystemSettings();


template <size_t N>
void SettingText<N>::Set(const char* text) {
  std::lock_guard lock(mutex_);
  full_ = false;
  size_t i = 0;
  if (text) {
    while (i + 1 < N && text[i]) {
      const bool pair = IsCp932LeadByte(static_cast<uint8_t>(text[i])) && text[i + 1];
      if (pair && i + 2 >= N) break;
      text_[i] = text[i];
      if (pair) {
        text_[i + 1] = text[i + 1];
        ++i;
      }
      ++i;
    }
    full_ = text[i] != 0;  // cut: what follows would not continue it
  }
  text_[i] = 0;
}

template <size_t N>
bool SettingText<N>::Append(uint16_t code, bool fresh) {
  std::lock_guard lock(mutex_);
  if (fresh) {
    text_[0] = 0;
    full_ = false;
  }
  if (code == 0 || full_) return false;
  size_t length = 0;
  while (length < N && text_[length]) ++length;
  const size_t width = code > 0xFF ? 2 : 1;
  if (length + width >= N) {
    full_ = true;
    return false;
  }
  if (width == 2) text_[length++] = static_cast<char>(code >> 8);
  text_[length++] = static_cast<char>(code & 0xFF);
  text_[length] = 0;
  return true;
}

}  // namespace vm
