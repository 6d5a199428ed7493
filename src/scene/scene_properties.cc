// The property commands' side in the scene: Delete, Disable, Request,
// SetAlias, SetChip, SetVertex, SetImage, SetComposite, SetBlur and
// SetNextFocus.
#include <algorithm>
#include <cstring>

#include "core/sync.h"
#include "render/frame.h"
#include "scene/scene_commands.h"
#include "scene/scene_draw.h"
#include "scene/scene_host.h"
#include "scene/scene_layout.h"
#include "scene/scene_requests.h"
#include "scene/scene_state.h"
#include "scene/scene_tree.h"
#include "core/script_text.h"

namespace vm {
namespace {

// Runs the operation on the owner's objects that match the pattern and hands back what
// ApplyToOwner returns. A null or empty pattern gives 0 before any request is built, so the
// commands below need no pattern check of their own.
int Apply(int owner, const char* pattern, ObjectOperation operation, OperationKind kind = OperationKind::kOther) {
  if (!pattern || !*pattern) return 0;
  ObjectRequest request;
  request.owner = owner;
  request.pattern = pattern;
  request.kind = kind;
  request.operation = std::move(operation);
  return ApplyToOwner(request);
}

// A new picture size for a geometry, keeping its depth, angles, scale and
// reference point (a centred reference point stays centred).
void ResizeKeeping(Geometry* g, int width, int height) {
  const double depth = g->depth;
  const int32_t ax = g->angle_x, ay = g->angle_y, az = g->angle_z;
  const int32_t sx = g->scale_x, sy = g->scale_y, sz = g->scale_z;
  // Uses whole-number halves: at a width of 101, a reference x of 50 counts as centred and 50.5
  // does not. It has to be tested before InitGeometry, while the old width and height still stand.
  const bool centred = g->ref_x == g->width / 2 && g->ref_y == g->height / 2;
  const double rx = g->ref_x, ry = g->ref_y;
  InitGeometry(g, width, height);
  g->depth = depth;
  g->angle_x = ax, g->angle_y = ay, g->angle_z = az;
  g->scale_x = sx, g->scale_y = sy, g->scale_z = sz;
  // A point off centre keeps its distance from the top left, and the corners are laid out again
  // around it, y counting upwards. With a new size of 200 x 100 and a reference point of (50, 20),
  // left is -50, right 150, top 20 and bottom -80.
  if (!centred) {
    g->ref_x = rx;
    g->ref_y = ry;
    for (int i : {kTopLeft, kBottomLeft}) g->corners[i][0] = -rx;
    for (int i : {kTopRight, kBottomRight}) g->corners[i][0] = width - rx;
    for (int i : {kTopLeft, kTopRight}) g->corners[i][1] = ry;
    for (int i : {kBottomLeft, kBottomRight}) g->corners[i][1] = ry - height;
  }
}

// Makes a picture with pixels of its own, the same buffer size and the same visible size; null
// when the allocation fails, which callers must check.
PicturePtr CopyOf(const Picture& source) {
  PicturePtr copy = AllocatePicture(source.buffer_width, source.buffer_height);
  if (!copy) return nullptr;
  copy->format = source.format;
  copy->width = source.width;
  copy->height = source.height;
  // Copies the whole buffer at four bytes a pixel, the spare rows below it included, not just the
  // visible width and height.
  std::memcpy(copy->pixels, source.pixels,
              static_cast<size_t>(source.buffer_width) * (source.buffer_height + kPictureSpareRows) * 4);
  BuildRowTable(copy.get());
  return copy;
}

// Objects that show a picture about to be replaced show its successor.
void RetargetBorrowers(const SceneObject* holder, Picture* old_picture, Picture* new_picture) {
  // Both families are searched, since a system screen object may show a picture held by a scene
  // object. The old picture is only compared by address here.
  for (int family = 0; family < 2; ++family) {
    for (auto& entry : FamilyList(family).entries) {
      SceneObject* o = entry.get();
      // The holder is skipped because SetImageObjects sets its pointers and geometry itself.
      if (o == holder) continue;
      if (o->image == old_picture) {
        o->image = new_picture;
        NoteBorrower(o, holder);
      }
      // Not an alternative to the test above: an object can refer to the picture through both
      // pointers. A surface also needs its geometry fitted to the new size, so it is invalidated
      // where it was and again where it ends up.
      if (o->surface && o->surface->picture == old_picture) {
        NoteBorrower(o, holder);
        InvalidateSceneObject(*o);
        o->surface->picture = new_picture;
        ResizeKeeping(o->surface->geometry.get(), new_picture->width, new_picture->height);
        ProjectObject(o);
        InvalidateSceneObject(*o);
      }
    }
  }
}

// Unlike ShownPicture, a surface without a picture gives null here instead of falling back to the
// image.
Picture* TargetPicture(SceneObject* o) {
  if (o->surface) return o->surface->picture;
  return o->image;
}

}  // namespace

int DeleteObjects(int owner, const char* pattern) { return DeleteMatching(owner, pattern); }

// A text still being revealed is told to erase itself; otherwise a surface that does not serve as
// a mask becomes fully transparent. Each object handled reports 1, even when neither case applied.
int DisableObjects(int owner, const char* pattern) {
  return Apply(owner, pattern, [](SceneObject* o, ObjectRequest&) {
    if (o->text && Kinds().text.Revealing(o)) {
      HandleRequest(o, "Erase");
    } else if (o->surface && o->mask_apply == MaskApply::kNone) {
      o->surface->alpha = 0;
    }
    InvalidateSceneObject(*o);
    return 1;
  });
}

int RequestObjects(int owner, const char* pattern, const char* word) {
  if (!word) return 0;
  return Apply(owner, pattern, [word](SceneObject* o, ObjectRequest&) { return HandleRequest(o, word); });
}

int SetAliasObjects(int owner, const char* pattern, const char* alias) { return SetAlias(owner, pattern, alias); }

int SetChipObjects(int owner, const char* pattern, const char* x_text, const char* y_text, const char* w_text,
                   const char* h_text) {
  // One missing or non-numeric text refuses the whole command before an object is touched.
  for (const char* t : {x_text, y_text, w_text, h_text}) {
    if (!t || !IsNumericArgument(t)) return 0;
  }
  const int x = ReadInteger(x_text), y = ReadInteger(y_text);
  const int width = ReadInteger(w_text), height = ReadInteger(h_text);
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    Surface* s = o->surface;
    if (!s || !s->picture || !s->geometry) return 0;
    // The rectangle must lie inside the picture: the span walk reads the
    // pixels it names.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t{x} + width > s->picture->width ||
        int64_t{y} + height > s->picture->height) {
      // The sums are made in 64 bits so that they cannot wrap: x = 2147483647 with width 1
      // compares as 2147483648 and is refused.
      return 0;
    }
    InvalidateSceneObject(*o);
    Geometry* g = s->geometry.get();
    // Depth, angles and scale are carried across InitGeometry. The reference point is not, unlike
    // in ResizeKeeping, so it becomes the one InitGeometry sets for the new size.
    const double depth = g->depth;
    const int32_t ax = g->angle_x, ay = g->angle_y, az = g->angle_z;
    const int32_t sx = g->scale_x, sy = g->scale_y, sz = g->scale_z;
    InitGeometry(g, width, height);
    g->depth = depth;
    g->angle_x = ax, g->angle_y = ay, g->angle_z = az;
    g->scale_x = sx, g->scale_y = sy, g->scale_z = sz;
    // The last column and row are inclusive: x = 10 with width 32 gives 10 and 41.
    const int16_t u0 = static_cast<int16_t>(x), u1 = static_cast<int16_t>(x + width - 1);
    const int16_t v0 = static_cast<int16_t>(y), v1 = static_cast<int16_t>(y + height - 1);
    const int16_t u[4] = {u0, u1, u1, u0}, v[4] = {v0, v0, v1, v1};
    std::memcpy(g->tex_u, u, sizeof u);
    std::memcpy(g->tex_v, v, sizeof v);
    ProjectObject(o);
    InvalidateSceneObject(*o);
    return 1;
  });
}

int SetVertexObjects(int owner, const char* pattern, const char* horizontal, const char* vertical) {
  if (!horizontal || !vertical) return 0;
  if (std::strlen(horizontal) > 15 || std::strlen(vertical) > 15) return 0;
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    int done = 0;
    if (o->surface && o->surface->geometry) {
      Geometry* g = o->surface->geometry.get();
      InvalidateSceneObject(*o);
      done = SetReferencePoint(horizontal, vertical, g, g->width, g->height);
      ProjectObject(o);
      InvalidateSceneObject(*o);
    }
    // Only an area the object owns is changed; the area pointer may lead to a window that belongs
    // to another object.
    if (o->own_area && o->own_area->geometry) {
      Geometry* g = o->own_area->geometry.get();
      // SetReferencePoint stands before the || so that it runs even when the surface part has
      // already succeeded.
      done = SetReferencePoint(horizontal, vertical, g, g->width, g->height) || done;
      InvalidateSceneObject(*o);
      RecomputeArea(o);
      InvalidateSceneObject(*o);
    }
    return done;
  });
}

int SetImageObjects(int owner, const char* pattern, const char* source_name) {
  // Held to the end of the command, because the operation uses the picture pointer found here.
  SceneGuard guard;
  if (!guard) return 0;
  SceneObject* source = FindObjectFor(owner, source_name);
  Picture* picture = source ? source->ShownPicture() : nullptr;
  if (!picture || !picture->pixels) return 0;
  return Apply(owner, pattern, [picture](SceneObject* o, ObjectRequest&) {
    if (o->mask) return 0;
    // Also covers the source matching its own pattern: it counts as done and nothing is copied.
    if (TargetPicture(o) == picture) return 1;
    PicturePtr copy = CopyOf(*picture);
    if (!copy) return 0;
    o->picture_generated = 1;
    if (o->surface) {
      // An effect works on the picture it started on (its pieces and
      // images point into it); it goes before that picture does.
      if (o->effect_state && o->effect_hook) o->effect_hook(o, 1);
      Surface& s = *o->surface;
      InvalidateSceneObject(*o);
      Picture* old = s.picture;
      // Keeps the replaced picture alive until the operation returns, after the borrowers have
      // been moved off it. It is null when the surface only borrowed its picture; then the lender
      // and the other borrowers keep theirs.
      PicturePtr previous = std::move(s.owned_picture);
      s.picture = copy.get();
      s.owned_picture = std::move(copy);
      if (previous) RetargetBorrowers(o, previous.get(), s.picture);
      // Without this the image pointer could outlive the picture it points to.
      if (o->image == old) o->image = nullptr;
      ResizeKeeping(s.geometry.get(), s.picture->width, s.picture->height);
      ProjectObject(o);
      InvalidateSceneObject(*o);
      return 1;
    }
    if (o->own_image) {
      PicturePtr previous = std::move(o->own_image);
      o->own_image = std::move(copy);
      o->image = o->own_image.get();
      RetargetBorrowers(o, previous.get(), o->image);
      return 1;
    }
    return 0;
  });
}

int SetCompositeObjects(int owner, const char* pattern, int x, int y, const char* source_name) {
  SceneGuard guard;
  if (!guard) return 0;
  SceneObject* source = FindObjectFor(owner, source_name);
  Picture* from = source ? source->ShownPicture() : nullptr;
  if (!from || !from->pixels) return 0;
  return Apply(owner, pattern, [from, x, y](SceneObject* o, ObjectRequest&) {
    Picture* to = TargetPicture(o);
    // The start must lie inside the target; a source reaching past the right or bottom edge is cut
    // below instead of refused.
    if (!to || !to->pixels || x < 0 || y < 0 || x >= to->width || y >= to->height) return 0;
    // The decoding of a file that other pictures show as well is theirs too.
    if (!UnsharePixels(to)) return 0;
    PicturePtr same;
    const Picture* src = from;
    if (from == to) {  // copying a picture into itself reads the pixels as they were
      same = CopyOf(*from);
      if (!same) return 0;
      src = same.get();
    }
    // For a target 800 wide and x = 700, a source 300 wide gives 100 columns.
    const int columns = std::min(src->width, to->width - x);
    const int rows = std::min(src->height, to->height - y);
    for (int row = 0; row < rows; ++row) {
      // Rows are stepped by each picture's buffer width, which need not equal its visible width.
      // Pixels are overwritten as they are, without blending.
      std::memcpy(to->pixels + static_cast<size_t>(y + row) * to->buffer_width + x,
                  src->pixels + static_cast<size_t>(row) * src->buffer_width, static_cast<size_t>(columns) * 4);
    }
    to->format = kFormatComposite;
    InvalidateSceneObject(*o);
    return 1;
  });
}

int SetBlurObjects(int owner, const char* pattern, bool on, int count, int strength, int lag) {
  // The ranges apply only when switching on; switching off ignores the other arguments.
  if (on && (count < 0 || count > kTrailMaxCount || strength < 1 || strength > 1000)) return 0;
  return Apply(owner, pattern, [=](SceneObject* o, ObjectRequest&) {
    if (!o->surface || !o->surface->geometry) return 0;
    MotionTrail& t = o->trail;
    InvalidateSceneObject(*o);
    if (!on) {
      // Assigning a fresh trail also frees the ghosts' geometries.
      t = MotionTrail{};
      return 1;
    }
    t.on = 1;
    t.count = count;
    t.strength = strength;
    t.lag = lag;
    const uint32_t now = TimeGetTime();
    for (int k = 0; k < 3; ++k) {
      t.current_lag[k] = lag;
      t.last_update[k] = now;
      t.catching_up[k] = 0;
    }
    // Every ghost is filled, whatever the count, and starts on the object's present place and
    // geometry, so that none trails in from an earlier position.
    for (int i = 0; i < kTrailGhosts; ++i) {
      t.ghost_x[i] = o->x;
      t.ghost_y[i] = o->y;
      t.ghosts[i] = std::make_unique<Geometry>(*o->surface->geometry);
    }
    return 1;
  });
}

// Links one way only: the target's own focus pointers stay as they are, so the way back takes a
// second call.
int SetNextFocus(int owner, const char* name, const char* direction, const char* target_name) {
  if (!direction) return 0;
  SceneGuard guard;
  if (!guard) return 0;
  SceneObject* o = FindObjectFor(owner, name);
  SceneObject* target = FindObjectFor(owner, target_name);
  if (!o || !target) return 0;
  SceneObject** pointer;
  int32_t* key;
  if (StartsWithNoCase(direction, "UP")) {
    pointer = &o->focus_up, key = &o->focus_up_key;
  } else if (StartsWithNoCase(direction, "DOWN")) {
    pointer = &o->focus_down, key = &o->focus_down_key;
  } else if (StartsWithNoCase(direction, "LEFT")) {
    pointer = &o->focus_left, key = &o->focus_left_key;
  } else if (StartsWithNoCase(direction, "RIGHT")) {
    pointer = &o->focus_right, key = &o->focus_right_key;
  } else {
    return 0;
  }
  // The key names the target across a save; its serial is unique in its family.
  if (target->focus_key == 0) target->focus_key = target->serial;
  *pointer = target;
  *key = target->focus_key;
  // The object now keeps a plain pointer to the target, so the link is noted with the target as
  // lender, as for a borrowed picture.
  NoteBorrower(o, target);
  return 1;
}

}  // namespace vm
