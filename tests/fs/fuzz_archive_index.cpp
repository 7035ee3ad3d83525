// The archive index reader on arbitrary part files. Each input is read as it
// is and once more with its digest made to match, so the checks behind the
// digest (counts, key order, block ranges) are reached too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/archive.h"
#include "fs/md5.h"
#include "fs/secrets.h"
#include "platform/bytes.h"

namespace {

using namespace tovrik;

// The corpus was made with these.
const uint8_t kIV[16] = {'f', 'u', 'z', 'z', '-', 'i', 'n', 'd', 'e', 'x', '-', 'v', 'e', 'c', 't', 'r'};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void ReadAndCheck(const uint8_t* data, size_t size) {
  MemoryPartSource src(data, size);
  std::vector<ArchiveEntry> entries;
  bool enc = false;
  int32_t r = ReadArchiveIndex(src, 1, entries, enc);
  Check(r == kIndexOk || r == kIndexNotArchive || r == kIndexOutOfMemory);
  if (r != kIndexOk) {
    Check(entries.empty());
    return;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    Check(e.part == 1);
    if (i) Check(std::memcmp(entries[i - 1].key.data(), e.key.data(), 16) < 0);
    if (e.size) {
      const uint64_t first = uint64_t(e.firstBlock) * kArchiveBlockSize;
      Check(first + (uint64_t(e.size) + 4095) / 4096 * 4096 <= kArchivePartLimit);
    }
  }
  // Merging a table with itself keeps it; with a shifted copy it stays sorted.
  std::vector<ArchiveEntry> table = entries;
  Check(MergeArchiveIndex(table, entries) == 0 && table.size() == entries.size());
  std::vector<ArchiveEntry> other = entries;
  for (auto& e : other) e.key[15] ^= 1;
  std::sort(other.begin(), other.end(), [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.key < b.key; });
  std::vector<ArchiveEntry> merged;
  if (MergeArchiveIndex(merged, entries) == 0 && MergeArchiveIndex(merged, other) == 0)
    for (size_t i = 1; i < merged.size(); ++i)
      Check(std::memcmp(merged[i - 1].key.data(), merged[i].key.data(), 16) < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    InitArchiveKeys(u"Qz7w");
    SetCipherIVForTesting(kIV);
    return true;
  }();
  (void)ready;
  ReadAndCheck(data, size);

  // The same with a matching digest, when the regions fit the input.
  if (size < kArchiveHeaderSize) return 0;
  const uint64_t l = ArchiveIndexRegionSize(LoadU32(data + 8));
  const uint64_t m = LoadU32(data + 12);
  if (kArchiveHeaderSize + l + m > size) return 0;
  std::vector<uint8_t> copy(data, data + size);
  std::vector<uint8_t> region(copy.begin() + kArchiveHeaderSize, copy.begin() + long(kArchiveHeaderSize + l + m));
  if ((LoadU32(data + 4) & kArchiveEncryptedBit) && m % 16 == 0 && m)
    DecipherArchiveBlock(0, region.data() + l, size_t(m));
  MD5(region.data(), region.size(), copy.data() + 16);
  ReadAndCheck(copy.data(), copy.size());
  return 0;
}
