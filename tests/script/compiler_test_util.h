// Helpers for the compiler tests: compiling UTF-8 snippets, and building
// the expected command bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_id.h"
#include "platform/text.h"
#include "script/compiler.h"
#include "script/expression.h"
#include "support/adv_source.h"
#include "support/box_capture.h"

namespace tovrik::test {

struct Compiled {
  bool ok = false;
  CompiledScenario image;
  std::vector<std::string> boxes;
};

// Compiles UTF-8 source as the script adv\a.adv, capturing its boxes.
inline Compiled CompileAdv(std::string_view utf8, const CFileID& source = CFileID(u"adv", u"a.adv")) {
  Compiled c;
  BoxCapture boxes;
  const std::string bytes = AdvBytes(utf8);
  c.ok = CompileScenario(source, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c.image);
  c.boxes = boxes.Texts();
  return c;
}

// Little-endian expected bytes. H takes hex digits in byte order, blanks
// ignored ("0106 0100" is the u16 0x0601 then 0x0001).
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& H(std::string_view hex) {
    int hi = -1;
    for (char c : hex) {
      int v = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : -1;
      if (v < 0) continue;
      if (hi < 0)
        hi = v;
      else
        b.push_back(uint8_t(hi * 16 + v)), hi = -1;
    }
    return *this;
  }
  Bytes& U16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Bytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Bytes& T(std::u16string_view s, bool nul = true) {
    for (char16_t c : s) U16(c);
    if (nul) U16(0);
    return *this;
  }
  Bytes& T8(std::string_view utf8, bool nul = true) { return T(Utf8ToUtf16(utf8), nul); }
  // A file operand.
  Bytes& File(std::u16string_view folder, std::u16string_view name) {
    T(folder);
    NameKey k = MakeNameKey(name);
    b.insert(b.end(), k.begin(), k.end());
    return T(name);
  }
  Bytes& NoFile() { return U16(0).H("00000000 00000000 00000000 00000000").U16(0); }
  // Value operands: integer, system variable, named variable.
  Bytes& V(int32_t v) { return U16(0).U32(uint32_t(v)); }
  Bytes& VS(int index) { return U16(1).U16(uint32_t(index)); }
  Bytes& VN(std::u16string_view name) { return U16(2).T(name); }
  Bytes& Expr(std::u16string_view text) {
    CompiledExpression e = CompileExpressionText(text);
    b.insert(b.end(), e.stored.begin(), e.stored.end());
    return *this;
  }
  Bytes& Cat(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
};

inline std::string Hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i && i % 2 == 0) s += ' ';
    s += d[v[i] >> 4];
    s += d[v[i] & 15];
  }
  return s;
}

// One command's bytes of an image.
inline std::vector<uint8_t> CommandBytes(const CompiledScenario& img, size_t i) {
  const size_t end = i + 1 < img.offsets.size() ? img.offsets[i + 1] : img.commands.size();
  return std::vector<uint8_t>(img.commands.begin() + img.offsets[i], img.commands.begin() + long(end));
}

}  // namespace tovrik::test
