// The installed kinds and window host of the scene.
#include "scene/scene_host.h"

#include <atomic>

namespace vm {
namespace {

NoTextKind g_no_text;
NoSoundKind g_no_sound;
NoMovieKind g_no_movie;
NoBacklogKind g_no_backlog;
NoEffectKind g_no_effect;
const SceneKinds g_no_kinds(g_no_text, g_no_sound, g_no_movie, g_no_backlog, g_no_effect);
std::atomic<const SceneKinds*> g_kinds{&g_no_kinds};

NoSceneHost g_no_window;
std::atomic<SceneHost*> g_window{&g_no_window};

}  // namespace

// The release store pairs with the acquire load in Kinds, so a thread that sees the new record
// also sees what was written to it before.
void InstallSceneKinds(const SceneKinds* kinds) {
  g_kinds.store(kinds ? kinds : &g_no_kinds, std::memory_order_release);
}
const SceneKinds& Kinds() { return *g_kinds.load(std::memory_order_acquire); }

void InstallSceneHost(SceneHost* host) { g_window.store(host ? host : &g_no_window, std::memory_order_release); }
SceneHost& SceneWindow() { return *g_window.load(std::memory_order_acquire); }

}  // namespace vm
