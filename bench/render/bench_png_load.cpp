// A 1920 x 1080 RGBA picture: the engine's loader (file reader, buffered
// reads, decode into a texture), from a loose file and from an enciphered
// archive, against plain libpng from memory. The target is a ratio of at
// most 1.3 for the archive.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "fs/archive.h"
#include "fs/file_system.h"
#include "render/png_loader.h"
#include "support/archive_writer.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace tovrik;

// Times four ways of turning the same PNG into pixels: libpng alone, the engine's decoder on bytes
// in memory, and the engine's loader on a loose file and on an archive. Picture draws the image
// from formulas and this repeatable hash, encodes it once and hands the same bytes to all four.
// Each benchmark reports only its own time, so a ratio is taken between their results.
uint32_t Noise(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Smooth gradients with a little grain and soft alpha, roughly like painted
// art; compresses to about half its raw size.
const std::vector<uint8_t>& Picture() {
  // Encoded on the first call and then kept; the benchmarks call Picture before their loops, so
  // encoding is not timed.
  static const std::vector<uint8_t> png =
      test::EncodePng(test::MakeTrueColorPng(1920, 1080, true, [](int x, int y) {
        uint32_t n = Noise(uint32_t(x), uint32_t(y)) & 7;
        // The masks keep each channel in its own byte: at x = 1919 with n = 7 the sum 262 wraps to
        // 6 instead of spilling into alpha.
        uint32_t r = (uint32_t(x) * 255 / 1919 + n) & 0xFF, g = (uint32_t(y) * 255 / 1079 + n) & 0xFF;
        uint32_t b = ((uint32_t(x + y) / 12) & 0xFF) ^ n;
        // Alpha climbs over the first 200 columns, 127 at x = 100, and is opaque from there on.
        uint32_t a = x < 200 ? uint32_t(x) * 255 / 200 : 255;
        return a << 24 | r << 16 | g << 8 | b;
      }));
  return png;
}

struct Memory {
  const uint8_t* p;
  size_t size, pos;
};

void ReadMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* m = static_cast<Memory*>(png_get_io_ptr(png));
  // Compared by subtraction, as pos never passes size and pos + n could overflow. libpng expects
  // exactly n bytes, and png_error does not return but jumps to the setjmp in DecodePlain.
  if (n > m->size - m->pos) png_error(png, "short");
  std::memcpy(out, m->p + m->pos, n);
  m->pos += n;
}

// Plain libpng: decode the RGBA rows into a buffer.
bool DecodePlain(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Memory m{bytes.data(), bytes.size(), 0};
  std::vector<png_bytep> rows;
  // Errors raised inside libpng come back here. Objects with destructors belong above this line,
  // since a jump past their destructors is undefined behaviour.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &m, ReadMemory);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  png_read_update_info(png, info);
  // No transforms are requested, so the rows arrive as stored, and four bytes per pixel fits only
  // 8-bit RGBA or smaller: 1920 x 1080 takes 8294400 bytes.
  pixels.resize(size_t(w) * h * 4);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

void BM_PngPlainLibpngFromMemory(benchmark::State& state) {
  const auto& png = Picture();
  for (auto _ : state) {
    std::vector<uint8_t> pixels;  // a new picture each time, as the engine's texture is
    if (!DecodePlain(png, pixels)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["file_MB"] = double(png.size()) / 1e6;
}
BENCHMARK(BM_PngPlainLibpngFromMemory)->Unit(benchmark::kMillisecond);

void BM_PngEngineLoaderLooseFile(benchmark::State& state) {
  test::TempDir dir;
  test::ScopedGameFolder folder(dir.path());
  dir.Write("cg/picture.png", Picture());
  const CFileID id(u"cg\\picture.png");
  for (auto _ : state) {
    // A new record each pass, so no load starts with the texture of the one before.
    TextureRecord rec;
    if (LoadPngTexture(rec, id) != kPngOk) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(rec.texture.get());
  }
}
BENCHMARK(BM_PngEngineLoaderLooseFile)->Unit(benchmark::kMillisecond);

void BM_PngEngineLoaderEncipheredArchive(benchmark::State& state) {
  test::TempDir dir;
  test::ScopedGameFolder folder(dir.path());
  test::ArchiveOptions options;
  options.encrypted = true;
  test::WriteArchive(dir.path() + "cg", {{u"picture.png", Picture()}}, options);
  // The keys must match the pass phrase of the archive and are set before the file system starts.
  InitArchiveKeys(test::kTestArchivePassPhrase);
  if (g_FileSystem.Init() != 0 || !g_FileSystem.WaitForLoader(10000)) state.SkipWithError("file system");
  const CFileID id(u"cg\\picture.png");
  for (auto _ : state) {
    TextureRecord rec;
    if (LoadPngTexture(rec, id) != kPngOk) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(rec.texture.get());
  }
  // Finalize comes before the temporary folder goes away, and the keys are then set up again
  // without the test pass phrase.
  g_FileSystem.Finalize();
  InitArchiveKeys();
}
BENCHMARK(BM_PngEngineLoaderEncipheredArchive)->Unit(benchmark::kMillisecond);

// Leaves out file access, so the gap to the loose file result shows what reading costs.
void BM_PngEngineDecodeFromMemory(benchmark::State& state) {
  const auto& png = Picture();
  for (auto _ : state) {
    TextureRecord rec;
    if (DecodePngTexture(rec, png.data(), png.size()) != kPngOk) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rec.texture.get());
  }
}
BENCHMARK(BM_PngEngineDecodeFromMemory)->Unit(benchmark::kMillisecond);

}  // namespace
