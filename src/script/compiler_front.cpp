// The compiler's front end: the driver and its passes in order, decoding,
// tokenizing tags, text runs and comments, attribute values and paths, and
// the error box.
#include <algorithm>
#include <iterator>
#include <new>

#include "platform/error_box.h"
#include "platform/format.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "resources/strings.h"
#include "script/compiler_internal.h"
#include "script/expression.h"
#include "script/system_variables.h"

namespace tovrik {

namespace {

// Both ends are inclusive. IsScriptLetter does a binary search on first, so the rows of kLetters
// must stay in ascending order and must not overlap.
struct LetterRange {
  char16_t first, last;
};
// Whole runs of Unicode's Alphabetic property (14.0) holding a character
// that CP932 decodes to.
constexpr LetterRange kLetters[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x038E, 0x03A1}, {0x03A3, 0x03F5}, {0x03F7, 0x0481},
    {0x212A, 0x212D}, {0x2160, 0x2188}, {0x3005, 0x3007}, {0x3041, 0x3096}, {0x309D, 0x309F},
    {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x4E00, 0xA48C}, {0xF900, 0xFA6D}, {0xFF21, 0xFF3A},
    {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE},
};

constexpr std::u16string_view kEndTag = u"<END>";

// Filters the decoded text in place: j, the write position, never passes i, so no second buffer is
// needed. sourceEnd is the filtered length that TokenizeScript works to.
void DecodeScriptSource(CompileContext& ctx) {
  ctx.text = Cp932ToUtf16(ctx.bytes, ctx.length);
  // Every CR goes; the text ends at its first NUL, as every string the
  // compiler reads does.
  char16_t* t = ctx.text.data();
  const size_t n = ctx.text.size();
  size_t j = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = t[i];
    if (c > u'\r') {
      t[j++] = c;
      continue;
    }
    if (c == u'\0') break;
    // The character is stored either way, but j only moves on when it is not a CR, so the next
    // character overwrites a CR. "a\r\nb" becomes "a\nb" with j ending at 3.
    t[j] = c;
    j += c != u'\r';
  }
  ctx.text.resize(j);
  ctx.sourceEnd = j;
}

// The tag text range (between < and >) into node.
void ParseTag(CompileContext& ctx, TextRange tag, int32_t line, ScriptNode* node) {
  node->line = line;
  node->firstAttr = uint32_t(ctx.attrs.size());
  const std::u16string_view t = ctx.View(tag);
  const CommandWord* row = FindCommandWord(t);
  if (!row) {
    node->type = cmdtype::kUnknown;
    // The whole tag text is kept as the value of one CMD attribute, so the unrecognized wording
    // stays available on the node.
    ctx.attrs.push_back({kLiteralCmd, tag});
    node->attrCount = 1;
    return;
  }
  node->type = CommandWordType(row);
  const size_t n = t.size();
  size_t i = CommandWordLength(row);
  size_t count = 0;
  while (i < n) {
    // Spaces, digits and the closing quote of the previous value are passed over here; a name
    // starts at the first letter and runs up to the next equals sign. A last word without an
    // equals sign ends the scan.
    if (!IsScriptLetter(t[i])) {
      ++i;
      continue;
    }
    const size_t eq = t.find(u'=', i);
    if (eq == std::u16string_view::npos) break;
    size_t vs = eq + 1, ve;
    if (vs < n && t[vs] == u'"') {
      ++vs;
      ve = std::min(t.find(u'"', vs), n);
    } else {
      // A missing delimiter makes find return npos, which min turns into the end of the tag.
      ve = std::min(t.find(u' ', vs), n);
    }
    if (count == kMaxTagAttributes) {
      // Too many: the tag keeps none.
      ctx.attrs.resize(node->firstAttr);
      count = 0;
      break;
    }
    // Adding tag.off turns positions in the tag into context ranges and carries the kLiteralRange
    // bit along. In the closing tag TYPE starts at 5, so its name range is 6 + 5 = 11 within
    // kCompileLiterals, 4 units long.
    ctx.attrs.push_back(
        {{uint32_t(tag.off + i), uint32_t(eq - i)}, {uint32_t(tag.off + vs), uint32_t(ve - vs)}});
    ++count;
    i = ve;
  }
  node->attrCount = uint32_t(count);
}

// The run becomes the node's one attribute, MES. In "abc;note" the comment swallows the line
// break, so appendLF is set; in "abc" followed by a break and then a comment, the run already
// holds its LF and gets no second one.
void MakeTextRunNode(CompileContext& ctx, TextRange run, bool nextIsComment, int32_t line) {
  ScriptNode* node = ctx.NewNode(cmdtype::kText, line);
  node->firstAttr = uint32_t(ctx.attrs.size());
  node->attrCount = 1;
  ctx.attrs.push_back({kLiteralMes, run});
  // A line ended by a comment still ends its line.
  node->appendLF = nextIsComment && (run.len == 0 || ctx.text[run.off + run.len - 1] != u'\n');
  AppendNode(ctx.list, node);
}

// Splits the text into comments, tags and text runs, and appends a node for each of the latter two
// in source order. A text node carries the line it starts on, a tag node the line its closing
// bracket is on.
void TokenizeScript(CompileContext& ctx) {
  const std::u16string_view s(ctx.text.data(), ctx.sourceEnd);
  const size_t end = s.size();
  int32_t line = 1;
  size_t p = 0;
  while (p < end) {
    const char16_t c = s[p];
    if (c == u';') {
      // A comment cannot hide an END tag.
      ++p;
      while (p < end) {
        if (s[p] == u'\n') {
          ++line;
          ++p;
          break;
        }
        // p stays on the bracket, so the next turn of the outer loop reads the tag as usual.
        if (s[p] == u'<' && s.substr(p, kEndTag.size()) == kEndTag) break;
        ++p;
      }
    } else if (c == u'<') {
      // A closing bracket inside quotes belongs to the value. A tag that is never closed takes the
      // rest of the text.
      size_t q = p + 1;
      bool quoted = false;
      for (; q < end; ++q) {
        const char16_t ch = s[q];
        if (ch == u'"')
          quoted = !quoted;
        else if (ch == u'\n')
          ++line;
        else if (ch == u'>' && !quoted)
          break;
      }
      ScriptNode* node = ctx.NewNode(0, line);
      ParseTag(ctx, {uint32_t(p + 1), uint32_t(q - p - 1)}, line, node);
      AppendNode(ctx.list, node);
      switch (node->type) {
        case cmdtype::kLabel:
          ctx.labelNodes.push_back(node);
          break;
        case cmdtype::kLoop:
        case cmdtype::kIf:
        case cmdtype::kSelect:
        case cmdtype::kEnd:
          ctx.blockNodes.push_back(node);
          break;
        default:
          break;
      }
      p = q < end ? q + 1 : end;
      // One line break directly after a tag goes with the tag; otherwise a tag alone on its line
      // would leave a text run holding just an LF.
      if (p < end && s[p] == u'\n') {
        ++line;
        ++p;
      }
    } else {
      size_t q = p;
      for (; q < end; ++q) {
        const char16_t ch = s[q];
        if (ch > u'<') continue;  // most story text
        if (ch == u'\n' || ch == u';' || ch == u'<') break;
      }
      // Saved before the break is counted, because the LF is part of this run and the run must
      // report its own line.
      const int32_t runLine = line;
      if (q < end && s[q] == u'\n') {
        ++q;
        ++line;
      }
      MakeTextRunNode(ctx, {uint32_t(p), uint32_t(q - p)}, q < end && s[q] == u';', runLine);
      p = q;
    }
  }
  // Every script ends with a return.
  ScriptNode* closing = ctx.NewNode(0, -1);
  ParseTag(ctx, kLiteralClosing, -1, closing);
  AppendNode(ctx.list, closing);
}

}  // namespace

// For ASCII, setting bit 0x20 folds upper case to lower, so one comparison serves both cases.
bool IsScriptLetter(char16_t c) {
  if (c < 0x80) return (c | 0x20) >= u'a' && (c | 0x20) <= u'z';
  // Finds the first range starting beyond c, so the one before it is the only candidate. 0x3042
  // lands in 0x3041 to 0x3096 and is a letter; 0x3097 reaches the same range but lies past its
  // end.
  auto it = std::upper_bound(std::begin(kLetters), std::end(kLetters), c,
                             [](char16_t v, const LetterRange& r) { return v < r.first; });
  return it != std::begin(kLetters) && c <= std::prev(it)->last;
}

// Builds an absolute path and splits it at its second backslash into folder and name. From folder
// data and name ch1\a.txt, the value ..\img\b.bmp gives \data\ch1, then \data, then
// \data\img\b.bmp, so folder data and name img\b.bmp. A value with a leading backslash is taken as
// it stands, without resolving dots.
CFileID ResolveScriptPath(const CFileID& source, std::u16string_view value) {
  std::u16string p;
  if (!value.empty() && value[0] == u'\\') {
    p = value;
  } else {
    const std::u16string& name = source.Name();
    const size_t sub = name.rfind(u'\\');
    p.reserve(source.Folder().size() + name.size() + value.size() + 3);
    p += u'\\';
    p += source.Folder();
    if (sub != std::u16string::npos) {
      p += u'\\';
      p.append(name, 0, sub);
    }
    size_t start = 0;
    for (size_t bs; (bs = value.find(u'\\', start)) != std::u16string_view::npos; start = bs + 1) {
      const std::u16string_view seg = value.substr(start, bs - start);
      if (seg == u"..") {
        // Going up can remove the folder itself; once p is empty, further steps up change nothing.
        if (size_t last = p.rfind(u'\\'); last != std::u16string::npos) p.resize(last);
      } else if (seg != u".") {
        p += u'\\';
        p += seg;
      }
    }
    p += u'\\';
    p += value.substr(start);
  }
  const size_t n = p.size();
  // A name ending in .adv, in either case, is pointed at .adb by replacing its last letter.
  if (n > 4 && p[n - 4] == u'.' && AsciiLower(p[n - 3]) == u'a' && AsciiLower(p[n - 2]) == u'd' &&
      AsciiLower(p[n - 1]) == u'v')
    p[n - 1] = u'b';
  const std::u16string_view v(p);
  const size_t bs = n > 1 ? v.find(u'\\', 1) : std::u16string_view::npos;
  if (bs != std::u16string_view::npos) return CFileID(v.substr(1, bs - 1), v.substr(bs + 1));
  // With no second backslash the folder is empty and the name keeps its leading backslash.
  return CFileID(std::u16string_view(), v);
}

// Returns the first exact, case-sensitive match, or null. The pointer goes into ctx.attrs and is
// valid only until that vector grows.
const ScriptAttribute* FindAttribute(const CompileContext& ctx, const ScriptNode* node,
                                     std::u16string_view name) {
  for (uint32_t i = 0; i < node->attrCount; ++i) {
    const ScriptAttribute& a = ctx.attrs[node->firstAttr + i];
    if (ctx.View(a.name) == name) return &a;
  }
  return nullptr;
}

// The first character decides the kind: an asterisk a system variable, a digit or minus an
// integer, anything else, an empty value included, a named variable. On false, out is left
// untouched.
bool ParseValueAttribute(const CompileContext& ctx, const ScriptAttribute& attr, ScriptValue& out) {
  const std::u16string_view v = ctx.View(attr.value);
  if (!v.empty() && v[0] == u'*') {
    const int index = FindSystemVariable(v.substr(1));
    if (!IsNumberSystemVariable(index)) return false;
    out.kind = 1;
    out.number = index;
  } else if (!v.empty() && ((v[0] >= u'0' && v[0] <= u'9') || v[0] == u'-')) {
    out.kind = 0;
    out.number = ParseDigitsInt32(v, 10);
  } else {
    out.kind = 2;
    out.name = attr.value;
  }
  return true;
}

// Each call adds an entry, even for a path already in the pool.
int32_t AddResolvedFile(CompileContext& ctx, const ScriptAttribute& attr) {
  ctx.files.push_back(ResolveScriptPath(*ctx.source, ctx.View(attr.value)));
  return int32_t(ctx.files.size() - 1);
}

bool ParseFileAttribute(CompileContext& ctx, const ScriptAttribute& attr, ScriptFileRef& out) {
  const std::u16string_view v = ctx.View(attr.value);
  if (!v.empty() && v[0] == u'*') {
    const int index = FindSystemVariable(v.substr(1));
    if (!IsFileSystemVariable(index)) return false;
    out.kind = 1;
    out.index = index;
    return true;
  }
  out.kind = 0;
  out.file = AddResolvedFile(ctx, attr);
  return true;
}

bool CompileExpression(CompileContext& ctx, const ScriptAttribute& attr, TextRange& blob) {
  CompiledExpression e = CompileExpressionText(ctx.View(attr.value));
  if (!e.Ok()) return false;
  // The offset is taken before the insertion, so it marks where these bytes will begin.
  blob = {uint32_t(ctx.blobs.size()), uint32_t(e.stored.size())};
  ctx.blobs.insert(ctx.blobs.end(), e.stored.begin(), e.stored.end());
  return true;
}

// def stands in only for a missing attribute; one that is present but empty still goes to the
// parser.
int32_t DecimalAttribute(const CompileContext& ctx, const ScriptAttribute* attr, int32_t def) {
  return attr ? ParseDigitsInt32(ctx.View(attr->value), 10) : def;
}

uint32_t HexAttribute(const CompileContext& ctx, const ScriptAttribute* attr, uint32_t def) {
  return attr ? ParseDigitsUInt32(ctx.View(attr->value), 16) : def;
}

const CompileLabel* FindCompileLabel(const CompileContext& ctx, std::u16string_view name) {
  auto it = ctx.labelIndex.find(name);
  return it == ctx.labelIndex.end() ? nullptr : &ctx.labels[it->second];
}

void ReportCompileError(const CompileContext& ctx, std::u16string_view word, int32_t line) {
  std::u16string text(LoadString(str::kScenarioCommand));
  text += u'\n';
  if (ctx.source) {
    text += ctx.source->Folder();
    text += u'\\';
    text += ctx.source->Name();
  }
  text += u'\n';
  text += Format(u"Line: %d / Cmd: %s", line, word);
  ShowPausedMessageBox(text);
}

// Runs the passes in order, each building on what the earlier ones left in ctx. out is cleared
// first and filled only by the final move, so every failure leaves it empty. The size limit lies
// below kLiteralRange, the bit by which View tells literals from source text.
bool CompileScenario(const CFileID& source, const uint8_t* bytes, size_t size, CompiledScenario& out) {
  out = CompiledScenario();
  // Ranges into the text are 32-bit; sources are far smaller.
  if (!bytes || size == 0 || size > 0x7FFF0000u) return false;
  CompileContext ctx;
  ctx.source = &source;
  ctx.bytes = bytes;
  ctx.length = size;
  // A source can need many times its size; memory that runs out fails the
  // compilation like any other fault.
  try {
    DecodeScriptSource(ctx);
    // Rough counts for a typical script, to spare regrowing the pools.
    ctx.attrs.reserve(size / 32);
    ctx.operands.reserve(size / 32);
    TokenizeScript(ctx);
    CollectLabels(ctx);
    if (!NestBlocks(ctx)) return false;
    bool ok = CompileNodeList(ctx, ctx.list);
    if (!ok || ctx.failed) return false;
    if (!MergeMessages(ctx)) return false;
    CompiledScenario result;
    if (!BuildLabelBlock(ctx, result.labels) || !WriteCode(ctx, result)) return false;
    out = std::move(result);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace tovrik
