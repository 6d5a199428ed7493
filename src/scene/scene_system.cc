#include "scene/scene_system.h"

#include <atomic>

#include "app/cursor_watcher.h"
#include "app/engine_events.h"

namespace vm {
namespace {
std::atomic<bool> g_started{false};
}

bool StartSceneSystem() {
  ResetInputEvents();
  if (!StartCursorWatcher()) return false;
  g_started.store(true);
  return true;
}

void StopSceneSystem() {
  if (!g_started.exchange(false)) return;
  StopCursorWatcher();
  ResetInputEvents();
}

bool SceneSystemStarted() { return g_started.load(); }

}  // namespace vm
