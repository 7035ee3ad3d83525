// PNG pictures through libpng: colour pictures into A8R8G8B8 textures and
// grey masks into A8 textures. Every file is untrusted: a broken one gives
// its code and leaves the record empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/file_id.h"
#include "render/texture.h"

namespace tovrik {

// Loader results.
inline constexpr int32_t kPngOk = 0;
inline constexpr int32_t kPngCannotOpen = 1;
inline constexpr int32_t kPngNotPng = 2;
inline constexpr int32_t kPngNoReadState = 3;
inline constexpr int32_t kPngNoInfoState = 4;
inline constexpr int32_t kPngNoTexture = 6;  // too large, or no memory
inline constexpr int32_t kPngCannotLock = 7;
inline constexpr int32_t kPngCorrupt = 8;  // libpng refused the data, or it ended early

// Pictures larger than this are refused (code 6) whatever the GPU allows, so
// a small file that claims a huge picture costs nothing: a side over 16,384
// pixels, or over 256 MiB at 4 bytes a pixel.
inline constexpr uint32_t kMaxPictureSide = 16384;
inline constexpr uint64_t kMaxPictureBytes = uint64_t(256) << 20;

// Colour pictures: RGB, RGBA, palette (its transparency kept) and grey,
// 16-bit samples stripped and low bit depths expanded.
int32_t LoadPngTexture(TextureRecord& rec, const CFileID& id);
// Masks: grey (low depths expanded), RGB and RGBA made grey with fixed
// weights, alpha dropped; a palette image gives its indices as grey levels.
int32_t LoadPngMask(TextureRecord& rec, const CFileID& id);

// The same from bytes in memory.
int32_t DecodePngTexture(TextureRecord& rec, const uint8_t* data, size_t size);
int32_t DecodePngMask(TextureRecord& rec, const uint8_t* data, size_t size);

}  // namespace tovrik
