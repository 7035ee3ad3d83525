// The movie decoder's picture conversion on pictures made by hand: B, G, R,
// A rows of the picture's own size, and not a byte past them, whatever the
// width and chroma format (swscale's fast paths write whole blocks).
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>

#include "platform/movie_decoder.h"

namespace tovrik {
namespace {

MoviePicture Picture(int width, int height, AVPixelFormat format, uint8_t y, uint8_t u, uint8_t v) {
  MoviePicture p;
  p.frame.reset(av_frame_alloc());
  AVFrame* f = p.frame.get();
  f->format = format;
  f->width = width;
  f->height = height;
  EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
  const int chromaH = format == AV_PIX_FMT_YUV420P ? (height + 1) / 2 : height;
  std::memset(f->data[0], y, size_t(f->linesize[0]) * size_t(height));
  std::memset(f->data[1], u, size_t(f->linesize[1]) * size_t(chromaH));
  std::memset(f->data[2], v, size_t(f->linesize[2]) * size_t(chromaH));
  p.width = width;
  p.height = height;
  return p;
}

TEST(MovieDecoder, ConversionFillsThePictureAndWritesNothingPastIt) {
  MovieDecoder d;
  for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P}) {
    for (int width = 1; width <= 70; ++width) {
      SCOPED_TRACE(testing::Message() << "format " << format << " width " << width);
      const int height = 5 + width % 4;
      // Limited-range white.
      const MoviePicture p = Picture(width, height, format, 235, 128, 128);
      const size_t bytes = size_t(width) * height * 4;
      std::vector<uint8_t> out(bytes + 256, 0xA5);
      ASSERT_TRUE(d.Convert(p, out.data(), width * 4));
      for (size_t i = 0; i < bytes; ++i) ASSERT_GE(out[i], i % 4 == 3 ? 255 : 250) << "byte " << i;
      for (size_t i = bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "written past the end at " << i - bytes;
    }
  }
}

TEST(MovieDecoder, ConversionKeepsChannelOrderAndRowsTopDown) {
  MovieDecoder d;
  // Top half red, bottom half blue (BT.601, limited range).
  MoviePicture p = Picture(32, 16, AV_PIX_FMT_YUV420P, 0, 0, 0);
  AVFrame* f = p.frame.get();
  for (int y = 0; y < 16; ++y) std::memset(f->data[0] + y * f->linesize[0], y < 8 ? 81 : 41, 32);
  for (int y = 0; y < 8; ++y) {
    std::memset(f->data[1] + y * f->linesize[1], y < 4 ? 90 : 240, 16);
    std::memset(f->data[2] + y * f->linesize[2], y < 4 ? 240 : 110, 16);
  }
  std::vector<uint8_t> out(32 * 16 * 4);
  ASSERT_TRUE(d.Convert(p, out.data(), 32 * 4));
  const uint8_t* top = &out[(2 * 32 + 5) * 4];
  const uint8_t* bottom = &out[(13 * 32 + 5) * 4];
  EXPECT_LT(top[0], 20);  // blue
  EXPECT_GT(top[2], 230);  // red
  EXPECT_GT(bottom[0], 230);
  EXPECT_LT(bottom[2], 20);
  EXPECT_EQ(top[3], 255);
}

}  // namespace
}  // namespace tovrik
