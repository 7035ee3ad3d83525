// Arbitrary choice save blocks. A block is refused or parsed into a record
// within the capacity (at most 65,535); written back, the record parses to
// the same record.
#include <cstdint>

#include "platform/bytes.h"
#include "screens/select_layer.h"

using namespace tovrik;

namespace {
// Parses the input, checks the ranges of the record, then lays it out as a block again with Write
// and parses that too. A failed Check traps, so the fuzzer stops on the input at hand.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> Write(const SelectRecord& r) {
  ByteWriter out;
  out.U32(0);
  out.U32(uint32_t(r.capacity));
  out.U32(uint32_t(r.selectPoint));
  out.Bytes(r.scriptKey.data(), r.scriptKey.size());
  out.U32(uint32_t(r.choices.size()));
  for (const auto& c : r.choices) {
    // Room for the text and at least one 0, rounded to an even count: 3 characters take 4 units, 4
    // take 6, an empty text takes 2.
    const size_t m = (c.text.size() + 2) / 2 * 2;
    out.U32(uint32_t(m));
    for (size_t i = 0; i < m; ++i) out.U16(i < c.text.size() ? c.text[i] : 0);
    out.U32(c.value);
  }
  for (int32_t v : {r.state, r.timeout, r.waited, int32_t(r.key), r.fadeDuration, r.fadeElapsed, r.hidden, r.depth})
    out.U32(uint32_t(v));
  StoreU32(out.Data().data(), uint32_t(out.Size() - 4));
  return out.Data();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SelectRecord r;
  const bool ok = ParseSelectBlock(data, size, r);
  // CheckBlock also accepts a block whose leading size is 0, which the parser refuses.
  Check(CSelectLayer::CheckBlock(data, size) == (ok || (size >= 4 && LoadU32(data) == 0)));
  if (!ok) return 0;
  Check(r.capacity >= 0 && r.capacity <= CSelectLayer::kMaxCapacity);
  Check(r.choices.size() <= size_t(r.capacity) && r.state >= 0 && r.state <= 7);
  const std::vector<uint8_t> again = Write(r);
  SelectRecord s;
  Check(ParseSelectBlock(again.data(), again.size(), s));
  // Two written forms are compared, which covers every field Write stores.
  Check(Write(s) == again);
  return 0;
}
