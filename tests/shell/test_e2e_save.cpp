// The sample game's save and load screens and quick save on the real
// executable: the story saved into the first slot from the window's セーブ
// (the slot then shows its date and a thumbnail of the game), played on,
// and loaded again from ロード shows what it showed before the save; after
// a restart the save hot key's screen still shows the slot. Qセーブ then
// the quick-load hot key brings the saved line back too.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "shell/e2e/sample_title.h"
#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {
namespace {

// window.scn: the panel, the text area and the buttons along its top.
constexpr uint32_t kPanel = 0x101830;
constexpr int kSaveX = 815, kLoadX = 935, kQuickSaveX = 1055, kWindowButtonY = 526;
// slots.scn and its pictures (sample/tools/draw_window.cpp): the background
// and the heading's band, the first slot with its date and thumbnail, 戻る.
constexpr uint32_t kSlotsBack = 0x14203A, kSlotsBand = 0x22335A;
constexpr int kSlot0X = 330, kSlot0Y = 190;
constexpr int kThumbX = 46, kThumbY = 150;  // 192 x 108, the screen scaled by 0.15
constexpr int kBackX = 1170, kBackY = 688;

size_t Lettering(const Screenshot& s, int x0, int y0, int x1, int y1) {
  size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += NearColour(s.At(x, y), 0xFFFFFF, 40);
  return n;
}

// Two shots of the story that show the same: the text area's lettering in
// the same places (a line restored from a save is drawn in the read
// colour), everything else in the same colours; the girl's eyes blink and
// are left out.
bool SameScene(const Screenshot& a, const Screenshot& b) {
  if (a.width != b.width || a.height != b.height) return false;
  size_t differ = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (x >= 430 && x < 530 && y >= 205 && y < 265) continue;
      const uint32_t p = a.At(x, y), q = b.At(x, y);
      const bool text = x >= 60 && x < 1100 && y >= 552 && y < 696;
      differ += text ? NearColour(p, kPanel, 40) != NearColour(q, kPanel, 40) : !NearColour(p, q, 8);
    }
  return differ < 200;
}

class EndToEndSave : public SampleAtTitle {
 protected:
  void SetUp() override {
    StartAtTitle(TOVRIK_SAMPLE_GAME);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StartStory());
  }
  // スタート, then the narrator's line typed out in the window, with the
  // pointer off every button.
  void StartStory() {
    ASSERT_TRUE(ClickAt(*p, w, kTitleStartX, kTitleStartY)) << "xdotool is needed";
    AwayFromButtons();
    ASSERT_TRUE(WaitFor([&] { return LineShown(); })) << p->StdErr();
    ASSERT_TRUE(WaitStill()) << p->StdErr();
  }
  template <typename F>
  bool WaitFor(F f) {
    return WaitUntil([&] { return (Capture() && f()) || !p->Running(); }, kStartMs) && p->Running();
  }
  // Until two shots a moment apart show the same (the typing has ended).
  bool WaitStill() {
    return WaitFor([&] {
      const Screenshot first = *shot;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return Capture() && SameScene(first, *shot);
    });
  }
  // Once the screen stands still, with the pointer off the buttons (a
  // focused button pulses), a click: a screen that fades takes no clicks.
  bool ClickWhenStill(int x, int y) {
    AwayFromButtons();
    return WaitStill() && ClickAt(*p, w, x, y);
  }
  // A while after a click, so that the frame that sees the button released
  // still finds the pointer on it.
  void AwayFromButtons() {
    p->Xdotool({"sleep", "0.5", "mousemove", "--window", std::to_string(w), "640", "100"});
  }
  void Key(const char* key) {
    p->Xdotool({"keydown", "--window", std::to_string(w), key, "sleep", "0.2", "keyup", "--window",
                std::to_string(w), key, "sleep", "0.2"});
  }
  bool WindowShown() const { return NearColour(shot->At(900, 600), kPanel, 8); }
  // A speaker's name and a line in the window, in either colour.
  bool LineShown() const {
    size_t ink = 0;
    for (int y = 552; y < 696; ++y)
      for (int x = 60; x < 1100; ++x) ink += !NearColour(shot->At(x, y), kPanel, 40);
    return WindowShown() && Lettering(*shot, 60, 506, 560, 552) > 40 && ink > 400;
  }
  bool SlotsShown() const {
    return NearColour(shot->At(10, 400), kSlotsBack, 8) && NearColour(shot->At(10, 50), kSlotsBand, 8) &&
           Lettering(*shot, 340, 20, 940, 84) > 100;  // the heading
  }
  // The first slot's date in white above its texts.
  bool FirstSlotDated() const { return Lettering(*shot, 90, 110, 450, 142) > 100; }
  // The first slot's thumbnail shows the story's shot: the wall, the sky in
  // the room's window and the message window's panel where the scaled shot
  // has them.
  bool ThumbnailShows(const Screenshot& story) const {
    for (auto [x, y] : {std::pair{900, 120}, std::pair{900, 600}, std::pair{200, 300}})
      if (!NearColour(shot->At(kThumbX + x * 3 / 20, kThumbY + y * 3 / 20), story.At(x, y), 24)) return false;
    return true;
  }
  bool AskShown() const { return Lettering(*shot, 420, 260, 860, 340) > 200; }
  // The story finished by keys (it goes on from where it was loaded), then
  // the game ended from the title.
  void FinishAndQuit() {
    ASSERT_TRUE(FinishSampleStory(display, *p, w, kStartMs)) << p->StdErr();
    ASSERT_TRUE(QuitSampleGame(display, *p, w, kStartMs));
    ASSERT_NO_FATAL_FAILURE(EndsCleanly());
  }
  void EndsCleanly() {
    ASSERT_TRUE(p->WaitExit(kStartMs)) << p->StdErr();
    EXPECT_EQ(p->ExitStatus(), 0) << p->StdErr();
    EXPECT_EQ(p->StdErr().find("ErrorCode"), std::string::npos) << p->StdErr();
  }
};

TEST_F(EndToEndSave, ASavedSlotLoadsBackAndIsThereAfterARestart) {
  const Screenshot before = *shot;

  // セーブ: six empty slots; the first one saves at once.
  ASSERT_TRUE(ClickAt(*p, w, kSaveX, kWindowButtonY));
  ASSERT_TRUE(WaitFor([&] { return SlotsShown(); })) << p->StdErr();
  ASSERT_TRUE(ClickWhenStill(kSlot0X, kSlot0Y));
  EXPECT_FALSE(FirstSlotDated());  // in the shot before the click
  ASSERT_TRUE(WaitFor([&] { return FirstSlotDated(); })) << p->StdErr();
  EXPECT_TRUE(ThumbnailShows(before));
  ASSERT_TRUE(ClickWhenStill(kBackX, kBackY));
  AwayFromButtons();
  ASSERT_TRUE(WaitFor([&] { return LineShown(); })) << p->StdErr();
  ASSERT_TRUE(WaitStill());

  // The girl's line, then ロード, the first slot and はい: the narrator's
  // line as it was saved.
  Key("Return");
  ASSERT_TRUE(WaitFor([&] { return LineShown() && !SameScene(before, *shot); })) << p->StdErr();
  ASSERT_TRUE(WaitStill());
  ASSERT_TRUE(ClickAt(*p, w, kLoadX, kWindowButtonY));
  ASSERT_TRUE(WaitFor([&] { return SlotsShown() && FirstSlotDated(); })) << p->StdErr();
  ASSERT_TRUE(ClickWhenStill(kSlot0X, kSlot0Y));
  ASSERT_TRUE(WaitFor([&] { return AskShown(); })) << p->StdErr();
  ASSERT_TRUE(ClickWhenStill(kAskYesX, kAskYesY));
  AwayFromButtons();
  ASSERT_TRUE(WaitFor([&] { return LineShown(); })) << p->StdErr();
  ASSERT_TRUE(WaitStill());
  EXPECT_TRUE(SameScene(before, *shot));
  ASSERT_NO_FATAL_FAILURE(FinishAndQuit());

  // Started again: the save hot key's screen shows the slot.
  ASSERT_NO_FATAL_FAILURE(LaunchAtTitle());
  ASSERT_NO_FATAL_FAILURE(StartStory());
  Key("s");
  ASSERT_TRUE(WaitFor([&] { return SlotsShown() && FirstSlotDated(); })) << p->StdErr();
  EXPECT_TRUE(ThumbnailShows(before));
  ASSERT_TRUE(WaitStill());
  Key("Escape");
  ASSERT_TRUE(WaitFor([&] { return LineShown(); })) << p->StdErr();
  ASSERT_TRUE(p->RequestClose());
  ASSERT_NO_FATAL_FAILURE(EndsCleanly());
}

TEST_F(EndToEndSave, QuickSaveThenQuickLoadBringsTheLineBack) {
  const Screenshot before = *shot;
  ASSERT_TRUE(ClickAt(*p, w, kQuickSaveX, kWindowButtonY));
  AwayFromButtons();
  const std::filesystem::path quick = std::filesystem::path(game.Path()) / "save" / "qsave.dat";
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(quick) || !p->Running(); }, kStartMs))
      << p->StdErr();

  Key("Return");
  ASSERT_TRUE(WaitFor([&] { return LineShown() && !SameScene(before, *shot); })) << p->StdErr();
  Key("F9");
  ASSERT_TRUE(WaitFor([&] { return SameScene(before, *shot); })) << p->StdErr();
  ASSERT_NO_FATAL_FAILURE(FinishAndQuit());
}

}  // namespace
}  // namespace tovrik::test
