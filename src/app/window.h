// The main window: its record, CreateWindows, the input mode, the switch
// between the window and full screen, and the memory of the window's size
// and full-screen state between runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/window_messages.h"
#include "core/window_record.h"
#include "platform/platform.h"

namespace vm {

// Menu and accelerator commands.
enum : uint32_t {
  kCommandClose = 32773,       // Esc
  kCommandAuto = 32777,        // A
  kCommandBack = 32778,        // R
  kCommandHideText = 32779,    // Space
  kCommandBacklog = 32780,     // B
  kCommandSave = 32781,        // S
  kCommandLoad = 32782,        // L
  kCommandConfig = 32783,      // C
  kCommandFullScreen = 32784,  // F
  kCommandReset = 32799,       // T
  kCommandControl = 32813,     // Ctrl (never matches)
  kCommandMenu = 32817,        // M
};

// Creates the main window with its title, reads the desktop, computes the
// full-screen target and installs the window procedure and the accelerator
// translator. False when the window cannot be created.
bool CreateWindows();
// Forgets the procedure and the translator (the shutdown chain, before the
// platform destroys the window).
void ReleaseWindows();

// While the windows are up (nothing otherwise): posts the full-screen
// toggle (menu command 32784) to the main window; posts a mouse move at the
// cursor's place, so that the cursor is drawn again.
void PostFullScreenToggle();
void PostCursorRedraw();
// Posts a game script's request for the backlog screen
// (kBacklogScriptRequest, a command no key gives).
void PostBacklogRequest();

// Takes GlobalLock and installs the handlers of the mode.
void SetInputMode(int mode);
int InputMode();

// Main thread. The switch writes #SYSTEM_window_full back (1 or 0).
void EnterFullScreen();
void LeaveFullScreen();
// Command 32784: under SceneLock, leave full screen when in it, else enter
// it; then sleep 1000 ms.
void ToggleFullScreen();

// --- the window's memory between runs (a small file in the save folder) ---
inline constexpr char kWindowStateFileName[] = "window.ini";
inline constexpr int kMaxRememberedSide = 16384;

struct WindowState {
  WindowedSize windowed;
  bool full_screen = false;
};
std::string FormatWindowState(const WindowState& state);
// Unknown lines are passed over; sizes outside 1 .. 16384 are refused.
std::optional<WindowState> ParseWindowState(std::string_view text);

// Main thread: reads the file (when the save folder is known) and applies
// it: the windowed size, and full screen when it was left in full screen.
// Runs once per process, when the game first starts playing.
void RestoreWindowState();
// Writes the current state into the save folder (when it exists).
bool RememberWindowState();

}  // namespace vm
