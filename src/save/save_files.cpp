/*
 * Keeps the save files in one folder, whose path Ensure or SetPath must set before the other
 * methods can find, write or open anything. ReadWhole builds on Exists and Open and gives each
 * stage of failure its own code.
 */
#include "save/save_files.h"

#include <cstdio>
#include <new>

#include "platform/paths.h"

namespace tovrik {

std::string SlotFileName(int32_t slot) {
  char name[32];
  std::snprintf(name, sizeof name, "save%d.dat", int(slot));
  return name;
}

bool SaveFolder::Ensure(const std::u16string& relative) {
  const std::string root = GameFolder();
  std::u16string_view rest = relative;
  if (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
  if (rest.empty()) {
    // The path is set even if the test fails; the game folder itself is not created here.
    path_ = root;
    return PathIsDirectory(root);
  }
  if (!StaysBeneath(root, rest)) return false;
  std::string disk;
  for (size_t end = 0; end != std::u16string_view::npos;) {
    // Each round takes a prefix one level longer: "a\b" gives "a", then "a\b", where npos ends the
    // loop.
    end = rest.find(u'\\', end == 0 ? 0 : end + 1);
    const std::u16string_view level = rest.substr(0, end);
    std::optional<std::string> p = MapPath(root, level, false);
    if (!p) return false;
    if (!PathIsDirectory(*p) && !MakeDirectory(*p, true)) return false;
    disk = *p;
  }
  SetPath(disk);
  return true;
}

void SaveFolder::SetPath(const std::string& path) {
  path_ = path;
  // Write joins folder and name by plain concatenation, so the slash must be there.
  if (!path_.empty() && path_.back() != '/') path_.push_back('/');
}

bool SaveFolder::Exists(const std::string& name) const {
  if (path_.empty()) return false;
  const std::optional<DirEntry> e = StatBeneath(path_, name);
  // A directory that bears the file's name counts as absent.
  return e && !e->isDir;
}

bool SaveFolder::Write(const std::string& name, const void* data, size_t size) const {
  if (path_.empty()) return false;
  return WriteFileReplacing(path_ + name, data, size, 0600);
}

LooseFile SaveFolder::Open(const std::string& name) const {
  LooseFile f;
  if (!path_.empty()) f.OpenBeneath(path_, name, true);
  return f;
}

int SaveFolder::ReadWhole(const std::string& name, std::vector<uint8_t>& out) const {
  out.clear();
  if (!Exists(name)) return savefile::kMissing;
  LooseFile f = Open(name);
  if (!f.IsOpen()) return savefile::kCannotOpen;
  const uint32_t size = f.Size();
  // Tested before the buffer is allocated, so an oversized file costs no memory.
  if (size > kMaxSaveFileBytes) return savefile::kNoMemory;
  try {
    out.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return savefile::kNoMemory;
  }
  if (f.Read(out.data(), size) != size) {
    // A partial read leaves the caller an empty buffer, not half a file.
    out.clear();
    return savefile::kShortRead;
  }
  return savefile::kOk;
}

}  // namespace tovrik
