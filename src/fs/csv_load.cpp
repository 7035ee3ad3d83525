/*
 * Loads a table by reading the whole game file and splitting its bytes.
 */
#include "fs/csv.h"
#include "fs/file_read.h"

namespace tovrik {

bool CCSVRead::Load(const CFileID& id) {
  Clear();
  std::vector<uint8_t> bytes;
  if (!ReadGameFile(id, bytes) || bytes.empty()) return false;
  return LoadFromBytes(bytes.data(), bytes.size());
}

}  // namespace tovrik
