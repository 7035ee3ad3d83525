// Read marks: per script file, the message numbers already shown (as sorted,
// disjoint inclusive ranges) and the choices already taken (one 32-bit word
// per choice group, bit i for choice i). They are kept across runs in the
// system data and shared by all saves.
//
// One mutex guards every record; it is the innermost lock (the script
// thread, the choice layer on the game thread and save jobs all touch the
// records). Record pointers stay valid until ClearReadMarks at shut-down:
// restoring a block refills the existing records rather than freeing them, so
// the script machine's pointer to the running script's record stays good.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrik {

class ByteWriter;

using ScriptKey = std::array<uint8_t, 32>;  // CFileID::PathKey of the script

struct ReadRange {
  uint16_t first;
  uint16_t last;
  bool operator==(const ReadRange&) const = default;
};

// Fields are guarded by the list's mutex; use the functions below.
struct ScriptReadMarks {
  ScriptKey key{};
  std::vector<ReadRange> ranges;  // size is the range count
  int rangeCapacity = 16;
  std::vector<uint32_t> words;  // size is the word capacity; unused words are 0
  int wordCount = 0;
};

// A copy of a record, taken under the lock.
struct ReadMarksView {
  std::vector<ReadRange> ranges;
  int rangeCapacity = 0;
  std::vector<uint32_t> words;  // the words in use
  int wordCapacity = 0;
};

// The record of a script, created empty when new.
ScriptReadMarks* FindScriptReadMarks(const ScriptKey& key);
// True when message n had been marked before; n is marked in any case.
bool TestAndMarkMessageRead(ScriptReadMarks* marks, uint16_t n);
// Sets bit (index & 31) of the word of the group; nothing for a negative
// group or index, or a group above 65535 (groups are 16-bit in scripts).
void MarkChoiceTaken(ScriptReadMarks* marks, int32_t group, int32_t index);
// The word of a group, 0 when the group is not within the words in use.
uint32_t GetChoiceWord(const ScriptReadMarks* marks, int32_t group);
ReadMarksView GetReadMarksView(const ScriptReadMarks* marks);

// The system-data block: u16 record count r, then per record with at least
// one range: 32-byte key, u32 m, m ranges (u16 first, u16 last), u32 w, w u32
// words. Records in list order.
size_t GetReadMarksSize();
size_t WriteReadMarks(ByteWriter& out);  // bytes written
// Replaces every record's marks with the block's. The whole block is checked
// first: a count or array that runs past the end refuses it (false) and
// nothing changes.
bool RestoreReadMarks(const uint8_t* data, size_t size);
// The same checks alone; nothing changes.
bool CheckReadMarks(const uint8_t* data, size_t size);
// Shut-down: frees every record.
void ClearReadMarks();

}  // namespace tovrik
