// The headless backend: a real backend without a display or sound card.
// Frames are kept (for the harness to grab), messages are queued, message
// boxes print their question on stderr and take the --answer, and the mixer
// is pulled at the pace of engine time (PacedAudioPull).
#include "platform/headless/headless_platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "core/audio_pull.h"

namespace vm {
namespace {

// Two kinds of shared state live here. The frame, the scaled picture, the message queue, the
// title, the windowed size and the present counts sit behind mutex_, while single values such as
// the cursor, mouse position and desktop size are atomics that need no lock. The clock fields are
// written only in the constructor, so LocalTime reads them unlocked.
class HeadlessPlatform final : public HeadlessPlatformControl {
 public:
  // The frame has its full size and is all zero from the start, so a grab before the first Present
  // still returns a whole picture.
  explicit HeadlessPlatform(const PlatformOptions& options) : options_(options), frame_(kFrameWidth * kFrameHeight, 0) {
    if (const char* pinned = std::getenv("VMENGINE_HEADLESS_CLOCK"); pinned && *pinned) {
      // The parser writes clock_base_ only on success, so refused text leaves the clock unpinned
      // and LocalTime on the system's time.
      if (ParseCalendarTime(pinned, &clock_base_)) {
        clock_pinned_ = true;
        // Engine time at the moment of pinning; LocalTime measures the elapsed time from here.
        clock_start_ms_ = TimeGetTime();
      } else {
        std::fprintf(stderr,
                     "vmengine: VMENGINE_HEADLESS_CLOCK \"%s\" is no date and time like \"2026-04-01 10:30:00\"; "
                     "the system clock is used\n",
                     pinned);
      }
    }
  }
  ~HeadlessPlatform() override { CloseAudio(); }

  const char* Name() const override { return "headless"; }

  // A pinned clock starts at its date when the platform is made and runs
  // with the engine's clock (the virtual one in driven runs), so the same
  // steps show the same dates.
  bool LocalTime(std::tm* out) override {
    if (!clock_pinned_) return Platform::LocalTime(out);
    std::tm t = clock_base_;
    // Whole seconds are added to tm_sec and may go far past 59; timegm below carries them into
    // minutes, hours and days. Pinned at 10:30:00 and asked 90500 ms later, tm_sec becomes 90 and
    // the result is 10:31:30.
    t.tm_sec += static_cast<int>((TimeGetTime() - clock_start_ms_) / 1000);
    // timegm works in UTC, so no daylight saving change shifts the pinned time. *out is written
    // only when the conversion succeeds.
    return timegm(&t) != static_cast<std::time_t>(-1) && (*out = t, true);
  }
  bool IsHeadless() const override { return true; }

  bool CreateMainWindow(const std::string& title) override {
    std::lock_guard lock(mutex_);
    title_ = title;
    window_ = true;
    return true;
  }
  void DestroyMainWindow() override {
    std::lock_guard lock(mutex_);
    window_ = false;
  }
  void SetTitle(const std::string& title) override {
    std::lock_guard lock(mutex_);
    title_ = title;
  }
  void RaiseWindow() override { raised_.fetch_add(1); }

  void Present(const uint32_t* frame, int stride, const Rect& dirty) override {
    // Clipping comes first because the rectangle indexes both the caller's pixels and frame_. The
    // source rows lie stride pixels apart, the kept rows kFrameWidth, and each pixel takes 4
    // bytes.
    Rect r = ClipToFrame(dirty);
    std::lock_guard lock(mutex_);
    for (int y = r.top; y < r.bottom; ++y)
      std::memcpy(&frame_[static_cast<size_t>(y) * kFrameWidth + r.left], frame + static_cast<size_t>(y) * stride + r.left,
                  static_cast<size_t>(r.Width()) * 4);
    // Counts calls, including those whose rectangle was empty after clipping.
    ++presents_;
  }
  void PresentScaled(const uint32_t* pixels, int width, int height, int stride, const Rect& dirty) override {
    std::lock_guard lock(mutex_);
    // A new size discards the old picture and zeroes the new one. If dirty covers only a part
    // then, the rest stays zero until a later call presents it.
    if (width != scaled_w_ || height != scaled_h_) {
      scaled_.assign(static_cast<size_t>(width) * height, 0);
      scaled_w_ = width;
      scaled_h_ = height;
    }
    // Clipped to the size passed in, not to the engine's frame; a rectangle with no width left
    // copies zero bytes per row.
    Rect r = dirty;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, width);
    r.bottom = std::min(r.bottom, height);
    for (int y = r.top; y < r.bottom; ++y)
      std::memcpy(&scaled_[static_cast<size_t>(y) * width + r.left], pixels + static_cast<size_t>(y) * stride + r.left,
                  static_cast<size_t>(std::max(r.Width(), 0)) * 4);
    ++scaled_presents_;
  }
  void SetScaleFilter(ScaleFilter filter) override { filter_ = filter; }
  bool SetWindowLayout(WindowLayout layout) override {
    // A refused layout leaves the current one in place.
    if (layout == WindowLayout::kFullScreenRealMode && !real_mode_available_) return false;
    layout_ = layout;
    return true;
  }
  WindowLayout GetWindowLayout() const override { return layout_; }
  WindowedSize GetWindowedSize() const override {
    std::lock_guard lock(mutex_);
    return windowed_;
  }
  void SetWindowedSize(const WindowedSize& size) override {
    std::lock_guard lock(mutex_);
    windowed_ = size;
  }
  void DesktopSize(int* w, int* h) const override {
    *w = desktop_w_;
    *h = desktop_h_;
  }
  int DesktopBitsPerPixel() const override { return desktop_bits_; }
  bool HasAcceleratedRenderer() const override { return accelerated_; }

  void SetCursorShape(CursorShape shape) override { cursor_shape_ = shape; }
  void ShowCursor(bool visible) override { cursor_visible_ = visible; }
  // Moves only the stored position; no MouseMove message is queued for it.
  void WarpMouse(int x, int y) override {
    mouse_x_ = x;
    mouse_y_ = y;
  }
  void MousePosition(int* x, int* y) const override {
    *x = mouse_x_;
    *y = mouse_y_;
  }

  // Takes the oldest message, or waits until one is posted. The lock is released before the wait,
  // since PostMessage needs it to add one. After waking, the queue is looked at again, because
  // another caller may have emptied it, and a further wait gets the full timeout_ms anew.
  bool GetMessage(WindowMessage* message, uint32_t timeout_ms) override {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          *message = queue_.front();
          queue_.pop_front();
          // Done under the same lock as the Set in PostMessage, so the signal of a message posted
          // meanwhile cannot be wiped out.
          if (queue_.empty()) queue_ready_.Reset();
          // The mouse position follows a move when it is taken from the queue, not when it is
          // posted, so MousePosition agrees with the messages handled so far.
          if (message->type == MessageType::MouseMove) {
            mouse_x_ = message->x;
            mouse_y_ = message->y;
          }
          return true;
        }
      }
      if (WaitAny({&queue_ready_}, timeout_ms) < 0) return false;
    }
  }

  void PostMessage(const WindowMessage& message) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(message);
    queue_ready_.Set();
  }

  MessageBoxResult ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxButtons buttons,
                                  MessageBoxIcon) override {
    const MessageBoxResult answer = AnswerOnStandardError(options_, caption, text, buttons);
    // Raised after the answer is printed, so whoever sees the new count knows the question is
    // already on stderr.
    message_boxes_.fetch_add(1);
    return answer;
  }

  bool OpenAudio(const AudioClient& client, bool* paced) override {
    // The old pull must go first: the assignment below would otherwise build the new one while the
    // old still exists.
    CloseAudio();
    audio_ = std::make_unique<PacedAudioPull>(client, options_.audio_out);
    *paced = true;
    return true;
  }

  // Does nothing when no audio is open, so OpenAudio and the destructor call it unconditionally.
  void CloseAudio() override { audio_.reset(); }

  // --- harness control ---
  std::vector<uint32_t> GrabFrame() const override {
    // The copy is made under the lock, so it never shows a half-copied Present.
    std::lock_guard lock(mutex_);
    return frame_;
  }
  uint64_t PresentCount() const override {
    std::lock_guard lock(mutex_);
    return presents_;
  }
  size_t PendingMessages() const override {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  int MessageBoxCount() const override { return message_boxes_.load(); }
  int RaiseCount() const override { return raised_.load(); }
  std::string Title() const override {
    std::lock_guard lock(mutex_);
    return title_;
  }
  bool CursorVisible() const override { return cursor_visible_; }
  CursorShape CurrentCursorShape() const override { return cursor_shape_; }
  std::vector<uint32_t> GrabScaled(int* width, int* height) const override {
    // Size and pixels are read under one lock and therefore belong together.
    std::lock_guard lock(mutex_);
    *width = scaled_w_;
    *height = scaled_h_;
    return scaled_;
  }
  uint64_t ScaledPresentCount() const override {
    std::lock_guard lock(mutex_);
    return scaled_presents_;
  }
  ScaleFilter CurrentScaleFilter() const override { return filter_; }
  void SetDesktop(int width, int height, int bits_per_pixel) override {
    desktop_w_ = width;
    desktop_h_ = height;
    desktop_bits_ = bits_per_pixel;
  }
  void SetAcceleratedRenderer(bool available) override { accelerated_ = available; }
  void SetRealModeAvailable(bool available) override { real_mode_available_ = available; }

 private:
  // Limits a rectangle to the frame and keeps it from turning inside out. Left -50 and right -10
  // become 0 and -10, then right is raised to 0. Without that last step the negative width would
  // turn into a huge byte count in Present.
  static Rect ClipToFrame(const Rect& r) {
    Rect c = r;
    if (c.left < 0) c.left = 0;
    if (c.top < 0) c.top = 0;
    if (c.right > kFrameWidth) c.right = kFrameWidth;
    if (c.bottom > kFrameHeight) c.bottom = kFrameHeight;
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
  }

  PlatformOptions options_;
  bool clock_pinned_ = false;
  std::tm clock_base_{};
  uint32_t clock_start_ms_ = 0;
  // Mutable because the const getters lock it too.
  mutable std::mutex mutex_;
  std::vector<uint32_t> frame_;
  uint64_t presents_ = 0;
  std::string title_;
  bool window_ = false;
  std::deque<WindowMessage> queue_;
  Event queue_ready_;
  // Packed rows, always scaled_w_ x scaled_h_ pixels; empty until the first PresentScaled.
  std::vector<uint32_t> scaled_;
  int scaled_w_ = 0, scaled_h_ = 0;
  uint64_t scaled_presents_ = 0;
  WindowedSize windowed_;
  std::atomic<WindowLayout> layout_{WindowLayout::kWindowed};
  std::atomic<ScaleFilter> filter_{ScaleFilter::kLinear};
  std::atomic<int> desktop_w_{1920}, desktop_h_{1080}, desktop_bits_{32};
  std::atomic<bool> accelerated_{false}, real_mode_available_{false};
  std::atomic<CursorShape> cursor_shape_{CursorShape::Arrow};
  std::atomic<bool> cursor_visible_{true};
  std::atomic<int> mouse_x_{0}, mouse_y_{0};
  std::atomic<int> message_boxes_{0}, raised_{0};
  // Null while audio is closed.
  std::unique_ptr<PacedAudioPull> audio_;
};

}  // namespace

// The caller owns the result; it does not become the current platform until SetCurrentPlatform is
// called with it.
std::unique_ptr<Platform> CreateHeadlessPlatform(const PlatformOptions& options) {
  return std::make_unique<HeadlessPlatform>(options);
}

}  // namespace vm
