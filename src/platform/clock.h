// The millisecond clock (wrapping 32-bit, like a multimedia timer's time).
#pragma once

#include <cstdint>

namespace tovrik {

uint32_t GetTickMs();
// Microseconds on the same monotonic clock, for frame timing and benchmarks.
uint64_t GetTickUs();
void SleepMs(uint32_t ms);
// Until GetTickUs() reaches the deadline.
void SleepUntilUs(uint64_t deadlineUs);

// The local date and time (localtime_r), for what the player sees.
struct LocalDateTime {
  int32_t year = 0;
  int32_t month = 0;  // 1 to 12
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};
LocalDateTime GetLocalDateTime();

// Elapsed milliseconds from an earlier tick, correct across the 32-bit wrap.
inline uint32_t TicksSince(uint32_t earlier, uint32_t now) { return now - earlier; }

}  // namespace tovrik
