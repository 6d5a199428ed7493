// The record of the main window that the layers below the window read: made
// ready by CreateWindows (app/window.h), its full-screen state switched by
// the window. Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace vm {

inline constexpr size_t kWindowTextSize = 256;  // class name and title, bytes with the NUL

struct WindowRecord {
  std::string class_name;  // string 109
  std::string title;       // CP932: [ウィンドウ] title, else string 103
  bool full_screen = false;
  int desktop_width = 0, desktop_height = 0, desktop_bits = 0;
  Rect screen{0, 0, kFrameWidth, kFrameHeight};
  Rect full_screen_target;  // the largest 4:3 area of the desktop
  bool windows_ready = false;
};

WindowRecord CurrentWindowRecord();
bool WindowsReady();
bool WindowFullScreen();
// The title text (CP932) that message boxes of the window carry.
std::string WindowTitle();

// The window's side.
void SetWindowRecord(const WindowRecord& record);
void SetWindowRecordFullScreen(bool on);
void SetWindowsReady(bool ready);

}  // namespace vm
