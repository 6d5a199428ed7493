// The colour filters, which recolour whatever the frame holds beneath the
// effect object, and Mosaic, which averages the object's own picture in
// square blocks whose size moves between two strengths.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/compose_kernels.h"
#include "render/frame.h"
#include "scene/effect_internal.h"
#include "scene/scene_layout.h"
#include "scene/scene_tree.h"
#include "core/script_text.h"

namespace vm {
namespace {

int FilterIndex(EffectType kind) {
  switch (kind) {
    case EffectType::kNegaPosi: return kernels::kToneNegative;
    case EffectType::kMonochrome: return kernels::kToneGrey;
    case EffectType::kSepia: return kernels::kToneWarm;
    default: return kernels::kToneCool;  // MeloxaBlue
  }
}

// The screen rectangle the picture's corners span.
struct ScreenBox {
  int left, top, right, bottom;  // inclusive
};
ScreenBox BoxOf(const Geometry& g) {
  // The clamp keeps the loop within four corners, and the first corner is used even when the count
  // is 0.
  const int n = std::clamp(g.corner_count, 1, 4);
  ScreenBox b{g.screen_x[0], g.screen_y[0], g.screen_x[0], g.screen_y[0]};
  for (int i = 1; i < n; ++i) {
    b.left = std::min<int>(b.left, g.screen_x[i]);
    b.right = std::max<int>(b.right, g.screen_x[i]);
    b.top = std::min<int>(b.top, g.screen_y[i]);
    b.bottom = std::max<int>(b.bottom, g.screen_y[i]);
  }
  return b;
}

// Works at draw time instead of in steps. The state has to outlive its ended slot code because
// Compose needs index_, and the inherited Hook suffices since there are no untouched pixels to
// give back.
class ColourFilter final : public EffectState {
 public:
  explicit ColourFilter(EffectType kind) : EffectState(kind, kEffectEnded), index_(FilterIndex(kind)) {}

  // The filter lives on through compose; its routine ends at once.
  int Step(SceneObject*, uint32_t) override { return 0; }

  int Compose(SceneObject* o, const Mask* mask) override {
    Surface* s = o->surface;
    Picture* p = s ? s->picture : nullptr;
    if (!p || !p->pixels || !s->geometry) return 0;
    // The picture is refilled at each draw from what the frame holds at that moment, so objects
    // composed earlier are recoloured and later ones are not.
    FilterFrameInto(*s->geometry, p);
    return ComposeDefault(s, mask);
  }

  // Reads the frame under the part of the picture inside the dirty
  // rectangle and writes it recoloured into the picture.
  void FilterFrameInto(const Geometry& g, Picture* p) const {
    const DirtyRect d = GetDirtyRect();
    if (d.IsEmpty()) return;
    const ScreenBox box = BoxOf(g);
    // Limits to the dirty rectangle, the screen and the picture's own size. With box.left -20, a
    // width of 100 and the whole screen dirty, left is 0 and right is 79, so picture columns 20 to
    // 99 are written.
    const int left = std::max({d.left, 0, box.left});
    const int right = std::min({d.right, kScreenWidth - 1, box.left + p->width - 1});
    const int top = std::max({d.top, 0, box.top});
    const int bottom = std::min({d.bottom, kScreenHeight - 1, box.top + p->height - 1});
    if (right < left || bottom < top) return;
    const auto filter = kernels::ActiveKernels().filter[index_];
    // The frame stays acquired until ReleaseFrame below, so an early return inside the loop would
    // leave it held.
    FrameView f = AcquireFrame();
    for (int y = top; y <= bottom; ++y) {
      const uint32_t* src = f.pixels + static_cast<size_t>(y) * f.stride + left;
      filter(p->rows[y - box.top] + (left - box.left), src, static_cast<size_t>(right - left + 1));
    }
    ReleaseFrame();
  }

 private:
  int index_;
};

// Keeps an untouched copy and redraws the object's picture from it whenever the block size
// changes. A changed picture pointer ends the effect, and Hook decides whether the last mosaic
// stays or the original pixels return.
class MosaicState final : public EffectState {
 public:
  MosaicState() : EffectState(EffectType::kMosaic, kEffectMosaic) {}

  int Step(SceneObject* o, uint32_t now) override {
    Picture* p = ObjectPicture(*o);
    if (p != picture_) {
      // The picture was replaced or taken away under the effect.
      o->effect_hook(o, 1);
      return 0;
    }
    const int k = clock.Index();
    if (k >= clock.steps) {
      // With final 0 the hook may either keep or free this state, so only the object is used after
      // it.
      o->effect_hook(o, 0);
      InvalidateSceneObject(*o);
      return 1;
    }
    int result = kEffectKeep;
    const int32_t s = clock.ValueAt(k);
    // Several frames can share one block size, and the blocks are rebuilt only when it changes. A
    // size of 0, or one that reaches the width or height, is remembered but draws nothing.
    if (s != current_) {
      current_ = s;
      if (s > 0 && s < p->width && s < p->height) {
        Rebuild(p, s);
        InvalidateSceneObject(*o);
        result = 1;
      }
    }
    // The clock moves after the drawing, so the first step shows the value at index 0.
    clock.Advance(*o, now);
    return result;
  }

  void Hook(SceneObject* o, int final) override {
    // clock.end is a block size in pixels, not the requested strength. A small strength that
    // truncates to 0 therefore counts as a return to the plain picture and releases the effect.
    // Otherwise state and copy stay, so a later hook with final 1 can still restore the pixels.
    if (final == 0 && clock.end != 0) {
      o->effect_slot = kEffectEnded;  // the last mosaic stays on the picture
      return;
    }
    // The untouched image goes back to the picture it was taken from.
    GiveBackUntouched(o, picture_, &untouched_);
    CommonRelease(o);
  }

  void SaveRecord(std::vector<uint8_t>* out) const override { clock.Save(out); }
  long LoadRecord(SceneObject* o, const uint8_t* data, size_t size) override {
    const long at = clock.Load(data, size);
    // A record that is too short is rejected before the picture is touched.
    if (at < 0) return -1;
    // The blocks as the last step before the saved moment drew them (an
    // ended mosaic is not stepped again).
    const int32_t s = clock.ValueAt(std::min(clock.Index(), clock.steps - 1));
    if (s != current_ && picture_ == ObjectPicture(*o)) {
      current_ = s;
      if (s > 0 && s < picture_->width && s < picture_->height) Rebuild(picture_, s);
      InvalidateSceneObject(*o);
    }
    // The hook may free this state, which is why the result is kept in the local at.
    if (clock.Index() >= clock.steps) o->effect_hook(o, 0);
    return at;
  }

  PicturePtr* Untouched() override { return &untouched_; }
  void Rebuild(Picture* p, int s) { MosaicBlocks(*untouched_, p, s, &sums_); }

  // The object must already have a drawable picture, since picture_ is dereferenced without a
  // test.
  bool Prepare(SceneObject* o, const EffectRequest& r) {
    picture_ = ObjectPicture(*o);
    untouched_ = CopyPictureWhole(*picture_);
    if (!untouched_) return false;
    const int side = std::min(picture_->width, picture_->height);
    // Strength 1000 means blocks of a tenth of the shorter side. A 640 x 480 picture with from 500
    // gives 480 * 0.1 * 500 * 0.001 = 24 pixels.
    const int32_t s0 = static_cast<int32_t>(std::trunc(side * 0.1 * r.from * 0.001));
    const int32_t s1 = static_cast<int32_t>(std::trunc(side * 0.1 * r.to * 0.001));
    return clock.Prepare(r.time, r.easing, s0, s1);
  }

  EffectClock clock;

 private:
  // Not owned; compared with the object's current picture to notice a replacement.
  Picture* picture_ = nullptr;
  PicturePtr untouched_;
  int32_t current_ = 0;
  std::vector<uint32_t> sums_;
};

bool StrengthsInRange(const EffectRequest& r) { return r.from >= 0 && r.from <= 1000 && r.to >= 0 && r.to <= 1000; }

}  // namespace

// Reads from the untouched image and writes to p, so successive block sizes do not average already
// averaged pixels.
void MosaicBlocks(const Picture& untouched, Picture* p, int s, std::vector<uint32_t>* sums) {
  const kernels::Kernels& k = kernels::ActiveKernels();
  // s must be positive; the callers check this. A width of 100 with s = 30 gives 3 blocks and
  // leaves the last 10 columns as they were.
  const int across = p->width / s, down = p->height / s;
  // Per block four channel sums, then the four averages packed into the
  // first entry of each.
  sums->resize(static_cast<size_t>(across) * 4);
  // A channel sum reaches at most 255 * s * s, which fits in 32 bits up to s = 4104.
  const uint32_t area = static_cast<uint32_t>(s) * static_cast<uint32_t>(s);
  for (int by = 0; by < down; ++by) {
    std::fill(sums->begin(), sums->end(), 0u);
    for (int r = 0; r < s; ++r) k.block_sums(untouched.rows[by * s + r], s, across, sums->data());
    for (int bx = 0; bx < across; ++bx) {
      uint32_t* c = &(*sums)[static_cast<size_t>(bx) * 4];
      // Each average is at most 255 and so fits its byte. The right side is evaluated before c[0]
      // is overwritten, so the sum and the packed colour can share that entry.
      c[0] = (c[0] / area) | (c[1] / area) << 8 | (c[2] / area) << 16 | (c[3] / area) << 24;
    }
    for (int r = 0; r < s; ++r) {
      uint32_t* row = p->rows[by * s + r];
      for (int bx = 0; bx < across; ++bx) k.fill(row + bx * s, (*sums)[static_cast<size_t>(bx) * 4], s);
    }
  }
}

std::unique_ptr<EffectState> StartColourFilter(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (r.width <= 0 || r.height <= 0) return start.Refuse("a colour filter needs CreateEffect's width and height");
  // The filter installs a surface of its own, so it accepts only an object that has none. Every
  // refusal comes before the object is changed.
  if (o->surface) return start.Refuse("a colour filter cannot start on an object that shows a picture");
  if (!DecodeSizeAllowed(r.width, r.height)) return start.Refuse("the effect's size is too large");
  SurfacePtr surface = SurfaceFromColour(r.width, r.height, 0, 255);
  if (!surface) return start.Refuse("no memory for the effect's picture");
  auto state = std::make_unique<ColourFilter>(start.kind);
  surface->picture->format = kFormatFilterEffect;
  o->own_surface = std::move(surface);
  // own_surface holds the ownership and surface only points to it. The clip points into the
  // object's area, which must therefore be set before this start.
  o->surface = o->own_surface.get();
  o->surface->clip = &o->area->bytes4;
  ProjectObject(o);
  // Directs drawing to ColourFilter::Compose; CommonRelease sets the default back.
  o->compose = ComposeRoutine::kEffect;
  return state;
}

std::unique_ptr<EffectState> StartMosaic(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (!StrengthsInRange(r)) return start.Refuse("from and to must lie in 0..1000");
  if (!ObjectPicture(*o)) return start.Refuse("Mosaic needs a picture on the object");
  // Must come before Prepare, which remembers the picture's address: OwnPicture may replace a
  // borrowed picture, and the mosaic would otherwise be drawn into pixels others use.
  if (!OwnPicture(o)) return start.Refuse("no memory for a private copy of the picture");
  auto state = std::make_unique<MosaicState>();
  if (!state->Prepare(o, r)) return start.Refuse("no memory for the mosaic");
  CopyText(o->effect_data, sizeof o->effect_data, "Mosaic");
  return state;
}

}  // namespace vm
