/*
 * Hands out the cipher vector, pass phrase and keyword that are fixed at build time, and lets
 * tests swap in another vector.
 */
#include "fs/secrets.h"

#include <atomic>
#include <cstring>

namespace tovrik {
namespace {

constexpr char kIV[] = TOVRIK_CIPHER_IV_VALUE;
// 17 is 16 characters plus the literal's closing zero.
static_assert(sizeof(kIV) == 17, "the cipher's initialisation vector must be 16 characters");

uint8_t g_testIV[16];
std::atomic<bool> g_useTestIV{false};

}  // namespace

const uint8_t* CipherIV() {
  if (g_useTestIV.load(std::memory_order_acquire)) return g_testIV;
  return reinterpret_cast<const uint8_t*>(kIV);
}

void SetCipherIVForTesting(const uint8_t* iv16) {
  if (iv16) {
    // Bytes first, flag after: a reader that sees the flag set also sees these bytes.
    std::memcpy(g_testIV, iv16, 16);
    g_useTestIV.store(true, std::memory_order_release);
  } else {
    g_useTestIV.store(false, std::memory_order_release);
  }
}

std::u16string BuiltInArchivePassPhrase() { return TOVRIK_ARCHIVE_PASSPHRASE_VALUE; }
std::u16string BuiltInSaveKeyword() { return TOVRIK_SAVE_KEYWORD_VALUE; }

}  // namespace tovrik
