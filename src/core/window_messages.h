// How the main loop hands window messages on: the accelerator translator
// first, then the main window's procedure (the input-mode handler). The
// window module installs both; until it does, the default procedure runs.
#pragma once

#include "platform/platform.h"

namespace vm {

// Input modes: which handler the main window's messages go to.
enum : int {
  kInputModeTransition = 0,  // between screens: close requests are swallowed
  kInputModeSetup = 1,       // the windows are being set up
  kInputModePlay = 3,        // normal play
  kInputModeMovie = 4,       // a movie plays
};

inline constexpr uint32_t kWmUser = 0x0400;
// Posted by the cursor watcher.
inline constexpr uint32_t kMsgShowCursor = kWmUser + 13;
inline constexpr uint32_t kMsgHideCursor = kWmUser + 14;
// Of the window and the display.
inline constexpr uint32_t kMsgUndoModeChange = kWmUser + 15;      // leave the real mode, then as below
inline constexpr uint32_t kMsgReenterFullScreen = kWmUser + 16;   // EnterFullScreen again (new scaler)
inline constexpr uint32_t kMsgApplyCursor = kWmUser + 17;         // the cursor record changed
inline constexpr uint32_t kMsgRestoreWindowState = kWmUser + 18;  // the remembered size and full screen
// Engine-internal requests carried to the main thread.
inline constexpr uint32_t kMsgMessageBoxRequest = kWmUser + 100;
inline constexpr uint32_t kMsgRaiseWindow = kWmUser + 101;

// Returns true when it consumed the message.
using AcceleratorTranslator = bool (*)(const WindowMessage& message);
using WindowProcedure = void (*)(const WindowMessage& message);

void SetAcceleratorTranslator(AcceleratorTranslator translator);
void SetWindowProcedure(WindowProcedure procedure);  // null: the default procedure

// Runs one message through the translator and the procedure. Engine-internal
// user messages are handled here and never reach the procedure.
void DispatchWindowMessage(const WindowMessage& message);

// The default handling: a close request asks to quit; show/hide cursor;
// expose is ignored; everything else does nothing.
void DefaultWindowProcedure(const WindowMessage& message);

}  // namespace vm
