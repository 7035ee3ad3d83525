// 32-bit strtol-style number reading, saturating at the 32-bit limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovrik {

// Skips leading white space, takes an optional sign, then digits of the base
// (10 or 16; base 16 accepts an optional "0x" or "0X"; base 0 picks 16 after
// "0x", 8 after a leading 0, else 10). The value saturates at INT32_MIN and
// INT32_MAX like strtol with a 32-bit long. *end receives the index after the
// last digit used (0 when there was no number).
int32_t ParseInt32(std::u16string_view s, int base = 10, size_t* end = nullptr);
int32_t ParseInt32(std::string_view s, int base = 10, size_t* end = nullptr);

// The same digits, as strtoul with a 32-bit unsigned long: saturates at
// UINT32_MAX; a minus sign negates modulo 2^32.
uint32_t ParseUInt32(std::u16string_view s, int base = 10, size_t* end = nullptr);

// Script attributes' numbers: an optional sign and digits of the base (10 or
// 16) from the very first character, stopping at the first other one; no
// blanks and no "0x" before them; no digits gives 0. They saturate as above.
int32_t ParseDigitsInt32(std::u16string_view s, int base);
uint32_t ParseDigitsUInt32(std::u16string_view s, int base);

}  // namespace tovrik
