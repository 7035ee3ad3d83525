/*
 * Feeds lines of a settings file in CP932 to CSystemSetting and checks what they change. The
 * results go to two places: fonts, sizes, texts and the save folder into the object, but times,
 * start scripts, volumes, hot keys and shared variables into global tables. The fixture therefore
 * sets up the tables before a test and frees them afterwards. Sizes, save folders and file names
 * that are refused leave the former value in place, which the tests see by comparing with the
 * defaults or with an earlier line.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fs/file_id.h"
#include "fs/secrets.h"
#include "platform/text.h"
#include "script/input_state.h"
#include "script/key_bindings.h"
#include "script/named_variables.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

// The settings file as a game ships it: CP932.
std::string Cp932(const std::string& utf8) { return Utf16ToCp932(Utf8ToUtf16(utf8)); }

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSystemVariables();
    InitScenarioVariables();
    ResetKeyBindings();
  }
  void TearDown() override {
    ResetKeyBindings();
    FreeScenarioVariables();
    FreeSystemVariables();
  }
  // The object starts from the defaults, so a field that no line sets shows its default. What the
  // lines put into the global tables outlives the returned object, and some tests read only that.
  CSystemSetting Read(const std::string& utf8) {
    CSystemSetting s;
    const std::string bytes = Cp932(utf8);
    s.Apply(bytes.data(), bytes.size());
    return s;
  }
  static int32_t Sys(int index) { return g_SystemVariables.Get(index); }
  // The result is dereferenced at once, so the button must have a row in the table.
  static const KeyBinding& Key(int32_t button) { return *FindKeyBinding(button); }
};

TEST_F(Settings, Defaults) {
  const CSystemSetting s;
  EXPECT_EQ(s.fontFace, u"ＭＳ ゴシック");
  EXPECT_EQ(s.screenWidth, 1920);
  EXPECT_EQ(s.screenHeight, 1080);
  EXPECT_EQ(s.fontSizes, (std::array<int32_t, 8>{24, 32, 40, 48, 56, 16, 40, 20}));
  EXPECT_EQ(s.lineSpacings, (std::array<int32_t, 8>{28, 36, 44, 52, 60, 20, 44, 0}));
  EXPECT_EQ(s.textStyles[textstyle::kReadText].color, 0xFFFF0000u);
  EXPECT_EQ(s.textStyles[textstyle::kChosenChoice].effectColor, 0xFF800000u);
  EXPECT_EQ(s.textStyles[textstyle::kSaveLoad].effectColor, 0xFF808080u);
  EXPECT_EQ(s.backlogSize, 100);
  EXPECT_EQ(s.layerCount, 7);
  EXPECT_EQ(s.namePlacement, 1);
  EXPECT_FALSE(s.kinsokuStart);
  EXPECT_EQ(s.emptySlotText, u"-- No Data --");
  EXPECT_EQ(s.saveFolder, u"save\\");
  // The built-in keyword, compared without printing it.
  const std::u16string builtIn = BuiltInSaveKeyword();
  EXPECT_EQ(s.saveKeywordLength, int32_t(builtIn.size()));
  EXPECT_TRUE(Utf8ToUtf16(s.saveKeyword) == builtIn);
  EXPECT_EQ(s.thumbnailWidth, 0);
}

TEST_F(Settings, Lines) {
  // A case is a name for failure messages, a piece of settings file and a check. The check gets
  // the object but may look only at the global tables.
  const struct {
    const char* what;
    const char* text;
    std::function<void(const CSystemSetting&)> check;
  } cases[] = {
      {"colours",
       "フォント色,FFFFFF\nフォント効果の色,0000FF\n既読テキストの色,80FF0000\n"
       "選択肢の色,0x123456\n選択肢効果の色,zz\n",
       [](const CSystemSetting& s) {
         // Colours are hexadecimal RGB, with or without 0x, and the top byte becomes FF: 0000FF
         // gives 0xFF0000FF. 80FF0000 is capped before that and ends up white, while zz reads as 0
         // and gives opaque black.
         EXPECT_EQ(s.textStyles[0].color, 0xFFFFFFFFu);
         EXPECT_EQ(s.textStyles[0].effectColor, 0xFF0000FFu);
         EXPECT_EQ(s.textStyles[1].color, 0xFFFFFFFFu);  // saturated at 0x7FFFFFFF
         EXPECT_EQ(s.textStyles[2].color, 0xFF123456u);
         EXPECT_EQ(s.textStyles[2].effectColor, 0xFF000000u);
       }},
      {"times", "フェード時間,30\nテキスト速度,1\nダイアログ開閉時間,-6\n",
       [](const CSystemSetting&) {
         // Times are given in sixtieths of a second and stored in milliseconds, with the fraction
         // cut: 30 gives 500, 1 gives 16 instead of 16.67, and -6 gives -100.
         EXPECT_EQ(Sys(sysvar::FadeTime1), 500);
         EXPECT_EQ(Sys(sysvar::MesSpeed), 16);
         EXPECT_EQ(Sys(sysvar::DefMesSpeed), 16);
         EXPECT_EQ(Sys(sysvar::FadeTime2), -100);
       }},
      {"scripts", "開始スクリプト,adv\\start.ADV\nオープニングスクリプト,.adv\nタイトルBGM,bgm\\t.ogg\n",
       [](const CSystemSetting&) {
         const CFileID start = g_SystemVariables.GetFile(sysvar::StartSnr);
         EXPECT_EQ(start.Folder(), u"adv");
         // A script name longer than four units gets b as its last one, so start.ADV becomes
         // start.ADb. Its key equals that of start.adb because keys ignore case. The music file
         // keeps its ending.
         EXPECT_EQ(start.Name(), u"start.ADb");
         EXPECT_EQ(start.Key(), MakeNameKey(u"start.adb"));
         EXPECT_EQ(g_SystemVariables.GetFile(sysvar::LogoSnr).Name(), u".adv");  // not longer than four
         EXPECT_EQ(g_SystemVariables.GetFile(sysvar::TitleBGM).Path(), u"bgm\\t.ogg");
       }},
      {"hot keys",
       "ショートカットキー,ロード,SHIFT+\nショートカットキー,セーブ,F10\nショートカットキー,ログ,q\n"
       "ショートカットキー,オート,shift+a\nショートカットキー,スキップ,F24\nショートカットキー,閉じる,F25\n"
       "ショートカットキー,メニュー1,pagedownX\nショートカットキー,メニュー2,Home\n"
       "ショートカットキー,コマンド1,7\nショートカットキー,コマンド2,@\nショートカットキー,コマンド3\n"
       "ショートカットキー,なにか,A\nショートカットキー,コマンド8,F0\n",
       [](const CSystemSetting&) {
         // SHIFT+ with no key after it, F0, F25, @ and a missing field leave the button unbound.
         // Letters and the shift prefix match in either case, and the X after pagedown is ignored.
         EXPECT_EQ(Key(button::kLoad).virtualKey, vk::kUnbound);
         EXPECT_EQ(Key(button::kSave).virtualKey, 0x79);
         EXPECT_EQ(Key(button::kLog).virtualKey, 0x51);
         EXPECT_EQ(Key(button::kLog).needsShift, 0);
         EXPECT_EQ(Key(button::kAuto).virtualKey, 0x41);
         EXPECT_EQ(Key(button::kAuto).needsShift, 1);
         EXPECT_EQ(Key(button::kSkip).virtualKey, vk::kF24);
         EXPECT_EQ(Key(button::kClose).virtualKey, vk::kUnbound);
         EXPECT_EQ(Key(button::kMenu1).virtualKey, vk::kNext);
         EXPECT_EQ(Key(button::kMenu2).virtualKey, vk::kHome);
         EXPECT_EQ(Key(button::kCommand1).virtualKey, '7');
         EXPECT_EQ(Key(button::kCommand1 + 1).virtualKey, vk::kUnbound);
         EXPECT_EQ(Key(button::kCommand1 + 2).virtualKey, vk::kUnbound);
         EXPECT_EQ(Key(button::kCommand1 + 7).virtualKey, vk::kUnbound);
         // The fixed rows are untouched.
         EXPECT_EQ(g_KeyBindings[3].virtualKey, vk::kReturn);
         // The row after the last binding still has button -1, so nothing was written past the
         // table.
         EXPECT_EQ(g_KeyBindings[kKeyBindingRows].button, -1);
       }},
      {"shared variables", "共有変数,flag,5,セーブしない\n共有変数,kept,2\n共有変数,,3\n",
       [](const CSystemSetting&) {
         const int f = FindScenarioVariable(u"flag");
         // A failed ASSERT leaves only this lambda, so the remaining cases still run. It also
         // guards the use of f as an index.
         ASSERT_GE(f, 0);
         EXPECT_EQ(g_ScenarioVariables.entries[size_t(f)]->shared, 1);
         EXPECT_EQ(g_ScenarioVariables.entries[size_t(f)]->saved, 0);
         EXPECT_EQ(GetScenarioVariable(u"flag"), 5);
         const int k = FindScenarioVariable(u"kept");
         ASSERT_GE(k, 0);
         EXPECT_EQ(g_ScenarioVariables.entries[size_t(k)]->saved, 1);
         // The line with an empty name adds nothing, so three lines give two variables. A shared
         // variable is saved unless its line has the extra field that flag has.
         EXPECT_EQ(g_ScenarioVariables.Count(), 2);
       }},
      {"thumbnail default", "画面解像度,1280,720\n",
       [](const CSystemSetting& s) {
         // Without a thumbnail line the size is a tenth of the screen, 1280 / 10 by 720 / 10, in
         // place of the 0 in a default object.
         EXPECT_EQ(s.thumbnailWidth, 128);
         EXPECT_EQ(s.thumbnailHeight, 72);
       }},
      {"CR LF, empty first line, quotes", "\r\nタイトル,\"a,b\"x,ignored\r\n\r\n画面解像度,800,600,1,2\r",
       [](const CSystemSetting& s) {
         // A comma inside quotes is text, and what stands between the closing quote and the next
         // comma is dropped, as are surplus fields. The last line may end in CR alone.
         EXPECT_EQ(s.title, u"a,b");
         EXPECT_EQ(s.screenWidth, 800);
         EXPECT_EQ(s.screenHeight, 600);
       }},
      {"unterminated quote", "セーブファイル空欄,\"- empty -\n",
       [](const CSystemSetting& s) { EXPECT_EQ(s.emptySlotText, u"- empty -"); }},
      {"sizes out of range",
       "画面解像度,0,20000\nレイヤー数,65\nメッセージログ数,10001\nフォントサイズ,513\n"
       "フォントサイズルビ,0\nセーブサムネイルサイズ,5000,4096\n",
       [](const CSystemSetting& s) {
         // 65 layers, 10001 log entries and font size 513 are one above limits that the next case
         // accepts. The thumbnail sides are judged separately: 5000 is refused and replaced by
         // 1920 / 10 = 192, while 4096 is taken.
         EXPECT_EQ(s.screenWidth, 1920);
         EXPECT_EQ(s.screenHeight, 1080);
         EXPECT_EQ(s.layerCount, 7);
         EXPECT_EQ(s.backlogSize, 100);
         EXPECT_EQ(s.fontSizes[fontsize::kNormal], 40);
         EXPECT_EQ(s.fontSizes[fontsize::kRuby], 16);
         EXPECT_EQ(s.thumbnailWidth, 192);
         EXPECT_EQ(s.thumbnailHeight, 4096);
       }},
      {"sizes in range",
       "画面解像度,16384,1\nレイヤー数,64\nメッセージログ数,10000\nセーブロードフォントサイズ,512\n",
       [](const CSystemSetting& s) {
         EXPECT_EQ(s.screenWidth, 16384);
         EXPECT_EQ(s.screenHeight, 1);
         EXPECT_EQ(s.thumbnailHeight, 1);  // a tenth of 1, kept at one pixel
         EXPECT_EQ(s.layerCount, 64);
         EXPECT_EQ(s.backlogSize, 10000);
         EXPECT_EQ(s.fontSizes[fontsize::kSaveLoad], 512);
       }},
      {"configuration",
       "コンフィグ,既読のみスキップ\nコンフィグ,BGM,70\nコンフィグ,フルスクリーン\n"
       "コンフィグ,エフェクトOFF\nコンフィグ,速度,abc\n",
       [](const CSystemSetting&) {
         // The skip mode and the volume are written to the current value and to its default alike.
         // A speed that is not a number reads as 0.
         EXPECT_EQ(Sys(sysvar::MesSkipMode), 2);
         EXPECT_EQ(Sys(sysvar::DefMesSkipMode), 2);
         EXPECT_EQ(Sys(sysvar::BGMVol), 70);
         EXPECT_EQ(Sys(sysvar::DefBGMVol), 70);
         EXPECT_EQ(Sys(sysvar::WindowMode), 0);
         EXPECT_EQ(Sys(sysvar::DefEffectMode), 0);
         EXPECT_EQ(Sys(sysvar::MesSpeedRate), 0);
       }},
      {"skip all", "コンフィグ,全てスキップ\n",
       [](const CSystemSetting&) {
         EXPECT_EQ(Sys(sysvar::MesSkipMode), 1);
         EXPECT_EQ(Sys(sysvar::DefMesSkipMode), 1);
       }},
      {"save folder", "セーブフォルダ,saves\n",
       [](const CSystemSetting& s) { EXPECT_EQ(s.saveFolder, u"saves\\"); }},
      {"save folder kept as given", "セーブフォルダ,data\\save\\\n",
       [](const CSystemSetting& s) { EXPECT_EQ(s.saveFolder, u"data\\save\\"); }},
      {"save folder refused",
       "セーブフォルダ,\\abs\nセーブフォルダ,..\\x\nセーブフォルダ,a\\..\\b\nセーブフォルダ,C:\\x\n"
       "セーブフォルダ,/tmp\nセーブフォルダ,a:b\nセーブフォルダ,a\\\\b\nセーブフォルダ,save\\\\\n"
       "セーブフォルダ,.\\save\nセーブフォルダ,data/save\n",
       [](const CSystemSetting& s) { EXPECT_EQ(s.saveFolder, u"save\\"); }},
      {"save folder in the game folder itself", "セーブフォルダ,\n",
       [](const CSystemSetting& s) { EXPECT_EQ(s.saveFolder, u""); }},
      {"keyword", "セーブ暗号化キーワード,abc\n",
       [](const CSystemSetting& s) {
         EXPECT_EQ(s.saveKeyword, "abc");
         EXPECT_EQ(s.saveKeywordLength, 3);
       }},
      {"styles and placement",
       "フォント効果,影\n選択肢効果,ふち\n名前の効果,x\n名前の配置,左\n名前の配置（ログ）,右\n",
       [](const CSystemSetting& s) {
         // Styles 0 and 1 end with the same effect, and so do styles 2 and 3. A word that names no
         // effect, like x, gives 0.
         EXPECT_EQ(s.textStyles[0].effect, 1);
         EXPECT_EQ(s.textStyles[1].effect, 1);
         EXPECT_EQ(s.textStyles[2].effect, 2);
         EXPECT_EQ(s.textStyles[3].effect, 2);
         EXPECT_EQ(s.textStyles[4].effect, 0);
         EXPECT_EQ(s.namePlacement, 0);
         EXPECT_EQ(s.backlogNamePlacement, 2);
       }},
      {"switches and texts",
       "ウェイトのキャンセル,あり\nデバッグウィンドウ,ON\n右クリックで閉じる,なし\n"
       "禁則文字,。、\nフォント名,ＭＳ 明朝\nフォント名,Noto\nタイトル,ゲーム\n",
       [](const CSystemSetting& s) {
         EXPECT_EQ(s.waitCancel, 1);
         EXPECT_EQ(s.debugWindow, 1);
         EXPECT_EQ(s.rightClickClose, 0);
         EXPECT_EQ(s.kinsokuStart, std::optional<std::u16string>(u"。、"));
         EXPECT_FALSE(s.kinsokuEnd);
         EXPECT_EQ(s.fontFace, u"Noto");  // the later line wins
         EXPECT_EQ(s.title, u"ゲーム");
       }},
      {"unknown keys", "何か,1\n画面,2\n,3\n",
       [](const CSystemSetting& s) { EXPECT_EQ(s.screenWidth, 1920); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Called by hand because all cases share one test; otherwise hot keys and volumes set by one
    // case would show in the next.
    SetUp();
    c.check(Read(c.text));
  }
}

// The save folder is taken only where the path layer will map it: a NUL
// cuts nothing short, and a folder that links out of the game folder is
// refused as the saves would be.
TEST_F(Settings, SaveFolderIsCheckedLikeThePathLayer) {
  test::TempDir dir, outside;
  test::ScopedGameFolder folder(dir.path());
  dir.MakeDir("inside/saves");
  dir.Link("linked_in", "inside");
  dir.Link("linked_out", outside.path());
  struct Case {
    std::string value;
    std::u16string expect;
  };
  // Links are judged by where they lead, whatever the case of their names. INSIDE\new is taken
  // although the folder on disk is in small letters and new does not exist, and it is stored as
  // written. The NUL needs the explicit length 5, as a plain literal would end at sa.
  const Case cases[] = {
      {"linked_in\\saves", u"linked_in\\saves\\"},
      {"INSIDE\\new", u"INSIDE\\new\\"},
      {"linked_out", u"save\\"},
      {"Linked_Out\\saves\\", u"save\\"},
      {std::string("sa\0ve", 5), u"save\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string line = Cp932("セーブフォルダ,") + c.value + "\n";
    // A new object for each case makes a refused value show as the default folder and not as the
    // one accepted before.
    CSystemSetting s;
    s.Apply(line.data(), line.size());
    EXPECT_EQ(s.saveFolder, c.expect);
  }
}

// A file variable is stored only when it can be saved back as it is.
TEST_F(Settings, FileVariablesThatCanBeSaved) {
  const std::string longest(kMaxFileIdUnits, 'n');
  Read("タイトルBGM,bgm\\" + longest + "\n");
  EXPECT_EQ(g_SystemVariables.GetFile(sysvar::TitleBGM).Name(), Utf8ToUtf16(longest));
  // A name one unit over the limit is refused whole, not cut, so the name from the first Read
  // stays in the global table. The last Read shows the same for a folder that is too long.
  Read("タイトルBGM,bgm\\" + longest + "n\n");
  EXPECT_EQ(g_SystemVariables.GetFile(sysvar::TitleBGM).Name(), Utf8ToUtf16(longest));
  Read("タイトルBGM," + longest + "nn\\x.ogg\n");
  EXPECT_EQ(g_SystemVariables.GetFile(sysvar::TitleBGM).Name(), Utf8ToUtf16(longest));
}

TEST_F(Settings, LoadCodes) {
  test::TempDir dir;
  test::ScopedGameFolder folder(dir.path());
  CSystemSetting s;
  EXPECT_EQ(s.Load(), setting::kCannotOpen);
  dir.Write("system/setting.csv", "");
  EXPECT_EQ(s.Load(), setting::kEmpty);
  dir.Write("system/setting.csv", Cp932("タイトル,テスト\n画面解像度,1280,720\n"));
  EXPECT_EQ(s.Load(), setting::kOk);
  EXPECT_EQ(s.title, u"テスト");
  EXPECT_EQ(s.thumbnailWidth, 128);
  // Frees the texts and also sets the keyword length to 0, so no length is left over for a keyword
  // that is gone.
  s.FreeStrings();
  EXPECT_TRUE(s.title.empty());
  EXPECT_EQ(s.saveKeywordLength, 0);
}

}  // namespace
}  // namespace tovrik
