// Archives: an extension-less file in the game folder standing in for the
// sub-folder of that name, with up to ten part files (name.0 to name.9) that
// add or replace files. Data lies in 4096-byte blocks, each enciphered on its
// own (AES-256-CBC) when the version's top bit is set; reads go through a
// cache of 16 deciphered blocks.
//
// The header (little-endian): "CSAT", u32 version (bit 31 enciphered, the
// rest 0x00010000), u32 N entries, u32 M extra bytes, MD5 of the index and
// extra regions; then the index region of L bytes (N entries of key, first
// block, size, and filler up to 4096-byte alignment), the extra region, and
// the data blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "fs/file_id.h"
#include "fs/file_system.h"
#include "platform/file.h"
#include "platform/sync.h"

namespace tovrik {

inline constexpr uint32_t kArchiveBlockSize = 4096;
inline constexpr uint32_t kArchiveVersion = 0x00010000;
inline constexpr uint32_t kArchiveEncryptedBit = 0x80000000;
inline constexpr size_t kArchiveHeaderSize = 32;
inline constexpr size_t kArchiveEntrySize = 24;
// Part files and the blocks in them stay below 2 GiB.
inline constexpr uint64_t kArchivePartLimit = uint64_t(1) << 31;

// Results of reading one part file's index.
enum ArchiveIndexResult : int32_t {
  kIndexOk = 0,
  kIndexNotArchive = 1,
  kIndexOutOfMemory = 5,
};

struct ArchiveEntry {
  NameKey key;
  uint32_t firstBlock = 0;
  uint32_t size = 0;
  int32_t part = 0;  // 0 the base file, k + 1 part file k
};

// The size of the index region for N entries: 32 + L is 24 N + 32 rounded up
// to a multiple of 4096.
uint64_t ArchiveIndexRegionSize(uint64_t entryCount);

// Digests of the pass phrase, from which every block key is made. Call
// before the file system's Init; the built-in pass phrase by default.
void InitArchiveKeys();
void InitArchiveKeys(std::u16string_view passPhrase);
// The 32-byte AES-256 key of data block b.
void MakeBlockKey(uint32_t block, uint8_t key[32]);
// Deciphers n bytes (whole 16-byte blocks) in place with block b's key and
// the fixed initialisation vector.
void DecipherArchiveBlock(uint32_t block, uint8_t* data, size_t n);

// Where a part file's bytes come from (a file, or memory for fuzzing).
class ArchivePartSource {
 public:
  virtual ~ArchivePartSource() = default;
  virtual uint64_t Size() = 0;
  // True only when all n bytes at offset were read.
  virtual bool ReadAt(uint64_t offset, void* out, size_t n) = 0;
};

class MemoryPartSource : public ArchivePartSource {
 public:
  MemoryPartSource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t Size() override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

class FilePartSource : public ArchivePartSource {
 public:
  explicit FilePartSource(LooseFile& file) : file_(file) {}
  uint64_t Size() override { return file_.Size(); }
  bool ReadAt(uint64_t offset, void* out, size_t n) override;

 private:
  LooseFile& file_;
};

// Reads and checks one part file's index into out, every entry tagged with
// part. On kIndexOk, encrypted is the header's bit; otherwise out and
// encrypted are unchanged. A part is refused as not an archive when its
// header, sizes or digest do not hold, its keys are not strictly ascending,
// or an entry's blocks do not lie below 2 GiB. An entry whose data runs past
// the part file's end is kept: it reads short.
int32_t ReadArchiveIndex(ArchivePartSource& source, int32_t part, std::vector<ArchiveEntry>& out,
                         bool& encrypted);
// Merges a part's sorted entries into the sorted table; an entry of the part
// replaces one of the same key. 0, or 1 when out of memory.
int32_t MergeArchiveIndex(std::vector<ArchiveEntry>& table, const std::vector<ArchiveEntry>& part);

class CConFile : public _CConFileBase {
 public:
  static constexpr int kPartFiles = 11;
  static constexpr int kCacheBlocks = 16;

  CConFile(CFileSystemBase* owner, std::string diskName, int32_t number);
  ~CConFile() override;

  int32_t Load() override;
  void Unload() override;
  bool IsArchive() const override { return true; }
  bool Open(CFileRead& reader, const NameKey& key) override;
  uint32_t Read(CFileRead& reader, void* buffer, uint32_t count) override;
  uint32_t Seek(CFileRead& reader, int32_t offset, int origin) override;
  uint32_t GetSize(CFileRead& reader) override;

  int32_t FindEntry(const NameKey& key) const;
  // What the last load made (tests).
  const std::vector<ArchiveEntry>& Entries() const { return entries_; }
  bool Encrypted() const { return encrypted_; }

 private:
  struct CacheBlock {
    int32_t part = -1;  // -1 empty
    uint32_t block = 0;
    std::array<uint8_t, kArchiveBlockSize> data;
  };

  void ClosePart(int k) { parts_[k].Close(); }
  void ResetCache();
  // Reads count whole blocks of part p from block b into out and deciphers
  // them; the number of whole blocks read.
  uint32_t ReadBlocks(int32_t p, uint32_t b, uint32_t count, uint8_t* out);
  // The cache block holding (p, b), moved to the front; loaded into the
  // least recently used one when missing. nullptr when it cannot be read.
  CacheBlock* GetBlock(int32_t p, uint32_t b);
  int CachedSlot(int32_t p, uint32_t b) const;

  LooseFile parts_[kPartFiles];
  RecursiveMutex cacheMutex_;
  std::vector<ArchiveEntry> entries_;
  bool encrypted_ = false;
  std::unique_ptr<CacheBlock[]> cache_;
  // Cache slots, most recently used first.
  std::array<uint8_t, kCacheBlocks> lru_;
};

}  // namespace tovrik
