// Time, sleeping and events: the one place where engine threads read the
// clock or block. Headless runs may switch to a virtual clock that only moves
// when every registered engine thread is blocked here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

namespace vm {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Milliseconds on a steady clock, 32 bits, wrapping (like timeGetTime).
uint32_t TimeGetTime();

// Sleeps for ms milliseconds of engine time.
void SleepMs(uint32_t ms);

// A manual-reset event. Every Event shares one mutex and condition variable;
// waits on several events at once are cheap enough at engine scale.
class Event {
 public:
  explicit Event(bool initially_set = false) : set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

 private:
  friend struct EventAccess;
  bool set_;  // guarded by the shared event mutex
};

// Waits until one of the events is set or the time-out passes. Returns the
// index of the first set event (in list order), or -1 on time-out. Null
// entries are skipped. An empty list simply sleeps.
int WaitAny(std::span<Event* const> events, uint32_t timeout_ms);
inline int WaitAny(std::initializer_list<Event*> events, uint32_t timeout_ms) {
  return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeout_ms);
}

// The same for a wait on what another thread does (a request, the end of a
// pause), whose time-out only guards against a missed signal: for the
// settled check it counts as a wait without a time-out, and it never draws
// a released virtual clock forward (a held clock that is advanced does stop
// at it). It still ends once its time has passed.
int WaitAnyPatiently(std::span<Event* const> events, uint32_t timeout_ms);
inline int WaitAnyPatiently(std::initializer_list<Event*> events, uint32_t timeout_ms) {
  return WaitAnyPatiently(std::span<Event* const>(events.begin(), events.size()), timeout_ms);
}

// --- virtual clock (headless runs) ---------------------------------------
// With the virtual clock on, engine time is a counter that moves only while
// every participant is blocked here; a participant that runs holds it
// still, so the work between two waits takes no engine time. Threads of the
// thread table are participants automatically; other engine threads (the
// main thread) make a ClockParticipant. Threads that are not participants
// (a driver, a test's own thread, a ClockBystander, the headless audio
// pull) wait on the same time but never hold it back or move it, and wake
// only some real time after the clock has passed their moment: their
// timing on a driven clock is not exact.
//
// How it moves ("frame by frame"): when every participant is blocked and
// none has been woken yet, the clock goes to the earliest time-out among
// the blocked waits (never past the horizon below) and wakes the waits due
// then one at a time, in the order of their time-outs (ties in the order
// their threads joined the clock), each only once every participant is
// blocked again. So a render thread that waits out its frame interval
// draws each frame at its own moment, and a script due at the same
// millisecond runs before or after that frame, not beside it. A wait ended
// by an event runs at once, beside the thread that set it; the clock waits
// for both (unless its thread defers its wakes: DeferEventWakes below).
//
// Who moves it: a clock that is released (the state after
// EnableVirtualClock) moves whenever it can, drawn by timed waits only;
// patient waits (WaitAnyPatiently) do not draw it, so a settled engine
// leaves it standing. A held clock (HoldVirtualClock; a driven RunEngine
// holds it once start-up is done, before the game's first statement) stands
// still at its horizon: AdvanceVirtualClock moves the horizon and lets the
// clock run up to it, drawn by timed and patient waits alike, then holds it
// there.
void EnableVirtualClock(bool on);  // on: released, starting at the real time
bool VirtualClockEnabled();

// Time stands still from now on until AdvanceVirtualClock or
// ReleaseVirtualClock. Nothing when the clock is not virtual.
void HoldVirtualClock();
// Back to moving by itself whenever every participant is blocked (a settle,
// the engine's shutdown). Quitting releases the clock, so that shutdown's
// bounded waits end.
void ReleaseVirtualClock();
bool VirtualClockHeld();

// The driver's step: lets exactly ms of engine time pass. Blocks the caller
// (real time) while the clock runs from its wake-up time to the next up to
// now + ms, then sets it to now + ms and waits until every wait due at that
// moment has been woken and every participant is blocked again: the engine
// has done everything that falls due up to and including now + ms, and
// nothing after. Then the clock is held at now + ms (unless something
// released it meanwhile). ms 0 only waits for that rest at the present
// time. False when the engine did not come to rest within patience_ms of
// real time (a thread that never blocks). Without a virtual clock, sleeps
// ms of real time.
bool AdvanceVirtualClock(uint32_t ms, uint32_t patience_ms);

// On the virtual clock, the calling participant's waits no longer end beside
// the thread that sets one of their events: like a time-out due now, such a
// wake comes once every participant is blocked, in the order of the waits
// due at that moment. What the others do at one moment then always happens
// before this thread reacts to it (the render thread: a frame is drawn after
// the scripts have done what falls due at its moment, never beside them).
void DeferEventWakes();

class ClockParticipant {
 public:
  ClockParticipant();
  ~ClockParticipant();
  ClockParticipant(const ClockParticipant&) = delete;
  ClockParticipant& operator=(const ClockParticipant&) = delete;
};

// A participant thread that only watches (the cursor watcher) steps out of
// the clock while this lives: its waits neither hold time back nor move it.
class ClockBystander {
 public:
  ClockBystander();
  ~ClockBystander();
  ClockBystander(const ClockBystander&) = delete;
  ClockBystander& operator=(const ClockBystander&) = delete;

 private:
  int saved_depth_;
};

// On the virtual clock: returns once every other participant is blocked and
// none has been woken (what the present moment made happen has happened),
// when *stop is set, or after give_up_ms of real time; the caller, when it
// is a participant, holds the clock meanwhile. Immediately on the real
// clock. The paced audio pull mixes each slice of time only after this.
void WaitForOthersBlocked(const Event* stop, uint32_t give_up_ms);

// Counts of participants for the settled check: how many exist, and how many
// are blocked with no time-out at all.
struct ClockSnapshot {
  int participants = 0;
  int blocked = 0;
  int blocked_without_timeout = 0;
};
ClockSnapshot GetClockSnapshot();

}  // namespace vm
