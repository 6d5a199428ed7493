// The game's settings from ./system/System.ini: the process-wide record that
// ConfigLoad fills at every (re)start, the save folder, the script names,
// the default font, the sound and voice settings and VoiceEnabled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_ini.h"
#include "res/path_settings.h"

namespace vm {

inline constexpr char kSystemIniPath[] = "./system/System.ini";
// Used when the product names do not give a folder under the user's data
// folder; relative to the game folder.
inline constexpr char kLocalSaveFolder[] = "./save";
// Engine paths are at most 259 bytes; the longest file name under the save
// folder ("/images/" + a 23-byte picture name) takes 31 of them.
inline constexpr size_t kMaxSaveFolderLength = 259 - 31;

// Buffer sizes of the lookups (a value must be shorter than its buffer).
inline constexpr size_t kIniPathBuffer = 260;
inline constexpr size_t kIniNameBuffer = 256;
inline constexpr size_t kIniColorBuffer = 64;
inline constexpr size_t kIniWindowColorBuffer = 16;
inline constexpr size_t kIniSaveFlagBuffer = 16;
inline constexpr size_t kIniMenuFlagBuffer = 260;

// Section names as they appear in the file (CP932).
namespace ini_section {
inline constexpr char kProduct[] = "\x83\x76\x83\x8d\x83\x5f\x83\x4e\x83\x67";          // プロダクト
inline constexpr char kSave[] = "\x83\x5a\x81\x5b\x83\x75";                              // セーブ
inline constexpr char kScript[] = "\x83\x58\x83\x4e\x83\x8a\x83\x76\x83\x67";           // スクリプト
inline constexpr char kFont[] = "\x83\x74\x83\x48\x83\x93\x83\x67";                     // フォント
inline constexpr char kSound[] = "\x83\x54\x83\x45\x83\x93\x83\x68";                    // サウンド
inline constexpr char kVoice[] = "\x83\x7b\x83\x43\x83\x58";                            // ボイス
inline constexpr char kText[] = "\x83\x65\x83\x4c\x83\x58\x83\x67";                     // テキスト
inline constexpr char kIcon[] = "\x83\x41\x83\x43\x83\x52\x83\x93";                     // アイコン
inline constexpr char kBacklog[] = "\x83\x6f\x83\x62\x83\x4e\x83\x8d\x83\x4f";          // バックログ
inline constexpr char kWindow[] = "\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45";           // ウィンドウ
inline constexpr char kMenu[] = "\x83\x81\x83\x6a\x83\x85\x81\x5b";                     // メニュー
}  // namespace ini_section

// "ＭＳ Ｐゴシック" in CP932.
inline constexpr char kDefaultFontFace[] = "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";
inline constexpr int32_t kDefaultVolume = 1000;
inline constexpr int32_t kMaxVolume = 1000;

// The scripts the engine starts by itself. Empty names do nothing.
struct ConfigScripts {
  std::string start;  // kept over a reset of a running game
  std::string menu, save, load, config, back, close, reset;
};

// The [フォント] values, also handed to the text subsystem's default font.
struct DefaultFontSettings {
  std::string face = kDefaultFontFace;  // CP932
  int32_t size = 16;
  int32_t weight = 400;
  uint32_t fill = 0xFFFFFF;  // 0xRRGGBB
  uint32_t outline = 0;
};

// What the mixer starts with: the switches and volumes as the global
// variables hold them after ConfigLoad (volumes clamped to 0..1000), and the
// ini defaults.
struct SoundSettings {
  bool bgm = true, se = true, voice = true;
  int32_t bgm_volume = kDefaultVolume, se_volume = kDefaultVolume, voice_volume = kDefaultVolume;
  int32_t bgm_default = kDefaultVolume, se_default = kDefaultVolume, voice_default = kDefaultVolume;
};

struct VoiceSettings {
  std::string all_name;          // the characters that have voices, any separators
  std::string path = "voice/";   // folder of the voice files
  std::string enable_list;       // the characters whose voices are on
  int32_t enable_another = 1;    // voices of characters not in all_name
};

struct ConfigRecord {
  std::string bland, name, version;
  std::string save_folder;  // CP932, no trailing separator
  bool save_enabled = true;
  ConfigScripts scripts;
  DefaultFontSettings font;
  SoundSettings sound;
  VoiceSettings voice;
};

// The two halves of reading the settings at a (re)start (ConfigLoad,
// app/config_load.h, runs them around the common save data, which needs the
// save folder and feeds the variables of the second half).
struct ConfigLoadState {
  std::optional<std::string> file;  // the text of System.ini; none: every default
  ConfigRecord record;
};
// The file, the product and save switch, and the save folder (published to
// the file layer and stored in #SYSTEM_save_path when the variable store is
// there).
ConfigLoadState ConfigReadSaveFolder();
// With the variable store installed and the common data loaded: the save
// path again, the script names (each but "start" must open, else it stays
// empty), the default font, the sound and the voice variables; then the
// record becomes the current one.
void ConfigReadRest(ConfigLoadState& state);

// Reads ./system/System.ini whole through the file layer (an archive copy
// first, a wrapped file unwrapped). Null when it cannot be read. The other
// consumers of the file read it through here too.
std::optional<std::string> ReadSystemIni();

// The keys that other subsystems read for themselves at their own start,
// each with its buffer size and default. `ini` is the text ReadSystemIni
// gave, or null when there is none.
struct TextLayoutSettings {      // [テキスト]
  int32_t margin_line = 0;       // extra pixels after each character
  int32_t margin_row = 16;       // minimum line pitch
  std::string bad_start;         // characters that must not begin a line
  std::string bad_end;           // characters that must not end a line
  int32_t ruby_rate = 0;         // ruby size in percent
};
TextLayoutSettings ReadTextLayoutSettings(const char* ini);

struct ClickWaitIconSettings {   // [アイコン]
  std::optional<ImageSeries> line;
  std::optional<ImageSeries> page;
};
ClickWaitIconSettings ReadClickWaitIconSettings(const char* ini);

struct BacklogSettings {         // [バックログ]
  std::string script;
  std::optional<ImageSeries> icon_voice;
};
BacklogSettings ReadBacklogSettings(const char* ini);

struct WindowSettings {          // [ウィンドウ]
  std::string title;             // CP932; the engine's title text when missing
  uint32_t bgcolor = 0;          // 0xRRGGBB
};
WindowSettings ReadWindowSettings(const char* ini);

// [メニュー] enable: the built-in menu panel, off unless TRUE.
bool ReadMenuPanelEnabled(const char* ini);

// A snapshot of the record; safe from any thread.
ConfigRecord CurrentConfig();
// The script configured under a key of the script section ("start",
// "menu", "save", "load", "config", "back", "close", "reset"); empty when
// none.
std::string ConfiguredScriptName(const char* key);
// The save folder itself is the file layer's (SaveFolder, res/path_settings.h).
bool SaveEnabled();

// Whether the voice of a character plays: a character listed in all_name
// plays only when it is also in the enable list; any other character plays
// when enable_another is non-zero. An empty name counts as unlisted.
bool VoiceEnabled(std::string_view character);

// For the system-variable handler (#SYSTEM_voice_enable_list, at most 255
// bytes kept, and #SYSTEM_voice_enable_another).
void SetVoiceEnableList(std::string_view names);
void SetVoiceEnableAnother(int32_t value);

// Test support: back to the record of a fresh process.
void ResetConfigForTests();

}  // namespace vm
