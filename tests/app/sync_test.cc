#include "core/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vm {
namespace {

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e;
  EXPECT_EQ(WaitAny({&e}, 0), -1);
  e.Set();
  EXPECT_EQ(WaitAny({&e}, 0), 0);
  EXPECT_EQ(WaitAny({&e}, 0), 0);  // still set: manual reset
  e.Reset();
  EXPECT_EQ(WaitAny({&e}, 0), -1);
}

TEST(Event, WaitReportsFirstSetEventInListOrder) {
  Event a, b, c;
  c.Set();
  b.Set();
  EXPECT_EQ(WaitAny({&a, nullptr, &b, &c}, 0), 2);
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  Event e;
  std::thread setter([&] {
    SleepMs(20);
    e.Set();
  });
  uint32_t start = TimeGetTime();
  EXPECT_EQ(WaitAny({&e}, 5000), 0);
  EXPECT_LT(TimeGetTime() - start, 4000u);
  setter.join();
}

TEST(VirtualClock, TimeMovesOnlyWhenEveryParticipantIsBlocked) {
  EnableVirtualClock(true);
  uint32_t t0 = TimeGetTime();
  std::atomic<bool> go{false};
  Event done;
  uint32_t woke_at = 0;
  std::thread sleeper([&] {
    ClockParticipant me;
    while (!go.load()) std::this_thread::yield();
    SleepMs(250);
    woke_at = TimeGetTime();
    done.Set();
  });
  {
    // While this participant runs, the sleeper's deadline cannot arrive.
    ClockParticipant busy;
    go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(TimeGetTime(), t0);
    EXPECT_FALSE(done.IsSet());
  }
  // Nobody runs now: time jumps straight to the sleeper's deadline.
  EXPECT_EQ(WaitAny({&done}, kInfinite), 0);
  sleeper.join();
  EXPECT_EQ(woke_at - t0, 250u);
  EnableVirtualClock(false);
}

TEST(VirtualClock, SnapshotCountsWaitsWithoutTimeOut) {
  EnableVirtualClock(true);
  Event release;
  std::thread waiter([&] {
    ClockParticipant me;
    WaitAny({&release}, kInfinite);
  });
  ClockSnapshot s;
  for (int i = 0; i < 1000; ++i) {
    s = GetClockSnapshot();
    if (s.blocked_without_timeout == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(s.participants, 1);
  EXPECT_EQ(s.blocked_without_timeout, 1);
  release.Set();
  waiter.join();
  EnableVirtualClock(false);
}

}  // namespace
}  // namespace vm
