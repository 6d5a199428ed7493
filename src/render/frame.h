// The frame every picture is composed into (800 x 600 pixels and two zero
// rows below it), the dirty rectangle, and the frame accessors. Presenting
// and frame pacing belong to the display, which registers them as hooks.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "render/picture.h"

namespace vm {

inline constexpr int kFrameStride = kFrameWidth;            // pixels per frame row
inline constexpr int kFrameRows = kFrameHeight + kPictureSpareRows;

// The changed part of the frame; all four -1 means nothing changed. Right and
// bottom are included (a whole-screen invalidation gives 800 and 600, and
// presenters clamp and draw right - left + 1 columns).
struct DirtyRect {
  int32_t left = -1, top = -1, right = -1, bottom = -1;
  bool IsEmpty() const { return left == -1 && top == -1 && right == -1 && bottom == -1; }
};

struct FrameView {
  uint32_t* pixels = nullptr;  // top row
  int width = 0;
  int height = 0;
  int stride = 0;  // pixels per row
};

// Starts a frame: marks it begun and acquires the buffer; the dirty
// rectangle is copied out when asked for.
void BeginFrame(FrameView* frame, DirtyRect* dirty = nullptr);
// Every drawing routine acquires the frame around its own drawing.
FrameView AcquireFrame();
void ReleaseFrame();
// Drawing routines mark the frame begun, so the next EndFrame presents.
void MarkFrameBegun();
bool FrameBegun();
// Presents (when a frame was begun), empties the dirty rectangle, clears the
// begun flag, then runs the frame pacing hook.
void EndFrame();
// The two halves of EndFrame, for callers that must not wait out the frame
// interval while they hold a lock others need: the render thread presents
// under the SceneLock and paces after releasing it. PaceFrame is false when
// no pacing hook is registered (no display).
void EndFrameUnpaced();
bool PaceFrame();

// Grows the dirty rectangle to take in x .. x + width, y .. y + height.
void InvalidateRect(int x, int y, int width, int height);
DirtyRect GetDirtyRect();
// The draw pass narrows the rectangle for objects behind an opaque one.
void SetDirtyRect(const DirtyRect& rect);
void EmptyDirtyRect();

// Every frame pixel, spare rows included, becomes 0 (transparent black).
void ClearFrame();

// The display's presenter: puts the dirty part of the frame on the screen.
// It may clamp the rectangle in place (the clamped values stay until the
// rectangle is emptied). Runs under the dirty-rectangle lock, so it must not
// call the dirty-rectangle functions itself.
using PresentHook = void (*)(const FrameView& frame, DirtyRect* dirty);
void SetPresentHook(PresentHook hook);
// The display's frame pacing, run at the end of EndFrame.
using FrameIntervalHook = void (*)();
void SetFrameIntervalHook(FrameIntervalHook hook);
// What the frame asks of the scene above it. The engine's host is installed
// for a run (app/engine_hosts.h); NoFrameHost answers otherwise.
class FrameHost {
 public:
  virtual ~FrameHost() = default;
  // The dirty rectangle stopped being empty (the render thread sleeps while
  // nothing changed). Runs on the invalidating thread, outside the
  // dirty-rectangle lock; it must only signal.
  virtual void DirtyChanged() = 0;
  // The scene's redraw of every object into the frame, run by CaptureScreen
  // unless a save slot is being restored.
  virtual void RedrawIntoFrame() = 0;
};
class NoFrameHost : public FrameHost {
 public:
  void DirtyChanged() override {}
  void RedrawIntoFrame() override {}
};
// null: NoFrameHost. The host must outlive its installation.
void InstallFrameHost(FrameHost* host);

// A picture of format 19 holding the frame scaled to width x height (at most
// 800 x 600) with nearest sampling, alpha 255; none for other sizes.
PicturePtr CaptureScreen(int width, int height);

}  // namespace vm
