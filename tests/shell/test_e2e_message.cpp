// The sample story's message window, choice and backlog on the real
// executable, driven by keys, the wheel and a click, with screenshots at
// each step: the named line typed in the window, the two ways to choose,
// the chosen way's line, the backlog of all three lines, and the title.
#include <gtest/gtest.h>

#include <string>

#include "shell/e2e/sample_story.h"
#include "shell/e2e/sample_title.h"
#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {
namespace {

// log.scn's dark background.
constexpr uint32_t kLogBack = 0x102028;

class EndToEndMessage : public SampleInStory {
 protected:
  void SetUp() override {
    StartAtTitle(TOVRIK_SAMPLE_GAME);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(ClickAt(*p, w, kTitleStartX, kTitleStartY)) << "xdotool is needed";
  }
  bool NameShown() const { return Lettering(*shot, 60, 506, 560, 552) > 40; }
  bool LogShown() const { return NearColour(shot->At(20, 10), kLogBack, 24); }
  // select2.scn: two plates of 640 x 56 at y 280 and 352, the second
  // (unfocused) dark, and the choices' texts in white on them.
  bool ChoicesShown() const {
    const uint32_t plate = shot->At(400, 380);
    return (plate >> 16 & 0xFF) < 0x70 && (plate >> 8 & 0xFF) < 0x70 && (plate & 0xFF) < 0x80 &&
           Lettering(*shot, 320, 280, 960, 408) > 100;
  }
  void Wheel(const char* button) { p->Xdotool({"click", "--window", std::to_string(w), button, "sleep", "0.3"}); }
  // Return until f holds, looking for it a while after each press so that
  // no press goes past what is looked for (the choices take a Return; on a
  // loaded machine they can take more than a second to show).
  template <typename F>
  bool ReturnUntil(F f) {
    for (int i = 0; i < 20 && p->Running(); ++i) {
      if (WaitUntil([&] { return (Capture() && f()) || !p->Running(); }, 3000)) return p->Running();
      Key("Return");
    }
    return false;
  }
};

TEST_F(EndToEndMessage, TheStoryTypesItsLinesOffersAChoiceAndShowsTheBacklog) {
  // The narrator's line, typed under his name, centred in the name area.
  ASSERT_TRUE(WaitFor([&] { return WindowShown() && NameShown(); })) << p->StdErr();
  EXPECT_EQ(Lettering(*shot, 60, 506, 200, 552), 0u);
  ASSERT_TRUE(WaitFor([&] { return Lettering(*shot, 60, 552, 1100, 696) > 400; }));
  // The log button.
  EXPECT_GT(Lettering(*shot, 1110, 650, 1230, 690), 20u);

  // Return advances to the girl's line, then to the choices.
  ASSERT_TRUE(ReturnUntil([&] { return ChoicesShown(); })) << p->StdErr();
  EXPECT_TRUE(WindowShown());
  EXPECT_GT(Lettering(*shot, 320, 280, 960, 336), 50u);  // both choices' texts
  EXPECT_GT(Lettering(*shot, 320, 352, 960, 408), 50u);

  // Return takes the focused first way; its line follows, then the backlog.
  ASSERT_TRUE(ReturnUntil([&] { return LogShown(); })) << p->StdErr();
  ASSERT_TRUE(WaitFor([&] { return Lettering(*shot, 80, 176, 1200, 644) > 1200; }));
  EXPECT_EQ(Lettering(*shot, 80, 20, 1200, 160), 0u);  // three lines in four rows: the top one empty

  // The wheel towards the player closes it; the title comes back.
  Wheel("5");
  ASSERT_TRUE(WaitFor([&] { return ShowsSampleTitle(shot); })) << p->StdErr();
  ASSERT_TRUE(QuitSampleGame(display, *p, w, kStartMs));
  ASSERT_NO_FATAL_FAILURE(EndsCleanly());
}

// The wheel turned away from the player and the ログ button open the
// backlog over the story, which goes on once it is closed.
TEST_F(EndToEndMessage, TheWheelAndTheLogButtonOpenTheBacklog) {
  ASSERT_TRUE(WaitFor([&] { return WindowShown() && Lettering(*shot, 60, 552, 1100, 696) > 400; })) << p->StdErr();
  Wheel("4");
  ASSERT_TRUE(WaitFor([&] { return LogShown(); })) << p->StdErr();
  Wheel("5");
  ASSERT_TRUE(WaitFor([&] { return WindowShown() && !LogShown(); })) << p->StdErr();

  ASSERT_TRUE(ClickAt(*p, w, 1170, 670));
  ASSERT_TRUE(WaitFor([&] { return LogShown(); })) << p->StdErr();
  Key("Escape");
  ASSERT_TRUE(WaitFor([&] { return WindowShown() && !LogShown(); })) << p->StdErr();

  ASSERT_TRUE(FinishSampleStory(display, *p, w, kStartMs)) << p->StdErr();
}

}  // namespace
}  // namespace tovrik::test
