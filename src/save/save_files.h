// The save folder and its files: "system.dat", "save<N>.dat" and
// "qsave.dat". Every file is written through name + "_" (mode 0600) and
// renamed over the old one; every file is opened beneath the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace tovrik {

inline constexpr char kSystemDataFile[] = "system.dat";
inline constexpr char kQuickSaveFile[] = "qsave.dat";
// Files above this are not read whole (the read's "no memory").
inline constexpr uint64_t kMaxSaveFileBytes = 512u << 20;

// "save" N ".dat"; a negative N keeps its sign ("save-1.dat").
std::string SlotFileName(int32_t slot);

// Results of ReadSaveFile.
namespace savefile {
inline constexpr int kOk = 0;
inline constexpr int kMissing = 1;
inline constexpr int kCannotOpen = 2;
inline constexpr int kNoMemory = 3;
inline constexpr int kShortRead = 4;
}  // namespace savefile

class SaveFolder {
 public:
  // relative: backslash-separated under the game folder, ending with a
  // backslash, empty for the game folder itself. Missing levels are made
  // (0700), the upper first. False when one cannot be made or the path
  // would lead out of the game folder.
  bool Ensure(const std::u16string& relative);
  // Tests: a folder on disk as it stands (absolute, with or without '/').
  void SetPath(const std::string& path);
  // Absolute, ending with '/'; empty before Ensure.
  const std::string& Path() const { return path_; }

  bool Exists(const std::string& name) const;
  bool Write(const std::string& name, const void* data, size_t size) const;
  // The file opened beneath the folder (not open when it cannot be).
  LooseFile Open(const std::string& name) const;
  // The whole file: savefile:: codes.
  int ReadWhole(const std::string& name, std::vector<uint8_t>& out) const;

 private:
  std::string path_;
};

}  // namespace tovrik
