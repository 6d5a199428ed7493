// Animation steps and idle tests. The blocks only hold idle routines so far.
#include "scene/scene_animations.h"

namespace vm {

int RunAnimationSlot(SceneObject* object, int slot, uint32_t) {
  if (!object || slot < 0 || slot >= kSlotCount) return -1;
  return object->slots[slot] == SlotRoutine::kStopped ? -2 : -1;
}

bool ObjectBusy(const SceneObject&, int) { return false; }

void RegisterAnimationHooks() {}

}  // namespace vm
