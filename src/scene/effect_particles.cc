// The particle effects drawn into an effect object's own picture: Rain's
// streaks, LookupRain's single streak, Drop's falling pictures and
// FloatBubble's bubbles. Every random value of a particle is a reseeded
// draw (ParticleDraw).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "render/compose.h"
#include "render/compose_kernels.h"
#include "render/frame.h"
#include "res/disk_path.h"
#include "core/sync.h"
#include "scene/effect_internal.h"
#include "scene/scene_animations.h"
#include "scene/scene_anim_path.h"
#include "scene/scene_commands.h"
#include "scene/scene_layout.h"
#include "scene/scene_tree.h"
#include "core/script_text.h"
#include "script/variables.h"

namespace vm {
namespace {

// Runs four effects as states that a start function builds and the object's steps then drive.
// Rain, LookupRain and Drop repaint a transparent picture given to the object at start, no sooner
// than a set interval after the last painting; the bubbles are instead composed one after another
// from a single shared surface. Rain, drops and bubbles walk point paths worked out beforehand:
// the upper 16 bits of a particle's clock are the index of its point, elapsed time advances the
// clock, and a particle that reaches the end goes back to 0. Rain and Drop can also write a record
// and read it back onto a state that has already been prepared.
constexpr int kPathPoints = kParticlePathPoints;
constexpr int16_t kEndMarker = -32768;
// Least time in milliseconds between two paintings of Rain or Drop; LookupRain has its own 32.
constexpr uint32_t kRedrawMs = 42;
constexpr int kRainDrops = 128;
constexpr int kDropParticles = 256;
constexpr int kBubbles = 16;
constexpr const char* kBubblePicture = "data/particle.png";

// Built once, at start-up or at the first rain.
struct StreakTable {
  uint32_t pixels[kRainStreakLength];
  StreakTable() {
    const float factor = 8.0f / 7.0f;
    int a = 0;
    for (int i = 0; i < kRainStreakLength; ++i) {
      // The alpha climbs by 8/7 per entry, then falls by one per entry: entry 0 gets 20, entry 97
      // gets trunc(97 * 8 / 7) + 20 = 130, entry 98 gets 129.
      a = i < 98 ? static_cast<int>(std::trunc(i * factor)) : a - 1;
      pixels[i] = (static_cast<uint32_t>(a + 20) << 24) | 0xADADADu;
    }
  }
};
const StreakTable& Streak() {
  // A local static is built on the first call and only once, even if several threads make that
  // call together.
  static const StreakTable table;
  return table;
}

// The difference is taken unsigned and read as signed, so it survives the millisecond counter
// wrapping: now = 5 and then = 0xFFFFFFFB are 10 ms apart. A now that lies before then counts as
// less than ms after it.
bool LessThanAfter(uint32_t now, uint32_t then, uint32_t ms) { return static_cast<int32_t>(now - then) < static_cast<int32_t>(ms); }

// An absent value is kept apart from a zero, because callers have defaults of their own that a
// variable set to 0 must override.
std::optional<double> NumberVariable(const char* name) {
  VariableKind kind;
  double number;
  if (!FindVariableNumber(name, &kind, &number)) return std::nullopt;
  return number;
}

// A point path of fixed capacity: unused points hold the end marker.
struct Path {
  // Both arrays are uninitialised until Fill has run, so End means nothing before that.
  int16_t x[kPathPoints];
  int16_t y[kPathPoints];
  // Takes triples of x, y and z and drops the z. Points beyond the capacity are cut off.
  void Fill(const std::vector<int32_t>& flat) {
    const size_t n = std::min<size_t>(flat.size() / 3, kPathPoints);
    for (size_t i = 0; i < n; ++i) {
      // Clamping to -32767 keeps a real coordinate from ever equalling the end marker, which is
      // one lower, and keeps the narrowing to 16 bits from wrapping.
      x[i] = static_cast<int16_t>(std::clamp(flat[3 * i], -32767, 32767));
      y[i] = static_cast<int16_t>(std::clamp(flat[3 * i + 1], -32767, 32767));
    }
    std::fill(x + n, x + kPathPoints, kEndMarker);
    std::fill(y + n, y + kPathPoints, kEndMarker);
  }
  // A path that fills its capacity holds no marker at all, so callers must bound the index
  // themselves as well as ask End.
  bool End(int i) const { return x[i] == kEndMarker && y[i] == kEndMarker; }
};

// The surface of an effect object's own transparent picture.
bool GiveEffectPicture(SceneObject* o, const EffectRequest& r) {
  o->own_surface = SurfaceFromColour(r.width, r.height, 0, 0);
  // The object owns the surface through own_surface, and surface is a plain pointer to the same
  // one. If the allocation failed it is null again, as the starts found it.
  o->surface = o->own_surface.get();
  if (!o->surface) return false;
  // The clip points into the area instead of copying it, so the area must outlive the surface.
  o->surface->clip = &o->area->bytes4;
  ProjectObject(o);
  return true;
}

void ClearPicture(Picture* p) {
  // Clears the whole buffer by its buffer dimensions, not just the visible width and height. The
  // cast makes the product a size_t before it can overflow an int.
  kernels::ActiveKernels().clear(p->pixels, static_cast<size_t>(p->buffer_width) * p->buffer_height);
}

// --- Rain ------------------------------------------------------------------------

class RainState final : public EffectState {
 public:
  RainState() : EffectState(EffectType::kRain, kEffectRain) {}

  // Prepares all 128 drops whatever the count, because LoadRecord may raise the count later and
  // brings only speeds, not paths.
  void Prepare(int width, int height) {
    int32_t speeds[12];
    const std::optional<double> speed = NumberVariable("$SYSTEM_effect_rain_speed");
    for (int i = 0; i < 12; ++i) {
      // Twelve speeds in steps of 8, from 152 down to 64. With the variable set to 50 they run 50,
      // 42 and so on down to 2, and the rest are held at 1 so that no drop stands still or runs
      // backwards.
      speeds[i] = 152 - 8 * i;
      if (speed) {
        const int32_t v = static_cast<int32_t>(std::trunc(*speed)) - 8 * i;
        speeds[i] = v > 0 ? v : 1;
      }
    }
    const std::optional<double> density = NumberVariable("$SYSTEM_effect_rain_dencity");
    count = density ? static_cast<int>(std::clamp(std::trunc(*density), 0.0, 128.0)) : kRainDrops;
    if (count > 127) count = kRainDrops;
    const uint32_t now = ParticleSeconds();
    int prev_x = 0, prev_y = 0;
    for (int i = 0; i < kRainDrops; ++i) {
      Drop& d = drops_[i];
      // Each seed mixes the start time with the index and the previous drop's start point, so the
      // loop has to run in order. Drop 0 has no predecessor and takes a fixed seed.
      d.seed = i == 0 ? 64u : now + static_cast<uint32_t>(i) * static_cast<uint32_t>(prev_x - prev_y + 1);
      const int sx = ParticleDraw(d.seed, width);
      // Starts above the top edge by up to 127 rows plus a draw from half the height, which
      // spreads the drops' arrival. Half the height must be at least 1, hence the minimum height
      // of 2 in StartRain.
      const int sy = -static_cast<int>(d.seed % 128) - ParticleDraw(d.seed, height / 2);
      const int shift = ParticleDraw(d.seed, 64);
      // Even seeds drift left, odd ones right, by less than 64 columns. The end may equal width,
      // one column outside the picture, so Step tests x before drawing.
      const int ex = std::clamp(d.seed % 2 == 0 ? sx - shift : sx + shift, 0, width);
      d.path.Fill(LinePath({sx, sy, 0}, {ex, height, 0}));
      d.clock = 0;
      d.speed = speeds[ParticleDraw(d.seed, 12)];
      prev_x = sx;
      prev_y = sy;
    }
  }

  int Step(SceneObject* o, uint32_t now) override {
    Picture* p = ObjectPicture(*o);
    if (!p) return kEffectKeep;
    // The interval is measured with the object's last_update, not with now. While the alpha is 0
    // the clocks rest too, so the rain resumes where it stopped.
    if (LessThanAfter(o->last_update, last_drawing_, kRedrawMs) || o->surface->alpha == 0) return kEffectKeep;
    ClearPicture(p);
    last_drawing_ = o->last_update;
    const double factor = AnimationSpeedFactor();
    const uint32_t frame_ms = AnimationFrameMs();
    const uint32_t* streak = RainStreakTable();
    for (int i = 0; i < count; ++i) {
      Drop& d = drops_[i];
      // The clock is 16.16 fixed point: 0x00038000 stands halfway between points 3 and 4 and is
      // drawn at point 3.
      const int k = static_cast<int>(d.clock >> 16);
      if (d.path.End(k)) break;
      const int x = d.path.x[k], y = d.path.y[k];
      if (x >= 0 && x < p->width) {
        const int top = std::max(y, 0), end = std::min(y + kRainStreakLength, p->height);
        // Streak pixels replace what is there instead of blending, so where two drops share a
        // column the later one wins.
        for (int row = top, e = 0; row < end; ++row, ++e) p->rows[row][x] = streak[e];
      }
      d.clock = AdvanceClock(d.clock, now - o->last_update, factor, frame_ms, d.speed);
      // The cap keeps End inside the arrays after a long pause. On a path shorter than the
      // capacity the capped index holds the marker, so the next line sends the drop back to its
      // start.
      if ((d.clock >> 16) > kPathPoints - 1) d.clock = static_cast<uint32_t>(kPathPoints - 1) << 16;
      if (d.path.End(static_cast<int>(d.clock >> 16))) d.clock = 0;
    }
    InvalidateSceneObject(*o);
    return 1;
  }

  void SaveRecord(std::vector<uint8_t>* out) const override {
    // The speeds of all 128 drops follow the count even when fewer fall, which fixes the record at
    // 4 + 128 * 4 = 516 bytes. RecordLength in the save code relies on that size.
    PutInt32(out, count);
    for (const Drop& d : drops_) PutInt32(out, d.speed);
  }
  // Returns the number of bytes used, or -1 for a short record. Paths and clocks stay as Prepare
  // made them.
  long LoadRecord(SceneObject*, const uint8_t* data, size_t size) override {
    size_t at = 0;
    int32_t n;
    if (!GetInt32(data, size, &at, &n)) return -1;
    // Speeds are gathered here first, so that a record that breaks off halfway leaves the running
    // state unchanged.
    int32_t speeds[kRainDrops];
    for (int32_t& s : speeds) {
      if (!GetInt32(data, size, &at, &s)) return -1;
    }
    count = std::clamp(n, 0, kRainDrops);
    for (int i = 0; i < kRainDrops; ++i) drops_[i].speed = speeds[i];
    return static_cast<long>(at);
  }

  int count = 0;

 private:
  struct Drop {
    uint32_t seed = 0;
    Path path;
    uint32_t clock = 0;
    int32_t speed = 1;
  };
  Drop drops_[kRainDrops];
  uint32_t last_drawing_ = 0;
};

// --- LookupRain ------------------------------------------------------------------

class LookupRainState final : public EffectState {
 public:
  LookupRainState() : EffectState(EffectType::kLookupRain, kEffectLookupRain) {}

  bool Prepare(const Picture& effect) {
    streak_ = NewPicture(1, 16, 0xFFFFFFFFu, 128);
    if (!streak_) return false;
    piece_ = SurfaceForPicture(streak_.get());
    if (!piece_) return false;
    // The streak is placed by the middle of the effect's picture, and its angle is drawn from the
    // sum of width and height, so it depends on nothing but the picture's size.
    piece_->x = effect.width / 2;
    piece_->y = effect.height / 2;
    piece_->geometry->angle_z = ParticleDraw(static_cast<uint32_t>(effect.width + effect.height), 360);
    return true;
  }

  int Step(SceneObject* o, uint32_t) override {
    Picture* p = ObjectPicture(*o);
    if (!p) return kEffectKeep;
    if (LessThanAfter(o->last_update, last_drawing_, 32)) return kEffectKeep;
    ClearPicture(p);
    last_drawing_ = o->last_update;
    // Rows beyond kGeometryRows are left out, as the projected geometry has spans for no more than
    // that.
    const int rows = std::min(p->height, kGeometryRows);
    ProjectGeometry(nullptr, piece_->geometry.get(), rows, piece_->x, piece_->y);
    FetchSpans(rows, p->rows.data(), p->width, *piece_->geometry, *streak_);
    InvalidateSceneObject(*o);
    return 1;
  }

 private:
  // Declared before piece_, which was made over this picture, so that it is destroyed after it.
  PicturePtr streak_;
  SurfacePtr piece_;
  uint32_t last_drawing_ = 0;
};

// --- Drop ------------------------------------------------------------------------

struct DropClass {
  // Scale in thousandths, copied to both scale_x and scale_y.
  int32_t size;
  int32_t speeds[3];
  // Paired with speeds by index: one draw picks both the base speed and how strongly the speed
  // variable acts on it.
  double weights[3];
};
constexpr DropClass kDropClasses[4] = {
    {1000, {4, 3, 4}, {1.0, 0.75, 1.0}},
    {400, {3, 2, 3}, {0.75, 0.5, 0.75}},
    {800, {1, 2, 2}, {0.3, 0.5, 0.5}},
    {200, {1, 1, 2}, {0.3, 0.3, 0.5}},
};

class DropState final : public EffectState {
 public:
  DropState() : EffectState(EffectType::kDrop, kEffectDrop) {}

  struct Particle {
    // Each particle has a surface of its own for position, angles and projection, while all of
    // them draw the one picture in particle_.
    SurfacePtr piece;
    uint32_t seed = 0;
    int size_class = 0;
    int32_t size = 1000;
    int32_t spin[3] = {};
    int32_t start_x = 0, start_y = 0;
    Path path;
    uint32_t clock = 0;
    int32_t speed = 1;
  };


  // The seven variables.
  void ReadVariables() {
    VariableValue image;
    // A value that is not a string is ignored, which leaves the name empty and the particles
    // transparent.
    if (FindVariable("$SYSTEM_effect_drop_image", &image) && image.IsString()) {
      CopyText(image_name_, sizeof image_name_, image.text);
    }
    const std::optional<double> density = NumberVariable("$SYSTEM_effect_drop_dencity");
    // Read as unsigned: negative counts are as large as can be.
    const double d = density ? std::trunc(*density) : 256.0;
    // A density of 40.9 gives 40 particles; 300 and -1 both give 256.
    count = (d < 0 || d >= 256) ? kDropParticles : static_cast<int>(d);
    speed_factor_ = NumberVariable("$SYSTEM_effect_drop_speed").value_or(0);
    swing = static_cast<int32_t>(std::trunc(NumberVariable("$SYSTEM_effect_drop_swing").value_or(0)));
    rotate_[0] = static_cast<int32_t>(std::trunc(NumberVariable("$SYSTEM_effect_drop_rotate_x").value_or(0)));
    rotate_[1] = static_cast<int32_t>(std::trunc(NumberVariable("$SYSTEM_effect_drop_rotate_y").value_or(0)));
    rotate_[2] = static_cast<int32_t>(std::trunc(NumberVariable("$SYSTEM_effect_drop_rotate_z").value_or(0)));
  }

  // The particle picture by name, else a transparent 64 x 64 one.
  static PicturePtr ParticlePicture(const char* name) {
    // A name that cannot be loaded is not an error: the effect runs with particles that do not
    // show. Null comes back only when even the blank picture cannot be made.
    PicturePtr p = *name ? LoadPicture(name) : nullptr;
    return p ? std::move(p) : NewPicture(64, 64, 0, 0);
  }

  // Needs ReadVariables first, as the seeds, spins, paths and speeds below are built from its
  // results. All 256 particles are prepared, since a loaded record may raise the count.
  bool Prepare(int width, int height) {
    particle_ = ParticlePicture(image_name_);
    if (!particle_) return false;
    for (Particle& p : particles_) {
      p.piece = SurfaceForPicture(particle_.get());
      if (!p.piece) return false;
    }
    // PreparePath reads these two, so they must be set before the loop.
    width_ = width;
    height_ = height;
    for (int i = 0; i < kDropParticles; ++i) {
      Particle& p = particles_[i];
      const Particle* prev = i > 0 ? &particles_[i - 1] : nullptr;
      // No time enters the seeds: they follow from the count and the picture's size alone. The
      // first is half the count, and later ones build on the previous particle's size and start
      // point, so that particle must be finished first.
      p.seed = i == 0 ? static_cast<uint32_t>(count >> 1)
                      : static_cast<uint32_t>(i) * static_cast<uint32_t>(prev->size + prev->start_x + prev->start_y + 1);
      p.size_class = ParticleDraw(p.seed, 4);
      p.size = kDropClasses[p.size_class].size;
      // Neighbouring particles turn at different rates: a variable of 3 gives 1, 2, 3, 1, 2 and so
      // on. Zero means no turning and must not reach the remainder.
      for (int a = 0; a < 3; ++a) p.spin[a] = rotate_[a] != 0 ? (i % rotate_[a]) + 1 : 0;
      PreparePath(&p);
      p.clock = 0;
      const DropClass& c = kDropClasses[p.size_class];
      const int which = ParticleDraw(p.seed, 3);
      // For the largest class with the middle speed, a speed variable of 10 gives 3 + trunc(10 *
      // 0.75) = 10.
      p.speed = c.speeds[which] + static_cast<int32_t>(std::trunc(speed_factor_ * c.weights[which]));
    }
    return true;
  }

  // A particle turning on for ever: an angle that would leave the int range
  // is taken back by whole turns first.
  static int32_t Turned(int32_t angle, int32_t spin) {
    int32_t sum;
    if (!__builtin_add_overflow(angle, spin, &sum)) return sum;
    // Whole turns do not change the picture. With angle 2147483640 and spin 10 the sum overflows,
    // and 120 + 10 = 130 is stored, the same direction.
    return angle % 360 + spin % 360;
  }

  // A new start point and path, as the start makes them.
  void PreparePath(Particle* p) {
    // The seed is only read, so calling this again with the same sizes gives the same start point.
    // LoadRecord depends on that when it rebuilds paths for a new swing or picture.
    p->start_x = ParticleDraw(p->seed, width_);
    p->start_y = -ParticleDraw(p->seed, height_ / 2);
    const int shift = ParticleDraw(p->seed, 128);
    const int end_x = p->seed % 2 == 0 ? p->start_x - shift : p->start_x + shift;
    // The path runs on for two picture heights below the bottom edge before the particle starts
    // over.
    const int t = height_ + 2 * particle_->height;
    if (swing == 0) {
      p->path.Fill(LinePath({p->start_x, p->start_y, 0}, {end_x, t, 0}));
      return;
    }
    const int lo = std::min(p->start_x, end_x), hi = std::max(p->start_x, end_x);
    const bool odd = p->seed % 2 == 1;
    // The inner points lie outside the span between start and end, so the particle first swings
    // against its drift and then past its end column. With start 100, end 140 and swing 30 they
    // are at x = 70 and x = 170; for an even seed with end 60 they are at 130 and 30.
    const int c1 = odd ? hi + swing : lo - swing;
    const int c2 = odd ? lo - swing : hi + swing;
    // Borrowed buffer: it keeps its capacity between particles, so swinging paths do not allocate
    // afresh each time.
    std::vector<int32_t>& flat = scratch_;
    flat.clear();
    // About one sample for each row of the fall, within the path's capacity.
    const int samples = std::clamp(t - p->start_y, 1, kPathPoints);
    // The inner points sit near a quarter and three quarters of t: for t = 800 that is 400 - 200 =
    // 200 and 400 + 200 = 600.
    SampleCubic({p->start_x, p->start_y, 0}, {c2, (t >> 1) - (t >> 2), 0}, {c1, (t >> 1) + (t >> 2), 0},
                {end_x, t, 0}, samples, 0, &flat);
    p->path.Fill(flat);
  }

  int Step(SceneObject* o, uint32_t now) override {
    Picture* pic = ObjectPicture(*o);
    if (!pic) return kEffectKeep;
    if (LessThanAfter(o->last_update, last_drawing_, kRedrawMs) || o->surface->alpha == 0) return kEffectKeep;
    last_drawing_ = o->last_update;
    const double factor = AnimationSpeedFactor();
    const uint32_t frame_ms = AnimationFrameMs();
    const int rows = std::min(pic->height, kGeometryRows);
    bool moved = false;
    for (int i = 0; i < count; ++i) {
      Particle& p = particles_[i];
      // The index must be below kPathPoints here. The reset at the end of this loop and the clock
      // check in LoadRecord see to that.
      const int k = static_cast<int>(p.clock >> 16);
      Surface& s = *p.piece;
      Geometry& g = *s.geometry;
      const int x = p.path.x[k], y = p.path.y[k];
      // A particle still on the same point is not projected again. Its spin waits as well, so it
      // turns once per new point and not once per painting.
      if (x != s.x || y != s.y || p.size != g.scale_x || p.size != g.scale_y) {
        s.x = x;
        s.y = y;
        g.scale_x = g.scale_y = p.size;
        g.angle_x = Turned(g.angle_x, p.spin[0]);
        g.angle_y = Turned(g.angle_y, p.spin[1]);
        g.angle_z = Turned(g.angle_z, p.spin[2]);
        ProjectGeometry(nullptr, &g, rows, x, y);
        moved = true;
      }
      p.clock = AdvanceClock(p.clock, now - o->last_update, factor, frame_ms, p.speed);
      // The bound is tested first, so that End is never asked about an index past the arrays. It
      // also restarts particles whose path is full and has no marker.
      if ((p.clock >> 16) >= static_cast<uint32_t>(kPathPoints) || p.path.End(static_cast<int>(p.clock >> 16))) p.clock = 0;
    }
    // Painting waits until all particles are projected, then starts from an empty picture and goes
    // in index order.
    ClearPicture(pic);
    for (int i = 0; i < count; ++i) FetchSpans(rows, pic->rows.data(), pic->width, *particles_[i].piece->geometry, *particle_);
    InvalidateSceneObject(*o);
    return moved ? 1 : kEffectKeep;
  }

  void Hook(SceneObject* o, int) override { CommonRelease(o); }  // the pieces and picture go with the state

  // The layout is count, swing, 256 speeds, 256 clocks and 256 spin triples, 5128 bytes in all,
  // then the name and four zero bytes. RecordLength walks the same layout, so the two must change
  // together.
  void SaveRecord(std::vector<uint8_t>* out) const override {
    PutInt32(out, count);
    PutInt32(out, swing);
    for (const Particle& p : particles_) PutInt32(out, p.speed);
    for (const Particle& p : particles_) PutInt32(out, static_cast<int32_t>(p.clock));
    for (const Particle& p : particles_) {
      for (int32_t s : p.spin) PutInt32(out, s);
    }
    out->insert(out->end(), image_name_, image_name_ + std::strlen(image_name_));
    for (int i = 0; i < 4; ++i) out->push_back(0);
  }

  long LoadRecord(SceneObject*, const uint8_t* data, size_t size) override {
    size_t at = 0;
    int32_t n, sw;
    if (!GetInt32(data, size, &at, &n) || !GetInt32(data, size, &at, &sw)) return -1;
    // The whole record is read and checked in locals before the first member is written, so a
    // return of -1 leaves the effect as it was.
    int32_t speeds[kDropParticles], clocks[kDropParticles], spins[kDropParticles][3];
    for (int32_t& v : speeds) {
      if (!GetInt32(data, size, &at, &v)) return -1;
    }
    for (int32_t& v : clocks) {
      if (!GetInt32(data, size, &at, &v)) return -1;
    }
    for (auto& triple : spins) {
      for (int32_t& v : triple) {
        if (!GetInt32(data, size, &at, &v)) return -1;
      }
    }
    // A clock stands on its path: one past it would be read as a point.
    for (const int32_t c : clocks)
      if ((static_cast<uint32_t>(c) >> 16) >= static_cast<uint32_t>(kPathPoints)) return -1;
    const uint8_t* name = data + at;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(name, 0, size - at));
    // The name ends at the first zero byte, and that byte counts as the first of the four that
    // must follow it.
    if (!end || size - (end - data) < 4 || std::memcmp(end, "\0\0\0\0", 4) != 0) return -1;
    const size_t name_length = static_cast<size_t>(end - name);
    // The particle picture is opened again: a record from elsewhere names
    // no file outside the game folder.
    if (name_length > 0 && !SavedGameNameSafe(std::string_view(reinterpret_cast<const char*>(name), name_length)))
      return -1;
    at += name_length + 4;
    count = std::clamp(n, 0, kDropParticles);
    swing = sw;
    for (int i = 0; i < kDropParticles; ++i) {
      particles_[i].speed = speeds[i];
      particles_[i].clock = static_cast<uint32_t>(clocks[i]);
      std::copy(spins[i], spins[i] + 3, particles_[i].spin);
    }
    char file[kSceneNameSize * 2 + 4] = {};
    // The zero-filled buffer's last byte is never copied over, so the name stays terminated.
    std::memcpy(file, name, std::min(name_length, sizeof file - 1));
    if (PicturePtr picture = *file ? LoadPicture(file) : nullptr) {
      // The surfaces are renewed while the old picture is still held; the assignment to particle_
      // then lets it go. When the load fails, the picture and name from the start stay in use.
      for (Particle& p : particles_) p.piece = SurfaceForPicture(picture.get());
      particle_ = std::move(picture);
      CopyText(image_name_, sizeof image_name_, file);
    }
    // Must come after the swing and the picture are in place, since both shape the path. The
    // loaded clocks stay as they are.
    for (int i = 0; i < count; ++i) PreparePath(&particles_[i]);
    return static_cast<long>(at);
  }

  int count = 0;
  int32_t swing = 0;

private:
  char image_name_[260] = {};
  double speed_factor_ = 0;
  int32_t rotate_[3] = {};
  int width_ = 0, height_ = 0;
  // Declared before particles_ so that on destruction the surfaces go before the picture they were
  // made over.
  PicturePtr particle_;
  Particle particles_[kDropParticles];
  std::vector<int32_t> scratch_;
  uint32_t last_drawing_ = 0;
};

// --- FloatBubble --------------------------------------------------------------------

// Bubbles rise from below the area to above it along straight paths, sway
// sideways as they go, and fade in near the bottom and out near the top.
// One surface draws them all: each bubble places, scales and fades it in
// turn, so that drawing allocates nothing.
class BubbleState final : public EffectState {
 public:
  BubbleState() : EffectState(EffectType::kFloatBubble, kEffectFloatBubble) {}

  void Prepare(const AreaRect& r) {
    area_ = r;
    static constexpr int32_t kSizes[4] = {1000, 600, 800, 200};
    static constexpr int32_t kSpeeds[4][3] = {{10, 9, 8}, {7, 6, 5}, {4, 3, 4}, {3, 2, 3}};
    for (int i = 0; i < kBubbles; ++i) {
      Bubble& b = bubbles_[i];
      // Fixed seeds, with no time in them. The draws below add 1 to 7 to the seed, so each value
      // of a bubble comes from a different one.
      b.seed = static_cast<uint32_t>(i) * 2654435761u + 17u;
      const int c = ParticleDraw(b.seed, 4);
      b.size = kSizes[c];
      b.speed = kSpeeds[c][ParticleDraw(b.seed + 1, 3)];
      // The lower limit of 1 keeps the draw's range from being empty when the area has no width.
      const int sx = r.left + ParticleDraw(b.seed + 2, std::max(r.width, 1));
      const int sy = r.top + r.height + 128;
      const int shift = ParticleDraw(b.seed + 3, 128);
      const int ex = r.left + ParticleDraw(b.seed + 4, std::max(r.width, 1));
      // With top 0 and height 600 a bubble rises from row 728 to somewhere between -64 and -127,
      // so it starts and ends outside the area.
      const int ey = r.top - 64 - ParticleDraw(b.seed + 5, 64);
      b.path.Fill(LinePath({sx + (b.seed % 2 ? shift : -shift), sy, 0}, {ex, ey, 0}));
      // Counts the points in use once, because Step needs the length to restart the bubble and
      // Compose needs it to tell how far along it is.
      b.points = 0;
      while (b.points < kPathPoints && !b.path.End(b.points)) ++b.points;
      // Bubbles start spread along their way, not all at the bottom.
      b.clock = static_cast<uint32_t>(ParticleDraw(b.seed + 6, std::max(b.points, 1))) << 16;
      b.sway_phase = ParticleDraw(b.seed + 7, 256);
    }
  }

  // Only moves the clocks and marks the area for redrawing; the bubbles themselves are drawn in
  // Compose.
  int Step(SceneObject* o, uint32_t now) override {
    if (!o->surface || o->surface->alpha == 0) return kEffectKeep;
    const double factor = AnimationSpeedFactor();
    const uint32_t frame_ms = AnimationFrameMs();
    for (Bubble& b : bubbles_) {
      b.clock = AdvanceClock(b.clock, now - o->last_update, factor, frame_ms, b.speed);
      if (static_cast<int>(b.clock >> 16) >= b.points) b.clock = 0;
    }
    InvalidateRect(area_.left, area_.top, area_.width, area_.height);
    return 1;
  }

  int Compose(SceneObject* o, const Mask* mask) override {
    Surface* s = o->surface;
    if (!s || !s->picture || !s->geometry) return 0;
    const double* sine = EffectSineTable();
    // Kept aside because the loop overwrites the surface's alpha for each bubble.
    const int alpha = s->alpha;
    const int w = s->picture->width, h = s->picture->height;
    for (const Bubble& b : bubbles_) {
      // Guards the divisions by points and the index points - 1 below.
      if (b.points <= 0) continue;
      const int k = std::min(static_cast<int>(b.clock >> 16), b.points - 1);
      // Sway: about a tenth of the bubble's width each way, three times
      // along the way.
      const int turn = (b.sway_phase + k * 768 / b.points) & 255;
      const int sway = static_cast<int>(sine[turn] * w * b.size * 0.0001 * 1.5);
      const double t = static_cast<double>(k) / b.points;
      // Rises over the first 15 percent of the way and falls over the last 35: both t = 0.075 and
      // t = 0.825 give 0.5, and the stretch between 0.15 and 0.65 gives 1.
      const double fade = std::min({1.0, t / 0.15, (1.0 - t) / 0.35});
      // Smaller bubbles are fainter: the size factor is 1 for size 1000 and 0.6 for size 200.
      const int a = static_cast<int>(alpha * std::max(fade, 0.0) * (0.5 + b.size * 0.0005));
      if (a <= 0) continue;
      Geometry& g = *s->geometry;
      g.scale_x = g.scale_y = b.size;
      const int x = b.path.x[k] + sway - w / 2, y = b.path.y[k] - h / 2;
      s->x = x;
      s->y = y;
      ProjectGeometry(nullptr, &g, kGeometryRows, x, y);
      s->alpha = std::min(a, 255);
      ComposeDefault(s, mask);
    }
    // Without this the next call would take the last bubble's alpha for the whole effect's, and
    // the effect would fade away.
    s->alpha = alpha;
    return 1;
  }

 private:
  struct Bubble {
    uint32_t seed = 0;
    int32_t size = 1000;
    int32_t speed = 1;
    Path path;
    int points = 0;
    uint32_t clock = 0;
    int sway_phase = 0;
  };
  AreaRect area_;
  Bubble bubbles_[kBubbles];
};

// Leaves the reason in start.why, so callers just return null. Rain and Drop ask for a height of 2
// because they draw from half the height; LookupRain asks for 1.
bool NeedsEffectSize(const EffectRequest& r, EffectStart& start, int min_height) {
  if (r.width <= 0 || r.height <= 0) {
    start.why = "the effect needs CreateEffect's width and height";
    return false;
  }
  if (r.height < min_height) {
    start.why = "the effect needs a height of at least 2";
    return false;
  }
  if (!DecodeSizeAllowed(r.width, r.height)) {
    start.why = "the effect's size is too large";
    return false;
  }
  return true;
}

}  // namespace

void BuildEffectTables() { Streak(); }

const uint32_t* RainStreakTable() { return Streak().pixels; }

std::unique_ptr<EffectState> StartRain(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (o->surface) return start.Refuse("Rain cannot start on an object that shows a picture");
  if (!NeedsEffectSize(r, start, 2)) return nullptr;
  auto state = std::make_unique<RainState>();
  state->Prepare(r.width, r.height);
  if (!GiveEffectPicture(o, r)) return start.Refuse("no memory for the effect's picture");
  // This name goes into the save record and is compared on loading, so it must match the one
  // RecordLength knows.
  CopyText(o->effect_data, sizeof o->effect_data, "Rain");
  return state;
}

std::unique_ptr<EffectState> StartLookupRain(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (o->surface) return start.Refuse("LookupRain cannot start on an object that shows a picture");
  if (!NeedsEffectSize(r, start, 1)) return nullptr;
  // The picture comes before the state here, because Prepare takes its measurements from it; a
  // later failure therefore has to undo it.
  if (!GiveEffectPicture(o, r)) return start.Refuse("no memory for the effect's picture");
  auto state = std::make_unique<LookupRainState>();
  if (!state->Prepare(*o->surface->picture)) {
    DestroySurface(&o->own_surface);
    // The plain pointer would otherwise still point at the destroyed surface.
    o->surface = nullptr;
    return start.Refuse("no memory for the streak");
  }
  return state;
}

std::unique_ptr<EffectState> StartDrop(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (o->surface) return start.Refuse("Drop cannot start on an object that shows a picture");
  if (!NeedsEffectSize(r, start, 2)) return nullptr;
  auto state = std::make_unique<DropState>();
  state->ReadVariables();
  // The particles are made before the picture, so a failure here leaves the object untouched.
  if (!state->Prepare(r.width, r.height)) return start.Refuse("no memory for the particles");
  if (!GiveEffectPicture(o, r)) return start.Refuse("no memory for the effect's picture");
  CopyText(o->effect_data, sizeof o->effect_data, "Drop");
  return state;
}

std::unique_ptr<EffectState> StartFloatBubble(SceneObject* o, EffectStart& start) {
  const EffectRequest& r = start.request;
  if (!r.area) return start.Refuse("FloatBubble needs CreateEffect's area");
  if (o->surface) return start.Refuse("FloatBubble cannot start on an object that shows a picture");
  PicturePtr bubble = LoadPicture(kBubblePicture);
  if (!bubble || !bubble->pixels) return start.Refuse("\"data/particle.png\" cannot be loaded");
  for (int i = 0; i < 8; ++i) BoxFilterPass(bubble.get());
  SurfacePtr surface = SurfaceForPicture(bubble.get());
  if (!surface) return start.Refuse("no memory for the bubble");
  // The picture moves into the surface that already refers to it, so the two live and die
  // together. Its address does not change.
  surface->owned_picture = std::move(bubble);
  surface->clip = &r.area->bytes4;
  auto state = std::make_unique<BubbleState>();
  state->Prepare(r.area->screen);
  o->own_surface = std::move(surface);
  o->surface = o->own_surface.get();
  ProjectObject(o);
  // Directs composing to the effect, since one surface has to appear once per bubble and the
  // default routine draws it once.
  o->compose = ComposeRoutine::kEffect;
  return state;
}

// What tests look at.
int RainDropCountForTest(const SceneObject& o) {
  // The cast gives null both for no state and for a state of another effect, and either is
  // reported as -1.
  auto* s = dynamic_cast<const RainState*>(StateOf(o));
  return s ? s->count : -1;
}
int DropParticleCountForTest(const SceneObject& o) {
  auto* s = dynamic_cast<const DropState*>(StateOf(o));
  return s ? s->count : -1;
}

}  // namespace vm
