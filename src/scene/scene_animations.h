// The animation blocks of scene objects: the step routines that the update
// pass of the render thread runs, the idle tests that waits make, and the
// registration of the animation queries. The start routines behind the
// animation commands live beside them.
#pragma once

#include <cstdint>

#include "scene/scene_object.h"

namespace vm {

// Runs the step routine held in one animation slot of the object (kSlotFade,
// kSlotMove, kSlotZoom, kSlotRotate, kSlotShake or kSlotTransition) at the
// millisecond time `now`. Positive when the step changed what is drawn; 0 or
// less otherwise (IdleSlot gives -1, the stopped routine -2). Runs under the
// SceneLock, from the update pass.
int RunAnimationSlot(SceneObject* object, int slot, uint32_t now);

// The full idle test of a wait: kSlotCount as filter looks at everything
// that keeps an object busy; one of the animation slot indices looks only at
// that slot.
inline constexpr int kBusyAll = kSlotCount;
bool ObjectBusy(const SceneObject& object, int filter = kBusyAll);

// Registers the animation queries and hooks; called when the scene system
// starts.
void RegisterAnimationHooks();

}  // namespace vm
