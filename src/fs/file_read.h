// The reader every subsystem opens game files with. It is served by an
// archive entry, by a file of a folder container, or as a loose file under
// the game folder.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/file_id.h"
#include "platform/file.h"

namespace tovrik {

class _CConFileBase;

class CFileRead {
 public:
  CFileRead() = default;
  ~CFileRead() { Close(); }
  CFileRead(const CFileRead&) = delete;
  CFileRead& operator=(const CFileRead&) = delete;

  bool Open(const CFileID& id);
  // Bytes read; 0 on failure or at the end.
  uint32_t Read(void* buffer, uint32_t count);
  // origin 0 begin, 1 current, 2 end; the new position.
  uint32_t Seek(int32_t offset, int origin);
  uint32_t GetSize();
  void Close();

  // Used by the containers.
  LooseFile& Handle() { return file_; }
  _CConFileBase* container = nullptr;
  int32_t entryIndex = 0;
  uint32_t position = 0;

 private:
  LooseFile file_;
};

// Reads a whole game file; false when it cannot be opened or read in full,
// or does not fit in memory.
bool ReadGameFile(const CFileID& id, std::vector<uint8_t>& out);

}  // namespace tovrik
