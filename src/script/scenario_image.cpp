/*
 * Loads compiled scripts, from a stored image or by compiling a source, and decodes the operands
 * of their commands. ParseAdbImage, ReadAdbImage and ImageFromCompiled all end in
 * ValidateScenarioImage, which checks the label block, walks each command along its layout string
 * and records where the command ends. The decoders in the second half must step over operands
 * exactly as Checker does, so a layout, its check and its decoding have to change together. When
 * data runs short the decoders stop at the end instead of reading past it.
 */
#include "script/scenario_image.h"

#include <array>
#include <cstring>
#include <new>

#include "fs/file_read.h"
#include "platform/bytes.h"
#include "script/compiler.h"
#include "script/expression.h"
#include "script/named_variables.h"
#include "script/opcodes.h"
#include "script/system_variables.h"

namespace tovrik {
namespace {

// Operand layouts, one letter per operand:
//   h u16          w u32 or i32       S terminated UTF-16 text
//   V value operand (a system variable must be a number)
//   O destination (as V)
//   F file operand: text, 16-byte key, text
//   R file reference (a system variable must be a file)
//   B blank picture: a lone u16 0, or a file operand
//   E expression     C condition: a lone u16 0, or an expression
//   K index of any system variable    N index of a file system variable
//   m mode word (u16), then $ a label text when its bit 15 is set
//   X SYSVSET: u16 index (bit 15 for a file variable), then V or R to match
//   M message: u16 length n, n text units and a terminator
//   W WINDOW: u16 flags; bit 1 S, bit 2 F, bit 3 F, bit 4 h h
//   T transition: u16 effect; not 0: h h; 6 or 7: h F
//   D fade: u16 mode; low byte 1: V w
//   P colour map: u16 kind; 1 or 3: w; 2: nine h
struct LayoutRow {
  uint16_t opcode;
  const char* layout;
};

// An empty string means a command without operands, which is not the same as having no row:
// without a row the operands are not checked at all. For example "wE" is 4 bytes followed by an
// expression.
constexpr LayoutRow kLayouts[] = {
    {op::kExitApp, ""},
    {op::kExit, ""},
    {op::kExitScript, ""},
    {op::kScriptFile, "mF$"},
    {op::kScriptVar, "mN$"},
    {op::kJump, "w"},
    {op::kIf, "wE"},
    {op::kWait, "V"},
    {op::kChoiceBegin, "hh"},
    {op::kChoice, "wSC"},
    {op::kChoiceEnd, ""},
    {op::kSelEnd, ""},

    {op::kCtrlInit, "VF"},
    {op::kCtrlEnd, "V"},
    {op::kCtrlJmp, "VwS"},
    {op::kCtrlOnCsr, "VwS"},
    {op::kCtrlText, "VSS"},
    {op::kCtrlSet, "VSV"},
    {op::kCtrlGet, "VSO"},
    {op::kCtrlEnable, "VSV"},
    {op::kCtrlActive, "VS"},
    {op::kCtrlSrcPos, "VSVV"},
    {op::kCtrlPos, "VSVV"},
    {op::kGetCtrlIndex, "VSO"},
    {op::kGetActiveCtrl, "VO"},
    {op::kCtrlFade, "VhV"},
    {op::kCtrlExec, "VV"},
    {op::kCtrlMusicTime, "VS"},
    {op::kCtrlScrlParam, "VSVVV"},
    {op::kMesLog, "F"},
    {op::kMlClear, ""},

    {op::kExp, "hE"},
    {op::kValClear, ""},
    {op::kSysVSet, "X"},
    {op::kSysVGet, "KO"},

    {op::kImgRead, "hVVVhF"},
    {op::kImgTransition, "hT"},
    {op::kScroll, "hhVVVVVh"},
    {op::kScreenFade, "D"},
    {op::kScreenShake, "hhhV"},
    {op::kScreenEffect, "hhV"},
    {op::kColorMap, "P"},

    {op::kSoundBgm + op::kSoundOpen, "R"},
    {op::kSoundBgm + op::kSoundPlay, "hVV"},
    {op::kSoundBgm + op::kSoundVolume, "VV"},
    {op::kSoundBgm + op::kSoundStop, "V"},
    {op::kSoundBgm + op::kSoundGetVolume, "O"},
    {op::kSoundVoice + op::kSoundOpen, "hR"},
    {op::kSoundVoice + op::kSoundPlay, "hVV"},
    {op::kSoundVoice + op::kSoundVolume, "VV"},
    {op::kSoundVoice + op::kSoundStop, "V"},
    {op::kSoundVoice + op::kSoundGetVolume, "O"},
    {op::kSoundEffect + op::kSoundOpen, "hR"},
    {op::kSoundEffect + op::kSoundPlay, "hhVV"},
    {op::kSoundEffect + op::kSoundVolume, "hVV"},
    {op::kSoundEffect + op::kSoundStop, "hV"},
    {op::kSoundEffect + op::kSoundGetVolume, "hO"},
    {op::kSoundSetting + op::kSoundOpen, "R"},
    {op::kSoundSetting + op::kSoundPlay, "hVV"},
    {op::kSoundSetting + op::kSoundVolume, "VV"},
    {op::kSoundSetting + op::kSoundStop, "V"},
    {op::kSoundSetting + op::kSoundGetVolume, "O"},
    {op::kSysSe, "h"},

    {op::kMovie, "hwwF"},
    {op::kMovieLoop, "ww"},
    {op::kMovieEndWait, ""},
    {op::kMovStop, ""},
    {op::kMovSetVol, "VV"},
    {op::kMovGetVol, "O"},

    {op::kWindow, "hW"},
    {op::kMessage, "hM"},
    {op::kKeyWait, "hh"},
    {op::kClear, ""},

    {op::kLoadCom, ""},
    {op::kSaveCom, ""},
    {op::kLoad, "V"},
    {op::kSave, "V"},
    {op::kQLoad, ""},
    {op::kQSave, ""},
    {op::kSvHdLoad, "VV"},
    {op::kSvHdClear, ""},
    {op::kSaveTitle, "S"},
    {op::kSaveThumb, ""},
    {op::kHaveSaveData, "VO"},
    {op::kSvCtrlInit, "VVVh"},
    {op::kSvGetNewNo, "O"},

    {op::kAlbumGetCount, "VVOO"},
    {op::kAlbumGetLineC, "VO"},
    {op::kAlbumThumbCtrl, "VVVVB"},
    {op::kAlbumCheck, "VVVO"},
    {op::kAlbumImg, "VVVVVVh"},
    {op::kFbGetCount, "VOO"},
    {op::kFbThumbCtrl, "VVVVB"},
    {op::kFbCheck, "VVO"},
    {op::kFbStart, "VVm$"},
    {op::kMusicGetCount, "OO"},
    {op::kMusicThumbCtrl, "VVVB"},
    {op::kMusicTitleCtrl, "VV"},
    {op::kMusicCheck, "VO"},
    {op::kMusicPlay, "VhhV"},

    {op::kTrpUnlock, "h"},
    {op::kTrpAlbum, "h"},
    {op::kTrpMusic, "h"},
    {op::kPadVib, "hhw"},
};

// Spreads the rows over an array indexed by opcode, once, on first use. Opcodes without a row stay
// nullptr. The index is not checked here, so an opcode in kLayouts must be below kOpcodeTableSize.
const std::array<const char*, kOpcodeTableSize>& LayoutTable() {
  static const auto table = [] {
    std::array<const char*, kOpcodeTableSize> t{};
    for (const auto& row : kLayouts) t[row.opcode] = row.layout;
    return t;
  }();
  return table;
}

const char* LayoutOf(uint16_t opcode) { return opcode < kOpcodeTableSize ? LayoutTable()[opcode] : nullptr; }

// Bounded reading for the validator.
class Checker {
 public:
  Checker(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

  // Compares with the bytes left instead of forming p_ + n, which could point beyond the buffer.
  bool Has(size_t n) const { return size_t(end_ - p_) >= n; }
  bool Skip(size_t n) {
    if (!Has(n)) return false;
    p_ += n;
    return true;
  }
  bool U16(uint16_t& v) {
    if (!Has(2)) return false;
    v = LoadU16(p_);
    p_ += 2;
    return true;
  }
  // Leaves the position alone, so the same u16 can be read again as the start of a text or as an
  // expression's size.
  bool Peek16(uint16_t& v) const {
    if (!Has(2)) return false;
    v = LoadU16(p_);
    return true;
  }
  // Fails when the data ends before a zero unit. The length given back counts units without the
  // terminator.
  bool Text(size_t* length = nullptr) {
    for (size_t n = 0;; ++n) {
      uint16_t c;
      if (!U16(c)) return false;
      if (c == 0) {
        if (length) *length = n;
        return true;
      }
    }
  }
  // A file identity that could not be saved back is refused with the image.
  bool File() {
    size_t folder, name;
    return Text(&folder) && Skip(16) && Text(&name) && folder <= kMaxFileIdUnits && name <= kMaxFileIdUnits;
  }
  // Steps over a kind word and what follows it, as ReadOperand and WriteOperand do. Kind 2 with
  // the name "ab" takes 2 + 4 + 2 = 8 bytes. A destination is checked the same way, so a literal
  // is accepted there too.
  bool Value() {
    uint16_t kind;
    if (!U16(kind)) return false;
    switch (kind) {
      case 0:
        return Skip(4);
      case 1: {
        uint16_t index;
        return U16(index) && IsNumberSystemVariable(index);
      }
      case 2:
        return Text();
      default:
        return true;  // read as 0; only the kind is passed over
    }
  }
  // The counterpart of ReadFileRefOperand: kind 0 is followed by a whole file operand, kind 1 by a
  // u16 index that must name a file variable.
  bool FileRef() {
    uint16_t kind;
    if (!U16(kind)) return false;
    switch (kind) {
      case 0:
        return File();
      case 1: {
        uint16_t index;
        return U16(index) && IsFileSystemVariable(index);
      }
      default:
        return true;  // an empty identity; only the kind is passed over
    }
  }
  bool Expression() {
    ExpressionLayout layout;
    if (!ValidateExpression(p_, size_t(end_ - p_), &layout)) return false;
    // The size reported by the expression's own validation decides how far to move on.
    return Skip(layout.size);
  }
  bool Condition() {
    uint16_t size;
    if (!Peek16(size)) return false;
    // A size of 0 stands for no condition and takes just its two bytes.
    return size == 0 ? Skip(2) : Expression();
  }
  bool Message() {
    uint16_t length;
    // The length is counted, not searched for, so a zero unit within the text does not end it.
    // With length 3 there must be 3 * 2 + 2 = 8 more bytes, the last two being the terminator.
    if (!U16(length) || !Has(2 * size_t(length) + 2)) return false;
    if (LoadU16(p_ + 2 * size_t(length)) != 0) return false;
    p_ += 2 * size_t(length) + 2;
    return true;
  }

  const uint8_t* Position() const { return p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Walks the layout letter by letter and stops at the first operand that does not fit. The mode
// word read by 'm' is kept across letters because a later '$' depends on it; the other letters
// need nothing from earlier ones.
bool CheckLayout(const char* layout, Checker& c) {
  uint16_t mode = 0;
  for (const char* s = layout; *s; ++s) {
    uint16_t v = 0;
    bool ok = true;
    switch (*s) {
      case 'h':
        ok = c.Skip(2);
        break;
      case 'w':
        ok = c.Skip(4);
        break;
      case 'S':
        ok = c.Text();
        break;
      case 'V':
      case 'O':
        ok = c.Value();
        break;
      case 'F':
        ok = c.File();
        break;
      case 'R':
        ok = c.FileRef();
        break;
      case 'B':
        // A file operand with an empty folder also starts with a zero u16, so in this place it
        // would be taken as the blank picture.
        ok = c.Peek16(v) && (v == 0 ? c.Skip(2) : c.File());
        break;
      case 'E':
        ok = c.Expression();
        break;
      case 'C':
        ok = c.Condition();
        break;
      case 'K':
        ok = c.U16(v) && IsSystemVariableIndex(v);
        break;
      case 'N':
        ok = c.U16(v) && IsFileSystemVariable(v);
        break;
      case 'm':
        ok = c.U16(mode);
        break;
      case '$':
        // Without bit 15 in the mode word there is no label text, and '$' takes no bytes.
        ok = !(mode & 0x8000) || c.Text();
        break;
      case 'X':
        // Bit 15 picks the variable's type and the other bits its index: 0x8003 is file variable 3
        // and must be followed by a file reference, while 0x0003 is number variable 3 and takes a
        // value.
        ok = c.U16(v) && ((v & 0x8000) ? IsFileSystemVariable(v & 0x7FFF) && c.FileRef()
                                       : IsNumberSystemVariable(v) && c.Value());
        break;
      case 'M':
        ok = c.Message();
        break;
      case 'W':
        // The optional parts follow in the order of their bits. Flags 0x12 mean a text and then 4
        // bytes, with no file between them.
        ok = c.U16(v) && (!(v & 0x02) || c.Text()) && (!(v & 0x04) || c.File()) &&
             (!(v & 0x08) || c.File()) && (!(v & 0x10) || c.Skip(4));
        break;
      case 'T':
        // Effects 6 and 7 take the common 4 bytes first and then 2 more and a file; effect 0 has
        // nothing after it.
        ok = c.U16(v) && (v == 0 || c.Skip(4)) && ((v != 6 && v != 7) || (c.Skip(2) && c.File()));
        break;
      case 'D':
        // Just the low byte picks the form, so 0x0101 carries the value and the 4 bytes as well.
        ok = c.U16(v) && ((v & 0xFF) != 1 || (c.Value() && c.Skip(4)));
        break;
      case 'P':
        ok = c.U16(v) && ((v == 1 || v == 3) ? c.Skip(4) : v == 2 ? c.Skip(18) : true);
        break;
      // A letter without a case refuses the command, so a new letter in kLayouts needs a case here
      // before images that use it will load.
      default:
        ok = false;
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// An entry is a u32 value, a u16 length of the whole entry and the name without a terminator; the
// name "ab" gives a length of 6 + 4 = 10. Lengths below 6 are refused, which also guarantees that
// the walk moves forward. An empty block passes.
bool ValidateLabels(const std::vector<uint8_t>& labels) {
  size_t pos = 0, size = labels.size();
  while (pos < size) {
    if (size - pos < 6) return false;
    uint16_t entry = LoadU16(labels.data() + pos + 4);
    if (entry < 6 || entry > size - pos) return false;
    pos += entry;
  }
  return true;
}

// A decoder that lacks data returns the end as its next position, so reads that follow find
// nothing left either.
const uint8_t* Fail(const uint8_t* end) { return end; }

}  // namespace

// Gives 0 when the index is outside the list or fewer than two bytes remain at its offset.
uint16_t ScenarioImage::Opcode(uint32_t index) const {
  if (index >= offsets.size() || offsets[index] > data.size() || data.size() - offsets[index] < 2) return 0;
  return LoadU16(data.data() + offsets[index]);
}

bool HasCommandLayout(uint16_t opcode) { return LayoutOf(opcode) != nullptr; }

// On failure next is left unset.
bool ValidateCommand(uint16_t opcode, const uint8_t* operands, const uint8_t* end, const uint8_t** next) {
  const char* layout = LayoutOf(opcode);
  if (!layout) {
    // Without a layout the length of the operands cannot be known, so they are taken to reach up
    // to end.
    if (next) *next = end;
    return true;
  }
  Checker c(operands, end);
  if (!CheckLayout(layout, c)) return false;
  if (next) *next = c.Position();
  return true;
}

// Checks the labels and then each command on its own from its offset; the offsets need not be
// ascending. The end of a command is where its operands stop: kJump at offset 10 ends at 10 + 2 +
// 4 = 16.
bool ValidateScenarioImage(ScenarioImage& image) {
  if (!ValidateLabels(image.labels)) return false;
  const uint8_t* base = image.data.data();
  const size_t size = image.data.size();
  std::vector<uint32_t> ends;
  try {
    ends.resize(image.offsets.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < image.offsets.size(); ++i) {
    uint32_t off = image.offsets[i];
    // The first test must come first, as size - off would wrap for an offset beyond the data.
    if (off > size || size - off < 2) return false;
    const uint8_t* next = nullptr;
    if (!ValidateCommand(LoadU16(base + off), base + off + 2, base + size, &next)) return false;
    ends[i] = uint32_t(next - base);
  }
  // Stored only after all commands have passed, so a refused image keeps its former ends.
  image.ends = std::move(ends);
  return true;
}

// The sections follow the header in the order labels, offsets, data, and each is checked against
// the bytes left before anything is copied. Unless the result is kOk, out may be partly filled.
// The image's id is not set here.
int ParseAdbImage(const uint8_t* bytes, size_t size, ScenarioImage& out) {
  if (size < kAdbHeaderSize || LoadU32(bytes) != kAdbMagic || LoadU32(bytes + 4) != kAdbVersion)
    return adb::kBadImage;
  // Held in 64 bits so that 4 * count cannot wrap: a count of 0x40000000 would give 0 in 32 bits
  // and pass the check.
  const uint64_t labels = LoadU32(bytes + 16), count = LoadU32(bytes + 20), data = LoadU32(bytes + 24);
  uint64_t pos = kAdbHeaderSize;
  if (labels > size - pos) return adb::kShortLabels;
  pos += labels;
  if (4 * count > size - pos) return adb::kShortOffsets;
  pos += 4 * count;
  if (data > size - pos) return adb::kShortData;
  try {
    const uint8_t* p = bytes + kAdbHeaderSize;
    out.labels.assign(p, p + labels);
    p += labels;
    out.offsets.resize(size_t(count));
    for (auto& o : out.offsets) {
      o = LoadU32(p);
      p += 4;
    }
    out.data.assign(p, p + data);
  } catch (const std::bad_alloc&) {
    return adb::kNoMemory;
  }
  return ValidateScenarioImage(out) ? adb::kOk : adb::kBadImage;
}

// Reads the same format as ParseAdbImage, but straight into the image's own arrays, so the file is
// never held in memory as a whole. out is replaced only on success.
int ReadAdbImage(const CFileID& id, std::unique_ptr<ScenarioImage>& out) {
  CFileRead r;
  if (!r.Open(id)) return adb::kCannotOpen;
  uint8_t header[kAdbHeaderSize];
  if (r.Read(header, sizeof header) != sizeof header || LoadU32(header) != kAdbMagic ||
      LoadU32(header + 4) != kAdbVersion)
    return adb::kBadImage;
  const uint64_t size = r.GetSize();
  const uint64_t labels = LoadU32(header + 16), count = LoadU32(header + 20), data = LoadU32(header + 24);
  // Sizes are checked against the file before anything is allocated.
  uint64_t left = size > kAdbHeaderSize ? size - kAdbHeaderSize : 0;
  if (labels > left) return adb::kShortLabels;
  left -= labels;
  if (4 * count > left) return adb::kShortOffsets;
  left -= 4 * count;
  if (data > left) return adb::kShortData;

  std::unique_ptr<ScenarioImage> image;
  // The offsets are read as raw bytes and converted with LoadU32 afterwards, like the header
  // fields.
  std::vector<uint8_t> offsets;
  try {
    image = std::make_unique<ScenarioImage>();
    image->labels.resize(size_t(labels));
    offsets.resize(size_t(4 * count));
    image->data.resize(size_t(data));
    image->offsets.resize(size_t(count));
  } catch (const std::bad_alloc&) {
    return adb::kNoMemory;
  }
  // A section can still come up short here although the size check passed, and gives the same
  // error as that check. An empty section is not read.
  if (labels && r.Read(image->labels.data(), uint32_t(labels)) != labels) return adb::kShortLabels;
  if (count && r.Read(offsets.data(), uint32_t(4 * count)) != 4 * count) return adb::kShortOffsets;
  if (data && r.Read(image->data.data(), uint32_t(data)) != data) return adb::kShortData;
  r.Close();
  for (size_t i = 0; i < image->offsets.size(); ++i) image->offsets[i] = LoadU32(offsets.data() + 4 * i);
  if (!ValidateScenarioImage(*image)) return adb::kBadImage;
  image->id = id;
  out = std::move(image);
  return adb::kOk;
}

// Turns "a.adv" into "a.adb" when c is 'b'. An empty name stays empty, and the key of id is not
// passed on.
CFileID WithLastCharacter(const CFileID& id, char16_t c) {
  std::u16string name = id.Name();
  if (!name.empty()) name.back() = c;
  return CFileID(id.Folder(), name);
}

int CompileAdvImage(const CFileID& advId, std::unique_ptr<ScenarioImage>& out) {
  std::vector<uint8_t> source;
  {
    CFileRead r;
    if (!r.Open(advId)) return adv::kCannotOpen;
    uint32_t size = r.GetSize();
    try {
      source.resize(size);
    } catch (const std::bad_alloc&) {
      return adv::kNoMemory;
    }
    // A source that cannot be read in full counts as one that cannot be opened.
    if (size && r.Read(source.data(), size) != size) return adv::kCannotOpen;
  }
  CompiledScenario compiled;
  if (!CompileScenario(advId, source.data(), source.size(), compiled)) return adv::kCompileFailed;
  // Swapping with an empty vector gives the source's memory back before the image is built;
  // clear() would keep it allocated.
  std::vector<uint8_t>().swap(source);
  return ImageFromCompiled(advId, std::move(compiled), out);
}

// Takes the compiled arrays over by moving them, so compiled is used up even when validation then
// fails. A fresh compilation goes through the same validation as a stored image, which also fills
// in ends. out changes only on success.
int ImageFromCompiled(const CFileID& advId, CompiledScenario&& compiled,
                      std::unique_ptr<ScenarioImage>& out) {
  std::unique_ptr<ScenarioImage> image;
  try {
    image = std::make_unique<ScenarioImage>();
    image->id = WithLastCharacter(advId, u'b');
  } catch (const std::bad_alloc&) {
    return adv::kNoImageMemory;
  }
  image->labels = std::move(compiled.labels);
  image->offsets = std::move(compiled.offsets);
  image->data = std::move(compiled.commands);
  if (!ValidateScenarioImage(*image)) return adv::kCompileFailed;
  out = std::move(image);
  return adv::kOk;
}

// Gives the value of the first entry with this name, or 0 when there is none, so a label whose
// value is 0 looks the same as a missing one.
uint32_t FindLabel(const ScenarioImage& image, std::u16string_view name) {
  const auto& b = image.labels;
  size_t pos = 0;
  while (pos < b.size() && b.size() - pos >= 6) {
    const uint8_t* e = b.data() + pos;
    uint16_t entry = LoadU16(e + 4);
    // The bounds are tested again, so a damaged block ends the search instead of leading it
    // outside.
    if (entry < 6 || entry > b.size() - pos) break;
    // Compares lengths in bytes first, so the loop below cannot read past the entry.
    if (size_t(entry - 6) == 2 * name.size()) {
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) same = LoadU16(e + 6 + 2 * i) == name[i];
      if (same) return LoadU32(e);
    }
    pos += entry;
  }
  return 0;
}

// --- Operand decoders --------------------------------------------------------

namespace {

// Returns the position after the terminator, or end when there is none; out then holds the units
// found so far. out may be null to pass over the text, and is appended to, not cleared.
const uint8_t* SkipText(const uint8_t* p, const uint8_t* end, std::u16string* out) {
  while (end - p >= 2) {
    uint16_t c = LoadU16(p);
    p += 2;
    if (c == 0) return p;
    if (out) out->push_back(char16_t(c));
  }
  return end;
}

}  // namespace

// The value is set to 0 first, so an unknown kind and a missing literal or index both give 0. Kind
// 0 is a literal, 1 a system variable, 2 a named variable; the kind is handed back because TimeMs
// needs it.
const uint8_t* ReadOperand(const uint8_t* p, const uint8_t* end, int32_t* value, uint16_t* kind) {
  *value = 0;
  if (kind) *kind = 0;
  if (end - p < 2) return Fail(end);
  uint16_t k = LoadU16(p);
  p += 2;
  if (kind) *kind = k;
  switch (k) {
    case 0:
      if (end - p < 4) return Fail(end);
      *value = int32_t(LoadU32(p));
      return p + 4;
    case 1:
      if (end - p < 2) return Fail(end);
      *value = g_SystemVariables.Get(LoadU16(p));
      return p + 2;
    case 2: {
      std::u16string name;
      p = SkipText(p, end, &name);
      *value = GetScenarioVariable(name);
      return p;
    }
    default:
      return p;
  }
}

// Steps over the same bytes as ReadOperand and stores value in the variable they name.
const uint8_t* WriteOperand(const uint8_t* p, const uint8_t* end, int32_t value) {
  if (end - p < 2) return Fail(end);
  uint16_t k = LoadU16(p);
  p += 2;
  switch (k) {
    case 0:
      // A literal cannot be stored into; it is passed over so that the next operand is still
      // found.
      return end - p < 4 ? Fail(end) : p + 4;
    case 1:
      if (end - p < 2) return Fail(end);
      SetSystemVariable(LoadU16(p), value, true);
      return p + 2;
    case 2: {
      std::u16string name;
      p = SkipText(p, end, &name);
      // Follows the table's store rule, so writing 0 removes a variable that is not shared.
      SetScenarioVariable(name, value);
      return p;
    }
    default:
      return p;
  }
}

const uint8_t* ReadFileOperand(const uint8_t* p, const uint8_t* end, CFileID* out) {
  std::u16string folder, name;
  p = SkipText(p, end, &folder);
  NameKey key{};
  // Without a complete key the result is an empty identity, even when the folder was read.
  if (end - p < 16) {
    *out = CFileID();
    return Fail(end);
  }
  std::memcpy(key.data(), p, 16);
  p += 16;
  p = SkipText(p, end, &name);
  *out = CFileID(folder, name, key);
  return p;
}

const uint8_t* ReadFileRefOperand(const uint8_t* p, const uint8_t* end, CFileID* out) {
  *out = CFileID();
  if (end - p < 2) return Fail(end);
  uint16_t k = LoadU16(p);
  p += 2;
  switch (k) {
    case 0:
      return ReadFileOperand(p, end, out);
    case 1:
      if (end - p < 2) return Fail(end);
      *out = g_SystemVariables.GetFile(LoadU16(p));
      return p + 2;
    default:
      return p;
  }
}

const uint8_t* ReadStringOperand(const uint8_t* p, const uint8_t* end, std::u16string* out) {
  out->clear();
  return SkipText(p, end, out);
}

// With fewer than two bytes left the position jumps to the end, so later reads give 0 instead of
// picking up a stray byte.
uint16_t OperandReader::U16() {
  if (end_ - p_ < 2) {
    p_ = end_;
    return 0;
  }
  uint16_t v = LoadU16(p_);
  p_ += 2;
  return v;
}

uint32_t OperandReader::U32() {
  if (end_ - p_ < 4) {
    p_ = end_;
    return 0;
  }
  uint32_t v = LoadU32(p_);
  p_ += 4;
  return v;
}

int32_t OperandReader::TimeMs() {
  uint16_t kind;
  int32_t v = Value(&kind);
  // A system variable's value is used as milliseconds unchanged, while literals and named
  // variables count sixtieths of a second: a literal 90 gives 1500.
  return kind == 1 ? v : SixtiethsToMs(v);
}

bool OperandReader::AtEmptyCondition() const { return end_ - p_ >= 2 && LoadU16(p_) == 0; }

// The leading u16 is the expression's size including itself, so the next operand starts at p_ +
// size. An empty condition gives 0 and takes two bytes; callers that must tell it from a result of
// 0 ask AtEmptyCondition first.
int32_t OperandReader::Evaluate() {
  if (end_ - p_ < 2) {
    p_ = end_;
    return 0;
  }
  size_t size = LoadU16(p_);
  if (size == 0) {
    p_ += 2;
    return 0;
  }
  int32_t v = EvalExpression(p_, size_t(end_ - p_));
  // The position follows the stored size and not the evaluation, and a size beyond the data is cut
  // to the end.
  p_ = size <= size_t(end_ - p_) ? p_ + size : end_;
  return v;
}

void OperandReader::SkipExpression() {
  if (end_ - p_ < 2) {
    p_ = end_;
    return;
  }
  size_t size = LoadU16(p_);
  // A size of 0 is the empty condition, which still takes the two bytes of its size word.
  if (size < 2) size = 2;
  p_ = size <= size_t(end_ - p_) ? p_ + size : end_;
}

// Multiplies in 64 bits, as n * 1000 leaves the 32-bit range from 2147484 on. The division cuts
// toward zero: 1 gives 16 and 60 gives 1000.
int32_t SixtiethsToMs(int32_t n) { return int32_t(int64_t(n) * 1000 / 60); }

}  // namespace tovrik
