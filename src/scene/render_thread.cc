// The render thread's loop, its resume and suspend, and its settled check.
#include "scene/render_thread.h"
#include "scene/scene_sound.h"

#include <atomic>

#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/settle.h"
#include "core/thread_table.h"
#include "render/display.h"
#include "render/frame.h"
#include "render/picture.h"
#include "scene/scene_draw.h"
#include "scene/scene_host.h"
#include "scene/scene_movie.h"
#include "scene/scene_tree.h"
#include "scene/waiting_icon.h"

namespace vm {
namespace {

// The time-outs of waits that only guard against a missed signal.
constexpr uint32_t kRestGuardMs = 100;
constexpr uint32_t kPauseStepMs = 4;
// Stopping: a first pause, then polls, then one long wait.
constexpr uint32_t kStopFirstSleepMs = 10;
constexpr uint32_t kStopPollMs = 10;
constexpr uint32_t kStopPollLimitMs = 5000;
constexpr uint32_t kStopLastWaitMs = 10000;

std::atomic<ThreadHandle> g_handle{kNoThread};
std::atomic<bool> g_loop{false};     // the loop goes on while set
std::atomic<bool> g_resting{false};  // at rest: nothing to draw, nothing moving
std::atomic<bool> g_low_priority{false};

// Process-lifetime events: waiters may still hold them when the scene
// system stops.
Event g_frame_done{true};
Event g_ended{false};
// Set by whatever may give the resting thread work: an invalidation of an
// empty frame, clocks started, a suspend, a change of EngineState, quit,
// the stop.
Event g_wake{false};

bool Continue() { return g_loop.load() && !QuitRequested(); }

// 256..511 other than 400 with a low byte: the game is paused.
bool PausedState(int state) { return StateIsRunning(state) && state != kStateSystemScreen && (state & 0xFF) != 0; }

// A wait that holds no engine time back: the thread waits for another
// thread to give it work. While a text waits for the player at a click
// wait, the player's click or key is such work too.
void Rest(uint32_t ms) {
  g_resting.store(true);
  if (AnyTextWaitsForPlayer()) {
    InputEventSet& input = RootInputEvents(CurrentProcessRoot());
    WaitAnyPatiently({&g_wake, &input[0], &input[21], &input[26]}, ms);
  } else {
    WaitAnyPatiently({&g_wake}, ms);
  }
  g_resting.store(false);
}

void WaitOneInterval() {
  if (!PaceFrame()) SleepMs(kFrameIntervals[kFrameRateIndex]);
}

uint32_t RenderThreadRoutine(void*) {
  const ThreadRef self = ThreadRef::Of(CurrentEngineThread());
  // Whatever wakes it at a moment (a script's invalidation, its resume, the
  // player's input) has finished that moment's work before a frame is drawn:
  // which frames exist then never depends on thread timing.
  DeferEventWakes();
  while (Continue()) {
    ThreadRunGate();
    if (!Continue()) break;
    g_wake.Reset();
    if (!StateIsRunning(GetEngineState())) {
      // A restart or a load is under way; frames come again after it.
      Rest(kRestGuardMs);
      continue;
    }
    g_frame_done.Reset();
    bool ran = false, drew = false, busy = false, cycling = false;
    {
      SceneGuard guard;
      if (!guard) {
        g_frame_done.Set();
        break;
      }
      // Suspended while it waited for the lock: no frame.
      if (Continue() && EngineThreadState(self) == kThreadRunning) {
        ran = true;
        busy = UpdateAllObjects();
        drew = DrawAllObjects();
        cycling = WaitingIconAnimating(CurrentFamily());
        busy = busy || WaitingIconFading(CurrentFamily());
      }
    }
    g_frame_done.Set();
    if (!ran) continue;
    if (drew || busy) {
      WaitOneInterval();
    } else if (cycling) {
      // A shown click-wait icon goes on cycling through its pictures, but
      // the engine is at rest: it waits for the player.
      Rest(kFrameIntervals[kFrameRateIndex]);
    } else {
      Rest(kRestGuardMs);
    }
    if (PausedState(GetEngineState())) {
      while (Continue()) {
        g_wake.Reset();
        if (!PausedState(GetEngineState())) break;
        WaitAnyPatiently({&g_wake}, kPauseStepMs);
      }
      RestartClocks();  // the paused time does not count
    }
  }
  g_frame_done.Set();
  g_ended.Set();
  return 0;
}

void WaitForFrameDone() {
  while (!g_frame_done.IsSet() && !g_ended.IsSet() && !QuitRequested())
    WaitAnyPatiently({&g_frame_done, &g_ended}, kRestGuardMs);
}

// Stops the thread between frames; true when it was running.
bool SuspendBetweenFrames(ThreadRef ref) {
  WaitForFrameDone();
  int was_running = 0;
  {
    SceneGuard guard;
    if (!guard) return false;
    was_running = SuspendEngineThread(ref);
  }
  WakeRenderThread();
  g_frame_done.Set();
  return was_running != 0;
}

}  // namespace

Event& FrameDoneEvent() { return g_frame_done; }
Event& RenderEndedEvent() { return g_ended; }

void WakeRenderThread() { g_wake.Set(); }

bool StartRenderThread(bool low_priority) {
  static const bool listening = AddEngineStateListener(WakeRenderThread);
  (void)listening;
  g_low_priority.store(low_priority);
  g_ended.Reset();
  g_loop.store(true);
  const ThreadHandle h = CreateEngineThread(RenderThreadRoutine, false, nullptr);
  if (h == kNoThread) {
    g_loop.store(false);
    g_ended.Set();
    return false;
  }
  g_handle.store(h);
  g_frame_done.Set();
  SetRenderThreadEndEvent(&g_ended);
  AddSettledCheck(RenderSettled);
  return true;
}

void MarkRenderStopping() {
  g_loop.store(false);
  WakeRenderThread();
}

void StopRenderThread() {
  MarkRenderStopping();
  const ThreadHandle h = g_handle.load();
  if (h == kNoThread) return;
  const ThreadRef ref = ThreadRef::Of(h);
  SleepMs(kStopFirstSleepMs);
  if (EngineThreadState(ref) == kThreadSuspended) ResumeEngineThread(ref);
  if (EngineThreadAlive(ref)) {
    for (uint32_t waited = 0; waited < kStopPollLimitMs && !g_ended.IsSet(); waited += kStopPollMs)
      WaitAny({&g_ended}, kStopPollMs);
    if (!g_ended.IsSet()) WaitAny({&g_ended}, kStopLastWaitMs);
  }
  g_handle.store(kNoThread);
  g_frame_done.Set();  // no one waits for a frame of an ended thread
  RemoveEngineThread(ref);  // detaches and counts a thread that did not end
}

void ResumeRender() {
  const ThreadHandle h = g_handle.load();
  if (h == kNoThread || !g_loop.load()) return;
  {
    SceneGuard guard;
    if (!guard) return;
    StartClocks();
    if (FindDrawStart().index == 0) RedrawAll();
    RestartClocks();
    ResumeEngineThread(ThreadRef::Of(h));
  }
  WakeRenderThread();
  // After the lock is let go: a sleep under it would keep the thread just
  // resumed from its first frame, and under the virtual clock hold time
  // still for good.
  SleepMs(1);
}

void SuspendRender() {
  const ThreadHandle h = g_handle.load();
  if (h == kNoThread) return;
  SuspendBetweenFrames(ThreadRef::Of(h));
  if (!Kinds().text.LayingOut()) RedrawAll();
}

bool RenderRunning() {
  const ThreadHandle h = g_handle.load();
  return h != kNoThread && EngineThreadState(ThreadRef::Of(h)) == kThreadRunning;
}

void EnterSystemScreen() {
  const ThreadHandle h = g_handle.load();
  if (h != kNoThread && RenderRunning()) SuspendBetweenFrames(ThreadRef::Of(h));
  // The scene as the player left it: the system screen shows it ("VIDEO")
  // and a save made there takes its thumbnail from it.
  TakeSnapshot();
  // The scene's playing movies pause, and its sounds marked for compulsory
  // suspension and those of the voice and effect types; RestartClocks
  // resumes them.
  PauseMoviesForSystemScreen();
  PauseSoundsForSystemScreen();
}

bool RenderSettled() {
  const ThreadHandle h = g_handle.load();
  if (h == kNoThread) return true;
  if (EngineThreadState(ThreadRef::Of(h)) != kThreadRunning) return true;
  return g_resting.load() && !g_wake.IsSet() && GetDirtyRect().IsEmpty();
}


void SetRenderLowPriority(bool low) { g_low_priority.store(low); }
bool RenderLowPriority() { return g_low_priority.load(); }

}  // namespace vm
