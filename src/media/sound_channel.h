// The streamed sound channels: g_BGM (music), g_Voice (spoken lines) and
// g_SettingSound (the configuration screen's sample). A channel owns one
// stream and adds a state, the open file, a volume in percent with a linear
// fade, a wait key released when the sound ends or is skipped, and a save
// record. The channels differ only in how a volume becomes a level.
//
// Locking: each channel has its own recursive mutex, taken for a whole
// operation, before the stream's. Wait keys are released only after it is
// let go. SetVolume takes no lock (master-volume changes call it): volumes
// and levels are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fs/file_id.h"
#include "media/sound_buffer.h"
#include "platform/sync.h"

namespace tovrik {

class ByteWriter;
class PendingResume;

// SoundChannelState.
namespace channel {
inline constexpr int32_t kClosed = 0;
inline constexpr int32_t kOpen = 1;
inline constexpr int32_t kPlaying = 2;
inline constexpr int32_t kFading = 3;     // to a target volume, then 2
inline constexpr int32_t kFadingOut = 4;  // to 0, then closed (an effect: 1)
}  // namespace channel

// A linear fade of a volume in percent; 64-bit arithmetic, so fields from a
// save record cannot overflow it.
struct SoundFade {
  int32_t duration = 0, elapsed = 0, start = 0, target = 0;

  void Begin(int32_t from, int32_t to, int32_t ms) { *this = {ms, 0, from, to}; }
  // Advances by ms; the volume (0 ... 100) and whether the fade ended.
  int32_t Step(uint32_t ms, bool& ended);
};

// The save record of a channel or an effect (little-endian): i32 state (1
// to 4), the serialised identity (n bytes), i32 volume, u32 wait key, i32
// loop, i32 fade duration, elapsed, start and target. n + 32 bytes.
struct SoundChannelRecord {
  int32_t state = 0;
  CFileID file;
  int32_t volume = 0;
  uint32_t waitKey = 0;
  int32_t loop = 0;
  SoundFade fade;
};
size_t SoundChannelRecordSize(const CFileID& file);
void WriteSoundChannelRecord(ByteWriter& out, const SoundChannelRecord& r);
// Reads a record from size bytes. False refuses it: a short record, a state
// outside 1 to 4, a negative fade time. r.waitKey holds the record's key
// when it could be read (to be released), else 0.
bool ReadSoundChannelRecord(const uint8_t* data, size_t size, SoundChannelRecord& r);

// The BGM's play-time display (a text control of the screen commands).
// Called on the game thread under g_BGM's mutex: it must take no layer's
// mutex there.
class IPlayTimeDisplay {
 public:
  virtual ~IPlayTimeDisplay() = default;
  // "m:ss", shown in text style 0 and font 6.
  virtual void ShowPlayTime(std::u16string_view text) = 0;
  virtual void ClearPlayTime() = 0;
};

class CBGM {
 public:
  // Without a stream, a CStreamSoundBuffer.
  explicit CBGM(std::unique_ptr<SoundStream> stream = nullptr);
  virtual ~CBGM();
  CBGM(const CBGM&) = delete;
  CBGM& operator=(const CBGM&) = delete;

  // Stores the volume and sets the stream's level. No lock.
  virtual void SetVolume(int32_t volume);
  // True at once when that file is open; otherwise closes and opens it
  // (state 1). A failure leaves the channel closed.
  bool Open(const CFileID& file);
  // Stops and closes a playing channel; an open one stays open.
  void Close();
  // State 0 releases the key at once. A fade-in of 1 ms or more starts
  // silent (state 3), else it plays at the volume (state 2).
  void Play(bool loop, int32_t fadeInMs, int32_t volume, uint32_t waitKey);
  // In states 2 to 4: a fade-out over ms (not restarted while one runs),
  // or closed at once for 0. The wait key stays.
  void Stop(int32_t fadeMs);
  // Stop for a load: the wait key is dropped, as whatever waited on it went
  // with the state the load replaced (ended later, its number could meet a
  // key the load restored).
  void StopForLoad(int32_t fadeMs);
  // In states 2 and 3: a fade from the current volume to volume over ms.
  void FadeVolume(int32_t volume, int32_t ms);
  // The fade target while fading (3 or 4), else the volume.
  int32_t CurrentVolume() const;
  // The frame step: fades, the end of the sound, the play time.
  void Update(uint32_t elapsedMs, bool suspended);
  // A click during a wait: in states 2 to 4 with a wait key, closes at once
  // and releases the key.
  void SkipWait();

  // The save record: 0 when closed.
  size_t GetStateSize() const;
  size_t SaveState(ByteWriter& out) const;
  // Restores a record (it plays again from the start of its file). False
  // when the record is refused or its file cannot be opened; any key in it
  // is then released.
  virtual bool LoadState(const uint8_t* data, size_t size);

  // The play-time display (the BGM's); the previous one is cleared.
  void SetPlayTimeDisplay(IPlayTimeDisplay* display);

  int32_t State() const;
  int32_t Volume() const { return volume_.load(); }
  uint32_t WaitKey() const;
  bool Loop() const;
  SoundFade Fade() const;
  CFileID File() const;
  SoundStream& Stream() { return *stream_; }
  RecursiveMutex& Mutex() const { return mutex_; }

 protected:
  void CloseNow();
  void Restore(const SoundChannelRecord& r, PendingResume& resume);
  virtual void OnOpened(const CFileID&) {}

  mutable RecursiveMutex mutex_;
  int32_t state_ = channel::kClosed;
  std::unique_ptr<CFileID> file_;
  std::atomic<int32_t> volume_{100};
  uint32_t waitKey_ = 0;
  bool loop_ = false;
  std::unique_ptr<SoundStream> stream_;
  SoundFade fade_;
  IPlayTimeDisplay* display_ = nullptr;
};

// The level from the category's volume, VoiceVol and its mute.
class CVoice : public CBGM {
 public:
  using CBGM::CBGM;
  void SetVolume(int32_t volume) override;
  // A "sys\" voice is never restored, nor one whose category is muted; their
  // keys are released.
  bool LoadState(const uint8_t* data, size_t size) override;

 private:
  void OnOpened(const CFileID& file) override;
  std::atomic<int> nameCategory_{11};
};

// No master volume.
class CSettingSound : public CBGM {
 public:
  using CBGM::CBGM;
  void SetVolume(int32_t volume) override;
};

extern CBGM g_BGM;
extern CVoice g_Voice;
extern CSettingSound g_SettingSound;

// A name (after its folder) beginning "sys\" or "Sys\".
bool IsSystemVoice(const CFileID& file);
// The backlog's replay: true without opening when the voice's category is
// muted; else g_Voice.Open.
bool OpenVoice(const CFileID& file);
// CTRLMUSICTIME: the display of g_BGM's play time, or none. Its owner
// calls it with nullptr before the display goes away.
void SetMusicTimeControl(IPlayTimeDisplay* display);
bool LoadBGMState(const uint8_t* data, size_t size);
bool LoadVoiceState(const uint8_t* data, size_t size);

}  // namespace tovrik
