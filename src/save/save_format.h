// The two file images: the system data ("TASC") and the game save ("QASC",
// a slot header in front in slot files). Each is a 48-byte header with the
// size of every block, then the blocks, each written and checked by its
// owner. A load is bounded and all-or-nothing: the framing and every block
// are checked before anything changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "save/save_cipher.h"

namespace tovrik {

inline constexpr size_t kSaveHeaderBytes = 48;
inline constexpr uint32_t kSaveVersion = 0x00010000;
inline constexpr uint8_t kSystemDataMagic[4] = {'T', 'A', 'S', 'C'};
inline constexpr uint8_t kGameSaveMagic[4] = {'Q', 'A', 'S', 'C'};

// The galleries' unlock words in the system data: CG, scene, music.
inline constexpr int kGalleryCount = 3;
class GalleryBitsSource {
 public:
  virtual ~GalleryBitsSource() = default;
  virtual int32_t WordCount() const = 0;
  // WordCount() words as they stand.
  virtual std::vector<uint32_t> Words() const = 0;
  // Whether the stored words would be taken; the block's framing is checked
  // already. Changes nothing.
  virtual bool CheckBlock(std::span<const uint32_t> stored) = 0;
  // Every current word 0, then the first min(stored, current) words copied.
  virtual void RestoreBlock(std::span<const uint32_t> stored) = 0;
};
// Without a source a gallery writes no words and skips stored ones.
void SetGalleryBitsSource(int gallery, GalleryBitsSource* source);

// The system data of the running engine, newest slot given.
std::vector<uint8_t> BuildSystemData(int32_t newestSlot);
// 0 applied (newestSlot set), 1 refused with nothing changed.
int ApplySystemData(const uint8_t* data, size_t size, int32_t& newestSlot);

// The slot header: the date, title, thumbnail, speaker name, message text
// and play time that a save screen shows without reading the body.
struct SlotHeaderContent {
  LocalDateTime time;
  std::u16string title;
  int32_t thumbWidth = 0;
  int32_t thumbHeight = 0;
  std::vector<uint8_t> thumbnail;  // w x h x 3, blue, green, red, rows top down
  std::u16string name;
  std::u16string text;
  int32_t playTime = 0;
};
// floor((3wh + 2(title + name + text) + 56) / 4) x 4, in 64 bits.
uint64_t SlotHeaderSize(int32_t w, int32_t h, size_t title, size_t name, size_t text);
// Exactly SlotHeaderSize bytes.
void WriteSlotHeader(std::vector<uint8_t>& out, const SlotHeaderContent& c);
// False unless every text (with its NUL) and the thumbnail lie inside.
bool ParseSlotHeader(const uint8_t* data, size_t size, SlotHeaderContent& out);

// The message window's current speaker name and text without inline codes;
// empty without a hook.
using SlotTextHook = void (*)(std::u16string& name, std::u16string& text);
void SetSlotTextHook(SlotTextHook hook);
void CurrentSlotTexts(std::u16string& name, std::u16string& text);

// The game save's header fields.
namespace saveblock {
inline constexpr int kScript = 0;
inline constexpr int kSystemVariables = 1;
inline constexpr int kLocalVariables = 2;
inline constexpr int kLayers = 3;
inline constexpr int kMovie = 4;
inline constexpr int kSound = 5;
inline constexpr int kTitle = 6;
inline constexpr int kCount = 7;
}  // namespace saveblock
struct GameSaveHeader {
  int32_t slotHeaderSize = 0;
  std::array<int32_t, saveblock::kCount> sizes{};
  uint64_t BodySize() const;
};

// The whole file image: header, the slot header when given, the body
// (enciphered with the key). Each block is written whole by its owner.
std::vector<uint8_t> BuildGameSave(const SlotHeaderContent* slot, const std::u16string& title, const SaveKey& key);
// The layer snapshot of the running stack, alone (tests compare it).
std::vector<uint8_t> BuildLayerSnapshot();
// (2 x length + 2) rounded up to 4.
uint32_t TitleBlockSize(size_t length);

// The 48 bytes: false for a wrong magic or version or a negative size; and,
// with fileSize, unless 48 + H + the body fit it.
bool ParseGameSaveHeader(const uint8_t* data, size_t size, GameSaveHeader& out, uint64_t fileSize);
// The deciphered body, header.BodySize() bytes: every block is checked,
// then applied in order. 0, or 2 with nothing changed.
int ApplyGameSave(const GameSaveHeader& header, const uint8_t* body, size_t size, std::u16string& title);
// The checks of ApplyGameSave alone.
bool CheckGameSave(const GameSaveHeader& header, const uint8_t* body, size_t size);
bool CheckLayerSnapshot(const uint8_t* data, size_t size);

}  // namespace tovrik
