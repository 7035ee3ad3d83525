/*
 * Table-driven AES with 256-bit keys, plus the dispatch that swaps in the hardware routines when
 * the processor has them. A key is first expanded into a schedule of 15 round keys, and the block
 * functions then walk that schedule from its start, whichever way they run the cipher. The CBC
 * functions add chaining and keep its state in the caller's context, so a context must be
 * initialised for the direction it is used in and its calls made in stream order. The path setting
 * is the one piece of mutable state shared between calls.
 */
#include "fs/aes.h"

#include <atomic>
#include <cstring>

#include "fs/aes_ni.h"
#include "fs/secrets.h"
#include "platform/bytes.h"

namespace tovrik {


namespace {

constexpr int kRounds = 14;
constexpr int kKeyWords = 8;
// One key of four words for the initial XOR and one for each round: 4 * 15 = 60 words, or 240
// bytes, the size of AesKeySchedule::roundKeys.
constexpr int kScheduleWords = 4 * (kRounds + 1);

// Tables are built at compile time from the field arithmetic rather than
// typed in. Words are little-endian: byte r of a column word is row r.
constexpr uint8_t Xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Multiplies in GF(2^8) by shift and add: a is doubled once per bit of b and XORed in where that
// bit is set. Mul(s, 3) uses bits 0 and 1, giving s ^ Xtime(s).
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (; b; b >>= 1, a = Xtime(a))
    if (b & 1) r ^= a;
  return r;
}

constexpr uint8_t Rotl8(uint8_t x, int s) { return uint8_t((x << s) | (x >> (8 - s))); }
constexpr uint32_t Rotl32(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

struct Tables {
  uint8_t sbox[256];
  uint8_t invSbox[256];
  uint32_t te[4][256];  // SubBytes + MixColumns, one table per row
  uint32_t td[4][256];  // InvSubBytes + InvMixColumns, one table per row
};

constexpr Tables MakeTables() {
  Tables t{};
  // Powers of the generator 3 give the multiplicative inverses.
  uint8_t exp[256] = {};
  uint8_t log[256] = {};
  uint8_t x = 1;
  // x ^ Xtime(x) is x times 3. The 255 steps visit each nonzero byte once, so log is filled for
  // everything but 0.
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = uint8_t(i);
    x = uint8_t(x ^ Xtime(x));
  }
  for (int i = 0; i < 256; ++i) {
    // The inverse of 3^k is 3^(255 - k). The modulo is for i = 1, where log is 0 and exp[255] was
    // not filled: it becomes exp[0] = 1. Zero has no inverse and maps to 0, so sbox[0] is 0x63.
    const uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
    const uint8_t s =
        uint8_t(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    t.sbox[i] = s;
    t.invSbox[s] = uint8_t(i);
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = t.sbox[i];
    // The MixColumns factors 2, 1, 1, 3 from the low byte up. For i = 0, s is 0x63, twice that is
    // 0xc6 and three times 0xa5, so e is 0xa56363c6.
    const uint32_t e = uint32_t(Mul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                       uint32_t(Mul(s, 3)) << 24;
    const uint8_t v = t.invSbox[i];
    const uint32_t d = uint32_t(Mul(v, 14)) | uint32_t(Mul(v, 9)) << 8 |
                       uint32_t(Mul(v, 13)) << 16 | uint32_t(Mul(v, 11)) << 24;
    for (int r = 0; r < 4; ++r) {
      // The table for row r is the row 0 table rotated by r bytes. Row 0 is kept apart because
      // Rotl32 by 0 would shift right by 32, which is undefined and would not compile in a
      // constant expression.
      t.te[r][i] = r ? Rotl32(e, 8 * r) : e;
      t.td[r][i] = r ? Rotl32(d, 8 * r) : d;
    }
  }
  return t;
}

constexpr Tables kT = MakeTables();

// Indexed by i / 8 - 1 in ExpandWords. The multiples of 8 below 60 run from 8 to 56, so indices 0
// to 6 are enough.
constexpr uint8_t kRcon[7] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};

inline uint8_t B(uint32_t w, int r) { return uint8_t(w >> (8 * r)); }

uint32_t SubWord(uint32_t w) {
  return uint32_t(kT.sbox[B(w, 0)]) | uint32_t(kT.sbox[B(w, 1)]) << 8 |
         uint32_t(kT.sbox[B(w, 2)]) << 16 | uint32_t(kT.sbox[B(w, 3)]) << 24;
}

// The first eight words are the key itself. Each later one is the word eight places back XORed
// with the word before it, which goes through the S-box when i is a multiple of 4. Words are
// loaded little-endian, so RotWord is a left rotation by 24: 0x44332211 becomes 0x11443322.
void ExpandWords(uint32_t w[kScheduleWords], const uint8_t key[32]) {
  for (int i = 0; i < kKeyWords; ++i) w[i] = LoadU32(key + 4 * i);
  for (int i = kKeyWords; i < kScheduleWords; ++i) {
    uint32_t temp = w[i - 1];
    if (i % kKeyWords == 0)
      temp = SubWord(Rotl32(temp, 24)) ^ kRcon[i / kKeyWords - 1];  // RotWord, little-endian
    else if (i % kKeyWords == 4)
      temp = SubWord(temp);
    w[i] = w[i - kKeyWords] ^ temp;
  }
}

uint32_t InvMixColumn(uint32_t w) {
  // The td tables include InvSubBytes, so undo it with the forward box first.
  return kT.td[0][kT.sbox[B(w, 0)]] ^ kT.td[1][kT.sbox[B(w, 1)]] ^ kT.td[2][kT.sbox[B(w, 2)]] ^
         kT.td[3][kT.sbox[B(w, 3)]];
}

void PortableExpandEncryptKey(uint8_t* rk, const uint8_t key[32]) {
  uint32_t w[kScheduleWords];
  ExpandWords(w, key);
  for (int i = 0; i < kScheduleWords; ++i) StoreU32(rk + 4 * i, w[i]);
}

void PortableExpandDecryptKey(uint8_t* rk, const uint8_t key[32]) {
  uint32_t w[kScheduleWords];
  ExpandWords(w, key);
  for (int round = 0; round <= kRounds; ++round) {
    // The order is reversed by whole round keys, not by words: round 0 takes words 56 to 59 and
    // round 14 words 0 to 3.
    const uint32_t* src = w + 4 * (kRounds - round);
    for (int c = 0; c < 4; ++c) {
      // DecryptRound XORs the key in after InvMixColumns, so the inner keys must have gone through
      // the same transform. The first and last keys are applied outside those rounds and stay as
      // they are.
      const uint32_t v = (round == 0 || round == kRounds) ? src[c] : InvMixColumn(src[c]);
      StoreU32(rk + 16 * round + 4 * c, v);
    }
  }
}

// One column of an inner round: row r comes from the r-th argument.
inline uint32_t Column(const uint32_t (&t)[4][256], uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                       const uint8_t* k) {
  return t[0][B(a, 0)] ^ t[1][B(b, 1)] ^ t[2][B(c, 2)] ^ t[3][B(d, 3)] ^ LoadU32(k);
}

// Encryption takes row r from column c + r (ShiftRows), decryption from
// column c - r.
inline void EncryptRound(const uint8_t* k, uint32_t& t0, uint32_t& t1, uint32_t& t2, uint32_t& t3,
                         uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
  t0 = Column(kT.te, s0, s1, s2, s3, k);
  t1 = Column(kT.te, s1, s2, s3, s0, k + 4);
  t2 = Column(kT.te, s2, s3, s0, s1, k + 8);
  t3 = Column(kT.te, s3, s0, s1, s2, k + 12);
}

inline void DecryptRound(const uint8_t* k, uint32_t& t0, uint32_t& t1, uint32_t& t2, uint32_t& t3,
                         uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
  t0 = Column(kT.td, s0, s3, s2, s1, k);
  t1 = Column(kT.td, s1, s0, s3, s2, k + 4);
  t2 = Column(kT.td, s2, s1, s0, s3, k + 8);
  t3 = Column(kT.td, s3, s2, s1, s0, k + 12);
}

// The last round leaves out the column mixing, so it looks bytes up in the plain box instead of
// the te or td tables.
inline uint32_t LastColumn(const uint8_t* box, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return uint32_t(box[B(a, 0)]) | uint32_t(box[B(b, 1)]) << 8 | uint32_t(box[B(c, 2)]) << 16 |
         uint32_t(box[B(d, 3)]) << 24;
}

// The whole input is loaded before anything is stored, so in and out may be the same buffer;
// AesCbcEncrypt relies on this.
void PortableEncryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]) {
  uint32_t s0 = LoadU32(in) ^ LoadU32(rk), s1 = LoadU32(in + 4) ^ LoadU32(rk + 4);
  uint32_t s2 = LoadU32(in + 8) ^ LoadU32(rk + 8), s3 = LoadU32(in + 12) ^ LoadU32(rk + 12);
  uint32_t t0, t1, t2, t3;
  // Two rounds per pass so the state never needs copying back.
#pragma GCC unroll 8
  for (int round = 1; round < kRounds - 1; round += 2) {
    EncryptRound(rk + 16 * round, t0, t1, t2, t3, s0, s1, s2, s3);
    EncryptRound(rk + 16 * round + 16, s0, s1, s2, s3, t0, t1, t2, t3);
  }
  // The loop has done rounds 1 to 12 in six passes. Round 13 leaves the state in t0 to t3, which
  // is where the last round reads it.
  EncryptRound(rk + 16 * (kRounds - 1), t0, t1, t2, t3, s0, s1, s2, s3);
  const uint8_t* k = rk + 16 * kRounds;
  StoreU32(out, LastColumn(kT.sbox, t0, t1, t2, t3) ^ LoadU32(k));
  StoreU32(out + 4, LastColumn(kT.sbox, t1, t2, t3, t0) ^ LoadU32(k + 4));
  StoreU32(out + 8, LastColumn(kT.sbox, t2, t3, t0, t1) ^ LoadU32(k + 8));
  StoreU32(out + 12, LastColumn(kT.sbox, t3, t0, t1, t2) ^ LoadU32(k + 12));
}

// Needs a decryption schedule. Nothing in AesKeySchedule tells the two kinds apart, so the wrong
// one gives wrong data without an error.
void PortableDecryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]) {
  uint32_t s0 = LoadU32(in) ^ LoadU32(rk), s1 = LoadU32(in + 4) ^ LoadU32(rk + 4);
  uint32_t s2 = LoadU32(in + 8) ^ LoadU32(rk + 8), s3 = LoadU32(in + 12) ^ LoadU32(rk + 12);
  uint32_t t0, t1, t2, t3;
#pragma GCC unroll 8
  for (int round = 1; round < kRounds - 1; round += 2) {
    DecryptRound(rk + 16 * round, t0, t1, t2, t3, s0, s1, s2, s3);
    DecryptRound(rk + 16 * round + 16, s0, s1, s2, s3, t0, t1, t2, t3);
  }
  DecryptRound(rk + 16 * (kRounds - 1), t0, t1, t2, t3, s0, s1, s2, s3);
  const uint8_t* k = rk + 16 * kRounds;
  StoreU32(out, LastColumn(kT.invSbox, t0, t3, t2, t1) ^ LoadU32(k));
  StoreU32(out + 4, LastColumn(kT.invSbox, t1, t0, t3, t2) ^ LoadU32(k + 4));
  StoreU32(out + 8, LastColumn(kT.invSbox, t2, t1, t0, t3) ^ LoadU32(k + 8));
  StoreU32(out + 12, LastColumn(kT.invSbox, t3, t2, t1, t0) ^ LoadU32(k + 12));
}

void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

// Relaxed order is enough because no other data is published through this flag.
std::atomic<AesPath> g_path{AesPath::kAuto};

bool UseAesNi() { return g_path.load(std::memory_order_relaxed) != AesPath::kPortable && AesNiAvailable(); }

}  // namespace

void SetAesPath(AesPath path) { g_path.store(path, std::memory_order_relaxed); }

bool AesNiAvailable() {
#if defined(__x86_64__) || defined(__i386__)
  // aes_ni.cpp is built with -msse4.1 too, so the compiler may use it there.
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  }();
  return available;
#else
  return false;
#endif
}

AesPath CurrentAesPath() { return UseAesNi() ? AesPath::kAesNi : AesPath::kPortable; }

void AesSetEncryptKey(AesKeySchedule* ks, const uint8_t key[32]) {
  ks->rounds = kRounds;
  if (UseAesNi())
    AesNiExpandEncryptKey(ks->roundKeys, key);
  else
    PortableExpandEncryptKey(ks->roundKeys, key);
}

void AesSetDecryptKey(AesKeySchedule* ks, const uint8_t key[32]) {
  ks->rounds = kRounds;
  if (UseAesNi())
    AesNiExpandDecryptKey(ks->roundKeys, key);
  else
    PortableExpandDecryptKey(ks->roundKeys, key);
}

void AesEncryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]) {
  if (UseAesNi())
    AesNiEncryptBlock(ks->roundKeys, in, out);
  else
    PortableEncryptBlock(ks->roundKeys, in, out);
}

void AesDecryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]) {
  if (UseAesNi())
    AesNiDecryptBlock(ks->roundKeys, in, out);
  else
    PortableDecryptBlock(ks->roundKeys, in, out);
}

void AesCbcInitDecrypt(const uint8_t key[32], AesCbcContext* ctx) {
  AesSetDecryptKey(&ctx->schedule, key);
  std::memcpy(ctx->chain[0], CipherIV(), 16);
  // Makes chain[0], just filled, the value the first deciphered block is XORed with.
  ctx->previous = 0;
}

void AesCbcInitEncrypt(const uint8_t key[32], AesCbcContext* ctx) {
  AesSetEncryptKey(&ctx->schedule, key);
  // AesCbcEncrypt chains through work, so the vector has to be there before the first call.
  std::memcpy(ctx->work, CipherIV(), 16);
  std::memcpy(ctx->chain[0], ctx->work, 16);
  ctx->previous = 0;
}

// With n = 20, one whole block is followed by one made of 4 bytes and 12 zeros, and 32 is
// returned. The chain value stays in ctx->work, so a message may be split over calls if all but
// the last are multiples of 16; otherwise zero filling lands in the middle.
size_t AesCbcEncrypt(size_t n, const void* src, AesCbcContext* ctx, void* dst) {
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  const size_t whole = n / 16;
  const size_t tail = n % 16;
  uint8_t last[16] = {};
  if (tail) std::memcpy(last, in + 16 * whole, tail);

  if (UseAesNi()) {
    AesNiCbcEncrypt(ctx->schedule.roundKeys, whole, in, out, ctx->work);
    if (tail) AesNiCbcEncrypt(ctx->schedule.roundKeys, 1, last, out + 16 * whole, ctx->work);
  } else {
    for (size_t i = 0; i < whole + (tail ? 1 : 0); ++i) {
      const uint8_t* block = i < whole ? in + 16 * i : last;
      Xor16(ctx->work, ctx->work, block);
      PortableEncryptBlock(ctx->schedule.roundKeys, ctx->work, ctx->work);
      std::memcpy(out + 16 * i, ctx->work, 16);
    }
  }
  return 16 * (whole + (tail ? 1 : 0));
}

void AesCbcDecrypt(size_t n, const void* src, void* dst, AesCbcContext* ctx) {
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  // Rounded up without adding 15 first, which could overflow: n = 20 gives 2.
  const size_t blocks = n / 16 + (n % 16 ? 1 : 0);
  // Without this, out + 16 * (blocks - 1) below would point before the buffer.
  if (blocks == 0) return;

  if (UseAesNi()) {
    // The pipelined path keeps the chain in registers. Afterwards the
    // previous-block buffer and index are what the block-by-block loop
    // leaves, so a later call continues the chain; the spare is scratch.
    uint8_t chain[16];
    std::memcpy(chain, ctx->PreviousBlock(), 16);
    AesNiCbcDecrypt(ctx->schedule.roundKeys, blocks, in, out, chain);
    // The loop below flips the index once per block, so just the parity counts: 3 blocks flip it,
    // 4 leave it. This must precede the copy, since PreviousBlock() depends on it.
    ctx->previous ^= int(blocks & 1);
    std::memcpy(ctx->PreviousBlock(), chain, 16);
    std::memcpy(ctx->work, out + 16 * (blocks - 1), 16);
    return;
  }
  for (size_t i = 0; i < blocks; ++i) {
    // The cipher block is saved first because, with src equal to dst, storing the plain block
    // overwrites it. The flip at the end of the pass then turns this copy into the previous block.
    std::memcpy(ctx->SpareBlock(), in + 16 * i, 16);
    PortableDecryptBlock(ctx->schedule.roundKeys, ctx->SpareBlock(), ctx->work);
    Xor16(ctx->work, ctx->work, ctx->PreviousBlock());
    std::memcpy(out + 16 * i, ctx->work, 16);
    ctx->previous ^= 1;
  }
}

}  // namespace tovrik
