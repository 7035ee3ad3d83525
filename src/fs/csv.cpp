/*
 * Turns CP932 table bytes into rows of UTF-16 fields. LoadFromBytes cuts the data at its first
 * zero byte, decodes the rest and stores what Split returns. Split walks the text with one index
 * that only moves forward, so each separator it meets decides whether the next field joins the
 * same row or opens a new one.
 */
#include "fs/csv.h"

#include <cstring>
#include <new>

#include "platform/text.h"

namespace tovrik {

std::vector<CCSVRead::Row> CCSVRead::Split(std::u16string_view t) {
  size_t nul = t.find(u'\0');
  if (nul != std::u16string_view::npos) t = t.substr(0, nul);
  const size_t n = t.size();
  auto isSep = [&](size_t k) { return t[k] == u',' || t[k] == u'\r' || t[k] == u'\n'; };

  std::vector<Row> rows;
  size_t i = 0;
  while (i < n) {
    Row row;
    bool rowEnd = false;
    while (!rowEnd) {
      std::u16string field;
      if (i < n && t[i] == u'"') {
        size_t close = t.find(u'"', i + 1);
        if (close == std::u16string_view::npos) {
          row.emplace_back(t.substr(i + 1));  // never closed: the rest of the text
          i = n;
          // Leaves the row without setting rowEnd; with i at n the outer loop ends too.
          break;
        }
        field.assign(t.substr(i + 1, close - i - 1));
        i = close + 1;
      }
      // A plain field, or what follows a closing quote up to the separator,
      // which stays part of the field.
      size_t start = i;
      while (i < n && !isSep(i)) ++i;
      // With no escapes, "ab"c gives abc, and "a""b" gives a"b" with its last quote kept.
      field.append(t.substr(start, i - start));
      row.push_back(std::move(field));
      if (i >= n) {
        rowEnd = true;
      } else if (t[i] == u',') {
        ++i;
      } else if (t[i] == u'\r') {
        if (i + 1 < n && t[i + 1] == u'\n') {
          i += 2;
          rowEnd = true;
        } else {
          ++i;  // a bare CR separates fields
        }
      } else {
        ++i;
        rowEnd = true;
      }
    }
    while (i < n && (t[i] == u'\r' || t[i] == u'\n')) ++i;
    while (!row.empty() && row.back().empty()) row.pop_back();
    // A line of commas between filled rows is stored without fields, so later rows keep their
    // index.
    rows.push_back(std::move(row));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

bool CCSVRead::LoadFromBytes(const void* data, size_t size) {
  Clear();
  if (size == 0) return false;
  // No CP932 character contains a zero byte, so the cut cannot split one.
  const void* end = std::memchr(data, 0, size);
  size_t len = end ? size_t(static_cast<const char*>(end) - static_cast<const char*>(data)) : size;
  try {
    rows_ = Split(Cp932ToUtf16(data, len));
  } catch (const std::bad_alloc&) {
    return false;  // rows_ is still empty
  }
  return true;
}

}  // namespace tovrik
