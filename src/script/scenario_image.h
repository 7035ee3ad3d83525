// A compiled script in memory, the reading of .adb files, and the decoding
// of command operands.
//
// The .adb file (little-endian): "NBDA", u32 version 0x00010000, 8 unread
// bytes, u32 label-block size L, u32 command count N, u32 command-data size
// D, 20 unread bytes; then the label block (entries of u32 command index,
// u16 entry size 6 + 2 * name length, the UTF-16 name without terminator),
// N u32 command offsets from the start of the command data, and the D bytes
// of command data (each command its u16 opcode and operands, packed).
//
// Every image is validated once when it is loaded: every offset, every
// command's operands (against its opcode's layout), every label entry,
// string and expression, and every system-variable index lie inside the
// image and are of the kind the opcode needs. Handlers can then trust it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_id.h"

namespace tovrik {

inline constexpr uint32_t kAdbMagic = 0x4144424E;  // "NBDA"
inline constexpr uint32_t kAdbVersion = 0x00010000;
inline constexpr size_t kAdbHeaderSize = 48;
// The position of a script with no commands.
inline constexpr uint32_t kNoCommand = 0xFFFFFFFF;

struct ScenarioImage {
  CFileID id;                     // folder, the .adb name and its key
  std::vector<uint8_t> labels;    // the label block
  std::vector<uint32_t> offsets;  // per command, from the start of data
  std::vector<uint8_t> data;      // the command data
  // Per command, the end of its operands within data; set by validation.
  // For opcodes without a layout (unknown ones, the generic record) it is
  // the end of the data.
  std::vector<uint32_t> ends;

  uint32_t Count() const { return uint32_t(offsets.size()); }
  uint16_t Opcode(uint32_t index) const;
};

// Result codes of ReadAdbImage.
namespace adb {
inline constexpr int kOk = 0;
inline constexpr int kCannotOpen = 1;
inline constexpr int kBadImage = 2;  // header short, magic or version wrong, or validation failed
inline constexpr int kNoMemory = 4;
inline constexpr int kShortLabels = 5;
inline constexpr int kShortOffsets = 6;
inline constexpr int kShortData = 7;
}  // namespace adb

// Result codes of CompileAdvImage.
namespace adv {
inline constexpr int kOk = 0;
inline constexpr int kCannotOpen = 1;  // also a file that cannot be read whole
inline constexpr int kNoMemory = 2;
inline constexpr int kCompileFailed = 3;
inline constexpr int kNoImageMemory = 4;
}  // namespace adv

// Checks the label block and every command, and fills image.ends. False
// when anything lies outside the image or does not fit its opcode.
bool ValidateScenarioImage(ScenarioImage& image);

// Checks the operands of one command of the given opcode that start at
// operands, with at most end - operands bytes readable. On success *next
// (when given) receives the end of the operands. Opcodes without a layout
// pass with *next = end.
bool ValidateCommand(uint16_t opcode, const uint8_t* operands, const uint8_t* end, const uint8_t** next);
// True for the opcodes whose operand layout is known.
bool HasCommandLayout(uint16_t opcode);

// The image in the bytes of an .adb file; the identity is left alone.
int ParseAdbImage(const uint8_t* bytes, size_t size, ScenarioImage& out);
// Reads and validates an .adb file through the file reader; out receives
// the image (with id) only on success.
int ReadAdbImage(const CFileID& id, std::unique_ptr<ScenarioImage>& out);
// Compiles the .adv file named by advId; the image takes the .adb name
// (last character "b") and its key. Validated like a read image.
int CompileAdvImage(const CFileID& advId, std::unique_ptr<ScenarioImage>& out);

struct CompiledScenario;
// The image from a compilation of the .adv named by advId: the .adb name
// and its key, then validated (a bad image is kCompileFailed).
int ImageFromCompiled(const CFileID& advId, CompiledScenario&& compiled, std::unique_ptr<ScenarioImage>& out);

// The name with its last character replaced (".adb" <-> ".adv"), key
// recomputed. An empty name stays empty.
CFileID WithLastCharacter(const CFileID& id, char16_t c);

// The command index of the first label of that exact name, or 0.
uint32_t FindLabel(const ScenarioImage& image, std::u16string_view name);

// Operand decoders. Each reads from p with at most end - p bytes and
// returns the position after the operand; on data that does not hold the
// operand (never the case in a validated image) they yield zeros and end.
//
// Value operand: u16 kind; 0: i32 number; 1: u16 system-variable index
// (its value); 2: a terminated UTF-16 name (the named variable, 0 when
// absent). Any other kind reads 0 and passes over the kind only.
const uint8_t* ReadOperand(const uint8_t* p, const uint8_t* end, int32_t* value, uint16_t* kind = nullptr);
// A destination: kind 1 sets the system variable with apply, kind 2 stores
// the named variable (0 deletes a story variable); others store nothing.
const uint8_t* WriteOperand(const uint8_t* p, const uint8_t* end, int32_t value);
// File operand: terminated folder, 16-byte key (taken as it stands),
// terminated name.
const uint8_t* ReadFileOperand(const uint8_t* p, const uint8_t* end, CFileID* out);
// File reference: u16 kind; 0: a file operand; 1: u16 index of a file
// system variable (a copy of its identity). Any other kind gives an empty
// identity and passes over the kind only.
const uint8_t* ReadFileRefOperand(const uint8_t* p, const uint8_t* end, CFileID* out);
// A terminated UTF-16 string (copied: the data is not aligned).
const uint8_t* ReadStringOperand(const uint8_t* p, const uint8_t* end, std::u16string* out);

// A cursor over one command's operands, for handlers.
class OperandReader {
 public:
  OperandReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return int32_t(U32()); }
  int32_t Value(uint16_t* kind = nullptr) {
    int32_t v;
    p_ = ReadOperand(p_, end_, &v, kind);
    return v;
  }
  // A time operand in milliseconds: a system variable as it stands, a
  // number or named variable as sixtieths of a second.
  int32_t TimeMs();
  void Store(int32_t value) { p_ = WriteOperand(p_, end_, value); }
  CFileID File() {
    CFileID id;
    p_ = ReadFileOperand(p_, end_, &id);
    return id;
  }
  CFileID FileRef() {
    CFileID id;
    p_ = ReadFileRefOperand(p_, end_, &id);
    return id;
  }
  std::u16string String() {
    std::u16string s;
    p_ = ReadStringOperand(p_, end_, &s);
    return s;
  }
  // The stored expression at the cursor (its first u16 is its size); a
  // size word of 0 (no condition) yields size 2 and evaluates to nothing.
  // Evaluate runs it; the cursor moves past it.
  int32_t Evaluate();
  // True when the expression at the cursor is a lone 0 size word.
  bool AtEmptyCondition() const;
  void SkipExpression();

  const uint8_t* Position() const { return p_; }
  const uint8_t* End() const { return end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// n * 1000 / 60 in 64 bits, truncated toward zero.
int32_t SixtiethsToMs(int32_t n);

}  // namespace tovrik
