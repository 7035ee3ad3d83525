// A generated 1280 x 720 MPEG-2 movie (3 s at 25 fps, key frames every 12,
// two B pictures, MPEG audio) through the engine's path for each picture
// (the game file read through the file system, demuxed and decoded,
// converted into the renderer's back texture, and uploaded when a quad with
// it is drawn on a GL device under a virtual display) against plain
// FFmpeg decoding the same file from memory. The target is a ratio of at
// most 2.5; the parts are reported per picture.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/movie.h"
#include "platform/movie_decoder.h"
#include "render/quad_buffer.h"
#include "support/gl_device_fixture.h"
#include "support/mpeg_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace tovrik;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1280, kH = 720, kFrames = 75;

// Moving bars over a drifting gradient with a little noise: a picture that
// changes everywhere, as film does.
const std::vector<uint8_t>& Movie() {
  static const std::vector<uint8_t> file = [] {
    test::MpegMovieSpec s;
    s.width = kW;
    s.height = kH;
    s.frames = kFrames;
    s.qscale = 4;
    s.picture = [](int i, std::vector<uint8_t>& px) {
      uint32_t noise = uint32_t(i) * 2654435761u + 1;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          noise = noise * 1664525u + 1013904223u;
          uint8_t* p = &px[(size_t(y) * kW + x) * 4];
          const bool bar = ((x + i * 9) / 80) % 3 == 0 || ((y + i * 5) / 60) % 4 == 1;
          const int n = int(noise >> 28);
          p[0] = uint8_t((x / 5 + i * 3) & 0xFF) ^ uint8_t(n);
          p[1] = uint8_t(bar ? 220 - n : (y / 3 + i) & 0xFF);
          p[2] = uint8_t(bar ? 40 + n : ((x + y) / 8) & 0xFF);
          p[3] = 255;
        }
    };
    return test::EncodeMpegMovie(s);
  }();
  return file;
}

struct Memory {
  const std::vector<uint8_t>* data;
  int64_t pos = 0;
};

int ReadMemory(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  const int64_t n = std::min<int64_t>(size, int64_t(m->data->size()) - m->pos);
  if (n <= 0) return AVERROR_EOF;
  std::memcpy(buf, m->data->data() + m->pos, size_t(n));
  m->pos += n;
  return int(n);
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  if (whence & AVSEEK_SIZE) return int64_t(m->data->size());
  whence &= ~AVSEEK_FORCE;
  m->pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->pos + offset : int64_t(m->data->size()) + offset;
  return m->pos;
}

// Plain FFmpeg: the file from memory, every packet of both streams decoded.
int DecodeWithFfmpeg(const std::vector<uint8_t>& file) {
  Memory m{&file};
  auto* buf = static_cast<uint8_t*>(av_malloc(32768));
  AVIOContext* io = avio_alloc_context(buf, 32768, 0, &m, ReadMemory, nullptr, SeekMemory);
  AVFormatContext* fc = avformat_alloc_context();
  fc->pb = io;
  int pictures = 0;
  if (avformat_open_input(&fc, nullptr, nullptr, nullptr) == 0 && avformat_find_stream_info(fc, nullptr) >= 0) {
    std::vector<AVCodecContext*> ctx(fc->nb_streams, nullptr);
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
      const AVCodec* c = avcodec_find_decoder(fc->streams[i]->codecpar->codec_id);
      if (!c) continue;
      ctx[i] = avcodec_alloc_context3(c);
      avcodec_parameters_to_context(ctx[i], fc->streams[i]->codecpar);
      avcodec_open2(ctx[i], c, nullptr);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](AVCodecContext* c) {
      while (avcodec_receive_frame(c, frame) >= 0) {
        if (c->codec_type == AVMEDIA_TYPE_VIDEO) ++pictures;
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(fc, pkt) >= 0) {
      if (AVCodecContext* c = ctx[size_t(pkt->stream_index)]) {
        avcodec_send_packet(c, pkt);
        drain(c);
      }
      av_packet_unref(pkt);
    }
    for (AVCodecContext* c : ctx)
      if (c) {
        avcodec_send_packet(c, nullptr);
        drain(c);
      }
    for (AVCodecContext*& c : ctx) avcodec_free_context(&c);
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
  avformat_close_input(&fc);
  av_freep(&io->buffer);
  avio_context_free(&io);
  return pictures;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_MoviePictureEngineAgainstFfmpeg(benchmark::State& state) {
  test::GlDeviceFixture fixture(kW, kH);
  if (!fixture.Ok()) {
    state.SkipWithError(("no GL device (run under xvfb-run): " + fixture.Error()).c_str());
    return;
  }
  test::TempDir dir;
  test::ScopedGameFolder folder{dir.path()};
  dir.Write("movie/bench.mpg", Movie());
  const CFileID id(u"movie", u"bench.mpg");
  gfx::GlDevice& gl = fixture.Device().Gl();
  QuadBuffer quad;
  quad.Create(1, true);
  quad.SetQuad(0, 0xFFFFFFFFu, {0, 0, 1.0f / kH, 1.0f / kH}, {0, 0, 1, 1});
  gl.SetRenderTarget(nullptr);
  fixture.Device().SetViewport();
  fixture.Device().SetViewProjection();

  Clock::duration decode{}, convert{}, upload{}, plain{};
  int64_t pictures = 0, plainPictures = 0;
  for (auto _ : state) {
    // The engine's path.
    CMpegStream stream;
    CMovieTexRenderer renderer;
    MovieDecoder decoder;
    auto t0 = Clock::now();
    if (!stream.Open(id) || decoder.Open(stream) != hresult::kOk ||
        renderer.SetFrameSize(decoder.Width(), decoder.Height()) != hresult::kOk) {
      state.SkipWithError("the movie does not open");
      return;
    }
    decode += Clock::now() - t0;
    for (;;) {
      t0 = Clock::now();
      while (decoder.Pictures().empty() && decoder.DecodeNext()) {
      }
      decode += Clock::now() - t0;
      if (decoder.Pictures().empty()) break;
      t0 = Clock::now();
      uint8_t* bits;
      int32_t pitch;
      if (renderer.LockBack(&bits, &pitch)) renderer.UnlockBack(decoder.Convert(decoder.Pictures().front(), bits, pitch));
      decoder.Pictures().pop_front();
      decoder.Audio().Drop(decoder.Audio().Frames());
      const auto t1 = Clock::now();
      convert += t1 - t0;
      // Drawing with the new picture uploads it (the driver copies it in the
      // call); the quad covers one pixel, and its drawing is waited for
      // outside the count.
      renderer.BindFrontTexture(gl);
      quad.Bind(gl);
      gl.DrawStrip(0, 2);
      upload += Clock::now() - t1;
      glFinish();
      ++pictures;
    }
    // Plain FFmpeg.
    t0 = Clock::now();
    plainPictures += DecodeWithFfmpeg(Movie());
    plain += Clock::now() - t0;
  }
  const double n = double(pictures), us = 1e6;
  const double engine = Seconds(decode + convert + upload) / n * us;
  const double ffmpeg = Seconds(plain) / double(plainPictures) * us;
  state.counters["decode_us"] = Seconds(decode) / n * us;
  state.counters["convert_write_us"] = Seconds(convert) / n * us;
  state.counters["upload_us"] = Seconds(upload) / n * us;
  state.counters["engine_us"] = engine;
  state.counters["ffmpeg_us"] = ffmpeg;
  state.counters["ratio"] = engine / ffmpeg;
  state.SetLabel(std::to_string(pictures / int64_t(state.iterations())) + " pictures of 1280x720 per pass");
}
BENCHMARK(BM_MoviePictureEngineAgainstFfmpeg)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
