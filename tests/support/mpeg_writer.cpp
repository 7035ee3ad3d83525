/*
 * Makes a short movie in memory: each picture is drawn as BGRA, converted to YUV 4:2:0, encoded
 * and muxed with stereo sound. EncodeMpegMovie drives the run and hands pictures and sound blocks
 * to Encode, which writes the packets that come out, so both streams advance together picture by
 * picture. IndexPatternFrame and ReadIndexPattern are a pair that relies on the same grid of
 * blocks, so a change to one must be matched in the other. MeanDifference compares two pictures,
 * such as a decoded one with its source.
 */
#include "support/mpeg_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tovrik::test {

namespace {

// Eight columns give the top row eight bits, so the pattern's index wraps at 256: picture 256
// reads back as 0.
constexpr int kCols = 8, kRows = 6;

// Owns the codec context but not the stream, which belongs to the format context and goes with it.
struct Encoder {
  AVCodecContext* ctx = nullptr;
  AVStream* stream = nullptr;
  ~Encoder() { avcodec_free_context(&ctx); }
};

// Sends a frame (null: drains) and writes what comes out.
bool Encode(AVFormatContext* oc, Encoder& e, AVFrame* frame, AVPacket* pkt) {
  if (avcodec_send_frame(e.ctx, frame) < 0) return false;
  // One frame may yield no packet or several, since B-frames wait for the later picture they refer
  // to. EAGAIN means that the encoder wants more input, EOF that a drain is complete.
  for (;;) {
    const int r = avcodec_receive_packet(e.ctx, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    // The muxer may change the stream's time base when it writes the header, so the codec's ticks
    // are converted to what the stream now holds. At 25 fps one tick of 1/25 s becomes 3600 ticks
    // of a 90 kHz clock.
    av_packet_rescale_ts(pkt, e.ctx->time_base, e.stream->time_base);
    pkt->stream_index = e.stream->index;
    // Takes over the packet's data and leaves the packet blank, so the same one can be received
    // into again.
    if (av_interleaved_write_frame(oc, pkt) < 0) return false;
  }
}

void Sine(const MpegMovieSpec& s, int64_t first, int16_t* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    // Time comes from the absolute sample number, so the wave continues without a jump from one
    // block to the next.
    const double t = double(first + i) / s.audioRate;
    const int16_t v = int16_t(std::lround(s.amplitude * 32767.0 * std::sin(2 * M_PI * s.toneHz * t)));
    out[2 * i] = out[2 * i + 1] = v;
  }
}

}  // namespace

bool HaveMpegEncoders() {
  return avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO) && avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO) &&
         avcodec_find_encoder(AV_CODEC_ID_MP2);
}

std::vector<uint8_t> EncodeMpegMovie(const MpegMovieSpec& spec) {
  // The encoders' remarks (clipped coefficients, buffer sizes) are noise here.
  if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
  // Filled only at the very end, so each failure below returns an empty vector and no partial
  // movie.
  std::vector<uint8_t> result;
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, spec.mpeg2 ? "vob" : "mpeg", nullptr) < 0) return result;
  // Cleans up on each early return. A memory stream that is still open is closed first, and the
  // buffer that the close hands over is freed. After a complete run pb is null and only the
  // context is left.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ocGuard(oc, [](AVFormatContext* c) {
    if (c->pb) {
      uint8_t* b = nullptr;
      avio_close_dyn_buf(c->pb, &b);
      av_free(b);
    }
    avformat_free_context(c);
  });

  Encoder video;
  const AVCodec* vc = avcodec_find_encoder(spec.mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
  if (!vc) return result;
  video.ctx = avcodec_alloc_context3(vc);
  video.stream = avformat_new_stream(oc, nullptr);
  if (!video.ctx || !video.stream) return result;
  AVCodecContext* v = video.ctx;
  v->width = spec.width;
  v->height = spec.height;
  v->time_base = {1, spec.fps};
  v->framerate = {spec.fps, 1};
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->gop_size = spec.gop;
  v->max_b_frames = spec.bFrames;
  v->flags |= AV_CODEC_FLAG_QSCALE;
  v->mb_decision = FF_MB_DECISION_RD;  // no skipped blocks that blur the pattern
  // With the QSCALE flag this fixes the quantiser. It is in lambda units: a qscale of 2 becomes 2
  // * 118 = 236.
  v->global_quality = FF_QP2LAMBDA * spec.qscale;
  v->rc_max_rate = 15000000;
  v->rc_buffer_size = 1835008;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(v, vc, nullptr) < 0 || avcodec_parameters_from_context(video.stream->codecpar, v) < 0)
    return result;
  // Must follow avcodec_parameters_from_context, which overwrites codecpar. The muxer is told the
  // peak rate.
  video.stream->codecpar->bit_rate = v->rc_max_rate;
  video.stream->time_base = v->time_base;

  Encoder audio;
  if (spec.audio) {
    const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!ac) return result;
    audio.ctx = avcodec_alloc_context3(ac);
    audio.stream = avformat_new_stream(oc, nullptr);
    if (!audio.ctx || !audio.stream) return result;
    AVCodecContext* a = audio.ctx;
    a->sample_fmt = AV_SAMPLE_FMT_S16;
    a->sample_rate = spec.audioRate;
    a->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    a->bit_rate = 224000;
    // One tick per sample, so a block's pts is the number of its first sample.
    a->time_base = {1, spec.audioRate};
    if (avcodec_open2(a, ac, nullptr) < 0 || avcodec_parameters_from_context(audio.stream->codecpar, a) < 0)
      return result;
    audio.stream->time_base = a->time_base;
  }

  // The header describes the streams, so both must be set up before this point.
  if (avio_open_dyn_buf(&oc->pb) < 0) return result;
  if (avformat_write_header(oc, nullptr) < 0) return result;

  std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> vf(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> af(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!pkt || !vf || !af) return result;
  vf->format = AV_PIX_FMT_YUV420P;
  vf->width = spec.width;
  vf->height = spec.height;
  if (av_frame_get_buffer(vf.get(), 0) < 0) return result;
  SwsContext* sws = sws_getContext(spec.width, spec.height, AV_PIX_FMT_BGRA, spec.width, spec.height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return result;
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> swsGuard(sws, sws_freeContext);

  int64_t samplesDone = 0;
  std::vector<uint8_t> bgra;
  for (int i = 0; i < spec.frames; ++i) {
    if (spec.picture) {
      // The callback starts from zeroes, so pixels it leaves alone come out black.
      bgra.assign(size_t(spec.width) * spec.height * 4, 0);
      spec.picture(i, bgra);
    } else {
      bgra = IndexPatternFrame(i, spec.width, spec.height);
    }
    // The encoder may still hold the previous picture's buffer while it reorders B-frames. This
    // gives the frame a buffer of its own, so that the scaler does not draw over a picture still
    // waiting.
    if (av_frame_make_writable(vf.get()) < 0) return result;
    const uint8_t* src[1] = {bgra.data()};
    const int stride[1] = {spec.width * 4};
    sws_scale(sws, src, stride, 0, spec.height, vf->data, vf->linesize);
    vf->pts = i;
    vf->quality = v->global_quality;
    if (!Encode(oc, video, vf.get(), pkt.get())) return result;
    // The sound up to the end of this picture, in whole encoder frames.
    if (audio.ctx) {
      // Multiplying before dividing keeps rounding from adding up over the pictures. At 48000 Hz
      // and 25 fps, picture 0 ends at sample 1920, so one block of 1152 fits; picture 1 ends at
      // 3840, which lets two more through, up to 3456.
      const int64_t until = int64_t(i + 1) * spec.audioRate / spec.fps;
      const int n = audio.ctx->frame_size;
      // The last picture also gets the block that only partly fits, so the sound is not shorter
      // than the pictures. Ten pictures need 19200 samples: 16 blocks reach 18432 and a 17th ends
      // at 19584.
      while (samplesDone + n <= until || (i + 1 == spec.frames && samplesDone < until)) {
        // av_frame_unref at the end of the loop resets the frame, so its fields are set again for
        // each block, before av_frame_get_buffer sizes the memory from them.
        af->format = AV_SAMPLE_FMT_S16;
        af->sample_rate = spec.audioRate;
        av_channel_layout_copy(&af->ch_layout, &audio.ctx->ch_layout);
        af->nb_samples = n;
        if (av_frame_get_buffer(af.get(), 0) < 0) return result;
        auto* out = reinterpret_cast<int16_t*>(af->data[0]);
        if (spec.sound)
          spec.sound(samplesDone, out, n);
        else
          Sine(spec, samplesDone, out, n);
        af->pts = samplesDone;
        samplesDone += n;
        if (!Encode(oc, audio, af.get(), pkt.get())) return result;
        av_frame_unref(af.get());
      }
    }
  }
  // A null frame makes the encoder give out the pictures it still holds. Both streams must be
  // drained before the trailer is written.
  if (!Encode(oc, video, nullptr, pkt.get())) return result;
  if (audio.ctx && !Encode(oc, audio, nullptr, pkt.get())) return result;
  if (av_write_trailer(oc) < 0) return result;
  uint8_t* buf = nullptr;
  const int size = avio_close_dyn_buf(oc->pb, &buf);
  // The close has freed what pb pointed at; null keeps ocGuard from closing it a second time.
  oc->pb = nullptr;
  if (buf && size > 0) result.assign(buf, buf + size);
  av_free(buf);
  return result;
}

std::vector<uint8_t> IndexPatternFrame(int index, int width, int height) {
  static const uint32_t kBottom[kCols] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                          0x00FFFF, 0xFF00FF, 0xFFFFFF, 0x808080};
  std::vector<uint8_t> px(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // At a height of 240 each row of blocks is 40 lines: y = 39 gives row 0 and y = 40 gives row
    // 1.
    const int row = std::min(y * kRows / height, kRows - 1);
    for (int x = 0; x < width; ++x) {
      const int col = std::min(x * kCols / width, kCols - 1);
      // Column 0 of the top row takes bit 7, so index 5 (00000101) is white in columns 5 and 7
      // only. In the middle rows blue stays within 128 to 255, while red and green wrap at 256.
      uint32_t rgb;
      if (row == 0)
        rgb = (index >> (kCols - 1 - col)) & 1 ? 0xFFFFFF : 0x000000;
      else if (row == kRows - 1)
        rgb = kBottom[col];
      else
        rgb = uint32_t((col * 28 + index * 3) & 0xFF) << 16 | uint32_t((row * 48 + index) & 0xFF) << 8 |
              uint32_t(255 - ((col * 20 + row * 10 + index * 2) & 0x7F));
      uint8_t* p = px.data() + (size_t(y) * width + x) * 4;
      p[0] = uint8_t(rgb);
      p[1] = uint8_t(rgb >> 8);
      p[2] = uint8_t(rgb >> 16);
      p[3] = 255;
    }
  }
  return px;
}

int ReadIndexPattern(const uint8_t* bgra, int pitch, int width, int height) {
  int index = 0;
  // Samples one pixel at the centre of each bit block, away from edges where scaling and
  // compression mix neighbours. At 320 x 240 that is y = 20 and x = 20, 60 and so on to 300.
  const int y = height / (2 * kRows);
  for (int col = 0; col < kCols; ++col) {
    const int x = (2 * col + 1) * width / (2 * kCols);
    const uint8_t* p = bgra + size_t(y) * pitch + size_t(x) * 4;
    // Compression shifts the levels, hence the wide margins: a mean above 200 is a 1, below 55 a
    // 0, and 55 to 200 gives up on the whole picture.
    const int grey = (p[0] + p[1] + p[2]) / 3;
    if (grey > 200)
      index = index << 1 | 1;
    else if (grey < 55)
      index <<= 1;
    else
      return -1;
  }
  return index;
}

double MeanDifference(const uint8_t* a, int pitchA, const uint8_t* b, int pitchB, int width, int height) {
  // Kept apart per channel so that an error in one is not diluted: means of 0, 0 and 30 give 30,
  // not 10. Alpha is left out. The size must not be zero, as the pixel count is the divisor.
  double sum[3] = {0, 0, 0};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        sum[c] += std::abs(int(a[size_t(y) * pitchA + x * 4 + c]) - int(b[size_t(y) * pitchB + x * 4 + c]));
  const double n = double(width) * height;
  return std::max({sum[0], sum[1], sum[2]}) / n;
}

}  // namespace tovrik::test
