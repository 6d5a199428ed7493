// ConfigLoad over a game folder: save folder, scripts, font, sound and voice
// variables.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/config_load.h"
#include "config/config.h"
#include "core/engine_state.h"
#include "core/strings.h"
#include "config/config_fixture.h"
#include "save/common_save.h"
#include "save/engine_file.h"
#include "text/font.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using testing::FakeVariableStore;

// Writes a System.ini into the temporary game folder, runs ConfigLoad and checks what it leaves
// behind: the config record, the '#SYSTEM_' variables in the fake store, and the folders on disk.
// Tests about remembered settings first plant a common variable file in the save folder that the
// ini's product names lead to, so the two must agree. Some tests load twice or change the voice
// settings afterwards to see what is kept. The last test needs no folder, as it passes ini text
// straight to the individual readers.
class ConfigLoadTest : public testing::GameFolderTest {
 protected:
  std::string Section(const char* name) { return std::string("[") + name + "]"; }

  std::string Product(const std::string& bland, const std::string& name, const std::string& version) {
    return CrLf({Section(ini_section::kProduct), "bland=" + bland, "name=" + name, "version=" + version});
  }

  // Puts a common variable file in place, as a previous run would have.
  void WriteCommonVariables(const std::string& folder, const std::vector<FakeVariableStore::Variable>& vars) {
    std::vector<const FakeVariableStore::Variable*> pointers;
    for (const auto& v : vars) pointers.push_back(&v);
    fs::create_directories(fs::path(folder) / "common");
    // Written in the engine's own file form, with the block layout that the fake store can
    // restore.
    ASSERT_TRUE(WriteEngineFile(folder + "/common/val.vmf", FakeVariableStore::Block(pointers)));
  }

  double Number(const char* name) {
    auto value = store_.FindNumber(name);
    EXPECT_TRUE(value.has_value()) << name;
    // A missing variable is reported by name, and the odd fallback makes the caller's comparison
    // fail as well, without the exception that value() would throw.
    return value.value_or(-12345);
  }
};

TEST_F(ConfigLoadTest, SaveFolderUnderTheDataFolderWhenAllThreeNamesAreSet) {
  WriteIni(Product("Brand", "Game", "1.0"));
  ASSERT_TRUE(ConfigLoad());
  const std::string expected = data_home_ + "/Brand/Game/1.0";
  EXPECT_EQ(SaveFolder(), expected);
  // Scripts see the folder through this variable, so it has to match SaveFolder().
  EXPECT_EQ(store_.FindText("#SYSTEM_save_path"), expected);
  EXPECT_TRUE(fs::is_directory(expected + "/common"));
  EXPECT_TRUE(fs::is_directory(expected + "/images"));
}

TEST_F(ConfigLoadTest, LocalSaveFolderOtherwise) {
  // Each ini lacks a usable product name in its own way: absent, empty, "..", or holding a
  // separator. The last has no product section at all. One unusable part is enough to give up the
  // whole data folder path.
  const std::string cases[] = {
      CrLf({Section(ini_section::kProduct), "bland=Brand", "version=1.0"}),  // no name
      CrLf({Section(ini_section::kProduct), "bland=Brand", "version=1.0", "name="}),
      Product("Brand", "..", "1.0"),       // must not climb out of the data folder
      Product("Brand", "a/b", "1.0"),
      Product("Brand", "a\\b", "1.0"),
      CrLf({Section(ini_section::kSave), "enable=TRUE"}),
  };
  for (const std::string& ini : cases) {
    SCOPED_TRACE(ini);
    WriteIni(ini);
    ASSERT_TRUE(ConfigLoad());
    EXPECT_EQ(SaveFolder(), "./save");
    EXPECT_EQ(store_.FindText("#SYSTEM_save_path"), "./save");
  }
  EXPECT_TRUE(fs::is_directory(game_ / "save" / "common"));
  // The fixture does not create the data folder, so its absence shows that no case got as far as
  // making part of the path.
  EXPECT_FALSE(fs::exists(data_home_));
}

TEST_F(ConfigLoadTest, JapaneseProductNamesBecomeUtf8Folders) {
  // ソフト: its first character ends in the byte of "\", which is no separator.
  const std::string soft = "\x83\x5c\x83\x74\x83\x67";
  WriteIni(Product(soft, "Game", "1"));
  ASSERT_TRUE(ConfigLoad());
  EXPECT_EQ(SaveFolder(), data_home_ + "/" + soft + "/Game/1") << "engine paths stay CP932";
  // On disk the same three characters are in UTF-8, so the name is converted when the folder is
  // made, while SaveFolder() keeps the CP932 bytes.
  EXPECT_TRUE(fs::is_directory(data_home_ + "/\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88/Game/1/common"));
}

TEST_F(ConfigLoadTest, DocumentsFolderWhenTheDataFolderCannotBeMade) {
  // With a plain file at this path no folder can be created below it, which forces the next
  // choice, Documents under HOME.
  WriteFile(data_home_, "a file where the folder should be");
  fs::create_directories(root_ / "home" / "Documents");
  WriteIni(Product("Brand", "Game", "1.0"));
  ASSERT_TRUE(ConfigLoad());
  EXPECT_EQ(SaveFolder(), (root_ / "home" / "Documents").string() + "/Brand/Game/1.0");
}

TEST_F(ConfigLoadTest, AFolderTooLongForItsFilesIsPassedOver) {
  // Common Linux file systems accept a single name of 200 bytes, as their limit is 255. The folder
  // itself could therefore be made; it is the room for the files inside it that decides.
  const std::string long_name(200, 'n');
  WriteIni(Product("Brand", long_name, "1.0"));
  ASSERT_TRUE(ConfigLoad());
  EXPECT_EQ(SaveFolder(), "./save");
}

TEST_F(ConfigLoadTest, MissingFileLeavesEveryDefault) {
  // No ini has been written, and loading still succeeds.
  ASSERT_TRUE(ConfigLoad());
  const ConfigRecord config = CurrentConfig();
  EXPECT_EQ(config.save_folder, "./save");
  EXPECT_TRUE(config.save_enabled);
  EXPECT_EQ(config.scripts.start, "");
  EXPECT_EQ(config.font.face, kDefaultFontFace);
  EXPECT_EQ(config.font.size, 16);
  EXPECT_EQ(config.font.weight, 400);
  EXPECT_EQ(config.font.fill, 0xFFFFFFu);
  EXPECT_EQ(config.font.outline, 0u);
  EXPECT_EQ(config.voice.path, "voice/");
  EXPECT_EQ(config.sound.bgm_volume, 1000);
  // The global table is started even when there is no stored file to fill it from.
  EXPECT_EQ(store_.starts, 1);
}

TEST_F(ConfigLoadTest, APackedSettingsFileIsUnwrapped) {
  const std::string ini = CrLf({Section(ini_section::kScript), "start=packed.txt"});
  // WriteEngineFile stores the ini in packed form, where WriteIni would write plain text. The
  // relative path works because the game folder is the working folder.
  ASSERT_TRUE(WriteEngineFile("./system/System.ini", std::vector<uint8_t>(ini.begin(), ini.end())));
  ASSERT_TRUE(ConfigLoad());
  EXPECT_EQ(CurrentConfig().scripts.start, "packed.txt");
}

TEST_F(ConfigLoadTest, FailsWhenTheVariableStoreIsMissing) {
  // SetUp attached a store, so it is taken away again here.
  SetConfigVariableStore(nullptr);
  EXPECT_FALSE(ConfigLoad());
}

TEST_F(ConfigLoadTest, ScriptNamesMustOpenExceptStart) {
  WriteFile(game_ / "menu.txt", "menu");
  WriteIni(CrLf({Section(ini_section::kScript), "start=main.txt", "menu=menu.txt", "save=missing.txt"}));
  ASSERT_TRUE(ConfigLoad());
  ConfigScripts scripts = CurrentConfig().scripts;
  // main.txt does not exist in the game folder, yet its name is kept. The name missing.txt, for a
  // script other than start, is dropped.
  EXPECT_EQ(scripts.start, "main.txt");
  EXPECT_EQ(scripts.menu, "menu.txt");
  EXPECT_EQ(scripts.save, "");
  EXPECT_EQ(scripts.close, "");

  // A reset keeps the start script but reads the others again.
  WriteFile(game_ / "save.txt", "save");
  WriteIni(CrLf({Section(ini_section::kScript), "start=other.txt", "save=save.txt"}));
  // A second load in the same run, with no reset of the config in between, stands for the engine's
  // reset.
  ASSERT_TRUE(ConfigLoad());
  scripts = CurrentConfig().scripts;
  EXPECT_EQ(scripts.start, "main.txt");
  // menu.txt still exists, but the new ini no longer names it, so the old value must not linger.
  EXPECT_EQ(scripts.menu, "");
  EXPECT_EQ(scripts.save, "save.txt");
}

TEST_F(ConfigLoadTest, FontValues) {
  WriteIni(CrLf({Section(ini_section::kFont), "face=Sans Serif", "size=abc", "weight=700", "inline=#ff0000",
                 "outline=RGB(00,00,80)"}));
  ASSERT_TRUE(ConfigLoad());
  const DefaultFontSettings font = CurrentConfig().font;
  EXPECT_EQ(font.face, "Sans Serif");
  EXPECT_EQ(font.size, 0) << "a value that is not a number reads as 0, not as the default";
  EXPECT_EQ(font.weight, 700);
  EXPECT_EQ(font.fill, 0xFF0000u);
  // The parts of RGB(...) are read as hexadecimal: 80 becomes 0x80, which is 128, and not decimal
  // 80.
  EXPECT_EQ(font.outline, 0x000080u);
  // The load also has to hand the values on to the text code, which keeps a default font record of
  // its own.
  const DefaultFontRecord handed = GetDefaultFont();
  EXPECT_EQ(handed.face, "Sans Serif");
  EXPECT_EQ(handed.weight, 700);
  EXPECT_EQ(handed.fill, 0xFF0000u);
  EXPECT_EQ(handed.outline, 0x000080u);
}

TEST_F(ConfigLoadTest, SoundVariables) {
  WriteIni(Product("B", "N", "V") + CrLf({Section(ini_section::kSound), "bgm_volume=800", "se_volume=1500"}));
  const std::string folder = data_home_ + "/B/N/V";
  // Of the stored variables, one is a player's volume, one a switch turned off, and one a default
  // twin that the load has to replace.
  WriteCommonVariables(folder, {
                                   {"#SYSTEM_sound_volume_bgm", 2, 300, ""},
                                   {"#SYSTEM_sound_se", 2, 0, ""},
                                   {"#SYSTEM_sound_volume_se_default", 2, 5, ""},
                               });
  // Cleared first, so that finding it set afterwards can only be due to this load.
  SettingsEvent().Reset();
  ASSERT_TRUE(ConfigLoad());
  EXPECT_TRUE(SettingsEvent().IsSet());

  EXPECT_EQ(Number("#SYSTEM_sound_bgm"), 1);
  EXPECT_EQ(Number("#SYSTEM_sound_se"), 0) << "a stored switch is kept";
  EXPECT_EQ(Number("#SYSTEM_sound_voice"), 1);
  // The ini volume goes to the _default twin, and the variable itself takes it only when nothing
  // is stored. For bgm, 800 becomes the default while the stored 300 stays. For se, 1500 replaces
  // the stored default 5 and also fills the unset volume. Voice has no ini value, so both are
  // 1000.
  EXPECT_EQ(Number("#SYSTEM_sound_volume_bgm_default"), 800);
  EXPECT_EQ(Number("#SYSTEM_sound_volume_bgm"), 300) << "the player's setting wins over the ini";
  EXPECT_EQ(Number("#SYSTEM_sound_volume_se_default"), 1500) << "the default twin is overwritten";
  EXPECT_EQ(Number("#SYSTEM_sound_volume_se"), 1500);
  EXPECT_EQ(Number("#SYSTEM_sound_volume_voice_default"), 1000);
  EXPECT_EQ(Number("#SYSTEM_sound_volume_voice"), 1000);

  const SoundSettings sound = CurrentConfig().sound;
  EXPECT_TRUE(sound.bgm);
  EXPECT_FALSE(sound.se);
  EXPECT_TRUE(sound.voice);
  // The record holds what the mixer uses, taken from the variables after the stored ones have been
  // applied.
  EXPECT_EQ(sound.bgm_volume, 300);
  EXPECT_EQ(sound.se_volume, 1000) << "the mixer gets the volume clamped";
  EXPECT_EQ(sound.voice_volume, 1000);
}

TEST_F(ConfigLoadTest, VoiceVariablesAndVoiceEnabled) {
  const std::string ai = "\x83\x41\x83\x43";  // アイ
  WriteIni(CrLf({Section(ini_section::kVoice), "all_name=Alice,Bob," + ai, "path=sound/voice/"}));
  ASSERT_TRUE(ConfigLoad());
  // Nothing is stored yet, so the enable list starts as a copy of all_name.
  EXPECT_EQ(store_.FindText("#SYSTEM_voice_enable_list"), "Alice,Bob," + ai) << "every voice on";
  EXPECT_EQ(Number("#SYSTEM_voice_enable_another"), 1);
  EXPECT_EQ(CurrentConfig().voice.path, "sound/voice/");
  EXPECT_TRUE(VoiceEnabled("Alice"));
  // Carol is not in all_name, so the switch for other voices decides, and it is 1 here.
  EXPECT_TRUE(VoiceEnabled("Carol"));

  SetVoiceEnableList("Bob");
  SetVoiceEnableAnother(0);
  // Alice is known from all_name but no longer in the enable list. Carol, below, is off for
  // another reason: the switch for unlisted names is now 0.
  EXPECT_FALSE(VoiceEnabled("Alice"));
  EXPECT_TRUE(VoiceEnabled("Bob"));
  EXPECT_FALSE(VoiceEnabled("Carol"));
  // The bytes 41 83 43 do occur in 83 41 83 43, starting at its second byte, but that is the
  // middle of a character.
  EXPECT_FALSE(VoiceEnabled("A\x83\x43")) << "no match across the bytes of アイ, so unlisted";
  EXPECT_FALSE(VoiceEnabled("")) << "an empty name counts as unlisted";
}

TEST_F(ConfigLoadTest, StoredVoiceChoicesWin) {
  WriteIni(Product("B", "N", "V") + CrLf({Section(ini_section::kVoice), "all_name=Alice,Bob"}));
  // The stored list holds only Bob and the stored switch is 0, so neither the all-on list nor the
  // default of 1 may replace them.
  WriteCommonVariables(data_home_ + "/B/N/V", {
                                                  {"#SYSTEM_voice_enable_list", 1, 0, "Bob"},
                                                  {"#SYSTEM_voice_enable_another", 2, 0, ""},
                                              });
  ASSERT_TRUE(ConfigLoad());
  EXPECT_FALSE(VoiceEnabled("Alice"));
  EXPECT_TRUE(VoiceEnabled("Bob"));
  EXPECT_FALSE(VoiceEnabled("Carol"));
}

TEST_F(ConfigLoadTest, SavingDisabledReadsAndWritesNothing) {
  WriteIni(Product("B", "N", "V") + CrLf({Section(ini_section::kSave), "enable=false"}));
  const std::string folder = data_home_ + "/B/N/V";
  // A valid file is put in place so that the empty restored_blocks below means it was left unread,
  // not that there was none.
  WriteCommonVariables(folder, {{"#kept", 2, 7, ""}});
  ASSERT_TRUE(ConfigLoad());
  EXPECT_FALSE(SaveEnabled());
  EXPECT_TRUE(store_.restored_blocks.empty());
  EXPECT_EQ(store_.FindNumber("#kept"), std::nullopt);

  // Removed so that a save, if one took place, would show up as a new file.
  fs::remove(folder + "/common/val.vmf");
  // With saving disabled, doing nothing counts as success.
  EXPECT_TRUE(SaveCommonVariables());
  EXPECT_FALSE(fs::exists(folder + "/common/val.vmf"));
}

TEST(ConsumerSettings, KeysAndDefaults) {
  auto section = [](const char* name) { return std::string("[") + name + "]\r\n"; };
  const std::string ini = section(ini_section::kText) + "margin_line=2\r\nbad_start=)]\r\nruby_rate=50\r\n" +
                          section(ini_section::kIcon) + "icon_line=cg/l%02d.png#8\r\nicon_page=cg/p.png\r\n" +
                          section(ini_section::kBacklog) + "script=backlog.txt\r\nicon_voice=v%d.png#2\r\n" +
                          section(ini_section::kWindow) + "title=My Game\r\nbgcolor=#102030\r\n" +
                          section(ini_section::kMenu) + "enable=true\r\n";
  // The readers take the ini text itself, so neither ConfigLoad nor a game folder is involved.
  // Keys left out get their defaults, as margin_row gets 16.
  const TextLayoutSettings text = ReadTextLayoutSettings(ini.c_str());
  EXPECT_EQ(text.margin_line, 2);
  EXPECT_EQ(text.margin_row, 16);
  EXPECT_EQ(text.bad_start, ")]");
  EXPECT_EQ(text.ruby_rate, 50);
  const ClickWaitIconSettings icons = ReadClickWaitIconSettings(ini.c_str());
  ASSERT_TRUE(icons.line.has_value());
  // The value is split at the "#": the part before it is the file name pattern, the part after it
  // the number of pictures, so "cg/l%02d.png#8" gives 8.
  EXPECT_EQ(icons.line->pattern, "cg/l%02d.png");
  EXPECT_EQ(icons.line->count, 8);
  EXPECT_FALSE(icons.page.has_value()) << "no \"#\": nothing to load";
  const BacklogSettings backlog = ReadBacklogSettings(ini.c_str());
  EXPECT_EQ(backlog.script, "backlog.txt");
  ASSERT_TRUE(backlog.icon_voice.has_value());
  EXPECT_EQ(backlog.icon_voice->count, 2);
  const WindowSettings window = ReadWindowSettings(ini.c_str());
  EXPECT_EQ(window.title, "My Game");
  EXPECT_EQ(window.bgcolor, 0x102030u);
  EXPECT_TRUE(ReadMenuPanelEnabled(ini.c_str()));

  // A null pointer stands for a missing settings file and gives the same defaults as missing keys.
  EXPECT_EQ(ReadTextLayoutSettings(nullptr).margin_row, 16);
  EXPECT_FALSE(ReadClickWaitIconSettings(nullptr).line.has_value());
  EXPECT_EQ(ReadWindowSettings(nullptr).title, EngineString(kStringTitle));
  EXPECT_FALSE(ReadMenuPanelEnabled(nullptr));
  // The window colour has a 16-byte buffer: a longer value counts as missing.
  const std::string long_colour = section(ini_section::kWindow) + "bgcolor=RGBA(10,20,30,40)\r\n";
  // RGBA(10,20,30,40) has 17 characters, and 16 bytes hold at most 15 and the NUL, so the colour
  // falls back to 0.
  EXPECT_EQ(ReadWindowSettings(long_colour.c_str()).bgcolor, 0u);
}

}  // namespace
}  // namespace vm
