// Loose files only for now; containers come with the file system.
#include "fs/file_read.h"

#include "platform/paths.h"

namespace tovrik {

bool CFileRead::Open(const CFileID& id) {
  Close();
  std::u16string rel = id.Folder().empty() ? id.Name() : id.Folder() + u"\\" + id.Name();
  auto path = MapGamePath(rel);
  return path && file_.Open(*path);
}

uint32_t CFileRead::Read(void* buffer, uint32_t count) { return file_.Read(buffer, count); }

uint32_t CFileRead::Seek(int32_t offset, int origin) { return file_.Seek(offset, origin); }

uint32_t CFileRead::GetSize() { return file_.Size(); }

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
  out.resize(size);
  if (size && r.Read(out.data(), size) != size) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace tovrik
