// Scenario sources for tests and benchmarks: UTF-8 test text to the CP932
// bytes of an .adv file, and a generated script of a given length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrik::test {

// UTF-8 to CP932 bytes.
std::string AdvBytes(std::string_view utf8);

// A script of about the given number of lines (CP932), mixing story text,
// speaker windows, voices, pictures, waits, comments, empty lines, labels,
// jumps, IF chains, loops and choice groups. Deterministic for a seed.
std::string GenerateAdvScript(int lines, uint32_t seed = 1);

}  // namespace tovrik::test
