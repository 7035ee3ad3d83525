/*
 * Derives a key from a keyword and runs AES-CBC over a save body in place; a tail shorter than 16
 * bytes stays as it was.
 */
#include "save/save_cipher.h"

#include "fs/aes.h"
#include "fs/md5.h"

namespace tovrik {

SaveKey MakeSaveKey(std::string_view keyword) {
  SaveKey key;
  if (keyword.empty()) return key;
  // An odd length puts the extra byte in the second half: 7 bytes split into 3 and 4.
  const size_t half = keyword.size() / 2;
  MD5(keyword.data(), half, key.bytes.data());
  MD5(keyword.data() + half, keyword.size() - half, key.bytes.data() + 16);
  key.enabled = true;
  return key;
}

void EncryptSaveBody(const SaveKey& key, uint8_t* body, size_t size) {
  const size_t whole = size / 16 * 16;
  if (!key.enabled || whole == 0) return;
  AesCbcContext ctx;
  AesCbcInitEncrypt(key.bytes.data(), &ctx);
  AesCbcEncrypt(whole, body, &ctx, body);
}

void DecryptSaveBody(const SaveKey& key, uint8_t* body, size_t size) {
  const size_t whole = size / 16 * 16;
  if (!key.enabled || whole == 0) return;
  AesCbcContext ctx;
  AesCbcInitDecrypt(key.bytes.data(), &ctx);
  AesCbcDecrypt(whole, body, body, &ctx);
}

}  // namespace tovrik
