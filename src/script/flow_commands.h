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

// What shortens timed commands: the skip key has a state bit this frame,
// the reading mode skips all text, or it skips read text and the message
// window's text was read.
bool SkipRequested();

}  // namespace tovrik
