// The frame passes of the scene: the draw routines (pictures, masks, button
// parts, erased pictures), the show routines, the drawing order, the update
// and draw passes of one frame, the synchronous redraws and the clocks.
#pragma once

#include <cstdint>

#include "render/frame.h"
#include "scene/scene_object.h"

namespace vm {

// Runs the object's draw slot; the slot's result (positive: drawn).
int RunDrawSlot(SceneObject* object);
// Runs the object's show slot (pictures, text windows, movies, scrollbars).
void RunShowSlot(SceneObject* object);

// Orders the family's list by priority, then creation order, unless it is
// sorted already.
void SortDrawList(int family);

// The update pass over the current family: every object's stream,
// animation, text-progress, shake and effect slots, camera moves, then the
// deletion of disused objects that have come to rest. True when some
// object still runs an animation (it needs further frames).
bool UpdateAllObjects();
// The draw pass: nothing when the dirty rectangle is empty and the waiting
// icon did not advance (false); else the objects from the start entry on,
// the icon, and the end of the frame, presented but not paced (the caller
// waits out the frame interval once it has let go of the SceneLock).
bool DrawAllObjects();

// The entry the draw pass would start from for the current dirty rectangle
// (the front-most opaque picture that covers it, else 0), and whether such
// a picture was found. Under the SceneLock.
struct DrawStart {
  int index = 0;
  bool covered = false;
};
DrawStart FindDrawStart();

// Marks the whole screen dirty, sorts, runs every draw slot of the current
// family in order, draws the waiting icon and ends the frame. The frame is
// cleared first unless an opaque picture covers the screen. The frame is
// not paced.
void RedrawAll();
// The same without the icon and the end of the frame (screen captures).
void RedrawIntoFrame();

// The object is a revealing text that only waits for the player at a
// click wait (it needs no frames of its own then).
bool TextWaitsForPlayer(const SceneObject& object);
// After the last update pass: some text of the family waits for the player.
bool AnyTextWaitsForPlayer();

// Every clock of the current family runs (each object invalidated once);
// RestartClocks sets every object's last update to now. StartClocks wakes
// the render thread for the animations.
void StartClocks();
void RestartClocks();

}  // namespace vm
