// Placement of new objects, window areas and picture projection.
#include "scene/scene_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <cstring>

#include "core/script_text.h"

namespace vm {
namespace {

struct Reference {
  int left, top, width, height;
};

// The rectangle keywords refer to: the parent's picture, else the layout of
// a cascading parent's area, else the screen.
Reference ReferenceOf(const SceneObject& object) {
  const SceneObject* parent = object.parent;
  if (parent && parent->surface && parent->surface->geometry) {
    return {parent->x, parent->y, parent->surface->geometry->width, parent->surface->geometry->height};
  }
  if (parent && parent->cascade && parent->area) {
    const AreaRect& r = parent->area->layout;
    return {r.left, r.top, r.width, r.height};
  }
  return {0, 0, kScreenWidth, kScreenHeight};
}

// A keyword ends the text or is followed by a space or a tab.
bool IsKeyword(const char* text, const char* word) {
  const size_t n = std::strlen(word);
  return std::strncmp(text, word, n) == 0 && (text[n] == 0 || text[n] == ' ' || text[n] == '\t');
}

// Script numbers reach INT_MAX; sums and percentages of them saturate at
// the ends of int instead of overflowing.
int Saturate(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
int SaturatingSum(int64_t a, int64_t b) { return Saturate(a + b); }
// n percent of span, the fraction cut toward zero as the conversion would.
int PercentOf(int n, int span) {
  const double v = n * 0.01 * span;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

bool IsSignOrDigit(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }

// "@n", "@nP", "@n%", "#nP", "#n%": the number after the sign and the unit
// letter that ends it (0 when the text ends after the number). False for
// any other character after the number, or no number at all.
bool ReadUnitForm(const char* text, int* number, char* unit) {
  const char* p = text;
  while (IsSignOrDigit(*p)) ++p;
  if (p == text) return false;
  if (*p == 0) {
    *unit = 0;
  } else if (*p == 'P' || *p == '%') {
    *unit = *p;
  } else {
    return false;
  }
  *number = ReadInteger(text);
  return true;
}

// One coordinate. current is the inherited position (the parent's when it
// cascades), parent_position the parent's own, extent the own width (or
// height), span the screen's (800 or 600).
bool PlaceOne(const char* raw, bool vertical, const SceneObject& object, int current, int* out) {
  if (!raw || !*raw || std::strlen(raw) > static_cast<size_t>(kPlacementTextMax)) return false;
  char text[kPlacementTextMax + 1];
  CopyText(text, sizeof text, raw);
  UpperCase(text);
  const Reference ref = ReferenceOf(object);
  const int L = vertical ? ref.top : ref.left;
  const int W = vertical ? ref.height : ref.width;
  int V = 0;
  if (object.surface && object.surface->geometry) {
    V = vertical ? object.surface->geometry->height : object.surface->geometry->width;
  } else if (object.area) {
    V = vertical ? object.area->height : object.area->width;
  }
  const int half = V >> 1;
  const int span = vertical ? kScreenHeight : kScreenWidth;
  const int parent_position = object.parent ? (vertical ? object.parent->y : object.parent->x) : 0;

  if (IsNumericArgument(text)) {
    *out = SaturatingSum(current, ReadInteger(text));
    return true;
  }
  if (text[0] == '@') {
    int n;
    char unit;
    if (!ReadUnitForm(text + 1, &n, &unit)) return false;
    if (unit == 0) {
      *out = SaturatingSum(parent_position, n);
    } else if (unit == 'P') {
      *out = SaturatingSum(current, n);
    } else {
      *out = SaturatingSum(current, PercentOf(n, span));
    }
    return true;
  }
  if (text[0] == '#') {
    if (!object.surface) return false;
    int n;
    char unit;
    if (!ReadUnitForm(text + 1, &n, &unit) || unit == 0) return false;
    const int offset = unit == 'P' ? n : PercentOf(n, span);
    *out = Saturate(int64_t{offset} - half + span / 2);
    return true;
  }
  struct Keyword {
    const char* x;
    const char* y;
    int value;
  };
  const Keyword keywords[] = {
      {"CENTER", "MIDDLE", span / 2 - half},
      {"INLEFT", "INTOP", L},
      {"INRIGHT", "INBOTTOM", Saturate(int64_t{W} - V)},
      {"OUTLEFT", "OUTTOP", Saturate(int64_t{L} - V)},
      {"OUTRIGHT", "OUTBOTTOM", Saturate(int64_t{W} + V)},
      {"ONLEFT", "ONTOP", Saturate(int64_t{L} - half)},
      {"ONRIGHT", "ONBOTTOM", Saturate(int64_t{W} - half)},
      {"INHERIT", "INHERIT", Saturate(int64_t{parent_position} + W / 2 - half)},
  };
  for (const Keyword& k : keywords) {
    if (IsKeyword(text, vertical ? k.y : k.x)) {
      *out = k.value;
      return true;
    }
  }
  return false;
}

}  // namespace

int PlacePosition(const char* x_text, const char* y_text, SceneObject* object) {
  if (!object) return 0;
  int x, y;
  if (!PlaceOne(x_text, false, *object, object->x, &x)) return 0;
  object->x = x;
  if (!PlaceOne(y_text, true, *object, object->y, &y)) return 0;
  object->y = y;
  const SceneObject* parent = object->parent;
  const bool cascades = parent && parent->cascade;
  object->origin_x = cascades ? parent->x : 0;
  object->origin_y = cascades ? parent->y : 0;
  return 1;
}

const CameraView* ViewOf(const CameraRecord* camera, CameraView* out) {
  if (!camera) return nullptr;
  out->x = camera->x;
  out->y = camera->y;
  out->z = camera->z;
  out->angle_x = camera->angle_x;
  out->angle_y = camera->angle_y;
  out->angle_z = camera->angle_z;
  return out;
}

void ProjectObject(SceneObject* object) {
  if (!object || !object->surface || !object->surface->geometry) return;
  Surface& s = *object->surface;
  s.x = object->x;
  s.y = object->y;
  CameraView view;
  ProjectGeometry(ViewOf(object->camera, &view), s.geometry.get(), kGeometryRows, object->x, object->y);
}

namespace {

void RecomputeOne(AreaRecord* area, const SceneObject& window) {
  area->x = window.x;
  area->y = window.y;
  AreaRect layout{area->x, area->y, area->width, area->height};
  const Geometry* g = area->geometry.get();
  if (g && (g->scale_x != 1000 || g->scale_y != 1000 || g->angle_x || g->angle_y || g->angle_z)) {
    CameraView view;
    ProjectGeometry(ViewOf(window.camera, &view), area->geometry.get(), kGeometryRows, area->x, area->y);
    int min_x = g->screen_x[0], max_x = min_x, min_y = g->screen_y[0], max_y = min_y;
    for (int i = 1; i < 4; ++i) {
      min_x = std::min<int>(min_x, g->screen_x[i]);
      max_x = std::max<int>(max_x, g->screen_x[i]);
      min_y = std::min<int>(min_y, g->screen_y[i]);
      max_y = std::max<int>(max_y, g->screen_y[i]);
    }
    int w = max_x - min_x, h = max_y - min_y;
    if (w == 1) w = 0;
    if (h == 1) h = 0;
    layout = AreaRect{min_x, min_y, w, h};
  }
  area->layout = layout;
  const AreaRect outer = area->enclosing ? area->enclosing->clip : AreaRect{0, 0, kScreenWidth, kScreenHeight};
  // Edges in 64 bits: a window may stand at either end of int.
  const auto right = [](const AreaRect& r) { return int64_t{r.left} + r.width; };
  const auto bottom = [](const AreaRect& r) { return int64_t{r.top} + r.height; };
  AreaRect clip;
  clip.left = std::max(layout.left, outer.left);
  clip.top = std::max(layout.top, outer.top);
  clip.width = Saturate(std::min(right(layout), right(outer)) - clip.left);
  clip.height = Saturate(std::min(bottom(layout), bottom(outer)) - clip.top);
  area->clip = clip;
  AreaRect screen;
  // An area wholly off the screen is empty; its edge stays on the screen's
  // border, so the byte offsets below stay small.
  screen.left = std::clamp(clip.left, 0, kScreenWidth);
  screen.top = std::clamp(clip.top, 0, kScreenHeight);
  screen.width = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(right(clip), kScreenWidth) - screen.left));
  screen.height = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(bottom(clip), kScreenHeight) - screen.top));
  area->screen = screen;
  area->bytes3 = AreaRect{screen.left * 3, screen.top, screen.width * 3, screen.height};
  area->bytes4 = ClipRect{screen.left * 4, screen.top, screen.width * 4, screen.height};
}

void RecomputeInside(SceneObject* object) {
  for (SceneObject* c = object->first_child; c; c = c->next_sibling) {
    if (c->own_area) RecomputeOne(c->own_area.get(), *c);
    RecomputeInside(c);
  }
}

}  // namespace

void RecomputeArea(SceneObject* window) {
  if (!window || !window->own_area) return;
  RecomputeOne(window->own_area.get(), *window);
  RecomputeInside(window);
}

}  // namespace vm
