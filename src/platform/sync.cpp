/*
 * Builds the lock, event and thread types on a plain std::mutex and condition variable that guard
 * a few fields. A RecursiveMutex is held while depth_ is above 0, and other threads sleep until it
 * drops to 0. Thread signals the end of its body through a manual-reset Event, which lets WaitFor
 * time out where Join cannot.
 */
#include "platform/sync.h"

#include <chrono>

namespace tovrik {

void RecursiveMutex::lock() {
  auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(m_);
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
    return;
  }
  // The condition is tested again after each wake-up, as another thread may take the mutex between
  // the notify and the wake.
  cv_.wait(l, [&] { return depth_ == 0; });
  owner_ = me;
  depth_ = 1;
}

bool RecursiveMutex::try_lock() {
  auto me = std::this_thread::get_id();
  std::lock_guard<std::mutex> l(m_);
  if (depth_ > 0 && owner_ != me) return false;
  owner_ = me;
  // A free mutex goes from 0 to 1 here; one the caller already owns gains a level.
  ++depth_;
  return true;
}

void RecursiveMutex::unlock() {
  std::lock_guard<std::mutex> l(m_);
  // A call from a thread that is not the owner changes nothing.
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id{};
    cv_.notify_one();
  }
}

bool RecursiveMutex::HeldByCurrentThread() const {
  std::lock_guard<std::mutex> l(m_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

int RecursiveMutex::UnlockAll() {
  std::lock_guard<std::mutex> l(m_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
  int d = depth_;
  depth_ = 0;
  owner_ = std::thread::id{};
  cv_.notify_one();
  return d;
}

void RecursiveMutex::RelockAll(int depth) {
  if (depth <= 0) return;
  auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(m_);
  if (depth_ > 0 && owner_ == me) {
    // Levels taken since UnlockAll are kept: 1 held and 3 given back make 4.
    depth_ += depth;
    return;
  }
  cv_.wait(l, [&] { return depth_ == 0; });
  owner_ = me;
  depth_ = depth;
}

void Event::Set() {
  std::lock_guard<std::mutex> l(m_);
  set_ = true;
  if (manual_) cv_.notify_all();
  else cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> l(m_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> l(m_);
  return set_;
}

bool Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(m_);
  bool ok;
  if (timeoutMs == kInfinite) {
    cv_.wait(l, [&] { return set_; });
    ok = true;
  } else {
    ok = cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return set_; });
  }
  // Cleared under the lock that saw it set, so no second waiter gets through on the same Set.
  if (ok && !manual_) set_ = false;
  return ok;
}

bool Event::WaitUntilUs(uint64_t deadlineUs) {
  // GetTickUs counts on the steady clock.
  const std::chrono::steady_clock::time_point deadline{std::chrono::microseconds(deadlineUs)};
  std::unique_lock<std::mutex> l(m_);
  bool ok = cv_.wait_until(l, deadline, [&] { return set_; });
  if (ok && !manual_) set_ = false;
  return ok;
}

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

bool Thread::Start(std::function<uint32_t()> body) {
  if (thread_.joinable()) return false;
  done_ = std::make_shared<Event>(true, false);
  exitCode_ = 0;
  try {
    auto done = done_;
    thread_ = std::thread([this, body = std::move(body), done] {
      uint32_t code = body();
      // Stored before Set, so whoever has waited on the event reads the final code.
      exitCode_ = code;
      done->Set();
    });
  } catch (...) {
    done_.reset();
    return false;
  }
  return true;
}

bool Thread::WaitFor(uint32_t timeoutMs) {
  // A thread never started, or already joined, counts as ended.
  if (!thread_.joinable()) return true;
  return done_->Wait(timeoutMs);
}

void Thread::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tovrik
