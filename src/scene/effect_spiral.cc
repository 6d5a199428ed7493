// Spiral: the picture winds into its centre as the strength rises and
// unwinds out of it as the strength falls. Each ring of the prepared
// circles turns along itself, the inner rings further than the outer ones,
// while everything beyond a radius that shrinks with the strength vanishes:
// strength 0 is the plain picture, 1000 nothing at all.
#include <algorithm>
#include <cmath>
#include <vector>

#include "render/compose_kernels.h"
#include "scene/effect_internal.h"
#include "scene/scene_tree.h"
#include "core/script_text.h"

namespace vm {
namespace {

constexpr int kLargestDiameter = 600;
constexpr int kBoxCentreX = 400, kBoxCentreY = 300;  // circles lie centred in an 800-pixel-wide box
constexpr int16_t kUnused = -32768;
constexpr double kTurns = 1.5;  // how far the innermost ring turns at full strength

bool StrengthsInRange(const EffectRequest& r) { return r.from >= 0 && r.from <= 1000 && r.to >= 0 && r.to <= 1000; }

struct Circle {
  std::vector<int16_t> x, y;  // trunc(d * pi) entries, unused ones kUnused
  int half = 0;               // the first point after the first on the middle row
  int count = 0;
};

// The midpoint rasterisation of the circle of diameter d around the box
// centre, its points in order around the circle starting on the middle row.
void RasteriseCircle(int d, Circle* c) {
  const size_t capacity = static_cast<size_t>(std::trunc(d * std::acos(-1.0)));
  c->x.assign(std::max<size_t>(capacity, 1), kUnused);
  c->y.assign(std::max<size_t>(capacity, 1), kUnused);
  c->count = 0;
  c->half = 0;
  const double rho = d / 2.0;
  if (rho < 1) {
    c->x[0] = kBoxCentreX;
    c->y[0] = kBoxCentreY;
    c->count = 1;
    return;
  }
  // The first octant by the midpoint rule: x steps in when the midpoint
  // between two candidate columns lies outside.
  std::vector<std::pair<int, int>> octant;
  int x = static_cast<int>(std::lround(rho)), y = 0;
  while (y <= x) {
    octant.emplace_back(x, y);
    ++y;
    const double mid = (x - 0.5) * (x - 0.5) + y * y - rho * rho;
    if (mid > 0) --x;
  }
  const int m = static_cast<int>(octant.size()) - 1;
  const bool diagonal = octant[m].first == octant[m].second;
  auto put = [c, capacity](int px, int py) {
    if (static_cast<size_t>(c->count) >= capacity) return;
    c->x[c->count] = static_cast<int16_t>(kBoxCentreX + px);
    c->y[c->count] = static_cast<int16_t>(kBoxCentreY + py);
    ++c->count;
  };
  for (int i = 0; i <= m; ++i) put(octant[i].first, octant[i].second);
  for (int i = m - (diagonal ? 1 : 0); i >= 0; --i) put(octant[i].second, octant[i].first);
  for (int i = 1; i <= m; ++i) put(-octant[i].second, octant[i].first);
  for (int i = m - (diagonal ? 1 : 0); i >= 0; --i) put(-octant[i].first, octant[i].second);
  for (int i = 1; i <= m; ++i) put(-octant[i].first, -octant[i].second);
  for (int i = m - (diagonal ? 1 : 0); i >= 0; --i) put(-octant[i].second, -octant[i].first);
  for (int i = 1; i <= m; ++i) put(octant[i].second, -octant[i].first);
  for (int i = m - (diagonal ? 1 : 0); i >= 1; --i) put(octant[i].first, -octant[i].second);
  for (int i = 1; i < c->count; ++i) {
    if (c->y[i] == kBoxCentreY) {
      c->half = i;
      break;
    }
  }
}

class SpiralState final : public EffectState {
 public:
  SpiralState() : EffectState(EffectType::kSpiral, kEffectSpiral) {}

  bool Prepare(SceneObject* o, const EffectRequest& r) {
    circles_.resize(kLargestDiameter + 1);
    for (int d = kLargestDiameter; d >= 1; --d) RasteriseCircle(d, &circles_[d]);
    picture_ = ObjectPicture(*o);
    untouched_ = CopyPictureWhole(*picture_);
    if (!untouched_) return false;
    return clock.Prepare(r.time, r.easing, r.from, r.to);
  }

  int Step(SceneObject* o, uint32_t now) override {
    if (ObjectPicture(*o) != picture_) {
      o->effect_hook(o, 1);
      return 0;
    }
    const int k = clock.Index();
    if (k >= clock.steps) {
      if (clock.end == 0) {
        o->effect_hook(o, 1);  // the plain picture returns
        return 1;
      }
      Draw(clock.end);
      InvalidateSceneObject(*o);
      o->effect_slot = kEffectEnded;  // wound up as far as it goes
      return 1;
    }
    int result = kEffectKeep;
    const int32_t s = clock.ValueAt(k);
    if (s != shown_) {
      Draw(s);
      InvalidateSceneObject(*o);
      result = 1;
    }
    clock.Advance(*o, now);
    return result;
  }

  void Hook(SceneObject* o, int final) override {
    if (final == 0) {
      o->effect_slot = kEffectEnded;
      return;
    }
    if (ObjectPicture(*o) == picture_ && untouched_) {
      const size_t n = static_cast<size_t>(picture_->buffer_width) * picture_->buffer_height;
      std::copy(untouched_->pixels, untouched_->pixels + n, picture_->pixels);
    }
    InvalidateSceneObject(*o);
    CommonRelease(o);
  }

  // The picture wound up by strength s (0 .. 1000).
  void Draw(int32_t s) {
    shown_ = s;
    Picture& out = *picture_;
    const Picture& in = *untouched_;
    const int w = out.width, h = out.height;
    const int cx = w / 2, cy = h / 2;
    const double reach = std::hypot(std::max(cx, w - cx), std::max(cy, h - cy)) + 1;
    const double visible = reach * (1000 - s) * 0.001;
    const double visible2 = visible * visible;
    const auto& k = kernels::ActiveKernels();
    // What lies within the visible radius stays, untwisted, where no ring
    // reaches; the rest goes.
    for (int row = 0; row < h; ++row) {
      uint32_t* dst = out.rows[row];
      const double dy = row - cy;
      const double span2 = visible2 - dy * dy;
      if (visible <= 0 || span2 < 0) {
        k.clear(dst, static_cast<size_t>(w));
        continue;
      }
      const int half = static_cast<int>(std::sqrt(span2));
      const int left = std::clamp(cx - half, 0, w), right = std::clamp(cx + half + 1, 0, w);
      if (left > 0) k.clear(dst, static_cast<size_t>(left));
      std::copy(in.rows[row] + left, in.rows[row] + right, dst + left);
      if (right < w) k.clear(dst + right, static_cast<size_t>(w - right));
    }
    if (s == 0) return;
    const int dx0 = cx - kBoxCentreX, dy0 = cy - kBoxCentreY;
    for (int d = 1; d <= kLargestDiameter; ++d) {
      const Circle& c = circles_[d];
      const double rho = d / 2.0;
      if (rho > visible || c.count < 2) continue;
      const double turn = s * 0.001 * kTurns * (1 - rho / reach);
      const int shift = static_cast<int>((turn - std::floor(turn)) * c.count) % c.count;
      for (int i = 0; i < c.count; ++i) {
        const int j = i + shift < c.count ? i + shift : i + shift - c.count;
        const int tx = c.x[i] + dx0, ty = c.y[i] + dy0;
        const int sx = c.x[j] + dx0, sy = c.y[j] + dy0;
        if (static_cast<unsigned>(tx) < static_cast<unsigned>(w) && static_cast<unsigned>(ty) < static_cast<unsigned>(h) &&
            static_cast<unsigned>(sx) < static_cast<unsigned>(w) && static_cast<unsigned>(sy) < static_cast<unsigned>(h)) {
          out.rows[ty][tx] = in.rows[sy][sx];
        }
      }
    }
  }

  PicturePtr* Untouched() override { return &untouched_; }
  const Circle& circle(int d) const { return circles_[d]; }

  EffectClock clock;

 private:
  std::vector<Circle> circles_;
  Picture* picture_ = nullptr;
  PicturePtr untouched_;
  int32_t shown_ = 0;
};

}  // namespace

std::unique_ptr<EffectState> StartSpiral(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (!StrengthsInRange(r)) return start.Refuse("from and to must lie in 0..1000");
  if (!ObjectPicture(*o)) return start.Refuse("Spiral needs a picture on the object");
  if (!OwnPicture(o)) return start.Refuse("no memory for a private copy of the picture");
  auto state = std::make_unique<SpiralState>();
  if (!state->Prepare(o, r)) return start.Refuse("no memory for the spiral");
  CopyText(o->effect_data, sizeof o->effect_data, "Spiral");
  return state;
}

// What tests look at: a prepared circle's point count and its half-way index.
bool SpiralCircleForTest(const SceneObject& o, int diameter, int* count, int* half) {
  auto* s = dynamic_cast<const SpiralState*>(StateOf(o));
  if (!s || diameter < 1 || diameter > kLargestDiameter) return false;
  *count = s->circle(diameter).count;
  *half = s->circle(diameter).half;
  return true;
}

}  // namespace vm
