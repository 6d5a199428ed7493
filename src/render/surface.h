// Surface: what a scene object draws - a picture with its geometry, position,
// alpha, compositing mode and the clip rectangle of its drawing area - and
// the constructors that make one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "render/geometry.h"
#include "render/picture.h"

namespace vm {

struct Surface;
struct Mask;
struct TransitionState;

// A span routine draws the surface into the frame; 1 when it ran.
using SpanRoutine = int (*)(Surface* surface, const Mask* mask, const TransitionState* transition);

// The rectangle the compositing routines clip to: the screen rectangle of
// the drawing area with its left edge and width counted in bytes (four per
// pixel), its top and height in rows. Scene areas hold one; a surface
// without one is clipped to the whole screen.
struct ClipRect {
  int32_t left = 0, top = 0, width = 0, height = 0;
};
inline constexpr ClipRect kScreenClip{0, 0, 800 * 4, 600};

inline constexpr uint32_t kModeAdditive = 2;
inline constexpr uint32_t kModeSubtractive = 3;
inline constexpr uint32_t kModeNormal = 257;
inline constexpr uint32_t kModeSmoothing = 0x1000;  // bit of the mode word
inline constexpr uint32_t kModeSmoothNormal = kModeNormal | kModeSmoothing;  // 4353

struct Surface {
  uint32_t mode = kModeNormal;
  int32_t x = 0, y = 0;
  int32_t alpha = 255;  // 0 .. 255
  std::unique_ptr<Geometry> geometry;
  Picture* picture = nullptr;    // the picture shown
  PicturePtr owned_picture;      // set when the surface owns it
  // A picture shared with a cache (glyphs): kept alive while the surface
  // shows it, never freed by the surface itself.
  std::shared_ptr<Picture> shared_picture;
  SpanRoutine opaque = nullptr;       // alpha 255
  SpanRoutine translucent = nullptr;  // alpha 1 .. 254
  SpanRoutine transition = nullptr;   // while a DrawTransition runs
  const ClipRect* clip = nullptr;     // the drawing area; null for the screen

  bool OwnsPicture() const { return owned_picture != nullptr; }
};

using SurfacePtr = std::unique_ptr<Surface>;

// The surface of a loaded picture, owning it; none when the load fails.
SurfacePtr SurfaceFromFile(const std::string& name);
// The surface of a NewPicture of the colour, owning it.
SurfacePtr SurfaceFromColour(int width, int height, uint32_t colour, int alpha);
// Shows a picture it does not own.
SurfacePtr SurfaceForPicture(Picture* picture);
// A width x height rectangle whose corners show the given picture points
// (column, row per corner, in the order top-left, top-right, bottom-right,
// bottom-left): any quadrilateral part of the picture. Does not own it.
SurfacePtr ClipSurface(Picture* picture, const int16_t points[4][2], int width, int height);
// A triangle of three corners of a width x height rectangle showing the
// three picture points (column, row). Does not own the picture.
SurfacePtr TriangleSurface(Picture* picture, int width, int height, const int16_t points[3][2]);

// Frees the picture when the surface owns it, then the surface, and empties
// the holder.
void DestroySurface(SurfacePtr* holder);

// Grows the dirty rectangle by the bounding box of the projected corners,
// clipped to the surface's drawing area.
void InvalidateObject(const Surface& surface);

}  // namespace vm
