// MD5 (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrik {

struct MD5Context {
  uint32_t state[4];
  uint32_t count[2];  // message length in bits, low word first
  uint8_t buffer[64];
};

void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const void* data, size_t size);
void MD5Final(MD5Context* ctx, uint8_t digest[16]);

// One-shot digest.
void MD5(const void* data, size_t size, uint8_t digest[16]);

}  // namespace tovrik
