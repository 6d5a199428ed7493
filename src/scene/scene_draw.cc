// Draw and show routines, the drawing order, the update and draw passes
// of a frame and the synchronous redraws.
#include "scene/scene_draw.h"
#include "scene/scene_sound.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/sync.h"
#include "render/compose.h"
#include "render/frame.h"
#include "scene/effect.h"
#include "scene/scene_animations.h"
#include "scene/scene_host.h"
#include "scene/scene_layout.h"
#include "scene/scene_movie.h"
#include "scene/scene_tree.h"
#include "scene/waiting_icon.h"
#include "core/system_settings.h"
#include "scene/render_thread.h"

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
  if (o->compose == ComposeRoutine::kTransition) return ComposeTransition(s, mask, ObjectTransition(*o));
  if (o->compose == ComposeRoutine::kEffect) return ComposeEffectObject(o, mask);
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

// An exchange sort on the entries: the list is nearly in order between
// passes (one insertion at a time), where this costs one walk.
bool DrawsBefore(const SceneObject& a, const SceneObject& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  return a.serial < b.serial;
}

void Sort(DrawList& list) {
  if (list.sorted) return;
  auto& e = list.entries;
  for (size_t i = 1; i < e.size(); ++i) {
    for (size_t j = i; j > 0 && DrawsBefore(*e[j], *e[j - 1]); --j) e.Swap(j, j - 1);
  }
  list.sorted = true;
  list.cached_first = -1;
}

std::atomic<bool> g_text_waits_for_player{false};

bool EffectRunning(const SceneObject& o) {
  return o.effect_slot != 0 && o.effect_slot != static_cast<int32_t>(SlotRoutine::kIdle);
}

// An object whose animations, text, movie or effect still need frames.
bool ObjectAnimating(const SceneObject& o) {
  static constexpr int kSteps[] = {kSlotFade, kSlotZoom, kSlotMove, kSlotRotate, kSlotShake, kSlotTransition};
  for (int slot : kSteps) {
    if (ObjectBusy(o, slot)) return true;
  }
  const SceneKinds& kinds = Kinds();
  if (kinds.text.Present() && o.slots[kSlotTextProgress] == SlotRoutine::kRunningText && !TextWaitsForPlayer(o))
    return true;
  if (kinds.movie.Present() && o.slots[kSlotMovieFrame] == SlotRoutine::kMovieFrame && kinds.movie.Animating(o))
    return true;
  return kinds.effect.Present() && EffectRunning(o);
}

void UpdateObject(SceneObject* o, uint32_t now) {
  const SceneKinds& kinds = Kinds();
  if (kinds.movie.Present() && o->slots[kSlotMovieFrame] == SlotRoutine::kMovieFrame) kinds.movie.Step(o, now);
  RunAnimationSlot(o, kSlotFade, now);
  const int moved = RunAnimationSlot(o, kSlotMove, now);
  const int zoomed = RunAnimationSlot(o, kSlotZoom, now);
  const int rotated = RunAnimationSlot(o, kSlotRotate, now);
  const int transition = RunAnimationSlot(o, kSlotTransition, now);
  if (kinds.text.Present() && o->slots[kSlotTextProgress] == SlotRoutine::kRunningText) {
    const int r = kinds.text.Step(o, now);
    if (r <= 0 && r != -4 && o->slots[kSlotTextProgress] == SlotRoutine::kRunningText)
      o->slots[kSlotTextProgress] = SlotRoutine::kTextFinished;
  }
  const int shaken = RunAnimationSlot(o, kSlotShake, now);
  if (shaken <= 0 && transition <= 0 && zoomed <= 0 && moved <= 0 && rotated <= 0 && o->camera &&
      o->camera->moved) {
    // Seen through a camera that moved: the picture is somewhere else now.
    InvalidateSceneObject(*o);
    ProjectObject(o);
    InvalidateSceneObject(*o);
  }
  if (kinds.effect.Present() && EffectRunning(*o)) {
    const int r = kinds.effect.Step(o, now);
    if (r <= 0 && r != -6) o->effect_slot = static_cast<int32_t>(SlotRoutine::kIdle);
  }
  o->last_update = now;
}

// Deletes one disused object at rest; false when there is none left.
bool DeleteOneDisused(DrawList& list) {
  for (auto& entry : list.entries) {
    SceneObject* o = entry.get();
    if (!o->disused || ObjectBusy(*o, kBusyAll)) continue;
    // A locked object refuses; it stays until it is unlocked.
    if (DeleteObject(o->owner, o) == 1) return true;
  }
  return false;
}

// --- the start entry of the draw pass ----------------------------------------

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The screen rectangle an opaque picture is sure to cover, or false when
// the object cannot hide what lies behind it.
bool OpaqueCover(const SceneObject& o, Box* box) {
  if (o.slots[kSlotDraw] != SlotRoutine::kPictureDraw || !o.clock_running) return false;
  if (o.mask || o.compose != ComposeRoutine::kDefault) return false;
  if (g_text_erased && (o.text || (o.first_child && o.first_child->text))) return false;  // not drawn now
  const Surface* s = o.surface;
  if (!s || !s->picture || !s->picture->pixels || !s->geometry) return false;
  if ((s->mode & 0x100) == 0 || s->picture->HasOwnAlpha() || s->alpha != 255) return false;
  const Geometry& g = *s->geometry;
  if (g.corner_count != 4 || g.angle_x != 0 || g.angle_y != 0 || g.angle_z != 0) return false;
  if (g.screen_x[kTopLeft] != g.screen_x[kBottomLeft] || g.screen_x[kTopRight] != g.screen_x[kBottomRight] ||
      g.screen_y[kTopLeft] != g.screen_y[kTopRight] || g.screen_y[kBottomLeft] != g.screen_y[kBottomRight])
    return false;
  Box b{std::min<int>(g.screen_x[kTopLeft], g.screen_x[kTopRight]),
        std::min<int>(g.screen_y[kTopLeft], g.screen_y[kBottomLeft]),
        std::max<int>(g.screen_x[kTopLeft], g.screen_x[kTopRight]),
        std::max<int>(g.screen_y[kTopLeft], g.screen_y[kBottomLeft])};
  if (o.area) {
    const AreaRect& a = o.area->screen;
    b.left = std::max(b.left, a.left);
    b.top = std::max(b.top, a.top);
    b.right = std::min(b.right, a.left + a.width);
    b.bottom = std::min(b.bottom, a.top + a.height);
  }
  if (b.right <= b.left || b.bottom <= b.top) return false;
  *box = b;
  return true;
}

// Walks from the front: the first opaque cover of the (shrinking) dirty
// rectangle is the start. Pictures that span it but cover only its top or
// bottom shrink it for the objects behind and record by how much.
DrawStart ComputeDrawStart(DrawList& list, DirtyRect* dirty) {
  for (auto& entry : list.entries) entry->dirty_top_shrink = entry->dirty_bottom_shrink = 0;
  DirtyRect d = dirty->IsEmpty() ? DirtyRect{0, 0, kScreenWidth, kScreenHeight} : *dirty;
  DrawStart start;
  for (int i = static_cast<int>(list.entries.size()) - 1; i >= 0; --i) {
    SceneObject* o = list.entries[static_cast<size_t>(i)].get();
    Box b;
    if (!OpaqueCover(*o, &b)) continue;
    if (b.left > d.left || b.right < d.right) continue;  // does not span it
    const bool over_top = b.top <= d.top, under_bottom = b.bottom >= d.bottom;
    if (over_top && under_bottom) {
      start.index = i;
      start.covered = true;
      break;
    }
    if (over_top && b.bottom > d.top) {
      o->dirty_top_shrink = b.bottom - d.top;
      d.top = b.bottom;
    } else if (under_bottom && b.top < d.bottom) {
      o->dirty_bottom_shrink = d.bottom - b.top;
      d.bottom = b.top;
    }
  }
  if (!dirty->IsEmpty()) *dirty = d;
  list.cached_first = start.index;
  return start;
}

// Every draw slot of the family in order, from a frame cleared unless an
// opaque picture covers the screen.
void DrawEverything() {
  InvalidateRect(0, 0, kScreenWidth, kScreenHeight);
  DrawList& list = FamilyList(CurrentFamily());
  Sort(list);
  g_text_erased = TextErasedNow();
  DirtyRect full = GetDirtyRect();
  const DrawStart start = ComputeDrawStart(list, &full);
  if (!start.covered) ClearFrame();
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
      return Kinds().backlog.Draw(o);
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

bool TextWaitsForPlayer(const SceneObject& o) {
  if (o.slots[kSlotTextProgress] != SlotRoutine::kRunningText || !o.text) return false;
  const SceneKinds& kinds = Kinds();
  return kinds.text.Present() && kinds.text.WaitsForPlayer(o);
}

bool AnyTextWaitsForPlayer() { return g_text_waits_for_player.load(); }

bool UpdateAllObjects() {
  SceneGuard guard;
  if (!guard) return false;
  DrawList& list = FamilyList(CurrentFamily());
  Sort(list);
  // By index: a step may add or remove objects of the list.
  for (size_t i = 0; i < list.entries.size(); ++i) UpdateObject(list.entries[i].get(), TimeGetTime());
  bool waits = false;
  for (auto& entry : list.entries) waits = waits || TextWaitsForPlayer(*entry);
  g_text_waits_for_player.store(waits);
  for (auto& entry : list.entries) {
    if (entry->own_camera) entry->own_camera->moved = 0;
  }
  while (DeleteOneDisused(list)) {
  }
  for (auto& entry : list.entries) {
    if (ObjectAnimating(*entry)) return true;
  }
  return false;
}

bool DrawAllObjects() {
  SceneGuard guard;
  if (!guard) return false;
  const int family = CurrentFamily();
  const bool icon_advanced = AdvanceWaitingIcon(family);
  DirtyRect dirty = GetDirtyRect();
  if (dirty.IsEmpty() && !icon_advanced) return false;
  DrawList& list = FamilyList(family);
  Sort(list);
  g_text_erased = TextErasedNow();
  const DrawStart start = ComputeDrawStart(list, &dirty);
  SetDirtyRect(dirty);
  if (!start.covered) ClearFrame();
  MarkFrameBegun();
  for (size_t i = static_cast<size_t>(start.index); i < list.entries.size(); ++i) {
    SceneObject* o = list.entries[i].get();
    if (o->dirty_top_shrink || o->dirty_bottom_shrink) {
      DirtyRect d = GetDirtyRect();
      d.top -= o->dirty_top_shrink;
      d.bottom += o->dirty_bottom_shrink;
      SetDirtyRect(d);
    }
    RunDrawSlot(o);
  }
  DrawWaitingIcon(family);
  EndFrameUnpaced();
  return true;
}

DrawStart FindDrawStart() {
  SceneGuard guard;
  if (!guard) return {};
  DrawList& list = FamilyList(CurrentFamily());
  Sort(list);
  g_text_erased = TextErasedNow();
  DirtyRect dirty = GetDirtyRect();
  return ComputeDrawStart(list, &dirty);
}

void RedrawAll() {
  SceneGuard guard;
  if (!guard) return;
  DrawEverything();
  DrawWaitingIcon(CurrentFamily());
  // Presented at once and not paced: the frame interval paces the render
  // thread's loop, while this redraw runs on a script thread at the start
  // and end of its waits, which pacing would lengthen by up to a frame each.
  EndFrameUnpaced();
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
    // Animations started since the last start of the clocks begin now.
    o->animations.StartClocks();
    InvalidateSceneObject(*o);
    o->drawn_once = 1;
  }
  WakeRenderThread();  // for the animations
}

void RestartClocks() {
  SceneGuard guard;
  if (!guard) return;
  const uint32_t now = TimeGetTime();
  TextKind& text = Kinds().text;
  for (auto& entry : FamilyList(CurrentFamily()).entries) {
    entry->last_update = now;
    if (entry->text && text.Present()) text.RestartTimer(entry.get());
  }
  ResumeSoundsAfterSystemScreen();
  ResumeMoviesOfFamily(CurrentFamily());
}


}  // namespace vm
