// Sound effects: short sounds decoded whole, each in a CSE with the state,
// volume, fade, wait key and save record of a channel. The table g_SETable
// has twelve slots: the six system sounds (0 to 5, files from the system
// variables OKSE to PageSE), the two script channels (6 and 7) and four
// recently replaced channel effects (8 the newest to 11), kept loaded so
// that an effect played again soon needs no second decoding.
//
// Locking: the table's mutex, then an effect's; nothing further. Keys are
// released only after both are let go. The table never takes a layer's
// mutex, so controls may play system sounds under theirs.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "fs/file_id.h"
#include "media/sound_buffer.h"
#include "media/sound_channel.h"
#include "platform/sync.h"

namespace tovrik {

class ByteWriter;
class PendingResume;

inline constexpr int kSETableSize = 12;
inline constexpr int kSystemSoundCount = 6;
inline constexpr int kSEChannelSlot = 6;  // + channel 0 or 1
inline constexpr int kSERecentFirst = 8;

class CSE {
 public:
  CSE(bool system, std::unique_ptr<SoundClip> buffer);
  virtual ~CSE();
  CSE(const CSE&) = delete;
  CSE& operator=(const CSE&) = delete;

  // Stores the volume and sets the level from SysSEVol or SEVol. No lock.
  virtual void SetVolume(int32_t volume);
  // True at once when that file is loaded; else closes and loads it (1).
  bool Open(const CFileID& file);
  void Close();
  // As CBGM::Play; a key that cannot be waited on goes to resume.
  void Play(bool loop, int32_t fadeInMs, int32_t volume, uint32_t waitKey, PendingResume& resume);
  // In states 2 and 3 with a fade: a fade-out. Otherwise stopped and
  // rewound at once, state 1.
  void Stop(int32_t fadeMs);
  // Stopped, rewound, state 1.
  void Rewind();
  void FadeVolume(int32_t volume, int32_t ms);
  int32_t CurrentVolume() const;
  void Update(uint32_t ms, PendingResume& resume);
  void SkipWait(PendingResume& resume);
  // From a record: false (the key released) when it is refused or its file
  // does not load.
  bool LoadState(const SoundChannelRecord& r, PendingResume& resume);
  // Plays in state 2 or 3 with its loop flag: the only effects saved.
  bool IsSaved() const;
  size_t RecordSize() const;
  void WriteRecord(ByteWriter& out) const;

  int32_t State() const;
  int32_t Volume() const { return volume_.load(); }
  uint32_t WaitKey() const;
  bool IsSystem() const { return system_; }
  CFileID File() const;
  bool Holds(const CFileID& file) const;
  SoundClip& Buffer() { return *buffer_; }

 private:
  mutable RecursiveMutex mutex_;
  int32_t state_ = channel::kClosed;
  std::unique_ptr<CFileID> file_;
  const bool system_;
  std::atomic<int32_t> volume_{100};
  uint32_t waitKey_ = 0;
  bool loop_ = false;
  std::unique_ptr<SoundClip> buffer_;
  SoundFade fade_;
};

struct SETable {
  RecursiveMutex mutex;
  std::array<std::unique_ptr<CSE>, kSETableSize> slots;
};
extern SETable g_SETable;

// Makes the buffer of every new effect; nullptr puts back CSoundBuffer
// (tests count loads with their own).
using SoundClipFactory = std::function<std::unique_ptr<SoundClip>()>;
void SetSoundClipFactory(SoundClipFactory factory);

// Start-up: (re)loads each system sound whose variable names a file; false
// when one fails (its slot stays empty).
bool LoadSystemSEs();
// A system variable 52 to 57 changed: the slot's sound from its file; an
// empty name leaves it empty (true).
bool LoadSystemSE(int slot, const CFileID& file);
// Once from the start at volume 100, no key; nothing for an empty slot or a
// slot above 5.
void PlaySystemSE(int32_t slot);
// The channel's effect from the file, taken back from the recently used
// slots when it is there; the one it replaces becomes the newest of them.
bool LoadSEChannel(const CFileID& file, int channel);
// The channel commands; a channel other than 0 or 1 does nothing. A play on
// an empty channel releases its key at once.
void PlaySEChannel(int channel, bool loop, int32_t fadeInMs, int32_t volume, uint32_t waitKey);
void StopSEChannel(int channel, int32_t fadeMs);
void FadeSEChannelVolume(int channel, int32_t volume, int32_t ms);
// The fade target while fading, else the volume; 0 for an empty channel.
int32_t GetSEChannelVolume(int channel);
// Slots 6 to 11 stopped and rewound (before a save is restored).
void StopSEChannels();
// After SEVol or SysSEVol changed.
void ApplySEVolumes();
// A click during a wait: every effect above state 1 with a key is stopped
// and its key released.
void SkipWaitingSEs();
void UpdateSEs(uint32_t elapsedMs, bool suspended);
// The SE block of a game save: i32 count, then per looping effect of slots
// 6 to 11 that plays: u16 slot, u16 record size, the record.
size_t GetSEStateSize();
size_t SaveSEState(ByteWriter& out);
// Restores slots 6 to 11 from the block; other slots and a refused record
// are skipped (keys released). False when the block or a record was broken.
bool LoadSEState(const uint8_t* data, size_t size);
// Checks the block as LoadSEState reads it, changing nothing.
bool CheckSEState(const uint8_t* data, size_t size);
void FreeAllSEs();

}  // namespace tovrik
