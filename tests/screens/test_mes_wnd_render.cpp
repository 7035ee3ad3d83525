// The message window drawn offscreen under a virtual display: the name
// centred in style 4, the text in style 0 (read text in style 1 while
// MesReadView is on), over the window background at MesWndBackView 50.
#include <gtest/gtest.h>

#include "screens/mes_log.h"
#include "screens/mes_wnd_layer.h"
#include "screens/scn_render_fixture.h"
#include "screens/select_layer.h"

namespace tovrik::test {
namespace {

// Draws a message window offscreen and probes single pixels of the result. SetUp writes a 160 x 80
// layout whose name, text and background areas have known places, with a distinct colour for each
// text style. Show opens the window and types a line to its end before DrawFrame renders it, so
// the pixels checked are those of a finished text.
class MesWndRender : public ScnRenderTest {
 protected:
  void SetUp() override {
    ScnRenderTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it is asked for again here
    // before the layout is written.
    if (IsSkipped()) return;
    g_SystemSetting.fontSizes[2] = 10;
    g_SystemSetting.lineSpacings[2] = 12;
    g_SystemSetting.textStyles[textstyle::kText] = {0, 0xFFFFFFFFu, 0};
    g_SystemSetting.textStyles[textstyle::kReadText] = {0, 0xFFFF0000u, 0};
    g_SystemSetting.textStyles[textstyle::kName] = {0, 0xFFFFFF00u, 0};
    g_SystemSetting.namePlacement = 1;
    g_SystemVariables[sysvar::MesWndBackView] = 50;
    // At rate 100 the typing delay is 0 ms, one character per redraw, so the four passes in Show
    // are enough for two characters.
    g_SystemVariables[sysvar::MesSpeedRate] = 100;
    Png("system/window/green.png", kGameW, kGameH, 0xFF00FF00u);
    WriteLayout(ScnBuilder()
                    .Control({.name = "名前", .pos = {{0, 0, 160, 20}}, .alpha = 100})
                    .Control({.name = "テキスト", .pos = {{0, 20, 160, 60}}, .alpha = 100})
                    .Control({.name = "ウィンドウ背景", .pos = {{0, 0, 160, 80}}, .image = "green.png"}),
                "window/window");
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, hence the check; the window lets go of its
    // resources before the base class tears down.
    if (fixture_.Ok()) wnd_.Reset();
    ScnRenderTest::TearDown();
  }

  void Show(int32_t readMode) {
    ASSERT_TRUE(wnd_.Create());
    const std::u16string name = u"AB";
    ASSERT_EQ(wnd_.SetWindow(0, true, false, &name, 0xFFFF, 0, nullptr, nullptr, 0), 0);
    ASSERT_TRUE(wnd_.SetText(readMode, 0, u"xy", 0));
    for (int i = 0; i < 4; ++i) wnd_.NeedsRedraw();
    ASSERT_TRUE(wnd_.TextBox().AtEnd());
  }
  void DrawFrame() { ScnRenderTest::DrawFrame(wnd_); }

  MesLogStore store_;
  CMesLogLayer log_{{vm_, input_, fonts_, fixture_.Device()}, store_};
  CSelectLayer choices_{{vm_, input_, fonts_, fixture_.Device()}};
  // Declared last because it takes pointers to the log and the choices: members are destroyed in
  // reverse order, so the window goes first.
  CMesWndLayer wnd_{{vm_, input_, fonts_, fixture_.Device()}, &log_, &choices_};
};

TEST_F(MesWndRender, ANameAndALine) {
  Show(0);
  DrawFrame();
  // The probes sit one or two pixels either side of both name edges, so a shift of a few pixels
  // fails.
  const int nameWidth = EstimateTextWidth(u"AB", 0, 10);
  const int nameLeft = (160 - nameWidth) / 2;
  const Rgb back{0, 127, 0};  // green at half opacity over black
  EXPECT_TRUE(Near(150, 70, back));
  EXPECT_TRUE(Near(nameLeft + 1, 5, {255, 255, 0}));  // the name, centred
  EXPECT_TRUE(Near(nameLeft + nameWidth - 1, 5, {255, 255, 0}));
  EXPECT_TRUE(Near(nameLeft - 2, 5, back));
  EXPECT_TRUE(Near(nameLeft + nameWidth + 1, 5, back));
  EXPECT_TRUE(Near(2, 25, {255, 255, 255}));  // the text from (1, 1) of its area
  // The line starts at y 21 and is 12 high, ending at 33, so y 40 shows background only.
  EXPECT_TRUE(Near(2, 40, back));
}

TEST_F(MesWndRender, ReadTextInItsOwnStyle) {
  for (int32_t view : {1, 0}) {
    SCOPED_TRACE(view);
    g_SystemVariables[sysvar::MesReadView] = view;
    // Show creates the window again, so the previous one is reset first. The text is marked read
    // in both rounds; only MesReadView differs.
    wnd_.Reset();
    Show(1);
    DrawFrame();
    EXPECT_TRUE(Near(2, 25, view ? Rgb{255, 0, 0} : Rgb{255, 255, 255}));
  }
}

}  // namespace
}  // namespace tovrik::test
