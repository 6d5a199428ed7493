// The input-mode handlers: tables of input -> events set and actions taken,
// run through the main loop's dispatch on the headless backend.
#include <gtest/gtest.h>

#include <fstream>

#include "app/config_load.h"
#include "app/config_wiring.h"
#include "config/config_variables.h"
#include "script/script_host.h"
#include "script/system_variables.h"
#include "window_fixture.h"

namespace vm {
namespace {

using testing::Seen;
using Slots = std::set<int>;
using Codes = std::vector<int>;

// The handlers' tests run as the player meets them: a script waits, so the
// scene runs, unless a test says otherwise.
class InputTest : public testing::WindowTest {
 protected:
  // The base fixture goes first because RunScene() works on the state it sets up. Fixtures derived
  // from this one call it before they change the input mode or the configuration.
  void SetUp() override {
    WindowTest::SetUp();
    RunScene(true);
  }
  // Turns the press state into a bool, so that tests can compare it directly with an expected true
  // or false.
  bool PressHeld() { return PressState() != 0; }
};

// The save slots the back command looks for.
class SlotHost : public NoScriptHost {
 public:
  // Slot 9999 exists only while back_slot is on; every other slot reads as missing.
  bool SaveExists(int slot) override { return slot == 9999 && back_slot; }
  bool back_slot = false;
};

// --- keys -------------------------------------------------------------------

TEST_F(InputTest, KeyTableSetsAndResetsItsEvents) {
  // One press and one release per row. The down columns are checked after the press. up_resets is
  // set by hand before the release, and up_sets is everything that may be set after it.
  struct Row {
    const char* name;
    int key;
    Slots down_sets;
    Codes down_offers;
    Slots up_sets;
    Slots up_resets;
    Codes up_offers;
  } rows[] = {
      {"Tab", 0x09, {4}, {261}, {28}, {4}, {}},
      {"Enter", 0x0D, {0}, {257}, {6}, {0}, {273}},
      {"Ctrl", 0x11, {2}, {260}, {}, {2}, {}},
      {"Page Up", 0x21, {16}, {1285}, {28}, {16}, {}},
      {"Page Down", 0x22, {17}, {1286}, {28}, {17}, {}},
      {"End", 0x23, {19}, {1288}, {28}, {19}, {}},
      {"Home", 0x24, {18}, {1287}, {28}, {18}, {}},
      {"Left", 0x25, {12}, {1283}, {28}, {12}, {}},
      {"Up", 0x26, {14}, {1281}, {28}, {14}, {}},
      {"Right", 0x27, {13}, {1284}, {28}, {13}, {}},
      {"Down", 0x28, {15}, {1282}, {28}, {15}, {}},
      {"Q (no entry)", 'Q', {}, {}, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The release in the row before usually leaves slot 28 set, so both the slots and the recorded
    // offers are cleared before each press.
    PresetSlots({});
    Seen().offers.clear();
    KeyDown(row.key);
    EXPECT_EQ(SetSlots(), row.down_sets);
    EXPECT_EQ(Seen().offers, row.down_offers);
    // The slot to be reset must be set first, or its reset could not be seen. Tab: slot 4 is set,
    // the release clears it and sets 28, so SetSlots() is {28}. Ctrl: slot 2 is cleared and
    // nothing takes its place.
    PresetSlots(row.up_resets);
    Seen().offers.clear();
    KeyUp(row.key);
    EXPECT_EQ(SetSlots(), row.up_sets);
    EXPECT_EQ(Seen().offers, row.up_offers);
  }
  // No button takes a code in this test, so none of the presses or releases may have slept.
  EXPECT_EQ(Slept(), 0u);
}

TEST_F(InputTest, AButtonThatTakesTheKeyCodeDelaysTheEventBy32Ms) {
  // 1281 is the code the Up key offers. Taking it here delays slot 14 but does not suppress it,
  // unlike the confirm inputs, where a button that takes the code keeps the event from being set.
  Seen().buttons_take = {1281};
  KeyDown(0x26);
  EXPECT_EQ(Slept(), 32u);
  EXPECT_EQ(SetSlots(), Slots{14});
  KeyDown(0x28);  // not taken: no delay
  // Reading Slept() starts the count again, so the 32 ms of the Up key are gone and this zero
  // belongs to Down alone.
  EXPECT_EQ(Slept(), 0u);
}

TEST_F(InputTest, TheBacklogTakesPageUpAndUpBeforeTheButtons) {
  // Page Down (0x22) is listed as well, although the backlog must not see it: if it were offered,
  // the backlog would take it and slot 17 would stay clear.
  Seen().backlog_keys = {0x21, 0x26, 0x22};
  for (int key : {0x21, 0x26}) {
    KeyDown(key);
    EXPECT_TRUE(SetSlots().empty()) << key;
  }
  // Checked before Page Down is pressed, because that key does offer its code to the buttons.
  // Empty here means that a key the backlog takes ends there.
  EXPECT_TRUE(Seen().offers.empty());
  KeyDown(0x22);  // Page Down is never offered to the backlog
  EXPECT_EQ(SetSlots(), Slots{17});
}

// Enter, Down and the left button first stop skip mode, or end auto mode, or
// give way to a button that takes them; only then do they set their event.
TEST_F(InputTest, ConfirmInputsStopSkipOrAutoOrGiveWayToAButton) {
  // code is what the input offers to the buttons, and it also selects the message to send below.
  // holds_press marks the inputs that leave the press state on; Down sets its event without doing
  // so.
  struct Input {
    const char* name;
    int code;
    int slot;
    bool holds_press;
  };
  const Input inputs[] = {
      {"Enter", 257, 0, true},
      {"Down", 1282, 15, false},
      {"left button", 769, 21, true},
  };
  // The expected order is skip, then auto, then the button. With skip and auto both on, one input
  // clears skip and leaves auto at 1, so a second would be needed to end auto. In the last two
  // rows everything is switched on and a button is ready to take the code, yet the event is set
  // and nothing else changes.
  struct Case {
    const char* name;
    bool scene_runs;
    bool menu_locked;
    int skip, automatic;
    bool taken;
    int skip_after, auto_after;
    bool event;
  } cases[] = {
      {"skip on: skip stops", true, false, 1, 0, false, 0, 0, true},
      {"auto on: auto ends", true, false, 0, 1, false, 0, 0, true},
      {"skip and auto: only skip", true, false, 1, 1, false, 0, 1, true},
      {"a button takes it", true, false, 0, 0, true, 0, 0, false},
      {"scene not running", false, false, 1, 1, true, 1, 1, true},
      {"menu locked", true, true, 1, 1, true, 1, 1, true},
  };
  for (const Input& in : inputs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(in.name) + ": " + c.name);
      RunScene(c.scene_runs);
      // Holds just this input's code, so a button can take it only if the handler asks with the
      // right one.
      Seen().confirm_takes = c.taken ? std::set<int>{in.code} : std::set<int>{};
      SetVariableNumber("$SYSTEM_menu_lock", c.menu_locked ? 1 : 0);
      Settings().skip = c.skip;
      // Auto mode lives in two places, this flag and the script variable. Both start with the same
      // value, and both are checked afterwards, so a handler that changes just one of them fails.
      Settings().auto_text = c.automatic;
      SetVariableNumber("$SYSTEM_text_auto", c.automatic);
      // An earlier Enter or left button case leaves the press state on, which would spoil the
      // check at the end of this one.
      ClearPressState();
      PresetSlots({});
      if (in.code == 769) Mouse(MessageType::LButtonDown);
      else KeyDown(in.code == 257 ? 0x0D : 0x28);
      EXPECT_EQ(Settings().skip.load(), c.skip_after);
      EXPECT_EQ(Settings().auto_text.load(), c.auto_after);
      EXPECT_EQ(Number("$SYSTEM_text_auto"), c.auto_after);
      EXPECT_EQ(SetSlots(), c.event ? Slots{in.slot} : Slots{});
      // An input that is taken by a button must not count as held, so the press state follows the
      // event and not the raw key or button.
      EXPECT_EQ(PressHeld(), c.event && in.holds_press);
    }
  }
}

// Compares the two kinds of click on the same state. The double click sets slot 21 like a single
// one but leaves auto mode at 1 in both places; the single click that follows ends it in both.
TEST_F(InputTest, ADoubleClickInAutoModeOnlyReReadsTheAutoVariable) {
  SetVariableNumber("$SYSTEM_text_auto", 1);
  Settings().auto_text = 1;
  Mouse(MessageType::LButtonDoubleClick);
  EXPECT_EQ(Number("$SYSTEM_text_auto"), 1);
  EXPECT_EQ(Settings().auto_text.load(), 1);
  EXPECT_EQ(SetSlots(), Slots{21});
  Mouse(MessageType::LButtonDown);
  EXPECT_EQ(Number("$SYSTEM_text_auto"), 0);
  EXPECT_EQ(Settings().auto_text.load(), 0);
}

TEST_F(InputTest, CtrlStartsSkipOnlyWhenThePlayerMayActOverReadText) {
  // Skip starts if the text was read before or skip_absolute is on. The lock, a stopped scene or a
  // system screen each prevent it: the locked row has both reasons to skip and still expects 0.
  struct Case {
    const char* name;
    bool scene_runs;
    int state;
    int skip_lock, skip_absolute;
    bool read_before;
    int skip_after;
  } cases[] = {
      {"skip-absolute", true, kStateRunning, 0, 1, false, 1},
      {"text read before", true, kStateRunning, 0, 0, true, 1},
      {"unread text", true, kStateRunning, 0, 0, false, 0},
      {"skip locked", true, kStateRunning, 1, 1, true, 0},
      {"scene not running", false, kStateRunning, 0, 1, true, 0},
      {"system screen", true, kStateSystemScreen, 0, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, since a row in which Ctrl starts skipping would otherwise hand its 1
    // on to the next.
    Settings().skip = 0;
    RunScene(c.scene_runs);
    SetEngineState(c.state);
    Settings().skip_lock = c.skip_lock;
    Settings().skip_absolute = c.skip_absolute;
    Seen().text_read_before = c.read_before;
    PresetSlots({});
    KeyDown(0x11);
    EXPECT_EQ(Settings().skip.load(), c.skip_after);
    // Number() gives -1 for a variable that does not exist, which tells "not written" apart from
    // "written as 0".
    EXPECT_EQ(Number("$SYSTEM_skip"), c.skip_after ? 1 : -1);  // only written when skip starts
    EXPECT_EQ(SetSlots(), Slots{2});                           // set whatever happened
    // Removes $SYSTEM_skip again. Without this, the 1 written by the first row would still be
    // there in a later row that expects -1.
    ClearTable(VariableTable::kLocal);
  }
  // Releasing Ctrl stops skipping when the player may act, not on a screen.
  SetEngineState(kStateSystemScreen);
  // The last row left the scene running and the skip lock off, so the engine state is the one
  // thing that differs between the two releases below.
  Settings().skip = 1;
  KeyUp(0x11);
  EXPECT_EQ(Settings().skip.load(), 1);
  SetEngineState(kStateRunning);
  KeyUp(0x11);
  EXPECT_EQ(Settings().skip.load(), 0);
}

// With a modifier these keys match no accelerator, so the key table has to do the same work: Esc
// posts the close request and Space hides the text.
TEST_F(InputTest, EscAndSpaceWithAModifierReachTheKeyTable) {
  KeyDown(0x1B, kModShift);
  EXPECT_TRUE(PostedClose());
  RunScene(false);
  // With the scene stopped, the same key press posts nothing.
  KeyDown(0x1B, kModShift);
  EXPECT_FALSE(PostedClose());
  // Releasing Esc clears slot 5 and, unlike most keys in the table, sets no slot of its own.
  PresetSlots({5});
  KeyUp(0x1B);
  EXPECT_TRUE(SetSlots().empty());

  RunScene(true);
  KeyDown(0x20, kModShift);
  EXPECT_EQ(Settings().text_erase.load(), 1);
  EXPECT_EQ(Slept(), 100u);
}

// --- the accelerator table -------------------------------------------------

TEST_F(InputTest, AcceleratorsMatchOnlyUnmodifiedKeyPresses) {
  // A command of 0 means no match. Ctrl, Enter and Q are listed for that reason: they must pass on
  // to the key table.
  struct Row {
    int key;
    uint32_t command;
  } rows[] = {{0x1B, 32773}, {'A', 32777}, {'R', 32778}, {0x20, 32779}, {'B', 32780}, {'S', 32781},
              {'L', 32782},  {'C', 32783}, {'F', 32784}, {'T', 32799}, {'M', 32817}, {0x11, 0},
              {0x0D, 0},     {'Q', 0}};
  // The messages go straight to AcceleratorCommand() and are not dispatched, so no command is
  // carried out, and no screen or setting changes while the table is checked.
  for (const Row& row : rows) {
    WindowMessage m;
    m.type = MessageType::KeyDown;
    m.key = row.key;
    EXPECT_EQ(AcceleratorCommand(m), row.command) << row.key;
    for (uint32_t mod : {kModShift, kModControl, kModAlt}) {
      m.modifiers = mod;
      EXPECT_EQ(AcceleratorCommand(m), 0u) << row.key << " with modifier " << mod;
    }
    // Without a modifier the press would match again, so the message type alone accounts for the 0
    // expected next.
    m.modifiers = 0;
    m.type = MessageType::KeyUp;
    EXPECT_EQ(AcceleratorCommand(m), 0u) << row.key;
  }
  // Ctrl never matches its own entry, so it reaches the key table.
  KeyDown(0x11, kModControl);
  // Slot 2 is the one the key table sets for Ctrl.
  EXPECT_EQ(SetSlots(), Slots{2});
}

TEST_F(InputTest, AHeldCommandKeyActsOnceForItsFirstPress) {
  KeyDown('A');
  EXPECT_EQ(Number("$SYSTEM_text_auto"), 1);
  // The third argument marks the message as a repeat from a key that is held down.
  KeyDown('A', 0, true);
  KeyDown('A', 0, true);
  EXPECT_EQ(Number("$SYSTEM_text_auto"), 1);
  EXPECT_TRUE(SetSlots().empty());  // the repeats do not fall through either
}

TEST_F(InputTest, CommandsAskForTheirSystemScreens) {
  // Static, because the installed host is used through a pointer. It also keeps its value between
  // runs, so back_slot is set explicitly each time.
  static SlotHost slots;
  slots.back_slot = true;
  InstallScriptHost(&slots);
  // Needed for the R row: while this variable is missing, the way back stays shut, as the next
  // test shows.
  SetVariableNumber("$SYSTEM_backselect_lock", 0);
  struct Row {
    const char* name;
    int key;
    std::vector<std::string> screens;
  } rows[] = {
      {"S", 'S', {"save/$SYSTEM_menu_save_enable"}},
      {"L", 'L', {"load/$SYSTEM_menu_load_enable"}},
      {"C", 'C', {"config/$SYSTEM_menu_config_enable"}},
      {"T", 'T', {"reset"}},
      {"M", 'M', {"menu/$SYSTEM_menu_enable"}},
      {"R", 'R', {"back"}},
  };
  // Each press must ask for exactly one screen. The recorded text is the screen's name, followed
  // after a slash by its enabling variable if it has one; reset and back have none.
  for (const Row& row : rows) {
    Seen().screens.clear();
    KeyDown(row.key);
    EXPECT_EQ(Seen().screens, row.screens) << row.name;
  }
  // Takes the host out again, so that later tests do not find slot 9999 through it.
  InstallScriptHost(nullptr);
}

TEST_F(InputTest, LocksAndMissingPiecesKeepTheScreensShut) {
  // Presses one key and expects no screen at all. The record is cleared first, so that a failure
  // belongs to this key and is reported with its reason.
  auto none = [this](int key, const char* why) {
    Seen().screens.clear();
    KeyDown(key);
    EXPECT_TRUE(Seen().screens.empty()) << why;
  };
  // The locks are not taken back, but each belongs to its own screen: L is tested under its own
  // lock and R under neither.
  Settings().save_lock = 1;
  none('S', "save lock");
  Settings().load_lock = 1;
  none('L', "load lock");

  // R needs the previous-choice slot and $SYSTEM_backselect_lock at 0.
  none('R', "no slot 9999");
  static SlotHost slots;
  slots.back_slot = true;
  InstallScriptHost(&slots);
  // From here on, each step removes the obstacle of the step before and leaves or adds one other.
  // The slot now exists, so the missing variable is what stops R.
  none('R', "no $SYSTEM_backselect_lock");
  SetVariableNumber("$SYSTEM_backselect_lock", 1);
  none('R', "backselect locked");
  SetVariableNumber("$SYSTEM_backselect_lock", 0);
  // The slot exists and the lock is 0, so this variable is the only obstacle left. A value of 1 is
  // what keeps the screen shut.
  SetVariableNumber("$SYSTEM_menu_enable", 1);
  none('R', "menu not allowed");
  InstallScriptHost(nullptr);
}

TEST_F(InputTest, AutoTogglesTheVariableAndTheFlagOnlyWhileThePlayerMayAct) {
  KeyDown('A');
  EXPECT_EQ(Number("$SYSTEM_text_auto"), 1);
  EXPECT_EQ(Settings().auto_text.load(), 1);
  // Besides changing both values, the toggle signals the settings event.
  EXPECT_TRUE(SettingsEvent().IsSet());
  KeyDown('A');
  EXPECT_EQ(Number("$SYSTEM_text_auto"), 0);
  EXPECT_EQ(Settings().auto_text.load(), 0);
  // On a system screen only the variable changes; its handler reads it later.
  SetEngineState(kStateSystemScreen);
  KeyDown('A');
  // The variable goes from 0 to 1 while the flag stays at 0, so for a time the two disagree.
  EXPECT_EQ(Number("$SYSTEM_text_auto"), 1);
  EXPECT_EQ(Settings().auto_text.load(), 0);
}

TEST_F(InputTest, BacklogCommandAndTextHiding) {
  KeyDown('B');
  // The backlog receives the accelerator's own command number, the one listed for B in the table
  // above.
  EXPECT_EQ(Seen().backlog_commands, std::vector<uint32_t>{32780});
  SetVariableNumber("$SYSTEM_menu_enable", 1);
  KeyDown('B');
  // Still the one call from before: with $SYSTEM_menu_enable at 1, the second B does not reach the
  // backlog.
  EXPECT_EQ(Seen().backlog_commands.size(), 1u);

  // The running scene draws the whole screen again within the sleep.
  static DirtyRect presented;
  // The hook is a lambda without captures, so it can write only to something static. It keeps the
  // last rectangle presented.
  presented = DirtyRect{};
  SetPresentHook([](const FrameView&, DirtyRect* dirty) { presented = *dirty; });
  // $SYSTEM_menu_enable is still 1 here, so hiding the text does not depend on it as the backlog
  // command does.
  KeyDown(0x20);
  // Removed before the checks, so that the rectangle is the one drawn during this key press.
  SetPresentHook(nullptr);
  EXPECT_EQ(Settings().text_erase.load(), 1);
  EXPECT_EQ(Number("$SYSTEM_text_erase"), 1);
  EXPECT_EQ(presented.left, 0);
  EXPECT_EQ(presented.top, 0);
  EXPECT_EQ(presented.right, 800);
  EXPECT_EQ(presented.bottom, 600);
  EXPECT_EQ(Slept(), 100u);
  KeyDown(0x20);
  EXPECT_EQ(Settings().text_erase.load(), 0);
  // The text is visible at this point, so with the lock on, Space must leave the 0 as it is.
  Settings().text_erase_lock = 1;
  KeyDown(0x20);
  EXPECT_EQ(Settings().text_erase.load(), 0);
  RunScene(false);
  // The lock is off again, which leaves the stopped scene as the only reason for Space to do
  // nothing.
  Settings().text_erase_lock = 0;
  KeyDown(0x20);
  EXPECT_EQ(Settings().text_erase.load(), 0);
}

TEST_F(InputTest, EscPostsACloseRequest) {
  KeyDown(0x1B);
  EXPECT_TRUE(PostedClose());
}

// --- the mouse --------------------------------------------------------------

TEST_F(InputTest, MouseMovesClearThePressHeldFlagUnlessTheLeftButtonIsDown) {
  // Enter is used to turn the press state on, because no mouse button is then involved and the
  // moves alone decide whether it stays.
  KeyDown(0x0D);
  ASSERT_TRUE(PressHeld());
  Mouse(MessageType::MouseMove, kMouseButtonLeft);
  EXPECT_TRUE(PressHeld());
  // Clears slot 0, which Enter set, so that the plain move is seen to set 28 and nothing else.
  PresetSlots({});
  Mouse(MessageType::MouseMove);
  EXPECT_FALSE(PressHeld());
  EXPECT_EQ(SetSlots(), Slots{28});
}

TEST_F(InputTest, TheCursorRecordIsShownOnTheNextMoveOrAtOnce) {
  SetCursorRecord(CursorShape::Hand);
  // The main thread is asked to show it.
  std::vector<WindowMessage> posted = TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  // Delivers the posted message by hand, as the main loop would; until then the shape has only
  // been recorded.
  Send(posted[0]);
  EXPECT_EQ(platform_->CurrentCursorShape(), CursorShape::Hand);
  // Changes the platform's shape without touching the record, so that the next move has something
  // to restore.
  platform_->SetCursorShape(CursorShape::Arrow);
  Mouse(MessageType::MouseMove);
  EXPECT_EQ(platform_->CurrentCursorShape(), CursorShape::Hand);
  // Hiding after 5 s comes from the cursor watcher's messages.
  WindowMessage hide;
  hide.type = MessageType::User;
  hide.code = kMsgHideCursor;
  Send(hide);
  EXPECT_FALSE(platform_->CursorVisible());
  hide.code = kMsgShowCursor;
  Send(hide);
  EXPECT_TRUE(platform_->CursorVisible());
}

TEST_F(InputTest, LeftButtonUpEndsThePress) {
  Mouse(MessageType::LButtonDown);
  ASSERT_TRUE(PressHeld());
  EXPECT_EQ(SetSlots(), Slots{21});
  // Drops the offer made by the press, leaving 771 as the only code that the release may add.
  Seen().offers.clear();
  Mouse(MessageType::LButtonUp);
  EXPECT_FALSE(PressHeld());
  // Slot 21 was set a moment ago and is gone now, so the release both resets the press event and
  // sets its own.
  EXPECT_EQ(SetSlots(), Slots{23});
  EXPECT_EQ(Seen().offers, Codes{771});
}

TEST_F(InputTest, RightButton) {
  // The rows give the order of choice: running skip is stopped first, at the cost of a 500 ms
  // sleep and with no menu; then an open backlog gets the click; only then is the menu asked for.
  struct Case {
    const char* name;
    int skip;
    bool backlog_open, asks_redraw;
    std::vector<std::string> screens;
    int backlog_clicks;
    uint32_t slept;
    bool redrawn;
  } cases[] = {
      {"opens the menu", 0, false, false, {"menu/$SYSTEM_menu_enable"}, 0, 0, false},
      {"only stops skipping", 1, false, false, {}, 0, 500, false},
      {"goes to the open backlog", 0, true, false, {}, 1, 0, false},
      {"redraws the backlog when asked", 0, true, true, {}, 1, 0, true},
  };
  // The right button does not ask the scene, and a running scene would
  // take the redrawn area at once.
  RunScene(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings().skip = c.skip;
    // Replaces the whole record, flags included, so the flags for this row have to be set after
    // it.
    Seen() = testing::Recorder{};
    Seen().backlog_open = c.backlog_open;
    Seen().backlog_asks_redraw = c.asks_redraw;
    EmptyDirtyRect();
    // Slot 22 is set so that the press can be seen to reset it: only 20 may remain.
    PresetSlots({22});
    Mouse(MessageType::RButtonDown);
    EXPECT_EQ(SetSlots(), Slots{20});
    // The code is offered in each row, even when the click does no more than stop skipping.
    EXPECT_EQ(Seen().offers, Codes{770});
    EXPECT_EQ(Settings().skip.load(), 0);
    EXPECT_EQ(Seen().screens, c.screens);
    EXPECT_EQ(Seen().backlog_right_clicks, c.backlog_clicks);
    EXPECT_EQ(Slept(), c.slept);
    DirtyRect d = GetDirtyRect();
    if (c.redrawn) {
      // The area asked for is 532 x 444 at (82, 87), so its right and bottom edges are 614 and
      // 531.
      EXPECT_EQ(d.left, 82);
      EXPECT_EQ(d.top, 87);
      EXPECT_EQ(d.right, 82 + 532);
      EXPECT_EQ(d.bottom, 87 + 444);
    } else {
      EXPECT_TRUE(d.IsEmpty());
    }
  }
  // A right double click does nothing at all.
  Seen() = testing::Recorder{};
  PresetSlots({});
  Mouse(MessageType::RButtonDoubleClick);
  EXPECT_TRUE(SetSlots().empty());
  EXPECT_TRUE(Seen().offers.empty());
  EXPECT_TRUE(Seen().screens.empty());
}

// Wheel inputs pass through the same gates in turn: skip, the running scene, then the backlog when
// turned away or the buttons when turned towards the player. The first gate that takes the turn
// ends it, with no slot set and no offer recorded.
TEST_F(InputTest, Wheel) {
  struct Case {
    const char* name;
    int delta;
    int skip;
    bool scene_runs, menu_enabled, backlog_takes, confirm_takes;
    Slots sets;
    Codes offers;
    int backlog_wheels;
    uint32_t slept;
  } cases[] = {
      {"skip: only stops it", 120, 1, true, false, false, false, {}, {}, 0, 500},
      {"scene not running", 120, 0, false, false, false, false, {}, {}, 0, 0},
      {"away: backlog first", 120, 0, true, false, false, false, {27}, {1025}, 1, 0},
      {"away: the backlog takes it", 120, 0, true, false, true, false, {}, {}, 1, 0},
      {"towards", -120, 0, true, false, false, false, {26}, {1026}, 0, 0},
      {"zero counts as towards", 0, 0, true, false, false, false, {26}, {1026}, 0, 0},
      {"towards: a button takes it", -120, 0, true, false, false, true, {}, {}, 0, 0},
      {"towards: buttons only while the player may act", -120, 0, true, true, false, true, {26}, {1026}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen() = testing::Recorder{};
    RunScene(c.scene_runs);
    Seen().backlog_takes_wheel = c.backlog_takes;
    // 1026 is the code for turning towards the player. In the last row it would be taken too, but
    // $SYSTEM_menu_enable at 1 keeps the buttons from being asked, so slot 26 is set.
    if (c.confirm_takes) Seen().confirm_takes = {1026};
    SetVariableNumber("$SYSTEM_menu_enable", c.menu_enabled ? 1 : 0);
    Settings().skip = c.skip;
    PresetSlots({});
    Wheel(c.delta);
    // Holds for every row: skip was either 0 from the start or has just been stopped.
    EXPECT_EQ(Settings().skip.load(), 0);
    EXPECT_EQ(SetSlots(), c.sets);
    EXPECT_EQ(Seen().offers, c.offers);
    EXPECT_EQ(Seen().backlog_wheels, c.backlog_wheels);
    EXPECT_EQ(Slept(), c.slept);
  }
}

TEST_F(InputTest, InputsReachTheSystemRootOnASystemScreen) {
  SetCurrentProcessRoot(1);
  KeyDown(0x09);
  // Tab's slot 4 must be set in the current root's own events; the other root must not notice the
  // key.
  EXPECT_TRUE(RootInputEvents(1)[4].IsSet());
  EXPECT_FALSE(RootInputEvents(0)[4].IsSet());
  // Puts the root back to 0, since the value is not part of the fixture and would outlast the
  // test.
  SetCurrentProcessRoot(0);
}

// --- close requests ---------------------------------------------------------

class CloseTest : public InputTest {
 protected:
  void TearDown() override {
    // ConfigLoad's wiring saves the globals after each system variable.
    SetConfigVariableStore(nullptr);
    InputTest::TearDown();
  }
  // System.ini with or without a close script, read as a (re)start reads it.
  void Configure(bool with_close_script) {
    std::string ini = "[\x83\x58\x83\x4e\x83\x8a\x83\x76\x83\x67]\r\nstart=start.txt\r\n";
    if (with_close_script) ini += "close=close.txt\r\n";
    std::filesystem::create_directories("system");
    // The unnamed stream is closed at the end of the statement, so the text is on disk before
    // ConfigLoad() reads it. Opening it again replaces what the last case wrote.
    std::ofstream("system/System.ini", std::ios::binary) << ini;
    // Written in both cases; whether there is a close script depends on the close= line alone.
    std::ofstream("close.txt", std::ios::binary) << "chapter main\r\n{\r\n}\r\n";
    ConnectConfigToScripts();
    ASSERT_TRUE(ConfigLoad());
    ASSERT_EQ(CurrentConfig().scripts.close.empty(), !with_close_script);
  }
};

TEST_F(CloseTest, InNormalPlay) {
  // In normal play the variable is looked at before the script: a value of 1 is cleared to 0 and
  // nothing quits, even without a close script. Otherwise the close screen is asked for if there
  // is a script, and the program quits if there is none. On a system screen the script does not
  // matter and the variable is toggled if it exists.
  struct Case {
    const char* name;
    int state;
    bool close_script;
    int variable;  // -1: missing
    bool quits;
    int variable_after;
    std::vector<std::string> screens;
    uint32_t slept;
  } cases[] = {
      {"no close script: quits at once", kStateRunning, false, -1, true, -1, {}, 0},
      {"the running script handles it", kStateRunning, false, 1, false, 0, {}, 0},
      {"the close screen", kStateRunning, true, 0, false, 0, {"close"}, 100},
      {"the close screen, no variable", kStateRunning, true, -1, false, -1, {"close"}, 100},
      {"system screen: toggles 0 to 1", kStateSystemScreen, true, 0, false, 1, {}, 100},
      {"system screen: toggles 1 to 0", kStateSystemScreen, false, 1, false, 0, {}, 100},
      {"system screen: no variable", kStateSystemScreen, false, -1, false, -1, {}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes back the quit request of the first row, which would otherwise still be found in the
    // rows after it.
    ResetEngineStateAtStartup();
    Configure(c.close_script);
    Seen().screens.clear();
    // Leaves the variable missing, as the rows with -1 need; the others create it on the next
    // line.
    ClearTable(VariableTable::kLocal);
    if (c.variable >= 0) SetVariableNumber("$SYSTEM_menu_close_enable", c.variable);
    SetEngineState(c.state);
    // The event and the sleep count are cleared last, so that only the close request itself can be
    // seen in them.
    SettingsEvent().Reset();
    Slept();
    WindowMessage close;
    close.type = MessageType::Close;
    Send(close);
    EXPECT_EQ(QuitRequested(), c.quits);
    EXPECT_EQ(Number("$SYSTEM_menu_close_enable"), c.variable_after);
    // The event is expected exactly when an existing variable changed: 1 to 0 signals it, while 0
    // to 0 and a missing variable do not.
    EXPECT_EQ(SettingsEvent().IsSet(), c.variable >= 0 && c.variable != c.variable_after);
    EXPECT_EQ(Seen().screens, c.screens);
    EXPECT_EQ(Slept(), c.slept);
    EXPECT_EQ(platform_->MessageBoxCount(), 0);
  }
}

TEST_F(CloseTest, BetweenScreensCloseRequestsAreSwallowedAndWhileSettingUpTheyQuit) {
  WindowMessage close;
  close.type = MessageType::Close;
  SetInputMode(kInputModeTransition);
  Send(close);
  EXPECT_FALSE(QuitRequested());
  SetInputMode(kInputModeSetup);
  Send(close);
  EXPECT_TRUE(QuitRequested());
}

TEST_F(CloseTest, WhileQuittingEveryInputGoesToTheDefault) {
  // With a quit requested, neither path works any more: Enter would set slot 0 through the key
  // table, and S would ask for the save screen as an accelerator.
  RequestQuit();
  KeyDown(0x0D);
  KeyDown('S');
  EXPECT_TRUE(SetSlots().empty());
  EXPECT_TRUE(Seen().screens.empty());
}

// --- movies -----------------------------------------------------------------

class MovieInputTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    SetInputMode(kInputModeMovie);
  }
  // Sets the platform up anew with this answer for its message boxes. The box count starts again
  // too, which is why the tests below can expect 0 or 1 in each case.
  void Answer(MessageBoxResult answer) { UsePlatform(answer); }
};

TEST_F(MovieInputTest, CloseAsksWhetherToQuitWithTheMoviePaused) {
  // Pause and resume are expected only while a movie plays. Yes calls stop in either case, and No
  // without a movie calls nothing.
  struct Case {
    const char* name;
    bool playing;
    MessageBoxResult answer;
    bool quits;
    std::vector<std::string> calls;
  } cases[] = {
      {"No resumes", true, MessageBoxResult::No, false, {"pause", "resume"}},
      {"Yes stops and quits", true, MessageBoxResult::Yes, true, {"pause", "stop"}},
      {"no movie, Yes quits", false, MessageBoxResult::Yes, true, {"stop"}},
      {"no movie, No", false, MessageBoxResult::No, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the quit request left by a row answered with Yes, before a row that expects none.
    ResetEngineStateAtStartup();
    SetEngineState(kStateRunning);
    Answer(c.answer);
    Seen().movie_playing = c.playing;
    Seen().movie_calls.clear();
    WindowMessage close;
    close.type = MessageType::Close;
    Send(close);
    EXPECT_EQ(platform_->MessageBoxCount(), 1);
    EXPECT_EQ(QuitRequested(), c.quits);
    EXPECT_EQ(Seen().movie_calls, c.calls);
  }
}

TEST_F(MovieInputTest, ALeftClickAsksWhetherToEndTheMovie) {
  // Normally a movie must be playing and be interruptible before the click asks. With
  // break_play_movie at 1 neither is needed, and the movie is paused and resumed even when none is
  // playing.
  struct Case {
    const char* name;
    bool playing;
    bool interruptible;
    int break_play_movie;
    MessageBoxResult answer;
    int boxes;
    std::vector<std::string> calls;
  } cases[] = {
      {"Yes stops", true, true, 0, MessageBoxResult::Yes, 1, {"pause", "stop"}},
      {"No resumes", true, true, 0, MessageBoxResult::No, 1, {"pause", "resume"}},
      {"no movie: nothing", false, true, 0, MessageBoxResult::Yes, 0, {}},
      {"not interruptible: nothing", true, false, 0, MessageBoxResult::Yes, 0, {}},
      {"#SYSTEM_break_play_movie asks anyway", false, true, 1, MessageBoxResult::No, 1, {"pause", "resume"}},
      {"... also when not interruptible", true, false, 1, MessageBoxResult::Yes, 1, {"pause", "stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.answer);
    Seen().movie_playing = c.playing;
    Seen().movie_interruptible = c.interruptible;
    Seen().movie_calls.clear();
    Settings().break_play_movie = c.break_play_movie;
    Mouse(MessageType::LButtonDown);
    EXPECT_EQ(platform_->MessageBoxCount(), c.boxes);
    EXPECT_EQ(Seen().movie_calls, c.calls);
    // Yes ends the movie but not the program, unlike the same answer to a close request.
    EXPECT_FALSE(QuitRequested());
  }
}

TEST_F(MovieInputTest, EscPostsACloseRequestAndOtherInputSetsNothing) {
  KeyDown(0x1B);
  EXPECT_TRUE(PostedClose());
  KeyDown(0x0D);
  KeyDown('S');
  Wheel(-120);
  // In normal play Enter and the wheel would set slots 0 and 26, and S would ask for a screen;
  // during a movie all three must leave no trace.
  EXPECT_TRUE(SetSlots().empty());
  EXPECT_TRUE(Seen().screens.empty());
}

}  // namespace
}  // namespace vm
