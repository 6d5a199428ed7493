// Draw and show routines of a still scene, the drawing order and the
// synchronous redraw.
#include "scene/scene_draw.h"

#include <algorithm>

#include "app/sync.h"
#include "render/compose.h"
#include "render/frame.h"
#include "scene/scene_hooks.h"
#include "scene/scene_layout.h"
#include "scene/scene_tree.h"
#include "script/system_settings.h"

namespace vm {
namespace {

// Read once per redraw: the player has hidden the text windows.
bool g_text_erased = false;

bool TextErasedNow() { return Settings().text_erase.load() != 0; }

const Mask* MaskOf(const SceneObject& o) { return o.mask && o.mask->mask ? o.mask->mask.get() : nullptr; }

// The ghosts of a motion trail, oldest first, each at a share of the
// picture's alpha.
void DrawTrail(SceneObject* o, const Mask* mask) {
  Surface& s = *o->surface;
  const int alpha = s.alpha;
  for (int i = std::min(o->trail.count, kTrailMaxCount); i >= 1; --i) {
    std::unique_ptr<Geometry>& ghost = o->trail.ghosts[i];
    if (!ghost) continue;
    s.alpha = static_cast<int>(o->trail.strength * alpha * 0.001);
    std::swap(s.geometry, ghost);
    ComposeDefault(&s, mask);
    std::swap(s.geometry, ghost);
  }
  s.alpha = alpha;
}

int DrawPicture(SceneObject* o) {
  if (!o->clock_running) return 0;
  if (g_text_erased && (o->text || (o->first_child && o->first_child->text))) return 0;
  Surface* s = o->surface;
  if (!s || !s->picture || !s->picture->pixels || !s->geometry) {
    o->drawn_once = 0;
    return 0;
  }
  s->clip = &o->area->bytes4;
  const Mask* mask = MaskOf(*o);
  if (o->trail.on) DrawTrail(o, mask);
  return ComposeDefault(s, mask);
}

int DrawMask(SceneObject* o) {
  if (!o->own_mask || !o->own_mask->mask) return -1;
  Mask* mask = o->own_mask->mask.get();
  if (o->surface) o->surface->clip = &o->area->bytes4;
  mask->surface = o->surface;
  const MaskRecord* enclosing = o->own_mask->enclosing;
  BuildMaskBuffer(mask, enclosing && enclosing->mask ? enclosing->mask.get() : nullptr);
  return 1;
}

void Sort(DrawList& list) {
  if (list.sorted) return;
  std::stable_sort(list.entries.begin(), list.entries.end(),
                   [](const std::unique_ptr<SceneObject>& a, const std::unique_ptr<SceneObject>& b) {
                     if (a->priority != b->priority) return a->priority < b->priority;
                     return a->serial < b->serial;
                   });
  list.sorted = true;
  list.cached_first = -1;
}

void DrawEverything() {
  InvalidateRect(0, 0, kScreenWidth, kScreenHeight);
  DrawList& list = FamilyList(CurrentFamily());
  Sort(list);
  g_text_erased = TextErasedNow();
  ClearFrame();
  MarkFrameBegun();
  for (auto& entry : list.entries) RunDrawSlot(entry.get());
}

}  // namespace

int RunDrawSlot(SceneObject* o) {
  switch (o->draw_slot()) {
    case SlotRoutine::kPictureDraw:
      return DrawPicture(o);
    case SlotRoutine::kMaskDraw:
      return DrawMask(o);
    case SlotRoutine::kStopped:
      o->drawn_once = 1;
      return -2;
    case SlotRoutine::kHidden:
      o->drawn_once = 1;
      return -3;
    case SlotRoutine::kTextFinished:
      o->drawn_once = 1;
      return -5;
    case SlotRoutine::kBacklogDraw:
      return SceneHooks().draw_backlog ? SceneHooks().draw_backlog(o) : -1;
    default:
      return -1;
  }
}

void RunShowSlot(SceneObject* o) {
  if (o->show_slot() != SlotRoutine::kShow) return;
  if (o->control && o->control->LastIndex() >= 0 && !o->control->points_x.empty()) {
    // A scrollbar's knob sits on its point of the track.
    const size_t i = static_cast<size_t>(std::clamp(o->control->index, 0, o->control->LastIndex()));
    if (o->x != o->control->points_x[i] || o->y != o->control->points_y[i]) {
      InvalidateSceneObject(*o);
      o->x = o->control->points_x[i];
      o->y = o->control->points_y[i];
      ProjectObject(o);
    }
  }
  o->draw_slot() = o->mask_apply != MaskApply::kNone ? SlotRoutine::kIdle : SlotRoutine::kPictureDraw;
  if (o->slots[kSlotTextProgress] == SlotRoutine::kStopped) o->slots[kSlotTextProgress] = SlotRoutine::kRunningText;
}

void SortDrawList(int family) {
  SceneGuard guard;
  if (!guard) return;
  Sort(FamilyList(family));
}

void RedrawAll() {
  SceneGuard guard;
  if (!guard) return;
  DrawEverything();
  EndFrame();
}

void RedrawIntoFrame() {
  SceneGuard guard;
  if (!guard) return;
  DrawEverything();
}

void StartClocks() {
  SceneGuard guard;
  if (!guard) return;
  for (auto& entry : FamilyList(CurrentFamily()).entries) {
    SceneObject* o = entry.get();
    o->clock_running = 1;
    InvalidateSceneObject(*o);
    o->drawn_once = 1;
  }
}

void RestartClocks() {
  SceneGuard guard;
  if (!guard) return;
  const uint32_t now = TimeGetTime();
  for (auto& entry : FamilyList(CurrentFamily()).entries) entry->last_update = now;
}

}  // namespace vm
