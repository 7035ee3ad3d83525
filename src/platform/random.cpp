/*
 * Steps a per-thread seed by wrapping unsigned arithmetic; seed 1 first yields 41.
 */
#include "platform/random.h"

namespace tovrik {
namespace {
thread_local uint32_t t_seed = 1;
}

void SeedRandom(uint32_t seed) { t_seed = seed; }

int Rand15() {
  t_seed = t_seed * 214013u + 2531011u;
  return int((t_seed >> 16) & 0x7FFF);
}

}  // namespace tovrik
