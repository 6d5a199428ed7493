// The slot routines of a still scene: the draw routines (pictures, masks,
// button parts, erased pictures), the show routines, the drawing order, the
// synchronous redraw of the whole screen and the clocks.
#pragma once

#include "scene/scene_object.h"

namespace vm {

// Runs the object's draw slot; the slot's result (positive: drawn).
int RunDrawSlot(SceneObject* object);
// Runs the object's show slot (pictures, text windows, movies, scrollbars).
void RunShowSlot(SceneObject* object);

// Orders the family's list by priority, then creation order.
void SortDrawList(int family);

// Marks the whole screen dirty, sorts, clears the frame, runs every draw
// slot of the current family in order and ends the frame.
void RedrawAll();
// The same without ending the frame (screen captures).
void RedrawIntoFrame();

// Every clock of the current family runs (each object invalidated once);
// RestartClocks sets every object's last update to now.
void StartClocks();
void RestartClocks();

}  // namespace vm
