// The click-wait icon records and their advance and drawing.
#include "scene/waiting_icon.h"

#include <algorithm>

#include "render/geometry.h"
#include "scene/scene_tree.h"
#include "core/system_settings.h"

namespace vm {
namespace {

// Slot 1 serves kSystemFamily and slot 0 every other family. The pictures are borrowed surfaces,
// while the clip rectangles live here and are pointed at by those surfaces.
WaitingIcon g_icons[2];

bool TextErased() { return Settings().text_erase.load() != 0; }

// Null until the first advance after a series is shown, because last_shown starts at -1.
Surface* CurrentPicture(const WaitingIcon& icon) {
  if (icon.last_shown < 0 || icon.last_shown >= static_cast<int>(icon.pictures.size())) return nullptr;
  return icon.pictures[static_cast<size_t>(icon.last_shown)];
}

}  // namespace

WaitingIcon& WaitingIconOf(int family) { return g_icons[family == kSystemFamily ? 1 : 0]; }

void ResetWaitingIcons() {
  SceneGuard guard;
  for (WaitingIcon& icon : g_icons) icon = WaitingIcon{};
}

// A series already on screen keeps its place; the new position is read when the next one is shown.
void SetWaitingIconPosition(int family, int x, int y) {
  SceneGuard guard;
  if (!guard) return;
  WaitingIcon& icon = WaitingIconOf(family);
  icon.x = x;
  icon.y = y;
}

void ShowWaitingIcon(int family, std::span<Surface* const> pictures) {
  if (pictures.empty()) {
    HideWaitingIcon(family);
    return;
  }
  SceneGuard guard;
  if (!guard) return;
  WaitingIcon& icon = WaitingIconOf(family);
  // The fade and the cycle both restart; -1 differs from index 0, so the first advance counts as a
  // change.
  icon.alpha = 0;
  icon.accumulator = 0;
  icon.last_shown = -1;
  icon.pictures.assign(pictures.begin(), pictures.end());
  // Sized in full before the loop takes element addresses: growing the vector later would leave
  // the surfaces' clip pointers dangling.
  icon.clips.assign(pictures.size(), ClipRect{});
  for (size_t i = 0; i < icon.pictures.size(); ++i) {
    Surface* s = icon.pictures[i];
    if (!s || !s->geometry) continue;
    s->x = icon.x;
    s->y = icon.y;
    // Horizontal clip values count four bytes per pixel, vertical ones count rows: x 10 and width
    // 24 give 40 and 96.
    const Geometry& g = *s->geometry;
    // The picture is clipped to itself at its place.
    icon.clips[i] = ClipRect{icon.x * 4, icon.y, g.width * 4, g.height};
    s->clip = &icon.clips[i];
    ProjectGeometry(nullptr, s->geometry.get(), kGeometryRows, icon.x, icon.y);
  }
}

void HideWaitingIcon(int family) {
  SceneGuard guard;
  if (!guard) return;
  WaitingIcon& icon = WaitingIconOf(family);
  // Must come before the clearing below, since the picture on screen is found through last_shown
  // and the list.
  if (Surface* s = CurrentPicture(icon)) InvalidateObject(*s);
  for (Surface* s : icon.pictures) {
    if (s) s->clip = nullptr;  // the clips go with the series
  }
  icon.pictures.clear();
  icon.clips.clear();
  icon.last_shown = -1;
}

// Run once per frame under the caller's SceneLock. With step 0x2000 the accumulator reaches
// 0x10000, index 1, after eight calls; a series of two wraps after sixteen.
bool AdvanceWaitingIcon(int family) {
  WaitingIcon& icon = WaitingIconOf(family);
  if (TextErased() || icon.pictures.empty()) return false;
  const int count = static_cast<int>(icon.pictures.size());
  const int current = static_cast<int>(icon.accumulator >> 16);
  bool advanced = false;
  // The icon fades in frame by frame, also when its series has one picture.
  if (current != icon.last_shown || icon.alpha < 255) {
    // Steps of 16 from 0 reach 240 after fifteen frames, and the sixteenth is capped at 255.
    icon.alpha = std::min(icon.alpha + kIconAlphaStep, 255);
    if (current < count && icon.pictures[static_cast<size_t>(current)])
      InvalidateObject(*icon.pictures[static_cast<size_t>(current)]);
    advanced = true;
  }
  // Stored before the accumulator moves, so the draw that follows uses the picture just
  // invalidated.
  icon.last_shown = current;
  icon.accumulator += icon.step;
  if (static_cast<int>(icon.accumulator >> 16) >= count) icon.accumulator = 0;
  return advanced;
}

void DrawWaitingIcon(int family) {
  WaitingIcon& icon = WaitingIconOf(family);
  if (TextErased() || icon.pictures.empty()) return;
  Surface* s = CurrentPicture(icon);
  if (!s || !s->picture || !s->geometry || icon.alpha <= 0) return;
  s->alpha = icon.alpha;
  SpanRoutine routine = icon.alpha >= 255 ? s->opaque : s->translucent;
  if (routine) routine(s, nullptr, nullptr);
}

bool WaitingIconAnimating(int family) {
  const WaitingIcon& icon = WaitingIconOf(family);
  if (TextErased() || icon.pictures.empty()) return false;
  // A single picture needs no more frames once its fade is done; a longer series keeps asking for
  // them.
  return icon.pictures.size() > 1 || WaitingIconFading(family);
}

bool WaitingIconFading(int family) {
  const WaitingIcon& icon = WaitingIconOf(family);
  if (TextErased() || icon.pictures.empty()) return false;
  return icon.alpha < 255;
}

}  // namespace vm
