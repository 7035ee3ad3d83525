#include "script/named_variables.h"

#include <algorithm>
#include <new>

#include "platform/bytes.h"

namespace tovrik {

ScenarioVariableTable g_ScenarioVariables;

namespace {

constexpr int kGrowth = 256;

ScenarioVariableTable& Table() { return g_ScenarioVariables; }

// First index whose name does not compare lower than name.
size_t LowerBound(std::u16string_view name) {
  auto& e = Table().entries;
  size_t lo = 0, hi = e.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (std::u16string_view(e[mid]->name).compare(name) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

size_t EntrySize(const ScenarioVariable& v) { return 8 + 2 * PaddedText16Units(v.name.size()); }

bool InSharedStream(const ScenarioVariable& v) { return v.shared && v.saved; }
bool InLocalStream(const ScenarioVariable& v) { return !v.shared; }

template <typename Pred>
size_t StreamSize(Pred in) {
  size_t n = 4;
  for (const auto& v : Table().entries)
    if (in(*v)) n += EntrySize(*v);
  return n;
}

template <typename Pred>
size_t WriteStream(ByteWriter& out, Pred in) {
  size_t start = out.Size();
  uint32_t n = 0;
  for (const auto& v : Table().entries)
    if (in(*v)) ++n;
  out.U32(n);
  for (const auto& v : Table().entries) {
    if (!in(*v)) continue;
    out.U32(uint32_t(v->value));
    out.PaddedText16(v->name);
  }
  return out.Size() - start;
}

struct StreamEntry {
  int32_t value;
  std::u16string name;
};

// Reads a whole stream, or nothing when any part of it is out of bounds.
bool ParseStream(const uint8_t* data, size_t size, std::vector<StreamEntry>& out) {
  if (!data && size) return false;
  ByteReader r(data, size);
  uint32_t n = r.U32();
  if (!r.Ok()) return false;
  // Every entry takes at least 10 bytes (a field of one unit).
  if (uint64_t(n) * 10 > r.Remaining()) return false;
  out.clear();
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t value = r.I32();
    std::u16string name;
    if (!ReadPaddedText16(r, name)) return false;
    out.push_back({value, std::move(name)});
  }
  return true;
}

// Applies parsed entries with the store rule. In name order, so that each
// new variable goes in near the end of the table instead of shifting it
// (a block in reverse order took quadratic time); stable, so that of two
// entries of one name the later still wins.
void ApplyStream(std::vector<StreamEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StreamEntry& a, const StreamEntry& b) { return a.name < b.name; });
  for (const auto& e : entries) SetScenarioVariable(e.name, e.value);
}

}  // namespace

void InitScenarioVariables() {
  FreeScenarioVariables();
  try {
    Table().entries.reserve(kGrowth);
    Table().capacity = kGrowth;
  } catch (const std::bad_alloc&) {
    // Start-up goes on with an empty table; the first store tries again.
  }
}

void FreeScenarioVariables() {
  std::vector<std::unique_ptr<ScenarioVariable>>().swap(Table().entries);
  Table().capacity = 0;
}

int FindScenarioVariable(std::u16string_view name) {
  size_t i = LowerBound(name);
  auto& e = Table().entries;
  if (i < e.size() && e[i]->name == name) return int(i);
  return -1;
}

int InsertScenarioVariable(std::u16string_view name, bool shared, bool saved) {
  auto& t = Table();
  try {
    if (t.Count() >= t.capacity) {
      t.entries.reserve(size_t(t.capacity) + kGrowth);
      t.capacity += kGrowth;
    }
    auto v = std::make_unique<ScenarioVariable>();
    v->shared = shared ? 1 : 0;
    v->saved = saved ? 1 : 0;
    v->name = std::u16string(name);
    size_t at = LowerBound(name);
    t.entries.insert(t.entries.begin() + long(at), std::move(v));
    return int(at);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

void DeleteScenarioVariable(std::u16string_view name) {
  int i = FindScenarioVariable(name);
  if (i < 0) return;
  auto& e = Table().entries;
  if (e[size_t(i)]->shared) {
    e[size_t(i)]->value = 0;
    return;
  }
  e.erase(e.begin() + i);
}

bool DeclareSharedVariable(bool saved, std::u16string_view name, int32_t value) {
  int i = FindScenarioVariable(name);
  if (i < 0) {
    i = InsertScenarioVariable(name, true, saved);
    if (i < 0) return false;
  }
  auto& v = *Table().entries[size_t(i)];
  v.shared = 1;
  v.saved = saved ? 1 : 0;
  v.value = value;
  return true;
}

void ClearLocalVariables() {
  auto& e = Table().entries;
  std::erase_if(e, [](const std::unique_ptr<ScenarioVariable>& v) { return !v->shared; });
}

int32_t GetScenarioVariable(std::u16string_view name) {
  int i = FindScenarioVariable(name);
  return i < 0 ? 0 : Table().entries[size_t(i)]->value;
}

void SetScenarioVariable(std::u16string_view name, int32_t value) {
  if (value == 0) {
    DeleteScenarioVariable(name);
    return;
  }
  int i = FindScenarioVariable(name);
  if (i < 0) i = InsertScenarioVariable(name, false, false);
  if (i < 0) return;  // out of memory: the store is dropped
  Table().entries[size_t(i)]->value = value;
}

size_t GetSharedVariablesSize() { return StreamSize(InSharedStream); }
size_t WriteSharedVariables(ByteWriter& out) { return WriteStream(out, InSharedStream); }
size_t GetLocalVariablesSize() { return StreamSize(InLocalStream); }
size_t WriteLocalVariables(ByteWriter& out) { return WriteStream(out, InLocalStream); }

bool CheckVariableStream(const uint8_t* data, size_t size) {
  std::vector<StreamEntry> entries;
  return ParseStream(data, size, entries);
}

bool RestoreSharedVariables(const uint8_t* data, size_t size) {
  std::vector<StreamEntry> entries;
  if (!ParseStream(data, size, entries)) return false;
  ApplyStream(entries);
  return true;
}

bool RestoreLocalVariables(const uint8_t* data, size_t size) {
  std::vector<StreamEntry> entries;
  if (!ParseStream(data, size, entries)) return false;
  ClearLocalVariables();
  ApplyStream(entries);
  return true;
}

}  // namespace tovrik
