// The flow and variable commands: ending, calling and jumping, conditions,
// timed waits, choices, expressions and system variables.
#pragma once

#include <cstdint>
#include <span>

#include "script/opcodes.h"

namespace tovrik {

struct BuiltInHandler {
  uint16_t opcode;
  OpcodeHandler handler;
};

// The handlers the opcode table starts with.
std::span<const BuiltInHandler> FlowCommandHandlers();

}  // namespace tovrik
