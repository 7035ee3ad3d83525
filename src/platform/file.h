// Loose files on disk with the engine's 32-bit sizes and positions, and the
// crash-safe replace-on-write used for every file the engine writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

class LooseFile {
 public:
  LooseFile() = default;
  ~LooseFile() { Close(); }
  LooseFile(const LooseFile&) = delete;
  LooseFile& operator=(const LooseFile&) = delete;
  LooseFile(LooseFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LooseFile& operator=(LooseFile&& o) noexcept;

  // Opens an existing regular file for reading. With exclusive, a second
  // exclusive open of the same file fails until this one is closed (where
  // the file system can lock files).
  bool Open(const std::string& path, bool exclusive = false);
  // The same for relative ('/'-joined names on disk) resolved beneath root:
  // a symbolic link that leads out of root is not followed.
  bool OpenBeneath(const std::string& root, std::string_view relative, bool exclusive = false);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // Bytes read (0 on failure or at the end).
  uint32_t Read(void* buffer, uint32_t count);
  // origin 0 begin, 1 current, 2 end; the new position, or 0xFFFFFFFF when
  // the position would be negative (the position is unchanged then).
  uint32_t Seek(int32_t offset, int origin);
  // The low 32 bits of the file's size; 0 without a file.
  uint32_t Size() const;

 private:
  // Keeps fd when it is a regular file (and, with exclusive, not locked).
  bool Adopt(int fd, bool exclusive);

  int fd_ = -1;
};

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

// Writes path + "_" with the given mode, flushes it to disk, then renames it
// over path, so an interrupted write never destroys the old file. On
// failure the old file stays and no temporary is left.
bool WriteFileReplacing(const std::string& path, const void* data, size_t size, unsigned mode = 0644);

}  // namespace tovrik
