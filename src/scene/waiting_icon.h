// The click-wait icon of each family (scene, system screen): where the text
// display put it, the series of pictures it cycles through, and how the draw
// pass advances and draws it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "render/surface.h"

namespace vm {

inline constexpr uint32_t kIconStep = 0x2000;  // 16.16: one picture every eight frames
inline constexpr int kIconAlphaStep = 16;

struct WaitingIcon {
  int32_t x = 0, y = 0;
  int32_t alpha = 0;
  uint32_t accumulator = 0;  // 16.16; the upper half is the picture index
  uint32_t step = kIconStep;
  int32_t last_shown = -1;
  std::vector<Surface*> pictures;  // one icon series; empty: no icon shown
  std::vector<ClipRect> clips;     // each picture's own rectangle, in bytes
};

// Both records cleared, both steps kIconStep (the scene system's start).
void ResetWaitingIcons();
// The record of a family (kSceneFamily or kSystemFamily); under the SceneLock.
WaitingIcon& WaitingIconOf(int family);

// Called by the text display. The position where the next series appears.
void SetWaitingIconPosition(int family, int x, int y);
// Shows a series at the icon's position (the surfaces stay the caller's and
// must outlive the series); an empty span hides the icon.
void ShowWaitingIcon(int family, std::span<Surface* const> pictures);
void HideWaitingIcon(int family);

// The draw pass: advance before deciding whether to draw (true when the
// icon changed and must be drawn), draw after every object.
bool AdvanceWaitingIcon(int family);
void DrawWaitingIcon(int family);
// The icon still needs frames to go on (a series of several pictures, or
// one not shown yet).
bool WaitingIconAnimating(int family);
// It is not fully shown yet (it fades in over its first frames); an icon
// that is, even one whose series goes on cycling, asks for no frames of
// its own to settle.
bool WaitingIconFading(int family);

}  // namespace vm
