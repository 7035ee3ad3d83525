/*
 * Checks the locks, events, threads, random numbers and tick clock that the rest of the platform
 * code builds on. Helper threads stand in for the other side of a lock or an event, and each is
 * joined before its result is read. Events and deadlines share one tick clock, so a deadline is
 * made by adding microseconds to GetTickUs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/sync.h"

namespace tovrik {
namespace {

TEST(RecursiveMutex, NestsAndReleasesAllLevels) {
  RecursiveMutex m;
  m.lock();
  m.lock();
  EXPECT_TRUE(m.HeldByCurrentThread());
  std::atomic<bool> got{false};
  // Gives up both levels at once and returns their number, which RelockAll needs to restore the
  // same depth.
  int depth = m.UnlockAll();
  EXPECT_EQ(depth, 2);
  std::thread other([&] {
    CMutexLock l(m);
    got = true;
  });
  other.join();
  EXPECT_TRUE(got);
  m.RelockAll(depth);
  EXPECT_TRUE(m.HeldByCurrentThread());
  // Tried from another thread because the owner could take a recursive lock again.
  std::thread blocked([&] { EXPECT_FALSE(m.try_lock()); });
  blocked.join();
  m.unlock();
  EXPECT_TRUE(m.HeldByCurrentThread());
  m.unlock();
  EXPECT_FALSE(m.HeldByCurrentThread());
  EXPECT_EQ(m.UnlockAll(), 0);  // not held: nothing to give up
}

TEST(RecursiveMutex, ExcludesOtherThreads) {
  RecursiveMutex m;
  int counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        CMutexLock a(m);
        // Nested on purpose: the inner release must not let another thread in. The plain counter
        // then reaches 4 x 10000.
        CMutexLock b(m);
        ++counter;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(Event, ManualAndAutoReset) {
  Event manual(true, false);
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());

  Event autoReset(false, true);
  EXPECT_TRUE(autoReset.Wait(0));
  // The first wait used up the signal; the manual event above stayed set through two waits.
  EXPECT_FALSE(autoReset.Wait(0));

  Event later(true, false);
  std::thread setter([&] {
    SleepMs(20);
    later.Set();
  });
  EXPECT_TRUE(later.Wait(kInfinite));
  setter.join();
}

TEST(Event, WaitsUntilADeadlineOnTheTickClock) {
  Event wake(false, false);
  EXPECT_FALSE(wake.WaitUntilUs(GetTickUs()));  // the deadline has passed
  wake.Set();
  // A signal already set wins over a deadline already passed.
  EXPECT_TRUE(wake.WaitUntilUs(0));
  EXPECT_FALSE(wake.IsSet());  // taken by the wait

  // A set ends a wait whose deadline is far away.
  std::thread setter([&] {
    SleepMs(20);
    wake.Set();
  });
  EXPECT_TRUE(wake.WaitUntilUs(GetTickUs() + 60'000'000));
  setter.join();

  const uint64_t deadline = GetTickUs() + 2000;
  SleepUntilUs(deadline);
  EXPECT_GE(GetTickUs(), deadline);
}

TEST(Thread, ExitCodeAndJoin) {
  Thread t;
  EXPECT_TRUE(t.Start([] { return 7u; }));
  EXPECT_FALSE(t.Start([] { return 8u; }));  // one at a time
  EXPECT_TRUE(t.WaitFor(kInfinite));
  t.Join();
  EXPECT_EQ(t.ExitCode(), 7u);
  EXPECT_TRUE(t.Finished());
}

TEST(Random, ClassicSequencePerThread) {
  SeedRandom(1);
  // The classic generator's first values from seed 1.
  EXPECT_EQ(Rand15(), 41);
  EXPECT_EQ(Rand15(), 18467);
  EXPECT_EQ(Rand15(), 6334);
  int fromOther = -1;
  std::thread t([&] { fromOther = Rand15(); });  // unseeded thread starts at 1
  t.join();
  EXPECT_EQ(fromOther, 41);
  SeedRandom(12345);
  for (int i = 0; i < 1000; ++i) {
    int r = Rand15();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
  }
}

TEST(Clock, WrapSafeDifference) {
  // Unsigned subtraction wraps: 0x10 - 0xFFFFFFF0 is 0x20, the true distance across the overflow.
  EXPECT_EQ(TicksSince(0xFFFFFFF0u, 0x10u), 0x20u);
  uint32_t a = GetTickMs();
  SleepMs(5);
  // One less than the sleep, since whole milliseconds can hide part of one.
  EXPECT_GE(TicksSince(a, GetTickMs()), 4u);
}

}  // namespace
}  // namespace tovrik
