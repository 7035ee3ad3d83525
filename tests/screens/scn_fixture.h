// A screen layer on a 1280 x 720 game folder of hand-made layouts and
// pictures, with its own script machine (a script of plain commands the
// layer's decisions move through), input state, recording fonts and system
// sounds. Frames are fed as the input poll would: cursor in pixels, the
// buttons held, their edges computed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "render/texture_cache.h"
#include "screens/scn_layer.h"
#include "screens/text_box_fixture.h"
#include "script/named_variables.h"
#include "script/opcodes.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "support/adb_builder.h"
#include "support/box_capture.h"
#include "support/input_feed.h"
#include "support/png_writer.h"
#include "support/scn_builder.h"
#include "support/temp_dir.h"

namespace tovrik::test {

inline std::vector<int32_t>& PlayedSounds() {
  static std::vector<int32_t> played;
  return played;
}
inline void RecordSound(int32_t slot) { PlayedSounds().push_back(slot); }

// Records the activations its controls report.
class RecordingLayer : public CSCNLayer {
 public:
  using CSCNLayer::CSCNLayer;
  void OnControlActivated(CControl* c) override {
    activated.push_back(c ? c->Name() : u"");
    CSCNLayer::OnControlActivated(c);
  }
  std::vector<std::u16string> activated;
};

// A 1280 x 720 game folder with the settings, variables and texture cache
// that layouts need, and the system sounds recorded.
class ScnFolderTest : public ::testing::Test {
 protected:
  static constexpr int32_t kW = 1280, kH = 720;

  void SetUp() override {
    g_GraphicsDevice.Configure(kW, kH, u"test");
    g_SystemSetting = CSystemSetting();
    g_SystemSetting.screenWidth = kW;
    g_SystemSetting.screenHeight = kH;
    g_SystemSetting.fontSizes = {16, 20, 24, 32, 40, 12, 40, 20};
    g_SystemSetting.lineSpacings = {18, 24, 28, 36, 44, 14, 44, 0};
    InitSystemVariables();
    InitScenarioVariables();
    CreateTextureCache();
    PlayedSounds().clear();
    SetSystemSoundHook(RecordSound);
  }
  void TearDown() override {
    SetSystemSoundHook(nullptr);
    DestroyTextureCache();
    FreeScenarioVariables();
    FreeSystemVariables();
    g_SystemSetting = CSystemSetting();
  }

  // A picture of one colour (or a function of the pixel).
  void Png(const std::string& rel, int32_t w, int32_t h, uint32_t argb) {
    Png(rel, w, h, [argb](int32_t, int32_t) { return argb; });
  }
  void Png(const std::string& rel, int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& f) {
    dir.Write(rel, EncodePng(MakeTrueColorPng(w, h, true, f)));
  }
  // system/<name>.scn.
  void WriteLayout(const ScnBuilder& b, const std::string& name) {
    dir.Write("system/" + name + ".scn", b.Build());
  }
  static CFileID LayoutId(const std::string& name) {
    std::u16string n(name.begin(), name.end());
    return CFileID(u"system", n + u".scn");
  }

  TempDir dir;
  ScopedGameFolder folder{dir.path()};
  BoxCapture boxes;
};

// A screen layer of its own on the folder.
class ScnTest : public ScnFolderTest {
 protected:
  static constexpr uint32_t kCommands = 40;

  void SetUp() override {
    ScnFolderTest::SetUp();
    input.Reset();
  }
  void TearDown() override {
    layer.Reset();
    vm.Stop();
    vm.Reset();
    ScnFolderTest::TearDown();
  }

  int32_t Load(const ScnBuilder& b, const std::string& name = "menu") {
    WriteLayout(b, name);
    return layer.LoadLayout(LayoutId(name));
  }

  // The machine runs a script of plain commands and blocks with a key, as a
  // screen command leaves it.
  uint32_t WaitingScript() {
    AdbBuilder b;
    for (uint32_t i = 0; i < kCommands; ++i) b.Command(op::kValClear);
    dir.Write("adv/plain.adb", b.Build());
    EXPECT_TRUE(vm.GotoScenarioFile(true, CFileID(u"adv", u"plain.adb"), gotomode::kJump, std::nullopt));
    return vm.BeginWait();
  }

  void Poll(float x, float y, const std::vector<int>& down = {}) { FeedPoll(input, x, y, down, kH); }
  // A game-thread frame: the poll, the layer's input pass and update.
  int Frame(float x, float y, const std::vector<int>& down = {}, uint32_t ms = 16) {
    Poll(x, y, down);
    const int r = layer.Input(ms, false);
    layer.Update(ms, false);
    return r;
  }

  template <typename T>
  T& Control(std::u16string_view name) {
    const int32_t i = layer.FindControl(name);
    EXPECT_GE(i, 0) << "no control of that name";
    return *static_cast<T*>(layer.ControlAt(std::max(i, 0)));
  }

  CScenarioVM vm;
  InputState input;
  RecordingFonts fonts;
  RecordingLayer layer{{vm, input, fonts, g_GraphicsDevice}};
};

}  // namespace tovrik::test
