// CTRLMUSICTIME joined to a BGM channel: the named control shows the play
// time each frame, and once its layer is emptied the channel writes nothing
// into the freed control (the sanitizer build checks that).
#include <gtest/gtest.h>

#include "media/sound_fakes.h"
#include "screens/display_controls.h"
#include "screens/music_time.h"
#include "screens/scn_fixture.h"
#include "screens/screen_commands.h"
#include "shell/music_time_link.h"
#include "support/script_runs.h"

namespace tovrik::test {
namespace {

class MusicTimeLink : public ScnFolderTest {
 protected:
  void SetUp() override {
    ScnFolderTest::SetUp();
    g_ScenarioVM.Reset();
    RegisterScreenCommands();
    LinkMusicTime(bgm);
    WriteLayout(ScnBuilder().Control({.name = "曲再生", .pos = {{600, 400, 800, 440}}}), "music");
    ASSERT_TRUE(bgm.Open(CFileID(u"bgm", u"a.ogg")));
    bgm.Play(true, 0, 100, 0);
  }
  void TearDown() override {
    UnlinkMusicTime();
    g_ScnLayers[0].Reset();
    g_ScenarioVM.Stop();
    g_ScenarioVM.Reset();
    ResetOpcodeHandlers();
    ScnFolderTest::TearDown();
  }
  void Run(const AdbBuilder& b) {
    ASSERT_TRUE(LoadFreshScript(g_ScenarioVM, dir, scripts_, b));
    RunUntilBlocked(g_ScenarioVM, 100);
  }
  // The BGM's frame after that many bytes have played.
  void BgmFrame(uint32_t played) {
    stream->played = played;
    bgm.Update(16, false);
  }

  FakeStream* stream = new FakeStream;
  CBGM bgm{std::unique_ptr<SoundStream>(stream)};
  int scripts_ = 0;
};

TEST_F(MusicTimeLink, TheControlShowsThePlayTimeUntilItsLayerIsEmptied) {
  AdbBuilder show;
  show.Command(op::kCtrlInit).Number(0).File(u"system", u"music.scn");
  show.Command(op::kCtrlMusicTime).Number(0).Text(u"曲再生");
  Run(show);
  auto* control = static_cast<CTextControl2*>(g_ScnLayers[0].ControlAt(0));
  ASSERT_EQ(control->GetType(), ctrl::kText2);
  const int32_t before = control->Shown();
  BgmFrame(1587600);  // a new text goes to the other record
  EXPECT_NE(control->Shown(), before);

  AdbBuilder end;
  end.Command(op::kCtrlEnd).Number(0);
  Run(end);
  EXPECT_EQ(MusicTimeDisplay(), nullptr);
  BgmFrame(5292000);
  BgmFrame(10584000);

  // A layout loaded again names a new control; the old one stays forgotten.
  AdbBuilder again;
  again.Command(op::kCtrlInit).Number(0).File(u"system", u"music.scn");
  again.Command(op::kCtrlMusicTime).Number(0).Text(u"曲再生");
  again.Command(op::kCtrlInit).Number(0).File(u"system", u"menu.scn");  // cannot be read: emptied
  Run(again);
  EXPECT_EQ(MusicTimeDisplay(), nullptr);
  BgmFrame(15876000);
}

}  // namespace
}  // namespace tovrik::test
