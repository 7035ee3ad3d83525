// A save screen's slot controls filled from the header cache (SVCTRLINIT).
#include "platform/text.h"
#include "save/save_load.h"
#include "screens/display_controls.h"
#include "screens/scn_fixture.h"
#include "script/save_jobs.h"

namespace tovrik {
namespace {

// Saves slot 2, loads a page of slot headers into the cache, and lets ShowSaveSlot fill a layout's
// controls from it. The tests read the result from the characters the fonts drew and from the
// state of the controls.
class SaveScreen : public test::ScnTest {
 protected:
  void SetUp() override {
    ScnTest::SetUp();
    dir.MakeDir("save");
    g_SaveLoad.Folder().SetPath(dir.path() + "save");
    g_SaveLoad.SetThumbnailSize(4, 3);
    g_SaveLoad.SetSaveTitle(u"雨の駅");
    // The hook supplies the name and message kept in the slot header, so it must be in place
    // before SaveSlot runs.
    SetSlotTextHook([](std::u16string& name, std::u16string& text) {
      name = u"ナナ";
      text = u"こんにちは\nまた明日";
    });
    g_SystemVariables[sysvar::PlayTime] = 3725000;
    ASSERT_EQ(g_SaveLoad.SaveSlot(2), 0);
    // The headers are read by a job. SetUp waits for both the job and its thread, because the
    // tests use the cache straight away.
    ASSERT_TRUE(g_SaveLoad.StartSlotHeaderLoad(6, 0, 0));
    while (g_SaveJob.Running() || g_SaveLoad.JobThreadRunning()) SleepMs(1);
    Png("system/b.png", 20, 20, 0xFF00FF00u);
  }
  void TearDown() override {
    // The hook is global, so remove it before the next test.
    SetSlotTextHook(nullptr);
    g_SaveLoad.Release();
    ScnTest::TearDown();
  }
  // The slot's controls, named with the suffix.
  void LoadSlotLayout(const std::string& suffix) {
    // The suffix must match the third argument of ShowSaveSlot: "0" goes with 0, "1" with 1, and
    // no suffix with -1.
    test::ScnBuilder b;
    for (const char* name : {"番号", "保存日時", "タイトル", "名前", "テキスト", "プレイ時間", "サムネイル"})
      b.Control({.name = name + suffix, .pos = {{0, 0, 400, 60}}});
    b.Control({.name = "ファイル" + suffix, .pos = {{0, 0, 20, 20}}, .image = "b.png"});
    b.Control({.name = "最新ファイル" + suffix, .pos = {{0, 0, 20, 20}}, .image = "b.png"});
    ASSERT_EQ(Load(b), 0);
  }
  // The characters each control drew.
  std::u16string Drawn() {
    // The text of all controls is joined in drawing order and the record is then cleared, so each
    // call returns what was drawn since the last one.
    std::u16string s;
    for (const auto& g : fonts.drawn) s.push_back(g.c);
    fonts.drawn.clear();
    return s;
  }
};

TEST_F(SaveScreen, ASavedSlotShowsItsHeader) {
  LoadSlotLayout("0");
  fonts.drawn.clear();
  // Slot numbers are shown counted from one, so slot 2 appears as 3.
  g_SaveLoad.ShowSaveSlot(2, layer, 0, true);
  const std::u16string drawn = Drawn();
  for (const char16_t* part : {u"3", u"２０２６", u"雨の駅", u"ナナ", u"こんにちは", u"また明日", u"０１:０２:００"})
    EXPECT_NE(drawn.find(part), std::u16string::npos) << Utf16ToUtf8(part) << " in " << Utf16ToUtf8(drawn);
  EXPECT_TRUE(Control<CControl>(u"ファイル0").IsEnabled());
  EXPECT_TRUE(Control<CControl>(u"最新ファイル0").IsEnabled()) << "slot 2 is the newest";
  const TextureRecord* thumb = Control<CImgControl>(u"サムネイル0").Picture();
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->width, 4);
  // The control shows the very texture the cache holds, not a copy.
  EXPECT_EQ(thumb, g_SaveLoad.CachedEntry(2).thumbnail);
}

TEST_F(SaveScreen, EmptySlotsAndTheBareNames) {
  LoadSlotLayout("1");
  fonts.drawn.clear();
  // The last argument decides whether an empty slot's file button is disabled. It is true here and
  // false for slot 8 below, where the button stays enabled.
  g_SaveLoad.ShowSaveSlot(4, layer, 1, true);
  // An exact match: an empty slot draws its number, 4 + 1, and the default title, but no date,
  // name, message or play time.
  EXPECT_EQ(Drawn(), u"5-- No Data --");
  EXPECT_FALSE(Control<CControl>(u"ファイル1").IsEnabled()) << "a load screen disables empty slots";
  EXPECT_FALSE(Control<CControl>(u"最新ファイル1").IsEnabled());
  EXPECT_EQ(Control<CImgControl>(u"サムネイル1").Picture(), nullptr);
  // Outside the cached page a slot shows empty whatever its file holds.
  g_SaveLoad.ShowSaveSlot(8, layer, 1, false);
  EXPECT_EQ(Drawn(), u"9-- No Data --");
  EXPECT_TRUE(Control<CControl>(u"ファイル1").IsEnabled());

  // Remove the suffixed controls first, so the next layout is the one that draws.
  layer.Reset();
  LoadSlotLayout("");
  fonts.drawn.clear();
  g_SaveLoad.ShowSaveSlot(-1, layer, -1, false);
  EXPECT_EQ(Drawn(), u"") << "no number and a blank title";
  // The same bare names show a saved slot's title, so the blank result above came from slot -1 and
  // not from the missing suffix.
  g_SaveLoad.ShowSaveSlot(2, layer, -1, false);
  EXPECT_NE(Drawn().find(u"雨の駅"), std::u16string::npos);
}

}  // namespace
}  // namespace tovrik
