// The one place where file identities become paths on disk.
//
// Game data names files with backslashes and was made on a case-insensitive
// file system: each component is matched to the directory entry ignoring
// ASCII case. Components that are empty, ".", "..", hold '/' or ':' are
// refused, so nothing outside the given root is ever named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

// The game folder: absolute, ending with '/'. Defaults to the current
// directory the first time it is asked for. A copy, as any thread may ask
// while it is set.
std::string GameFolder();
void SetGameFolder(const std::string& path);

// True when the backslash-separated relative path has only acceptable
// components.
bool IsSafeRelativePath(std::u16string_view relative);

// Maps a backslash-separated relative path under root (absolute, ending
// with '/') to a path on disk. With mustExist every component must match an
// entry; otherwise the last component may be new (its name is kept as given
// unless an entry matches it ignoring case). nullopt when refused or absent.
std::optional<std::string> MapPath(const std::string& root, std::u16string_view relative,
                                   bool mustExist = true);
inline std::optional<std::string> MapGamePath(std::u16string_view relative, bool mustExist = true) {
  return MapPath(GameFolder(), relative, mustExist);
}

struct DirEntry {
  std::string name;  // as on disk (UTF-8)
  bool isDir = false;
};
// Entries of a directory except "." and "..", sorted by name; empty when it
// cannot be read.
std::vector<DirEntry> ListDirectory(const std::string& path);

bool PathIsDirectory(const std::string& path);
bool PathExists(const std::string& path);
// Creates one directory (mode 0700 or 0755); true when it exists afterwards.
bool MakeDirectory(const std::string& path, bool privateMode = false);

}  // namespace tovrik
