// Build-time secrets: the cipher's initialisation vector, the archive pass
// phrase and the default save keyword. Never print, log or show them.
#pragma once

#include <cstdint>
#include <string>

namespace tovrik {

// 16 bytes.
const uint8_t* CipherIV();
// Tests set their own vector; nullptr restores the built-in one.
void SetCipherIVForTesting(const uint8_t* iv16);

std::u16string BuiltInArchivePassPhrase();
std::u16string BuiltInSaveKeyword();

}  // namespace tovrik
