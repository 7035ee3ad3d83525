// Text files of a game (animations, layouts): read whole, decoded from code
// page 932, and the rule by which a file named inside one is found relative
// to it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fs/file_id.h"

namespace tovrik {

// ReadTextFile results.
inline constexpr int32_t kTextOk = 0;
inline constexpr int32_t kTextCannotOpen = 1;
inline constexpr int32_t kTextEmpty = 2;
inline constexpr int32_t kTextNoMemory = 3;  // also: larger than kMaxTextFileBytes
inline constexpr int32_t kTextShortRead = 4;

inline constexpr uint64_t kMaxTextFileBytes = uint64_t(64) << 20;

// Reads the whole file into out (out.c_str() ends it with a NUL).
int32_t ReadTextFile(const CFileID& id, std::string& out);

// The text up to its first NUL, decoded as code page 932 (bad bytes
// replaced), every CR removed so that lines end at LF. False only when
// memory runs out.
bool AnsiTextToWide(std::string_view text, std::u16string& out);

// The file a game text names by a relative path: the folder of `from` (its
// identity folder and the part of its name before the last backslash), then
// each backslash-separated component of path: ".." drops the last component,
// "." is dropped, anything else is appended; the last component is the file
// name. Only the path layer opens the result, so a name that would leave the
// game folder ("../x", "a/b") names no file.
CFileID ResolveRelativePath(const CFileID& from, std::u16string_view path);

// Calls f on every line of a text, without its LF; the last line needs none.
template <typename F>
void ForEachTextLine(std::u16string_view text, F f) {
  while (!text.empty()) {
    const size_t end = std::min(text.find(u'\n'), text.size());
    f(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

inline bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The run of digits at the front of s (none: 0), saturating at 32 bits; s
// moves past it.
uint32_t TakeDigits(std::u16string_view& s);
// n numbers: the first at the front of s, each next one after the run of
// other characters that follows (a minus sign is one of them); missing
// numbers are 0.
void TakeNumbers(std::u16string_view s, uint32_t* out, size_t n);

}  // namespace tovrik
