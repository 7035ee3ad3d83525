// Layers: everything on the screen is drawn by one of them. The game thread
// drives every layer through the operations of CLayer each frame; the save
// system writes and restores the states of some.
//
// Threads: Input, Update, NeedsRedraw, IsSeeThrough and Draw run on the game
// thread only; Create and Destroy while no frame runs. Script commands and
// save workers change layers from their own threads, so every layer guards
// its state with its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tovrik {

class ByteReader;
class ByteWriter;

// What Input answers.
inline constexpr int kInputPassed = 0;     // offer it to the layer below
inline constexpr int kInputTaken = 1;      // the layers below do not see it; hot keys still run
inline constexpr int kInputExclusive = 2;  // the hot keys do not run either

// The base layer: it draws nothing, never asks for a redraw, never takes
// input and saves an empty state block.
class CLayer {
 public:
  virtual ~CLayer() = default;

  // Makes the layer's device objects; a layer that failed must still accept
  // every other call.
  virtual bool Create() { return true; }
  // Releases everything the layer holds.
  virtual void Destroy() { Reset(); }
  // Drops the content and leaves the layer ready for use.
  virtual void Reset() {}
  // elapsed is the frame delta (at most 100 ms); answers kInput*.
  virtual int Input(uint32_t elapsed, bool paused);
  virtual void Update(uint32_t elapsed, bool paused);
  // True when the look changed since the layer was last drawn.
  virtual bool NeedsRedraw() { return false; }
  // Inside the frame's scene with the render mutex held; the layer sets
  // alpha blending and its own world transform.
  virtual void Draw() {}
  // False only for a layer that covers everything below it.
  virtual bool IsSeeThrough() { return true; }

  // State block: u32 payload length L (0 = nothing to restore), then L bytes.
  // GetStateSize is the most SaveState writes; SaveState returns 4 + L.
  virtual uint32_t GetStateSize() { return 4; }
  virtual uint32_t SaveState(ByteWriter& out);
  // The block as saved; it comes from a file, so every length is checked.
  virtual void LoadState(ByteReader& in);
  // Whether LoadState would take the whole block (data, size: 4 + L), so a
  // load can refuse a save before anything changes. Changes nothing.
  virtual bool CheckState(const uint8_t* data, size_t size) const;
};

// The next state block (4 + L bytes) of in, which moves past it: false, with
// nothing to restore, when L is 0 or the block runs past the end.
bool TakeStateBlock(ByteReader& in, const uint8_t*& block, size_t& size);

// The layers a stack is built from. A null slot holds a base CLayer until
// the layer's class exists.
struct LayerSlots {
  CLayer* basePicture = nullptr;
  CLayer* movie = nullptr;
  // Makes one of the n picture layers (null: base layers).
  std::function<std::unique_ptr<CLayer>()> makePictureLayer;
  CLayer* effect = nullptr;
  CLayer* messageWindow = nullptr;
  CLayer* choice = nullptr;
  CLayer* backlog = nullptr;
  CLayer* screens[3] = {nullptr, nullptr, nullptr};
  CLayer* systemDialog = nullptr;
  CLayer* debug = nullptr;
};

// The stack, index 0 at the bottom (drawn first). With n picture layers:
// 0 the base picture layer, 1 the movie layer, 2 to n+1 the picture layers,
// n+2 the effect layer, n+3 the message window, n+4 the choice layer, n+5 the
// backlog, n+6 to n+8 the three screen layers, n+9 the system dialog, and
// n+10 the debug layer when enabled. Save thumbnails show indexes 0 to n+4.
//
// The stack does not change between Build and TearDown and needs no lock.
class LayerStack {
 public:
  static constexpr int32_t kMaxPictureLayers = 256;

  // Fills the stack in its order; n is clamped to 0 .. kMaxPictureLayers.
  // Any earlier stack is torn down first.
  void Build(int32_t pictureLayers, bool debugLayer, const LayerSlots& slots = {});
  // Create on every layer from the bottom up (results not acted upon).
  void CreateAll();
  // Destroy on every layer from the bottom up, then forgets the stack; a
  // second call does nothing.
  void TearDown();

  bool Built() const { return !layers_.empty(); }
  int32_t Count() const { return int32_t(layers_.size()); }
  // Layers from the bottom that thumbnails show and a restored save resets.
  int32_t ThumbnailCount() const { return thumbnailCount_; }
  int32_t PictureLayerCount() const { return pictureCount_; }
  CLayer* At(int32_t i) const { return i >= 0 && i < Count() ? layers_[size_t(i)] : nullptr; }
  // False for a slot that holds a base layer in place of its class.
  bool IsFilled(int32_t i) const;

  int32_t EffectIndex() const { return pictureCount_ + 2; }
  int32_t MessageWindowIndex() const { return pictureCount_ + 3; }
  int32_t ChoiceIndex() const { return pictureCount_ + 4; }
  int32_t BacklogIndex() const { return pictureCount_ + 5; }
  int32_t ScreenIndex(int32_t k) const { return pictureCount_ + 6 + k; }
  int32_t SystemDialogIndex() const { return pictureCount_ + 9; }
  // -1 without the debug layer.
  int32_t DebugIndex() const { return Count() == pictureCount_ + 11 ? pictureCount_ + 10 : -1; }

 private:
  CLayer* Slot(CLayer* given);

  std::vector<CLayer*> layers_;
  std::vector<std::unique_ptr<CLayer>> owned_;  // picture layers and placeholders
  int32_t pictureCount_ = 0;
  int32_t thumbnailCount_ = 0;
};

extern LayerStack g_Layers;

}  // namespace tovrik
