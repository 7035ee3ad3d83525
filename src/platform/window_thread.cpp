/*
 * Hands functions from other threads to the window thread and blocks each caller until its call is
 * finished. RunOnWindowThread queues a Call and waits; ServeWindowCalls runs it and reports
 * through Finish, while CloseWindowCalls finishes what is left without running it. g_mutex guards
 * the queue, the thread's identity, the wake function and the result flags; the mode handler has
 * its own lock.
 */
#include "platform/window_thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tovrik {
namespace {

struct Call {
  // Points at the caller's own function, which stays alive because the caller waits for done.
  const std::function<void()>* fn = nullptr;
  bool done = false;
  bool ran = false;
};

std::mutex g_mutex;
std::condition_variable g_cv;  // a call was queued, or one was finished
std::deque<std::shared_ptr<Call>> g_calls;
std::thread::id g_windowThread{};
bool g_serving = false;
std::function<void()> g_wake;

std::mutex g_modeMutex;
std::function<void(bool)> g_modeHandler;

void Finish(const std::shared_ptr<Call>& c, bool ran) {
  std::lock_guard<std::mutex> l(g_mutex);
  c->ran = ran;
  c->done = true;
  g_cv.notify_all();
}

}  // namespace

void BindWindowThread() {
  std::lock_guard<std::mutex> l(g_mutex);
  g_windowThread = std::this_thread::get_id();
  g_serving = true;
}

bool IsWindowThread() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_serving && g_windowThread == std::this_thread::get_id();
}

bool RunOnWindowThread(const std::function<void()>& fn) {
  if (IsWindowThread()) {
    fn();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->fn = &fn;
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    if (!g_serving) return false;
    g_calls.push_back(call);
    wake = g_wake;
    g_cv.notify_all();
  }
  // Called on a copy and without the lock, so the wake function may itself use this queue.
  if (wake) wake();
  std::unique_lock<std::mutex> l(g_mutex);
  g_cv.wait(l, [&] { return call->done; });
  return call->ran;
}

void ServeWindowCalls() {
  for (;;) {
    std::shared_ptr<Call> c;
    {
      // The lock covers only the removal. fn runs without it, since a nested RunOnWindowThread
      // takes the same mutex.
      std::lock_guard<std::mutex> l(g_mutex);
      if (g_calls.empty() || g_windowThread != std::this_thread::get_id()) return;
      c = g_calls.front();
      g_calls.pop_front();
    }
    (*c->fn)();
    Finish(c, true);
  }
}

void WaitServingWindowCalls(const std::function<bool()>& done) {
  for (;;) {
    ServeWindowCalls();
    if (done()) return;
    std::unique_lock<std::mutex> l(g_mutex);
    // done() can turn true without a signal on g_cv, so the wait is cut off after 5 ms to check it
    // again.
    g_cv.wait_for(l, std::chrono::milliseconds(5), [] { return !g_calls.empty(); });
  }
}

void JoinServingWindowCalls(Thread& thread) {
  if (!thread.Started()) return;
  WaitServingWindowCalls([&] { return thread.Finished(); });
  thread.Join();
}

void SetWindowCallWakeup(std::function<void()> wake) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_wake = std::move(wake);
}

void CloseWindowCalls() {
  std::deque<std::shared_ptr<Call>> pending;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    // Clearing the flag and taking the queue under one lock leaves no gap: a call is either in
    // pending or refused.
    g_serving = false;
    g_windowThread = {};
    pending.swap(g_calls);
  }
  for (auto& c : pending) Finish(c, false);
}

void SetWindowModeHandler(std::function<void(bool)> handler) {
  std::lock_guard<std::mutex> l(g_modeMutex);
  g_modeHandler = std::move(handler);
}

void SwitchWindowMode(bool fullScreenFirst) {
  RunOnWindowThread([fullScreenFirst] {
    std::function<void(bool)> h;
    {
      std::lock_guard<std::mutex> l(g_modeMutex);
      // Copied so that the handler runs unlocked and may be replaced meanwhile.
      h = g_modeHandler;
    }
    if (h) h(fullScreenFirst);
  });
}

}  // namespace tovrik
