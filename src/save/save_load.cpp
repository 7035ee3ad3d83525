/*
 * Runs saves and loads as background jobs and keeps one page of slot headers for the screens. Init
 * has to come first, since the steps use the folder and key it sets. A job passes from StartJob or
 * StartSlotHeaderLoad through LaunchJob to RunJob, which calls one step and then FinishJob. Save
 * steps build the whole file in memory before writing it; slot and quick loads check the header
 * before they allocate. Headers reach the cache from SaveSlot and ReadSlotHeaders, and
 * ShowSaveSlot copies them into the controls.
 */
#include "save/save_load.h"

#include <new>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "screens/display_controls.h"
#include "screens/scn_layer.h"
#include "script/game_context.h"
#include "script/save_jobs.h"
#include "script/scenario_vm.h"
#include "script/settings.h"
#include "script/system_variables.h"

namespace tovrik {
namespace {

// The 48-byte header, checked against the file's size.
bool ReadGameSaveHeader(LooseFile& f, GameSaveHeader& h) {
  uint8_t head[kSaveHeaderBytes];
  // Success leaves the file position just past the header, where ReadSlotHeaders reads on without
  // a seek.
  return f.Read(head, sizeof head) == sizeof head && ParseGameSaveHeader(head, sizeof head, h, f.Size());
}

}  // namespace

CSaveLoad g_SaveLoad;

CSaveLoad::CSaveLoad() = default;
CSaveLoad::~CSaveLoad() {
  // The job's lambda holds this, so the thread has to end before the members are destroyed.
  if (thread_.Started()) thread_.Join();
}

uint32_t CSaveLoad::Init() {
  {
    CMutexLock l(mutex_);
    title_ = g_SystemSetting.emptySlotText;
  }
  SetThumbnailSize(g_SystemSetting.thumbnailWidth, g_SystemSetting.thumbnailHeight);
  // A failure here leaves key_ unchanged, though the title and thumbnail size are already set.
  if (!folder_.Ensure(g_SystemSetting.saveFolder)) return saveload::kFolderFailed;
  // A negative length counts as 0, and substr stops at the end of the keyword: length 4 takes
  // "abcd" from "abcdef", length 9 takes all of it.
  key_ = MakeSaveKey(std::string_view(g_SystemSetting.saveKeyword).substr(0, size_t(std::max(0, g_SystemSetting.saveKeywordLength))));
  return 0;
}

void CSaveLoad::SetThumbnailSize(int32_t w, int32_t h) {
  CMutexLock l(mutex_);
  thumbWidth_ = std::clamp(w, 0, kMaxThumbnailSide);
  thumbHeight_ = std::clamp(h, 0, kMaxThumbnailSide);
  // Three bytes per pixel without row padding, all zero until a capture: 160 x 120 gives 57600
  // bytes.
  thumbnail_.assign(size_t(thumbWidth_) * size_t(thumbHeight_) * 3, 0);
}

void CSaveLoad::Release() {
  while (g_SaveJob.Running()) SleepMs(100);
  // A request is answered grey once the game thread has left, so this ends.
  while (g_ThumbnailRequest.Pending()) SleepMs(100);
  // The job frees its slot before it resumes the script, so the thread can still be running after
  // the first wait.
  if (thread_.Started()) thread_.Join();
  ClearSlotCache();
  CMutexLock l(mutex_);
  newest_ = -1;
  title_.clear();
  thumbnail_.clear();
  freeThumbs_.clear();
  // The pool owns the records. ClearSlotCache has already taken them out of the entries, and the
  // free list of bare pointers goes first.
  thumbPool_.clear();
}

// --- jobs ---

bool CSaveLoad::StartJob(SaveJobKind job, uint32_t waitKey, int32_t slot) {
  // A refused script gets its key back at once; no job would ever resume it otherwise.
  if (!g_SaveJob.TryBegin()) {
    ResumeScript(waitKey);
    return false;
  }
  return LaunchJobOrResume(job, waitKey, slot);
}

bool CSaveLoad::LaunchJobOrResume(SaveJobKind job, uint32_t waitKey, int32_t slot) {
  if (LaunchJob(job, waitKey, slot)) return true;
  // The slot is freed before the script resumes, as in FinishJob, so the script can start another
  // job straight away.
  g_SaveJob.End();
  ResumeScript(waitKey);
  return false;
}

bool CSaveLoad::LaunchJob(SaveJobKind job, uint32_t waitKey, int32_t slot) {
  // A thread stays started until it is joined, so a later job comes through here even when the
  // last one ended long ago.
  if (thread_.Started()) {
    // The last job freed the slot and may still be on its way out through
    // ResumeScript, which takes the machine's mutex: a starter inside a
    // command lets it go while waiting.
    CMutexUnlockAll unlocked(g_ScenarioVM.Mutex());
    thread_.Join();
  }
  // Stored before Start, because a short job may reach FinishJob and take the key before Start
  // returns.
  waitKey_.store(waitKey);
  if (thread_.Start([this, job, slot] { return RunJob(job, slot); })) return true;
  // No thread will take this key now, so it is withdrawn and answering the script is left to the
  // caller.
  waitKey_.store(0);
  return false;
}

// The step's code becomes the thread's return value. FinishJob does not look at it, so a failed
// load resumes the script just as a good one does.
uint32_t CSaveLoad::RunJob(SaveJobKind job, int32_t slot) {
  int code = 0;
  switch (job) {
    case SaveJobKind::kSaveSystemData: code = SaveSystemData(); break;
    case SaveJobKind::kLoadSystemData: code = LoadSystemData(); break;
    case SaveJobKind::kSaveSlot: code = SaveSlot(slot); break;
    case SaveJobKind::kLoadSlot: code = LoadSlot(slot); break;
    case SaveJobKind::kQuickSave: code = QuickSave(); break;
    case SaveJobKind::kQuickLoad: code = QuickLoad(); break;
    case SaveJobKind::kReadSlotHeaders: code = ReadSlotHeaders(); break;
  }
  FinishJob();
  return uint32_t(code);
}

void CSaveLoad::FinishJob() {
  // The key first: a job started once the slot is free records its own.
  const uint32_t key = waitKey_.exchange(0);
  g_SaveJob.End();
  // Key 0 means that no script waits for this job.
  if (key) ResumeScript(key);
}

// A thread that has finished but is not yet joined counts as not running.
bool CSaveLoad::JobThreadRunning() const { return thread_.Started() && !thread_.Finished(); }

// --- the steps ---

int CSaveLoad::SaveSystemData() {
  // The newest slot is stored here and not in the slot files, so a later SaveSlot needs another
  // system save for its marker to last.
  const std::vector<uint8_t> data = BuildSystemData(NewestSlot());
  return folder_.Write(kSystemDataFile, data.data(), data.size()) ? saveload::kOk : saveload::kWriteFailed;
}

int CSaveLoad::LoadSystemData() {
  std::vector<uint8_t> data;
  const int read = folder_.ReadWhole(kSystemDataFile, data);
  if (read != savefile::kOk) return read;
  int32_t newest = -1;
  // newest_ changes only after the whole block was accepted; a refused file leaves it alone.
  if (ApplySystemData(data.data(), data.size(), newest) != 0) return 1;
  CMutexLock l(mutex_);
  newest_ = newest;
  return saveload::kOk;
}

SlotHeaderContent CSaveLoad::CurrentSlotHeader() {
  SlotHeaderContent h;
  h.time = GetLocalDateTime();
  {
    // Size and pixels are copied under one lock so that they belong together. The texts and play
    // time are fetched after it is dropped.
    CMutexLock l(mutex_);
    h.title = title_;
    h.thumbWidth = thumbWidth_;
    h.thumbHeight = thumbHeight_;
    h.thumbnail = thumbnail_;
  }
  CurrentSlotTexts(h.name, h.text);
  h.playTime = g_SystemVariables.Get(sysvar::PlayTime);
  return h;
}


int CSaveLoad::SaveSlot(int32_t slot) {
  const SlotHeaderContent header = CurrentSlotHeader();
  // The title comes from the header copy, so both places in the file agree even if SetSaveTitle
  // runs meanwhile.
  const std::vector<uint8_t> data = BuildGameSave(&header, header.title, key_);
  const bool ok = folder_.Write(SlotFileName(slot), data.data(), data.size());
  CMutexLock l(mutex_);
  if (ok) newest_ = slot;
  // A slot on the cached page takes its new header from memory, without reading the file back. On
  // a page starting at 10, slot 13 updates entry 3.
  if (const std::optional<size_t> i = CacheIndexLocked(slot)) {
    g_GameContext.BeginBusy();
    FreeEntryLocked(cache_[*i]);
    if (ok) CacheSlotHeaderLocked(cache_[*i], header);
    g_GameContext.EndBusy();
  }
  return ok ? saveload::kOk : saveload::kWriteFailed;
}

int CSaveLoad::QuickSave() {
  // The null header means no thumbnail or slot texts are passed, and neither newest_ nor the cache
  // is touched.
  const std::vector<uint8_t> data = BuildGameSave(nullptr, SaveTitle(), key_);
  return folder_.Write(kQuickSaveFile, data.data(), data.size()) ? saveload::kOk : saveload::kWriteFailed;
}

int CSaveLoad::Load(const std::string& name) {
  LooseFile f = folder_.Open(name);
  if (!f.IsOpen()) return saveload::kCannotOpen;
  GameSaveHeader h;
  if (!ReadGameSaveHeader(f, h)) return saveload::kNotASave;
  // The body follows both headers: a slot header of 1000 bytes puts it at 1048. The sum is 64-bit
  // so it cannot wrap, and it must fit the int32_t that Seek takes.
  const uint64_t start = kSaveHeaderBytes + uint64_t(h.slotHeaderSize);
  if (start > uint64_t(INT32_MAX) || h.BodySize() > kMaxSaveFileBytes) return saveload::kNoMemory;
  std::vector<uint8_t> body;
  try {
    body.assign(size_t(h.BodySize()), 0);
  } catch (const std::bad_alloc&) {
    // Even a size within the limit may not be available; the failure becomes a code instead of
    // leaving the thread as an exception.
    return saveload::kNoMemory;
  }
  if (f.Seek(int32_t(start), 0) != start || f.Read(body.data(), uint32_t(body.size())) != body.size())
    return saveload::kNotASave;
  f.Close();
  // Deciphered in place, so the buffer holds plain data from here on.
  DecryptSaveBody(key_, body.data(), body.size());
  std::u16string title;
  {
    CMutexLock l(mutex_);
    // ApplyGameSave works on a copy without the mutex held, and title_ is replaced only once the
    // save was accepted.
    title = title_;
  }
  if (ApplyGameSave(h, body.data(), body.size(), title) != 0) return saveload::kNotASave;
  CMutexLock l(mutex_);
  title_ = std::move(title);
  return saveload::kOk;
}

int CSaveLoad::LoadSlot(int32_t slot) { return Load(SlotFileName(slot)); }
int CSaveLoad::QuickLoad() { return Load(kQuickSaveFile); }

// A file that is absent, short or refused leaves its entry empty and the loop goes on, so the job
// returns kOk in those cases too.
int CSaveLoad::ReadSlotHeaders() {
  int32_t first, count;
  {
    CMutexLock l(mutex_);
    first = cacheFirst_;
    count = int32_t(cache_.size());
  }
  for (int32_t i = 0; i < count; ++i) {
    // Added in 64 bits because first may lie near INT32_MAX, where a signed 32-bit sum would
    // overflow.
    LooseFile f = folder_.Open(SlotFileName(int32_t(int64_t(first) + i)));
    if (!f.IsOpen()) continue;
    GameSaveHeader h;
    // The file's size caps H before anything is allocated.
    if (!ReadGameSaveHeader(f, h) || uint64_t(h.slotHeaderSize) > kMaxSaveFileBytes) continue;
    std::vector<uint8_t> buffer;
    try {
      buffer.assign(size_t(h.slotHeaderSize), 0);
    } catch (const std::bad_alloc&) {
      continue;
    }
    SlotHeaderContent content;
    if (f.Read(buffer.data(), uint32_t(buffer.size())) != buffer.size() ||
        !ParseSlotHeader(buffer.data(), buffer.size(), content))
      continue;
    CMutexLock l(mutex_);
    // The mutex was free during the file reads, so ClearSlotCache may have emptied the page; the
    // index is checked again.
    if (i >= int32_t(cache_.size())) break;
    g_GameContext.BeginBusy();
    CacheSlotHeaderLocked(cache_[size_t(i)], content);
    g_GameContext.EndBusy();
  }
  return saveload::kOk;
}

// --- the cache ---

bool CSaveLoad::StartSlotHeaderLoad(int32_t count, int32_t first, uint32_t waitKey) {
  if (!g_SaveJob.TryBegin()) {
    ResumeScript(waitKey);
    return false;
  }
  // The job slot is already held, so no header job is filling the old page. Clearing first also
  // returns its thumbnail records to the free list, which assign alone would lose.
  ClearSlotCache();
  {
    CMutexLock l(mutex_);
    cacheFirst_ = first;
    // A count of 5000 gives 1000 entries; a negative one gives an empty page, and the job still
    // runs and resumes the script.
    cache_.assign(size_t(std::clamp(count, 0, kMaxSlotHeaderPage)), SaveSlotInfo());
  }
  return LaunchJobOrResume(SaveJobKind::kReadSlotHeaders, waitKey, 0);
}

std::optional<size_t> CSaveLoad::CacheIndexLocked(int32_t slot) const {
  // With first 10 and 5 entries, slot 12 is index 2 and slot 15 has none. The 64-bit difference
  // cannot overflow.
  const int64_t i = int64_t(slot) - cacheFirst_;
  if (i < 0 || i >= int64_t(cache_.size())) return std::nullopt;
  return size_t(i);
}

void CSaveLoad::FreeEntryLocked(SaveSlotInfo& e) {
  if (e.thumbnail) {
    e.thumbnail->Release();
    freeThumbs_.push_back(e.thumbnail);
  }
  // Resetting the entry drops its pointer, so the same record cannot enter the free list twice.
  e = SaveSlotInfo();
}

void CSaveLoad::CacheSlotHeaderLocked(SaveSlotInfo& e, const SlotHeaderContent& h) {
  FreeEntryLocked(e);
  e.time = h.time;
  e.playTime = h.playTime;
  e.title = h.title;
  e.name = h.name;
  e.text = h.text;
  if (h.thumbWidth <= 0 || h.thumbHeight <= 0) return;
  // The pool grows only when no record is free, so pages loaded one after another reuse the same
  // ones.
  if (freeThumbs_.empty()) {
    thumbPool_.push_back(std::make_unique<TextureRecord>());
    freeThumbs_.push_back(thumbPool_.back().get());
  }
  TextureRecord* rec = freeThumbs_.back();
  // The record leaves the free list only after Create succeeds. On failure the entry keeps its
  // texts and has no thumbnail.
  if (!rec->Create(h.thumbWidth, h.thumbHeight, gfx::Format::kA8R8G8B8)) return;
  freeThumbs_.pop_back();
  // Height comes before width in this call. The last argument is the row size in bytes, 480 for a
  // width of 160.
  WriteTexturePixels24(h.thumbHeight, h.thumbWidth, *rec, h.thumbnail.data(), h.thumbWidth * 3);
  e.thumbnail = rec;
}

void CSaveLoad::ClearSlotCache() {
  CMutexLock l(mutex_);
  if (cache_.empty()) return;
  g_GameContext.BeginBusy();
  for (SaveSlotInfo& e : cache_) FreeEntryLocked(e);
  cache_.clear();
  g_GameContext.EndBusy();
}

int32_t CSaveLoad::CachedFirst() const {
  CMutexLock l(mutex_);
  return cacheFirst_;
}

int32_t CSaveLoad::CachedCount() const {
  CMutexLock l(mutex_);
  return int32_t(cache_.size());
}

// i counts from the start of the page and is not a slot number; outside the page an empty entry
// comes back.
SaveSlotInfo CSaveLoad::CachedEntry(int32_t i) const {
  CMutexLock l(mutex_);
  return i >= 0 && i < int32_t(cache_.size()) ? cache_[size_t(i)] : SaveSlotInfo();
}

void CSaveLoad::SetSaveTitle(std::u16string_view title) {
  CMutexLock l(mutex_);
  title_ = title.empty() ? g_SystemSetting.emptySlotText : std::u16string(title);
}

std::u16string CSaveLoad::SaveTitle() const {
  CMutexLock l(mutex_);
  return title_;
}

int32_t CSaveLoad::NewestSlot() const {
  CMutexLock l(mutex_);
  return newest_;
}

bool CSaveLoad::SlotHasData(int32_t slot) const {
  // Only the quick slot is looked up on disk. A numbered slot outside the loaded page counts as
  // empty even when its file exists.
  if (slot < 0) return folder_.Exists(kQuickSaveFile);
  CMutexLock l(mutex_);
  const std::optional<size_t> i = CacheIndexLocked(slot);
  return i && !cache_[*i].Empty();
}

// --- the screens ---

void CSaveLoad::ShowSaveSlot(int32_t slot, CSCNLayer& layer, int32_t position, bool disableEmpty) {
  SaveSlotInfo entry;
  bool has = false;
  int32_t newest;
  {
    CMutexLock l(mutex_);
    if (const std::optional<size_t> i = CacheIndexLocked(slot); i && !cache_[*i].Empty()) {
      // Copied so that the mutex is free again before the layer's guard is taken. The thumbnail
      // pointer stays valid because the pool keeps its records.
      entry = cache_[*i];
      has = true;
    }
    newest = newest_;
  }
  const std::u16string suffix = position < 0 ? std::u16string() : Format(u"%d", position);
  // Slots count from 0 but are shown from 1; the 64-bit sum keeps INT32_MAX from overflowing.
  const std::u16string number = slot < 0 ? std::u16string() : Format(u"%d", int64_t(slot) + 1);
  const std::u16string& empty = g_SystemSetting.emptySlotText;
  constexpr int32_t kStyle = textstyle::kSaveLoad, kFont = fontsize::kSaveLoad;

  g_GameContext.BeginBusy();
  {
    CSCNLayer::Guard guard(layer);
    auto with = [&](std::u16string_view base, int32_t type, auto f) {
      layer.WithControl(std::u16string(base) + suffix, [&](CControl& c) {
        // A control of another type under the same name is left alone, which is what makes the
        // static_casts below valid.
        if (c.GetType() == type) f(c);
      });
    };
    auto text = [](CControl& c) -> CTextControl& { return static_cast<CTextControl&>(c); };
    auto date = [](CControl& c) -> CDateTimeTextControl& { return static_cast<CDateTimeTextControl&>(c); };
    with(u"ファイル", ctrl::kButton, [&](CControl& c) { c.SetEnabled(has || !disableEmpty); });
    with(u"番号", ctrl::kText, [&](CControl& c) { text(c).SetText(number.c_str(), kStyle, kFont); });
    with(u"最新ファイル", ctrl::kImage, [&](CControl& c) { c.SetEnabled(has && slot == newest); });
    with(u"保存日時", ctrl::kDateTime, [&](CControl& c) {
      if (has)
        date(c).SetDateTime(entry.time.year, entry.time.month, entry.time.day, entry.time.hour, entry.time.minute,
                            entry.time.second);
      else
        text(c).SetText(nullptr, kStyle, kFont);
    });
    with(u"サムネイル", ctrl::kFitImage,
         [&](CControl& c) { static_cast<CImgControl&>(c).SetSharedPicture(has ? entry.thumbnail : nullptr); });
    with(u"タイトル", ctrl::kText, [&](CControl& c) {
      // A saved title wins. Without one, a numbered position shows the empty-slot text and the
      // bare names show nothing.
      const std::u16string& t = has && !entry.title.empty() ? entry.title : position < 0 ? std::u16string() : empty;
      text(c).SetText(t.c_str(), kStyle, kFont);
    });
    with(u"名前", ctrl::kText, [&](CControl& c) {
      text(c).SetText(has && !entry.name.empty() ? entry.name.c_str() : nullptr, kStyle, kFont);
    });
    with(u"テキスト", ctrl::kText, [&](CControl& c) {
      if (has && !entry.text.empty())
        text(c).SetMultiLineText(entry.text.c_str());
      else
        text(c).SetText(nullptr, kStyle, kFont);
    });
    with(u"プレイ時間", ctrl::kDateTime, [&](CControl& c) {
      if (has) {
        // Milliseconds to whole minutes: 5400000 gives 90, shown as 1 hour 30. Left-over seconds
        // are dropped.
        const int32_t minutes = entry.playTime / 60000;
        date(c).SetDateTime(0, 0, 0, minutes / 60, minutes % 60, 0);
      } else {
        text(c).SetText(nullptr, kStyle, kFont);
      }
    });
    layer.SetDirty();
  }
  g_GameContext.EndBusy();
}

void CSaveLoad::CaptureThumbnail(CScenarioVM& vm) {
  int32_t w, h;
  {
    CMutexLock l(mutex_);
    w = thumbWidth_;
    h = thumbHeight_;
  }
  // A refused request keeps the previous thumbnail.
  if (!g_ThumbnailRequest.Request(w, h)) return;
  std::vector<uint8_t> pixels;
  {
    // The game thread takes the machine's mutex for hot keys and decisions
    // on its way to the frame that answers.
    CMutexUnlockAll unlocked(vm.Mutex());
    pixels = g_ThumbnailRequest.WaitAndTake();
  }
  CMutexLock l(mutex_);
  // Kept until a slot save copies it into its header, so the capture has to come before that save.
  thumbnail_ = std::move(pixels);
}

}  // namespace tovrik
