// The framing of both save images: the system data with its six blocks,
// the game save's header, the slot header and the layer snapshot's entry
// table. Whatever is accepted must come back the same when written again.
#include <cstdint>
#include <vector>

#include "fake_gallery.h"
#include "platform/bytes.h"
#include "save/save_format.h"
#include "script/named_variables.h"
#include "script/read_marks.h"
#include "script/system_variables.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

test::FakeGallery g_Cg(std::vector<uint32_t>(3, 0));

bool SameHeader(const SlotHeaderContent& a, const SlotHeaderContent& b) {
  return a.time.year == b.time.year && a.time.month == b.time.month && a.time.second == b.time.second &&
         a.title == b.title && a.name == b.name && a.text == b.text && a.thumbWidth == b.thumbWidth &&
         a.thumbHeight == b.thumbHeight && a.thumbnail == b.thumbnail && a.playTime == b.playTime;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    InitSystemVariables();
    InitScenarioVariables();
    SetGalleryBitsSource(0, &g_Cg);
    return true;
  }();
  (void)ready;

  // The system data: accepted, it is written back and accepted again.
  int32_t newest = -1;
  if (ApplySystemData(data, size, newest) == 0) {
    const std::vector<uint8_t> again = BuildSystemData(newest);
    int32_t back = 0;
    Check(ApplySystemData(again.data(), again.size(), back) == 0 && back == newest);
    Check(BuildSystemData(newest) == again);
  }

  // A game save's header against the input's own size, then its slot header.
  GameSaveHeader h;
  if (ParseGameSaveHeader(data, size, h, size)) {
    Check(kSaveHeaderBytes + uint64_t(h.slotHeaderSize) + h.BodySize() <= size);
    SlotHeaderContent c;
    if (ParseSlotHeader(data + kSaveHeaderBytes, size_t(h.slotHeaderSize), c)) {
      std::vector<uint8_t> out;
      WriteSlotHeader(out, c);
      Check(out.size() == SlotHeaderSize(c.thumbWidth, c.thumbHeight, c.title.size(), c.name.size(), c.text.size()));
      SlotHeaderContent back;
      Check(ParseSlotHeader(out.data(), out.size(), back) && SameHeader(back, c));
    }
  }

  // The input as a layer snapshot for an empty stack: only the framing.
  CheckLayerSnapshot(data, size);
  ClearReadMarks();
  return 0;
}
