/*
 * Turns PNG data from a file or from memory into a texture record. The public calls wrap their
 * source in a PngInput and hand it to Decode, which owns the libpng structures and the clean-up.
 * DecodeWithLibpng does the steps that can fail inside libpng: it checks the size, chooses the
 * sample conversions, creates and locks the texture, and lets libpng write rows straight into it.
 * A libpng failure jumps back to its start and comes out as a result code.
 */
#include "render/png_loader.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fs/file_read.h"

namespace tovrik {
namespace {

class PngInput {
 public:
  virtual ~PngInput() = default;
  // Bytes read; fewer than asked only at the end.
  virtual size_t Read(uint8_t* dst, size_t n) = 0;
};

class MemoryInput : public PngInput {
 public:
  MemoryInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(uint8_t* dst, size_t n) override {
    // pos_ never passes size_, so the subtraction cannot wrap; at the end c is 0 and the caller
    // sees a short read.
    size_t c = std::min(n, size_ - pos_);
    if (c) std::memcpy(dst, data_ + pos_, c);
    pos_ += c;
    return c;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// libpng asks for a few bytes at a time (chunk headers, CRCs); serve those
// from a buffer so the file reader sees large reads.
class FileInput : public PngInput {
 public:
  explicit FileInput(CFileRead& f) : f_(f), buf_(new uint8_t[kSize]) {}
  size_t Read(uint8_t* dst, size_t n) override {
    size_t done = 0;
    while (done < n) {
      if (pos_ == len_) {
        size_t want = n - done;
        // Runs only with the buffer drained, so bytes keep their order. A request of 100,000 bytes
        // then goes straight to dst, while one of 10 refills the buffer. The cap keeps the count
        // within 32 bits.
        if (want >= kSize) {
          uint32_t got = f_.Read(dst + done, uint32_t(std::min<size_t>(want, 1u << 30)));
          if (!got) break;
          done += got;
          continue;
        }
        len_ = f_.Read(buf_.get(), kSize);
        pos_ = 0;
        if (!len_) break;
      }
      size_t c = std::min<size_t>(len_ - pos_, n - done);
      std::memcpy(dst + done, buf_.get() + pos_, c);
      pos_ += uint32_t(c);
      done += c;
    }
    return done;
  }

 private:
  static constexpr uint32_t kSize = 64 * 1024;
  CFileRead& f_;
  std::unique_ptr<uint8_t[]> buf_;
  uint32_t pos_ = 0, len_ = 0;
};

// libpng requires that its error handler does not return; the jump lands in the setjmp of
// DecodeWithLibpng.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings change nothing.
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep data, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  // libpng's read callback has no result to return, so a short read has to be raised as an error.
  if (in->Read(data, n) != n) png_error(png, "unexpected end of data");
}

struct DecodeState {
  TextureRecord* rec = nullptr;
  bool mask = false;
  // Set only once the lock has succeeded, so Decode knows whether an Unlock is owed, also after a
  // jump.
  gfx::Texture* locked = nullptr;
  gfx::LockedRect lr;
  std::vector<png_bytep> rows;
};

// Everything between setjmp and a possible longjmp lives in DecodeState, so
// no destructor is skipped.
int32_t DecodeWithLibpng(png_structp png, png_infop info, DecodeState* st) {
  // The second return from setjmp reads no local variable, since values changed after the first
  // one could be lost.
  if (setjmp(png_jmpbuf(png))) return kPngCorrupt;

  // Decode has already consumed the signature, so libpng must not expect it again.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, &compression, &filter);
  // The product is taken in 64 bits: 8192 x 8192 x 4 is exactly 256 MiB and passes, 16384 x 16384
  // x 4 is 1 GiB and is refused.
  if (width > kMaxPictureSide || height > kMaxPictureSide || uint64_t(width) * height * 4 > kMaxPictureBytes)
    return kPngNoTexture;

  if (depth == 16) png_set_strip_16(png);
  png_byte wantChannels;
  if (!st->mask) {
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_palette_to_rgb(png);
    } else if (!(colorType & PNG_COLOR_MASK_COLOR)) {
      if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      png_set_gray_to_rgb(png);
    }
    // Matches the blue, green, red, alpha byte order of the texture.
    png_set_bgr(png);
    // Applies only to rows without alpha.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    wantChannels = 4;
  } else {
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      // Packing gives each index its own byte without scaling, so index 3 stays 3; the grey
      // expansion below would turn a 2-bit 3 into 255.
      if (depth < 8) png_set_packing(png);
    } else if (colorType & PNG_COLOR_MASK_COLOR) {
      // Fixed weights, whatever chromaticities the file claims.
      png_set_rgb_to_gray_fixed(png, 1, 21268, 71514);
    } else if (depth < 8) {
      png_set_expand_gray_1_2_4_to_8(png);
    }
    if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    wantChannels = 1;
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // png_read_image writes whole rows into texture memory, so the converted layout must be exactly
  // what the texture holds: 400 bytes for 100 colour pixels.
  if (png_get_channels(png, info) != wantChannels || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != size_t(width) * wantChannels)
    return kPngCorrupt;

  TextureRecord& rec = *st->rec;
  bool widen = false;
  if (!st->mask) {
    if (!rec.Create(int32_t(width), int32_t(height), gfx::Format::kA8R8G8B8)) {
      rec.Release();
      return kPngNoTexture;
    }
  } else if (!rec.Create(int32_t(width), int32_t(height), gfx::Format::kA8)) {
    // Without A8 support the mask goes into a 32-bit texture, and its grey bytes are spread after
    // reading.
    if (!rec.Create(int32_t(width), int32_t(height), gfx::Format::kA8R8G8B8)) {
      rec.Release();
      return kPngNoTexture;
    }
    widen = true;
  }
  if (!rec.texture->Lock(st->lr)) return kPngCannotLock;
  st->locked = rec.texture.get();
  st->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) st->rows[y] = st->lr.bits + size_t(y) * size_t(st->lr.pitch);
  png_read_image(png, st->rows.data());
  if (widen) {
    // Grey bytes at the start of each row become g, g, g, g from the end.
    for (png_uint_32 y = 0; y < height; ++y) {
      uint8_t* row = st->rows[y];
      // Going from the right keeps unread greys intact: pixel 0 fills bytes 0 to 3, which would
      // destroy greys 1 to 3 if it went first.
      for (png_uint_32 x = width; x-- > 0;) std::memset(row + size_t(x) * 4, row[x], 4);
    }
  }
  // An error in the chunks after the pixels still fails the whole decode.
  png_read_end(png, nullptr);
  return kPngOk;
}

int32_t Decode(PngInput& in, TextureRecord& rec, bool mask) {
  rec.Release();
  uint8_t sig[8];
  if (in.Read(sig, 8) != 8 || png_sig_cmp(sig, 0, 8) != 0) return kPngNotPng;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return kPngNoReadState;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return kPngNoInfoState;
  }
  png_set_read_fn(png, &in, OnRead);
  DecodeState st;
  st.rec = &rec;
  st.mask = mask;
  int32_t code = DecodeWithLibpng(png, info, &st);
  // Reached on success and after a jump alike; it must precede the Release below, which may
  // destroy the texture.
  if (st.locked) st.locked->Unlock();
  png_destroy_read_struct(&png, &info, nullptr);
  if (code != kPngOk) rec.Release();
  return code;
}

int32_t LoadFile(TextureRecord& rec, const CFileID& id, bool mask) {
  // Empties the record even when the file cannot be opened.
  rec.Release();
  CFileRead f;
  if (!f.Open(id)) return kPngCannotOpen;
  FileInput in(f);
  return Decode(in, rec, mask);
}

}  // namespace

int32_t LoadPngTexture(TextureRecord& rec, const CFileID& id) { return LoadFile(rec, id, false); }
int32_t LoadPngMask(TextureRecord& rec, const CFileID& id) { return LoadFile(rec, id, true); }

int32_t DecodePngTexture(TextureRecord& rec, const uint8_t* data, size_t size) {
  MemoryInput in(data, size);
  return Decode(in, rec, false);
}

int32_t DecodePngMask(TextureRecord& rec, const uint8_t* data, size_t size) {
  MemoryInput in(data, size);
  return Decode(in, rec, true);
}

}  // namespace tovrik
