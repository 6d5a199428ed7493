#include "platform/window_geometry.h"

#include <algorithm>

namespace vm {
namespace {
constexpr float kBaseDpi = 96.0f;
constexpr float kScaleStep = 0.25f;

constexpr int kVkReturn = 0x0D;
constexpr int kVkControl = 0x11;
constexpr int kVkLeft = 0x25;
constexpr int kVkUp = 0x26;
constexpr int kVkRight = 0x27;
constexpr int kVkDown = 0x28;
constexpr int kVkMenuKey = 'M';
}  // namespace

Rect LargestFourByThree(int width, int height) {
  int h = static_cast<int>(width * 0.75);
  if (height < h) h = height;
  int w = static_cast<int>(h * 1.3333333 + 0.5);
  return Rect{0, 0, w, h};
}

Rect FitCentred(int picture_w, int picture_h, int out_w, int out_h) {
  if (picture_w <= 0 || picture_h <= 0 || out_w <= 0 || out_h <= 0) return Rect{0, 0, std::max(out_w, 0), std::max(out_h, 0)};
  int w = picture_w, h = picture_h;
  if (w > out_w || h > out_h) {
    // Scale down by the tighter side, in 64-bit so large drawables cannot overflow.
    if (static_cast<int64_t>(out_w) * picture_h <= static_cast<int64_t>(out_h) * picture_w) {
      w = out_w;
      h = static_cast<int>(static_cast<int64_t>(out_w) * picture_h / picture_w);
    } else {
      h = out_h;
      w = static_cast<int>(static_cast<int64_t>(out_h) * picture_w / picture_h);
    }
    w = std::max(w, 1);
    h = std::max(h, 1);
  }
  int left = (out_w - w) / 2, top = (out_h - h) / 2;
  return Rect{left, top, left + w, top + h};
}

Rect FrameArea(int out_w, int out_h) {
  if (out_w <= 0 || out_h <= 0) return Rect{0, 0, kFrameWidth, kFrameHeight};
  Rect target = LargestFourByThree(out_w, out_h);
  // The 4:3 formula rounds W up by a half; never let it pass the drawable.
  int w = std::min(target.Width(), out_w), h = std::max(target.Height(), 1);
  int left = (out_w - w) / 2, top = (out_h - h) / 2;
  return Rect{left, top, left + std::max(w, 1), top + h};
}

void DrawableToFrame(const Rect& area, int px, int py, int* x, int* y) {
  int w = std::max(area.Width(), 1), h = std::max(area.Height(), 1);
  // The centre of the drawable pixel decides which frame pixel it shows.
  int64_t fx = (static_cast<int64_t>(px - area.left) * 2 + 1) * kFrameWidth / (2 * w);
  int64_t fy = (static_cast<int64_t>(py - area.top) * 2 + 1) * kFrameHeight / (2 * h);
  // Left of the area the division rounds towards zero; the clamp makes it 0 anyway.
  *x = static_cast<int>(std::clamp<int64_t>(fx, 0, kFrameWidth - 1));
  *y = static_cast<int>(std::clamp<int64_t>(fy, 0, kFrameHeight - 1));
}

void FrameToDrawable(const Rect& area, int x, int y, int* px, int* py) {
  // The drawable pixel under the centre of the frame pixel.
  int w = area.Width(), h = area.Height();
  *px = area.left + static_cast<int>((static_cast<int64_t>(x) * 2 + 1) * w / (2 * kFrameWidth));
  *py = area.top + static_cast<int>((static_cast<int64_t>(y) * 2 + 1) * h / (2 * kFrameHeight));
}

void FirstWindowSize(float display_dpi, bool compositor_scales, int usable_w, int usable_h, int* width, int* height) {
  float scale = 1.0f;
  if (!compositor_scales && display_dpi > 0) {
    scale = static_cast<float>(static_cast<int>(display_dpi / kBaseDpi / kScaleStep + 0.5f)) * kScaleStep;
  }
  // Step down until the client area fits the usable desktop.
  while (scale > 1.0f && (kFrameWidth * scale > usable_w || kFrameHeight * scale > usable_h)) scale -= kScaleStep;
  if (scale < 1.0f) scale = 1.0f;
  *width = static_cast<int>(kFrameWidth * scale);
  *height = static_cast<int>(kFrameHeight * scale);
}

bool ControllerButtonMessage(ControllerButton button, bool down, int mouse_x, int mouse_y, WindowMessage* m) {
  *m = WindowMessage{};
  auto key = [&](int vk, uint32_t modifiers) {
    m->type = down ? MessageType::KeyDown : MessageType::KeyUp;
    m->key = vk;
    m->modifiers = modifiers;
    return true;
  };
  switch (button) {
    case ControllerButton::kA: return key(kVkReturn, 0);
    case ControllerButton::kDpadUp: return key(kVkUp, 0);
    case ControllerButton::kDpadDown: return key(kVkDown, 0);
    case ControllerButton::kDpadLeft: return key(kVkLeft, 0);
    case ControllerButton::kDpadRight: return key(kVkRight, 0);
    // Held, as the Ctrl key is held: the key itself counts as its modifier.
    case ControllerButton::kLeftShoulder:
    case ControllerButton::kRightShoulder: return key(kVkControl, down ? static_cast<uint32_t>(kModControl) : 0u);
    case ControllerButton::kStart: return key(kVkMenuKey, 0);
    case ControllerButton::kB:
      m->type = down ? MessageType::RButtonDown : MessageType::RButtonUp;
      m->x = mouse_x;
      m->y = mouse_y;
      m->buttons = down ? static_cast<uint32_t>(kButtonRight) : 0u;
      return true;
    default:
      return false;
  }
}

}  // namespace vm
