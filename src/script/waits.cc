// Timed waits and the key wait of script blocks.
#include "script/waits.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/speed.h"
#include "script/script_host.h"
#include "core/system_settings.h"
#include "core/script_text.h"
#include "script/system_variables.h"
#include "script/variables.h"

namespace vm {

// Holds up script threads for a scaled time or for a key, while keeping rendering and engine
// pauses in step. TimedWait and WaitForKey share one pattern: they note the engine state they
// began in, resume rendering, then loop between Wait and WaitOutPause until something ends them.
// WaitOutPause sleeps on a StateChangeWatch, whose event StateChanged sets from the engine's state
// listener. The list of watches is shared between threads and guarded by g_watch_mutex.
bool RunsOnOwnThread(const ScriptBlock* block) {
  return block && (block->mode == kBlockOwnThread || block->kind == kBlockBrace);
}

void ResumeRenderingFor(const ScriptBlock* block) {
  if (RunsOnOwnThread(block) || Host().RenderRunning()) {
    Host().StartClocks();
  } else {
    Host().ResumeRender();
  }
}

void SuspendRenderingFor(const ScriptBlock* block) {
  // Blocks on their own thread skip this, since their resume only started the clocks.
  if (!RunsOnOwnThread(block)) Host().SuspendRender();
}

namespace {
std::mutex g_watch_mutex;
std::vector<Event*> g_watches;  // under g_watch_mutex

void StateChanged() {
  // Held while the events are set, so a watch cannot be destroyed halfway through: its destructor
  // needs the same mutex.
  std::lock_guard lock(g_watch_mutex);
  for (Event* e : g_watches) e->Set();
}
}  // namespace

StateChangeWatch::StateChangeWatch() {
  // A function-local static registers the listener once, however many watches are made.
  static const bool listening = AddEngineStateListener(StateChanged);
  (void)listening;
  std::lock_guard lock(g_watch_mutex);
  g_watches.push_back(&changed_);
}

StateChangeWatch::~StateChangeWatch() {
  std::lock_guard lock(g_watch_mutex);
  // The search relies on the constructor's push; the address cannot have changed, as watches are
  // not copyable.
  g_watches.erase(std::find(g_watches.begin(), g_watches.end(), &changed_));
}

void StateChangeWatch::Arm(Event* extra) {
  changed_.Reset();
  if (extra) extra->Reset();
}

void StateChangeWatch::Wait(Event* extra, uint32_t timeout_ms) { WaitAnyPatiently({&changed_, extra}, timeout_ms); }

bool IsPauseState(int base_state, int state) {
  // Needs its own case because 400 has a nonzero low byte (0x90). A wait begun inside the system
  // screen keeps counting there.
  if (state == kStateSystemScreen) return base_state != kStateSystemScreen;
  // For example, 256 has low byte 0 and is no pause, while 257 is one.
  return (state & 0xFF) != 0;
}

namespace {

uint32_t ScaledMs(uint32_t ms) {
  double factor = CurrentSpeedFactor();
  // Avoids a division by zero and a negative result, which would not fit the unsigned return type.
  if (factor <= 0) factor = 1;
  return static_cast<uint32_t>(static_cast<double>(ms) / factor);
}

bool ScriptMayGoOn() { return !QuitRequested() && StateIsRunning(GetEngineState()); }

// Waits in 100 ms steps until the pause is over. False when the wait must
// end instead (quit, the engine left the running states, a slot is being
// restored, or stop() says so).
template <typename Stop>
bool WaitOutPause(int base_state, Stop stop) {
  StateChangeWatch watch;
  for (;;) {
    // Must stay above the checks: resetting after them would erase a change made in between, and
    // the wait would sleep out its whole step.
    watch.Arm(nullptr);
    if (!ScriptMayGoOn() || stop()) return false;
    if (!IsPauseState(base_state, GetEngineState())) return true;
    watch.Wait(nullptr, kStatePollMs);
  }
}

}  // namespace

void TimedWait(ScriptProcess* process, ScriptBlock* block, uint32_t ms, Event* wake, bool stay_running) {
  // Even a wait that scales to nothing draws a frame with the clocks running.
  uint32_t remaining = ScaledMs(ms);
  auto stopped = [&] {
    // A process that stops ends the wait in either case; the block's state counts only with
    // stay_running.
    return (stay_running && block && block->state.load() != kBlockRunning) || (process && !process->running.load());
  };
  ResumeRenderingFor(block);
  const int base = GetEngineState();
  while (remaining > 0 && ScriptMayGoOn() && !stopped()) {
    if (IsPauseState(base, GetEngineState())) {
      if (!WaitOutPause(base, stopped)) break;
      Host().RestartClocks();
      continue;
    }
    const uint32_t start = TimeGetTime();
    const uint32_t woke = Wait(kWaitQuit | kWaitState | kWaitSkip, wake, remaining);
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is 32.
    const uint32_t elapsed = TimeGetTime() - start;
    if (woke != kWaitState) break;  // quit, skip switched on, woken, time-out
    // Clamped because the unsigned difference would wrap. With 500 ms left, 200 elapsed leaves 300
    // and 516 leaves 0.
    remaining = elapsed >= remaining ? 0 : remaining - elapsed;
  }
  SuspendRenderingFor(block);
}

void WaitForKey(ScriptProcess* process, ScriptBlock* block, uint32_t timeout_ms) {
  SystemSettings& settings = Settings();
  if (settings.skip.load() || settings.auto_text.load()) {
    // Scaled like other script times: 1500 ms at speed factor 2 waits 750.
    if (MenuAllowed() && !settings.skip.load()) Wait(kWaitQuit, nullptr, ScaledMs(kAutoModeWaitMs));
    return;
  }
  Host().PrepareKeyWait();
  auto go_on = [&] {
    return !QuitRequested() && !settings.skip.load() && !settings.auto_text.load() &&
           (!process || process->running.load()) && (!block || block->state.load() != kBlockEnded);
  };
  auto stop = [&] { return !go_on() || GetEngineState() == kStateRestoring; };
  const bool timed = timeout_ms != kInfinite;
  uint32_t remaining = timeout_ms;
  uint32_t flags = kWaitQuit | kWaitState | kWaitSettings | kWaitSkip | kWaitInput | kWaitInputExtra |
                   kWaitRenderThread;
  const int base = GetEngineState();
  while (go_on() && StateIsRunning(GetEngineState())) {
    if (IsPauseState(base, GetEngineState())) {
      if (!WaitOutPause(base, stop)) break;
      Host().RestartClocks();
      // Unlike TimedWait, the time-out starts again in full: 3000 ms with 1000 used goes back to
      // 3000.
      remaining = timeout_ms;
      continue;
    }
    // Repeated on each waiting pass; once the render thread runs, this only starts the clocks.
    ResumeRenderingFor(block);
    const uint32_t start = TimeGetTime();
    const uint32_t woke = Wait(flags, nullptr, timed ? remaining : kInfinite);
    const uint32_t elapsed = TimeGetTime() - start;
    if (woke == kWaitRenderThread) {
      // The render thread ended; its end stays signalled, so it is not
      // waited on again.
      flags &= ~kWaitRenderThread;
    } else if (woke != kWaitState && woke != kWaitSettings) {
      // Changes of state or settings do not end the wait here; the loop condition reads them
      // again.
      break;  // quit, skip, confirm, wheel, time-out
    }
    if (timed) {
      if (elapsed >= remaining) break;
      remaining -= elapsed;
    }
  }
  SuspendRenderingFor(block);
}

// Unread text of a chapter, scene or cut stops skip mode unless it skips
// everything.
void StopSkipOnUnread(const ScriptBlock* block) {
  SystemSettings& s = Settings();
  if (!block || !s.skip.load() || s.skip_absolute.load() || GetEngineState() != kStateRunning) return;
  if (!block->HasReadMark()) return;
  const char* at = block->cursor ? block->cursor : block->body_start;
  const int offset = at && block->body_start && at > block->body_start ? static_cast<int>(at - block->body_start) : 0;
  // With the cursor 120 bytes into the body, a read mark of 100 stops skipping and one of 120 does
  // not.
  if (block->read_mark < offset) SetSkipMode(0);
}

bool WaitOutPause(int base_state, const std::function<bool()>& stop) {
  // The lambda makes overload resolution choose the template above; passing stop itself would pick
  // this very function and recurse without end.
  return WaitOutPause(base_state, [&stop] { return stop(); });
}

}  // namespace vm
