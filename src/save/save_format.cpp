/*
 * Builds, checks and applies the two save images by framing blocks that the owners of the engine's
 * state write and restore themselves. The blocks lie back to back without tags, so build and apply
 * must agree on their order. Loading takes two passes, one that only checks and one that changes
 * the running state. For a game save, ParseGameSaveHeader supplies the sizes, and the deciphered
 * body then goes with them to ApplyGameSave.
 */
#include "save/save_format.h"

#include <atomic>
#include <cstring>

#include "media/movie.h"
#include "media/sound.h"
#include "platform/bytes.h"
#include "render/layer.h"
#include "script/named_variables.h"
#include "script/read_marks.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"

namespace tovrik {

namespace {

// Null means that no source is installed. The pointers are atomic, so one can be swapped while
// another thread builds or applies system data.
std::atomic<GalleryBitsSource*> g_Galleries[kGalleryCount];
std::atomic<SlotTextHook> g_SlotTextHook{nullptr};

// Magic and version take 8 bytes, which leaves room for ten fields. Both images pass eight, so
// they fill 40 bytes and the last 8 are zeros.
void PutHeader(std::vector<uint8_t>& out, const uint8_t magic[4], std::span<const int32_t> fields) {
  ByteWriter w;
  w.Bytes(magic, 4);
  w.U32(kSaveVersion);
  for (int32_t v : fields) w.U32(uint32_t(v));
  while (w.Size() < kSaveHeaderBytes) w.U32(0);
  out.insert(out.end(), w.Data().begin(), w.Data().end());
}

// Reads 8 bytes without a size test; callers must have made sure of the length first.
bool HasMagic(const uint8_t* data, const uint8_t magic[4]) {
  return std::memcmp(data, magic, 4) == 0 && LoadU32(data + 4) == kSaveVersion;
}

int32_t Size32(const ByteWriter& w) { return int32_t(w.Size()); }

// --- system data ---

struct GalleryBlock {
  std::vector<uint32_t> words;
};

// n and its words inside the block.
bool ParseGalleryBlock(const uint8_t* data, size_t size, GalleryBlock& out) {
  ByteReader r(data, size);
  const int32_t n = r.I32();
  // The count is compared with the bytes left before the resize, so a damaged count cannot ask for
  // a huge vector. Bytes after the last word are ignored.
  if (!r.Ok() || n < 0 || uint64_t(n) * 4 > r.Remaining()) return false;
  out.words.resize(size_t(n));
  for (uint32_t& w : out.words) w = r.U32();
  return true;
}

// --- layer snapshot ---

struct LayerEntry {
  uint16_t kind;
  uint16_t index;
  // Counted from the start of the snapshot, not from the end of the entry table.
  uint32_t offset;
  uint32_t size;  // 4 + L of the block at offset
};

namespace kind {
inline constexpr uint16_t kBase = 0;
inline constexpr uint16_t kPicture = 1;
inline constexpr uint16_t kMovie = 2;
inline constexpr uint16_t kEffect = 3;
inline constexpr uint16_t kMessageWindow = 4;
inline constexpr uint16_t kChoice = 5;
}  // namespace kind

// The layer an entry goes to; null for the movie layer and unknown kinds.
CLayer* EntryLayer(uint16_t k, uint16_t index) {
  const LayerStack& s = g_Layers;
  switch (k) {
    case kind::kBase:
      return s.At(0);
    case kind::kPicture:
      // Picture 0 sits at stack place 2. A save made with more picture layers than the stack has
      // now gets null here, and its surplus entries are skipped.
      return index < s.PictureLayerCount() ? s.At(2 + index) : nullptr;
    case kind::kEffect:
      return s.At(s.EffectIndex());
    case kind::kMessageWindow:
      return s.At(s.MessageWindowIndex());
    case kind::kChoice:
      return s.At(s.ChoiceIndex());
    default:
      return nullptr;
  }
}

bool ParseLayerEntries(const uint8_t* data, size_t size, std::vector<LayerEntry>& out) {
  ByteReader r(data, size);
  const int32_t count = r.I32();
  // An entry takes 8 bytes in the table, so a count that the data cannot hold is refused before
  // the resize.
  if (!r.Ok() || count < 0 || uint64_t(count) * 8 > r.Remaining()) return false;
  out.resize(size_t(count));
  for (LayerEntry& e : out) {
    e.kind = r.U16();
    e.index = r.U16();
    e.offset = r.U32();
    // The block's own length word must lie inside before it is read. The sum is made in 64 bits,
    // as an offset near the 32-bit limit would wrap and pass.
    if (uint64_t(e.offset) + 4 > size) return false;
    // The stored length leaves out its own 4 bytes: a length of 20 at offset 60 makes a block of
    // 24, which needs a snapshot of at least 84 bytes.
    const uint64_t block = uint64_t(LoadU32(data + e.offset)) + 4;
    if (e.offset + block > size) return false;
    e.size = uint32_t(block);
  }
  return true;
}

// The seven blocks' places in a body.
struct BodyBlocks {
  std::array<const uint8_t*, saveblock::kCount> at{};
  std::array<size_t, saveblock::kCount> size{};
};

// Places follow from the sizes alone: sizes 100, 40 and 8 put the first three blocks at 0, 100 and
// 140. The sizes must already be known not to be negative, which ParseGameSaveHeader sees to. The
// pointers refer into body, which must outlive them.
bool SplitBody(const GameSaveHeader& h, const uint8_t* body, size_t size, BodyBlocks& out) {
  if (h.BodySize() > size) return false;
  size_t offset = 0;
  for (int i = 0; i < saveblock::kCount; ++i) {
    out.at[size_t(i)] = body + offset;
    out.size[size_t(i)] = size_t(h.sizes[size_t(i)]);
    offset += size_t(h.sizes[size_t(i)]);
  }
  return true;
}

// Ends at the first NUL or at the end of the block, whichever comes first, so padding does not
// reach the title and a block without a NUL is still bounded.
std::u16string ReadTitle(const uint8_t* data, size_t size) {
  std::u16string t;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = char16_t(LoadU16(data + i));
    if (c == 0) break;
    t.push_back(c);
  }
  return t;
}

}  // namespace

// Only the pointer is kept, so a source must stay alive while it is installed. Null removes it,
// and a gallery number out of range is ignored.
void SetGalleryBitsSource(int gallery, GalleryBitsSource* source) {
  if (gallery >= 0 && gallery < kGalleryCount) g_Galleries[gallery].store(source);
}

std::vector<uint8_t> BuildSystemData(int32_t newestSlot) {
  ByteWriter blocks[6];
  WriteConfigSystemVariables(blocks[0]);
  WriteSharedVariables(blocks[1]);
  WriteReadMarks(blocks[2]);
  for (int g = 0; g < kGalleryCount; ++g) {
    ByteWriter& w = blocks[3 + g];
    GalleryBitsSource* source = g_Galleries[g].load();
    // Without a source the block is still written, as a count of 0 in 4 bytes, because the parser
    // expects a count in each gallery block.
    const std::vector<uint32_t> words = source ? source->Words() : std::vector<uint32_t>();
    w.U32(uint32_t(words.size()));
    for (uint32_t v : words) w.U32(v);
  }
  int32_t payload = 0;
  for (const ByteWriter& b : blocks) payload += Size32(b);
  std::vector<uint8_t> out;
  out.reserve(kSaveHeaderBytes + size_t(payload));
  // This order fixes the header places that ApplySystemData reads: the payload at byte 8, the
  // newest slot at 12 and the six block sizes from 16 on.
  const int32_t fields[] = {payload,          newestSlot,       Size32(blocks[0]), Size32(blocks[1]),
                            Size32(blocks[2]), Size32(blocks[3]), Size32(blocks[4]), Size32(blocks[5])};
  PutHeader(out, kSystemDataMagic, fields);
  for (const ByteWriter& b : blocks) out.insert(out.end(), b.Data().begin(), b.Data().end());
  return out;
}

int ApplySystemData(const uint8_t* data, size_t size, int32_t& newestSlot) {
  constexpr int kRefused = 1;
  if (!data || size < kSaveHeaderBytes || !HasMagic(data, kSystemDataMagic)) return kRefused;
  // Held in a local until all checks pass, so a refusal leaves the caller's value alone.
  const int32_t newest = int32_t(LoadU32(data + 12));
  std::array<const uint8_t*, 6> at{};
  std::array<size_t, 6> len{};
  uint64_t offset = kSaveHeaderBytes;
  for (size_t i = 0; i < 6; ++i) {
    const int32_t s = int32_t(LoadU32(data + 16 + 4 * i));
    // The running offset starts after the header and is kept in 64 bits, so six large sizes cannot
    // wrap round and seem to fit.
    if (s < 0 || offset + uint64_t(s) > size) return kRefused;
    at[i] = data + offset;
    len[i] = size_t(s);
    offset += uint64_t(s);
  }
  if (!CheckSystemVariables(at[0], len[0], SaveClass::kSystemData) || !CheckVariableStream(at[1], len[1]) ||
      !CheckReadMarks(at[2], len[2]))
    return kRefused;
  GalleryBlock galleries[kGalleryCount];
  GalleryBitsSource* sources[kGalleryCount];
  for (int g = 0; g < kGalleryCount; ++g) {
    // The pointer is loaded once and kept for both passes: the source that checks the words is
    // then also the one that restores them, even if another is installed in between.
    sources[g] = g_Galleries[g].load();
    if (!ParseGalleryBlock(at[size_t(3 + g)], len[size_t(3 + g)], galleries[g])) return kRefused;
    if (sources[g] && !sources[g]->CheckBlock(galleries[g].words)) return kRefused;
  }

  // No step from here on can refuse, so anything that may fail belongs above.
  newestSlot = newest;
  RestoreSystemVariables(at[0], len[0], SaveClass::kSystemData);
  RestoreSharedVariables(at[1], len[1]);
  RestoreReadMarks(at[2], len[2]);
  for (int g = 0; g < kGalleryCount; ++g)
    if (sources[g]) sources[g]->RestoreBlock(galleries[g].words);
  return 0;
}

// --- slot header ---

uint64_t SlotHeaderSize(int32_t w, int32_t h, size_t title, size_t name, size_t text) {
  // A negative side counts as 0. Even two sides of the largest 32-bit value, times 3, stay within
  // 64 bits.
  const uint64_t pixels = uint64_t(uint32_t(std::max(w, 0))) * uint64_t(uint32_t(std::max(h, 0))) * 3;
  // The 56 covers 44 bytes of fixed fields, 6 for the three NULs and 6 more before rounding down,
  // which leaves 3 to 6 bytes of padding. With no pixels and no text, 50 bytes are used and the
  // size is 56.
  return (pixels + 2 * (uint64_t(title) + name + text) + 56) / 4 * 4;
}

void WriteSlotHeader(std::vector<uint8_t>& out, const SlotHeaderContent& c) {
  const int32_t w = std::max(c.thumbWidth, 0), h = std::max(c.thumbHeight, 0);
  const size_t pixels = size_t(w) * size_t(h) * 3;
  const uint64_t total = SlotHeaderSize(w, h, c.title.size(), c.name.size(), c.text.size());
  // Offsets count from byte 44, the end of the fixed fields, where the title starts. A title of 5
  // units puts the thumbnail at 12; 4 x 2 pixels take 24 bytes, so the name is at 36, and a name
  // of 3 units puts the text at 44.
  const uint32_t thumbOffset = uint32_t(2 * c.title.size() + 2);
  const uint32_t nameOffset = thumbOffset + uint32_t(pixels);
  const uint32_t textOffset = nameOffset + uint32_t(2 * c.name.size() + 2);
  ByteWriter wr;
  wr.U16(uint16_t(c.time.year));
  for (int32_t v : {c.time.month, c.time.day, c.time.hour, c.time.minute, c.time.second}) wr.U8(uint8_t(v));
  wr.U8(0);
  wr.U32(uint32_t(c.title.size()));
  wr.U32(0);
  wr.U16(uint16_t(w));
  wr.U16(uint16_t(h));
  wr.U32(thumbOffset);
  wr.U32(uint32_t(c.name.size()));
  wr.U32(nameOffset);
  wr.U32(uint32_t(c.text.size()));
  wr.U32(textOffset);
  wr.U32(uint32_t(c.playTime));
  wr.Text16(c.title);
  const size_t have = std::min(pixels, c.thumbnail.size());
  wr.Bytes(c.thumbnail.data(), have);
  // A thumbnail that is too short is filled up with mid grey and one that is too long is cut,
  // since the name and text offsets were computed from the full pixel size.
  for (size_t i = have; i < pixels; ++i) wr.U8(0x80);
  wr.Text16(c.name);
  wr.Text16(c.text);
  while (wr.Size() < total) wr.U8(0);
  out.insert(out.end(), wr.Data().begin(), wr.Data().end());
}

bool ParseSlotHeader(const uint8_t* data, size_t size, SlotHeaderContent& out) {
  // Size of the fixed fields read below, and the base that the stored offsets count from.
  constexpr size_t kTexts = 44;
  ByteReader r(data, size);
  SlotHeaderContent c;
  c.time.year = r.U16();
  c.time.month = r.U8();
  c.time.day = r.U8();
  c.time.hour = r.U8();
  c.time.minute = r.U8();
  c.time.second = r.U8();
  r.U8();
  const int32_t titleLength = r.I32(), titleOffset = r.I32();
  c.thumbWidth = r.U16();
  c.thumbHeight = r.U16();
  const int32_t thumbOffset = r.I32();
  const int32_t nameLength = r.I32(), nameOffset = r.I32();
  const int32_t textLength = r.I32(), textOffset = r.I32();
  c.playTime = r.I32();
  // Must come before the subtraction below, which would wrap for data shorter than the fixed
  // fields.
  if (!r.Ok()) return false;
  const uint64_t area = size - kTexts;
  auto text = [&](int32_t length, int32_t offset, std::u16string& s) {
    // The last 2 keep room for the NUL, which is not itself read. Length and offset are widened
    // first, so large values cannot overflow the sum.
    if (length < 0 || offset < 0 || uint64_t(offset) + 2 * uint64_t(length) + 2 > area) return false;
    const uint8_t* p = data + kTexts + offset;
    s.resize(size_t(length));
    for (int32_t i = 0; i < length; ++i) s[size_t(i)] = char16_t(LoadU16(p + 2 * i));
    return true;
  };
  if (!text(titleLength, titleOffset, c.title) || !text(nameLength, nameOffset, c.name) ||
      !text(textLength, textOffset, c.text))
    return false;
  const uint64_t pixels = uint64_t(c.thumbWidth) * uint64_t(c.thumbHeight) * 3;
  if (thumbOffset < 0 || uint64_t(thumbOffset) + pixels > area) return false;
  const uint8_t* thumb = data + kTexts + thumbOffset;
  c.thumbnail.assign(thumb, thumb + pixels);
  // Filled only after every check has passed, so a refused header leaves the caller's content
  // untouched.
  out = std::move(c);
  return true;
}

void SetSlotTextHook(SlotTextHook hook) { g_SlotTextHook.store(hook); }

void CurrentSlotTexts(std::u16string& name, std::u16string& text) {
  // Cleared first, so without a hook the caller does not keep old texts.
  name.clear();
  text.clear();
  if (SlotTextHook hook = g_SlotTextHook.load()) hook(name, text);
}

// --- game save ---

uint64_t GameSaveHeader::BodySize() const {
  // A negative size adds nothing, and the 64-bit sum has room for seven sizes of the largest
  // value.
  uint64_t total = 0;
  for (int32_t s : sizes) total += uint64_t(uint32_t(std::max(s, 0)));
  return total;
}

// The 2 is the NUL and the 3 rounds up: an empty title takes 4 bytes, 4 units take 12 and so do 5.
uint32_t TitleBlockSize(size_t length) { return uint32_t((2 * length + 2 + 3) / 4 * 4); }

// Writes the count, a table of 8-byte entries and then the layers' blocks. The movie entry has no
// layer here because the movie's state goes into a block of its own in the game save.
std::vector<uint8_t> BuildLayerSnapshot() {
  const LayerStack& s = g_Layers;
  struct Saved {
    uint16_t kind, index;
    CLayer* layer;
  };
  std::vector<Saved> order;
  order.push_back({kind::kBase, 0, s.At(0)});
  order.push_back({kind::kMovie, 0, nullptr});
  order.push_back({kind::kEffect, 0, s.At(s.EffectIndex())});
  // The message window and the choice layer only once their classes fill
  // their slots.
  if (s.IsFilled(s.MessageWindowIndex())) order.push_back({kind::kMessageWindow, 0, s.At(s.MessageWindowIndex())});
  if (s.IsFilled(s.ChoiceIndex())) order.push_back({kind::kChoice, 0, s.At(s.ChoiceIndex())});
  for (int32_t i = 0; i < s.PictureLayerCount(); ++i) order.push_back({kind::kPicture, uint16_t(i), s.At(2 + i)});

  // Known before any block is written, so offsets can be final at once. Three picture layers with
  // neither message window nor choice layer make 6 entries, a table of 52 bytes and a first block
  // at 52.
  const uint32_t table = uint32_t(4 + 8 * order.size());
  ByteWriter blocks;
  std::vector<uint32_t> offsets;
  for (const Saved& e : order) {
    offsets.push_back(table + uint32_t(blocks.Size()));
    // An entry without a layer gets a length word of 0, which keeps it valid for
    // ParseLayerEntries.
    if (e.layer)
      e.layer->SaveState(blocks);
    else
      blocks.U32(0);
  }
  ByteWriter w;
  w.U32(uint32_t(order.size()));
  for (size_t i = 0; i < order.size(); ++i) {
    w.U16(order[i].kind);
    w.U16(order[i].index);
    w.U32(offsets[i]);
  }
  w.Bytes(blocks.Data().data(), blocks.Size());
  return std::move(w.Data());
}

std::vector<uint8_t> BuildGameSave(const SlotHeaderContent* slot, const std::u16string& title, const SaveKey& key) {
  // Each owner writes its whole block under its own mutex; the header takes
  // the sizes written, so nothing that changes meanwhile can shift a block.
  std::array<ByteWriter, saveblock::kCount> b;
  g_ScenarioVM.WriteScenarioSnapshot(b[saveblock::kScript]);
  WriteSlotSystemVariables(b[saveblock::kSystemVariables]);
  WriteLocalVariables(b[saveblock::kLocalVariables]);
  // Takes the place of the writer's whole buffer, so nothing may be written to this block
  // beforehand.
  b[saveblock::kLayers].Data() = BuildLayerSnapshot();
  g_Movie.SaveState(b[saveblock::kMovie]);
  WriteSoundSnapshot(b[saveblock::kSound]);
  b[saveblock::kTitle].Text16(title);
  while (b[saveblock::kTitle].Size() < TitleBlockSize(title.size())) b[saveblock::kTitle].U8(0);

  std::vector<uint8_t> header;
  if (slot) WriteSlotHeader(header, *slot);
  std::array<int32_t, 1 + saveblock::kCount> fields{};
  // The slot header's size comes first, 0 when there is none, and the seven block sizes follow in
  // saveblock order, as ParseGameSaveHeader reads them.
  fields[0] = int32_t(header.size());
  size_t body = 0;
  for (int i = 0; i < saveblock::kCount; ++i) {
    fields[size_t(1 + i)] = Size32(b[size_t(i)]);
    body += b[size_t(i)].Size();
  }
  std::vector<uint8_t> out;
  out.reserve(kSaveHeaderBytes + header.size() + body);
  PutHeader(out, kGameSaveMagic, fields);
  out.insert(out.end(), header.begin(), header.end());
  // The cipher starts here. The file header and the slot header stay plain, so a save screen can
  // read them without the key.
  const size_t bodyStart = out.size();
  for (const ByteWriter& w : b) out.insert(out.end(), w.Data().begin(), w.Data().end());
  EncryptSaveBody(key, out.data() + bodyStart, body);
  return out;
}

// size is what has been read so far, fileSize the whole file's length, so the 48 header bytes
// alone are enough to test the sizes against the file.
bool ParseGameSaveHeader(const uint8_t* data, size_t size, GameSaveHeader& out, uint64_t fileSize) {
  if (!data || size < kSaveHeaderBytes || !HasMagic(data, kGameSaveMagic)) return false;
  GameSaveHeader h;
  h.slotHeaderSize = int32_t(LoadU32(data + 8));
  if (h.slotHeaderSize < 0) return false;
  for (size_t i = 0; i < h.sizes.size(); ++i) {
    h.sizes[i] = int32_t(LoadU32(data + 12 + 4 * i));
    if (h.sizes[i] < 0) return false;
  }
  // The parts must fit but need not fill the file; extra bytes at the end are accepted.
  if (kSaveHeaderBytes + uint64_t(h.slotHeaderSize) + h.BodySize() > fileSize) return false;
  out = h;
  return true;
}

bool CheckLayerSnapshot(const uint8_t* data, size_t size) {
  std::vector<LayerEntry> entries;
  if (!ParseLayerEntries(data, size, entries)) return false;
  for (const LayerEntry& e : entries) {
    const CLayer* layer = EntryLayer(e.kind, e.index);
    // An entry with no layer in the present stack is passed over here and again when loading, so
    // it does not make the save fail.
    if (layer && !layer->CheckState(data + e.offset, e.size)) return false;
  }
  return true;
}

bool CheckGameSave(const GameSaveHeader& header, const uint8_t* body, size_t size) {
  using namespace saveblock;
  BodyBlocks b;
  if (!SplitBody(header, body, size, b)) return false;
  // A block of size 0 counts as not given: it is neither checked nor applied. The title has no
  // check because ReadTitle bounds itself.
  auto given = [&b](int i) { return b.size[size_t(i)] != 0; };
  if (given(kScript) && !CheckScenarioSnapshot(b.at[kScript], b.size[kScript])) return false;
  if (given(kSystemVariables) &&
      !CheckSystemVariables(b.at[kSystemVariables], b.size[kSystemVariables], SaveClass::kGameSave))
    return false;
  if (given(kLocalVariables) && !CheckVariableStream(b.at[kLocalVariables], b.size[kLocalVariables])) return false;
  if (given(kLayers) && !CheckLayerSnapshot(b.at[kLayers], b.size[kLayers])) return false;
  if (given(kMovie) && !CheckMovieState(b.at[kMovie], b.size[kMovie])) return false;
  if (given(kSound) && !CheckSoundSnapshot(b.at[kSound], b.size[kSound])) return false;
  return true;
}

int ApplyGameSave(const GameSaveHeader& header, const uint8_t* body, size_t size, std::u16string& title) {
  using namespace saveblock;
  constexpr int kRefused = 2;
  // Has to run before anything else, as the steps below change the engine one part at a time and
  // cannot be undone. Once it has passed, the results of SplitBody and ParseLayerEntries need no
  // second test, since they get the same data.
  if (!CheckGameSave(header, body, size)) return kRefused;
  BodyBlocks b;
  SplitBody(header, body, size, b);
  auto given = [&b](int i) { return b.size[size_t(i)] != 0; };
  // The state being left ends its keys before the saved call stack is in
  // place: a key of this session can have the number of a saved frame's
  // key (keys count from 1 again after a restart) and would release it.
  if (given(kLayers))
    for (int32_t i = 0; i < g_Layers.ThumbnailCount(); ++i)
      if (CLayer* l = g_Layers.At(i)) l->Reset();
  // Done even when the save has no movie block, so a movie of the state being left does not play
  // on.
  g_Movie.Stop();
  if (given(kScript)) g_ScenarioVM.RestoreScenarioSnapshot(b.at[kScript], b.size[kScript]);
  if (given(kSystemVariables))
    RestoreSystemVariables(b.at[kSystemVariables], b.size[kSystemVariables], SaveClass::kGameSave);
  if (given(kLocalVariables)) RestoreLocalVariables(b.at[kLocalVariables], b.size[kLocalVariables]);
  if (given(kLayers)) {
    std::vector<LayerEntry> entries;
    ParseLayerEntries(b.at[kLayers], b.size[kLayers], entries);
    // Applied in table order: base, effect, message window and choice before the pictures, as
    // BuildLayerSnapshot lists them. Each reader is limited to its own block, so a layer cannot
    // read into the next one.
    for (const LayerEntry& e : entries) {
      if (CLayer* l = EntryLayer(e.kind, e.index)) {
        ByteReader r(b.at[kLayers] + e.offset, e.size);
        l->LoadState(r);
      }
    }
  }
  if (given(kMovie)) g_Movie.LoadState(b.at[kMovie], b.size[kMovie]);
  if (given(kSound)) RestoreSoundSnapshot(b.at[kSound], b.size[kSound]);
  // Without a title block the caller's title stays as it was.
  if (given(kTitle)) title = ReadTitle(b.at[kTitle], b.size[kTitle]);
  return 0;
}

}  // namespace tovrik
