/*
 * Checks that work handed over by other threads runs on the one thread bound as the window thread.
 * A caller on another thread queues its function, triggers the wakeup and blocks until the window
 * thread serves it or calls are closed. The window thread serves while it waits for a condition or
 * joins a thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/window_thread.h"

namespace tovrik {
namespace {

class WindowThreadTest : public testing::Test {
 protected:
  // The thread that runs the test becomes the window thread.
  void SetUp() override { BindWindowThread(); }
  void TearDown() override {
    // Closed first, so no call is still waiting when the handlers, which refer to the finished
    // test's locals, are removed.
    CloseWindowCalls();
    SetWindowCallWakeup({});
    SetWindowModeHandler({});
  }
};

TEST_F(WindowThreadTest, RunsInlineOnTheWindowThread) {
  EXPECT_TRUE(IsWindowThread());
  int ran = 0;
  EXPECT_TRUE(RunOnWindowThread([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST_F(WindowThreadTest, OtherThreadsWaitUntilTheWindowThreadServes) {
  std::atomic<int> wakes{0};
  SetWindowCallWakeup([&] { ++wakes; });
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  std::thread t([&] {
    EXPECT_FALSE(IsWindowThread());
    EXPECT_TRUE(RunOnWindowThread([&] { ranOn = std::this_thread::get_id(); }));
    returned = true;
  });
  // Not served yet: the caller waits.
  while (wakes == 0) std::this_thread::yield();
  // Gives a call that wrongly returns early the time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);
  WaitServingWindowCalls([&] { return returned.load(); });
  t.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// The window thread joining a thread that is itself waiting for the window
// thread: the join serves the call, so neither waits for ever.
TEST_F(WindowThreadTest, JoiningServesTheJoinedThreadsCall) {
  Thread worker;
  int served = 0;
  // The exit code carries the result out: 7 only if the call reported that it ran.
  ASSERT_TRUE(worker.Start([&]() -> uint32_t { return RunOnWindowThread([&] { ++served; }) ? 7 : 0; }));
  JoinServingWindowCalls(worker);
  EXPECT_EQ(worker.ExitCode(), 7u);
  EXPECT_EQ(served, 1);
}

TEST_F(WindowThreadTest, ACallMadeInsideAServedCallRunsInline) {
  std::vector<int> order;
  std::atomic<bool> done{false};
  std::thread t([&] {
    RunOnWindowThread([&] {
      order.push_back(1);
      // Already on the window thread here, so queueing this call and waiting for it would never
      // end.
      RunOnWindowThread([&] { order.push_back(2); });
      order.push_back(3);
    });
    done = true;
  });
  WaitServingWindowCalls([&] { return done.load(); });
  t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(WindowThreadTest, AfterClosingCallsReturnAtOnceWithoutRunning) {
  std::atomic<bool> waiting{false};
  SetWindowCallWakeup([&] { waiting = true; });
  // Starts true, so the check below proves that the pending call returned false.
  bool pendingRan = false, pendingResult = true;
  std::thread pending([&] { pendingResult = RunOnWindowThread([&] { pendingRan = true; }); });
  while (!waiting) std::this_thread::yield();  // queued, not served
  CloseWindowCalls();
  pending.join();
  EXPECT_FALSE(pendingResult);
  EXPECT_FALSE(pendingRan);

  bool later = false;
  std::thread t([&] { EXPECT_FALSE(RunOnWindowThread([&] { later = true; })); });
  t.join();
  EXPECT_FALSE(later);
  // Closing also ends the binding, even for the thread that was bound.
  EXPECT_FALSE(IsWindowThread());
}

TEST_F(WindowThreadTest, WindowModeValueZeroIsFullScreenFirst) {
  std::vector<bool> asked;
  SwitchWindowMode(true);  // no handler yet: nothing happens
  SetWindowModeHandler([&](bool fullFirst) { asked.push_back(fullFirst); });
  ApplyWindowModeValue(0);
  ApplyWindowModeValue(1);
  ApplyWindowModeValue(2);
  std::atomic<bool> done{false};
  std::thread t([&] {
    ApplyWindowModeValue(0);
    done = true;
  });
  WaitServingWindowCalls([&] { return done.load(); });
  t.join();
  // Only 0 asks for full screen first. The last entry comes from the other thread, and the early
  // SwitchWindowMode left none.
  EXPECT_EQ(asked, (std::vector<bool>{true, false, false, true}));
}

}  // namespace
}  // namespace tovrik
