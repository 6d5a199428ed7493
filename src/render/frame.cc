// The frame buffer, the dirty rectangle and the hooks of the display.
#include "render/frame.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/engine_state.h"
#include "render/compose_kernels.h"

namespace vm {
namespace {

// Keeps the one frame buffer and the dirty rectangle, which drawing code grows through
// InvalidateRect. EndFrame hands both to the registered present hook if a frame was begun, empties
// the rectangle, then runs the pacing hook. The hooks and the host are atomic pointers, so they
// can be swapped while other threads read them. The mutex covers the rectangle alone; nothing here
// locks the pixels.
alignas(64) uint32_t g_frame[kFrameStride * kFrameRows];

// Invalidations come from the render thread, script threads and the main
// thread; the lock makes every operation on the rectangle whole.
std::mutex g_dirty_mutex;
DirtyRect g_dirty;

std::atomic<bool> g_frame_begun{false};
std::atomic<PresentHook> g_present{nullptr};
std::atomic<FrameIntervalHook> g_interval{nullptr};
NoFrameHost g_no_host;
std::atomic<FrameHost*> g_host{&g_no_host};

}  // namespace

FrameView AcquireFrame() { return FrameView{g_frame, kFrameWidth, kFrameHeight, kFrameStride}; }

// Nothing to give back: the buffer is static and AcquireFrame takes no lock.
void ReleaseFrame() {}

void MarkFrameBegun() { g_frame_begun.store(true); }
bool FrameBegun() { return g_frame_begun.load(); }

void BeginFrame(FrameView* frame, DirtyRect* dirty) {
  MarkFrameBegun();
  FrameView view = AcquireFrame();
  if (frame != nullptr) *frame = view;
  if (dirty != nullptr) *dirty = GetDirtyRect();
}

void EndFrameUnpaced() {
  {
    // Held from the present to the reset, so an invalidation from another thread waits and lands
    // in the emptied rectangle instead of being wiped unseen.
    std::lock_guard<std::mutex> lock(g_dirty_mutex);
    PresentHook present = g_present.load();
    if (g_frame_begun.load() && present != nullptr) present(AcquireFrame(), &g_dirty);
    g_dirty = DirtyRect{};
  }
  g_frame_begun.store(false);
}

bool PaceFrame() {
  FrameIntervalHook interval = g_interval.load();
  if (interval == nullptr) return false;
  interval();
  return true;
}

void EndFrame() {
  EndFrameUnpaced();
  PaceFrame();
}

void InvalidateRect(int x, int y, int width, int height) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(g_dirty_mutex);
    was_empty = g_dirty.IsEmpty();
    if (was_empty) {
      g_dirty = DirtyRect{x, y, x + width, y + height};
    } else {
      g_dirty.left = std::min(g_dirty.left, x);
      g_dirty.top = std::min(g_dirty.top, y);
      g_dirty.right = std::max(g_dirty.right, x + width);
      g_dirty.bottom = std::max(g_dirty.bottom, y + height);
    }
  }
  // Only the change from empty signals the host; growing a rectangle that is already dirty stays
  // silent.
  if (was_empty) {
    g_host.load()->DirtyChanged();
  }
}

DirtyRect GetDirtyRect() {
  std::lock_guard<std::mutex> lock(g_dirty_mutex);
  return g_dirty;
}

void SetDirtyRect(const DirtyRect& rect) {
  std::lock_guard<std::mutex> lock(g_dirty_mutex);
  g_dirty = rect;
}

void EmptyDirtyRect() { SetDirtyRect(DirtyRect{}); }

void ClearFrame() { kernels::ActiveKernels().clear(g_frame, sizeof(g_frame) / sizeof(g_frame[0])); }

void SetPresentHook(PresentHook hook) { g_present.store(hook); }
void SetFrameIntervalHook(FrameIntervalHook hook) { g_interval.store(hook); }
// The fallback keeps g_host non-null, which its callers rely on when they call through it
// unchecked.
void InstallFrameHost(FrameHost* host) { g_host.store(host ? host : &g_no_host); }

PicturePtr CaptureScreen(int width, int height) {
  if (width <= 0 || height <= 0 || width > kFrameWidth || height > kFrameHeight) return nullptr;
  if (GetEngineState() != kStateRestoring) {
    g_host.load()->RedrawIntoFrame();
  }
  PicturePtr picture = NewPicture(width, height, 0, 255);
  if (!picture) return nullptr;
  picture->format = kFormatCapture;
  // 16.16 steps, rounded down so the last sample stays inside the frame. A width of 320 gives
  // 163840, or 2.5, and reads columns 0, 2, 5, 7 and so on.
  const uint32_t step_x = (static_cast<uint32_t>(kFrameWidth) << 16) / static_cast<uint32_t>(width);
  const uint32_t step_y = (static_cast<uint32_t>(kFrameHeight) << 16) / static_cast<uint32_t>(height);
  FrameView frame = AcquireFrame();
  uint32_t y_pos = 0;
  for (int y = 0; y < height; ++y, y_pos += step_y) {
    const uint32_t* src = frame.pixels + static_cast<size_t>(y_pos >> 16) * frame.stride;
    uint32_t* dst = picture->rows[y];
    uint32_t x_pos = 0;
    // Cleared frame pixels have alpha 0, so the capture forces it to 255.
    for (int x = 0; x < width; ++x, x_pos += step_x) dst[x] = src[x_pos >> 16] | 0xFF000000u;
  }
  ReleaseFrame();
  return picture;
}

}  // namespace vm
