/*
 * Pins how the command line picks full screen or a window, and how a failed startup step and its
 * own code become the number in the error box, first as plain values and then in the box text that
 * BoxCapture collects.
 */
#include <gtest/gtest.h>

#include "platform/error_box.h"
#include "shell/startup_rules.h"
#include "support/box_capture.h"

namespace tovrik {
namespace {

// A switch counts only as a whole word between spaces, in either case: "/ff" and "/f/w" are
// ignored, and "/F /w /f" ends on full screen.
TEST(CommandLine, LastSwitchWinsOtherWordsIgnored) {
  struct Case {
    const char16_t* line;
    bool fullScreen;
  } cases[] = {
      {u"", false},     {u"/w /F", true},    {u"/f /W", false},   {u"-f", false},         {u"/f", true},
      {u"/F", true},    {u"/W", false},      {u"   /f   ", true}, {u"/f  -x  foo", true}, {u"/ff", false},
      {u"/f/w", false}, {u"/F /w /f", true}, {u"f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFullScreenRequest(c.line), c.fullScreen);
}

// The font code packs both arguments below its tag: (3, 2) gives 0x0009, 03, 02. Settings and
// movie codes pass through unchanged.
TEST(StartupErrorCodes, TaggedByTheFailedStep) {
  EXPECT_EQ(FileSystemErrorCode(5), 0x03000005u);
  EXPECT_EQ(SettingsErrorCode(1), 0x00000001u);
  EXPECT_EQ(GraphicsErrorCode(0x102), 0x01000102u);
  EXPECT_EQ(FontErrorCode(3, 2), 0x00090302u);
  EXPECT_EQ(FontErrorCode(0, 1), 0x00090001u);
  EXPECT_EQ(FontErrorCode(7, 4), 0x00090704u);
  EXPECT_EQ(SoundErrorCode(3), 0x06000003u);
  EXPECT_EQ(MovieErrorCode(int32_t(0x80004005)), 0x80004005u);
  EXPECT_EQ(GameErrorCode(1), 0x02000001u);

  // The capture must exist before the boxes are shown; it keeps their texts in order.
  test::BoxCapture capture;
  ShowResourceErrorBox(30009, FontErrorCode(3, 2));
  ShowResourceErrorBox(30006, FileSystemErrorCode(0x1101));
  EXPECT_EQ(capture.Texts(),
            (std::vector<std::string>{"フォントの初期化に失敗しました。\nErrorCode 00090302",
                                      "ファイルシステムの初期化に失敗しました。\nErrorCode 03001101"}));
}

}  // namespace
}  // namespace tovrik
