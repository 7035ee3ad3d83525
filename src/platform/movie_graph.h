// The movie graph: MPEG-1 system and MPEG-2 program streams played through
// FFmpeg (libavformat, libavcodec, libswscale, libswresample). The player
// hands it a byte source (a game file, possibly in an archive), a frame sink
// (its two textures), the sound mixer and a clock; the graph's decode thread
// demuxes, decodes, writes each picture into the sink when its time has come
// and feeds the sound into a ring buffer of the mixer.
//
// Results are HRESULT-like numbers: 0 is success, negative values are
// failures, other positive values are successes with a remark.
//
// Media time counts 100-ns units from the movie's first picture.
//
// Threads: the control calls may come from any thread (the caller
// serialises them); the decode thread writes only the sink's textures and
// the mixer's ring, never waits for the game thread and takes none of the
// caller's locks, so Close may join it with any lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tovrik {

class AudioMixer;

namespace hresult {
inline constexpr int32_t kOk = 0;
// A stream could not be rendered (no allowed decoder); the rest was.
inline constexpr int32_t kPartialRender = 0x00040242;
inline constexpr int32_t kNotImplemented = int32_t(0x80004001);
inline constexpr int32_t kFail = int32_t(0x80004005);
inline constexpr int32_t kUnexpected = int32_t(0x8000FFFF);
inline constexpr int32_t kOutOfMemory = int32_t(0x8007000E);
inline constexpr int32_t kInvalidFunction = int32_t(0x80030001);
}  // namespace hresult

inline constexpr int64_t kMediaUnitsPerSecond = 10000000;
inline constexpr int64_t kMediaUnitsPerMs = 10000;

// Seek flags of SetPositions.
namespace seek {
inline constexpr uint32_t kNoPositioning = 0;
inline constexpr uint32_t kAbsolute = 1;
inline constexpr uint32_t kPositioningMask = 3;
inline constexpr uint32_t kSeekToKeyFrame = 4;
inline constexpr uint32_t kNoFlush = 0x20;
}  // namespace seek

// The one event the graph reports: playback reached the stop or the end.
inline constexpr int32_t kMovieEventComplete = 1;

enum class MovieGraphState { kStopped, kPaused, kRunning };

// The two kinds of movie the player detects.
enum class MpegKind { kMpeg1System, kMpeg2Program };

// A seekable stream of bytes (a stream object's Read and Seek).
class MovieByteSource {
 public:
  virtual ~MovieByteSource() = default;
  // Up to bytes at the position, which advances; *read gets the count.
  virtual int32_t Read(void* buffer, uint32_t bytes, uint32_t* read) = 0;
  // origin 0 begin, 1 current, 2 end; *position (may be null) gets the new
  // position.
  virtual int32_t Seek(int64_t move, int origin, uint64_t* position) = 0;
  virtual uint64_t Size() = 0;
};

// Where the pictures go: two textures of the frame's size, B, G, R, A rows
// top down. Called on the decode thread.
class MovieFrameSink {
 public:
  virtual ~MovieFrameSink() = default;
  // Makes both textures anew for pictures of that size; 0 or a failure.
  virtual int32_t SetFrameSize(int32_t width, int32_t height) = 0;
  // The back texture locked for writing. False drops the picture: nothing
  // is shown instead of it.
  virtual bool LockBack(uint8_t** bits, int32_t* pitch) = 0;
  // Unlocks the back texture; show makes it the one shown (a picture that
  // could not be written is not).
  virtual void UnlockBack(bool show) = 0;
};

// Microseconds of a steady clock; only differences matter. Tests inject one.
class MovieClock {
 public:
  virtual ~MovieClock() = default;
  virtual int64_t NowMicros() = 0;
};

struct MovieGraphServices {
  MovieFrameSink* sink = nullptr;
  // The mixer of the movie's sound ring (null: the default mixer).
  AudioMixer* mixer = nullptr;
  // The clock of a movie without sound (null: the steady clock). With sound
  // the clock is the ring's play cursor.
  MovieClock* clock = nullptr;
  // Called on the decode thread when an event is queued while notifications
  // are on; it must not call back into the graph.
  std::function<void()> notify;
};

class MovieGraph {
 public:
  virtual ~MovieGraph() = default;

  // Builds the graph over the source: 0; kPartialRender when the sound has
  // no allowed decoder (the picture plays without it); kFail when there is
  // no playable video stream or the data is not a movie; kOutOfMemory; or
  // the sink's failure. The graph starts stopped at the beginning.
  virtual int32_t Open(MovieByteSource& source, MpegKind kind) = 0;
  // Stops the decode thread and frees everything; a second call does nothing.
  virtual void Close() = 0;

  virtual int32_t Run() = 0;
  virtual int32_t Pause() = 0;
  // Halts where it is; Run goes on from there.
  virtual int32_t Stop() = 0;
  virtual MovieGraphState GetState() = 0;

  // Media time. current (flags: kAbsolute, optionally kSeekToKeyFrame, or
  // kNoPositioning to keep playing from where it is) and stop (kAbsolute or
  // kNoPositioning). Without the key-frame flag the pictures before the
  // time are decoded but not shown.
  virtual int32_t SetPositions(const int64_t* current, uint32_t currentFlags, const int64_t* stop,
                               uint32_t stopFlags) = 0;
  // The stop reads the duration when none is set (and is never past it);
  // once playback has reached it, current equals it.
  virtual int32_t GetPositions(int64_t* current, int64_t* stop) = 0;

  // Hundredths of a decibel (0 full, -10000 silent); kNotImplemented
  // without sound.
  virtual int32_t SetVolume(int32_t hundredthsDb) = 0;
  virtual void SetNotify(bool on) = 0;
  // Takes the oldest queued event without waiting; false when none.
  virtual bool GetEvent(int32_t* code) = 0;
  // Media time of sound written ahead of the play cursor (diagnostics).
  virtual int64_t BufferedSound() { return 0; }
};

// The graph on FFmpeg.
std::unique_ptr<MovieGraph> CreateMovieGraph(const MovieGraphServices& services);

}  // namespace tovrik
