// Golden bytes of every command family: source snippet -> the commands
// written, one expected byte string per command (the offset table follows
// from their sizes), then the closing return.
#include <gtest/gtest.h>

#include "script/compiler_test_util.h"
#include "script/system_variables.h"

namespace tovrik::test {
namespace {

// Compiles short script snippets and compares the resulting command bytes and offset table with
// values written by hand. A GoldenCase pairs a snippet with its commands in written order.
// ExpectGolden joins them, works out the offsets and, unless told otherwise, adds the final
// return. The builder functions spell out commands that recur, so the tables show mainly what a
// snippet changes. The last three tests call CompileAdv directly, because they look at single
// commands by index, at jump targets or at the label table.
struct GoldenCase {
  const char* source;
  std::vector<Bytes> commands;
  // False for the cases with a choice group. There the return stands before the option bodies and
  // not at the end, so the case lists it among its own commands.
  bool closing = true;  // append the closing return 0x0003
};

// Bytes are given in the order they are written, low byte first: command 0x0601 is "0106" and
// 0x0003 is "0300". The blanks only group the digits for the reader.
Bytes H(std::string_view hex) { return Bytes().H(hex); }
// Builds a message command: 0x0601, message number, length, text. The length is counted in UTF-16
// units and leaves out the closing zero, so "a\n" has length 2 although three units follow. The
// number must be the one the compiler would give at that point, counting from 1 in the order the
// messages are written, with voices taking numbers from the same count.
Bytes Msg(int number, std::u16string_view text) {
  return Bytes().U16(0x0601).U16(uint32_t(number)).U16(uint32_t(text.size())).T(text);
}
// For text with Japanese in an ordinary literal. The length is taken after the conversion, so it
// counts UTF-16 units and not UTF-8 bytes: the ruby case has three control units and eight text
// units, length 11.
Bytes Msg8(int number, std::string_view utf8) { return Msg(number, Utf8ToUtf16(utf8)); }
// Builds the picture load 0x0300 with everything but place, x and file at its default, and the
// flag word 0. A case that sets a flag must spell the command out, as the one with FLIP_X=ON
// LOOP=ON does for flag word 3.
Bytes Pic(int place, int x, Bytes file) {
  return Bytes().U16(0x0300).U16(uint32_t(place)).V(x).V(0).V(100).U16(0).Cat(file);
}
// The folder is fixed to "adv" because plain file names in a snippet resolve against the script's
// own folder. Pass the name as it is stored: a source name ending in .adv is expected here as
// .adb.
Bytes File(std::u16string_view name) { return Bytes().File(u"adv", name); }

void ExpectGolden(const GoldenCase& c) {
  // Adds the snippet to every failure message below; without it a failing entry of a long table
  // could not be told from its neighbours.
  SCOPED_TRACE(c.source);
  Compiled r = CompileAdv(c.source);
  // A fatal failure leaves just this function, so the loops in the tests still go on to the next
  // case.
  ASSERT_TRUE(r.ok);
  // Checked apart from ok, because a compilation can report an error box and still succeed, as a
  // LABEL without a name does.
  EXPECT_TRUE(r.boxes.empty());
  std::vector<uint8_t> expected;
  std::vector<uint32_t> offsets;
  auto add = [&](const Bytes& b) {
    // The offset is taken before the bytes are appended, so it is where the command starts. For
    // "a\n" the message takes 12 bytes, which gives offsets 0 and 12.
    offsets.push_back(uint32_t(expected.size()));
    expected.insert(expected.end(), b.b.begin(), b.b.end());
  };
  for (const Bytes& b : c.commands) add(b);
  // Goes through add as well, since the return has its own entry in the offset table. A jump or
  // label at the very end of a script refers to that entry.
  if (c.closing) add(H("0300"));
  EXPECT_EQ(Hex(r.image.commands), Hex(expected));
  EXPECT_EQ(r.image.offsets, offsets);
}

// Covers how a value is read. Digits count up to the first other character (12abc gives 12), a
// lone minus gives 0, a word becomes a variable name and *MesSpeed a system variable; a missing
// TIME gives 30. The number in an FFFF record is the source line, hence 3 after two comment lines.
// In SCRIPT's flag word, 0x8000 says that a label follows, and GOTO adds 1 for ON or 2 for ROOT:
// LABEL=L GOTO=ROOT gives 0x8002. Lower-case root and an empty label set nothing.
TEST(CompilerGolden, FlowAndVariables) {
  const GoldenCase cases[] = {
      {"a\n", {H("0106 0100 0200 6100 0A00 0000")}},
      {";\n;\n<FOO BAR=1>", {H("FFFF 03000000").T(u"CMD=FOO BAR=1 ", false)}},
      {"<NOP X=1>", {H("FFFF 01000000").T(u"X=1 ", false)}},
      {"<EXIT TYPE=\"APP\">", {H("0100")}},
      {"<EXIT>", {H("0200")}},
      {"<EXIT TYPE=SCRIPT>", {H("0300")}},
      {"<SCRIPT SRC=*DefSnr>", {H("0600 0000 0000")}},
      {"<SCRIPT SRC=*DefSnr LABEL=st>", {H("0600 0080 0000").T(u"st")}},
      {"<SCRIPT SRC=next.adv GOTO=ON>", {H("0500 0100").Cat(File(u"next.adb"))}},
      {"<SCRIPT SRC=x LABEL=L GOTO=ROOT>", {H("0500 0280").Cat(File(u"x")).T(u"L")}},
      {"<SCRIPT SRC=x GOTO=root LABEL=\"\">", {H("0500 0000").Cat(File(u"x"))}},
      {"<WAIT>", {H("0900").V(30)}},
      {"<WAIT TIME=*MesSpeed>", {H("0900").VS(sysvar::MesSpeed)}},
      {"<WAIT TIME=12abc>", {H("0900").V(12)}},
      {"<WAIT TIME=-5>", {H("0900").V(-5)}},
      {"<WAIT TIME=->", {H("0900").V(0)}},
      {"<WAIT TIME=abc>", {H("0900").VN(u"abc")}},
      {"<WAIT TIME= \"30\">", {H("0900").VN(u"")}},  // the bare value ends at the blank
      {"<WAIT TIME =30>", {H("0900").V(30)}},        // the name "TIME " is never asked for
      {"<WAIT TIME=30\tX=5>", {H("0900").V(30)}},    // only U+0020 ends a bare value
      {"<KEYWAIT>", {H("0206 0100 0100")}},
      {"<KEYWAIT CURSOR=OFF>", {H("0206 0000 0100")}},
      {"<CLEAR><SELEND><VALCLEAR>", {H("0306"), H("1300"), H("0102")}},
      {"<EXP EXP=\"x = 1\" OUTPUT=ON>", {H("0002 0100").Expr(u"x = 1")}},
      {"<EXP EXP=y OUTPUT=ONCE>", {H("0002 0000").Expr(u"y")}},
      {"<SYSVSET NAME=*MesSpeed VALUE=5>", {H("0202 2D00").V(5)}},
      {"<SYSVSET NAME=#MesSpeed VALUE=v>", {H("0202 2D00").VN(u"v")}},
      {"<SYSVSET NAME=*DefSnr VALUE=b.adv>", {H("0202 0080 0000").Cat(File(u"b.adb"))}},
      {"<SYSVSET NAME=*DefSnr VALUE=*LogoSnr>", {H("0202 0080 0100 0100")}},
      {"<SYSVGET NAME=*MesSpeed VALUE=x>", {H("0302 2D00").VN(u"x")}},
      {"<SYSVGET NAME=*DefSnr VALUE=3>", {H("0302 0000").V(3)}},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// LAYER defaults to 0. The jump targets in CTRLJMP and CTRLONCSR are command indices, not byte
// offsets. LABEL writes no command, so "top" stands for index 0, which is the CTRLJMP itself.
TEST(CompilerGolden, ScreensAndControls) {
  const GoldenCase cases[] = {
      {"<CTRLINIT LAYER=1 SRC=t.scn>", {H("0001").V(1).Cat(File(u"t.scn"))}},
      {"<CTRLEND>", {H("0101").V(0)}},
      {"<LABEL LABEL=top><CTRLJMP NAME=b LABEL=top><CTRLONCSR LAYER=2 NAME=c LABEL=top>",
       {H("0201").V(0).U32(0).T(u"b"), H("0301").V(2).U32(0).T(u"c")}},
      {"<CTRLTEXT NAME=n>", {H("0401").V(0).T(u"n").T(u"")}},
      {"<CTRLTEXT NAME=n TEXT=\"a b\">", {H("0401").V(0).T(u"n").T(u"a b")}},
      {"<CTRLSET NAME=n VALUE=*MesSpeed>", {H("0501").V(0).T(u"n").VS(sysvar::MesSpeed)}},
      {"<CTRLGET NAME=n VALUE=v>", {H("0601").V(0).T(u"n").VN(u"v")}},
      {"<CTRLENABLE NAME=n ENABLE=TRUE><CTRLENABLE NAME=n ENABLE=e><CTRLENABLE NAME=n ENABLE=FALSE>",
       {H("0701").V(0).T(u"n").V(1), H("0701").V(0).T(u"n").VN(u"e"), H("0701").V(0).T(u"n").V(0)}},
      {"<CTRLACTIVE NAME=n>", {H("0801").V(0).T(u"n")}},
      {"<CTRLSRCPOS NAME=n X=1 Y=2><CTRLPOS NAME=n>",
       {H("0901").V(0).T(u"n").V(1).V(2), H("0A01").V(0).T(u"n").V(0).V(0)}},
      {"<GETCTRLINDEX NAME=n VALUE=i><GETACTIVECTRL VALUE=*MesSpeed>",
       {H("0B01").V(0).T(u"n").VN(u"i"), H("0C01").V(0).VS(sysvar::MesSpeed)}},
      {"<CTRLFADE TYPE=FADEOUT TIME=10><CTRLFADE>",
       {H("0D01").V(0).U16(3).V(10), H("0D01").V(0).U16(0).V(0)}},
      {"<CTRLEXEC LAYER=1 TIME=5><CTRLMUSICTIME>", {H("0E01").V(1).V(5), H("0F01").V(0).T(u"")}},
      {"<CTRLSCRLPARAM NAME=s MIN=1 MAX=9 SIZE=3>", {H("1001").V(0).T(u"s").V(1).V(9).V(3)}},
      {"<MESLOG SRC=log.adv><MLCLEAR>", {H("2001").Cat(File(u"log.adb")), H("2101")}},
      {"<SVCTRLINIT USAGE=LOAD FILENO=2><SVGETNEWNO VALUE=n>",
       {H("1307").V(0).V(2).V(-1).U16(1), H("1407").VN(u"n")}},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// IMGREAD writes the load alone, while IMG adds a 0x0301 command for the effect, even when there
// is none. The effect's TIME is turned from sixtieths of a second into milliseconds: 30 gives 500
// (F401) and 6 gives 100 (6400). Most SCREEN effects keep TIME as a value, so it may also be a
// system variable. An unknown IMG effect, or MASK without a mask file, falls back to effect 0.
// CMAT replaces SEPIA's nine numbers from the front, and -2 is stored as 0xFFFE.
TEST(CompilerGolden, PicturesAndEffects) {
  const GoldenCase cases[] = {
      {"<IMGREAD SRC=a.png X=5>", {Pic(0, 0, File(u"a.png"))}},
      {"<IMGREAD PLACE=PERSON3>", {Pic(3, 0, Bytes().NoFile())}},
      {"<IMG SRC=bg.png PLACE=PERSON2 X=10 FLIP_X=ON LOOP=ON>",
       {H("0003 0200").V(10).V(0).V(100).U16(3).Cat(File(u"bg.png")), H("0103 0200 0000")}},
      {"<IMG SRC=b.png EFFECT=FADE TIME=30 ASYNC=ON>",
       {Pic(0, 0, File(u"b.png")), H("0103 0000 0100 F401 0100")}},
      {"<IMG SRC=b.png EFFECT=MASK TIME=30>", {Pic(0, 0, File(u"b.png")), H("0103 0000 0000")}},
      {"<IMG EFFECT=MASK_NEGATIVE MASK=m.png MASK_GRADATION=3 TIME=6>",
       {Pic(0, 0, Bytes().NoFile()), H("0103 0000 0700 6400 0000 0300").Cat(File(u"m.png"))}},
      {"<IMG EFFECT=WIPE FLIP_X=on>", {Pic(0, 0, Bytes().NoFile()), H("0103 0000 0000")}},
      // IMGX is IMG with an attribute named "X SRC", which nothing asks for.
      {"<IMGX SRC=a.png>", {Pic(0, 0, Bytes().NoFile()), H("0103 0000 0000")}},
      {"<SCROLL PLACE=PERSON1 TIME=60 OFFSETX=5 LOOP=ON>",
       {H("0203 0100 E803").V(5).V(0).V(0).V(0).V(0).U16(1)}},
      {"<SCREEN>", {H("0303 0000")}},
      {"<SCREEN EFFECT=FADE>", {H("0303 0100").V(30).U32(0)}},
      {"<SCREEN EFFECT=FADE DIR=IN TIME=10 COLOR=FF000000>", {H("0303 0180").V(10).U32(0xFF000000)}},
      {"<SCREEN EFFECT=BLUR DIR=IN>", {H("0503 1200 3200 0000 1E000000")}},
      {"<SCREEN EFFECT=VIBRATION_VERT PLACE=PERSON2 LEVEL=HIGH>", {H("0403 0200 0300 0A00").V(30)}},
      {"<SCREEN EFFECT=VIBRATION_RAND DIR=INWARD PLACE=BG LEVEL=LOW TIME=*MesSpeed>",
       {H("0403 0600 0000 0200").VS(sysvar::MesSpeed)}},
      {"<SCREEN EFFECT=VIBRATION_HORZ>", {H("0403 0100 FFFF 0500").V(30)}},
      {"<SCREEN EFFECT=VIBRATION_HORZ LEVEL=-1>", {H("0403 0000 FFFF FFFF").V(30)}},
      {"<SCREEN EFFECT=MOSAIC LEVEL=0>", {H("0503 0000 0000").V(30)}},
      {"<SCREEN EFFECT=MOSAIC LEVEL=7>", {H("0503 0100 0700").V(30)}},
      {"<SCREEN EFFECT=HAZE>", {H("0503 2100 0200").V(30)}},
      {"<SCREEN EFFECT=CFADE LEVEL=HIGH DIR=IN>", {H("0503 4200 0300").V(30)}},
      {"<COLORMAP EFFECT=MONOCHROME COLOR=FF8000>", {H("0603 0100 FF800000")}},
      {"<COLORMAP>", {H("0603 0000")}},
      {"<COLORMAP EFFECT=NEGATIVE>", {H("0603 0300 FFFFFF00")}},
      {"<COLORMAP EFFECT=SEPIA>",
       {H("0603 0200").U16(432).U16(846).U16(208).U16(349).U16(686).U16(168).U16(272).U16(534).U16(131)}},
      {"<COLORMAP EFFECT=SEPIA CMAT=\"1,-2,3\">",
       {H("0603 0200").U16(1).U16(0xFFFE).U16(3).U16(349).U16(686).U16(168).U16(272).U16(534).U16(131)}},
      {"<COLORMAP EFFECT=MONOCHROME CMAT=\"5,5\">", {H("0603 0100 FFFFFF00")}},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// Decimal and hexadecimal attributes are a sign and digits from the first
// character: no blanks before them, no "0x".
TEST(CompilerGolden, NumbersAreASignAndDigits) {
  // Reading stops at the first character that does not fit and keeps what came before: 0x102030
  // gives 0 and 102030x gives 102030. In a CMAT list this happens per element, so in "1, 2,-3" the
  // blank turns the second into 0 while the third is still read as -3, stored as 0xFFFD.
  const GoldenCase cases[] = {
      {"<COLORMAP EFFECT=MONOCHROME COLOR=0x102030>", {H("0603 0100 00000000")}},
      {"<COLORMAP EFFECT=MONOCHROME COLOR=102030x>", {H("0603 0100 10203000")}},
      {"<COLORMAP EFFECT=MONOCHROME COLOR=\" 102030\">", {H("0603 0100 00000000")}},
      // A blank before the channel: channel 0, a sound effect, not the voice.
      {"<SOUND CHANNEL=\" 3\">", {H("2404 0000").V(0)}},
      {"<SOUND CHANNEL=+3>", {H("1404").V(0)}},
      {"<SOUND CHANNEL=3rd>", {H("1404").V(0)}},
      {"<COLORMAP EFFECT=SEPIA CMAT=\"1, 2,-3\">",
       {H("0603 0200").U16(1).U16(0).U16(0xFFFD).U16(349).U16(686).U16(168).U16(272).U16(534).U16(131)}},
      {"<FONT COLOR=0x102030>x\n", {Msg(1, std::u16string(u"\x01\0\0x\n", 5))}},
      {"<WINDOW TYPE=\"\t2\">", {H("0006 0000 0100")}},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// The second word is a set of bits that says which optional fields follow: 1 visible, 2 NAME, 4
// IMAGE, 8 IMAGE2, 0x10 SPEAK. NAME and IMAGE2 on a visible window give 0x0B. A reader of the
// command relies on these bits to find the fields, so bits and fields must change together. An
// empty NAME or a lower-case person1 sets no bit, and VISIBLE=maybe leaves the window visible.
TEST(CompilerGolden, MessageWindow) {
  const GoldenCase cases[] = {
      {"<WINDOW NAME=a IMAGE2=f.png>", {H("0006 0000 0B00").T(u"a").Cat(File(u"f.png"))}},
      {"<WINDOW>", {H("0006 0000 0100")}},
      {"<WINDOW TYPE=2 VISIBLE=OFF SPEAK=PERSON3 SPEAK_ID=7>", {H("0006 0200 3000 0300 0700")}},
      {"<WINDOW VISIBLE=FALSE SPEAK=BG IMAGE=f.png>",
       {H("0006 0000 1400").Cat(File(u"f.png")).H("0000 0000")}},
      {"<WINDOW SPEAK=person1 VISIBLE=maybe NAME=\"\">", {H("0006 0000 0100")}},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// The channel picks the command family: 1 gives 0x040x, 3 gives 0x041x, 4 gives 0x043x, and 0, 2
// and 5 give 0x042x. With SRC, SOUND writes a load and then a play command; without it, a single
// command whose code depends on CONTINUE. In the play flags LOOP is 1 and WAIT is 2, so both give
// 3. WAIT=ONCE and CONTINUE=ONCE count as ON here, unlike OUTPUT=ONCE in EXP. A voice load also
// carries its message number, here 1.
TEST(CompilerGolden, SoundAndMovie) {
  const GoldenCase cases[] = {
      {"<SOUND SRC=x.ogg CHANNEL=1 LOOP=ON>",
       {H("0004 0000").Cat(File(u"x.ogg")), H("0204 0100 0000 64000000 0000 00000000")}},
      {"<SOUND CHANNEL=3>", {H("1404").V(0)}},
      {"<SOUND SRC=v.ogg CHANNEL=3 WAIT=ONCE VOLUME=80>",
       {H("1004 0100 0000").Cat(File(u"v.ogg")), H("1204 0200").V(80).V(0)}},
      {"<SOUND SRC=s.ogg CHANNEL=2>",
       {H("2004 0100 0000").Cat(File(u"s.ogg")), H("2204 0100 0000").V(100).V(0)}},
      {"<SOUND SRC=s.ogg>", {H("2004 0000 0000").Cat(File(u"s.ogg")), H("2204 0000 0000").V(100).V(0)}},
      {"<SOUND CHANNEL=4 CONTINUE=ONCE VOLUME=50 TIME=6>", {H("3304").V(50).V(6)}},
      {"<SOUND CHANNEL=5 CONTINUE=ON>", {H("2304 0100").V(100).V(0)}},
      {"<SOUND TIME=3>", {H("2404 0000").V(3)}},
      {"<SOUND CHANNEL=1 TIME=x>", {H("0404").VN(u"x")}},
      {"<SOUND SRC=*TitleBGM CHANNEL=1>", {H("0004 0100 3100"), H("0204 0000").V(100).V(0)}},
      {"<SOUND SRC=t.ogg CHANNEL=4 LOOP=ON WAIT=ON>",
       {H("3004 0000").Cat(File(u"t.ogg")), H("3204 0300").V(100).V(0)}},
      {"<GETVOL CHANNEL=2 VALUE=v><GETVOL VALUE=v>", {H("2504 0100").VN(u"v"), H("2504 0000").VN(u"v")}},
      {"<GETVOL CHANNEL=1 VALUE=*MesSpeed><GETVOL CHANNEL=3 VALUE=a><GETVOL CHANNEL=4 VALUE=a>",
       {H("0504").VS(sysvar::MesSpeed), H("1504").VN(u"a"), H("3504").VN(u"a")}},
      {"<SYSSE TYPE=CANCEL><SYSSE TYPE=OK>", {H("4004 0300"), H("4004 0000")}},
      {"<MOVIE SRC=m.mpg WAIT=FALSE>", {H("0005 0000 FFFFFFFF FFFFFFFF").Cat(File(u"m.mpg"))}},
      {"<MOVIE SRC=m.mpg LOOPTOP=10 LOOPEND=20>", {H("0005 0100 0A000000 14000000").Cat(File(u"m.mpg"))}},
      {"<MOVIELOOP LOOPTOP=1 LOOPEND=2><MOVIEENDWAIT><MOVSTOP>",
       {H("0105 01000000 02000000"), H("0205"), H("0305")}},
      {"<MOVSETVOL VOLUME=*MesSpeed><MOVGETVOL VALUE=m>",
       {H("0405").VS(sysvar::MesSpeed).V(0), H("0505").VN(u"m")}},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// Left-out attributes have defaults that differ by command: SVHDLOAD ends at 99, the album counts
// use -1, and a thumbnail without BRANK writes a zero word in place of a file. PADVIB limits its
// strengths: SMALL=5 becomes 1, SMALL=-3 becomes 0 and BIG=300 becomes 255. Its TIME=90 is stored
// as 90 (5A), not converted as for IMG.
TEST(CompilerGolden, SaveAndGalleries) {
  const GoldenCase cases[] = {
      {"<LOADCOM><SAVECOM><LOAD NO=3><SAVE NO=x><QLOAD><QSAVE>",
       {H("0007"), H("0107"), H("0207").V(3), H("0307").VN(u"x"), H("0407"), H("0507")}},
      {"<SVHDLOAD FROM=1><SVHDCLEAR><SAVETITLE TITLE=t><SAVETITLE><SAVETHUMB>",
       {H("0607").V(1).V(99), H("0707"), H("1007").T(u"t"), H("1007").T(u""), H("1107")}},
      {"<HAVESAVEDATA NO=1 VALUE=h>", {H("1207").V(1).VN(u"h")}},
      {"<ALBUMMF_GETCOUNT COMP=c COUNT=d><ALBUMMF_GETLINEC COUNT=d>",
       {H("0008").V(-1).V(-1).VN(u"c").VN(u"d"), H("0108").V(-1).VN(u"d")}},
      {"<ALBUMMF_THUMBCTRL LAYER=1><ALBUMMF_THUMBCTRL BRANK=b.png>",
       {H("0208").V(1).V(0).V(0).V(0).U16(0), H("0208").V(0).V(0).V(0).V(0).Cat(File(u"b.png"))}},
      {"<ALBUMMF_CHECK FILENO=2 VALUE=v>", {H("0308").V(0).V(0).V(2).VN(u"v")}},
      {"<ALBUMMF_IMG CATEGORY=1 FLIP_X=ON EFFECT=FADE PLACE=PERSON1>",
       {H("0408").V(1).V(0).V(0).V(0).V(0).V(100).U16(1), H("0103 0100 0100 0000 0000")}},
      {"<FBMF_GETCOUNT COMP=c COUNT=d><FBMF_THUMBCTRL><FBMF_CHECK VALUE=v>",
       {H("1008").V(-1).VN(u"c").VN(u"d"), H("1108").V(0).V(0).V(0).V(0).U16(0),
        H("1208").V(0).V(0).VN(u"v")}},
      {"<FBMF_START CATEGORY=1 LABEL=s GOTO=ON><FBMF_START GOTO=ROOT>",
       {H("1308").V(1).V(0).U16(0x8001).T(u"s"), H("1308").V(0).V(0).U16(2)}},
      {"<MUSICMF_GETCOUNT COMP=c COUNT=d><MUSICMF_THUMBCTRL CTRLNO=4><MUSICMF_TITLECTRL FLAGNO=2>"
       "<MUSICMF_CHECK VALUE=v>",
       {H("2008").VN(u"c").VN(u"d"), H("2108").V(0).V(0).V(4).U16(0), H("2208").V(0).V(2),
        H("2308").V(0).VN(u"v")}},
      {"<MUSICMF_PLAY FLAGNO=2 LOOP=ONCE WAIT=ON VOLUME=70>", {H("2408").V(2).U16(3).U16(70).V(0)}},
      {"<MUSICMF_PLAY>", {H("2408").V(0).U16(0).U16(100).V(0)}},
      {"<TRPUNLOCK ID=5><TRPALBUM ID=6><TRPMUSIC ID=7>", {H("0009 0500"), H("0109 0600"), H("0209 0700")}},
      {"<PADVIB SMALL=5 BIG=300>", {H("000A 0100 FF00 00000000 0000")}},
      {"<PADVIB SMALL=-3 TIME=90>", {H("000A 0000 0000 5A000000 0000")}},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// Inside a message a unit below 0x20 starts an inline code: 1 colour, 2 size, 3 ruby, 4 speed.
// Sizes 50, 75, 100, 150 and 200 become 0 to 4. A colour takes two units, and DEFAULT fills both
// with FFFF. Ruby gives the lengths of reading and base text, then both texts. SPEED's TIME=6
// becomes 100. Strings holding a zero unit need an explicit length or they would be cut there, and
// some literals are split so that a following a or b is not taken as part of the hex escape.
TEST(CompilerGolden, MessagesAndInlineCodes) {
  const GoldenCase cases[] = {
      // Text, FONT and text on the next line form one message.
      {"a\n<FONT SIZE=75>b\n", {H("0106 0100 0600 6100 0A00 0200 0100 6200 0A00 0000")}},
      {"<FONT COLOR=FF0000 SIZE=150>x<FONT COLOR=DEFAULT>\n",
       {Msg(1, std::u16string(u"\x01\xFF\0\x02\x03x\x01\xFFFF\xFFFF", 9))}},
      {"<FONT SIZE=50>a<FONT SIZE=200>b<FONT SIZE=100>\n",
       {Msg(1, std::u16string(u"\x02\0a\x02\x04"
                              u"b\x02\x02",
                              8))}},
      {"<RUBY RUBY=かんじ TEXT=漢字>です\n", {Msg8(1, "\x03\x03\x02かんじ漢字です\n")}},
      {"<SPEED TIME=6>a<SPEED>\n",
       {Msg(1,
            u"\x04\x64"
            u"a\x04\x32")}},
      {"<FONT>", {H("FFFF 01000000")}},
      {"<RUBY TEXT=x>", {H("FFFF 01000000").T(u"TEXT=x ", false)}},
      {"<RUBY RUBY=\"\" TEXT=x>", {H("FFFF 01000000").T(u"RUBY= TEXT=x ", false)}},
      // An empty line ends the page; a second one does nothing.
      {"a\n\nb\n", {Msg(1, u"a\n"), H("0206 0100 0000"), H("0306"), Msg(2, u"b\n")}},
      {"a\n\n\n", {Msg(1, u"a\n"), H("0206 0100 0000"), H("0306"), H("FFFF 03000000").T(u"MES=\n ", false)}},
      {"\n", {H("0206 0100 0000"), H("0306")}},
      {"   \n", {Msg(1, u"   \n")}},
      {"Hello;note\nWorld\n", {Msg(1, u"Hello\nWorld\n")}},
      {"a\r\nb\r\n", {Msg(1, u"a\nb\n")}},
      {"x <WAIT> y\n", {Msg(1, u"x "), H("0900").V(30), Msg(2, u" y\n")}},
      // An LF right after a tag is not text; a tag spanning lines is one tag.
      {"<WAIT>\n<WAIT\nTIME=2>\nz", {H("0900").V(30), H("0900").V(2), Msg(1, u"z")}},
      // A comment ends before <END>, which is read as a tag.
      {"<LOOP>x\n; see <END>", {Msg(1, u"x\n"), H("0700 00000000")}},
      {"<SELECT TEXT=\"a > b\">c\n<END>",
       {H("1000 0100 0000"), H("1100 04000000").T(u"a > b").U16(0), H("1200"), H("0300"), Msg(1, u"c\n"),
        H("0700 03000000")},
       false},
      // A voice takes the next message number.
      {"a\n<SOUND SRC=v.ogg CHANNEL=3><WAIT>b\n",
       {Msg(1, u"a\n"), H("1004 0200 0000").Cat(File(u"v.ogg")), H("1204 0000").V(100).V(0), H("0900").V(30),
        Msg(3, u"b\n")}},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// Targets are command indices. In the BREAK case the IF at 1 goes to 4 when false, BREAK at 2
// leaves the loop for 5, the IF's end at 3 goes to 4, and 4 returns to 0. Option bodies are moved
// behind the return and end with a jump to the command after their group. Message numbers follow
// that written order, so T, which comes last in the source, is message 1 and the bodies are 2 and
// 3.
TEST(CompilerGolden, Blocks) {
  const GoldenCase cases[] = {
      {"<LOOP>x\n<END>", {Msg(1, u"x\n"), H("0700 00000000")}},
      {"<LOOP>x\n<IF COND=y><BREAK><END><END>z\n",
       {Msg(1, u"x\n"), H("0800 04000000").Expr(u"y"), H("0700 05000000"), H("0700 04000000"),
        H("0700 00000000"), Msg(2, u"z\n")}},
      // A chain: a true condition skips the rest of the chain.
      {"<IF COND=a>A\n<END><IF COND=1>B\n<END>C\n",
       {H("0800 03000000").Expr(u"a"), Msg(1, u"A\n"), H("0700 06000000"), H("0800 06000000").Expr(u"1"),
        Msg(2, u"B\n"), H("0700 06000000"), Msg(3, u"C\n")}},
      // Something between two IF blocks makes them independent.
      {"<IF COND=a>A\n<END>\n\n<IF COND=1>B\n<END>",
       {H("0800 03000000").Expr(u"a"), Msg(1, u"A\n"), H("0700 03000000"), H("0206 0100 0000"), H("0306"),
        H("0800 08000000").Expr(u"1"), Msg(2, u"B\n"), H("0700 08000000")}},
      {"<SELECT TEXT=A>a\n<END><SELECT TEXT=B COND=c>b\n<END>T\n",
       {H("1000 0200 0000"), H("1100 06000000").T(u"A").U16(0), H("1100 08000000").T(u"B").Expr(u"c"),
        H("1200"), Msg(1, u"T\n"), H("0300"), Msg(2, u"a\n"), H("0700 04000000"), Msg(3, u"b\n"),
        H("0700 04000000")},
       false},
      // Two groups get the group numbers 0 and 1.
      {"<SELECT>a\n<END>x\n<SELECT>b\n<END>",
       {H("1000 0100 0000"), H("1100 08000000").T(u"").U16(0), H("1200"), Msg(1, u"x\n"), H("1000 0100 0100"),
        H("1100 0A000000").T(u"").U16(0), H("1200"), H("0300"), Msg(2, u"a\n"), H("0700 03000000"),
        Msg(3, u"b\n"), H("0700 07000000")},
       false},
      // A label just before the closing return.
      {"<JUMP LABEL=e>a\n<LABEL LABEL=e>", {H("0700 02000000"), Msg(1, u"a\n")}},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// Some tags write more than one command, and a jump to such a tag must reach the first of them. A
// target one command late would skip the group's start or the picture load.
TEST(CompilerGolden, JumpTargetsLandOnInsertedCommands) {
  // An IF whose false branch is a choice group lands on the group's start.
  Compiled r = CompileAdv("<IF COND=a>x\n<END><SELECT>y\n<END>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Hex(CommandBytes(r.image, 0)), Hex(H("0800 03000000").Expr(u"a").b));
  // The IF, its message and its closing jump take indices 0 to 2, so the group starts at 3.
  EXPECT_EQ(Hex(CommandBytes(r.image, 3)), "1000 0100 0000");
  // A group followed by IMG: the bodies' ends jump to the picture load.
  r = CompileAdv("<SELECT>a\n<END><IMG SRC=p.png>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Hex(CommandBytes(r.image, 3)), Hex(Pic(0, 0, File(u"p.png")).b));
  // The group's own commands are 0 to 2, the picture load is 3, its effect 4, the return 5 and the
  // body's message 6. The body's closing jump at 7 goes back to 3, not to 4.
  EXPECT_EQ(Hex(CommandBytes(r.image, 7)), "0700 0300 0000");
  // A BREAK out of a loop followed by ALBUMMF_IMG lands on its 0x0804.
  r = CompileAdv("<LOOP><BREAK><END><ALBUMMF_IMG>");
  ASSERT_TRUE(r.ok);
  // BREAK is command 0 and the loop's jump back is command 1, so 2 is the first command after the
  // loop.
  EXPECT_EQ(Hex(CommandBytes(r.image, 0)), "0700 0200 0000");
  EXPECT_EQ(CommandBytes(r.image, 2)[0], 0x04);
  EXPECT_EQ(CommandBytes(r.image, 2)[1], 0x08);
}

// Two text lines in a row normally join into one message. Here the loop jumps back to the second,
// so joining them would show "a" again on every pass.
TEST(CompilerGolden, MergingStopsAtLoopsAndJumpTargets) {
  // The first line of a loop body is its own message, so it is repeated.
  Compiled r = CompileAdv("a\n<LOOP>b\n<END>");
  ASSERT_TRUE(r.ok);
  // Two messages, the jump back and the return; a joined message would leave three.
  ASSERT_EQ(r.image.offsets.size(), 4u);
  EXPECT_EQ(Hex(CommandBytes(r.image, 0)), Hex(Msg(1, u"a\n").b));
  EXPECT_EQ(Hex(CommandBytes(r.image, 1)), Hex(Msg(2, u"b\n").b));
  // The target is 1, the message "b", so "a" at index 0 is shown once.
  EXPECT_EQ(Hex(CommandBytes(r.image, 2)), "0700 0100 0000");
}

// An entry is a 32-bit command index, a 16-bit size of the whole entry in bytes, and the name
// without a closing zero. For "start" the size is 4 + 2 + 5 * 2 = 16, for the three-character name
// 4 + 2 + 3 * 2 = 12. The message is command 0, so the labels after it point to 1, the closing
// return.
TEST(CompilerGolden, LabelBlock) {
  Compiled r = CompileAdv("<LABEL LABEL=start>a\n<LABEL LABEL=ラベル><LABEL LABEL=start><LABEL>");
  ASSERT_TRUE(r.ok);  // a LABEL without a name is reported but does not fail
  // The one box belongs to the LABEL without a name; using "start" twice is not reported.
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_NE(r.boxes[0].find("Line: 2 / Cmd: LABEL"), std::string::npos);
  // Source order; both "start" entries are written.
  EXPECT_EQ(Hex(r.image.labels), Hex(Bytes()
                                         .U32(0)
                                         .U16(16)
                                         .T(u"start", false)
                                         .U32(1)
                                         .U16(12)
                                         .T(u"ラベル", false)
                                         .U32(1)
                                         .U16(16)
                                         .T(u"start", false)
                                         .b));
  // A script without labels gets an empty block, not a header or an end mark.
  EXPECT_TRUE(CompileAdv("a\n").image.labels.empty());
}

}  // namespace
}  // namespace tovrik::test
