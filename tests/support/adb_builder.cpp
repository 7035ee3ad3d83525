/*
 * Assembles a script image in memory for tests. Begin notes where a command starts in the data,
 * the operand calls append behind it, and Build joins header, labels, offset table and data. All
 * numbers are written low byte first, whatever the host's byte order. Nothing checks that operands
 * suit their opcode, so tests can also build malformed scripts.
 */
#include "support/adb_builder.h"

#include "fs/file_id.h"

namespace tovrik::test {
namespace {

void Append16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

void Append32(std::vector<uint8_t>& b, uint32_t v) {
  Append16(b, uint16_t(v));
  Append16(b, uint16_t(v >> 16));
}

}  // namespace

uint32_t AdbBuilder::Begin(uint16_t opcode) {
  offsets_.push_back(uint32_t(data_.size()));
  Append16(data_, opcode);
  return uint32_t(offsets_.size() - 1);
}

AdbBuilder& AdbBuilder::Label(std::u16string_view name, uint32_t index) {
  labels_.push_back({std::u16string(name), index});
  return *this;
}

AdbBuilder& AdbBuilder::U16(uint16_t v) {
  Append16(data_, v);
  return *this;
}

AdbBuilder& AdbBuilder::U32(uint32_t v) {
  Append32(data_, v);
  return *this;
}

AdbBuilder& AdbBuilder::Raw(const std::vector<uint8_t>& bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

AdbBuilder& AdbBuilder::Text(std::u16string_view s) {
  for (char16_t c : s) Append16(data_, c);
  Append16(data_, 0);
  return *this;
}

// The key made from the name sits between the two terminated strings, with no length before it.
AdbBuilder& AdbBuilder::File(std::u16string_view folder, std::u16string_view name) {
  Text(folder);
  const NameKey key = MakeNameKey(name);
  data_.insert(data_.end(), key.begin(), key.end());
  return Text(name);
}

std::vector<uint8_t> AdbBuilder::LabelBlock() const {
  std::vector<uint8_t> b;
  for (const auto& l : labels_) {
    Append32(b, l.index);
    // The length covers the whole entry: 4 bytes of index, 2 of length and the name without a
    // terminator, so "top" gives 12.
    Append16(b, uint16_t(6 + 2 * l.name.size()));
    for (char16_t c : l.name) Append16(b, c);
  }
  return b;
}

std::vector<uint8_t> AdbBuilder::Build() const {
  const std::vector<uint8_t> labels = LabelBlock();
  std::vector<uint8_t> out;
  Append32(out, magic);
  Append32(out, version);
  out.resize(16, 0);
  Append32(out, uint32_t(labels.size()));
  Append32(out, uint32_t(offsets_.size()));
  Append32(out, uint32_t(data_.size()));
  // The three sizes end at byte 28; zeros fill the header up to 48, where the labels begin.
  out.resize(48, 0);
  out.insert(out.end(), labels.begin(), labels.end());
  // Offsets count from the start of the command data, not of the file.
  for (uint32_t o : offsets_) Append32(out, o);
  out.insert(out.end(), data_.begin(), data_.end());
  return out;
}

// Patches in place; at() throws past the end instead of growing the image.
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
}

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  PutU16(b, at, uint16_t(v));
  PutU16(b, at + 2, uint16_t(v >> 16));
}

}  // namespace tovrik::test
