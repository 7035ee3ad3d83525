// The real executable on a machine with no font at all: fontconfig reads a
// configuration whose only font folder is empty, so neither the settings'
// face nor the Japanese fallback can be found.
#include <gtest/gtest.h>

#include "shell/e2e/tovrik_process.h"
#include "support/adb_builder.h"
#include "support/temp_dir.h"

namespace tovrik::test {
namespace {

TEST(EndToEndFonts, NoFontAtAllEndsTheStartUpWithTheFontBox) {
  VirtualDisplay display(1920, 1080);
  if (!display.Ok()) GTEST_SKIP() << "no X server (install Xvfb)";
  GameFolder game;
  game.WriteText("system/setting.csv", "タイトル,Tovrik\r\n画面解像度,640,360\r\n");
  AdbBuilder init;
  std::vector<uint8_t> adb = init.Build();
  game.WriteBytes("system/initialize.adb", std::string(adb.begin(), adb.end()));

  TempDir fonts;
  fonts.MakeDir("empty");
  fonts.Write("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + fonts.path() +
                                "empty</dir>\n  <cachedir>" + fonts.path() +
                                "cache</cachedir>\n</fontconfig>\n");

  TovrikProcess p(display, game, {}, {{"FONTCONFIG_FILE", fonts.path() + "fonts.conf"}});
  ASSERT_TRUE(p.WaitExit(30000)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 1) << p.StdErr();
  const std::string err = p.StdErr();
  EXPECT_NE(err.find("フォントの初期化に失敗しました。"), std::string::npos) << err;
  EXPECT_NE(err.find("ErrorCode 00090001"), std::string::npos) << err;
  EXPECT_TRUE(p.X().WindowsOf(p.Pid(), false).empty());
}

}  // namespace
}  // namespace tovrik::test
