// Sound files turned into playing buffers of the mixer: CSoundBuffer decodes
// a whole file (sound effects, system sounds), CStreamSoundBuffer keeps a
// ten-second ring that a 500 ms timer refills from the file (BGM, voice,
// setting sound). Both read Ogg Vorbis (a name ending in ".ogg", any case)
// and RIFF WAVE PCM (every other name) through CFileRead.
//
// Loop points come from the Vorbis comments "LOOPSTART=" and "LOOPEND="
// (sample frames; the end is exclusive).
#pragma once

#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fs/file_id.h"
#include "fs/file_read.h"
#include "platform/audio_mixer.h"
#include "platform/audio_timer.h"
#include "platform/sync.h"

namespace tovrik {

// Result codes of CSoundBuffer::Load and CStreamSoundBuffer::Open; only 0 is
// tested by the channels.
namespace sound {
inline constexpr int kOk = 0;
inline constexpr int kCannotOpen = 1;
inline constexpr int kBadWave = 2;
inline constexpr int kBadVorbis = 3;
inline constexpr int kCannotCreate = 4;  // also a format the mixer cannot play
inline constexpr int kCannotLock = 5;
inline constexpr int kShortData = 6;  // Load: the data runs past the end of the file
inline constexpr int kDecodeError = 8;
}  // namespace sound

// The timers the streams refill on; tests install their own.
TimerService& SoundTimers();
void SetSoundTimers(TimerService* timers);  // nullptr: the real ones
// Ends the real timers' thread (shut-down, after every stream stopped).
void StopSoundTimers();

bool IsVorbisFileName(std::u16string_view name);

// The "fmt " and "data" chunks of a RIFF WAVE file, in any chunk order as
// long as "fmt " (14 to 18 bytes) comes first. dataOffset is the position
// of the first PCM byte; dataSize is as the chunk claims.
bool ReadWaveHeader(CFileRead& reader, PcmFormat& format, uint32_t& dataSize, uint32_t& dataOffset);

// The vorbisfile callbacks on a CFileRead datasource.
extern const ov_callbacks g_VorbisCallbacks;

// ov_open_callbacks on the reader once the headers of every link pass
// CheckVorbisHeadersAt; sound::kOk or kBadVorbis. On failure the reader is
// left to the caller (it may be closed).
int OpenVorbisFile(CFileRead& reader, OggVorbis_File* vf);

struct LoopComments {
  std::optional<uint64_t> start, end;  // the later comment of each key wins
};
LoopComments ScanLoopComments(std::span<const std::string_view> comments);
LoopComments ScanLoopComments(const vorbis_comment* vc);
// The loop frames within a sound of total frames: [start or 0, end or
// total), both limited to total; the whole sound when start >= end.
struct LoopFrames {
  uint32_t start = 0, end = 0;
};
LoopFrames LoopFramesOf(const LoopComments& c, uint64_t totalFrames);

// What a sound effect needs of its whole-file buffer.
class SoundClip {
 public:
  virtual ~SoundClip() = default;
  virtual int Load(const CFileID& file) = 0;
  virtual void Unload() = 0;
  virtual void Play(bool loop) = 0;
  // true stops and rewinds; false lets it play on once to its end.
  virtual void Stop(bool rewind) = 0;
  virtual bool IsPlaying() const = 0;
  virtual void SetVolumeLevel(uint8_t level) = 0;
};

class CSoundBuffer : public SoundClip {
 public:
  explicit CSoundBuffer(AudioMixer& mixer = DefaultAudioMixer()) : buffer_(mixer) {}

  int Load(const CFileID& file) override;
  void Unload() override;
  // From the start. Looping with loop points: the intro, then the loop
  // region; without them the whole sound repeats.
  void Play(bool loop) override;
  void Stop(bool rewind) override;
  bool IsPlaying() const override { return buffer_.IsPlaying(); }
  void SetVolumeLevel(uint8_t level) override;

  bool HasLoopPoints() const { return hasLoop_; }
  LoopFrames Loop() const { return loop_; }

 private:
  int LoadVorbis(CFileRead& reader);
  int LoadWave(CFileRead& reader);

  AudioBuffer buffer_;
  bool hasLoop_ = false;
  LoopFrames loop_;
};

// What a channel needs of its stream.
class SoundStream {
 public:
  virtual ~SoundStream() = default;
  // On a stream that does not play.
  virtual int Open(const CFileID& file) = 0;
  virtual void Unload() = 0;
  // Starts from the beginning when not playing; otherwise only the loop
  // flag changes.
  virtual void Play(bool loop) = 0;
  // true: at once, silenced. false: the loop ends, the stream plays to the
  // end of its data and stops itself.
  virtual void Stop(bool now) = 0;
  virtual bool IsPlaying() const = 0;
  virtual void SetVolumeLevel(uint8_t level) = 0;
  virtual uint8_t GetVolumeLevel() const = 0;
  // Played bytes since the start, wrapped by the sound's length.
  virtual uint32_t UpdatePosition() = 0;
  virtual uint32_t BlockAlign() const = 0;
  virtual uint32_t SampleRate() const = 0;
};

class CStreamSoundBuffer : public SoundStream {
 public:
  explicit CStreamSoundBuffer(AudioMixer& mixer = DefaultAudioMixer()) : ring_(mixer) {}
  ~CStreamSoundBuffer() override;

  // Open, Unload and Stop (true) must not be called holding this stream's
  // mutex: they wait for a running refill.
  int Open(const CFileID& file) override;
  void Unload() override;
  void Play(bool loop) override;
  void Stop(bool now) override;
  bool IsPlaying() const override { return playing_.load(); }
  void SetVolumeLevel(uint8_t level) override;
  uint8_t GetVolumeLevel() const override { return level_.load(); }
  void ApplyVolume() { SetVolumeLevel(level_.load()); }
  uint32_t UpdatePosition() override;
  uint32_t BlockAlign() const override { return blockAlign_.load(); }
  uint32_t SampleRate() const override { return sampleRate_.load(); }

  LoopFrames Loop() const;
  uint64_t TotalBytes() const;

 private:
  // The timer's tick: one refill.
  void Refill();
  void FillVorbis(uint8_t* p, uint32_t n);
  void FillWave(uint8_t* p, uint32_t n);
  void FillSilence(uint8_t* p, uint32_t n);
  void Rewind();
  void CloseSource();

  mutable RecursiveMutex mutex_;
  AudioBuffer ring_;
  std::atomic<uint8_t> level_{255};
  std::atomic<bool> loop_{false};
  std::atomic<bool> playing_{false};
  TimerService::TimerId timer_ = 0;
  // Set while no refill runs; a Stop just after Play does not wait.
  Event idle_{true, true};

  CFileRead reader_;
  std::unique_ptr<OggVorbis_File> vf_;
  bool vorbis_ = false;
  PcmFormat format_;
  uint32_t ringSize_ = 0;
  uint32_t dataOffset_ = 0;
  uint64_t totalBytes_ = 0;
  LoopFrames loopFrames_;
  std::atomic<uint32_t> blockAlign_{0};
  std::atomic<uint32_t> sampleRate_{0};

  uint32_t lastCursor_ = 0;
  uint32_t writeOffset_ = 0;
  uint64_t played_ = 0;
  uint64_t written_ = 0;
  // Where the current run of silence began in the written bytes.
  bool silenceMarked_ = false;
  uint64_t silenceAt_ = 0;
  // The source was rewound to the loop start and has yielded nothing since.
  bool dry_ = false;
  // A rewind found no data: only silence follows, and the stream ends.
  bool exhausted_ = false;
  uint64_t waveRemaining_ = 0;
};

}  // namespace tovrik
