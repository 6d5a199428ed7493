// One mutex and condition variable serve every Event and the virtual clock.
#include "core/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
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
Immortal<std::condition_variable> g_cv_storage;
std::mutex& g_mutex = g_mutex_storage.get();
std::condition_variable& g_cv = g_cv_storage.get();

using SteadyClock = std::chrono::steady_clock;
const SteadyClock::time_point g_epoch = SteadyClock::now();

// Virtual clock state, all under g_mutex.
bool g_virtual = false;
uint64_t g_virtual_now = 0;
int g_participants = 0;
int g_blocked = 0;
int g_blocked_forever = 0;
Immortal<std::multiset<uint64_t>> g_deadlines_storage;
std::multiset<uint64_t>& g_deadlines = g_deadlines_storage.get();  // of blocked participants with a time-out
// The waits of blocked participants: one that was woken but has not run
// yet is still counted as blocked, yet time must not move on without it and
// the engine is not settled.
struct BlockedWait {
  std::span<Event* const> events;
  bool untimed;
};
Immortal<std::vector<BlockedWait*>> g_blocked_waits_storage;
std::vector<BlockedWait*>& g_blocked_waits = g_blocked_waits_storage.get();

thread_local int t_participant_depth = 0;

uint64_t RealNowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - g_epoch).count());
}

uint64_t NowLocked() { return g_virtual ? g_virtual_now : RealNowMs(); }

// Called with g_mutex held whenever the blocked or participant count changes.
bool AnyBlockedWaitWokenLocked();

void MaybeAdvanceLocked() {
  if (!g_virtual || g_participants <= 0 || g_blocked < g_participants || g_deadlines.empty()) return;
  if (AnyBlockedWaitWokenLocked()) return;
  uint64_t next = *g_deadlines.begin();
  if (next > g_virtual_now) {
    g_virtual_now = next;
    g_cv.notify_all();
  }
}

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
    g_cv.notify_all();
  }
}

void Event::Reset() {
  std::lock_guard lock(g_mutex);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(g_mutex);
  return set_;
}

namespace {
bool AnySetLocked(std::span<Event* const> events, int* index);

bool AnyBlockedWaitWokenLocked() {
  int index;
  for (const BlockedWait* wait : g_blocked_waits)
    if (AnySetLocked(wait->events, &index)) return true;
  return false;
}

bool AnySetLocked(std::span<Event* const> events, int* index) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] && EventAccess::IsSetLocked(events[i])) {
      *index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}
}  // namespace

namespace {

// patient: for the virtual clock and the settled check the wait counts as
// one without a time-out (its time-out neither moves the clock nor keeps
// the engine from settling); it still ends once its time has passed.
int WaitAnyLocked(std::unique_lock<std::mutex>& lock, std::span<Event* const> events, uint32_t timeout_ms,
                  bool patient) {
  int index = -1;
  if (AnySetLocked(events, &index)) return index;
  if (timeout_ms == 0) return -1;

  const bool forever = timeout_ms == kInfinite;
  const bool untimed = forever || patient;  // as the clock and the settled check see it
  const uint64_t deadline = NowLocked() + (forever ? 0 : timeout_ms);
  const bool counted = t_participant_depth > 0;
  BlockedWait record{events, untimed};
  std::multiset<uint64_t>::iterator slot;
  bool slot_valid = false;
  auto block = [&] {
    if (!counted) return;
    ++g_blocked;
    g_blocked_waits.push_back(&record);
    if (untimed) {
      ++g_blocked_forever;
    } else if (g_virtual) {
      slot = g_deadlines.insert(deadline);
      slot_valid = true;
    }
    MaybeAdvanceLocked();
  };
  auto unblock = [&] {
    if (!counted) return;
    --g_blocked;
    g_blocked_waits.erase(std::find(g_blocked_waits.begin(), g_blocked_waits.end(), &record));
    if (untimed) --g_blocked_forever;
    if (slot_valid) {
      g_deadlines.erase(slot);
      slot_valid = false;
    }
  };

  block();
  for (;;) {
    if (AnySetLocked(events, &index)) break;
    if (!forever && NowLocked() >= deadline) {
      index = -1;
      break;
    }
    const bool virtual_now = g_virtual;
    if (forever || virtual_now) {
      // Virtual time moves only through notify_all; a bounded real wait keeps
      // a switch between clocks from stranding a waiter.
      g_cv.wait_for(lock, std::chrono::milliseconds(virtual_now ? 50 : 1000));
    } else {
      g_cv.wait_until(lock, g_epoch + std::chrono::milliseconds(deadline));
    }
    if (counted && g_virtual && !slot_valid && !untimed) {
      // The clock turned virtual while we waited.
      slot = g_deadlines.insert(deadline);
      slot_valid = true;
      MaybeAdvanceLocked();
    }
  }
  unblock();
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
    g_virtual = true;
  } else {
    g_virtual = false;  // blocked waiters drop their own deadlines as they wake
  }
  g_cv.notify_all();
}

bool VirtualClockEnabled() {
  std::lock_guard lock(g_mutex);
  return g_virtual;
}

void AdvanceVirtualClock(uint32_t ms) {
  std::lock_guard lock(g_mutex);
  if (!g_virtual) return;
  g_virtual_now += ms;
  g_cv.notify_all();
}

ClockParticipant::ClockParticipant() {
  std::lock_guard lock(g_mutex);
  if (t_participant_depth++ == 0) ++g_participants;
}

ClockParticipant::~ClockParticipant() {
  std::lock_guard lock(g_mutex);
  if (--t_participant_depth == 0) {
    --g_participants;
    MaybeAdvanceLocked();
  }
}

ClockBystander::ClockBystander() {
  std::lock_guard lock(g_mutex);
  saved_depth_ = t_participant_depth;
  if (saved_depth_ > 0) {
    t_participant_depth = 0;
    --g_participants;
    MaybeAdvanceLocked();
  }
}

ClockBystander::~ClockBystander() {
  std::lock_guard lock(g_mutex);
  if (saved_depth_ > 0) {
    t_participant_depth = saved_depth_;
    ++g_participants;
  }
}

ClockSnapshot GetClockSnapshot() {
  std::lock_guard lock(g_mutex);
  ClockSnapshot snapshot{g_participants, g_blocked, g_blocked_forever};
  // A woken waiter that has not run yet is as good as running.
  int index;
  for (const BlockedWait* wait : g_blocked_waits) {
    if (!AnySetLocked(wait->events, &index)) continue;
    --snapshot.blocked;
    if (wait->untimed) --snapshot.blocked_without_timeout;
  }
  return snapshot;
}

}  // namespace vm
