/*
 * Lays out an archive in memory and writes it to disk. BuildArchive gives each file its blocks in
 * name order, sorts the index by key, takes the digest, and only then enciphers the extra region
 * and the data. PackFolder and WriteArchiveSet both end in WriteArchive, which saves the bytes
 * BuildArchive returns. Block numbers count from the start of the archive and also select the key,
 * so placement and enciphering must agree on them.
 */
#include "support/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fs/aes.h"
#include "fs/md5.h"
#include "fs/secrets.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace tovrik::test {
namespace {

constexpr size_t kBlock = 4096;

// Hashes the phrase as UTF-16 bytes, low byte first. The early return for an empty phrase also
// keeps b.size() - 2 from wrapping.
void Digests(std::u16string_view pass, uint8_t d1[16], uint8_t d2[16]) {
  std::memset(d1, 0, 16);
  std::memset(d2, 0, 16);
  if (pass.empty()) return;
  std::vector<uint8_t> b;
  for (char16_t c : pass) {
    b.push_back(uint8_t(c & 0xFF));
    b.push_back(uint8_t(c >> 8));
  }
  MD5(b.data(), b.size(), d1);
  // The second digest skips the first byte and the last.
  MD5(b.data() + 1, b.size() - 2, d2);
}

uint8_t RotateLeft(uint8_t v, unsigned r) { return r == 0 ? v : uint8_t((v << r) | (v >> (8 - r))); }

}  // namespace

// The low three bits of the block number set the bit rotation and the next four the starting byte,
// so block 13 starts at byte 1 and rotates by 5. Keys therefore repeat every 128 blocks. Each
// digest yields one half of the key.
void MakeTestBlockKey(std::u16string_view passPhrase, uint32_t block, uint8_t key[32]) {
  uint8_t d[2][16];
  Digests(passPhrase, d[0], d[1]);
  const unsigned shift = (block >> 3) & 15, rot = block & 7;
  for (int h = 0; h < 2; ++h) {
    uint8_t t[16];
    for (unsigned i = 0; i < 16; ++i) t[i] = RotateLeft(d[h][(shift + i) & 15], rot);
    MD5(t, 16, key + 16 * h);
  }
}

// Cipher block chaining in place: each 16 bytes are XORed with the previous ciphertext before
// encryption. The chain restarts from iv on every call.
void EncipherBlocks(const uint8_t key[32], const uint8_t iv[16], uint8_t* data, size_t n) {
  AesKeySchedule ks;
  AesSetEncryptKey(&ks, key);
  uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  for (size_t at = 0; at + 16 <= n; at += 16) {
    for (int i = 0; i < 16; ++i) chain[i] ^= data[at + size_t(i)];
    AesEncryptBlock(&ks, chain, chain);
    std::memcpy(data + at, chain, 16);
  }
}

std::vector<uint8_t> BuildArchive(const ArchiveFiles& files, const ArchiveOptions& o) {
  std::array<uint8_t, 16> iv;
  if (o.iv) iv = *o.iv;
  else std::memcpy(iv.data(), CipherIV(), 16);

  const size_t n = files.size();
  // Header and index are rounded up together to whole blocks: 169 files need 4088 bytes and fit in
  // one, 170 need 4112 and take two.
  const size_t indexEnd = (24 * n + 32 + kBlock - 1) / kBlock * kBlock;  // 32 + L
  const size_t l = indexEnd - 32;
  const size_t m = o.extra.size();
  size_t nextBlock = (indexEnd + m + kBlock - 1) / kBlock;

  std::vector<ArchiveIndexRow> rows;
  std::vector<const std::vector<uint8_t>*> data;
  for (const auto& [name, bytes] : files) {
    ArchiveIndexRow r;
    r.key = MakeNameKey(name);
    r.firstBlock = uint32_t(nextBlock);
    r.size = uint32_t(bytes.size());
    // An empty file takes no block, so the next file gets the same firstBlock.
    nextBlock += (bytes.size() + kBlock - 1) / kBlock;
    rows.push_back(r);
    data.push_back(&bytes);
  }
  // Data blocks in name order; the index sorted by key.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // Sorts positions rather than rows, because rows must stay parallel to data for the copy loop
  // below. An edit by editIndex likewise leaves the data's real placement alone.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rows[a].key < rows[b].key; });
  std::vector<ArchiveIndexRow> index;
  for (size_t i : order) index.push_back(rows[i]);
  if (o.editIndex) o.editIndex(index);

  std::vector<uint8_t> out(std::max(nextBlock * kBlock, indexEnd + m), 0);
  uint8_t* region = out.data() + 32;
  // The bound keeps rows added by editIndex from running into the extra region. The header still
  // states the full index.size().
  for (size_t i = 0; i < index.size() && 24 * (i + 1) <= l; ++i) {
    std::memcpy(region + 24 * i, index[i].key.data(), 16);
    StoreU32(region + 24 * i + 16, index[i].firstBlock);
    StoreU32(region + 24 * i + 20, index[i].size);
  }
  if (m) std::memcpy(region + l, o.extra.data(), m);
  uint8_t digest[16];
  // Covers the index area with its zero padding and the extra region while that is still plain, so
  // it must come before enciphering.
  MD5(region, l + m, digest);

  std::memcpy(out.data(), "CSAT", 4);
  StoreU32(out.data() + 4, 0x00010000u | (o.encrypted ? 0x80000000u : 0u));
  StoreU32(out.data() + 8, uint32_t(index.size()));
  StoreU32(out.data() + 12, uint32_t(m));
  std::memcpy(out.data() + 16, digest, 16);

  uint8_t key[32];
  if (o.encrypted && m) {
    // The whole extra region is one chain under the key of block 0, even when it spans several
    // blocks.
    MakeTestBlockKey(o.passPhrase, 0, key);
    EncipherBlocks(key, iv.data(), region + l, m);
  }
  size_t lastEnd = indexEnd + m;
  for (size_t i = 0; i < n; ++i) {
    const auto& bytes = *data[i];
    const size_t first = rows[i].firstBlock;
    if (!bytes.empty()) std::memcpy(out.data() + first * kBlock, bytes.data(), bytes.size());
    const size_t blocks = (bytes.size() + kBlock - 1) / kBlock;
    if (o.encrypted) {
      // Whole blocks are enciphered, zero padding included, each with its own key and a fresh
      // chain.
      for (size_t b = 0; b < blocks; ++b) {
        MakeTestBlockKey(o.passPhrase, uint32_t(first + b), key);
        EncipherBlocks(key, iv.data(), out.data() + (first + b) * kBlock, kBlock);
      }
    }
    if (!bytes.empty()) lastEnd = first * kBlock + bytes.size();
  }
  // A single 10-byte file at block 1 gives 4106 bytes here instead of 8192.
  if (!o.padLastBlock) out.resize(std::max(lastEnd, indexEnd + m));
  return out;
}

bool WriteArchive(const std::string& path, const ArchiveFiles& files, const ArchiveOptions& options) {
  std::vector<uint8_t> bytes = BuildArchive(files, options);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Flushing first lets errors in buffered output reach the result. A failed open also ends up as
  // false.
  return bool(f.flush());
}

bool WriteArchiveSet(const std::string& path, const ArchiveFiles& base, const std::map<int, ArchiveFiles>& parts,
                     const ArchiveOptions& options) {
  if (!WriteArchive(path, base, options)) return false;
  for (const auto& [k, files] : parts)
    if (!WriteArchive(path + "." + std::to_string(k), files, options)) return false;
  return true;
}

ArchiveFiles ReadFolderFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  ArchiveFiles files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), folder).generic_string();
    std::u16string name = Utf8ToUtf16(rel);
    std::replace(name.begin(), name.end(), u'/', u'\\');
    std::ifstream f(it->path(), std::ios::binary);
    files[name].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return files;
}

bool PackFolder(const std::string& folder, const std::string& archivePath, const ArchiveOptions& options) {
  // Without this check a missing folder would be packed as an archive with no files.
  if (!std::filesystem::is_directory(folder)) return false;
  return WriteArchive(archivePath, ReadFolderFiles(folder), options);
}

}  // namespace tovrik::test
