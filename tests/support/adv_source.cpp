/*
 * Builds CP932 script bytes for tests and benchmarks. The generator appends randomly chosen UTF-8
 * fragments to one string, counts line breaks as it goes, and converts the whole text once at the
 * end through AdvBytes. Its draws share one state, so adding or dropping a draw changes the script
 * that follows for the same seed.
 */
#include "support/adv_source.h"

#include "platform/format.h"
#include "platform/text.h"

namespace tovrik::test {

std::string AdvBytes(std::string_view utf8) { return Utf16ToCp932(Utf8ToUtf16(utf8)); }

std::string GenerateAdvScript(int lines, uint32_t seed) {
  uint32_t s = seed;
  auto next = [&] {
    // The state wraps modulo 2^32. Bit 0 of such a sequence merely alternates, so the weak low
    // eight bits are dropped below.
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  static const char* const kText[] = {
      "今日は朝から雨が降っていた。",
      "「おはよう。昨日はよく眠れた？」",
      "窓の外を眺めながら、彼女は小さくため息をついた。",
      "The rain kept falling on the old station roof.",
      "「……うん、まあね」",
  };
  std::string out;
  int line = 0, label = 0, voice = 0;
  // Counts the breaks inside the text because fragments can span lines. The longest, the IF chain,
  // has seven, so a script can end up to six lines over the request.
  auto add = [&](const std::string& text) {
    out += text;
    for (char c : text) line += c == '\n';
  };
  // Weights per 100 of a story script: mostly speakers, voices and lines of
  // text, with pictures, waits and comments, and now and then labels,
  // jumps, conditions, loops and choices.
  while (line < lines) {
    const uint32_t r = next() % 100;
    if (r < 14) {
      add(Format8("<WINDOW NAME=\"名前%d\" SPEAK=PERSON1 IMAGE=face\\f%d.png>\n", int(next() % 9),
                  int(next() % 40)));
    } else if (r < 26) {
      add(Format8("<SOUND SRC=voice\\v%05d.ogg CHANNEL=3>\n", ++voice));
    } else if (r < 31) {
      add(Format8("<IMG SRC=bg\\bg%02d.png PLACE=PERSON%d EFFECT=FADE TIME=30>\n", int(next() % 50),
                  int(next() % 4)));
    } else if (r < 34) {
      add("<WAIT TIME=30>\n");
    } else if (r < 38) {
      add("; a comment line about the scene\n");
    } else if (r < 46) {
      add("\n");
    } else if (r < 48) {
      add(Format8("<LABEL LABEL=L%d>\n", label++));
    } else if (r < 50) {
      // Jumps go only to labels already written. Before the first one this branch adds nothing,
      // which also avoids a modulo by zero.
      if (label > 0)
        add(Format8("<IF COND=\"flag%d == 1\"><JUMP LABEL=L%d><END>\n", int(next() % 8),
                    int(next() % uint32_t(label))));
    } else if (r < 51) {
      add("<IF COND=\"a > 2\">\n「大きい」\n<END><IF COND=\"a > 1\">\n「中くらい」\n<END><IF "
          "COND=1>\n「小さい」\n<END>\n");
    } else if (r < 52) {
      add("<LOOP>\n<EXP EXP=\"n += 1\">\n<IF COND=\"n >= 3\"><BREAK><END>\n<END>\n");
    } else if (r < 53) {
      add("<SELECT TEXT=\"右へ行く\">\n右へ。\n<END><SELECT TEXT=\"左へ行く\" "
          "COND=\"left\">\n左へ。\n<END>\n");
    } else if (r < 56) {
      add(Format8("%s<FONT COLOR=FF8000>強調<FONT COLOR=DEFAULT>です。\n", kText[next() % 5]));
    } else if (r < 57) {
      add("<RUBY RUBY=\"かんじ\" TEXT=\"漢字\">を読む。<KEYWAIT>\n");
    } else {
      add(std::string(kText[next() % 5]) + "\n");
    }
  }
  return AdvBytes(out);
}

}  // namespace tovrik::test
