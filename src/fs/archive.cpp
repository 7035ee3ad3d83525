/*
 * Reads archives made of a base file and up to ten numbered part files, and serves their entries
 * by 16-byte key. Loading checks each file's index and lays later ones over earlier ones, leaving
 * one sorted table. Opening a reader stores an index into that table, and reads turn the reader's
 * position into block numbers within the entry's part file. Blocks are deciphered with keys picked
 * by block number from one shared key table, so InitArchiveKeys has to run before enciphered data
 * is read. A cache of recent blocks, guarded by cacheMutex_, serves partial reads.
 */
#include "fs/archive.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "fs/aes.h"
#include "fs/file_read.h"
#include "fs/md5.h"
#include "fs/secrets.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace tovrik {
namespace {

// A block's key depends only on the block number modulo 128, so the keys are
// made once with the digests.
constexpr uint32_t kKeyPeriod = 128;

struct ArchiveKeys {
  uint8_t digest1[16] = {};
  uint8_t digest2[16] = {};
  uint8_t blockKeys[kKeyPeriod][32] = {};
};

// Each half of the key is the MD5 of one digest, started at byte s and with each byte rotated left
// by r bits. Block 19 gives s = 2 and r = 3, so t[0] is digest byte 2 rotated by 3. There are 16 *
// 8 = 128 such pairs, which is why block 128 has the key of block 0.
void MakeKeyFromDigests(const uint8_t d1[16], const uint8_t d2[16], uint32_t block, uint8_t key[32]) {
  const uint32_t s = (block / 8) % 16;
  const uint32_t r = block % 8;
  const uint8_t* digests[2] = {d1, d2};
  for (int half = 0; half < 2; ++half) {
    uint8_t t[16];
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t v = digests[half][(s + i) % 16];
      // v is wider than a byte, and the cast drops the bits shifted above it. For r = 0 both
      // shifts are by 0 and the byte is unchanged.
      t[i] = uint8_t((v << r) | (v >> ((8 - r) % 8)));
    }
    MD5(t, sizeof t, key + 16 * half);
  }
}

ArchiveKeys MakeKeys(const uint8_t d1[16], const uint8_t d2[16]) {
  ArchiveKeys k;
  std::memcpy(k.digest1, d1, 16);
  std::memcpy(k.digest2, d2, 16);
  for (uint32_t b = 0; b < kKeyPeriod; ++b) MakeKeyFromDigests(d1, d2, b, k.blockKeys[b]);
  return k;
}

// One table for the whole process, built on first use. InitArchiveKeys assigns through this
// reference without a lock, so no other thread may be deciphering meanwhile.
ArchiveKeys& Keys() {
  static ArchiveKeys keys = [] {
    const uint8_t zero[16] = {};
    return MakeKeys(zero, zero);
  }();
  return keys;
}

// Compares as unsigned bytes. The index check and the merge both use this order, so they must
// change together.
bool KeyLess(const NameKey& a, const NameKey& b) { return std::memcmp(a.data(), b.data(), 16) < 0; }

}  // namespace

// The mask rounds down to a block boundary, which holds just for block sizes that are powers of
// two. A 32-bit entry count cannot overflow the 64-bit arithmetic.
uint64_t ArchiveIndexRegionSize(uint64_t entryCount) {
  return ((kArchiveEntrySize * entryCount + 31) & ~uint64_t(kArchiveBlockSize - 1)) + 4064;
}

void InitArchiveKeys() { InitArchiveKeys(BuiltInArchivePassPhrase()); }

void InitArchiveKeys(std::u16string_view passPhrase) {
  uint8_t d1[16] = {}, d2[16] = {};
  // An empty phrase has to skip this part, because bytes.size() - 2 would wrap around.
  if (!passPhrase.empty()) {
    std::vector<uint8_t> bytes;
    bytes.reserve(passPhrase.size() * 2);
    for (char16_t c : passPhrase) {
      bytes.push_back(uint8_t(c));
      bytes.push_back(uint8_t(c >> 8));
    }
    MD5(bytes.data(), bytes.size(), d1);
    // The second digest leaves out the first and last byte. The phrase "ab" is stored as 61 00 62
    // 00, so d1 covers all four bytes and d2 covers 00 62. A single character leaves d2 with zero
    // bytes to hash.
    MD5(bytes.data() + 1, bytes.size() - 2, d2);
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
  }
  Keys() = MakeKeys(d1, d2);
}

void MakeBlockKey(uint32_t block, uint8_t key[32]) {
  std::memcpy(key, Keys().blockKeys[block % kKeyPeriod], 32);
}

// A fresh context per call restarts the chain at the initialisation vector, so blocks can be
// deciphered in any order. AesCbcDecrypt rounds n up to 16, so data must have room for that.
void DecipherArchiveBlock(uint32_t block, uint8_t* data, size_t n) {
  AesCbcContext ctx;
  AesCbcInitDecrypt(Keys().blockKeys[block % kKeyPeriod], &ctx);
  AesCbcDecrypt(n, data, data, &ctx);
}

bool MemoryPartSource::ReadAt(uint64_t offset, void* out, size_t n) {
  // Written as a subtraction after the offset check so that nothing wraps: with size 100 and
  // offset 90, a request for 20 is refused because only 10 remain.
  if (offset > size_ || n > size_ - offset) return false;
  if (n) std::memcpy(out, data_ + offset, n);
  return true;
}

bool FilePartSource::ReadAt(uint64_t offset, void* out, size_t n) {
  // Seek takes a signed 32-bit offset, so a larger one would be cut off by the cast.
  if (offset > uint64_t(INT32_MAX)) return false;
  if (file_.Seek(int32_t(offset), 0) != offset) return false;
  auto* p = static_cast<uint8_t*>(out);
  while (n) {
    // At most 1 GiB at a time, so the count fits Read's 32-bit argument. On a short read the
    // buffer may already be partly filled.
    uint32_t chunk = uint32_t(std::min<size_t>(n, size_t(1) << 30));
    if (file_.Read(p, chunk) != chunk) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}

// The out parameters are written just before success is returned, so a rejected file leaves the
// caller's table and flag as they were.
int32_t ReadArchiveIndex(ArchivePartSource& source, int32_t part, std::vector<ArchiveEntry>& out,
                         bool& encrypted) {
  uint8_t header[kArchiveHeaderSize];
  if (!source.ReadAt(0, header, sizeof header)) return kIndexNotArchive;
  if (std::memcmp(header, "CSAT", 4) != 0) return kIndexNotArchive;
  const uint32_t version = LoadU32(header + 4);
  if ((version & ~kArchiveEncryptedBit) != kArchiveVersion) return kIndexNotArchive;
  const bool enc = (version & kArchiveEncryptedBit) != 0;
  // Held in 64 bits so that the sums below cannot wrap, whatever the header says.
  const uint64_t n = LoadU32(header + 8);
  const uint64_t m = LoadU32(header + 12);
  const uint64_t l = ArchiveIndexRegionSize(n);
  // The counts must fit the part file before anything is allocated.
  const uint64_t end = kArchiveHeaderSize + l + m;
  const uint64_t fileSize = source.Size();
  if (end > fileSize || end > kArchivePartLimit) return kIndexNotArchive;
  // Enciphered extra regions are whole cipher blocks.
  if (enc && m % 16 != 0) return kIndexNotArchive;

  std::vector<uint8_t> region;
  try {
    region.resize(size_t(l + m));
  } catch (const std::bad_alloc&) {
    return kIndexNotArchive;
  }
  if (!source.ReadAt(kArchiveHeaderSize, region.data(), region.size())) return kIndexNotArchive;
  // The entries themselves are not enciphered, just the extra region after them, with the key of
  // block 0. This comes before the MD5 because the stored digest covers the deciphered bytes.
  if (enc && m) DecipherArchiveBlock(0, region.data() + l, size_t(m));
  uint8_t digest[16];
  MD5(region.data(), region.size(), digest);
  if (std::memcmp(digest, header + 16, 16) != 0) return kIndexNotArchive;

  std::vector<ArchiveEntry> entries;
  try {
    entries.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    // Load treats this code as a failed load, while kIndexNotArchive makes it pass over the file.
    return kIndexOutOfMemory;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint8_t* p = region.data() + kArchiveEntrySize * i;
    ArchiveEntry& e = entries[i];
    std::memcpy(e.key.data(), p, 16);
    e.firstBlock = LoadU32(p + 16);
    e.size = LoadU32(p + 20);
    e.part = part;
    // The lookups and the merge rely on unique, ascending keys.
    if (i > 0 && !KeyLess(entries[i - 1].key, e.key)) return kIndexNotArchive;
    // Data cut short by the end of the part is not checked here: only that
    // file reads short, from its first missing block on.
    if (e.size > 0) {
      // The end is rounded up to whole blocks because ReadBlocks fetches nothing smaller: a 1-byte
      // entry needs one full block below the limit. Empty entries skip the check, as Read returns
      // before touching their blocks.
      const uint64_t first = uint64_t(e.firstBlock) * kArchiveBlockSize;
      const uint64_t blocks = (uint64_t(e.size) + kArchiveBlockSize - 1) / kArchiveBlockSize;
      if (first + blocks * kArchiveBlockSize > kArchivePartLimit) return kIndexNotArchive;
    }
  }
  out = std::move(entries);
  encrypted = enc;
  return kIndexOk;
}

// Both inputs must be sorted with unique keys. With keys 1, 3 in the table and 3, 4 in the part,
// the result is 1, the part's 3, then 4. If memory runs out, 1 is returned and the table is
// untouched.
int32_t MergeArchiveIndex(std::vector<ArchiveEntry>& table, const std::vector<ArchiveEntry>& part) {
  std::vector<ArchiveEntry> merged;
  try {
    // Room for both lists is the upper bound, so the push_back calls below do not allocate.
    merged.reserve(table.size() + part.size());
  } catch (const std::bad_alloc&) {
    return 1;
  }
  size_t i = 0, j = 0;
  while (i < table.size() || j < part.size()) {
    if (j == part.size() || (i < table.size() && KeyLess(table[i].key, part[j].key))) {
      merged.push_back(table[i++]);
    } else {
      if (i < table.size() && table[i].key == part[j].key) ++i;  // replaced by the part's entry
      merged.push_back(part[j++]);
    }
  }
  table.swap(merged);
  return 0;
}

// ---- the archive container ----

CConFile::CConFile(CFileSystemBase* owner, std::string diskName, int32_t number)
    : _CConFileBase(owner, std::move(diskName), number), cache_(new CacheBlock[kCacheBlocks]) {
  ResetCache();
}

CConFile::~CConFile() = default;

// A part of -1 marks a slot as empty, since entries have parts from 0 up. lru_ lists the slot
// numbers from most to least recently used and must hold each one exactly once.
void CConFile::ResetCache() {
  for (int i = 0; i < kCacheBlocks; ++i) {
    cache_[i].part = -1;
    lru_[size_t(i)] = uint8_t(i);
  }
}

// Returns 0 on success and also when the base file is no archive. Failure codes tell the stage:
// 0x100 is set for the base file, 0x200 for a part's index and 0x300 for a merge; 0x105 is running
// out of memory.
int32_t CConFile::Load() {
  if (!BeginLoad()) return 1;
  auto fail = [this](int32_t code) {
    entries_.clear();
    for (auto& p : parts_) p.Close();
    EndLoad(kContainerFailed);
    return code;
  };
  try {
    const std::string base = owner_->GetBaseDir();
    if (!parts_[0].OpenBeneath(base, DiskName(), kExclusiveGameFileOpen)) return fail(0x101);

    std::vector<ArchiveEntry> table;
    bool enc = false;
    FilePartSource baseSource(parts_[0]);
    int32_t r = ReadArchiveIndex(baseSource, 0, table, enc);
    if (r == kIndexNotArchive) {
      ClosePart(0);
      EndLoad(kContainerEmpty);
      return 0;
    }
    if (r != kIndexOk) return fail(r | 0x100);
    entries_ = std::move(table);
    encrypted_ = enc;

    const std::u16string name16 = Utf8ToUtf16(DiskName());
    // Digit k goes to slot k + 1, as slot 0 is the base file: for "x.dat", k = 3 opens "x.dat.3"
    // in parts_[4]. Going upwards lets a higher number replace entries of a lower one. A part that
    // cannot be opened is skipped.
    for (int k = 0; k <= 9 && StillLoading(); ++k) {
      std::u16string partName = name16 + u"." + char16_t(u'0' + k);
      auto path = MapRelativePath(base, partName);
      if (!path || !parts_[k + 1].OpenBeneath(base, *path, kExclusiveGameFileOpen)) continue;
      std::vector<ArchiveEntry> partTable;
      bool partEnc = false;
      FilePartSource source(parts_[k + 1]);
      r = ReadArchiveIndex(source, k + 1, partTable, partEnc);
      if (r == kIndexNotArchive) {
        ClosePart(k + 1);
        continue;
      }
      if (r != kIndexOk) return fail(r | 0x200);
      // Only an accepted part decides how blocks are deciphered.
      encrypted_ = partEnc;
      if (!partTable.empty()) {
        r = MergeArchiveIndex(entries_, partTable);
        if (r != 0) return fail(r | 0x300);
      }
    }
  } catch (const std::bad_alloc&) {
    return fail(0x105);
  }
  EndLoad(kContainerLoaded);
  return 0;
}

void CConFile::Unload() {
  // Load changes entries_ and parts_ without taking cacheMutex_, so it has to be finished before
  // they are cleared. The lock then keeps Read out.
  StopAndWaitForLoad();
  CMutexLock l(cacheMutex_);
  entries_.clear();
  entries_.shrink_to_fit();
  for (auto& p : parts_) p.Close();
  ResetCache();
}

int32_t CConFile::FindEntry(const NameKey& key) const { return FindSortedKey(entries_, key); }

bool CConFile::Open(CFileRead& reader, const NameKey& key) {
  if (!WaitUntilLoaded()) return false;
  int32_t i = FindEntry(key);
  if (i < 0) return false;
  // An index rather than a pointer, which the other methods check against the table size, so a
  // reader that outlives Unload gets 0 instead of a stale entry.
  reader.entryIndex = i;
  reader.position = 0;
  return true;
}

uint32_t CConFile::GetSize(CFileRead& reader) {
  if (reader.entryIndex < 0 || size_t(reader.entryIndex) >= entries_.size()) return 0;
  return entries_[size_t(reader.entryIndex)].size;
}

// The result stays within 0 to size, and an unknown origin leaves the position alone. A negative
// offset from the start becomes a large unsigned number and lands on the end.
uint32_t CConFile::Seek(CFileRead& reader, int32_t offset, int origin) {
  if (reader.entryIndex < 0 || size_t(reader.entryIndex) >= entries_.size()) return 0;
  const uint32_t size = entries_[size_t(reader.entryIndex)].size;
  const uint32_t off = uint32_t(offset);
  uint32_t t;
  switch (origin) {
    case 0:
      reader.position = std::min(off, size);
      break;
    case 1:
      // Unsigned: a backward seek past the start lands on the end.
      t = reader.position + off;
      reader.position = t < size ? t : size;
      break;
    case 2:
      // A negative offset works through unsigned wrap-around: size 100 with offset -30 gives 70.
      t = size + off;
      reader.position = t < size ? t : size;
      break;
    default:
      break;
  }
  return reader.position;
}

// A pure lookup that leaves the order of use alone, so Read can probe ahead without disturbing the
// cache.
int CConFile::CachedSlot(int32_t p, uint32_t b) const {
  for (uint8_t slot : lru_)
    if (cache_[slot].part == p && cache_[slot].block == b) return slot;
  return -1;
}

// Returns how many whole blocks arrived. The caller must hold cacheMutex_, because the seek and
// the read share the file's position.
uint32_t CConFile::ReadBlocks(int32_t p, uint32_t b, uint32_t count, uint8_t* out) {
  if (p < 0 || p >= kPartFiles || !parts_[p].IsOpen() || count == 0) return 0;
  const uint64_t offset = uint64_t(b) * kArchiveBlockSize;
  const uint64_t bytes = uint64_t(count) * kArchiveBlockSize;
  // Entries were checked to lie below 2 GiB; nothing else reaches here.
  if (offset + bytes > kArchivePartLimit) return 0;
  if (parts_[p].Seek(int32_t(offset), 0) != offset) return 0;
  // The division drops an incomplete last block: a read that ends midway through the third block
  // counts as 2. Bytes in out past the counted blocks are not to be used.
  const uint32_t got = parts_[p].Read(out, uint32_t(bytes)) / kArchiveBlockSize;
  if (encrypted_)
    for (uint32_t i = 0; i < got; ++i) DecipherArchiveBlock(b + i, out + size_t(i) * kArchiveBlockSize, kArchiveBlockSize);
  return got;
}

// The returned pointer is good until a later call reuses the slot, so the caller copies from it at
// once, still under the lock.
CConFile::CacheBlock* CConFile::GetBlock(int32_t p, uint32_t b) {
  int slot = CachedSlot(p, b);
  const bool hit = slot >= 0;
  if (!hit) slot = lru_[kCacheBlocks - 1];
  auto at = std::find(lru_.begin(), lru_.end(), uint8_t(slot));
  // Moves the slot to the front and shifts those before it back by one: 2, 0, 1 with slot 1
  // becomes 1, 2, 0.
  std::rotate(lru_.begin(), at, at + 1);
  CacheBlock& cb = cache_[slot];
  if (hit) return &cb;
  if (ReadBlocks(p, b, 1, cb.data.data()) != 1) {
    // The failed read may have overwritten the old contents, so the slot must stop matching its
    // former block.
    cb.part = -1;
    return nullptr;
  }
  cb.part = p;
  cb.block = b;
  return &cb;
}

uint32_t CConFile::Read(CFileRead& reader, void* buffer, uint32_t count) {
  // Taken before the entry is looked up, so Unload cannot clear the table during the read.
  CMutexLock lock(cacheMutex_);
  if (reader.entryIndex < 0 || size_t(reader.entryIndex) >= entries_.size()) return 0;
  const ArchiveEntry& e = entries_[size_t(reader.entryIndex)];
  if (reader.position >= e.size) return 0;
  // Cannot underflow, since the position was just found to be below the size.
  const uint32_t n = std::min(count, e.size - reader.position);
  uint32_t b = e.firstBlock + reader.position / kArchiveBlockSize;
  uint32_t o = reader.position % kArchiveBlockSize;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < n) {
    const uint32_t want = n - done;
    if (o == 0 && want >= kArchiveBlockSize && CachedSlot(e.part, b) < 0) {
      // Whole blocks that are not cached go straight to the caller: the
      // block is still read and deciphered once, without a copy.
      uint32_t run = 1;
      while (run < want / kArchiveBlockSize && CachedSlot(e.part, b + run) < 0) ++run;
      // The run was limited to whole blocks that fit in want, so this cannot write past the
      // caller's buffer. The remainder goes through the cache.
      const uint32_t got = ReadBlocks(e.part, b, run, out + done);
      done += got * kArchiveBlockSize;
      b += got;
      if (got < run) break;
      continue;
    }
    CacheBlock* cb = GetBlock(e.part, b);
    if (!cb) break;
    const uint32_t take = std::min(kArchiveBlockSize - o, want);
    std::memcpy(out + done, cb->data.data() + o, take);
    done += take;
    ++b;
    o = 0;
  }
  // Advances by what was delivered, so after a short read the next call resumes at the first
  // missing byte.
  reader.position += done;
  return done;
}

}  // namespace tovrik
