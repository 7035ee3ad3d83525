/*
 * One worker waits for the earliest due time, runs that tick with the mutex released, then chooses
 * again. Start and Shutdown wake it; Kill need not, since an early wakeup merely makes it look
 * again.
 */
#include "platform/audio_timer.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

namespace tovrik {

PeriodicTimers::~PeriodicTimers() { Shutdown(); }

TimerService::TimerId PeriodicTimers::Start(uint32_t periodMs, std::function<void()> tick, Event* busy) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stop_) return 0;
  if (!thread_.Started() && !thread_.Start([this] { return Run(); })) return 0;
  const TimerId id = nextId_++;
  // Skips 0, which means no timer, when the ids wrap.
  if (nextId_ == 0) nextId_ = 1;
  const uint32_t period = std::max<uint32_t>(periodMs, 1);
  timers_.push_back({id, period, GetTickUs() + uint64_t(period) * 1000, std::move(tick), busy});
  wake_.notify_all();
  return id;
}

void PeriodicTimers::Kill(TimerId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; }),
                timers_.end());
}

void PeriodicTimers::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    timers_.clear();
    wake_.notify_all();
  }
  // Joined without the mutex, which Run needs again after a tick before it can see stop_.
  if (thread_.Started() && !thread_.IsCurrentThread()) thread_.Join();
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = false;
}

uint32_t PeriodicTimers::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (timers_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const Timer& a, const Timer& b) { return a.due < b.due; });
    const uint64_t now = GetTickUs();
    if (next->due > now) {
      wake_.wait_for(lock, std::chrono::microseconds(next->due - now));
      continue;
    }
    // A late timer keeps its period from now rather than catching up.
    next->due += uint64_t(next->period) * 1000;
    if (next->due <= now) next->due = now + uint64_t(next->period) * 1000;
    // Copied because a Start or Kill during the tick may move or erase the entry.
    std::function<void()> tick = next->tick;
    Event* busy = next->busy;
    // Reset before the mutex is released, so whoever returns from Kill finds the event already
    // reset if a tick is under way.
    if (busy) busy->Reset();
    lock.unlock();
    tick();
    if (busy) busy->Set();
    lock.lock();
  }
  return 0;
}

}  // namespace tovrik
