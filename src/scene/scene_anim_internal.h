// Pieces shared by the start and step routines of the animations.
#pragma once

#include <cstdint>

#include "scene/scene_object.h"

namespace vm {

// The slot that runs each animation kind and the step routine it holds.
int SlotOfKind(int kind);
SlotRoutine StepOfKind(int kind);

// Frees the block's tables and path, clears it and puts IdleSlot into its
// slot. A move, rotate or zoom block also puts the motion trail's ghosts of
// that kind back on the picture.
void ResetBlock(SceneObject* object, int kind);

// Puts the object at the position: the area it owns, its camera and its
// picture follow.
void PlaceObject(SceneObject* object, int32_t x, int32_t y, int32_t z);
// Writes zoom factors into the picture's geometry, else into the area's.
void SetZoom(SceneObject* object, int32_t zoom_x, int32_t zoom_y);
// Writes angles into the area, the camera and the picture.
void SetAngles(SceneObject* object, int32_t ax, int32_t ay, int32_t az);

// The transition's end: removed when the target threshold is 255, else held
// (every entry 0 for a target of 0).
void EndTransition(SceneObject* object);

}  // namespace vm
