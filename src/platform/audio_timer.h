// Periodic timers for the sound streams' refills, in place of a
// multimedia timer: every tick of every timer runs on one thread, one at a
// time.
//
// Kill may be called from inside the timer's own tick and while holding
// locks that a tick waits for: it never waits for a running tick, and once
// it returns no tick of that timer starts. A tick already running finishes;
// its busy event (reset while the tick runs) tells when.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/sync.h"

namespace tovrik {

class TimerService {
 public:
  using TimerId = uint32_t;  // 0 is none
  virtual ~TimerService() = default;
  // Calls tick every periodMs; busy (optional) is reset when a tick starts
  // and set when it ends. 0 when the timer cannot be made.
  virtual TimerId Start(uint32_t periodMs, std::function<void()> tick, Event* busy) = 0;
  virtual void Kill(TimerId id) = 0;
};

// The real timers: one thread, started with the first timer.
class PeriodicTimers : public TimerService {
 public:
  PeriodicTimers() = default;
  ~PeriodicTimers() override;

  TimerId Start(uint32_t periodMs, std::function<void()> tick, Event* busy) override;
  void Kill(TimerId id) override;
  // Kills every timer and ends the thread (after a running tick).
  void Shutdown();

 private:
  struct Timer {
    TimerId id;
    uint32_t period;
    uint64_t due;  // microseconds on the tick clock
    std::function<void()> tick;
    Event* busy;
  };
  uint32_t Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Timer> timers_;
  TimerId nextId_ = 1;
  bool stop_ = false;
  Thread thread_;
};

}  // namespace tovrik
