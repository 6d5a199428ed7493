// One mutex serves every Event and the virtual clock; each waiting thread
// sleeps on a condition variable of its own, so that a set event or a step
// of the clock wakes only the threads it concerns (an engine has dozens of
// threads, and waking them all at every frame's hand-over costs more than
// the frame).
#include "core/sync.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace vm {
namespace {

// A thread that teardown had to abandon may still wait here while the
// process exits, so the shared wait state is never destroyed.
template <typename T>
class Immortal {
 public:
  Immortal() { ::new (static_cast<void*>(storage_)) T(); }
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

Immortal<std::mutex> g_mutex_storage;
std::mutex& g_mutex = g_mutex_storage.get();

using SteadyClock = std::chrono::steady_clock;
const SteadyClock::time_point g_epoch = SteadyClock::now();

// Virtual clock state, all under g_mutex.
constexpr uint64_t kNever = UINT64_MAX;
bool g_virtual = false;
uint64_t g_virtual_now = 0;
uint64_t g_horizon = kNever;  // kNever: released
int g_participants = 0;
uint64_t g_next_order = 0;
// The driver waits on this one, so that the engine's own waits are not
// woken each time a participant blocks.
Immortal<std::condition_variable> g_driver_cv_storage;
std::condition_variable& g_driver_cv = g_driver_cv_storage.get();

// The waits of blocked participants. One that was woken (an event set, or
// released by the clock) but has not run yet is still listed, yet counts as
// running: time must not move on without it and the engine is not settled.
struct BlockedWait {
  std::span<Event* const> events;
  uint64_t deadline;  // kNever for a wait without a time-out
  bool patient;
  uint64_t order;         // of the waiting thread: ties wake in this order
  bool counted = false;   // a participant's wait: the clock ends its time-out
  bool deferred = false;  // an event that is set wakes it only in its turn
  bool released = false;  // its time came and the clock woke it
  std::condition_variable cv;  // the waiting thread sleeps on this one
};
// Participants' waits, which the clock moves through.
Immortal<std::vector<BlockedWait*>> g_blocked_waits_storage;
std::vector<BlockedWait*>& g_blocked_waits = g_blocked_waits_storage.get();
// Every wait, of participants and of threads outside the clock alike.
Immortal<std::vector<BlockedWait*>> g_all_waits_storage;
std::vector<BlockedWait*>& g_all_waits = g_all_waits_storage.get();

bool WaitsOn(const BlockedWait& wait, const Event* event) {
  return std::find(wait.events.begin(), wait.events.end(), event) != wait.events.end();
}

void WakeAllLocked() {
  for (BlockedWait* w : g_all_waits) w->cv.notify_one();
}

// Threads outside the clock wait on virtual time by its value: the ones
// whose moment the clock has reached look again.
void WakeOutsidersDueLocked(uint64_t now) {
  for (BlockedWait* w : g_all_waits)
    if (!w->counted && w->deadline <= now) w->cv.notify_one();
}

thread_local int t_participant_depth = 0;
thread_local uint64_t t_participant_order = 0;
thread_local bool t_deferred_wakes = false;

// A fork (a test's writer killed mid-save) must not copy the shared wait
// state while another thread holds it: the child would wait forever for a
// thread it does not have. The child keeps only its own thread, so it also
// forgets the waits of the others.
void LockBeforeFork() { g_mutex.lock(); }
void UnlockInParent() { g_mutex.unlock(); }
void ForgetOtherThreadsInChild() {
  g_blocked_waits.clear();
  g_all_waits.clear();
  g_participants = t_participant_depth > 0 ? 1 : 0;
  g_mutex.unlock();
}
[[maybe_unused]] const bool g_fork_handlers = [] {
  return pthread_atfork(LockBeforeFork, UnlockInParent, ForgetOtherThreadsInChild) == 0;
}();

uint64_t RealNowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - g_epoch).count());
}

uint64_t NowLocked() { return g_virtual ? g_virtual_now : RealNowMs(); }

bool WokenLocked(const BlockedWait& wait);
bool PendingLocked(const BlockedWait& wait);

// The blocked wait due first at the present time, or null.
BlockedWait* FirstDueLocked() {
  BlockedWait* first = nullptr;
  for (BlockedWait* w : g_blocked_waits) {
    if (w->deadline > g_virtual_now && !PendingLocked(*w)) continue;
    if (!first || w->deadline < first->deadline || (w->deadline == first->deadline && w->order < first->order))
      first = w;
  }
  return first;
}

bool AllBlockedAndUnwokenLocked() {
  if (static_cast<int>(g_blocked_waits.size()) < g_participants) return false;
  for (const BlockedWait* w : g_blocked_waits)
    if (WokenLocked(*w)) return false;
  return true;
}

// Called with g_mutex held whenever a participant may have come to rest:
// wakes the next wait that is due, moving the clock to it when none is due
// now and it lies within the horizon.
void MaybeAdvanceLocked() {
  if (!g_virtual || !AllBlockedAndUnwokenLocked()) return;
  BlockedWait* due = FirstDueLocked();
  if (!due) {
    const bool held = g_horizon != kNever;
    uint64_t next = kNever;
    for (const BlockedWait* w : g_blocked_waits)
      if (w->deadline != kNever && (held || !w->patient)) next = std::min(next, w->deadline);
    if (next == kNever || next > g_horizon) return;
    g_virtual_now = next;
    WakeOutsidersDueLocked(next);
    due = FirstDueLocked();
  }
  if (due) {
    due->released = true;
    due->cv.notify_one();
  }
}

// The engine has done everything due up to the present time.
bool QuietLocked() { return AllBlockedAndUnwokenLocked() && !FirstDueLocked(); }

}  // namespace

struct EventAccess {
  static bool IsSetLocked(const Event* e) { return e->set_; }
};

uint32_t TimeGetTime() {
  std::lock_guard lock(g_mutex);
  return static_cast<uint32_t>(NowLocked());
}

void SleepMs(uint32_t ms) { WaitAny(std::span<Event* const>(), ms); }

void Event::Set() {
  std::lock_guard lock(g_mutex);
  if (!set_) {
    set_ = true;
    for (BlockedWait* w : g_all_waits)
      if (WaitsOn(*w, this)) w->cv.notify_one();
    // A deferred waiter of an event set from outside the clock (or by the
    // last runner) may have its turn already.
    MaybeAdvanceLocked();
    g_driver_cv.notify_all();
  }
}

void Event::Reset() {
  std::lock_guard lock(g_mutex);
  set_ = false;
  // A waiter woken by this event but not yet running stays blocked.
  MaybeAdvanceLocked();
  g_driver_cv.notify_all();
}

bool Event::IsSet() const {
  std::lock_guard lock(g_mutex);
  return set_;
}

namespace {
bool AnySetLocked(std::span<Event* const> events, int* index) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] && EventAccess::IsSetLocked(events[i])) {
      *index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

// Running, or about to: released by the clock, or ended by an event that
// wakes it at once.
bool WokenLocked(const BlockedWait& wait) {
  int index;
  return wait.released || (!wait.deferred && AnySetLocked(wait.events, &index));
}

// A deferred wait whose event is set: due now, woken in its turn.
bool PendingLocked(const BlockedWait& wait) {
  int index;
  return wait.deferred && !wait.released && AnySetLocked(wait.events, &index);
}
}  // namespace

namespace {

// patient: for the settled check the wait counts as one without a time-out,
// and its time-out draws only a held clock forward; it still ends once its
// time has passed.
int WaitAnyLocked(std::unique_lock<std::mutex>& lock, std::span<Event* const> events, uint32_t timeout_ms,
                  bool patient) {
  int index = -1;
  if (AnySetLocked(events, &index)) return index;
  if (timeout_ms == 0) return -1;

  const bool forever = timeout_ms == kInfinite;
  const bool counted = t_participant_depth > 0;
  BlockedWait record{events,  forever ? kNever : NowLocked() + timeout_ms, patient, t_participant_order, counted,
                     counted && t_deferred_wakes, false, {}};
  g_all_waits.push_back(&record);
  if (counted) {
    g_blocked_waits.push_back(&record);
    MaybeAdvanceLocked();
    g_driver_cv.notify_all();
  }
  for (;;) {
    if (record.deferred && g_virtual) {
      // Only the clock ends it: at its time-out, or in its turn after an
      // event. An event reset before that turn came leaves it waiting.
      if (record.released) {
        if (AnySetLocked(events, &index)) break;
        if (!forever && NowLocked() >= record.deadline) {
          index = -1;
          break;
        }
        record.released = false;
        MaybeAdvanceLocked();
      }
      record.cv.wait_for(lock, std::chrono::milliseconds(50));
      MaybeAdvanceLocked();
      continue;
    }
    if (AnySetLocked(events, &index)) break;
    // A participant's time-out on the virtual clock ends when the clock
    // wakes it, so that waits due at one moment run one after another.
    const bool timed_out = counted && g_virtual ? record.released : !forever && NowLocked() >= record.deadline;
    if (timed_out) {
      index = -1;
      break;
    }
    if (forever || g_virtual) {
      // Virtual time moves only through a wake; a bounded real wait keeps
      // a switch between clocks from stranding a waiter.
      record.cv.wait_for(lock, std::chrono::milliseconds(g_virtual ? 50 : 1000));
    } else {
      record.cv.wait_until(lock, g_epoch + std::chrono::milliseconds(record.deadline));
    }
    // An event reset before its waiter ran leaves everyone blocked.
    if (counted) MaybeAdvanceLocked();
  }
  if (counted) g_blocked_waits.erase(std::find(g_blocked_waits.begin(), g_blocked_waits.end(), &record));
  g_all_waits.erase(std::find(g_all_waits.begin(), g_all_waits.end(), &record));
  return index;
}

}  // namespace

int WaitAny(std::span<Event* const> events, uint32_t timeout_ms) {
  std::unique_lock lock(g_mutex);
  return WaitAnyLocked(lock, events, timeout_ms, false);
}

int WaitAnyPatiently(std::span<Event* const> events, uint32_t timeout_ms) {
  std::unique_lock lock(g_mutex);
  return WaitAnyLocked(lock, events, timeout_ms, true);
}

void EnableVirtualClock(bool on) {
  std::lock_guard lock(g_mutex);
  if (on == g_virtual) return;
  if (on) {
    g_virtual_now = RealNowMs();
    g_horizon = kNever;
    g_virtual = true;
  } else {
    g_virtual = false;  // blocked waiters go back to their real deadlines
  }
  WakeAllLocked();
  g_driver_cv.notify_all();
}

bool VirtualClockEnabled() {
  std::lock_guard lock(g_mutex);
  return g_virtual;
}

void HoldVirtualClock() {
  std::lock_guard lock(g_mutex);
  if (g_virtual) g_horizon = g_virtual_now;
}

void ReleaseVirtualClock() {
  std::lock_guard lock(g_mutex);
  g_horizon = kNever;
  MaybeAdvanceLocked();
  g_driver_cv.notify_all();
}

bool VirtualClockHeld() {
  std::lock_guard lock(g_mutex);
  return g_virtual && g_horizon != kNever;
}

bool AdvanceVirtualClock(uint32_t ms, uint32_t patience_ms) {
  std::unique_lock lock(g_mutex);
  if (!g_virtual) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  const uint64_t target = g_virtual_now + ms;
  const bool was_held = g_horizon != kNever;
  if (was_held) g_horizon = std::max(g_horizon, target);
  const auto give_up = SteadyClock::now() + std::chrono::milliseconds(patience_ms);
  bool rested = false;
  for (;;) {
    if (!g_virtual) {
      rested = true;  // the run ended; nothing is left to drive
      break;
    }
    MaybeAdvanceLocked();
    if (QuietLocked()) {
      if (g_virtual_now >= target) {
        rested = true;
        break;
      }
      // Nothing falls due before the target: the rest of the time passes at
      // once, and what is due at the target wakes.
      g_virtual_now = target;
      WakeOutsidersDueLocked(target);  // the waits of threads outside the clock see it too
      continue;
    }
    if (SteadyClock::now() >= give_up) break;
    g_driver_cv.wait_for(lock, std::chrono::milliseconds(5));
  }
  if (g_horizon != kNever) g_horizon = g_virtual_now;
  return rested;
}

ClockParticipant::ClockParticipant() {
  std::lock_guard lock(g_mutex);
  if (t_participant_depth++ == 0) {
    ++g_participants;
    t_participant_order = g_next_order++;
  }
}

ClockParticipant::~ClockParticipant() {
  std::lock_guard lock(g_mutex);
  if (--t_participant_depth == 0) {
    --g_participants;
    MaybeAdvanceLocked();
    g_driver_cv.notify_all();
  }
}

void DeferEventWakes() { t_deferred_wakes = true; }

ClockBystander::ClockBystander() {
  std::lock_guard lock(g_mutex);
  saved_depth_ = t_participant_depth;
  if (saved_depth_ > 0) {
    t_participant_depth = 0;
    --g_participants;
    MaybeAdvanceLocked();
    g_driver_cv.notify_all();
  }
}

ClockBystander::~ClockBystander() {
  std::lock_guard lock(g_mutex);
  if (saved_depth_ > 0) {
    t_participant_depth = saved_depth_;
    ++g_participants;
  }
}

void WaitForOthersBlocked(const Event* stop, uint32_t give_up_ms) {
  std::unique_lock lock(g_mutex);
  if (!g_virtual) return;
  const auto give_up = SteadyClock::now() + std::chrono::milliseconds(give_up_ms);
  for (;;) {
    // Back on the real clock (the run ended) no one holds time for it.
    if (!g_virtual || (stop && EventAccess::IsSetLocked(stop))) break;
    // Counted anew each time: a thread that ended meanwhile is no one to
    // wait for.
    const int others = g_participants - (t_participant_depth > 0 ? 1 : 0);
    bool quiet = static_cast<int>(g_blocked_waits.size()) >= others;
    for (const BlockedWait* w : g_blocked_waits)
      if (quiet && WokenLocked(*w)) quiet = false;
    if (quiet || SteadyClock::now() >= give_up) break;
    // Woken as participants block; the short bound covers a stop event,
    // which does not signal this one.
    g_driver_cv.wait_for(lock, std::chrono::milliseconds(2));
  }
}

ClockSnapshot GetClockSnapshot() {
  std::lock_guard lock(g_mutex);
  ClockSnapshot snapshot{g_participants, 0, 0};
  // A woken waiter that has not run yet is as good as running.
  for (const BlockedWait* wait : g_blocked_waits) {
    if (WokenLocked(*wait) || PendingLocked(*wait)) continue;
    ++snapshot.blocked;
    if (wait->deadline == kNever || wait->patient) ++snapshot.blocked_without_timeout;
  }
  return snapshot;
}

}  // namespace vm
