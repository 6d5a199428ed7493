// One-pixel forms of the blend formulas, shared by the scalar kernels and by
// the odd ends of the SIMD loops. Everything here has internal linkage, so an
// instruction-set file never lends its copy to the others.
#pragma once

#include <cstdint>

namespace vm::kernels {

static inline int PxChannel(uint32_t p, int c) { return static_cast<int>((p >> (8 * c)) & 0xFF); }

// A 16.16 picture position n steps on, wrapping like the 32-bit word it is
// (the step after a run's last sample may leave the range).
static inline int32_t Step(int32_t position, int32_t step, int n = 1) {
  return static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(step) * static_cast<uint32_t>(n));
}

// d + ((s - d) * w) >> 8 per channel; w_c is the weight of channel c.
static inline uint32_t PxNormal4(uint32_t d, uint32_t s, const int w[4]) {
  uint32_t r = 0;
  for (int c = 0; c < 4; ++c) {
    int dc = PxChannel(d, c), sc = PxChannel(s, c);
    r |= static_cast<uint32_t>(dc + (((sc - dc) * w[c]) >> 8)) << (8 * c);
  }
  return r;
}
static inline uint32_t PxAdd4(uint32_t d, uint32_t s, const int w[4]) {
  uint32_t r = 0;
  for (int c = 0; c < 4; ++c) {
    int v = PxChannel(d, c) + ((PxChannel(s, c) * w[c]) >> 8);
    r |= static_cast<uint32_t>(v > 255 ? 255 : v) << (8 * c);
  }
  return r;
}
static inline uint32_t PxSub4(uint32_t d, uint32_t s, const int w[4]) {
  uint32_t r = 0;
  for (int c = 0; c < 4; ++c) {
    int v = PxChannel(d, c) - ((PxChannel(s, c) * w[c]) >> 8);
    r |= static_cast<uint32_t>(v < 0 ? 0 : v) << (8 * c);
  }
  return r;
}
static inline uint32_t PxBlend4(int op, uint32_t d, uint32_t s, const int w[4]) {
  return op == 0 ? PxNormal4(d, s, w) : op == 1 ? PxAdd4(d, s, w) : PxSub4(d, s, w);
}
static inline uint32_t PxBlend(int op, uint32_t d, uint32_t s, int w) {
  const int ws[4] = {w, w, w, w};
  return PxBlend4(op, d, s, ws);
}

// The whole source: stored, or added / subtracted with saturation.
static inline uint32_t PxWhole(int op, uint32_t d, uint32_t s) {
  if (op == 0) return s;
  uint32_t r = 0;
  for (int c = 0; c < 4; ++c) {
    int v = op == 1 ? PxChannel(d, c) + PxChannel(s, c) : PxChannel(d, c) - PxChannel(s, c);
    r |= static_cast<uint32_t>(v > 255 ? 255 : v < 0 ? 0 : v) << (8 * c);
  }
  return r;
}

// Opaque object with source alpha: one pair, or the odd last pixel alone.
static inline void PxOpaquePair(int op, uint32_t* d, const uint32_t* s) {
  uint32_t a0 = s[0] >> 24, a1 = s[1] >> 24;
  if ((a0 | a1) == 0) return;
  if ((a0 & a1) == 255) {
    d[0] = PxWhole(op, d[0], s[0]);
    d[1] = PxWhole(op, d[1], s[1]);
    return;
  }
  d[0] = PxBlend(op, d[0], s[0], static_cast<int>(a0));
  d[1] = PxBlend(op, d[1], s[1], static_cast<int>(a1));
}

static inline int PxTranslucentWeight(uint32_t s, int alpha, bool source_alpha) {
  return source_alpha ? (static_cast<int>(s >> 24) * alpha) >> 8 : alpha;
}

static inline uint32_t PxMasked(int op, uint32_t d, uint32_t s, uint32_t m, int alpha, bool source_alpha) {
  int w0 = alpha < 0 ? (source_alpha ? static_cast<int>(s >> 24) : 255) : PxTranslucentWeight(s, alpha, source_alpha);
  int w[4];
  for (int c = 0; c < 4; ++c) w[c] = (w0 * PxChannel(m, c)) >> 8;
  return PxBlend4(op, d, s, w);
}

static inline uint32_t PxMaskMerge(uint32_t d, uint32_t s, uint32_t o) {
  uint32_t colour = o & 0xFFFFFF;
  if (colour == 0xFFFFFF) return s;
  if (colour == 0) return d;
  const int w[4] = {PxChannel(o, 0), PxChannel(o, 1), PxChannel(o, 2), PxChannel(o, 3)};
  return PxNormal4(d, s, w);
}

static inline uint32_t PxGlyph(uint32_t d, uint32_t colour, int w) {
  const int ws[4] = {w, w, w, 0};
  return PxNormal4(d, colour, ws);
}

static inline uint32_t PxBilinear(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, int fx, int fy) {
  uint32_t r = 0;
  for (int c = 0; c < 4; ++c) {
    int top = ((PxChannel(p00, c) * (255 - fx)) >> 8) + ((PxChannel(p01, c) * fx) >> 8);
    int bottom = ((PxChannel(p10, c) * (255 - fx)) >> 8) + ((PxChannel(p11, c) * fx) >> 8);
    if (top > 255) top = 255;
    if (bottom > 255) bottom = 255;
    int v = ((top * (255 - fy)) >> 8) + ((bottom * fy) >> 8);
    r |= static_cast<uint32_t>(v > 255 ? 255 : v) << (8 * c);
  }
  return r;
}

// Grey weights: blue 77, green 151, red 28 (this order), each product
// truncated on its own; at most 253.
static inline int PxGrey(uint32_t p) {
  return ((PxChannel(p, 0) * 77) >> 8) + ((PxChannel(p, 1) * 151) >> 8) + ((PxChannel(p, 2) * 28) >> 8);
}
static inline uint32_t PxTone(int tone, uint32_t p) {
  uint32_t a = p & 0xFF000000u;
  if (tone == 3) return p ^ 0x00FFFFFFu;
  uint32_t g = static_cast<uint32_t>(PxGrey(p));
  auto cap = [](uint32_t v) { return v > 255 ? 255u : v; };
  switch (tone) {
    case 0: return a | g << 16 | g << 8 | g;
    case 1: return a | cap(g + 30) << 16 | cap(g + 30) << 8 | g;
    default: return a | g << 16 | cap(g + 20) << 8 | cap(g + 80);
  }
}

}  // namespace vm::kernels
