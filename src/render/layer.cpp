/*
 * Builds the layer stack in its fixed order, with base layers in empty slots, and handles the
 * length-prefixed state blocks of layers. layers_ gives the order for CreateAll and TearDown,
 * while owned_ frees only what the stack made or received from makePictureLayer.
 */
#include "render/layer.h"

#include <algorithm>
#include <typeinfo>

#include "platform/bytes.h"

namespace tovrik {

LayerStack g_Layers;

int CLayer::Input(uint32_t, bool) { return kInputPassed; }
void CLayer::Update(uint32_t, bool) {}

uint32_t CLayer::SaveState(ByteWriter& out) {
  out.U32(0);
  return 4;
}

void CLayer::LoadState(ByteReader&) {}

bool CLayer::CheckState(const uint8_t* data, size_t size) const {
  // The sum is 64-bit, so a length of 0xFFFFFFFF cannot wrap to 3 and pass.
  return size >= 4 && uint64_t(LoadU32(data)) + 4 <= size;
}

bool TakeStateBlock(ByteReader& in, const uint8_t*& block, size_t& size) {
  if (!in.Has(4)) return false;
  const uint32_t rest = LoadU32(in.Current());
  if (rest == 0 || !in.Has(size_t(rest) + 4)) {
    // An empty block is passed over by its 4 bytes; one that claims more than remains moves the
    // reader to the end.
    in.Skip(std::min<size_t>(in.Remaining(), size_t(rest) + 4));
    return false;
  }
  block = in.Current();
  size = size_t(rest) + 4;
  in.Skip(size);
  return true;
}

bool LayerStack::IsFilled(int32_t i) const {
  const CLayer* l = At(i);
  if (!l) return false;
  // Real picture layers are owned too, so only the exact type CLayer marks a placeholder.
  for (const auto& p : owned_)
    if (p.get() == l) return typeid(*l) != typeid(CLayer);
  return true;
}

CLayer* LayerStack::Slot(CLayer* given) {
  if (given) return given;
  owned_.push_back(std::make_unique<CLayer>());
  return owned_.back().get();
}

void LayerStack::Build(int32_t pictureLayers, bool debugLayer, const LayerSlots& slots) {
  TearDown();
  pictureCount_ = std::clamp<int32_t>(pictureLayers, 0, kMaxPictureLayers);
  layers_.reserve(size_t(pictureCount_) + 11);

  layers_.push_back(Slot(slots.basePicture));
  layers_.push_back(Slot(slots.movie));
  for (int32_t i = 0; i < pictureCount_; ++i) {
    std::unique_ptr<CLayer> p = slots.makePictureLayer ? slots.makePictureLayer() : nullptr;
    if (!p) p = std::make_unique<CLayer>();
    layers_.push_back(p.get());
    owned_.push_back(std::move(p));
  }
  layers_.push_back(Slot(slots.effect));
  layers_.push_back(Slot(slots.messageWindow));
  layers_.push_back(Slot(slots.choice));
  layers_.push_back(Slot(slots.backlog));
  for (CLayer* s : slots.screens) layers_.push_back(Slot(s));
  layers_.push_back(Slot(slots.systemDialog));
  if (debugLayer) layers_.push_back(Slot(slots.debug));
  // The 5 are base picture, movie, effect, message window and choice; 10 picture layers give 15.
  thumbnailCount_ = pictureCount_ + 5;
}

void LayerStack::CreateAll() {
  for (CLayer* l : layers_) l->Create();
}

void LayerStack::TearDown() {
  // Runs before owned_ is cleared, since layers_ points into it.
  for (CLayer* l : layers_) l->Destroy();
  layers_.clear();
  owned_.clear();
  pictureCount_ = 0;
  thumbnailCount_ = 0;
}

}  // namespace tovrik
