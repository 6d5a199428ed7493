#include "scene/animation_waits.h"

#include <algorithm>
#include <cmath>

#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/speed.h"
#include "scene/scene_animations.h"
#include "scene/scene_system.h"
#include "script/process.h"
#include "script/script_host.h"
#include "script/waits.h"

namespace vm {
namespace {

inline constexpr uint32_t kRenderRetryMs = 32;  // before resuming a render thread another waiter suspended

}  // namespace

void WaitForAnimations(ScriptProcess* process, ScriptBlock* block, const char* full_name, int filter,
                       uint32_t timeout_ms, bool keep_rendering) {
  const int owner = process ? process->id : -1;
  auto process_running = [&] { return !process || process->running.load(); };
  ResumeRenderingFor(block);
  uint32_t start = TimeGetTime();
  const int base = GetEngineState();
  const bool scene_up = SceneSystemStarted();
  StateChangeWatch watch;
  while (StateIsRunning(GetEngineState()) && !QuitRequested() && process_running()) {
    watch.Arm(nullptr);
    StopSkipOnUnread(block);
    if ((base == kStateRunning && GetEngineState() == kStateSystemScreen) || IsPauseState(base, GetEngineState())) {
      const uint32_t paused_at = TimeGetTime();
      if (!WaitOutPause(base, [&] { return !process_running() || GetEngineState() == kStateRestoring; })) break;
      Host().RestartClocks();
      start += TimeGetTime() - paused_at;
      if (!RunsOnOwnThread(block)) Host().SuspendRender();
      continue;
    }
    const BusyKind busy = AnyObjectBusyKind(owner, full_name, filter);
    if (busy == BusyKind::kIdle) {
      if (base == kStateRunning && GetEngineState() == kStateSystemScreen) continue;
      break;
    }
    double factor = CurrentSpeedFactor();
    if (factor <= 0) factor = 1;
    if (timeout_ms != kInfinite &&
        static_cast<double>(std::trunc((TimeGetTime() - start) * factor)) >= static_cast<double>(timeout_ms)) {
      break;
    }
    // At least 1 ms: a time-out of 0 would spin without letting time pass.
    const uint32_t sleep = std::clamp<uint32_t>(static_cast<uint32_t>(AnimationFrameMs() / factor), 1, kStatePollMs);
    uint32_t woke = 0;
    // A render thread left suspended (after a system screen, or by another
    // waiter) is resumed below once the timed sleep is over: only then may
    // the wait hold no engine time back, or the suspended frame would stay
    // until the player's next input.
    if (busy == BusyKind::kWaitsForPlayer && timeout_ms == kInfinite && Host().RenderRunning()) {
      // Only the player can end this wait now (through the text's click
      // wait): a wait that holds no engine time back.
      if (process) process->event.Reset();  // as Wait does with the events it waits on
      watch.Wait(process ? &process->event : nullptr, sleep);
      woke = process && process->event.IsSet() ? kWaitExtra : 0;
    } else {
      woke = Wait(kWaitQuit | kWaitState, process ? &process->event : nullptr, sleep);
    }
    if (woke == kWaitExtra || (scene_up && !SceneSystemStarted())) break;
    if (!Host().RenderRunning() && GetEngineState() == base) {
      SleepMs(kRenderRetryMs);
      if (GetEngineState() != kStateSystemScreen) ResumeRenderingFor(block);
    }
  }
  if (!RunsOnOwnThread(block) && !keep_rendering) Host().SuspendRender();
}

void DrawOnce(ScriptBlock* block) {
  ResumeRenderingFor(block);
  SuspendRenderingFor(block);
}

}  // namespace vm
