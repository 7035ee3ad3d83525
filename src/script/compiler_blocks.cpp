// Labels, blocks (LOOP, IF chains, SELECT groups), the assembly of story
// text and its inline codes into messages, and the writing of the image.
#include <algorithm>

#include "platform/bytes.h"
#include "script/compiler_internal.h"

namespace tovrik {

// --- list operations ---

void AppendNode(NodeList& list, ScriptNode* n) {
  n->owner = &list;
  n->next = nullptr;
  n->prev = list.tail;
  if (list.tail)
    list.tail->next = n;
  else
    list.head = n;
  list.tail = n;
}

void InsertBefore(ScriptNode* at, ScriptNode* n) {
  NodeList* list = at->owner;
  n->owner = list;
  n->next = at;
  n->prev = at->prev;
  if (at->prev)
    at->prev->next = n;
  else
    list->head = n;
  at->prev = n;
}

void InsertAfter(ScriptNode* at, ScriptNode* n) {
  NodeList* list = at->owner;
  n->owner = list;
  n->prev = at;
  n->next = at->next;
  if (at->next)
    at->next->prev = n;
  else
    list->tail = n;
  at->next = n;
}

void MoveRange(ScriptNode* first, ScriptNode* last, NodeList& to) {
  NodeList* from = first->owner;
  ScriptNode* before = first->prev;
  ScriptNode* after = last->next;
  if (before)
    before->next = after;
  else
    from->head = after;
  if (after)
    after->prev = before;
  else
    from->tail = before;
  first->prev = nullptr;
  last->next = nullptr;
  to.head = first;
  to.tail = last;
  for (ScriptNode* n = first; n; n = n->next) n->owner = &to;
}

void SpliceAfter(ScriptNode* at, NodeList& from) {
  if (from.Empty()) return;
  NodeList* list = at->owner;
  for (ScriptNode* n = from.head; n; n = n->next) n->owner = list;
  ScriptNode* after = at->next;
  at->next = from.head;
  from.head->prev = at;
  from.tail->next = after;
  if (after)
    after->prev = from.tail;
  else
    list->tail = from.tail;
  from = NodeList();
}

void SpliceAtEnd(NodeList& to, NodeList& from) {
  if (from.Empty()) return;
  for (ScriptNode* n = from.head; n; n = n->next) n->owner = &to;
  from.head->prev = to.tail;
  if (to.tail)
    to.tail->next = from.head;
  else
    to.head = from.head;
  to.tail = from.tail;
  from = NodeList();
}

Operand& PushOperand(CompileContext& ctx, ScriptNode* node, OperandKind kind) {
  if (node->operandCount == 0) node->firstOperand = uint32_t(ctx.operands.size());
  ++node->operandCount;
  Operand& op = ctx.operands.emplace_back();
  op.kind = kind;
  return op;
}

namespace {

bool IsOpener(const ScriptNode* n) {
  return n->type == cmdtype::kLoop || n->type == cmdtype::kIf || n->type == cmdtype::kSelect;
}

// Puts a block's body back after its opener; the last body node.
ScriptNode* Uncollapse(ScriptNode* node) {
  ScriptNode* last = node->children.tail;
  node->collapsed = false;
  SpliceAfter(node, node->children);
  return last;
}

void SetPiece(ScriptNode* node, std::initializer_list<char16_t> prefix) {
  node->opcode = 0x0601;
  node->prefixLen = 0;
  for (char16_t c : prefix) node->prefix[node->prefixLen++] = c;
}

size_t PieceLength(const ScriptNode* n) {
  return n->prefixLen + n->seg[0].len + n->seg[1].len + (n->appendLF ? 1 : 0);
}

}  // namespace

// --- labels ---

void CollectLabels(CompileContext& ctx) {
  for (ScriptNode* n : ctx.labelNodes) {
    const ScriptAttribute* a = FindAttribute(ctx, n, u"LABEL");
    if (!a) {
      ReportCompileError(ctx, u"LABEL", n->line);
      continue;
    }
    if (a->value.len > kMaxLabelName) {
      // Its entry size would not fit the 16-bit field.
      ReportCompileError(ctx, u"LABEL", n->line);
      ctx.failed = true;
      continue;
    }
    ctx.labelIndex.emplace(ctx.View(a->value), ctx.labels.size());
    ctx.labels.push_back({a->value, n});
  }
}

// --- blocks ---

// Each END closes the innermost block still open before it, so one walk
// over the block nodes (in source order) with a stack of open blocks
// collapses every block into its opener. Unclosed openers stay in the list;
// their handlers report them.
bool NestBlocks(CompileContext& ctx) {
  std::vector<ScriptNode*> open;
  for (ScriptNode* n : ctx.blockNodes) {
    if (IsOpener(n)) {
      open.push_back(n);
      continue;
    }
    if (open.empty()) return false;  // an END without a block
    ScriptNode* opener = open.back();
    open.pop_back();
    MoveRange(opener->next, n, opener->children);
    opener->collapsed = true;
    for (ScriptNode* c = opener->children.head; c; c = c->next) c->parent = opener;
  }
  // Enclosing openers come first, so depths follow in one walk. Blocks
  // deeper than the limit are reported at their outermost opener.
  bool ok = true;
  for (ScriptNode* n : ctx.blockNodes) {
    if (!IsOpener(n)) continue;
    n->depth = n->parent ? n->parent->depth + 1 : 1;
    if (n->depth == int32_t(kMaxBlockDepth) + 1) {
      ReportCompileError(ctx, CommandWordOf(n->type), n->line);
      ok = false;
    }
  }
  return ok;
}

// Recursion follows block nesting, which NestBlocks has limited.
bool CompileNodeList(CompileContext& ctx, NodeList& list) {
  bool ok = true;
  for (ScriptNode* n = list.head; n;) {
    if (n->collapsed && !CompileNodeList(ctx, n->children)) ok = false;
    ScriptNode* pos = n;
    if (!CompileNode(ctx, n, pos)) ok = false;
    if (pos->line == -1) break;  // the closing return; choice bodies follow it
    n = pos->next;
  }
  return ok;
}

bool CompileLoop(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos) {
  node->opcode = kOpNone;
  if (!node->collapsed) {
    ReportCompileError(ctx, u"LOOP", node->line);
    return false;
  }
  MarkJumpTarget(node);  // its END jumps back here
  pos = Uncollapse(node);
  return true;
}

bool CompileEnd(CompileContext&, ScriptNode* node) {
  const ScriptNode* opener = node->parent;
  if (!opener) {
    node->opcode = kOpNone;
    return false;  // not paired; the load error follows
  }
  node->opcode = opener->type == cmdtype::kLoop ? kOpEndToLoop : kOpEndPastBlock;
  return true;
}

bool CompileBreak(CompileContext& ctx, ScriptNode* node) {
  node->opcode = 0x0007;
  const ScriptNode* loop = node->parent;
  while (loop && loop->type != cmdtype::kLoop) loop = loop->parent;
  if (!loop) {
    ReportCompileError(ctx, u"BREAK", node->line);
    return false;
  }
  // The LOOP is still collapsed: its next node follows the whole block.
  PushOperand(ctx, node, OperandKind::kTarget).node = loop->next;
  MarkJumpTarget(loop->next);
  return true;
}

bool CompileIf(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos) {
  node->opcode = 0x0008;
  const ScriptAttribute* cond = FindAttribute(ctx, node, u"COND");
  TextRange blob;
  if (!cond || !CompileExpression(ctx, *cond, blob) || !node->collapsed) {
    ReportCompileError(ctx, u"IF", node->line);
    return false;
  }
  // IF blocks that follow each other directly form a chain. Its first IF
  // finds the chain's end for every IF of it, so a long chain is walked
  // once, not once per IF.
  node->target[0] = node->next;
  if (!node->target[1]) {
    ScriptNode* t = node->next;
    while (t && t->type == cmdtype::kIf) t = t->next;
    for (ScriptNode* i = node; i != t; i = i->next) i->target[1] = t;
  }
  MarkJumpTarget(node->target[0]);
  MarkJumpTarget(node->target[1]);
  PushOperand(ctx, node, OperandKind::kTarget).node = node->target[0];
  PushOperand(ctx, node, OperandKind::kBlob).text = blob;
  pos = Uncollapse(node);
  return true;
}

bool CompileSelect(CompileContext& ctx, ScriptNode* node) {
  node->opcode = 0x0011;
  if (!node->collapsed) {
    ReportCompileError(ctx, u"SELECT", node->line);
    return false;
  }
  TextRange cond{};
  bool hasCond = false;
  if (const ScriptAttribute* a = FindAttribute(ctx, node, u"COND")) {
    if (!CompileExpression(ctx, *a, cond)) {
      ReportCompileError(ctx, u"SELECT", node->line);
      return false;
    }
    hasCond = true;
  }
  if (!node->prev || node->prev->type != cmdtype::kSelect) {
    ScriptNode* start = ctx.NewNode(cmdtype::kInserted, node->line);
    start->opcode = 0x0010;
    for (ScriptNode* s = node; s && s->type == cmdtype::kSelect; s = s->next) ++start->count;
    InsertBefore(node, start);
    node->lead = start;
    if (start->count > kMaxChoiceOptions) {
      // The count would not fit its 16-bit field.
      ReportCompileError(ctx, u"SELECT", node->line);
      return false;
    }
  }
  // Every option of the group continues at the same node; found once.
  if (!node->target[1]) {
    ScriptNode* after = node->next;
    while (after && after->type == cmdtype::kSelect) after = after->next;
    for (ScriptNode* s = node; s != after; s = s->next) s->target[1] = after;
  }
  if (!node->next || node->next->type != cmdtype::kSelect) {
    ScriptNode* show = ctx.NewNode(cmdtype::kInserted, node->line);
    show->opcode = 0x0012;
    InsertAfter(node, show);
  }
  node->target[0] = node->children.head;
  MarkJumpTarget(node->target[0]);
  MarkJumpTarget(node->target[1]);
  PushOperand(ctx, node, OperandKind::kTarget).node = node->target[0];
  Operand& text = PushOperand(ctx, node, OperandKind::kText);
  if (const ScriptAttribute* a = FindAttribute(ctx, node, u"TEXT")) text.text = a->value;
  if (hasCond)
    PushOperand(ctx, node, OperandKind::kBlob).text = cond;
  else
    PushOperand(ctx, node, OperandKind::kU16).num = 0;
  // The body goes after the end of the list that holds the group.
  node->collapsed = false;
  SpliceAtEnd(*node->owner, node->children);
  return true;
}

// --- message pieces ---

bool CompileTextRun(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos) {
  const ScriptAttribute& mes = ctx.attrs[node->firstAttr];
  const size_t len = mes.value.len + (node->appendLF ? 1 : 0);
  if (len == 0) return true;
  if (len == 1 && (node->appendLF || ctx.View(mes.value)[0] == u'\n')) {
    // An empty line ends a page; a second one in a row does nothing.
    if (node->prev && node->prev->opcode == 0x0603) return true;
    node->opcode = 0x0602;
    PushOperand(ctx, node, OperandKind::kU16).num = 1;
    PushOperand(ctx, node, OperandKind::kU16).num = 0;
    ScriptNode* clear = ctx.NewNode(cmdtype::kInserted, node->line);
    clear->opcode = 0x0603;
    InsertAfter(node, clear);
    pos = clear;
    return true;
  }
  SetPiece(node, {});
  node->seg[0] = mes.value;
  return true;
}

bool CompileFont(CompileContext& ctx, ScriptNode* node) {
  const ScriptAttribute* color = FindAttribute(ctx, node, u"COLOR");
  const ScriptAttribute* size = FindAttribute(ctx, node, u"SIZE");
  if (!color && !size) return true;  // a generic record
  SetPiece(node, {});
  if (color) {
    uint32_t c;
    if (ctx.View(color->value) == u"DEFAULT") {
      c = 0xFFFFFFFFu;
    } else {
      const uint32_t rgb = HexAttribute(ctx, color, 0);
      c = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
    }
    node->prefix[node->prefixLen++] = 1;
    node->prefix[node->prefixLen++] = char16_t(c & 0xFFFF);
    node->prefix[node->prefixLen++] = char16_t(c >> 16);
  }
  if (size) {
    const int32_t s = DecimalAttribute(ctx, size, 0);
    const char16_t index = s == 50 ? 0 : s == 75 ? 1 : s == 150 ? 3 : s == 200 ? 4 : 2;
    node->prefix[node->prefixLen++] = 2;
    node->prefix[node->prefixLen++] = index;
  }
  return true;
}

bool CompileRuby(CompileContext& ctx, ScriptNode* node) {
  const ScriptAttribute* ruby = FindAttribute(ctx, node, u"RUBY");
  const ScriptAttribute* base = FindAttribute(ctx, node, u"TEXT");
  if (!ruby || !base || ruby->value.len == 0 || base->value.len == 0) return true;
  // Lengths past 16 bits make the message too long, which is reported.
  SetPiece(node, {3, char16_t(ruby->value.len), char16_t(base->value.len)});
  node->seg[0] = ruby->value;
  node->seg[1] = base->value;
  return true;
}

bool CompileSpeed(CompileContext& ctx, ScriptNode* node) {
  const ScriptAttribute* time = FindAttribute(ctx, node, u"TIME");
  char16_t ms = 50;
  if (time) ms = char16_t(uint32_t(uint16_t(DecimalAttribute(ctx, time, 0))) * 1000 / 60);
  SetPiece(node, {4, ms});
  return true;
}

// --- after compiling ---

// Pieces that follow each other form one message. A LOOP and any jump
// target begin a new one, so that a jump never lands inside a message.
// The same walk numbers messages and voices from 1 and choice groups from
// 0, and gives every node its size, offset and command index: a message's
// size is known once its last piece is merged, before the next command.
bool MergeMessages(CompileContext& ctx) {
  bool ok = true;
  int32_t message = 0, group = 0;
  uint64_t offset = 0;
  uint32_t count = 0;
  ScriptNode* open = nullptr;
  auto close = [&] {
    if (!open) return;
    if (open->messageLength > kMaxMessageLength) {
      ReportCompileError(ctx, CommandWordOf(open->type), open->line);
      ok = false;
    }
    const uint64_t size = GetNodeSize(ctx, open);
    open->byteSize = uint32_t(std::min<uint64_t>(size, UINT32_MAX));
    offset += size;
    open = nullptr;
  };
  for (ScriptNode* n = ctx.list.head; n; n = n->next) {
    if (n->opcode == 0x0601 && open && !n->isTarget) {
      open->mergeTail->mergeNext = n;
      open->mergeTail = n;
      open->messageLength += PieceLength(n);
      n->opcode = kOpNone;
      n->commandIndex = count;
      continue;
    }
    if (n->opcode != kOpNone || n->type == cmdtype::kLoop || n->isTarget) close();
    if (offset > UINT32_MAX) return false;  // no memory for such an image
    n->byteOffset = uint32_t(offset);
    n->commandIndex = count;
    if (n->opcode == 0x0601 || n->opcode == 0x0410) {
      if (message == kMaxMessageNumber) {
        ReportCompileError(ctx, CommandWordOf(n->type), n->line);
        return false;
      }
      n->number = ++message;
      if (n->opcode == 0x0601) {
        open = n;
        n->mergeTail = n;
        n->messageLength = PieceLength(n);
        ++count;
        continue;
      }
    } else if (n->opcode == 0x0010) {
      if (group == kMaxChoiceGroups) {
        ReportCompileError(ctx, u"SELECT", n->line);
        return false;
      }
      n->number = group++;
    }
    const uint64_t size = GetNodeSize(ctx, n);
    n->byteSize = uint32_t(std::min<uint64_t>(size, UINT32_MAX));
    if (size != 0) ++count;
    offset += size;
  }
  close();
  ctx.commandCount = count;
  return ok && offset <= UINT32_MAX;
}

bool BuildLabelBlock(CompileContext& ctx, std::vector<uint8_t>& out) {
  size_t size = 0;
  for (const CompileLabel& l : ctx.labels) size += 6 + 2 * size_t(l.name.len);
  out.assign(size, 0);
  uint8_t* p = out.data();
  for (const CompileLabel& l : ctx.labels) {
    StoreU32(p, l.node->commandIndex);
    StoreU16(p + 4, uint16_t(6 + 2 * l.name.len));
    p += 6;
    for (char16_t c : ctx.View(l.name)) {
      StoreU16(p, c);
      p += 2;
    }
  }
  return true;
}

bool WriteCode(CompileContext& ctx, CompiledScenario& out) {
  const ScriptNode* last = ctx.list.tail;
  const size_t size = last ? size_t(last->byteOffset) + last->byteSize : 0;
  out.commands.assign(size, 0);
  out.offsets.assign(ctx.commandCount, 0);
  uint8_t* cursor = out.commands.data();
  for (const ScriptNode* n = ctx.list.head; n; n = n->next) {
    if (n->byteSize == 0) continue;
    out.offsets[n->commandIndex] = n->byteOffset;
    cursor = WriteNode(ctx, n, cursor);
  }
  return true;
}

}  // namespace tovrik
