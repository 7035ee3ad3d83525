// The AES-NI path. Only reached after AesNiAvailable() said yes.
#include "fs/aes_ni.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tovrik {
namespace {

constexpr int kRounds = 14;

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Schedules are 16-byte aligned (AesKeySchedule).
inline __m128i LoadKey(const uint8_t* rk, int i) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(rk + 16 * i));
}

// w[i..i+3] from w[i-8..i-5] (prev) and the transformed last word, already
// broadcast to all four lanes: each word is the running XOR of prev's words.
inline __m128i NextKey(__m128i prev, __m128i t) {
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  return _mm_xor_si128(prev, t);
}

// Even round keys: SubWord(RotWord(last word)) ^ rcon (lane 3 of the assist).
template <int kRcon>
inline __m128i EvenKey(__m128i twoBack, __m128i oneBack) {
  return NextKey(twoBack, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(oneBack, kRcon), 0xff));
}
// Odd round keys: SubWord(last word) without rotation or rcon (lane 2).
inline __m128i OddKey(__m128i twoBack, __m128i oneBack) {
  return NextKey(twoBack, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(oneBack, 0), 0xaa));
}

void Expand(__m128i k[15], const uint8_t key[32]) {
  k[0] = Load(key);
  k[1] = Load(key + 16);
  k[2] = EvenKey<0x01>(k[0], k[1]);
  k[3] = OddKey(k[1], k[2]);
  k[4] = EvenKey<0x02>(k[2], k[3]);
  k[5] = OddKey(k[3], k[4]);
  k[6] = EvenKey<0x04>(k[4], k[5]);
  k[7] = OddKey(k[5], k[6]);
  k[8] = EvenKey<0x08>(k[6], k[7]);
  k[9] = OddKey(k[7], k[8]);
  k[10] = EvenKey<0x10>(k[8], k[9]);
  k[11] = OddKey(k[9], k[10]);
  k[12] = EvenKey<0x20>(k[10], k[11]);
  k[13] = OddKey(k[11], k[12]);
  k[14] = EvenKey<0x40>(k[12], k[13]);
}

}  // namespace

void AesNiExpandEncryptKey(uint8_t* rk, const uint8_t key[32]) {
  __m128i k[15];
  Expand(k, key);
#pragma GCC unroll 16
  for (int i = 0; i <= kRounds; ++i) Store(rk + 16 * i, k[i]);
}

void AesNiExpandDecryptKey(uint8_t* rk, const uint8_t key[32]) {
  // Equivalent inverse cipher: reversed, InvMixColumns on the inner keys.
  __m128i k[15];
  Expand(k, key);
  Store(rk, k[kRounds]);
#pragma GCC unroll 16
  for (int i = 1; i < kRounds; ++i) Store(rk + 16 * i, _mm_aesimc_si128(k[kRounds - i]));
  Store(rk + 16 * kRounds, k[0]);
}

void AesNiEncryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]) {
  __m128i s = _mm_xor_si128(Load(in), LoadKey(rk, 0));
#pragma GCC unroll 16
  for (int i = 1; i < kRounds; ++i) s = _mm_aesenc_si128(s, LoadKey(rk, i));
  Store(out, _mm_aesenclast_si128(s, LoadKey(rk, kRounds)));
}

void AesNiDecryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]) {
  __m128i s = _mm_xor_si128(Load(in), LoadKey(rk, 0));
#pragma GCC unroll 16
  for (int i = 1; i < kRounds; ++i) s = _mm_aesdec_si128(s, LoadKey(rk, i));
  Store(out, _mm_aesdeclast_si128(s, LoadKey(rk, kRounds)));
}

void AesNiCbcEncrypt(const uint8_t* rk, size_t blocks, const uint8_t* src, uint8_t* dst,
                     uint8_t chain[16]) {
  // Each block needs the one before, so there is nothing to interleave.
  __m128i c = Load(chain);
  for (size_t b = 0; b < blocks; ++b) {
    __m128i s = _mm_xor_si128(_mm_xor_si128(Load(src + 16 * b), c), LoadKey(rk, 0));
#pragma GCC unroll 16
    for (int i = 1; i < kRounds; ++i) s = _mm_aesenc_si128(s, LoadKey(rk, i));
    c = _mm_aesenclast_si128(s, LoadKey(rk, kRounds));
    Store(dst + 16 * b, c);
  }
  Store(chain, c);
}

void AesNiCbcDecrypt(const uint8_t* rk, size_t blocks, const uint8_t* src, uint8_t* dst,
                     uint8_t chain[16]) {
  // Decryption of the blocks is independent, so eight run interleaved to hide
  // the latency of aesdec. The lanes are named variables because arrays end
  // up on the stack. The XOR operands are read back from src, from the last
  // block down, so every block is read before it is overwritten when
  // src == dst.
  __m128i prev = Load(chain);
  size_t b = 0;
  for (; b + 8 <= blocks; b += 8) {
    const uint8_t* in = src + 16 * b;
    uint8_t* out = dst + 16 * b;
    const __m128i next = Load(in + 16 * 7);
    __m128i k = LoadKey(rk, 0);
    __m128i s0 = _mm_xor_si128(Load(in), k);
    __m128i s1 = _mm_xor_si128(Load(in + 16), k);
    __m128i s2 = _mm_xor_si128(Load(in + 32), k);
    __m128i s3 = _mm_xor_si128(Load(in + 48), k);
    __m128i s4 = _mm_xor_si128(Load(in + 64), k);
    __m128i s5 = _mm_xor_si128(Load(in + 80), k);
    __m128i s6 = _mm_xor_si128(Load(in + 96), k);
    __m128i s7 = _mm_xor_si128(next, k);
#pragma GCC unroll 16
    for (int i = 1; i < kRounds; ++i) {
      k = LoadKey(rk, i);
      s0 = _mm_aesdec_si128(s0, k);
      s1 = _mm_aesdec_si128(s1, k);
      s2 = _mm_aesdec_si128(s2, k);
      s3 = _mm_aesdec_si128(s3, k);
      s4 = _mm_aesdec_si128(s4, k);
      s5 = _mm_aesdec_si128(s5, k);
      s6 = _mm_aesdec_si128(s6, k);
      s7 = _mm_aesdec_si128(s7, k);
    }
    k = LoadKey(rk, kRounds);
    Store(out + 16 * 7, _mm_xor_si128(_mm_aesdeclast_si128(s7, k), Load(in + 16 * 6)));
    Store(out + 16 * 6, _mm_xor_si128(_mm_aesdeclast_si128(s6, k), Load(in + 16 * 5)));
    Store(out + 16 * 5, _mm_xor_si128(_mm_aesdeclast_si128(s5, k), Load(in + 16 * 4)));
    Store(out + 16 * 4, _mm_xor_si128(_mm_aesdeclast_si128(s4, k), Load(in + 16 * 3)));
    Store(out + 16 * 3, _mm_xor_si128(_mm_aesdeclast_si128(s3, k), Load(in + 16 * 2)));
    Store(out + 16 * 2, _mm_xor_si128(_mm_aesdeclast_si128(s2, k), Load(in + 16 * 1)));
    Store(out + 16 * 1, _mm_xor_si128(_mm_aesdeclast_si128(s1, k), Load(in)));
    Store(out, _mm_xor_si128(_mm_aesdeclast_si128(s0, k), prev));
    prev = next;
  }
  for (; b < blocks; ++b) {
    const __m128i c = Load(src + 16 * b);
    __m128i s = _mm_xor_si128(c, LoadKey(rk, 0));
#pragma GCC unroll 16
    for (int i = 1; i < kRounds; ++i) s = _mm_aesdec_si128(s, LoadKey(rk, i));
    Store(dst + 16 * b, _mm_xor_si128(_mm_aesdeclast_si128(s, LoadKey(rk, kRounds)), prev));
    prev = c;
  }
  Store(chain, prev);
}

}  // namespace tovrik
