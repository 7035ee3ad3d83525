/*
 * Compiles expression text to a compact postfix byte form and evaluates that form.
 * CompileExpressionText takes one compiler object through Tokenize, ToPostfix, FoldConstants and
 * Serialize in that order; tokens_ first holds the infix tokens and later the folded postfix ones.
 * EvalExpression has ValidateExpression check the bytes and measure the stack, copies the named
 * variables into slots, works on those, and writes them back at the end. Folding and evaluation
 * share Unary and Binary, so an operator gives the same result in both, except that folding
 * rejects a constant division by zero.
 */
#include "script/expression.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/random.h"
#include "script/named_variables.h"

namespace tovrik {
namespace {

using namespace expr;

constexpr int32_t kIntMin = INT32_MIN;

// Precedence by token type (a smaller number binds tighter).
int Precedence(uint16_t type) {
  // Indexed by type minus kRand, so the rows must follow the numbering of the token types. Types
  // that are not operators, such as brackets, give 0.
  static constexpr uint8_t kTable[] = {
      1,                        // 5 rand
      2, 2,  3,  3,  3,         // 6 to 10 prefix
      2, 2,                     // 11, 12 postfix
      4, 4,  4,  5,  5,  6, 6,  // 13 to 19
      7, 7,  7,  7,  8,  8,     // 20 to 25
      9, 10, 11, 12, 13,        // 26 to 30
  };
  if (type >= kRand && type <= kLogOr) return kTable[type - kRand];
  if (type >= kAssign && type <= kXorAssign) return 14;
  return 0;
}

// rand counts as a prefix operator: it takes the operand that follows it as its bound.
bool IsPrefix(uint16_t type) { return type >= kRand && type <= kBitNot; }
bool IsRightAssociative(uint16_t type) { return type >= kAssign && type <= kXorAssign; }

// Arithmetic is done unsigned and converted back here, because signed overflow is undefined in C++
// while unsigned wraps.
int32_t Wrap(uint32_t v) { return int32_t(v); }

// Division is total: 7 / 0 gives 7, and INT_MIN / -1, whose true result does not fit, gives
// INT_MIN.
int32_t Quotient(int32_t a, int32_t b) {
  if (b == 0) return a;
  if (a == kIntMin && b == -1) return kIntMin;
  return a / b;
}

// The -1 case is answered without dividing because INT_MIN % -1 is undefined; any other value
// would give 0 anyway. The sign follows a, so -7 % 3 is -1.
int32_t Remainder(int32_t a, int32_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}

int32_t Binary(uint16_t type, int32_t a, int32_t b) {
  const uint32_t ua = uint32_t(a), ub = uint32_t(b);
  switch (type) {
    case kMul:
      return Wrap(ua * ub);
    case kDiv:
      return Quotient(a, b);
    case kMod:
      return Remainder(a, b);
    case kAdd:
      return Wrap(ua + ub);
    case kSub:
      return Wrap(ua - ub);
    case kShl:
      // Only the low five bits of the count are used, so a shift by 33 shifts by 1. A count of 32
      // or more would be undefined.
      return Wrap(ua << (ub & 31));
    case kShr:
      return a >> (ub & 31);
    case kLess:
      return a < b;
    case kGreater:
      return a > b;
    case kLessEq:
      return a <= b;
    case kGreaterEq:
      return a >= b;
    case kEq:
      return a == b;
    case kNotEq:
      return a != b;
    case kAnd:
      return Wrap(ua & ub);
    case kXor:
      return Wrap(ua ^ ub);
    case kOr:
      return Wrap(ua | ub);
    case kLogAnd:
      // Both operands have been evaluated by now, so nothing is short-circuited: in 0 && ++x, x
      // still goes up.
      return a != 0 && b != 0;
    case kLogOr:
      return a != 0 || b != 0;
    default:
      return 0;
  }
}

// The binary operator a compound assignment applies.
uint16_t AssignOperator(uint16_t type) {
  switch (type) {
    case kAddAssign:
      return kAdd;
    case kSubAssign:
      return kSub;
    case kMulAssign:
      return kMul;
    case kDivAssign:
      return kDiv;
    case kModAssign:
      return kMod;
    case kShrAssign:
      return kShr;
    case kShlAssign:
      return kShl;
    case kAndAssign:
      return kAnd;
    case kOrAssign:
      return kOr;
    case kXorAssign:
      return kXor;
    // Plain assignment ends up here too; EvalExpression handles it before asking for an operator.
    default:
      return 0;
  }
}

// Prefix operators other than rand on a known value.
int32_t Unary(uint16_t type, int32_t v) {
  const uint32_t u = uint32_t(v);
  switch (type) {
    case kPreInc:
      return Wrap(u + 1);
    case kPreDec:
      return Wrap(u - 1);
    case kNegate:
      return Wrap(0u - u);
    case kNot:
      return v == 0;
    case kBitNot:
      return Wrap(~u);
    default:
      return v;
  }
}

// Multiplies four draws modulo 2^32, drops the sign and reduces the result by n. A bound of 6 maps
// a product of 20 to 2. A negative bound works like its magnitude, and a bound of 0 gives 0
// without drawing.
int32_t RandBelow(int32_t n) {
  if (n == 0) return 0;
  uint32_t r = 1;
  for (int i = 0; i < 4; ++i) r *= uint32_t(Rand15());
  int32_t s = Wrap(r);
  if (s < 0) s = Wrap(0u - r);  // INT_MIN stays INT_MIN
  return Remainder(s, n);
}

struct OperatorText {
  std::u16string_view text;
  uint16_t type;  // the infix or default meaning
};

// Longest texts first.
constexpr OperatorText kOperators[] = {
    {u"<<=", kShlAssign}, {u">>=", kShrAssign}, {u"<<", kShl},       {u">>", kShr},       {u"<=", kLessEq},
    {u">=", kGreaterEq},  {u"==", kEq},         {u"!=", kNotEq},     {u"&&", kLogAnd},    {u"&=", kAndAssign},
    {u"||", kLogOr},      {u"|=", kOrAssign},   {u"+=", kAddAssign}, {u"-=", kSubAssign}, {u"*=", kMulAssign},
    {u"/=", kDivAssign},  {u"%=", kModAssign},  {u"^=", kXorAssign}, {u"++", kPostInc},   {u"--", kPostDec},
    {u"<", kLess},        {u">", kGreater},     {u"=", kAssign},     {u"!", kNot},        {u"&", kAnd},
    {u"|", kOr},          {u"+", kAdd},         {u"-", kSub},        {u"*", kMul},        {u"/", kDiv},
    {u"%", kMod},         {u"^", kXor},         {u"~", kBitNot},
};

// Two bytes for the type, plus four for a number's value or two for a name's index. Serialize
// relies on this to compute the size before writing.
size_t TokenBytes(uint16_t type) { return type == kNumber ? 6 : type == kName ? 4 : 2; }

// Low byte first.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

}  // namespace

// Each character here also has a one-character row in kOperators. Tokenize needs that: an operator
// character matching no row would leave its position unchanged and loop forever.
bool IsExpressionOperatorChar(char16_t c) {
  return std::u16string_view(u"+-*/%!~^<>=&|").find(c) != std::u16string_view::npos;
}

bool IsExpressionSpace(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x3000; }

void CExpressionCompiler::AddToken(uint16_t type, int32_t value) { tokens_.push_back({type, value}); }

// A repeated name gets the index of its first appearance, so x+y+x uses 0, 1, 0 and both uses of x
// share one slot during evaluation.
int CExpressionCompiler::InternName(std::u16string_view name) {
  const auto [it, added] = nameIndex_.try_emplace(std::u16string(name), int(names_.size()));
  if (added) names_.emplace_back(name);
  return it->second;
}

void CExpressionCompiler::Tokenize(std::u16string_view text) {
  tokens_.clear();
  // Stored names end with a NUL, so none may occur inside the text.
  if (size_t nul = text.find(u'\0'); nul != std::u16string_view::npos) text = text.substr(0, nul);
  size_t i = 0;
  const size_t n = text.size();
  // Tells the two readings of an operator apart: in x-3 the minus follows a name and subtracts,
  // while in 2*-3 it follows an operator and negates.
  auto afterOperand = [&] {
    if (tokens_.empty()) return false;
    uint16_t t = tokens_.back().type;
    return t == kNumber || t == kName || t == kClose;
  };
  while (i < n) {
    char16_t c = text[i];
    if (IsExpressionSpace(c)) {
      ++i;
    } else if (c >= u'0' && c <= u'9') {
      // Unsigned, so an overlong number wraps: 4294967297 becomes 1.
      uint32_t v = 0;
      while (i < n && text[i] >= u'0' && text[i] <= u'9') v = v * 10 + uint32_t(text[i++] - u'0');
      AddToken(kNumber, Wrap(v));
    } else if (c == u'(') {
      AddToken(kOpen, 0);
      ++i;
    } else if (c == u')') {
      AddToken(kClose, 0);
      ++i;
    } else if (IsExpressionOperatorChar(c)) {
      // The first match wins, which is why longer texts come first: with < ahead of <<=, the
      // latter would split into three tokens.
      for (const auto& op : kOperators) {
        if (text.substr(i).starts_with(op.text)) {
          uint16_t type = op.type;
          if (!afterOperand()) {
            if (type == kPostInc)
              type = kPreInc;
            else if (type == kPostDec)
              type = kPreDec;
            else if (type == kSub)
              type = kNegate;
          }
          AddToken(type, 0);
          i += op.text.size();
          break;
        }
      }
    } else {
      // A name is any run free of spaces, brackets and operator characters, so it may hold
      // non-ASCII letters and, after its first character, digits.
      size_t j = i;
      while (j < n && !IsExpressionSpace(text[j]) && text[j] != u'(' && text[j] != u')' &&
             !IsExpressionOperatorChar(text[j]))
        ++j;
      std::u16string_view word = text.substr(i, j - i);
      if (word == u"rand")
        AddToken(kRand, 0);
      else
        AddToken(kName, InternName(word));
      i = j;
    }
  }
}

// Operands go straight to the output while operators wait on a stack. 1+2*3 becomes 1 2 3 * +,
// since + binds looser than * and stays put; 8-3-2 becomes 8 3 - 2 -. Returns false for a closing
// bracket without an opening one.
bool CExpressionCompiler::ToPostfix() {
  postfix_.clear();
  std::vector<ExpressionToken> stack;
  // Prefix operators apply as soon as their operand is complete, innermost first: -~x becomes x ~
  // -.
  auto popPrefixes = [&] {
    while (!stack.empty() && IsPrefix(stack.back().type)) {
      postfix_.push_back(stack.back());
      stack.pop_back();
    }
  };
  for (const auto& t : tokens_) {
    if (t.type == kNumber || t.type == kName) {
      postfix_.push_back(t);
      popPrefixes();
    } else if (t.type == kOpen || IsPrefix(t.type)) {
      stack.push_back(t);
    } else if (t.type == kClose) {
      while (!stack.empty() && stack.back().type != kOpen) {
        postfix_.push_back(stack.back());
        stack.pop_back();
      }
      if (stack.empty()) return false;
      stack.pop_back();
      popPrefixes();
    } else {
      const int p = Precedence(t.type);
      const bool right = IsRightAssociative(t.type);
      while (!stack.empty() && stack.back().type != kOpen) {
        int top = Precedence(stack.back().type);
        // On equal precedence a left-associative operator lets the waiting one out first, while an
        // assignment keeps it waiting, so a=b=1 assigns b before a.
        if (right ? top >= p : top > p) break;
        postfix_.push_back(stack.back());
        stack.pop_back();
      }
      stack.push_back(t);
    }
  }
  // An opening bracket left unclosed moves out as well; validation and evaluation pass over it.
  while (!stack.empty()) {
    postfix_.push_back(stack.back());
    stack.pop_back();
  }
  return true;
}

// Uses tokens_ as a stack: an operator whose operands are numbers on top is replaced by its
// result. 2*3+x shrinks to 6 x +, but x+1+2 stays as it is because the 1 is already tied to x.
// Returns false when a constant is divided by a constant zero; x/0 passes and yields x when
// evaluated.
bool CExpressionCompiler::FoldConstants() {
  tokens_.clear();
  auto lastIs = [&](size_t back, uint16_t type) {
    return tokens_.size() > back && tokens_[tokens_.size() - 1 - back].type == type;
  };
  for (const auto& t : postfix_) {
    const uint16_t type = t.type;
    if (type >= kPreInc && type <= kBitNot) {
      if (lastIs(0, kNumber))
        tokens_.back().value = Unary(type, tokens_.back().value);
      else
        tokens_.push_back(t);
    } else if (type == kPostInc || type == kPostDec) {
      // On a number it changes nothing.
      if (lastIs(0, kName)) tokens_.push_back(t);
    } else if (type >= kMul && type <= kLogOr) {
      if (lastIs(0, kNumber) && lastIs(1, kNumber)) {
        int32_t b = tokens_.back().value;
        tokens_.pop_back();
        if ((type == kDiv || type == kMod) && b == 0) return false;
        tokens_.back().value = Binary(type, tokens_.back().value, b);
      } else {
        tokens_.push_back(t);
      }
    } else {
      // rand is not folded even with a constant bound, because it has to draw anew at each
      // evaluation.
      tokens_.push_back(t);
    }
  }
  return true;
}

// Writes the total size, the name count, the NUL-terminated names, the tokens and kEnd. x+1 takes
// 4 + 4 + 12 + 2 = 22 bytes. An empty vector means too large, which is unambiguous because even an
// empty expression takes 6 bytes.
std::vector<uint8_t> CExpressionCompiler::Serialize() const {
  size_t size = 4 + 2;
  for (const auto& name : names_) size += 2 * (name.size() + 1);
  for (const auto& t : tokens_) size += TokenBytes(t.type);
  if (size > kMaxExpressionSize) return {};
  std::vector<uint8_t> out;
  out.reserve(size);
  Put16(out, uint16_t(size));
  Put16(out, uint16_t(names_.size()));
  for (const auto& name : names_) {
    for (char16_t c : name) Put16(out, c);
    Put16(out, 0);
  }
  for (const auto& t : tokens_) {
    Put16(out, t.type);
    if (t.type == kNumber) {
      Put16(out, uint16_t(uint32_t(t.value)));
      Put16(out, uint16_t(uint32_t(t.value) >> 16));
    } else if (t.type == kName) {
      Put16(out, uint16_t(t.value));
    }
  }
  Put16(out, kEnd);
  return out;
}

CompiledExpression CompileExpressionText(std::u16string_view text) {
  CompiledExpression r;
  CExpressionCompiler c;
  c.Tokenize(text);
  if (!c.ToPostfix()) {
    r.error = ExpressionError::kUnmatchedBracket;
  } else if (!c.FoldConstants()) {
    r.error = ExpressionError::kDivisionByZero;
  } else {
    r.stored = c.Serialize();
    if (r.stored.empty()) r.error = ExpressionError::kTooLarge;
  }
  return r;
}

// Checks what EvalExpression then reads without further tests: that names and operands end before
// kEnd, that name indexes are in range, and how deep the stack gets. layout may be null and is
// filled only on success.
bool ValidateExpression(const uint8_t* data, size_t available, ExpressionLayout* layout) {
  if (!data || available < 2) return false;
  const size_t size = LoadU16(data);
  // Six bytes are the two header fields and kEnd. An even size keeps each two-byte read that
  // starts before end within the data.
  if (size < 6 || size > available || (size & 1)) return false;
  const size_t end = size - 2;
  const uint16_t names = LoadU16(data + 2);
  size_t pos = 4;
  for (uint16_t k = 0; k < names; ++k) {
    for (;;) {
      if (pos >= end) return false;
      char16_t c = LoadU16(data + pos);
      pos += 2;
      if (c == 0) break;
    }
  }
  const size_t tokens = pos;
  size_t depth = 0, maxDepth = 0;
  while (pos < end) {
    const uint16_t type = LoadU16(data + pos);
    pos += 2;
    if (type == kNumber) {
      if (end - pos < 4) return false;
      pos += 4;
      ++depth;
    } else if (type == kName) {
      if (end - pos < 2 || LoadU16(data + pos) >= names) return false;
      pos += 2;
      ++depth;
    } else if (type <= 4) {
      // brackets (and type 4) are passed over
    } else if (type <= kPostDec) {
      // A unary operator replaces the top entry; on an empty stack it works on a 0 and leaves one
      // entry.
      depth = std::max<size_t>(depth, 1);
    } else if (type <= kXorAssign) {
      // Two entries become one, so a depth of 3 drops to 2. Missing operands read as 0, so even a
      // depth of 0 ends at 1.
      depth = depth >= 2 ? depth - 1 : 1;
    } else {
      return false;
    }
    maxDepth = std::max(maxDepth, depth);
  }
  if (LoadU16(data + end) != kEnd) return false;
  if (layout) {
    layout->size = uint16_t(size);
    layout->nameCount = names;
    layout->tokensOffset = tokens;
    layout->maxDepth = maxDepth;
  }
  return true;
}

// Malformed data gives 0 and leaves the variables untouched.
int32_t EvalExpression(const uint8_t* data, size_t available) {
  ExpressionLayout layout;
  if (!ValidateExpression(data, available, &layout)) return 0;

  std::vector<std::u16string> names(layout.nameCount);
  size_t pos = 4;
  for (auto& name : names) {
    for (char16_t c; (c = LoadU16(data + pos)) != 0; pos += 2) name.push_back(c);
    pos += 2;
  }
  std::vector<int32_t> slots(names.size());
  for (size_t i = 0; i < names.size(); ++i) slots[i] = GetScenarioVariable(names[i]);

  // A variable stays on the stack as its slot, so operators can assign to it, and its value is
  // read only when used. With x at 1, x + ++x gives 4, because the left x is read after the
  // increment.
  struct Entry {
    bool slot;
    int32_t v;  // the value, or the slot index
  };
  Entry small[32];
  std::vector<Entry> large;
  Entry* stack = small;
  // maxDepth from the validation bounds every push, so push needs no check; up to 32 entries need
  // no allocation.
  if (layout.maxDepth > std::size(small)) {
    large.resize(layout.maxDepth);
    stack = large.data();
  }
  size_t depth = 0;
  // A missing operand reads as the plain value 0.
  auto pop = [&]() -> Entry { return depth ? stack[--depth] : Entry{false, 0}; };
  auto push = [&](Entry e) { stack[depth++] = e; };
  auto value = [&](const Entry& e) { return e.slot ? slots[size_t(e.v)] : e.v; };

  const size_t end = layout.size - 2u;
  for (pos = layout.tokensOffset; pos < end;) {
    const uint16_t type = LoadU16(data + pos);
    pos += 2;
    if (type == kNumber) {
      push({false, int32_t(LoadU32(data + pos))});
      pos += 4;
    } else if (type == kName) {
      push({true, LoadU16(data + pos)});
      pos += 2;
    } else if (type <= 4) {
      continue;
    } else if (type == kRand) {
      push({false, RandBelow(value(pop()))});
    } else if (type == kPreInc || type == kPreDec) {
      Entry e = pop();
      int32_t r = Unary(type, value(e));
      if (e.slot) slots[size_t(e.v)] = r;
      push({false, r});
    } else if (type <= kBitNot) {
      push({false, Unary(type, value(pop()))});
    } else if (type == kPostInc || type == kPostDec) {
      Entry e = pop();
      int32_t r = value(e);
      // The old value was read first and is what gets pushed: with x at 5, x++ yields 5 and leaves
      // 6 in the slot.
      if (e.slot) slots[size_t(e.v)] = Unary(type == kPostInc ? kPreInc : kPreDec, r);
      push({false, r});
    } else if (type <= kLogOr) {
      // The right operand was pushed last, so it comes off first; swapping the two pops would
      // reverse subtraction, division and shifts.
      Entry right = pop();
      Entry left = pop();
      push({false, Binary(type, value(left), value(right))});
    } else {
      Entry right = pop();
      Entry left = pop();
      const int32_t rv = value(right);
      const int32_t r = type == kAssign ? rv : Binary(AssignOperator(type), value(left), rv);
      if (left.slot) {
        slots[size_t(left.v)] = r;
        // Pushing the slot back lets the result be assigned to or passed on, as in x = y = 3,
        // where x takes the new value of y.
        push(left);
      } else {
        push({false, r});
      }
    }
  }
  const int32_t result = depth ? value(stack[depth - 1]) : 0;
  // Every name is written back, including those the expression only read.
  for (size_t i = 0; i < names.size(); ++i) SetScenarioVariable(names[i], slots[i]);
  return result;
}

}  // namespace tovrik
