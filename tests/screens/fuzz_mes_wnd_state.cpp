// Arbitrary message-window save blocks. A block is refused or parsed into a
// record whose parts lie within it: the name ends inside its field, the
// state is 0 to 7, and the text box's block (checked by the box's own
// reader) is the rest of it.
#include <cstdint>

#include "platform/bytes.h"
#include "screens/mes_wnd_layer.h"
#include "script/system_variables.h"

using namespace tovrik;

namespace {
void Check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (InitSystemVariables(), true);
  (void)ready;
  MesWndRecord r;
  const bool ok = ParseMesWndBlock(data, size, r);
  Check(CMesWndLayer::CheckBlock(data, size) == (ok || (size >= 4 && LoadU32(data) == 0)));
  if (!ok) return 0;
  const size_t total = size_t(LoadU32(data)) + 4;
  Check(total <= size);
  Check(r.state >= 0 && r.state <= 7);
  Check(r.name.find(u'\0') == std::u16string::npos && 12 + 2 * r.name.size() < total);
  Check(r.textBlock >= data + 12 && r.textBlock + r.textBlockSize == data + total);
  return 0;
}
