// The AES-NI path. Only reached after AesNiAvailable() said yes.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tovrik {

void AesNiExpandEncryptKey(uint8_t* rk, const uint8_t key[32]);
void AesNiExpandDecryptKey(uint8_t* rk, const uint8_t key[32]);
void AesNiEncryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]);
void AesNiDecryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]);
void AesNiCbcEncrypt(const uint8_t* rk, size_t blocks, const uint8_t* src, uint8_t* dst,
                     uint8_t chain[16]);
void AesNiCbcDecrypt(const uint8_t* rk, size_t blocks, const uint8_t* src, uint8_t* dst,
                     uint8_t chain[16]);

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
  for (int i = 0; i <= kRounds; ++i) Store(rk + 16 * i, k[i]);
}

void AesNiExpandDecryptKey(uint8_t* rk, const uint8_t key[32]) {
  // Equivalent inverse cipher: reversed, InvMixColumns on the inner keys.
  __m128i k[15];
  Expand(k, key);
  Store(rk, k[kRounds]);
  for (int i = 1; i < kRounds; ++i) Store(rk + 16 * i, _mm_aesimc_si128(k[kRounds - i]));
  Store(rk + 16 * kRounds, k[0]);
}

void AesNiEncryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]) {
  __m128i s = _mm_xor_si128(Load(in), LoadKey(rk, 0));
  for (int i = 1; i < kRounds; ++i) s = _mm_aesenc_si128(s, LoadKey(rk, i));
  Store(out, _mm_aesenclast_si128(s, LoadKey(rk, kRounds)));
}

void AesNiDecryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]) {
  __m128i s = _mm_xor_si128(Load(in), LoadKey(rk, 0));
  for (int i = 1; i < kRounds; ++i) s = _mm_aesdec_si128(s, LoadKey(rk, i));
  Store(out, _mm_aesdeclast_si128(s, LoadKey(rk, kRounds)));
}

void AesNiCbcEncrypt(const uint8_t* rk, size_t blocks, const uint8_t* src, uint8_t* dst,
                     uint8_t chain[16]) {
  // Each block needs the one before, so there is nothing to interleave.
  __m128i k[kRounds + 1];
  for (int i = 0; i <= kRounds; ++i) k[i] = LoadKey(rk, i);
  __m128i c = Load(chain);
  for (size_t b = 0; b < blocks; ++b) {
    __m128i s = _mm_xor_si128(_mm_xor_si128(Load(src + 16 * b), c), k[0]);
    for (int i = 1; i < kRounds; ++i) s = _mm_aesenc_si128(s, k[i]);
    c = _mm_aesenclast_si128(s, k[kRounds]);
    Store(dst + 16 * b, c);
  }
  Store(chain, c);
}

void AesNiCbcDecrypt(const uint8_t* rk, size_t blocks, const uint8_t* src, uint8_t* dst,
                     uint8_t chain[16]) {
  // Decryption of the blocks is independent, so eight run interleaved to hide
  // the latency of aesdec. All loads of a group come before its stores, which
  // keeps src == dst working.
  constexpr int kLanes = 8;
  __m128i prev = Load(chain);
  size_t b = 0;
  for (; b + kLanes <= blocks; b += kLanes) {
    const uint8_t* in = src + 16 * b;
    __m128i c[kLanes], s[kLanes];
    const __m128i k0 = LoadKey(rk, 0);
    for (int j = 0; j < kLanes; ++j) {
      c[j] = Load(in + 16 * j);
      s[j] = _mm_xor_si128(c[j], k0);
    }
    for (int i = 1; i < kRounds; ++i) {
      const __m128i k = LoadKey(rk, i);
      for (int j = 0; j < kLanes; ++j) s[j] = _mm_aesdec_si128(s[j], k);
    }
    const __m128i kl = LoadKey(rk, kRounds);
    uint8_t* out = dst + 16 * b;
    Store(out, _mm_xor_si128(_mm_aesdeclast_si128(s[0], kl), prev));
    for (int j = 1; j < kLanes; ++j) Store(out + 16 * j, _mm_xor_si128(_mm_aesdeclast_si128(s[j], kl), c[j - 1]));
    prev = c[kLanes - 1];
  }
  for (; b < blocks; ++b) {
    const __m128i c = Load(src + 16 * b);
    __m128i s = _mm_xor_si128(c, LoadKey(rk, 0));
    for (int i = 1; i < kRounds; ++i) s = _mm_aesdec_si128(s, LoadKey(rk, i));
    Store(dst + 16 * b, _mm_xor_si128(_mm_aesdeclast_si128(s, LoadKey(rk, kRounds)), prev));
    prev = c;
  }
  Store(chain, prev);
}

}  // namespace tovrik
