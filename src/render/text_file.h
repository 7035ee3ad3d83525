// Text files of a game (animations, layouts): read whole, decoded from code
// page 932, and the rule by which a file named inside one is found relative
// to it.
#pragma once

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

}  // namespace tovrik
