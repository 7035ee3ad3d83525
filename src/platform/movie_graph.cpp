/*
 * Plays a movie on one worker thread, which decodes, fills a sound ring and shows pictures when a
 * media clock reaches them. Control calls change shared state under m_ and wake that thread, which
 * decodes with m_ released. After Open or a seek the clock stands until decoding yields a base;
 * then the ring's play cursor, or the wall clock without sound, tells what is due. Reaching the
 * stop or the measured end while running halts the clock and queues one event.
 */
#include "platform/movie_graph.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio_mixer.h"
#include "platform/movie_decoder.h"

namespace tovrik {

namespace {

// The sound ring: two seconds of the output format.
constexpr int64_t kRingFrames = int64_t(kMovieAudioRate) * 2;
constexpr uint32_t kFrameBytes = 4;
// Frames just behind the cursor that are left alone.
constexpr int64_t kGuardFrames = 16;
// With nothing decoded yet while the clock runs, silence this far ahead.
constexpr int64_t kStarvedLeadFrames = kMovieAudioRate / 20;
// The data is read ahead of the clock until this much sound is decoded (or
// this much picture data waits).
constexpr int64_t kSoundAheadFrames = kMovieAudioRate * 3 / 10;
constexpr size_t kMaxQueuedVideoBytes = 32u << 20;
constexpr auto kPoll = std::chrono::milliseconds(10);

// The % operator keeps the sign of a, which would give negative ring positions; Mod(-3, 10) is 7.
int64_t Mod(int64_t a, int64_t m) { return ((a % m) + m) % m; }

// While the thread runs, dec_ is its alone and is partly used with m_ released, so a control
// method calling dec_ would race with decoding even while holding m_.
class FfmpegMovieGraph final : public MovieGraph {
 public:
  explicit FfmpegMovieGraph(const MovieGraphServices& services) : svc_(services) {}
  ~FfmpegMovieGraph() override { Close(); }

  int32_t Open(MovieByteSource& source, MpegKind kind) override;
  void Close() override;
  int32_t Run() override { return SetState(MovieGraphState::kRunning); }
  int32_t Pause() override { return SetState(MovieGraphState::kPaused); }
  int32_t Stop() override { return SetState(MovieGraphState::kStopped); }
  MovieGraphState GetState() override {
    std::lock_guard<std::mutex> l(m_);
    return state_;
  }
  int32_t SetPositions(const int64_t* current, uint32_t currentFlags, const int64_t* stop,
                       uint32_t stopFlags) override;
  int32_t GetPositions(int64_t* current, int64_t* stop) override;
  int32_t SetVolume(int32_t hundredthsDb) override;
  void SetNotify(bool on) override {
    std::lock_guard<std::mutex> l(m_);
    notify_ = on;
  }
  bool GetEvent(int32_t* code) override;
  int64_t BufferedSound() override {
    std::lock_guard<std::mutex> l(m_);
    if (!ring_ || !baseKnown_) return 0;
    UpdatePlayed();
    return AudioFramesToMediaTime(std::max<int64_t>(written_ - played_, 0));
  }

 private:
  int32_t SetState(MovieGraphState s);
  void ThreadMain();
  // The rest run with m_ held.
  int64_t Wall() const;
  int64_t Now();
  int64_t CompleteAt() const;
  int64_t ReportedStop() const;
  void UpdatePlayed();
  void UpdateClock();
  void SetBase(int64_t time);
  void PumpSound();
  void WriteRing(int64_t at, const int16_t* samples, int64_t frames);
  void CheckCompletion();
  // Without m_: the picture into the sink.
  void Present(const MoviePicture& picture);

  MovieGraphServices svc_;
  MovieDecoder dec_;  // the decode thread's once it runs
  std::unique_ptr<AudioBuffer> ring_;
  std::thread thread_;
  std::atomic<bool> abort_{false};
  int32_t sinkWidth_ = 0, sinkHeight_ = 0;  // decode thread

  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  bool quit_ = false;
  MovieGraphState state_ = MovieGraphState::kStopped;
  bool notify_ = false;
  std::deque<int32_t> events_;
  int32_t volume_ = 0;

  // Positions. Until the first picture after a start or a seek is decoded
  // the base is unknown and the clock stands at the target.
  bool seekPending_ = false;
  int64_t seekTarget_ = 0;
  bool seekKey_ = true;
  bool baseKnown_ = false;
  bool firstShown_ = false;
  int64_t stop_ = -1;
  int64_t duration_ = 0;
  bool endKnown_ = false;
  int64_t end_ = 0;
  bool completed_ = false;

  // The clock: the ring's played frames with sound, else the wall clock
  // from an anchor.
  bool clockRunning_ = false;
  int64_t anchorTime_ = 0;
  int64_t anchorWall_ = 0;
  // False from a seek until SetBase, so that the old cursor no longer moves played_.
  bool ringLive_ = false;
  // Neither count wraps; media frame f lies at ring frame f mod kRingFrames.
  int64_t played_ = 0, written_ = 0;  // frames of media time
  uint32_t lastCursor_ = 0;
};

int64_t FfmpegMovieGraph::Wall() const {
  if (svc_.clock) return svc_.clock->NowMicros() * 10;
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() *
         10;
}

int32_t FfmpegMovieGraph::Open(MovieByteSource& source, MpegKind) {
  // Both kinds are program streams to the demuxer.
  if (open_ || thread_.joinable() || !svc_.sink) return hresult::kUnexpected;
  int32_t r = dec_.Open(source, &abort_);
  if (r < 0) return r;
  const int32_t sized = svc_.sink->SetFrameSize(dec_.Width(), dec_.Height());
  if (sized < 0) {
    dec_.Close();
    return sized;
  }
  sinkWidth_ = dec_.Width();
  sinkHeight_ = dec_.Height();
  if (dec_.HasAudio()) {
    ring_ = std::make_unique<AudioBuffer>(svc_.mixer ? *svc_.mixer : DefaultAudioMixer());
    const PcmFormat f{1, uint16_t(kMovieAudioChannels), uint32_t(kMovieAudioRate),
                      uint32_t(kMovieAudioRate) * kFrameBytes, uint16_t(kFrameBytes), 16};
    if (ring_->Create(f, uint64_t(kRingFrames) * kFrameBytes) != 0) {
      ring_.reset();
      r = hresult::kPartialRender;
    } else {
      ring_->SetVolume(volume_);
    }
  }
  std::lock_guard<std::mutex> l(m_);
  duration_ = dec_.Duration();
  open_ = true;
  // The decoder stands at the start: the first key picture sets the base.
  seekKey_ = true;
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (...) {
    open_ = false;
    ring_.reset();
    dec_.Close();
    return hresult::kOutOfMemory;
  }
  return r;
}

void FfmpegMovieGraph::Close() {
  {
    // Set under m_, so the thread cannot test quit_ and then fall asleep just after the wake-up.
    std::lock_guard<std::mutex> l(m_);
    quit_ = true;
    abort_.store(true);
    cv_.notify_all();
  }
  // Joined with m_ released, since the thread needs m_ to wake and leave its loop.
  if (thread_.joinable()) thread_.join();
  dec_.Close();
  ring_.reset();
  std::lock_guard<std::mutex> l(m_);
  open_ = false;
  clockRunning_ = ringLive_ = false;
}

// Pause and Stop both just halt the clock. While the base is unknown, Run only records the state
// and SetBase starts the clock.
int32_t FfmpegMovieGraph::SetState(MovieGraphState s) {
  std::lock_guard<std::mutex> l(m_);
  if (!open_) return hresult::kUnexpected;
  state_ = s;
  UpdateClock();
  cv_.notify_all();
  return hresult::kOk;
}

int32_t FfmpegMovieGraph::SetPositions(const int64_t* current, uint32_t currentFlags, const int64_t* stop,
                                       uint32_t stopFlags) {
  std::lock_guard<std::mutex> l(m_);
  if (!open_) return hresult::kUnexpected;
  const uint32_t cp = currentFlags & seek::kPositioningMask, sp = stopFlags & seek::kPositioningMask;
  if ((current && cp != seek::kAbsolute && cp != seek::kNoPositioning) ||
      (stop && sp != seek::kAbsolute && sp != seek::kNoPositioning))
    return hresult::kNotImplemented;
  if (current && cp == seek::kAbsolute) {
    // The thread seeks at the top of its loop; a second call before that replaces the target.
    seekPending_ = true;
    seekTarget_ = std::max<int64_t>(*current, 0);
    seekKey_ = (currentFlags & seek::kSeekToKeyFrame) != 0;
    baseKnown_ = false;
    ringLive_ = false;
    anchorTime_ = seekTarget_;
    endKnown_ = false;
  }
  if (stop && sp == seek::kAbsolute) stop_ = std::max<int64_t>(*stop, 0);
  // Playback may complete again: halted at a 5 s stop, a running graph given a stop of 8 s goes on
  // and later queues another event.
  completed_ = false;
  UpdateClock();
  cv_.notify_all();
  return hresult::kOk;
}

int64_t FfmpegMovieGraph::ReportedStop() const {
  const int64_t d = endKnown_ ? end_ : duration_ > 0 ? duration_ : INT64_MAX;
  return stop_ >= 0 ? std::min(stop_, d) : d;
}

// Uses the measured end but not duration_, so a duration shorter than the real pictures does not
// cut them off.
int64_t FfmpegMovieGraph::CompleteAt() const {
  int64_t at = stop_ >= 0 ? stop_ : INT64_MAX;
  if (endKnown_) at = std::min(at, end_);
  return at;
}

int32_t FfmpegMovieGraph::GetPositions(int64_t* current, int64_t* stop) {
  std::lock_guard<std::mutex> l(m_);
  if (!open_) return hresult::kUnexpected;
  const int64_t s = ReportedStop();
  if (current) *current = completed_ ? s : Now();
  if (stop) *stop = s;
  return hresult::kOk;
}

int32_t FfmpegMovieGraph::SetVolume(int32_t hundredthsDb) {
  std::lock_guard<std::mutex> l(m_);
  volume_ = hundredthsDb;
  if (!ring_) return hresult::kNotImplemented;
  ring_->SetVolume(hundredthsDb);
  return hresult::kOk;
}

bool FfmpegMovieGraph::GetEvent(int32_t* code) {
  std::lock_guard<std::mutex> l(m_);
  if (events_.empty()) return false;
  if (code) *code = events_.front();
  events_.pop_front();
  return true;
}

// --- the clock ---

void FfmpegMovieGraph::UpdatePlayed() {
  if (!ring_ || !ringLive_) return;
  // The cursor wraps, so the step since the last reading is added: from 100 frames before the
  // ring's end to frame 50 is 150. A whole lap between readings would go unseen, so they must come
  // less than two seconds of play apart.
  const uint32_t cursor = ring_->GetCurrentPosition() / kFrameBytes;
  played_ += Mod(int64_t(cursor) - int64_t(lastCursor_), kRingFrames);
  lastCursor_ = cursor;
}

int64_t FfmpegMovieGraph::Now() {
  if (!baseKnown_) return anchorTime_;
  if (ring_) {
    if (clockRunning_) UpdatePlayed();
    return AudioFramesToMediaTime(played_);
  }
  return clockRunning_ ? anchorTime_ + Wall() - anchorWall_ : anchorTime_;
}

void FfmpegMovieGraph::UpdateClock() {
  const bool run = state_ == MovieGraphState::kRunning && baseKnown_ && !completed_;
  // Without this test a second Run would move anchorWall_ and lose the time since the first.
  if (run == clockRunning_) return;
  if (ring_) {
    if (run) {
      ring_->Play(true);
    } else {
      UpdatePlayed();
      ring_->Stop();
    }
  } else if (run) {
    anchorWall_ = Wall();
  } else {
    anchorTime_ += Wall() - anchorWall_;
  }
  clockRunning_ = run;
}

void FfmpegMovieGraph::SetBase(int64_t time) {
  // Stopped without reading the cursor, since the old position is discarded; UpdateClock below
  // restarts the clock if running.
  if (clockRunning_ && ring_) ring_->Stop();
  clockRunning_ = false;
  anchorTime_ = time;
  baseKnown_ = true;
  firstShown_ = false;
  if (ring_) {
    // The ring starts silent, with its cursor at the base.
    uint8_t *p1, *p2;
    uint32_t n1, n2;
    if (ring_->Lock(0, uint32_t(kRingFrames) * kFrameBytes, &p1, &n1, &p2, &n2)) {
      std::memset(p1, 0, n1);
      ring_->Unlock();
    }
    played_ = written_ = MediaTimeToAudioFrames(time);
    // Puts the cursor where the base frame belongs: a base of 3 s lies 1 s into the two-second
    // ring.
    lastCursor_ = uint32_t(Mod(played_, kRingFrames));
    ring_->SetCurrentPosition(lastCursor_ * kFrameBytes);
    ringLive_ = true;
  }
  UpdateClock();
}

// --- the sound ---

void FfmpegMovieGraph::WriteRing(int64_t at, const int16_t* samples, int64_t frames) {
  // Null samples write silence. A range crossing the ring's end comes in two parts: 600 frames
  // starting 100 before it give n1 = 400 and n2 = 2000 bytes.
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  const uint32_t bytes = uint32_t(frames) * kFrameBytes;
  if (!ring_->Lock(uint32_t(Mod(at, kRingFrames)) * kFrameBytes, bytes, &p1, &n1, &p2, &n2)) return;
  if (samples) {
    std::memcpy(p1, samples, n1);
    if (n2) std::memcpy(p2, reinterpret_cast<const uint8_t*>(samples) + n1, n2);
  } else {
    std::memset(p1, 0, n1);
    if (n2) std::memset(p2, 0, n2);
  }
  ring_->Unlock();
}

// Fills the ring to just short of a lap past the cursor, so unplayed sound is not overwritten. It
// reads the decoder's queue and so must stay on the decode thread.
void FfmpegMovieGraph::PumpSound() {
  if (!ring_ || !baseKnown_) return;
  UpdatePlayed();
  // The cursor overtook what was written: what it played is gone.
  if (played_ > written_) written_ = played_;
  const int64_t limit = played_ + kRingFrames - kGuardFrames;
  MovieAudioQueue& q = dec_.Audio();
  while (written_ < limit) {
    int64_t n = 0;
    const int16_t* src = nullptr;
    if (!q.Empty()) {
      // Late or overlapping sound: with written_ at 1000, a block of 300 frames from 900 loses its
      // first 100 and keeps 200.
      if (q.Start() < written_) {
        q.Drop(size_t(std::min<int64_t>(written_ - q.Start(), int64_t(q.Frames()))));
        continue;
      }
      if (q.Start() > written_) {
        n = std::min(q.Start(), limit) - written_;  // silence up to it
      } else {
        n = std::min<int64_t>(int64_t(q.Frames()), limit - written_);
        src = q.Data();
      }
    } else if (dec_.DataEnded()) {
      // Nothing more will come, so silence covers old sound that the cursor would otherwise replay
      // on its next lap.
      n = limit - written_;
    } else if (clockRunning_ && written_ < played_ + kStarvedLeadFrames) {
      // Kept short, because sound decoded later for these frames is dropped by the overlap case
      // above.
      n = played_ + kStarvedLeadFrames - written_;
    } else {
      break;
    }
    WriteRing(written_, src, n);
    if (src) q.Drop(size_t(n));
    written_ += n;
  }
}

void FfmpegMovieGraph::CheckCompletion() {
  if (completed_ || !baseKnown_ || state_ != MovieGraphState::kRunning || Now() < CompleteAt()) return;
  // Set first, so that UpdateClock halts the clock and later passes queue no second event.
  completed_ = true;
  UpdateClock();
  events_.push_back(kMovieEventComplete);
  // Runs with m_ held, so a callback entering the graph would try to lock m_ twice.
  if (notify_ && svc_.notify) svc_.notify();
}

// --- the decode thread ---

void FfmpegMovieGraph::Present(const MoviePicture& picture) {
  if (picture.width != sinkWidth_ || picture.height != sinkHeight_) {
    if (svc_.sink->SetFrameSize(picture.width, picture.height) < 0) return;
    sinkWidth_ = picture.width;
    sinkHeight_ = picture.height;
  }
  uint8_t* bits = nullptr;
  int32_t pitch = 0;
  if (!svc_.sink->LockBack(&bits, &pitch)) return;
  // Convert finishes before UnlockBack is entered, while the texture is still locked; false leaves
  // the earlier picture on show.
  svc_.sink->UnlockBack(dec_.Convert(picture, bits, pitch));
}

// Each pass does the first thing due: seek, sound, decoding, base, end, then a picture. Once m_
// has been released the loop starts over, so a new seek is seen before old pictures can set a
// base.
void FfmpegMovieGraph::ThreadMain() {
  std::unique_lock<std::mutex> l(m_);
  std::deque<MoviePicture>& pictures = dec_.Pictures();
  auto wait = [&](std::chrono::nanoseconds d) {
    // A halted clock needs no timeout: SetState, SetPositions and Close each send a wake-up.
    if (clockRunning_)
      cv_.wait_for(l, std::min<std::chrono::nanoseconds>(d, kPoll));
    else
      cv_.wait(l);
  };
  while (!quit_) {
    if (seekPending_) {
      // Cleared before unlocking, so a seek arriving during dec_.Seek sets it again and is done
      // next.
      const int64_t target = seekTarget_;
      seekPending_ = false;
      l.unlock();
      dec_.Seek(target);
      l.lock();
      continue;
    }
    PumpSound();
    CheckCompletion();
    // Pictures are decoded one ahead; the data is read further ahead while
    // the sound needs it (pictures wait there as packets).
    const bool needPicture = pictures.empty() && !dec_.AtEnd();
    const bool wantSound = ring_ && baseKnown_ && !dec_.DataEnded() &&
                           dec_.QueuedVideoBytes() < kMaxQueuedVideoBytes &&
                           dec_.Audio().End() < played_ + kSoundAheadFrames;
    if (needPicture || wantSound) {
      l.unlock();
      if (needPicture)
        dec_.DecodeNext();
      else
        dec_.ReadPacket();
      l.lock();
      continue;
    }
    if (!baseKnown_) {
      // The first picture to show sets where the clock starts: the key
      // frame itself, or the target when pictures before it are not shown.
      while (!seekKey_ && !pictures.empty() && pictures.front().time + pictures.front().duration <= anchorTime_)
        pictures.pop_front();
      // With anchorTime_ at 10 s and a key picture at 9.6 s, the clock starts at 9.6 s if seekKey_
      // is set, else at 10 s.
      if (!pictures.empty())
        SetBase(seekKey_ ? pictures.front().time : anchorTime_);
      else if (dec_.AtEnd())
        SetBase(anchorTime_);
      continue;
    }
    if (dec_.AtEnd() && !endKnown_) {
      endKnown_ = true;
      // Starting beyond the last picture puts the end at anchorTime_, so playback completes as
      // soon as the graph runs.
      end_ = std::max(anchorTime_, dec_.LastPictureEnd());
      continue;
    }
    if (pictures.empty()) {
      wait(kPoll);
      continue;
    }
    MoviePicture& next = pictures.front();
    if (next.time >= CompleteAt()) {
      wait(kPoll);  // held at the stop
      continue;
    }
    const int64_t now = Now();
    // The millisecond of slack also absorbs rounding of the base to whole sound frames. A gap of
    // 400000 units times 100 is 40 ms in nanoseconds, which wait cuts to 10 ms.
    if (now + kMediaUnitsPerMs < next.time) {
      wait(std::chrono::nanoseconds((next.time - now) * 100));
      continue;
    }
    MoviePicture picture = std::move(next);
    pictures.pop_front();
    // Late pictures are dropped, except the first after a start.
    if (firstShown_ && now >= picture.time + picture.duration) continue;
    // From here on lateness counts: a 40 ms picture due at 2 s is skipped once the clock reads
    // 2.04 s.
    firstShown_ = true;
    l.unlock();
    Present(picture);
    picture.frame.reset();
    l.lock();
  }
}

}  // namespace

std::unique_ptr<MovieGraph> CreateMovieGraph(const MovieGraphServices& services) {
  return std::make_unique<FfmpegMovieGraph>(services);
}

}  // namespace tovrik
