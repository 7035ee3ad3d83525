/*
 * Exercises the path of a compiled script from its bytes to the machine: parsing an image, falling
 * back to the source, finding labels, retiring old images, checking commands and reading operands.
 * An image is a 48-byte header, a label block, a table of 32-bit command offsets and the command
 * data. Images are built in memory, then parsed directly or written to a test folder and loaded by
 * the machine. Commands are checked against their layout when an image is parsed, and the operand
 * readers later walk the same bytes. The last two tests use the validator and the readers without
 * a machine.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/bytes.h"
#include "platform/format.h"
#include "script/compiler.h"
#include "script/scenario_image.h"
#include "vm_test_util.h"

namespace tovrik {
namespace {

using test::AdbBuilder;
using test::MachineTest;
using Bytes = std::vector<uint8_t>;

// Returns only the result code, 0 for success. The parsed image is thrown away, for tests that
// care only about acceptance.
int Parse(const Bytes& b) {
  ScenarioImage image;
  return ParseAdbImage(b.data(), b.size(), image);
}

class ImageLoad : public MachineTest {};

TEST_F(ImageLoad, MinimalImageHasNoPosition) {
  AdbBuilder b;
  Bytes bytes = b.Build();
  // Without labels or commands the image is nothing but its header.
  ASSERT_EQ(bytes.size(), 48u);
  dir.Write("system/empty.adb", bytes);
  ASSERT_TRUE(Go(u"system", u"empty.adb"));
  // An image with no commands is a successful load. The position has to be a special value,
  // because index 0 would name a command that does not exist, and a step then reports idle.
  EXPECT_EQ(vm.Pc(), kNoCommand);
  EXPECT_EQ(vm.CommandCount(), 0u);
  EXPECT_EQ(vm.Step(), CScenarioVM::StepResult::kIdle);
  // A label jump into an empty image lands nowhere too.
  ASSERT_TRUE(Go(u"system", u"empty.adb", u"x"));
  EXPECT_EQ(vm.Pc(), kNoCommand);
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ImageLoad, BothFilesMissingShowsCodeOne) {
  // Neither the compiled file nor its source exists. The returned code is the one printed in the
  // box, there as eight digits.
  EXPECT_EQ(vm.LoadScenario(Id(u"system", u"foo.adb")), 1);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Texts()[0],
            "シナリオファイルの読み込みに失敗しました。\nFileName : system\\foo.adb\nErrorCode : 00000001");
}

TEST_F(ImageLoad, WrongVersionFallsBackToTheSource) {
  AdbBuilder b;
  b.Command(op::kExit);
  // Only the version in the header is wrong. The command itself is valid, so the refusal comes
  // from the version check.
  b.version = 0x00020000;
  Write("system", "foo.adb", b);
  {
    std::unique_ptr<ScenarioImage> image;
    EXPECT_EQ(ReadAdbImage(Id(u"system", u"foo.adb"), image), adb::kBadImage);
    EXPECT_FALSE(image);
  }
  // No source: the code is the source's (cannot be opened).
  EXPECT_EQ(vm.LoadScenario(Id(u"system", u"foo.adb")), adv::kCannotOpen);
  // An empty source does not compile.
  dir.Write("system/foo.adv", "");
  EXPECT_EQ(vm.LoadScenario(Id(u"system", u"foo.adb")), adv::kCompileFailed);
  // Each of the two failed loads shows its own box. The direct read before them reports its code
  // to the caller and shows none.
  ASSERT_EQ(boxes.Count(), 2u);
  EXPECT_NE(boxes.Texts()[1].find("FileName : system\\foo.adb\nErrorCode : 00000003"), std::string::npos);
}

TEST_F(ImageLoad, CompiledImageTakesTheAdbNameAndKey) {
  AdbBuilder b;
  b.Label(u"go");
  b.Command(op::kExit);
  CompiledScenario c;
  // The builder supplies the three blocks that the compiler would produce, so the conversion is
  // tested without compiling a source.
  c.labels = b.LabelBlock();
  c.offsets = b.Offsets();
  c.commands = b.Data();
  std::unique_ptr<ScenarioImage> image;
  ASSERT_EQ(ImageFromCompiled(Id(u"adv", u"Start.ADV"), std::move(c), image), adv::kOk);
  EXPECT_EQ(image->id.Folder(), u"adv");
  // Only the last letter of the extension is replaced, so the "AD" keeps its case and "Start.ADV"
  // becomes "Start.ADb". The key and the comparison ignore case, so it still equals "start.adb".
  EXPECT_EQ(image->id.Name(), u"Start.ADb");
  EXPECT_EQ(image->id.Key(), MakeNameKey(u"start.adb"));
  EXPECT_TRUE(image->id.Equals(Id(u"adv", u"start.adb")));
  EXPECT_EQ(image->Count(), 1u);

  // What the compiler hands over is validated like a file.
  CompiledScenario bad;
  // The command data is 2 bytes long, so an offset of 4 points past it. The failure is reported as
  // a compile error, not with the code used for a bad file.
  bad.offsets = {4};
  bad.commands = {1, 0};
  EXPECT_EQ(ImageFromCompiled(Id(u"adv", u"x.adv"), std::move(bad), image), adv::kCompileFailed);
}

TEST_F(ImageLoad, FindLabelIsExactAndCaseSensitive) {
  AdbBuilder b;
  // Six commands give the label indexes 1 to 5 something to point at.
  for (int i = 0; i < 6; ++i) b.Command(op::kValClear);
  b.Label(u"Scene", 2).Label(u"scene", 3).Label(u"SceneEnd", 4).Label(u"Scene", 5).Label(u"", 1);
  ScenarioImage image;
  ASSERT_EQ(ParseAdbImage(b.Build().data(), b.Build().size(), image), 0);
  const struct {
    const char16_t* name;
    uint32_t index;
  } cases[] = {
      {u"Scene", 2},     // the first of two equal names
      {u"scene", 3},     // case matters
      {u"SceneEnd", 4},  //
      {u"Scen", 0},      // a prefix is not a match
      {u"SceneEndX", 0}, {u"", 1}, {u"nothing", 0},
  };
  // A name that is not found gives 0, the same answer as a label on command 0, so the result alone
  // cannot tell the two apart.
  for (const auto& c : cases) EXPECT_EQ(FindLabel(image, c.name), c.index) << Utf16ToUtf8(c.name);
}

TEST_F(ImageLoad, EighteenthLoadFreesTheFirstImage) {
  AdbBuilder b;
  b.Command(op::kExit);
  auto name = [](int i) { return u"s" + Format(u"%d", i) + u".adb"; };
  for (int i = 1; i <= 18; ++i) dir.Write(Format8("adv/s%d.adb", i), b.Build());
  // After 17 loads s17 is current and s1 to s16 are retired, which fills the list exactly. Load 18
  // then retires s17 and pushes out s1.
  for (int load = 1; load <= 17; ++load) ASSERT_EQ(vm.LoadScenario(Id(u"adv", name(load))), 0);
  // The current image and the sixteen before it are all kept.
  auto retired = vm.RetiredIdentities();
  ASSERT_EQ(retired.size(), 16u);
  EXPECT_EQ(retired.front().Name(), u"s1.adb");
  ASSERT_EQ(vm.LoadScenario(Id(u"adv", name(18))), 0);
  retired = vm.RetiredIdentities();
  ASSERT_EQ(retired.size(), 16u);
  EXPECT_EQ(retired.front().Name(), u"s2.adb");
  EXPECT_EQ(retired.back().Name(), u"s17.adb");
  // A failed load retires the current image too; the list stays capped.
  EXPECT_NE(vm.LoadScenario(Id(u"adv", u"gone.adb")), 0);
  retired = vm.RetiredIdentities();
  EXPECT_EQ(retired.front().Name(), u"s3.adb");
  EXPECT_EQ(retired.back().Name(), u"s18.adb");
  EXPECT_EQ(vm.RunningImage()->id.Name(), u"s18.adb");
}

TEST_F(ImageLoad, TruncatedPartsGiveTheirCodes) {
  AdbBuilder b;
  b.Label(u"a");
  // The opcode and a 32-bit target make 6 bytes of data. The label entry for a one-letter name
  // takes 8 bytes and the single offset 4, so the parts begin at 48, 56 and 60.
  b.Command(op::kJump).U32(0);
  const Bytes good = b.Build();
  ASSERT_EQ(Parse(good), 0);
  const size_t labels = 48, offsets = 48 + 8, data = offsets + 4;
  const struct {
    const char* what;
    // Number of leading bytes kept, each time one less than the part named needs: 47 of 48, 7 of
    // 8, 3 of 4 and 5 of 6.
    size_t keep;
    int code;
  } cases[] = {
      {"header", 47, adb::kBadImage},
      {"labels", labels + 7, adb::kShortLabels},
      {"offsets", offsets + 3, adb::kShortOffsets},
      {"data", data + 5, adb::kShortData},
  };
  for (const auto& c : cases) {
    Bytes cut(good.begin(), good.begin() + long(c.keep));
    EXPECT_EQ(Parse(cut), c.code) << c.what;
    dir.Write("system/cut.adb", cut);
    std::unique_ptr<ScenarioImage> image;
    // Reading from a file must give the same code as parsing from memory, and must leave the
    // caller's pointer empty.
    EXPECT_EQ(ReadAdbImage(Id(u"system", u"cut.adb"), image), c.code) << c.what;
    EXPECT_FALSE(image);
  }
  // Sizes far beyond the file are refused before anything is allocated.
  Bytes huge = good;
  // Offset 20 of the header holds the number of commands. At 4 bytes each this count would need
  // almost 16 GB, and a product kept in 32 bits would wrap.
  test::PutU32(huge, 20, 0xFFFFFFFF);
  EXPECT_EQ(Parse(huge), adb::kShortOffsets);
  huge = good;
  // Offset 16 holds the size of the label block, here just below 4 GB. Adding the header size to
  // it in 32 bits would wrap to a small number.
  test::PutU32(huge, 16, 0xFFFFFFF0);
  EXPECT_EQ(Parse(huge), adb::kShortLabels);
}

// Crafted images: each is refused with code 2 and never read out of bounds.
TEST_F(ImageLoad, CraftedImagesAreRefused) {
  using Build = std::function<void(AdbBuilder&)>;
  // Most cases build a wrong operand directly. The others build a valid image and patch its bytes:
  // without labels the first command offset is at byte 48, and with a label the size field of its
  // entry is at 52. A lone exit command has 2 bytes of data, so offset 3 lies past the end and
  // offset 1 leaves half an opcode.
  const struct {
    const char* what;
    Build build;
    std::function<void(Bytes&)> patch;
  } cases[] = {
      {"bad magic", [](AdbBuilder& b) { b.magic = 0x41444241; }, nullptr},
      {"offset past the data", [](AdbBuilder& b) { b.Command(op::kExit); },
       [](Bytes& x) { test::PutU32(x, 48, 3); }},
      {"opcode cut by the end", [](AdbBuilder& b) { b.Command(op::kExit); },
       [](Bytes& x) { test::PutU32(x, 48, 1); }},
      {"label size 0", [](AdbBuilder& b) { b.Label(u"ab", 0).Command(op::kExit); },
       [](Bytes& x) { test::PutU16(x, 48 + 4, 0); }},
      {"label size 5", [](AdbBuilder& b) { b.Label(u"ab", 0).Command(op::kExit); },
       [](Bytes& x) { test::PutU16(x, 48 + 4, 5); }},
      {"label past the block", [](AdbBuilder& b) { b.Label(u"ab", 0).Command(op::kExit); },
       [](Bytes& x) { test::PutU16(x, 48 + 4, 12); }},
      {"system variable 200", [](AdbBuilder& b) { b.Command(op::kWait).SysVar(200); }, nullptr},
      {"value from a file variable", [](AdbBuilder& b) { b.Command(op::kWait).SysVar(sysvar::DefSnr); },
       nullptr},
      {"destination index 85", [](AdbBuilder& b) { b.Command(op::kSysVGet).U16(1).SysVar(85); }, nullptr},
      {"SYSVGET of index 200", [](AdbBuilder& b) { b.Command(op::kSysVGet).U16(200).Var(u"x"); }, nullptr},
      {"SYSVSET file bit on a number",
       [](AdbBuilder& b) {
         // The high bit of the variable index announces a file operand. The operand here is well
         // formed, but the variable named takes a number, so the mismatch alone must be refused.
         // The next case is the reverse, a number given to a file variable.
         b.Command(op::kSysVSet).U16(0x8000 | sysvar::WindowMode).FileRefVar(sysvar::DefSnr);
       },
       nullptr},
      {"SYSVSET number on a file",
       [](AdbBuilder& b) { b.Command(op::kSysVSet).U16(sysvar::DefSnr).Number(1); }, nullptr},
      {"file reference to a number",
       [](AdbBuilder& b) { b.Command(op::kSoundBgm).FileRefVar(sysvar::BGMVol); }, nullptr},
      {"SCRIPT through a number", [](AdbBuilder& b) { b.Command(op::kScriptVar).U16(0).U16(sysvar::BGMVol); },
       nullptr},
      {"unterminated text", [](AdbBuilder& b) { b.Command(op::kChoice).U32(0).U16('a').U16('b'); }, nullptr},
      {"unterminated name", [](AdbBuilder& b) { b.Command(op::kWait).U16(2).U16('n'); }, nullptr},
      {"unterminated label",
       [](AdbBuilder& b) { b.Command(op::kScriptFile).U16(0x8001).File(u"a", u"b").U16('x'); }, nullptr},
      {"cut file operand", [](AdbBuilder& b) { b.Command(op::kCtrlInit).Number(0).Text(u"a").U32(0); },
       nullptr},
      {"cut u32", [](AdbBuilder& b) { b.Command(op::kJump).U16(1); }, nullptr},
      {"expression past the end", [](AdbBuilder& b) { b.Command(op::kIf).U32(0).U16(40).U16(0); }, nullptr},
      {"IF without expression", [](AdbBuilder& b) { b.Command(op::kIf).U32(0).U16(0); }, nullptr},
      {"message past the end", [](AdbBuilder& b) { b.Command(op::kMessage).U16(1).U16(5).Text(u"ab"); },
       nullptr},
      {"message without terminator",
       [](AdbBuilder& b) { b.Command(op::kMessage).U16(1).U16(1).U16('a').U16('b'); }, nullptr},
      {"window name cut", [](AdbBuilder& b) { b.Command(op::kWindow).U16(0).U16(0x02).U16('n'); }, nullptr},
      {"mask file missing",
       [](AdbBuilder& b) { b.Command(op::kImgTransition).U16(1).U16(6).U16(10).U16(0).U16(5); }, nullptr},
      // Identities too long to be saved back with the call stack.
      {"file name of 65,534 units",
       [](AdbBuilder& b) { b.Command(op::kScriptFile).U16(0).File(u"a", std::u16string(kMaxFileIdUnits + 1, u'n')); },
       nullptr},
      {"folder of 65,534 units",
       [](AdbBuilder& b) { b.Command(op::kCtrlInit).Number(0).File(std::u16string(kMaxFileIdUnits + 1, u'f'), u"x"); },
       nullptr},
  };
  for (const auto& c : cases) {
    AdbBuilder b;
    c.build(b);
    Bytes bytes = b.Build();
    // Patching works on the finished bytes, after the builder has worked out its offsets and
    // sizes, so nothing corrects the damage afterwards.
    if (c.patch) c.patch(bytes);
    // A fault inside a complete image gives this one code. The codes for short parts are kept for
    // files that end too early.
    EXPECT_EQ(Parse(bytes), adb::kBadImage) << c.what;
  }
}

TEST_F(ImageLoad, LongestSavableFileOperandsAreKept) {
  AdbBuilder b;
  const std::u16string longest(kMaxFileIdUnits, u'n');
  // Folder and name both have the full permitted length, which shows that the limit applies to
  // each part and not to their sum. One unit more in either is refused above.
  b.Command(op::kScriptFile).U16(0).File(longest, longest);
  EXPECT_EQ(Parse(b.Build()), adb::kOk);
}

TEST_F(ImageLoad, UnknownOpcodesOnlyHaveToFit) {
  AdbBuilder b;
  b.Command(0x0004);
  b.Command(op::kGeneric).U32(12).Text(u"CMD=FOO ");
  b.Command(0x0111);
  b.Command(0xABCD).U16(7);
  ScenarioImage image;
  Bytes bytes = b.Build();
  ASSERT_EQ(ParseAdbImage(bytes.data(), bytes.size(), image), 0);
  // The length of a command without a known layout cannot be worked out from its bytes, so its end
  // is set to the end of all the data. It is not set to the start of the next command.
  for (uint32_t i = 0; i < image.Count(); ++i) EXPECT_EQ(image.ends[i], image.data.size());
}

// Every opcode with a layout: a well-formed command fills its bytes exactly,
// and the same command one byte short is refused.
TEST(CommandLayouts, EveryListedOpcode) {
  // Encoded once and appended raw wherever a command takes an expression. A command with an
  // optional expression has a 16-bit 0 in its place when there is none.
  const Bytes expr = test::Expr(u"a + 1");
  using B = AdbBuilder;
  // Returns the builder, so that a file operand can be put in the middle of a chain or nested, as
  // in the window command with two files.
  auto file = [](B& b) -> B& { return b.File(u"system", u"x.png"); };
  // An opcode appears more than once when an early operand decides what follows. A script command
  // with 0x8001 carries a label text after its file, and one with 2 does not. A transition of type
  // 0 ends at once, while type 1 goes on with two more words. When a layout changes, its row here
  // has to change with it.
  const std::vector<std::pair<uint16_t, std::function<void(B&)>>> cases = {
      {op::kExitApp, [](B&) {}},
      {op::kExit, [](B&) {}},
      {op::kExitScript, [](B&) {}},
      {op::kScriptFile, [&](B& b) { file(b.U16(0x8001)).Text(u"lbl"); }},
      {op::kScriptFile, [&](B& b) { file(b.U16(2)); }},
      {op::kScriptVar, [](B& b) { b.U16(0x8000).U16(sysvar::StartSnr).Text(u"l"); }},
      {op::kJump, [](B& b) { b.U32(3); }},
      {op::kIf, [&](B& b) { b.U32(3).Raw(expr); }},
      {op::kWait, [](B& b) { b.Var(u"t"); }},
      {op::kChoiceBegin, [](B& b) { b.U16(2).U16(0); }},
      {op::kChoice, [&](B& b) { b.U32(4).Text(u"yes").Raw(expr); }},
      {op::kChoice, [](B& b) { b.U32(4).Text(u"no").U16(0); }},
      {op::kChoiceEnd, [](B&) {}},
      {op::kSelEnd, [](B&) {}},
      {op::kCtrlInit, [&](B& b) { file(b.Number(0)); }},
      {op::kCtrlEnd, [](B& b) { b.SysVar(sysvar::MesSpeed); }},
      {op::kCtrlJmp, [](B& b) { b.Number(0).U32(5).Text(u"OK"); }},
      {op::kCtrlOnCsr, [](B& b) { b.Number(0).U32(5).Text(u"OK"); }},
      {op::kCtrlText, [](B& b) { b.Number(1).Text(u"n").Text(u""); }},
      {op::kCtrlSet, [](B& b) { b.Number(1).Text(u"n").Number(3); }},
      {op::kCtrlGet, [](B& b) { b.Number(1).Text(u"n").Var(u"v"); }},
      {op::kCtrlEnable, [](B& b) { b.Number(1).Text(u"n").Number(1); }},
      {op::kCtrlActive, [](B& b) { b.Number(1).Text(u"n"); }},
      {op::kCtrlSrcPos, [](B& b) { b.Number(1).Text(u"n").Number(1).Number(2); }},
      {op::kCtrlPos, [](B& b) { b.Number(1).Text(u"n").Number(1).Number(2); }},
      {op::kGetCtrlIndex, [](B& b) { b.Number(1).Text(u"n").SysVar(sysvar::MesSkip); }},
      {op::kGetActiveCtrl, [](B& b) { b.Number(1).Var(u"v"); }},
      {op::kCtrlFade, [](B& b) { b.Number(1).U16(2).Number(30); }},
      {op::kCtrlExec, [](B& b) { b.Number(1).Number(0); }},
      {op::kCtrlMusicTime, [](B& b) { b.Number(1).Text(u""); }},
      {op::kCtrlScrlParam, [](B& b) { b.Number(1).Text(u"s").Number(0).Number(9).Number(3); }},
      {op::kMesLog, [&](B& b) { file(b); }},
      {op::kMlClear, [](B&) {}},
      {op::kExp, [&](B& b) { b.U16(1).Raw(expr); }},
      {op::kValClear, [](B&) {}},
      {op::kSysVSet, [](B& b) { b.U16(sysvar::WindowMode).Number(0); }},
      {op::kSysVSet, [](B& b) { b.U16(0x8000 | sysvar::DefSnr).FileRef(u"system", u"t.adb"); }},
      {op::kSysVSet, [](B& b) { b.U16(0x8000 | sysvar::DefSnr).FileRefVar(sysvar::StartSnr); }},
      {op::kSysVGet, [](B& b) { b.U16(sysvar::DefSnr).Var(u"v"); }},
      {op::kImgRead, [&](B& b) { file(b.U16(1).Number(0).Number(0).Number(100).U16(0)); }},
      {op::kImgTransition, [](B& b) { b.U16(1).U16(0); }},
      {op::kImgTransition, [](B& b) { b.U16(1).U16(1).U16(500).U16(0); }},
      {op::kImgTransition, [&](B& b) { file(b.U16(1).U16(7).U16(500).U16(1).U16(20)); }},
      {op::kScroll, [](B& b) { b.U16(1).U16(100).Number(1).Number(2).Number(3).Number(4).Number(5).U16(0); }},
      {op::kScreenFade, [](B& b) { b.U16(0); }},
      {op::kScreenFade, [](B& b) { b.U16(0x8001).Number(30).U32(0); }},
      {op::kScreenShake, [](B& b) { b.U16(1).U16(0xFFFF).U16(5).Number(30); }},
      {op::kScreenEffect, [](B& b) { b.U16(18).U16(50).Number(30); }},
      {op::kColorMap, [](B& b) { b.U16(0); }},
      {op::kColorMap, [](B& b) { b.U16(1).U32(0xFFFFFF); }},
      {op::kColorMap,
       [](B& b) {
         // Mode 2 is followed by nine 16-bit values, 20 bytes in all with the mode word. Mode 1
         // takes one 32-bit value and mode 0 nothing.
         b.U16(2);
         for (int i = 0; i < 9; ++i) b.U16(uint16_t(i));
       }},
      {0x0400, [&](B& b) { file(b.U16(0)); }},
      {0x0402, [](B& b) { b.U16(1).Number(100).Number(0); }},
      {0x0403, [](B& b) { b.Number(100).Number(0); }},
      {0x0404, [](B& b) { b.Number(0); }},
      {0x0405, [](B& b) { b.Var(u"v"); }},
      {0x0410, [&](B& b) { file(b.U16(3).U16(0)); }},
      {0x0412, [](B& b) { b.U16(2).Number(100).Number(0); }},
      {0x0413, [](B& b) { b.Number(100).Number(0); }},
      {0x0414, [](B& b) { b.Number(0); }},
      {0x0415, [](B& b) { b.Var(u"v"); }},
      {0x0420, [](B& b) { b.U16(1).FileRefVar(sysvar::OKSE); }},
      {0x0422, [](B& b) { b.U16(1).U16(0).Number(100).Number(0); }},
      {0x0423, [](B& b) { b.U16(1).Number(100).Number(0); }},
      {0x0424, [](B& b) { b.U16(0).Number(0); }},
      {0x0425, [](B& b) { b.U16(0).Var(u"v"); }},
      {0x0430, [](B& b) { b.FileRefVar(sysvar::TitleBGM); }},
      {0x0432, [](B& b) { b.U16(0).Number(100).Number(0); }},
      {0x0433, [](B& b) { b.Number(100).Number(0); }},
      {0x0434, [](B& b) { b.Number(0); }},
      {0x0435, [](B& b) { b.Var(u"v"); }},
      {op::kSysSe, [](B& b) { b.U16(3); }},
      {op::kMovie, [&](B& b) { file(b.U16(1).I32(-1).I32(-1)); }},
      {op::kMovieLoop, [](B& b) { b.I32(-1).I32(-1); }},
      {op::kMovieEndWait, [](B&) {}},
      {op::kMovStop, [](B&) {}},
      {op::kMovSetVol, [](B& b) { b.Number(100).Number(0); }},
      {op::kMovGetVol, [](B& b) { b.Var(u"v"); }},
      {op::kWindow, [](B& b) { b.U16(0).U16(0x01); }},
      {op::kWindow, [&](B& b) { file(file(b.U16(1).U16(0x1F).Text(u"name"))).U16(2).U16(7); }},
      {op::kMessage, [](B& b) { b.U16(1).U16(3).Text(u"abc"); }},
      {op::kKeyWait, [](B& b) { b.U16(1).U16(1); }},
      {op::kClear, [](B&) {}},
      {op::kLoadCom, [](B&) {}},
      {op::kSaveCom, [](B&) {}},
      {op::kLoad, [](B& b) { b.Number(1); }},
      {op::kSave, [](B& b) { b.Var(u"slot"); }},
      {op::kQLoad, [](B&) {}},
      {op::kQSave, [](B&) {}},
      {op::kSvHdLoad, [](B& b) { b.Number(0).Number(99); }},
      {op::kSvHdClear, [](B&) {}},
      {op::kSaveTitle, [](B& b) { b.Text(u"t"); }},
      {op::kSaveThumb, [](B&) {}},
      {op::kHaveSaveData, [](B& b) { b.Number(-1).Var(u"v"); }},
      {op::kSvCtrlInit, [](B& b) { b.Number(0).Number(1).Number(-1).U16(1); }},
      {op::kSvGetNewNo, [](B& b) { b.Var(u"v"); }},
      {op::kAlbumGetCount, [](B& b) { b.Number(-1).Number(-1).Var(u"c").Var(u"n"); }},
      {op::kAlbumGetLineC, [](B& b) { b.Number(-1).Var(u"n"); }},
      {op::kAlbumThumbCtrl, [](B& b) { b.Number(0).Number(0).Number(0).Number(0).U16(0); }},
      {op::kAlbumThumbCtrl, [&](B& b) { file(b.Number(0).Number(0).Number(0).Number(0)); }},
      {op::kAlbumCheck, [](B& b) { b.Number(0).Number(0).Number(0).Var(u"v"); }},
      {op::kAlbumImg, [](B& b) { b.Number(0).Number(0).Number(0).Number(0).Number(0).Number(100).U16(0); }},
      {op::kFbGetCount, [](B& b) { b.Number(-1).Var(u"c").Var(u"n"); }},
      {op::kFbThumbCtrl, [](B& b) { b.Number(0).Number(0).Number(0).Number(0).U16(0); }},
      {op::kFbCheck, [](B& b) { b.Number(0).Number(0).Var(u"v"); }},
      {op::kFbStart, [](B& b) { b.Number(0).Number(0).U16(0x8002).Text(u"l"); }},
      {op::kFbStart, [](B& b) { b.Number(0).Number(0).U16(0); }},
      {op::kMusicGetCount, [](B& b) { b.Var(u"c").Var(u"n"); }},
      {op::kMusicThumbCtrl, [](B& b) { b.Number(0).Number(0).Number(0).U16(0); }},
      {op::kMusicTitleCtrl, [](B& b) { b.Number(0).Number(0); }},
      {op::kMusicCheck, [](B& b) { b.Number(0).Var(u"v"); }},
      {op::kMusicPlay, [](B& b) { b.Number(0).U16(3).U16(100).Number(0); }},
      {op::kTrpUnlock, [](B& b) { b.U16(1); }},
      {op::kTrpAlbum, [](B& b) { b.U16(1); }},
      {op::kTrpMusic, [](B& b) { b.U16(1); }},
      {op::kPadVib, [](B& b) { b.U16(1).U16(255).U32(100); }},
  };
  for (const auto& [opcode, fill] : cases) {
    AdbBuilder b;
    // No opcode is written first, because the validator receives the opcode as an argument and
    // expects a pointer to the operands.
    fill(b);  // the operands alone
    const Bytes& operands = b.Data();
    ASSERT_TRUE(HasCommandLayout(opcode)) << std::hex << opcode;
    const uint8_t* next = nullptr;
    ASSERT_TRUE(ValidateCommand(opcode, operands.data(), operands.data() + operands.size(), &next))
        << std::hex << opcode;
    // Stopping exactly at the end shows that no operand was skipped or read twice. A return of
    // true alone would not reveal bytes left over.
    EXPECT_EQ(next, operands.data() + operands.size()) << std::hex << opcode;
    // Commands without operands have no byte to take away. For the rest, losing the last byte cuts
    // into the final operand. The null argument shows that a caller may leave out the end
    // position.
    if (!operands.empty()) {
      EXPECT_FALSE(ValidateCommand(opcode, operands.data(), operands.data() + operands.size() - 1, nullptr))
          << std::hex << opcode;
    }
  }
  // The first two of these are also used in the image test for unknown opcodes, where having no
  // layout is what lets them through with only a check that they fit.
  for (uint16_t unknown : {0x0004, 0x0111, 0x011F, 0x0401, 0x0B00, 0xFFFF})
    EXPECT_FALSE(HasCommandLayout(unknown));
}

TEST(OperandReaders, DecodeEachForm) {
  // There is no fixture here, so the test sets up both variable tables itself and frees them at
  // the end. The expected values 500 and title\title.adb are what this call puts in the system
  // variables.
  InitSystemVariables();
  InitScenarioVariables();
  SetScenarioVariable(u"x", 42);
  AdbBuilder b;
  b.Command(0);  // a dummy opcode to write operands after
  b.Number(-7).SysVar(sysvar::FadeTime1).Var(u"x").Var(u"missing").U16(9);
  b.File(u"adv", u"a.png").FileRef(u"bg", u"b.png").FileRefVar(sysvar::DefSnr).U16(5);
  b.Text(u"text");
  const Bytes& d = b.Data();
  // Starts 2 bytes in, behind the opcode, where the operands begin. The reads below must follow
  // the order in which the builder wrote them, because each one moves the position.
  OperandReader r(d.data() + 2, d.data() + d.size());
  // Starts at a value that no operand here uses, so a kind that was not written would be noticed.
  uint16_t kind = 99;
  EXPECT_EQ(r.Value(&kind), -7);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(r.Value(&kind), 500);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(r.Value(), 42);
  // A variable that was never stored reads as 0 and its operand is still passed over in full, or
  // the next read would start in the middle of the name.
  EXPECT_EQ(r.Value(), 0);
  EXPECT_EQ(r.Value(&kind), 0);  // unknown kind: only the kind is passed over
  EXPECT_EQ(kind, 9);
  CFileID f = r.File();
  EXPECT_EQ(f.Folder(), u"adv");
  EXPECT_EQ(f.Name(), u"a.png");
  EXPECT_EQ(f.Key(), MakeNameKey(u"a.png"));
  EXPECT_EQ(r.FileRef().Name(), u"b.png");
  // This reference names a system variable, and the file is taken from that variable when the
  // operand is read. The whole path, backslash included, is in the name part.
  EXPECT_EQ(r.FileRef().Name(), u"title\\title.adb");
  // An unknown kind of reference gives an empty identity and uses up only its 2 bytes. The text
  // read next would come out wrong if more were taken.
  EXPECT_TRUE(r.FileRef().Empty());
  EXPECT_EQ(r.String(), u"text");
  EXPECT_EQ(r.Position(), r.End());
  // Reading past the end yields zeros and stays at the end.
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.Value(), 0);
  EXPECT_EQ(r.Position(), r.End());

  // Destinations: a named variable set and deleted, a system variable set.
  AdbBuilder w;
  // Three destinations in a row, each used up by one store: a named variable, a system variable
  // and a literal number.
  w.Var(u"x").SysVar(sysvar::MesSpeed).Number(0);
  const Bytes& wd = w.Data();
  OperandReader out(wd.data(), wd.data() + wd.size());
  // x holds 42 at this point. Storing 0 through an operand removes a story variable, just as a
  // direct store does.
  out.Store(0);
  out.Store(77);
  // The destination is a literal, which names no variable, but it must still be passed over for
  // the position to reach the end.
  out.Store(5);
  EXPECT_EQ(FindScenarioVariable(u"x"), -1);
  EXPECT_EQ(g_SystemVariables[sysvar::MesSpeed].load(), 77);
  EXPECT_EQ(out.Position(), out.End());
  DeclareSharedVariable(true, u"s", 4);
  AdbBuilder s;
  s.Var(u"s");
  OperandReader so(s.Data().data(), s.Data().data() + s.Data().size());
  // Same store as for x above, but s is declared shared, so the entry stays in the table with the
  // value 0.
  so.Store(0);
  EXPECT_NE(FindScenarioVariable(u"s"), -1);
  EXPECT_EQ(GetScenarioVariable(u"s"), 0);
  FreeScenarioVariables();
  FreeSystemVariables();
}

}  // namespace
}  // namespace tovrik
