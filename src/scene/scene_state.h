// The scene's global records: the process roots (the first node is
// permanent), the draw lists of both families, the screen's AreaRecord and
// the button the pointer hovers. Guarded by the SceneLock.
#pragma once

#include <memory>
#include <vector>

#include "scene/scene_object.h"

namespace vm {

struct SceneGlobalsRecord {
  std::vector<std::unique_ptr<ProcessRoot>> roots;  // roots[0] is the permanent first node
  DrawList lists[2];                                // scene, system screen
  AreaRecord screen;
  SceneObject* hovered_button = nullptr;
};

SceneGlobalsRecord& SceneGlobals();

}  // namespace vm
