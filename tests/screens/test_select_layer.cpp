// The choices: the built-in screen and a layout file, the colour of a
// choice taken before, the decision, the end of skip modes, hiding with the
// window, and the save block.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "screens/display_controls.h"
#include "screens/message_fixture.h"
#include "script/read_marks.h"

namespace tovrik::test {
namespace {

// Fixture that shows choices on the script machine of MessageTest. Show() opens a screen and
// returns the key of the wait it began. A test that shows choices again resets the layer first,
// and ends the old wait with EndWait where it needs a fresh one.
class Choices : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    skey[0] = 7;
    // White and opaque red differ, so the colour handed to the fonts tells which of the two styles
    // was picked.
    g_SystemSetting.textStyles[textstyle::kChoice].color = 0xFFFFFFFF;
    g_SystemSetting.textStyles[textstyle::kChosenChoice].color = 0xFFFF0000;
  }
  void TearDown() override {
    MessageTest::TearDown();
    // The read marks are reached through free functions, not through the fixture's layer, so a
    // choice marked here would still count in the next test.
    ClearReadMarks();
  }
  // Opens the choices in the order the layer needs: the count and group first, then each text with
  // its target, then the wait. Three texts get the targets 10, 11 and 12. One frame has to be
  // enough to reach kWaiting, so the tests that set FadeTime3 step the frames themselves.
  uint32_t Show(const std::vector<std::u16string>& texts, int32_t group = 0) {
    const uint32_t key = Wait();
    choices.BeginChoices(int32_t(texts.size()), group, skey);
    for (size_t i = 0; i < texts.size(); ++i) choices.AddChoice(texts[i], uint32_t(10 + i));
    EXPECT_TRUE(choices.WaitForChoice(key, vm.Depth()));
    Frame();
    EXPECT_EQ(choices.State(), scnstate::kWaiting);
    return key;
  }
  // The colour the fonts drew the text with.
  uint32_t ColourOf(char16_t c) const {
    for (const DrawnGlyph& g : fonts.drawn)
      if (g.c == c) return g.colour;
    // Zero is neither of the two style colours, so a character that was not drawn fails the
    // comparison.
    return 0;
  }
  ScriptKey skey{};
};

TEST_F(Choices, TheBuiltInScreen) {
  Show({u"あ", u"い", u"う"});
  // Each choice takes two controls, its text at 2 * i and its button at 2 * i + 1, so three
  // choices make six.
  ASSERT_EQ(choices.ControlCount(), 6);
  const float H = kH;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    CControl* text = choices.ControlAt(2 * i);
    CControl* button = choices.ControlAt(2 * i + 1);
    EXPECT_EQ(text->Name(), u"STR");
    EXPECT_EQ(button->Name(), u"WINDO" + std::u16string(1, char16_t(u'0' + i)));
    // 768 x 28 rows at x 256, tops 315, 345, 375.
    const float top = float(315 + 30 * i);
    // Both axes are divided by kH, x too. For i = 1 the button covers y 345 up to 373: 372.5 hits
    // and 373.5 misses, which leaves a gap of two before the next top at 375.
    EXPECT_TRUE(button->HitTest(256 / H, top / H));
    EXPECT_TRUE(button->HitTest(1023.5f / H, (top + 27.5f) / H));
    EXPECT_FALSE(button->HitTest(255.5f / H, top / H));
    EXPECT_FALSE(button->HitTest(1024.5f / H, top / H));
    EXPECT_FALSE(button->HitTest(256 / H, (top + 28.5f) / H));
    const auto& r = static_cast<CTextControl*>(text)->Rect();
    EXPECT_EQ(r.left, 256);
    EXPECT_EQ(r.top, 315 + 30 * i);
  }
}

TEST_F(Choices, ALayoutIsReadOnceForEveryScreenOfItsCount) {
  ScnBuilder b;
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(k);
    b.Control({.name = "選択肢" + n, .pos = {{300, 200 + 60 * k, 980, 250 + 60 * k}}});
    b.Control({.name = "ウィンドウ" + n, .pos = {{300, 200 + 60 * k, 980, 250 + 60 * k}}});
  }
  WriteLayout(b, "window/select3");
  for (int round = 0; round < 2; ++round) {
    const uint32_t key = Show({u"あ", u"い", u"う"});
    // The built-in screen names its controls STR and WINDO plus a digit, so finding this name
    // shows that the layout file was used.
    EXPECT_EQ(choices.FindControl(u"選択肢1") >= 0, true);
    choices.Reset();
    // Reset() clears the layer only; the machine's wait is ended separately before the next round
    // begins another.
    vm.EndWait(key);
  }
  EXPECT_EQ(choices.LayoutReads(), 1);
  // Two choices have no layout: the built-in screen, read again each time.
  Show({u"あ", u"い"});
  EXPECT_EQ(choices.FindControl(u"WINDO1"), 3);
}

TEST_F(Choices, AChoiceTakenBeforeHasItsOwnStyleWhileSelLogReadViewIsOn) {
  // Group 4, index 1: the index counts from zero, so this marks い, the second choice shown below.
  MarkChoiceTaken(FindScriptReadMarks(skey), 4, 1);
  for (int32_t view : {0, 1}) {
    SCOPED_TRACE(view);
    g_SystemVariables[sysvar::SelLogReadView] = view;
    // ColourOf() returns the first match, so glyphs left from the round with view 0 would hide the
    // colours of the round with view 1.
    fonts.drawn.clear();
    Show({u"あ", u"い"}, 4);
    EXPECT_EQ(ColourOf(u'あ'), 0xFFFFFFFFu);
    EXPECT_EQ(ColourOf(u'い'), view ? 0xFFFF0000u : 0xFFFFFFFFu);
    choices.Reset();
  }
}

TEST_F(Choices, ADecisionMovesTheScriptAndResumesAfterTheFadeOut) {
  g_SystemVariables[sysvar::FadeTime3] = 48;
  const uint32_t key = Wait();
  choices.BeginChoices(2, 3, skey);
  choices.AddChoice(u"はい", 12);
  choices.AddChoice(u"いいえ", 5000);  // past the end: the last command
  ASSERT_TRUE(choices.WaitForChoice(key, vm.Depth()));
  EXPECT_GE(FramesUntil([&] { return choices.State() == scnstate::kWaiting; }), 0);
  ASSERT_EQ(choices.Focus(), choices.ControlAt(1));
  Frame({button::kDown});  // the focus on the second button
  // Odd indexes are buttons, so one step down goes from control 1 to control 3 and skips the text
  // at 2.
  ASSERT_EQ(choices.Focus(), choices.ControlAt(3));
  Frame();
  Frame({button::kOk});
  EXPECT_EQ(choices.State(), scnstate::kFadingOut);
  // The script position moves in the frame of the decision, with 5000 clamped to the last command,
  // while the wait itself lasts until the fade is over.
  EXPECT_EQ(vm.Pc(), kCommands - 1);
  EXPECT_FALSE(Ended(key));
  // The choice is not recorded yet; the word changes from 0 to 2 only once the fade-out has ended.
  EXPECT_EQ(GetChoiceWord(FindScriptReadMarks(skey), 3), 0u);
  EXPECT_EQ(FramesUntil([&] { return Ended(key); }), 2);  // 48 ms, the first 16 in the decision's frame
  EXPECT_EQ(GetChoiceWord(FindScriptReadMarks(skey), 3), 2u);
  EXPECT_EQ(choices.State(), scnstate::kEmpty);
  EXPECT_EQ(PlayedSounds().back(), 0);
}

// FSkipCont, RSkipCont and AutoCont end their mode at the choices.
TEST_F(Choices, SkipModesEndAtTheChoicesWhereTheSettingsSaySo) {
  struct Case {
    int32_t mode, fskip, rskip, autoCont, after;
  };
  // A setting of 1 ends its mode and 0 lets it go on: mode 1 obeys FSkipCont, mode 2 RSkipCont and
  // mode 3 AutoCont. In the rows for these modes the other two settings hold the opposite value,
  // so reading the wrong one gives a wrong result. Mode 0 stays 0 whatever they say.
  const Case cases[] = {
      {1, 0, 1, 1, 1}, {1, 1, 0, 0, 0}, {2, 1, 0, 1, 2}, {2, 0, 1, 0, 0},
      {3, 1, 1, 0, 3}, {3, 0, 0, 1, 0}, {0, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 1000 + c.fskip * 100 + c.rskip * 10 + c.autoCont);
    g_SystemVariables[sysvar::MesSkipMode] = c.mode;
    g_SystemVariables[sysvar::FSkipCont] = c.fskip;
    g_SystemVariables[sysvar::RSkipCont] = c.rskip;
    g_SystemVariables[sysvar::AutoCont] = c.autoCont;
    const uint32_t key = Show({u"あ"});
    EXPECT_EQ(g_SystemVariables[sysvar::MesSkipMode].load(), c.after);
    choices.Reset();
    vm.EndWait(key);
  }
}

TEST_F(Choices, HiddenWithTheWindowTheyNeitherDrawNorTakeInput) {
  Show({u"あ"});
  ASSERT_TRUE(wnd.Create());
  Open();
  ASSERT_TRUE(wnd.HideByUser());
  EXPECT_EQ(choices.Input(16, false), kInputPassed);
  // The click that brings the window back does not choose.
  Frame({button::kLeft}, 16, 640, 345);
  // The button is up again in this frame, so the checks below cover both the press and the
  // release.
  Frame({}, 16, 640, 345);
  EXPECT_FALSE(choices.HiddenWithWindow());
  EXPECT_EQ(choices.State(), scnstate::kWaiting);
}

TEST_F(Choices, TheBlockRoundTripsAndASaveInTheFadeOutGoesOn) {
  g_SystemVariables[sysvar::FadeTime3] = 48;
  const uint32_t key = Wait();
  choices.BeginChoices(2, 1, skey);
  choices.AddChoice(u"はい", 20);
  choices.AddChoice(u"いいえ", 30);
  ASSERT_TRUE(choices.WaitForChoice(key, vm.Depth()));
  FramesUntil([&] { return choices.State() == scnstate::kWaiting; });
  std::vector<uint8_t> block = Save(choices);
  ASSERT_EQ(block.size(), 112u);
  // The length field does not count its own four bytes: 112 - 4 = 108.
  EXPECT_EQ(LoadU32(block.data()), 108u);
  EXPECT_TRUE(CSelectLayer::CheckBlock(block.data(), block.size()));
  {
    CSelectLayer other{{vm, input, fonts, g_GraphicsDevice}};
    ByteReader in(block.data(), block.size());
    other.LoadState(in);
    EXPECT_EQ(other.Count(), 2);
    EXPECT_EQ(other.State(), scnstate::kWaiting);
    // Saving the restored layer must give the same bytes, which also covers the fields that have
    // no check of their own here.
    EXPECT_EQ(Save(other), block);
    other.Reset();
  }

  // Decided, then saved while fading out: restored, it resumes the key once
  // the fade is over, and records nothing.
  Frame({button::kOk});
  ASSERT_EQ(choices.State(), scnstate::kFadingOut);
  block = Save(choices);
  // With the first layer emptied, only the restored one is left to end the wait on this key.
  choices.Reset();
  CSelectLayer other{{vm, input, fonts, g_GraphicsDevice}};
  ByteReader in(block.data(), block.size());
  other.LoadState(in);
  EXPECT_EQ(other.State(), scnstate::kFadingOut);
  // Five updates are 80 ms, more than the 48 ms fade, so a fade that never ends fails the test
  // instead of hanging it.
  for (int i = 0; i < 5 && !Ended(key); ++i) other.Update(16, false);
  EXPECT_TRUE(Ended(key));
  EXPECT_EQ(GetChoiceWord(FindScriptReadMarks(skey), 1), 0u);
}

TEST_F(Choices, CraftedBlocksAreRefused) {
  Show({u"はい", u"いいえ"});
  const std::vector<uint8_t> good = Save(choices);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // Each row overwrites one 32-bit field of a valid block, so the refusal comes from that field
  // alone. The state is counted back from the end of the 112 bytes, which puts it at offset 80.
  const Case cases[] = {
      {"length past the block", 0, 1000},     {"capacity above 65535", 4, 65536},
      {"count above the capacity", 44, 3},    {"text units past the block", 48, 0x7FFFFFFF},
      {"state above 7", 112 - 32, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good;
    StoreU32(b.data() + c.at, c.value);
    EXPECT_FALSE(CSelectLayer::CheckBlock(b.data(), b.size()));
    CSelectLayer other{{vm, input, fonts, g_GraphicsDevice}};
    ByteReader in(b.data(), b.size());
    other.LoadState(in);
    // LoadState() has to refuse by itself, without a CheckBlock() call before it, and leave the
    // layer with no choices.
    EXPECT_EQ(other.Count(), 0);
  }
  // Cuts the block at every length from 8 up and rewrites the length field to match, so 100 bytes
  // say 96. The length then agrees with the size, and the refusal has to come from the contents.
  for (size_t n = 8; n < good.size(); ++n) {
    std::vector<uint8_t> b(good.begin(), good.begin() + std::ptrdiff_t(n));
    StoreU32(b.data(), uint32_t(n - 4));
    EXPECT_FALSE(CSelectLayer::CheckBlock(b.data(), b.size())) << n;
  }
}

}  // namespace
}  // namespace tovrik::test
