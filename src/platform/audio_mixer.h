// The engine's own sound mixer: PCM buffers (whole sounds and stream rings)
// mixed into 48 kHz 16-bit stereo. The output device (audio_output.h) or a
// test pulls it with Mix.
//
// A buffer is shaped like a device's secondary buffer: a PCM format and a
// byte size, locked in two regions across the wrap, played once or looping,
// with a play cursor and a volume in hundredths of a decibel. Each buffer is
// resampled from its own rate by linear interpolation.
//
// Locking: one mutex per mixer, innermost. It is held to mix one block or to
// change a buffer's state; a locked region is written without it, and the
// mixer reads no sample of a region while it is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tovrik {

inline constexpr uint32_t kMixRate = 48000;
inline constexpr int kMixChannels = 2;
// Hundredths of a decibel: silence, and no attenuation.
inline constexpr int32_t kVolumeSilent = -10000;
inline constexpr int32_t kVolumeFull = 0;
// Whole sounds and rings alike.
inline constexpr uint64_t kMaxBufferBytes = 256ull << 20;

// A PCM format record (a WAVE file's "fmt " chunk).
struct PcmFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
};

// Tag 1 (PCM), 1 or 2 channels, 8 or 16 bits, rate 100 to 200,000, block
// align = channels x bits / 8, average bytes = rate x align.
bool IsPlayablePcmFormat(const PcmFormat& f);

// The linear gain of a volume: 10^(v / 2000); 0 at -10000 and below.
float VolumeToGain(int32_t hundredthsDb);

class AudioBuffer;

class AudioMixer {
 public:
  AudioMixer() = default;
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  // Adds frames of the playing buffers into out (interleaved stereo),
  // clipped to 16 bits. Any thread; the device calls it.
  void Mix(int16_t* out, uint32_t frames);

  // The largest buffer Create accepts (tests and fuzzing lower it).
  void SetBufferLimit(uint64_t bytes);
  uint64_t BufferLimit() const;

 private:
  friend class AudioBuffer;
  void MixBlock(int16_t* out, uint32_t frames);

  mutable std::mutex mutex_;
  std::vector<AudioBuffer*> playing_;
  std::vector<float> acc_;
  uint64_t limit_ = kMaxBufferBytes;
};

// The mixer every buffer plays into by default; made on first use and
// never destroyed.
AudioMixer& DefaultAudioMixer();

class AudioBuffer {
 public:
  explicit AudioBuffer(AudioMixer& mixer = DefaultAudioMixer());
  ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // A silent buffer of bytes (at least one frame, at most the mixer's
  // limit) in a playable format: 0; anything else is 4 and leaves it
  // released. Replaces what it held.
  int Create(const PcmFormat& format, uint64_t bytes);
  // Stops and frees the samples; the volume stays.
  void Release();
  bool Exists() const;
  uint32_t Size() const;
  const PcmFormat& Format() const { return format_; }

  // bytes at offset, in two parts when they cross the end (the second
  // from 0). False when nothing is held, bytes exceed the size, or a lock
  // is already held. Write the parts, then Unlock.
  bool Lock(uint32_t offset, uint32_t bytes, uint8_t** p1, uint32_t* n1, uint8_t** p2, uint32_t* n2);
  void Unlock();

  // From the current position; looping wraps at the end (or at a loop
  // region's end, below). Nothing when nothing is held.
  void Play(bool looping);
  void Stop();
  bool IsPlaying() const;
  // The play cursor: the byte of the next frame to mix.
  uint32_t GetCurrentPosition() const;
  void SetCurrentPosition(uint32_t byte);
  void SetVolume(int32_t hundredthsDb);
  int32_t Volume() const;
  // Frames [start, end): once the mix reaches end it goes on at start on the
  // exact sample, until cleared. Ignored unless start < end <= frames.
  void SetLoopRegion(uint32_t startFrame, uint32_t endFrame);
  void ClearLoopRegion();

 private:
  friend class AudioMixer;
  // Adds n output frames into acc; false when the buffer stopped.
  bool MixInto(float* acc, uint32_t n);
  void Unlist();

  AudioMixer& mixer_;
  PcmFormat format_;
  std::unique_ptr<uint8_t[]> data_;
  uint32_t bytes_ = 0;
  uint32_t frames_ = 0;
  uint64_t step_ = 0;  // source frames per output frame, 32.32
  uint32_t pos_ = 0;   // frame
  uint32_t frac_ = 0;
  bool playing_ = false;
  bool looping_ = false;
  bool hasLoop_ = false;
  uint32_t loopStart_ = 0, loopEnd_ = 0;
  bool locked_ = false;
  uint32_t lockStart_ = 0, lockBytes_ = 0;
  int32_t volume_ = kVolumeFull;
  float gain_ = 1.0f;
};

}  // namespace tovrik
