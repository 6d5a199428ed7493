// Where objects go: the placement grammar of the x and y arguments of the
// Create commands, the AreaRecord of a window and its recomputation, and the
// projection of an object's picture.
#pragma once

#include "scene/scene_object.h"

namespace vm {

// Evaluates the x and y texts for the object (keywords, units, '@' and '#'
// forms, plain numbers) and writes x, y, origin_x and origin_y. 0 for a text
// of the grammar's wrong forms or longer than 511 bytes.
int PlacePosition(const char* x_text, const char* y_text, SceneObject* object);

// The screen rectangles of a window's area from its position, size, zoom
// and rotation, cut by the enclosing area; the areas of the windows inside
// it follow.
void RecomputeArea(SceneObject* window);

// Projects the object's picture at its position (through its camera when it
// has one) for the 800 x 600 screen.
void ProjectObject(SceneObject* object);

// The camera view the geometry routines take, or null.
const CameraView* ViewOf(const CameraRecord* camera, CameraView* out);

}  // namespace vm
