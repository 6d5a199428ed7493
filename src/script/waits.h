// The waits that script statements and commands make: the render thread runs
// while a block waits, a system screen or a paused state stops the clock, and
// every wait ends on quit or when the engine leaves the running states.
#pragma once

#include <cstdint>
#include <functional>

#include "core/sync.h"
#include "script/script_types.h"

namespace vm {

// The auto-mode wait of WaitKey, in script milliseconds.
inline constexpr uint32_t kAutoModeWaitMs = 1500;
// The steps in which script threads poll while the state changes.
inline constexpr uint32_t kStatePollMs = 100;

// Blocks on threads of their own (CreateProcess and text-reveal blocks)
// only start the clocks; inline blocks resume the render thread unless it
// runs already.
bool RunsOnOwnThread(const ScriptBlock* block);
void ResumeRenderingFor(const ScriptBlock* block);
void SuspendRenderingFor(const ScriptBlock* block);

// A wait for another thread to change EngineState (a system screen ends,
// a restart, quit) that cannot miss the change: the watch has an event of
// its own, which every change of the state sets and no one else resets.
// Such a wait counts as one without a time-out for the virtual clock and the
// settled check: its time-out only guards against a missed signal.
class StateChangeWatch {
 public:
  StateChangeWatch();
  ~StateChangeWatch();
  StateChangeWatch(const StateChangeWatch&) = delete;
  StateChangeWatch& operator=(const StateChangeWatch&) = delete;

  // Before the caller looks at the state: a change after this ends the next
  // Wait. extra (may be null) is reset too.
  void Arm(Event* extra);
  // Until a change, extra, or the time-out.
  void Wait(Event* extra, uint32_t timeout_ms);

 private:
  Event changed_;
};

// A state in which the clock of a wait stands still: a system screen opened
// over the state the wait began in, or a paused state (low byte not 0,
// other than 400).
bool IsPauseState(int base_state, int state);

// Waits trunc(ms / speed factor) milliseconds. Ends early on quit, when skip
// mode is switched on, when `wake` is set, when the block stops running
// (state other than 1, when stay_running is set) or when the engine leaves
// the running states. A pause stops the count until it is over, then the
// clocks restart and the rest is waited. Rendering runs meanwhile.
void TimedWait(ScriptProcess* process, ScriptBlock* block, uint32_t ms, Event* wake, bool stay_running);

// WaitKey: returns on a confirm click or key, the wheel, quit, skip or auto
// mode, or after timeout_ms (kInfinite: no time-out); in skip or auto mode
// it returns at once (after the auto-mode wait when the menu is allowed and
// skip mode is off).
void WaitForKey(ScriptProcess* process, ScriptBlock* block, uint32_t timeout_ms);

// Waits in 100 ms steps until a pause is over (IsPauseState). False when
// the wait must end instead: quit, the engine left the running states, a
// slot is being restored, or stop() says so.
bool WaitOutPause(int base_state, const std::function<bool()>& stop);

// Unread text of a chapter, scene or cut stops skip mode unless it skips
// everything.
void StopSkipOnUnread(const ScriptBlock* block);

}  // namespace vm
