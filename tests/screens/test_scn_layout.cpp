// Layout files and the control factory: the reader's lines, numbers, names
// and paths, the control-type table, and the controls a layout makes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/text.h"
#include "render/text_file.h"
#include "screens/display_controls.h"
#include "screens/input_controls.h"
#include "screens/scn_factory.h"
#include "screens/scn_fixture.h"
#include "screens/scn_layout.h"

namespace tovrik::test {
namespace {

// One control block of the given lines, parsed.
SCNControlRecord ParseOne(const std::string& lines, const CFileID& file = CFileID(u"system", u"config.scn")) {
  // The lines are put between CONTROL and CONTROL END because the reader ignores a NAME that
  // stands outside a block.
  const std::u16string text = Utf8ToUtf16("CONTROL\n" + lines + "\nCONTROL END\n");
  SCNLayout layout;
  // The records must be sized from the count before parsing, since the parser fills the records it
  // is given and adds none.
  layout.records.resize(size_t(CountSCNControls(text)));
  ParseSCNText(layout, text, file);
  EXPECT_EQ(layout.records.size(), 1u);
  // EXPECT_EQ does not stop the function, so a wrong count of zero still needs a record to return
  // instead of an index past the end.
  return layout.records.empty() ? SCNControlRecord() : layout.records[0];
}

TEST(ScnReader, NumbersOfALine) {
  struct Case {
    const char* line;
    int32_t alpha;
    PixelRect pos;
    int32_t srcX, srcY;
  };
  // ALPHA is a percentage scaled to 255 and cut to a whole number: 50 gives 127 (from 127.5) and
  // 40 gives 102, while anything above 100 ends at 255. The default of 100 is already on the 255
  // scale, which is why the POS and SRC rows expect 100. The minus in -30 is passed over, so 30 is
  // read. Missing numbers are 0, extra ones are dropped, and one too large for 32 bits becomes
  // INT32_MAX.
  const Case cases[] = {
      {"NAME a", 100, {}, 0, 0},  // no ALPHA: 100 of 255
      {"ALPHA 50", 127, {}, 0, 0},
      {"ALPHA 100", 255, {}, 0, 0},
      {"ALPHA 250", 255, {}, 0, 0},
      {"ALPHA 99999999999999999999", 255, {}, 0, 0},
      {"ALPHA x5", 0, {}, 0, 0},
      {"ALPHA 40%", 102, {}, 0, 0},
      {"POS 10,20,-30,40", 100, {10, 20, 30, 40}, 0, 0},
      {"POS 7", 100, {7, 0, 0, 0}, 0, 0},
      {"POS 1 2 3 4 5", 100, {1, 2, 3, 4}, 0, 0},
      {"POS 99999999999,1,2,3", 100, {INT32_MAX, 1, 2, 3}, 0, 0},
      {"SRC 12 , 34", 100, {}, 12, 34},
      {"SRC 5", 100, {}, 5, 0},
  };
  for (const Case& c : cases) {
    const SCNControlRecord r = ParseOne(c.line);
    EXPECT_EQ(r.alpha, c.alpha) << c.line;
    EXPECT_EQ(r.pos.left, c.pos.left) << c.line;
    EXPECT_EQ(r.pos.top, c.pos.top) << c.line;
    EXPECT_EQ(r.pos.right, c.pos.right) << c.line;
    EXPECT_EQ(r.pos.bottom, c.pos.bottom) << c.line;
    EXPECT_EQ(r.srcX, c.srcX) << c.line;
    EXPECT_EQ(r.srcY, c.srcY) << c.line;
  }
}

TEST(ScnReader, NamesAndParts) {
  struct Case {
    const char* line;
    const char* name;
    const char* part;
  };
  // Quotes are optional, and blanks at the end belong to the name with or without them. The part
  // runs from the opening bracket to its closing one, or to the end of the line if none follows.
  // In "a)b(c" the first bracket closes nothing, so it stays in the name. The keyword needs no
  // blank after it: "NAMEx" names x.
  const Case cases[] = {
      {"NAME \"ボタン1(非選択)\"", "ボタン1", "非選択"},
      {"NAME ボタン1（非選択）", "ボタン1", "非選択"},
      {"NAME \"a b \"", "a b ", ""},
      {"NAME a b ", "a b ", ""},
      {"NAME a(b", "a", "b"},
      {"NAME a)b(c", "a)b", "c"},
      {"NAME a（c）(b)", "a", "c"},  // the full-width part wins
      {"NAME ラジオ(3,1)", "ラジオ", "3,1"},
      {"NAMEx", "x", ""},
      {"  NAME y", "", ""},  // keywords start in the first column
  };
  for (const Case& c : cases) {
    const SCNControlRecord r = ParseOne(c.line);
    EXPECT_EQ(Utf16ToUtf8(r.name), c.name) << c.line;
    EXPECT_EQ(Utf16ToUtf8(r.part), c.part) << c.line;
  }
}

TEST(ScnReader, PathsAreRelativeToTheLayout) {
  struct Case {
    CFileID layout;
    const char* image;
    const char16_t* folder;
    const char16_t* name;
  };
  // A path starts from the directory of the layout file and never leaves the layout's folder. For
  // config.scn, ".." has no directory left to remove, so the result is still parts\ok.png; for
  // menu\m.scn it removes menu and gives ok.png.
  const Case cases[] = {
      {CFileID(u"system", u"config.scn"), "IMAGE \"..\\parts\\ok.png\"", u"system", u"parts\\ok.png"},
      {CFileID(u"system", u"config.scn"), "IMAGE parts\\ok.png", u"system", u"parts\\ok.png"},
      {CFileID(u"system", u"menu\\m.scn"), "IMAGE \".\\ok.png\"", u"system", u"menu\\ok.png"},
      {CFileID(u"system", u"menu\\m.scn"), "IMAGE ..\\ok.png", u"system", u"ok.png"},
      // A slash separates nothing.
      {CFileID(u"system", u"menu\\m.scn"), "IMAGE ../../x.png", u"system", u"menu\\../../x.png"},
  };
  for (const Case& c : cases) {
    const SCNControlRecord r = ParseOne(c.image, c.layout);
    EXPECT_EQ(r.picture.Folder(), c.folder) << c.image;
    EXPECT_EQ(r.picture.Name(), c.name) << c.image;
  }
}

TEST(ScnReader, BlocksAreCountedAndFilledLineByLine) {
  const std::u16string text = Utf8ToUtf16(
      "NAME before\n"      // outside a block: ignored
      "CONTROL\nNAME a\n"  // block 0
      "CONTROL  END\n"     // closes it, and is counted: its record stays empty
      "NAME lost\n"
      "CONTROL\nNAME b\nCONTROL END\n"
      "CONTROLX\n"  // opens block 3
      "COLOR 123456789\n"
      "BG\n"  // no path: no background
      "CONTROL END");
  // The count and the parser disagree on purpose here. "CONTROL  END" with two blanks is counted
  // as a fourth block but opens none, so b lands in record 1 and the surplus record is left over
  // at the end. Code that sizes the records from the count must therefore accept blank ones.
  EXPECT_EQ(CountSCNControls(text), 4);
  SCNLayout layout;
  layout.records.resize(4);
  ParseSCNText(layout, text, CFileID(u"system", u"a.scn"));
  EXPECT_EQ(layout.records[0].name, u"a");
  EXPECT_EQ(layout.records[1].name, u"b");
  EXPECT_EQ(layout.records[2].name, u"");
  EXPECT_EQ(layout.records[3].name, u"");
  EXPECT_EQ(layout.colour, 0x23456789u);  // the low 32 bits
  EXPECT_FALSE(layout.hasBackground);
  // Parsing never writes past the records it was given.
  SCNLayout none;
  ParseSCNText(none, text, CFileID(u"system", u"a.scn"));
  EXPECT_TRUE(none.records.empty());
}

TEST(ScnControlTypes, LookupByPrefixInTableOrder) {
  struct Case {
    const char16_t* name;
    int32_t type;
  };
  const Case cases[] = {
      {u"前の曲", ctrl::kButton},  // row 22 "前" comes first
      {u"ページ", ctrl::kImage},   // exactly the prefix: the next row
      {u"ページ2", ctrl::kToggle},
      {u"はい", ctrl::kButtonRL},
      {u"Foo", ctrl::kImage},
      {u"テキスト3", ctrl::kText},
      {u"曲再生", ctrl::kText2},
      {u"保存日時:y.m.d", ctrl::kDateTime},
      {u"フルスクリーン", ctrl::kSwitchOn},
      {u"スライダー", ctrl::kSlider},
      {u"", ctrl::kImage},
  };
  ASSERT_EQ(ScreenControlTypes().size(), 76u);
  // The first row whose prefix fits decides, so the order of the rows is part of the table's
  // meaning: a short prefix placed early hides longer ones after it. Names that fit no prefix,
  // such as Foo or the empty name, are pictures.
  for (const Case& c : cases) EXPECT_EQ(LookupControlTypeIn(ScreenControlTypes(), c.name).type, c.type);
}

class ScnFactory : public ScnTest {};

// Reads back the colour of the first vertex alone. If there is no buffer or it cannot be locked, v
// stays zeroed and the result is 0, which differs from both colours expected below, so a missing
// buffer fails the test.
uint32_t PlainColour(const QuadBuffer& q) {
  PlainVertex v{};
  if (uint8_t* p = q.buffer ? q.buffer->Lock() : nullptr) {
    std::memcpy(&v, p, sizeof v);
    q.buffer->Unlock();
  }
  return v.diffuse;
}

TEST_F(ScnFactory, ReadErrorsLeaveTheLayerEmpty) {
  EXPECT_EQ(layer.LoadLayout(LayoutId("missing")), kTextCannotOpen);
  dir.Write("system/empty.scn", "");
  EXPECT_EQ(layer.LoadLayout(LayoutId("empty")), kTextEmpty);
  EXPECT_EQ(layer.State(), scnstate::kEmpty);
  EXPECT_EQ(layer.ControlCount(), 0);
}

TEST_F(ScnFactory, BackgroundColour) {
  struct Case {
    const char* colour;
    uint32_t vertex;
  };
  // The digits are taken as one hexadecimal number with alpha in the top byte. Six digits leave
  // that byte 0: FF0000 becomes 0x00FF0000, not an opaque red.
  for (const Case& c : {Case{"80000000", 0x80000000u}, Case{"FF0000", 0x00FF0000u}}) {
    ASSERT_EQ(Load(ScnBuilder().Color(c.colour), c.colour), 0);
    ASSERT_EQ(layer.ControlCount(), 1);
    auto* back = layer.ControlAt(0);
    ASSERT_EQ(back->GetType(), ctrl::kColour);
    EXPECT_EQ(back->Name(), u"BACK");
    EXPECT_EQ(PlainColour(static_cast<CColorControl*>(back)->Vertices()), c.vertex) << c.colour;
  }
  // With a picture too, BACK is the picture alone.
  Png("system/bg.png", 64, 32, 0xFF123456u);
  ASSERT_EQ(Load(ScnBuilder().Color("80000000").Bg("bg.png"), "both"), 0);
  ASSERT_EQ(layer.ControlCount(), 1);
  ASSERT_EQ(layer.ControlAt(0)->GetType(), ctrl::kImage);
  EXPECT_NE(static_cast<CImgControl*>(layer.ControlAt(0))->Picture(), nullptr);
}

TEST_F(ScnFactory, RecordsOfOneNameMakeOneInputControl) {
  ScnBuilder b;
  b.Control({.name = "ボタン1(非選択)", .pos = {{0, 0, 10, 10}}})
      .Control({.name = "ボタン1", .pos = {{0, 0, 10, 10}}})
      .Control({.name = "ボタン2（非選択）"})
      .Control({.name = "ボタン2"})
      .Control({.name = "フルスクリーン"})  // before its switch: it makes it
      .Control({.name = "ウィンドウ"})
      .Control({.name = "ラベル"});
  ASSERT_EQ(Load(b), 0);
  // Seven records make four controls: two for each button, two for the switch and one for the
  // label. ボタン2 shows that full-width brackets split a name just as the plain ones do. The switch
  // stands where its first record stood, ahead of the label, but carries the name ウィンドウ.
  ASSERT_EQ(layer.ControlCount(), 4);
  EXPECT_EQ(layer.ControlAt(0)->Name(), u"ボタン1");
  EXPECT_EQ(layer.ControlAt(0)->GetType(), ctrl::kButton);
  EXPECT_EQ(layer.ControlAt(1)->Name(), u"ボタン2");
  EXPECT_EQ(layer.ControlAt(2)->Name(), u"ウィンドウ");
  EXPECT_EQ(layer.ControlAt(2)->GetType(), ctrl::kSwitch);
  EXPECT_EQ(layer.ControlAt(3)->GetType(), ctrl::kImage);
}

TEST_F(ScnFactory, AnEmptyBlockIsAnUnnamedPicture) {
  ASSERT_EQ(Load(ScnBuilder().Raw("CONTROL  END").Control({.name = "a"})), 0);
  // The raw line is counted as a block but opens none, so "a" takes record 0 although it comes
  // second in the file. The unfilled record follows it and still makes a control.
  ASSERT_EQ(layer.ControlCount(), 2);
  EXPECT_EQ(layer.ControlAt(0)->Name(), u"a");
  EXPECT_EQ(layer.ControlAt(1)->Name(), u"");
  EXPECT_EQ(layer.ControlAt(1)->GetType(), ctrl::kImage);
}

TEST_F(ScnFactory, PicturesOutsideTheLayoutsFolderAreNotOpened) {
  // A name with slashes is no path: neither file is taken.
  Png("x.png", 4, 4, 0xFFFFFFFFu);
  // The two x.png files are decoys. Climbing two levels from system/menu would find the first, and
  // stopping at the layout's folder would find the second, so a null picture shows that neither
  // reading was used.
  Png("system/x.png", 4, 4, 0xFFFFFFFFu);
  Png("system/menu/ok.png", 4, 4, 0xFFFFFFFFu);
  dir.Write("system/menu/m.scn", ScnBuilder()
                                     .Control({.name = "a", .image = "../../x.png"})
                                     .Control({.name = "b", .image = "ok.png"})
                                     .Build());
  // A picture that cannot be opened does not fail the load: the result is still 0 and control "a"
  // exists without a picture. Control "b" shows that a picture beside the layout is found.
  ASSERT_EQ(layer.LoadLayout(CFileID(u"system", u"menu\\m.scn")), 0);
  EXPECT_EQ(static_cast<CImgControl*>(layer.ControlAt(0))->Picture(), nullptr);
  EXPECT_NE(static_cast<CImgControl*>(layer.ControlAt(1))->Picture(), nullptr);
}

// A layer with a table of its own: a value-1 picture whose switch is a
// button, and one whose group has no switch, are plain pictures.
class OwnTableLayer : public CSCNLayer {
 public:
  using CSCNLayer::CSCNLayer;
  std::span<const ControlTypeEntry> ControlTypeTable() const override { return kTable; }

 private:
  // The order of the rows matters. The name スイッチ meets the kButton row first, so its kSwitch row
  // is not reached by lookup, although it is the switch of group 1, to which オン belongs. オフ is
  // alone in group 2.
  static constexpr ControlTypeEntry kTable[] = {
      {u"スイッチ", ctrl::kButton, 0, 0}, {u"スイッチ", ctrl::kSwitch, 0, 1},
      {u"オン", ctrl::kSwitchOn, 0, 1},   {u"オフ", ctrl::kSwitchOn, 0, 2},
      {nullptr, ctrl::kImage, 0, 0},
  };
};

TEST_F(ScnFactory, PartsThatFitNoControlArePictures) {
  OwnTableLayer own({vm, input, fonts, g_GraphicsDevice});
  dir.Write(
      "system/own.scn",
      ScnBuilder().Control({.name = "スイッチ"}).Control({.name = "オン"}).Control({.name = "オフ"}).Build());
  ASSERT_EQ(own.LoadLayout(LayoutId("own")), 0);
  ASSERT_EQ(own.ControlCount(), 3);
  EXPECT_EQ(own.ControlAt(0)->GetType(), ctrl::kButton);
  EXPECT_EQ(own.ControlAt(1)->GetType(), ctrl::kImage);
  // The picture keeps its own name; in a working switch it would have gone into the switch's
  // control.
  EXPECT_EQ(own.ControlAt(1)->Name(), u"オン");
  EXPECT_EQ(own.ControlAt(2)->GetType(), ctrl::kImage);
  own.Reset();
}

TEST_F(ScnFactory, ControlsThatFailStayInTheirPlaces) {
  // A text control without a size, one larger than a texture may be, and an
  // animation that cannot be loaded: made, inert, in file order.
  ScnBuilder b;
  // テキスト1 has left and right both at 10, so its width is 0. The radio control's item count is too
  // large to use and ends as 0 items.
  b.Control({.name = "テキスト1", .pos = {{10, 10, 10, 40}}})
      .Control({.name = "テキスト2", .pos = {{0, 0, 20000, 10}}})
      .Control({.name = "アニメ", .image = "none.anm"})
      .Control({.name = "テキスト3", .pos = {{0, 0, 100, 20}}})
      .Control({.name = "ラジオ(999999999999,0)"});
  ASSERT_EQ(Load(b), 0);
  ASSERT_EQ(layer.ControlCount(), 5);
  EXPECT_EQ(static_cast<CTextControl*>(layer.ControlAt(0))->Texture().texture, nullptr);
  EXPECT_EQ(static_cast<CTextControl*>(layer.ControlAt(1))->Texture().texture, nullptr);
  EXPECT_EQ(static_cast<CAnmControl*>(layer.ControlAt(2))->Picture(), nullptr);
  EXPECT_NE(static_cast<CTextControl*>(layer.ControlAt(3))->Texture().texture, nullptr);
  EXPECT_EQ(static_cast<CRadioControl*>(layer.ControlAt(4))->ItemCount(), 0);
  // They take every call.
  for (int32_t i = 0; i < layer.ControlCount(); ++i) {
    CControl* c = layer.ControlAt(i);
    c->SetFade(50);
    c->SetPos(1, 2);
    c->SetSrcPos(3, 4);
    c->SetValue(7);
    c->Tick(16);
  }
  ASSERT_EQ(fonts.drawn.size(), 1u);  // the working text control's 7
  // The list is cleared so that the check at the end sees just the two calls that follow, both on
  // a control without a texture.
  fonts.drawn.clear();
  static_cast<CTextControl*>(layer.ControlAt(0))->SetText(u"abc", 0, 2);
  static_cast<CTextControl*>(layer.ControlAt(0))->SetMultiLineText(u"abc");
  EXPECT_TRUE(fonts.drawn.empty());
}

}  // namespace
}  // namespace tovrik::test
