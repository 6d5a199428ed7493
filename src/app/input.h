// Input: the main window's procedure with its input-mode handlers (the key,
// accelerator, mouse, wheel and close tables of normal play, the movie's
// confirmations), the accelerator translator, the press-held flag and the
// cursor record. Everything here runs on the main thread under GlobalLock,
// except where a function says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace vm {

// What the handlers ask of the scene and the process code. Each hook is null
// until the start-up fills it; a null hook means the thing is not there: no
// button takes a key code or the click.
struct InputHooks {
  // Offers a button key code (257, 769, 1281, ...) to the scene's objects;
  // true when one took it.
  std::atomic<bool (*)(int code)> offer_button_key{nullptr};
  // The confirm input before anything else: a text window still revealing
  // its text, or a button, takes the click (769), the key (257, 1282) or
  // the wheel turned towards the user (1026); true when it did, which ends
  // the handling of the input.
  std::atomic<bool (*)(int code)> takes_confirm{nullptr};
  // Asks for a system screen ("menu", "save", ..., "close") with its enable
  // variable (may be null); null: the process code's StartSystemScreen.
  std::atomic<bool (*)(const char* key, const char* enable_variable)> start_system_screen{nullptr};
  // The text at the current position was read in an earlier play; null:
  // the process code's unread flag decides.
  std::atomic<bool (*)()> text_read_before{nullptr};
};
InputHooks& WindowInputHooks();

// The backlog's area, drawn again when a right click asks for it.
inline constexpr Rect kBacklogArea{82, 87, 82 + 532, 87 + 444};
// Its left strip, where the replay icons stand (the text starts at x 120).
inline constexpr int kBacklogIconStrip = 120 - 82;

// Sleeps that keep the main thread from taking the next repeat of an input
// before the render and script threads reacted.
inline constexpr uint32_t kButtonTookKeySleepMs = 32;
inline constexpr uint32_t kToggleSleepMs = 100;
inline constexpr uint32_t kSkipStopSleepMs = 500;
inline constexpr uint32_t kFullScreenSleepMs = 1000;

// The main window's procedure: forwards to the handler of the input mode.
void MainWindowProcedure(const WindowMessage& message);
// The accelerator table: a key press without modifiers becomes its command,
// handed to the procedure (true: consumed). Key repeats of a command key
// are consumed without a command.
bool TranslateAccelerator(const WindowMessage& message);
// The command of a key press, or 0.
uint32_t AcceleratorCommand(const WindowMessage& message);

// The press-held flag: set while the left button or Enter is held. Any thread.
int PressState();
void ClearPressState();

// The cursor record (any thread): the shape the window shows; the arrow
// when none is set. Setting it asks the main thread to show it.
void SetCursorRecord(CursorShape shape);
CursorShape CursorRecord();

// What normal play does with the player's input, callable from the
// handlers' tests.
bool SceneRuns();
bool AskForSystemScreen(const char* key, const char* enable_variable);
void HandleCloseRequest();
void HandleWheel(int delta);

// Resets the flag and the record (every engine run).
void ResetInputState();

}  // namespace vm
