/*
 * Streams one sound per channel through closed, open, playing and fading states, and writes and
 * reads the record that restores it. Open readies the stream, Play starts it and takes the wait
 * key, and Update, the frame step, advances the fade and notices the end of the sound. CloseNow is
 * the common way back to closed and leaves the wait key to its caller. Where a key may be
 * released, the PendingResume is declared before the lock, so it is destroyed, and the key
 * released, after the mutex is let go.
 */
#include "media/sound_channel.h"

#include <algorithm>

#include "media/volume.h"
#include "platform/bytes.h"
#include "platform/format.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"

namespace tovrik {

CBGM g_BGM;
CVoice g_Voice;
CSettingSound g_SettingSound;

// Interpolates from start to target by the elapsed share: 100 to 0 over 500 ms stands at 60 after
// 200 ms. The division truncates, but at the end elapsed equals duration and the result is the
// target itself. A duration of 0 ends on the first step, at the target.
int32_t SoundFade::Step(uint32_t ms, bool& ended) {
  elapsed = int32_t(std::min<int64_t>(int64_t(elapsed) + ms, duration));
  int64_t v = target;
  if (duration > 0) v = start + (int64_t(target) - start) * elapsed / duration;
  ended = elapsed >= duration;
  return int32_t(std::clamp<int64_t>(v, 0, 100));
}

// The 32 bytes are the eight 4-byte fields around the identity, so this must change together with
// WriteSoundChannelRecord.
size_t SoundChannelRecordSize(const CFileID& file) { return size_t(file.GetSerializedSize()) + 32; }

void WriteSoundChannelRecord(ByteWriter& out, const SoundChannelRecord& r) {
  out.U32(uint32_t(r.state));
  r.file.Serialize(out);
  out.U32(uint32_t(r.volume));
  out.U32(r.waitKey);
  out.U32(uint32_t(r.loop));
  out.U32(uint32_t(r.fade.duration));
  out.U32(uint32_t(r.fade.elapsed));
  out.U32(uint32_t(r.fade.start));
  out.U32(uint32_t(r.fade.target));
}

bool ReadSoundChannelRecord(const uint8_t* data, size_t size, SoundChannelRecord& r) {
  r = SoundChannelRecord();
  if (!data || size < 4) return false;
  ByteReader in(data, size);
  const int32_t state = in.I32();
  const int32_t used = r.file.Deserialize(in.Current(), in.Remaining());
  if (used <= 0 || !in.Skip(size_t(used))) return false;
  r.volume = in.I32();
  r.waitKey = in.U32();
  // A key from a save: later keys must not meet it.
  g_ScenarioVM.KeepKeysPast(r.waitKey);
  if (!in.Ok()) {
    r.waitKey = 0;
    return false;
  }
  r.loop = in.I32();
  r.fade.duration = in.I32();
  r.fade.elapsed = in.I32();
  r.fade.start = in.I32();
  r.fade.target = in.I32();
  r.state = state;
  return in.Ok() && state >= channel::kOpen && state <= channel::kFadingOut && r.fade.duration >= 0 &&
         r.fade.elapsed >= 0;
}

// --- the channel ---

CBGM::CBGM(std::unique_ptr<SoundStream> stream)
    : stream_(stream ? std::move(stream) : std::make_unique<CStreamSoundBuffer>()) {}

CBGM::~CBGM() = default;

void CBGM::SetVolume(int32_t volume) {
  volume_.store(volume);
  stream_->SetVolumeLevel(BgmLevel(volume));
}

void CVoice::SetVolume(int32_t volume) {
  volume_.store(volume);
  stream_->SetVolumeLevel(VoiceLevel(volume, VoiceCategoryAfterMute(nameCategory_.load())));
}

// Runs inside Open, before Play or Restore sets a volume, so the level is computed with the new
// file's category.
void CVoice::OnOpened(const CFileID& file) { nameCategory_.store(GetVoiceNameCategory(&file)); }

void CSettingSound::SetVolume(int32_t volume) {
  volume_.store(volume);
  stream_->SetVolumeLevel(SettingSoundLevel(volume));
}

void CBGM::CloseNow() {
  stream_->Stop(true);
  stream_->Unload();
  state_ = channel::kClosed;
  file_.reset();
}

bool CBGM::Open(const CFileID& file) {
  CMutexLock lock(mutex_);
  if (state_ != channel::kClosed && file_ && file_->Equals(file)) return true;
  Close();
  // A file that does not open leaves the channel closed, also from state 1.
  if (file.Name().empty() || stream_->Open(file) != sound::kOk) {
    CloseNow();
    return false;
  }
  file_ = std::make_unique<CFileID>(file);
  OnOpened(file);
  state_ = channel::kOpen;
  return true;
}

void CBGM::Close() {
  CMutexLock lock(mutex_);
  if (state_ >= channel::kPlaying) CloseNow();
}

void CBGM::Play(bool loop, int32_t fadeInMs, int32_t volume, uint32_t waitKey) {
  PendingResume resume;
  CMutexLock lock(mutex_);
  if (state_ == channel::kClosed) {
    resume.Note(waitKey);
    return;
  }
  waitKey_ = waitKey;
  loop_ = loop;
  if (fadeInMs < 1) {
    SetVolume(volume);
    stream_->Play(loop);
    state_ = channel::kPlaying;
  } else {
    fade_.Begin(0, volume, fadeInMs);
    // Silenced before the stream starts, so that nothing is heard at the previous level before the
    // first Update.
    SetVolume(0);
    stream_->Play(loop);
    state_ = channel::kFading;
  }
}

void CBGM::Stop(int32_t fadeMs) {
  CMutexLock lock(mutex_);
  if (state_ < channel::kPlaying) return;
  if (fadeMs == 0) {
    CloseNow();
  } else if (state_ != channel::kFadingOut) {
    // Starts from the volume reached so far: a fade-in to 80 that is stopped halfway falls from
    // 40, without a jump.
    fade_.Begin(volume_.load(), 0, fadeMs);
    state_ = channel::kFadingOut;
  }
}

void CBGM::StopForLoad(int32_t fadeMs) {
  CMutexLock lock(mutex_);
  waitKey_ = 0;
  Stop(fadeMs);
}

void CBGM::FadeVolume(int32_t volume, int32_t ms) {
  CMutexLock lock(mutex_);
  // A channel fading out is refused, so a new volume cannot keep a stopped sound from closing.
  if (state_ != channel::kPlaying && state_ != channel::kFading) return;
  fade_.Begin(volume_.load(), volume, ms);
  state_ = channel::kFading;
}

int32_t CBGM::CurrentVolume() const {
  CMutexLock lock(mutex_);
  return state_ == channel::kFading || state_ == channel::kFadingOut ? fade_.target : volume_.load();
}

void CBGM::Update(uint32_t ms, bool suspended) {
  PendingResume resume;
  CMutexLock lock(mutex_);
  // While suspended the fade does not advance, and the end of the sound is noticed on a later
  // call.
  if (state_ <= channel::kOpen || suspended) return;
  if (state_ == channel::kFading || state_ == channel::kFadingOut) {
    bool ended;
    SetVolume(fade_.Step(ms, ended));
    if (ended) {
      if (state_ == channel::kFading)
        state_ = channel::kPlaying;
      else
        CloseNow();
    }
  }
  // Reached both by a sound that ran out and by a fade-out that CloseNow has just ended above; the
  // second is already closed, and both release their key here.
  if (!stream_->IsPlaying()) {
    if (state_ != channel::kClosed) CloseNow();
    resume.Note(waitKey_);
    waitKey_ = 0;
  }
  if (!display_) return;
  if (state_ >= channel::kPlaying) {
    const uint32_t align = stream_->BlockAlign(), rate = stream_->SampleRate();
    // Bytes to frames to seconds: 13,230,000 bytes at 4 bytes a frame and 44,100 Hz are 75
    // seconds, shown as 1:15. The test of align and rate prevents a division by zero.
    const uint32_t seconds = align && rate ? stream_->UpdatePosition() / align / rate : 0;
    display_->ShowPlayTime(Format(u"%d:%02d", seconds / 60, seconds % 60));
  } else {
    // Reached in the step that closed the channel; while it stays closed, Update returns at the
    // top.
    display_->ClearPlayTime();
  }
}

void CBGM::SkipWait() {
  PendingResume resume;
  CMutexLock lock(mutex_);
  if (state_ <= channel::kOpen || waitKey_ == 0) return;
  CloseNow();
  resume.Note(waitKey_);
  waitKey_ = 0;
}

size_t CBGM::GetStateSize() const {
  CMutexLock lock(mutex_);
  return state_ == channel::kClosed || !file_ ? 0 : SoundChannelRecordSize(*file_);
}

size_t CBGM::SaveState(ByteWriter& out) const {
  CMutexLock lock(mutex_);
  if (state_ == channel::kClosed || !file_) return 0;
  SoundChannelRecord r{state_, *file_, volume_.load(), waitKey_, loop_ ? 1 : 0, fade_};
  const size_t start = out.Size();
  WriteSoundChannelRecord(out, r);
  return out.Size() - start;
}

void CBGM::Restore(const SoundChannelRecord& r, PendingResume& resume) {
  CMutexLock lock(mutex_);
  if (!Open(r.file)) {
    resume.Add(r.waitKey);
    return;
  }
  loop_ = r.loop != 0;
  waitKey_ = r.waitKey;
  SetVolume(r.volume);
  stream_->Play(loop_);
  // A fade that was running goes on from where it was saved.
  state_ = r.state;
  fade_ = r.fade;
}

bool CBGM::LoadState(const uint8_t* data, size_t size) {
  PendingResume resume;
  SoundChannelRecord r;
  if (!ReadSoundChannelRecord(data, size, r)) {
    resume.Add(r.waitKey);
    return false;
  }
  Restore(r, resume);
  return State() != channel::kClosed;
}

bool CVoice::LoadState(const uint8_t* data, size_t size) {
  PendingResume resume;
  SoundChannelRecord r;
  if (!ReadSoundChannelRecord(data, size, r)) {
    resume.Add(r.waitKey);
    return false;
  }
  // Counts as success although nothing is opened: the key is released, so the script does not wait
  // for a voice that will not play.
  if (IsSystemVoice(r.file) || IsVoiceMuted(r.file)) {
    resume.Add(r.waitKey);
    return true;
  }
  Restore(r, resume);
  return State() != channel::kClosed;
}

void CBGM::SetPlayTimeDisplay(IPlayTimeDisplay* display) {
  CMutexLock lock(mutex_);
  // Done under the mutex that Update holds while it shows the time, so once this returns the
  // previous display is no longer called.
  if (display_) display_->ClearPlayTime();
  display_ = display;
}

int32_t CBGM::State() const {
  CMutexLock lock(mutex_);
  return state_;
}

uint32_t CBGM::WaitKey() const {
  CMutexLock lock(mutex_);
  return waitKey_;
}

bool CBGM::Loop() const {
  CMutexLock lock(mutex_);
  return loop_;
}

SoundFade CBGM::Fade() const {
  CMutexLock lock(mutex_);
  return fade_;
}

CFileID CBGM::File() const {
  CMutexLock lock(mutex_);
  return file_ ? *file_ : CFileID();
}

bool IsSystemVoice(const CFileID& file) {
  const std::u16string& n = file.Name();
  // The first letter may be either case, the others may not: "SYS\" does not match. The length
  // test comes first and keeps the indices in range.
  return n.size() >= 4 && (n[0] == u's' || n[0] == u'S') && n[1] == u'y' && n[2] == u's' && n[3] == u'\\';
}

bool OpenVoice(const CFileID& file) { return IsVoiceMuted(file) || g_Voice.Open(file); }

void SetMusicTimeControl(IPlayTimeDisplay* display) { g_BGM.SetPlayTimeDisplay(display); }

bool LoadBGMState(const uint8_t* data, size_t size) { return g_BGM.LoadState(data, size); }

bool LoadVoiceState(const uint8_t* data, size_t size) { return g_Voice.LoadState(data, size); }

}  // namespace tovrik
