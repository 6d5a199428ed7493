// The common walk of every span routine: clip to the drawing area and the
// dirty rectangle, follow the span table row by row, fetch the picture
// pixels (nearest or bilinear) and hand them to the blend kernels of the
// active instruction set. Also masks, transitions, tones and glyphs.
#include "render/compose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "render/compose_kernels.h"
#include "render/frame.h"
#include "render/pixel_ops.h"

namespace vm {
namespace {

using kernels::BlendOp;
using kernels::Kernels;

// Pixels fetched per kernel call. Even, so that the pairs of the opaque
// and masked routines keep counting from where the row's pairs begin.
constexpr int kChunk = 256;
static_assert(kChunk % 2 == 0);

constexpr int kGlyphFullLevel = 57;  // coverage from here on is drawn solid

struct Tables {
  uint8_t product[256][256];
  double sine[256];
  double cosine[256];
  Tables() {
    for (int i = 0; i < 256; ++i) {
      for (int k = 0; k < 256; ++k) product[i][k] = static_cast<uint8_t>((i * k) >> 8);
      sine[i] = std::sin(i * 2.0 * std::numbers::pi / 256);
      cosine[i] = std::cos(i * 2.0 * std::numbers::pi / 256);
    }
  }
};

const Tables& CompositingTables() {
  static const Tables tables;
  return tables;
}

using Kind = ComposeKind;

// The frame rectangle a routine may touch, in pixels; right and bottom
// excluded.
struct Clip {
  int left = 0, right = 0, top = 0, bottom = 0;
};

Clip ClipFor(const ClipRect* area_rect, const DirtyRect& dirty) {
  const ClipRect& area = area_rect != nullptr ? *area_rect : kScreenClip;
  // The area counts columns in bytes; the dirty rectangle is inclusive.
  const int64_t left_bytes = std::max<int64_t>(area.left, int64_t{dirty.left} * 4);
  const int64_t right_bytes =
      std::min<int64_t>(int64_t{area.left} + std::max(area.width, 0), int64_t{dirty.right} * 4 + 4);
  const int64_t top = std::max<int64_t>(area.top, dirty.top);
  const int64_t bottom = std::min<int64_t>(int64_t{area.top} + std::max(area.height, 0), int64_t{dirty.bottom} + 1);
  Clip clip;
  clip.left = static_cast<int>(std::clamp<int64_t>(left_bytes, 0, kFrameWidth * 4) / 4);
  clip.right = static_cast<int>(std::clamp<int64_t>(right_bytes, 0, kFrameWidth * 4) / 4);
  clip.top = static_cast<int>(std::clamp<int64_t>(top, 0, kFrameHeight));
  clip.bottom = static_cast<int>(std::clamp<int64_t>(bottom, 0, kFrameHeight));
  return clip;
}

// One screen row's stretch of a span, after clipping.
struct Run {
  int x = 0, count = 0;
  int64_t u = 0, v = 0, du = 0, dv = 0;
};

// The span table's rows as plain arrays, for the row loop of a draw: a
// projection lays out all six tables over the same rows, which then cost an
// index each instead of a range check per table and row.
struct SpanRows {
  int first = 0, end = 0;
  const EdgeEntry* edges = nullptr;
  const int32_t *length = nullptr, *u = nullptr, *v = nullptr, *du = nullptr, *dv = nullptr;

  // False when the tables cover different rows (the caller then reads them
  // row by row through the geometry).
  static bool Of(const Geometry& g, SpanRows* out) {
    const int first = g.span_length.First(), end = g.span_length.End();
    const auto same = [first, end](const auto& t) { return t.First() == first && t.End() == end; };
    if (!same(g.edges) || !same(g.span_u) || !same(g.span_v) || !same(g.step_u) || !same(g.step_v)) return false;
    Geometry& m = const_cast<Geometry&>(g);  // Rows() is the writable view; nothing is written here
    *out = SpanRows{first, end, m.edges.Rows(), m.span_length.Rows(), m.span_u.Rows(),
                    m.span_v.Rows(), m.step_u.Rows(), m.step_v.Rows()};
    return true;
  }
};

// The span of a screen row read from the arrays (row inside first .. end - 1)
// or through the geometry's tables, which read rows they lack as empty.
struct RowSpan {
  int left, right, length;
  int64_t u, v, du, dv;
};
[[gnu::always_inline]] inline RowSpan SpanAt(const SpanRows& r, int row) {
  const int i = row - r.first;
  return RowSpan{r.edges[i].left, r.edges[i].right, r.length[i], r.u[i], r.v[i], r.du[i], r.dv[i]};
}
[[gnu::always_inline]] inline RowSpan SpanAt(const Geometry& g, int row) {
  const EdgeEntry& e = g.edges[row];
  return RowSpan{e.left, e.right, g.span_length[row], g.span_u[row], g.span_v[row], g.step_u[row], g.step_v[row]};
}

[[gnu::always_inline]] inline bool ClipRun(const RowSpan& e, int clip_left, int clip_right, Run* run) {
  if (e.left >= kFrameWidth || e.right < 0 || e.length == 0) return false;
  run->du = e.du;
  run->dv = e.dv;
  int64_t u = e.u, v = e.v;
  int x = e.left;
  if (x < 0) {
    u += run->du * -x;
    v += run->dv * -x;
    x = 0;
  }
  const int end = std::min<int>(e.right, clip_right);
  if (x < clip_left) {
    u += run->du * (clip_left - x);
    v += run->dv * (clip_left - x);
    x = clip_left;
  }
  if (x >= end) return false;
  // Picture coordinates are 16.16 words, and wrap like them.
  run->u = static_cast<int32_t>(u);
  run->v = static_cast<int32_t>(v);
  run->x = x;
  run->count = end - x;
  return true;
}

// True when every sample of `count` pixels from (u, v) lies inside the
// picture, the bilinear neighbours included.
bool SamplesInside(const Picture& p, bool smooth, int64_t u, int64_t v, int64_t du, int64_t dv, int count) {
  const int64_t u_end = u + du * (count - 1), v_end = v + dv * (count - 1);
  const int64_t column_min = std::min(u, u_end) >> 16, column_max = std::max(u, u_end) >> 16;
  const int64_t row_min = std::min(v, v_end) >> 16, row_max = std::max(v, v_end) >> 16;
  return column_min >= 0 && column_max < p.buffer_width && row_min >= 0 &&
         row_max + (smooth ? 1 : 0) < static_cast<int64_t>(p.rows.size());
}

// A picture pixel read the way the buffer lies in memory: a column one past
// the row's end is the next row's first pixel; anything outside the buffer
// reads as transparent black.
uint32_t CheckedPixel(const Picture& p, int64_t column, int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(p.rows.size()) || column < 0 || column > p.buffer_width) return 0;
  return p.rows[row][column];
}

// Fetches that no kernel covers: rows with a vertical step, and runs that
// leave the picture (only a caller's bad picture points make those).
void FetchPerPixel(const Picture& p, bool smooth, bool checked, int64_t u, int64_t v, int64_t du, int64_t dv,
                   int count, uint32_t* out) {
  for (int i = 0; i < count; ++i, u += du, v += dv) {
    const int64_t c = u >> 16, r = v >> 16;
    if (!smooth) {
      out[i] = checked ? CheckedPixel(p, c, r) : p.rows[r][c];
      continue;
    }
    const int fx = static_cast<int>((u >> 8) & 0xFF), fy = static_cast<int>((v >> 8) & 0xFF);
    if (checked) {
      out[i] = kernels::PxBilinear(CheckedPixel(p, c, r), CheckedPixel(p, c + 1, r), CheckedPixel(p, c, r + 1),
                                   CheckedPixel(p, c + 1, r + 1), fx, fy);
    } else {
      const uint32_t* row0 = p.rows[r];
      const uint32_t* row1 = p.rows[r + 1];
      out[i] = kernels::PxBilinear(row0[c], row0[c + 1], row1[c], row1[c + 1], fx, fy);
    }
  }
}

// Source pixels for count destination pixels: either a pointer straight
// into the picture (unscaled rows) or `out`, which holds count pixels.
const uint32_t* Fetch(const Kernels& k, const Picture& p, bool smooth, int64_t u, int64_t v, int64_t du,
                      int64_t dv, int count, uint32_t* out) {
  if (!SamplesInside(p, smooth, u, v, du, dv, count)) {
    FetchPerPixel(p, smooth, true, u, v, du, dv, count, out);
    return out;
  }
  if (dv != 0) {
    // The kernels address rows as base + row * pitch, which the row table
    // keeps for the picture's own rows; the table's later entries (reached
    // by smoothing below the last row) point elsewhere.
    const int64_t v_end = v + dv * (count - 1);
    const int64_t lowest = (std::max(v, v_end) >> 16) + (smooth ? 1 : 0);
    const uint32_t* base = p.rows[0];
    const int64_t last = p.buffer_height - 1;
    if (lowest < p.buffer_height && p.rows[lowest] == base + lowest * p.buffer_width) {
      (smooth ? k.fetch_bilinear_stepped : k.fetch_nearest_stepped)(
          out, base, p.buffer_width, static_cast<int32_t>(u), static_cast<int32_t>(v), static_cast<int32_t>(du),
          static_cast<int32_t>(dv), count);
      return out;
    }
    if (smooth && lowest == p.buffer_height && p.rows[last] == base + last * p.buffer_width &&
        p.rows[last + 1] == base + (last + 2) * p.buffer_width) {
      // A turned picture's rows cross its last row, whose lower neighbour
      // is the table's entry below it. The rows only climb or only fall, so
      // the samples on the last row are one end of the run: the kernel takes
      // the rest as usual and those with the last row as its row 0 and that
      // entry as its row 1.
      const int64_t edge = last << 16;  // the last row's first position
      int64_t above;                    // samples above the last row
      if (dv > 0) {
        above = v >= edge ? 0 : std::min<int64_t>(count, (edge - v + dv - 1) / dv);
      } else {
        above = v < edge ? count : std::max<int64_t>(0, count - ((v - edge) / -dv + 1));
      }
      const int64_t first_on_last = dv > 0 ? above : 0;  // where the last row's samples begin
      const int64_t on_last = count - above;
      const int64_t first_above = dv > 0 ? 0 : on_last;
      if (above > 0) {
        k.fetch_bilinear_stepped(out + first_above, base, p.buffer_width, static_cast<int32_t>(u + du * first_above),
                                 static_cast<int32_t>(v + dv * first_above), static_cast<int32_t>(du),
                                 static_cast<int32_t>(dv), static_cast<int>(above));
      }
      if (on_last > 0) {
        const uint32_t* row0 = p.rows[last];
        k.fetch_bilinear_stepped(out + first_on_last, row0, 2 * p.buffer_width,
                                 static_cast<int32_t>(u + du * first_on_last),
                                 static_cast<int32_t>(v + dv * first_on_last - edge), static_cast<int32_t>(du),
                                 static_cast<int32_t>(dv), static_cast<int>(on_last));
      }
      return out;
    }
    FetchPerPixel(p, smooth, false, u, v, du, dv, count, out);
    return out;
  }
  const uint32_t* row = p.rows[v >> 16];
  if (smooth) {
    k.fetch_bilinear(out, row, p.rows[(v >> 16) + 1], static_cast<int32_t>(u), static_cast<int32_t>(du),
                     static_cast<int>((v >> 8) & 0xFF), count);
    return out;
  }
  if (du == kFixedOne) return row + (u >> 16);
  k.fetch_nearest(out, row, static_cast<int32_t>(u), static_cast<int32_t>(du), count);
  return out;
}

// Everything a span routine keeps for the rows it draws.
struct Walk {
  const Kernels* k = nullptr;
  const Picture* picture = nullptr;
  BlendOp op = kernels::kNormal;
  Kind kind = Kind::kOpaque;
  bool smooth = false;
  bool source_alpha = false;
  bool fill = false;  // a colour picture drawn with its first pixel
  int alpha = 255;
  const Mask* mask = nullptr;
  const TransitionState* transition = nullptr;
  uint32_t fill_row[kChunk];
  uint32_t scratch[kChunk];
  uint8_t weights[kChunk];
};

int RuleValue(const TransitionState& t, int x, int y) {
  if (t.rule == nullptr) return 0;
  const int rx = x - t.rule_left, ry = y - t.rule_top;
  if (rx < 0 || ry < 0 || rx >= t.rule_width || ry >= t.rule_height) return 0;
  return t.rule[static_cast<size_t>(ry) * t.rule_width + rx];
}

void Blend(Walk& w, uint32_t* dst, const uint32_t* src, int count, int x, int y) {
  const Kernels& k = *w.k;
  const uint32_t* mask_row = w.mask != nullptr ? w.mask->Row(y) + x : nullptr;
  switch (w.kind) {
    case Kind::kTransition: {
      const auto& p = CompositingTables().product;
      for (int i = 0; i < count; ++i) {
        int weight = p[w.alpha][w.transition->table[RuleValue(*w.transition, x + i, y)]];
        if (mask_row != nullptr) weight = p[mask_row[i] & 0xFF][weight];
        const int a = w.source_alpha ? static_cast<int>(src[i] >> 24) : 255;
        w.weights[i] = p[a][weight];
      }
      k.weighted[w.op](dst, src, w.weights, count);
      return;
    }
    case Kind::kOpaque:
      if (mask_row != nullptr) {
        k.masked[w.op](dst, src, mask_row, count, -1, w.source_alpha);
      } else if (w.source_alpha) {
        k.opaque[w.op](dst, src, count);
      } else {
        k.whole[w.op](dst, src, count);
      }
      return;
    case Kind::kTranslucent:
      if (mask_row != nullptr) {
        k.masked[w.op](dst, src, mask_row, count, w.alpha, w.source_alpha);
      } else {
        k.translucent[w.op](dst, src, count, w.alpha, w.source_alpha);
      }
      return;
  }
}

void DrawRun(Walk& w, uint32_t* dst, const Run& run, int y) {
  if (w.fill && w.kind == Kind::kOpaque && w.mask == nullptr) {
    w.k->fill(dst, w.fill_row[0], run.count);
    return;
  }
  const Picture& p = *w.picture;
  const bool direct = !w.fill && !w.smooth && run.dv == 0 && run.du == kFixedOne;
  int64_t u = run.u, v = run.v;
  for (int done = 0; done < run.count;) {
    int n = run.count - done;
    // Transitions build their weights per pixel in a chunk-sized buffer.
    if (!(direct && SamplesInside(p, false, u, v, run.du, 0, n)) || w.kind == Kind::kTransition) n = std::min(n, kChunk);
    const uint32_t* src =
        w.fill ? w.fill_row : Fetch(*w.k, p, w.smooth, u, v, run.du, run.dv, n, w.scratch);
    Blend(w, dst + done, src, n, run.x + done, y);
    done += n;
    u += run.du * n;
    v += run.dv * n;
  }
}

// The pairs of the opaque and masked kernels count from the first pixel a
// row draws when the whole screen is redrawn, whatever part of it is dirty
// now: a pixel's shortcut then depends on its partner alone, so a redraw of
// any rectangle gives the pixels of a full one. A run cut by the dirty
// rectangle between the two pixels of a pair draws its pixel of that pair
// here, with the partner fetched and blended into a copy only.
void DrawCutPairs(Walk& w, const FrameView& frame, int y, int pair_origin, int pair_end, Run* run) {
  auto draw_one = [&](int x, int partner, int64_t u, int64_t v) {
    const int first = std::min(x, partner);
    const int64_t u0 = partner < x ? u - run->du : u, v0 = partner < x ? v - run->dv : v;
    uint32_t* dst = frame.pixels + static_cast<size_t>(y) * frame.stride;
    uint32_t pair[2] = {dst[first], dst[first + 1]};
    uint32_t fetched[2];
    const uint32_t* src =
        w.fill ? w.fill_row : Fetch(*w.k, *w.picture, w.smooth, u0, v0, run->du, run->dv, 2, fetched);
    Blend(w, pair, src, 2, first, y);
    dst[x] = pair[x - first];
  };
  if ((run->x - pair_origin) % 2 != 0) {
    draw_one(run->x, run->x - 1, run->u, run->v);
    run->u += run->du;
    run->v += run->dv;
    ++run->x;
    --run->count;
  }
  const int end = run->x + run->count;
  if (run->count > 0 && (end - pair_origin) % 2 != 0 && end < pair_end) {
    draw_one(end - 1, end, run->u + run->du * (run->count - 1), run->v + run->dv * (run->count - 1));
    --run->count;
  }
}

}  // namespace

// What each pixel adds (or takes away) in the additive and subtractive
// routines of an opaque object with source alpha: the pixel whole when it and
// its pair partner are both opaque, else every channel times its alpha >> 8,
// as the kernels work it out at each draw. Pairs start at the even or at the
// odd buffer offsets (the offset of a call's first pixel decides), one table
// each. `first` and `end` bound each buffer row's columns that add anything.
struct AddedPixels {
  PixelBuffer values;
  std::vector<int32_t> first, end;
};

namespace {

std::mutex g_added_mutex;  // the tables of every picture

std::shared_ptr<const AddedPixels> BuildAddedPixels(const Picture& p, int phase) {
  auto t = std::make_shared<AddedPixels>();
  const size_t width = static_cast<size_t>(p.buffer_width), total = width * static_cast<size_t>(p.buffer_height);
  if (total == 0 || !t->values.Allocate(total)) return nullptr;
  t->first.assign(static_cast<size_t>(p.buffer_height), 0);
  t->end.assign(static_cast<size_t>(p.buffer_height), 0);
  uint32_t* v = t->values.data();
  for (size_t o = 0; o < total; ++o) {
    const uint32_t s = p.pixels[o], a = s >> 24;
    // A partner outside the buffer never shares a call with the pixel.
    const bool starts_pair = (o & 1) == static_cast<size_t>(phase);
    const bool has_partner = starts_pair ? o + 1 < total : o > 0;
    const uint32_t partner = has_partner ? p.pixels[starts_pair ? o + 1 : o - 1] : 0;
    if (a == 255 && partner >> 24 == 255) {
      v[o] = s;
      continue;
    }
    uint32_t r = 0;
    for (int c = 0; c < 32; c += 8) r |= (((s >> c) & 0xFF) * a >> 8) << c;
    v[o] = r;
  }
  for (size_t y = 0; y < static_cast<size_t>(p.buffer_height); ++y) {
    const uint32_t* row = v + y * width;
    size_t first = 0, end = width;
    while (first < end && row[first] == 0) ++first;
    while (end > first && row[end - 1] == 0) --end;
    t->first[y] = static_cast<int32_t>(first);
    t->end[y] = static_cast<int32_t>(end);
  }
  return t;
}

// The additive or subtractive opaque routine over [src, src + count) of a
// picture whose pixels never change, from its table: the frame takes the
// precomputed values saturated in, and only where a row has any. False when
// the picture has no such table (the caller runs the kernel).
[[gnu::noinline]] bool ComposeFromTable(const Kernels& k, BlendOp op, const Picture& p, uint32_t* dst,
                                        const uint32_t* src, int count) {
  if (!p.shared_source || p.pixels != p.shared_source->pixels || p.buffer_width <= 0) return false;
  const Picture& master = *p.shared_source;
  if (master.buffer_width != p.buffer_width || src < master.pixels) return false;
  const ptrdiff_t o0 = src - master.pixels;
  const int phase = static_cast<int>(o0 & 1);
  std::shared_ptr<const AddedPixels> table;
  {
    std::lock_guard<std::mutex> lock(g_added_mutex);
    std::shared_ptr<const AddedPixels>& slot = master.added[phase];
    if (!slot) slot = BuildAddedPixels(master, phase);
    table = slot;
  }
  if (!table) return false;
  const ptrdiff_t width = master.buffer_width;
  const ptrdiff_t paired_end = o0 + (count & ~1);
  if (paired_end > width * master.buffer_height) return false;
  for (ptrdiff_t o = o0; o < paired_end;) {
    const ptrdiff_t y = o / width, x = o % width;
    const ptrdiff_t row_end = std::min(paired_end, (y + 1) * width);
    const ptrdiff_t from = std::max<ptrdiff_t>(x, table->first[static_cast<size_t>(y)]);
    const ptrdiff_t to = std::min<ptrdiff_t>(x + (row_end - o), table->end[static_cast<size_t>(y)]);
    if (from < to) {
      k.whole[op](dst + (o - o0) + (from - x), table->values.data() + y * width + from, static_cast<int>(to - from));
    }
    o = row_end;
  }
  // An odd last pixel is weighed alone, as the kernel does.
  if (count & 1) k.opaque[op](dst + count - 1, src + count - 1, 1);
  return true;
}

int DrawSurface(Surface* s, const Mask* mask, const TransitionState* transition, BlendOp op, Kind kind,
                bool smooth) {
  if (s == nullptr || s->picture == nullptr || !s->geometry || s->picture->pixels == nullptr) return 0;
  if (kind == Kind::kTransition && transition == nullptr) return 0;
  if (mask != nullptr && !mask->buffer) mask = nullptr;
  Walk w;
  w.k = &kernels::ActiveKernels();
  w.picture = s->picture;
  w.op = op;
  w.kind = kind;
  w.smooth = smooth;
  w.source_alpha = s->picture->HasOwnAlpha();
  w.fill = op == kernels::kNormal && !smooth && s->picture->format == kFormatColour;
  w.alpha = std::clamp(s->alpha, 0, 255);
  w.mask = mask;
  w.transition = transition;
  if (w.fill) std::fill(std::begin(w.fill_row), std::end(w.fill_row), s->picture->pixels[0]);

  MarkFrameBegun();
  FrameView frame = AcquireFrame();
  const Clip clip = ClipFor(s->clip, GetDirtyRect());
  const Clip whole = ClipFor(s->clip, DirtyRect{0, 0, kFrameWidth - 1, kFrameHeight - 1});
  const Geometry& g = *s->geometry;
  const bool paired = (kind == Kind::kOpaque && (w.source_alpha || mask != nullptr) && !(w.fill && mask == nullptr)) ||
                      (kind == Kind::kTranslucent && mask != nullptr);
  // Unscaled rows drawn without a mask are the bulk of most scenes: they go
  // straight to the kernel with a pointer into the picture, and rows that
  // continue each other in both the picture and the frame (a full-width
  // picture) are joined into one call. Joining keeps the pairs of the opaque
  // kernel in step as long as every joined row has an even length.
  const bool straight_rows = !w.fill && !smooth && kind != Kind::kTransition && mask == nullptr;
  const bool pairs_matter = kind == Kind::kOpaque && w.source_alpha;
  const bool from_table = pairs_matter && op != kernels::kNormal && w.picture->SharesPixels();
  uint32_t* pending_dst = nullptr;
  const uint32_t* pending_src = nullptr;
  int pending = 0;
  auto flush = [&] {
    if (pending == 0) return;
    if (kind == Kind::kTranslucent) {
      w.k->translucent[op](pending_dst, pending_src, pending, w.alpha, w.source_alpha);
    } else if (from_table && ComposeFromTable(*w.k, op, *w.picture, pending_dst, pending_src, pending)) {
      // done from the table
    } else {
      (w.source_alpha ? w.k->opaque[op] : w.k->whole[op])(pending_dst, pending_src, pending);
    }
    pending = 0;
  };
  // Only a clip narrower than the whole area can cut a row's pairs.
  const bool cuts_pairs = paired && (clip.left != whole.left || clip.right != whole.right);
  const Picture& picture = *w.picture;
  const int64_t picture_rows = static_cast<int64_t>(picture.rows.size());
  auto draw_rows = [&](const auto& spans, int first_row, int end_row) {
    for (int y = first_row; y < end_row; ++y) {
      const RowSpan span = SpanAt(spans, y);
      Run run;
      if (!ClipRun(span, clip.left, clip.right, &run)) continue;
      // A run the clip did not shorten has the pairs of a full redraw.
      if (cuts_pairs && (std::max<int>(span.left, 0) < clip.left || span.right > clip.right)) {
        Run full;
        if (ClipRun(span, whole.left, whole.right, &full)) {
          DrawCutPairs(w, frame, y, full.x, full.x + full.count, &run);
          if (run.count == 0) continue;
        }
      }
      uint32_t* dst = frame.pixels + static_cast<size_t>(y) * frame.stride + run.x;
      if (straight_rows && run.du == kFixedOne && run.dv == 0) {
        const int64_t column = run.u >> 16, last_column = (run.u + int64_t{kFixedOne} * (run.count - 1)) >> 16;
        const int64_t row = run.v >> 16;
        if (column >= 0 && last_column < picture.buffer_width && row >= 0 && row < picture_rows) {
          const uint32_t* src = picture.rows[static_cast<size_t>(row)] + column;
          if (pending != 0 && dst == pending_dst + pending && src == pending_src + pending &&
              !(pairs_matter && pending % 2 != 0)) {
            pending += run.count;
            continue;
          }
          flush();
          pending_dst = dst;
          pending_src = src;
          pending = run.count;
          continue;
        }
      }
      flush();
      DrawRun(w, dst, run, y);
    }
  };
  SpanRows spans;
  if (SpanRows::Of(g, &spans)) {
    draw_rows(spans, std::max(clip.top, spans.first), std::min(clip.bottom, spans.end));
  } else {
    draw_rows(g, std::max(clip.top, g.FirstRow()), std::min(clip.bottom, g.EndRow()));
  }
  flush();
  ReleaseFrame();
  return 1;
}

int Dispatch(Surface* s, SpanRoutine opaque, SpanRoutine translucent, const Mask* mask) {
  const int alpha = std::clamp(s->alpha, 0, 255);
  if (alpha == 0) return 0;
  SpanRoutine routine = alpha == 255 ? opaque : translucent;
  return routine != nullptr ? routine(s, mask, nullptr) : 0;
}

constexpr uint32_t kModeMask = 0xFFF;

}  // namespace

std::unique_ptr<Mask> NewMask() {
  auto mask = std::make_unique<Mask>();
  if (!mask->buffer.Allocate(static_cast<size_t>(kFrameWidth) * kFrameHeight)) return nullptr;
  return mask;
}

namespace {

template <Kind K, BlendOp Op, bool Smooth>
int ComposeWith(Surface* s, const Mask* m, const TransitionState* t) {
  return DrawSurface(s, m, K == Kind::kTransition ? t : nullptr, Op, K, Smooth);
}

// By kind, then operation, then smoothing; the smoothed additive and
// subtractive entries are the plain ones (those modes drop the bit).
template <Kind K>
constexpr SpanRoutine kRoutinesOf[3][2] = {
    {ComposeWith<K, kernels::kNormal, false>, ComposeWith<K, kernels::kNormal, true>},
    {ComposeWith<K, kernels::kAdditive, false>, ComposeWith<K, kernels::kAdditive, false>},
    {ComposeWith<K, kernels::kSubtractive, false>, ComposeWith<K, kernels::kSubtractive, false>},
};

}  // namespace

SpanRoutine CompositingRoutine(ComposeKind kind, ComposeOperation operation, bool smoothing) {
  const int op = static_cast<int>(operation), smooth = smoothing ? 1 : 0;
  switch (kind) {
    case Kind::kOpaque: return kRoutinesOf<Kind::kOpaque>[op][smooth];
    case Kind::kTranslucent: return kRoutinesOf<Kind::kTranslucent>[op][smooth];
    case Kind::kTransition: return kRoutinesOf<Kind::kTransition>[op][smooth];
  }
  return nullptr;
}

namespace {

void FillSlots(Surface* s, ComposeOperation operation, bool smoothing) {
  s->opaque = CompositingRoutine(Kind::kOpaque, operation, smoothing);
  s->translucent = CompositingRoutine(Kind::kTranslucent, operation, smoothing);
  s->transition = CompositingRoutine(Kind::kTransition, operation, smoothing);
}

}  // namespace

int SelectCompositing(Surface* s, uint32_t mode) {
  if (s == nullptr) return 0;
  const uint32_t requested = mode & kModeMask;
  if (requested == kModeAdditive) {
    s->mode = kModeAdditive;
    FillSlots(s, ComposeOperation::kAdditive, false);
  } else if (requested == kModeSubtractive) {
    s->mode = kModeSubtractive;
    FillSlots(s, ComposeOperation::kSubtractive, false);
  } else if (requested == kModeNormal && (s->mode & kModeSmoothing) != 0) {
    s->mode = kModeSmoothNormal;
    FillSlots(s, ComposeOperation::kNormal, true);
  } else {
    s->mode = kModeNormal;
    FillSlots(s, ComposeOperation::kNormal, false);
  }
  return 1;
}

int ComposeDefault(Surface* s, const Mask* mask) {
  if (s == nullptr) return 0;
  return Dispatch(s, s->opaque, s->translucent, mask);
}

int ComposeTransition(Surface* s, const Mask* mask, const TransitionState* transition) {
  if (s == nullptr || std::clamp(s->alpha, 0, 255) == 0 || s->transition == nullptr) return 0;
  return s->transition(s, mask, transition);
}

void BuildTransitionTable(uint8_t table[256], int from, int to, int progress, int vague) {
  from = std::clamp(from, 0, 255);
  const double softness = vague == 0 ? HUGE_VAL : 255.0 / vague;
  int index;
  double h;
  if (from < to) {
    for (int i = from; i <= from + progress && i <= 255; ++i) table[i] = 255;
    index = from + progress + 1;
    h = progress + from + 1;
  } else {
    for (int i = from; i >= from - progress && i >= 0; --i) table[i] = 0;
    index = from - progress - 1;
    h = from - progress - 1;
    if (h == 0) h = 1;
  }
  if (index < 0) return;
  const double step = (255.0 / h) * softness;
  for (double level = 255.0; index <= 255 && level >= 0; ++index, level -= step) {
    table[index] = static_cast<uint8_t>(std::min(level, 255.0));
  }
  // The ramp's old tail goes back to 0.
  for (; index <= 255 && table[index] != 0; ++index) table[index] = 0;
}

void FetchSpans(int rows, uint32_t* const* destination_rows, int row_width, const Geometry& g,
                const Picture& picture) {
  if (destination_rows == nullptr || picture.pixels == nullptr) return;
  const Kernels& k = kernels::ActiveKernels();
  rows = std::clamp(rows, 0, kGeometryRows);
  for (int y = std::max(g.FirstRow(), 0); y < std::min(rows, g.EndRow()); ++y) {
    const EdgeEntry& e = g.edges[y];
    if (e.left >= row_width || e.right < 0 || g.span_length[y] == 0) continue;
    int64_t u = g.span_u[y], v = g.span_v[y];
    const int64_t du = g.step_u[y], dv = g.step_v[y];
    int x = e.left;
    if (x < 0) {
      u += du * -x;
      v += dv * -x;
      x = 0;
    }
    const int end = std::min<int>(e.right, row_width);
    if (x >= end) continue;
    uint32_t* out = destination_rows[y] + x;
    const uint32_t* src = Fetch(k, picture, false, static_cast<int32_t>(u), static_cast<int32_t>(v), du, dv,
                                end - x, out);
    if (src != out) std::memcpy(out, src, static_cast<size_t>(end - x) * 4);
  }
}

int ComposeChildren(Surface* parent, const Mask* mask, std::span<Surface* const> children) {
  if (parent == nullptr) return 1;
  for (Surface* child : children) {
    if (child == nullptr) continue;
    child->alpha = parent->alpha;
    ComposeDefault(child, mask);
  }
  return 1;
}

int ComposeChildren300(Surface* parent, const Mask* mask, Surface* const (&children)[kSplitPieces]) {
  return ComposeChildren(parent, mask, children);
}

int ComposeChildren2048(Surface* parent, const Mask* mask, Surface* const (&children)[kTurnOverTiles]) {
  return ComposeChildren(parent, mask, children);
}

int ApplyTone(Picture* picture, Tone tone) {
  if (picture == nullptr || picture->pixels == nullptr) return 0;
  int index = kernels::kToneGrey;
  switch (tone) {
    case Tone::kGrey: index = kernels::kToneGrey; break;
    case Tone::kWarm: index = kernels::kToneWarm; break;
    case Tone::kCool: index = kernels::kToneCool; break;
    case Tone::kNegative: index = kernels::kToneNegative; break;
  }
  kernels::ActiveKernels().tone[index](picture->pixels,
                                       static_cast<size_t>(picture->buffer_width) * picture->buffer_height);
  return 1;
}

void BuildMaskBuffer(Mask* mask, const Mask* enclosing) {
  if (mask == nullptr || mask->active == 0 || !mask->buffer) return;
  const Kernels& k = kernels::ActiveKernels();
  const size_t pixels = static_cast<size_t>(kFrameWidth) * kFrameHeight;
  if (enclosing != nullptr && !enclosing->buffer) enclosing = nullptr;
  if (enclosing != nullptr) {
    std::memcpy(mask->buffer.data(), enclosing->buffer.data(), pixels * 4);
  } else {
    k.clear(mask->buffer.data(), pixels);
  }
  const Surface* s = mask->surface;
  if (s == nullptr || s->picture == nullptr || s->picture->pixels == nullptr || !s->geometry) return;
  const Picture& p = *s->picture;
  const Clip clip = ClipFor(s->clip, GetDirtyRect());
  uint32_t scratch[kChunk];
  const int first_row = std::max(clip.top, s->geometry->FirstRow());
  const int end_row = std::min(clip.bottom, s->geometry->EndRow());
  for (int y = first_row; y < end_row; ++y) {
    Run run;
    if (!ClipRun(SpanAt(*s->geometry, y), clip.left, clip.right, &run)) continue;
    uint32_t* dst = mask->buffer.data() + static_cast<size_t>(y) * kFrameWidth + run.x;
    const uint32_t* outer = enclosing != nullptr ? enclosing->Row(y) + run.x : nullptr;
    int64_t u = run.u, v = run.v;
    for (int done = 0; done < run.count;) {
      const int n = std::min(run.count - done, kChunk);
      const uint32_t* src = Fetch(k, p, false, u, v, run.du, run.dv, n, scratch);
      if (outer != nullptr) {
        k.mask_merge(dst + done, src, outer + done, n);
      } else {
        std::memcpy(dst + done, src, static_cast<size_t>(n) * 4);
      }
      done += n;
      u += run.du * n;
      v += run.dv * n;
    }
  }
}

namespace {

void StampGlyph(const Kernels& k, const FrameView& frame, const DirectGlyph& glyph, int x, int y,
                uint32_t colour) {
  uint8_t weights[kFrameWidth];
  const int x0 = std::max(x, 0), x1 = std::min(x + glyph.width, kFrameWidth);
  if (x0 >= x1) return;
  for (int j = 0; j < glyph.height; ++j) {
    const int row = y + j;
    if (row < 0 || row >= kFrameHeight) continue;
    const uint8_t* levels = glyph.levels + static_cast<size_t>(j) * glyph.pitch + (x0 - x);
    for (int i = 0; i < x1 - x0; ++i) {
      const int v = levels[i];
      weights[i] = static_cast<uint8_t>(v == 0 ? 0 : v < kGlyphFullLevel ? v * 4 + 31 : 255);
    }
    k.glyph(frame.pixels + static_cast<size_t>(row) * frame.stride + x0, weights, colour, x1 - x0);
  }
}

}  // namespace

int DrawGlyphDirect(int top, int left, const DirectGlyph& glyph) {
  if (glyph.levels == nullptr || glyph.width <= 0 || glyph.height <= 0) return 1;
  const Kernels& k = kernels::ActiveKernels();
  FrameView frame = AcquireFrame();
  const DirtyRect dirty = GetDirtyRect();
  const int x = left + glyph.left_bearing, y = top + glyph.top_offset;
  if (x > std::min(dirty.right + 1, kFrameWidth) || y > std::min(dirty.bottom + 1, kFrameHeight) ||
      x + glyph.width < dirty.left || y + glyph.height < dirty.top) {
    ReleaseFrame();
    return 1;
  }
  const uint32_t d = glyph.outline_directions;
  const bool all = d == kOutlineAround;
  // The glyph sits one pixel right of a right outline and one down of an up
  // outline, so that its copies stay inside the picture.
  const bool to_right = (d & kOutlineRight) != 0, to_up = (d & kOutlineUp) != 0;
  const bool to_down = (d & kOutlineDown) != 0, to_left = (d & kOutlineLeft) != 0;
  const uint32_t outline = glyph.outline_colour & kColourBits;
  if (d != 0) {
    if (all || (to_down && to_left)) StampGlyph(k, frame, glyph, x + (to_right ? 2 : 1), y + (to_up ? 2 : 1), outline);
    if (all || (to_down && !to_left)) StampGlyph(k, frame, glyph, x, y + (to_up ? 2 : 1), outline);
    if (all || (to_left && !to_down)) StampGlyph(k, frame, glyph, x + (to_right ? 2 : 1), y, outline);
    if (all || to_up || to_right) StampGlyph(k, frame, glyph, x, y, outline);
  }
  StampGlyph(k, frame, glyph, x + (to_right ? 1 : 0), y + (to_up ? 1 : 0), glyph.fill_colour & kColourBits);
  ReleaseFrame();
  return 1;
}

void BuildCompositingTables() { CompositingTables(); }
const uint8_t (&ProductTable())[256][256] { return CompositingTables().product; }
const double* EffectSineTable() { return CompositingTables().sine; }
const double* EffectCosineTable() { return CompositingTables().cosine; }

}  // namespace vm
