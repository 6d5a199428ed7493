// The tree of named objects: process roots, the two draw lists, the name
// grammar and its look-ups, creation, deletion, and the walk that applies an
// operation to every object matching a name pattern. Every operation takes
// the SceneLock for its whole duration.
#pragma once

#include <cstdint>
#include <functional>

#include "scene/scene_object.h"

namespace vm {

// --- the SceneLock -----------------------------------------------------------

// Holds the SceneLock. Work that must not run under the lock (stopping the
// thread of a deleted process object, the process requests that wait for a
// block) is queued with RunAfterSceneUnlock and runs on this thread once
// its outermost guard has released the lock.
class SceneGuard {
 public:
  SceneGuard();
  ~SceneGuard();
  SceneGuard(const SceneGuard&) = delete;
  SceneGuard& operator=(const SceneGuard&) = delete;
  explicit operator bool() const { return held_; }

 private:
  bool held_;
};
void RunAfterSceneUnlock(std::function<void()> action);

// --- families, roots, the screen area -----------------------------------------

// The family that is listed, updated and drawn now: the system screen's
// while EngineState is 400, else the scene's.
int CurrentFamily();
DrawList& FamilyList(int family);
AreaRecord& ScreenArea();

// Clears both families and every process root (the scene system's start).
void ResetSceneTree();

ProcessRoot* FindProcessRoot(int owner);
// Adds a root for the process (reusing the first node while it is unused).
bool RegisterProcessRoot(int owner);
// Deletes the process's objects ("*") and drops its root.
void RemoveProcessRoot(int owner);
// The first of the process's top-level objects, or null.
SceneObject* TopLevelObjects(int owner);

// --- names -------------------------------------------------------------------

// Sum of the unsigned bytes of a name.
uint32_t NameSum(const char* name);
// The text of a component [begin, end) matches a name: a prefix pattern when
// it holds '*' (what follows the '*' is ignored), else the exact name.
bool ComponentMatches(const SceneObject& object, const char* begin, const char* end);

// Path resolution from a sibling list (a process root's first child).
SceneObject* FindObject(SceneObject* first, const char* path);
// The text after '@': an alias, an alias prefix with '*', or an alias
// followed by a path; '$v' / '#v' take the alias from a script variable.
SceneObject* FindByAlias(const char* text);
// A full name of the owner's tree, or an '@' name.
SceneObject* FindObjectFor(int owner, const char* full_name);
// The first object found for the name under any process root, roots in
// order (the expression queries).
SceneObject* FindObjectAnyRoot(const char* full_name);

// --- creation and deletion --------------------------------------------------

// A new object under the full name (replacing an object of that name with
// all its children); null when the owner is -1, the name is empty, the
// parent is missing or the object to replace is locked.
SceneObject* CreateObject(int owner, const char* full_name);
// 1 deleted, 0 refused (owner -1, no object, locked, or a root record).
int DeleteObject(int owner, SceneObject* object);
// Records that `borrower` points at data `lender` owns (its picture, mask,
// area, camera) or at `lender` itself (focus neighbours, a scrollbar's
// view). A deletion makes only the recorded borrowers of the deleted objects
// forget them, so every place that sets such a pointer records it.
void NoteBorrower(SceneObject* borrower, const SceneObject* lender);
// With the audit on (debug builds, the tests), every deletion also checks
// all live objects and aborts with the name of one that still points at
// what a deleted object held.
void SetBorrowerAudit(bool on);
// Deletes what matches the pattern in the owner's tree (the Delete command,
// name replacement after a failed creation). 1 when anything went.
int DeleteMatching(int owner, const char* pattern);

// --- applying an operation to matching objects --------------------------------

enum class OperationKind { kOther, kDelete, kHitTest, kSetAlias };

struct ObjectRequest;
using ObjectOperation = std::function<int(SceneObject* object, ObjectRequest& request)>;

struct ObjectRequest {
  int owner = -1;                // the calling process
  bool all_descendants = false;  // reach every descendant whatever `cascade` says
  int result = 0;
  const char* pattern = "";      // the name pattern
  OperationKind kind = OperationKind::kOther;
  ObjectOperation operation;
  bool walk_ended = false;       // set by the hit test: one button per request
};

// Applies the request's operation to every object matching its pattern,
// starting at the sibling list (null for the '@' forms). 1 when every
// recursive step succeeded, else 0.
int ApplyToMatching(SceneObject* first, ObjectRequest& request);
// The same from the owner's top-level list (or the draw list for '@').
int ApplyToOwner(ObjectRequest& request);

// --- aliases ----------------------------------------------------------------

// Takes the alias from every object that has it, then gives it to every
// object matching the pattern (no cascading).
int SetAlias(int owner, const char* pattern, const char* alias);

// Redraw bookkeeping for an object whose appearance changed.
void InvalidateSceneObject(const SceneObject& object);

}  // namespace vm
