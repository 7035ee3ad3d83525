// The save-block readers of system variables, named variables and read
// marks. Any block they accept must write back to a block that reads back
// to the same bytes; state built from the input must round-trip exactly.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "script/named_variables.h"
#include "script/read_marks.h"
#include "script/system_variables.h"

using namespace tovrik;

namespace {

using Bytes = std::vector<uint8_t>;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Block {
  bool (*restore)(const uint8_t*, size_t);
  size_t (*write)(ByteWriter&);
  size_t (*size)();
};

bool RestoreConfig(const uint8_t* d, size_t n) {
  return RestoreSystemVariables(d, n, SaveClass::kSystemData);
}
bool RestoreSlot(const uint8_t* d, size_t n) { return RestoreSystemVariables(d, n, SaveClass::kGameSave); }

const Block kBlocks[] = {
    {RestoreConfig, WriteConfigSystemVariables, GetConfigSystemVariablesSize},
    {RestoreSlot, WriteSlotSystemVariables, GetSlotSystemVariablesSize},
    {RestoreSharedVariables, WriteSharedVariables, GetSharedVariablesSize},
    {RestoreLocalVariables, WriteLocalVariables, GetLocalVariablesSize},
    {RestoreReadMarks, WriteReadMarks, GetReadMarksSize},
};

Bytes Write(const Block& b) {
  ByteWriter w;
  size_t n = b.write(w);
  Check(n == w.Size() && n == b.size());
  return w.Data();
}

void Reset() {
  InitSystemVariables();
  InitScenarioVariables();
  ClearReadMarks();
}

// Restoring what was written gives the same bytes again.
void CheckRoundTrip(const Block& b) {
  Bytes first = Write(b);
  Check(b.restore(first.data(), first.size()));
  Check(Write(b) == first);
}

// Builds state from the input: variables, shared variables, read marks and
// system-variable values.
void Build(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint8_t op = data[i] % 5, a = data[i + 1];
    const uint16_t v = uint16_t(data[i + 2] | (data[i + 3] << 8));
    std::u16string name(1 + a % 3, char16_t(u'a' + a % 7));
    ScriptKey key{};
    key[0] = a % 4;
    switch (op) {
      case 0:
        SetScenarioVariable(name, int16_t(v));
        break;
      case 1:
        DeclareSharedVariable(v & 1, name, int16_t(v));
        break;
      case 2:
        TestAndMarkMessageRead(FindScriptReadMarks(key), v % 300);
        break;
      case 3:
        MarkChoiceTaken(FindScriptReadMarks(key), v % 70, a);
        break;
      default: {
        static const int kSaved[] = {8, 10, 21, 30, 45, 47, 48, 59, 82, 83};
        SetSystemVariable(kSaved[a % 10], int32_t(int16_t(v)) * 1000, true);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 6;
  ++data;
  --size;
  Reset();
  if (mode < 5) {
    const Block& b = kBlocks[mode];
    Bytes before = Write(b);
    Bytes block(data, data + size);  // exactly sized
    if (b.restore(block.data(), block.size()))
      CheckRoundTrip(b);
    else
      Check(Write(b) == before);
  } else {
    size_t half = size / 2;
    Build(data, half);
    std::vector<Bytes> written;
    for (const auto& b : kBlocks) written.push_back(Write(b));
    // As at start-up: defaults, shared variables declared but at 0, no marks.
    InitSystemVariables();
    ClearLocalVariables();
    for (auto& v : g_ScenarioVariables.entries) v->value = 0;
    ClearReadMarks();
    for (size_t k = 0; k < std::size(kBlocks); ++k) {
      Check(kBlocks[k].restore(written[k].data(), written[k].size()));
      Check(Write(kBlocks[k]) == written[k]);
    }
    // Then the same blocks with bytes changed or cut.
    for (size_t k = 0; k < std::size(kBlocks); ++k) {
      Bytes b = written[k];
      for (size_t i = half; i + 1 < size && !b.empty(); i += 2) b[data[i] % b.size()] = data[i + 1];
      if (size > half && (data[half] & 1)) b.resize(b.size() / 2);
      if (kBlocks[k].restore(b.data(), b.size())) CheckRoundTrip(kBlocks[k]);
    }
  }
  FreeScenarioVariables();
  ClearReadMarks();
  FreeSystemVariables();
  return 0;
}
