// The arithmetic of the window that every backend shares: the largest 4:3
// area of a drawable, mouse positions mapped between the drawable and the
// 800 x 600 plane, the first window size on a hi-DPI display, and the game
// controller buttons as the keys and clicks they stand for.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vm {

// H = min(height, trunc(width x 0.75)), W = trunc(H x 1.3333333 + 0.5), at
// 0, 0: the full-screen target of a desktop of that size.
Rect LargestFourByThree(int width, int height);

// Where a picture of the given size is drawn in a drawable of out_w x out_h:
// 1:1 and centred when it fits, else the largest area of its aspect ratio,
// centred (letterboxed).
Rect FitCentred(int picture_w, int picture_h, int out_w, int out_h);

// The frame's own 4:3 area in a drawable: FitCentred of the 4:3 target.
Rect FrameArea(int out_w, int out_h);

// A drawable position (pixels) as a position on the 800 x 600 plane, given
// where the frame is drawn; positions outside the frame clamp to its edges.
void DrawableToFrame(const Rect& area, int px, int py, int* x, int* y);
// The other way: the drawable pixel at the centre of a frame pixel.
void FrameToDrawable(const Rect& area, int x, int y, int* px, int* py);

// The first client size of the window: 800 x 600 times the display's scale
// (dpi / 96 in steps of a quarter, at least 1), unless the desktop already
// scales windows itself (compositor_scales), and never larger than the
// usable desktop area allows (the aspect kept, at least 800 x 600).
void FirstWindowSize(float display_dpi, bool compositor_scales, int usable_w, int usable_h, int* width, int* height);

// Game controller buttons, named as SDL's game controller names them.
enum class ControllerButton {
  kA,
  kB,
  kX,
  kY,
  kBack,
  kGuide,
  kStart,
  kLeftStick,
  kRightStick,
  kLeftShoulder,
  kRightShoulder,
  kDpadUp,
  kDpadDown,
  kDpadLeft,
  kDpadRight,
};

// The message a controller button sends: A = Enter, B = a right click at the
// mouse position, the D-pad = the arrow keys, either shoulder = Ctrl (skip
// while held), Start = M (the menu). False for a button that does nothing.
bool ControllerButtonMessage(ControllerButton button, bool down, int mouse_x, int mouse_y, WindowMessage* message);

}  // namespace vm
