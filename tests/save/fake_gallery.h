// A gallery's unlock words as a plain list, for the system data's tests.
#pragma once

#include <span>
#include <vector>

#include "save/save_format.h"

namespace tovrik::test {

class FakeGallery : public GalleryBitsSource {
 public:
  FakeGallery() = default;
  explicit FakeGallery(std::vector<uint32_t> w) : words(std::move(w)) {}
  int32_t WordCount() const override { return int32_t(words.size()); }
  std::vector<uint32_t> Words() const override { return words; }
  bool CheckBlock(std::span<const uint32_t>) override { return !refuse; }
  void RestoreBlock(std::span<const uint32_t> stored) override {
    for (size_t i = 0; i < words.size(); ++i) words[i] = i < stored.size() ? stored[i] : 0;
  }
  std::vector<uint32_t> words;
  bool refuse = false;
};

}  // namespace tovrik::test
