// The scene's side of what the scripts ask of it: process roots, deletion
// by prefix, the name objects of called scenes and cuts, the choice hit test
// of `case`, process objects and the objects the built-in functions read.
#include "scene/script_objects.h"

#include <cstdio>
#include <cstring>

#include "core/script_text.h"
#include "render/picture.h"
#include "scene/scene_animations.h"
#include "scene/scene_buttons.h"
#include "scene/scene_commands.h"
#include "scene/scene_tree.h"
#include "script/process.h"

namespace vm {

bool RegisterRootOf(ScriptProcess* process) { return process && RegisterProcessRoot(process->id); }

void RemoveRootOf(ScriptProcess* process) {
  if (process) RemoveProcessRoot(process->id);
}

void DeleteObjectsOf(ScriptProcess* process, const char* pattern) {
  if (process) DeleteMatching(process->id, pattern);
}

// A called scene or cut gets a name object under its new object prefix, as
// CreateName(name) run with the caller's prefix makes it.
bool CreateCalledNameObject(ScriptProcess* process, ScriptBlock* block, const char* name) {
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

bool ChoiceHitTestOf(ScriptProcess* process, const char* full_name, int press_state) {
  return process && ChoiceHitTest(process->id, full_name, press_state);
}

bool CreateProcessObjectFor(ScriptProcess* process, ScriptBlock* caller, ScriptBlock* block, const char* full_name,
                            const char* create_command) {
  if (!process || !block) return false;
  CreateContext c;
  c.owner = process->id;
  c.full_name = full_name;
  c.base_path = caller ? caller->object_prefix : "";
  c.command = create_command ? create_command : "";
  return CreateProcessObject(c, process, block);
}

namespace {

template <typename Query>
double QueryObject(const char* name, Query query) {
  SceneGuard guard;
  if (!guard) return 0;
  const SceneObject* o = FindObjectAnyRoot(name);
  return o ? query(*o) : 0;
}

// The size of the object's picture.
double ObjectSize(const SceneObject& o, bool vertical) {
  if (o.surface && o.surface->geometry) return vertical ? o.SurfaceHeight() : o.SurfaceWidth();
  if (o.image) return vertical ? o.image->height : o.image->width;
  return 0;
}

}  // namespace

double ObjectRemainTime(const char* name) {
  return QueryObject(name, [](const SceneObject& o) { return static_cast<double>(RemainTime(o)); });
}
double ObjectDurationTime(const char* name) {
  return QueryObject(name, [](const SceneObject& o) { return static_cast<double>(DurationTime(o)); });
}
double ObjectImageWidth(const char* name) {
  return QueryObject(name, [](const SceneObject& o) { return ObjectSize(o, false); });
}
double ObjectImageHeight(const char* name) {
  return QueryObject(name, [](const SceneObject& o) { return ObjectSize(o, true); });
}

}  // namespace vm
