// Script expressions: 32-bit integer arithmetic with C's operators and
// precedence plus the prefix keyword rand. The compiler turns the source text
// into a postfix stored form once; the evaluator runs a stored form over the
// named variables and writes back every variable it named.
//
// Stored form (little-endian, no padding):
//   u16 S     total size in bytes, this word and the end marker included
//   u16 K     name count
//   K names   UTF-16, each with a terminator, in index order
//   tokens    u16 type; type 0 is followed by an i32, type 1 by a u16 name
//             index; every other type stands alone
//   u16       0xFFFF end marker, at S - 2
// A choice without a condition carries a single u16 0 instead.
//
// Arithmetic is unsigned 32-bit with wrap-around. Division by 0 gives the
// left value and remainder by 0 gives 0; INT_MIN / -1 is INT_MIN and
// INT_MIN % -1 is 0, both when evaluating and when folding constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovrik {

// Token types: the same numbers at compile time and in the stored form.
// Operators are their id + 4.
namespace expr {
enum Type : uint16_t {
  kNumber = 0,
  kName = 1,
  kOpen = 2,
  kClose = 3,
  kRand = 5,
  kPreInc = 6,
  kPreDec = 7,
  kNegate = 8,
  kNot = 9,
  kBitNot = 10,
  kPostInc = 11,
  kPostDec = 12,
  kMul = 13,
  kDiv = 14,
  kMod = 15,
  kAdd = 16,
  kSub = 17,
  kShl = 18,
  kShr = 19,
  kLess = 20,
  kGreater = 21,
  kLessEq = 22,
  kGreaterEq = 23,
  kEq = 24,
  kNotEq = 25,
  kAnd = 26,
  kXor = 27,
  kOr = 28,
  kLogAnd = 29,
  kLogOr = 30,
  kAssign = 31,
  kAddAssign = 32,
  kSubAssign = 33,
  kMulAssign = 34,
  kDivAssign = 35,
  kModAssign = 36,
  kShrAssign = 37,
  kShlAssign = 38,
  kAndAssign = 39,
  kOrAssign = 40,
  kXorAssign = 41,
  kEnd = 0xFFFF,
};
}  // namespace expr

inline constexpr size_t kMaxExpressionSize = 0xFFFF;

// The thirteen characters that start an operator: "+-*/%!~^<>=&|".
bool IsExpressionOperatorChar(char16_t c);
// White space between tokens (ASCII white space and the ideographic space).
bool IsExpressionSpace(char16_t c);

struct ExpressionToken {
  uint16_t type;
  int32_t value;  // the number, or the name index
  bool operator==(const ExpressionToken&) const = default;
};

class CExpressionCompiler {
 public:
  // Fills the token list. A word is a run of characters up to white space, a
  // bracket or an operator character; "rand" is the operator, any other word
  // a variable name. The text ends at its first NUL.
  void Tokenize(std::u16string_view text);
  // False on a closing bracket without its opening one.
  bool ToPostfix();
  // False on "/" or "%" between two numbers whose right one is 0.
  bool FoldConstants();
  // The stored form; empty when it would exceed kMaxExpressionSize bytes.
  std::vector<uint8_t> Serialize() const;

  void AddToken(uint16_t type, int32_t value);
  int InternName(std::u16string_view name);

  const std::vector<std::u16string>& Names() const { return names_; }
  const std::vector<ExpressionToken>& Tokens() const { return tokens_; }
  const std::vector<ExpressionToken>& Postfix() const { return postfix_; }

 private:
  std::vector<std::u16string> names_;
  std::unordered_map<std::u16string, int> nameIndex_;  // so a long text interns in linear time
  std::vector<ExpressionToken> tokens_;
  std::vector<ExpressionToken> postfix_;
};

enum class ExpressionError : int {
  kNone = 0,
  kUnmatchedBracket,  // a closing bracket without its opening one
  kDivisionByZero,    // "/" or "%" of two numbers whose right one is 0
  kTooLarge,          // the stored form would exceed 65,535 bytes
};

struct CompiledExpression {
  ExpressionError error = ExpressionError::kNone;
  std::vector<uint8_t> stored;  // the stored form when there is no error
  bool Ok() const { return error == ExpressionError::kNone; }
};

// Tokenize, ToPostfix, FoldConstants, Serialize.
CompiledExpression CompileExpressionText(std::u16string_view text);

struct ExpressionLayout {
  uint16_t size = 0;       // S
  uint16_t nameCount = 0;  // K
  size_t tokensOffset = 0;
  size_t maxDepth = 0;  // entries the evaluator's stack needs
};

// Checks a stored form that starts at data with at most available bytes
// readable: S fits, names are terminated inside S, every token is a known
// type and fits before S - 2, name indexes are below K, and the end marker
// sits at S - 2. A size word of 0 (no condition) is not an expression.
bool ValidateExpression(const uint8_t* data, size_t available, ExpressionLayout* layout = nullptr);

// Evaluates a stored form over the named variables and writes every named
// variable back. An operator that finds fewer operands than it needs takes
// 0 for each missing one (the stored form allows it: "+5" is 0 + 5). A form
// that does not validate is not run: the result is 0 and nothing is stored.
// rand draws from the calling thread's 15-bit generator.
int32_t EvalExpression(const uint8_t* data, size_t available);

}  // namespace tovrik
