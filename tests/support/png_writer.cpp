/*
 * Writes an image description as a PNG in memory with libpng, and builds simple images to feed it.
 * EncodePng checks the rows and prepares the row pointers and palette, then WriteWithLibpng makes
 * the libpng calls, whose output reaches the result through OnWrite. An error inside libpng jumps
 * from OnError back into WriteWithLibpng, which returns false. PngCrc works on its own, without
 * libpng.
 */
#include "support/png_writer.h"

#include <png.h>

namespace tovrik::test {
namespace {

void OnWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void OnFlush(png_structp) {}
// libpng requires that its error handler does not return.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// Samples per pixel. Grey and palette images both fall to the default, as a palette index is a
// single sample.
int Channels(int colorType) {
  switch (colorType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Lives in EncodePng's frame, outside the function that calls setjmp: a longjmp runs no
// destructors, so vectors made inside that function could leak.
struct WriteState {
  const PngImage* img;
  std::vector<uint8_t>* out;
  std::vector<png_bytep> rows;
  std::vector<png_color> palette;
};

bool WriteWithLibpng(png_structp png, png_infop info, WriteState* st) {
  if (setjmp(png_jmpbuf(png))) return false;
  const PngImage& img = *st->img;
  png_set_write_fn(png, st->out, OnWrite, OnFlush);
  png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), img.bitDepth, img.colorType,
               img.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!st->palette.empty()) png_set_PLTE(png, info, st->palette.data(), int(st->palette.size()));
  if (!img.paletteAlpha.empty())
    png_set_tRNS(png, info, const_cast<png_bytep>(img.paletteAlpha.data()), int(img.paletteAlpha.size()),
                 nullptr);
  if (img.wideGamut) png_set_cHRM(png, info, 0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06);
  // Writes out the chunks set above, so those calls must come before it.
  png_write_info(png, info);
  // Runs the interlace passes itself, which is why it needs pointers to all the rows at once.
  png_write_image(png, st->rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

size_t PngRowBytes(const PngImage& img) {
  // Rounded up to whole bytes: ten pixels of 1-bit grey take (10 + 7) / 8 = 2.
  return (size_t(img.width) * size_t(Channels(img.colorType)) * size_t(img.bitDepth) + 7) / 8;
}

std::vector<uint8_t> EncodePng(const PngImage& img) {
  std::vector<uint8_t> out;
  size_t rowBytes = PngRowBytes(img);
  // Too little row data is refused before pointers into it are made; surplus data is ignored.
  if (img.width <= 0 || img.height <= 0 || img.rows.size() < rowBytes * size_t(img.height)) return {};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return {};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  WriteState st;
  st.img = &img;
  st.out = &out;
  for (int32_t y = 0; y < img.height; ++y)
    st.rows.push_back(const_cast<png_bytep>(img.rows.data() + size_t(y) * rowBytes));
  for (const auto& c : img.palette) st.palette.push_back({c[0], c[1], c[2]});
  bool ok = WriteWithLibpng(png, info, &st);
  png_destroy_write_struct(&png, &info);
  // An error midway leaves the chunks written so far in out.
  if (!ok) out.clear();
  return out;
}

uint32_t PngCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The lowest bit goes first. 0u - (c & 1) is all ones when that bit is set, so the polynomial
    // is applied only then. The four bytes IEND give 0xAE426082.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

PngImage MakeTrueColorPng(int32_t width, int32_t height, bool alpha,
                          const std::function<uint32_t(int32_t, int32_t)>& argb) {
  PngImage img;
  img.width = width;
  img.height = height;
  img.colorType = alpha ? 6 : 2;
  img.rows.reserve(size_t(width) * size_t(height) * (alpha ? 4 : 3));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint32_t c = argb(x, y);
      // ARGB becomes the file's order: 0x80FF2010 is stored as FF 20 10, then 80 with alpha.
      img.rows.push_back(uint8_t(c >> 16));
      img.rows.push_back(uint8_t(c >> 8));
      img.rows.push_back(uint8_t(c));
      if (alpha) img.rows.push_back(uint8_t(c >> 24));
    }
  return img;
}

PngImage MakeGreyPng(int32_t width, int32_t height, const std::function<uint8_t(int32_t, int32_t)>& grey) {
  PngImage img;
  img.width = width;
  img.height = height;
  img.colorType = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) img.rows.push_back(grey(x, y));
  return img;
}

}  // namespace tovrik::test
