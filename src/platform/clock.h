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

// Elapsed milliseconds from an earlier tick, correct across the 32-bit wrap.
inline uint32_t TicksSince(uint32_t earlier, uint32_t now) { return now - earlier; }

}  // namespace tovrik
