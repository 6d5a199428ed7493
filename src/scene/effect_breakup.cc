// The break-ups: the splits, which cut the picture into triangles that
// tumble away while the picture slides down, and TurnOver, which turns the
// picture's tiles over column by column.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "render/frame.h"
#include "scene/effect_internal.h"
#include "scene/scene_layout.h"
#include "scene/scene_tree.h"
#include "core/script_text.h"

namespace vm {
namespace {

// Runs two effects that replace an object's picture with many small surfaces cut from it and move
// those step by step. A start function checks the request, has Prepare build the pieces and hands
// drawing over to the effect. Step then moves the pieces and advances the clock, and Compose draws
// them through an array of surface pointers. Both states remember the picture they were cut from
// and give up once the object shows another. Hook either leaves the last pieces standing or
// releases the effect.
bool StrengthsInRange(const EffectRequest& r) { return r.from >= 0 && r.from <= 1000 && r.to >= 0 && r.to <= 1000; }

// Positions far beyond the screen stay inside what the geometry's 16-bit
// screen coordinates hold.
constexpr int32_t kFarthest = 30000;

// An object without an area has the whole screen redrawn.
void InvalidateArea(const SceneObject& o) {
  const AreaRect& r = o.area ? o.area->screen : AreaRect{0, 0, kScreenWidth, kScreenHeight};
  InvalidateRect(r.left, r.top, r.width, r.height);
}

// Cell c of n along a side of `side` pixels: its start and width (the last
// cell takes the remainder less one pixel).
void Cell(int c, int n, int side, int* start, int* width) {
  *start = c * (side / n);
  *width = c < n - 1 ? side / n : side % n + side / n - 1;
}

// Two things move a piece: the object's slide, which follows the clock from start_y_ to end_y_,
// and the piece's own tumble and drift, which grow by its turn in each moving Step, however much
// time has passed.
class SplitState final : public EffectState {
 public:
  explicit SplitState(EffectType kind) : EffectState(kind, kEffectSplit) {}

  // The split's position for a strength; 0 counts as the weakest strength,
  // 1, where the formula would divide by zero.
  static int32_t Position(int32_t y, int strength) {
    // From y 100, strength 1000 gives 600, strength 500 gives 100 + 500 * 1000 / 500 = 1100, and
    // strength 1 gives 500100, which is cut to 30000. The sum is done in 64 bits because the
    // product can leave the int32 range.
    const int64_t v = y + static_cast<int64_t>((600 - int64_t{y}) * 1000 / std::max(strength, 1));
    return static_cast<int32_t>(std::clamp<int64_t>(v, -kFarthest, kFarthest));
  }

  // Cuts n by n cells into two triangles each. False when a surface cannot be made; StartSplit
  // then drops the state together with the pieces built so far.
  bool Prepare(SceneObject* o, const EffectRequest& r, int n) {
    picture_ = ObjectPicture(*o);
    const int w = picture_->width, h = picture_->height;
    size_t count = 0;
    for (int row = 0; row < n; ++row) {
      for (int col = 0; col < n; ++col) {
        int left, top, cw, ch;
        // For a width of 803 and n = 8, columns 0 to 6 are 100 wide, and column 7 starts at 700
        // and is 3 + 100 - 1 = 102 wide.
        Cell(col, n, w, &left, &cw);
        Cell(row, n, h, &top, &ch);
        const int16_t upper[3][2] = {{static_cast<int16_t>(left), static_cast<int16_t>(top)},
                                     {static_cast<int16_t>(left + cw), static_cast<int16_t>(top)},
                                     {static_cast<int16_t>(left), static_cast<int16_t>(top + ch)}};
        const int16_t lower[3][2] = {{static_cast<int16_t>(left + cw), static_cast<int16_t>(top)},
                                     {static_cast<int16_t>(left + cw), static_cast<int16_t>(top + ch)},
                                     {static_cast<int16_t>(left), static_cast<int16_t>(top + ch)}};
        // Upper halves get even numbers and lower halves odd ones, which Step relies on for the
        // direction of the drift.
        for (const auto* points : {upper, lower}) {
          Piece& p = pieces_[count];
          p.surface = TriangleSurface(picture_, cw, ch, points);
          if (!p.surface) return false;
          p.surface->clip = &o->area->bytes4;
          p.x = left;
          p.y = top + 1;
          p.turn = 1 + ParticleDraw(static_cast<uint32_t>(count) * 7919u + 1, 3);
          pointers_[count] = p.surface.get();
          ++count;
        }
      }
    }
    count_ = count;
    start_y_ = Position(o->y, r.from);
    end_y_ = Position(o->y, r.to);
    return clock.Prepare(r.time, r.easing, start_y_, end_y_);
  }

  int Step(SceneObject* o, uint32_t now) override {
    if (ObjectPicture(*o) != picture_) {
      // The pieces show the old picture, so the effect is released instead of being played to its
      // end.
      o->effect_hook(o, 1);
      return 0;
    }
    const int k = clock.Index();
    if (k >= clock.steps) {
      o->y = end_y_;
      ProjectObject(o);
      // An object that started at y 600 or less ends at 600 or more for every allowed strength, so
      // it passes 1 and the effect is released. One that started at y 700 with a strength of 500
      // ends at 500, passes 0 and keeps its pieces.
      o->effect_hook(o, end_y_ >= 600 ? 1 : 0);
      return 1;
    }
    o->y = clock.ValueAt(k);
    ProjectObject(o);
    const Surface& s = *o->surface;
    int b = 1;
    // b changes sign with each piece, so the two triangles of a cell get opposite signs for their
    // drift along x.
    for (size_t i = 0; i < count_; ++i, b = -b) {
      Piece& p = pieces_[i];
      Geometry& g = *p.surface->geometry;
      g.angle_x += p.turn;
      g.angle_z += p.turn;
      g.scale_x = s.geometry->scale_x;
      g.scale_y = s.geometry->scale_y;
      p.surface->x = s.x + p.x;
      p.surface->y = s.y + p.y;
      ProjectGeometry(nullptr, &g, kGeometryRows, p.surface->x, p.surface->y);
      // Changed after the projection, so the new offset first shows in the next step.
      p.x += b * p.turn;
      p.y += p.turn;
    }
    clock.Advance(*o, now);
    ProjectObject(o);
    InvalidateArea(*o);
    return 1;
  }

  int Compose(SceneObject* o, const Mask* mask) override {
    if (ObjectPicture(*o) != picture_) return 0;
    return ComposeChildren300(o->surface, mask, pointers_);
  }

  // 0 keeps the pieces for Compose to go on drawing; any other value has the area redrawn and
  // releases the effect.
  void Hook(SceneObject* o, int final) override {
    if (final == 0) {
      o->effect_slot = kEffectEnded;  // the pieces stay where they fell
      return;
    }
    InvalidateArea(*o);
    CommonRelease(o);
  }

  // Only the clock is stored. The angles and drift of the pieces are not, so after a load they set
  // out again from where Prepare put them, while the slide carries on.
  void SaveRecord(std::vector<uint8_t>* out) const override { clock.Save(out); }
  long LoadRecord(SceneObject* o, const uint8_t* data, size_t size) override {
    const long at = clock.Load(data, size);
    if (at < 0) return -1;
    // A clock stored at its end gets the same finish as in Step, including the choice between
    // keeping and releasing the pieces.
    if (clock.Index() >= clock.steps) {
      o->y = end_y_;
      ProjectObject(o);
      o->effect_hook(o, end_y_ >= 600 ? 1 : 0);
    }
    return at;
  }

  size_t count() const { return count_; }
  int32_t start_y() const { return start_y_; }

  EffectClock clock;

 private:
  struct Piece {
    SurfacePtr surface;
    int32_t x = 0, y = 0;
    int32_t turn = 1;
  };
  Picture* picture_ = nullptr;
  std::array<Piece, kSplitPieces> pieces_;
  Surface* pointers_[kSplitPieces] = {};
  size_t count_ = 0;
  int32_t start_y_ = 0, end_y_ = 0;
};

constexpr int kTiles = 32;

// Tiles are stored column by column, and one pass of Step moves one whole column. Prepare, Step
// and tile() must therefore agree on the index c * kTiles + row.
class TurnOverState final : public EffectState {
 public:
  TurnOverState() : EffectState(EffectType::kTurnOver, kEffectTurnOver) {}

  bool Prepare(SceneObject* o, const EffectRequest& r) {
    picture_ = ObjectPicture(*o);
    const Surface& s = *o->surface;
    const int w = picture_->width, h = picture_->height;
    for (int c = 0; c < kTiles; ++c) {
      for (int row = 0; row < kTiles; ++row) {
        int left, top, tw, th;
        Cell(c, kTiles, w, &left, &tw);
        Cell(row, kTiles, h, &top, &th);
        const int16_t points[4][2] = {{static_cast<int16_t>(left), static_cast<int16_t>(top)},
                                      {static_cast<int16_t>(left + tw), static_cast<int16_t>(top)},
                                      {static_cast<int16_t>(left + tw), static_cast<int16_t>(top + th)},
                                      {static_cast<int16_t>(left), static_cast<int16_t>(top + th)}};
        Tile& t = tiles_[c * kTiles + row];  // the order table: column by column
        t.surface = ClipSurface(picture_, points, tw, th);
        if (!t.surface) return false;
        t.surface->clip = &o->area->bytes4;
        t.x = left;
        t.y = top + 1;
        SetReferencePoint("right", "middle", t.surface->geometry.get(), tw, th);
        t.surface->x = s.x + t.x;
        t.surface->y = s.y + t.y;
        ProjectGeometry(nullptr, t.surface->geometry.get(), kGeometryRows, t.surface->x, t.surface->y);
        pointers_[c * kTiles + row] = t.surface.get();
      }
    }
    // The strengths become passes per step: 1000 gives 64 and 500 gives 32, while a strength below
    // 16 gives 0, at which no tile moves.
    return clock.Prepare(r.time, r.easing, static_cast<int32_t>(std::trunc(r.from * 0.064)),
                         static_cast<int32_t>(std::trunc(r.to * 0.064)));
  }

  int Step(SceneObject* o, uint32_t now) override {
    if (ObjectPicture(*o) != picture_) {
      o->effect_hook(o, 1);
      return 0;
    }
    const Surface& s = *o->surface;
    const int passes = clock.ValueAt(clock.Index());
    for (int i = 0; i < passes; ++i) {
      // With 40 passes, columns 0 to 31 move once and columns 0 to 7 a second time, so the left
      // side runs ahead.
      const int c = i % kTiles;
      for (int row = 0; row < kTiles; ++row) {
        Tile& t = tiles_[c * kTiles + row];
        Geometry& g = *t.surface->geometry;
        t.surface->x = s.x + t.x;
        t.surface->y = s.y + t.y;
        ProjectGeometry(nullptr, &g, kGeometryRows, t.surface->x, t.surface->y);
        t.x += 4;
        // From 0 the angle reaches 180 after 45 passes over the column and stays there; the offset
        // and the scales go on growing.
        g.angle_y = std::min(g.angle_y + 4, 180);
        g.scale_x += 4;
        g.scale_y += 4;
      }
    }
    clock.Advance(*o, now);
    InvalidateArea(*o);
    // Unlike the split, reaching the end here leaves the tiles standing whatever the strength.
    if (clock.Index() >= clock.steps) o->effect_hook(o, 0);
    return 1;
  }

  int Compose(SceneObject* o, const Mask* mask) override {
    if (ObjectPicture(*o) != picture_) return 0;
    return ComposeChildren2048(o->surface, mask, pointers_);
  }

  void Hook(SceneObject* o, int final) override {
    if (final == 0) {
      o->effect_slot = kEffectEnded;  // the tiles stay as they are
      return;
    }
    InvalidateArea(*o);
    CommonRelease(o);
  }

  const Surface* tile(int column, int row) const { return tiles_[column * kTiles + row].surface.get(); }

  EffectClock clock;

 private:
  struct Tile {
    SurfacePtr surface;
    int32_t x = 0, y = 0;
  };
  Picture* picture_ = nullptr;
  std::array<Tile, kTiles * kTiles> tiles_;
  Surface* pointers_[kTurnOverTiles] = {};
};

}  // namespace

std::unique_ptr<EffectState> StartSplit(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (!StrengthsInRange(r)) return start.Refuse("from and to must lie in 0..1000");
  if (!ObjectPicture(*o)) return start.Refuse("a split needs a picture on the object");
  // This makes 32, 128 or 288 triangles.
  const int n = start.kind == EffectType::kSoftSplit ? 4 : start.kind == EffectType::kSplit ? 8 : 12;
  auto state = std::make_unique<SplitState>(start.kind);
  if (!state->Prepare(o, r, n)) return start.Refuse("no memory for the split's pieces");
  // Set only once the pieces exist, so that a refused start leaves the object's compose routine as
  // it was.
  o->compose = ComposeRoutine::kEffect;
  CopyText(o->effect_data, sizeof o->effect_data,
           start.kind == EffectType::kSoftSplit ? "SoftSplit" : start.kind == EffectType::kSplit ? "Split" : "HardSplit");
  return state;
}

std::unique_ptr<EffectState> StartTurnOver(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (!StrengthsInRange(r)) return start.Refuse("from and to must lie in 0..1000");
  if (!ObjectPicture(*o)) return start.Refuse("TurnOver needs a picture on the object");
  auto state = std::make_unique<TurnOverState>();
  if (!state->Prepare(o, r)) return start.Refuse("no memory for the tiles");
  o->compose = ComposeRoutine::kEffect;
  CopyText(o->effect_data, sizeof o->effect_data, "TurnOver");
  return state;
}

// What tests look at.
size_t SplitPieceCountForTest(const SceneObject& o) {
  // The cast gives null both for another kind of effect and for a null state, and either counts as
  // 0 pieces.
  auto* s = dynamic_cast<const SplitState*>(StateOf(o));
  return s ? s->count() : 0;
}
const Surface* TurnOverTileForTest(const SceneObject& o, int column, int row) {
  auto* s = dynamic_cast<const TurnOverState*>(StateOf(o));
  return s ? s->tile(column, row) : nullptr;
}

}  // namespace vm
