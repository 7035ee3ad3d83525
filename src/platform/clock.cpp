/*
 * Ticks and sleeps use the steady clock, which changes to the system time do not move; the local
 * date alone reads the wall clock.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace tovrik {

uint64_t GetTickUs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Wraps to 0 after about 49.7 days.
uint32_t GetTickMs() { return uint32_t(GetTickUs() / 1000); }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SleepUntilUs(uint64_t deadlineUs) {
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point{std::chrono::microseconds(deadlineUs)});
}

LocalDateTime GetLocalDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  LocalDateTime d;
  // A failed conversion returns all zeros, month and day included.
  if (!localtime_r(&now, &tm)) return d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  return d;
}

}  // namespace tovrik
