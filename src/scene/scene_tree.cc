// The object tree: process roots, the draw lists of both families, name
// look-ups, creation, deletion with the release of borrowed data, and the
// matching walk every property command goes through.
#include "scene/scene_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/engine_state.h"
#include "core/lock_table.h"
#include "core/sync.h"
#include "render/frame.h"
#include "scene/name_index.h"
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

AnimationTable::Blocks& AnimationTable::Made() {
  if (!blocks_) {
    blocks_ = std::make_unique<Blocks>();
    if (clocks_started_) StartClocks();
  }
  return *blocks_;
}

const AnimationTable::Blocks& AnimationTable::Fresh(bool clock_running) {
  static const Blocks* fresh = [] {
    auto* blocks = new Blocks[2];
    for (AnimationBlock& b : blocks[1]) b.clock_running = 1;
    return blocks;
  }();
  return fresh[clock_running ? 1 : 0];
}

namespace {

thread_local int t_guard_depth = 0;
thread_local std::vector<std::function<void()>> t_after_unlock;

// --- the tree's indexes ---------------------------------------------------------
// Scripts keep thousands of objects under one parent, so the exact-name
// look-up, the append at the end of a sibling list and deletion must not walk
// the siblings or every live object. The indexes change only here, with the
// links they mirror, and only under the SceneLock.

struct TreeIndex {
  NameIndex names;
  std::unordered_map<const SceneObject*, SceneObject*> last_child;
  // Who points at data another object owns (its picture, mask, area,
  // camera) or at the object itself (focus, scrollbar links), by lender, and
  // each borrower's lenders, so that a deletion visits only its own
  // borrowers and either side's deletion drops the pair.
  std::unordered_map<const SceneObject*, std::unordered_set<SceneObject*>> borrowers;
  std::unordered_map<const SceneObject*, std::vector<const SceneObject*>> lenders;
};

TreeIndex& Index() {
  static TreeIndex* index = new TreeIndex;
  return *index;
}

bool SameName(const SceneObject& o, std::string_view name) { return std::string_view(o.name) == name; }

void IndexAppend(SceneObject* o) { ++Index().names.FindOrAdd(o->parent, std::string_view(o->name), o)->count; }

void IndexRemove(SceneObject* o) {
  NameIndex& names = Index().names;
  NameIndex::Entry* entry = names.Find(o->parent, std::string_view(o->name));
  if (!entry) return;
  if (--entry->count == 0) {
    names.Erase(entry);
    return;
  }
  if (entry->first != o) return;
  // The next holder in sibling order becomes the first.
  SceneObject* next = o->next_sibling;
  while (next && !SameName(*next, o->name)) next = next->next_sibling;
  entry->first = next;
  if (!next) names.Erase(entry);
}

// The first sibling of the list named exactly [begin, end), or none.
SceneObject* ExactSibling(SceneObject* first, const char* begin, const char* end, int* count) {
  const std::string_view name(begin, static_cast<size_t>(end - begin));
  if (first && !first->prev_sibling && first->parent) {
    const NameIndex::Entry* entry = Index().names.Find(first->parent, name);
    if (!entry) return nullptr;
    *count = entry->count;
    return entry->first;
  }
  // Not a list head: the plain walk.
  *count = 0;
  for (SceneObject* o = first; o; o = o->next_sibling) {
    if (SameName(*o, name)) return o;
  }
  return nullptr;
}

bool HasStar(const char* begin, const char* end) {
  return std::memchr(begin, '*', static_cast<size_t>(end - begin)) != nullptr;
}

// The first sibling from `first` on that matches the component.
SceneObject* FirstMatch(SceneObject* first, const char* begin, const char* end) {
  if (!HasStar(begin, end)) {
    int count = 0;
    return ExactSibling(first, begin, end, &count);
  }
  for (SceneObject* o = first; o; o = o->next_sibling) {
    if (ComponentMatches(*o, begin, end)) return o;
  }
  return nullptr;
}

// Where a sibling walk for the component may start, and whether one match
// is all there is.
SceneObject* WalkStart(SceneObject* first, const char* begin, const char* end, bool* single) {
  *single = false;
  if (HasStar(begin, end)) return first;
  int count = 0;
  SceneObject* o = ExactSibling(first, begin, end, &count);
  *single = count == 1;
  return o;
}

// Objects deleted by one command: their borrowers forget them and their
// data is released when the outermost deletion ends, in the order they were
// deleted. The buffers are kept from one command to the next: scripts
// delete thousands of objects one command each.
struct DeletionBatch {
  int depth = 0;
  std::vector<SceneObject*> gone;
  std::vector<SceneObject*> finishing;  // the round being finished
};
DeletionBatch& Batch() {
  static DeletionBatch* batch = new DeletionBatch;
  return *batch;
}
bool IsGone(const SceneObject* o) { return o->deletion != 0; }
void FinishDeletions();

class BatchScope {
 public:
  BatchScope() { ++Batch().depth; }
  ~BatchScope() {
    if (Batch().depth == 1) FinishDeletions();
    --Batch().depth;
  }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;
};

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
    if (std::strcmp(entry->alias, alias) == 0 && !IsGone(entry.get())) return entry.get();
  }
  return nullptr;
}

// Everything that points at the own data of a deleted object, or at the
// object itself, forgets it. One pass over the live objects serves every
// object of the batch; what a deleted object lends is looked up by address.
// Addresses with the deleted object each belongs to, sorted for look-ups
// that most often miss (a single deletion lends a handful of records).
class AddressTable {
 public:
  void emplace(const void* p, const SceneObject* owner) { entries_.push_back({p, owner}); }
  void Seal() {
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.p < b.p; });
  }
  const SceneObject* Find(const void* p) const {
    if (entries_.empty() || p < entries_.front().p || p > entries_.back().p) return nullptr;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), p, [](const Entry& e, const void* q) { return e.p < q; });
    return it != entries_.end() && it->p == p ? it->owner : nullptr;
  }

 private:
  struct Entry {
    const void* p;
    const SceneObject* owner;
  };
  std::vector<Entry> entries_;
};

// What one deleted batch lends: its objects' own data and the objects
// themselves, each with the deleted object it belongs to.
struct LentData {
  AddressTable lent;      // own data -> its deleted owner
  AddressTable gone_set;  // the deleted objects themselves
};

void CollectLent(const std::vector<SceneObject*>& gone, LentData* d) {
  for (SceneObject* g : gone) {
    d->gone_set.emplace(g, g);
    for (const void* p : {static_cast<const void*>(g->own_mask.get()), static_cast<const void*>(g->own_image.get()),
                          static_cast<const void*>(g->own_surface.get()),
                          static_cast<const void*>(g->own_surface ? g->own_surface->owned_picture.get() : nullptr),
                          static_cast<const void*>(g->own_area.get()),
                          static_cast<const void*>(g->own_area ? &g->own_area->bytes4 : nullptr),
                          static_cast<const void*>(g->own_camera.get()), static_cast<const void*>(g->own_process.get()),
                          static_cast<const void*>(g->own_control.get())}) {
      if (p) d->lent.emplace(p, g);
    }
    for (const ForeignKind* kind : {&g->text, &g->sound, &g->movie}) {
      if (kind->data && kind->owner == g) d->lent.emplace(kind->data, g);
    }
  }
  d->lent.Seal();
  d->gone_set.Seal();
}

// Makes o forget what the batch lends it. With apply false nothing changes:
// the answer is whether anything would.
bool Forget(SceneObject* o, const LentData& d, bool apply) {
  // The lender of p among the deleted objects other than o itself.
  auto lender = [&](const void* p) -> const SceneObject* {
    if (!p) return nullptr;
    const SceneObject* owner = d.lent.Find(p);
    return owner != o ? owner : nullptr;
  };
  auto idle = [](SceneObject* o) {
    o->draw_slot() = SlotRoutine::kIdle;
    if (o->show_slot() != SlotRoutine::kEmpty) o->show_slot() = SlotRoutine::kIdle;
  };
  bool found = false;
  // Whether to repair what a test found (with apply false only the finding counts).
  auto hit = [&](bool test) {
    found = found || test;
    return test && apply;
  };
  if (hit(o->mask && lender(o->mask) && o->mask != o->own_mask.get())) {
    o->mask = nullptr;
    o->valid = 0;
  }
  if (hit(o->own_mask && o->own_mask->enclosing && lender(o->own_mask->enclosing))) o->own_mask->enclosing = nullptr;
  if (hit(o->image && o->image != o->own_image.get() && lender(o->image))) {
    o->image = nullptr;
    o->valid = 0;
  }
  if (hit(o->surface && o->surface->picture && !o->surface->OwnsPicture() && lender(o->surface->picture))) {
    o->surface->picture = nullptr;
    o->valid = 0;
    idle(o);
  }
  if (hit(o->surface && o->surface != o->own_surface.get() && lender(o->surface))) {
    o->surface = nullptr;
    o->valid = 0;
    idle(o);
  }
  for (ForeignKind* mine : {&o->text, &o->sound, &o->movie}) {
    if (hit(mine->data && lender(mine->data))) {
      *mine = ForeignKind{};
      o->valid = 0;
    }
  }
  if (hit(o->area && lender(o->area))) {
    // A window inside a deleted window hands its objects on outwards, to a
    // window whose deletion must find them in turn.
    while (o->area && lender(o->area)) {
      o->area = const_cast<AreaRecord*>(o->area->enclosing ? o->area->enclosing : &ScreenArea());
      o->valid = 0;
    }
    if (o->area->owner) NoteBorrower(o, o->area->owner);
  }
  if (hit(o->surface && o->surface->clip && lender(o->surface->clip))) o->surface->clip = &o->area->bytes4;
  if (hit(o->camera && o->camera != o->own_camera.get() && lender(o->camera))) {
    o->camera = nullptr;
    o->valid = 0;
  }
  if (hit(o->process && o->process != o->own_process.get() && lender(o->process))) {
    o->process = nullptr;
    o->valid = 0;
  }
  if (hit(o->control && o->control != o->own_control.get() && lender(o->control))) {
    o->control = nullptr;
    o->valid = 0;
  }
  if (hit(o->control && o->control->backlog && d.gone_set.Find(o->control->backlog) && o->control->backlog != o)) {
    o->control->backlog = nullptr;
  }
  for (SceneObject** f : {&o->focus_up, &o->focus_down, &o->focus_left, &o->focus_right}) {
    if (hit(*f && *f != o && d.gone_set.Find(*f))) *f = nullptr;
  }
  return found;
}

bool g_borrower_audit =
#ifdef NDEBUG
    false;
#else
    true;
#endif

// Everything that points at the own data of a deleted object, or at the
// object itself, forgets it. Only the registered borrowers of the batch are
// visited; with the audit on, every live object is then checked for a
// pointer the registry missed, which is a fault of the place that set it.
void ForgetBorrowers(const std::vector<SceneObject*>& gone) {
  SceneObject*& hovered = SceneGlobals().hovered_button;
  if (hovered && hovered->deletion) hovered = nullptr;
  // Most deletions take objects that nothing borrows from and that borrow
  // nothing: then no pointer is left to clear and no entry to drop.
  const bool noted = std::any_of(gone.begin(), gone.end(), [](const SceneObject* g) { return g->borrow_noted; });
  if (!noted && !g_borrower_audit) return;
  LentData lent;
  CollectLent(gone, &lent);
  auto& borrowers = Index().borrowers;
  std::vector<SceneObject*> visit;
  std::unordered_set<const SceneObject*> seen;
  for (SceneObject* g : gone) {
    if (!g->borrow_noted) continue;
    auto it = borrowers.find(g);
    if (it == borrowers.end()) continue;
    for (SceneObject* b : it->second) {
      if (seen.insert(b).second) visit.push_back(b);
    }
  }
  for (SceneObject* o : visit) Forget(o, lent, true);
  if (g_borrower_audit) {
    for (int family = 0; family < 2; ++family) {
      for (auto& entry : FamilyList(family).entries) {
        if (!Forget(entry.get(), lent, false)) continue;
        std::fprintf(stderr, "object \"%s\" still points at what a deleted object held: its borrowing was not recorded\n",
                     entry->name);
        std::abort();
      }
    }
  }
  // The deleted objects leave the registry on both sides.
  auto& lenders = Index().lenders;
  for (SceneObject* g : gone) {
    if (!g->borrow_noted) continue;
    if (auto it = borrowers.find(g); it != borrowers.end()) {
      for (SceneObject* b : it->second) {
        if (auto l = lenders.find(b); l != lenders.end()) {
          std::erase(l->second, g);
          if (l->second.empty()) lenders.erase(l);
        }
      }
      borrowers.erase(it);
    }
    if (auto it = lenders.find(g); it != lenders.end()) {
      for (const SceneObject* l : it->second) {
        if (auto b = borrowers.find(l); b != borrowers.end()) {
          b->second.erase(g);
          if (b->second.empty()) borrowers.erase(b);
        }
      }
      lenders.erase(it);
    }
  }
}

void ReleaseOwnedData(SceneObject* o) {
  // First, while the picture its pieces and images belong to is still there.
  if (o->effect_state && o->effect_hook) o->effect_hook(o, 1);
  o->effect_state = nullptr;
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
  if (o->is_backlog) Kinds().backlog.Close();
  o->trail = MotionTrail{};
  o->animations.Reset();
}

int DeleteObjectImpl(SceneObject* o, bool force) {
  if (!o || o->is_root || IsGone(o)) return 0;
  if (o->locked && !force) return 0;
  BatchScope batch;
  while (o->first_child) DeleteObjectImpl(o->first_child, true);
  IndexRemove(o);
  if (o->parent) {
    auto& last = Index().last_child;
    if (auto it = last.find(o->parent); it != last.end() && it->second == o) {
      if (o->prev_sibling) {
        it->second = o->prev_sibling;
      } else {
        last.erase(it);
      }
    }
  }
  if (o->prev_sibling) {
    o->prev_sibling->next_sibling = o->next_sibling;
  } else if (o->parent) {
    o->parent->first_child = o->next_sibling;
  }
  if (o->next_sibling) o->next_sibling->prev_sibling = o->prev_sibling;
  o->prev_sibling = o->next_sibling = o->parent = nullptr;
  o->deletion = 1;
  Batch().gone.push_back(o);
  return 1;
}

void FinishDeletions() {
  DeletionBatch& batch = Batch();
  while (!batch.gone.empty()) {
    std::vector<SceneObject*>& gone = batch.finishing;
    gone.swap(batch.gone);
    batch.gone.clear();
    ForgetBorrowers(gone);
    for (SceneObject* o : gone) {
      InvalidateSceneObject(*o);
      ReleaseOwnedData(o);
    }
    // Releasing runs effect hooks and kind routines; should one of them
    // delete more objects, the loop takes those in turn.
    for (SceneObject* o : gone) FamilyList(o->family).cached_first = -1;
    // A few records leave their chunks one by one; a large batch (a pattern
    // that took many objects) is one pass over both lists.
    if (gone.size() <= 64) {
      for (SceneObject* o : gone) FamilyList(o->family).entries.Remove(o);  // frees the record
    } else {
      // Those deleted while releasing stay (1) for the next round.
      for (SceneObject* o : gone) o->deletion = 2;
      for (DrawList& list : SceneGlobals().lists) {
        list.entries.RemoveIf([](const std::unique_ptr<SceneObject>& e) { return e->deletion == 2; });
      }
    }
    gone.clear();
  }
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
      if (IsGone(o) || !AliasMatches(*o, pattern + 1, end)) {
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
  bool single = false;
  for (SceneObject* o = WalkStart(first, pattern, end, &single); o && !request.walk_ended;) {
    SceneObject* next = single ? nullptr : o->next_sibling;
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
      if (IsGone(o) || !AliasMatches(*o, pattern + 1, slash)) {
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
    bool single = false;
    for (SceneObject* o = WalkStart(first, pattern, slash, &single); o && !request.walk_ended;
         o = single ? nullptr : o->next_sibling) {
      if (!ComponentMatches(*o, pattern, slash)) continue;
      if (ApplyPattern(o->first_child, request, rest) == 0) failed = true;
    }
  }
  return failed ? 0 : 1;
}

}  // namespace

// --- the SceneLock -------------------------------------------------------------

// A guard inside another on the same thread finds the lock held already:
// each operation takes a guard, and they nest several deep.
SceneGuard::SceneGuard() : held_(t_guard_depth > 0 || Take(kSceneLock)) {
  if (held_) ++t_guard_depth;
}

SceneGuard::~SceneGuard() {
  if (!held_) return;
  if (--t_guard_depth > 0) return;
  if (t_after_unlock.empty()) {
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
  {
    BatchScope batch;
    for (auto& root : g.roots) {
      while (root->root.first_child) DeleteObjectImpl(root->root.first_child, true);
    }
  }
  Index().names.Clear();
  Index().last_child.clear();
  Index().borrowers.clear();
  Index().lenders.clear();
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
  {
    BatchScope batch;
    while (root->root.first_child) DeleteObjectImpl(root->root.first_child, true);
  }
  Index().last_child.erase(&root->root);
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
    SceneObject* found = FirstMatch(list, p, end);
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
      if (!IsGone(e.get()) && AliasMatches(*e, text, star + 1)) return e.get();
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

void NoteBorrower(SceneObject* borrower, const SceneObject* lender) {
  if (!borrower || !lender || lender == borrower || lender->is_root) return;
  TreeIndex& index = Index();
  auto note = [&](const SceneObject* l) {
    std::vector<const SceneObject*>& mine = index.lenders[borrower];
    if (std::find(mine.begin(), mine.end(), l) != mine.end()) return;
    mine.push_back(l);
    index.borrowers[l].insert(borrower);
    borrower->borrow_noted = true;
    l->borrow_noted = true;
  };
  note(lender);
  // What the lender shows may itself be borrowed: its own lenders lend it
  // too. (A copy: noting may rehash the map.)
  if (auto it = index.lenders.find(lender); it != index.lenders.end()) {
    const std::vector<const SceneObject*> theirs = it->second;
    for (const SceneObject* l : theirs) {
      if (l != borrower) note(l);
    }
  }
}

void SetBorrowerAudit(bool on) { g_borrower_audit = on; }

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
  if (SceneObject* head = parent->first_child) {
    SceneObject*& tail = Index().last_child[parent];
    if (!tail) {
      tail = head;
      while (tail->next_sibling) tail = tail->next_sibling;
    }
    tail->next_sibling = o;
    o->prev_sibling = tail;
    tail = o;
  } else {
    parent->first_child = o;
    Index().last_child[parent] = o;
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
  if (o->mask) NoteBorrower(o, o->mask->owner);
  NoteBorrower(o, o->area->owner);
  if (o->camera) NoteBorrower(o, o->camera->owner);
  list.entries.push_back(std::move(record));
  list.sorted = false;
  list.cached_first = -1;
  CopyText(o->name, sizeof o->name, last);
  o->name_sum = NameSum(o->name);
  IndexAppend(o);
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
  BatchScope batch;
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
