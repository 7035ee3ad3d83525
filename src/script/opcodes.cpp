/*
 * Keeps one atomic handler slot per opcode, so a lookup takes no lock, and batch registration
 * passes through RegisterOpcodeHandler, which leaves out rows beyond the table.
 */
#include "script/opcodes.h"

#include <array>
#include <atomic>

#include "script/flow_commands.h"

namespace tovrik {
namespace {

struct HandlerTable {
  std::array<std::atomic<OpcodeHandler>, kOpcodeTableSize> slots{};
  HandlerTable() { Fill(); }
  void Fill() {
    for (auto& s : slots) s.store(nullptr, std::memory_order_relaxed);
    // These rows are stored without a range check, so the opcodes in FlowCommandHandlers must lie
    // below kOpcodeTableSize.
    for (const auto& h : FlowCommandHandlers()) slots[h.opcode].store(h.handler, std::memory_order_relaxed);
  }
};

HandlerTable& Table() {
  // Built on first use, so a registration during static initialisation already finds the built-in
  // rows in place.
  static HandlerTable table;
  return table;
}

}  // namespace

bool RegisterOpcodeHandler(uint16_t opcode, OpcodeHandler handler) {
  if (opcode >= kOpcodeTableSize) return false;
  Table().slots[opcode].store(handler, std::memory_order_release);
  return true;
}

void RegisterOpcodeHandlers(std::span<const OpcodeRow> rows) {
  for (const OpcodeRow& r : rows) RegisterOpcodeHandler(r.opcode, r.handler);
}

void UnregisterOpcodeHandlers(std::span<const OpcodeRow> rows) {
  for (const OpcodeRow& r : rows) RegisterOpcodeHandler(r.opcode, nullptr);
}

OpcodeHandler FindOpcodeHandler(uint16_t opcode) {
  if (opcode >= kOpcodeTableSize) return nullptr;
  return Table().slots[opcode].load(std::memory_order_acquire);
}

void ResetOpcodeHandlers() { Table().Fill(); }

}  // namespace tovrik
