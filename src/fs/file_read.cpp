/*
 * Binds a reader to a game file and forwards its calls. Open tries the container named by the
 * folder, then the loose file; the container pointer it leaves, or null, decides where Read, Seek
 * and GetSize go.
 */
#include "fs/file_read.h"

#include <new>

#include "fs/file_system.h"

namespace tovrik {

bool CFileRead::Open(const CFileID& id) {
  Close();
  if (!id.Folder().empty()) {
    // Held through Open, which may wait for a load, so the container is not freed meanwhile.
    ContainerUse use(g_FileSystem, id.Folder());
    if (_CConFileBase* c = use.get()) {
      if (c->Open(*this, id.Key())) {
        container = c;
        return true;
      }
      // Drops what the failed attempt left in the reader before the loose file is tried.
      Close();
    }
  }
  // Not served by a container: the plain file under the game folder.
  return OpenLooseFile(id.Folder().empty() ? id.Name() : id.Folder() + u"\\" + id.Name(), *this);
}

uint32_t CFileRead::Read(void* buffer, uint32_t count) {
  if (container) return container->Read(*this, buffer, count);
  return file_.Read(buffer, count);
}

uint32_t CFileRead::Seek(int32_t offset, int origin) {
  if (container) return container->Seek(*this, offset, origin);
  return file_.Seek(offset, origin);
}

uint32_t CFileRead::GetSize() {
  if (container) return container->GetSize(*this);
  return file_.Size();
}

void CFileRead::Close() {
  container = nullptr;
  entryIndex = 0;
  position = 0;
  file_.Close();
}

bool ReadGameFile(const CFileID& id, std::vector<uint8_t>& out) {
  out.clear();
  CFileRead r;
  if (!r.Open(id)) return false;
  uint32_t size = r.GetSize();
  try {
    out.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A short read counts as failure, so callers do not get a partial file.
  if (size && r.Read(out.data(), size) != size) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace tovrik
