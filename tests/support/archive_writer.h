// Writes archives for tests and benchmarks, from the file format alone:
// plain or enciphered, with part files and an extra region, under a chosen
// pass phrase and initialisation vector. Keys and cipher chaining are made
// here independently of the engine's reader, so the two check each other.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_id.h"

namespace tovrik::test {

// The pass phrase tests use unless they choose another; the engine must be
// given the same with InitArchiveKeys(kTestArchivePassPhrase).
inline constexpr char16_t kTestArchivePassPhrase[] = u"Qz7w";

// Relative name (backslash-joined, as keyed) -> file bytes.
using ArchiveFiles = std::map<std::u16string, std::vector<uint8_t>>;

// One index row as it will be written; editIndex may change them (order,
// blocks, sizes) to make broken archives with a valid digest.
struct ArchiveIndexRow {
  NameKey key;
  uint32_t firstBlock = 0;
  uint32_t size = 0;
};

struct ArchiveOptions {
  bool encrypted = false;
  std::u16string passPhrase = kTestArchivePassPhrase;
  // The initialisation vector; by default the engine's current one.
  std::optional<std::array<uint8_t, 16>> iv;
  // The extra region, plain (enciphered when encrypted; an M that is not a
  // multiple of 16 leaves its last partial block plain).
  std::vector<uint8_t> extra;
  // False: the file ends right after the last file's last byte instead of
  // filling its last block.
  bool padLastBlock = true;
  std::function<void(std::vector<ArchiveIndexRow>&)> editIndex;
};

std::vector<uint8_t> BuildArchive(const ArchiveFiles& files, const ArchiveOptions& options = {});
bool WriteArchive(const std::string& path, const ArchiveFiles& files, const ArchiveOptions& options = {});
// The base file at path and part file k at path + "." + k.
bool WriteArchiveSet(const std::string& path, const ArchiveFiles& base, const std::map<int, ArchiveFiles>& parts,
                     const ArchiveOptions& options = {});

// Every file under folder (recursively), keyed by its backslash-joined path
// relative to folder.
ArchiveFiles ReadFolderFiles(const std::string& folder);
// Packs a folder into one archive; false when it cannot be read or written.
bool PackFolder(const std::string& folder, const std::string& archivePath, const ArchiveOptions& options = {});

// The block key for a pass phrase, and a block enciphered with it.
void MakeTestBlockKey(std::u16string_view passPhrase, uint32_t block, uint8_t key[32]);
void EncipherBlocks(const uint8_t key[32], const uint8_t iv[16], uint8_t* data, size_t n);

}  // namespace tovrik::test
