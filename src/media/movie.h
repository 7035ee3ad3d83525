// The movie player: g_Movie plays MPEG-1 system and MPEG-2 program streams
// from game files (archives included) through the movie graph
// (platform/movie_graph.h) into two textures, drawn by the movie layer on
// one quad over the whole screen. It owns the movie's volume with a linear
// fade, a fade-out that darkens picture and sound together, loop points,
// the wait key of a script waiting for the end, and the save record.
//
// Locking: one recursive mutex, held for every operation (after the
// script machine's, before the renderer's). Wait keys are released only
// after it is let go. The graph's decode thread takes none of them, so
// closing joins it under the mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "fs/file_id.h"
#include "fs/file_read.h"
#include "platform/movie_graph.h"
#include "platform/sync.h"
#include "render/quad_buffer.h"
#include "render/texture.h"

namespace tovrik {

class ByteWriter;
class CScenarioVM;
class GraphicsDevice;
class PendingResume;

// MovieState.
namespace movie {
inline constexpr uint8_t kClosed = 255;
inline constexpr uint8_t kOpen = 0;  // also a graph whose building failed
inline constexpr uint8_t kPlaying = 1;
inline constexpr uint8_t kPaused = 2;     // the application is inactive
inline constexpr uint8_t kFadingOut = 3;  // stopped at the fade's end
// Open's result for a file that cannot be opened.
inline constexpr int32_t kCannotOpen = -1;
}  // namespace movie

// A game file as the graph's byte source. Positions stay within 0 to the
// size.
class CMpegStream : public MovieByteSource {
 public:
  bool Open(const CFileID& file);
  void Close();
  bool IsOpen() const { return open_; }
  // No open file: kFail; nothing read: kFail.
  int32_t Read(void* buffer, uint32_t bytes, uint32_t* read) override;
  // 32-bit arithmetic on the low part of move; an origin other than 0 to 2
  // is kInvalidFunction.
  int32_t Seek(int64_t move, int origin, uint64_t* position) override;
  uint64_t Size() override { return size_; }

 private:
  CFileRead reader_;
  bool open_ = false;
  uint32_t pos_ = 0;
  uint32_t size_ = 0;
};

// Reads the first five bytes from the start: a pack start code (00 00 01
// BA), then 0010xxxx (MPEG-1 system) or 01xxxxxx (MPEG-2 program). False
// for anything else. The source is left at 0.
bool DetectMpegMediaType(MovieByteSource& source, MpegKind* kind);

// The two textures the decode thread writes; the game thread draws the
// front one. Its own mutex guards the indices and the new-frame flag.
class CMovieTexRenderer : public MovieFrameSink {
 public:
  int32_t SetFrameSize(int32_t width, int32_t height) override;
  bool LockBack(uint8_t** bits, int32_t* pitch) override;
  void UnlockBack(bool show) override;

  // Sets the newest picture on stage 0 and clears the new-frame flag;
  // false before the first picture.
  bool BindFrontTexture(gfx::GlDevice& gl);
  bool HasNewFrame() const;
  // The newest picture (null before the first).
  std::shared_ptr<gfx::Texture> FrontTexture() const;

 private:
  mutable std::mutex mutex_;
  TextureRecord textures_[2];
  int back_ = 0;
  int front_ = -1;
  bool newFrame_ = false;
  std::shared_ptr<gfx::Texture> locked_;  // decode thread
};

// The movie's block in a game save (little-endian): the serialised
// identity (n bytes), i64 loop start, i64 stop (or the pending loop end),
// u32 wait key; times in 100-ns units, -1 for none. n + 20 bytes.
struct MovieStateRecord {
  CFileID file;
  int64_t loopStart = -1;
  int64_t stop = -1;
  uint32_t waitKey = 0;
};
size_t MovieStateRecordSize(const CFileID& file);
void WriteMovieStateRecord(ByteWriter& out, const MovieStateRecord& r);
// False for a record shorter than its identity and fields; negative times
// read as -1.
bool ReadMovieStateRecord(const uint8_t* data, size_t size, MovieStateRecord& r);
// Whether a movie block reads whole (the save system's check). Changes
// nothing.
bool CheckMovieState(const uint8_t* data, size_t size);

// What the player builds its graphs with; tests put in a fake graph, their
// own clock or mixer, and take the notifications themselves.
struct MovieServices {
  std::function<std::unique_ptr<MovieGraph>(const MovieGraphServices&)> makeGraph;  // null: FFmpeg
  AudioMixer* mixer = nullptr;
  MovieClock* clock = nullptr;
  std::function<void()> notify;  // null: posts AppEvent::kMovieEvent
};

class CMovie {
 public:
  CMovie();
  virtual ~CMovie();
  CMovie(const CMovie&) = delete;
  CMovie& operator=(const CMovie&) = delete;

  // Start-up, before other threads use the player: the screen quad, from
  // (0, 0) to (width / height, 1) in screen units. 0, or kFail when the
  // quad cannot be made.
  int32_t Init(int32_t screenWidth, int32_t screenHeight);
  // Shut-down, after Close: drops the quad.
  void Release();

  // Stops what plays (its key released before the graph is built), then
  // opens the file and builds the graph: 0; kCannotOpen; kUnexpected when it
  // is not an MPEG stream (still closed); else state 0 with the graph's
  // result (only 0 is played).
  int32_t Open(const CFileID& file);
  // Stops the graph and frees it, the renderer and the file; state 255.
  void Close();
  // Volume 100, no fade; from 0 (or, resuming, from the loop start) to the
  // stop. Not resuming: times in ms, negative for none. On success state 1
  // with the key; false keeps no key.
  bool Play(int32_t loopStartMs, int32_t stopMs, uint32_t waitKey, bool resume);
  // Running: releases the wait key. Always closes.
  void Stop();
  // The window thread on (de)activation: a playing movie pauses, a paused
  // one plays on; a fading one is left alone.
  void Pause(bool paused);
  // Playing or paused: fades picture and sound out over ms, then stops.
  void FadeOut(int32_t ms);
  // The script's volume in percent, faded linearly over ms (at once for 0).
  void SetVolume(int32_t volume, int32_t ms);
  // The graph's level from MovieVol x volume x fade alpha.
  void ApplyVolume();
  // Running: the loop start (negative: none) and the end the current stop
  // gives way to (negative: the end of the stream).
  void SetLoop(int32_t loopStartMs, int32_t loopEndMs);
  // MOVIEENDWAIT: a running movie takes a new key of the machine (replacing
  // one it held); otherwise nothing.
  void WaitForEnd(CScenarioVM& vm);

  // The movie layer's calls (game thread).
  void Update(bool suspended, uint32_t elapsedMs);
  bool NeedsRedraw();
  void Draw(GraphicsDevice& device);
  // The window thread's handler of the graph's events: 0 nothing done, 1
  // playing on (or looping), 2 ended.
  int OnGraphEvent();

  // The save block: 0 unless running.
  size_t GetStateSize();
  size_t SaveState(ByteWriter& out);
  // Stops what plays, opens the record's movie and plays it from its loop
  // start (or 0) to its stop with its key. A refused record changes nothing
  // (false); a movie that cannot be played releases the record's key
  // (false).
  bool LoadState(const uint8_t* data, size_t size);

  void SetServices(MovieServices services);

  // Inspection.
  uint8_t State() const;
  bool IsRunning() const;
  int32_t Volume() const;
  // The volume it has or fades to (MOVGETVOL).
  int32_t VolumeTarget() const;
  int32_t FadeAlpha() const;
  uint32_t WaitKey() const;
  // The colour of the quad's first vertex.
  uint32_t QuadColour() const;
  CFileID File() const;
  int64_t LoopStart() const;
  int64_t StopTime() const;
  int64_t PendingLoopEnd() const;
  MovieGraph* Graph() const { return graph_.get(); }
  CMovieTexRenderer* Renderer() const { return renderer_.get(); }
  RecursiveMutex& Mutex() const { return mutex_; }

 private:
  bool RunningLocked() const { return state_ >= movie::kPlaying && state_ <= movie::kFadingOut; }
  int32_t OpenLocked(const CFileID& file);
  bool PlayLocked(int32_t loopStartMs, int32_t stopMs, uint32_t waitKey, bool resume);
  void StopLocked(PendingResume& resume);
  void CloseLocked();
  void SetQuadColour(uint32_t colour);

  mutable RecursiveMutex mutex_;
  MovieServices services_;
  uint8_t state_ = movie::kClosed;
  CFileID file_;
  CMpegStream stream_;
  std::unique_ptr<CMovieTexRenderer> renderer_;
  std::unique_ptr<MovieGraph> graph_;
  QuadBuffer quad_;
  QuadRect quadRect_{};
  uint32_t waitKey_ = 0;
  int32_t volume_ = 100;
  int32_t fadeDuration_ = 0, fadeElapsed_ = 0, fadeStart_ = 100, fadeTarget_ = 100;
  int32_t fadeOutDuration_ = 0, fadeOutElapsed_ = 0;
  int32_t fadeAlpha_ = 255;
  int64_t loopStart_ = -1, stop_ = -1;
  int64_t pendingLoopEnd_ = -1;
};

extern CMovie g_Movie;

// Start-up: g_Movie.Init, the movie commands and the MovieVol hook; Init's
// result.
int32_t InitMoviePlayer(int32_t screenWidth, int32_t screenHeight);
// Shut-down: undoes it, closing the movie; safe when it did not run.
void CloseMoviePlayer();

}  // namespace tovrik
