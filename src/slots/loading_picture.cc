// The loading picture's fades, blended by hand into the frame.
#include "slots/loading_picture.h"

#include <algorithm>

#include "core/sync.h"
#include "render/frame.h"

namespace vm {

// Fades a picture in and out by blending it into the frame on the CPU. The constructor clips its
// size to the frame; if loading fails the size stays 0 and nothing is drawn. TakeBackground has to
// come first, because Draw and Remove both work from the copy it keeps. Fade calls Draw once per
// step, and each blend starts from that copy, so steps do not build up on one another.
LoadingPicture::LoadingPicture(const char* name) : picture_(LoadPicture(name)) {
  if (picture_ && picture_->pixels) {
    width_ = std::clamp(picture_->width, 0, kFrameWidth - x_);
    height_ = std::clamp(picture_->height, 0, kFrameHeight - y_);
  }
}

void LoadingPicture::TakeBackground() {
  if (width_ <= 0 || height_ <= 0) return;
  background_.assign(static_cast<size_t>(width_) * height_, 0);
  FrameView frame = AcquireFrame();
  for (int row = 0; row < height_; ++row)
    std::copy_n(frame.pixels + static_cast<size_t>(y_ + row) * frame.stride + x_, width_,
                background_.data() + static_cast<size_t>(row) * width_);
  ReleaseFrame();
}

void LoadingPicture::Draw(int alpha) {
  if (width_ <= 0 || height_ <= 0 || background_.empty()) return;
  const bool own_alpha = picture_->HasOwnAlpha();
  FrameView frame = AcquireFrame();
  for (int row = 0; row < height_; ++row) {
    const uint32_t* src = picture_->pixels + static_cast<size_t>(row) * picture_->buffer_width;
    const uint32_t* under = background_.data() + static_cast<size_t>(row) * width_;
    uint32_t* dst = frame.pixels + static_cast<size_t>(y_ + row) * frame.stride + x_;
    for (int x = 0; x < width_; ++x) {
      const uint32_t s = src[x], b = under[x];
      // Adding 127 rounds to nearest: alpha 128 with a pixel alpha of 128 gives 64.
      const uint32_t a = own_alpha ? (alpha * (s >> 24) + 127) / 255 : static_cast<uint32_t>(alpha);
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t sc = (s >> shift) & 0xFF, bc = (b >> shift) & 0xFF;
        // The weights add up to 255, so a channel cannot spill into the next. With a = 64, 200
        // under 100 becomes 175. This needs alpha within 0 to 255, which Fade ensures.
        out |= ((bc * (255 - a) + sc * a + 127) / 255) << shift;
      }
      dst[x] = out;
    }
  }
  ReleaseFrame();
  InvalidateRect(x_, y_, width_, height_);
  MarkFrameBegun();
  EndFrameUnpaced();
}

void LoadingPicture::Fade(int from, int to, int step) {
  if (step <= 0) return;
  const int direction = to >= from ? 1 : -1;
  for (int alpha = from;; alpha += direction * step) {
    // Limits the last step to the end value, which the exit test needs: 0 to 255 by 8 shows 248,
    // then 255, in 33 frames.
    const int shown = direction > 0 ? std::min(alpha, to) : std::max(alpha, to);
    Draw(std::clamp(shown, 0, 255));
    SleepMs(kLoadingStepMs);
    if (shown == to) break;
  }
}

void LoadingPicture::Remove() {
  if (width_ <= 0 || height_ <= 0 || background_.empty()) return;
  FrameView frame = AcquireFrame();
  for (int row = 0; row < height_; ++row)
    std::copy_n(background_.data() + static_cast<size_t>(row) * width_, width_,
                frame.pixels + static_cast<size_t>(y_ + row) * frame.stride + x_);
  ReleaseFrame();
  InvalidateRect(x_, y_, width_, height_);
  MarkFrameBegun();
  EndFrameUnpaced();
}

}  // namespace vm
