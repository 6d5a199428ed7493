// Surface constructors and the invalidation of a surface's screen area.
#include "render/surface.h"

#include <algorithm>

#include "render/compose.h"
#include "render/frame.h"

namespace vm {
namespace {

// Builds surfaces and reports the screen area they cover. Each constructor goes through NewSurface
// for geometry, full alpha and normal compositing, then attaches a picture and, for clips and
// triangles, replaces the texture points. Only surfaces made through OwningSurface free their
// picture; the others keep a bare pointer, so the picture must outlive them. InvalidateObject
// works from the projected corners and the clip rectangle, not from the picture.
SurfacePtr NewSurface(int width, int height) {
  auto surface = std::make_unique<Surface>();
  surface->geometry = std::make_unique<Geometry>();
  InitGeometry(surface->geometry.get(), width, height);
  surface->alpha = 255;
  SelectCompositing(surface.get(), kModeNormal);
  return surface;
}

SurfacePtr OwningSurface(PicturePtr picture) {
  if (!picture) return nullptr;
  SurfacePtr surface = NewSurface(picture->width, picture->height);
  // The bare pointer has to be taken before the move below empties the holder.
  surface->picture = picture.get();
  surface->owned_picture = std::move(picture);
  return surface;
}

}  // namespace

SurfacePtr SurfaceFromFile(const std::string& name) { return OwningSurface(LoadPicture(name)); }

SurfacePtr SurfaceFromColour(int width, int height, uint32_t colour, int alpha) {
  return OwningSurface(NewPicture(width, height, colour, alpha));
}

SurfacePtr SurfaceForPicture(Picture* picture) {
  if (picture == nullptr) return nullptr;
  SurfacePtr surface = NewSurface(picture->width, picture->height);
  surface->picture = picture;
  return surface;
}

SurfacePtr ClipSurface(Picture* picture, const int16_t points[4][2], int width, int height) {
  if (picture == nullptr || points == nullptr) return nullptr;
  SurfacePtr surface = NewSurface(width, height);
  surface->picture = picture;
  // Only the texture points change; the rectangle's corners stay as InitGeometry set them, so the
  // picture part is stretched to width x height.
  for (int i = 0; i < 4; ++i) {
    surface->geometry->tex_u[i] = points[i][0];
    surface->geometry->tex_v[i] = points[i][1];
  }
  return surface;
}

SurfacePtr TriangleSurface(Picture* picture, int width, int height, const int16_t points[3][2]) {
  if (picture == nullptr || points == nullptr) return nullptr;
  SurfacePtr surface = NewSurface(width, height);
  surface->picture = picture;
  Geometry& g = *surface->geometry;
  // Which three rectangle corners the points sit on follows from the
  // points that share a column or a row.
  const int16_t c0 = points[0][0], r0 = points[0][1], c1 = points[1][0], r1 = points[1][1];
  const int16_t c2 = points[2][0], r2 = points[2][1];
  int chosen[3];
  // The first match wins, and the points must come in the order of the chosen corners. Points
  // (0,0), (10,0), (0,10) share a column between first and last and a row between the first two,
  // giving top-left, top-right, bottom-left.
  if (c0 == c2 && r0 == r1) {
    chosen[0] = kTopLeft, chosen[1] = kTopRight, chosen[2] = kBottomLeft;
  } else if (c0 == c1) {
    chosen[0] = kTopRight, chosen[1] = kBottomRight, chosen[2] = kBottomLeft;
  } else if (c0 == c2 && r1 == r2) {
    chosen[0] = kTopLeft, chosen[1] = kBottomRight, chosen[2] = kBottomLeft;
  } else {
    chosen[0] = kTopLeft, chosen[1] = kTopRight, chosen[2] = kBottomRight;
  }
  double corners[4][3];
  // The copy of all 4 x 3 coordinates lets the loop fill the front slots without reading one it
  // has already overwritten.
  std::copy(&g.corners[0][0], &g.corners[0][0] + 12, &corners[0][0]);
  for (int i = 0; i < 3; ++i) {
    std::copy(corners[chosen[i]], corners[chosen[i]] + 3, g.corners[i]);
    g.tex_u[i] = points[i][0];
    g.tex_v[i] = points[i][1];
  }
  g.corners[3][0] = g.corners[3][1] = g.corners[3][2] = 0;
  g.tex_u[3] = g.tex_v[3] = 0;
  // With a count of 3, InvalidateObject leaves the unused fourth slot out of its bounding box.
  g.corner_count = 3;
  return surface;
}

void DestroySurface(SurfacePtr* holder) {
  if (holder != nullptr) holder->reset();
}

void InvalidateObject(const Surface& surface) {
  if (!surface.geometry) return;
  const Geometry& g = *surface.geometry;
  // The clamp keeps the loop inside the four slots, and a count of 0 still uses the first corner.
  const int corners = std::clamp(g.corner_count, 1, 4);
  int min_x = g.screen_x[0], max_x = min_x, min_y = g.screen_y[0], max_y = min_y;
  for (int i = 1; i < corners; ++i) {
    min_x = std::min<int>(min_x, g.screen_x[i]);
    max_x = std::max<int>(max_x, g.screen_x[i]);
    min_y = std::min<int>(min_y, g.screen_y[i]);
    max_y = std::max<int>(max_y, g.screen_y[i]);
  }
  const ClipRect& area = surface.clip != nullptr ? *surface.clip : kScreenClip;
  // Left and width are in bytes, four per pixel, so the screen clip's 3200 becomes 800 columns;
  // rows need no conversion. Negative sizes count as empty.
  const int left = area.left / 4, top = area.top;
  const int right = left + std::max(area.width, 0) / 4, bottom = top + std::max(area.height, 0);
  const int x0 = std::max(min_x, left), x1 = std::min(max_x, right);
  const int y0 = std::max(min_y, top), y1 = std::min(max_y, bottom);
  // Only a box wholly outside the area is dropped here; one that just touches an edge goes on with
  // a width or height of 0.
  if (x1 < x0 || y1 < y0) return;
  InvalidateRect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace vm
