// Fuzz inputs read as patches to a well-formed seed, so that mutations reach
// the checks behind those that random bytes never pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrik::test {

// The input as a count, then triples of (position, byte) applied to the
// seed from byte keep on; a position just past the end truncates instead.
// The first keep bytes (a magic, a version) stay as they are.
inline std::vector<uint8_t> PatchSeed(const std::vector<uint8_t>& seed, const uint8_t* data, size_t size,
                                      size_t keep) {
  std::vector<uint8_t> patched = seed;
  const size_t patches = size ? 1 + data[0] % 8 : 0;
  for (size_t k = 0, i = 1; k < patches && i + 2 < size && patched.size() > keep; ++k, i += 3) {
    const size_t span = patched.size() - keep + 1;
    const size_t at = keep + (size_t(data[i]) | size_t(data[i + 1]) << 8) % span;
    if (at == patched.size())
      patched.resize(keep + size_t(data[i + 2]) % (patched.size() - keep));
    else
      patched[at] = data[i + 2];
  }
  return patched;
}

}  // namespace tovrik::test
