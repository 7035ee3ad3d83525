// CSV tables on arbitrary bytes. Rows never end with an empty field and the
// table never ends with an empty row; plain tables (no quotes, separators
// or line breaks in their fields) split back into themselves.
#include <cstdint>
#include <string>
#include <vector>

#include "fs/csv.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Plain(const std::u16string& field) {
  if (!field.empty() && field[0] == u'"') return false;
  for (char16_t c : field)
    if (c == u',' || c == u'\r' || c == u'\n' || c == u'"' || c == 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CCSVRead csv;
  const bool ok = csv.LoadFromBytes(data, size);
  Check(ok == (size > 0));
  const auto& rows = csv.Rows();
  if (!rows.empty()) Check(!rows.back().empty());
  bool plain = true;
  for (const auto& row : rows) {
    if (!row.empty()) Check(!row.back().empty());
    plain = plain && !row.empty();
    for (const auto& f : row) plain = plain && Plain(f);
  }
  if (plain) {
    std::u16string text;
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) text += (i ? u"," : u"") + row[i];
      text += u"\r\n";
    }
    Check(CCSVRead::Split(text) == rows);
  }
  return 0;
}
