// The real executable in crafted game folders: symbolic links that lead out
// of the game folder, and links that loop.
#include <gtest/gtest.h>

#include <string>

#include "shell/e2e/tovrik_process.h"
#include "support/temp_dir.h"

namespace tovrik::test {
namespace {

// Generous: the sanitizer build starts slowly.
constexpr uint32_t kRunMs = 60000;

class CraftedGameFolder : public testing::Test {
 protected:
  void SetUp() override {
    if (!display.Ok()) GTEST_SKIP() << "no X server (install Xvfb)";
    game.WriteText("system/setting.csv", "タイトル,Tovrik\r\n画面解像度,640,360\r\n");
  }
  VirtualDisplay display{1280, 720};
  GameFolder game;
};

// Scripts reached through links that lead out of the game folder are never
// opened: each call shows its load error and the script goes on. A link
// that stays inside leads to the script that ends the game.
TEST_F(CraftedGameFolder, ScriptsOutsideTheGameFolderAreNotRun) {
  TempDir outside;
  // Were one of them run, the box of the missing "escaped" script would say.
  const std::string escape = "<SCRIPT SRC=\"\\system\\escaped.adv\">\n<EXIT TYPE=\"APP\">\n";
  outside.Write("scripts/a.adv", escape);
  outside.Write("evil.adv", escape);
  const std::string out = outside.path().substr(0, outside.path().size() - 1);
  game.Link("outdir", out + "/scripts");
  game.Link("system/sub", out + "/scripts");
  game.Link("system/evil.adv", out + "/evil.adv");
  game.Link("system/inside.adv", "../story/end.adv");
  game.WriteText("story/end.adv", "<EXIT TYPE=\"APP\">\n");
  game.WriteText("system/initialize.adv",
                 "<SCRIPT SRC=\"\\outdir\\a.adv\">\n<SCRIPT SRC=\"sub\\a.adv\">\n<SCRIPT SRC=\"evil.adv\">\n"
                 "<SCRIPT SRC=\"inside.adv\">\n<WAIT TIME=3600>\n");

  TovrikProcess p(display, game);
  ASSERT_TRUE(p.WaitExit(kRunMs)) << p.StdErr();
  const std::string err = p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << err;
  for (const char* name : {"outdir\\a.adb", "system\\sub\\a.adb", "system\\evil.adb"})
    EXPECT_NE(err.find(std::string("FileName : ") + name), std::string::npos) << name << "\n" << err;
  EXPECT_EQ(err.find("escaped"), std::string::npos) << err;
}

// Two links to "." and one to ".." in a folder container, and links to "/"
// (in it and at the top): the start-up lists each folder once and never
// walks the file system.
TEST_F(CraftedGameFolder, LinkLoopsDoNotHangTheStartUp) {
  game.Link("system/loop1", ".");
  game.Link("system/loop2", ".");
  game.Link("system/up", "..");
  game.Link("system/root", "/");
  game.Link("root", "/");
  game.Link("self", ".");
  game.WriteText("system/initialize.adv", "<EXIT TYPE=\"APP\">\n");

  TovrikProcess p(display, game);
  ASSERT_TRUE(p.WaitExit(kRunMs)) << p.StdErr();
  EXPECT_EQ(p.ExitStatus(), 0) << p.StdErr();
  EXPECT_EQ(p.StdErr().find("ErrorCode"), std::string::npos) << p.StdErr();
}

}  // namespace
}  // namespace tovrik::test
