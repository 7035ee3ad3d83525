/*
 * Hands the game loop's clock calls to the platform's tick and sleep functions.
 */
#include "shell/tick_clock.h"

#include "platform/clock.h"

namespace tovrik {

uint32_t TickClock::Now() { return GetTickMs(); }

void TickClock::Sleep(uint32_t ms) { SleepMs(ms); }

uint64_t TickClock::NowUs() { return GetTickUs(); }

bool TickClock::WaitUntilUs(uint64_t deadlineUs, Event* wake) {
  // Only an event can end the wait early; a plain sleep reports false.
  if (wake) return wake->WaitUntilUs(deadlineUs);
  SleepUntilUs(deadlineUs);
  return false;
}

}  // namespace tovrik
