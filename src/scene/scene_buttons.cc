// Choice buttons, scrollbars and the keyboard focus.
#include "scene/scene_buttons.h"

#include "text/backlog.h"

#include "core/engine_events.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "scene/scene_draw.h"
#include "scene/scene_host.h"
#include "scene/scene_requests.h"
#include "scene/scene_state.h"
#include "scene/scene_tree.h"
#include "text/backlog.h"

namespace vm {
namespace {

// Runs choice buttons and scrollbars from pointer samples and key codes. A hit test finds one
// object by name and moves it at most one step: button_flags holds a button's state, and the
// alphas of the pictures in its four named child groups show it. Keys never change a button's
// state directly. They warp the pointer onto a neighbour, and the next hit test sees the hover.
// The two paths share hovered_button, written by the hit test and read when a key looks for its
// starting button, and focus_state, which a first hit test sets so that keys can find the object.
enum ButtonGroup : int { kUsualGroup = 0, kOverGroup, kLeaveGroup, kClickGroup, kGroupCount };
constexpr const char* kGroupNames[kGroupCount] = {"MouseUsual", "MouseOver", "MouseLeave", "MouseClick"};
// The usual pictures fade out over this long when another group shows.
inline constexpr int kUsualFadeMs = 150;


void SetCursor(CursorShape shape) { SceneWindow().SetCursor(shape); }

// Looks at direct children only and gives null when the button lacks the group. ForEachBelow
// accepts that null, so most callers pass the result straight on.
SceneObject* Group(SceneObject* button, ButtonGroup group) {
  for (SceneObject* c = button->first_child; c; c = c->next_sibling) {
    if (std::strcmp(c->name, kGroupNames[group]) == 0) return c;
  }
  return nullptr;
}

// A choice button: a name node whose first child is its "MouseUsual" part.
bool IsChoiceButton(const SceneObject& o) {
  // Only the first child is examined, so a button whose usual group is not its first child is
  // passed over by ResetChoiceButtons.
  const SceneObject* c = o.first_child;
  return c && c->not_saved && std::strcmp(c->name, kGroupNames[kUsualGroup]) == 0;
}

// Visits the parent before its children and leaves out the group itself. The sibling link is read
// after f returns, so f must not delete or unlink the object it is given.
template <typename F>
void ForEachBelow(SceneObject* group, F&& f) {
  if (!group) return;
  for (SceneObject* c = group->first_child; c; c = c->next_sibling) {
    f(c);
    ForEachBelow(c, f);
  }
}

void SetPictureAlpha(SceneObject* o, int alpha) {
  // An unchanged alpha returns early, so repeated transitions do not dirty the screen.
  if (!o->surface || o->surface->alpha == alpha) return;
  o->surface->alpha = alpha;
  InvalidateSceneObject(*o);
}

// The 150 ms fade of the usual pictures is an animation; until the fade
// step runs its target alpha applies at once.
void FadeOut(SceneObject* o) {
  AnimationBlock& fade = o->animations[kAnimFade];
  fade.time = kUsualFadeMs;
  // The start alpha has to be read before SetPictureAlpha below overwrites it with 0.
  fade.start[0] = o->surface ? o->surface->alpha : 0;
  fade.target[0] = 0;
  SetPictureAlpha(o, 0);
}

void StartProcesses(SceneObject* group) {
  ForEachBelow(group, [](SceneObject* o) {
    if (o->process) HandleRequest(o, "Start");
  });
}
void StopProcesses(SceneObject* group) {
  ForEachBelow(group, [](SceneObject* o) {
    if (o->process) HandleRequest(o, "Stop");
  });
}

// over, leave and press: one group is shown, the usual pictures fade out,
// the others vanish; only the shown group's processes run.
void ShowGroup(SceneObject* button, ButtonGroup shown) {
  for (int g = 0; g < kGroupCount; ++g) {
    SceneObject* group = Group(button, static_cast<ButtonGroup>(g));
    if (!group) continue;
    if (g == shown) {
      ForEachBelow(group, [](SceneObject* o) {
        SetPictureAlpha(o, 255);
        if (o->sound) {
          // Stop goes first so that a sound still playing from an earlier show is ended before it
          // is asked to play again.
          Kinds().sound.Request(o, "Stop");
          Kinds().sound.Request(o, "Play");
        }
      });
      StartProcesses(group);
    } else {
      ForEachBelow(group, [g](SceneObject* o) {
        if (!o->surface) return;
        if (g == kUsualGroup) {
          FadeOut(o);
        } else {
          SetPictureAlpha(o, 0);
        }
      });
      StopProcesses(group);
    }
  }
}

// The choice is made: the usual look comes back at once (the pressed
// picture must not stay on top of it) and only the usual group may run.
void ClickTransition(SceneObject* button) {
  ForEachBelow(Group(button, kUsualGroup), [](SceneObject* o) { SetPictureAlpha(o, 255); });
  for (ButtonGroup g : {kOverGroup, kLeaveGroup, kClickGroup}) {
    SceneObject* group = Group(button, g);
    ForEachBelow(group, [](SceneObject* o) { SetPictureAlpha(o, 0); });
    StopProcesses(group);
  }
}

// Unlike ClickTransition, this stops the processes of the usual group as well, and it starts none.
void UsualTransition(SceneObject* button) {
  for (int g = 0; g < kGroupCount; ++g) {
    SceneObject* group = Group(button, static_cast<ButtonGroup>(g));
    ForEachBelow(group, [g](SceneObject* o) { SetPictureAlpha(o, g == kUsualGroup ? 255 : 0); });
    StopProcesses(group);
  }
}

// The usual pictures are the button's hit area whichever group is showing. This works because
// PictureCovers reads the picture's own pixels and not the surface alpha, so a picture faded to 0
// still catches the pointer.
bool InsideUsualPictures(SceneObject* button, int x, int y) {
  bool inside = false;
  ForEachBelow(Group(button, kUsualGroup), [&](SceneObject* o) {
    if (!inside && o->surface && PictureCovers(*o, x, y)) inside = true;
  });
  return inside;
}

// Gives the centre of the box around the corners: x corners from 100 to 300 give 200. The object
// must have a surface with geometry, which FirstPicture ensures for its result.
void BoundsOf(const SceneObject& o, int* cx, int* cy) {
  const Geometry& g = *o.surface->geometry;
  int min_x = g.screen_x[0], max_x = min_x, min_y = g.screen_y[0], max_y = min_y;
  for (int i = 1; i < std::clamp(g.corner_count, 1, 4); ++i) {
    min_x = std::min<int>(min_x, g.screen_x[i]);
    max_x = std::max<int>(max_x, g.screen_x[i]);
    min_y = std::min<int>(min_y, g.screen_y[i]);
    max_y = std::max<int>(max_y, g.screen_y[i]);
  }
  *cx = (min_x + max_x) / 2;
  *cy = (min_y + max_y) / 2;
}

// Drags the knob along the track while the button is held; releasing it
// after a drag reports the choice.
int ScrollbarHit(SceneObject* o, int x, int y, int press_state) {
  ScrollbarControl& c = *o->control;
  if (c.points_x.empty()) return 0;
  if (press_state) {
    if (!c.dragging) {
      const int w = o->SurfaceWidth(), h = o->SurfaceHeight();
      // The limits bound the knob's position, so its size is added on the far side: with max_x 400
      // and a knob 20 wide, x up to 420 counts. This is checked only to begin a drag; afterwards
      // the pointer may wander off the track.
      const bool on_track = x >= c.min_x && x <= c.max_x + w && y >= c.min_y && y <= c.max_y + h;
      if (!PictureCovers(*o, x, y) && !on_track) return 0;
      c.dragging = true;
    }
    int best = c.index;
    int64_t best_distance = INT64_MAX;
    for (size_t i = 0; i < c.points_x.size(); ++i) {
      // Only the distance along the track's axis counts. The strict comparison below keeps the
      // lower index on a tie: between points 0 and 10, a pointer at 5 picks the first.
      const int64_t d = c.horizontal ? std::llabs(int64_t{c.points_x[i]} - x) : std::llabs(int64_t{c.points_y[i]} - y);
      if (d < best_distance) {
        best_distance = d;
        best = static_cast<int>(i);
      }
    }
    if (best != c.index) {
      // The index must change before RunShowSlot, which places the knob on the point that index
      // names.
      c.index = best;
      RunShowSlot(o);
      InvalidateSceneObject(*o);
    }
    return 0;
  }
  if (c.dragging) {
    // Clearing the flag makes one drag report one choice; the next call with the button up returns
    // 0.
    c.dragging = false;
    return 1;
  }
  return 0;
}

int HitTestButton(SceneObject* b, int x, int y, int press_state, bool foreground) {
  SceneGlobalsRecord& globals = SceneGlobals();
  // OfferSceneInput skips objects without focus_state, so keys reach a button only after its first
  // hit test. The mark goes down two levels because the focused object there is a picture, the
  // button's grandchild.
  if (!b->focus_state) {
    b->focus_state = 1;
    if (SceneObject* c = b->first_child) {
      c->focus_state = 1;
      if (c->first_child) c->first_child->focus_state = 1;
    }
  }
  // Scrollbars leave here, before the foreground flag is looked at.
  if (b->control) return ScrollbarHit(b, x, y, press_state);
  const bool inside = foreground && InsideUsualPictures(b, x, y);
  const bool down = press_state != 0;
  const int state = b->button_flags;
  if (inside) {
    // Over is entered only with the mouse button up, so a press begun elsewhere and dragged onto
    // the button cannot choose it. A choice takes three calls inside: up gives Over, down gives
    // Pressed, up gives Clicked and returns 1.
    if ((state == kButtonStateUsual || state == kButtonStateClicked || state == kButtonStateLeft) && !down) {
      b->button_flags = kButtonStateOver;
      ShowGroup(b, kOverGroup);
      SetCursor(CursorShape::Hand);
      globals.hovered_button = b;
    } else if (state == kButtonStateOver && down) {
      b->button_flags = kButtonStatePressed;
      ShowGroup(b, kClickGroup);
    } else if (state == kButtonStatePressed && !down) {
      b->button_flags = kButtonStateClicked;
      ClickTransition(b);
      SetCursor(CursorShape::Arrow);
      return 1;
    }
    return 0;
  }
  // Leaving takes two calls: the first shows the leave group, the next restores the usual look. A
  // pressed button dragged off goes this way too, so releasing outside chooses nothing.
  if (state != kButtonStateUsual && !(state & kButtonStateLeft)) {
    b->button_flags = kButtonStateLeft;
    ShowGroup(b, kLeaveGroup);
    // Only the hovered button resets the cursor; otherwise a button being left could undo the hand
    // another has just set.
    if (globals.hovered_button == b) SetCursor(CursorShape::Arrow);
  } else if (state == kButtonStateLeft) {
    b->button_flags = kButtonStateUsual;
    UsualTransition(b);
    if (globals.hovered_button == b && !down) globals.hovered_button = nullptr;
  }
  return 0;
}

SceneObject* FirstPicture(SceneObject* o) {
  if (o->surface && o->surface->geometry) return o;
  for (SceneObject* c = o->first_child; c; c = c->next_sibling) {
    if (SceneObject* p = FirstPicture(c)) return p;
  }
  return nullptr;
}

SceneObject* Neighbour(SceneObject* o, int code) {
  auto pick = [code](SceneObject* from) -> SceneObject* {
    if (!from) return nullptr;
    switch (code) {
      case kCodeUp:
      case kCodeWheelUp: return from->focus_up;
      case kCodeDown:
      case kCodeWheelDown: return from->focus_down;
      case kCodeLeft: return from->focus_left;
      case kCodeRight:
      case kCodeTab: return from->focus_right;
      default: return nullptr;
    }
  };
  // Neighbours are set on the focused picture or on its button.
  if (SceneObject* n = pick(o)) return n;
  // From a picture, the parent is its group and the grandparent its button.
  return o->parent ? pick(o->parent->parent) : nullptr;
}

bool ScrollbarTakes(SceneObject* o, int code) {
  ScrollStep step;
  switch (code) {
    case kCodeWheelUp:
    case kCodeUp: step = ScrollStep::kDecrement; break;
    case kCodeWheelDown:
    case kCodeDown: step = ScrollStep::kIncrement; break;
    case kCodePageUp: step = ScrollStep::kPrev; break;
    case kCodePageDown: step = ScrollStep::kNext; break;
    case kCodeHome: step = ScrollStep::kStart; break;
    case kCodeEnd: step = ScrollStep::kEnd; break;
    default: return false;
  }
  // A matching code counts as taken whether or not the knob could move.
  StepScrollbar(o, step);
  return true;
}

}  // namespace

bool PictureCovers(const SceneObject& o, int x, int y) {
  if (!o.surface || !o.surface->geometry || !o.surface->picture || !o.surface->picture->pixels) return false;
  // The span tables are indexed by screen row, so y must be checked before they are read.
  if (y < 0 || y >= kGeometryRows) return false;
  const Geometry& g = *o.surface->geometry;
  const int length = g.span_length[y];
  const int left = g.edges[y].left;
  if (length <= 0 || x < left || x >= left + length) return false;
  const int64_t steps = x - left;
  // Texture coordinates are 16.16 fixed point: a span starting at 131072 with step 32768 gives
  // 229376 three pixels in, which shifts down to column 3. The 64-bit steps keep the product from
  // overflowing.
  const int64_t u = g.span_u[y] + steps * g.step_u[y];
  const int64_t v = g.span_v[y] + steps * g.step_v[y];
  const Picture& p = *o.surface->picture;
  const int64_t column = u >> 16, row = v >> 16;
  if (column < 0 || row < 0 || column >= p.buffer_width || row >= p.buffer_height) return false;
  return (p.pixels[row * p.buffer_width + column] >> 24) != 0;
}

bool ChoiceHitTestAt(int owner, const char* full_name, int x, int y, int press_state, bool foreground) {
  if (!full_name || !*full_name) return false;
  ObjectRequest request;
  request.owner = owner;
  request.pattern = full_name;
  request.kind = OperationKind::kHitTest;
  request.operation = [=](SceneObject* o, ObjectRequest& r) {
    r.walk_ended = true;  // one button per request
    return HitTestButton(o, x, y, press_state, foreground);
  };
  SceneGuard guard;
  if (!guard) return false;
  ApplyToOwner(request);
  return request.result != 0;
}

bool ChoiceHitTest(int owner, const char* full_name, int press_state) {
  int x = 0, y = 0;
  if (Platform* platform = CurrentPlatform()) platform->MousePosition(&x, &y);
  const bool foreground = SceneWindow().WindowForeground();
  return ChoiceHitTestAt(owner, full_name, x, y, press_state, foreground);
}

void ForgetHoveredButton() {
  SceneGuard guard;
  if (!guard) return;
  // Only the record goes; the button keeps its button_flags and its look.
  SceneGlobals().hovered_button = nullptr;
}

void ResetChoiceButtons() {
  SceneGuard guard;
  if (!guard) return;
  for (auto& entry : FamilyList(CurrentFamily()).entries) {
    SceneObject* o = entry.get();
    if (!IsChoiceButton(*o)) continue;
    // The state is set directly, so no leave group appears on the way.
    o->button_flags = kButtonStateUsual;
    UsualTransition(o);
  }
}

bool OfferSceneInput(int code, int x, int y) {
  // The code is tested first, so TakeConfirm is not called for other keys.
  if ((code == kCodeEnter || code == kCodeLeftDown) && Kinds().text.TakeConfirm()) {
    return true;
  }
  if (code == kCodeLeftDown && BacklogPress(x, y)) return true;
  SceneGuard guard;
  if (!guard) return false;
  SceneObject* hovered = SceneGlobals().hovered_button;
  for (auto& entry : FamilyList(CurrentFamily()).entries) {
    SceneObject* o = entry.get();
    if (o->control) {
      // The first scrollbar reached in the list takes its keys, even ahead of a focused button
      // further on.
      if (ScrollbarTakes(o, code)) return true;
      continue;
    }
    if (!o->focus_state) continue;
    const SceneObject* grandparent = o->parent ? o->parent->parent : nullptr;
    // The null test on hovered matters: without it, an object with no grandparent would match when
    // nothing is hovered.
    if (!((hovered && grandparent == hovered) || PictureCovers(*o, x, y))) continue;
    SceneObject* next = Neighbour(o, code);
    SceneObject* picture = next ? FirstPicture(next) : nullptr;
    // The first match decides; with no neighbour that way, the search ends and the code is not
    // taken.
    if (!picture) return false;
    int cx, cy;
    BoundsOf(*picture, &cx, &cy);
    if (Platform* platform = CurrentPlatform()) platform->WarpMouse(cx, cy);
    return true;
  }
  return false;
}

bool SceneTakesClick(int, int) { return Kinds().text.TakeConfirm(); }

double ScrollbarValue(const char* full_name) {
  if (!full_name || !*full_name) return 0;
  SceneGuard guard;
  if (!guard) return 0;
  for (auto& root : SceneGlobals().roots) {
    if (root->owner == -1) continue;
    // An alias is looked up without regard to the root, while a plain name is searched below each
    // root in turn.
    SceneObject* o = full_name[0] == '@' ? FindByAlias(full_name + 1) : FindObject(root->root.first_child, full_name);
    if (o && o->control) {
      const int last = o->control->LastIndex();
      // Index 3 with last index 12 gives 0.25; a single-point track gives 0 and avoids dividing by
      // zero.
      return last > 0 ? static_cast<double>(o->control->index) / last : 0.0;
    }
  }
  return 0;
}

}  // namespace vm
