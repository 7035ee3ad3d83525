/*
 * Compiles expression texts to their stored byte form, evaluates that form against the global
 * scenario variable table, and compares both the result and the table afterwards. The fixture
 * rebuilds the table around each test, and table-driven cases go through SetVars, Compile, Eval
 * and GetVars in that order, because evaluating is what changes the variables. Some tests stop
 * inside the compiler instead and look at the tokens after Tokenize, ToPostfix and FoldConstants,
 * which work on one compiler object in that sequence. The validation test bypasses the compiler
 * and assembles stored forms word by word, so that malformed ones can be built too.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/random.h"
#include "platform/text.h"
#include "script/expression.h"
#include "script/named_variables.h"

namespace tovrik {
namespace {

using Bytes = std::vector<uint8_t>;
using Vars = std::map<std::u16string, int32_t>;
using namespace expr;

std::string Utf16Debug(std::u16string_view s) { return Utf16ToUtf8(s); }

// The variable table is global to the process, so it is created before and freed after each test;
// otherwise an assignment made in one test would be visible in the next.
class Expressions : public ::testing::Test {
 protected:
  void SetUp() override { InitScenarioVariables(); }
  void TearDown() override { FreeScenarioVariables(); }

  // Drops the whole table rather than overwriting names, so that variables left by the previous
  // case cannot appear in the comparison of the next one.
  static void SetVars(const Vars& vars) {
    FreeScenarioVariables();
    InitScenarioVariables();
    for (const auto& [name, value] : vars) SetScenarioVariable(name, value);
  }
  // Copies the table into a sorted map, so comparisons do not depend on the order in which
  // variables were created. Shared variables would be included as well.
  static Vars GetVars() {
    Vars v;
    for (const auto& e : g_ScenarioVariables.entries) v[e->name] = e->value;
    return v;
  }
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // After a compile error the caller therefore goes on, with an empty form.
  static Bytes Compile(std::u16string_view text) {
    CompiledExpression c = CompileExpressionText(text);
    EXPECT_TRUE(c.Ok()) << int(c.error);
    return c.stored;
  }
  // A form that fails validation also evaluates to 0, so a result of 0 does not by itself show
  // that the expression ran.
  static int32_t Eval(const Bytes& b) { return EvalExpression(b.data(), b.size()); }
  static std::vector<uint16_t> Types(const std::vector<ExpressionToken>& tokens) {
    std::vector<uint16_t> t;
    for (const auto& k : tokens) t.push_back(k.type);
    return t;
  }
};

// The field after holds the complete expected table, so a variable missing from the list fails the
// case. An ordinary variable that becomes 0 leaves the table: x-- with x at 1 returns 1 and
// expects an empty table.
struct EvalCase {
  const char16_t* text;
  Vars before;
  int32_t result;
  Vars after;
};

TEST_F(Expressions, Evaluation) {
  // Shift counts wrap at 32, so 1 << 33 is 1 << 1 = 2. Dividing by a variable that is 0 returns
  // the left side, and the remainder is 0. Names are read when an operator uses them: in x + x++
  // with x at 1, the increment yields 1 and stores 2, then the sum reads x as 2 and gives 3. In
  // -x++ the negation comes first, so ++ meets a plain value and stores nothing. Literals wrap
  // modulo 2^32, so 4294967297 reads as 1.
  const EvalCase cases[] = {
      {u"x = (-1)", {}, -1, {{u"x", -1}}},
      {u"5 - -1", {}, 6, {}},
      {u"-x++", {{u"x", 3}}, -3, {{u"x", 3}}},
      {u"x++", {{u"x", 3}}, 3, {{u"x", 4}}},
      {u"x--", {{u"x", 1}}, 1, {}},
      {u"++x", {{u"x", 3}}, 4, {{u"x", 4}}},
      {u"--x + 1", {}, 0, {{u"x", -1}}},
      {u"a = b = 3", {}, 3, {{u"a", 3}, {u"b", 3}}},
      {u"1 << 33", {}, 2, {}},
      {u"-8 >> 1", {}, -4, {}},
      {u"x >> 33", {{u"x", -8}}, -4, {{u"x", -8}}},
      {u"10 / x", {}, 10, {}},
      {u"10 % x", {}, 0, {}},
      {u"x /= y", {{u"x", 7}}, 7, {{u"x", 7}}},
      {u"x %= y", {{u"x", 7}}, 0, {}},
      {u"x /= 2", {{u"x", 7}}, 3, {{u"x", 3}}},
      {u"x %= 4", {{u"x", 7}}, 3, {{u"x", 3}}},
      {u"5 = 3", {}, 3, {}},
      {u"5 += 3", {}, 8, {}},
      {u"rand(0)", {}, 0, {}},
      {u"rand x", {}, 0, {}},
      {u"x = 0", {{u"x", 5}}, 0, {}},
      {u"y", {}, 0, {}},
      {u"y", {{u"y", 2}}, 2, {{u"y", 2}}},
      {u"a == 1 && b", {{u"a", 1}, {u"b", 5}}, 1, {{u"a", 1}, {u"b", 5}}},
      {u"a == 1 || b", {}, 0, {}},
      {u"((a + b) * c)", {{u"a", 1}, {u"b", 2}, {u"c", 3}}, 9, {{u"a", 1}, {u"b", 2}, {u"c", 3}}},
      {u"(a + b", {{u"a", 1}, {u"b", 2}}, 3, {{u"a", 1}, {u"b", 2}}},
      {u"x += 2", {}, 2, {{u"x", 2}}},
      {u"x -= 1", {{u"x", 1}}, 0, {}},
      {u"x *= 3", {{u"x", 5}}, 15, {{u"x", 15}}},
      {u"x <<= 2", {{u"x", 5}}, 20, {{u"x", 20}}},
      {u"x >>= 1", {{u"x", 5}}, 2, {{u"x", 2}}},
      {u"x &= 6", {{u"x", 5}}, 4, {{u"x", 4}}},
      {u"x |= 2", {{u"x", 5}}, 7, {{u"x", 7}}},
      {u"x ^= 5", {{u"x", 5}}, 0, {}},
      {u"!x", {}, 1, {}},
      {u"!5 + ~0", {}, -1, {}},
      {u"7 > 3", {}, 1, {}},
      {u"3 >= 3 == 2 <= 1", {}, 0, {}},
      {u"1 != 1", {}, 0, {}},
      {u"3 | 4 ^ 1 & 1", {}, 7, {}},
      {u"2 + 3 * 4", {}, 14, {}},
      {u"(2 + 3) * 4", {}, 20, {}},
      {u"10 - 3 - 2", {}, 5, {}},
      {u"2 * -x", {{u"x", 3}}, -6, {{u"x", 3}}},
      {u"a+b", {{u"a", 1}, {u"b", 2}}, 3, {{u"a", 1}, {u"b", 2}}},
      {u"a\u3000+\tb", {{u"a", 1}, {u"b", 2}}, 3, {{u"a", 1}, {u"b", 2}}},
      {u"好感度 += 1", {{u"好感度", 4}}, 5, {{u"好感度", 5}}},
      {u"x + x++", {{u"x", 1}}, 3, {{u"x", 2}}},
      {u"2147483647 + 1", {}, INT_MIN, {}},
      {u"x * x", {{u"x", 65536}}, 0, {{u"x", 65536}}},
      {u"4294967297", {}, 1, {}},
      {u"12345678901", {}, -539222987, {}},
      {u"x / -1", {{u"x", INT_MIN}}, INT_MIN, {{u"x", INT_MIN}}},
      {u"x % -1", {{u"x", INT_MIN}}, 0, {{u"x", INT_MIN}}},
      {u"x /= -1", {{u"x", INT_MIN}}, INT_MIN, {{u"x", INT_MIN}}},
      {u"-x", {{u"x", INT_MIN}}, INT_MIN, {{u"x", INT_MIN}}},
      {u"", {}, 0, {}},
      // Missing operands read as 0.
      {u"+5", {}, 5, {}},
      {u"5 *", {}, 0, {}},
      {u"=", {}, 0, {}},
  };
  for (const auto& c : cases) {
    SetVars(c.before);
    Bytes b = Compile(c.text);
    // Evaluate once per case: a second call would apply x++ or x += 2 again and spoil the table
    // comparison below.
    EXPECT_EQ(Eval(b), c.result) << Utf16Debug(c.text);
    EXPECT_EQ(GetVars(), c.after) << Utf16Debug(c.text);
  }
}

TEST_F(Expressions, SharedVariablesAreSetToZeroNotRemoved) {
  DeclareSharedVariable(true, u"g", 4);
  Bytes b = Compile(u"g = 0");
  EXPECT_EQ(Eval(b), 0);
  // A missing variable also reads as 0 in an expression, so the index check is what tells a kept
  // zero from a removed entry.
  ASSERT_NE(FindScenarioVariable(u"g"), -1);
  EXPECT_EQ(GetScenarioVariable(u"g"), 0);
}

// INT_MIN / -1 does not fit in 32 bits and is undefined in C++, so the folding pass needs the same
// special handling as the evaluator. The literal 2147483648 already wraps to INT_MIN, and negating
// that leaves INT_MIN again.
TEST_F(Expressions, FoldedDivisionOfIntMinByMinusOne) {
  const struct {
    const char16_t* text;
    int32_t value;
  } cases[] = {{u"-2147483648 / -1", INT_MIN}, {u"-2147483648 % -1", 0}, {u"2147483648", INT_MIN}};
  for (const auto& c : cases) {
    CExpressionCompiler comp;
    comp.Tokenize(c.text);
    ASSERT_TRUE(comp.ToPostfix());
    ASSERT_TRUE(comp.FoldConstants());
    // One remaining token shows that the operators were worked out at compile time, and it makes
    // the access to the first token below valid.
    ASSERT_EQ(comp.Tokens().size(), 1u) << Utf16Debug(c.text);
    EXPECT_EQ(comp.Tokens()[0], (ExpressionToken{kNumber, c.value}));
    EXPECT_EQ(Eval(Compile(c.text)), c.value);
  }
}

// A zero divisor is an error when both operands are constants, including one that folds to 0 such
// as (2 - 2). With a variable on the left, or with /=, nothing is folded and the text compiles. A
// surplus closing bracket is refused, while a missing one is accepted, as the evaluation cases
// show.
TEST_F(Expressions, CompileErrors) {
  const struct {
    const char16_t* text;
    ExpressionError error;
  } cases[] = {
      {u"10 / 0", ExpressionError::kDivisionByZero},
      {u"10 % (2 - 2)", ExpressionError::kDivisionByZero},
      {u"x + 10 / 0", ExpressionError::kDivisionByZero},
      {u"a + b)", ExpressionError::kUnmatchedBracket},
      {u")", ExpressionError::kUnmatchedBracket},
      {u"(a))", ExpressionError::kUnmatchedBracket},
      {u"x / 0", ExpressionError::kNone},
      {u"10 /= 0", ExpressionError::kNone},
  };
  for (const auto& c : cases) {
    CompiledExpression r = CompileExpressionText(c.text);
    EXPECT_EQ(r.error, c.error) << Utf16Debug(c.text);
    // An error and an empty stored form must go together, so callers can rely on either one.
    EXPECT_EQ(r.stored.empty(), c.error != ExpressionError::kNone);
  }
  // The evaluator returns the left side for a zero divisor, and x does not exist here, so that
  // side is 0.
  EXPECT_EQ(Eval(Compile(u"x / 0")), 0);
}

TEST_F(Expressions, StoredFormOfAnAssignment) {
  // Words are 16 bits with the low byte first. The header and "x" with its terminator take 8
  // bytes, the name token 4, the number token 6 because its value is 32 bits wide, the assignment
  // 2 and the end marker 2, which adds up to 22.
  const Bytes expected = {22,   0,   1, 0, 'x', 0, 0, 0,  // size, name count, "x"
                          1,    0,   0, 0,                // name 0
                          0,    0,   1, 0, 0,   0,        // number 1
                          31,   0,                        // =
                          0xFF, 0xFF};
  Bytes b = Compile(u"x = 1");
  EXPECT_EQ(b, expected);
  ExpressionLayout layout;
  ASSERT_TRUE(ValidateExpression(b.data(), b.size(), &layout));
  EXPECT_EQ(layout.size, 22);
  EXPECT_EQ(layout.nameCount, 1);
  EXPECT_EQ(layout.tokensOffset, 8u);
  // Both x and 1 are on the stack when the assignment takes them.
  EXPECT_EQ(layout.maxDepth, 2u);
  // An empty text still has its size, a name count of 0 and the end marker, 6 bytes in all.
  EXPECT_EQ(Compile(u""), Bytes({6, 0, 0, 0, 0xFF, 0xFF}));
}

// The longest operator wins, so <<= is one token. A minus is a subtraction after an operand and a
// negation at the start or after an operator; ++ and -- become prefix or postfix forms by the same
// look back. A leading plus stays an addition, whose missing left side later reads as 0. The word
// rand counts as an operator when it stands alone, so randx is a name.
TEST_F(Expressions, Tokenizing) {
  const struct {
    const char16_t* text;
    std::vector<uint16_t> types;
  } cases[] = {
      {u"a<<=b>>=c", {kName, kShlAssign, kName, kShrAssign, kName}},
      {u"a<<b>>c<=d>=e<f>g",
       {kName, kShl, kName, kShr, kName, kLessEq, kName, kGreaterEq, kName, kLess, kName, kGreater, kName}},
      {u"a==b=c!=!d", {kName, kEq, kName, kAssign, kName, kNotEq, kNot, kName}},
      {u"a&&b&=c&d||e|=f|g",
       {kName, kLogAnd, kName, kAndAssign, kName, kAnd, kName, kLogOr, kName, kOrAssign, kName, kOr, kName}},
      {u"a+=b-=c*=d/=e%=f^=g",
       {kName, kAddAssign, kName, kSubAssign, kName, kMulAssign, kName, kDivAssign, kName, kModAssign, kName,
        kXorAssign, kName}},
      {u"-a++", {kNegate, kName, kPostInc}},
      {u"(--a)--", {kOpen, kPreDec, kName, kClose, kPostDec}},
      {u"1-1", {kNumber, kSub, kNumber}},
      {u"a=-1", {kName, kAssign, kNegate, kNumber}},
      {u"+a", {kAdd, kName}},
      {u"~a^rand a", {kBitNot, kName, kXor, kRand, kName}},
      {u"randx rand(1)", {kName, kRand, kOpen, kNumber, kClose}},
      {u"12abc", {kNumber, kName}},
      {u"a1 a1", {kName, kName}},
  };
  for (const auto& c : cases) {
    CExpressionCompiler comp;
    comp.Tokenize(c.text);
    EXPECT_EQ(Types(comp.Tokens()), c.types) << Utf16Debug(c.text);
  }
  CExpressionCompiler comp;
  comp.Tokenize(u"b + a + b + B");
  // Each name is listed once, in order of first use, and case matters. The fifth token, the second
  // b, therefore points back to index 0.
  EXPECT_EQ(comp.Names(), (std::vector<std::u16string>{u"b", u"a", u"B"}));
  EXPECT_EQ(comp.Tokens()[4].value, 0);
  // The text ends at a NUL.
  comp.Tokenize(std::u16string_view(u"a\0+b", 4));
  // The view has an explicit length of 4 so that it really contains the NUL and the text behind
  // it. Reusing the compiler also shows that Tokenize discards the tokens of the previous text.
  EXPECT_EQ(Types(comp.Tokens()), std::vector<uint16_t>{kName});
}

TEST_F(Expressions, PostfixAndFolding) {
  const struct {
    const char16_t* text;
    // The value of a name token is its index in the name list. Folding needs constant operands
    // next to their operator: 2 + 3 * x stays whole because 3 is multiplied by a variable first.
    // The argument of rand is folded but rand itself is not, since it must draw at run time. An
    // unclosed bracket remains as a token, which evaluation passes over.
    std::vector<ExpressionToken> folded;
  } cases[] = {
      {u"2 * 3 + x", {{kNumber, 6}, {kName, 0}, {kAdd, 0}}},
      {u"2 + 3 * x", {{kNumber, 2}, {kNumber, 3}, {kName, 0}, {kMul, 0}, {kAdd, 0}}},
      {u"x * (2 + 3)", {{kName, 0}, {kNumber, 5}, {kMul, 0}}},
      {u"-(2)", {{kNumber, -2}}},
      {u"!(3 - 3) + ~1 + ++1", {{kNumber, 1 - 2 + 2}}},
      {u"rand(2 + 3)", {{kNumber, 5}, {kRand, 0}}},
      {u"rand 10", {{kNumber, 10}, {kRand, 0}}},
      {u"x = 2 * 3", {{kName, 0}, {kNumber, 6}, {kAssign, 0}}},
      {u"-x++", {{kName, 0}, {kNegate, 0}}},
      {u"5++", {{kNumber, 5}}},
      {u"(2 * 3", {{kNumber, 6}, {kOpen, 0}}},
      {u"a = b += c", {{kName, 0}, {kName, 1}, {kName, 2}, {kAddAssign, 0}, {kAssign, 0}}},
      {u"a - b - c", {{kName, 0}, {kName, 1}, {kSub, 0}, {kName, 2}, {kSub, 0}}},
      {u"x == 1 && y", {{kName, 0}, {kNumber, 1}, {kEq, 0}, {kName, 1}, {kLogAnd, 0}}},
  };
  for (const auto& c : cases) {
    CExpressionCompiler comp;
    comp.Tokenize(c.text);
    ASSERT_TRUE(comp.ToPostfix()) << Utf16Debug(c.text);
    ASSERT_TRUE(comp.FoldConstants()) << Utf16Debug(c.text);
    EXPECT_EQ(comp.Tokens(), c.folded) << Utf16Debug(c.text);
  }
  EXPECT_EQ(Compile(u"rand 10"), Compile(u"rand(10)"));
}

// Recomputes the generator independently. Four 15-bit draws are multiplied modulo 2^32, and the
// order of the calls does not matter because a product is the same in any order.
TEST_F(Expressions, RandDrawsFourNumbers) {
  uint32_t s = 77;
  auto next = [&] {
    s = s * 214013u + 2531011u;
    return (s >> 16) & 0x7FFF;
  };
  uint32_t product = next() * next() * next() * next();
  int32_t v = int32_t(product);
  // Negates in unsigned arithmetic, because negating INT_MIN as a signed number would overflow.
  if (v < 0) v = int32_t(0u - product);
  // Seeding must come right before the evaluation. Compile runs in between, so the match also
  // depends on compiling drawing no numbers.
  SeedRandom(77);
  EXPECT_EQ(Eval(Compile(u"rand 1000")), v % 1000);
  SeedRandom(5);
  for (int i = 0; i < 200; ++i) {
    int32_t r = Eval(Compile(u"rand(7)"));
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 7);
  }
}

TEST_F(Expressions, SizeLimit) {
  // The name a is stored once, so n terms take 8 bytes of header and name, 4n for the name tokens,
  // 2(n - 1) for the additions and 2 for the end marker, or 6n + 8 in total.
  auto sum = [](int terms) {
    std::u16string t = u"a";
    for (int i = 1; i < terms; ++i) t += u"+a";
    return t;
  };
  CompiledExpression fits = CompileExpressionText(sum(10921));
  ASSERT_TRUE(fits.Ok());
  EXPECT_EQ(fits.stored.size(), 65534u);
  EXPECT_TRUE(ValidateExpression(fits.stored.data(), fits.stored.size()));
  // One more term gives 6 * 10922 + 8 = 65540 bytes, which no longer fits the 16-bit size word;
  // 10921 terms give 65534.
  EXPECT_EQ(CompileExpressionText(sum(10922)).error, ExpressionError::kTooLarge);
}

TEST_F(Expressions, DeepStacks) {
  std::u16string chain, list;
  for (int i = 0; i < 40; ++i) {
    std::u16string name = u"v" + std::u16string(1, char16_t(0x4E00 + i));
    chain += name + u" = ";
    list += name + u" ";
  }
  // Assignment groups from the right, so all 40 names and the number 5 are on the stack before the
  // first assignment runs. That explains the depth of 41.
  Bytes b = Compile(chain + u"5");
  ExpressionLayout layout;
  ASSERT_TRUE(ValidateExpression(b.data(), b.size(), &layout));
  EXPECT_EQ(layout.maxDepth, 41u);
  EXPECT_EQ(Eval(b), 5);
  EXPECT_EQ(GetVars().size(), 40u);
  EXPECT_EQ(GetScenarioVariable(u"v\u4E00"), 5);
  SetScenarioVariable(u"v\u4E27", 9);
  // Names without operators between them simply pile up, and the last one is the result. It is
  // character 0x4E00 + 39 = 0x4E27, set to 9 while the others still hold 5.
  EXPECT_EQ(Eval(Compile(list)), 9);
}

// Builds a stored form from raw parts.
Bytes Form(std::vector<std::u16string> names, std::vector<uint16_t> words) {
  ByteWriter w;
  // The size is not known yet, so a zero word holds its place until the finished length, header
  // and end marker included, is stored over it.
  w.U16(0);
  w.U16(uint16_t(names.size()));
  for (auto& n : names) w.Text16(n);
  for (uint16_t v : words) w.U16(v);
  w.U16(kEnd);
  StoreU16(w.Data().data(), uint16_t(w.Size()));
  return w.Data();
}

TEST_F(Expressions, Validation) {
  // The 32-bit number is given as two words, low half first. The byte offsets used for patching
  // follow from this layout: size at 0, name count at 2, name index at 10 and end marker at 20.
  const Bytes good = Form({u"x"}, {kName, 0, kNumber, 1, 0, kAssign});
  ASSERT_TRUE(ValidateExpression(good.data(), good.size()));
  // Works on a copy of the good form, so each patched case differs from a valid one in a single
  // word.
  auto patched = [&](size_t at, uint16_t v) {
    Bytes b = good;
    StoreU16(b.data() + at, v);
    return b;
  };
  const struct {
    const char* what;
    Bytes form;
    size_t available;  // 0: the whole form
  } bad[] = {
      {"no size word", {22}, 0},
      {"no condition", {0, 0}, 0},
      {"size below the minimum", patched(0, 4), 0},
      {"odd size", patched(0, 21), 0},
      {"size beyond what is readable", good, 20},
      {"name index at K", patched(10, 1), 0},
      {"unterminated name", Form({}, {1, 'x'}) /* K patched below */, 0},
      {"number cut by the end marker", Form({}, {kNumber, 1}), 0},
      {"name index cut", Form({u"x"}, {kName}), 0},
      {"unknown token type", Form({}, {42}), 0},
      {"end marker inside the tokens", Form({}, {kNumber, 1, 0, kEnd, kNumber, 1, 0}), 0},
      {"no end marker", patched(20, 0), 0},
      {"more names than bytes", patched(2, 0xFFFF), 0},
  };
  for (const auto& c : bad) {
    Bytes f = c.form;
    // With a name count of 2 the words 1 and 'x' are read as name text, and no zero word follows
    // to end it.
    if (std::string(c.what) == "unterminated name") StoreU16(f.data() + 2, 2);
    size_t avail = c.available ? c.available : f.size();
    EXPECT_FALSE(ValidateExpression(f.data(), avail)) << c.what;
    SetVars({});
    EXPECT_EQ(EvalExpression(f.data(), avail), 0) << c.what;
    // Several of these forms still contain x = 1, so an empty table shows that a refused form is
    // not executed part of the way.
    EXPECT_TRUE(GetVars().empty()) << c.what;
  }
  EXPECT_FALSE(ValidateExpression(nullptr, 10));
  // Brackets and type 4 are passed over; names that are never used are fine.
  Bytes passed = Form({u"x", u"y"}, {kOpen, 4, kNumber, 3, 0, kClose});
  ASSERT_TRUE(ValidateExpression(passed.data(), passed.size()));
  EXPECT_EQ(Eval(passed), 3);
  // Operators on an empty stack take 0 for what is missing.
  Bytes lone = Form({u"x"}, {kName, 0, kAssign, kMul, kPostInc});
  SetVars({{u"x", 4}});
  EXPECT_EQ(Eval(lone), 0);
  // The assignment takes x as its right side and finds no left side to store into, so x keeps 4.
  // The multiplication then lacks an operand and gives 0, and ++ on a plain value stores nothing.
  EXPECT_EQ(GetVars(), (Vars{{u"x", 4}}));
}

}  // namespace
}  // namespace tovrik
