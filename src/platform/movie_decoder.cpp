/*
 * Turns an MPEG program stream from a caller's byte source into pictures and stereo sound on one
 * media clock. After Open, ReadPacket decodes sound at once but queues compressed pictures, and
 * DecodeNext works through that queue, reads more when it is empty and finally drains the picture
 * decoder. Decode hands each frame to TakePicture or TakeSound, which fit its time to what came
 * before and store it in a capped queue for the caller to empty. Seek discards all decoding state,
 * then looks for a key picture by reading packets without decoding them.
 */
#include "platform/movie_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace tovrik {

namespace {

constexpr int kIoBufferBytes = 32 * 1024;
// The decoders a movie may use, by their FFmpeg names.
constexpr const char* kAllowedDecoders[] = {"mpeg1video", "mpeg2video", "mp1",       "mp1float", "mp2",
                                            "mp2float",   "mp3",        "mp3float",  "ac3",      "ac3_fixed",
                                            "pcm_dvd"};
constexpr int64_t kProbeBytes = 2 << 20;
constexpr int64_t kAnalyzeMicros = 5 * AV_TIME_BASE;
// A picture more than this past the one before is a break in the times.
constexpr int64_t kMaxTimeJump = 2 * kMediaUnitsPerSecond;
// When this many pictures wait, TakePicture drops the oldest to admit a new one.
constexpr size_t kMaxPictures = 64;
constexpr size_t kMaxQueuedAudioFrames = size_t(kMovieAudioRate) * 4;
// Limits one pass of Seek's scan, so a long stretch without a usable time cannot hold it up
// indefinitely.
constexpr int kMaxScanPackets = 20000;
constexpr AVRational kMediaTimeBase{1, int(kMediaUnitsPerSecond)};
constexpr int32_t kRowAlign = 64;

bool IsAllowedDecoder(const AVCodec* codec) {
  if (!codec) return false;
  for (const char* n : kAllowedDecoders)
    if (std::string_view(codec->name) == n) return true;
  return false;
}

// The same names as FFmpeg's codec whitelists take them, comma-separated.
const char* DecoderList() {
  // Built on first use and kept for the life of the program. FFmpeg frees its option strings
  // itself, so callers hand it a duplicate of this one.
  static const std::string list = [] {
    std::string s;
    for (const char* n : kAllowedDecoders) {
      if (!s.empty()) s += ',';
      s += n;
    }
    return s;
  }();
  return list.c_str();
}

int ReadSource(void* opaque, uint8_t* buffer, int size);
int64_t SeekSource(void* opaque, int64_t offset, int whence);
int Interrupted(void* opaque);

}  // namespace

// The AVStream belongs to the format context and is only borrowed here; the codec context is
// owned.
struct MovieDecoder::Stream {
  int index = -1;
  AVStream* stream = nullptr;
  AVCodecContext* ctx = nullptr;
  bool video = false;
  ~Stream() { avcodec_free_context(&ctx); }
};

namespace {

// What the I/O callbacks receive. Close deletes it through the AVIOContext, but the source and the
// abort flag stay the caller's and must live until then; abort may be null.
struct IoContext {
  MovieByteSource* source;
  const std::atomic<bool>* abort;
};

int ReadSource(void* opaque, uint8_t* buffer, int size) {
  auto* io = static_cast<IoContext*>(opaque);
  if (io->abort && io->abort->load()) return AVERROR_EXIT;
  uint32_t got = 0;
  if (size <= 0) return 0;
  io->source->Read(buffer, uint32_t(size), &got);
  // A short read is passed on as it is. No bytes at all must become AVERROR_EOF, because FFmpeg
  // does not accept 0 as an end mark from a read callback.
  return got > 0 ? int(got) : AVERROR_EOF;
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<IoContext*>(opaque);
  // AVSEEK_SIZE asks for the length without moving. AVSEEK_FORCE is only a hint and is masked off
  // so that the comparisons below see the plain origin.
  if (whence & AVSEEK_SIZE) return int64_t(io->source->Size());
  whence &= ~AVSEEK_FORCE;
  const int origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : -1;
  if (origin < 0) return AVERROR(EINVAL);
  uint64_t pos = 0;
  if (io->source->Seek(offset, origin, &pos) < 0) return AVERROR(EIO);
  // Positions outside the data are not reached; the demuxer must know.
  if (origin == 0 && int64_t(pos) != offset) return AVERROR(EIO);
  return int64_t(pos);
}

// FFmpeg polls this during blocking work; a nonzero result makes it give up.
int Interrupted(void* opaque) {
  auto* abort = static_cast<const std::atomic<bool>*>(opaque);
  return abort && abort->load() ? 1 : 0;
}

void QuietLibraryLogs() {
  static std::once_flag once;
  // The level is process-wide, so it is changed once and only lowered: a quieter level already set
  // is kept.
  std::call_once(once, [] {
    // A broken movie gets the engine's own result; the decoders' remarks
    // on it are noise.
    if (av_log_get_level() > AV_LOG_FATAL) av_log_set_level(AV_LOG_FATAL);
  });
}

}  // namespace

void FrameDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }

int64_t MediaTimeToAudioFrames(int64_t time) {
  // Floor division; media times of a movie stay far from overflowing.
  const int64_t n = time * kMovieAudioRate;
  // Integer division rounds towards zero, so negative values are rounded the other way by hand:
  // -1.5 frames gives -2, and exactly -1 frame stays -1.
  return n >= 0 ? n / kMediaUnitsPerSecond : -((-n + kMediaUnitsPerSecond - 1) / kMediaUnitsPerSecond);
}

int64_t AudioFramesToMediaTime(int64_t frames) { return frames * kMediaUnitsPerSecond / kMovieAudioRate; }

// --- the sound queue ---

void MovieAudioQueue::Append(int64_t at, const int16_t* samples, size_t frames) {
  if (frames == 0) return;
  constexpr int64_t kJoin = kMovieAudioRate / 50;  // 20 ms either way is contiguous
  constexpr int64_t kBreak = kMovieAudioRate;      // beyond a second is a new start
  if (!started_) {
    start_ = at;
    started_ = true;
  } else {
    const int64_t end = End();
    // With the end at frame 10000, sound at 10500 or 9000 is joined on directly, sound at 12000
    // follows 2000 silent frames, and sound at 60000 discards what is queued and starts afresh. An
    // overlap is not trimmed, so slightly early sound plays a little late.
    if (at > end + kBreak || at < end - kBreak) {
      samples_.clear();
      head_ = 0;
      start_ = at;
    } else if (at > end + kJoin) {
      samples_.insert(samples_.end(), size_t(at - end) * kMovieAudioChannels, int16_t(0));
    }
  }
  samples_.insert(samples_.end(), samples, samples + frames * kMovieAudioChannels);
  // Four seconds are kept. Dropping from the front also advances start_, so the newest sound keeps
  // its position.
  if (Frames() > kMaxQueuedAudioFrames) Drop(Frames() - kMaxQueuedAudioFrames);
}

void MovieAudioQueue::Drop(size_t frames) {
  frames = std::min(frames, Frames());
  // head_ counts samples and start_ counts frames. Both move together, so End() does not change
  // and later sound still joins at the right place.
  head_ += frames * kMovieAudioChannels;
  start_ += int64_t(frames);
  if (head_ == samples_.size()) {
    samples_.clear();
    head_ = 0;
  } else if (head_ > samples_.size() / 2 && head_ >= 65536) {
    // Taken samples are removed only once they outnumber those left and reach 65536, so the cost
    // of moving the rest is spread over many small drops.
    samples_.erase(samples_.begin(), samples_.begin() + long(head_));
    head_ = 0;
  }
}

void MovieAudioQueue::Clear() {
  samples_.clear();
  head_ = 0;
  start_ = 0;
  // Unlike draining with Drop, this forgets the position: End() returns INT64_MIN and the next
  // sound sets its own start.
  started_ = false;
}

// --- the decoder ---

MovieDecoder::MovieDecoder() = default;

MovieDecoder::~MovieDecoder() { Close(); }

// Also cleans up after an Open that stopped halfway, as the FFmpeg free functions used here accept
// null.
void MovieDecoder::Close() {
  video_.reset();
  audio_.reset();
  // The demuxer goes before the I/O context it reads through. With custom I/O it leaves that
  // context alone, so it is freed below.
  if (format_) avformat_close_input(&format_);
  if (io_) {
    delete static_cast<IoContext*>(io_->opaque);
    // The buffer is taken from the context because FFmpeg may have replaced the one it was given.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  swr_free(&swr_);
  sws_freeContext(sws_);
  sws_ = nullptr;
  av_freep(&scratch_);
  scratchSize_ = 0;
  DropVideoPackets();
  pictures_.clear();
  audioQueue_.Clear();
  colorspace_ = range_ = -1;
  width_ = height_ = 0;
  zero_ = duration_ = 0;
  dataEnded_ = videoDrained_ = false;
  awaitKey_ = true;
  packets_ = 0;
  lastTime_ = lastEnd_ = INT64_MIN;
}

int32_t MovieDecoder::Open(MovieByteSource& source, const std::atomic<bool>* abort) {
  Close();
  QuietLibraryLogs();
  auto* ioc = new (std::nothrow) IoContext{&source, abort};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (ioc && buffer) io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, ioc, ReadSource, nullptr, SeekSource);
  // Until the context exists, both allocations still belong to this function; afterwards Close
  // frees them through io_.
  if (!io_) {
    delete ioc;
    av_free(buffer);
    return hresult::kOutOfMemory;
  }
  format_ = avformat_alloc_context();
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!format_ || !packet_ || !frame_) {
    Close();
    return hresult::kOutOfMemory;
  }
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->interrupt_callback.callback = Interrupted;
  format_->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(abort);
  format_->probesize = kProbeBytes;
  format_->max_analyze_duration = kAnalyzeMicros;
  format_->format_whitelist = av_strdup("mpeg");
  // This list covers the decoders that avformat_find_stream_info opens for itself; those opened
  // further down get their own copy.
  format_->codec_whitelist = av_strdup(DecoderList());
  if (!format_->format_whitelist || !format_->codec_whitelist) {
    Close();
    return hresult::kOutOfMemory;
  }
  // Both kinds are program streams to the demuxer; nothing else is probed.
  if (avformat_open_input(&format_, nullptr, av_find_input_format("mpeg"), nullptr) < 0) {
    format_ = nullptr;  // freed by the failed open
    Close();
    return hresult::kFail;
  }
  if (avformat_find_stream_info(format_, nullptr) < 0) {
    Close();
    return hresult::kFail;
  }

  int videoIndex = -1, audioIndex = -1;
  // The first stream of each kind is used. All start out discarded, so the demuxer does not return
  // packets of streams that nobody decodes.
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* st = format_->streams[i];
    st->discard = AVDISCARD_ALL;
    const AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) videoIndex = int(i);
    if (type == AVMEDIA_TYPE_AUDIO && audioIndex < 0) audioIndex = int(i);
  }
  // Gives null on any failure and leaves the stream discarded; a half-built Stream frees its codec
  // context as it goes.
  auto open = [this](int index, bool video) -> std::unique_ptr<Stream> {
    AVStream* st = format_->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!IsAllowedDecoder(codec)) return nullptr;
    auto s = std::make_unique<Stream>();
    s->index = index;
    s->stream = st;
    s->video = video;
    s->ctx = avcodec_alloc_context3(codec);
    if (!s->ctx || avcodec_parameters_to_context(s->ctx, st->codecpar) < 0) return nullptr;
    // Tells the decoder the unit of the packet times.
    s->ctx->pkt_timebase = st->time_base;
    s->ctx->codec_whitelist = av_strdup(DecoderList());
    if (avcodec_open2(s->ctx, codec, nullptr) < 0) return nullptr;
    st->discard = AVDISCARD_DEFAULT;
    return s;
  };
  if (videoIndex < 0 || !(video_ = open(videoIndex, true))) {
    Close();
    return hresult::kFail;
  }
  width_ = video_->ctx->width;
  height_ = video_->ctx->height;
  if (width_ <= 0 || height_ <= 0) {
    Close();
    return hresult::kFail;
  }
  AVStream* vs = video_->stream;
  AVRational rate = vs->avg_frame_rate.num > 0 && vs->avg_frame_rate.den > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
  // One second times den over num: 25/1 gives 40 ms, 30000/1001 about 33.4 ms. A missing rate, or
  // a result outside 1 ms to 1 s, falls back to 40 ms.
  frameDuration_ = rate.num > 0 && rate.den > 0 ? av_rescale(kMediaUnitsPerSecond, rate.den, rate.num) : 0;
  if (frameDuration_ < kMediaUnitsPerMs || frameDuration_ > kMediaUnitsPerSecond)
    frameDuration_ = 40 * kMediaUnitsPerMs;
  // Media time 0 is the first picture.
  if (vs->start_time != AV_NOPTS_VALUE)
    zero_ = av_rescale_q(vs->start_time, vs->time_base, kMediaTimeBase);
  else if (format_->start_time != AV_NOPTS_VALUE)
    zero_ = av_rescale_q(format_->start_time, AV_TIME_BASE_Q, kMediaTimeBase);
  // The stream's own length is preferred to the container's. With neither, the 0 left by Close
  // stays.
  if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0)
    duration_ = av_rescale_q(vs->duration, vs->time_base, kMediaTimeBase);
  else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
    duration_ = av_rescale_q(format_->duration, AV_TIME_BASE_Q, kMediaTimeBase);

  bool partial = false;
  if (audioIndex >= 0) {
    audio_ = open(audioIndex, false);
    // A sound stream that cannot be decoded is reported as partial; a movie without any sound
    // stream is a full success.
    partial = !audio_;
  }
  return partial ? hresult::kPartialRender : hresult::kOk;
}

int64_t MovieDecoder::MediaTime(int64_t ts, const Stream& s) const {
  // With a time base of 1/90000, a stamp of 135000 is 1.5 s; if the first picture stands at 0.5 s,
  // the result is 1 s. Stamps before the first picture come out negative.
  return av_rescale_q(ts, s.stream->time_base, kMediaTimeBase) - zero_;
}

int64_t MovieDecoder::PacketTime(const AVPacket& p) const {
  // The caller makes sure that at least one of the two stamps is present.
  return MediaTime(p.pts != AV_NOPTS_VALUE ? p.pts : p.dts, *video_);
}

void MovieDecoder::Flush() {
  // Drops the reference pictures and delayed frames inside the decoders, which would otherwise
  // surface after the new position.
  for (Stream* s : {video_.get(), audio_.get()})
    if (s) avcodec_flush_buffers(s->ctx);
  swr_free(&swr_);  // remade for the next sound
  DropVideoPackets();
  pictures_.clear();
  audioQueue_.Clear();
  awaitKey_ = true;
  // Lets reading start again after the end had been reached.
  dataEnded_ = videoDrained_ = false;
  // With no previous picture, the next one keeps its own time instead of being treated as a jump.
  lastTime_ = lastEnd_ = INT64_MIN;
}

bool MovieDecoder::SeekBytes(int64_t pos) { return av_seek_frame(format_, -1, pos, AVSEEK_FLAG_BYTE) >= 0; }

bool MovieDecoder::Seek(int64_t target) {
  if (!format_ || !video_) return false;
  Flush();
  if (target <= 0) return SeekBytes(0);
  // The key frame at or before the time: from a little before it, the last
  // key picture whose time is not past it; once a picture is decoded after
  // the time no later one can be shown before it. Further back when none.
  for (int64_t back = kMediaUnitsPerSecond;; back *= 2) {
    // Each pass starts twice as far back: for a target of 3 s, at 2 s, then 1 s, then the start of
    // the data.
    const int64_t from = std::max<int64_t>(target - back, 0);
    const bool placed =
        from > 0 && av_seek_frame(format_, -1, av_rescale_q(from + zero_, kMediaTimeBase, AV_TIME_BASE_Q),
                                  AVSEEK_FLAG_BACKWARD) >= 0;
    // placed is false when the pass begins at 0 or the time seek failed. The scan then covers the
    // data from its beginning, and this is the last pass.
    if (!placed && !SeekBytes(0)) return false;
    // A picture whose position the parser lost starts after the one before
    // it: that one's position is at or before it.
    int64_t keyPos = -1, lastPos = -1;
    for (int n = 0; n < kMaxScanPackets && av_read_frame(format_, packet_) >= 0; ++n) {
      const bool video = packet_->stream_index == video_->index;
      bool past = false;
      if (video && (packet_->pts != AV_NOPTS_VALUE || packet_->dts != AV_NOPTS_VALUE)) {
        // Decoding times rise in file order while display times jump about around B pictures. A
        // picture is not shown before it is decoded, so the first decoding time past the target
        // ends the search.
        const int64_t order = MediaTime(packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts, *video_);
        past = order > target;
        const int64_t pos = packet_->pos >= 0 ? packet_->pos : lastPos;
        if (!past && (packet_->flags & AV_PKT_FLAG_KEY) && pos >= 0 && PacketTime(*packet_) <= target)
          keyPos = pos;
      }
      if (video && packet_->pos >= 0) lastPos = packet_->pos;
      av_packet_unref(packet_);
      if (past) break;
    }
    // The scan has read beyond the key picture, so the demuxer goes back to its byte position.
    // Later matches overwrite earlier ones, which makes this the last suitable one.
    if (keyPos >= 0) return SeekBytes(keyPos);
    if (!placed) return SeekBytes(0);
  }
}

void MovieDecoder::DropVideoPackets() {
  // The queue holds raw owning pointers; clearing it alone would leak the packets.
  for (AVPacket*& p : videoPackets_) av_packet_free(&p);
  videoPackets_.clear();
  videoBytes_ = 0;
}

bool MovieDecoder::ReadPacket() {
  if (!format_ || dataEnded_) return false;
  // Any read error, an abort included, counts as the end of the data, and the flag holds until
  // Flush or Close.
  if (av_read_frame(format_, packet_) < 0) {
    // The end of the data, or the rest cannot be read: what the sound
    // decoder still holds comes out.
    dataEnded_ = true;
    // A null packet drains the decoder. The picture decoder is not drained here because its queued
    // packets must go in first; DecodeNext does it later.
    if (audio_) Decode(*audio_, nullptr);
    return false;
  }
  ++packets_;
  if (packet_->stream_index == video_->index) {
    AVPacket* queued = av_packet_alloc();
    if (queued) {
      // Moves the data without copying and leaves packet_ blank, so the unref below does nothing
      // to it. If no packet could be allocated, that unref discards the data.
      av_packet_move_ref(queued, packet_);
      videoBytes_ += size_t(queued->size);
      videoPackets_.push_back(queued);
    }
  } else if (audio_ && packet_->stream_index == audio_->index) {
    Decode(*audio_, packet_);
  }
  av_packet_unref(packet_);
  return true;
}

// True means that a step was made, not that a picture is ready: a decoder may need several packets
// before it gives one.
bool MovieDecoder::DecodeNext() {
  if (!format_) return false;
  if (!videoPackets_.empty()) {
    AVPacket* p = videoPackets_.front();
    videoPackets_.pop_front();
    videoBytes_ -= size_t(p->size);
    Decode(*video_, p);
    av_packet_free(&p);
    return true;
  }
  if (!dataEnded_) {
    // The result is ignored on purpose: even the read that meets the end leaves the draining to be
    // done by the next call.
    ReadPacket();
    return true;
  }
  // Draining happens once, after the queue is empty and the data has ended, so the last delayed
  // pictures come out in order.
  if (videoDrained_) return false;
  Decode(*video_, nullptr);
  videoDrained_ = true;
  return true;
}

void MovieDecoder::Decode(Stream& s, const AVPacket* packet) {
  // A packet the decoder refuses is skipped; its frames are lost.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // EAGAIN means the decoder is full and has not taken the packet. Receiving its frames makes
    // room, and the second attempt sends the same packet again; any other result ends the loop.
    const int sent = avcodec_send_packet(s.ctx, packet);
    while (avcodec_receive_frame(s.ctx, frame_) >= 0) {
      if (s.video)
        TakePicture(frame_);
      else
        TakeSound(frame_);
      av_frame_unref(frame_);
    }
    if (sent != AVERROR(EAGAIN)) break;
  }
}

void MovieDecoder::TakePicture(AVFrame* frame) {
  // Pictures before the first key frame (after a start or a seek) lack
  // their references.
  if (awaitKey_) {
    if (frame->pict_type != AV_PICTURE_TYPE_I) return;
    awaitKey_ = false;
  }
  if (frame->width <= 0 || frame->height <= 0) return;
  // repeat_pict counts extra half frames: at 40 ms a frame, 0 gives 40 ms, 1 gives 60 ms, and the
  // cap of 4 gives 120 ms.
  const int64_t duration = frameDuration_ * (2 + std::clamp(frame->repeat_pict, 0, 4)) / 2;
  const int64_t ts = frame->best_effort_timestamp;
  int64_t time = ts != AV_NOPTS_VALUE ? MediaTime(ts, *video_) : lastEnd_;
  // After a picture from 1.00 s to 1.04 s, a stamp of 1.08 s is kept, while 0.98 s, 3.10 s or none
  // at all becomes 1.04 s. Times therefore rise strictly, as a duration is above zero.
  if (lastTime_ != INT64_MIN && (ts == AV_NOPTS_VALUE || time <= lastTime_ || time > lastEnd_ + kMaxTimeJump))
    time = lastEnd_;
  // The very first picture has no earlier end to follow, so without a stamp it goes to 0.
  if (time == INT64_MIN) time = 0;
  MoviePicture p;
  p.frame.reset(av_frame_alloc());
  if (!p.frame) return;
  // Takes over the buffers and resets the source frame, so the size must be read from p.frame
  // afterwards.
  av_frame_move_ref(p.frame.get(), frame);
  p.time = time;
  p.duration = duration;
  p.width = p.frame->width;
  p.height = p.frame->height;
  lastTime_ = time;
  lastEnd_ = time + duration;
  if (pictures_.size() >= kMaxPictures) pictures_.pop_front();
  pictures_.push_back(std::move(p));
}

void MovieDecoder::TakeSound(AVFrame* frame) {
  if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) return;
  // The resampler is made for the frames' format; a change remakes it.
  if (swr_) {
    // The input format is read back from the resampler itself, so no separate copy has to be kept
    // in step.
    AVChannelLayout in{};
    int64_t rate = 0, format = -1;
    av_opt_get_chlayout(swr_, "in_chlayout", 0, &in);
    av_opt_get_int(swr_, "in_sample_rate", 0, &rate);
    av_opt_get_int(swr_, "in_sample_fmt", 0, &format);
    if (rate != frame->sample_rate || format != frame->format || av_channel_layout_compare(&in, &frame->ch_layout))
      swr_free(&swr_);
    // A channel layout may own memory, so the copy fetched above has to be released.
    av_channel_layout_uninit(&in);
  }
  if (!swr_) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_S16, kMovieAudioRate, &frame->ch_layout,
                            AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr_) < 0) {
      // Leaves swr_ null: this frame is lost and the next one tries again.
      swr_free(&swr_);
      return;
    }
  }
  // An upper bound that includes samples held back inside the resampler. swr_convert may write
  // fewer, so only the count it returns is queued.
  const int out = swr_get_out_samples(swr_, frame->nb_samples);
  if (out <= 0) return;
  resampled_.resize(size_t(out) * kMovieAudioChannels);
  uint8_t* dst = reinterpret_cast<uint8_t*>(resampled_.data());
  const int got = swr_convert(swr_, &dst, out, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (got <= 0) return;
  const int64_t ts = frame->best_effort_timestamp;
  // Sound without a stamp continues at the end of the queue; when nothing has arrived yet, End()
  // is INT64_MIN and it starts at 0.
  int64_t at = ts != AV_NOPTS_VALUE ? MediaTimeToAudioFrames(MediaTime(ts, *audio_)) : audioQueue_.End();
  if (at == INT64_MIN) at = 0;
  audioQueue_.Append(at, resampled_.data(), size_t(got));
}

bool MovieDecoder::Convert(const MoviePicture& picture, uint8_t* bgra, int32_t pitch) {
  const AVFrame* f = picture.frame.get();
  if (!f || !bgra) return false;
  // The context is reused while size and pixel format stay the same. Input and output sizes are
  // equal, so the picture is not scaled.
  SwsContext* ctx = sws_getCachedContext(sws_, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!ctx) return false;
  // A new context lacks these colour settings, and a reused one needs them again when the frame's
  // colour space or range changes.
  if (ctx != sws_ || f->colorspace != colorspace_ || f->color_range != range_) {
    const int cs = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    // The source counts as full range only when it is marked so; the output is full range. The
    // last three values are brightness 0 and contrast and saturation of 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(ctx, sws_getCoefficients(cs), f->color_range == AVCOL_RANGE_JPEG,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    colorspace_ = f->colorspace;
    range_ = f->color_range;
  }
  sws_ = ctx;
  // swscale may write a few pixels past a row's end (its rows are padded
  // elsewhere): rows of whole 64-byte blocks take that; any other picture
  // goes through a padded buffer and is copied row by row.
  const int32_t rowBytes = f->width * 4;
  // A width of 720 gives 2880 bytes, exactly 45 blocks, and is written directly when the pitch
  // matches. A width of 712 gives 2848, which is padded to 2880 in the scratch buffer.
  if (pitch == rowBytes && rowBytes % kRowAlign == 0) {
    uint8_t* dst[4] = {bgra, nullptr, nullptr, nullptr};
    const int stride[4] = {pitch, 0, 0, 0};
    return sws_scale(sws_, f->data, f->linesize, 0, f->height, dst, stride) == f->height;
  }
  if (pitch < rowBytes) return false;
  const int32_t padded = (rowBytes + kRowAlign - 1) / kRowAlign * kRowAlign;
  // One row more than the picture leaves room for writes past the end of the last row.
  const size_t need = size_t(padded) * size_t(f->height + 1);
  // The buffer is kept between calls and only grows. Its size is zeroed before the allocation, so
  // a failure does not leave the old size beside a null pointer.
  if (scratchSize_ < need) {
    av_freep(&scratch_);
    scratchSize_ = 0;
    scratch_ = static_cast<uint8_t*>(av_mallocz(need));
    if (!scratch_) return false;
    scratchSize_ = need;
  }
  uint8_t* dst[4] = {scratch_, nullptr, nullptr, nullptr};
  const int stride[4] = {padded, 0, 0, 0};
  if (sws_scale(sws_, f->data, f->linesize, 0, f->height, dst, stride) != f->height) return false;
  // Copies only the pixels of each row; where the pitch is larger, the caller's bytes between rows
  // stay untouched.
  for (int y = 0; y < f->height; ++y)
    std::memcpy(bgra + size_t(y) * size_t(pitch), scratch_ + size_t(y) * size_t(padded), size_t(rowBytes));
  return true;
}

}  // namespace tovrik
