// Stream timers for tests: ticks run only when the test calls Tick.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/audio_timer.h"

namespace tovrik::test {

class ManualTimers : public TimerService {
 public:
  TimerId Start(uint32_t, std::function<void()> tick, Event* busy) override {
    if (refuse) return 0;
    const TimerId id = next_++;
    timers_[id] = {std::move(tick), busy};
    return id;
  }
  void Kill(TimerId id) override { timers_.erase(id); }

  // One tick of every live timer (a timer killed by an earlier tick of
  // this pass does not run).
  void Tick() {
    std::vector<TimerId> ids;
    for (auto& [id, t] : timers_) ids.push_back(id);
    for (TimerId id : ids) {
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      Entry e = it->second;
      if (e.busy) e.busy->Reset();
      e.tick();
      if (e.busy) e.busy->Set();
    }
  }
  size_t Count() const { return timers_.size(); }

  bool refuse = false;

 private:
  struct Entry {
    std::function<void()> tick;
    Event* busy;
  };
  std::map<TimerId, Entry> timers_;
  TimerId next_ = 1;
};

}  // namespace tovrik::test
