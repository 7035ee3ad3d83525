// Helpers shared by the file-system tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/archive.h"
#include "fs/file_read.h"
#include "fs/file_system.h"
#include "fs/secrets.h"
#include "platform/text.h"
#include "support/archive_writer.h"
#include "support/temp_dir.h"

namespace tovrik::test {

// Bytes that differ between files and between positions.
inline std::vector<uint8_t> Pattern(uint32_t seed, size_t size) {
  std::vector<uint8_t> v(size);
  uint32_t s = seed * 2654435761u + 1;
  for (auto& b : v) {
    s = s * 1103515245u + 12345u;
    b = uint8_t(s >> 16);
  }
  return v;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Lower-case hexadecimal digits of n bytes.
inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Reads the whole file in pieces of the given size.
inline std::vector<uint8_t> ReadInPieces(CFileRead& r, uint32_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    uint32_t got = r.Read(buf.data(), piece);
    if (got == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  return out;
}

inline std::vector<uint8_t> ReadWhole(const std::u16string& path, uint32_t piece = 65536) {
  CFileRead r;
  if (!r.Open(CFileID(path))) return {};
  return ReadInPieces(r, piece);
}

// A game folder in a temporary directory, the test pass phrase, and the file
// system started on demand and finalised at the end.
class GameFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitArchiveKeys(kTestArchivePassPhrase);
    scope_ = std::make_unique<ScopedGameFolder>(dir_.path());
  }
  void TearDown() override {
    g_FileSystem.Finalize();
    scope_.reset();
    SetCipherIVForTesting(nullptr);
    InitArchiveKeys();
  }
  // Starts the file system and waits until every container has loaded.
  void StartAndWait() {
    ASSERT_EQ(g_FileSystem.Init(), 0u);
    ASSERT_TRUE(g_FileSystem.WaitForLoader(10000));
  }
  std::string Path(const std::string& rel) const { return dir_.path() + rel; }
  CConFile* Archive(const std::u16string& name) {
    return dynamic_cast<CConFile*>(g_FileSystem.FindContainer(name));
  }

  TempDir dir_;
  std::unique_ptr<ScopedGameFolder> scope_;
};

}  // namespace tovrik::test
