// The engine's wait: one call that every blocking loop of a script, the
// render thread or the cursor watcher uses, over the global events, the input
// and scene events of the current process root, and one extra event.
#pragma once

#include <array>
#include <cstdint>

#include "core/sync.h"

namespace vm {

// Wait flags, in the order their events are listed.
enum : uint32_t {
  kWaitQuit = 1,
  kWaitState = 2,
  kWaitSettings = 4,
  kWaitSkip = 8,
  kWaitInput = 16,        // input events 0 and 21 of the current root
  kWaitInputExtra = 32,   // input event 26 of the current root
  kWaitRenderThread = 64, // the render thread's end
};
// Results besides the flags above.
inline constexpr uint32_t kWaitExtra = 0x1000000;
inline constexpr uint32_t kWaitTimeout = 0x10000000;
inline constexpr uint32_t kWaitFailed = 0;

// Resets every selected event, then waits for any of them to be set.
// Returns the flag of the event that ended the wait, kWaitExtra for `extra`,
// kWaitTimeout on time-out, kWaitFailed when nothing could be waited on.
uint32_t Wait(uint32_t flags, Event* extra, uint32_t timeout_ms);

// --- input and scene events ---------------------------------------------
inline constexpr int kInputEventCount = 29;
inline constexpr int kProcessRootCount = 2;  // 0 normal, 1 system menu

struct InputEventSet {
  std::array<Event, kInputEventCount> events;
  Event& operator[](int slot) { return events[static_cast<size_t>(slot)]; }
};

// The set of a root (0 normal, 1 system menu).
InputEventSet& RootInputEvents(int root);
// The root whose events input and script waits address now.
int CurrentProcessRoot();
void SetCurrentProcessRoot(int root);
// Clears every event of both sets.
void ResetInputEvents();

// The input codes the window offers to the scene's buttons and that
// scripts name (the same numbers as the event codes).
enum InputCode : int {
  kCodeEnter = 257,
  kCodeControl = 260,
  kCodeTab = 261,
  kCodeEnterUp = 273,
  kCodeLeftDown = 769,
  kCodeRightDown = 770,
  kCodeLeftUp = 771,
  kCodeWheelUp = 1025,
  kCodeWheelDown = 1026,
  kCodeUp = 1281,
  kCodeDown = 1282,
  kCodeLeft = 1283,
  kCodeRight = 1284,
  kCodePageUp = 1285,
  kCodePageDown = 1286,
  kCodeHome = 1287,
  kCodeEnd = 1288,
};

// Maps a script-visible event code to its slot in a set, or -1.
int EventSlotForCode(int code);
// The event of the current root named by a code, or null.
Event* EventForCode(int code);

// The render thread's end event (flag 64); set by the scene system.
void SetRenderThreadEndEvent(Event* ended);

}  // namespace vm
