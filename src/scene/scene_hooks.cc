// The hooks other subsystems register into the scene.
#include "scene/scene_hooks.h"

namespace vm {

SceneKindHooks& SceneHooks() {
  static SceneKindHooks hooks;
  return hooks;
}

}  // namespace vm
