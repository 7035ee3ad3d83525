// A CSV table read whole through the file reader and split into rows of
// text fields. Fields may be quoted (no escapes); blank lines make no rows;
// trailing empty fields and trailing empty rows are dropped.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "fs/file_id.h"

namespace tovrik {

class CCSVRead {
 public:
  using Row = std::vector<std::u16string>;

  // Clear, then read and split the file. False (and empty) when it cannot
  // be opened, is empty, cannot be read in full or memory runs out.
  bool Load(const CFileID& id);
  // The same on bytes already in memory (CP932).
  bool LoadFromBytes(const void* data, size_t size);
  void Clear() { rows_.clear(); }

  int RowCount() const { return int(rows_.size()); }
  const Row& GetRow(int i) const { return rows_[size_t(i)]; }
  const std::vector<Row>& Rows() const { return rows_; }
  // The rows handed over; the table is left empty.
  std::vector<Row> TakeRows() { return std::exchange(rows_, {}); }

  // Splits decoded text (stops at its first NUL).
  static std::vector<Row> Split(std::u16string_view text);

 private:
  std::vector<Row> rows_;
};

}  // namespace tovrik
