// Arbitrary bytes as an .adv source: the compiler never crashes or hangs,
// and what it accepts loads as a valid image (the loader's validation of
// every opcode's operand layout) and is well formed: offsets rising inside the
// command data, label entries filling their block and naming commands,
// jumps and conditions pointing at commands, expressions that validate and
// messages whose length field matches their size. Compiling twice gives the
// same bytes.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/message_box.h"
#include "script/compiler.h"
#include "script/expression.h"
#include "script/scenario_image.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Pieces that reach deep into the grammar when strung together.
constexpr std::string_view kPieces[] = {
    "<",        ">",         "\n",      "\"",          " ",        "=",         ";",      "a",
    "テキスト", "IF COND=",  "LOOP",    "END",         "BREAK",    "SELECT",    " TEXT=", " COND=",
    "LABEL",    " LABEL=L",  "JUMP",    "FONT",        " SIZE=75", " COLOR=",   "RUBY",   " RUBY=r",
    " TEXT=t",  "SPEED",     " TIME=",  "WAIT",        "SOUND",    " SRC=",     "x.ogg",  " CHANNEL=3",
    "IMG",      " EFFECT=",  "MASK",    "FADE",        "SCREEN",   "BLUR",      "WINDOW", " NAME=",
    "*DefSnr",  "*MesSpeed", "1",       "-",           "x",        "(",         ")",      "/0",
    "EXP",      " EXP=",     "CTRLJMP", "ALBUMMF_IMG", "KEYWAIT",  "CLEAR",     "EXIT",   " TYPE=",
    "SCRIPT",   "..\\",      "\\",      ".adv",        "COLORMAP", " CMAT=1,2", "PADVIB", "\r",
};

std::string FromPieces(const uint8_t* data, size_t size) {
  std::string s;
  for (size_t i = 0; i < size; ++i) s += kPieces[data[i] % std::size(kPieces)];
  return s;
}

void CheckImage(const CompiledScenario& img) {
  const size_t count = img.offsets.size();
  const size_t size = img.commands.size();
  Check(count > 0 && img.offsets[0] == 0);
  for (size_t i = 0; i < count; ++i) {
    const size_t begin = img.offsets[i];
    const size_t end = i + 1 < count ? img.offsets[i + 1] : size;
    Check(begin < end && end <= size && end - begin >= 2);
    const uint8_t* c = img.commands.data() + begin;
    const size_t n = end - begin;
    switch (LoadU16(c)) {
      case 0x0007:
        Check(n == 6 && LoadU32(c + 2) < count);
        break;
      case 0x0008: {
        Check(n > 6 && LoadU32(c + 2) < count);
        ExpressionLayout layout;
        Check(ValidateExpression(c + 6, n - 6, &layout) && layout.size == n - 6);
        break;
      }
      case 0x0011:
        Check(n >= 8 && LoadU32(c + 2) < count);
        break;
      case 0x0601:
        Check(n >= 8 && n == 8 + 2 * size_t(LoadU16(c + 4)) && LoadU16(c + n - 2) == 0);
        break;
      default:
        break;
    }
  }
  size_t pos = 0;
  while (pos < img.labels.size()) {
    Check(img.labels.size() - pos >= 6);
    const size_t entry = LoadU16(img.labels.data() + pos + 4);
    Check(entry >= 6 && entry % 2 == 0 && entry <= img.labels.size() - pos);
    Check(LoadU32(img.labels.data() + pos) < count);
    pos += entry;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet =
      (SetMessageBoxHook([](const MessageBoxRequest& r) { return r.defaultAnswer; }), true);
  (void)quiet;
  if (size == 0) return 0;
  std::string source;
  if (data[0] & 1)
    source = FromPieces(data + 1, size - 1);
  else
    source.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  // Exactly sized, so any read past the end is caught.
  std::vector<uint8_t> bytes(source.begin(), source.end());
  const CFileID id(u"adv", u"fuzz.adv");
  CompiledScenario out;
  const bool ok = CompileScenario(id, bytes.data(), bytes.size(), out);
  if (!ok) {
    Check(out.commands.empty() && out.offsets.empty() && out.labels.empty());
    return 0;
  }
  CheckImage(out);
  CompiledScenario copy = out;
  std::unique_ptr<ScenarioImage> image;
  Check(ImageFromCompiled(id, std::move(copy), image) == adv::kOk);
  Check(image && image->Count() == out.offsets.size());
  CompiledScenario again;
  Check(CompileScenario(id, bytes.data(), bytes.size(), again));
  Check(again.commands == out.commands && again.offsets == out.offsets && again.labels == out.labels);
  return 0;
}
