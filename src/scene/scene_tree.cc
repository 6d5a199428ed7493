// The object tree: process roots, the draw lists of both families, name
// look-ups, creation, deletion with the release of borrowed data, and the
// matching walk every property command goes through.
#include "scene/scene_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/engine_state.h"
#include "core/lock_table.h"
#include "core/sync.h"
#include "render/frame.h"
#include "scene/scene_host.h"
#include "scene/scene_state.h"
#include "core/script_text.h"
#include "script/script_types.h"
#include "script/variables.h"
#include "text/font_commands.h"
#include "script/process.h"

namespace vm {

SceneObject::~SceneObject() {
  // Kind data of other subsystems goes through their own release; the
  // scene's own data is held by the unique pointers.
  for (ForeignKind* kind : {&text, &sound, &movie}) {
    if (kind->data && kind->owner == this && kind->release) kind->release(kind->data);
    kind->data = nullptr;
  }
}

namespace {

thread_local int t_guard_depth = 0;
thread_local std::vector<std::function<void()>> t_after_unlock;

void InitScreenArea(AreaRecord* area, SceneObject* owner) {
  area->owner = owner;
  area->x = area->y = 0;
  area->width = kScreenWidth;
  area->height = kScreenHeight;
  area->layout = area->clip = area->screen = AreaRect{0, 0, kScreenWidth, kScreenHeight};
  area->bytes3 = AreaRect{0, 0, kScreenWidth * 3, kScreenHeight};
  area->bytes4 = ClipRect{0, 0, kScreenWidth * 4, kScreenHeight};
  area->geometry.reset();
  area->enclosing = nullptr;
}

void InitRootRecord(ProcessRoot* root, AreaRecord* screen) {
  SceneObject& r = root->root;
  std::memset(r.name, 0, sizeof r.name);
  std::memcpy(r.name, "ROOT", 4);
  r.name_sum = NameSum(r.name);
  r.is_root = true;
  r.parent = r.prev_sibling = r.next_sibling = r.first_child = nullptr;
  r.area = screen;
  r.cascade = 0;
  r.owner = root->owner;
  r.x = r.y = r.z = 0;
  for (SlotRoutine& s : r.slots) s = SlotRoutine::kIdle;
  r.show_slot() = SlotRoutine::kEmpty;
  r.drawn_once = 1;
}

// Where the end of the component starting at p lies.
const char* ComponentEnd(const char* p) {
  const char* slash = std::strchr(p, '/');
  return slash ? slash : p + std::strlen(p);
}

// Alias rule of the matching walk and of FindByAlias: with '*' the alias
// begins with the text before it, else equals the text. Objects without an
// alias never match.
bool AliasMatches(const SceneObject& object, const char* begin, const char* end) {
  if (object.alias[0] == 0) return false;
  const char* star = static_cast<const char*>(std::memchr(begin, '*', static_cast<size_t>(end - begin)));
  if (star) {
    const size_t n = static_cast<size_t>(star - begin);
    return std::strncmp(object.alias, begin, n) == 0;
  }
  const size_t n = static_cast<size_t>(end - begin);
  return std::strlen(object.alias) == n && std::memcmp(object.alias, begin, n) == 0;
}

// '$v' or '#v' names a script variable whose text becomes the alias.
void SubstituteAliasVariable(const char* begin, const char* end, char (&out)[kSceneNameSize]) {
  CopyText(out, sizeof out, begin, static_cast<size_t>(end - begin));
  if (out[0] != '$' && out[0] != '#') return;
  VariableValue value;
  if (!FindVariable(out, &value)) return;
  if (value.IsString()) {
    CopyText(out, sizeof out, value.text);
  } else {
    std::snprintf(out, sizeof out, "%d", Truncate(value.number));
  }
}

SceneObject* FirstWithAlias(const char* alias) {
  if (!alias[0]) return nullptr;
  for (auto& entry : FamilyList(CurrentFamily()).entries) {
    if (std::strcmp(entry->alias, alias) == 0) return entry.get();
  }
  return nullptr;
}

// Everything that points at the object's own data, or at the object itself,
// forgets it.
void ForgetBorrowers(SceneObject* gone) {
  Picture* pictures[2] = {gone->own_image.get(),
                          gone->own_surface ? gone->own_surface->owned_picture.get() : nullptr};
  const ClipRect* gone_clip = gone->own_area ? &gone->own_area->bytes4 : nullptr;
  for (int family = 0; family < 2; ++family) {
    for (auto& entry : FamilyList(family).entries) {
      SceneObject* o = entry.get();
      if (o == gone) continue;
      if (gone->own_mask && o->mask == gone->own_mask.get()) {
        o->mask = nullptr;
        o->valid = 0;
      }
      if (o->own_mask && o->own_mask->enclosing == gone->own_mask.get() && gone->own_mask) {
        o->own_mask->enclosing = nullptr;
      }
      for (Picture* p : pictures) {
        if (!p) continue;
        if (o->image == p) {
          o->image = nullptr;
          o->valid = 0;
        }
        if (o->surface && o->surface->picture == p) {
          o->surface->picture = nullptr;
          o->valid = 0;
          o->draw_slot() = SlotRoutine::kIdle;
          if (o->show_slot() != SlotRoutine::kEmpty) o->show_slot() = SlotRoutine::kIdle;
        }
      }
      if (gone->own_surface && o->surface == gone->own_surface.get()) {
        o->surface = nullptr;
        o->valid = 0;
        o->draw_slot() = SlotRoutine::kIdle;
        if (o->show_slot() != SlotRoutine::kEmpty) o->show_slot() = SlotRoutine::kIdle;
      }
      for (auto [mine, theirs] : {std::pair{&o->text, &gone->text}, std::pair{&o->sound, &gone->sound},
                                  std::pair{&o->movie, &gone->movie}}) {
        if (theirs->data && theirs->owner == gone && mine->data == theirs->data) {
          *mine = ForeignKind{};
          o->valid = 0;
        }
      }
      if (gone->own_area && o->area == gone->own_area.get()) {
        o->area = const_cast<AreaRecord*>(gone->own_area->enclosing ? gone->own_area->enclosing : &ScreenArea());
        o->valid = 0;
      }
      if (gone_clip && o->surface && o->surface->clip == gone_clip) o->surface->clip = &o->area->bytes4;
      if (gone->own_camera && o->camera == gone->own_camera.get()) {
        o->camera = nullptr;
        o->valid = 0;
      }
      if (gone->own_process && o->process == gone->own_process.get()) {
        o->process = nullptr;
        o->valid = 0;
      }
      if (gone->own_control && o->control == gone->own_control.get()) {
        o->control = nullptr;
        o->valid = 0;
      }
      if (o->control && o->control->backlog == gone) o->control->backlog = nullptr;
      for (SceneObject** f : {&o->focus_up, &o->focus_down, &o->focus_left, &o->focus_right}) {
        if (*f == gone) *f = nullptr;
      }
    }
  }
  if (SceneGlobals().hovered_button == gone) SceneGlobals().hovered_button = nullptr;
}

void ReleaseOwnedData(SceneObject* o) {
  o->own_mask.reset();
  o->mask = nullptr;
  o->glyph_list.reset();
  o->own_control.reset();
  o->control = nullptr;
  FreePicture(&o->own_image);
  o->image = nullptr;
  DestroySurface(&o->own_surface);
  o->surface = nullptr;
  for (ForeignKind* kind : {&o->text, &o->sound, &o->movie}) {
    if (kind->data && kind->owner == o && kind->release) kind->release(kind->data);
    *kind = ForeignKind{};
  }
  if (o->own_process) {
    ScriptBlock* block = o->own_process->block;
    o->own_process.reset();
    if (block) {
      // The block stops at once; its thread is waited for without the lock.
      block->state.store(kBlockEnded);
      block->event.Set();
      RunAfterSceneUnlock([block] { StopBlockProcess(block); });
    }
  }
  o->process = nullptr;
  o->own_area.reset();
  o->own_camera.reset();
  o->camera = nullptr;
  if (o->effect_state && o->effect_hook) o->effect_hook(o, 1);
  o->effect_state = nullptr;
  if (o->is_backlog) Kinds().backlog.Close();
  o->trail = MotionTrail{};
  for (AnimationBlock& block : o->animations) block = AnimationBlock{};
}

void RemoveEntry(SceneObject* o) {
  DrawList& list = FamilyList(o->family);
  list.cached_first = -1;
  auto it = std::find_if(list.entries.begin(), list.entries.end(),
                         [o](const std::unique_ptr<SceneObject>& e) { return e.get() == o; });
  if (it != list.entries.end()) list.entries.erase(it);  // frees the record
}

int DeleteObjectImpl(SceneObject* o, bool force) {
  if (!o || o->is_root) return 0;
  if (o->locked && !force) return 0;
  while (o->first_child) DeleteObjectImpl(o->first_child, true);
  if (o->prev_sibling) {
    o->prev_sibling->next_sibling = o->next_sibling;
  } else if (o->parent) {
    o->parent->first_child = o->next_sibling;
  }
  if (o->next_sibling) o->next_sibling->prev_sibling = o->prev_sibling;
  o->prev_sibling = o->next_sibling = o->parent = nullptr;
  ForgetBorrowers(o);
  InvalidateSceneObject(*o);
  ReleaseOwnedData(o);
  RemoveEntry(o);
  return 1;
}

int ApplyPattern(SceneObject* first, ObjectRequest& request, const char* pattern);

// Cascading: the same request reaches the children with the pattern "*".
void Cascade(SceneObject* o, ObjectRequest& request) {
  if (!o->first_child) return;
  if (request.kind == OperationKind::kSetAlias || request.kind == OperationKind::kHitTest) return;
  if (!o->cascade && !request.all_descendants) return;
  ApplyPattern(o->first_child, request, "*");
}

int ApplyLeaf(SceneObject* first, ObjectRequest& request, const char* pattern) {
  const char* end = pattern + std::strlen(pattern);
  int result = 0;
  if (pattern[0] == '@') {
    auto& entries = FamilyList(CurrentFamily()).entries;
    for (size_t i = 0; i < entries.size() && !request.walk_ended;) {
      SceneObject* o = entries[i].get();
      if (!AliasMatches(*o, pattern + 1, end)) {
        ++i;
        continue;
      }
      if (request.kind == OperationKind::kDelete) {
        if (DeleteObject(request.owner, o)) {
          result = 1;
          i = 0;  // the list changed
        } else {
          ++i;
        }
        continue;
      }
      if (request.operation(o, request)) result = 1;
      if (!request.walk_ended) Cascade(o, request);
      ++i;
    }
    return result;
  }
  for (SceneObject* o = first; o && !request.walk_ended;) {
    SceneObject* next = o->next_sibling;
    if (ComponentMatches(*o, pattern, end)) {
      if (request.kind == OperationKind::kDelete) {
        if (DeleteObject(request.owner, o)) result = 1;
      } else {
        if (request.operation(o, request)) result = 1;
        if (!request.walk_ended) Cascade(o, request);
      }
    }
    o = next;
  }
  return result;
}

int ApplyPattern(SceneObject* first, ObjectRequest& request, const char* pattern) {
  if (!first && pattern[0] != '@') return 0;
  const char* slash = std::strchr(pattern, '/');
  if (!slash) return ApplyLeaf(first, request, pattern);
  const char* rest = slash + 1;
  bool failed = false;
  if (pattern[0] == '@') {
    auto& entries = FamilyList(CurrentFamily()).entries;
    for (size_t i = 0; i < entries.size() && !request.walk_ended;) {
      SceneObject* o = entries[i].get();
      if (!AliasMatches(*o, pattern + 1, slash)) {
        ++i;
        continue;
      }
      const int r = ApplyPattern(o->first_child, request, rest);
      if (r == 0) failed = true;
      if (request.kind == OperationKind::kDelete && r) {
        i = 0;
        continue;
      }
      ++i;
    }
  } else {
    for (SceneObject* o = first; o && !request.walk_ended; o = o->next_sibling) {
      if (!ComponentMatches(*o, pattern, slash)) continue;
      if (ApplyPattern(o->first_child, request, rest) == 0) failed = true;
    }
  }
  return failed ? 0 : 1;
}

}  // namespace

// --- the SceneLock -------------------------------------------------------------

SceneGuard::SceneGuard() : held_(Take(kSceneLock)) {
  if (held_) ++t_guard_depth;
}

SceneGuard::~SceneGuard() {
  if (!held_) return;
  if (--t_guard_depth > 0 || t_after_unlock.empty()) {
    Release(kSceneLock);
    return;
  }
  std::vector<std::function<void()>> work = std::move(t_after_unlock);
  t_after_unlock.clear();
  Release(kSceneLock);
  for (auto& action : work) action();
}

void RunAfterSceneUnlock(std::function<void()> action) {
  if (t_guard_depth == 0) {
    action();
    return;
  }
  t_after_unlock.push_back(std::move(action));
}

// --- families, roots, the screen area ---------------------------------------------

SceneGlobalsRecord& SceneGlobals() {
  static SceneGlobalsRecord* globals = [] {
    auto* g = new SceneGlobalsRecord;
    g->roots.push_back(std::make_unique<ProcessRoot>());
    InitScreenArea(&g->screen, &g->roots.front()->root);
    InitRootRecord(g->roots.front().get(), &g->screen);
    return g;
  }();
  return *globals;
}

int CurrentFamily() { return GetEngineState() == kStateSystemScreen ? kSystemFamily : kSceneFamily; }
DrawList& FamilyList(int family) { return SceneGlobals().lists[family == kSystemFamily ? 1 : 0]; }
AreaRecord& ScreenArea() { return SceneGlobals().screen; }

void ResetSceneTree() {
  SceneGuard guard;
  SceneGlobalsRecord& g = SceneGlobals();
  for (auto& root : g.roots) {
    while (root->root.first_child) DeleteObjectImpl(root->root.first_child, true);
  }
  for (DrawList& list : g.lists) {
    list.entries.clear();
    list.sorted = false;
    list.cached_first = -1;
    list.counter = 0;
  }
  g.roots.resize(1);
  g.roots.front()->owner = -1;
  g.roots.front()->object_count = 0;
  InitScreenArea(&g.screen, &g.roots.front()->root);
  InitRootRecord(g.roots.front().get(), &g.screen);
  g.hovered_button = nullptr;
}

ProcessRoot* FindProcessRoot(int owner) {
  if (owner == -1) return nullptr;
  for (auto& root : SceneGlobals().roots) {
    if (root->owner == owner) return root.get();
  }
  return nullptr;
}

bool RegisterProcessRoot(int owner) {
  if (owner == -1) return false;
  SceneGuard guard;
  if (!guard) return false;
  if (FindProcessRoot(owner)) return true;
  auto& roots = SceneGlobals().roots;
  ProcessRoot* root;
  if (roots.front()->owner == -1) {
    root = roots.front().get();
  } else {
    roots.push_back(std::make_unique<ProcessRoot>());
    root = roots.back().get();
  }
  root->owner = owner;
  root->object_count = 0;
  InitRootRecord(root, &ScreenArea());
  return true;
}

void RemoveProcessRoot(int owner) {
  SceneGuard guard;
  if (!guard) return;
  ProcessRoot* root = FindProcessRoot(owner);
  if (!root) return;
  // The process's end takes its locked objects as well.
  while (root->root.first_child) DeleteObjectImpl(root->root.first_child, true);
  auto& roots = SceneGlobals().roots;
  if (root == roots.front().get()) {
    root->owner = -1;
    root->object_count = 0;
    InitRootRecord(root, &ScreenArea());
    return;
  }
  roots.erase(std::find_if(roots.begin(), roots.end(),
                           [root](const std::unique_ptr<ProcessRoot>& r) { return r.get() == root; }));
}

SceneObject* TopLevelObjects(int owner) {
  ProcessRoot* root = FindProcessRoot(owner);
  return root ? root->root.first_child : nullptr;
}

// --- names ---------------------------------------------------------------------

uint32_t NameSum(const char* name) { return ByteSum(name); }

bool ComponentMatches(const SceneObject& object, const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  const char* star = static_cast<const char*>(std::memchr(begin, '*', n));
  if (star) {
    const size_t prefix = static_cast<size_t>(star - begin);
    return std::strncmp(object.name, begin, prefix) == 0;
  }
  uint32_t sum = 0;
  for (const char* p = begin; p < end; ++p) sum += static_cast<unsigned char>(*p);
  if (sum != object.name_sum) return false;
  return std::strlen(object.name) == n && std::memcmp(object.name, begin, n) == 0;
}

SceneObject* FindObject(SceneObject* first, const char* path) {
  if (!path || !*path) return nullptr;
  const char* p = path;
  SceneObject* list = first;
  for (;;) {
    if (*p == '@') return FindByAlias(p + 1);
    const char* end = ComponentEnd(p);
    SceneObject* found = nullptr;
    for (SceneObject* o = list; o; o = o->next_sibling) {
      if (ComponentMatches(*o, p, end)) {
        found = o;
        break;
      }
    }
    if (!found) return nullptr;
    if (*end == 0 || end[1] == 0) return found;
    p = end + 1;
    list = found->first_child;
  }
}

SceneObject* FindByAlias(const char* text) {
  if (!text) return nullptr;
  auto& entries = FamilyList(CurrentFamily()).entries;
  if (const char* star = std::strchr(text, '*')) {
    for (auto& e : entries) {
      if (AliasMatches(*e, text, star + 1)) return e.get();
    }
    return nullptr;
  }
  char alias[kSceneNameSize];
  if (const char* slash = std::strchr(text, '/')) {
    SubstituteAliasVariable(text, slash, alias);
    SceneObject* base = FirstWithAlias(alias);
    if (!base) return nullptr;
    if (slash[1] == 0) return base;
    return FindObject(base->first_child, slash + 1);
  }
  SubstituteAliasVariable(text, text + std::strlen(text), alias);
  return FirstWithAlias(alias);
}

SceneObject* FindObjectFor(int owner, const char* full_name) {
  if (!full_name || !*full_name) return nullptr;
  if (full_name[0] == '@') return FindByAlias(full_name + 1);
  return FindObject(TopLevelObjects(owner), full_name);
}

SceneObject* FindObjectAnyRoot(const char* full_name) {
  if (!full_name || !*full_name) return nullptr;
  if (full_name[0] == '@') return FindByAlias(full_name + 1);
  for (auto& root : SceneGlobals().roots) {
    if (root->owner == -1) continue;
    if (SceneObject* o = FindObject(root->root.first_child, full_name)) return o;
  }
  return nullptr;
}

// --- creation and deletion ---------------------------------------------------------

SceneObject* CreateObject(int owner, const char* full_name) {
  if (owner == -1 || !full_name || !*full_name) return nullptr;
  SceneGuard guard;
  if (!guard) return nullptr;
  ProcessRoot* root = FindProcessRoot(owner);
  if (!root) return nullptr;
  // A name that cannot be made must not cost the object it names.
  const char* slash = std::strrchr(full_name, '/');
  if (slash && (slash == full_name || slash[1] == 0)) return nullptr;
  if (SceneObject* existing = FindObjectFor(owner, full_name)) {
    if (!DeleteObject(owner, existing)) return nullptr;
  }
  SceneObject* parent;
  const char* last = full_name;
  if (slash) {
    char parent_name[kSceneNameSize];
    CopyText(parent_name, sizeof parent_name, full_name, static_cast<size_t>(slash - full_name));
    parent = FindObjectFor(owner, parent_name);
    if (!parent) return nullptr;
    last = slash + 1;
  } else {
    parent = &root->root;
  }

  const int family = CurrentFamily();
  DrawList& list = FamilyList(family);
  auto record = std::make_unique<SceneObject>();
  SceneObject* o = record.get();
  o->family = family;
  o->parent = parent;
  if (SceneObject* tail = parent->first_child) {
    while (tail->next_sibling) tail = tail->next_sibling;
    tail->next_sibling = o;
    o->prev_sibling = tail;
  } else {
    parent->first_child = o;
  }
  ++root->object_count;
  for (SlotRoutine& s : o->slots) s = SlotRoutine::kIdle;
  o->show_slot() = SlotRoutine::kEmpty;
  o->last_update = TimeGetTime();
  o->serial = ++list.counter;
  o->cascade = 1;
  o->valid = 1;
  if (parent->cascade) {
    o->x = parent->x;
    o->y = parent->y;
    o->z = parent->z;
  }
  o->mask = parent->mask;
  o->area = parent->area ? parent->area : &ScreenArea();
  o->camera = parent->camera;
  list.entries.push_back(std::move(record));
  list.sorted = false;
  list.cached_first = -1;
  CopyText(o->name, sizeof o->name, last);
  o->name_sum = NameSum(o->name);
  o->owner = parent->is_root ? owner : parent->owner;
  return o;
}

int DeleteObject(int owner, SceneObject* object) {
  if (owner == -1 || !object) return 0;
  SceneGuard guard;
  if (!guard) return 0;
  return DeleteObjectImpl(object, false);
}

int DeleteMatching(int owner, const char* pattern) {
  if (!pattern || !*pattern) return 0;
  SceneGuard guard;
  if (!guard) return 0;
  ObjectRequest request;
  request.owner = owner;
  request.pattern = pattern;
  request.kind = OperationKind::kDelete;
  return ApplyToOwner(request);
}

// --- applying an operation to matching objects ------------------------------------

int ApplyToMatching(SceneObject* first, ObjectRequest& request) {
  SceneGuard guard;
  if (!guard || !request.pattern) return 0;
  request.result = ApplyPattern(first, request, request.pattern);
  return request.result;
}

int ApplyToOwner(ObjectRequest& request) {
  SceneGuard guard;
  if (!guard || !request.pattern || !*request.pattern) return 0;
  SceneObject* first = request.pattern[0] == '@' ? nullptr : TopLevelObjects(request.owner);
  return ApplyToMatching(first, request);
}

// --- aliases ------------------------------------------------------------------

int SetAlias(int owner, const char* pattern, const char* alias) {
  if (!pattern || !*pattern || !alias) return 0;
  SceneGuard guard;
  if (!guard) return 0;
  char text[kSceneNameSize];
  CopyText(text, sizeof text, alias);
  char taken[kSceneNameSize + 1];
  std::snprintf(taken, sizeof taken, "@%s", text);
  ObjectRequest clear;
  clear.owner = owner;
  clear.pattern = taken;
  clear.kind = OperationKind::kSetAlias;
  clear.operation = [](SceneObject* o, ObjectRequest&) {
    std::memset(o->alias, 0, sizeof o->alias);
    return 1;
  };
  if (text[0]) ApplyToMatching(nullptr, clear);
  ObjectRequest give;
  give.owner = owner;
  give.pattern = pattern;
  give.kind = OperationKind::kSetAlias;
  give.operation = [&text](SceneObject* o, ObjectRequest&) {
    std::memset(o->alias, 0, sizeof o->alias);
    CopyText(o->alias, sizeof o->alias, text);
    return 1;
  };
  return ApplyToOwner(give);
}

void InvalidateSceneObject(const SceneObject& object) {
  if (object.surface) {
    InvalidateObject(*object.surface);
  } else if (object.own_area) {
    const AreaRect& r = object.own_area->screen;
    if (r.width > 0 && r.height > 0) InvalidateRect(r.left, r.top, r.width, r.height);
  }
}

}  // namespace vm
