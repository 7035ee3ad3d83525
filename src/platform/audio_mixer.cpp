/*
 * Mixing is pull-driven: Mix cuts a request into blocks, and for each block MixBlock has every
 * listed buffer add its resampled, scaled samples to a float accumulator, then rounds and clips
 * the sum. A buffer joins the mixer's list in Play and leaves it in Stop, in Release or when its
 * own mix step reports the end. Its playing_ flag and its place on that list change together,
 * under the mixer's mutex. That mutex is not recursive, so helpers such as Unlist and MixInto
 * expect the caller to hold it.
 */
#include "platform/audio_mixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace tovrik {

static_assert(std::endian::native == std::endian::little, "samples are read as little-endian words");

namespace {

// The mutex is dropped between blocks, so this bounds how long a Play or Lock waits.
constexpr uint32_t kBlockFrames = 1024;

// True when [a, a + an) and [b, b + bn) meet on a circle of size s.
bool RangesMeet(uint64_t a, uint64_t an, uint64_t b, uint64_t bn, uint64_t s) {
  if (an == 0 || bn == 0) return false;
  if (an >= s || bn >= s) return true;
  a %= s;
  b %= s;
  // Two arcs meet when one starts inside the other. With s = 100, [90, 110) and [5, 15) give (5 +
  // 100 - 90) % 100 = 15 < 20, so they meet. Adding s first keeps the unsigned difference from
  // going below zero.
  return (b + s - a) % s < an || (a + s - b) % s < bn;
}

template <int Bits>
inline float Load(const uint8_t* p) {
  if constexpr (Bits == 16) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return float(v);
  } else {
    // 8-bit samples are unsigned around 128; this puts them on the 16-bit scale, 0 giving -32768
    // and 255 giving 32512.
    return float((int32_t(*p) - 128) * 256);
  }
}

}  // namespace

bool IsPlayablePcmFormat(const PcmFormat& f) {
  if (f.formatTag != 1) return false;
  if (f.channels != 1 && f.channels != 2) return false;
  if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return false;
  // The lower bound also keeps the resampling step above zero; the upper one holds it under 4.2
  // source frames per output frame.
  if (f.samplesPerSec < 100 || f.samplesPerSec > 200000) return false;
  if (f.blockAlign != f.channels * f.bitsPerSample / 8) return false;
  return uint64_t(f.avgBytesPerSec) == uint64_t(f.samplesPerSec) * f.blockAlign;
}

float VolumeToGain(int32_t v) {
  if (v <= kVolumeSilent) return 0.0f;
  if (v >= kVolumeFull) return 1.0f;
  return float(std::pow(10.0, double(v) / 2000.0));
}

// Never destroyed: buffers in other objects with static storage may be
// released at exit in any order.
AudioMixer& DefaultAudioMixer() {
  static AudioMixer* mixer = new AudioMixer;
  return *mixer;
}

void AudioMixer::SetBufferLimit(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The cap keeps every accepted size within 32 bits, which Create relies on when it narrows
  // bytes.
  limit_ = std::min(bytes, kMaxBufferBytes);
}

uint64_t AudioMixer::BufferLimit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

void AudioMixer::Mix(int16_t* out, uint32_t frames) {
  while (frames > 0) {
    const uint32_t n = std::min(frames, kBlockFrames);
    MixBlock(out, n);
    out += size_t(n) * kMixChannels;
    frames -= n;
  }
}

void AudioMixer::MixBlock(int16_t* out, uint32_t frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t samples = size_t(frames) * kMixChannels;
  if (playing_.empty()) {
    std::memset(out, 0, samples * sizeof(int16_t));
    return;
  }
  acc_.assign(samples, 0.0f);
  for (size_t i = 0; i < playing_.size();) {
    if (playing_[i]->MixInto(acc_.data(), frames)) {
      ++i;
    } else {
      // The last entry fills the gap and i stays put, so the moved buffer is still mixed in this
      // block.
      playing_[i] = playing_.back();
      playing_.pop_back();
    }
  }
  for (size_t i = 0; i < samples; ++i) {
    // Clamping comes first because converting an out-of-range float to int16_t is undefined. The
    // half then rounds away from zero: -2.6 becomes -3.1 and truncates to -3.
    float v = std::clamp(acc_[i], -32768.0f, 32767.0f);
    out[i] = int16_t(v >= 0.0f ? v + 0.5f : v - 0.5f);
  }
}

// --- buffers ---

AudioBuffer::AudioBuffer(AudioMixer& mixer) : mixer_(mixer) {}

// Takes the buffer off the mixer's list, which holds raw pointers. The mixer must outlive the
// buffer.
AudioBuffer::~AudioBuffer() { Release(); }

void AudioBuffer::Unlist() {
  auto& list = mixer_.playing_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

int AudioBuffer::Create(const PcmFormat& format, uint64_t bytes) {
  // Release and BufferLimit both take the mutex, so they must run before the lock below.
  Release();
  if (!IsPlayablePcmFormat(format) || bytes < format.blockAlign || bytes > mixer_.BufferLimit()) return 4;
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size_t(bytes)]);
  if (!data) return 4;
  std::memset(data.get(), format.bitsPerSample == 8 ? 0x80 : 0, size_t(bytes));
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  format_ = format;
  data_ = std::move(data);
  bytes_ = uint32_t(bytes);
  frames_ = bytes_ / format.blockAlign;
  // Rounded up so that whole ratios reach the frame boundary: at 16000 Hz three steps of
  // 1431655766 just pass 2^32, where a step rounded down would stay short of it.
  step_ = ((uint64_t(format.samplesPerSec) << 32) + kMixRate - 1) / kMixRate;
  pos_ = frac_ = 0;
  playing_ = looping_ = hasLoop_ = locked_ = false;
  return 0;
}

void AudioBuffer::Release() {
  // Declared before the lock, so the samples are freed after the mutex is released.
  std::unique_ptr<uint8_t[]> old;
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  Unlist();
  old = std::move(data_);
  format_ = PcmFormat();
  bytes_ = frames_ = 0;
  pos_ = frac_ = 0;
  playing_ = looping_ = hasLoop_ = locked_ = false;
}

bool AudioBuffer::Exists() const {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  return data_ != nullptr;
}

uint32_t AudioBuffer::Size() const {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  return bytes_;
}

bool AudioBuffer::Lock(uint32_t offset, uint32_t bytes, uint8_t** p1, uint32_t* n1, uint8_t** p2, uint32_t* n2) {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  if (!data_ || locked_ || bytes > bytes_ || offset >= bytes_) return false;
  // For a size of 1000, offset 900 and 300 bytes, the first part is 100 bytes and the second 200
  // from the start.
  const uint32_t first = std::min(bytes, bytes_ - offset);
  *p1 = data_.get() + offset;
  *n1 = first;
  *p2 = first < bytes ? data_.get() : nullptr;
  *n2 = bytes - first;
  // A lock of 0 bytes holds nothing and needs no Unlock.
  locked_ = bytes > 0;
  lockStart_ = offset;
  lockBytes_ = bytes;
  return true;
}

void AudioBuffer::Unlock() {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  locked_ = false;
}

void AudioBuffer::Play(bool looping) {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  if (!data_) return;
  looping_ = looping;
  // Listing a buffer twice would mix it twice per block; a repeated Play only changes looping.
  if (!playing_) mixer_.playing_.push_back(this);
  playing_ = true;
}

void AudioBuffer::Stop() {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  if (playing_) Unlist();
  // The cursor stays, so a later Play resumes there.
  playing_ = false;
}

bool AudioBuffer::IsPlaying() const {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  return playing_;
}

uint32_t AudioBuffer::GetCurrentPosition() const {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  return pos_ * format_.blockAlign;
}

void AudioBuffer::SetCurrentPosition(uint32_t byte) {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  if (!data_) return;
  const uint32_t frame = byte / format_.blockAlign;
  // A byte inside a frame rounds down to that frame; a position past the last whole frame goes to
  // 0.
  pos_ = frame < frames_ ? frame : 0;
  frac_ = 0;
}

void AudioBuffer::SetVolume(int32_t v) {
  v = std::clamp(v, kVolumeSilent, kVolumeFull);
  const float g = VolumeToGain(v);
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  volume_ = v;
  gain_ = g;
}

int32_t AudioBuffer::Volume() const {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  return volume_;
}

void AudioBuffer::SetLoopRegion(uint32_t startFrame, uint32_t endFrame) {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  // start < end also keeps the loop length above zero, which MixInto divides by.
  hasLoop_ = startFrame < endFrame && endFrame <= frames_;
  loopStart_ = hasLoop_ ? startFrame : 0;
  loopEnd_ = hasLoop_ ? endFrame : 0;
}

void AudioBuffer::ClearLoopRegion() {
  std::lock_guard<std::mutex> lock(mixer_.mutex_);
  hasLoop_ = false;
}

namespace {

// One buffer's frames from pos up to limit, where the mix either wraps to
// wrapTo (wraps) or ends.
struct Span {
  uint32_t limit;
  uint32_t wrapTo;
  bool wraps;
};

// Adds up to n output frames and returns how many it made, stopping early once pos reaches the
// limit. pos may overshoot it; MixInto handles the wrap or the end.
template <int Bits, int Channels>
uint32_t MixRun(const uint8_t* data, uint32_t align, const Span& s, uint32_t& pos, uint32_t& frac,
                uint64_t step, float gain, float* acc, uint32_t n) {
  constexpr int kBytes = Bits / 8;
  const uint32_t stepInt = uint32_t(step >> 32);
  const uint32_t stepFrac = uint32_t(step);
  const uint32_t last = s.limit - 1;
  // The last frame interpolates towards the wrap target, or towards itself when the sound ends, so
  // no read passes the limit.
  const uint32_t after = s.wraps ? s.wrapTo : last;
  uint32_t done = 0;
  while (done < n && pos < s.limit) {
    const uint8_t* a = data + size_t(pos) * align;
    const uint8_t* b = data + size_t(pos < last ? pos + 1 : after) * align;
    const float f = float(frac) * (1.0f / 4294967296.0f);
    const float l0 = Load<Bits>(a), l1 = Load<Bits>(b);
    float l = l0 + (l1 - l0) * f, r = l;
    if constexpr (Channels == 2) {
      const float r0 = Load<Bits>(a + kBytes), r1 = Load<Bits>(b + kBytes);
      r = r0 + (r1 - r0) * f;
    }
    acc[0] += l * gain;
    acc[1] += r * gain;
    acc += 2;
    ++done;
    // The carry out of the fraction moves the cursor: 0xC0000000 + 0x80000000 leaves 0x40000000
    // and adds one frame.
    const uint64_t fsum = uint64_t(frac) + stepFrac;
    frac = uint32_t(fsum);
    pos += stepInt + uint32_t(fsum >> 32);
  }
  return done;
}

}  // namespace

bool AudioBuffer::MixInto(float* acc, uint32_t n) {
  if (!data_ || frames_ == 0) return playing_ = false;
  // A locked region near the cursor is being written: this block passes
  // over it in silence.
  const uint64_t need = ((uint64_t(n) * step_) >> 32) + 2;
  const bool silent = gain_ == 0.0f || (locked_ && RangesMeet(uint64_t(pos_) * format_.blockAlign,
                                                               need * format_.blockAlign, lockStart_,
                                                               lockBytes_, bytes_));
  const uint64_t step = step_;
  while (n > 0) {
    Span s;
    // The loop region applies even when looping_ is false, but only while the cursor is before its
    // end; from beyond it, play runs on to the buffer's end.
    if (hasLoop_ && pos_ < loopEnd_)
      s = {loopEnd_, loopStart_, true};
    else
      s = {frames_, 0, looping_};
    uint32_t done;
    if (silent) {
      done = 0;
      // Silence advances the cursor by the same arithmetic as MixRun, so the buffer keeps its
      // timing.
      while (done < n && pos_ < s.limit) {
        const uint64_t fsum = uint64_t(frac_) + uint32_t(step);
        frac_ = uint32_t(fsum);
        pos_ += uint32_t(step >> 32) + uint32_t(fsum >> 32);
        ++done;
      }
    } else {
      const uint8_t* d = data_.get();
      const uint32_t al = format_.blockAlign;
      const bool b16 = format_.bitsPerSample == 16, st = format_.channels == 2;
      // The format is chosen once per run, leaving the sample loop free of format branches.
      done = b16 ? (st ? MixRun<16, 2>(d, al, s, pos_, frac_, step, gain_, acc, n)
                       : MixRun<16, 1>(d, al, s, pos_, frac_, step, gain_, acc, n))
                 : (st ? MixRun<8, 2>(d, al, s, pos_, frac_, step, gain_, acc, n)
                       : MixRun<8, 1>(d, al, s, pos_, frac_, step, gain_, acc, n));
    }
    acc += size_t(done) * 2;
    n -= done;
    if (pos_ >= s.limit) {
      if (!s.wraps) {
        // A finished sound rewinds, so the next Play starts at frame 0. MixBlock removes it from
        // the list, as it is walking that list now.
        pos_ = frac_ = 0;
        playing_ = false;
        return false;
      }
      const uint32_t len = s.limit - s.wrapTo;
      // The overshoot is kept: limit 1000, wrapTo 200 and pos 1003 give 203. The modulo covers
      // loops shorter than one step.
      pos_ = s.wrapTo + (pos_ - s.limit) % len;
    }
  }
  return true;
}

}  // namespace tovrik
