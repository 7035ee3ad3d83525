// Layout screens driven by the player on the real executable: a game folder
// whose script waits on a menu on layer 0 (a button, a slider, the keys OK
// and COMMAND1, the latter bound to C by its setting.csv) and asks on the
// dialog layer at CANCEL. Each decision leads to a screen of its own colour,
// read back from the window; はい ends the game.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {
namespace {

constexpr uint32_t kRunMs = 60000;

// Layouts of plain controls: rectangles to point at, no pictures.
std::string Control(const std::string& name, const std::string& pos) {
  return "CONTROL\nNAME \"" + name + "\"\nPOS " + pos + "\nCONTROL END\n";
}

constexpr uint32_t kMenu = 0x808080, kRed = 0xFF0000, kGreen = 0x00FF00, kMagenta = 0xFF00FF,
                   kYellow = 0xFFFF00, kAsk = 0x404040, kBlue = 0x0000FF;

class EndToEndScreens : public testing::Test {
 protected:
  void SetUp() override {
    if (!display.Ok()) GTEST_SKIP() << "no X server (install Xvfb)";
    game.WriteText("system/setting.csv",
                   "タイトル,Tovrik\r\n画面解像度,640,360\r\nショートカットキー,コマンド1,C\r\n");
    // The menu: a button at the top left, a slider along the bottom.
    game.WriteText("system/menu.scn", "COLOR FF808080\n" + Control("ボタンA", "40,40,200,100") +
                                          Control("スライダー1", "100,300,540,340"));
    game.WriteText("system/ask.scn", "COLOR FF404040\n" + Control("はい", "120,200,280,260") +
                                         Control("いいえ", "360,200,520,260"));
    for (auto [name, colour] : {std::pair{"red", "FF0000"},
                                {"green", "00FF00"},
                                {"magenta", "FF00FF"},
                                {"yellow", "FFFF00"},
                                {"cyan", "00FFFF"},
                                {"blue", "0000FF"}})
      game.WriteText(std::string("system/") + name + ".scn", std::string("COLOR FF") + colour + "\n");
    game.WriteText("system/initialize.adv", R"(<CTRLINIT SRC="menu.scn">
<CTRLJMP NAME="ボタンA" LABEL=button>
<CTRLJMP NAME="スライダー1" LABEL=slider>
<CTRLJMP NAME="OK" LABEL=ok>
<CTRLJMP NAME="COMMAND1" LABEL=command>
<CTRLJMP NAME="CANCEL" LABEL=ask>
<CTRLFADE TYPE=ON>
<LABEL LABEL=wait>
<CTRLEXEC>
<LABEL LABEL=button>
<CTRLINIT LAYER=1 SRC="red.scn">
<JUMP LABEL=show>
<LABEL LABEL=ok>
<CTRLINIT LAYER=1 SRC="green.scn">
<JUMP LABEL=show>
<LABEL LABEL=command>
<CTRLINIT LAYER=1 SRC="magenta.scn">
<JUMP LABEL=show>
<LABEL LABEL=slider>
<CTRLGET NAME="スライダー1" VALUE=v>
<IF COND="v >= 90">
<CTRLINIT LAYER=1 SRC="yellow.scn">
<JUMP LABEL=show>
<END>
<JUMP LABEL=wait>
<LABEL LABEL=ask>
<CTRLINIT LAYER=3 SRC="ask.scn">
<CTRLJMP LAYER=3 NAME="はい" LABEL=yes>
<CTRLJMP LAYER=3 NAME="いいえ" LABEL=no>
<CTRLJMP LAYER=3 NAME="OK" LABEL=no>
<CTRLFADE LAYER=3 TYPE=ON>
<CTRLEXEC LAYER=3>
<LABEL LABEL=no>
<CTRLEND LAYER=3>
<JUMP LABEL=wait>
<LABEL LABEL=yes>
<CTRLEND LAYER=3>
<CTRLINIT LAYER=1 SRC="blue.scn">
<CTRLFADE LAYER=1 TYPE=ON>
<WAIT TIME=60>
<EXIT TYPE="APP">
<LABEL LABEL=show>
<CTRLJMP LAYER=1 NAME="OK" LABEL=back>
<CTRLFADE LAYER=1 TYPE=ON>
<CTRLEXEC LAYER=1>
<LABEL LABEL=back>
<CTRLEND LAYER=1>
<JUMP LABEL=wait>
)");
  }
  // The window's middle shows the colour (false: not in time, or the game
  // ended).
  bool Shows(uint32_t colour) {
    return WaitUntil(
               [&] {
                 shot = CaptureWindow(display.Name(), w);
                 return (shot && shot->width == 640 && NearColour(shot->At(320, 180), colour, 2)) ||
                        !p->Running();
               },
               kRunMs) &&
           shot && NearColour(shot->At(320, 180), colour, 2);
  }
  // What the last screenshot showed, for failures.
  std::string Seen() const {
    if (!shot) return "no screenshot\n";
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d, %06X in the middle\n", shot->width, shot->height,
                  shot->width > 320 && shot->height > 180 ? shot->At(320, 180) : 0u);
    return text;
  }
  bool Do(std::vector<std::string> args) {
    args.insert(args.begin(), {"sleep", "0.3"});
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i] == "WIN") args[i] = std::to_string(w);
    return p->Xdotool(args);
  }
  // Held for a while: the game polls its keys once a frame.
  bool Key(const std::string& key) {
    return Do({"keydown", "--window", "WIN", key, "sleep", "0.2", "keyup", "--window", "WIN", key});
  }
  bool Click(int x, int y) {
    return Do({"mousemove", "--window", "WIN", std::to_string(x), std::to_string(y), "sleep", "0.3",
               "mousedown", "1", "sleep", "0.3", "mouseup", "1"});
  }

  VirtualDisplay display{1280, 720};
  GameFolder game;
  std::optional<TovrikProcess> p;
  unsigned long w = 0;
  std::optional<Screenshot> shot;
};

TEST_F(EndToEndScreens, EachDecisionReachesItsOwnScreen) {
  p.emplace(display, game, std::vector<std::string>{},
            std::vector<std::pair<std::string, std::string>>{{"SDL_AUDIODRIVER", "no-such-driver"}});
  std::optional<unsigned long> id = p->WaitForWindow(kRunMs);
  ASSERT_TRUE(id.has_value()) << p->StdErr();
  w = *id;
  ASSERT_TRUE(Shows(kMenu)) << "xwd (x11-apps) is needed\n" << Seen() << p->StdErr();

  const struct {
    const char* what;
    std::function<bool()> act;
    uint32_t colour;
  } kSteps[] = {
      {"the button", [&] { return Click(120, 70); }, kRed},
      {"OK", [&] { return Key("Return"); }, kGreen},
      {"COMMAND1 by its key", [&] { return Key("c"); }, kMagenta},
      {"the slider dragged to its end",
       [&] {
         return Do({"mousemove", "--window", "WIN",   "200", "320",       "sleep",    "0.3",
                    "mousedown", "1",        "sleep", "0.3", "mousemove", "--window", "WIN",
                    "400",       "320",      "sleep", "0.3", "mousemove", "--window", "WIN",
                    "560",       "320",      "sleep", "0.3", "mouseup",   "1"});
       },
       kYellow},
  };
  for (const auto& s : kSteps) {
    ASSERT_TRUE(s.act()) << "xdotool is needed";
    ASSERT_TRUE(Shows(s.colour)) << s.what << "\n" << p->StdErr();
    ASSERT_TRUE(Key("Return"));  // OK on the colour's own layer: back to the menu
    ASSERT_TRUE(Shows(kMenu)) << s.what << "\n" << p->StdErr();
  }

  // CANCEL asks on the dialog layer. Its OK binding never fires; いいえ by
  // a click, はい by the arrow and OK on the focused button.
  ASSERT_TRUE(Key("Escape"));
  ASSERT_TRUE(Shows(kAsk)) << p->StdErr();
  ASSERT_TRUE(Key("Return"));
  ASSERT_TRUE(Do({"sleep", "0.5"}));
  ASSERT_TRUE(Shows(kAsk));
  ASSERT_TRUE(Click(440, 230));
  ASSERT_TRUE(Shows(kMenu)) << p->StdErr();
  ASSERT_TRUE(Key("Escape"));
  ASSERT_TRUE(Shows(kAsk)) << p->StdErr();
  ASSERT_TRUE(Key("Left"));
  ASSERT_TRUE(Key("Return"));
  ASSERT_TRUE(Shows(kBlue)) << p->StdErr();
  ASSERT_TRUE(p->WaitExit(kRunMs)) << p->StdErr();
  EXPECT_EQ(p->ExitStatus(), 0) << p->StdErr();
  EXPECT_EQ(p->StdErr().find("ErrorCode"), std::string::npos) << p->StdErr();
}

}  // namespace
}  // namespace tovrik::test
