// The decoding half of the movie graph, on one thread: an AVIOContext over
// a MovieByteSource, the MPEG program-stream demuxer (MPEG-1 system streams
// included) with no probing of other formats, the MPEG-1/2 video decoder and
// the MPEG audio, AC-3 and LPCM decoders only, the pictures in display order
// with their media times, the sound resampled to 48 kHz 16-bit stereo, and
// the conversion of a picture into B, G, R, A rows.
//
// Everything read from the file is untrusted: probing is bounded, times are
// kept monotonic (a jump of more than two seconds is taken as a break and
// the picture goes on from the one before), queues are capped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/movie_graph.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace tovrik {

// The sound's output format.
inline constexpr int32_t kMovieAudioRate = 48000;
inline constexpr int32_t kMovieAudioChannels = 2;

// Media time <-> frames at the output rate (floor).
int64_t MediaTimeToAudioFrames(int64_t time);
int64_t AudioFramesToMediaTime(int64_t frames);

struct FrameDeleter {
  void operator()(AVFrame* f) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A decoded picture.
struct MoviePicture {
  FramePtr frame;
  int64_t time = 0;
  int64_t duration = 0;
  int32_t width = 0, height = 0;
};

// Decoded sound waiting for the ring: interleaved stereo samples whose first
// frame plays at Start() (frames of media time at the output rate). Capped
// at a few seconds; the oldest is dropped beyond that.
class MovieAudioQueue {
 public:
  // Frames of sound that begin at frame at: contiguous with the end when
  // close to it, after a silent gap when a little later, and a new start
  // when far off.
  void Append(int64_t at, const int16_t* samples, size_t frames);
  void Drop(size_t frames);
  void Clear();
  bool Empty() const { return Frames() == 0; }
  size_t Frames() const { return (samples_.size() - head_) / kMovieAudioChannels; }
  int64_t Start() const { return start_; }
  // The frame after the last one appended (kept when drained); INT64_MIN
  // before anything arrived.
  int64_t End() const { return started_ ? start_ + int64_t(Frames()) : INT64_MIN; }
  const int16_t* Data() const { return samples_.data() + head_; }

 private:
  std::vector<int16_t> samples_;
  size_t head_ = 0;  // samples already taken
  int64_t start_ = 0;
  bool started_ = false;
};

class MovieDecoder {
 public:
  MovieDecoder();
  ~MovieDecoder();
  MovieDecoder(const MovieDecoder&) = delete;
  MovieDecoder& operator=(const MovieDecoder&) = delete;

  // Opens the demuxer and the decoders: 0, kPartialRender (no sound
  // decoder), kFail (not a movie, no allowed video stream), kOutOfMemory.
  // abort, when set, makes blocking reads give up.
  int32_t Open(MovieByteSource& source, const std::atomic<bool>* abort = nullptr);
  void Close();

  bool HasAudio() const { return audio_ != nullptr; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // The estimated length in media time; 0 when unknown.
  int64_t Duration() const { return duration_; }

  // Reads one packet: sound is decoded at once, pictures wait in a queue of
  // packets. False once the data has ended.
  bool ReadPacket();
  bool DataEnded() const { return dataEnded_; }
  size_t QueuedVideoBytes() const { return videoBytes_; }
  // One step towards the next picture: decodes a queued packet, else reads
  // one, else drains the decoder. False once no picture will come.
  bool DecodeNext();
  bool AtEnd() const { return dataEnded_ && videoPackets_.empty() && videoDrained_; }
  int64_t PacketsRead() const { return packets_; }
  // The end of the latest picture decoded (INT64_MIN before any).
  int64_t LastPictureEnd() const { return lastEnd_; }

  std::deque<MoviePicture>& Pictures() { return pictures_; }
  MovieAudioQueue& Audio() { return audioQueue_; }

  // Positions the demuxer at the key frame at or before target (the start
  // when there is none) and empties the queues; the next picture is a key
  // frame. False when the data cannot be positioned at all.
  bool Seek(int64_t target);

  // Writes the picture as B, G, R, A rows (alpha 255) of its own size.
  bool Convert(const MoviePicture& picture, uint8_t* bgra, int32_t pitch);

 private:
  struct Stream;
  bool SeekBytes(int64_t pos);
  void Flush();
  void DropVideoPackets();
  void Decode(Stream& s, const AVPacket* packet);
  void TakePicture(AVFrame* frame);
  void TakeSound(AVFrame* frame);
  int64_t MediaTime(int64_t ts, const Stream& s) const;
  int64_t PacketTime(const AVPacket& p) const;

  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::unique_ptr<Stream> video_, audio_;
  SwrContext* swr_ = nullptr;
  SwsContext* sws_ = nullptr;
  int colorspace_ = -1, range_ = -1;  // what sws_ was set up for
  uint8_t* scratch_ = nullptr;  // av_malloc'd, for rows that need padding
  size_t scratchSize_ = 0;
  std::vector<int16_t> resampled_;

  int32_t width_ = 0, height_ = 0;
  int64_t zero_ = 0;  // media time of the first picture, from the stream's clock
  int64_t duration_ = 0;
  int64_t frameDuration_ = 0;
  bool dataEnded_ = false;
  bool videoDrained_ = false;
  std::deque<AVPacket*> videoPackets_;
  size_t videoBytes_ = 0;
  bool awaitKey_ = true;
  int64_t packets_ = 0;
  int64_t lastTime_ = INT64_MIN;
  int64_t lastEnd_ = INT64_MIN;
  std::deque<MoviePicture> pictures_;
  MovieAudioQueue audioQueue_;
};

}  // namespace tovrik
