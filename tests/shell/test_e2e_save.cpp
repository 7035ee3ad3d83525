// The sample game's save and load screens and quick save on the real
// executable: the story saved into the first slot from the window's セーブ
// (the slot then shows its date and a thumbnail of the game), played on,
// and loaded again from ロード shows what it showed before the save; after
// a restart the save hot key's screen still shows the slot. Qセーブ then
// the quick-load hot key brings the saved line back too.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "shell/e2e/sample_story.h"
#include "shell/e2e/sample_title.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {
namespace {

// window.scn: the buttons along the panel's top.
constexpr int kSaveX = 815, kLoadX = 935, kQuickSaveX = 1055, kWindowButtonY = 526;
// slots.scn: the first slot's thumbnail.
constexpr int kThumbX = 46, kThumbY = 150;  // 192 x 108, the screen scaled by 0.15

class EndToEndSave : public SampleInStory {
 protected:
  void SetUp() override { StartInStory(TOVRIK_SAMPLE_GAME); }
  // The first slot's thumbnail shows the story's shot: the wall, the sky in
  // the room's window and the message window's panel where the scaled shot
  // has them.
  bool ThumbnailShows(const Screenshot& story) const {
    for (auto [x, y] : {std::pair{900, 120}, std::pair{900, 600}, std::pair{200, 300}})
      if (!NearColour(shot->At(kThumbX + x * 3 / 20, kThumbY + y * 3 / 20), story.At(x, y), 24)) return false;
    return true;
  }
  bool AskShown() const { return Lettering(*shot, 420, 260, 860, 340) > 200; }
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
  ASSERT_TRUE(ClickWhenStill(kSlotsBackX, kSlotsBackY));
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
