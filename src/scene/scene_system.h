// Starting and stopping the scene-object system: the input and scene events
// of both process roots and the mouse-cursor watcher that goes with them.
#pragma once

namespace vm {

bool StartSceneSystem();
void StopSceneSystem();
bool SceneSystemStarted();

}  // namespace vm
