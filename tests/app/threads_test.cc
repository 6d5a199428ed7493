// Locks, the thread table and the engine's Wait.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/engine_events.h"
#include "core/engine_state.h"
#include "core/lock_table.h"
#include "core/sync.h"
#include "core/thread_table.h"

namespace vm {
namespace {

// Exercises the lock table, the engine threads with their run gates, and the results of Wait,
// using real threads that report back through atomics and events. The fixture gives each test
// freshly reset engine state and a new lock table, then ends whatever threads remain and resets
// the state again. Helper routines such as CountingThread run as engine threads, while plain
// std::thread objects hold locks or raise events from outside. Several checks rest on short
// sleeps, so the delays and limits in one test belong together.
class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineStateAtStartup();
    CreateLockTable();
  }
  void TearDown() override {
    // Quit comes before the teardown so that routines waiting on QuitEvent, as CountingThread
    // does, return by themselves instead of being abandoned as late.
    RequestQuit();
    TearDownThreads();
    ResetEngineStateAtStartup();
  }
};

TEST_F(ThreadsTest, LocksAreRecursive) {
  ASSERT_TRUE(Take(kScriptLoadLock));
  ASSERT_TRUE(Take(kScriptLoadLock));
  Release(kScriptLoadLock);
  Release(kScriptLoadLock);
  // A second thread has to try the lock, because this one could take it again even with a hold
  // left over. If the two releases had not undone both takes, the other thread's Take would wait.
  std::atomic<bool> got{false};
  std::thread other([&] {
    got = Take(kScriptLoadLock);
    if (got) Release(kScriptLoadLock);
  });
  other.join();
  EXPECT_TRUE(got);
}

TEST_F(ThreadsTest, TakeAfterQuitGivesUpOnAHeldLock) {
  Event held, release;
  std::thread holder([&] {
    ScopedLock lock(kSceneLock);
    held.Set();
    WaitAny({&release}, 10000);
  });
  // The taker may start only once the holder owns the lock; otherwise it could get the lock itself
  // and the test would prove nothing.
  WaitAny({&held}, kInfinite);
  // Three outcomes are kept apart: -1 means Take has not returned yet, 0 that it gave up, 1 that
  // it got the lock.
  std::atomic<int> result{-1};
  std::thread taker([&] {
    bool ok = Take(kSceneLock);
    result = ok;
    if (ok) Release(kSceneLock);
  });
  SleepMs(50);
  EXPECT_EQ(result.load(), -1);  // waits while the game runs
  RequestQuit();
  // Polls for up to 300 * 10 = 3000 ms, well inside the holder's 10000 ms wait, so the lock is
  // still held when Take gives up.
  for (int i = 0; i < 300 && result.load() == -1; ++i) SleepMs(10);
  EXPECT_EQ(result.load(), 0);   // gave up without the holder releasing
  release.Set();
  holder.join();
  taker.join();
}

std::atomic<int> g_runs{0};
// Each pass goes through the gate, counts itself and then waits 5 ms for either event. WaitAny
// gives -1 on a time-out, which starts the next pass, and the list index otherwise. The return
// value 7 is what the test later looks for as the exit code.
uint32_t CountingThread(void* arg) {
  auto* stop = static_cast<Event*>(arg);
  for (;;) {
    ThreadRunGate();
    g_runs.fetch_add(1);
    if (WaitAny({stop, &QuitEvent()}, 5) >= 0) return 7;
  }
}

TEST_F(ThreadsTest, SuspendedThreadWaitsAtItsGatesAndStatesAreReported) {
  g_runs = 0;
  Event stop;
  // The false creates the thread suspended, so it stops at its first ThreadRunGate before it can
  // count.
  ThreadHandle h = CreateEngineThread(CountingThread, false, &stop);
  ASSERT_NE(h, kNoThread);
  SleepMs(30);
  EXPECT_EQ(g_runs.load(), 0);  // held at the start gate
  EXPECT_EQ(EngineThreadState(ThreadRef::Of(h)), kThreadSuspended);
  // Suspend and resume return 1 when they change the state and 0 when the thread was already in
  // it.
  EXPECT_EQ(SuspendEngineThread(ThreadRef::Of(h)), 0);  // already suspended
  EXPECT_EQ(ResumeEngineThread(ThreadRef::Of(h)), 1);
  EXPECT_EQ(ResumeEngineThread(ThreadRef::Of(h)), 0);   // already running
  for (int i = 0; i < 200 && g_runs.load() == 0; ++i) SleepMs(5);
  EXPECT_GT(g_runs.load(), 0);
  // Lookup by routine finds the same thread.
  EXPECT_EQ(EngineThreadState(ThreadRef::Of(CountingThread)), kThreadRunning);
  EXPECT_EQ(SuspendEngineThread(ThreadRef::Of(CountingThread)), 1);
  EXPECT_EQ(SuspendEngineThread(ThreadRef::Of(h)), 0);
  SleepMs(30);
  int frozen = g_runs.load();
  SleepMs(50);
  EXPECT_LE(g_runs.load(), frozen + 1);  // at most the pass that was under way
  // A suspended thread sits in ThreadRunGate and never reaches its WaitAny, so it must be resumed
  // before the stop event can end it.
  ResumeEngineThread(ThreadRef::Of(h));
  stop.Set();
  WaitAny({EngineThreadEndEvent(ThreadRef::Of(h))}, 5000);
  EXPECT_EQ(EngineThreadState(ThreadRef::Of(h)), kThreadGone);
  EXPECT_FALSE(EngineThreadAlive(ThreadRef::Of(h)));
  uint32_t code = 0;
  // The table entry outlives the thread: the exit code can still be read after the end event,
  // until the entry is removed below.
  EXPECT_TRUE(EngineThreadExitCode(ThreadRef::Of(h), &code));
  EXPECT_EQ(code, 7u);
  RemoveEngineThread(ThreadRef::Of(h));
  EXPECT_EQ(EngineThreadState(ThreadRef::Of(h)), kThreadGone);
  EXPECT_EQ(EngineThreadState(ThreadRef::Of(kNoThread)), kThreadGone);
}

std::atomic<bool> g_ran_after_resume{false};
uint32_t EndsWhenRun(void*) {
  g_ran_after_resume = true;
  return 0;
}

// At namespace scope because the abandoned thread still waits on it after TearDownThreads has
// returned.
Event g_never;
uint32_t IgnoresQuit(void*) {
  WaitAny({&g_never}, 2000);  // does not poll the quit flag
  return 0;
}

TEST_F(ThreadsTest, TearDownResumesSuspendedThreadsAndAbandonsLateOnes) {
  g_ran_after_resume = false;
  // Created suspended, so the flag can become true only if the teardown lets the thread run.
  ASSERT_NE(CreateEngineThread(EndsWhenRun, false, nullptr), kNoThread);
  EXPECT_TRUE(TearDownThreads());
  EXPECT_TRUE(g_ran_after_resume.load());
  EXPECT_FALSE(LockTableCreated());

  // The first teardown also removed the lock table that SetUp made, so the second round needs a
  // new one.
  CreateLockTable();
  int abandoned = AbandonedThreadCount();
  ASSERT_NE(CreateEngineThread(IgnoresQuit, true, nullptr), kNoThread);
  uint32_t start = TimeGetTime();
  EXPECT_FALSE(TearDownThreads());
  EXPECT_LT(TimeGetTime() - start, 1000u);  // never waits for it
  EXPECT_EQ(AbandonedThreadCount(), abandoned + 1);
  EXPECT_EQ(EngineThreadCount(), 0);
  // Lets the abandoned thread end now rather than run on into later tests until its 2000 ms are
  // over.
  g_never.Set();
  SleepMs(50);
}

TEST_F(ThreadsTest, WaitResults) {
  uint32_t start = TimeGetTime();
  EXPECT_EQ(Wait(kWaitQuit | kWaitState, nullptr, 100), kWaitTimeout);
  uint32_t spent = TimeGetTime() - start;
  EXPECT_GE(spent, 95u);
  EXPECT_LT(spent, 1000u);

  // An event set before the call is reset first: only later signals count.
  StateEvent().Set();
  // The delay puts the signal after Wait's initial reset. Were the state changed earlier, that
  // reset would drop the signal and Wait would time out.
  std::thread changer([] {
    SleepMs(20);
    SetEngineState(kStateRunning);
  });
  EXPECT_EQ(Wait(kWaitQuit | kWaitState, nullptr, 5000), kWaitState);
  changer.join();

  Event extra;
  std::thread poker([&] {
    SleepMs(20);
    extra.Set();
  });
  EXPECT_EQ(Wait(kWaitQuit | kWaitState, &extra, 5000), kWaitExtra);
  poker.join();

  std::thread quitter([] {
    SleepMs(20);
    RequestQuit();
  });
  EXPECT_EQ(Wait(kWaitQuit | kWaitState, nullptr, 5000), kWaitQuit);
  quitter.join();
}

TEST_F(ThreadsTest, EventCodesNameSlotsOfTheCurrentRoot) {
  struct Case {
    int code, slot;
  } cases[] = {{257, 0}, {259, 3}, {260, 2}, {262, 5}, {275, 9}, {276, 8}, {768, 28}, {770, 20},
               {774, 24}, {1025, 27}, {1026, 26}, {1281, 14}, {1283, 12}, {1288, 19},
               {256, -1}, {263, -1}, {775, -1}, {1289, -1}, {0, -1}};
  for (const Case& c : cases) EXPECT_EQ(EventSlotForCode(c.code), c.slot) << c.code;
  // The same code leads to a different event for each root: 257 is slot 0 of root 1 here. Root 0
  // is made current again because the waits below are signalled through its events.
  SetCurrentProcessRoot(1);
  EXPECT_EQ(EventForCode(257), &RootInputEvents(1)[0]);
  SetCurrentProcessRoot(0);
  EXPECT_EQ(EventForCode(1026), &RootInputEvents(0)[26]);

  // Flag 16 waits on slots 0 and 21, flag 32 on slot 26.
  std::thread clicker([] {
    SleepMs(20);
    RootInputEvents(0)[21].Set();
  });
  EXPECT_EQ(Wait(kWaitInput | kWaitInputExtra, nullptr, 5000), kWaitInput);
  clicker.join();
  std::thread other([] {
    SleepMs(20);
    RootInputEvents(0)[26].Set();
  });
  EXPECT_EQ(Wait(kWaitInput | kWaitInputExtra, nullptr, 5000), kWaitInputExtra);
  other.join();
}

}  // namespace
}  // namespace vm
