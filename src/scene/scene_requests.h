// The chain of Request handlers: each kind's handler understands its words
// and passes any other word on (picture -> default, movie and sound ->
// picture, scrollbar -> picture, text and process -> default).
#pragma once

#include "scene/scene_object.h"

namespace vm {

// A word stands at the start of text, followed by its end, a space or a tab.
bool RequestWordIs(const char* text, const char* word);

// Hands the text to the object's handler chain; 1 when a handler took it.
int HandleRequest(SceneObject* object, const char* text);

// The scrollbar's steps, shared with the keyboard.
enum class ScrollStep { kIncrement, kDecrement, kNext, kPrev, kStart, kEnd };
void StepScrollbar(SceneObject* object, ScrollStep step);

// The object's full name from its process root down.
void ObjectFullName(const SceneObject& object, char (&out)[kSceneNameSize]);

}  // namespace vm
