// Small pictures, surfaces and frame helpers shared by the render tests.
#pragma once

#include <cstdint>
#include <functional>
#include <random>

#include "render/compose.h"
#include "render/frame.h"
#include "render/picture.h"
#include "render/surface.h"

namespace vm::test {

inline PicturePtr MakePicture(int width, int height, uint16_t format,
                              const std::function<uint32_t(int x, int y)>& pixel) {
  PicturePtr p = AllocatePicture(width, height);
  p->format = format;
  BuildRowTable(p.get());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p->rows[y][x] = pixel(x, y);
  return p;
}

inline PicturePtr SolidPicture(int width, int height, uint16_t format, uint32_t value) {
  return MakePicture(width, height, format, [value](int, int) { return value; });
}

// Shows the picture with its top-left corner at (x, y), unrotated and
// unscaled, so that it covers columns x .. x + width - 1.
inline SurfacePtr Place(Picture* picture, int x, int y, uint32_t mode = kModeNormal) {
  SurfacePtr s = SurfaceForPicture(picture);
  SetReferencePoint("left", "top", s->geometry.get(), picture->width, picture->height);
  if (mode != kModeNormal) {
    if (mode & kModeSmoothing) s->mode |= kModeSmoothing;
    SelectCompositing(s.get(), mode);
  }
  s->x = x;
  s->y = y;
  ProjectGeometry(nullptr, s->geometry.get(), kGeometryRows, x, y);
  return s;
}

inline uint32_t* FrameRow(int y) { return AcquireFrame().pixels + static_cast<size_t>(y) * kFrameStride; }
inline uint32_t FramePixel(int x, int y) { return FrameRow(y)[x]; }

inline void FillFrame(uint32_t value) {
  FrameView f = AcquireFrame();
  for (int i = 0; i < f.stride * f.height; ++i) f.pixels[i] = value;
}

inline void InvalidateAll() {
  EmptyDirtyRect();
  InvalidateRect(0, 0, kFrameWidth, kFrameHeight);
}

// The documented formulas, channel by channel, for expectations.
inline uint32_t Normal(uint32_t d, uint32_t s, int w) {
  uint32_t r = 0;
  for (int c = 0; c < 32; c += 8) {
    int dc = (d >> c) & 0xFF, sc = (s >> c) & 0xFF;
    r |= static_cast<uint32_t>(dc + (((sc - dc) * w) >> 8)) << c;
  }
  return r;
}

}  // namespace vm::test
