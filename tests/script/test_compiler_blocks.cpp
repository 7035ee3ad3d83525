// Compiled blocks run on the script machine: IF chains, loops with BREAK,
// choice groups, labels, the jumps that land on commands a handler inserts
// before its node, and messages with inline codes. Sources are .adv files in
// a game folder, compiled by the machine's loader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/compiler_test_util.h"
#include "vm_test_util.h"

namespace tovrik::test {
namespace {

using Step = CScenarioVM::StepResult;

// What ran, in order: "M:" and the message text, "K" KEYWAIT, "C" CLEAR,
// "P:" and the picture's name, "T" a transition, "A" an album picture.
std::vector<std::u16string> g_events;

bool RecordMessage(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  r.U16();  // message number
  const uint16_t length = r.U16();
  std::u16string text = u"M:";
  for (uint16_t i = 0; i < length; ++i) text.push_back(char16_t(r.U16()));
  g_events.push_back(text);
  return true;
}
bool RecordKeyWait(CScenarioVM&, const uint8_t*, const uint8_t*) {
  g_events.push_back(u"K");
  return true;
}
bool RecordClear(CScenarioVM&, const uint8_t*, const uint8_t*) {
  g_events.push_back(u"C");
  return true;
}
bool RecordPicture(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  r.U16();
  r.Value();
  r.Value();
  r.Value();
  r.U16();
  g_events.push_back(u"P:" + r.File().Name());
  return true;
}
bool RecordTransition(CScenarioVM&, const uint8_t*, const uint8_t*) {
  g_events.push_back(u"T");
  return true;
}
bool RecordAlbum(CScenarioVM&, const uint8_t*, const uint8_t*) {
  g_events.push_back(u"A");
  return true;
}

class Choices : public IChoiceTarget {
 public:
  void BeginChoices(int32_t c, int32_t g, const ScriptKey&) override {
    count = c;
    group = g;
    options.clear();
  }
  void AddChoice(std::u16string_view text, uint32_t target) override { options.emplace_back(text, target); }
  bool WaitForChoice(uint32_t k, int32_t) override {
    if (options.empty()) return false;
    key = k;
    return true;
  }
  void HideChoices() override {}

  int32_t count = -1, group = -1;
  std::vector<std::pair<std::u16string, uint32_t>> options;
  uint32_t key = 0;
};

class CompiledBlocks : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    g_events.clear();
    RegisterOpcodeHandler(op::kMessage, RecordMessage);
    RegisterOpcodeHandler(op::kKeyWait, RecordKeyWait);
    RegisterOpcodeHandler(op::kClear, RecordClear);
    RegisterOpcodeHandler(op::kImgRead, RecordPicture);
    RegisterOpcodeHandler(op::kImgTransition, RecordTransition);
    RegisterOpcodeHandler(op::kAlbumImg, RecordAlbum);
    SetChoiceTarget(&choices);
    // The default script the closing return of a top-level script restarts:
    // it marks the end and stops the machine.
    WriteAdv("system/title/title.adv", "<EXP EXP=\"ended = 1\"><EXIT TYPE=APP>");
  }

  void WriteAdv(const std::string& rel, std::string_view utf8) { dir.Write(rel, AdvBytes(utf8)); }

  // Loads adv\a.adv as a jump from outside and runs it until it blocks.
  void Start(std::string_view utf8) {
    WriteAdv("adv/a.adv", utf8);
    ASSERT_TRUE(Go(u"adv", u"a.adb"));
    Run();
  }
  bool Ended() const { return Var(u"ended") == 1; }

  // Takes option i of the choices shown.
  void Choose(size_t i) {
    ASSERT_LT(i, choices.options.size());
    vm.SetScenarioPos(choices.options[i].second);
    vm.EndWait(choices.key);
    Run();
  }

  Choices choices;
};

TEST_F(CompiledBlocks, IfChainRunsTheFirstTrueBodyOnly) {
  const char* chain = "<IF COND=\"x == 1\">A\n<END><IF COND=\"x == 2\">B\n<END><IF COND=1>C\n<END>D\n";
  const struct {
    int x;
    std::vector<std::u16string> events;
  } cases[] = {
      {1, {u"M:A\n", u"M:D\n"}},
      {2, {u"M:B\n", u"M:D\n"}},
      {3, {u"M:C\n", u"M:D\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    g_events.clear();
    InitScenarioVariables();
    SetScenarioVariable(u"x", c.x);
    vm.Reset();
    Start(chain);
    EXPECT_EQ(g_events, c.events);
    EXPECT_TRUE(Ended());
  }
}

TEST_F(CompiledBlocks, AnEmptyLineBetweenIfBlocksMakesThemIndependent) {
  SetScenarioVariable(u"x", 1);
  Start("<IF COND=\"x == 1\">A\n<END>\n\n<IF COND=1>B\n<END>");
  EXPECT_EQ(g_events, (std::vector<std::u16string>{u"M:A\n", u"K", u"C", u"M:B\n"}));
  EXPECT_TRUE(Ended());
}

TEST_F(CompiledBlocks, LoopWithBreakRepeatsItsFirstLine) {
  // The first line of the body is its own message (not merged into the line
  // before the loop), so every pass shows it.
  Start("intro\n<LOOP>body\n<EXP EXP=\"n += 1\"><IF COND=\"n >= 3\"><BREAK><END><END>done\n");
  EXPECT_EQ(g_events,
            (std::vector<std::u16string>{u"M:intro\n", u"M:body\n", u"M:body\n", u"M:body\n", u"M:done\n"}));
  EXPECT_EQ(Var(u"n"), 3);
  EXPECT_TRUE(Ended());
}

TEST_F(CompiledBlocks, NestedLoopsBreakOnlyTheInnerOne) {
  Start(
      "<LOOP><EXP EXP=\"i += 1\"><LOOP><EXP EXP=\"j += 1\"><IF COND=\"j % 2 == 0\"><BREAK><END><END>"
      "<IF COND=\"i == 3\"><BREAK><END><END>");
  EXPECT_EQ(Var(u"i"), 3);
  EXPECT_EQ(Var(u"j"), 6);
  EXPECT_TRUE(Ended());
}

TEST_F(CompiledBlocks, ChoiceGroupsWithConditionsAndGroupNumbers) {
  Start(
      "<SELECT TEXT=A>a\n<END><SELECT TEXT=B COND=show>b\n<END><SELECT TEXT=C>c\n<END>after\n"
      "<SELECT TEXT=X>x\n<END>end\n");
  ASSERT_TRUE(vm.IsWaiting());
  EXPECT_EQ(choices.count, 3);
  EXPECT_EQ(choices.group, 0);
  ASSERT_EQ(choices.options.size(), 2u);  // B's condition is 0
  EXPECT_EQ(choices.options[0].first, u"A");
  EXPECT_EQ(choices.options[1].first, u"C");
  Choose(1);
  EXPECT_EQ(g_events, (std::vector<std::u16string>{u"M:c\n", u"M:after\n"}));
  EXPECT_EQ(choices.count, 1);
  EXPECT_EQ(choices.group, 1);
  Choose(0);
  EXPECT_EQ(g_events, (std::vector<std::u16string>{u"M:c\n", u"M:after\n", u"M:x\n", u"M:end\n"}));
  EXPECT_TRUE(Ended());

  // With the condition true, all three are offered.
  g_events.clear();
  InitScenarioVariables();
  SetScenarioVariable(u"show", 1);
  vm.Reset();
  Start("<SELECT TEXT=A>a\n<END><SELECT TEXT=B COND=show>b\n<END><SELECT TEXT=C>c\n<END>after\n");
  ASSERT_EQ(choices.options.size(), 3u);
  Choose(1);
  EXPECT_EQ(g_events, (std::vector<std::u16string>{u"M:b\n", u"M:after\n"}));
}

TEST_F(CompiledBlocks, ALabelJustBeforeTheClosingReturn) {
  // Called with that label, and jumped to from the callee's start: both
  // reach the closing return, which goes back to the caller.
  WriteAdv("adv/callee.adv", "<JUMP LABEL=e><EXP EXP=\"skipped = 1\">\n<LABEL LABEL=e>");
  Start(
      "<SCRIPT SRC=callee.adv><EXP EXP=\"back = back + 1\"><SCRIPT SRC=callee.adv LABEL=e>"
      "<EXP EXP=\"back = back + 1\">");
  EXPECT_EQ(Var(u"back"), 2);
  EXPECT_EQ(Var(u"skipped"), 0);
  EXPECT_TRUE(Ended());
}

TEST_F(CompiledBlocks, AFalseIfLandsOnTheChoiceGroupStart) {
  Start("<IF COND=0>x\n<END><SELECT TEXT=A>a\n<END>");
  ASSERT_TRUE(vm.IsWaiting());
  EXPECT_EQ(choices.count, 1);  // the group was opened
  ASSERT_EQ(choices.options.size(), 1u);
  Choose(0);
  EXPECT_EQ(g_events, (std::vector<std::u16string>{u"M:a\n"}));
  EXPECT_TRUE(Ended());
}

TEST_F(CompiledBlocks, AChoiceGroupFollowedByImgLoadsThePicture) {
  Start(
      "<SELECT TEXT=A>a\n<END><IMG SRC=p.png EFFECT=FADE><ALBUMMF_IMG CATEGORY=1><LOOP><BREAK><END>"
      "<ALBUMMF_IMG CATEGORY=2>");
  Choose(0);
  EXPECT_EQ(g_events, (std::vector<std::u16string>{u"M:a\n", u"P:p.png", u"T", u"A", u"T", u"A", u"T"}));
  EXPECT_TRUE(Ended());
}

TEST_F(CompiledBlocks, InlineCodesInAMergedMessage) {
  Start("a\n<FONT SIZE=75>b\n");
  EXPECT_EQ(g_events, (std::vector<std::u16string>{std::u16string(u"M:a\n\x02\x01"
                                                                  u"b\n")}));
  g_events.clear();
  vm.Reset();
  Start("a\n<FONT COLOR=FF8000 SIZE=150>b<RUBY RUBY=かな TEXT=仮名><SPEED TIME=6>c<FONT COLOR=DEFAULT>\n");
  std::u16string want = u"M:a\n";
  for (char16_t c : {0x01, 0x80FF, 0x0000, 0x02, 0x03}) want.push_back(c);  // colour 0x000080FF, size 150
  want += u"b";
  for (char16_t c : {0x03, 0x02, 0x02}) want.push_back(c);  // ruby of 2 over 2
  want += u"かな仮名";
  for (char16_t c : {0x04, 100}) want.push_back(c);  // 6 sixtieths
  want += u"c";
  for (char16_t c : {0x01, 0xFFFF, 0xFFFF}) want.push_back(c);  // the default colour
  EXPECT_EQ(g_events, std::vector<std::u16string>{want});
}

TEST_F(CompiledBlocks, CompileErrorsFailTheLoad) {
  const struct {
    const char* source;
    std::vector<std::string> compileBoxes;
  } cases[] = {
      {"<EXIT TYPE=\"END\">", {"シナリオコマンドエラー\nadv\\a.adv\nLine: 1 / Cmd: EXIT"}},
      {"x\n\n<WAIT TIME=*DefSnr>", {"シナリオコマンドエラー\nadv\\a.adv\nLine: 3 / Cmd: WAIT"}},
      {"<END>x\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const size_t before = boxes.Count();
    WriteAdv("adv/a.adv", c.source);
    EXPECT_EQ(vm.LoadScenario(Id(u"adv", u"a.adb")), adv::kCompileFailed);
    std::vector<std::string> texts = boxes.Texts();
    texts.erase(texts.begin(), texts.begin() + long(before));
    ASSERT_EQ(texts.size(), c.compileBoxes.size() + 1);
    for (size_t i = 0; i < c.compileBoxes.size(); ++i) EXPECT_EQ(texts[i], c.compileBoxes[i]);
    EXPECT_NE(texts.back().find("FileName : adv\\a.adb"), std::string::npos);
    EXPECT_NE(texts.back().find("ErrorCode : 00000003"), std::string::npos);
  }
}

TEST_F(CompiledBlocks, AGeneratedStoryLoadsAsAValidImage) {
  dir.Write("adv/story.adv", GenerateAdvScript(20000));
  EXPECT_EQ(vm.LoadScenario(Id(u"adv", u"story.adb")), 0);
  EXPECT_GT(vm.CommandCount(), 20000u);
}

}  // namespace
}  // namespace tovrik::test
