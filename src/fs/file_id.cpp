/*
 * Builds file identities from paths, derives their MD5 keys and converts them to and from a byte
 * form. Changing the name through SetPath or Deserialize ends in UpdateKey, which keeps the key in
 * step with it. The byte form holds two unit counts and two padded texts but no key.
 */
#include "fs/file_id.h"

#include <cstring>

#include "fs/md5.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace tovrik {
namespace {

void DigestLowered(std::u16string_view s, uint8_t out[16]) {
  MD5Context ctx;
  MD5Init(&ctx);
  uint8_t buf[128];
  size_t n = 0;
  for (char16_t c : s) {
    c = AsciiLower(c);
    buf[n++] = uint8_t(c);
    buf[n++] = uint8_t(c >> 8);
    // Two bytes go in per unit and the buffer size is even, so n meets it exactly.
    if (n == sizeof buf) {
      MD5Update(&ctx, buf, n);
      n = 0;
    }
  }
  MD5Update(&ctx, buf, n);
  MD5Final(&ctx, out);
}

// Units a text field takes in the serialised form: the text, its NUL and,
// for an even length, one padding unit.
uint16_t FieldUnits(size_t len) { return uint16_t(2 * (len / 2) + 2); }

}  // namespace

NameKey MakeNameKey(std::u16string_view name) {
  NameKey k;
  DigestLowered(name, k.data());
  return k;
}

CFileID::CFileID(std::u16string_view folder, std::u16string_view name) : folder_(folder), name_(name) {
  UpdateKey();
}

void CFileID::SetPath(std::u16string_view path) {
  size_t bs = path.find(u'\\');
  if (bs == std::u16string_view::npos) {
    folder_.clear();
    name_ = std::u16string(path);
  } else {
    folder_ = std::u16string(path.substr(0, bs));
    name_ = std::u16string(path.substr(bs + 1));
  }
  UpdateKey();
}

int CFileID::Clear() {
  folder_.clear();
  name_.clear();
  key_.fill(0);
  return 0;
}

void CFileID::UpdateKey() { key_ = MakeNameKey(name_); }

void CFileID::GetPathKey(uint8_t out[32]) const {
  if (folder_.empty()) std::memset(out, 0, 16);
  else DigestLowered(folder_, out);
  std::memcpy(out + 16, key_.data(), 16);
}

std::array<uint8_t, 32> CFileID::PathKey() const {
  std::array<uint8_t, 32> k;
  GetPathKey(k.data());
  return k;
}

int32_t CFileID::GetSerializedSize() const {
  // Folder bg and name a.png take 4 and 6 units: 4 + 8 + 12 = 24 bytes, and 12 + 4 * (1 + 2) = 24.
  return int32_t(12 + 4 * (folder_.size() / 2 + name_.size() / 2));
}

int32_t CFileID::Serialize(uint8_t* out) const {
  // The caller must have checked Serializable: a length of 65534 would wrap the count to 0.
  uint16_t a = FieldUnits(folder_.size());
  uint16_t b = FieldUnits(name_.size());
  StoreU16(out, a);
  StoreU16(out + 2, b);
  uint8_t* p = out + 4;
  auto put = [&](const std::u16string& s, uint16_t units) {
    std::memset(p, 0, size_t(units) * 2);
    for (size_t i = 0; i < s.size(); ++i) StoreU16(p + 2 * i, s[i]);
    p += size_t(units) * 2;
  };
  put(folder_, a);
  put(name_, b);
  return int32_t(p - out);
}

void CFileID::Serialize(ByteWriter& out) const {
  auto& d = out.Data();
  size_t at = d.size();
  d.resize(at + size_t(GetSerializedSize()));
  // The pointer is taken after the resize, which may move the buffer.
  Serialize(d.data() + at);
}

int32_t CFileID::Deserialize(const uint8_t* in, size_t size) {
  if (size < 4) return 0;
  size_t a = LoadU16(in);
  size_t b = LoadU16(in + 2);
  size_t total = 4 + 2 * a + 2 * b;
  if (total > size) return 0;
  // Each text must end with its NUL inside its own field, and be short
  // enough to be written back.
  auto read = [](const uint8_t* p, size_t units, std::u16string& out) {
    for (size_t i = 0; i < units; ++i) {
      char16_t c = LoadU16(p + 2 * i);
      // A field of 65535 units can hold 65534 before its NUL, one more than Serialize can write.
      if (c == 0) return out.size() <= kMaxFileIdUnits;
      out.push_back(c);
    }
    return false;
  };
  // Both texts are read into locals, so a bad second field leaves the identity untouched.
  std::u16string folder, name;
  if (!read(in + 4, a, folder) || !read(in + 4 + 2 * a, b, name)) return 0;
  folder_ = std::move(folder);
  name_ = std::move(name);
  UpdateKey();
  return int32_t(total);
}

std::u16string CFileID::Path() const {
  if (folder_.empty()) return name_;
  return folder_ + u"\\" + name_;
}

}  // namespace tovrik
