/*
 * Turns three CSV lists into galleries whose items are unlocked by file name, and shows the result
 * on screen controls. Loading moves the rows into entries, allocates zeroed unlock words, then
 * builds keys that pair each file name with its word and mask, and sorts them. An unlock hook
 * lower-cases the file's "folder\name", finds the key by binary search and sets the bit; the
 * queries and fillers read the same bits by position. The keys are views into the entries'
 * strings, so entries must not move once keys exist, and both are cleared together.
 */
#include "save/gallery.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "media/sound_hooks.h"
#include "platform/bytes.h"
#include "platform/format.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "render/game_layer.h"
#include "screens/display_controls.h"
#include "screens/scn_layer.h"
#include "script/scenario_vm.h"

namespace tovrik {

CCGMemorial g_CGMemorial;
CSceneMemorial g_SceneMemorial;
CBGMMemorial g_BGMMemorial;

namespace {

constexpr size_t kPrefixUnits = 8;  // what the key sort holds of each name

// Bit indexes are 32-bit: no gallery may own more words than they reach.
constexpr int64_t kMaxWords = INT32_MAX / 32;

// Rounds up to whole words: 32 bits need one, 33 need two. A count of -1, which an empty table
// gives once its heading is subtracted, yields (-1 + 31) / 32 = 0.
constexpr int64_t WordsFor(int64_t bits) { return (bits + 31) / 32; }

// Must give the same form as the names in the lists, since FindName compares the whole string: one
// backslash between folder and name, in lower case.
std::u16string KeyOf(const CFileID& id) {
  std::u16string s = id.Folder();
  s += u'\\';
  s += id.Name();
  return AsciiLower(s);
}

// Names in the order of their units as unsigned 16-bit values, as
// std::u16string_view's own compare orders them, four units at a time where
// the layout allows: the sort of a large album is most of its load.
bool NameLess(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= n; i += 4) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) {
        // On a little-endian machine the first unit lies in the lowest bits, so the lowest
        // differing bit tells which unit differs first. If units 0 and 1 agree, the count of
        // trailing zeros is 32 to 47, and dividing by 16 gives unit 2.
        const size_t unit = size_t(std::countr_zero(x ^ y)) / 16;
        return a[i + unit] < b[i + unit];
      }
    }
  }
  // Handles the last one to three units, or the whole name on a big-endian machine. When one name
  // is a prefix of the other, the shorter sorts first.
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return a.size() < b.size();
}

// A list's scenario named "*.adv" (any case) is keyed by its ".adb" image.
void ToAdbName(std::u16string& s) {
  // A name that is nothing but ".adv" stays as it is. Only the last unit is replaced, so ".ADV"
  // becomes ".ADb" and the caller has to lower-case the result afterwards.
  if (s.size() <= 4) return;
  if (AsciiLower(std::u16string_view(s).substr(s.size() - 4)) == u".adv") s.back() = u'b';
}

}  // namespace

// --- the base ---

void CMemorialBase::Clear() {
  wordCount_ = 0;
  words_.reset();
  keys_.clear();
  keys_.shrink_to_fit();
}

// LoadFrom is virtual, so the derived gallery's own parser runs here. When the file cannot be
// read, the gallery is left empty rather than with its former contents.
int CMemorialBase::LoadList(const char16_t* path) {
  Clear();
  CCSVRead list;
  if (!list.Load(CFileID(path))) return memload::kNoList;
  return LoadFrom(std::move(list));
}

// The new words are zeroed before they replace the old ones, so a failure leaves words_ and
// wordCount_ as they were. A count of 0 succeeds, and every reader then has to stay within
// wordCount_.
bool CMemorialBase::MakeWords(int64_t count) {
  if (count < 0 || count > kMaxWords) return false;
  std::unique_ptr<std::atomic<uint32_t>[]> w(new (std::nothrow) std::atomic<uint32_t>[size_t(count)]);
  if (!w && count > 0) return false;
  for (int64_t i = 0; i < count; ++i) w[size_t(i)].store(0, std::memory_order_relaxed);
  words_ = std::move(w);
  wordCount_ = int32_t(count);
  return true;
}

// Bit 37 is bit 5 of word 1. The bound is computed in 64 bits and checked first, because Word
// itself does not check its index.
bool CMemorialBase::Bit(int64_t n) const {
  if (n < 0 || n >= int64_t(wordCount_) * 32) return false;
  return (Word(int32_t(n / 32)) >> (n % 32)) & 1;
}

bool CMemorialBase::TestBit(int32_t n) const { return Bit(n); }

// Counts word by word after clamping the range to the words owned; a negative count gives an empty
// range. For first 30 and count 10 it takes two bits from the top of word 0, then eight from the
// bottom of word 1.
int32_t CMemorialBase::CountBits(int64_t first, int64_t count) const {
  const int64_t limit = int64_t(wordCount_) * 32;
  int64_t begin = std::clamp<int64_t>(first, 0, limit);
  const int64_t end = std::clamp<int64_t>(first + count, begin, limit);
  int32_t n = 0;
  while (begin < end) {
    const int64_t word = begin / 32, shift = begin % 32;
    const int64_t take = std::min<int64_t>(32 - shift, end - begin);
    uint32_t w = Word(int32_t(word)) >> shift;
    // A full word skips the mask, since shifting a 32-bit value by 32 is undefined.
    if (take < 32) w &= (1u << take) - 1;
    n += std::popcount(w);
    begin += take;
  }
  return n;
}

// The sort holds eight units of each name beside its key, as two integers,
// from where the names first differ (a folder they all share says nothing),
// and compares the rest only when those are equal: the names themselves lie
// all over the heap.
void CMemorialBase::SortNameIndex() {
  // FindName's binary search depends on the order made here, so this must run after the last key
  // is added.
  if (keys_.empty()) return;
  size_t common = keys_[0].name.size();
  for (const MemorialKey& k : keys_) {
    const std::u16string_view n = k.name, first = keys_[0].name;
    size_t i = 0;
    while (i < common && i < n.size() && n[i] == first[i]) ++i;
    // The shared length can only shrink, ending at what all names have in common: "bg\a01" and
    // "bg\a12" share four units, so their sort prefix starts at the digits.
    common = i;
  }
  struct Sortable {
    uint64_t high, low;  // units common to common + 7, the first in the top bits; 0 past the end
    MemorialKey key;
  };
  std::vector<Sortable> order(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) {
    const std::u16string_view n = keys_[i].name;
    uint64_t part[2] = {0, 0};
    for (size_t k = 0; k < kPrefixUnits && common + k < n.size(); ++k)
      part[k / 4] |= uint64_t(n[common + k]) << (48 - 16 * (k % 4));
    order[i] = {part[0], part[1], keys_[i]};
  }
  const size_t skip = common + kPrefixUnits;
  std::sort(order.begin(), order.end(), [skip](const Sortable& a, const Sortable& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    const std::u16string_view x = a.key.name, y = b.key.name;
    // Both offsets are cut to the name's length because substr throws when it starts past the end.
    return NameLess(x.substr(std::min(skip, x.size())), y.substr(std::min(skip, y.size())));
  });
  for (size_t i = 0; i < order.size(); ++i) keys_[i] = order[i].key;
}

// The index is a position in the sorted keys, not in the list; the key's word and mask lead to the
// item's bit. Among equal names the first key is returned. The order used here must be the one
// SortNameIndex sorted by.
int32_t CMemorialBase::FindName(std::u16string_view name) const {
  const std::u16string key = AsciiLower(name);
  auto it = std::lower_bound(keys_.begin(), keys_.end(), std::u16string_view(key),
                             [](const MemorialKey& k, std::u16string_view n) { return NameLess(k.name, n); });
  return it != keys_.end() && it->name == key ? int32_t(it - keys_.begin()) : -1;
}

// A file the list does not name changes nothing, and unlocking an item again leaves its bit set.
bool CMemorialBase::UnlockFile(const CFileID& id) {
  const int32_t i = FindName(KeyOf(id));
  if (i < 0) return false;
  const MemorialKey& k = keys_[size_t(i)];
  SetBit(k.word, k.mask);
  return true;
}

// Each word is read atomically but the copy as a whole is not a snapshot: an unlock made meanwhile
// may or may not be in it.
std::vector<uint32_t> CMemorialBase::Words() const {
  std::vector<uint32_t> out(static_cast<size_t>(wordCount_));
  for (int32_t i = 0; i < wordCount_; ++i) out[size_t(i)] = Word(i);
  return out;
}

// Overwrites instead of merging, so bits set earlier survive only if they are in the stored words.
// Words are matched by position alone and carry no names, so which item a stored bit means depends
// on the order of the list.
void CMemorialBase::RestoreBlock(std::span<const uint32_t> stored) {
  for (int32_t i = 0; i < wordCount_; ++i)
    words_[size_t(i)].store(size_t(i) < stored.size() ? stored[size_t(i)] : 0, std::memory_order_relaxed);
}

// --- grouped by category ---

template <typename Entry>
void CCategoryMemorial<Entry>::Clear() {
  // The base goes first because its keys view strings that entries_ owns.
  CMemorialBase::Clear();
  categoryCount_ = 0;
  categoryTable_.clear();
  entries_.clear();
  entries_.shrink_to_fit();
}

template <typename Entry>
std::span<const Entry> CCategoryMemorial<Entry>::Category(int32_t category) const {
  if (category < 0) return entries_;
  if (category >= categoryCount_ || categoryTable_.empty()) return {};
  // The start of the next category is this one's end, which is why the table holds one more start
  // than there are categories. With starts {0, 2, 2, 3}, category 1 is empty and category 2 holds
  // entry 2.
  const size_t b = size_t(categoryTable_[size_t(category)]), e = size_t(categoryTable_[size_t(category) + 1]);
  return std::span<const Entry>(entries_).subspan(b, e - b);
}

template <typename Entry>
const Entry* CCategoryMemorial<Entry>::At(int32_t category, int32_t entry) const {
  // Category would take a negative number as "all entries", so it is refused here before the call.
  if (category < 0 || entry < 0) return nullptr;
  const std::span<const Entry> c = Category(category);
  return size_t(entry) < c.size() ? &c[size_t(entry)] : nullptr;
}

template <typename Entry>
void CCategoryMemorial<Entry>::Group(std::vector<Entry>& rows) {
  // Stable sorting keeps the list's order within a category. Rows of categories 0, 0 and 2 give a
  // count of 3 and starts {0, 2, 2, 3}. With no rows at all there is still one category, an empty
  // one.
  int32_t top = 0;
  for (const Entry& e : rows) top = std::max(top, e.category);
  categoryCount_ = top + 1;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Entry& a, const Entry& b) { return a.category < b.category; });
  entries_ = std::move(rows);
  categoryTable_.assign(size_t(categoryCount_) + 1, 0);
  size_t next = 0;
  for (int32_t c = 0; c <= categoryCount_; ++c) {
    while (next < entries_.size() && entries_[next].category < c) ++next;
    categoryTable_[size_t(c)] = int32_t(next);
  }
}

// The template's members are defined in this file only, so another entry type needs its own line
// here to link.
template class CCategoryMemorial<AlbumEntry>;
template class CCategoryMemorial<SceneEntry>;

namespace {

// The category of a row, or -1 when it is not placed.
int32_t PlacedCategory(const CCSVRead::Row& row) {
  // The upper limit also bounds the start table, which Group sizes by the highest category and not
  // by the number of rows.
  const int32_t c = ParseDigitsInt32(row[0], 10);
  return c >= 0 && c <= kMaxGalleryCategory ? c : -1;
}

}  // namespace

// --- the album ---

int CCGMemorial::Load() { return LoadList(u"system\\album\\list.csv"); }

// Works in two passes: the first moves the rows into entries and adds up the words, the second
// assigns words and makes the keys. Keys have to wait until Group has sorted, since moving a short
// string can move its characters and leave a view dangling.
int CCGMemorial::LoadFrom(CCSVRead list) {
  Clear();
  try {
    std::vector<CCSVRead::Row> table = list.TakeRows();
    std::vector<AlbumEntry> rows;
    rows.reserve(table.size());
    int64_t words = 0;
    size_t images = 0;
    // Row 0 is the list's heading and is skipped.
    for (size_t i = 1; i < table.size(); ++i) {
      CCSVRead::Row& row = table[i];
      if (row.size() < 3) continue;
      const int32_t category = PlacedCategory(row);
      if (category < 0) continue;
      AlbumEntry& e = rows.emplace_back();
      e.category = category;
      e.thumbnail = std::move(row[1]);
      e.images.assign(std::make_move_iterator(row.begin() + 2), std::make_move_iterator(row.end()));
      for (std::u16string& s : e.images) s = AsciiLower(s);
      // Each entry starts on a word of its own: two entries of one image take two words, and one
      // entry of 33 images takes two as well. AnySeen relies on this.
      words += WordsFor(int64_t(e.images.size()));
      images += e.images.size();
    }
    if (!MakeWords(words)) {
      Clear();
      return memload::kNoMemory;
    }
    Group(rows);
    keys_.reserve(images);
    int32_t word = 0;
    for (AlbumEntry& e : entries_) {
      // For an entry whose first word is 2, image 33 gets word 3 and mask 1 << 1.
      e.bits = word;
      for (size_t k = 0; k < e.images.size(); ++k)
        keys_.push_back({e.images[k], word + int32_t(k / 32), 1u << (k % 32)});
      word += int32_t(WordsFor(int64_t(e.images.size())));
    }
    SortNameIndex();
  } catch (const std::bad_alloc&) {
    // Drops whatever was built so far, so that no partial list or key remains after a failure.
    Clear();
    return memload::kNoMemory;
  }
  return memload::kLoaded;
}

int32_t CCGMemorial::SeenIn(const AlbumEntry& e) const {
  return CountBits(int64_t(e.bits) * 32, int64_t(e.images.size()));
}

// Whole words can be tested because no other entry shares them and no key points at the unused
// bits of the last one.
bool CCGMemorial::AnySeen(const AlbumEntry& e) const {
  for (int64_t w = 0; w < WordsFor(int64_t(e.images.size())); ++w)
    if (Word(e.bits + int32_t(w)) != 0) return true;
  return false;
}

bool CCGMemorial::IsCGImageSeen(int32_t category, int32_t entry, int32_t image) const {
  const AlbumEntry* e = At(category, entry);
  // Without the image check, an index past the last image could read the bits of the next entry.
  if (!e || image < 0 || size_t(image) >= e->images.size()) return false;
  return Bit(int64_t(e->bits) * 32 + image);
}

int32_t CCGMemorial::CountCGImages(int32_t category, int32_t entry) const {
  // A negative category means the whole album and the entry is then ignored. Every image has
  // exactly one key, so the key count is the total.
  if (category < 0) return KeyCount();
  if (entry >= 0) {
    const AlbumEntry* e = At(category, entry);
    return e ? int32_t(e->images.size()) : 0;
  }
  int32_t n = 0;
  for (const AlbumEntry& e : Category(category)) n += int32_t(e.images.size());
  return n;
}

int32_t CCGMemorial::CountSeenCGImages(int32_t category, int32_t entry) const {
  // A negative category or entry widens the count: to all entries of the album, or to all entries
  // of the category.
  if (category >= 0 && entry >= 0) {
    const AlbumEntry* e = At(category, entry);
    return e ? SeenIn(*e) : 0;
  }
  int32_t n = 0;
  for (const AlbumEntry& e : Category(category)) n += SeenIn(e);
  return n;
}

// The pointer leads into the entry itself and holds until the gallery is cleared or loaded again.
const std::u16string* CCGMemorial::GetCGImageName(int32_t category, int32_t entry, int32_t image) const {
  const AlbumEntry* e = At(category, entry);
  if (!e || image < 0 || size_t(image) >= e->images.size()) return nullptr;
  return &e->images[size_t(image)];
}

// --- the scene list ---

int CSceneMemorial::Load() { return LoadList(u"system\\flashback\\list.csv"); }

int CSceneMemorial::LoadFrom(CCSVRead list) {
  Clear();
  std::vector<CCSVRead::Row> table = list.TakeRows();
  // Sized by the rows after the heading, before any is looked at. Rows skipped below only leave
  // bits unused, so the words are always enough.
  if (!MakeWords(WordsFor(int64_t(table.size()) - 1))) {
    Clear();
    return memload::kNoMemory;
  }
  try {
    std::vector<SceneEntry> rows;
    for (size_t i = 1; i < table.size(); ++i) {
      CCSVRead::Row& row = table[i];
      if (row.size() < 3) continue;
      const int32_t category = PlacedCategory(row);
      if (category < 0) continue;
      SceneEntry& e = rows.emplace_back();
      e.category = category;
      e.thumbnail = std::move(row[1]);
      e.scenario = std::move(row[2]);
      ToAdbName(e.scenario);
      // Lower-casing comes after ToAdbName, which may leave capitals in the extension.
      e.scenario = AsciiLower(e.scenario);
    }
    Group(rows);
    keys_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
      SceneEntry& e = entries_[i];
      // Bits follow the grouped order, not the list's: a row added to an early category moves the
      // bits of all later scenes.
      e.bit = int32_t(i);
      keys_.push_back({e.scenario, int32_t(i / 32), 1u << (i % 32)});
    }
    SortNameIndex();
  } catch (const std::bad_alloc&) {
    Clear();
    return memload::kNoMemory;
  }
  return memload::kLoaded;
}

bool CSceneMemorial::IsSceneSeen(int32_t category, int32_t entry) const {
  const SceneEntry* e = At(category, entry);
  return e && Bit(e->bit);
}

int32_t CSceneMemorial::CountSeenScenes(int32_t category) const {
  int32_t n = 0;
  for (const SceneEntry& e : Category(category)) n += Bit(e.bit) ? 1 : 0;
  return n;
}

// --- the music room ---

void CBGMMemorial::Clear() {
  CMemorialBase::Clear();
  entries_.clear();
  entries_.shrink_to_fit();
}

int CBGMMemorial::Load() { return LoadList(u"system\\music\\list.csv"); }

// Entry, bit and list position are the same number here: rows are neither grouped nor dropped, so
// a short row remains as an empty track and later tracks keep their bits.
int CBGMMemorial::LoadFrom(CCSVRead list) {
  Clear();
  std::vector<CCSVRead::Row> table = list.TakeRows();
  const int64_t tracks = std::max<int64_t>(int64_t(table.size()) - 1, 0);
  if (!MakeWords(WordsFor(tracks))) {
    Clear();
    return memload::kNoMemory;
  }
  try {
    entries_.resize(size_t(tracks));
    for (int64_t i = 0; i < tracks; ++i) {
      CCSVRead::Row& row = table[size_t(i) + 1];
      if (row.size() < 3) continue;  // an empty entry keeps its bit
      MusicEntry& e = entries_[size_t(i)];
      row.resize(std::max<size_t>(row.size(), 5));  // missing fields are empty
      e.title = std::move(row[0]);
      e.thumbnail = std::move(row[1]);
      e.image = std::move(row[2]);
      e.file = std::move(row[3]);
      e.file = AsciiLower(e.file);
      e.time = std::move(row[4]);
    }
    // A track without a file gets no key, so no file name can unlock it. Track 40 gets word 1 and
    // mask 1 << 8.
    for (size_t i = 0; i < entries_.size(); ++i)
      if (!entries_[i].file.empty()) keys_.push_back({entries_[i].file, int32_t(i / 32), 1u << (i % 32)});
    SortNameIndex();
  } catch (const std::bad_alloc&) {
    Clear();
    return memload::kNoMemory;
  }
  return memload::kLoaded;
}

const MusicEntry* CBGMMemorial::Track(int32_t index) const {
  return index >= 0 && index < EntryCount() ? &entries_[size_t(index)] : nullptr;
}

// --- unlocking ---

namespace memorial {

// The result is dropped in all three hooks, as a file outside the list is no error.
void UnlockCGImage(const CFileID& picture) { g_CGMemorial.UnlockFile(picture); }
void UnlockMusicTrack(const CFileID& file) { g_BGMMemorial.UnlockFile(file); }
void UnlockScene(const CFileID& adbId) { g_SceneMemorial.UnlockFile(adbId); }

// Until a list is loaded its gallery has no keys, and an unlock through these hooks is lost.
void InstallUnlockHooks(bool on) {
  SetUnlockCGImageHook(on ? UnlockCGImage : nullptr);
  SetUnlockMusicTrackHook(on ? UnlockMusicTrack : nullptr);
  SetScenarioLoadHook(on ? UnlockScene : nullptr);
}

}  // namespace memorial

// --- the fillers ---

namespace {

constexpr int32_t kSlotTextStyle = 0;
constexpr int32_t kSlotTextFont = 6;  // the save and load screens' size
constexpr int32_t kHeardAlpha = 255, kUnheardAlpha = 128;

std::u16string SlotName(std::u16string_view prefix, int64_t n) {
  return std::u16string(prefix) + Format(u"%d", n);
}

// The picture control of that name and type shows file (none: no picture).
void ShowPicture(CSCNLayer& layer, std::u16string_view name, int32_t type, const CFileID* file) {
  layer.WithControl(name, [&](CControl& c) {
    // The type check has to come before the cast: a control of another type under this name is
    // left alone.
    if (c.GetType() != type) return;
    static_cast<CImgControl&>(c).SetPicture(file);
    layer.SetDirty();
  });
}

// The thumbnail of an entry inside the gallery, or the blank outside.
void ShowThumbnail(CSCNLayer& layer, std::u16string_view name, int32_t type, bool inside, bool seen,
                   const std::u16string& thumbnail, const CFileID& blank) {
  // Three outcomes: outside the gallery the blank, inside but locked no picture, inside and
  // unlocked the thumbnail.
  if (!inside) return ShowPicture(layer, name, type, &blank);
  const CFileID file(thumbnail);
  ShowPicture(layer, name, type, seen ? &file : nullptr);
}

}  // namespace

void ShowCGThumbnail(CSCNLayer& layer, int32_t category, int32_t entry, int32_t n, const CFileID& blank) {
  CSCNLayer::Guard g(layer);
  const AlbumEntry* e = g_CGMemorial.At(category, entry);
  // One unlocked image is enough to show the entry's thumbnail.
  ShowThumbnail(layer, SlotName(u"サム固定", n), ctrl::kImage, e, e && g_CGMemorial.AnySeen(*e),
                e ? e->thumbnail : std::u16string(), blank);
}

void ShowSceneThumbnail(CSCNLayer& layer, int32_t category, int32_t entry, int32_t n, const CFileID& blank) {
  CSCNLayer::Guard g(layer);
  const SceneEntry* e = g_SceneMemorial.At(category, entry);
  ShowThumbnail(layer, SlotName(u"サムネイル", n), ctrl::kFitImage, e,
                g_SceneMemorial.IsSceneSeen(category, entry), e ? e->thumbnail : std::u16string(), blank);
}

void ShowMusicSlot(CSCNLayer& layer, int32_t track, int32_t n, const CFileID& blank) {
  CSCNLayer::Guard g(layer);
  const MusicEntry* e = g_BGMMemorial.Track(track);
  const bool heard = g_BGMMemorial.IsHeard(track);
  ShowThumbnail(layer, SlotName(u"サムネイル", n), ctrl::kFitImage, e, heard,
                e ? e->thumbnail : std::u16string(), blank);
  // Numbers start at 1 for track 0. The sum is made in 64 bits so that the largest index cannot
  // overflow.
  const std::u16string number = SlotName(u"", int64_t(track) + 1);
  // A null text leaves the control's text untouched below, which happens for an empty title or
  // time and outside the list. The number is set in any case.
  const std::u16string* texts[3] = {&number, e && !e->title.empty() ? &e->title : nullptr,
                                    e && !e->time.empty() ? &e->time : nullptr};
  const char16_t* prefixes[3] = {u"曲番号", u"曲名", u"曲時間"};
  for (int i = 0; i < 3; ++i)
    layer.WithControl(SlotName(prefixes[i], n), [&](CControl& c) {
      if (c.GetType() != ctrl::kText) return;
      auto& text = static_cast<CTextControl&>(c);
      if (texts[i]) text.SetText(texts[i]->c_str(), kSlotTextStyle, kSlotTextFont);
      // Applied even when no text was set; an index outside the list counts as unheard and is
      // dimmed.
      text.SetAlpha(heard ? kHeardAlpha : kUnheardAlpha);
      text.SetFade(100);
      layer.SetDirty();
    });
}

// Under the layer's mutex as well: the game thread draws the picture it
// replaces.
void ShowMusicImage(CSCNLayer& layer, int32_t track) {
  const MusicEntry* e = g_BGMMemorial.Track(track);
  // Outside the list the picture is removed, as there is no blank here. A track inside shows its
  // image whether heard or not.
  if (!e) return ShowPicture(layer, u"画像", ctrl::kImage, nullptr);
  const CFileID file(e->image);
  ShowPicture(layer, u"画像", ctrl::kImage, &file);
}

}  // namespace tovrik
