// The sample game's menu on the real executable: a right click in the story
// shows it over the story; 戻る and another right click take it away and
// leave the story as it was; its セーブ opens the save screen, which saves
// into an empty slot and goes back to the story, and the story plays on to
// the title.
#include <gtest/gtest.h>

#include <string>

#include "shell/e2e/sample_story.h"
#include "shell/e2e/sample_title.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {
namespace {

// menu.scn: the frame with its heading, the buttons セーブ and 戻る.
constexpr int kMenuSaveX = 640, kMenuSaveY = 236, kMenuBackX = 640, kMenuBackY = 506;

class EndToEndMenu : public SampleInStory {
 protected:
  void SetUp() override { StartInStory(TOVRIK_SAMPLE_GAME); }
  // A right click where the menu has no button.
  void RightClick() {
    AwayFromButtons();
    p->Xdotool({"mousedown", "--window", std::to_string(w), "3", "sleep", "0.3", "mouseup", "--window",
                std::to_string(w), "3", "sleep", "0.2"});
  }
  // The frame's dark blue beside the buttons and its heading in white.
  bool MenuShown() const {
    return NearColour(shot->At(460, 300), kWindowPanel, 24) && NearColour(shot->At(820, 400), kWindowPanel, 24) &&
           Lettering(*shot, 540, 140, 740, 190) > 100;
  }
};

TEST_F(EndToEndMenu, OpensOverTheStoryGoesBackAndOpensTheSaveScreen) {
  const Screenshot story = *shot;
  ASSERT_FALSE(MenuShown());

  RightClick();
  ASSERT_TRUE(WaitFor([&] { return MenuShown(); })) << p->StdErr();
  ASSERT_TRUE(ClickWhenStill(kMenuBackX, kMenuBackY));
  AwayFromButtons();
  ASSERT_TRUE(WaitFor([&] { return SameScene(story, *shot); })) << p->StdErr();

  // A right click on the menu closes it too.
  RightClick();
  ASSERT_TRUE(WaitFor([&] { return MenuShown(); })) << p->StdErr();
  ASSERT_TRUE(WaitStill());
  RightClick();
  ASSERT_TRUE(WaitFor([&] { return SameScene(story, *shot); })) << p->StdErr();

  // セーブ: the save screen, where an empty slot saves at once; its 戻る
  // goes back to the story.
  RightClick();
  ASSERT_TRUE(WaitFor([&] { return MenuShown(); })) << p->StdErr();
  ASSERT_TRUE(ClickWhenStill(kMenuSaveX, kMenuSaveY));
  ASSERT_TRUE(WaitFor([&] { return SlotsShown(); })) << p->StdErr();
  ASSERT_TRUE(ClickWhenStill(kSlot0X, kSlot0Y));
  ASSERT_TRUE(WaitFor([&] { return FirstSlotDated(); })) << p->StdErr();
  ASSERT_TRUE(ClickWhenStill(kSlotsBackX, kSlotsBackY));
  AwayFromButtons();
  ASSERT_TRUE(WaitFor([&] { return SameScene(story, *shot); })) << p->StdErr();

  ASSERT_NO_FATAL_FAILURE(FinishAndQuit());
}

}  // namespace
}  // namespace tovrik::test
