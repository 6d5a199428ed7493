// The reading of System.ini at a (re)start and the process-wide settings record.
#include "config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

#include "config/config_file.h"
#include "config/config_variables.h"
#include "core/engine_state.h"
#include "core/strings.h"
#include "platform/system.h"
#include "core/cp932.h"
#include "core/diagnostics.h"
#include "res/disk_path.h"

namespace vm {
namespace {

std::mutex g_config_mutex;
ConfigRecord g_config;
std::atomic<ConfigVariableStore*> g_store{nullptr};

constexpr size_t kVoiceListMax = 255;

// A product name becomes one folder level, so it must not be able to climb
// out of the data folder or reach deeper than one level.
bool IsFolderName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (IsCp932LeadByte(c) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (c == '/' || c == '\\' || c < 0x20) return false;
  }
  return true;
}

// The game's own "save" folder, unless the game ships it as a symbolic
// link: the engine would then write wherever the link points. The
// documents folder takes its place, one folder per game.
std::string LocalSaveFolder() {
  struct stat st {};
  if (::lstat("save", &st) != 0 || !S_ISLNK(st.st_mode)) return kLocalSaveFolder;
  char cwd[PATH_MAX];
  std::string game = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("game");
  game = game.substr(game.rfind('/') + 1);
  if (game.empty()) game = "game";
  if (auto documents = DiskPathToCp932(DocumentsFolder())) {
    if (auto name = DiskPathToCp932(game)) {
      const std::string folder = *documents + "/" + *name + "/save";
      if (folder.size() <= kMaxSaveFolderLength) {
        VerboseLine("the game's save folder is a symbolic link and is not used; saving to " + Cp932ToUtf8Edge(folder));
        return folder;
      }
    }
  }
  VerboseLine("the game's save folder is a symbolic link and is not used; nothing can be saved");
  return std::string();
}

std::string ChooseSaveFolder(const std::string& bland, const std::string& name, const std::string& version) {
  if (!IsFolderName(bland) || !IsFolderName(name) || !IsFolderName(version)) return LocalSaveFolder();
  const std::string tail = "/" + bland + "/" + name + "/" + version;
  // A folder too long for the paths of the files under it would make every
  // save fail quietly; it is passed over like one that cannot be made.
  if (auto data = DiskPathToCp932(UserDataFolder())) {
    const std::string folder = *data + tail;
    if (folder.size() <= kMaxSaveFolderLength && MakeFolderTree(folder)) return folder;
  }
  if (auto documents = DiskPathToCp932(DocumentsFolder())) {
    const std::string folder = *documents + tail;
    if (folder.size() <= kMaxSaveFolderLength) return folder;
  }
  return LocalSaveFolder();
}

std::string Text(const char* ini, const char* section, const char* key, size_t buffer, std::string fallback) {
  auto value = IniGetText(ini, section, key, buffer);
  return value ? *value : std::move(fallback);
}

int32_t Number(const char* ini, const char* section, const char* key, int32_t fallback) {
  auto value = IniGetNumber(ini, section, key);
  return value ? *value : fallback;
}

uint32_t Colour(const char* ini, const char* section, const char* key, uint32_t fallback,
                size_t buffer = kIniColorBuffer) {
  auto value = IniGetText(ini, section, key, buffer);
  if (!value) return fallback;
  uint32_t rgb = 0;
  ConfigColorValue(*value, &rgb, nullptr);
  return rgb;
}

// Every write to a variable here is followed by the settings event, so
// that waiting scripts and the mixer see the change.
void SetAndSignal(ConfigVariableStore& store, const char* name, double value) {
  store.SetNumber(name, value);
  SettingsEvent().Set();
}

int32_t Truncate(double value) {
  if (!(value == value)) return 0;  // NaN
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A switch is read when present, else created with 1.
bool ReadSwitch(ConfigVariableStore& store, const char* name) {
  if (auto value = store.FindNumber(name)) return *value != 0;
  SetAndSignal(store, name, 1);
  return true;
}

// The ini value goes into the _default twin; a stored player setting wins
// over it for the volume itself.
int32_t ReadVolume(ConfigVariableStore& store, const char* name, const char* default_name, int32_t ini_value) {
  SetAndSignal(store, default_name, ini_value);
  int32_t volume = ini_value;
  if (auto value = store.FindNumber(name)) {
    volume = Truncate(*value);
  } else {
    SetAndSignal(store, name, ini_value);
  }
  return std::clamp(volume, 0, kMaxVolume);
}

}  // namespace

void SetConfigVariableStore(ConfigVariableStore* store) { g_store.store(store); }
ConfigVariableStore* GetConfigVariableStore() { return g_store.load(); }

std::optional<std::string> ReadSystemIni() { return LoadSettingsFile(kSystemIniPath); }

ConfigLoadState ConfigReadSaveFolder() {
  namespace s = ini_section;
  ConfigLoadState state;
  // The file; a missing one leaves every default.
  state.file = ReadSystemIni();
  const char* ini = state.file ? state.file->c_str() : nullptr;

  ConfigRecord& record = state.record;
  {
    std::lock_guard lock(g_config_mutex);
    record.scripts.start = g_config.scripts.start;  // kept over a reset
  }

  // The product names, and the save switch that the common data needs.
  record.bland = Text(ini, s::kProduct, "bland", kIniNameBuffer, "");
  record.name = Text(ini, s::kProduct, "name", kIniNameBuffer, "");
  record.version = Text(ini, s::kProduct, "version", kIniNameBuffer, "");
  record.save_enabled = IniGetFlag(ini, s::kSave, "enable", kIniSaveFlagBuffer, true);

  // The save folder.
  record.save_folder = ChooseSaveFolder(record.bland, record.name, record.version);
  {
    std::lock_guard lock(g_config_mutex);
    g_config.bland = record.bland;
    g_config.name = record.name;
    g_config.version = record.version;
    g_config.save_enabled = record.save_enabled;
    g_config.save_folder = record.save_folder;
  }
  // The file layer looks for files in the save folder too; the length was
  // checked when the folder was chosen.
  SetSaveFolder(record.save_folder);
  if (ConfigVariableStore* store = GetConfigVariableStore()) store->SetText("#SYSTEM_save_path", record.save_folder);
  return state;
}

void ConfigReadRest(ConfigLoadState& state) {
  namespace s = ini_section;
  const char* ini = state.file ? state.file->c_str() : nullptr;
  ConfigRecord& record = state.record;
  ConfigVariableStore& vars = *GetConfigVariableStore();
  // Loading the common data starts the global table afresh; the save path
  // is rewritten at every start whatever the file held.
  vars.SetText("#SYSTEM_save_path", record.save_folder);

  // The scripts. Each but the start script must open, or its command does
  // nothing.
  if (record.scripts.start.empty()) record.scripts.start = Text(ini, s::kScript, "start", kIniPathBuffer, "");
  struct {
    const char* key;
    std::string ConfigScripts::*field;
  } const kScripts[] = {
      {"menu", &ConfigScripts::menu}, {"save", &ConfigScripts::save},   {"load", &ConfigScripts::load},
      {"config", &ConfigScripts::config}, {"back", &ConfigScripts::back}, {"close", &ConfigScripts::close},
      {"reset", &ConfigScripts::reset},
  };
  for (const auto& entry : kScripts) {
    std::string name = Text(ini, s::kScript, entry.key, kIniPathBuffer, "");
    if (!name.empty() && !SettingsFileOpens(name)) name.clear();
    record.scripts.*entry.field = std::move(name);
  }

  // The default font.
  record.font.face = Text(ini, s::kFont, "face", kIniNameBuffer, kDefaultFontFace);
  record.font.size = Number(ini, s::kFont, "size", 16);
  record.font.weight = Number(ini, s::kFont, "weight", 400);
  record.font.fill = Colour(ini, s::kFont, "inline", 0xFFFFFF);
  record.font.outline = Colour(ini, s::kFont, "outline", 0);

  // The sound variables.
  SoundSettings& sound = record.sound;
  sound.bgm_default = Number(ini, s::kSound, "bgm_volume", kDefaultVolume);
  sound.se_default = Number(ini, s::kSound, "se_volume", kDefaultVolume);
  sound.voice_default = Number(ini, s::kSound, "voice_volume", kDefaultVolume);
  sound.bgm = ReadSwitch(vars, "#SYSTEM_sound_bgm");
  sound.se = ReadSwitch(vars, "#SYSTEM_sound_se");
  sound.voice = ReadSwitch(vars, "#SYSTEM_sound_voice");
  sound.bgm_volume = ReadVolume(vars, "#SYSTEM_sound_volume_bgm", "#SYSTEM_sound_volume_bgm_default", sound.bgm_default);
  sound.se_volume = ReadVolume(vars, "#SYSTEM_sound_volume_se", "#SYSTEM_sound_volume_se_default", sound.se_default);
  sound.voice_volume =
      ReadVolume(vars, "#SYSTEM_sound_volume_voice", "#SYSTEM_sound_volume_voice_default", sound.voice_default);

  // The voice variables.
  VoiceSettings& voice = record.voice;
  voice.all_name = Text(ini, s::kVoice, "all_name", kIniNameBuffer, "");
  voice.path = Text(ini, s::kVoice, "path", kIniNameBuffer, "voice/");
  voice.enable_list = voice.all_name;
  if (auto list = vars.FindText("#SYSTEM_voice_enable_list")) {
    voice.enable_list = list->substr(0, kVoiceListMax);
  } else {
    vars.SetText("#SYSTEM_voice_enable_list", voice.all_name);
  }
  if (auto another = vars.FindNumber("#SYSTEM_voice_enable_another")) {
    voice.enable_another = Truncate(*another);
  } else {
    voice.enable_another = 1;
    vars.SetNumber("#SYSTEM_voice_enable_another", 1);
  }

  std::lock_guard lock(g_config_mutex);
  g_config = record;
}

TextLayoutSettings ReadTextLayoutSettings(const char* ini) {
  namespace s = ini_section;
  TextLayoutSettings text;
  text.margin_line = Number(ini, s::kText, "margin_line", 0);
  text.margin_row = Number(ini, s::kText, "margin_row", 16);
  text.bad_start = Text(ini, s::kText, "bad_start", kIniNameBuffer, "");
  text.bad_end = Text(ini, s::kText, "bad_end", kIniNameBuffer, "");
  text.ruby_rate = Number(ini, s::kText, "ruby_rate", 0);
  return text;
}

namespace {
std::optional<ImageSeries> Series(const char* ini, const char* section, const char* key) {
  const auto value = IniGetText(ini, section, key, kIniPathBuffer);
  return value ? ParseImageSeries(*value) : std::nullopt;
}
}  // namespace

ClickWaitIconSettings ReadClickWaitIconSettings(const char* ini) {
  ClickWaitIconSettings icons;
  icons.line = Series(ini, ini_section::kIcon, "icon_line");
  icons.page = Series(ini, ini_section::kIcon, "icon_page");
  return icons;
}

BacklogSettings ReadBacklogSettings(const char* ini) {
  BacklogSettings backlog;
  backlog.script = Text(ini, ini_section::kBacklog, "script", kIniPathBuffer, "");
  backlog.icon_voice = Series(ini, ini_section::kBacklog, "icon_voice");
  return backlog;
}

WindowSettings ReadWindowSettings(const char* ini) {
  WindowSettings window;
  window.title = Text(ini, ini_section::kWindow, "title", kIniNameBuffer, EngineString(kStringTitle));
  window.bgcolor = Colour(ini, ini_section::kWindow, "bgcolor", 0, kIniWindowColorBuffer);
  return window;
}

bool ReadMenuPanelEnabled(const char* ini) {
  return IniGetFlag(ini, ini_section::kMenu, "enable", kIniMenuFlagBuffer, false);
}

ConfigRecord CurrentConfig() {
  std::lock_guard lock(g_config_mutex);
  return g_config;
}

std::string ConfiguredScriptName(const char* key) {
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

bool SaveEnabled() {
  std::lock_guard lock(g_config_mutex);
  return g_config.save_enabled;
}

bool VoiceEnabled(std::string_view character) {
  std::lock_guard lock(g_config_mutex);
  const VoiceSettings& voice = g_config.voice;
  if (!character.empty() && Cp932Contains(voice.all_name, character)) return Cp932Contains(voice.enable_list, character);
  return voice.enable_another != 0;
}

void SetVoiceEnableList(std::string_view names) {
  std::lock_guard lock(g_config_mutex);
  g_config.voice.enable_list = std::string(names.substr(0, kVoiceListMax));
}

void SetVoiceEnableAnother(int32_t value) {
  std::lock_guard lock(g_config_mutex);
  g_config.voice.enable_another = value;
}

void ResetConfigForTests() {
  std::lock_guard lock(g_config_mutex);
  g_config = ConfigRecord{};
  SetSaveFolder("");
}

}  // namespace vm
