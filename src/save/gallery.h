// The three galleries: the CG album, the scene replay list and the music
// room. Each reads its list ("list.csv" under system\album, system\flashback
// and system\music) once at start-up, keeps one unlock bit per item in its
// unlock words, unlocks items by file name as pictures are shown, scripts
// loaded and tracks played, and fills the controls of the gallery screens.
// The unlock words live in the system data (each is its GalleryBitsSource).
//
// Threads: unlocking, the queries and the fillers run on the script thread;
// a bit is set by one atomic OR, so a save worker may copy the words at any
// time. Load and Clear run at start-up and shut-down only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/csv.h"
#include "fs/file_id.h"
#include "save/save_format.h"

namespace tovrik {

class CSCNLayer;

// Load's results.
namespace memload {
inline constexpr int kLoaded = 0;
inline constexpr int kNoList = 1;  // the list file cannot be read
inline constexpr int kNoMemory = 2;
}  // namespace memload

// Categories above this are not placed (as negative ones).
inline constexpr int32_t kMaxGalleryCategory = 65535;

// A key names a string its gallery's entries own (they stay in place once
// loaded).
struct MemorialKey {
  std::u16string_view name;  // lower-cased "folder\name"
  int32_t word = 0;
  uint32_t mask = 0;
};

class CMemorialBase : public GalleryBitsSource {
 public:
  virtual ~CMemorialBase() = default;
  // Reads the list: memload's codes. The base has none.
  virtual int Load() { return memload::kLoaded; }
  // Loads from a list already read (its fields are moved out).
  virtual int LoadFrom(CCSVRead) { return memload::kLoaded; }
  virtual void Clear();

  // Sets the bit of the item keyed "folder\name" (ASCII case ignored); true
  // when the list has it.
  bool UnlockFile(const CFileID& id);
  // Bit n of the words; false outside them.
  bool TestBit(int32_t n) const;
  // The key's index, or -1.
  int32_t FindName(std::u16string_view name) const;

  int32_t WordCount() const override { return wordCount_; }
  uint32_t Word(int32_t i) const { return words_[size_t(i)].load(std::memory_order_relaxed); }
  int32_t KeyCount() const { return int32_t(keys_.size()); }
  const std::vector<MemorialKey>& Keys() const { return keys_; }

  // The words as the system data keeps them. Any stored count is taken:
  // words beyond this gallery's count are skipped, missing ones become 0.
  std::vector<uint32_t> Words() const override;
  bool CheckBlock(std::span<const uint32_t>) override { return true; }
  void RestoreBlock(std::span<const uint32_t> stored) override;

 protected:
  // Clear, then LoadFrom the list file, unless it cannot be read.
  int LoadList(const char16_t* path);
  // Zeroed words; false when the count is not sane or memory runs out.
  bool MakeWords(int64_t count);
  void SetBit(int32_t word, uint32_t mask) { words_[size_t(word)].fetch_or(mask, std::memory_order_relaxed); }
  bool Bit(int64_t n) const;
  // Set bits among bits [first, first + count).
  int32_t CountBits(int64_t first, int64_t count) const;
  void SortNameIndex();

  int32_t wordCount_ = 0;
  std::unique_ptr<std::atomic<uint32_t>[]> words_;
  std::vector<MemorialKey> keys_;
};

// What the album and the scene list share: entries grouped by category.
template <typename Entry>
class CCategoryMemorial : public CMemorialBase {
 public:
  void Clear() override;
  int32_t CategoryCount() const { return categoryCount_; }
  int32_t EntryCount() const { return int32_t(entries_.size()); }
  // The entries of a category (all of them when category < 0; none beyond).
  std::span<const Entry> Category(int32_t category) const;
  // Entry e of category c, or null.
  const Entry* At(int32_t category, int32_t entry) const;

 protected:
  // Entries of categories 0 to 65535, stably grouped by category; the table
  // made from them.
  void Group(std::vector<Entry>& rows);

  int32_t categoryCount_ = 0;
  std::vector<int32_t> categoryTable_;  // categoryCount + 1 starts
  std::vector<Entry> entries_;
};

struct AlbumEntry {
  int32_t category = 0;
  std::u16string thumbnail;
  std::vector<std::u16string> images;  // lower-cased
  int32_t bits = 0;                    // first word; (images + 31) / 32 words
};

class CCGMemorial : public CCategoryMemorial<AlbumEntry> {
 public:
  int Load() override;
  int LoadFrom(CCSVRead list) override;

  bool IsCGImageSeen(int32_t category, int32_t entry, int32_t image) const;
  int32_t CountCGImages(int32_t category, int32_t entry) const;
  int32_t CountSeenCGImages(int32_t category, int32_t entry) const;
  // Null when an index lies outside.
  const std::u16string* GetCGImageName(int32_t category, int32_t entry, int32_t image) const;
  bool AnySeen(const AlbumEntry& e) const;

 private:
  int32_t SeenIn(const AlbumEntry& e) const;
};

struct SceneEntry {
  int32_t category = 0;
  std::u16string thumbnail;
  std::u16string scenario;  // lower-cased, ".adb"
  int32_t bit = 0;
};

class CSceneMemorial : public CCategoryMemorial<SceneEntry> {
 public:
  int Load() override;
  int LoadFrom(CCSVRead list) override;

  bool IsSceneSeen(int32_t category, int32_t entry) const;
  int32_t CountSeenScenes(int32_t category) const;
};

struct MusicEntry {
  std::u16string title, thumbnail, image, file, time;  // file lower-cased
};

class CBGMMemorial : public CMemorialBase {
 public:
  int Load() override;
  int LoadFrom(CCSVRead list) override;
  void Clear() override;

  int32_t EntryCount() const { return int32_t(entries_.size()); }
  // Null outside the list.
  const MusicEntry* Track(int32_t index) const;
  bool IsHeard(int32_t index) const { return Track(index) && TestBit(index); }
  int32_t CountHeardMusic() const { return CountBits(0, EntryCount()); }

 private:
  std::vector<MusicEntry> entries_;
};

extern CCGMemorial g_CGMemorial;
extern CSceneMemorial g_SceneMemorial;
extern CBGMMemorial g_BGMMemorial;

namespace memorial {
// The unlocks the picture layers, the BGM command and the script machine
// call through their hooks.
void UnlockCGImage(const CFileID& picture);
void UnlockMusicTrack(const CFileID& file);
void UnlockScene(const CFileID& adbId);
// Installs (null: removes) those hooks.
void InstallUnlockHooks(bool on);
}  // namespace memorial

// The fillers of the gallery screens' slot n, each under the layer's mutex;
// blank is shown for an index outside the gallery.
void ShowCGThumbnail(CSCNLayer& layer, int32_t category, int32_t entry, int32_t n, const CFileID& blank);
void ShowSceneThumbnail(CSCNLayer& layer, int32_t category, int32_t entry, int32_t n, const CFileID& blank);
void ShowMusicSlot(CSCNLayer& layer, int32_t track, int32_t n, const CFileID& blank);
void ShowMusicImage(CSCNLayer& layer, int32_t track);

}  // namespace tovrik
