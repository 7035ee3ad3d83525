/*
 * Keeps decoded sound effects in one table of slots and plays them: system sounds, the two effect
 * channels and a list of recently used effects. Functions that touch a slot take the table's mutex
 * first; an effect's own mutex comes second. Files are decoded by a new CSE outside the table's
 * mutex, which is then moved into its slot. UpdateSEs advances the fades and finds the effects
 * that have ended, and keys gathered in a PendingResume declared before the lock are released
 * after it is let go. Looping effects are saved and loaded as a block of entries.
 */
#include "media/sound_effect.h"

#include <utility>

#include "media/volume.h"
#include "platform/bytes.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"

namespace tovrik {

SETable g_SETable;

namespace {

SoundClipFactory g_ClipFactory;

std::unique_ptr<CSE> NewEffect(bool system) {
  return std::make_unique<CSE>(system, g_ClipFactory ? g_ClipFactory() : std::make_unique<CSoundBuffer>());
}

bool IsChannel(int channel) { return channel == 0 || channel == 1; }

// An entry of the SE block: its slot and record.
struct SEEntry {
  uint16_t slot;
  const uint8_t* record;
  uint16_t size;
};

// Walks the block; false when it is cut short or its count is negative.
template <typename F>
bool ForEachSEEntry(const uint8_t* data, size_t size, F&& f) {
  ByteReader in(data, size);
  const int32_t count = in.I32();
  if (!in.Ok() || count < 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    SEEntry e;
    e.slot = in.U16();
    e.size = in.U16();
    e.record = in.Current();
    // The size field lets the walk step over a record that its reader refuses. When a later entry
    // is cut short, f has already run for those before it.
    if (!in.Skip(e.size)) return false;
    f(e);
  }
  return true;
}

bool IsRestoredSlot(int slot) { return slot >= kSEChannelSlot && slot < kSETableSize; }

}  // namespace

void SetSoundClipFactory(SoundClipFactory factory) { g_ClipFactory = std::move(factory); }

// --- one effect ---

CSE::CSE(bool system, std::unique_ptr<SoundClip> buffer) : system_(system), buffer_(std::move(buffer)) {}

CSE::~CSE() { Close(); }

void CSE::SetVolume(int32_t volume) {
  volume_.store(volume);
  buffer_->SetVolumeLevel(SoundEffectLevel(volume, system_));
}

bool CSE::Open(const CFileID& file) {
  CMutexLock lock(mutex_);
  if (state_ != channel::kClosed && Holds(file)) return true;
  Close();
  if (file.Name().empty() || buffer_->Load(file) != sound::kOk) return false;
  file_ = std::make_unique<CFileID>(file);
  state_ = channel::kOpen;
  return true;
}

void CSE::Close() {
  CMutexLock lock(mutex_);
  if (state_ == channel::kClosed) return;
  buffer_->Stop(true);
  buffer_->Unload();
  state_ = channel::kClosed;
  file_.reset();
}

void CSE::Play(bool loop, int32_t fadeInMs, int32_t volume, uint32_t waitKey, PendingResume& resume) {
  CMutexLock lock(mutex_);
  if (state_ == channel::kClosed) {
    resume.Add(waitKey);
    return;
  }
  waitKey_ = waitKey;
  loop_ = loop;
  if (fadeInMs < 1) {
    SetVolume(volume);
    state_ = channel::kPlaying;
  } else {
    fade_.Begin(0, volume, fadeInMs);
    SetVolume(0);
    state_ = channel::kFading;
  }
  buffer_->Play(loop);
}

// Stops the sound but keeps the decoded file: unlike a streamed channel, an effect that ends goes
// back to open and can be played again without loading.
void CSE::Rewind() {
  CMutexLock lock(mutex_);
  if (state_ == channel::kClosed) return;
  buffer_->Stop(true);
  state_ = channel::kOpen;
}

void CSE::Stop(int32_t fadeMs) {
  CMutexLock lock(mutex_);
  if ((state_ == channel::kPlaying || state_ == channel::kFading) && fadeMs != 0) {
    fade_.Begin(volume_.load(), 0, fadeMs);
    state_ = channel::kFadingOut;
  } else {
    // Also taken by a second Stop during a fade-out, which cuts the sound at once whatever fadeMs
    // says.
    Rewind();
  }
}

void CSE::FadeVolume(int32_t volume, int32_t ms) {
  CMutexLock lock(mutex_);
  if (state_ != channel::kPlaying && state_ != channel::kFading) return;
  fade_.Begin(volume_.load(), volume, ms);
  state_ = channel::kFading;
}

int32_t CSE::CurrentVolume() const {
  CMutexLock lock(mutex_);
  return state_ == channel::kFading || state_ == channel::kFadingOut ? fade_.target : volume_.load();
}

void CSE::Update(uint32_t ms, PendingResume& resume) {
  CMutexLock lock(mutex_);
  if (state_ <= channel::kOpen) return;
  if (state_ == channel::kFading || state_ == channel::kFadingOut) {
    bool ended;
    SetVolume(fade_.Step(ms, ended));
    if (ended && state_ == channel::kFading) state_ = channel::kPlaying;
    // The stopped buffer makes the test below succeed in the same step, which rewinds the effect
    // and releases its key.
    if (ended && state_ == channel::kFadingOut) buffer_->Stop(true);
  }
  if (!buffer_->IsPlaying()) {
    Rewind();
    resume.Add(waitKey_);
    waitKey_ = 0;
  }
}

void CSE::SkipWait(PendingResume& resume) {
  CMutexLock lock(mutex_);
  if (state_ <= channel::kOpen || waitKey_ == 0) return;
  Rewind();
  resume.Add(waitKey_);
  waitKey_ = 0;
}

bool CSE::LoadState(const SoundChannelRecord& r, PendingResume& resume) {
  CMutexLock lock(mutex_);
  if (!Open(r.file)) {
    resume.Add(r.waitKey);
    return false;
  }
  if (r.loop) {
    loop_ = true;
    waitKey_ = r.waitKey;
    SetVolume(r.volume);
    buffer_->Play(true);
  } else {
    // Only looping effects are saved: nothing would ever end this wait.
    resume.Add(r.waitKey);
  }
  // Without a loop the buffer was not started, so a playing state from the record lasts until the
  // next Update, which finds the buffer silent and rewinds it.
  state_ = r.state;
  fade_ = r.fade;
  return true;
}

bool CSE::IsSaved() const {
  CMutexLock lock(mutex_);
  // The entry's size field is 16 bits wide: beside 32 bytes of fields, the identity may take up to
  // 65,503.
  return (state_ == channel::kPlaying || state_ == channel::kFading) && loop_ && file_ &&
         SoundChannelRecordSize(*file_) <= 0xFFFF;
}

size_t CSE::RecordSize() const {
  CMutexLock lock(mutex_);
  return file_ ? SoundChannelRecordSize(*file_) : 0;
}

void CSE::WriteRecord(ByteWriter& out) const {
  CMutexLock lock(mutex_);
  if (!file_) return;
  WriteSoundChannelRecord(out, {state_, *file_, volume_.load(), waitKey_, 1, fade_});
}

int32_t CSE::State() const {
  CMutexLock lock(mutex_);
  return state_;
}

uint32_t CSE::WaitKey() const {
  CMutexLock lock(mutex_);
  return waitKey_;
}

CFileID CSE::File() const {
  CMutexLock lock(mutex_);
  return file_ ? *file_ : CFileID();
}

bool CSE::Holds(const CFileID& file) const {
  CMutexLock lock(mutex_);
  return file_ && file_->Equals(file);
}

// --- the table ---

bool LoadSystemSE(int slot, const CFileID& file) {
  if (slot < 0 || slot >= kSystemSoundCount) return false;
  {
    CMutexLock lock(g_SETable.mutex);
    // Emptied before the load, so an empty name or a file that fails leaves the slot silent
    // instead of with its former sound.
    g_SETable.slots[size_t(slot)].reset();
  }
  if (file.Name().empty()) return true;
  // Decoded outside the table's mutex: the frames go on meanwhile.
  std::unique_ptr<CSE> e = NewEffect(true);
  if (!e->Open(file)) return false;
  CMutexLock lock(g_SETable.mutex);
  g_SETable.slots[size_t(slot)] = std::move(e);
  return true;
}

bool LoadSystemSEs() {
  bool ok = true;
  for (int slot = 0; slot < kSystemSoundCount; ++slot) {
    const CFileID file = g_SystemVariables.GetFile(sysvar::OKSE + slot);
    // LoadSystemSE stands left of && so that the remaining sounds are loaded after a failure too.
    if (!file.Name().empty()) ok = LoadSystemSE(slot, file) && ok;
  }
  return ok;
}

void PlaySystemSE(int32_t slot) {
  if (slot < 0 || slot >= kSystemSoundCount) return;
  PendingResume resume;
  CMutexLock lock(g_SETable.mutex);
  // Under the table's mutex: a variable change may delete the slot meanwhile.
  if (CSE* e = g_SETable.slots[size_t(slot)].get()) e->Play(false, 0, 100, 0, resume);
}

// Looks in the channel, then in the recent list, and decodes the file if neither holds it. The
// effect displaced from the channel moves to the front of the list, and on a miss the last one
// falls out. A file that cannot be opened leaves the channel empty.
bool LoadSEChannel(const CFileID& file, int channel) {
  if (!IsChannel(channel)) return false;
  const size_t slot = size_t(kSEChannelSlot + channel);
  auto& s = g_SETable.slots;
  std::unique_ptr<CSE> evicted;
  {
    CMutexLock lock(g_SETable.mutex);
    if (s[slot] && s[slot]->Holds(file)) return true;
    for (size_t i = kSERecentFirst; i < kSETableSize; ++i) {
      if (!s[i] || !s[i]->Holds(file)) continue;
      std::unique_ptr<CSE> hit = std::move(s[i]);
      // Closes the gap left by the hit: with A, B, C in the list and X in the channel, asking for
      // C gives X, A, B in the list and C in the channel.
      for (size_t j = i; j > kSERecentFirst; --j) s[j] = std::move(s[j - 1]);
      if (s[slot]) s[slot]->Rewind();
      s[kSERecentFirst] = std::move(s[slot]);
      s[slot] = std::move(hit);
      return true;
    }
    if (s[slot]) {
      // Moved out here and destroyed after the lock's scope, since closing it under the table's
      // mutex would hold up the frame step.
      evicted = std::move(s[kSETableSize - 1]);
      for (size_t j = kSETableSize - 1; j > kSERecentFirst; --j) s[j] = std::move(s[j - 1]);
      s[slot]->Rewind();
      s[kSERecentFirst] = std::move(s[slot]);
    }
  }
  evicted.reset();
  std::unique_ptr<CSE> e = NewEffect(false);
  if (!e->Open(file)) return false;
  CMutexLock lock(g_SETable.mutex);
  s[slot] = std::move(e);
  return true;
}

void PlaySEChannel(int channel, bool loop, int32_t fadeInMs, int32_t volume, uint32_t waitKey) {
  PendingResume resume;
  // Here and for an empty slot below the key is released, so the script does not wait on a channel
  // with nothing to play.
  if (!IsChannel(channel)) return resume.Add(waitKey);
  CMutexLock lock(g_SETable.mutex);
  if (CSE* e = g_SETable.slots[size_t(kSEChannelSlot + channel)].get())
    e->Play(loop, fadeInMs, volume, waitKey, resume);
  else
    resume.Add(waitKey);
}

void StopSEChannel(int channel, int32_t fadeMs) {
  if (!IsChannel(channel)) return;
  CMutexLock lock(g_SETable.mutex);
  if (CSE* e = g_SETable.slots[size_t(kSEChannelSlot + channel)].get()) e->Stop(fadeMs);
}

void FadeSEChannelVolume(int channel, int32_t volume, int32_t ms) {
  if (!IsChannel(channel)) return;
  CMutexLock lock(g_SETable.mutex);
  if (CSE* e = g_SETable.slots[size_t(kSEChannelSlot + channel)].get()) e->FadeVolume(volume, ms);
}

int32_t GetSEChannelVolume(int channel) {
  if (!IsChannel(channel)) return 0;
  CMutexLock lock(g_SETable.mutex);
  const CSE* e = g_SETable.slots[size_t(kSEChannelSlot + channel)].get();
  return e ? e->CurrentVolume() : 0;
}

void StopSEChannels() {
  CMutexLock lock(g_SETable.mutex);
  for (size_t i = kSEChannelSlot; i < kSETableSize; ++i)
    if (g_SETable.slots[i]) g_SETable.slots[i]->Rewind();
}

void ApplySEVolumes() {
  CMutexLock lock(g_SETable.mutex);
  // Sets the volume that an effect already has, so that SoundEffectLevel is evaluated again.
  for (auto& e : g_SETable.slots)
    if (e) e->SetVolume(e->Volume());
}

void SkipWaitingSEs() {
  PendingResume resume;
  CMutexLock lock(g_SETable.mutex);
  for (auto& e : g_SETable.slots)
    if (e) e->SkipWait(resume);
}

void UpdateSEs(uint32_t elapsedMs, bool suspended) {
  if (suspended) return;
  PendingResume resume;
  CMutexLock lock(g_SETable.mutex);
  for (auto& e : g_SETable.slots)
    if (e) e->Update(elapsedMs, resume);
}

size_t GetSEStateSize() {
  CMutexLock lock(g_SETable.mutex);
  // 4 bytes of count, then 4 of slot and size before each record: one effect with a 20-byte
  // identity makes 4 + 4 + 52 = 60. This must agree with what SaveSEState writes.
  size_t n = 4;
  for (size_t i = kSEChannelSlot; i < kSETableSize; ++i)
    if (g_SETable.slots[i] && g_SETable.slots[i]->IsSaved()) n += 4 + g_SETable.slots[i]->RecordSize();
  return n;
}

size_t SaveSEState(ByteWriter& out) {
  CMutexLock lock(g_SETable.mutex);
  // Collected apart because the count precedes the entries and is known after the walk.
  ByteWriter entries;
  int32_t count = 0;
  for (size_t i = kSEChannelSlot; i < kSETableSize; ++i) {
    const CSE* e = g_SETable.slots[i].get();
    if (!e || !e->IsSaved()) continue;
    entries.U16(uint16_t(i));
    entries.U16(uint16_t(e->RecordSize()));
    e->WriteRecord(entries);
    ++count;
  }
  out.U32(uint32_t(count));
  out.Bytes(entries.Data().data(), entries.Size());
  return 4 + entries.Size();
}

bool CheckSEState(const uint8_t* data, size_t size) {
  bool records = true;
  const bool block = ForEachSEEntry(data, size, [&](const SEEntry& e) {
    SoundChannelRecord r;
    records = records && ReadSoundChannelRecord(e.record, e.size, r);
  });
  return block && records;
}

// Slots without an entry keep what they hold, and a false result does not undo the entries already
// restored.
bool LoadSEState(const uint8_t* data, size_t size) {
  PendingResume resume;
  bool records = true;
  const bool block = ForEachSEEntry(data, size, [&](const SEEntry& entry) {
    SoundChannelRecord r;
    const bool read = ReadSoundChannelRecord(entry.record, entry.size, r);
    // A refused record does not stop the others from being restored; it makes the result false.
    records = records && read;
    if (!IsRestoredSlot(entry.slot) || !read) {
      resume.Add(r.waitKey);
      return;
    }
    {
      CMutexLock lock(g_SETable.mutex);
      g_SETable.slots[entry.slot].reset();
    }
    std::unique_ptr<CSE> e = NewEffect(false);
    if (!e->LoadState(r, resume)) return;
    CMutexLock lock(g_SETable.mutex);
    g_SETable.slots[entry.slot] = std::move(e);
  });
  return block && records;
}

void FreeAllSEs() {
  // The effects are destroyed with this array when the function returns, after the mutex is let
  // go, as stopping and unloading them under it would hold up the frame step.
  std::array<std::unique_ptr<CSE>, kSETableSize> old;
  {
    CMutexLock lock(g_SETable.mutex);
    old.swap(g_SETable.slots);
  }
}

}  // namespace tovrik
