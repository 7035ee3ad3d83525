// The scenario compiler: `.adv` source text to the three parts of a
// compiled image (label block, offset table, command data), in memory.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace tovrik
