// Builds compiled script images (.adb bytes) by hand for tests: labels,
// commands with their operands, and the header. Operands are appended to
// the last command started.
//
//   AdbBuilder b;
//   b.Label(u"top");                    // at the next command
//   b.Command(0x0009).Number(60);       // WAIT TIME=60
//   b.Command(0x0007).U32(0);           // JUMP to command 0
//   dir.Write("system/a.adb", b.Build());
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::test {

class AdbBuilder {
 public:
  // Starts a command with its opcode; returns its index.
  uint32_t Begin(uint16_t opcode);
  AdbBuilder& Command(uint16_t opcode) {
    Begin(opcode);
    return *this;
  }
  uint32_t CommandCount() const { return uint32_t(offsets_.size()); }

  // A label at a command index (by default the next command).
  AdbBuilder& Label(std::u16string_view name, uint32_t index);
  AdbBuilder& Label(std::u16string_view name) { return Label(name, CommandCount()); }

  // Raw operand pieces.
  AdbBuilder& U16(uint16_t v);
  AdbBuilder& U32(uint32_t v);
  AdbBuilder& I32(int32_t v) { return U32(uint32_t(v)); }
  AdbBuilder& Raw(const std::vector<uint8_t>& bytes);
  AdbBuilder& Text(std::u16string_view s);  // terminated UTF-16

  // Value operands (also destinations).
  AdbBuilder& Number(int32_t v) { return U16(0).I32(v); }
  AdbBuilder& SysVar(uint16_t index) { return U16(1).U16(index); }
  AdbBuilder& Var(std::u16string_view name) { return U16(2).Text(name); }
  // A file operand with the name's key.
  AdbBuilder& File(std::u16string_view folder, std::u16string_view name);
  // File references.
  AdbBuilder& FileRef(std::u16string_view folder, std::u16string_view name) {
    return U16(0).File(folder, name);
  }
  AdbBuilder& FileRefVar(uint16_t index) { return U16(1).U16(index); }

  // The label block, offset table and command data.
  std::vector<uint8_t> LabelBlock() const;
  const std::vector<uint32_t>& Offsets() const { return offsets_; }
  const std::vector<uint8_t>& Data() const { return data_; }

  // The whole .adb file.
  std::vector<uint8_t> Build() const;

  uint32_t magic = 0x4144424E;  // "NBDA"
  uint32_t version = 0x00010000;

 private:
  struct LabelEntry {
    std::u16string name;
    uint32_t index;
  };
  std::vector<LabelEntry> labels_;
  std::vector<uint32_t> offsets_;
  std::vector<uint8_t> data_;
};

// Little-endian helpers for patching built images.
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v);

}  // namespace tovrik::test
