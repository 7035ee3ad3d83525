// Text: UTF-16 in memory, CP932 (Microsoft Shift-JIS) on disk, UTF-8 for messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrik {

// Replacement for bytes that are not valid CP932.
inline constexpr char16_t kReplacementChar = u'\uFFFD';

// Decodes CP932 bytes. 0x5C stays U+005C; an invalid byte or pair becomes
// kReplacementChar and decoding goes on. Never fails.
std::u16string Cp932ToUtf16(const void* data, size_t size);
inline std::u16string Cp932ToUtf16(std::string_view s) { return Cp932ToUtf16(s.data(), s.size()); }

// Encodes to CP932; characters without a CP932 form become '?'.
std::string Utf16ToCp932(std::u16string_view s);

// UTF-16 <-> UTF-8. Unpaired surrogates and invalid UTF-8 become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);

// Lower-cases 'A'..'Z' only; every other unit stays as it is.
std::u16string AsciiLower(std::u16string_view s);
inline char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b);
bool AsciiEqualNoCase(std::string_view a, std::string_view b);

// Length of a NUL-terminated UTF-16 text that stops at max units.
size_t BoundedLength(const char16_t* s, size_t max);

}  // namespace tovrik
