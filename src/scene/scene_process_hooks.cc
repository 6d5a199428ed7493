// The scene's side of the script engine's hooks: process roots, deletion by
// prefix, the name objects of called scenes and cuts, the choice hit test of
// `case`, process objects, and the render thread's resume, suspend and the
// entry to the system screen.
#include <cstdio>
#include <cstring>

#include "render/frame.h"
#include "scene/scene_buttons.h"
#include "scene/scene_commands.h"
#include "scene/render_thread.h"
#include "scene/scene_draw.h"
#include "scene/scene_hooks.h"
#include "scene/scene_tree.h"
#include "script/process.h"
#include "script/process_hooks.h"
#include "core/script_text.h"

namespace vm {
namespace {

bool RegisterRoot(ScriptProcess* process, const char*) { return process && RegisterProcessRoot(process->id); }

void RemoveRoot(ScriptProcess* process) {
  if (process) RemoveProcessRoot(process->id);
}

void DeleteByPattern(ScriptProcess* process, const char* pattern) {
  if (process) DeleteMatching(process->id, pattern);
}

// A called scene or cut gets a name object under its new object prefix, as
// CreateName(name) run with the caller's prefix makes it.
bool NameObject(ScriptProcess* process, ScriptBlock* block, const char* name) {
  if (!process || !block || !name || !*name) return false;
  const char* full = block->object_prefix[0] ? block->object_prefix : name;
  char base[kSceneNameSize] = {};
  if (const char* slash = std::strrchr(full, '/')) CopyText(base, sizeof base, full, static_cast<size_t>(slash - full));
  char command[kCreateCommandSize];
  std::snprintf(command, sizeof command, "CreateName(\"%s\");", name);
  CreateContext c;
  c.owner = process->id;
  c.full_name = full;
  c.base_path = base;
  c.command = command;
  return CreateNameObject(c);
}

bool HitTest(ScriptProcess* process, ScriptBlock*, const char* full_name, int press_state) {
  return process && ChoiceHitTest(process->id, full_name, press_state);
}

bool ProcessObject(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block, const char* full_name,
                   const char* create_command) {
  if (!process || !block) return false;
  CreateContext c;
  c.owner = process->id;
  c.full_name = full_name;
  c.base_path = caller ? caller->object_prefix : "";
  c.command = create_command ? create_command : "";
  return CreateProcessObject(c, process, block);
}

}  // namespace

// Entries a test (or a later owner) registered already are kept.
void RegisterSceneProcessHooks() {
  ProcessHooks h = CurrentProcessHooks();
  auto fill = [](auto& entry, auto routine) {
    if (!entry) entry = routine;
  };
  fill(h.register_process_root, RegisterRoot);
  fill(h.remove_process_root, RemoveRoot);
  fill(h.delete_objects, DeleteByPattern);
  fill(h.create_name_object, NameObject);
  fill(h.choice_hit_test, HitTest);
  fill(h.forget_hovered_button, ForgetHoveredButton);
  fill(h.reset_choice_buttons, ResetChoiceButtons);
  fill(h.create_process_object, ProcessObject);
  fill(h.render_running, RenderRunning);
  fill(h.resume_render, ResumeRender);
  fill(h.suspend_render, SuspendRender);
  fill(h.enter_system_screen, EnterSystemScreen);
  fill(h.start_clocks, StartClocks);
  fill(h.restart_clocks, RestartClocks);
  fill(h.redraw_screen, RedrawAll);
  SetProcessHooks(h);

  SceneKindHooks& scene = SceneHooks();
  scene.stop_block = StopBlockProcess;
  scene.request_block = RequestBlockProcess;
  scene.set_cursor = hook::SetCursorShape;
}

}  // namespace vm
