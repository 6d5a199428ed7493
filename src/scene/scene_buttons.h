// Choice buttons and scrollbars under the mouse and the keyboard: the hit
// test that `case` runs, the state transitions of a button's four groups,
// the offer of key codes to the scene (focus moves, scrollbar steps), and
// the clicks and confirm keys that a revealing text takes.
#pragma once

#include "scene/scene_object.h"

namespace vm {

// Hit-tests the first object matching full_name in the owner's tree with
// the pointer at (x, y) and the press state; true when the player chose it
// (a button released over itself). foreground: the main window has focus.
bool ChoiceHitTestAt(int owner, const char* full_name, int x, int y, int press_state, bool foreground);
// The same at the current pointer position.
bool ChoiceHitTest(int owner, const char* full_name, int press_state);

// The button the pointer is over (hovered) is forgotten.
void ForgetHoveredButton();
// Every choice button of the current family goes back to its usual state.
void ResetChoiceButtons();

// Offers an input code of the window (keys 257, 261, 1281..1288, wheel
// 1025/1026, clicks 769, ...) to the scene with the pointer at (x, y):
// a revealing text takes the confirm codes, a scrollbar its keys, a focused
// button moves the pointer to its neighbour (through warp). True when taken.
bool OfferSceneInput(int code, int x, int y);
// The window's "a button takes the click": a revealing text completes.
bool SceneTakesClick(int x, int y);

// The pointer lies on a non-transparent pixel of the object's picture.
bool PictureCovers(const SceneObject& object, int x, int y);

// ScrollbarValue: index over last index of the first scrollbar found for
// the name under any process root, 0 when there is none.
double ScrollbarValue(const char* full_name);

}  // namespace vm
