// The waves, which shift each screen row of the object's picture by a sine
// of its picture row, and Ripple, which resamples the picture along rings
// around its reference point. Both recompute at most every 32 ms.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/compose.h"
#include "render/frame.h"
#include "scene/effect_internal.h"
#include "scene/scene_layout.h"
#include "scene/scene_tree.h"
#include "core/script_text.h"

namespace vm {
namespace {

// A wave recomputes only when the gap exceeds this, so at 33 ms or more; Ripple compares with one
// less and already recomputes at 32.
constexpr uint32_t kRecomputeMs = 32;

bool StrengthsInRange(const EffectRequest& r) { return r.from >= 0 && r.from <= 1000 && r.to >= 0 && r.to <= 1000; }

// Time since an earlier moment on the wrapping millisecond clock.
bool MoreThanAfter(uint32_t now, uint32_t then, uint32_t ms) { return static_cast<int32_t>(now - then) > static_cast<int32_t>(ms); }

struct WaveKind {
  EffectType kind;
  const char* name;
  int units;  // phase units across the picture height; 256 per period
};
// Units set how many periods stand on the picture: 64 is a quarter of a period from top to bottom,
// 4096 is sixteen. StartWave falls back on the first row when no kind matches.
constexpr WaveKind kWaves[] = {
    {EffectType::kLowWave, "LowWave", 64},
    {EffectType::kMiddleWave, "MiddleWave", 512},
    {EffectType::kHighWave, "HighWave", 1024},
    {EffectType::kSuperWave, "SuperWave", 4096},
};

class WaveState final : public EffectState {
 public:
  explicit WaveState(EffectType kind) : EffectState(kind, kEffectWave) {}

  // Turns the strengths into pixels and gives each picture row its starting phase. A false return
  // comes from the clock, and StartWave then refuses the start.
  bool Prepare(const Picture& p, const EffectRequest& r, int units) {
    const int half = p.width >> 1;
    // Strength is in thousandths of half the picture width: width 640 and strength 250 give 320 *
    // 250 * 0.001 = 80 pixels.
    const int32_t a0 = static_cast<int32_t>(std::trunc(half * r.from * 0.001));
    const int32_t a1 = static_cast<int32_t>(std::trunc(half * r.to * 0.001));
    // Phase per row in 16.16 fixed point, so fractions add up down the picture. With 512 units and
    // height 480 the step is 69905, and row 240 gets 240 * 69905 >> 16 = 255.
    const int64_t step = p.height > 0 ? static_cast<int64_t>(std::trunc(units * 65536.0 / p.height)) : 0;
    phase_.resize(static_cast<size_t>(std::max(p.height, 1)));
    for (int i = 0; i < p.height; ++i) phase_[i] = static_cast<int32_t>((i * step) >> 16);
    std::fill(std::begin(offset_), std::end(offset_), int16_t{0});
    amplitude_ = 0;
    timed_ = true;
    last_recompute_ = 0;
    return clock.Prepare(r.time, r.easing, a0, a1);
  }

  int Step(SceneObject* o, uint32_t now) override {
    Picture* p = ObjectPicture(*o);
    if (!p) {
      // The hook with 1 releases this state, so nothing here may touch a member afterwards.
      o->effect_hook(o, 1);
      return 0;
    }
    Surface& s = *o->surface;
    if (s.alpha == 0) return 1;
    const int k = clock.Index();
    // Once Hook has cleared timed_, this test no longer fires and the wave goes on without an end.
    // With an end strength of 0 the hook releases the state instead, hence the immediate return.
    if (timed_ && k >= clock.steps) {
      o->effect_hook(o, 0);
      return 1;
    }
    // Shift adds the offsets to the edges in place, so it counts on edges projected afresh in this
    // step; edges already shifted would be moved twice.
    ProjectObject(o);
    InvalidateSceneObject(*o);
    int result = kEffectKeep;
    // Between recomputes the old offsets are still applied below, because the projection above has
    // no wave in it.
    if (MoreThanAfter(o->last_update, last_recompute_, kRecomputeMs)) {
      if (timed_) amplitude_ = clock.ValueAt(k);
      Recompute(*s.geometry, *p);
      last_recompute_ = o->last_update;
      result = 1;
    }
    Shift(s.geometry.get());
    clock.Advance(*o, now);
    return result;
  }

  // A timed end with a nonzero strength only switches to endless waving. An end strength of 0, or
  // any other value of final, goes on to the release.
  void Hook(SceneObject* o, int final) override {
    if (final == 0 && clock.end != 0) {
      amplitude_ = clock.end;
      timed_ = false;  // keeps waving at the end strength
      return;
    }
    // Must come before the release: it reads the shown columns, which are members of the state
    // that CommonRelease frees. After that call only the object is used.
    InvalidateShown(*o);
    CommonRelease(o);  // frees the tables with the state
    if (o->surface && o->surface->geometry) {
      // Invalidated on both sides of the projection, so that the area of the old geometry and that
      // of the unshifted one are both redrawn.
      InvalidateSceneObject(*o);
      ProjectObject(o);
      InvalidateSceneObject(*o);
    }
  }

  void SaveRecord(std::vector<uint8_t>* out) const override { clock.Save(out); }
  long LoadRecord(SceneObject* o, const uint8_t* data, size_t size) override {
    const long at = clock.Load(data, size);
    if (at < 0) return -1;
    // A record saved at or past its last step ends at once, as Step would end it. The hook may
    // free this state; the value returned is a local.
    if (clock.Index() >= clock.steps) o->effect_hook(o, 0);
    return at;
  }

  int32_t amplitude() const { return amplitude_; }
  bool timed() const { return timed_; }
  const int16_t* offsets() const { return offset_; }

  EffectClock clock;

 private:
  void Recompute(const Geometry& g, const Picture& p) {
    const double* sine = EffectSineTable();
    for (int r = 0; r < kGeometryRows; ++r) {
      const EdgeEntry& e = g.edges[r];
      if (e.left < kScreenWidth && e.right >= 0 && p.height > 0) {
        // span_v is 16.16 fixed point, so 0x28000 means picture row 2. The clamp keeps the index
        // within phase_, whatever the projection yields at the borders.
        const int row = std::clamp(g.span_v[r] >> 16, 0, p.height - 1);
        // The mask wraps the phase to one period of 256. At phase 64, a quarter period, an
        // amplitude of 80 shifts the row by the full 80 pixels.
        offset_[r] = static_cast<int16_t>(std::trunc(sine[phase_[row] & 255] * amplitude_));
      } else {
        offset_[r] = 0;
      }
    }
    // One unit per recompute makes the wave travel along the rows; 256 recomputes bring it back to
    // the same shape.
    for (int32_t& v : phase_) ++v;
  }

  // Moves every row by its offset and widens the dirty rectangle to take in
  // the shifted rows - and the rows as the last frame shifted them, so that
  // nothing of a wider wave is left behind when it narrows.
  void Shift(Geometry* g) {
    DirtyRect d = GetDirtyRect();
    // Kept before the reset below, since the dirty rectangle has to cover the previous frame's
    // columns too.
    const int last_left = shown_left_, last_right = shown_right_;
    shown_left_ = kScreenWidth;
    shown_right_ = 0;
    for (int r = 0; r < kGeometryRows; ++r) {
      EdgeEntry& e = g->edges[r];
      // Rows marked empty are left alone; adding an offset would turn the marker into an ordinary
      // edge.
      if (e.left == kEmptyLeft || e.right == kEmptyRight) continue;
      const int off = offset_[r];
      e.left = static_cast<int16_t>(e.left + off);
      e.right = static_cast<int16_t>(e.right + off);
      shown_left_ = std::min(shown_left_, std::max<int>(e.left, 0));
      shown_right_ = std::max(shown_right_, std::min<int>(e.right, kScreenWidth));
    }
    if (d.IsEmpty()) return;
    // If the last frame reached columns 100 to 500 and this one 120 to 480, a dirty rectangle of
    // 130 to 470 grows to 100 to 500. Its rows stay as they are, because the wave only moves
    // sideways.
    const int left = std::min(shown_left_, last_left), right = std::max(shown_right_, last_right);
    if (left < d.left || right > d.right) {
      d.left = std::min(d.left, left);
      d.right = std::max(d.right, right);
      SetDirtyRect(d);
    }
  }

 public:
  // The columns the last shifted frame reached.
  void InvalidateShown(const SceneObject& o) const {
    if (shown_right_ < shown_left_ || !o.surface || !o.surface->geometry) return;
    const Geometry& g = *o.surface->geometry;
    // The columns come from the shifted rows, but the height can be taken from the four projected
    // corners, which the wave does not move.
    int top = kGeometryRows, bottom = -1;
    for (int i = 0; i < 4; ++i) {
      top = std::min<int>(top, g.screen_y[i]);
      bottom = std::max<int>(bottom, g.screen_y[i]);
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, kScreenHeight);
    if (bottom >= top) InvalidateRect(shown_left_, top, shown_right_ - shown_left_, bottom - top);
  }

 private:

  // One phase per picture row, in 256ths of a period. It grows without being wrapped; readers mask
  // it.
  std::vector<int32_t> phase_;
  // One shift in pixels per screen row, kept between recomputes.
  int16_t offset_[kGeometryRows] = {};
  int32_t amplitude_ = 0;
  bool timed_ = true;
  uint32_t last_recompute_ = 0;
  int shown_left_ = kScreenWidth, shown_right_ = 0;  // empty until the first shift
};

// Prepare builds the tables and the untouched copy once; Parameters sets the strengths and can run
// again on the same state, which is how RestartRipple avoids copying a picture that is already
// rippled.
class RippleState final : public EffectState {
 public:
  RippleState() : EffectState(EffectType::kRipple, kEffectRipple) {}

  bool Prepare(SceneObject* o) {
    picture_ = ObjectPicture(*o);
    // Recompute writes into the object's own picture, so it needs a second image to read from;
    // otherwise each frame would distort the one before.
    untouched_ = CopyPictureWhole(*picture_);
    if (!untouched_) return false;
    const int w = picture_->width, h = picture_->height;
    const Geometry& g = *o->surface->geometry;
    const int rx = static_cast<int>(std::trunc(g.ref_x)), ry = static_cast<int>(std::trunc(g.ref_y));
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    distance_.resize(n);
    angle_.resize(n);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < h; ++i) {
      for (int j = 0; j < w; ++j) {
        const double dx = rx - j, dy = ry - i;
        const size_t at = static_cast<size_t>(i) * w + j;
        distance_[at] = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        // Angles are in 256ths of a turn, and adding 256 keeps the value positive before the
        // remainder. A pixel straight left of the reference point gets 0, one straight right 128,
        // one straight above 192.
        angle_[at] = static_cast<uint8_t>(static_cast<int>(std::trunc(std::atan2(-dy, dx) * 128 / pi + 256)) % 256);
      }
    }
    return true;
  }

  // The parameter step of a start (new, or on a running Ripple).
  bool Parameters(SceneObject* o, const EffectRequest& r) {
    // Strength 1000 gives the largest push, 20 pixels; 500 gives 10.
    const int32_t r0 = static_cast<int32_t>(std::trunc(r.from * 0.02));
    const int32_t r1 = static_cast<int32_t>(std::trunc(r.to * 0.02));
    const int width = untouched_ ? untouched_->width : 0;
    // Phase units per pixel of distance, for about 20 rings across the width: width 640 gives 8,
    // so one ring is 256 / 8 = 32 pixels wide.
    wave_number_ = width > 0 ? static_cast<int>(std::trunc(256.0 / width * 20)) : 0;
    phase_ = 0;
    amplitude_ = 0;
    last_recompute_ = 0;
    running_ = true;
    CopyText(o->effect_data, sizeof o->effect_data, "Ripple");
    return clock.Prepare(r.time, r.easing, r0, r1);
  }

  int Step(SceneObject* o, uint32_t now) override {
    if (running_) {
      const int k = clock.Index();
      if (k >= clock.steps) {
        // Ripple's Hook does not look at the end strength as the wave's does, so the choice is
        // made here: 1 releases the effect, 0 lets it move on at its last amplitude.
        o->effect_hook(o, clock.end == 0 ? 1 : 0);
        InvalidateSceneObject(*o);
        return 1;
      }
      amplitude_ = clock.ValueAt(k);
    }
    // Returns before Advance, so the clock is advanced only on steps that are due.
    if (!MoreThanAfter(o->last_update, last_recompute_, kRecomputeMs - 1)) return kEffectKeep;
    ++phase_;
    last_recompute_ = o->last_update;
    // The tables fit only the picture they were built from; if the object now shows another, its
    // pixels are left alone.
    if (ObjectPicture(*o) == picture_ && picture_) {
      Recompute();
      InvalidateSceneObject(*o);
    }
    clock.Advance(*o, now);
    return 1;
  }

  // Every pixel samples the untouched image where the ring through it has
  // pushed it: a table of A x sine per wave phase keeps trigonometry out of
  // the loop.
  void Recompute() {
    const double* sine = EffectSineTable();
    const double* cosine = EffectCosineTable();
    double push[256];
    for (int v = 0; v < 256; ++v) push[v] = amplitude_ * sine[v];
    const int w = picture_->width, h = picture_->height;
    const float phase = static_cast<float>(phase_);
    const float k = static_cast<float>(wave_number_);
    for (int i = 0; i < h; ++i) {
      uint32_t* out = picture_->rows[i];
      const float* dist = &distance_[static_cast<size_t>(i) * w];
      const uint8_t* ang = &angle_[static_cast<size_t>(i) * w];
      for (int j = 0; j < w; ++j) {
        // Phase grows by one per recompute, so the rings move outwards one pixel each time. The
        // mask also wraps negative values: distance 10, phase 13 and 8 units per pixel give -24,
        // which becomes 232.
        const int v = static_cast<int>((dist[j] - phase) * k) & 255;
        const double d = push[v];
        // A positive push samples nearer the reference point: left of it the angle is 0, the
        // cosine 1, and the source column j + d.
        const int sx = static_cast<int>(j + d * cosine[ang[j]]);
        const int sy = static_cast<int>(i - d * sine[ang[j]]);
        // The unsigned casts let one comparison reject both ends, as -1 becomes a huge number.
        // Samples outside the picture become 0.
        out[j] = (static_cast<unsigned>(sx) < static_cast<unsigned>(w) && static_cast<unsigned>(sy) < static_cast<unsigned>(h))
                     ? untouched_->rows[sy][sx]
                     : 0;
      }
    }
  }

  void Hook(SceneObject* o, int final) override {
    if (final == 0) {
      running_ = false;  // keeps moving at its last amplitude
      return;
    }
    // The untouched image goes back first, because CommonRelease frees the state that holds it.
    GiveBackUntouched(o, picture_, &untouched_);
    CommonRelease(o);
  }

  void SaveRecord(std::vector<uint8_t>* out) const override { clock.Save(out); }
  long LoadRecord(SceneObject* o, const uint8_t* data, size_t size) override {
    const long at = clock.Load(data, size);
    if (at < 0) return -1;
    if (running_ && clock.Index() >= clock.steps) {
      // Set before the hook: a held ripple no longer reads the clock, so Step would otherwise keep
      // the amplitude from before the load.
      amplitude_ = clock.end;
      o->effect_hook(o, clock.end == 0 ? 1 : 0);
    }
    return at;
  }

  PicturePtr* Untouched() override { return &untouched_; }
  const std::vector<float>& distances() const { return distance_; }
  int32_t amplitude() const { return amplitude_; }
  int wave_number() const { return wave_number_; }

  EffectClock clock;

 private:
  // Not owned; Step compares it with the object's current picture before drawing into it.
  Picture* picture_ = nullptr;
  PicturePtr untouched_;
  std::vector<float> distance_;
  std::vector<uint8_t> angle_;
  int wave_number_ = 0;
  int32_t phase_ = 0;
  int32_t amplitude_ = 0;
  uint32_t last_recompute_ = 0;
  bool running_ = true;
};

}  // namespace

std::unique_ptr<EffectState> StartWave(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (!StrengthsInRange(r)) return start.Refuse("from and to must lie in 0..1000");
  Picture* p = ObjectPicture(*o);
  if (!p) return start.Refuse("a wave needs a picture on the object");
  const WaveKind* wave = &kWaves[0];
  for (const WaveKind& w : kWaves) {
    if (w.kind == start.kind) wave = &w;
  }
  auto state = std::make_unique<WaveState>(start.kind);
  if (!state->Prepare(*p, r, wave->units)) return start.Refuse("no memory for the wave");
  CopyText(o->effect_data, sizeof o->effect_data, wave->name);
  return state;
}

std::unique_ptr<EffectState> StartRipple(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (!StrengthsInRange(r)) return start.Refuse("from and to must lie in 0..1000");
  if (!ObjectPicture(*o)) return start.Refuse("Ripple needs a picture on the object");
  // Recompute overwrites pixels, so the object must have a picture of its own before Prepare
  // records the pointer.
  if (!OwnPicture(o)) return start.Refuse("no memory for a private copy of the picture");
  auto state = std::make_unique<RippleState>();
  // The order matters: Parameters takes the ring width from the copy that Prepare makes.
  if (!state->Prepare(o) || !state->Parameters(o, r)) return start.Refuse("no memory for the ripple tables");
  return state;
}

bool RestartRipple(SceneObject* o, EffectStart& start) {
  // False without a reason means there is no Ripple to restart; the failures below set one.
  if (o->effect_slot != kEffectRipple) return false;
  auto* state = dynamic_cast<RippleState*>(StateOf(*o));
  if (!state) return false;
  const EffectRequest& r = start.request;
  if (!StrengthsInRange(r)) {
    start.why = "from and to must lie in 0..1000";
    return false;
  }
  if (!state->Parameters(o, r)) {
    start.why = "no memory for the ripple's easing table";
    // Parameters has already reset the running ripple by now, so it is ended rather than left half
    // set up.
    o->effect_hook(o, 1);
    return false;
  }
  return true;
}

// What tests look at.
int32_t WaveAmplitudeForTest(const SceneObject& o) {
  auto* s = dynamic_cast<const WaveState*>(StateOf(o));
  return s ? s->amplitude() : -1;
}
const float* RippleDistancesForTest(const SceneObject& o) {
  auto* s = dynamic_cast<const RippleState*>(StateOf(o));
  return s ? s->distances().data() : nullptr;
}

}  // namespace vm
