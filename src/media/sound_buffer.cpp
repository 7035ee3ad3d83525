/*
 * Loads and plays wave and Ogg Vorbis files in two ways: CSoundBuffer decodes a whole file into
 * one buffer, CStreamSoundBuffer keeps a ring buffer filled from an open file. Both share the
 * header parsing, the Vorbis callbacks and the loop points taken from comments. A stream's Play
 * fills the ring and starts a timer; each Refill first takes the play cursor's progress from
 * UpdatePosition, then writes data or silence into the space set free. The byte counts played_ and
 * written_ tie these steps together under the stream's mutex, and playback ends once the cursor
 * reaches the closing silence.
 */
#include "media/sound_buffer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "media/vorbis_header_check.h"
#include "media/volume.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace tovrik {

namespace {

constexpr uint32_t kRefillPeriodMs = 500;
// A full ring lasts ten seconds and is topped up every half second, so a refill may come some nine
// seconds late before the cursor runs out of data.
constexpr uint32_t kRingSeconds = 10;

std::atomic<TimerService*> g_Timers{nullptr};

// Never destroyed, like the mixer: streams with static storage may stop at
// exit in any order.
PeriodicTimers& RealTimers() {
  static PeriodicTimers* timers = new PeriodicTimers;
  return *timers;
}

CFileRead& Reader(void* source) { return *static_cast<CFileRead*>(source); }

// Returns whole items, as fread does. The early return keeps a zero size from reaching the
// division, and the cap keeps the product within the reader's 32-bit count.
size_t VorbisRead(void* buffer, size_t size, size_t count, void* source) {
  if (size == 0) return 0;
  const uint64_t want = std::min<uint64_t>(uint64_t(size) * count, UINT32_MAX);
  return Reader(source).Read(buffer, uint32_t(want)) / size;
}

// Only the low 32 bits of the offset count, taken as signed. A target before 0 or past the size is
// refused before the reader moves; the size itself is allowed, since vorbisfile seeks to the end
// to learn the length.
int VorbisSeek(void* source, ogg_int64_t offset, int whence) {
  CFileRead& r = Reader(source);
  const int64_t off = int32_t(uint32_t(uint64_t(offset)));
  const int64_t size = r.GetSize();
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_END ? size : int64_t(r.Seek(0, 1));
  const int64_t target = base + off;
  if (target < 0 || target > size) return -1;
  return r.Seek(int32_t(uint32_t(target)), 0) == uint32_t(target) ? 0 : -1;
}

int VorbisClose(void* source) {
  Reader(source).Close();
  return 0;
}

long VorbisTell(void* source) { return long(Reader(source).Seek(0, 1)); }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && AsciiEqualNoCase(s.substr(0, prefix.size()), prefix);
}

// Digits after optional blanks, saturating.
uint64_t DecimalValue(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const uint64_t d = uint64_t(s[i] - '0');
    // Tested before multiplying, so v cannot wrap; once at the maximum it stays there through
    // further digits. Text without digits gives 0, and "44100x" gives 44100.
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
  }
  return v;
}

// Describes the 16-bit samples ov_read is asked for, not anything stored in the file. Stereo at
// 44100 Hz gives a block of 4 bytes and 176400 bytes a second; a null vi gives zero channels and
// rate.
PcmFormat VorbisFormat(const vorbis_info* vi) {
  PcmFormat f;
  f.formatTag = 1;
  f.channels = uint16_t(std::clamp(vi ? vi->channels : 0, 0, 0xFFFF));
  f.samplesPerSec = vi && vi->rate > 0 ? uint32_t(std::min<long>(vi->rate, INT32_MAX)) : 0;
  f.bitsPerSample = 16;
  f.blockAlign = uint16_t(f.channels * 2);
  f.avgBytesPerSec = uint32_t(uint64_t(f.samplesPerSec) * f.blockAlign);
  return f;
}

// ov_read into p until n bytes are filled or the stream ends; the bytes
// filled, or -1 on a decoder error.
int64_t DecodeInto(OggVorbis_File* vf, uint8_t* p, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    // One call may return far fewer bytes than asked, hence the loop. The arguments 0, 2, 1 ask
    // for little-endian, 16-bit, signed samples.
    const long got = ov_read(vf, reinterpret_cast<char*>(p + done), int(std::min<uint64_t>(n - done, INT_MAX)),
                             0, 2, 1, nullptr);
    if (got < 0) return -1;
    if (got == 0) break;
    done += uint64_t(got);
  }
  return int64_t(done);
}

}  // namespace

// On success vf reads through the caller's reader, which must outlive it, and ov_clear closes that
// reader. On failure nothing is left in vf to clear.
int OpenVorbisFile(CFileRead& reader, OggVorbis_File* vf) {
  if (CheckVorbisFile(reader) != VorbisHeaderFault::kNone) return sound::kBadVorbis;
  if (ov_open_callbacks(&reader, vf, nullptr, 0, g_VorbisCallbacks) < 0) return sound::kBadVorbis;
  // The links vorbisfile found, which it decodes, once more.
  const uint32_t at = reader.Seek(0, 1);
  for (long i = 1; i < ov_streams(vf); ++i) {
    if (CheckVorbisHeadersAt(reader, uint64_t(vf->offsets[i])) != VorbisHeaderFault::kNone) {
      ov_clear(vf);
      return sound::kBadVorbis;
    }
  }
  // The checks moved the reader behind vorbisfile's back. It tracks the position itself, so the
  // reader must stand where it left it.
  reader.Seek(int32_t(at), 0);
  return sound::kOk;
}

TimerService& SoundTimers() {
  TimerService* t = g_Timers.load();
  return t ? *t : RealTimers();
}

// The pointer is kept as it is, so the service must live for as long as it is set; null brings
// back the real timers.
void SetSoundTimers(TimerService* timers) { g_Timers.store(timers); }

void StopSoundTimers() { RealTimers().Shutdown(); }

bool IsVorbisFileName(std::u16string_view name) {
  return name.size() >= 4 && AsciiEqualNoCase(name.substr(name.size() - 4), u".ogg");
}

const ov_callbacks g_VorbisCallbacks = {VorbisRead, VorbisSeek, VorbisClose, VorbisTell};

// Walks the chunks until the sample data. On success the reader stands at its first byte; dataSize
// is the header's claim, not compared with the file, so callers do that themselves.
bool ReadWaveHeader(CFileRead& r, PcmFormat& format, uint32_t& dataSize, uint32_t& dataOffset) {
  format = PcmFormat();
  dataSize = dataOffset = 0;
  const uint64_t fileSize = r.GetSize();
  uint8_t head[12];
  if (r.Read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  uint64_t pos = 12;
  bool haveFormat = false;
  for (;;) {
    uint8_t chunk[8];
    if (r.Read(chunk, 8) != 8) return false;
    pos += 8;
    const uint32_t size = LoadU32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 14 || size > 18) return false;
      // Zeroed because a 14-byte chunk carries no bits per sample, which then reads as 0.
      uint8_t f[18] = {};
      if (r.Read(f, size) != size) return false;
      pos += size;
      format.formatTag = LoadU16(f);
      format.channels = LoadU16(f + 2);
      format.samplesPerSec = LoadU32(f + 4);
      format.avgBytesPerSec = LoadU32(f + 8);
      format.blockAlign = LoadU16(f + 12);
      format.bitsPerSample = LoadU16(f + 14);
      haveFormat = true;
      // Chunks are padded to even lengths, so after a 17-byte format one more byte is skipped.
      if (size & 1) {
        if (pos + 1 > fileSize) return false;
        r.Seek(int32_t(uint32_t(++pos)), 0);
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Sample data is never read as chunk headers.
      if (!haveFormat) return false;
      dataOffset = uint32_t(pos);
      dataSize = size;
      return true;
    } else {
      // Widened to 64 bits so that a huge size cannot wrap. A 5-byte chunk skips 6 bytes. Each
      // pass consumes a chunk header, so the walk ends at the end of the file at the latest.
      const uint64_t skip = uint64_t(size) + (size & 1);
      if (pos + skip > fileSize) return false;
      pos += skip;
      r.Seek(int32_t(uint32_t(pos)), 0);
    }
  }
}

// Among repeated comments the last one wins. A missing one stays unset, which LoopFramesOf tells
// apart from 0.
LoopComments ScanLoopComments(std::span<const std::string_view> comments) {
  LoopComments c;
  for (std::string_view s : comments) {
    if (StartsWithNoCase(s, "LOOPSTART="))
      c.start = DecimalValue(s.substr(10));
    else if (StartsWithNoCase(s, "LOOPEND="))
      c.end = DecimalValue(s.substr(8));
  }
  return c;
}

LoopComments ScanLoopComments(const vorbis_comment* vc) {
  std::vector<std::string_view> list;
  if (vc)
    for (int i = 0; i < vc->comments; ++i)
      if (vc->user_comments[i])
        list.emplace_back(vc->user_comments[i], vc->comment_lengths ? size_t(std::max(vc->comment_lengths[i], 0))
                                                                    : std::strlen(vc->user_comments[i]));
  return ScanLoopComments(list);
}

// Clamps both points to the sound, and falls back to the whole sound when nothing lies between
// them. Of 1000 frames, 200 to 5000 becomes 200 to 1000, while 800 to 300 becomes 0 to 1000.
LoopFrames LoopFramesOf(const LoopComments& c, uint64_t totalFrames) {
  const uint64_t total = std::min<uint64_t>(totalFrames, UINT32_MAX);
  const uint64_t start = std::min(c.start.value_or(0), total);
  const uint64_t end = std::min(c.end.value_or(total), total);
  if (start >= end) return {0, uint32_t(total)};
  return {uint32_t(start), uint32_t(end)};
}

// --- whole sounds ---

int CSoundBuffer::Load(const CFileID& file) {
  Unload();
  CFileRead reader;
  if (!reader.Open(file)) return sound::kCannotOpen;
  const int r = IsVorbisFileName(file.Name()) ? LoadVorbis(reader) : LoadWave(reader);
  // A failure may come after the buffer was created; unloading here leaves the object empty
  // whichever step failed.
  if (r != sound::kOk) Unload();
  return r;
}

int CSoundBuffer::LoadVorbis(CFileRead& reader) {
  OggVorbis_File vf;
  if (OpenVorbisFile(reader, &vf) != sound::kOk) return sound::kBadVorbis;
  const PcmFormat format = VorbisFormat(ov_info(&vf, -1));
  const ogg_int64_t frames = ov_pcm_total(&vf, -1);
  // Errors are carried in r rather than returned, so that every path from here reaches ov_clear,
  // which also closes the reader.
  int r = sound::kOk;
  if (frames < 0) r = sound::kBadVorbis;
  const uint64_t bytes = r ? 0 : uint64_t(frames) * format.blockAlign;
  // Loop points are 32-bit frame numbers, so a longer sound is refused.
  if (!r && (uint64_t(frames) > UINT32_MAX || buffer_.Create(format, bytes) != 0)) r = sound::kCannotCreate;
  if (!r) {
    const LoopComments c = ScanLoopComments(ov_comment(&vf, -1));
    hasLoop_ = c.start || c.end;
    loop_ = LoopFramesOf(c, uint64_t(frames));
    uint8_t *p1, *p2;
    uint32_t n1, n2;
    if (!buffer_.Lock(0, uint32_t(bytes), &p1, &n1, &p2, &n2)) {
      r = sound::kCannotLock;
    } else {
      // A stream that ends early leaves the rest silent.
      if (DecodeInto(&vf, p1, n1) < 0) r = sound::kDecodeError;
      buffer_.Unlock();
    }
  }
  ov_clear(&vf);
  return r;
}

int CSoundBuffer::LoadWave(CFileRead& reader) {
  PcmFormat format;
  uint32_t size, offset;
  if (!ReadWaveHeader(reader, format, size, offset)) return sound::kBadWave;
  // Checked before anything is allocated for it.
  if (uint64_t(offset) + size > reader.GetSize()) return sound::kShortData;
  if (buffer_.Create(format, size) != 0) return sound::kCannotCreate;
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  if (!buffer_.Lock(0, size, &p1, &n1, &p2, &n2)) return sound::kCannotLock;
  reader.Seek(int32_t(offset), 0);
  const bool whole = reader.Read(p1, n1) == n1;
  buffer_.Unlock();
  hasLoop_ = false;
  loop_ = {};
  return whole ? sound::kOk : sound::kShortData;
}

void CSoundBuffer::Unload() {
  buffer_.Release();
  hasLoop_ = false;
  loop_ = {};
}

void CSoundBuffer::Play(bool loop) {
  if (!buffer_.Exists()) return;
  buffer_.SetCurrentPosition(0);
  // A region left from an earlier looping play would otherwise apply to this one.
  buffer_.ClearLoopRegion();
  if (loop && hasLoop_) {
    // The region does the repeating, so the buffer itself is started without looping; frames
    // before the loop start play once as an introduction. Without loop comments the whole buffer
    // loops.
    buffer_.SetLoopRegion(loop_.start, loop_.end);
    buffer_.Play(false);
  } else {
    buffer_.Play(loop);
  }
}

void CSoundBuffer::Stop(bool rewind) {
  if (!buffer_.Exists()) return;
  buffer_.ClearLoopRegion();
  if (rewind) {
    buffer_.Stop();
    buffer_.SetCurrentPosition(0);
  } else if (buffer_.IsPlaying()) {
    // Started again as not looping, without moving the position, so the current pass plays to its
    // end. The test keeps a stopped sound from being started by this.
    buffer_.Play(false);
  }
}

void CSoundBuffer::SetVolumeLevel(uint8_t level) { buffer_.SetVolume(g_VolumeTable[level]); }

// --- streams ---

CStreamSoundBuffer::~CStreamSoundBuffer() { Unload(); }

int CStreamSoundBuffer::Open(const CFileID& file) {
  Unload();
  CMutexLock lock(mutex_);
  if (!reader_.Open(file)) return sound::kCannotOpen;
  uint64_t total;
  if (IsVorbisFileName(file.Name())) {
    if (!vf_) vf_ = std::make_unique<OggVorbis_File>();
    if (OpenVorbisFile(reader_, vf_.get()) != sound::kOk) {
      reader_.Close();
      return sound::kBadVorbis;
    }
    // Set only once the open has succeeded, since CloseSource calls ov_clear on the strength of
    // it.
    vorbis_ = true;
    format_ = VorbisFormat(ov_info(vf_.get(), -1));
    const ogg_int64_t frames = ov_pcm_total(vf_.get(), -1);
    if (frames < 0) {
      CloseSource();
      return sound::kBadVorbis;
    }
    const uint64_t n = std::min<uint64_t>(uint64_t(frames), UINT32_MAX);
    total = n * format_.blockAlign;
    loopFrames_ = LoopFramesOf(ScanLoopComments(ov_comment(vf_.get(), -1)), n);
  } else {
    uint32_t size;
    if (!ReadWaveHeader(reader_, format_, size, dataOffset_)) {
      CloseSource();
      return sound::kBadWave;
    }
    // A file cut short ends where its data ends.
    total = std::min<uint64_t>(size, reader_.GetSize() - dataOffset_);
    loopFrames_ = {};
  }
  // For 16-bit stereo at 44100 Hz this is 1764000 bytes.
  const uint64_t ring = uint64_t(kRingSeconds) * format_.avgBytesPerSec;
  if (ring_.Create(format_, ring) != 0) {
    CloseSource();
    return sound::kCannotCreate;
  }
  totalBytes_ = total;
  ringSize_ = uint32_t(ring);
  blockAlign_.store(format_.blockAlign);
  sampleRate_.store(format_.samplesPerSec);
  // Applies a level that was set before this ring existed.
  ring_.SetVolume(g_VolumeTable[level_.load()]);
  return sound::kOk;
}

void CStreamSoundBuffer::CloseSource() {
  if (vorbis_) ov_clear(vf_.get());  // closes the reader
  // Cleared so that a repeated call does not clear the decoder twice.
  vorbis_ = false;
  reader_.Close();
}

void CStreamSoundBuffer::Unload() {
  // Comes before the lock: Stop waits for a running refill, which needs the mutex to finish.
  Stop(true);
  CMutexLock lock(mutex_);
  ring_.Release();
  CloseSource();
  totalBytes_ = 0;
  ringSize_ = 0;
}

void CStreamSoundBuffer::SetVolumeLevel(uint8_t level) {
  level_.store(level);
  ring_.SetVolume(g_VolumeTable[level]);
}

LoopFrames CStreamSoundBuffer::Loop() const {
  CMutexLock lock(mutex_);
  return loopFrames_;
}

uint64_t CStreamSoundBuffer::TotalBytes() const {
  CMutexLock lock(mutex_);
  return totalBytes_;
}

// Goes back to the very start of the data, not to a loop start. Play begins here for both formats;
// a looping wave, which has no loop points, returns here too.
void CStreamSoundBuffer::Rewind() {
  if (vorbis_) {
    ov_raw_seek(vf_.get(), 0);
  } else {
    reader_.Seek(int32_t(dataOffset_), 0);
    waveRemaining_ = totalBytes_;
  }
}

void CStreamSoundBuffer::Play(bool loop) {
  CMutexLock lock(mutex_);
  loop_.store(loop);
  // While the stream plays, only the loop flag changes; the position is kept.
  if (playing_.load() || !ring_.Exists()) return;
  ring_.SetVolume(kVolumeSilent);
  ring_.SetCurrentPosition(0);
  lastCursor_ = writeOffset_ = 0;
  played_ = written_ = 0;
  silenceMarked_ = dry_ = exhausted_ = false;
  // Set before the first Refill, which does nothing for a stream that is not playing. With both
  // counts at 0 that call fills the whole ring before the sound starts. It takes the mutex again,
  // so the mutex has to be recursive.
  playing_.store(true);
  Rewind();
  Refill();
  timer_ = SoundTimers().Start(kRefillPeriodMs, [this] { Refill(); }, &idle_);
  if (timer_ == 0) {
    playing_.store(false);
    return;
  }
  ring_.Play(true);
  ApplyVolume();
}

void CStreamSoundBuffer::Stop(bool now) {
  if (!now) {
    // The refills go on without looping: the data runs out, silence follows, and UpdatePosition
    // stops the ring there.
    loop_.store(false);
    return;
  }
  TimerService::TimerId t;
  {
    CMutexLock lock(mutex_);
    // The timer is taken under the mutex but killed and waited for outside it. A refill in
    // progress needs the mutex to finish, so waiting with it held would deadlock.
    t = timer_;
    timer_ = 0;
  }
  if (t) SoundTimers().Kill(t);
  // A refill that started before the kill finishes first.
  idle_.Wait();
  CMutexLock lock(mutex_);
  playing_.store(false);
  if (!ring_.Exists()) return;
  ring_.Stop();
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  if (ring_.Lock(0, ringSize_, &p1, &n1, &p2, &n2)) {
    // 8-bit samples are unsigned with their midpoint at 0x80, while wider ones are silent at 0.
    std::memset(p1, format_.bitsPerSample == 8 ? 0x80 : 0, n1);
    ring_.Unlock();
  }
}

uint32_t CStreamSoundBuffer::UpdatePosition() {
  CMutexLock lock(mutex_);
  if (!ring_.Exists() || ringSize_ == 0) return 0;
  const uint32_t cursor = ring_.GetCurrentPosition();
  // The cursor wraps at the ring's size: in a ring of 1000 bytes, going from 900 to 100 counts 200
  // bytes played. A full turn between two calls would go unseen, so calls must come more often
  // than that.
  played_ += cursor >= lastCursor_ ? cursor - lastCursor_ : ringSize_ - lastCursor_ + cursor;
  lastCursor_ = cursor;
  // The end: every byte up to where the closing silence began has played.
  if (playing_.load() && (!loop_.load() || exhausted_) && silenceMarked_ && played_ >= silenceAt_) {
    // This may run inside the timer's own refill, so it does not wait on idle_, which would be
    // waiting for itself.
    if (timer_) SoundTimers().Kill(timer_);
    timer_ = 0;
    playing_.store(false);
    ring_.Stop();
  }
  return totalBytes_ ? uint32_t(played_ % totalBytes_) : 0;
}

void CStreamSoundBuffer::Refill() {
  CMutexLock lock(mutex_);
  if (!playing_.load()) return;
  UpdatePosition();
  // Asked again because UpdatePosition may just have ended the stream.
  if (!playing_.load()) return;
  if (played_ > written_) {
    // The cursor overtook the data: go on writing where it plays.
    written_ = played_;
    writeOffset_ = lastCursor_;
  }
  // Written less played is what still waits in the ring. With a ring of 1000 bytes, 1800 written
  // and 1300 played, 500 wait and 500 are free.
  const uint32_t free = uint32_t(ringSize_ - (written_ - played_));
  if (free == 0) return;
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  if (!ring_.Lock(writeOffset_, free, &p1, &n1, &p2, &n2)) return;
  // A range that crosses the ring's end comes in two pieces: 500 bytes from offset 800 are 200 and
  // then 300, and the next offset is 300. The fill methods always fill their piece, with silence
  // if need be, so the offset can advance by the whole free count.
  for (auto [p, n] : {std::pair{p1, n1}, std::pair{p2, n2}}) {
    if (!n) continue;
    if (vorbis_)
      FillVorbis(p, n);
    else
      FillWave(p, n);
  }
  ring_.Unlock();
  writeOffset_ = uint32_t((uint64_t(writeOffset_) + free) % ringSize_);
}

void CStreamSoundBuffer::FillSilence(uint8_t* p, uint32_t n) {
  std::memset(p, format_.bitsPerSample == 8 ? 0x80 : 0, n);
  // Only the first silent byte is marked, as the point the cursor must reach for the end; further
  // silence leaves it alone. Any later data clears the mark.
  if (!silenceMarked_) {
    silenceMarked_ = true;
    silenceAt_ = written_;
  }
  written_ += n;
}

void CStreamSoundBuffer::FillVorbis(uint8_t* p, uint32_t n) {
  const uint32_t align = format_.blockAlign;
  while (n > 0) {
    if (exhausted_) return FillSilence(p, n);
    const bool loop = loop_.load();
    long got = ov_read(vf_.get(), reinterpret_cast<char*>(p), int(std::min<uint32_t>(n, INT_MAX)), 0, 2, 1,
                       nullptr);
    bool seeked = false;
    if (got > 0 && loop) {
      const uint64_t pos = uint32_t(ov_pcm_tell(vf_.get()));
      if (pos >= loopFrames_.end) {
        // The frames decoded past the loop end are dropped.
        const uint64_t over = (pos - loopFrames_.end) * align;
        got = over >= uint64_t(got) ? 0 : long(uint64_t(got) - over);
        ov_pcm_seek(vf_.get(), loopFrames_.start);
        seeked = true;
      }
    }
    if (got > 0) {
      p += got;
      n -= uint32_t(got);
      written_ += uint64_t(got);
      silenceMarked_ = false;
      // Noted even though data was kept: if the next read after this rewind gives only frames past
      // the loop end, that counts as the second rewind in a row.
      dry_ = seeked;
      continue;
    }
    if (seeked) {
      // A second rewind in a row yielding only frames past the loop end
      // (a damaged length) would spin here.
      if (dry_) {
        exhausted_ = true;
        return FillSilence(p, n);
      }
      dry_ = true;
      continue;
    }
    // The end of the data, or a decoder error.
    if (loop && !dry_) {
      // One rewind is tried; if no data follows it, dry_ is still set and the next pass goes on to
      // silence.
      ov_pcm_seek(vf_.get(), loopFrames_.start);
      dry_ = true;
      continue;
    }
    // Without looping this stays false, so a Play(true) during the closing silence can still send
    // the next refill back to the loop start.
    exhausted_ = loop;
    return FillSilence(p, n);
  }
}

void CStreamSoundBuffer::FillWave(uint8_t* p, uint32_t n) {
  while (n > 0) {
    if (exhausted_) return FillSilence(p, n);
    const bool loop = loop_.load();
    if (waveRemaining_ == 0) {
      if (!loop) return FillSilence(p, n);
      // The last rewind brought no data, so another would not either. Marking the stream exhausted
      // sends the next pass to silence and lets UpdatePosition end even a looping stream.
      if (dry_) {
        exhausted_ = true;
        continue;
      }
      Rewind();
      dry_ = true;
      continue;
    }
    // Bounded by what remains, so chunks that follow the sample data are not played as sound.
    const uint32_t got = reader_.Read(p, uint32_t(std::min<uint64_t>(waveRemaining_, n)));
    if (got == 0) {
      // A read that yields nothing ends the data here.
      waveRemaining_ = 0;
      continue;
    }
    p += got;
    n -= got;
    written_ += got;
    waveRemaining_ -= got;
    silenceMarked_ = false;
    dry_ = false;
  }
}

}  // namespace tovrik
