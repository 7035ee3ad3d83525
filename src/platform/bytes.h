// Little-endian access to untrusted byte blocks. Every read checks what is
// left; a failed read sets the reader's error flag and yields zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

class ByteReader {
 public:
  ByteReader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), size_(size) {}

  size_t Position() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  size_t Size() const { return size_; }
  bool Ok() const { return ok_; }
  const uint8_t* Current() const { return p_ + pos_; }

  bool Has(size_t n) const { return ok_ && n <= size_ - pos_; }
  bool Skip(size_t n) {
    if (!Has(n)) return Fail();
    pos_ += n;
    return true;
  }
  bool Seek(size_t pos) {
    if (!ok_ || pos > size_) return Fail();
    pos_ = pos;
    return true;
  }
  uint8_t U8() { return Has(1) ? p_[pos_++] : (Fail(), 0); }
  uint16_t U16() {
    if (!Has(2)) return Fail(), 0;
    uint16_t v = LoadU16(p_ + pos_);
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    if (!Has(4)) return Fail(), 0;
    uint32_t v = LoadU32(p_ + pos_);
    pos_ += 4;
    return v;
  }
  int32_t I32() { return int32_t(U32()); }
  bool Bytes(void* out, size_t n) {
    if (!Has(n)) return Fail();
    std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool Fail() {
    ok_ = false;
    return false;
  }

 private:
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A padded UTF-16 field of the save blocks: a u32 count of units, the text,
// then 0 units up to an even count (at least one, the terminator).
inline size_t PaddedText16Units(size_t length) { return (length + 2) / 2 * 2; }

// Reads a padded field up to its first 0 unit and steps past the whole
// field. False when the count does not fit in what is left or the field
// holds no 0 (a count of 0 included).
inline bool ReadPaddedText16(ByteReader& in, std::u16string& text) {
  const uint32_t units = in.U32();
  if (!in.Ok() || uint64_t(units) * 2 > in.Remaining()) return false;
  text.clear();
  bool ended = false;
  for (uint32_t i = 0; i < units; ++i) {
    const char16_t c = char16_t(in.U16());
    if (c == 0) ended = true;
    if (!ended) text.push_back(c);
  }
  return ended;
}

class ByteWriter {
 public:
  std::vector<uint8_t>& Data() { return data_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  size_t Size() const { return data_.size(); }
  void U8(uint8_t v) { data_.push_back(v); }
  void U16(uint16_t v) {
    data_.push_back(uint8_t(v));
    data_.push_back(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v));
    U16(uint16_t(v >> 16));
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data_.insert(data_.end(), b, b + n);
  }
  void Text16(const std::u16string& s, bool terminate = true) {
    for (char16_t c : s) U16(c);
    if (terminate) U16(0);
  }
  void PaddedText16(std::u16string_view s) {
    const size_t units = PaddedText16Units(s.size());
    U32(uint32_t(units));
    for (size_t i = 0; i < units; ++i) U16(i < s.size() ? s[i] : 0);
  }

 private:
  std::vector<uint8_t> data_;
};

}  // namespace tovrik
