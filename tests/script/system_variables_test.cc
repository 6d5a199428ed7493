// The system-variable handler: each suffix drives its setting or hook, every
// known suffix signals the settings event and saves the globals, and the
// start of the store brings settings and variables together.
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "core/engine_state.h"
#include "core/speed.h"
#include "script/script_io.h"
#include "core/system_settings.h"
#include "script/system_variables.h"
#include "script_fixture.h"
#include "config/config_variables.h"
#include "res/path_settings.h"
#include "script/script_host.h"

namespace vm::testing {
namespace {

// Assigns to $SYSTEM_ and #SYSTEM_ variables through Evaluate and checks what the handler behind
// them does. An assignment is applied to the live Settings(), may be corrected and written back to
// the variable, signals the settings event and saves the globals once. SettingsHost and
// CountingStore stand in for the window, the sound and the save data, and report through these
// file-level counters, which SetUp sets back to zero. Other tests go the opposite way, from
// serialised tables back into the settings. The last one needs no fixture and exercises the
// bounded text record alone.
std::atomic<int> g_saves{0};
std::atomic<int> g_sound_changes{0};
std::atomic<int> g_toggles{0};
std::atomic<int> g_cursor_redraws{0};

// The window and the sound as the settings reach them.
class SettingsHost : public NoScriptHost {
 public:
  void SoundSettingsChanged() override { ++g_sound_changes; }
  // Only counts the request. Settings().full_screen does not follow by itself, so the window test
  // sets that field by hand.
  void ToggleFullScreen() override { ++g_toggles; }
  void RedrawCursor() override { ++g_cursor_redraws; }
};

// The common save data's view of the globals: every save serialises them
// once.
class CountingStore final : public ConfigVariableStore {
 public:
  // Lookups find nothing and the setters below report success without keeping the value, so the
  // store never feeds anything back into a test.
  std::optional<double> FindNumber(std::string_view) override { return std::nullopt; }
  std::optional<std::string> FindText(std::string_view) override { return std::nullopt; }
  bool SetNumber(std::string_view, double) override { return true; }
  bool SetText(std::string_view, std::string_view) override { return true; }
  bool StartGlobalTable(std::span<const uint8_t>) override { return true; }
  // The one place where g_saves goes up, so the counter stands for whole saves and not for single
  // variables written. The four bytes are filler.
  std::vector<uint8_t> SerialiseGlobalTable() override {
    ++g_saves;
    return {1, 2, 3, 4};
  }
};

class SystemVariablesTest : public ScriptTest {
 protected:
  // The base SetUp has to come first, because its Clean removes the installed host. The events are
  // reset last, so that nothing signalled during the setup is taken for the effect of a statement.
  void SetUp() override {
    ScriptTest::SetUp();
    g_saves = g_sound_changes = g_toggles = g_cursor_redraws = 0;
    // Installed by pointer and therefore static: the object outlasts the test, and repeated calls
    // of SetUp install the same one.
    static SettingsHost host;
    InstallScriptHost(&host);
    static CountingStore store;
    SetConfigVariableStore(&store);
    // EachSuffixDrivesItsSetting calls SetUp again for its rows. Without this check each call
    // would make a new folder, and TearDown would remove only the last.
    if (save_folder_.empty()) {
      // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
      // and not a pointer to a literal.
      char pattern[] = "/tmp/vmengine-settings-XXXXXX";
      ASSERT_NE(::mkdtemp(pattern), nullptr);
      save_folder_ = pattern;
    }
    SetSaveFolder(save_folder_);
    SettingsEvent().Reset();
    SkipEvent().Reset();
  }
  void TearDown() override {
    // The store and the folder are detached before the folder is deleted, so a later save cannot
    // go to a path that is gone. The base class cleans up last.
    SetConfigVariableStore(nullptr);
    SetSaveFolder("");
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot cut TearDown
    // short before the base class has cleaned up.
    std::filesystem::remove_all(save_folder_, ec);
    ScriptTest::TearDown();
  }
  // Empty until the first SetUp of a test has made the folder; googletest builds a new fixture
  // object for each test.
  std::string save_folder_;
};

struct SettingCase {
  const char* statement;
  // Called after the statement has run. It captures the settings by reference and so sees the
  // values the handler left.
  std::function<bool()> holds;
  const char* what;
};

TEST_F(SystemVariablesTest, EachSuffixDrivesItsSetting) {
  SystemSettings& s = Settings();
  // Play speed is held to 1 to 12: 20 becomes 12 and the variable is rewritten to match, while 5.7
  // is truncated to 5. Text speed is scaled, so 250 gives 250 x 0.001 = 0.25. Flags turn any
  // tested nonzero number into 1, as keep_skip=3 shows. The #SYSTEM_text_auto row ends at 0
  // because the handler reads the $ variable, which the fresh tables do not hold.
  const SettingCase cases[] = {
      {"$SYSTEM_play_speed=20", [&] { return s.play_speed_index == 12 && Number("$SYSTEM_play_speed") == 12; },
       "clamped to 12 and rewritten"},
      {"#SYSTEM_play_speed=0", [&] { return s.play_speed_index == 1 && Number("#SYSTEM_play_speed") == 1; },
       "clamped to 1"},
      {"#SYSTEM_play_speed=5.7", [&] { return s.play_speed_index == 5; }, "truncated"},
      {"#SYSTEM_sound_volume_bgm=1500", [&] { return s.volume_bgm == 1000 && g_sound_changes == 1; }, "max 1000"},
      {"#SYSTEM_sound_volume_se=-4", [&] { return s.volume_se == 0; }, "min 0"},
      {"#SYSTEM_sound_volume_voice=250", [&] { return s.volume_voice == 250; }, "voice volume"},
      {"#SYSTEM_sound_bgm=0", [&] { return s.sound_bgm == 0 && g_sound_changes == 1; }, "music off"},
      {"#SYSTEM_sound_se=0", [&] { return s.sound_se == 0; }, "effects off"},
      {"#SYSTEM_sound_voice=0", [&] { return s.sound_voice == 0; }, "voices off"},
      {"$SYSTEM_text_speed=250", [&] { return s.text_speed == 0.25; }, "x 0.001"},
      {"$SYSTEM_text_interval=45", [&] { return s.text_interval == 45; }, "interval"},
      {"$SYSTEM_keep_skip=3", [&] { return s.keep_skip == 1; }, "flag"},
      {"$SYSTEM_skip_absolute=1", [&] { return s.skip_absolute == 1; }, "flag"},
      {"$SYSTEM_voice_enable_list=\"A,B\"", [&] { return s.voice_enable_list.Get() == "A,B"; }, "list text"},
      {"$SYSTEM_voice_enable_another=0", [&] { return s.voice_enable_another == 0; }, "another"},
      {"$SYSTEM_auto_wait_per_character=80", [&] { return s.auto_wait_per_character == 80; }, "auto wait"},
      {"$SYSTEM_auto_text_break_voice=1", [&] { return s.auto_text_break_voice == 1; }, "break voice"},
      {"$SYSTEM_click_break_voice=1", [&] { return s.click_break_voice == 1; }, "click break"},
      {"$SYSTEM_save_last_select=1", [&] { return s.save_last_select == 1; }, "last select"},
      {"$SYSTEM_last_text=\"hello\"", [&] { return s.last_text.Get() == "hello"; }, "last text"},
      {"$SYSTEM_break_play_movie=1", [&] { return s.break_play_movie == 1; }, "movie"},
      {"$SYSTEM_low_thread_priority=1", [&] { return s.low_thread_priority == 1; }, "priority"},
      {"$SYSTEM_save_lock=1", [&] { return s.save_lock == 1; }, "save lock"},
      {"$SYSTEM_load_lock=1", [&] { return s.load_lock == 1; }, "load lock"},
      {"$SYSTEM_current_path=\"scenario/\"", [&] { return ScriptFolderPrefix() == "scenario/"; }, "prefix"},
      {"$SYSTEM_text_auto=1", [&] { return s.auto_text == 1; }, "auto from $SYSTEM_text_auto"},
      {"#SYSTEM_text_auto=1", [&] { return s.auto_text == 0; }, "auto reads the $ variable"},
      {"$SYSTEM_text_erase=1", [&] { return s.text_erase == 1 && Number("$SYSTEM_text_erase") == 1; }, "erase"},
      {"$SYSTEM_skip=1", [&] { return s.skip == 1 && SkipEvent().IsSet() && Number("$SYSTEM_skip") == 1; },
       "skip on sets the skip event"},
      {"$SYSTEM_show_cursor=1",
       [&] { return s.show_cursor == 1 && g_cursor_redraws == 1 && s.skip == 0 && s.text_erase == 0; },
       "only the cursor setting"},
      // The display's side (the message, the new layout) is the window tests'.
      {"$SYSTEM_video_aspect_fixed=2", [&] { return s.video_aspect_fixed == 2; }, "scaler 2"},
      {"$SYSTEM_video_aspect_fixed=1",
       [&] { return s.video_aspect_fixed == 0 && Number("$SYSTEM_video_aspect_fixed") == 0; },
       "1 needs hardware interpolation"},
      {"$SYSTEM_video_aspect_fixed=7",
       [&] { return s.video_aspect_fixed == 0 && Number("$SYSTEM_video_aspect_fixed") == 0; },
       "other values become 0"},
  };
  for (const SettingCase& c : cases) {
    // Gives the row empty tables, cleared events and zero counters. The checks for exactly one
    // sound change, cursor redraw or save depend on it.
    SetUp();
    SetSystemSettingDefaults(s);
    Evaluate(nullptr, c.statement);
    EXPECT_TRUE(c.holds()) << c.statement << ": " << c.what;
    EXPECT_TRUE(SettingsEvent().IsSet()) << c.statement;
    // One save also holds for the rows where a value is clamped and written back, so the
    // correction must not count as a second assignment.
    EXPECT_EQ(g_saves, 1) << c.statement;
  }
}

TEST_F(SystemVariablesTest, LocksSwitchSkipAndTextEraseOff) {
  SystemSettings& s = Settings();
  Evaluate(nullptr, "$SYSTEM_skip=1");
  Evaluate(nullptr, "$SYSTEM_text_erase=1");
  // The menu lock reaches both modes at once, and the $SYSTEM_skip variable is rewritten too, so a
  // script reads the mode that is really in force.
  Evaluate(nullptr, "$SYSTEM_menu_lock=1");
  EXPECT_EQ(s.skip, 0);
  EXPECT_EQ(s.text_erase, 0);
  EXPECT_EQ(Number("$SYSTEM_skip"), 0);

  Evaluate(nullptr, "$SYSTEM_skip=1");
  Evaluate(nullptr, "$SYSTEM_skip_lock=1");
  EXPECT_EQ(s.skip, 0);

  // Here the lock comes before the request. The assignment is not kept: the setting stays 0 and
  // the variable is put back to 0.
  Evaluate(nullptr, "$SYSTEM_text_erase_lock=1");
  Evaluate(nullptr, "$SYSTEM_text_erase=1");  // requested, but locked
  EXPECT_EQ(s.text_erase, 0);
  EXPECT_EQ(Number("$SYSTEM_text_erase"), 0);
}

TEST_F(SystemVariablesTest, WindowFullTogglesOnlyTowardsTheOtherMode) {
  SystemSettings& s = Settings();
  // The handler compares the requested mode with this field and toggles only when they differ, so
  // the starting mode has to be fixed.
  s.full_screen = 0;
  Evaluate(nullptr, "#SYSTEM_window_full=1");
  EXPECT_EQ(g_toggles, 1);
  s.full_screen = 1;  // the window switched
  Evaluate(nullptr, "#SYSTEM_window_full=1");
  EXPECT_EQ(g_toggles, 1);
  // full_screen is still 1 because the host only counts, so asking for 0 is a real change and
  // gives the second toggle.
  Evaluate(nullptr, "#SYSTEM_window_full=0");
  EXPECT_EQ(g_toggles, 2);
  // Neither 0 nor 1, so no mode is requested and the count stays at 2.
  Evaluate(nullptr, "#SYSTEM_window_full=2");
  EXPECT_EQ(g_toggles, 2);
}

TEST_F(SystemVariablesTest, UnknownSuffixesAndPlainNamesDoNothing) {
  // Three near misses: an unknown suffix, a prefix without its underscore in the right place, and
  // a lower-case prefix. The prefix is matched exactly, case included.
  Evaluate(nullptr, "$SYSTEM_no_such_setting=1");
  Evaluate(nullptr, "$SYSTEMX_play_speed=9");
  Evaluate(nullptr, "$system_play_speed=9");
  EXPECT_FALSE(SettingsEvent().IsSet());
  EXPECT_EQ(g_saves, 0);
  // 3 is the default. The 9 in the statements lies within 1 to 12, so it would show here unclamped
  // if either name were accepted.
  EXPECT_EQ(Settings().play_speed_index, 3);
}

TEST_F(SystemVariablesTest, AForeignProductCodeEndsTheProgram) {
  std::string own = std::string("$SYSTEM_product_code=\"") + kProductCode + "\"";
  // The program's own code is treated like any known suffix and saved once. That save is the 1
  // still expected after the foreign code, which asks for the quit and returns without saving.
  Evaluate(nullptr, own.c_str());
  EXPECT_FALSE(QuitRequested());
  EXPECT_EQ(g_saves, 1);
  Evaluate(nullptr, "$SYSTEM_product_code=\"SOMEONE-ELSES-CODE-01\"");
  EXPECT_TRUE(QuitRequested());
  EXPECT_EQ(g_saves, 1);  // nothing else happens
}

TEST_F(SystemVariablesTest, SkipModeSignalsOnlyRealChanges) {
  SetSkipMode(1);
  EXPECT_TRUE(SkipEvent().IsSet());
  EXPECT_TRUE(SettingsEvent().IsSet());
  // Events stay set until they are reset, so both are cleared before the next call; otherwise the
  // old signal would pass for a new one.
  SettingsEvent().Reset();
  SkipEvent().Reset();
  SetSkipMode(1);
  EXPECT_FALSE(SettingsEvent().IsSet());  // $SYSTEM_skip did not change
  SkipEvent().Reset();
  // Switching off is a change of the variable and signals the settings event, but the skip event
  // is only for switching on.
  SetSkipMode(0);
  EXPECT_FALSE(SkipEvent().IsSet());
  EXPECT_TRUE(SettingsEvent().IsSet());
  EXPECT_EQ(Settings().skip, 0);
}

TEST_F(SystemVariablesTest, StartOfTheStoreSynchronisesSettings) {
  // A common block that holds the play speed and the text speed.
  ClearTable(VariableTable::kGlobal);
  // Values are stored in the variable's own unit: 800 here comes back as a text speed of 0.8.
  SetVariableNumber("#SYSTEM_play_speed", 7);
  SetVariableNumber("#SYSTEM_text_speed", 800);
  SetVariableNumber("#flag", 1);
  std::vector<uint8_t> common = SerialiseTable(VariableTable::kGlobal);
  // Set after the block was serialised, so it is in the table but not in the block. Starting the
  // store must drop it and not merge the two.
  SetVariableNumber("#stale", 1);
  // With the defaults back in place, the 7 and the 0.8 checked below have to come from the block.
  SetSystemSettingDefaults(Settings());
  g_saves = 0;

  ASSERT_TRUE(StartVariableStore("/save/folder", common.data(), common.size()));
  EXPECT_EQ(Settings().play_speed_index, 7);  // applied while the block was restored
  EXPECT_DOUBLE_EQ(Settings().text_speed, 0.8);
  EXPECT_EQ(g_saves, 0);  // nothing is written back while restoring
  EXPECT_FALSE(FindVariable("#stale", nullptr));
  EXPECT_EQ(Number("#flag"), 1);
  EXPECT_EQ(Text("#SYSTEM_save_path"), "/save/folder");
  // Missing ones are created holding the settings.
  EXPECT_EQ(Number("#SYSTEM_keep_skip"), 0);
  EXPECT_EQ(Number("#SYSTEM_skip_absolute"), 0);
  // 100 is the default setting, copied into a variable that the block did not hold.
  EXPECT_EQ(Number("#SYSTEM_auto_wait_per_character"), 100);
  EXPECT_EQ(Number("#SYSTEM_auto_text_break_voice"), 0);
  EXPECT_EQ(Number("#SYSTEM_click_break_voice"), 0);

  // Without a common block everything starts from the defaults.
  SetSystemSettingDefaults(Settings());
  ASSERT_TRUE(StartVariableStore("", nullptr, 0));
  EXPECT_EQ(Number("#SYSTEM_play_speed"), 3);
  // The scale runs backwards when a variable is created from its setting: a default of 0.5 is
  // stored as 500.
  EXPECT_EQ(Number("#SYSTEM_text_speed"), 500);
  EXPECT_FALSE(FindVariable("#flag", nullptr));
}

TEST_F(SystemVariablesTest, RestoredSlotVariablesRunTheHandler) {
  SetVariableNumber("$SYSTEM_skip", 1);
  SetVariableNumber("$SYSTEM_text_interval", 12);
  std::vector<uint8_t> locals = SerialiseTable(VariableTable::kLocal);
  // Empties the local table, so the variables can return only from the serialised bytes.
  ClearTable(VariableTable::kLocal);
  ASSERT_TRUE(RestoreTable(VariableTable::kLocal, locals.data(), locals.size()));
  EXPECT_EQ(Settings().skip, 1);
  // The interval is taken over unscaled, unlike the text speed.
  EXPECT_EQ(Settings().text_interval, 12);
}

}  // namespace
}  // namespace vm::testing

namespace vm::testing {
namespace {

TEST_F(SystemVariablesTest, TheSpeedFactorFollowsTheSettings) {
  InitSystemSettings();
  SetEngineState(kStateRunning);
  EXPECT_DOUBLE_EQ(CurrentSpeedFactor(), 1.0);
  // Index 3, the default, gives a factor of 1.0 and index 5 gives 2.0. With the index still at 5,
  // turning skip on raises the factor to 32.
  Evaluate(nullptr, "#SYSTEM_play_speed=5");
  EXPECT_DOUBLE_EQ(CurrentSpeedFactor(), 2.0);
  Evaluate(nullptr, "$SYSTEM_skip=1");
  EXPECT_DOUBLE_EQ(CurrentSpeedFactor(), 32.0);
}

// The last-text record holds 125 bytes of CP932 and never keeps half of a
// double-byte character, whether a script writes it or the reveal grows it.
TEST(LastTextRecordTest, CutsOnlyBetweenCharacters) {
  const std::string a = "\x82\xA0";  // あ
  // The limit falls on different spots: 124 + 2 bytes would need 126, so the whole character goes
  // and 124 stay, whereas 123 + 2 fill the record exactly and only the y is lost.
  struct SetCase {
    std::string text, kept;
  } sets[] = {
      {"hello", "hello"},
      {std::string(124, 'x') + a, std::string(124, 'x')},
      {std::string(123, 'x') + a + "y", std::string(123, 'x') + a},
      {std::string(125, 'x') + "y", std::string(125, 'x')},
  };
  for (const SetCase& c : sets) {
    SettingText<kLastTextSize> record;
    record.Set(c.text.c_str());
    EXPECT_EQ(record.Get(), c.kept) << c.text.size() << " bytes";
  }

  SettingText<kLastTextSize> record;
  // The flag starts the record afresh, which is also how the z further down replaces a full
  // record.
  EXPECT_TRUE(record.Append('x', true));
  // 62 two-byte characters after the single x make 1 + 124 = 125 bytes, exactly full.
  for (int i = 0; i < 62; ++i) EXPECT_TRUE(record.Append(0x82A0, false));
  EXPECT_EQ(record.Get().size(), 125u);
  EXPECT_FALSE(record.Append(0x82A0, false)) << "no room for both bytes";
  EXPECT_FALSE(record.Append('y', false)) << "nothing after a character that was left out";
  EXPECT_EQ(record.Get().size(), 125u);
  EXPECT_TRUE(record.Append('z', true));
  EXPECT_EQ(record.Get(), "z");
  // The cut leaves 124 bytes and so room for one more, yet the y is refused: the record remembers
  // that text was dropped, and appending would join characters that were never neighbours.
  record.Set((std::string(124, 'x') + a).c_str());
  EXPECT_FALSE(record.Append('y', false)) << "a cut script text is not continued";
}

}  // namespace
}  // namespace vm::testing
