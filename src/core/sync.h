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
// virtual clock and the settled check it counts as a wait without a
// time-out. It still ends once its time has passed.
int WaitAnyPatiently(std::span<Event* const> events, uint32_t timeout_ms);
inline int WaitAnyPatiently(std::initializer_list<Event*> events, uint32_t timeout_ms) {
  return WaitAnyPatiently(std::span<Event* const>(events.begin(), events.size()), timeout_ms);
}

// --- virtual clock (headless runs) ---------------------------------------
// With the virtual clock on, time stands still while any participant runs;
// when every participant is blocked in WaitAny/SleepMs, time jumps to the
// earliest deadline among them. Threads of the thread table are participants
// automatically; other threads (the main thread, the audio pull thread) call
// ClockParticipant's constructor.
void EnableVirtualClock(bool on);
bool VirtualClockEnabled();

// Advances the virtual clock by ms at once (the harness's "sleep" step).
void AdvanceVirtualClock(uint32_t ms);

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

// Counts of participants for the settled check: how many exist, and how many
// are blocked with no time-out at all.
struct ClockSnapshot {
  int participants = 0;
  int blocked = 0;
  int blocked_without_timeout = 0;
};
ClockSnapshot GetClockSnapshot();

}  // namespace vm
