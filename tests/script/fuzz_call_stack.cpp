// The script machine's block of a game save: RestoreScenarioSnapshot with
// the identities' Deserialize on arbitrary bytes. A block it takes writes
// back to exactly its size, every frame's identity can be saved again, and
// what was written restores to the same bytes; a refused block changes
// nothing.
#include <cstdint>
#include <vector>

#include "platform/bytes.h"
#include "script/game_context.h"
#include "script/scenario_vm.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> Write(const CScenarioVM& vm) {
  ByteWriter w;
  const size_t n = vm.WriteScenarioSnapshot(w);
  Check(n == w.Size() && n == vm.GetScenarioSnapshotSize());
  return w.Data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CScenarioVM* vm = new CScenarioVM;
  vm->Reset();
  g_GameContext.timedKey = 0;
  g_GameContext.countdown = 0;
  const std::vector<uint8_t> before = Write(*vm);
  const std::vector<uint8_t> block(data, data + size);  // exactly sized
  if (!vm->RestoreScenarioSnapshot(block.data(), block.size())) {
    Check(Write(*vm) == before);
    return 0;
  }
  Check(vm->Depth() >= 0 && vm->Depth() <= kMaxCallDepth);
  for (int i = 0; i < vm->Depth(); ++i) Check(vm->Frame(i).id.Serializable());
  const std::vector<uint8_t> first = Write(*vm);
  vm->Reset();
  Check(vm->RestoreScenarioSnapshot(first.data(), first.size()));
  Check(Write(*vm) == first);
  return 0;
}
