// The scene's side of the script engine's hooks: process roots, object
// deletion by prefix, name objects of called scenes and cuts, the choice
// hit test of `case`, process objects, and the still-scene redraws.
#include "scene/scene_commands.h"
#include "scene/scene_hooks.h"

namespace vm {

void RegisterSceneProcessHooks() {}

}  // namespace vm
