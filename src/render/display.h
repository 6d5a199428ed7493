// The display device: start-up and shutdown, the presenters that put the
// dirty part of the frame on the screen (a plain copy, the GPU's bilinear
// stretch, the software nearest and bilinear scalers), the screen modes of
// #SYSTEM_video_aspect_fixed, and the pacing of frames.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "render/frame.h"

namespace vm {

// How the frame reaches the screen.
enum class Presenter {
  kCopy,             // the dirty rectangle as it is (windowed, or a real 800 x 600 mode)
  kGpuBilinear,      // the GPU stretches the frame with linear filtering
  kSoftwareNearest,  // the engine's scalers into the full-screen target
  kSoftwareBilinear,
};

// Frame intervals in ms and the matching rates; the engine uses entry 4.
inline constexpr int kFrameRateCount = 13;
inline constexpr uint32_t kFrameIntervals[kFrameRateCount] = {1, 2, 4, 8, 16, 20, 25, 33, 50, 100, 200, 250, 500};
inline constexpr int kFrameRates[kFrameRateCount] = {960, 480, 240, 120, 60, 50, 40, 30, 20, 10, 5, 4, 2};
inline constexpr int kFrameRateIndex = 4;

// Needs the windows (CreateWindows). Clears the frame, presents it once and
// registers the presenter, the frame pacing and the display's settings.
// False when the window set-up has not completed or memory runs out.
bool DisplayInit();
void DisplayShutdown();
bool DisplayInitialized();

// Installs the presenter for the window or full screen from the scaler
// setting (#SYSTEM_video_aspect_fixed): 0 changes the display to 800 x 600
// when entering full screen (and back when leaving); 1 the GPU stretch;
// 2 and 3 the software scalers. False when the display mode could not be
// changed; the window then covers the desktop with the frame stretched.
// Presents the whole frame at once; the caller holds SceneLock, so that no
// one draws meanwhile.
bool ApplyScreenMode(bool full_screen);
// Leaves a display-mode change (before full screen is laid out anew).
void UndoDisplayModeChange();
bool DisplayModeChanged();

// Whether the GPU stretch is available (an accelerated renderer exists).
bool InitHardwareScaler();
bool HardwareInterpolationAvailable();

// What the scaler setting (#SYSTEM_video_aspect_fixed) asks of a display
// that is up (nothing happens while it is not): message 105 when the GPU
// stretch is asked for but missing, and the change of scaler, which lays a
// full screen out anew and invalidates the whole screen.
void ReportNoHardwareInterpolation();
void VideoAspectChanged(int old_value, int new_value);

Presenter CurrentPresenter();
int DisplayBits();
// The full-screen target the software scalers draw (width x height).
Rect ScalerTarget();
// 16.16 source steps of the software scalers.
uint32_t ScaleStepX();
uint32_t ScaleStepY();
// The frame rate the animation code reads (60).
int DisplayFrameRate();

// The present hook: clamps the rectangle in place and presents it with the
// presenter in force.
void PresentFrame(const FrameView& frame, DirtyRect* dirty);

// The frame interval (16 ms) divided by the speed factor in force.
double FrameIntervalMs();
// Waits out the rest of the frame interval since the last frame, ending
// early on quit or a change of EngineState.
void WaitFrameInterval();

}  // namespace vm
