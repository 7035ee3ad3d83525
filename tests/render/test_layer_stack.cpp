// The layer stack's order and size, the base layer's defaults, and the
// create and tear-down passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytes.h"
#include "render/layer.h"

namespace tovrik {
namespace {

// Each row holds the arguments of Build and what the stack must answer. Ten layers are fixed: base
// and movie lie below the picture layers, eight above, so 7 picture layers give 2 + 7 + 8 = 17
// with the effect layer at 2 + 7 = 9. The thumbnails value is a count, one more than the choice
// index, so it covers the layers from the bottom up to the choice layer. The debug index is -1
// without that layer, otherwise the last index.
struct StackCase {
  int32_t pictureLayers;
  bool debug;
  int32_t count, effect, messageWindow, choice, thumbnails, debugIndex;
};

class StackShape : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackShape, CountsAndIndexes) {
  const StackCase& c = GetParam();
  LayerStack s;
  s.Build(c.pictureLayers, c.debug);
  EXPECT_EQ(s.Count(), c.count);
  EXPECT_EQ(s.EffectIndex(), c.effect);
  EXPECT_EQ(s.MessageWindowIndex(), c.messageWindow);
  EXPECT_EQ(s.ChoiceIndex(), c.choice);
  EXPECT_EQ(s.ThumbnailCount(), c.thumbnails);
  EXPECT_EQ(s.DebugIndex(), c.debugIndex);
  // No slots were passed, yet every place must hold a layer. An index just outside either end
  // gives null.
  for (int32_t i = 0; i < s.Count(); ++i) EXPECT_NE(s.At(i), nullptr) << i;
  EXPECT_EQ(s.At(s.Count()), nullptr);
  EXPECT_EQ(s.At(-1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StackShape,
    ::testing::Values(StackCase{7, false, 17, 9, 10, 11, 12, -1},  // the default settings
                      StackCase{7, true, 18, 9, 10, 11, 12, 17},   // the debug layer on top
                      StackCase{0, false, 10, 2, 3, 4, 5, -1},
                      StackCase{-5, false, 10, 2, 3, 4, 5, -1},  // a negative count is none
                      StackCase{100000, false, LayerStack::kMaxPictureLayers + 10,
                                LayerStack::kMaxPictureLayers + 2, LayerStack::kMaxPictureLayers + 3,
                                LayerStack::kMaxPictureLayers + 4, LayerStack::kMaxPictureLayers + 5, -1}));

// Records the calls every layer of a stack gets.
class NamedLayer : public CLayer {
 public:
  // The log is kept by reference, so the vector must outlive the layer.
  NamedLayer(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  // Since every layer fails here, a create pass that stopped at the first failure would leave the
  // later names out of the log.
  bool Create() override {
    log_.push_back("create " + name_);
    return false;  // not acted upon
  }
  void Reset() override { log_.push_back("reset " + name_); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(LayerStack, SlotsTakeTheirPlacesInOrder) {
  std::vector<std::string> log;
  NamedLayer base("base", log), movie("movie", log), effect("effect", log), mes("mes", log),
      choice("choice", log), backlog("backlog", log), scn0("scn0", log), scn1("scn1", log), scn2("scn2", log),
      sys("sys", log), debug("debug", log);
  int made = 0;
  LayerSlots slots;
  slots.basePicture = &base;
  slots.movie = &movie;
  // The counter numbers the layers in the order they are made, so pic0 below pic1 shows that they
  // are made from the bottom up.
  slots.makePictureLayer = [&] { return std::make_unique<NamedLayer>("pic" + std::to_string(made++), log); };
  slots.effect = &effect;
  slots.messageWindow = &mes;
  slots.choice = &choice;
  slots.backlog = &backlog;
  slots.screens[0] = &scn0;
  slots.screens[1] = &scn1;
  slots.screens[2] = &scn2;
  slots.systemDialog = &sys;
  slots.debug = &debug;

  LayerStack s;
  s.Build(2, true, slots);
  std::vector<std::string> names;
  // The static cast holds because every slot is filled and the factory makes this type too. The
  // names are copied now because the stack is empty after TearDown.
  for (int32_t i = 0; i < s.Count(); ++i) names.push_back(static_cast<NamedLayer*>(s.At(i))->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"base", "movie", "pic0", "pic1", "effect", "mes", "choice",
                                             "backlog", "scn0", "scn1", "scn2", "sys", "debug"}));

  s.CreateAll();
  s.TearDown();  // Destroy is Reset for these
  std::vector<std::string> want;
  for (const auto& n : names) want.push_back("create " + n);
  for (const auto& n : names) want.push_back("reset " + n);
  EXPECT_EQ(log, want);

  // Forgotten: a second tear-down reaches no layer.
  log.clear();
  s.TearDown();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(s.Built());
  EXPECT_EQ(s.Count(), 0);
}

TEST(LayerStack, EmptySlotsHoldBaseLayers) {
  std::vector<std::string> log;
  NamedLayer choice("choice", log);
  LayerSlots slots;
  slots.choice = &choice;
  LayerStack s;
  s.Build(7, false, slots);
  EXPECT_EQ(s.At(s.ChoiceIndex()), &choice);
  for (int32_t i = 0; i < s.Count(); ++i)
    if (i != s.ChoiceIndex()) {
      // The cast also gives null for an empty place; CountsAndIndexes is what rules that out.
      EXPECT_EQ(dynamic_cast<NamedLayer*>(s.At(i)), nullptr) << i;
    }
}

TEST(BaseLayer, DrawsNothingTakesNothingAndSavesAnEmptyBlock) {
  CLayer l;
  EXPECT_TRUE(l.Create());
  EXPECT_EQ(l.Input(16, false), kInputPassed);
  EXPECT_FALSE(l.NeedsRedraw());
  EXPECT_TRUE(l.IsSeeThrough());
  // The block is a length word of 0 with nothing after it. The word does not count itself, so the
  // size is 4 while the stored value is 0.
  EXPECT_EQ(l.GetStateSize(), 4u);
  ByteWriter w;
  EXPECT_EQ(l.SaveState(w), 4u);
  EXPECT_EQ(w.Data(), (std::vector<uint8_t>{0, 0, 0, 0}));
  ByteReader r(w.Data().data(), w.Size());
  l.LoadState(r);
  EXPECT_TRUE(r.Ok());
}

}  // namespace
}  // namespace tovrik
