// Records shared by the compiler's passes (front end, command words,
// blocks and messages). Not for use outside the compiler and its tests.
//
// Everything a compilation makes lives in its CompileContext: nodes sit in
// one arena (so destroying them never recurses), attribute texts, variable
// names and story text are ranges into the decoded source, which stays alive
// for the whole compilation, and operands, file identities and compiled
// expressions are pooled.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "fs/file_id.h"
#include "script/compiler.h"

namespace tovrik {

// Node opcodes that are not real opcodes.
inline constexpr uint32_t kOpNone = 0;               // writes nothing
inline constexpr uint32_t kOpEndPastBlock = 0xFFFC;  // END of IF or SELECT: jump past the chain or group
inline constexpr uint32_t kOpEndToLoop = 0xFFFD;     // END of LOOP: jump back to the body
inline constexpr uint32_t kOpLabel = 0xFFFE;
inline constexpr uint32_t kOpGeneric = 0xFFFF;  // not compiled yet; written as the generic record

// Command types of the command-word table that the passes look for.
namespace cmdtype {
inline constexpr int32_t kInserted = 0;  // a node a pass inserted (also NOP)
inline constexpr int32_t kUnknown = 1;
inline constexpr int32_t kText = 2;
inline constexpr int32_t kLoop = 6;
inline constexpr int32_t kBreak = 7;
inline constexpr int32_t kIf = 8;
inline constexpr int32_t kSelect = 9;
inline constexpr int32_t kEnd = 25;
inline constexpr int32_t kLabel = 27;
}  // namespace cmdtype

struct TextRange {
  uint32_t off = 0;
  uint32_t len = 0;
};

// Texts the front end refers to that are not in the source.
inline constexpr char16_t kCompileLiterals[] = u"CMDMESEXIT TYPE=\"SCRIPT\"";
inline constexpr uint32_t kLiteralRange = 0x80000000u;
inline constexpr TextRange kLiteralCmd{kLiteralRange | 0, 3};
inline constexpr TextRange kLiteralMes{kLiteralRange | 3, 3};
inline constexpr TextRange kLiteralClosing{kLiteralRange | 6, 18};  // every script ends with a return

struct ScriptAttribute {
  TextRange name;
  TextRange value;
};

struct ScriptNode;

enum class OperandKind : uint8_t {
  kU16,
  kU32,
  kValue,    // sub: 0 integer (num), 1 system variable (num), 2 named variable (text)
  kFile,     // num: index into the context's files, -1 for an identity never set
  kFileRef,  // sub: 0 file (num as for kFile), 1 system variable (num)
  kText,     // text and a NUL
  kBlob,     // bytes of the context's blob pool (text.off, text.len in bytes)
  kTarget,   // u32 command index of node
  kNumber,   // the node's message or voice number, u16
};

struct Operand {
  OperandKind kind = OperandKind::kU16;
  uint8_t sub = 0;
  int32_t num = 0;
  TextRange text;
  ScriptNode* node = nullptr;
};

struct NodeList {
  ScriptNode* head = nullptr;
  ScriptNode* tail = nullptr;
  bool Empty() const { return head == nullptr; }
};

struct ScriptNode {
  int32_t type = 0;
  uint32_t opcode = kOpGeneric;
  int32_t line = 0;
  uint32_t firstAttr = 0;
  uint32_t attrCount = 0;
  uint32_t firstOperand = 0;
  uint32_t operandCount = 0;

  ScriptNode* prev = nullptr;
  ScriptNode* next = nullptr;
  NodeList* owner = nullptr;
  ScriptNode* parent = nullptr;  // the opener of the enclosing block
  NodeList children;             // the block while it is collapsed
  bool collapsed = false;

  // A command a handler inserted in front of this node: jumps to this node
  // land there.
  ScriptNode* lead = nullptr;
  ScriptNode* target[2] = {nullptr, nullptr};
  bool isTarget = false;

  // Message number (0x0601, 0x0410), choice-group number (0x0010), or the
  // option count of a group start.
  int32_t number = 0;
  int32_t count = 0;
  int32_t depth = 0;  // block nesting of an opener

  // A message piece: prefix units, then up to two ranges of source text,
  // then an LF when appendLF. A merged message is a chain from its head.
  char16_t prefix[5] = {};
  uint8_t prefixLen = 0;
  bool appendLF = false;
  TextRange seg[2];
  ScriptNode* mergeNext = nullptr;
  ScriptNode* mergeTail = nullptr;
  size_t messageLength = 0;  // units of the whole chain (head only)

  uint32_t commandIndex = 0;
  uint32_t byteSize = 0;
  uint32_t byteOffset = 0;
};

struct CompileLabel {
  TextRange name;
  ScriptNode* node;
};

struct CompileContext {
  const CFileID* source = nullptr;
  const uint8_t* bytes = nullptr;
  size_t length = 0;

  // The decoded source, CR removed, up to its first NUL. Ranges with
  // kLiteralRange set refer to kCompileLiterals instead.
  std::u16string text;
  size_t sourceEnd = 0;

  // The arena: chunks of nodes that never move, each constructed on use.
  struct Chunk {
    void operator()(ScriptNode* p) const { ::operator delete(p); }
  };
  std::vector<std::unique_ptr<ScriptNode, Chunk>> chunks;
  std::vector<size_t> chunkSizes;
  size_t chunkUsed = 0;
  NodeList list;  // the node list in code order
  // Noted by the tokenizer for the passes that only look at these.
  std::vector<ScriptNode*> labelNodes;
  std::vector<ScriptNode*> blockNodes;  // LOOP, IF, SELECT and END, in source order
  std::vector<ScriptAttribute> attrs;
  std::vector<Operand> operands;
  std::vector<CFileID> files;
  std::vector<uint8_t> blobs;

  std::vector<CompileLabel> labels;
  std::unordered_map<std::u16string_view, size_t> labelIndex;  // first of each name

  bool failed = false;  // a pass found a fault it reported itself
  uint32_t commandCount = 0;

  CompileContext() = default;
  CompileContext(const CompileContext&) = delete;
  CompileContext& operator=(const CompileContext&) = delete;
  ~CompileContext() {
    // Nodes own nothing that needs destroying.
    static_assert(std::is_trivially_destructible_v<ScriptNode>);
  }

  std::u16string_view View(TextRange r) const {
    if (r.off & kLiteralRange) return std::u16string_view(kCompileLiterals + (r.off & ~kLiteralRange), r.len);
    return std::u16string_view(text.data() + r.off, r.len);
  }
  ScriptNode* NewNode(int32_t type, int32_t line) {
    if (chunks.empty() || chunkUsed == chunkSizes.back()) {
      const size_t size = chunkSizes.empty() ? 256 : std::min<size_t>(chunkSizes.back() * 2, 8192);
      chunks.emplace_back(static_cast<ScriptNode*>(::operator new(size * sizeof(ScriptNode))));
      chunkSizes.push_back(size);
      chunkUsed = 0;
    }
    ScriptNode* n = new (chunks.back().get() + chunkUsed++) ScriptNode();
    n->type = type;
    n->line = line;
    return n;
  }
};

// List operations.
void AppendNode(NodeList& list, ScriptNode* n);
void InsertBefore(ScriptNode* at, ScriptNode* n);
void InsertAfter(ScriptNode* at, ScriptNode* n);
// Moves first..last (in that order, all in one list) to a new list.
void MoveRange(ScriptNode* first, ScriptNode* last, NodeList& to);
// Moves every node of from to the place after at (in at's list).
void SpliceAfter(ScriptNode* at, NodeList& from);
// Moves every node of from to the end of to.
void SpliceAtEnd(NodeList& to, NodeList& from);

// Appends an operand of the kind to the node's operands.
Operand& PushOperand(CompileContext& ctx, ScriptNode* node, OperandKind kind);

// A node that a jump lands on; a message never merges across it.
inline void MarkJumpTarget(ScriptNode* t) {
  if (t) t->isTarget = true;
}

// Front-end services for the handlers.
const ScriptAttribute* FindAttribute(const CompileContext& ctx, const ScriptNode* node,
                                     std::u16string_view name);
struct ScriptValue {
  int32_t kind = 0;  // 0 integer, 1 system variable, 2 named variable
  int32_t number = 0;
  TextRange name;
};
bool ParseValueAttribute(const CompileContext& ctx, const ScriptAttribute& attr, ScriptValue& out);
struct ScriptFileRef {
  int32_t kind = 0;  // 0 file, 1 system variable
  int32_t index = 0;
  int32_t file = -1;  // index into the context's files
};
bool ParseFileAttribute(CompileContext& ctx, const ScriptAttribute& attr, ScriptFileRef& out);
// A resolved identity added to the context's files; its index.
int32_t AddResolvedFile(CompileContext& ctx, const ScriptAttribute& attr);
// The compiled expression appended to the blob pool, or false.
bool CompileExpression(CompileContext& ctx, const ScriptAttribute& attr, TextRange& blob);
int32_t DecimalAttribute(const CompileContext& ctx, const ScriptAttribute* attr, int32_t def);
uint32_t HexAttribute(const CompileContext& ctx, const ScriptAttribute* attr, uint32_t def);
const CompileLabel* FindCompileLabel(const CompileContext& ctx, std::u16string_view name);
void ReportCompileError(const CompileContext& ctx, std::u16string_view word, int32_t line);

// Command words (compiler_commands.cpp).
struct CommandWord;
const CommandWord* FindCommandWord(std::u16string_view tagText);
int32_t CommandWordType(const CommandWord* row);
size_t CommandWordLength(const CommandWord* row);
std::u16string_view CommandWordOf(int32_t type);
bool CompileNode(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos);
uint64_t GetNodeSize(const CompileContext& ctx, const ScriptNode* node);
uint8_t* WriteNode(const CompileContext& ctx, const ScriptNode* node, uint8_t* cursor);
// The u32 written for a jump to target: the first command emitted for it.
uint32_t TargetIndex(const CompileContext& ctx, const ScriptNode* target);

// Blocks, labels and messages (compiler_blocks.cpp).
void CollectLabels(CompileContext& ctx);
bool NestBlocks(CompileContext& ctx);
bool CompileNodeList(CompileContext& ctx, NodeList& list);
bool CompileLoop(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos);
bool CompileEnd(CompileContext& ctx, ScriptNode* node);
bool CompileBreak(CompileContext& ctx, ScriptNode* node);
bool CompileIf(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos);
bool CompileSelect(CompileContext& ctx, ScriptNode* node);
bool CompileTextRun(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos);
bool CompileFont(CompileContext& ctx, ScriptNode* node);
bool CompileRuby(CompileContext& ctx, ScriptNode* node);
bool CompileSpeed(CompileContext& ctx, ScriptNode* node);
// Merges message pieces; the same walk numbers messages, voices and choice
// groups and sizes every command.
bool MergeMessages(CompileContext& ctx);
bool BuildLabelBlock(CompileContext& ctx, std::vector<uint8_t>& out);
bool WriteCode(CompileContext& ctx, CompiledScenario& out);

}  // namespace tovrik
