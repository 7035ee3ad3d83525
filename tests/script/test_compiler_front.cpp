// The compiler's front end: paths, the letter test, tag and attribute
// syntax, compile errors and their boxes, and the limits that keep 16-bit
// fields and the block walk sound.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "script/compiler_test_util.h"
#include "support/sanitizers.h"

namespace tovrik::test {
namespace {

TEST(ResolveScriptPath, Table) {
  struct Case {
    std::u16string_view folder, name, value, wantFolder, wantName;
  } cases[] = {
      {u"adv", u"a.adv", u"b.adv", u"adv", u"b.adb"},
      {u"adv", u"a.adv", u"sub\\c.png", u"adv", u"sub\\c.png"},
      {u"adv", u"a.adv", u"..\\x\\y.png", u"x", u"y.png"},
      {u"adv", u"a.adv", u".\\d.png", u"adv", u"d.png"},
      {u"adv", u"a.adv", u"\\system\\b.adv", u"system", u"b.adb"},
      {u"adv", u"ch1\\a.adv", u"..\\bg\\x.png", u"adv", u"bg\\x.png"},
      {u"adv", u"ch1\\a.adv", u"v.ogg", u"adv", u"ch1\\v.ogg"},
      {u"adv", u"a.adv", u"Sub\\X.ADV", u"adv", u"Sub\\X.ADb"},  // raw case kept
      {u"adv", u"a.adv", u"x.adv.png", u"adv", u"x.adv.png"},
      {u"", u"a.adv", u"b.png", u"", u"b.png"},
      // A leading backslash is taken as it stands; the file layer refuses
      // what leaves the game folder.
      {u"adv", u"a.adv", u"\\x.png", u"", u"\\x.png"},
      {u"adv", u"a.adv", u"..\\..\\x.png", u"", u"\\x.png"},
      {u"adv", u"a.adv", u"..", u"adv", u".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.value));
    CFileID id = ResolveScriptPath(CFileID(c.folder, c.name), c.value);
    EXPECT_EQ(Utf16ToUtf8(id.Folder()), Utf16ToUtf8(c.wantFolder));
    EXPECT_EQ(Utf16ToUtf8(id.Name()), Utf16ToUtf8(c.wantName));
    EXPECT_EQ(id.Key(), MakeNameKey(c.wantName));
  }
}

TEST(IsScriptLetter, LocaleIndependentTable) {
  for (char16_t c :
       std::u16string(u"AZaz\u0391\u03A9\u03C9\u0401\u044F\u2160\u2179\u3005\u3041\u3093\u30A2\u30FC"
                      u"\u4E00\u6F22\u9FA0\uF929\uFF21\uFF5A\uFF66\uFF9F"))
    EXPECT_TRUE(IsScriptLetter(c)) << int(c);
  for (char16_t c : std::u16string(u"09_ *=\"\t\n\u00B0\u2116\u3000\u3001\u309B\u30FB\uFF0A\uFF10\uFFFD"))
    EXPECT_FALSE(IsScriptLetter(c)) << int(c);
  EXPECT_FALSE(IsScriptLetter(char16_t(0xD800)));
}

TEST(CompilerSyntax, AttributeNamesStartAtALetter) {
  // "_" is not a letter, so the name starts at T; a Japanese name is a name.
  EXPECT_EQ(Hex(CompileAdv("<WAIT _TIME=5>").image.commands), Hex(Bytes().H("0900").V(5).H("0300").b));
  EXPECT_EQ(Hex(CompileAdv("<WAIT 時間=5 TIME=7>").image.commands), Hex(Bytes().H("0900").V(7).H("0300").b));
  // The first of repeated names wins.
  EXPECT_EQ(Hex(CompileAdv("<WAIT TIME=1 TIME=2>").image.commands), Hex(Bytes().H("0900").V(1).H("0300").b));
  // A name runs to the next "=", blanks included; without one, reading ends.
  EXPECT_EQ(Hex(CompileAdv("<WAIT X TIME=1>").image.commands), Hex(Bytes().H("0900").V(30).H("0300").b));
  EXPECT_EQ(Hex(CompileAdv("<WAIT TIME=1 X>").image.commands), Hex(Bytes().H("0900").V(1).H("0300").b));
}

TEST(CompilerSyntax, AtMostFifteenAttributes) {
  std::string tag = "<WAIT TIME=5";
  for (int i = 0; i < 14; ++i) tag += " A" + std::to_string(i) + "=1";
  Compiled r = CompileAdv(tag + ">");
  EXPECT_EQ(Hex(r.image.commands), Hex(Bytes().H("0900").V(5).H("0300").b));
  r = CompileAdv(tag + " B=1>");  // a 16th: none are kept
  EXPECT_EQ(Hex(r.image.commands), Hex(Bytes().H("0900").V(30).H("0300").b));
  // A generic record keeps none either.
  r = CompileAdv(tag.replace(1, 4, "NOP") + " B=1>");
  EXPECT_EQ(Hex(r.image.commands), "FFFF 0100 0000 0300");
}

TEST(CompilerSyntax, TagsTextAndEnds) {
  // A quoted > is part of the tag; an unknown word keeps the whole text.
  EXPECT_EQ(Hex(CompileAdv("<FOO A=\"x>y\">").image.commands),
            Hex(Bytes().H("FFFF 01000000").T(u"CMD=FOO A=\"x>y\" ", false).H("0300").b));
  // A tag without its > runs to the end of the text.
  EXPECT_EQ(Hex(CompileAdv("<WAIT TIME=5").image.commands), Hex(Bytes().H("0900").V(5).H("0300").b));
  // The text ends at a NUL.
  std::string src("a\n\0<WAIT>", 9);
  Compiled r = CompileAdv(src);
  EXPECT_EQ(r.image.offsets.size(), 2u);
  // A comment at the very end.
  EXPECT_EQ(CompileAdv("a\n;end").image.offsets.size(), 2u);
  // Only a comment: just the closing return.
  EXPECT_EQ(Hex(CompileAdv(";nothing").image.commands), "0300");
}

TEST(CompilerSyntax, SourceIsCp932) {
  // Shift-JIS bytes with a 0x5C trail byte ("表" is 95 5C) stay one
  // character and do not split a path.
  Compiled r = CompileAdv("表\n<IMGREAD SRC=表.png>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Hex(CommandBytes(r.image, 0)), Hex(Bytes().U16(0x0601).U16(1).U16(2).T(u"表\n").b));
  EXPECT_EQ(Hex(CommandBytes(r.image, 1)),
            Hex(Bytes().U16(0x0300).U16(0).V(0).V(0).V(100).U16(0).File(u"adv", u"表.png").b));
}

std::string Box(int line, std::string_view word) {
  return "シナリオコマンドエラー\nadv\\a.adv\nLine: " + std::to_string(line) + " / Cmd: " + std::string(word);
}

TEST(CompilerErrors, OneBoxPerFaultyCommand) {
  struct Case {
    const char* source;
    int line;
    const char* word;
  } cases[] = {
      {"<EXIT TYPE=\"END\">", 1, "EXIT"},
      {"x\n<WAIT TIME=*DefSnr>", 2, "WAIT"},
      {"<WAIT TIME=*Nothing>", 1, "WAIT"},
      {"<WAIT\n\nTIME=*DefSnr>", 3, "WAIT"},  // a tag is reported at the line of its >
      {"<CTRLGET NAME=n VALUE=3>", 1, "CTRLGET"},
      {"<CTRLGET VALUE=v>", 1, "CTRLGET"},
      {"<CTRLENABLE NAME=n>", 1, "CTRLENABLE"},
      {"<JUMP LABEL=nowhere>", 1, "JUMP"},
      {"<JUMP>", 1, "JUMP"},
      {"<CTRLJMP NAME=b LABEL=nowhere>", 1, "CTRLJMP"},
      {"<IF COND=1>x\n", 1, "IF"},
      {"<IF>x\n<END>", 1, "IF"},
      {"<IF COND=\"a)\">x\n<END>", 1, "IF"},
      {"<IF COND=\"1/0\"><END>", 1, "IF"},
      {"<LOOP>x\n", 1, "LOOP"},
      {"<SELECT TEXT=a>", 1, "SELECT"},
      {"<SELECT COND=\"(1))\">a\n<END>", 1, "SELECT"},
      {"<BREAK>", 1, "BREAK"},
      {"<IF COND=1><BREAK><END>", 1, "BREAK"},
      {"<EXP>", 1, "EXP"},
      {"<EXP EXP=\"5%0\">", 1, "EXP"},
      {"<SYSVSET NAME=*Nope VALUE=1>", 1, "SYSVSET"},
      {"<SYSVSET NAME=*MesSpeed>", 1, "SYSVSET"},
      {"<SYSVSET NAME=*DefSnr VALUE=*MesSpeed>", 1, "SYSVSET"},
      {"<SYSVGET NAME=* VALUE=v>", 1, "SYSVGET"},
      {"<SCRIPT>", 1, "SCRIPT"},
      {"<SCRIPT SRC=*MesSpeed>", 1, "SCRIPT"},
      {"<SOUND SRC=*MesSpeed>", 1, "SOUND"},
      {"<SOUND SRC=a.ogg VOLUME=*DefSnr>", 1, "SOUND"},
      {"<SOUND CHANNEL=3 TIME=*DefSnr>", 1, "SOUND"},
      {"<GETVOL VALUE=5>", 1, "GETVOL"},
      {"<IMG X=*DefSnr>", 1, "IMG"},
      {"<ALBUMMF_IMG ZOOM=*Nothing>", 1, "ALBUMMF_IMG"},
      {"<SCREEN EFFECT=SPIN>", 1, "SCREEN"},
      {"<SCREEN EFFECT=BLUR TIME=*DefSnr>", 1, "SCREEN"},
      {"<SCREEN EFFECT=FADE TIME=*DefSnr>", 1, "SCREEN"},
      {"<CTRLFADE TYPE=SLOW>", 1, "CTRLFADE"},
      {"<SVCTRLINIT USAGE=BOTH>", 1, "SVCTRLINIT"},
      {"<SYSSE>", 1, "SYSSE"},
      {"<SYSSE TYPE=BEEP>", 1, "SYSSE"},
      {"<MOVIE>", 1, "MOVIE"},
      {"<CTRLINIT>", 1, "CTRLINIT"},
      {"<MESLOG>", 1, "MESLOG"},
      {"<LOAD>", 1, "LOAD"},
      {"<TRPUNLOCK>", 1, "TRPUNLOCK"},
      {"<HAVESAVEDATA NO=1>", 1, "HAVESAVEDATA"},
      {"<ALBUMMF_GETCOUNT COMP=1 COUNT=c>", 1, "ALBUMMF_GETCOUNT"},
      {"<MUSICMF_GETCOUNT COMP=c>", 1, "MUSICMF_GETCOUNT"},
      // Errors inside a choice body and inside nested blocks, once each.
      {"<SELECT>\n<WAIT TIME=*DefSnr>\n<END>", 2, "WAIT"},
      {"<LOOP><SELECT><IF COND=1><WAIT TIME=*DefSnr><END><END><END>", 1, "WAIT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled r = CompileAdv(c.source);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.image.commands.empty() && r.image.offsets.empty());
    EXPECT_EQ(r.boxes, std::vector<std::string>{Box(c.line, c.word)});
  }
}

TEST(CompilerErrors, EveryFaultIsReportedThenTheCompilationFails) {
  Compiled r = CompileAdv("<WAIT TIME=*DefSnr>\n<EXIT TYPE=END>\nfine\n<JUMP LABEL=x>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, (std::vector<std::string>{Box(1, "WAIT"), Box(2, "EXIT"), Box(4, "JUMP")}));
}

TEST(CompilerErrors, FailuresWithoutABox) {
  for (const char* src : {"<END>", "<END>a\n", "a\n<END>", "<LOOP><END><END>"}) {
    SCOPED_TRACE(src);
    Compiled r = CompileAdv(src);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.boxes.empty());
  }
  CompiledScenario out;
  const uint8_t byte = 'a';
  EXPECT_FALSE(CompileScenario(CFileID(u"adv", u"a.adv"), &byte, 0, out));
  EXPECT_FALSE(CompileScenario(CFileID(u"adv", u"a.adv"), nullptr, 5, out));
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CompilerLimits, BlockNesting) {
  Compiled r = CompileAdv(Repeat("<LOOP>\n", kMaxBlockDepth) + Repeat("<END>", kMaxBlockDepth));
  EXPECT_TRUE(r.ok);
  r = CompileAdv(Repeat("<LOOP>\n", kMaxBlockDepth) + "<IF COND=1>\n<END>" + Repeat("<END>", kMaxBlockDepth));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(int(kMaxBlockDepth) + 1, "IF")});
  // Very deep nesting neither recurses without bound nor reports every level.
  r = CompileAdv(Repeat("<SELECT>", 200000) + Repeat("<END>", 200000));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(1, "SELECT")});
  // Unclosed blocks side by side are not nesting.
  r = CompileAdv(Repeat("<LOOP>", 300));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes.size(), 300u);
}

TEST(CompilerLimits, MessageLength) {
  Compiled r = CompileAdv(std::string(kMaxMessageLength - 1, 'x') + "\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.image.commands[4] | (r.image.commands[5] << 8), 0xFFFF);
  r = CompileAdv("\n" + std::string(kMaxMessageLength, 'x') + "\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(2, "MES")});
  // Lines merged into one message count together; the message is reported
  // at its first piece.
  r = CompileAdv("<FONT SIZE=75>" + std::string(40000, 'x') + "\n" + std::string(40000, 'y') + "\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(1, "FONT")});
  // A ruby reading longer than 16 bits cannot fit its field either.
  r = CompileAdv("<RUBY RUBY=\"" + std::string(70000, 'r') + "\" TEXT=x>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(1, "RUBY")});
}

TEST(CompilerLimits, MessageAndVoiceNumbers) {
  const std::string lines = Repeat("x<CLEAR>\n", size_t(kMaxMessageNumber));
  Compiled r = CompileAdv(lines);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.image.offsets.size(), 2 * size_t(kMaxMessageNumber) + 1);
  r = CompileAdv(lines + "y\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(kMaxMessageNumber + 1, "MES")});
  r = CompileAdv(lines + "<SOUND SRC=v.ogg CHANNEL=3>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(kMaxMessageNumber + 1, "SOUND")});
}

TEST(CompilerLimits, ChoiceGroups) {
  const std::string groups = Repeat("<SELECT><END><CLEAR>", size_t(kMaxChoiceGroups));
  EXPECT_TRUE(CompileAdv(groups).ok);
  Compiled r = CompileAdv(groups + "\n<SELECT><END>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(2, "SELECT")});

  // The option count of a group is 16-bit too.
  const std::string options = Repeat("<SELECT><END>", size_t(kMaxChoiceOptions));
  r = CompileAdv(options);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Hex(CommandBytes(r.image, 0)), "1000 FFFF 0000");
  r = CompileAdv("\n" + options + "<SELECT><END>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(2, "SELECT")});
}

// Memory that runs out during a compilation fails it; nothing is thrown
// out of the loader. Run in a child whose address space is limited.
TEST(CompilerLimits, RunningOutOfMemoryFailsTheCompilation) {
#if defined(TOVRIK_SANITIZED_ALLOCATOR)
  GTEST_SKIP() << "the sanitizer's allocator neither fits an address-space limit nor returns null";
#else
  const std::string source = Repeat("<a>", size_t(4) << 20);  // some 800 MB of nodes
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    const rlimit as{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &as) != 0) _exit(2);
    // As on the script thread, an exception would end the process.
    auto compile = [&]() noexcept {
      CompiledScenario out;
      return CompileScenario(CFileID(u"adv", u"a.adv"), reinterpret_cast<const uint8_t*>(source.data()),
                             source.size(), out);
    };
    _exit(compile() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the compilation ended the process";
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(CompilerLimits, LabelNameLength) {
  Compiled r = CompileAdv("<LABEL LABEL=" + std::string(kMaxLabelName, 'L') + ">");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.image.labels[4] | (r.image.labels[5] << 8), 65534);
  r = CompileAdv("<LABEL LABEL=" + std::string(kMaxLabelName + 1, 'L') + ">");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(1, "LABEL")});
}

// Every file identity must be saved back as it is (call frames, sound and
// picture state): a folder or name over 65,533 units cannot be, and fails
// its command.
TEST(CompilerLimits, PathsThatCanBeSaved) {
  Compiled r = CompileAdv("<SCRIPT SRC=" + std::string(kMaxFileIdUnits, 'n') + ">");
  ASSERT_TRUE(r.ok);
  r = CompileAdv("<SCRIPT SRC=" + std::string(kMaxFileIdUnits + 1, 'n') + ">");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(1, "SCRIPT")});
  r = CompileAdv("<IMG SRC=\\" + std::string(kMaxFileIdUnits + 1, 'f') + "\\x.png>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.boxes, std::vector<std::string>{Box(1, "IMG")});
}

}  // namespace
}  // namespace tovrik::test
