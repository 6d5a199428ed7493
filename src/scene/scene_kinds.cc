// The Create and Load commands' side in the scene: the common creation
// sequence and the kind data, slots and notes of each kind.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/compose.h"
#include "render/frame.h"
#include "scene/scene_commands.h"
#include "scene/scene_draw.h"
#include "scene/scene_layout.h"
#include "scene/scene_movie.h"
#include "scene/scene_tree.h"
#include "script/arguments.h"
#include "core/script_text.h"
#include "script/script_types.h"
#include "script/variables.h"
#include "text/backlog.h"
#include "text/font_commands.h"

namespace vm {
namespace {

inline constexpr int kFrameMargin = 8;        // CreateFrame's picture margin on every side
inline constexpr int kFrameShadowAlpha = 127;
inline constexpr int kFrameBlurPasses = 4;
inline constexpr const char* kButtonParts[4] = {"MouseUsual", "MouseOver", "MouseLeave", "MouseClick"};

// The common creation sequence: the object, its rebuilt command and base
// path; Fail deletes the half-made object again, Finish the last steps.
class Creation {
 public:
  // Without the guard, or with a missing or empty name, no object is made and the Creation tests
  // false; the builders check that before they touch object().
  explicit Creation(const CreateContext& c) : c_(c) {
    if (guard_ && c.full_name && *c.full_name) object_ = CreateObject(c.owner, c.full_name);
    if (!object_) return;
    AssignLimited(object_->create_command, c.command, kCreateCommandSize);
    AssignLimited(object_->base_path, c.base_path, kSceneNameSize);
  }
  SceneObject* object() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Returns false in every case, so that a builder can end with return make.Fail(). The pointer is
  // cleared, so a second call deletes nothing.
  bool Fail() {
    if (object_) DeleteObject(c_.owner, object_);
    object_ = nullptr;
    return false;
  }

  // The end of every creation: the area is invalidated at once (the scene is drawn
  // synchronously), and a picture under a camera takes the priority as its
  // depth and the camera's z on top of its priority; then it is projected.
  bool Finish(bool has_picture) {
    SceneObject* o = object_;
    if (has_picture && o->surface && o->surface->geometry) {
      // The depth has to be taken before the priority is raised: priority 100 under a camera at z
      // 50 gives depth 100 and priority 150.
      if (o->camera) {
        o->surface->geometry->depth = o->priority;
        o->priority += o->camera->z;
      }
      ProjectObject(o);
    }
    RunShowSlot(o);
    InvalidateSceneObject(*o);
    return true;
  }

 private:
  // Lives as long as the Creation, so the rest of the builder, Finish and Fail included, runs
  // under it. The context is held by reference only and must outlive the Creation.
  SceneGuard guard_;
  const CreateContext& c_;
  SceneObject* object_ = nullptr;
};

// The same bounds as for decoded pictures (the 16.16 span coordinates, the
// pixel limit).
bool SizeAllowed(int width, int height) { return DecodeSizeAllowed(width, height); }

// A width x height rectangle of the picture at (x, y); none unless it lies
// inside.
PicturePtr ClipOfPicture(const Picture& source, int x, int y, int width, int height) {
  // The sums are made in 64 bits, since x + width could overflow an int. In a picture 100 wide, x
  // 60 with width 40 just fits and width 41 is refused. The test uses the visible width and
  // height, not the buffer's.
  if (x < 0 || y < 0 || !SizeAllowed(width, height) || int64_t{x} + width > source.width ||
      int64_t{y} + height > source.height || !source.pixels) {
    return nullptr;
  }
  PicturePtr clip = AllocatePicture(width, height);
  if (!clip) return nullptr;
  clip->format = source.format;
  clip->width = width;
  clip->height = height;
  for (int row = 0; row < height; ++row) {
    // Source rows lie buffer_width pixels apart, which can be more than the visible width, while
    // the clip is packed at its own width. With a buffer width of 128, the clip at (10, 2) starts
    // at pixel 2 * 128 + 10 = 266.
    std::memcpy(clip->pixels + static_cast<size_t>(row) * width,
                source.pixels + static_cast<size_t>(y + row) * source.buffer_width + x,
                static_cast<size_t>(width) * 4);
  }
  BuildRowTable(clip.get());
  return clip;
}

// Null goes in and null comes out, so callers can pass on a failed load or clip unchecked and test
// just the surface. The surface is made from the raw pointer first, and ownership moves into it
// afterwards.
SurfacePtr OwningSurface(PicturePtr picture) {
  if (!picture) return nullptr;
  SurfacePtr surface = SurfaceForPicture(picture.get());
  if (surface) surface->owned_picture = std::move(picture);
  return surface;
}

// The picture held by the source object (which *holder names), or null.
Picture* ObjectPicture(int owner, const PictureSource& source, SceneObject** holder = nullptr) {
  // Without a name *holder is left untouched, so callers set it to null beforehand. With a name it
  // is set even when the object found shows no picture.
  if (!source.object_name || !*source.object_name) return nullptr;
  SceneObject* o = FindObjectFor(owner, source.object_name);
  if (holder) *holder = o;
  return o ? o->ShownPicture() : nullptr;
}

PicturePtr LoadSourceFile(const PictureSource& source, bool mark_seen) {
  if (!source.file || !*source.file) return nullptr;
  // Many objects show the same file (sprites, buttons): they share one
  // decoding while any of them is alive; writers unshare first.
  PicturePtr picture = LoadSharedPicture(source.file);
  // Only a file that really loaded is noted as seen, and only for the kinds that ask for it.
  if (picture && mark_seen) PictureSeen(source.file);
  return picture;
}

struct StandIn {
  bool armed = false, taken = false;
  PicturePtr own;
  Picture* borrowed = nullptr;
  SceneObject* holder = nullptr;
};
// One per thread, so creations on other threads are not affected. Two SourcePictureStandIn objects
// on one thread cannot overlap: the second overwrites the first, and the end of either clears the
// state for both.
thread_local StandIn t_stand_in;

// A picture object's surface: the source object's picture shown without
// owning it (the object records it as borrowed), or the file's picture.
bool GiveSourceSurface(SceneObject* o, int owner, const PictureSource& source, bool mark_seen) {
  if (t_stand_in.armed) {
    StandIn& s = t_stand_in;
    s.armed = false;
    s.taken = true;
    if (s.own) {
      o->own_surface = OwningSurface(std::move(s.own));
    } else if (s.borrowed) {
      o->own_surface = SurfaceForPicture(s.borrowed);
      o->image = s.borrowed;
      NoteBorrower(o, s.holder);
    }
    o->surface = o->own_surface.get();
    return o->surface != nullptr;
  }
  SceneObject* holder = nullptr;
  // A named object that is missing or shows no picture is no failure yet: the file is tried next.
  // A borrowed picture is not given to owned_picture, so deleting this object leaves it alone;
  // NoteBorrower records the tie to the holder.
  if (Picture* borrowed = ObjectPicture(owner, source, &holder)) {
    o->own_surface = SurfaceForPicture(borrowed);
    o->image = borrowed;
    NoteBorrower(o, holder);
  } else {
    o->own_surface = OwningSurface(LoadSourceFile(source, mark_seen));
  }
  o->surface = o->own_surface.get();
  return o->surface != nullptr;
}

}  // namespace

// Starting from a fresh StandIn also clears taken. The test for armed reads the moved-to pointer,
// as the parameter is empty by then; a null picture arms nothing and the creation uses its normal
// source.
SourcePictureStandIn::SourcePictureStandIn(PicturePtr own) {
  t_stand_in = StandIn{};
  t_stand_in.own = std::move(own);
  t_stand_in.armed = t_stand_in.own != nullptr;
}

SourcePictureStandIn::SourcePictureStandIn(Picture* borrowed, SceneObject* holder) {
  t_stand_in = StandIn{};
  t_stand_in.borrowed = borrowed;
  t_stand_in.holder = holder;
  t_stand_in.armed = borrowed != nullptr;
}

// Drops a picture that no creation took, so that it cannot reach a later, unrelated one. For the
// same reason taken() has to be asked while this object still lives.
SourcePictureStandIn::~SourcePictureStandIn() { t_stand_in = StandIn{}; }

bool SourcePictureStandIn::taken() const { return t_stand_in.taken; }

namespace {

// A copying kind made over a stand-in that is its finished picture: the
// picture it made before the slot was saved. Its source is gone for good,
// so that a later save keeps its pixels.
PicturePtr MadePictureStandIn(SceneObject* o) {
  StandIn& s = t_stand_in;
  if (!s.armed || !s.own) return nullptr;
  s.armed = false;
  s.taken = true;
  o->copied_from_object = true;
  // Serial 0 stands for no holder, as in SourcePictureToRead when none is known.
  o->copied_from_serial = 0;
  return std::move(s.own);
}

// The picture to read from: a stand-in's borrowed picture, the source
// object's, else the file's, which *loaded keeps alive for the caller. The
// object notes where a picture copied from another object came from.
const Picture* SourcePictureToRead(SceneObject* o, int owner, const PictureSource& source, bool mark_seen,
                                   PicturePtr* loaded) {
  SceneObject* holder = nullptr;
  const Picture* p = nullptr;
  if (t_stand_in.armed && t_stand_in.borrowed) {
    StandIn& s = t_stand_in;
    s.armed = false;
    s.taken = true;
    p = s.borrowed;
    holder = s.holder;
  } else {
    p = ObjectPicture(owner, source, &holder);
  }
  if (p) {
    // Noted for pictures of objects only; one read from a file leaves these fields as they were.
    o->copied_from_object = true;
    o->copied_from_serial = holder ? holder->serial : 0;
    o->copied_from_fingerprint = PictureFingerprint(*p);
    return p;
  }
  *loaded = LoadSourceFile(source, mark_seen);
  // The result points into *loaded, so the caller has to keep that alive while it reads the
  // pixels.
  return loaded->get();
}

// A private copy of the source's picture (object or file).
PicturePtr SourcePictureCopy(SceneObject* o, int owner, const PictureSource& source, bool mark_seen) {
  if (PicturePtr made = MadePictureStandIn(o)) return made;
  PicturePtr loaded;
  const Picture* p = SourcePictureToRead(o, owner, source, mark_seen, &loaded);
  // A picture from a file is handed over without another copy, though its pixels may be shared
  // with other loads. Another object's picture is copied, because that object can change or delete
  // it.
  if (loaded) return loaded;
  return p ? CopyOfPicture(*p) : nullptr;
}

// Needs o->surface and o->area to be set, as it writes through both without a test. The clip is a
// pointer into the area, not a copy, so it follows later changes of the area. Kinds with a request
// handler of their own set it after this call.
void MakePicture(SceneObject* o, int priority) {
  o->priority = priority;
  o->surface->clip = &o->area->bytes4;
  o->show_slot() = SlotRoutine::kShow;
  o->request_handler = RequestHandler::kPicture;
}

void MakeNameNode(SceneObject* o) {
  o->drawn_once = 1;
  o->cascade = 0;
}

}  // namespace

bool CreateNameObject(const CreateContext& c) {
  Creation make(c);
  if (!make) return false;
  MakeNameNode(make.object());
  return make.Finish(false);
}

bool CreateChoiceObject(const CreateContext& c) {
  Creation make(c);
  if (!make) return false;
  SceneObject* button = make.object();
  MakeNameNode(button);
  button->choice_value = 0;
  // The names are the button's full name, a slash and the part. The longest part has 10
  // characters, so with the slash and the closing zero the button's name may have at most
  // kSceneNameSize - 12.
  for (const char* part : kButtonParts) {
    // A part's full name that would be cut could name the button itself.
    if (std::strlen(c.full_name) + 1 + std::strlen(part) >= kSceneNameSize) return make.Fail();
    char name[kSceneNameSize];
    JoinWithSlash(name, sizeof name, c.full_name, part);
    // Made directly, under the guard that make already holds, so a part gets a base path but no
    // create command from here.
    SceneObject* child = CreateObject(c.owner, name);
    if (!child) return make.Fail();
    MakeNameNode(child);
    child->not_saved = 1;
    child->draw_slot() = SlotRoutine::kHidden;
    AssignLimited(child->base_path, c.base_path, kSceneNameSize);
  }
  return make.Finish(false);
}

bool CreateTextureObject(const CreateContext& c, PictureKind, int priority, const char* x, const char* y,
                         const PictureSource& source) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  // Comes before MakePicture, which writes through the surface. The true marks a picture file as
  // seen.
  if (!GiveSourceSurface(o, c.owner, source, true)) return make.Fail();
  MakePicture(o, priority);
  if (!PlacePosition(x, y, o)) return make.Fail();
  return make.Finish(true);
}

bool CreateColorObject(const CreateContext& c, int priority, const char* x, const char* y, int width, int height,
                       uint32_t colour, int alpha) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  // Tested before the pixels are made, so an excessive size costs no memory.
  if (!SizeAllowed(width, height)) return make.Fail();
  o->own_surface = SurfaceFromColour(width, height, colour, alpha);
  o->surface = o->own_surface.get();
  if (!o->surface) return make.Fail();
  MakePicture(o, priority);
  if (!PlacePosition(x, y, o)) return make.Fail();
  return make.Finish(true);
}

bool CreateTextObject(const CreateContext& c, int priority, const char* x, const char* y, PicturePtr picture,
                      ForeignKind text) {
  Creation make(c);
  if (!make || !picture) {
    // No object holds the text's data yet, so this exit has to release it itself.
    if (text.release) text.release(text.data);
    return false;
  }
  SceneObject* o = make.object();
  // From here on the object holds the text's data, and the later exits go through Fail without
  // releasing it themselves.
  o->text = text;
  o->text.owner = o;
  o->own_surface = OwningSurface(std::move(picture));
  o->surface = o->own_surface.get();
  if (!o->surface) return make.Fail();
  // A negative priority means the parent's: -1 under a parent of priority 500 becomes 500. Without
  // a parent it stays -1.
  MakePicture(o, priority < 0 && o->parent ? o->parent->priority : priority);
  // Has to follow MakePicture, which would set the picture handler over it.
  o->request_handler = RequestHandler::kText;
  o->slots[kSlotTextProgress] = SlotRoutine::kRunningText;
  if (!PlacePosition(x, y, o)) return make.Fail();
  return make.Finish(true);
}

bool CreateClipTextureObject(const CreateContext& c, int priority, const char* x, const char* y, int clip_x,
                             int clip_y, int clip_width, int clip_height, const PictureSource& source) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  PicturePtr clip = MadePictureStandIn(o);
  if (!clip) {
    PicturePtr loaded;
    const Picture* from = SourcePictureToRead(o, c.owner, source, false, &loaded);
    if (!from) return make.Fail();
    // A rectangle that leaves the source gives null here, which passes through OwningSurface and
    // ends in Fail below.
    clip = ClipOfPicture(*from, clip_x, clip_y, clip_width, clip_height);
  }
  o->own_surface = OwningSurface(std::move(clip));
  o->surface = o->own_surface.get();
  if (!o->surface) return make.Fail();
  MakePicture(o, priority);
  if (!PlacePosition(x, y, o)) return make.Fail();
  return make.Finish(true);
}

namespace {

// The picture of CreateFrame: the shadow plane, softened, with the picture on top.
PicturePtr FramedPicture(const Picture& from, uint32_t colour) {
  // A picture of 100 x 50 gets a frame of 116 x 66. The size limit is tested on the enlarged size,
  // as a picture just within it can pass it with the margins.
  const int width = from.width + 2 * kFrameMargin, height = from.height + 2 * kFrameMargin;
  if (!SizeAllowed(width, height)) return nullptr;
  PicturePtr frame = AllocatePicture(width, height);
  if (!frame) return nullptr;
  frame->width = width;
  frame->height = height;
  BuildRowTable(frame.get());
  // The top byte of the colour is replaced, so the shadow has the fixed alpha whatever the caller
  // passed.
  const uint32_t shadow = (colour & 0xFFFFFFu) | (uint32_t{kFrameShadowAlpha} << 24);
  const int half = kFrameMargin / 2;
  // The plane starts half a margin in from each side: in a frame of 116 x 66 it covers rows 4 to
  // 61 and is 108 pixels wide. The 4 pixels left around it give the blur room to spread.
  for (int row = half; row < height - half; ++row) {
    std::fill_n(frame->pixels + static_cast<size_t>(row) * width + half, width - 2 * half, shadow);
  }
  for (int pass = 0; pass < kFrameBlurPasses; ++pass) BoxFilterPass(frame.get());
  // The box filter never writes the outermost rows and columns, so they are filled from their
  // neighbours once the passes are done.
  CopyEdgesFromInner(frame.get());
  // Laid on after the blur, so that the picture itself stays sharp and only its shadow is
  // softened.
  CopyPicture(frame.get(), from, kFrameMargin, kFrameMargin);
  frame->format = kFormatFrame;
  return frame;
}

}  // namespace

bool CreateFrameObject(const CreateContext& c, int priority, const char* x, const char* y, uint32_t colour,
                       const PictureSource& source) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  PicturePtr frame = MadePictureStandIn(o);
  if (!frame) {
    PicturePtr loaded;
    const Picture* from = SourcePictureToRead(o, c.owner, source, true, &loaded);
    if (!from || !from->pixels) return make.Fail();
    frame = FramedPicture(*from, colour);
    if (!frame) return make.Fail();
  }
  o->own_surface = OwningSurface(std::move(frame));
  o->surface = o->own_surface.get();
  if (!o->surface) return make.Fail();
  MakePicture(o, priority);
  if (!PlacePosition(x, y, o)) return make.Fail();
  // Moves the frame out by its margin so that the picture inside lands on the position asked for:
  // with x 100 the frame starts at 92 and the picture at 100. This comes before Finish, which
  // projects the object.
  o->x -= kFrameMargin;
  o->y -= kFrameMargin;
  return make.Finish(true);
}

// Makes an image holder: it has pixels but no surface, so other objects can show its picture by
// name while Finish has nothing to project.
bool LoadImageObject(const CreateContext& c, const PictureSource& source) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  o->own_image = SourcePictureCopy(o, c.owner, source, true);
  o->image = o->own_image.get();
  if (!o->image) return make.Fail();
  o->drawn_once = 1;
  return make.Finish(false);
}

bool LoadClipImageObject(const CreateContext& c, int x, int y, int width, int height, const PictureSource& source) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  o->own_image = MadePictureStandIn(o);
  if (!o->own_image) {
    PicturePtr loaded;
    const Picture* from = SourcePictureToRead(o, c.owner, source, false, &loaded);
    if (!from) return make.Fail();
    o->own_image = ClipOfPicture(*from, x, y, width, height);
  }
  o->image = o->own_image.get();
  if (!o->image) return make.Fail();
  o->drawn_once = 1;
  return make.Finish(false);
}

bool LoadColorObject(const CreateContext& c, int width, int height, uint32_t colour, int alpha) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  if (!SizeAllowed(width, height)) return make.Fail();
  o->own_image = NewPicture(width, height, colour, alpha);
  o->image = o->own_image.get();
  if (!o->image) return make.Fail();
  o->drawn_once = 1;
  return make.Finish(false);
}

bool LoadFontObject(const CreateContext& c, std::unique_ptr<FontSet> glyphs) {
  Creation make(c);
  if (!make || !glyphs) return false;
  SceneObject* o = make.object();
  o->glyph_list = std::move(glyphs);
  // The glyph set takes its parent's priority, or 0 when it has no parent.
  o->priority = o->parent ? o->parent->priority : 0;
  o->drawn_once = 1;
  return make.Finish(false);
}

bool CreateWindowObject(const CreateContext& c, int priority, const char* x, const char* y, int width, int height,
                        bool keep_cascade) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  // A window holds no pixels of its own, so only its sides are limited, each by itself; a side of
  // zero is allowed.
  if (width < 0 || height < 0 || width > kMaxPictureSide || height > kMaxPictureSide) return make.Fail();
  auto area = std::make_unique<AreaRecord>();
  area->owner = o;
  area->width = width;
  area->height = height;
  // Has to be read before o->area is pointed at the new record below, or the area would enclose
  // itself.
  area->enclosing = o->area;
  area->geometry = std::make_unique<Geometry>();
  InitGeometry(area->geometry.get(), width, height);
  o->own_area = std::move(area);
  o->area = o->own_area.get();
  o->priority = priority;
  o->drawn_once = 1;
  o->cascade = keep_cascade ? 1 : 0;
  if (!PlacePosition(x, y, o)) return make.Fail();
  // Comes last because it works from the finished object, with its new area in force and its
  // position set.
  RecomputeArea(o);
  return make.Finish(false);
}

bool CreateMaskObject(const CreateContext& c, int priority, const char* x, const char* y,
                      const PictureSource& source, bool keep_cascade) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  // A mask works on a copy of an object's picture, so the source can change or go without touching
  // it. A null picture ends as a null surface and fails below.
  o->own_surface = OwningSurface(SourcePictureCopy(o, c.owner, source, false));
  o->surface = o->own_surface.get();
  if (!o->surface) return make.Fail();
  auto mask = std::make_unique<MaskRecord>();
  mask->owner = o;
  mask->mask = NewMask();
  if (!mask->mask) return make.Fail();
  // The mask in force so far becomes the enclosing one; reading it after o->mask is replaced would
  // make the record enclose itself.
  mask->enclosing = o->mask;
  mask->mask->surface = o->surface;
  o->own_mask = std::move(mask);
  o->mask = o->own_mask.get();
  o->priority = priority;
  // MakePicture is not used here: a mask needs the clip and the priority, but gets a draw slot in
  // place of the show slot and no picture request handler.
  o->surface->clip = &o->area->bytes4;
  o->draw_slot() = SlotRoutine::kMaskDraw;
  o->mask_apply = MaskApply::kMaskBuffer;
  o->cascade = keep_cascade ? 1 : 0;
  if (!PlacePosition(x, y, o)) return make.Fail();
  return make.Finish(true);
}

bool CreateBacklogObject(const CreateContext& c, int priority) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  o->priority = priority;
  o->draw_slot() = SlotRoutine::kBacklogDraw;
  // The flag by which ConnectScrollbarToBacklog tells a backlog view from other objects.
  o->is_backlog = true;
  o->drawn_once = 1;
  // The view has no picture of its own: what it shows is the backlog's area.
  InvalidateRect(kBacklogAreaX, kBacklogAreaY, kBacklogAreaWidth, kBacklogAreaHeight);
  return make.Finish(false);
}

bool ConnectScrollbarToBacklog(int owner, const char* scrollbar_name, const char* backlog_name) {
  SceneGuard guard;
  if (!guard || !scrollbar_name || !backlog_name) return false;
  SceneObject* bar = FindObjectFor(owner, scrollbar_name);
  SceneObject* view = FindObjectFor(owner, backlog_name);
  // Changes nothing unless both objects exist, the first has a scrollbar control and the second is
  // a backlog view. Connecting again replaces the earlier view.
  if (!bar || !bar->control || !view || !view->is_backlog) return false;
  bar->control->backlog = view;
  NoteBorrower(bar, view);
  return true;
}

bool CreateScrollbarObject(const CreateContext& c, int priority, int x1, int y1, int x2, int y2, int initial,
                           const char* orientation, const PictureSource& knob) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  if (!GiveSourceSurface(o, c.owner, knob, false)) return make.Fail();
  auto control = std::make_unique<ScrollbarControl>();
  control->owner = o;
  control->min_x = std::min(x1, x2);
  control->max_x = std::max(x1, x2);
  control->min_y = std::min(y1, y2);
  control->max_y = std::max(y1, y2);
  const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
  // One point for each pixel of the longer side, both ends included: from (10, 20) to (10, 120)
  // gives 101 points, unless the cap below is lower. The 64-bit differences cannot overflow for
  // far-apart ends.
  int64_t count = std::max(std::llabs(dx), std::llabs(dy)) + 1;
  count = std::min<int64_t>(count, kScrollbarMaxPoints);
  control->points_x.resize(static_cast<size_t>(count));
  control->points_y.resize(static_cast<size_t>(count));
  // Point 0 is (x1, y1) and the last is (x2, y2), also when the bar runs backwards. From (0, 0) to
  // (4, 2) the y values are 0, 0, 1, 1, 2. Equal ends give one point and zero steps, hence the
  // test before each division.
  for (int64_t i = 0; i < count; ++i) {
    const int64_t steps = count - 1;
    control->points_x[static_cast<size_t>(i)] = static_cast<int32_t>(steps ? x1 + dx * i / steps : x1);
    control->points_y[static_cast<size_t>(i)] = static_cast<int32_t>(steps ? y1 + dy * i / steps : y1);
  }
  // The start value counts in thousandths of the way: with 101 points, 500 gives index 50, and
  // 1500 is held at the last index, 100.
  control->index =
      std::clamp(static_cast<int32_t>(initial * 0.001 * (count - 1)), 0, static_cast<int32_t>(count - 1));
  // Only the first seven letters are compared, in upper case; anything else, a missing text
  // included, leaves the bar vertical.
  control->horizontal = orientation && std::strncmp(orientation, "HORIZON", 7) == 0;
  o->own_control = std::move(control);
  o->control = o->own_control.get();
  MakePicture(o, priority);
  o->request_handler = RequestHandler::kScrollbar;
  for (int slot = 0; slot < kAnimationSlotCount; ++slot) o->slots[slot] = SlotRoutine::kShow;
  // The knob starts on its point of the path, so no position text is resolved for this kind.
  o->x = o->control->points_x[static_cast<size_t>(o->control->index)];
  o->y = o->control->points_y[static_cast<size_t>(o->control->index)];
  return make.Finish(true);
}

bool CreateMovieObject(const CreateContext& c, int priority, const char* x, const char* y,
                       std::unique_ptr<MovieStream> stream) {
  // Tested before the Creation, so that a missing stream leaves no object to delete.
  if (!stream) return false;
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  // The stream's size and alpha have to be read here, because the stream is moved away by
  // AttachMovie below.
  PicturePtr picture = AllocatePicture(stream->width(), stream->height());
  if (!picture) return make.Fail();
  picture->width = stream->width();
  picture->height = stream->height();
  picture->format = stream->alpha() ? kFormatAlphaBit : 0;
  BuildRowTable(picture.get());
  o->own_surface = OwningSurface(std::move(picture));
  o->surface = o->own_surface.get();
  if (!o->surface) return make.Fail();
  MakePicture(o, priority);
  AttachMovie(o, std::move(stream));
  if (!PlacePosition(x, y, o)) return make.Fail();
  // Needs the stream attached and the picture in place, and runs before Finish shows the object.
  MovieFrameStep(o, true);
  return make.Finish(true);
}

bool CreateCameraObject(const CreateContext& c, int x, int y, int z) {
  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  auto camera = std::make_unique<CameraRecord>();
  camera->owner = o;
  // The start position is kept a second time in the initial_ fields, apart from the values that
  // camera moves change.
  camera->x = camera->initial_x = x;
  camera->y = camera->initial_y = y;
  camera->z = camera->initial_z = z;
  o->own_camera = std::move(camera);
  o->camera = o->own_camera.get();
  o->x = x;
  o->y = y;
  o->z = z;
  o->priority = -1;
  o->cascade = 0;
  o->drawn_once = 1;
  // With false Finish leaves the priority at -1; the camera's z is added only to objects that have
  // a picture.
  return make.Finish(false);
}

bool CreateProcessObject(const CreateContext& c, ScriptProcess* process, ScriptBlock* block) {
  // CreateProcess(name, priority, x, y, block): the rebuilt command carries
  // the resolved priority and position.
  char text[kArgumentBufferSize];
  const char* cursor = c.command ? c.command : "";
  // The command is taken apart before the object is made, so a command without a readable argument
  // list leaves nothing behind.
  if (!std::strchr(cursor, '(') || !ExtractArguments(&cursor, text)) return false;
  ArgumentReader reader;
  reader.Reset(text);
  // Skips the name, which the context already carries. The block argument after y is not read, as
  // the block comes in as a parameter.
  reader.Next(nullptr, nullptr, ',', ArgumentMode::kText);
  const char* priority = reader.Next(nullptr, nullptr, ',', ArgumentMode::kBare);
  const char* x = reader.Next(nullptr, nullptr, ',', ArgumentMode::kBare);
  const char* y = reader.Next(nullptr, nullptr, ',', ArgumentMode::kBare);

  Creation make(c);
  if (!make) return false;
  SceneObject* o = make.object();
  auto link = std::make_unique<ProcessLink>();
  link->object = o;
  link->process = process;
  link->block = block;
  // Points into the block itself, so it is valid only as long as the block is.
  link->event = block ? &block->event : nullptr;
  o->own_process = std::move(link);
  o->process = o->own_process.get();
  o->request_handler = RequestHandler::kProcess;
  o->priority = priority ? ReadInteger(priority) : 0;
  o->drawn_once = 1;
  if (!PlacePosition(x, y, o)) {
    // The block is not ours to stop yet: the caller does that.
    o->own_process->block = nullptr;
    return make.Fail();
  }
  return make.Finish(false);
}

}  // namespace vm
