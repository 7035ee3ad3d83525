// A game folder with the variables, the layer stack (a real base picture
// layer and effect layer, payload layers elsewhere) and the save system
// set up for the save tests; the cipher with the tests' own keyword and IV.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/secrets.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "render/effect_layer.h"
#include "render/game_layer.h"
#include "render/layer.h"
#include "save/save_format.h"
#include "save/save_load.h"
#include "script/named_variables.h"
#include "script/read_marks.h"
#include "script/save_jobs.h"
#include "script/scenario_vm.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "script/opcodes.h"
#include "support/adb_builder.h"
#include "support/temp_dir.h"

namespace tovrik::test {

using tovrik::test::AdbBuilder;

inline constexpr uint8_t kSaveTestIV[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 22, 33, 44, 55, 66};
inline constexpr char kSaveTestKeyword[] = "tests-own-keyword";

// A layer whose state is a payload the test sets; it counts resets.
class PayloadLayer : public CLayer {
 public:
  void Reset() override {
    ++resets;
    payload.clear();
  }
  uint32_t GetStateSize() override { return uint32_t(4 + payload.size()); }
  uint32_t SaveState(ByteWriter& out) override {
    out.U32(uint32_t(payload.size()));
    out.Bytes(payload.data(), payload.size());
    return uint32_t(4 + payload.size());
  }
  void LoadState(ByteReader& in) override {
    const uint32_t n = in.U32();
    payload.resize(n);
    if (n) in.Bytes(payload.data(), n);
  }
  // A payload that starts with 0xEE is taken as broken.
  bool CheckState(const uint8_t* data, size_t size) const override {
    return CLayer::CheckState(data, size) && !(size > 4 && data[4] == 0xEE);
  }
  std::vector<uint8_t> payload;
  int resets = 0;
};

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSystemVariables();
    InitScenarioVariables();
    ClearReadMarks();
    g_ScenarioVM.Reset();
    g_SystemSetting = CSystemSetting();
    g_SystemSetting.saveKeyword = kSaveTestKeyword;
    g_SystemSetting.saveKeywordLength = int32_t(sizeof kSaveTestKeyword - 1);
    g_SystemSetting.thumbnailWidth = 4;
    g_SystemSetting.thumbnailHeight = 3;
    SetCipherIVForTesting(kSaveTestIV);
    BuildLayers(2, true);
    ASSERT_EQ(g_SaveLoad.Init(), 0u);
  }
  void TearDown() override {
    g_SaveLoad.Release();
    g_Layers.TearDown();
    for (int g = 0; g < kGalleryCount; ++g) SetGalleryBitsSource(g, nullptr);
    SetSlotTextHook(nullptr);
    SetCipherIVForTesting(nullptr);
    g_ScenarioVM.Reset();
    ClearReadMarks();
    FreeScenarioVariables();
    FreeSystemVariables();
  }

  // n payload picture layers; the message window and choice slots filled
  // (with the payload layers) when asked.
  void BuildLayers(int32_t n, bool windowAndChoice) {
    BuildLayers(n, windowAndChoice ? &window : nullptr, windowAndChoice ? &choice : nullptr);
  }
  void BuildLayers(int32_t n, CLayer* messageWindow, CLayer* choices) {
    pictures.clear();
    LayerSlots slots;
    slots.basePicture = &base;
    slots.effect = &g_EffectLayer;
    slots.messageWindow = messageWindow;
    slots.choice = choices;
    slots.makePictureLayer = [this]() -> std::unique_ptr<CLayer> {
      auto p = std::make_unique<PayloadLayer>();
      pictures.push_back(p.get());
      return p;
    };
    g_Layers.Build(n, false, slots);
  }

  // The body of a quick save made now, plain: what every owner writes.
  static std::vector<uint8_t> Body() {
    std::vector<uint8_t> file = BuildGameSave(nullptr, g_SaveLoad.SaveTitle(), SaveKey());
    return std::vector<uint8_t>(file.begin() + long(kSaveHeaderBytes), file.end());
  }
  std::vector<uint8_t> ReadSave(const std::string& name) const {
    std::vector<uint8_t> b;
    EXPECT_EQ(g_SaveLoad.Folder().ReadWhole(name, b), 0) << name;
    return b;
  }
  void WriteSave(const std::string& name, const std::vector<uint8_t>& b) const {
    ASSERT_TRUE(g_SaveLoad.Folder().Write(name, b.data(), b.size()));
  }
  // A running script, so the machine hands out wait keys.
  void StartIdleScript() {
    AdbBuilder b;
    b.Command(op::kValClear);
    dir.Write("adv/idle.adb", b.Build());
    ASSERT_TRUE(g_ScenarioVM.GotoScenarioFile(true, CFileID(u"adv", u"idle.adb"), gotomode::kJump, std::nullopt));
  }
  // Waits until no job runs and the last job's thread has returned.
  static void WaitForJob() {
    while (g_SaveJob.Running() || g_SaveLoad.JobThreadRunning()) SleepMs(1);
  }

  TempDir dir;
  ScopedGameFolder folder{dir.path()};
  CGameLayer base;
  PayloadLayer window, choice;
  std::vector<PayloadLayer*> pictures;
};

}  // namespace tovrik::test
