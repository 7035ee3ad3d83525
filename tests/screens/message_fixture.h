// The message window, the backlog screen and the choices on a 1280 x 720
// game folder with hand-made layouts, their own script machine, input state
// and recording fonts, and a voice port that records what it is asked.
// Frames run as the game thread runs them: poll, input, update, redraw test.
#pragma once

#include <string>
#include <vector>

#include "platform/bytes.h"
#include "screens/mes_log.h"
#include "screens/mes_wnd_layer.h"
#include "screens/scn_fixture.h"
#include "screens/select_layer.h"

namespace tovrik::test {

class FakeVoice : public IVoicePort {
 public:
  int32_t VoiceState() override { return state; }
  void FadeOutVoice(int32_t ms) override { fades.push_back(ms); }
  void ReplayVoice(const CFileID& file) override { replayed.push_back(file.Path()); }
  int32_t state = 0;
  std::vector<int32_t> fades;
  std::vector<std::u16string> replayed;
};

// The layer's save block, checked against the size it announces.
inline std::vector<uint8_t> Save(CLayer& l) {
  ByteWriter out;
  const uint32_t size = l.GetStateSize();
  EXPECT_EQ(l.SaveState(out), size);
  EXPECT_EQ(out.Size(), size);
  return out.Data();
}

class MessageTest : public ScnFolderTest {
 protected:
  static constexpr uint32_t kCommands = 40;

  void SetUp() override {
    ScnFolderTest::SetUp();
    input.Reset();
    g_SystemVariables[sysvar::ShortCutKey] = 1;
    g_SystemVariables[sysvar::FadeTime3] = 0;
    SetVoicePort(&voice);
    store.Init(100);
    Png("system/window/back.png", 1200, 200, 0xFF204060);
    WriteLayout(ScnBuilder()
                    .Control({.name = "名前", .pos = {{60, 506, 560, 552}}})
                    .Control({.name = "テキスト", .pos = {{60, 552, 1100, 696}}})
                    .Control({.name = "ウィンドウ背景", .pos = {{40, 500, 1240, 700}}, .image = "back.png"}),
                "window/window");
  }
  void TearDown() override {
    wnd.Reset();
    log.Reset();
    choices.Reset();
    SetVoicePort(nullptr);
    store.Free();
    vm.Stop();
    vm.Reset();
    ScnFolderTest::TearDown();
  }

  // The machine runs a script of plain commands and blocks with a key.
  uint32_t Wait() {
    if (!scriptLoaded) {
      AdbBuilder b;
      for (uint32_t i = 0; i < kCommands; ++i) b.Command(op::kValClear);
      dir.Write("adv/plain.adb", b.Build());
      EXPECT_TRUE(vm.GotoScenarioFile(true, CFileID(u"adv", u"plain.adb"), gotomode::kJump, std::nullopt));
      scriptLoaded = true;
    }
    return vm.BeginWait();
  }
  bool Ended(uint32_t key) const { return vm.CurrentWaitKey() != key || !vm.IsWaiting(); }

  // The window shown at once with a name.
  void Open(const std::u16string& name = u"太郎") {
    ASSERT_EQ(wnd.SetWindow(0, true, false, &name, 0xFFFF, 0, nullptr, nullptr, 0), 0);
  }
  // One game-thread frame.
  int Frame(const std::vector<int>& down = {}, uint32_t ms = 16, float x = 640, float y = 300) {
    FeedPoll(input, x, y, down, kH);
    int r = kInputPassed;
    for (CLayer* l : {static_cast<CLayer*>(&log), static_cast<CLayer*>(&choices), static_cast<CLayer*>(&wnd)}) {
      if (r != kInputPassed) break;
      r = l->Input(ms, false);
    }
    for (CLayer* l : {static_cast<CLayer*>(&wnd), static_cast<CLayer*>(&choices), static_cast<CLayer*>(&log)})
      l->Update(ms, false);
    wnd.NeedsRedraw();
    input.wheel = 0;
    return r;
  }
  // Frames until f holds (at most n); the number of frames run.
  template <typename F>
  int FramesUntil(F f, int n = 400, uint32_t ms = 16) {
    for (int i = 1; i <= n; ++i) {
      Frame({}, ms);
      if (f()) return i;
    }
    return -1;
  }
  void Text(const std::u16string& text, uint32_t key, int32_t readMode = 0) {
    ASSERT_TRUE(wnd.SetText(readMode, key, text, vm.Depth()));
  }
  // Characters the fonts were asked to draw, in order.
  std::u16string Drawn() const {
    std::u16string s;
    for (const DrawnGlyph& g : fonts.drawn) s += g.c;
    return s;
  }

  CScenarioVM vm;
  InputState input;
  RecordingFonts fonts;
  FakeVoice voice;
  MesLogStore store;
  CMesLogLayer log{{vm, input, fonts, g_GraphicsDevice}, store};
  CSelectLayer choices{{vm, input, fonts, g_GraphicsDevice}};
  CMesWndLayer wnd{{vm, input, fonts, g_GraphicsDevice}, &log, &choices};
  bool scriptLoaded = false;
};

}  // namespace tovrik::test
