// The display state, the presenters and the frame pacing.
#include "render/display.h"

#include "render/picture.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/message_box.h"
#include "core/speed.h"
#include "core/strings.h"
#include "core/sync.h"
#include "core/window_record.h"
#include "core/window_messages.h"
#include "render/screen_scaler.h"
#include "render/simd_level.h"
#include "core/system_settings.h"

namespace vm {
namespace {

struct DisplayState {
  bool initialized = false;
  Presenter presenter = Presenter::kCopy;
  bool real_mode = false;  // the display was changed to 800 x 600
  int display_bits = 32;
  bool hardware_available = false;
  Rect target;  // the software scalers' output size
  uint32_t step_x = 0, step_y = 0;
  std::vector<uint32_t> scaled;  // the scaler surface, target size
};

// Presenting runs on the render thread, the mode switch on the main thread.
std::mutex g_mutex;
DisplayState g_state;
std::atomic<uint32_t> g_last_frame_time{0};

// Each pacing wait has an event of its own, set by every change of
// EngineState and by a quit request. Waiting on the shared quit and state
// events would mean resetting them, taking the signal away from the script
// waits that look for the same change.
std::mutex g_pacing_mutex;
std::vector<Event*> g_pacing_waits;  // under g_pacing_mutex

void WakePacingWaits() {
  std::lock_guard lock(g_pacing_mutex);
  for (Event* e : g_pacing_waits) e->Set();
}

class PacingWait {
 public:
  PacingWait() {
    static const bool listening = AddEngineStateListener(WakePacingWaits);
    (void)listening;
    std::lock_guard lock(g_pacing_mutex);
    g_pacing_waits.push_back(&changed_);
  }
  ~PacingWait() {
    std::lock_guard lock(g_pacing_mutex);
    g_pacing_waits.erase(std::find(g_pacing_waits.begin(), g_pacing_waits.end(), &changed_));
  }
  PacingWait(const PacingWait&) = delete;
  PacingWait& operator=(const PacingWait&) = delete;
  void Wait(uint32_t ms) { WaitAny({&changed_}, ms); }

 private:
  Event changed_;
};

Platform* ThePlatform() { return CurrentPlatform(); }

// The target and the scaler surface for the desktop as it is now.
bool SizeScalerLocked(Platform* platform) {
  int dw = kFrameWidth, dh = kFrameHeight;
  if (platform) platform->DesktopSize(&dw, &dh);
  Rect target = FullScreenTarget(std::max(dw, 1), std::max(dh, 1));
  if (target.Width() <= 0 || target.Height() <= 0) target = Rect{0, 0, kFrameWidth, kFrameHeight};
  const size_t pixels = static_cast<size_t>(target.Width()) * static_cast<size_t>(target.Height());
  if (g_state.scaled.size() != pixels) {
    std::vector<uint32_t> fresh;
    try {
      fresh.assign(pixels, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    g_state.scaled.swap(fresh);
  }
  g_state.target = target;
  g_state.step_x = (static_cast<uint32_t>(kFrameWidth) << 16) / static_cast<uint32_t>(target.Width());
  g_state.step_y = (static_cast<uint32_t>(kFrameHeight) << 16) / static_cast<uint32_t>(target.Height());
  return true;
}

using ScalerFn = void (*)(const ScalerJob&);

ScalerFn NearestScaler() {
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx2: return ScaleNearestAvx2;
    case SimdLevel::kSse2: return ScaleNearestSse2;
    default: return ScaleNearestScalar;
  }
}

ScalerFn BilinearScaler() {
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx2: return ScaleBilinearAvx2;
    case SimdLevel::kSse2: return ScaleBilinearSse2;
    default: return ScaleBilinearScalar;
  }
}

}  // namespace

bool DisplayInit() {
  if (!WindowsReady()) return false;
  Platform* platform = ThePlatform();
  {
    std::lock_guard lock(g_mutex);
    g_state = DisplayState{};
    g_state.presenter = Presenter::kCopy;
    g_state.display_bits = 32;
    if (!SizeScalerLocked(platform)) return false;
  }
  EmptyDirtyRect();
  if (platform) platform->SetScaleFilter(ScaleFilter::kLinear);
  g_last_frame_time.store(TimeGetTime());
  InitHardwareScaler();
  SetPresentHook(PresentFrame);
  SetFrameIntervalHook(WaitFrameInterval);
  ClearFrame();
  InvalidateRect(0, 0, kFrameWidth, kFrameHeight);
  // Present the cleared frame once, so the window starts black.
  MarkFrameBegun();
  EndFrame();
  std::lock_guard lock(g_mutex);
  g_state.initialized = true;
  return true;
}

void DisplayShutdown() {
  SetPresentHook(nullptr);
  SetFrameIntervalHook(nullptr);
  bool leave_mode;
  {
    std::lock_guard lock(g_mutex);
    leave_mode = g_state.real_mode;
    g_state = DisplayState{};
  }
  // The desktop gets its own display mode back.
  if (leave_mode) {
    if (Platform* p = ThePlatform()) p->SetWindowLayout(WindowLayout::kWindowed);
  }
  FreeSnapshot();
}

bool DisplayInitialized() {
  std::lock_guard lock(g_mutex);
  return g_state.initialized;
}

bool InitHardwareScaler() {
  Platform* p = ThePlatform();
  bool available = p && p->HasAcceleratedRenderer();
  std::lock_guard lock(g_mutex);
  g_state.hardware_available = available;
  return true;
}

bool HardwareInterpolationAvailable() {
  std::lock_guard lock(g_mutex);
  return g_state.hardware_available;
}

bool DisplayModeChanged() {
  std::lock_guard lock(g_mutex);
  return g_state.real_mode;
}

void UndoDisplayModeChange() {
  bool was;
  {
    std::lock_guard lock(g_mutex);
    was = g_state.real_mode;
    g_state.real_mode = false;
  }
  // Straight to the desktop-covering layout: the full-screen switch that
  // follows lays it out for the new scaler.
  if (was) {
    if (Platform* p = ThePlatform()) p->SetWindowLayout(WindowLayout::kFullScreenDesktop);
  }
}

bool ApplyScreenMode(bool full_screen) {
  Platform* platform = ThePlatform();
  const int scaler = Settings().video_aspect_fixed.load();
  const bool scaling = scaler != 0;
  bool ok = true;

  if (!scaling) {
    bool real_mode = DisplayModeChanged();
    if (full_screen && !real_mode) {
      if (platform && platform->SetWindowLayout(WindowLayout::kFullScreenRealMode)) {
        std::lock_guard lock(g_mutex);
        g_state.real_mode = true;
      } else {
        // The desktop refuses 800 x 600: cover it with the frame stretched
        // instead of leaving a bare window.
        ok = false;
        if (platform) platform->SetWindowLayout(WindowLayout::kFullScreenDesktop);
      }
    } else if (!full_screen && real_mode) {
      if (platform) platform->SetWindowLayout(WindowLayout::kWindowed);
      std::lock_guard lock(g_mutex);
      g_state.real_mode = false;
    }
  }

  const int desktop_bits = platform ? platform->DesktopBitsPerPixel() : 32;
  {
    std::lock_guard lock(g_mutex);
    if (!full_screen) {
      g_state.presenter = Presenter::kCopy;
      g_state.display_bits = 32;
    } else {
      g_state.display_bits = desktop_bits;
      switch (scaler) {
        case 1: g_state.presenter = Presenter::kGpuBilinear; break;
        case 2: g_state.presenter = Presenter::kSoftwareNearest; break;
        case 3: g_state.presenter = Presenter::kSoftwareBilinear; break;
        default: g_state.presenter = Presenter::kCopy; break;
      }
      if (!SizeScalerLocked(platform)) {
        // No memory for the scaler surface: the frame goes out as it is.
        g_state.presenter = Presenter::kCopy;
        ok = false;
      }
    }
  }
  if (platform) platform->SetScaleFilter(ScaleFilter::kLinear);
  // The screen shows the whole frame through the new presenter at once (the
  // render thread may be resting), and the next frame presents it all too.
  DirtyRect all{0, 0, kFrameWidth, kFrameHeight};
  PresentFrame(AcquireFrame(), &all);
  InvalidateRect(0, 0, kFrameWidth, kFrameHeight);
  return ok;
}

Presenter CurrentPresenter() {
  std::lock_guard lock(g_mutex);
  return g_state.presenter;
}

int DisplayBits() {
  std::lock_guard lock(g_mutex);
  return g_state.display_bits;
}

Rect ScalerTarget() {
  std::lock_guard lock(g_mutex);
  return g_state.target;
}

uint32_t ScaleStepX() {
  std::lock_guard lock(g_mutex);
  return g_state.step_x;
}

uint32_t ScaleStepY() {
  std::lock_guard lock(g_mutex);
  return g_state.step_y;
}

int DisplayFrameRate() { return kFrameRates[kFrameRateIndex]; }

void PresentFrame(const FrameView& frame, DirtyRect* d) {
  if (d->IsEmpty()) return;
  // The clamped values stay in the record until it is emptied.
  d->left = std::max(d->left, 0);
  d->top = std::max(d->top, 0);
  d->right = std::min(d->right, static_cast<int32_t>(kFrameWidth));
  d->bottom = std::min(d->bottom, static_cast<int32_t>(kFrameHeight));
  Platform* platform = ThePlatform();
  if (!platform) return;

  std::lock_guard lock(g_mutex);
  switch (g_state.presenter) {
    case Presenter::kCopy:
    case Presenter::kGpuBilinear: {
      // right - left + 1 columns and bottom - top + 1 rows, as far as the frame goes.
      Rect r{d->left, d->top, std::min(d->right + 1, kFrameWidth), std::min(d->bottom + 1, kFrameHeight)};
      if (r.Empty()) return;
      platform->Present(frame.pixels, frame.stride, r);
      return;
    }
    case Presenter::kSoftwareNearest:
    case Presenter::kSoftwareBilinear: {
      if (d->left >= d->right || d->top >= d->bottom) return;
      const int w = g_state.target.Width(), h = g_state.target.Height();
      ScalerJob job{frame.pixels, g_state.scaled.data(), w, w, h, Rect{d->left, d->top, d->right, d->bottom}};
      (g_state.presenter == Presenter::kSoftwareNearest ? NearestScaler() : BilinearScaler())(job);
      platform->PresentScaled(g_state.scaled.data(), w, h, w, ScaledRect(job));
      return;
    }
  }
}

double FrameIntervalMs() { return kFrameIntervals[kFrameRateIndex] / CurrentSpeedFactor(); }

void WaitFrameInterval() {
  const double interval = FrameIntervalMs();
  const uint32_t elapsed = TimeGetTime() - g_last_frame_time.load();
  if (elapsed < interval) {
    // Whole milliseconds, as the wait takes them.
    uint32_t rest = static_cast<uint32_t>(interval - elapsed);
    // Skipping gives intervals under a millisecond. On the virtual clock a
    // thread that never blocks holds time still, so the frame waits one.
    if (rest == 0 && VirtualClockEnabled()) rest = 1;
    if (rest > 0 && !QuitRequested()) {
      PacingWait wait;
      wait.Wait(rest);
    }
  }
  g_last_frame_time.store(TimeGetTime());
}

void ReportNoHardwareInterpolation() {
  if (!DisplayInitialized()) return;
  EngineMessageBox(EngineString(kStringNoHardwareInterpolation), EngineString(kStringTitle), MessageBoxButtons::Ok,
                   MessageBoxIcon::Exclamation);
}

// A new scaler while in full screen: the window lays full screen out anew
// (leaving a changed display mode first).
void VideoAspectChanged(int, int) {
  if (!DisplayInitialized()) return;
  if (WindowFullScreen()) {
    if (Platform* p = ThePlatform()) {
      WindowMessage m;
      m.type = MessageType::User;
      m.code = DisplayModeChanged() ? kMsgUndoModeChange : kMsgReenterFullScreen;
      p->PostMessage(m);
    }
  }
  InvalidateRect(0, 0, kFrameWidth, kFrameHeight);
}

}  // namespace vm
