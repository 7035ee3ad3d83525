// AES-256 (FIPS-197) and the CBC layer with the engine's fixed
// initialisation vector. A processor with AES-NI uses it; the portable path
// stays for the rest and for tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrik {

// Round keys in FIPS-197 byte order, in the order they are applied: a
// decryption schedule holds the equivalent inverse cipher's keys from the
// last round to the first. Both paths build and read the same layout, so a
// schedule does not depend on the path that made it.
struct AesKeySchedule {
  alignas(16) uint8_t roundKeys[15 * 16];
  int rounds = 14;
};

enum class AesPath { kAuto, kPortable, kAesNi };
// Forces a path (tests, benchmarks); kAuto picks AES-NI when available.
// kAesNi on a processor without it falls back to the portable path.
void SetAesPath(AesPath path);
bool AesNiAvailable();
// The path the next call will use: kPortable or kAesNi.
AesPath CurrentAesPath();

void AesSetEncryptKey(AesKeySchedule* ks, const uint8_t key[32]);
void AesSetDecryptKey(AesKeySchedule* ks, const uint8_t key[32]);
void AesEncryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]);
void AesDecryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]);

struct AesCbcContext {
  // Chain buffers A and B: A holds the initialisation vector at the start;
  // while deciphering one holds the previous cipher block, the other is the
  // spare for the block being deciphered.
  uint8_t chain[2][16];
  // The block being produced; while enciphering, also the chain value.
  uint8_t work[16];
  AesKeySchedule schedule;
  // An index rather than pointers, so the context stays valid when copied.
  int previous = 0;

  uint8_t* PreviousBlock() { return chain[previous]; }
  uint8_t* SpareBlock() { return chain[previous ^ 1]; }
};

// Decryption schedule; chain buffer A = the initialisation vector.
void AesCbcInitDecrypt(const uint8_t key[32], AesCbcContext* ctx);
// Encryption schedule; the chain value = the initialisation vector.
void AesCbcInitEncrypt(const uint8_t key[32], AesCbcContext* ctx);
// Enciphers n bytes, the last block zero-filled; returns n rounded up to 16,
// which is what dst must hold. Source and destination may be equal.
size_t AesCbcEncrypt(size_t n, const void* src, AesCbcContext* ctx, void* dst);
// Deciphers ceil(n / 16) whole blocks: src and dst must both hold them.
// Source and destination may be equal.
void AesCbcDecrypt(size_t n, const void* src, void* dst, AesCbcContext* ctx);

}  // namespace tovrik
