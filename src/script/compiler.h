// The scenario compiler: `.adv` source text to the three parts of a
// compiled image (label block, offset table, command data), in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fs/file_id.h"

namespace tovrik {

struct CompiledScenario {
  std::vector<uint8_t> labels;    // the label block, as in an .adb file
  std::vector<uint32_t> offsets;  // per command, from the start of the command data
  std::vector<uint8_t> commands;  // the command data
};

// Compiles CP932 source bytes of the script named by source (its .adv
// name). Each faulty command is reported in its own error box; false when
// anything failed.
bool CompileScenario(const CFileID& source, const uint8_t* bytes, size_t size, CompiledScenario& out);

// Limits that would otherwise overflow a 16-bit field or the block walk.
inline constexpr size_t kMaxTagAttributes = 15;      // a 16th drops all of them
inline constexpr size_t kMaxMessageLength = 65535;   // units of one message
inline constexpr int32_t kMaxMessageNumber = 65535;  // messages and voices of a script
inline constexpr int32_t kMaxChoiceGroups = 65536;   // groups numbered 0 to 65535
inline constexpr int32_t kMaxChoiceOptions = 65535;  // options of one group
inline constexpr size_t kMaxBlockDepth = 256;        // LOOP, IF and SELECT nesting
inline constexpr size_t kMaxLabelName = (65535 - 6) / 2;

// The letter that starts an attribute name: Unicode's Alphabetic property,
// by a fixed table, independent of the locale. The table holds the whole
// Alphabetic runs that contain a character the CP932 decoder can produce.
bool IsScriptLetter(char16_t c);

// A path attribute of a script in source to a file identity: a leading
// backslash starts from the game folder (taken as it stands); otherwise the
// path is relative to the source's folder and sub-folder, with "." and ".."
// segments; ".adv" becomes ".adb". Never fails; the file layer refuses what
// would leave the game folder.
CFileID ResolveScriptPath(const CFileID& source, std::u16string_view value);

}  // namespace tovrik
