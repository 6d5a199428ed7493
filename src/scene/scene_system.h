// Starting and stopping the scene-object system: the object tree, the input
// and scene events of both process roots, the mouse-cursor watcher and the
// render thread.
#pragma once

namespace vm {

bool StartSceneSystem();
void StopSceneSystem();
bool SceneSystemStarted();

// A screen capture's redraw: only while the scene system runs.
void RedrawSceneIntoFrame();

// After a saved scene was rebuilt: areas recomputed, pictures projected and
// their compositing reselected, sounds, movies and texts resumed, clocks
// stopped, focus neighbours resolved from their keys, the screen dirty.
void FixUpAfterLoad();

}  // namespace vm
