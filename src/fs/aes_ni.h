// The AES-NI path (aes_ni.cpp, built with the AES instructions enabled).
// Only called after AesNiAvailable() said yes. Schedules are laid out like
// the portable path's and 16-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrik {

void AesNiExpandEncryptKey(uint8_t* rk, const uint8_t key[32]);
void AesNiExpandDecryptKey(uint8_t* rk, const uint8_t key[32]);
void AesNiEncryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]);
void AesNiDecryptBlock(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]);
// chain: in, the value the first block is chained to; out, the last cipher block.
void AesNiCbcEncrypt(const uint8_t* rk, size_t blocks, const uint8_t* src, uint8_t* dst,
                     uint8_t chain[16]);
void AesNiCbcDecrypt(const uint8_t* rk, size_t blocks, const uint8_t* src, uint8_t* dst,
                     uint8_t chain[16]);

}  // namespace tovrik
