/*
 * Converts text between CP932, UTF-16 and UTF-8, and compares it ignoring ASCII case. CP932
 * decoding reads a table built on first use, while encoding asks iconv for each non-ASCII unit.
 * The UTF-8 conversions are done by hand and go through a full code point, joining or splitting
 * surrogate pairs on the way. Bad input does not stop a conversion: it leaves a replacement
 * character or '?' and the loop moves on.
 */
#include "platform/text.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace tovrik {
namespace {

// CP932 decoding through a table filled once from glibc's iconv, so that the
// hot path is a plain lookup and iconv stays the single source of truth.
struct Cp932Table {
  std::array<char16_t, 256> single{};      // 0 = lead byte or invalid
  std::array<bool, 256> lead{};
  std::vector<char16_t> pairs;             // [lead][trail], 0 = invalid

  Cp932Table() : pairs(256 * 256, 0) {
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    auto convert = [&](const char* in, size_t n) -> char32_t {
      if (cd == (iconv_t)-1) return 0;
      // Returns the converter to its initial state, so a failed conversion does not affect the
      // next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char inbuf[2];
      std::memcpy(inbuf, in, n);
      char* ip = inbuf;
      size_t il = n;
      char out[8];
      char* op = out;
      size_t ol = sizeof out;
      size_t r = iconv(cd, &ip, &il, &op, &ol);
      // Accepted only when all the input was used and gave exactly one UTF-16 unit; anything else
      // is stored as 0, the mark for invalid.
      if (r == (size_t)-1 || il != 0 || op - out != 2) return 0;
      return char16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8));
    };
    for (int b = 0; b < 256; ++b) {
      bool isLead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
      lead[b] = isLead;
      if (isLead) continue;
      char c = char(b);
      if (b == 0) { single[b] = 0; continue; }
      single[b] = char16_t(convert(&c, 1));
    }
    for (int l = 0; l < 256; ++l) {
      if (!lead[l]) continue;
      // Trail bytes outside this range keep the 0 the vector was filled with, and so decode as
      // invalid.
      for (int t = 0x40; t <= 0xFC; ++t) {
        char in[2] = {char(l), char(t)};
        pairs[l * 256 + t] = char16_t(convert(in, 2));
      }
    }
    // Code page 932 keeps ASCII as it is, including the backslash and tilde.
    for (int b = 1; b < 0x80; ++b) single[b] = char16_t(b);
    if (cd != (iconv_t)-1) iconv_close(cd);
  }
};

const Cp932Table& Table() {
  // The language makes other threads wait while the first caller builds the table; after that it
  // is only read, so no lock is needed.
  static const Cp932Table table;
  return table;
}

}  // namespace

std::u16string Cp932ToUtf16(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  const Cp932Table& t = Table();
  std::u16string out;
  out.reserve(size);
  for (size_t i = 0; i < size;) {
    uint8_t b = p[i];
    if (b < 0x80) {
      out.push_back(char16_t(b));
      ++i;
    } else if (t.lead[b]) {
      // A lead byte that ends the data has no trail to look up and falls through to the
      // replacement.
      if (i + 1 < size) {
        char16_t c = t.pairs[b * 256 + p[i + 1]];
        if (c != 0) {
          out.push_back(c);
          i += 2;
          continue;
        }
      }
      out.push_back(kReplacementChar);
      // Only the lead byte is skipped, so the next one is decoded afresh: 0x81 0x20 gives U+FFFD
      // and then a space.
      ++i;
    } else {
      char16_t c = t.single[b];
      out.push_back(c != 0 ? c : kReplacementChar);
      ++i;
    }
  }
  return out;
}

std::string Utf16ToCp932(std::u16string_view s) {
  std::string out;
  iconv_t cd = iconv_open("CP932", "UTF-16LE");
  if (cd == (iconv_t)-1) return out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    if (c < 0x80) {  // keep ASCII (0x5C) byte for byte
      out.push_back(char(c));
      continue;
    }
    // Low byte first, as UTF-16LE wants. Units are converted one at a time, so a surrogate pair
    // comes out as two '?'.
    char in[2] = {char(c & 0xFF), char(c >> 8)};
    char* ip = in;
    size_t il = 2;
    char buf[8];
    char* op = buf;
    size_t ol = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || op == buf)
      out.push_back('?');
    else
      out.append(buf, size_t(op - buf));
  }
  iconv_close(cd);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Four bits go in the first byte and six in each of the others: U+3042 becomes E3 81 82.
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = uint8_t(s[i]);
    char32_t c;
    size_t extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else { out.push_back(kReplacementChar); ++i; continue; }
    // Checks that the last byte of the sequence exists before any is read: with extra 2, i + 2
    // must lie inside the text.
    bool ok = i + extra < s.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
    }
    // Only the first byte is given up, so a good character after a broken sequence survives: E3 81
    // 41 gives U+FFFD twice, then 'A'.
    if (!ok) { out.push_back(kReplacementChar); ++i; continue; }
    i += extra + 1;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      // What is left fits in 20 bits, 10 for each half: U+1F600 leaves 0xF600, which splits into
      // D83D and DE00.
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // A surrogate encoded as UTF-8 is consumed whole: ED A0 80 gives one U+FFFD.
      out.push_back(kReplacementChar);
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

std::u16string AsciiLower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = AsciiLower(c);
  return out;
}

bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Bytes of multi-byte UTF-8 characters fall outside 'A' to 'Z', so they must match exactly.
bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The bound is tested before the unit is read, so s[max] is not touched and a full buffer without
// a NUL gives max.
size_t BoundedLength(const char16_t* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

}  // namespace tovrik
