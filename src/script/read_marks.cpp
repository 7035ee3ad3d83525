/*
 * Records which messages were shown and which choices were taken, one record per script key, and
 * turns the list into a system-data block and back. FindScriptReadMarks hands out the record that
 * the marking functions then work on, and each access to the shared list or a record takes the one
 * list mutex. Restoring parses the whole block into temporary records before it takes the mutex,
 * so a refused block leaves the list as it was.
 */
#include "script/read_marks.h"

#include <memory>

#include "platform/bytes.h"
#include "platform/sync.h"

namespace tovrik {
namespace {

constexpr int kChunk = 16;
constexpr int32_t kMaxGroup = 0xFFFF;
constexpr size_t kMaxWrittenRecords = 0xFFFF;  // the count is 16-bit

struct ReadMarksList {
  RecursiveMutex mutex;
  std::vector<std::unique_ptr<ScriptReadMarks>> records;  // in order of creation
};

ReadMarksList g_ScriptReadMarks;

void ResetRecord(ScriptReadMarks& r) {
  r.ranges.clear();
  r.rangeCapacity = kChunk;
  r.words.assign(kChunk, 0);
  r.wordCount = 0;
}

// A record that has choice words but no message range is left out of the block, and both the size
// and the writing pass use this test.
bool IsWritten(const ScriptReadMarks& r) { return !r.ranges.empty(); }

}  // namespace

ScriptReadMarks* FindScriptReadMarks(const ScriptKey& key) {
  CMutexLock lock(g_ScriptReadMarks.mutex);
  // A linear search by key. The list owns the records through pointers, so growing it moves only
  // those pointers and addresses handed out earlier stay valid.
  for (auto& r : g_ScriptReadMarks.records)
    if (r->key == key) return r.get();
  auto r = std::make_unique<ScriptReadMarks>();
  r->key = key;
  ResetRecord(*r);
  g_ScriptReadMarks.records.push_back(std::move(r));
  return g_ScriptReadMarks.records.back().get();
}

// Tries in turn: already inside a range, directly after one, directly before one, and last a new
// range of its own. With 1..3 and 5..7 stored, marking 4 extends the first range to 4, finds 5
// next to it and joins both into 1..7.
bool TestAndMarkMessageRead(ScriptReadMarks* marks, uint16_t n) {
  if (!marks) return false;
  CMutexLock lock(g_ScriptReadMarks.mutex);
  auto& rs = marks->ranges;
  const int v = n;
  for (const auto& r : rs)
    if (r.first <= v && v <= r.last) return true;
  for (size_t i = 0; i < rs.size(); ++i) {
    if (v == rs[i].last + 1) {
      rs[i].last = n;
      if (i + 1 < rs.size() && rs[i + 1].first == v + 1) {
        rs[i].last = rs[i + 1].last;
        rs.erase(rs.begin() + long(i) + 1);
      }
      return false;
    }
  }
  for (size_t i = 0; i < rs.size(); ++i) {
    if (v == rs[i].first - 1) {
      rs[i].first = n;
      if (i > 0 && rs[i - 1].last == v - 1) {
        rs[i - 1].last = rs[i].last;
        rs.erase(rs.begin() + long(i));
      }
      return false;
    }
  }
  // The new range goes before the first one that starts above v, which keeps the ranges sorted;
  // the joining above relies on neighbours being adjacent in the list.
  size_t at = 0;
  while (at < rs.size() && rs[at].first < v) ++at;
  if (int(rs.size()) >= marks->rangeCapacity) marks->rangeCapacity += kChunk;
  rs.insert(rs.begin() + long(at), ReadRange{n, n});
  return false;
}

void MarkChoiceTaken(ScriptReadMarks* marks, int32_t group, int32_t index) {
  if (!marks || group < 0 || index < 0 || group > kMaxGroup) return;
  CMutexLock lock(g_ScriptReadMarks.mutex);
  if (group >= marks->wordCount) {
    // Rounds up to whole chunks: group 20 gives (20 / 16 + 1) * 16 = 32 words and a wordCount of
    // 21. Groups skipped on the way are 0, since unused words are kept at 0.
    if (size_t(group) >= marks->words.size()) marks->words.resize(size_t(group / kChunk + 1) * kChunk, 0);
    marks->wordCount = group + 1;
    marks->words[size_t(group)] = 0;
  }
  // Choices 32 apart share a bit: index 33 sets bit 1, as index 1 does.
  marks->words[size_t(group)] |= 1u << (index & 31);
}

uint32_t GetChoiceWord(const ScriptReadMarks* marks, int32_t group) {
  if (!marks || group < 0) return 0;
  CMutexLock lock(g_ScriptReadMarks.mutex);
  return group < marks->wordCount ? marks->words[size_t(group)] : 0;
}

ReadMarksView GetReadMarksView(const ScriptReadMarks* marks) {
  ReadMarksView v;
  if (!marks) return v;
  CMutexLock lock(g_ScriptReadMarks.mutex);
  v.ranges = marks->ranges;
  v.rangeCapacity = marks->rangeCapacity;
  v.words.assign(marks->words.begin(), marks->words.begin() + marks->wordCount);
  v.wordCapacity = int(marks->words.size());
  return v;
}

size_t GetReadMarksSize() {
  CMutexLock lock(g_ScriptReadMarks.mutex);
  size_t size = 2, written = 0;
  for (const auto& r : g_ScriptReadMarks.records) {
    if (!IsWritten(*r) || written == kMaxWrittenRecords) continue;
    ++written;
    // 40 bytes are the 32-byte key and the two u32 counts; a range (two u16) and a word take 4
    // bytes each. This must stay in step with WriteReadMarks.
    size += 40 + 4 * (r->ranges.size() + size_t(r->wordCount));
  }
  return size;
}

size_t WriteReadMarks(ByteWriter& out) {
  CMutexLock lock(g_ScriptReadMarks.mutex);
  size_t start = out.Size();
  size_t count = 0;
  for (const auto& r : g_ScriptReadMarks.records)
    if (IsWritten(*r)) ++count;
  // The count is written ahead of the records, so it is limited first and the loop below stops at
  // the same number.
  if (count > kMaxWrittenRecords) count = kMaxWrittenRecords;
  out.U16(uint16_t(count));
  size_t written = 0;
  for (const auto& r : g_ScriptReadMarks.records) {
    if (!IsWritten(*r) || written == count) continue;
    ++written;
    out.Bytes(r->key.data(), r->key.size());
    out.U32(uint32_t(r->ranges.size()));
    for (const auto& range : r->ranges) {
      out.U16(range.first);
      out.U16(range.last);
    }
    out.U32(uint32_t(r->wordCount));
    for (int i = 0; i < r->wordCount; ++i) out.U32(r->words[size_t(i)]);
  }
  return out.Size() - start;
}

namespace {

struct Parsed {
  ScriptKey key;
  std::vector<ReadRange> ranges;
  std::vector<uint32_t> words;
};

bool ParseReadMarks(const uint8_t* data, size_t size, std::vector<Parsed>& parsed) {
  if (!data && size) return false;
  ByteReader rd(data, size);
  uint16_t count = rd.U16();
  // A record needs at least 40 bytes, so a count too large for the block is refused before
  // anything is allocated for it.
  if (!rd.Ok() || size_t(count) * 40 > rd.Remaining()) return false;
  parsed.assign(count, {});
  for (auto& p : parsed) {
    rd.Bytes(p.key.data(), p.key.size());
    uint32_t m = rd.U32();
    // The product is formed in 64 bits; in 32 bits a large m could wrap to a small size and pass.
    if (!rd.Ok() || uint64_t(m) * 4 > rd.Remaining()) return false;
    p.ranges.resize(m);
    for (auto& range : p.ranges) {
      range.first = rd.U16();
      range.last = rd.U16();
    }
    uint32_t w = rd.U32();
    if (!rd.Ok() || uint64_t(w) * 4 > rd.Remaining()) return false;
    // Adds kChunk spare zero words, which RestoreReadMarks subtracts again to get wordCount.
    p.words.resize(size_t(w) + kChunk, 0);
    for (uint32_t i = 0; i < w; ++i) p.words[i] = rd.U32();
    if (!rd.Ok()) return false;
  }
  return true;
}

}  // namespace

bool CheckReadMarks(const uint8_t* data, size_t size) {
  std::vector<Parsed> parsed;
  return ParseReadMarks(data, size, parsed);
}

bool RestoreReadMarks(const uint8_t* data, size_t size) {
  std::vector<Parsed> parsed;
  if (!ParseReadMarks(data, size, parsed)) return false;
  CMutexLock lock(g_ScriptReadMarks.mutex);
  auto old = std::move(g_ScriptReadMarks.records);
  g_ScriptReadMarks.records.clear();
  // Each old record is reused at most once, since its pointer has been moved out; a repeated key
  // in the block gets a record of its own.
  std::vector<bool> reused(old.size(), false);
  for (auto& p : parsed) {
    std::unique_ptr<ScriptReadMarks> rec;
    for (size_t i = 0; i < old.size(); ++i) {
      if (!reused[i] && old[i]->key == p.key) {
        reused[i] = true;
        rec = std::move(old[i]);
        break;
      }
    }
    if (!rec) {
      rec = std::make_unique<ScriptReadMarks>();
      rec->key = p.key;
    }
    // The old object is refilled in place, so pointers to it remain valid. The list then follows
    // the block's order, with the records it does not name at the end.
    rec->rangeCapacity = int(p.ranges.size()) + kChunk;
    rec->ranges = std::move(p.ranges);
    rec->wordCount = int(p.words.size()) - kChunk;
    rec->words = std::move(p.words);
    g_ScriptReadMarks.records.push_back(std::move(rec));
  }
  // Records the block does not hold lose their marks but stay alive.
  for (size_t i = 0; i < old.size(); ++i) {
    if (reused[i]) continue;
    ResetRecord(*old[i]);
    g_ScriptReadMarks.records.push_back(std::move(old[i]));
  }
  return true;
}

void ClearReadMarks() {
  CMutexLock lock(g_ScriptReadMarks.mutex);
  g_ScriptReadMarks.records.clear();
}

}  // namespace tovrik
