/*
 * Computes MD5 digests, piecewise through a context or in one call. Both ways run Transform on the
 * full 64-byte blocks and leave the rest to FinishBlocks, which adds the padding and the message
 * length. The piecewise way needs MD5Init, then MD5Update for each stretch of data, then MD5Final;
 * between calls the context carries the state, the bit count and an unfinished block.
 */
#include "fs/md5.h"

#include <cstring>

#include "platform/bytes.h"

namespace tovrik {
namespace {

// s must lie between 1 and 31, since at 0 the right shift would be by 32, which is undefined here.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Picks bits without a branch: y's bit where x has a 1, z's elsewhere. x = 1100, y = 1010, z =
// 0110 gives 1010.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Expands to two statements, so it cannot be the whole body of an unbraced if or loop. b is added
// after the rotation, and the sums wrap at 32 bits.
#define TOVRIK_MD5_STEP(f, a, b, c, d, x, s, t) \
  a += f(b, c, d) + (x) + uint32_t(t);          \
  a = Rotl(a, s) + b

// One 64-byte block; the steps are written out so the compiler keeps the
// whole state and the message words in registers.
void Transform(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadU32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // The variables change places from step to step instead of being copied: each step updates the
  // one that stood last in the step before.
  TOVRIK_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
  TOVRIK_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
  TOVRIK_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
  TOVRIK_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
  TOVRIK_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
  TOVRIK_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
  TOVRIK_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
  TOVRIK_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
  TOVRIK_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
  TOVRIK_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
  TOVRIK_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
  TOVRIK_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
  TOVRIK_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
  TOVRIK_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
  TOVRIK_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
  TOVRIK_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

  // The message words now go five apart, modulo 16: 1, 6, 11, 0, 5 and so on. The next round
  // starts at 5 and goes three apart, the last at 0 and seven apart.
  TOVRIK_MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
  TOVRIK_MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
  TOVRIK_MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
  TOVRIK_MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  TOVRIK_MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
  TOVRIK_MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
  TOVRIK_MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
  TOVRIK_MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  TOVRIK_MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
  TOVRIK_MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
  TOVRIK_MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
  TOVRIK_MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
  TOVRIK_MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
  TOVRIK_MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  TOVRIK_MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
  TOVRIK_MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  TOVRIK_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
  TOVRIK_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
  TOVRIK_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
  TOVRIK_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
  TOVRIK_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
  TOVRIK_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  TOVRIK_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  TOVRIK_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
  TOVRIK_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
  TOVRIK_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
  TOVRIK_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
  TOVRIK_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
  TOVRIK_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
  TOVRIK_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
  TOVRIK_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  TOVRIK_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

  TOVRIK_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
  TOVRIK_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
  TOVRIK_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
  TOVRIK_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
  TOVRIK_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
  TOVRIK_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  TOVRIK_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
  TOVRIK_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
  TOVRIK_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  TOVRIK_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  TOVRIK_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
  TOVRIK_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
  TOVRIK_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
  TOVRIK_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
  TOVRIK_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  TOVRIK_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

  // Adding to the old state, not replacing it, chains the blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef TOVRIK_MD5_STEP

constexpr uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Pads the final (size < 64) bytes of a message of `totalBytes` and runs the
// last one or two blocks.
void FinishBlocks(uint32_t state[4], const uint8_t* tail, size_t size, uint64_t totalBytes) {
  uint8_t block[128] = {};
  if (size) std::memcpy(block, tail, size);
  block[size] = 0x80;
  // The marker takes one byte and the length eight, so at most 55 bytes fit in one block: marker
  // at 55, length at 56 to 63. With 56 bytes the length moves to 120 to 127 of a second block.
  const size_t blocks = size < 56 ? 1 : 2;
  const uint64_t bits = totalBytes << 3;
  uint8_t* length = block + blocks * 64 - 8;
  StoreU32(length, uint32_t(bits));
  StoreU32(length + 4, uint32_t(bits >> 32));
  Transform(state, block);
  if (blocks == 2) Transform(state, block + 64);
}

void StoreDigest(const uint32_t state[4], uint8_t digest[16]) {
  for (int i = 0; i < 4; ++i) StoreU32(digest + 4 * i, state[i]);
}

}  // namespace

void MD5Init(MD5Context* ctx) {
  std::memcpy(ctx->state, kInitialState, sizeof(kInitialState));
  ctx->count[0] = 0;
  ctx->count[1] = 0;
}

void MD5Update(MD5Context* ctx, const void* data, size_t size) {
  if (size == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Bytes waiting in the buffer. Read before the count is raised, as it comes from the old total:
  // 480 bits give 60.
  size_t used = (ctx->count[0] >> 3) & 63;

  const uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (uint64_t(size) << 3);
  ctx->count[0] = uint32_t(bits);
  ctx->count[1] = uint32_t(bits >> 32);

  if (used) {
    // Completes the unfinished block first. With 60 bytes waiting and 10 new ones, 4 fill the
    // block and 6 go to the buffer's start.
    const size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(ctx->buffer + used, p, take);
    used += take;
    p += take;
    size -= take;
    if (used < 64) return;
    Transform(ctx->state, ctx->buffer);
  }
  for (; size >= 64; p += 64, size -= 64) Transform(ctx->state, p);
  if (size) std::memcpy(ctx->buffer, p, size);
}

void MD5Final(MD5Context* ctx, uint8_t digest[16]) {
  const uint64_t bits = uint64_t(ctx->count[1]) << 32 | ctx->count[0];
  FinishBlocks(ctx->state, ctx->buffer, (bits >> 3) & 63, bits >> 3);
  StoreDigest(ctx->state, digest);
  // Wipes the state and the buffered message bytes. The context needs MD5Init before it can be
  // used again.
  std::memset(ctx, 0, sizeof(*ctx));
}

void MD5(const void* data, size_t size, uint8_t digest[16]) {
  // Straight from the caller's bytes: no context buffer to fill and copy.
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t state[4] = {kInitialState[0], kInitialState[1], kInitialState[2], kInitialState[3]};
  size_t left = size;
  for (; left >= 64; p += 64, left -= 64) Transform(state, p);
  // left is below 64 here, as FinishBlocks requires, while size gives it the full length. An empty
  // message goes straight here.
  FinishBlocks(state, p, left, size);
  StoreDigest(state, digest);
}

}  // namespace tovrik
