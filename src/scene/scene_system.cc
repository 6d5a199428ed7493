// Start and stop of the scene system, the hooks it registers, and the
// fix-up after a saved scene was rebuilt.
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
#include "scene/scene_hooks.h"
#include "scene/scene_movie.h"
#include "scene/scene_layout.h"
#include "scene/scene_state.h"
#include "scene/scene_tree.h"
#include "scene/waiting_icon.h"
#include "script/script_hooks.h"
#include "core/system_settings.h"

namespace vm {
namespace {

std::atomic<bool> g_started{false};

// ImageHorizon and ImageVertical: the size of the named object's picture.
double ObjectSize(const char* name, bool vertical) {
  SceneGuard guard;
  if (!guard) return 0;
  SceneObject* o = FindObjectAnyRoot(name);
  if (!o) return 0;
  if (o->surface && o->surface->geometry) return vertical ? o->SurfaceHeight() : o->SurfaceWidth();
  if (o->image) return vertical ? o->image->height : o->image->width;
  return 0;
}

void RegisterQueries() {
  SetScriptQueryHook(ScriptQuery::kImageHorizon,
                     [](const char* text, double, const ScriptBlock*) { return ObjectSize(text, false); });
  SetScriptQueryHook(ScriptQuery::kImageVertical,
                     [](const char* text, double, const ScriptBlock*) { return ObjectSize(text, true); });
  SetScriptQueryHook(ScriptQuery::kScrollbarValue,
                     [](const char* text, double, const ScriptBlock*) { return ScrollbarValue(text); });
}

SceneObject* ObjectWithFocusKey(int key) {
  if (key == 0) return nullptr;
  for (auto& entry : FamilyList(CurrentFamily()).entries) {
    if (entry->focus_key == key) return entry.get();
  }
  return nullptr;
}

// A screen capture redraws the scene only while the scene system runs.
void RedrawIntoFrameWhileRunning() {
  if (g_started.load()) RedrawIntoFrame();
}

}  // namespace

void RegisterSceneProcessHooks();  // scene_process_hooks.cc

bool StartSceneSystem() {
  {
    SceneGuard guard;
    ResetSceneTree();
    ResetWaitingIcons();
  }
  ResetInputEvents();
  RegisterQueries();
  RegisterAnimationHooks();
  RegisterSceneProcessHooks();
  SetRedrawIntoFrameHook(RedrawIntoFrameWhileRunning);
  if (!StartCursorWatcher()) return false;
  // Threads have no portable priority: low_thread_priority is recorded and
  // the thread runs at the normal one.
  if (!StartRenderThread(Settings().low_thread_priority.load() == 1)) {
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
    if (o->sound && SceneHooks().sound_after_load) SceneHooks().sound_after_load(o);
    if (o->movie) ResumeMovieAfterLoad(o);
    if (o->text && SceneHooks().text_after_load) SceneHooks().text_after_load(o);
    o->clock_running = 0;
    o->focus_up = ObjectWithFocusKey(o->focus_up_key);
    o->focus_down = ObjectWithFocusKey(o->focus_down_key);
    o->focus_left = ObjectWithFocusKey(o->focus_left_key);
    o->focus_right = ObjectWithFocusKey(o->focus_right_key);
  }
  InvalidateRect(0, 0, kScreenWidth, kScreenHeight);
}

}  // namespace vm
