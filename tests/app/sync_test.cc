#include "core/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// A driver's held clock: a participant that sleeps frame after frame, its
// wake-up times recorded, and the clock advanced from outside.
class HeldClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnableVirtualClock(true);
    HoldVirtualClock();
    t0_ = TimeGetTime();
  }
  void TearDown() override {
    stop_.Set();
    ReleaseVirtualClock();
    for (std::thread& t : threads_) t.join();
    EnableVirtualClock(false);
  }
  // A participant that sleeps `interval` ms again and again, writing down
  // when it woke (ms after t0) and, while it runs, that it is not alone.
  void StartSleeper(int id, uint32_t interval) {
    std::atomic<bool> joined{false};
    threads_.emplace_back([this, id, interval, &joined] {
      ClockParticipant me;
      joined.store(true);
      while (WaitAny({&stop_}, interval) < 0) {
        if (inside_.fetch_add(1) != 0) overlapped_.store(true);
        {
          std::lock_guard lock(mutex_);
          woke_.push_back({id, TimeGetTime() - t0_});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // real work takes no engine time
        inside_.fetch_sub(1);
      }
    });
    while (!joined.load()) std::this_thread::yield();
  }
  std::vector<std::pair<int, uint32_t>> Woke() {
    std::lock_guard lock(mutex_);
    return woke_;
  }

  uint32_t t0_ = 0;
  Event stop_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<std::pair<int, uint32_t>> woke_;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
};

TEST_F(HeldClockTest, TimeStandsStillUntilAdvancedAndThenMovesFromWakeUpToWakeUp) {
  StartSleeper(1, 16);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(TimeGetTime(), t0_) << "held: nothing moves by itself";
  EXPECT_TRUE(Woke().empty());

  ASSERT_TRUE(AdvanceVirtualClock(40, 5000));
  EXPECT_EQ(TimeGetTime() - t0_, 40u) << "exactly the time asked for";
  EXPECT_EQ(Woke(), (std::vector<std::pair<int, uint32_t>>{{1, 16}, {1, 32}}));

  // A wake-up due exactly at the end has run when the advance returns.
  ASSERT_TRUE(AdvanceVirtualClock(8, 5000));
  EXPECT_EQ(TimeGetTime() - t0_, 48u);
  ASSERT_EQ(Woke().size(), 3u);
  EXPECT_EQ(Woke().back(), (std::pair<int, uint32_t>{1, 48}));

  ASSERT_TRUE(AdvanceVirtualClock(0, 5000));
  EXPECT_EQ(TimeGetTime() - t0_, 48u);
  EXPECT_EQ(Woke().size(), 3u);
}

TEST_F(HeldClockTest, WaitsDueAtOneMomentRunOneAfterAnotherInTheOrderTheirThreadsJoined) {
  StartSleeper(1, 10);
  StartSleeper(2, 10);
  StartSleeper(3, 15);
  ASSERT_TRUE(AdvanceVirtualClock(30, 5000));
  EXPECT_EQ(Woke(), (std::vector<std::pair<int, uint32_t>>{
                        {1, 10}, {2, 10}, {3, 15}, {1, 20}, {2, 20}, {1, 30}, {2, 30}, {3, 30}}));
  EXPECT_FALSE(overlapped_.load()) << "one woken thread at a time";
}

TEST_F(HeldClockTest, AnEventWakesADeferredWaiterOnlyAfterItsSetterHasBlocked) {
  // The setter wakes at 10, sets the event (and, in the second case, resets
  // it before it blocks), works a little and sleeps again; the deferred
  // waiter's own time-out is 25.
  for (const bool reset_before_blocking : {false, true}) {
    SCOPED_TRACE(reset_before_blocking ? "reset again" : "left set");
    Event event;
    const uint32_t start = TimeGetTime();
    std::vector<std::string> log;  // guarded by mutex_
    auto note = [&](const std::string& what) {
      std::lock_guard lock(mutex_);
      log.push_back(what + "@" + std::to_string(TimeGetTime() - start));
    };
    std::atomic<int> joined{0};
    std::thread waiter([&] {
      ClockParticipant me;
      DeferEventWakes();
      joined.fetch_add(1);
      const int woke_by = WaitAny({&event}, 25);
      note(woke_by == 0 ? "waiter woken by the event" : "waiter timed out");
    });
    while (joined.load() < 1) std::this_thread::yield();
    std::thread setter([&] {
      ClockParticipant me;
      joined.fetch_add(1);
      SleepMs(10);
      event.Set();
      // Long enough that a waiter running beside this thread would log first.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (reset_before_blocking) event.Reset();
      note("setter done");
      SleepMs(100);
    });
    while (joined.load() < 2) std::this_thread::yield();
    ASSERT_TRUE(AdvanceVirtualClock(40, 5000));
    waiter.join();
    ReleaseVirtualClock();  // the setter's last sleep ends by itself
    setter.join();
    HoldVirtualClock();
    const std::vector<std::string> want =
        reset_before_blocking ? std::vector<std::string>{"setter done@10", "waiter timed out@25"}
                              : std::vector<std::string>{"setter done@10", "waiter woken by the event@10"};
    EXPECT_EQ(log, want);
  }
}

TEST_F(HeldClockTest, AnEngineThatNeverRestsMakesTheAdvanceFail) {
  std::atomic<bool> spin{true};
  std::atomic<bool> joined{false};
  std::thread spinner([&] {
    ClockParticipant me;
    joined.store(true);
    while (spin.load()) std::this_thread::yield();
  });
  while (!joined.load()) std::this_thread::yield();
  EXPECT_FALSE(AdvanceVirtualClock(10, 100));
  EXPECT_EQ(TimeGetTime(), t0_) << "a running participant holds time still";
  spin.store(false);
  spinner.join();
}

}  // namespace
}  // namespace vm
