#include "support/adv_source.h"

#include "platform/format.h"
#include "platform/text.h"

namespace tovrik::test {

std::string AdvBytes(std::string_view utf8) { return Utf16ToCp932(Utf8ToUtf16(utf8)); }

std::string GenerateAdvScript(int lines, uint32_t seed) {
  uint32_t s = seed;
  auto next = [&] {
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
  auto add = [&](const std::string& text) {
    out += text;
    for (char c : text) line += c == '\n';
  };
  while (line < lines) {
    switch (next() % 16) {
      case 0:
        add(Format8("<WINDOW NAME=\"名前%d\" SPEAK=PERSON1 IMAGE=face\\f%d.png>\n", int(next() % 9), int(next() % 40)));
        break;
      case 1:
        add(Format8("<SOUND SRC=voice\\v%05d.ogg CHANNEL=3>\n", ++voice));
        break;
      case 2:
        add(Format8("<IMG SRC=bg\\bg%02d.png PLACE=PERSON%d EFFECT=FADE TIME=30>\n", int(next() % 50),
                    int(next() % 4)));
        break;
      case 3:
        add("<WAIT TIME=30>\n");
        break;
      case 4:
        add("; a comment line about the scene\n");
        break;
      case 5:
        add("\n");
        break;
      case 6:
        add(Format8("<LABEL LABEL=L%d>\n", label++));
        break;
      case 7:
        if (label > 0) add(Format8("<IF COND=\"flag%d == 1\"><JUMP LABEL=L%d><END>\n", int(next() % 8),
                                   int(next() % uint32_t(label))));
        break;
      case 8:
        add("<IF COND=\"a > 2\">\n「大きい」\n<END><IF COND=\"a > 1\">\n「中くらい」\n<END><IF COND=1>\n「小さい」\n<END>\n");
        break;
      case 9:
        add("<LOOP>\n<EXP EXP=\"n += 1\">\n<IF COND=\"n >= 3\"><BREAK><END>\n<END>\n");
        break;
      case 10:
        add("<SELECT TEXT=\"右へ行く\">\n右へ。\n<END><SELECT TEXT=\"左へ行く\" COND=\"left\">\n左へ。\n<END>\n");
        break;
      case 11:
        add(Format8("%s<FONT COLOR=FF8000>強調<FONT COLOR=DEFAULT>です。\n", kText[next() % 5]));
        break;
      case 12:
        add("<RUBY RUBY=\"かんじ\" TEXT=\"漢字\">を読む。<KEYWAIT>\n");
        break;
      default:
        add(std::string(kText[next() % 5]) + "\n");
        break;
    }
  }
  return AdvBytes(out);
}

}  // namespace tovrik::test
