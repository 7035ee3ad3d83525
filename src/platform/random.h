// The per-thread 15-bit generator (s = s * 214013 + 2531011, (s >> 16) & 0x7FFF).
#pragma once

#include <cstdint>

namespace tovrik {

// Seeds the calling thread's generator. A thread that never seeds starts at 1.
void SeedRandom(uint32_t seed);
// 0 to 32767.
int Rand15();

}  // namespace tovrik
