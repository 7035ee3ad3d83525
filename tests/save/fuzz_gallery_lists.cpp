// The three gallery lists and the restore of stored words on arbitrary
// bytes: the first byte picks what reads the rest. Every loaded gallery
// keeps its counts inside its own words and tables.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "save/gallery.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Each placed entry's words lie inside the gallery's; counts agree.
void CheckAlbum(const CCGMemorial& album) {
  int64_t images = 0;
  for (const AlbumEntry& e : album.Category(-1)) {
    Check(e.category >= 0 && e.category < album.CategoryCount());
    Check(e.bits >= 0 && int64_t(e.bits) + (int64_t(e.images.size()) + 31) / 32 <= album.WordCount());
    images += int64_t(e.images.size());
  }
  Check(images == album.KeyCount());
  Check(album.CountCGImages(-1, -1) == album.KeyCount());
  Check(album.CountSeenCGImages(-1, -1) <= album.KeyCount());
  for (int32_t c = -1; c <= album.CategoryCount(); ++c)
    Check(album.CountSeenCGImages(c, -1) <= album.CountCGImages(c, -1));
}

void CheckKeys(const CMemorialBase& m) {
  for (const MemorialKey& k : m.Keys()) Check(k.word >= 0 && k.word < m.WordCount() && k.mask != 0);
  for (size_t i = 1; i < m.Keys().size(); ++i) Check(!(m.Keys()[i].name < m.Keys()[i - 1].name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t which = data[0] % 4;
  ++data;
  --size;
  if (which == 3) {
    CCGMemorial album;
    CCSVRead list;
    const std::string seed = "h\n0,t,a\\0,a\\1\n0,t,a\\2\n";
    list.LoadFromBytes(seed.data(), seed.size());
    Check(album.LoadFrom(list) == memload::kLoaded && album.WordCount() == 2);
    // Stored words of any count: the gallery keeps its own.
    std::vector<uint32_t> stored(size / 4);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = LoadU32(data + 4 * i);
    album.RestoreBlock(stored);
    Check(album.Words().size() == 2);
    for (size_t i = 0; i < 2; ++i) Check(album.Word(int32_t(i)) == (i < stored.size() ? stored[i] : 0));
    CheckAlbum(album);
    return 0;
  }
  CCSVRead list;
  list.LoadFromBytes(data, size);
  if (which == 0) {
    CCGMemorial album;
    if (album.LoadFrom(list) == memload::kLoaded) {
      CheckAlbum(album);
      CheckKeys(album);
      for (const MemorialKey& k : album.Keys()) Check(album.FindName(k.name) >= 0);
    }
  } else if (which == 1) {
    CSceneMemorial scenes;
    if (scenes.LoadFrom(list) == memload::kLoaded) {
      CheckKeys(scenes);
      Check(scenes.EntryCount() <= int64_t(scenes.WordCount()) * 32);
      Check(scenes.CountSeenScenes(-1) == 0);
    }
  } else {
    CBGMMemorial music;
    if (music.LoadFrom(list) == memload::kLoaded) {
      CheckKeys(music);
      Check(music.EntryCount() >= 0 && music.EntryCount() <= int64_t(music.WordCount()) * 32);
      Check(music.CountHeardMusic() == 0);
    }
  }
  return 0;
}
