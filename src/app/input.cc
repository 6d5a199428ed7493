// The input-mode handlers and the tables of normal play.
#include "app/input.h"

#include "config/config.h"
#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/lock_table.h"
#include "core/message_box.h"
#include "core/strings.h"
#include "core/sync.h"
#include "app/window.h"
#include "core/window_messages.h"
#include "render/display.h"
#include "render/frame.h"
#include "scene/render_thread.h"
#include "script/process.h"
#include "script/script_host.h"
#include "core/script_text.h"
#include "script/system_menu.h"
#include "core/system_settings.h"
#include "script/system_variables.h"
#include "script/variables.h"
#include "scene/scene_host.h"

namespace vm {
namespace {

// Virtual-key codes of the tables.
enum : int {
  kVkTab = 0x09,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkAlt = 0x12,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkPrior = 0x21,
  kVkNext = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
};

// Slots of the input events that the handlers set, with the script-visible
// code of each (code 768 is slot 28, 769 slot 21, and so on).
enum : int {
  kSlotEnter = 0,           // 257
  kSlotControl = 2,         // 260
  kSlotTab = 4,             // 261
  kSlotEscape = 5,          // 262
  kSlotEnterUp = 6,         // 273
  kSlotLeft = 12,           // 1283
  kSlotRight = 13,          // 1284
  kSlotUp = 14,             // 1281
  kSlotDown = 15,           // 1282
  kSlotPageUp = 16,         // 1285
  kSlotPageDown = 17,       // 1286
  kSlotHome = 18,           // 1287
  kSlotEnd = 19,            // 1288
  kSlotRightDown = 20,      // 770
  kSlotLeftDown = 21,       // 769
  kSlotRightUp = 22,        // 772
  kSlotLeftUp = 23,         // 771
  kSlotWheelDown = 26,      // 1026
  kSlotWheelUp = 27,        // 1025
  kSlotMoveOrRelease = 28,  // 768: the mouse moved, or a key was released
};


// The keys whose press offers a code and sets an event, and whose release
// sets event 28 and resets that event.
struct KeyRow {
  int key;
  int code;
  int slot;
  bool backlog_first;  // unless the backlog takes the key
  bool confirm_first;  // Enter's first part: skip, auto, a button taking it
};
// KeyDown runs its own cases for Tab, Enter, Control, Escape and Space before it searches these
// rows, so a row for one of them would not be reached on a press. Page Up and Up ask the backlog
// first; Down starts with the same first part as Enter.
constexpr KeyRow kKeyRows[] = {
    {kVkPrior, kCodePageUp, kSlotPageUp, true, false},  {kVkNext, kCodePageDown, kSlotPageDown, false, false},
    {kVkEnd, kCodeEnd, kSlotEnd, false, false},         {kVkHome, kCodeHome, kSlotHome, false, false},
    {kVkLeft, kCodeLeft, kSlotLeft, false, false},      {kVkUp, kCodeUp, kSlotUp, true, false},
    {kVkRight, kCodeRight, kSlotRight, false, false},   {kVkDown, kCodeDown, kSlotDown, false, true},
};

struct AcceleratorRow {
  int key;
  uint32_t command;
};
// Letters stand as their upper-case character codes, which are also their key codes.
// AcceleratorCommand returns 0 for "no command", so a row's command must not be 0.
constexpr AcceleratorRow kAccelerators[] = {
    {kVkEscape, kCommandClose},  {'A', kCommandAuto},       {'R', kCommandBack},   {kVkSpace, kCommandHideText},
    {'B', kCommandBacklog},      {'S', kCommandSave},       {'L', kCommandLoad},   {'C', kCommandConfig},
    {'F', kCommandFullScreen},   {'T', kCommandReset},      {kVkControl, kCommandControl},
    {'M', kCommandMenu},
};

// The save slot that holds the previous-choice record.
constexpr double kBackSelectSlot = 9999;

// Atomic because PressState and ClearPressState may be called from any thread while the handlers
// on the main thread write it.
std::atomic<int> g_press_held{0};
std::atomic<CursorShape> g_cursor{CursorShape::Arrow};

// Loads the pointer once, so that a caller's null test and its call use the same function even if
// the hook is exchanged in between.
template <typename Fn>
Fn Hook(std::atomic<Fn>& hook) {
  return hook.load();
}

// The current process root is looked up on each call, so an event lands in the set of the root
// that is current at that moment. Keep no reference to the set across calls.
InputEventSet& Events() { return RootInputEvents(CurrentProcessRoot()); }
void SetEvent(int slot) { Events()[slot].Set(); }
void ResetEvent(int slot) { Events()[slot].Reset(); }

// A button that took the code makes the handler wait a little before it
// sets the event.
bool Offer(int code) {
  auto offer = Hook(WindowInputHooks().offer_button_key);
  if (!offer || !offer(code)) return false;
  SleepMs(kButtonTookKeySleepMs);
  return true;
}

bool TakesConfirm(int code) {
  auto takes = Hook(WindowInputHooks().takes_confirm);
  return takes && takes(code);
}

bool SkipOn() { return Settings().skip.load() != 0; }
bool AutoOn() { return Settings().auto_text.load() != 0; }

// $SYSTEM_text_auto into the auto flag, as its handler does.
void ReReadAutoFlag() {
  double automatic = 0;
  FindVariableNumber("$SYSTEM_text_auto", nullptr, &automatic);
  Settings().auto_text.store(Truncate(automatic));
  // Signalled after the store, so that a thread woken by it finds the new flag.
  SettingsEvent().Set();
}

void EndAutoMode() {
  // The variable is written first because ReReadAutoFlag copies it into the flag; the other way
  // round the old value would be copied back and auto mode would go on.
  SetVariableNumber("$SYSTEM_text_auto", 0);
  ReReadAutoFlag();
}

// A missing variable and one holding 0 both give false. Callers that must tell them apart pass
// exists, as AskForBack and HandleCloseRequest do.
bool VariableNonZero(const char* name, bool* exists = nullptr) {
  VariableKind kind;
  double number = 0;
  bool found = FindVariableNumber(name, &kind, &number);
  if (exists) *exists = found;
  return found && number != 0;
}

// Enter's first part, shared by Enter, Down and the left button: false when
// a button took the input and the handling ends.
bool ConfirmFirstPart(int code) {
  // Where the scene does not run or the player may not act, skip and auto stay as they are and no
  // button is asked, but the caller still sets its event.
  if (!SceneRuns() || !MenuAllowed()) return true;
  // One input ends one mode. With skip and auto both on, the first press ends skip and the second
  // ends auto; a button is asked only when neither is on. Ending a mode returns true, so the press
  // still reaches its event.
  if (SkipOn()) {
    SetSkipMode(0);
  } else if (AutoOn()) {
    EndAutoMode();
  } else if (TakesConfirm(code)) {
    return false;
  }
  return true;
}

// The message is posted, not handled on the spot, so the input mode in force when it is taken from
// the queue decides what happens to it. Without a platform nothing is sent.
void PostToWindow(MessageType type, uint32_t code = 0) {
  if (Platform* p = CurrentPlatform()) {
    WindowMessage m;
    m.type = type;
    m.code = code;
    p->PostMessage(m);
  }
}

void ApplyCursor() {
  if (Platform* p = CurrentPlatform()) p->SetCursorShape(CursorRecord());
}

void ToggleTextHiding() {
  if (!SceneRuns()) return;
  // A flag of 0 becomes true and anything else false. The whole frame is then drawn again, since
  // the text may stand anywhere in it.
  SetTextErase(Settings().text_erase.load() == 0);
  InvalidateRect(0, 0, kFrameWidth, kFrameHeight);
  SleepMs(kToggleSleepMs);
}

// Used by the right button and the wheel, which both end their handling after it: the input that
// stops skip mode opens no menu and sets no wheel event.
void StopSkipAndRest() {
  SetSkipMode(0);
  SleepMs(kSkipStopSleepMs);
}

// --- normal play ---------------------------------------------------------

void LeftButtonDown(bool double_click) {
  if (SceneRuns() && MenuAllowed()) {
    if (SkipOn()) {
      SetSkipMode(0);
    } else if (AutoOn()) {
      // The button-down before a double click has already written 0.
      if (double_click) ReReadAutoFlag();
      else EndAutoMode();
    } else if (TakesConfirm(kCodeLeftDown)) {
      return;
    }
  }
  // Reached also when the press has just ended skip or auto mode. A press taken by TakesConfirm
  // has returned before this, so it leaves neither the flag nor the event behind.
  g_press_held.store(1);
  Offer(kCodeLeftDown);
  SetEvent(kSlotLeftDown);
  // The down and up events of a button are kept opposite: each handler sets its own and resets the
  // other, so a script waiting for the release does not see that of an earlier click.
  ResetEvent(kSlotLeftUp);
}

void LeftButtonUp() {
  g_press_held.store(0);
  Offer(kCodeLeftUp);
  SetEvent(kSlotLeftUp);
  ResetEvent(kSlotLeftDown);
}

void RightButtonDown() {
  Offer(kCodeRightDown);
  SetEvent(kSlotRightDown);
  ResetEvent(kSlotRightUp);
  // The event is already set at this point, so a script sees the right click in each of the cases
  // below. They are tried in order: skip mode ends, an open backlog gets the click, and otherwise
  // the menu is asked for.
  if (SkipOn()) {
    StopSkipAndRest();
    return;
  }
  BacklogKind& backlog = Kinds().backlog;
  if (backlog.Open()) {
    if (backlog.RightClick()) InvalidateRect(kBacklogArea.left, kBacklogArea.top, kBacklogArea.Width(), kBacklogArea.Height());
    return;
  }
  AskForSystemScreen("menu", "$SYSTEM_menu_enable");
}

void MouseMove(const WindowMessage& m) {
  ApplyCursor();
  // The backlog's replay icons follow the pointer when their strip is drawn.
  if (Kinds().backlog.Open()) InvalidateRect(kBacklogArea.left, kBacklogArea.top, kBacklogIconStrip, kBacklogArea.Height());
  // A move without the left button clears the flag, so a release that never reached this window
  // does not leave the press held.
  if (!(m.buttons & kMouseButtonLeft)) g_press_held.store(0);
  SetEvent(kSlotMoveOrRelease);
}

bool BacklogTakesKey(int key) {
  return Kinds().backlog.TakesKey(key);
}

bool TextReadBefore() {
  if (auto read = Hook(WindowInputHooks().text_read_before)) return read();
  return !UnreadText();
}

void KeyDown(const WindowMessage& m) {
  switch (m.key) {
    case kVkTab:
      Offer(kCodeTab);
      SetEvent(kSlotTab);
      return;
    case kVkReturn:
      // A press that a text window or button took ends here: the press flag stays clear and the
      // Enter event is not set.
      if (!ConfirmFirstPart(kCodeEnter)) return;
      g_press_held.store(1);
      Offer(kCodeEnter);
      SetEvent(kSlotEnter);
      return;
    case kVkControl: {
      SystemSettings& s = Settings();
      // Skip starts only where the player may act, the scene runs and no lock is set. Text not
      // read before also needs skip_absolute: with skip_absolute 0 and unread text, Control starts
      // nothing, yet its code is still offered and its event set below.
      if (MenuAllowed() && SceneRuns() && s.skip_lock.load() == 0 && (s.skip_absolute.load() != 0 || TextReadBefore()))
        SetSkipMode(1);
      Offer(kCodeControl);
      SetEvent(kSlotControl);
      return;
    }
    case kVkEscape:
      if (SceneRuns()) PostToWindow(MessageType::Close);
      return;
    case kVkSpace:
      ToggleTextHiding();
      return;
    default:
      break;
  }
  // Down, for example, passes through ConfirmFirstPart, is offered as kCodeDown and sets slot 15.
  // A key without a row does nothing.
  for (const KeyRow& row : kKeyRows) {
    if (row.key != m.key) continue;
    // Comes before the offer and the event, so a key that scrolls the backlog is not also seen by
    // buttons or by the script.
    if (row.backlog_first && BacklogTakesKey(row.key)) return;
    if (row.confirm_first && !ConfirmFirstPart(row.code)) return;
    Offer(row.code);
    SetEvent(row.slot);
    return;
  }
}

void KeyUp(const WindowMessage& m) {
  switch (m.key) {
    case kVkTab:
      SetEvent(kSlotMoveOrRelease);
      ResetEvent(kSlotTab);
      return;
    case kVkReturn:
      g_press_held.store(0);
      // Enter has a release code and event of its own (273), where Tab and the table keys report
      // their release through the shared event 28.
      Offer(kCodeEnterUp);
      SetEvent(kSlotEnterUp);
      ResetEvent(kSlotEnter);
      return;
    case kVkControl:
      // Releasing Control ends skip mode however it was started, but only where the player may
      // act.
      if (MenuAllowed() && SkipOn()) SetSkipMode(0);
      ResetEvent(kSlotControl);
      return;
    case kVkEscape:
      ResetEvent(kSlotEscape);
      return;
    default:
      break;
  }
  for (const KeyRow& row : kKeyRows) {
    if (row.key != m.key) continue;
    // The release is reported even when the backlog or a button took the press and no press event
    // was set.
    SetEvent(kSlotMoveOrRelease);
    ResetEvent(row.slot);
    return;
  }
}

void ToggleAuto() {
  double automatic = 0;
  FindVariableNumber("$SYSTEM_text_auto", nullptr, &automatic);
  // Any value but 0 counts as on, so 2 becomes 0, and 0 becomes 1.
  SetVariableNumber("$SYSTEM_text_auto", automatic == 0 ? 1 : 0);
  SettingsEvent().Set();
  // The variable changes in any case, but the flag follows at once only while the player may act
  // and the scene runs.
  if (MenuAllowed() && SceneRuns()) ReReadAutoFlag();
}

void AskForBack() {
  if (!MenuAllowed()) return;
  if (!Host().SaveExists(kBackSelectSlot)) return;
  bool exists = false;
  // The variable must exist and be 0. A game that never defines it gets no jump back, just as one
  // that sets it to 1.
  if (VariableNonZero("$SYSTEM_backselect_lock", &exists) || !exists) return;
  AskForSystemScreen("back", nullptr);
}

void PlayCommand(uint32_t command) {
  switch (command) {
    case kCommandClose:
      // Posted rather than handled here, so that the command takes the same path as the window's
      // own close message.
      PostToWindow(MessageType::Close);
      break;
    case kCommandAuto:
      ToggleAuto();
      break;
    case kCommandBack:
      AskForBack();
      break;
    case kCommandHideText:
      ToggleTextHiding();
      break;
    case kCommandBacklog:
      // The open backlog is a system screen, where the player may not act;
      // the command still reaches it there, to close it.
      if (MenuAllowed() || Kinds().backlog.Open()) {
        Kinds().backlog.Command(command);
      }
      break;
    case kBacklogScriptRequest:
      Kinds().backlog.Command(command);
      break;
    case kCommandSave:
      // Two gates stand before the save screen: the lock is tested here, and the enable variable
      // goes along with the request. Load works the same way; back and reset pass null because
      // they have no such variable.
      if (Settings().save_lock.load() == 0) AskForSystemScreen("save", "$SYSTEM_menu_save_enable");
      break;
    case kCommandLoad:
      if (Settings().load_lock.load() == 0) AskForSystemScreen("load", "$SYSTEM_menu_load_enable");
      break;
    case kCommandConfig:
      AskForSystemScreen("config", "$SYSTEM_menu_config_enable");
      break;
    case kCommandFullScreen:
      ToggleFullScreen();
      break;
    case kCommandReset:
      AskForSystemScreen("reset", nullptr);
      break;
    case kCommandMenu:
      AskForSystemScreen("menu", "$SYSTEM_menu_enable");
      break;
    default:
      break;
  }
}

// A double click counts as a second button-down, with its flag telling LeftButtonDown about it.
// Messages without a case go to the platform's default handling.
void PlayProcedure(const WindowMessage& m) {
  switch (m.type) {
    case MessageType::Expose:
      InvalidateRect(0, 0, kFrameWidth, kFrameHeight);
      break;
    case MessageType::Close:
      HandleCloseRequest();
      break;
    case MessageType::MouseMove:
      MouseMove(m);
      break;
    case MessageType::KeyDown:
      KeyDown(m);
      break;
    case MessageType::KeyUp:
      KeyUp(m);
      break;
    case MessageType::Command:
      PlayCommand(m.code);
      break;
    case MessageType::MouseWheel:
      HandleWheel(m.wheel_delta);
      break;
    case MessageType::LButtonDown:
      LeftButtonDown(false);
      break;
    case MessageType::LButtonDoubleClick:
      LeftButtonDown(true);
      break;
    case MessageType::LButtonUp:
      LeftButtonUp();
      break;
    case MessageType::RButtonDown:
      RightButtonDown();
      break;
    case MessageType::User:
      switch (m.code) {
        case kMsgApplyCursor:
          ApplyCursor();
          break;
        case kMsgUndoModeChange:
        case kMsgReenterFullScreen: {
          // The display mode changes only while this thread holds the scene lock. If the lock
          // cannot be had, the request is dropped. Undoing a mode change also ends by entering
          // full screen, so both codes share that call.
          ScopedLock scene(kSceneLock);
          if (!scene) break;
          if (m.code == kMsgUndoModeChange) UndoDisplayModeChange();
          EnterFullScreen();
          break;
        }
        default:
          DefaultWindowProcedure(m);
          break;
      }
      break;
    default:
      DefaultWindowProcedure(m);
      break;
  }
}

// --- movies --------------------------------------------------------------

bool MoviePlaying() {
  return Kinds().movie.Playing();
}

MessageBoxResult AskWithTitle(int string_id) {
  return EngineMessageBox(EngineString(string_id), WindowTitle(), MessageBoxButtons::YesNo, MessageBoxIcon::Question);
}

void QuitConfirmation() {
  MovieKind& movie = Kinds().movie;
  // Remembered before the pause, because the answer No must resume only a movie that was running
  // when the question came up.
  bool playing = MoviePlaying();
  if (playing) movie.Pause();
  if (AskWithTitle(kStringQuitQuestion) == MessageBoxResult::Yes) {
    // The movie is stopped before the quit is requested, and this branch never resumes it.
    movie.Stop();
    RequestQuit();
  } else if (playing) {
    movie.Resume();
  }
}

void MovieEndConfirmation() {
  // A movie the script did not let the player end plays on, unless the
  // settings let every movie be ended.
  if (!(MoviePlaying() && Kinds().movie.Interruptible()) && Settings().break_play_movie.load() == 0) return;
  MovieKind& movie = Kinds().movie;
  movie.Pause();
  if (AskWithTitle(kStringMovieEndQuestion) == MessageBoxResult::Yes) movie.Stop();
  else movie.Resume();
}

void MovieProcedure(const WindowMessage& m) {
  switch (m.type) {
    case MessageType::Close:
      QuitConfirmation();
      break;
    case MessageType::Command:
      // Accelerators still arrive during a movie, but only the close command has an effect; save,
      // load and the others are ignored.
      if (m.code == kCommandClose) PostToWindow(MessageType::Close);
      break;
    case MessageType::LButtonDown:
    case MessageType::LButtonDoubleClick:
      MovieEndConfirmation();
      break;
    default:
      DefaultWindowProcedure(m);
      break;
  }
}

// Input between screens sets no events: keys, buttons and the wheel go to the default handling,
// and close requests and commands are dropped. The cursor alone is kept up to date.
void TransitionProcedure(const WindowMessage& m) {
  switch (m.type) {
    case MessageType::Close:
      break;  // swallowed between screens
    case MessageType::MouseMove:
      ApplyCursor();
      break;
    case MessageType::User:
      if (m.code == kMsgApplyCursor) ApplyCursor();
      else DefaultWindowProcedure(m);
      break;
    case MessageType::Command:
      break;
    default:
      DefaultWindowProcedure(m);
      break;
  }
}

}  // namespace

// Created on first use and shared by all callers, so the hooks can be filled at start-up without
// depending on the order of static initialisation.
InputHooks& WindowInputHooks() {
  static InputHooks hooks;
  return hooks;
}

// The render thread is alive and running (not suspended): some script waits.
bool SceneRuns() { return RenderRunning(); }

bool AskForSystemScreen(const char* key, const char* enable_variable) {
  if (auto start = Hook(WindowInputHooks().start_system_screen)) return start(key, enable_variable);
  return StartSystemScreen(key, enable_variable);
}

// In the running state a non-zero variable hands the close to the script by falling to 0;
// otherwise the close screen is asked for if a close script is configured, and without one the
// engine quits. In other states nothing quits: an existing variable is flipped, 1 to 0 or 0 to 1,
// and the settings event wakes whoever waits for it.
void HandleCloseRequest() {
  bool exists = false;
  const bool set = VariableNonZero("$SYSTEM_menu_close_enable", &exists);
  if (GetEngineState() == kStateRunning) {
    if (set) {
      // The running script handles the close.
      SetVariableNumber("$SYSTEM_menu_close_enable", 0);
      SettingsEvent().Set();
    } else if (!CurrentConfig().scripts.close.empty()) {
      AskForSystemScreen("close", nullptr);
      SleepMs(kToggleSleepMs);
    } else {
      RequestQuit();
    }
    return;
  }
  if (exists) {
    SetVariableNumber("$SYSTEM_menu_close_enable", set ? 0 : 1);
    SettingsEvent().Set();
  }
  SleepMs(kToggleSleepMs);
}

void HandleWheel(int delta) {
  // Tested before SceneRuns, so the wheel ends skip mode even while no script waits.
  if (SkipOn()) {
    StopSkipAndRest();
    return;
  }
  if (!SceneRuns()) return;
  if (delta > 0) {
    if (Kinds().backlog.WheelUp()) return;
    Offer(kCodeWheelUp);
    SetEvent(kSlotWheelUp);
    return;
  }
  // Any delta not above 0 arrives here as a turn towards the user. This direction works as a
  // confirm, so text or a button may take it before the event; the other direction asks the
  // backlog instead.
  if (MenuAllowed() && TakesConfirm(kCodeWheelDown)) return;
  Offer(kCodeWheelDown);
  SetEvent(kSlotWheelDown);
}

void MainWindowProcedure(const WindowMessage& m) {
  // While a quit is in progress every handler steps aside.
  if (QuitRequested()) {
    DefaultWindowProcedure(m);
    return;
  }
  // Handled ahead of the input modes, so the window state is restored during movies and
  // transitions too.
  if (m.type == MessageType::User && m.code == kMsgRestoreWindowState) {
    RestoreWindowState();
    return;
  }
  switch (InputMode()) {
    case kInputModePlay:
      PlayProcedure(m);
      break;
    case kInputModeMovie:
      MovieProcedure(m);
      break;
    case kInputModeTransition:
      TransitionProcedure(m);
      break;
    default:
      DefaultWindowProcedure(m);
      break;
  }
}

uint32_t AcceleratorCommand(const WindowMessage& m) {
  if (m.type != MessageType::KeyDown) return 0;
  // Entries carry no modifier: a held Shift, Ctrl or Alt (or the modifier
  // key itself) never matches.
  if (m.modifiers & (kModShift | kModControl | kModAlt)) return 0;
  // With some platforms the press of a modifier key does not yet carry its own modifier bit, so
  // the key itself is tested as well.
  if (m.key == kVkShift || m.key == kVkControl || m.key == kVkAlt) return 0;
  for (const AcceleratorRow& row : kAccelerators)
    if (row.key == m.key) return row.command;
  return 0;
}

bool TranslateAccelerator(const WindowMessage& m) {
  uint32_t command = AcceleratorCommand(m);
  if (command == 0) return false;
  // A held key repeats its command only once: the toggles would flip on
  // every repeat, the system screens would be asked for again and again.
  if (m.repeat) return true;
  WindowMessage c;
  c.type = MessageType::Command;
  c.code = command;
  // The command goes straight to the procedure and the mode's handler decides about it. The key is
  // consumed even if that handler ignores it: S during a transition does nothing and does not come
  // back as a key press.
  MainWindowProcedure(c);
  return true;
}

int PressState() { return g_press_held.load(); }
void ClearPressState() { g_press_held.store(0); }

void SetCursorRecord(CursorShape shape) {
  // Setting the same shape again posts nothing. The message carries no shape: ApplyCursor reads
  // the record when it arrives, so after two quick changes the later one is shown.
  if (g_cursor.exchange(shape) == shape) return;
  PostToWindow(MessageType::User, kMsgApplyCursor);
}

CursorShape CursorRecord() { return g_cursor.load(); }

// Writes the record directly and posts no message, unlike SetCursorRecord.
void ResetInputState() {
  g_press_held.store(0);
  g_cursor.store(CursorShape::Arrow);
}

}  // namespace vm
