// The reference-counted texture cache: a picture is decoded once per file,
// effect kind and effect parameters, and every holder shares that record.
// Every operation takes the cache mutex, the innermost lock of the engine,
// for its whole duration (decoding included).
#pragma once

#include <array>
#include <cstdint>

#include "fs/file_id.h"
#include "render/texture.h"

namespace tovrik {

enum TextureEffect : int32_t {
  kTexturePlain = 0,
  kTextureMask = 1,
  kTextureTint = 2,         // parameters: red, green, blue factors, then zeros
  kTextureColorMatrix = 3,  // parameters: nine little-endian i16, per mille
  kTextureXor = 4,          // parameters: red, green, blue masks, then zeros
};
inline constexpr size_t kTextureParamBytes = 18;
using TextureParams = std::array<uint8_t, kTextureParamBytes>;

bool CreateTextureCache();
// Destroys every entry (shut-down); records still held become invalid.
bool DestroyTextureCache();

// A counted reference to the entry of (identity, kind, parameters), decoded
// and appended when none matches; null when the file cannot be loaded.
// Kinds 0 and 1 ignore the parameters (which may be null).
TextureRecord* AcquireTexture(const CFileID& id, int32_t kind, const void* params);
// A record of its own for a holder that rewrites the pixels (a rule wipe's
// mask): a copy of the shared entry when there is one, else decoded anew.
// Lookups never return it; ReleaseTexture frees it.
TextureRecord* AcquirePrivateTexture(const CFileID& id, int32_t kind, const void* params);
// Drops one reference of the entry holding this record; a record that is
// not in the cache is ignored.
void ReleaseTexture(TextureRecord* rec);
// One more reference to the entry holding this record; false when none
// does.
bool AddTextureRef(TextureRecord* rec);
// A new entry with one reference and an A8R8G8B8 texture of that size (its
// contents for the caller to fill); null when it cannot be made.
TextureRecord* CreateBlankTexture(int32_t width, int32_t height);

struct TextureEntryInfo {
  CFileID id;
  int32_t kind = 0;
  TextureParams params{};
  int32_t references = 0;
};
// The identity, kind and parameters of the entry holding this record.
bool FindTextureEntry(const TextureRecord* rec, TextureEntryInfo& out);
// Entries in the cache (tests, diagnostics).
size_t TextureCacheSize();

}  // namespace tovrik
