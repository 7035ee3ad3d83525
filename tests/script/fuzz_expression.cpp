// Stored expressions: the validator and evaluator on raw bytes, and the
// compiler on arbitrary text, whose output must always validate and must
// evaluate like the same expression without constant folding.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/random.h"
#include "script/expression.h"
#include "script/named_variables.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> Serialize(const std::vector<std::u16string>& names,
                               const std::vector<ExpressionToken>& tokens) {
  ByteWriter w;
  w.U16(0);
  w.U16(uint16_t(names.size()));
  for (const auto& n : names) w.Text16(n);
  for (const auto& t : tokens) {
    w.U16(t.type);
    if (t.type == expr::kNumber)
      w.U32(uint32_t(t.value));
    else if (t.type == expr::kName)
      w.U16(uint16_t(t.value));
  }
  w.U16(expr::kEnd);
  if (w.Size() > kMaxExpressionSize) return {};
  StoreU16(w.Data().data(), uint16_t(w.Size()));
  return w.Data();
}

struct Outcome {
  int32_t result;
  std::vector<std::pair<std::u16string, int32_t>> vars;
  bool operator==(const Outcome&) const = default;
};

Outcome Run(const std::vector<uint8_t>& form, const std::vector<std::u16string>& names) {
  InitScenarioVariables();
  for (size_t i = 0; i < names.size() && i < 4; ++i) SetScenarioVariable(names[i], int32_t(i * 7919u) - 3);
  SeedRandom(1);
  Outcome o{EvalExpression(form.data(), form.size()), {}};
  for (const auto& e : g_ScenarioVariables.entries) o.vars.emplace_back(e->name, e->value);
  return o;
}

void FuzzText(const uint8_t* data, size_t size) {
  // A small alphabet reaches more of the grammar than random code units.
  static const char16_t kAlphabet[] = u"0123456789+-*/%!~^<>=&|() abxrand\u3000";
  std::u16string text;
  for (size_t i = 0; i < size; ++i)
    text.push_back(data[i] < 0xF0 ? kAlphabet[data[i] % std::size(kAlphabet)] : char16_t(data[i]));

  CExpressionCompiler c;
  c.Tokenize(text);
  if (!c.ToPostfix()) return;
  const auto names = c.Names();
  const auto postfix = c.Postfix();
  CompiledExpression compiled = CompileExpressionText(text);
  if (!compiled.Ok()) return;
  ExpressionLayout layout;
  Check(ValidateExpression(compiled.stored.data(), compiled.stored.size(), &layout));
  Check(layout.size == compiled.stored.size());

  // Folding drops a postfix step unless a name comes right before it. Where
  // the variable reaches it through an assignment's result or past an
  // unclosed bracket, running it would differ, so skip those.
  for (size_t i = 1; i < postfix.size(); ++i) {
    uint16_t t = postfix[i].type, prev = postfix[i - 1].type;
    if ((t == expr::kPostInc || t == expr::kPostDec) && (prev == expr::kOpen || prev >= expr::kAssign))
      return;
  }
  std::vector<uint8_t> unfolded = Serialize(names, postfix);
  if (unfolded.empty()) return;
  Check(ValidateExpression(unfolded.data(), unfolded.size()));
  Check(Run(compiled.stored, names) == Run(unfolded, names));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  InitScenarioVariables();
  if (mode == 0) {
    // Exactly sized, so any read past the end is caught.
    std::vector<uint8_t> form(data, data + size);
    bool valid = ValidateExpression(form.data(), form.size());
    int32_t r = EvalExpression(form.data(), form.size());
    if (!valid) Check(r == 0 && g_ScenarioVariables.Count() == 0);
  } else if (mode == 1) {
    FuzzText(data, size);
  } else {
    // A compiled form with some of its bytes changed.
    size_t half = size / 2;
    std::u16string text;
    for (size_t i = 0; i < half; ++i) text.push_back(char16_t(u"ab+-*=()1 x"[data[i] % 11]));
    CompiledExpression c = CompileExpressionText(text);
    if (c.Ok()) {
      std::vector<uint8_t> form = c.stored;
      for (size_t i = half; i + 1 < size; i += 2) form[data[i] % form.size()] = data[i + 1];
      ValidateExpression(form.data(), form.size());
      EvalExpression(form.data(), form.size());
    }
  }
  FreeScenarioVariables();
  return 0;
}
