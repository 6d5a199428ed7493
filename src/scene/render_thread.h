// The render thread: one frame after another (update pass, draw pass,
// present) under the SceneLock while some script waits, its resume and
// suspend by the waiting scripts, the frame-done event, and the settled
// check of the headless harness.
#pragma once

#include "core/sync.h"

namespace vm {

// Creates the thread held at its start gate; false when it cannot be made.
// low_priority is remembered only: threads have no portable priority.
bool StartRenderThread(bool low_priority);
// Ends the thread (resumed first when it is suspended) and forgets it; a
// thread that does not end in time is left behind, never killed.
void StopRenderThread();
// Clears the flag the thread's loop runs on, so that it leaves at its next
// check; StopRenderThread does this first.
void MarkRenderStopping();

// Under the SceneLock: clocks started, the scene redrawn in this thread when
// the render thread's first frame would not cover it, clocks restarted,
// the thread resumed.
void ResumeRender();
// Waits for the frame in progress, suspends the thread between frames and
// redraws the scene once in this thread (unless a text window is laying out
// its text, TextKind::LayingOut).
void SuspendRender();
// The thread runs (it is not suspended and has not ended).
bool RenderRunning();
// Before EngineState becomes 400: the thread is suspended between frames;
// the scene's sounds and movies pause here as well.
void EnterSystemScreen();

// Set at the end of every frame; reset at the start of the next.
Event& FrameDoneEvent();
// Set when the thread's routine has returned.
Event& RenderEndedEvent();

// Wakes the thread from its rest when something may have changed.
void WakeRenderThread();

// The render thread is suspended or at rest with nothing left to draw.
bool RenderSettled();

// The render thread's low-priority wish (#SYSTEM_low_thread_priority), as recorded.
void SetRenderLowPriority(bool low);
bool RenderLowPriority();

}  // namespace vm
