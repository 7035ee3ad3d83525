// The save key and the cipher of game-save bodies: AES-256-CBC over the
// whole 16-byte blocks, the rest of the body plain. The key is made once
// from the save keyword; neither is ever printed, logged or shown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovrik {

struct SaveKey {
  bool enabled = false;  // an empty keyword leaves bodies plain
  std::array<uint8_t, 32> bytes{};
};

// Bytes 0 to 15: MD5 of the keyword's first floor(k / 2) bytes; 16 to 31:
// MD5 of the rest.
SaveKey MakeSaveKey(std::string_view keyword);

// In place, each call a new chain from the cipher's initialisation vector.
void EncryptSaveBody(const SaveKey& key, uint8_t* body, size_t size);
void DecryptSaveBody(const SaveKey& key, uint8_t* body, size_t size);

}  // namespace tovrik
