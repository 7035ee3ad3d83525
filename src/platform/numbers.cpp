/*
 * Reads 32-bit integers from narrow or UTF-16 text. One template scans the sign and digits into a
 * 64-bit magnitude; the signed and unsigned readers then apply the sign and saturate, and the
 * public functions choose between lenient and digits-only scanning.
 */
#include "platform/numbers.h"

#include <limits>

namespace tovrik {
namespace {

template <typename Ch>
bool IsSpace(Ch c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

template <typename Ch>
int DigitValue(Ch c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'z') return int(c - 'a') + 10;
  if (c >= 'A' && c <= 'Z') return int(c - 'A') + 10;
  // Above any base used here, so it ends the digit loop.
  return 99;
}

// Parses into a magnitude capped just above UINT32_MAX; reports sign and end.
// With digitsOnly, neither blanks nor a base prefix come before the digits.
template <typename Ch>
bool ParseMagnitude(std::basic_string_view<Ch> s, int base, uint64_t& mag, bool& neg, size_t& end,
                    bool digitsOnly = false) {
  size_t i = 0;
  while (!digitsOnly && i < s.size() && IsSpace(s[i])) ++i;
  neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  // The prefix counts only with a hex digit after it: "0x1F" skips two characters, while "0xg"
  // reads as 0 with end at 1.
  auto hasHexPrefix = [&](size_t k) {
    return k + 1 < s.size() && s[k] == '0' && (s[k + 1] == 'x' || s[k + 1] == 'X') &&
           k + 2 < s.size() && DigitValue(s[k + 2]) < 16;
  };
  if (base == 0) {
    if (hasHexPrefix(i)) { base = 16; i += 2; }
    else if (i < s.size() && s[i] == '0') base = 8;
    else base = 10;
  } else if (base == 16 && !digitsOnly && hasHexPrefix(i)) {
    i += 2;
  }
  size_t start = i;
  mag = 0;
  // Capping at 2^32 keeps the next multiplication from overflowing, yet still exceeds both 32-bit
  // limits. The scan goes on, so end passes all the digits.
  const uint64_t cap = uint64_t(std::numeric_limits<uint32_t>::max()) + 1;
  while (i < s.size()) {
    int d = DigitValue(s[i]);
    if (d >= base) break;
    mag = mag * uint64_t(base) + uint64_t(d);
    if (mag > cap) mag = cap;
    ++i;
  }
  if (i == start) {
    // Blanks or a sign already passed do not count: " -" also gives 0.
    end = 0;
    mag = 0;
    return false;
  }
  end = i;
  return true;
}

template <typename Ch>
int32_t ParseSigned(std::basic_string_view<Ch> s, int base, size_t* end, bool digitsOnly = false) {
  uint64_t mag;
  bool neg;
  size_t e;
  bool ok = ParseMagnitude(s, base, mag, neg, e, digitsOnly);
  if (end) *end = e;
  if (!ok) return 0;
  if (neg) {
    // 2^31 itself is exactly INT32_MIN, so it needs no separate case.
    if (mag >= uint64_t(1) << 31) return std::numeric_limits<int32_t>::min();
    return int32_t(-int64_t(mag));
  }
  if (mag > uint64_t(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(mag);
}

uint32_t ParseUnsigned(std::u16string_view s, int base, size_t* end, bool digitsOnly) {
  uint64_t mag;
  bool neg;
  size_t e;
  bool ok = ParseMagnitude(s, base, mag, neg, e, digitsOnly);
  if (end) *end = e;
  if (!ok) return 0;
  // Tested before the sign: "-1" gives 4294967295 by wrapping, and "-4294967296" gives the same by
  // saturating.
  if (mag > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  uint32_t v = uint32_t(mag);
  return neg ? uint32_t(0u - v) : v;
}

}  // namespace

int32_t ParseInt32(std::u16string_view s, int base, size_t* end) { return ParseSigned(s, base, end); }
int32_t ParseInt32(std::string_view s, int base, size_t* end) { return ParseSigned(s, base, end); }
uint32_t ParseUInt32(std::u16string_view s, int base, size_t* end) { return ParseUnsigned(s, base, end, false); }

int32_t ParseDigitsInt32(std::u16string_view s, int base) { return ParseSigned(s, base, nullptr, true); }
uint32_t ParseDigitsUInt32(std::u16string_view s, int base) { return ParseUnsigned(s, base, nullptr, true); }

}  // namespace tovrik
