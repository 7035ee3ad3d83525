/*
 * Reads game text and picks paths and numbers out of it. ReadTextFile fetches the raw bytes,
 * AnsiTextToWide decodes them, and the remaining helpers work on the decoded text. Only the first
 * two can fail; the number helpers fill gaps with zeros.
 */
#include "render/text_file.h"

#include <algorithm>
#include <new>

#include "fs/file_read.h"
#include "platform/text.h"

namespace tovrik {

int32_t ReadTextFile(const CFileID& id, std::string& out) {
  out.clear();
  CFileRead file;
  if (!file.Open(id)) return kTextCannotOpen;
  const uint64_t size = file.GetSize();
  if (size == 0) return kTextEmpty;
  if (size > kMaxTextFileBytes) return kTextNoMemory;
  try {
    out.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return kTextNoMemory;
  }
  // The size limit above makes the 32-bit cast lossless.
  if (file.Read(out.data(), uint32_t(size)) != size) {
    out.clear();
    out.shrink_to_fit();
    return kTextShortRead;
  }
  return kTextOk;
}

bool AnsiTextToWide(std::string_view text, std::u16string& out) {
  // Without a NUL, find gives npos and the minimum keeps the whole text.
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  try {
    out = Cp932ToUtf16(text.data(), text.size());
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  std::erase(out, u'\r');
  return true;
}

// For folder "game", name "anim\a.txt" and path "..\img\b.png", base runs "game\anim", "game",
// "game\img", and the result is "game\img\b.png". A ".." with no backslash left in base changes
// nothing.
CFileID ResolveRelativePath(const CFileID& from, std::u16string_view path) {
  std::u16string base = from.Folder();
  const size_t cut = from.Name().rfind(u'\\');
  if (cut != std::u16string::npos) {
    base += u'\\';
    base.append(from.Name(), 0, cut);
  }
  for (size_t slash; (slash = path.find(u'\\')) != std::u16string_view::npos; path.remove_prefix(slash + 1)) {
    const std::u16string_view part = path.substr(0, slash);
    if (part == u"..") {
      const size_t last = base.rfind(u'\\');
      if (last != std::u16string::npos) base.resize(last);
    } else if (part != u".") {
      base += u'\\';
      base += part;
    }
  }
  base += u'\\';
  base += path;
  return CFileID(base);
}

uint32_t TakeDigits(std::u16string_view& s) {
  uint64_t v = 0;
  size_t i = 0;
  // Capping at each digit keeps v x 10 well inside 64 bits, however long the run.
  for (; i < s.size() && IsAsciiDigit(s[i]); ++i)
    v = std::min<uint64_t>(v * 10 + uint64_t(s[i] - u'0'), UINT32_MAX);
  s.remove_prefix(i);
  return uint32_t(v);
}

// "12,-5" gives 12 and 5.
void TakeNumbers(std::u16string_view s, uint32_t* out, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    if (k > 0)
      while (!s.empty() && !IsAsciiDigit(s.front())) s.remove_prefix(1);
    out[k] = TakeDigits(s);
  }
}

}  // namespace tovrik
