// The one place where file identities become paths on disk.
//
// Game data names files with backslashes and was made on a case-insensitive
// file system: each component is matched to the directory entry ignoring
// ASCII case. Components that are empty, ".", "..", hold '/' or ':' are
// refused, so nothing outside the given root is ever named. Files are opened
// resolved beneath their root: a symbolic link may lead anywhere inside it,
// never out of it.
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
// The same mapping, as the '/'-joined names on disk below root (what
// OpenBeneath takes). A component that leads out of root is refused.
std::optional<std::string> MapRelativePath(const std::string& root, std::u16string_view relative,
                                           bool mustExist = true);
// True when relative is acceptable and each of its components that exists
// resolves beneath root; components that do not exist yet may be made.
bool StaysBeneath(const std::string& root, std::u16string_view relative);

// Opens relative ('/'-joined names on disk; empty for root itself) beneath
// root with open(2) flags (O_CLOEXEC is added). Symbolic links are followed
// only while they stay beneath root: enforced by the kernel (openat2 with
// RESOLVE_BENEATH) where it can, else by resolving each component here.
// The descriptor, or -1 with errno set (EXDEV for a way out of root).
int OpenBeneath(const std::string& root, std::string_view relative, int flags);
// Tests: false resolves component by component even where the kernel could.
void UseKernelBeneathResolution(bool use);

struct DirEntry {
  std::string name;  // as on disk (UTF-8)
  bool isDir = false;
  // Which file it is (entries listed beneath a root only).
  uint64_t device = 0;
  uint64_t inode = 0;
};
// Entries of a directory except "." and "..", sorted by name; empty when it
// cannot be read.
std::vector<DirEntry> ListDirectory(const std::string& path);
// The same for relative beneath root; a symbolic link is listed as what it
// leads to, and only when that lies beneath root.
std::vector<DirEntry> ListDirectoryBeneath(const std::string& root, std::string_view relative);
// What relative beneath root is (its name is the last component); nullopt
// when it is absent or leads out of root.
std::optional<DirEntry> StatBeneath(const std::string& root, std::string_view relative);

bool PathIsDirectory(const std::string& path);
bool PathExists(const std::string& path);
// Creates one directory (mode 0700 or 0755); true when it exists afterwards.
bool MakeDirectory(const std::string& path, bool privateMode = false);

}  // namespace tovrik
