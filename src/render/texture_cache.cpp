/*
 * Hands out reference-counted texture records, loading a picture only when no shared entry fits.
 * Lookups match on file, kind and effect parameters; private and blank entries sit in the same
 * list but are skipped by lookups. Callers hold a pointer to the record inside an entry and give
 * it back with ReleaseTexture, which drops the entry at its last reference. One mutex covers the
 * list, and it stays held while a picture loads, so two threads cannot load the same one twice.
 */
#include "render/texture_cache.h"

#include <cstring>
#include <list>

#include "platform/sync.h"
#include "render/png_loader.h"

namespace tovrik {
namespace {

struct TextureCacheEntry {
  // Starts at 1 for the caller that caused the entry.
  int32_t references = 1;
  CFileID id;
  TextureRecord record;
  int32_t kind = 0;
  TextureParams params{};
  bool shared = true;
};

struct TextureCache {
  RecursiveMutex mutex;
  // A list, because callers keep pointers to the records: adding or erasing other entries must not
  // move them.
  std::list<TextureCacheEntry> entries;
};

TextureCache& Cache() {
  static TextureCache* cache = new TextureCache();  // outlives every static holder
  return *cache;
}

bool ParamsMatter(int32_t kind) { return kind != kTexturePlain && kind != kTextureMask; }

bool Matches(const TextureCacheEntry& e, const CFileID& id, int32_t kind, const void* params) {
  if (!e.shared || e.kind != kind || !e.id.Equals(id)) return false;
  if (!ParamsMatter(kind)) return true;
  // Compares the full block, so params must be readable for kTextureParamBytes whatever the
  // effect. Null matches no entry of an effect kind.
  return params && std::memcmp(e.params.data(), params, kTextureParamBytes) == 0;
}

// Compares addresses and never reads through rec, so an unknown pointer is simply not found.
std::list<TextureCacheEntry>::iterator FindByRecord(const TextureRecord* rec) {
  auto& list = Cache().entries;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (&it->record == rec) return it;
  return list.end();
}

// Loads the picture and applies its effect; stores the parameters the
// effect used.
bool Load(TextureCacheEntry& e, const void* params) {
  int32_t r = e.kind == kTextureMask ? LoadPngMask(e.record, e.id) : LoadPngTexture(e.record, e.id);
  if (r != kPngOk) return false;
  const auto* p = static_cast<const uint8_t*>(params);
  TextureParams zero{};
  // An effect kind without parameters runs with zeros.
  if (!p) p = zero.data();
  switch (e.kind) {
    case kTextureTint:
      TintTexture(p[0], p[1], p[2], e.record);
      std::memcpy(e.params.data(), p, 3);
      break;
    case kTextureColorMatrix: {
      int16_t m[9];
      // Builds each coefficient from its low byte first, which needs no alignment of params: bytes
      // 0xE8, 0x03 give 1000, a factor of one.
      for (int i = 0; i < 9; ++i) m[i] = int16_t(p[2 * i] | (p[2 * i + 1] << 8));
      ApplyColorMatrix(m, e.record);
      std::memcpy(e.params.data(), p, kTextureParamBytes);
      break;
    }
    case kTextureXor:
      XorTexture(p[0], p[1], p[2], e.record);
      std::memcpy(e.params.data(), p, 3);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

bool CreateTextureCache() {
  CMutexLock l(Cache().mutex);
  return true;
}

bool DestroyTextureCache() {
  CMutexLock l(Cache().mutex);
  // Entries go whatever their reference counts, so record pointers handed out earlier must not be
  // used afterwards.
  Cache().entries.clear();
  return true;
}

TextureRecord* AcquireTexture(const CFileID& id, int32_t kind, const void* params) {
  CMutexLock l(Cache().mutex);
  for (auto& e : Cache().entries) {
    if (Matches(e, id, kind, params)) {
      ++e.references;
      return &e.record;
    }
  }
  TextureCacheEntry e;
  e.id = id;
  e.kind = kind;
  // The entry joins the list only after loading, so a failure leaves nothing to clean up.
  if (!Load(e, params)) return nullptr;
  e.record.shared = true;
  Cache().entries.push_back(std::move(e));
  return &Cache().entries.back().record;
}

// Gives the caller a record of its own that a rule wipe may rewrite. If a shared entry matches,
// its pixels are copied, which saves decoding and applying the effect again; otherwise the picture
// is loaded. The copy takes no reference on its source.
TextureRecord* AcquirePrivateTexture(const CFileID& id, int32_t kind, const void* params) {
  CMutexLock l(Cache().mutex);
  TextureCacheEntry e;
  e.id = id;
  e.kind = kind;
  e.shared = false;
  const TextureCacheEntry* source = nullptr;
  for (auto& s : Cache().entries)
    if (Matches(s, id, kind, params)) {
      source = &s;
      break;
    }
  if (source && source->record.texture) {
    const TextureRecord& from = source->record;
    if (!e.record.Create(from.width, from.height, from.texture->GetFormat())) return nullptr;
    gfx::LockedRect src, dst;
    if (!from.texture->Lock(src, nullptr, true)) return nullptr;
    bool ok = e.record.texture->Lock(dst);
    if (ok) {
      size_t rowBytes = size_t(from.width) * size_t(gfx::BytesPerPixel(from.texture->GetFormat()));
      // Row by row, since the two textures may have different pitches.
      for (int32_t y = 0; y < from.height; ++y)
        std::memcpy(dst.bits + size_t(y) * size_t(dst.pitch), src.bits + size_t(y) * size_t(src.pitch),
                    rowBytes);
      e.record.texture->Unlock();
    }
    from.texture->Unlock();
    if (!ok) return nullptr;
    // The copied pixels already carry the effect, so only its parameters are taken over.
    e.params = source->params;
  } else if (!Load(e, params)) {
    return nullptr;
  }
  e.record.shared = false;
  Cache().entries.push_back(std::move(e));
  return &Cache().entries.back().record;
}

void ReleaseTexture(TextureRecord* rec) {
  if (!rec) return;
  CMutexLock l(Cache().mutex);
  auto it = FindByRecord(rec);
  if (it == Cache().entries.end()) return;
  // Erasing destroys the record that rec points to; the caller must not touch it after its last
  // release.
  if (--it->references <= 0) Cache().entries.erase(it);
}

bool AddTextureRef(TextureRecord* rec) {
  if (!rec) return false;
  CMutexLock l(Cache().mutex);
  auto it = FindByRecord(rec);
  if (it == Cache().entries.end()) return false;
  ++it->references;
  return true;
}

TextureRecord* CreateBlankTexture(int32_t width, int32_t height) {
  CMutexLock l(Cache().mutex);
  TextureCacheEntry e;
  // Written by its one holder and never found by a lookup.
  e.shared = false;
  if (!e.record.Create(width, height, gfx::Format::kA8R8G8B8)) return nullptr;
  Cache().entries.push_back(std::move(e));
  return &Cache().entries.back().record;
}

bool FindTextureEntry(const TextureRecord* rec, TextureEntryInfo& out) {
  if (!rec) return false;
  CMutexLock l(Cache().mutex);
  auto it = FindByRecord(rec);
  if (it == Cache().entries.end()) return false;
  // Copies the values out, so they stay valid after the lock ends and the entry is gone.
  out.id = it->id;
  out.kind = it->kind;
  out.params = it->params;
  out.references = it->references;
  return true;
}

size_t TextureCacheSize() {
  CMutexLock l(Cache().mutex);
  return Cache().entries.size();
}

}  // namespace tovrik
