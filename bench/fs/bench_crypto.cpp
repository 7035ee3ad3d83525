// MD5 of name-key sized inputs, and deciphering one 4096-byte archive block
// with a fresh key schedule, as archive reading does it. OpenSSL is here only
// as the yardstick for the AES-NI path.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/aes.h"
#include "fs/md5.h"
#include "fs/secrets.h"

namespace tovrik {
namespace {

constexpr size_t kBlockBytes = 4096;
const uint8_t kBenchIV[16] = {0x52, 0x0e, 0x9b, 0x31, 0xc7, 0x44, 0xaa, 0x18,
                              0x6d, 0xf2, 0x05, 0x83, 0x3b, 0xd9, 0x70, 0xe6};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 214013 + 2531011;
    b = uint8_t(seed >> 16);
  }
  return v;
}

void BM_Md5_16Bytes(benchmark::State& state) {
  uint8_t input[16] = {'s', 'y', 's', 't', 'e', 'm', '\\', 's', 'c', 'r', 'i', 'p', 't', '.', 'b', 'n'};
  uint8_t digest[16];
  uint32_t i = 0;
  for (auto _ : state) {
    std::memcpy(input, &i, sizeof(i));  // a new name every time
    ++i;
    MD5(input, sizeof(input), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 16);
}
BENCHMARK(BM_Md5_16Bytes);

void EngineCbcDecrypt(benchmark::State& state, AesPath path) {
  if (path == AesPath::kAesNi && !AesNiAvailable()) {
    state.SkipWithError("no AES-NI on this processor");
    return;
  }
  SetAesPath(path);
  SetCipherIVForTesting(kBenchIV);
  std::vector<uint8_t> key = Pattern(32, 1);
  const std::vector<uint8_t> src = Pattern(kBlockBytes, 2);
  std::vector<uint8_t> dst(kBlockBytes);
  uint32_t block = 0;
  for (auto _ : state) {
    std::memcpy(key.data(), &block, sizeof(block));  // each block has its own key
    ++block;
    AesCbcContext ctx;
    AesCbcInitDecrypt(key.data(), &ctx);
    AesCbcDecrypt(kBlockBytes, src.data(), dst.data(), &ctx);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlockBytes));
  SetAesPath(AesPath::kAuto);
  SetCipherIVForTesting(nullptr);
}

void BM_AesCbcDecrypt4096_Portable(benchmark::State& state) { EngineCbcDecrypt(state, AesPath::kPortable); }
void BM_AesCbcDecrypt4096_AesNi(benchmark::State& state) { EngineCbcDecrypt(state, AesPath::kAesNi); }
BENCHMARK(BM_AesCbcDecrypt4096_Portable);
BENCHMARK(BM_AesCbcDecrypt4096_AesNi);

// kFullInit names the cipher on every init, as a caller new to each block
// would; otherwise the cipher is set once and only key and IV are renewed,
// OpenSSL's cheapest way to rekey.
void OpenSslCbcDecrypt(benchmark::State& state, bool fullInit) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> key = Pattern(32, 1);
  const std::vector<uint8_t> src = Pattern(kBlockBytes, 2);
  std::vector<uint8_t> dst(kBlockBytes);
  if (!fullInit && (EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, nullptr, nullptr) != 1 ||
                    EVP_CIPHER_CTX_set_padding(ctx, 0) != 1)) {
    state.SkipWithError("OpenSSL set-up failed");
  }
  uint32_t block = 0;
  for (auto _ : state) {
    std::memcpy(key.data(), &block, sizeof(block));
    ++block;
    int written = 0;
    const bool ok =
        (fullInit ? EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), kBenchIV) == 1 &&
                        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1
                  : EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), kBenchIV) == 1) &&
        EVP_DecryptUpdate(ctx, dst.data(), &written, src.data(), int(kBlockBytes)) == 1 &&
        written == int(kBlockBytes);
    if (!ok) {
      state.SkipWithError("OpenSSL decryption failed");
      break;
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlockBytes));
  EVP_CIPHER_CTX_free(ctx);

  // Same answer as the engine, or the comparison means nothing.
  SetCipherIVForTesting(kBenchIV);
  AesCbcContext engine;
  AesCbcInitDecrypt(key.data(), &engine);
  std::vector<uint8_t> expected(kBlockBytes);
  AesCbcDecrypt(kBlockBytes, src.data(), expected.data(), &engine);
  SetCipherIVForTesting(nullptr);
  if (expected != dst) state.SkipWithError("OpenSSL and the engine disagree");
}

void BM_AesCbcDecrypt4096_OpenSsl(benchmark::State& state) { OpenSslCbcDecrypt(state, true); }
void BM_AesCbcDecrypt4096_OpenSslRekeyOnly(benchmark::State& state) { OpenSslCbcDecrypt(state, false); }
BENCHMARK(BM_AesCbcDecrypt4096_OpenSsl);
BENCHMARK(BM_AesCbcDecrypt4096_OpenSslRekeyOnly);

}  // namespace
}  // namespace tovrik
