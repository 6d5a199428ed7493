// Start and stop of the scene system, and the fix-up after a saved scene
// was rebuilt.
#include "scene/scene_system.h"

#include <atomic>

#include "core/cursor_watcher.h"
#include "core/engine_events.h"
#include "render/compose.h"
#include "render/frame.h"
#include "scene/render_thread.h"
#include "scene/scene_animations.h"
#include "scene/scene_buttons.h"
#include "scene/scene_draw.h"
#include "scene/scene_host.h"
#include "scene/scene_layout.h"
#include "scene/scene_state.h"
#include "scene/scene_tree.h"
#include "scene/waiting_icon.h"
#include "core/system_settings.h"

namespace vm {
namespace {

// Brings the scene system up and down in a fixed order and relinks objects after a load. The start
// resets the tree, icons and input events, then starts the cursor watcher and the render thread,
// and sets this flag last. The stop clears it first, so a second stop does nothing and captures no
// longer redraw, then ends the threads in reverse order.
std::atomic<bool> g_started{false};

SceneObject* ObjectWithFocusKey(int key) {
  // Key 0 means no neighbour; without this test it would match the first object that has no key of
  // its own.
  if (key == 0) return nullptr;
  for (auto& entry : FamilyList(CurrentFamily()).entries) {
    if (entry->focus_key == key) return entry.get();
  }
  return nullptr;
}

}  // namespace

bool StartSceneSystem() {
  {
    // The guard has its own scope so that the lock is free again before the threads start.
    SceneGuard guard;
    ResetSceneTree();
    ResetWaitingIcons();
  }
  ResetInputEvents();
  if (!StartCursorWatcher()) return false;
  // Threads have no portable priority: low_thread_priority is recorded and
  // the thread runs at the normal one.
  if (!StartRenderThread(Settings().low_thread_priority.load() == 1)) {
    // The watcher is already running, so a failed start has to end it.
    StopCursorWatcher();
    return false;
  }
  SuspendRender();  // draws the empty scene once
  g_started.store(true);
  return true;
}

void StopSceneSystem() {
  if (!g_started.exchange(false)) return;
  StopRenderThread();
  StopCursorWatcher();
  ResetInputEvents();
}

bool SceneSystemStarted() { return g_started.load(); }

void RedrawSceneIntoFrame() {
  if (g_started.load()) RedrawIntoFrame();
}

void FixUpAfterLoad() {
  SceneGuard guard;
  if (!guard) return;
  for (auto& entry : FamilyList(CurrentFamily()).entries) {
    SceneObject* o = entry.get();
    if (o->own_area) RecomputeArea(o);
    if (o->surface) {
      ProjectObject(o);
      SelectCompositing(o->surface, o->surface->mode);
    }
    if (o->sound) Kinds().sound.AfterLoad(o);
    if (o->movie) Kinds().movie.AfterLoad(o);
    if (o->text) Kinds().text.AfterLoad(o);
    // Texts stay in waiting until their clock runs again, so the reveal does not move on during
    // the fix-up.
    o->clock_running = 0;
    // Neighbours are found by key among all objects of the current family, so the whole list must
    // be rebuilt before this runs. With duplicate keys the first in the list wins, and a key
    // without an object gives null.
    o->focus_up = ObjectWithFocusKey(o->focus_up_key);
    o->focus_down = ObjectWithFocusKey(o->focus_down_key);
    o->focus_left = ObjectWithFocusKey(o->focus_left_key);
    o->focus_right = ObjectWithFocusKey(o->focus_right_key);
    for (SceneObject* neighbour : {o->focus_up, o->focus_down, o->focus_left, o->focus_right}) {
      NoteBorrower(o, neighbour);
    }
  }
  InvalidateRect(0, 0, kScreenWidth, kScreenHeight);
}

}  // namespace vm
