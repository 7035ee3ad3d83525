// The command words: the word table, the keyword lists, each command's
// operand layout as data, the few handlers whose layout depends on their
// values, and the sizing and writing of every command.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#include "platform/bytes.h"
#include "platform/numbers.h"
#include "script/compiler_internal.h"
#include "script/system_variables.h"

namespace tovrik {

// Callers of FindCommandWord hold a pointer to a row and read it through CommandWordType and
// CommandWordLength, so the type needs a name outside the unnamed namespace.
struct CommandWord {
  int32_t type;
  const char16_t* word;  // nullptr in the end row
};

namespace {

// Table order is syntax: the first word that begins the tag wins.
constexpr CommandWord g_CommandWords[] = {
    {3, u"EXIT"},
    {4, u"SCRIPT"},
    {5, u"JUMP"},
    {6, u"LOOP"},
    {7, u"BREAK"},
    {8, u"IF"},
    {9, u"SELECT"},
    {28, u"SELEND"},
    {10, u"EXP"},
    {11, u"WINDOW"},
    {51, u"IMGREAD"},
    {12, u"IMG"},
    {13, u"SCROLL"},
    {14, u"SCREEN"},
    {15, u"COLORMAP"},
    {16, u"SOUND"},
    {18, u"WAIT"},
    {19, u"KEYWAIT"},
    {20, u"FONT"},
    {21, u"RUBY"},
    {23, u"SPEED"},
    {25, u"END"},
    {26, u"CLEAR"},
    {27, u"LABEL"},
    {29, u"VALCLEAR"},
    {30, u"SYSVSET"},
    {31, u"SYSVGET"},
    {32, u"CTRLINIT"},
    {33, u"CTRLEND"},
    {34, u"CTRLJMP"},
    {35, u"CTRLONCSR"},
    {36, u"CTRLTEXT"},
    {37, u"CTRLSET"},
    {38, u"CTRLGET"},
    {39, u"CTRLENABLE"},
    {40, u"CTRLACTIVE"},
    {41, u"CTRLSRCPOS"},
    {42, u"CTRLPOS"},
    {43, u"GETCTRLINDEX"},
    {44, u"GETACTIVECTRL"},
    {45, u"CTRLFADE"},
    {46, u"CTRLEXEC"},
    {47, u"CTRLMUSICTIME"},
    {48, u"CTRLSCRLPARAM"},
    {49, u"MESLOG"},
    {50, u"MLCLEAR"},
    {69, u"SVCTRLINIT"},
    {70, u"SVGETNEWNO"},
    {52, u"GETVOL"},
    {53, u"SYSSE"},
    {54, u"MOVIELOOP"},
    {55, u"MOVIEENDWAIT"},
    {17, u"MOVIE"},
    {56, u"MOVSTOP"},
    {57, u"MOVSETVOL"},
    {58, u"MOVGETVOL"},
    {59, u"LOADCOM"},
    {60, u"SAVECOM"},
    {22, u"SAVETITLE"},
    {67, u"SAVETHUMB"},
    {61, u"LOAD"},
    {62, u"SAVE"},
    {63, u"QLOAD"},
    {64, u"QSAVE"},
    {65, u"SVHDLOAD"},
    {66, u"SVHDCLEAR"},
    {68, u"HAVESAVEDATA"},
    {71, u"ALBUMMF_GETCOUNT"},
    {72, u"ALBUMMF_GETLINEC"},
    {73, u"ALBUMMF_THUMBCTRL"},
    {74, u"ALBUMMF_CHECK"},
    {75, u"ALBUMMF_IMG"},
    {76, u"FBMF_GETCOUNT"},
    {77, u"FBMF_THUMBCTRL"},
    {78, u"FBMF_CHECK"},
    {79, u"FBMF_START"},
    {80, u"MUSICMF_GETCOUNT"},
    {81, u"MUSICMF_THUMBCTRL"},
    {82, u"MUSICMF_TITLECTRL"},
    {83, u"MUSICMF_CHECK"},
    {84, u"MUSICMF_PLAY"},
    {85, u"TRPUNLOCK"},
    {86, u"TRPALBUM"},
    {87, u"TRPMUSIC"},
    {88, u"PADVIB"},
    {0, u"NOP"},
    {1, nullptr},
};
// 86 words and the end row. A word that begins with another word must stand before it: IMGREAD
// comes before IMG, and SAVECOM, SAVETITLE and SAVETHUMB before SAVE, or the tag IMGREAD would be
// taken for IMG.
static_assert(std::size(g_CommandWords) == 87);

// --- keyword lists ---

// Twelve lists and a second copy of the jump kinds, as runs of one array.
constexpr const char16_t* g_AttributeKeywords[] = {
    u"SCRIPT",
    u"APP",  // 0 exit types
    u"ON",
    u"ROOT",  // 2 jump kinds
    u"FALSE",
    u"TRUE",  // 4 enable words
    u"ON",
    u"OFF",
    u"FADEIN",
    u"FADEOUT",  // 6 fade types
    u"SAVE",
    u"LOAD",  // 10 slot usages
    u"FADE",
    u"VIBRATION_HORZ",
    u"VIBRATION_VERT",
    u"VIBRATION_RAND",
    u"MOSAIC",
    u"BLUR",
    u"HAZE",
    u"CAPT",
    u"CFADE",  // 12 screen effects
    u"VIBRATION_HORZ",
    u"VIBRATION_VERT",
    u"VIBRATION_RAND",  // 21 vibrations
    u"HIGH",
    u"LOW",  // 24 vibration levels
    u"MOSAIC",
    u"BLUR",
    u"HAZE",
    u"CAPT",
    u"CFADE",  // 26 filters
    u"HIGH",
    u"LOW",  // 31 filter levels
    u"MONOCHROME",
    u"SEPIA",
    u"NEGATIVE",  // 33 colour maps
    u"FALSE",
    u"TRUE",
    u"OFF",  // 36 visibilities
    u"ON",
    u"ROOT",  // 39 jump kinds of FBMF_START
};
// The lists below point into this array by fixed offsets, so a word put in the middle moves every
// run after it. The assert notices a changed count, but not words that changed places.
static_assert(std::size(g_AttributeKeywords) == 41);

// The position plus one is the effect number PushTransition writes. FADE is 1, MASK 6 and
// MASK_NEGATIVE 7, and the test for masked effects there relies on the last two.
constexpr const char16_t* g_ImageEffectKeywords[] = {
    u"FADE", u"SCROLL_UP", u"SCROLL_DOWN", u"SCROLL_LEFT", u"SCROLL_RIGHT", u"MASK", u"MASK_NEGATIVE",
};

// The number written is the one in the row, not the row's position; the null name ends the search.
struct SystemSoundName {
  const char16_t* name;
  int32_t number;
};
constexpr SystemSoundName g_SystemSoundNames[] = {
    {u"OK", 0}, {u"SUCCESS", 1}, {u"CURSOR", 2}, {u"CANCEL", 3}, {u"SWITCH", 4}, {u"PAGE", 5}, {nullptr, -1},
};

// A run of words in one of the arrays above. Numbers come from the position inside the run: SEPIA
// is entry 34 of the array but position 1 of kColourMaps.
struct KeywordList {
  const char16_t* const* words;
  int count;
};
constexpr KeywordList kExitTypes{g_AttributeKeywords + 0, 2};
constexpr KeywordList kJumpKinds{g_AttributeKeywords + 2, 2};
constexpr KeywordList kFadeTypes{g_AttributeKeywords + 6, 4};
constexpr KeywordList kSlotUsages{g_AttributeKeywords + 10, 2};
// The order matters to HandleScreen, which counts from 1: 1 is the fade, 2 to 4 are the vibrations
// and 5 to 9 the filters.
constexpr KeywordList kScreenEffects{g_AttributeKeywords + 12, 9};
constexpr KeywordList kColourMaps{g_AttributeKeywords + 33, 3};
constexpr KeywordList kVisibilities{g_AttributeKeywords + 36, 3};
constexpr KeywordList kFbmfJumpKinds{g_AttributeKeywords + 39, 2};
constexpr KeywordList kImageEffects{g_ImageEffectKeywords, int(std::size(g_ImageEffectKeywords))};

// The position of the value in the list, or -1.
int FindKeyword(const CompileContext& ctx, const ScriptAttribute* attr, const KeywordList& list) {
  // An absent attribute and an unknown word both give -1. A caller that must tell them apart tests
  // the attribute first, as ApplySpec and HandleScreen do; others add 1 and let both mean 0.
  if (!attr) return -1;
  const std::u16string_view v = ctx.View(attr->value);
  for (int i = 0; i < list.count; ++i)
    if (v == list.words[i]) return i;
  return -1;
}

int FindSystemSound(const CompileContext& ctx, const ScriptAttribute* attr) {
  if (!attr) return -1;
  const std::u16string_view v = ctx.View(attr->value);
  for (const SystemSoundName* row = g_SystemSoundNames; row->name; ++row)
    if (v == row->name) return row->number;
  return -1;
}

// --- operand layouts as data ---

enum class Spec : uint8_t {
  kEnd,
  kV,            // value operand, default def
  kVReq,         // value operand, required
  kVConst,       // the integer def as a value operand
  kO,            // output: a system or named variable, required
  kF,            // file operand, required
  kFOpt,         // file operand, empty when absent
  kR,            // file reference, required
  kS,            // text, required
  kSOpt,         // text, "" when absent
  kLabelTarget,  // u32 command index of the label named, required and known
  kBrank,        // a file operand, or a u16 0 when absent
  kU16Dec,       // u16 decimal, def when absent
  kU16DecReq,    // u16 decimal, required
  kU16Clamp,     // u16 decimal, def when absent, limited to lo..hi
  kI32Dec,       // i32 decimal, def when absent
  kU16Keyword,   // u16 keyword number + lo; def when absent (def < 0: required); another word fails
  kU16Is,        // u16 1 when the value is exactly text, else 0
  kU16IsNot,     // u16 0 when the value is exactly text, else 1
  kFlags,        // u16 bit 0 when attr is exactly "ON", bit 1 when attr2 is
  kFlagsPrefix,  // the same when the values begin with "ON"
  kU16Const,     // u16 def
  kPlace,        // u16 picture layer of attr: "PERSON" and a number, else 0
  kTimeMs,       // u16 decimal sixtieths of attr as milliseconds
  kEnable,       // "FALSE" 0, "TRUE" 1, else a value operand; required
  kExpr,         // compiled expression, required
  kGotoMode,     // u16 GOTO number, plus 0x8000 with a LABEL
  kLabelText,    // LABEL as text, only when not empty
  kScriptSrc,    // SRC: 0x0005 and a file, or 0x0006 and a file variable's index
  kSysVarSet,    // NAME's index (+0x8000 for a file variable), then VALUE as V or R
  kSysVarIndex,  // NAME's index
};

// One operand of a command's record. The kind decides which of the other fields are read. An entry
// left empty has the kind kEnd, so the unfilled tail of a layout's array ends the list by itself.
struct OperandSpec {
  Spec kind = Spec::kEnd;
  const char16_t* attr = nullptr;
  int32_t def = 0;
  const char16_t* text = nullptr;  // compared text, or the second flag's attribute
  const KeywordList* list = nullptr;
  int32_t lo = 0, hi = 0;
};

constexpr OperandSpec V(const char16_t* a, int32_t d) { return {Spec::kV, a, d}; }
constexpr OperandSpec VReq(const char16_t* a) { return {Spec::kVReq, a}; }
constexpr OperandSpec VConst(int32_t d) { return {Spec::kVConst, nullptr, d}; }
constexpr OperandSpec O(const char16_t* a) { return {Spec::kO, a}; }
constexpr OperandSpec F(const char16_t* a) { return {Spec::kF, a}; }
constexpr OperandSpec FOpt(const char16_t* a) { return {Spec::kFOpt, a}; }
constexpr OperandSpec R(const char16_t* a) { return {Spec::kR, a}; }
constexpr OperandSpec S(const char16_t* a) { return {Spec::kS, a}; }
constexpr OperandSpec SOpt(const char16_t* a) { return {Spec::kSOpt, a}; }
constexpr OperandSpec Target() { return {Spec::kLabelTarget, u"LABEL"}; }
constexpr OperandSpec Brank() { return {Spec::kBrank, u"BRANK"}; }
constexpr OperandSpec U16Dec(const char16_t* a, int32_t d) { return {Spec::kU16Dec, a, d}; }
constexpr OperandSpec U16DecReq(const char16_t* a) { return {Spec::kU16DecReq, a}; }
// The value for an absent attribute is the 0 given here for def, and it is limited to lo..hi like
// a given one.
constexpr OperandSpec U16Clamp(const char16_t* a, int32_t lo, int32_t hi) {
  return {Spec::kU16Clamp, a, 0, nullptr, nullptr, lo, hi};
}
constexpr OperandSpec I32Dec(const char16_t* a, int32_t d) { return {Spec::kI32Dec, a, d}; }
// A negative absent makes the attribute required. The list is kept by address, so it has to live
// as long as the layouts do, as the namespace-scope lists above do.
constexpr OperandSpec Keyword(const char16_t* a, const KeywordList& l, int32_t absent) {
  return {Spec::kU16Keyword, a, absent, nullptr, &l};
}
// A keyword without a list: the system sounds, required.
constexpr OperandSpec SystemSound(const char16_t* a) { return {Spec::kU16Keyword, a, -1}; }
constexpr OperandSpec Is(const char16_t* a, const char16_t* t) { return {Spec::kU16Is, a, 0, t}; }
constexpr OperandSpec IsNot(const char16_t* a, const char16_t* t) { return {Spec::kU16IsNot, a, 0, t}; }
constexpr OperandSpec Flags(const char16_t* a, const char16_t* b) { return {Spec::kFlags, a, 0, b}; }
constexpr OperandSpec FlagsPrefix(const char16_t* a, const char16_t* b) {
  return {Spec::kFlagsPrefix, a, 0, b};
}
constexpr OperandSpec U16Const(int32_t d) { return {Spec::kU16Const, nullptr, d}; }
constexpr OperandSpec Place() { return {Spec::kPlace, u"PLACE"}; }
constexpr OperandSpec TimeMs() { return {Spec::kTimeMs, u"TIME"}; }
constexpr OperandSpec Enable() { return {Spec::kEnable, u"ENABLE"}; }
constexpr OperandSpec Expr(const char16_t* a) { return {Spec::kExpr, a}; }
constexpr OperandSpec GotoMode(const KeywordList& l) { return {Spec::kGotoMode, u"GOTO", 0, nullptr, &l}; }
constexpr OperandSpec LabelText() { return {Spec::kLabelText, u"LABEL"}; }
constexpr OperandSpec ScriptSrc() { return {Spec::kScriptSrc, u"SRC"}; }
constexpr OperandSpec SysVarSet() { return {Spec::kSysVarSet, u"NAME"}; }
constexpr OperandSpec SysVarIndex() { return {Spec::kSysVarIndex, u"NAME"}; }

using Handler = bool (*)(CompileContext&, ScriptNode*, ScriptNode*&);

// SCROLL fills all eight places and so has no end entry; ApplySpecs stops at the count there. A
// command with a ninth operand does not compile until this is raised.
constexpr size_t kMaxSpecs = 8;
// How one command type is compiled. The opcode is used only when there is no handler: a handler
// sets the node's opcode itself, or leaves the node a generic record as FONT does without COLOR
// and SIZE.
struct CommandLayout {
  int32_t type;
  uint32_t opcode;
  Handler handler;  // nullptr: the operands below
  std::array<OperandSpec, kMaxSpecs> ops;
};

// The picture commands that IMG and ALBUMMF_IMG insert before their
// transition.
constexpr OperandSpec kPictureLoad[] = {
    Place(), V(u"X", 0), V(u"Y", 0), V(u"ZOOM", 100), Flags(u"FLIP_X", u"LOOP"), FOpt(u"SRC"), {},
};
// Like kPictureLoad, this is passed with its full array size, which counts the empty end entry;
// ApplySpecs stops at that entry.
constexpr OperandSpec kAlbumPicture[] = {
    V(u"CATEGORY", 0), V(u"FLAGNO", 0), V(u"FILENO", 0),           V(u"X", 0),
    V(u"Y", 0),        V(u"ZOOM", 100), Flags(u"FLIP_X", u"LOOP"), {},
};

// --- value helpers ---

void PushU16(CompileContext& ctx, ScriptNode* node, int32_t v) {
  // num keeps all 32 bits and the writer cuts them to 16, so -1 goes out as 0xFFFF.
  PushOperand(ctx, node, OperandKind::kU16).num = v;
}
void PushU32(CompileContext& ctx, ScriptNode* node, int32_t v) {
  PushOperand(ctx, node, OperandKind::kU32).num = v;
}
// Sets no sub, and so relies on a new Operand having sub 0, the kind that EncodeValueOperand
// writes as a 32-bit integer.
void PushInt(CompileContext& ctx, ScriptNode* node, int32_t v) {
  PushOperand(ctx, node, OperandKind::kValue).num = v;
}
// The kind goes into sub and decides what the writer uses: 0 writes the number in 32 bits, 1
// writes it in 16, and any other kind writes the name as text.
void PushValue(CompileContext& ctx, ScriptNode* node, const ScriptValue& v) {
  Operand& op = PushOperand(ctx, node, OperandKind::kValue);
  op.sub = uint8_t(v.kind);
  op.num = v.number;
  op.text = v.name;
}
// file is a position in ctx.files, or -1 for an identity never set, which still takes up a whole
// file operand in the image.
void PushFile(CompileContext& ctx, ScriptNode* node, int32_t file) {
  PushOperand(ctx, node, OperandKind::kFile).num = file;
}
void PushText(CompileContext& ctx, ScriptNode* node, TextRange t) {
  PushOperand(ctx, node, OperandKind::kText).text = t;
}

bool IsOn(const CompileContext& ctx, const ScriptAttribute* a) { return a && ctx.View(a->value) == u"ON"; }
bool BeginsOn(const CompileContext& ctx, const ScriptAttribute* a) {
  return a && ctx.View(a->value).starts_with(u"ON");
}
bool Begins(const CompileContext& ctx, const ScriptAttribute* a, std::u16string_view p) {
  return a && ctx.View(a->value).starts_with(p);
}
// The decimal number after a prefix of the value.
int32_t NumberAfter(const CompileContext& ctx, const ScriptAttribute* a, size_t prefix) {
  // The caller must have checked the prefix: substr throws when the value is shorter than prefix.
  return ParseDigitsInt32(ctx.View(a->value).substr(prefix), 10);
}

// Sixtieths of a second to milliseconds, kept to 16 bits.
int32_t SixtiethsToMs16(int32_t t) { return int32_t(uint16_t(int64_t(t) * 1000 / 60)); }

// PERSON2 gives 2, while BG, any other word and an absent attribute give 0. Begins is false for a
// null attribute, so NumberAfter does not see one.
int32_t PlaceNumber(const CompileContext& ctx, const ScriptAttribute* a) {
  return Begins(ctx, a, u"PERSON") ? NumberAfter(ctx, a, 6) : 0;
}

// A value operand; false when it does not parse, or is an integer where an
// output is wanted.
bool ParseValueOperand(CompileContext& ctx, ScriptNode* node, const ScriptAttribute& a, bool output) {
  ScriptValue v;
  // Both tests come before the push, so a refused value leaves no operand on the node.
  if (!ParseValueAttribute(ctx, a, v) || (output && v.kind == 0)) return false;
  PushValue(ctx, node, v);
  return true;
}

// Kind 1 is a file variable and num holds its index; otherwise num is a position in ctx.files. The
// writer tells the two apart by sub alone, so both must be set together.
void PushFileRef(CompileContext& ctx, ScriptNode* node, const ScriptFileRef& r) {
  Operand& op = PushOperand(ctx, node, OperandKind::kFileRef);
  op.sub = uint8_t(r.kind);
  op.num = r.kind == 1 ? r.index : r.file;
}

int SystemVariableOfName(const CompileContext& ctx, const ScriptAttribute* a) {
  // An empty name must leave here, because substr(1) would throw on it. A name of one character is
  // looked up as an empty one.
  if (!a || a->value.len == 0) return -1;
  return FindSystemVariable(ctx.View(a->value).substr(1));  // the first character is not compared
}

// Reads one operand from the node's attributes and appends it to the node's operands. WriteNode
// writes them in the order they were pushed, so the order of a layout is the order in the image.
// On false this function has reported nothing itself; the caller does that once for the whole
// command through Fail.
bool ApplySpec(CompileContext& ctx, ScriptNode* node, const OperandSpec& s) {
  // The constant kinds name no attribute, so a stays null for them.
  const ScriptAttribute* a = s.attr ? FindAttribute(ctx, node, s.attr) : nullptr;
  switch (s.kind) {
    case Spec::kEnd:
      return true;
    case Spec::kV:
      if (!a) return PushInt(ctx, node, s.def), true;
      return ParseValueOperand(ctx, node, *a, false);
    case Spec::kVReq:
    case Spec::kO:
      return a && ParseValueOperand(ctx, node, *a, s.kind == Spec::kO);
    case Spec::kVConst:
      PushInt(ctx, node, s.def);
      return true;
    case Spec::kF:
    case Spec::kFOpt:
      if (!a && s.kind == Spec::kF) return false;
      // An absent optional file is pushed as -1 rather than left out, which keeps the number of
      // operands fixed.
      PushFile(ctx, node, a ? AddResolvedFile(ctx, *a) : -1);
      return true;
    case Spec::kR: {
      ScriptFileRef r;
      if (!a || !ParseFileAttribute(ctx, *a, r)) return false;
      PushFileRef(ctx, node, r);
      return true;
    }
    case Spec::kS:
    case Spec::kSOpt:
      if (!a && s.kind == Spec::kS) return false;
      // An absent optional text is an empty range, written as its terminator alone.
      PushText(ctx, node, a ? a->value : TextRange{});
      return true;
    case Spec::kLabelTarget: {
      const CompileLabel* label = a ? FindCompileLabel(ctx, ctx.View(a->value)) : nullptr;
      if (!label) return false;
      // The label's command index is not known yet, since MergeMessages numbers the nodes after
      // compiling. The operand keeps the node and TargetIndex turns it into an index on writing.
      // Marking the node keeps MergeMessages from joining text across it, so the jump does not
      // land inside a message.
      PushOperand(ctx, node, OperandKind::kTarget).node = label->node;
      MarkJumpTarget(label->node);
      return true;
    }
    case Spec::kBrank:
      // The absent form is two bytes long, unlike the absent file of kFOpt, which is written as a
      // full 20-byte identity.
      if (a)
        PushFile(ctx, node, AddResolvedFile(ctx, *a));
      else
        PushU16(ctx, node, 0);
      return true;
    case Spec::kU16Dec:
      PushU16(ctx, node, DecimalAttribute(ctx, a, s.def));
      return true;
    case Spec::kU16DecReq:
      if (!a) return false;
      PushU16(ctx, node, DecimalAttribute(ctx, a, 0));
      return true;
    case Spec::kU16Clamp:
      // std::clamp needs lo <= hi, which the layout has to keep. A BIG of 300 is written as 255.
      PushU16(ctx, node, std::clamp(DecimalAttribute(ctx, a, s.def), s.lo, s.hi));
      return true;
    case Spec::kI32Dec:
      PushU32(ctx, node, DecimalAttribute(ctx, a, s.def));
      return true;
    case Spec::kU16Keyword: {
      if (!a) {
        // The default is pushed as it stands; lo is added only to the position of a word that was
        // found. A word outside the list fails even when there is a default.
        if (s.def < 0) return false;
        PushU16(ctx, node, s.def);
        return true;
      }
      const int k = s.list ? FindKeyword(ctx, a, *s.list) : FindSystemSound(ctx, a);
      if (k < 0) return false;
      PushU16(ctx, node, k + s.lo);
      return true;
    }
    case Spec::kU16Is:
      PushU16(ctx, node, a && ctx.View(a->value) == s.text ? 1 : 0);
      return true;
    case Spec::kU16IsNot:
      PushU16(ctx, node, a && ctx.View(a->value) == s.text ? 0 : 1);
      return true;
    case Spec::kFlags:
    case Spec::kFlagsPrefix: {
      // For the two flag kinds, text is the name of the second attribute and not a value to
      // compare. With FLIP_X and LOOP both ON the word is 3, with LOOP alone it is 2.
      const ScriptAttribute* b = FindAttribute(ctx, node, s.text);
      auto on = s.kind == Spec::kFlags ? IsOn : BeginsOn;
      PushU16(ctx, node, (on(ctx, a) ? 1 : 0) | (on(ctx, b) ? 2 : 0));
      return true;
    }
    case Spec::kU16Const:
      PushU16(ctx, node, s.def);
      return true;
    case Spec::kPlace:
      PushU16(ctx, node, PlaceNumber(ctx, a));
      return true;
    case Spec::kTimeMs:
      // 30 sixtieths become 500. The longest time that fits is 3932 sixtieths, 65533 ms.
      PushU16(ctx, node, SixtiethsToMs16(DecimalAttribute(ctx, a, 0)));
      return true;
    case Spec::kEnable: {
      if (!a) return false;
      const std::u16string_view v = ctx.View(a->value);
      // The two words are tested before the value parser runs, so they become the integers 1 and 0
      // and are not read as names.
      if (v == u"FALSE" || v == u"TRUE") return PushInt(ctx, node, v == u"TRUE" ? 1 : 0), true;
      return ParseValueOperand(ctx, node, *a, false);
    }
    case Spec::kExpr: {
      TextRange blob;
      if (!a || !CompileExpression(ctx, *a, blob)) return false;
      PushOperand(ctx, node, OperandKind::kBlob).text = blob;
      return true;
    }
    case Spec::kGotoMode: {
      // An absent or unknown GOTO is 0 and no error; ON is 1 and ROOT 2. Bit 15 announces the
      // label text that kLabelText pushes later, so both must use the same test for a non-empty
      // LABEL. ROOT with a label gives 0x8002.
      const int k = FindKeyword(ctx, a, *s.list);
      const ScriptAttribute* label = FindAttribute(ctx, node, u"LABEL");
      PushU16(ctx, node, (k < 0 ? 0 : k + 1) | (label && label->value.len ? 0x8000 : 0));
      return true;
    }
    case Spec::kLabelText:
      if (a && a->value.len) PushText(ctx, node, a->value);
      return true;
    case Spec::kScriptSrc: {
      ScriptFileRef r;
      if (!a || !ParseFileAttribute(ctx, *a, r)) return false;
      // The source decides the opcode: a file variable gives 0x0006 and its index, anything else
      // 0x0005 and a file. This replaces the opcode taken from the layout, which works after other
      // operands were pushed because the opcode is kept on the node until writing.
      if (r.kind == 1) {
        node->opcode = 0x0006;
        PushU16(ctx, node, r.index);
      } else {
        node->opcode = 0x0005;
        PushFile(ctx, node, r.file);
      }
      return true;
    }
    case Spec::kSysVarSet: {
      const int index = SystemVariableOfName(ctx, a);
      const ScriptAttribute* value = FindAttribute(ctx, node, u"VALUE");
      if (index < 0 || !value) return false;
      // Bit 15 of the index marks that a file reference follows in place of a value. The nested
      // spec looks VALUE up again and parses it as a file.
      if (IsFileSystemVariable(index)) {
        PushU16(ctx, node, index | 0x8000);
        return ApplySpec(ctx, node, R(u"VALUE"));
      }
      PushU16(ctx, node, index);
      return ParseValueOperand(ctx, node, *value, false);
    }
    case Spec::kSysVarIndex: {
      const int index = SystemVariableOfName(ctx, a);
      if (index < 0) return false;
      PushU16(ctx, node, index);
      return true;
    }
  }
  // Every kind listed in Spec returns inside the switch. One added there without a case ends up
  // here and makes its command fail.
  return false;
}

// Stops at an end entry or at count, whichever comes first. After a failure the operands already
// pushed stay on the node.
bool ApplySpecs(CompileContext& ctx, ScriptNode* node, const OperandSpec* ops, size_t count) {
  for (size_t i = 0; i < count && ops[i].kind != Spec::kEnd; ++i)
    if (!ApplySpec(ctx, node, ops[i])) return false;
  return true;
}

// Reports the command under its own word and line and returns the false a handler needs.
// CompileNodeList notes the false and goes on with the next node, so one run can report several
// commands.
bool Fail(CompileContext& ctx, const ScriptNode* node) {
  ReportCompileError(ctx, CommandWordOf(node->type), node->line);
  return false;
}

// --- handlers whose layout depends on their values ---

bool HandleExit(CompileContext& ctx, ScriptNode* node, ScriptNode*&) {
  // Without TYPE the opcode stays 0x0002. SCRIPT changes it to 0x0003 and APP to 0x0001.
  node->opcode = 0x0002;
  const ScriptAttribute* type = FindAttribute(ctx, node, u"TYPE");
  if (!type) return true;
  const int k = FindKeyword(ctx, type, kExitTypes);
  if (k < 0) return Fail(ctx, node);
  node->opcode = k == 0 ? 0x0003 : 0x0001;
  return true;
}

// A label takes no room in the image: GetNodeSize gives 0 and WriteNode writes nothing. It still
// ends an open message in MergeMessages and receives the index of the next command, which is where
// a jump to it goes.
bool HandleLabel(CompileContext&, ScriptNode* node, ScriptNode*&) {
  node->opcode = kOpLabel;
  return true;
}

// The transition that IMG and ALBUMMF_IMG end with; it never fails.
void PushTransition(CompileContext& ctx, ScriptNode* node) {
  // The record grows with the effect. Effect 0 has the layer and the effect number only, 1 to 5
  // add the time and the ASYNC word, and 6 and 7 add the gradation and the mask file as well.
  const ScriptAttribute* mask = FindAttribute(ctx, node, u"MASK");
  PushU16(ctx, node, PlaceNumber(ctx, FindAttribute(ctx, node, u"PLACE")));
  // Adding 1 turns the -1 of an absent or unknown word into 0, no effect.
  int effect = FindKeyword(ctx, FindAttribute(ctx, node, u"EFFECT"), kImageEffects) + 1;
  const bool masked = effect == 6 || effect == 7;
  // A masked effect without a MASK becomes no effect, so the mask is not null where its file is
  // pushed below.
  if (masked && !mask) effect = 0;
  PushU16(ctx, node, effect);
  if (effect == 0) return;
  PushU16(ctx, node, SixtiethsToMs16(DecimalAttribute(ctx, FindAttribute(ctx, node, u"TIME"), 0)));
  PushU16(ctx, node, IsOn(ctx, FindAttribute(ctx, node, u"ASYNC")) ? 1 : 0);
  if (!masked) return;
  PushU16(ctx, node, DecimalAttribute(ctx, FindAttribute(ctx, node, u"MASK_GRADATION"), 0));
  PushFile(ctx, node, AddResolvedFile(ctx, *mask));
}

// A picture command inserted before the node, then the node's transition.
bool HandlePicture(CompileContext& ctx, ScriptNode* node, uint32_t pictureOpcode, const OperandSpec* ops,
                   size_t count) {
  // The node itself becomes the transition; what loads the picture is the new node in front of it.
  node->opcode = 0x0301;
  ScriptNode* picture = ctx.NewNode(cmdtype::kInserted, node->line);
  picture->opcode = pictureOpcode;
  // The inserted node shares the attribute range of the original, so its operands are looked up in
  // the same tag.
  picture->firstAttr = node->firstAttr;
  picture->attrCount = node->attrCount;
  InsertBefore(node, picture);
  // A jump to this command has to load the picture first. TargetIndex follows lead to the inserted
  // node; without it the jump would land on the transition alone.
  node->lead = picture;
  // The picture's operands are all pushed before the first one of the transition. A node knows its
  // operands only by a first position and a count, so those of two nodes must not be mixed. A
  // failure is reported through node, which carries the script's own word.
  if (!ApplySpecs(ctx, picture, ops, count)) return Fail(ctx, node);
  PushTransition(ctx, node);
  return true;
}

bool HandleImg(CompileContext& ctx, ScriptNode* node, ScriptNode*&) {
  return HandlePicture(ctx, node, 0x0300, kPictureLoad, std::size(kPictureLoad));
}

bool HandleAlbumImg(CompileContext& ctx, ScriptNode* node, ScriptNode*&) {
  return HandlePicture(ctx, node, 0x0804, kAlbumPicture, std::size(kAlbumPicture));
}

bool HandleWindow(CompileContext& ctx, ScriptNode* node, ScriptNode*&) {
  node->opcode = 0x0600;
  const int32_t type = DecimalAttribute(ctx, FindAttribute(ctx, node, u"TYPE"), 0);
  int visible = FindKeyword(ctx, FindAttribute(ctx, node, u"VISIBLE"), kVisibilities);
  // An absent or unknown VISIBLE counts as TRUE, which is position 1 of the list.
  if (visible < 0) visible = 1;
  const ScriptAttribute* name = FindAttribute(ctx, node, u"NAME");
  int32_t images[2] = {-1, -1};
  const char16_t* imageNames[2] = {u"IMAGE", u"IMAGE2"};
  for (int i = 0; i < 2; ++i)
    if (const ScriptAttribute* a = FindAttribute(ctx, node, imageNames[i]))
      images[i] = AddResolvedFile(ctx, *a);
  const ScriptAttribute* speakAttr = FindAttribute(ctx, node, u"SPEAK");
  // BG gives 0 and PERSON3 gives 3. -1 means no speaker, and then neither SPEAK nor SPEAK_ID is
  // written.
  int32_t speak = -1;
  if (speakAttr && ctx.View(speakAttr->value) == u"BG")
    speak = 0;
  else if (Begins(ctx, speakAttr, u"PERSON"))
    speak = NumberAfter(ctx, speakAttr, 6);
  const int32_t speakId = DecimalAttribute(ctx, FindAttribute(ctx, node, u"SPEAK_ID"), 0);
  // An identity counts as given when it has a folder.
  auto present = [&](int32_t f) { return f >= 0 && !ctx.files[size_t(f)].Folder().empty(); };
  // Bits 0x02 to 0x10 each announce operands that follow, in the order of the pushes below, which
  // test the same bits so that the word and the operands agree. A visible window with a NAME and
  // SPEAK=BG has 0x13, followed by the name, 0 and SPEAK_ID.
  int flags = 0;
  if (visible == 1) flags |= 0x01;
  if (visible == 2) flags |= 0x20;
  if (name && name->value.len) flags |= 0x02;
  if (present(images[0])) flags |= 0x04;
  if (present(images[1])) flags |= 0x08;
  if (speak >= 0) flags |= 0x10;
  PushU16(ctx, node, type);
  PushU16(ctx, node, flags);
  if (flags & 0x02) PushText(ctx, node, name->value);
  if (flags & 0x04) PushFile(ctx, node, images[0]);
  if (flags & 0x08) PushFile(ctx, node, images[1]);
  if (flags & 0x10) {
    PushU16(ctx, node, speak);
    PushU16(ctx, node, speakId);
  }
  return true;
}

bool HandleScreen(CompileContext& ctx, ScriptNode* node, ScriptNode*&) {
  node->opcode = 0x0303;
  const ScriptAttribute* effectAttr = FindAttribute(ctx, node, u"EFFECT");
  int effect = 0;
  if (effectAttr) {
    effect = FindKeyword(ctx, effectAttr, kScreenEffects) + 1;
    // An absent EFFECT means 0 and is allowed, but an unknown word also comes out as 0 here and is
    // an error.
    if (effect == 0) return Fail(ctx, node);
  }
  // DIR is tested by its beginning. IN sets bit 15 for a fade, adds 3 to the kind of a vibration
  // and 1 to the kind of a filter.
  const bool in = Begins(ctx, FindAttribute(ctx, node, u"DIR"), u"IN");
  const ScriptAttribute* level = FindAttribute(ctx, node, u"LEVEL");
  // HIGH, LOW and an absent LEVEL stand for different numbers in each group of effects, so the
  // caller passes all three. Any other value is read as a decimal number.
  auto levelOf = [&](int high, int low, int absent) {
    if (!level) return absent;
    const std::u16string_view v = ctx.View(level->value);
    return v == u"HIGH" ? high : v == u"LOW" ? low : DecimalAttribute(ctx, level, 0);
  };
  if (effect <= 1) {
    // Without an effect the record is the opcode and this one zero word; no time or colour
    // follows.
    if (effect == 0) return PushU16(ctx, node, 0), true;
    PushU16(ctx, node, 1 | (in ? 0x8000 : 0));
    if (!ApplySpec(ctx, node, V(u"TIME", 30))) return Fail(ctx, node);
    PushU32(ctx, node, int32_t(HexAttribute(ctx, FindAttribute(ctx, node, u"COLOR"), 0)));
    return true;
  }
  int kind, lv;
  if (effect <= 4) {
    node->opcode = 0x0304;
    // VIBRATION_VERT is effect 3, so its kind is 2, or 5 with DIR=IN. A level of 0 or less below
    // sets the kind to 0 but leaves the record as long as before.
    kind = effect - 1 + (in ? 3 : 0);
    const ScriptAttribute* place = FindAttribute(ctx, node, u"PLACE");
    // No known place stays -1 and is written as 0xFFFF. BG is 0 and PERSON1 is 2, one higher than
    // PlaceNumber would give.
    int32_t p = -1;
    if (Begins(ctx, place, u"BG"))
      p = 0;
    else if (Begins(ctx, place, u"PERSON"))
      p = NumberAfter(ctx, place, 6) + 1;
    lv = levelOf(10, 2, 5);
    if (lv <= 0) kind = 0;
    PushU16(ctx, node, kind);
    PushU16(ctx, node, p);
  } else {
    node->opcode = 0x0305;
    const int filter = effect - 5;
    // Each filter has a block of 16 kinds. BLUR is effect 6 and so filter 1: its kind is 17, or 18
    // with DIR=IN.
    kind = 16 * filter + 1 + (in ? 1 : 0);
    // MOSAIC and BLUR, filters 0 and 1, take levels of the order of 100; the three filters after
    // them use 1 to 3.
    lv = filter <= 1 ? levelOf(100, 10, 50) : levelOf(3, 1, 2);
    if (lv <= 0) kind = 0;
    PushU16(ctx, node, kind);
  }
  PushU16(ctx, node, lv);
  if (!ApplySpec(ctx, node, V(u"TIME", 30))) return Fail(ctx, node);
  return true;
}

bool HandleColorMap(CompileContext& ctx, ScriptNode* node, ScriptNode*&) {
  node->opcode = 0x0306;
  // MONOCHROME is 1, SEPIA 2 and NEGATIVE 3. An absent or unknown word is 0 and writes nothing
  // after the kind.
  const int kind = FindKeyword(ctx, FindAttribute(ctx, node, u"EFFECT"), kColourMaps) + 1;
  const ScriptAttribute* color = FindAttribute(ctx, node, u"COLOR");
  const uint32_t rgb = color ? HexAttribute(ctx, color, 0) : 0xFFFFFFu;
  // Swaps the first and the third colour byte: FF8000 becomes 0080FF.
  const uint32_t bgr = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  std::array<int32_t, 9> m = {1000, 0, 0, 0, 1000, 0, 0, 0, 1000};
  if (kind == 2) m = {432, 846, 208, 349, 686, 168, 272, 534, 131};
  // CMAT replaces entries from the front. With fewer than nine numbers the rest keep the values
  // set above, and numbers after the ninth are not read. For SEPIA a CMAT of 500,0 gives 500, 0,
  // 208 and then the other six unchanged.
  if (const ScriptAttribute* cmat = FindAttribute(ctx, node, u"CMAT"); cmat && cmat->value.len) {
    std::u16string_view v = ctx.View(cmat->value);
    for (size_t i = 0; i < m.size(); ++i) {
      const size_t comma = v.find(u',');
      m[i] = ParseDigitsInt32(v.substr(0, comma), 10);
      if (comma == std::u16string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  PushU16(ctx, node, kind);
  // What follows depends on the kind: a colour for 1 and 3, nine 16-bit entries for 2. A CMAT
  // given with another kind is parsed but not written.
  if (kind == 1 || kind == 3) PushU32(ctx, node, int32_t(bgr));
  if (kind == 2)
    for (int32_t e : m) PushU16(ctx, node, e);
  return true;
}

// The channel group n of opcodes 0x04n0 to 0x04n5.
int SoundGroup(int32_t channel) { return channel == 1 ? 0 : channel == 3 ? 1 : channel == 4 ? 3 : 2; }

// With SRC the tag becomes two commands: one at the group's base that names the file, and a play
// command inserted after it at base + 2. Without SRC it stays one command, base + 3 when CONTINUE
// begins with ON and base + 4 otherwise. Channel 4 is group 3, so its opcodes start at 0x0430.
bool HandleSound(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos) {
  const ScriptAttribute* src = FindAttribute(ctx, node, u"SRC");
  const int32_t channel = DecimalAttribute(ctx, FindAttribute(ctx, node, u"CHANNEL"), 0);
  const int group = SoundGroup(channel);
  const uint32_t base = 0x0400 + 0x10 * uint32_t(group);
  const int flags = (BeginsOn(ctx, FindAttribute(ctx, node, u"LOOP")) ? 1 : 0) |
                    (BeginsOn(ctx, FindAttribute(ctx, node, u"WAIT")) ? 2 : 0);
  const bool cont = BeginsOn(ctx, FindAttribute(ctx, node, u"CONTINUE"));
  const bool effect = group == 2;
  // Group 2 collects every channel without a group of its own, so its records carry an extra word:
  // 0 for channel 0 and 1 for the others.
  const int32_t effectChannel = channel == 0 ? 0 : 1;
  node->opcode = base + (src ? 0 : cont ? 3 : 4);
  ScriptNode* target = node;
  if (src) {
    ScriptFileRef r;
    if (!ParseFileAttribute(ctx, *src, r)) return Fail(ctx, node);
    // Opcode 0x0410 takes its number from the same count as the messages. MergeMessages gives it
    // out later, so this operand only holds the place and the writer reads the number from the
    // node.
    if (group == 1) PushOperand(ctx, node, OperandKind::kNumber);
    if (effect) PushU16(ctx, node, effectChannel);
    PushFileRef(ctx, node, r);
    ScriptNode* play = ctx.NewNode(cmdtype::kInserted, node->line);
    play->opcode = base + 2;
    play->firstAttr = node->firstAttr;
    play->attrCount = node->attrCount;
    InsertAfter(node, play);
    // CompileNodeList goes on after pos, so the walk passes over the inserted command.
    pos = play;
    target = play;
  }
  // From here on target is the play command if there is one, and it carries the channel, flags,
  // volume and time. The operands of node are complete by now, which keeps those of each node in
  // one unbroken run.
  if (effect) PushU16(ctx, target, effectChannel);
  if (src) PushU16(ctx, target, flags);
  // Only the commands that play or continue have a volume; the time is written in all three forms.
  if (src || cont)
    if (!ApplySpec(ctx, target, V(u"VOLUME", 100))) return Fail(ctx, node);
  if (!ApplySpec(ctx, target, V(u"TIME", 0))) return Fail(ctx, node);
  return true;
}

bool HandleGetVol(CompileContext& ctx, ScriptNode* node, ScriptNode*&) {
  const int32_t channel = DecimalAttribute(ctx, FindAttribute(ctx, node, u"CHANNEL"), 0);
  const int group = SoundGroup(channel);
  // The groups are those of SOUND, so channel 3 gives 0x0415. Only group 2 needs the channel word
  // in front of the output.
  node->opcode = 0x0405 + 0x10 * uint32_t(group);
  if (group == 2) PushU16(ctx, node, channel == 0 ? 0 : 1);
  if (!ApplySpec(ctx, node, O(u"VALUE"))) return Fail(ctx, node);
  return true;
}

// These wrappers fit the block and text functions to the Handler signature. Only LOOP and IF pass
// pos on, since they put their body back behind the opener and the walk has to continue after it.
bool HandleLoop(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos) {
  return CompileLoop(ctx, node, pos);
}
bool HandleBreak(CompileContext& ctx, ScriptNode* node, ScriptNode*&) { return CompileBreak(ctx, node); }
bool HandleIf(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos) { return CompileIf(ctx, node, pos); }
bool HandleSelect(CompileContext& ctx, ScriptNode* node, ScriptNode*&) { return CompileSelect(ctx, node); }
bool HandleEnd(CompileContext& ctx, ScriptNode* node, ScriptNode*&) { return CompileEnd(ctx, node); }
bool HandleFont(CompileContext& ctx, ScriptNode* node, ScriptNode*&) { return CompileFont(ctx, node); }
bool HandleRuby(CompileContext& ctx, ScriptNode* node, ScriptNode*&) { return CompileRuby(ctx, node); }
bool HandleSpeed(CompileContext& ctx, ScriptNode* node, ScriptNode*&) { return CompileSpeed(ctx, node); }

// Operand layouts by command type. A row without a handler sets its opcode
// and reads its operands in order; the first failure reports the command.
const CommandLayout g_CommandLayouts[] = {
    {3, 0, HandleExit, {}},
    {4, 0x0005, nullptr, {GotoMode(kJumpKinds), ScriptSrc(), LabelText()}},
    {5, 0x0007, nullptr, {Target()}},
    {6, 0, HandleLoop, {}},
    {7, 0x0007, HandleBreak, {}},
    {8, 0x0008, HandleIf, {}},
    {9, 0x0011, HandleSelect, {}},
    {28, 0x0013, nullptr, {}},
    {10, 0x0200, nullptr, {Is(u"OUTPUT", u"ON"), Expr(u"EXP")}},
    {11, 0x0600, HandleWindow, {}},
    {51, 0x0300, nullptr, {Place(), VConst(0), VConst(0), VConst(100), U16Const(0), FOpt(u"SRC")}},
    {12, 0x0301, HandleImg, {}},
    {13,
     0x0302,
     nullptr,
     {Place(), TimeMs(), V(u"OFFSETX", 0), V(u"OFFSETY", 0), V(u"ZOOMX", 0), V(u"ZOOMY", 0), V(u"ROTATE", 0),
      Is(u"LOOP", u"ON")}},
    {14, 0x0303, HandleScreen, {}},
    {15, 0x0306, HandleColorMap, {}},
    {16, 0x0400, HandleSound, {}},
    {18, 0x0009, nullptr, {V(u"TIME", 30)}},
    {19, 0x0602, nullptr, {IsNot(u"CURSOR", u"OFF"), U16Const(1)}},
    {20, 0x0601, HandleFont, {}},
    {21, 0x0601, HandleRuby, {}},
    {23, 0x0601, HandleSpeed, {}},
    {25, 0x0007, HandleEnd, {}},
    {26, 0x0603, nullptr, {}},
    {27, kOpLabel, HandleLabel, {}},
    {29, 0x0201, nullptr, {}},
    {30, 0x0202, nullptr, {SysVarSet()}},
    {31, 0x0203, nullptr, {SysVarIndex(), VReq(u"VALUE")}},
    {32, 0x0100, nullptr, {V(u"LAYER", 0), F(u"SRC")}},
    {33, 0x0101, nullptr, {V(u"LAYER", 0)}},
    {34, 0x0102, nullptr, {V(u"LAYER", 0), Target(), S(u"NAME")}},
    {35, 0x0103, nullptr, {V(u"LAYER", 0), Target(), S(u"NAME")}},
    {36, 0x0104, nullptr, {V(u"LAYER", 0), S(u"NAME"), SOpt(u"TEXT")}},
    {37, 0x0105, nullptr, {V(u"LAYER", 0), S(u"NAME"), V(u"VALUE", 0)}},
    {38, 0x0106, nullptr, {V(u"LAYER", 0), S(u"NAME"), O(u"VALUE")}},
    {39, 0x0107, nullptr, {V(u"LAYER", 0), S(u"NAME"), Enable()}},
    {40, 0x0108, nullptr, {V(u"LAYER", 0), S(u"NAME")}},
    {41, 0x0109, nullptr, {V(u"LAYER", 0), S(u"NAME"), V(u"X", 0), V(u"Y", 0)}},
    {42, 0x010A, nullptr, {V(u"LAYER", 0), S(u"NAME"), V(u"X", 0), V(u"Y", 0)}},
    {43, 0x010B, nullptr, {V(u"LAYER", 0), S(u"NAME"), O(u"VALUE")}},
    {44, 0x010C, nullptr, {V(u"LAYER", 0), O(u"VALUE")}},
    {45, 0x010D, nullptr, {V(u"LAYER", 0), Keyword(u"TYPE", kFadeTypes, 0), V(u"TIME", 0)}},
    {46, 0x010E, nullptr, {V(u"LAYER", 0), V(u"TIME", 0)}},
    {47, 0x010F, nullptr, {V(u"LAYER", 0), SOpt(u"NAME")}},
    {48, 0x0110, nullptr, {V(u"LAYER", 0), S(u"NAME"), V(u"MIN", 0), V(u"MAX", 0), V(u"SIZE", 0)}},
    {49, 0x0120, nullptr, {F(u"SRC")}},
    {50, 0x0121, nullptr, {}},
    {69,
     0x0713,
     nullptr,
     {V(u"LAYER", 0), V(u"FILENO", 0), V(u"CTRLNO", -1), Keyword(u"USAGE", kSlotUsages, 0)}},
    {70, 0x0714, nullptr, {O(u"VALUE")}},
    {52, 0x0405, HandleGetVol, {}},
    {53, 0x0440, nullptr, {SystemSound(u"TYPE")}},
    {54, 0x0501, nullptr, {I32Dec(u"LOOPTOP", -1), I32Dec(u"LOOPEND", -1)}},
    {55, 0x0502, nullptr, {}},
    {17,
     0x0500,
     nullptr,
     {IsNot(u"WAIT", u"FALSE"), I32Dec(u"LOOPTOP", -1), I32Dec(u"LOOPEND", -1), F(u"SRC")}},
    {56, 0x0503, nullptr, {}},
    {57, 0x0504, nullptr, {V(u"VOLUME", 100), V(u"TIME", 0)}},
    {58, 0x0505, nullptr, {O(u"VALUE")}},
    {59, 0x0700, nullptr, {}},
    {60, 0x0701, nullptr, {}},
    {22, 0x0710, nullptr, {SOpt(u"TITLE")}},
    {67, 0x0711, nullptr, {}},
    {61, 0x0702, nullptr, {VReq(u"NO")}},
    {62, 0x0703, nullptr, {VReq(u"NO")}},
    {63, 0x0704, nullptr, {}},
    {64, 0x0705, nullptr, {}},
    {65, 0x0706, nullptr, {V(u"FROM", 0), V(u"TO", 99)}},
    {66, 0x0707, nullptr, {}},
    {68, 0x0712, nullptr, {VReq(u"NO"), O(u"VALUE")}},
    {71, 0x0800, nullptr, {V(u"CATEGORY", -1), V(u"FLAGNO", -1), O(u"COMP"), O(u"COUNT")}},
    {72, 0x0801, nullptr, {V(u"CATEGORY", -1), O(u"COUNT")}},
    {73, 0x0802, nullptr, {V(u"LAYER", 0), V(u"CATEGORY", 0), V(u"FLAGNO", 0), V(u"CTRLNO", 0), Brank()}},
    {74, 0x0803, nullptr, {V(u"CATEGORY", 0), V(u"FLAGNO", 0), V(u"FILENO", 0), O(u"VALUE")}},
    {75, 0x0301, HandleAlbumImg, {}},
    {76, 0x0810, nullptr, {V(u"CATEGORY", -1), O(u"COMP"), O(u"COUNT")}},
    {77, 0x0811, nullptr, {V(u"LAYER", 0), V(u"CATEGORY", 0), V(u"FLAGNO", 0), V(u"CTRLNO", 0), Brank()}},
    {78, 0x0812, nullptr, {V(u"CATEGORY", 0), V(u"FLAGNO", 0), O(u"VALUE")}},
    {79, 0x0813, nullptr, {V(u"CATEGORY", 0), V(u"FLAGNO", 0), GotoMode(kFbmfJumpKinds), LabelText()}},
    {80, 0x0820, nullptr, {O(u"COMP"), O(u"COUNT")}},
    {81, 0x0821, nullptr, {V(u"LAYER", 0), V(u"FLAGNO", 0), V(u"CTRLNO", 0), Brank()}},
    {82, 0x0822, nullptr, {V(u"LAYER", 0), V(u"FLAGNO", 0)}},
    {83, 0x0823, nullptr, {V(u"FLAGNO", 0), O(u"VALUE")}},
    {84,
     0x0824,
     nullptr,
     {V(u"FLAGNO", 0), FlagsPrefix(u"LOOP", u"WAIT"), U16Dec(u"VOLUME", 100), V(u"TIME", 0)}},
    {85, 0x0900, nullptr, {U16DecReq(u"ID")}},
    {86, 0x0901, nullptr, {U16DecReq(u"ID")}},
    {87, 0x0902, nullptr, {U16DecReq(u"ID")}},
    // Two zero pad bytes after the operands: 12 bytes in all.
    {88,
     0x0A00,
     nullptr,
     {U16Clamp(u"SMALL", 0, 1), U16Clamp(u"BIG", 0, 255), I32Dec(u"TIME", 0), U16Const(0)}},
};
// Every word but NOP has a row. Rows are found by their type, so their order is free, but two rows
// of one type would pass this count and the later one would win.
static_assert(std::size(g_CommandLayouts) == 85);

// The lookups over both tables: by type to compile and to name a command, by first character to
// recognise a tag. Types and first characters index the arrays without a check, so both have to
// stay below 128 in the tables.
struct Tables {
  std::array<const CommandLayout*, 128> layoutByType{};
  std::array<const CommandWord*, 128> wordByType{};
  // Rows by the first character of their word, in table order.
  std::array<std::vector<const CommandWord*>, 128> byFirst;
  Tables() {
    for (const CommandLayout& l : g_CommandLayouts) layoutByType[size_t(l.type)] = &l;
    for (const CommandWord& w : g_CommandWords) {
      // Ends at the first row without a word, so a row placed after the end row would not be
      // found.
      if (!w.word) break;
      wordByType[size_t(w.type)] = &w;
      byFirst[size_t(w.word[0])].push_back(&w);
    }
  }
};

// Built on the first call; the language runs the initialisation of a local static once, even if
// several threads arrive together.
const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

// --- writing ---

struct Writer {
  // Points into a buffer that WriteCode has already sized from GetNodeSize. No write here checks
  // for its end, so the size functions and the write functions must agree to the byte.
  uint8_t* p;
  // Keeps the low 16 bits of v, which is how negative operands such as -1 become 0xFFFF.
  void U16(uint32_t v) {
    StoreU16(p, uint16_t(v));
    p += 2;
  }
  void U32(uint32_t v) {
    StoreU32(p, v);
    p += 4;
  }
  void Text(std::u16string_view s, bool nul = true) {
    // On a little-endian machine the characters already lie in the image's byte order and are
    // copied as one block; otherwise they are stored one by one.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, s.data(), 2 * s.size());
      p += 2 * s.size();
    } else {
      for (char16_t c : s) U16(c);
    }
    // The pieces of a message and the parts of a generic record turn the terminator off, because
    // more text follows directly.
    if (nul) U16(0);
  }
  void Bytes(const uint8_t* b, size_t n) {
    std::copy(b, b + n, p);
    p += n;
  }
};

uint64_t FileSize(const CompileContext& ctx, int32_t file) {
  // 20 bytes are the two terminators and the 16-byte key. A folder of 3 characters and a name of 8
  // make 20 + 22 = 42.
  if (file < 0) return 20;
  const CFileID& id = ctx.files[size_t(file)];
  return 20 + 2 * uint64_t(id.Folder().size() + id.Name().size());
}

// The number of bytes WriteOperand writes for the same operand; a change to one needs the same
// change in the other. It counts in 64 bits so that MergeMessages can notice an image too large
// for 32-bit offsets.
uint64_t OperandSize(const CompileContext& ctx, const Operand& op) {
  switch (op.kind) {
    case OperandKind::kU16:
    case OperandKind::kNumber:
      return 2;
    case OperandKind::kU32:
    case OperandKind::kTarget:
      return 4;
    case OperandKind::kValue:
      // The kind word takes 2 bytes, followed by a 32-bit integer, a 16-bit index or a name with
      // its terminator. A name of 3 characters takes 10 bytes.
      return op.sub == 0 ? 6 : op.sub == 1 ? 4 : 4 + 2 * uint64_t(op.text.len);
    case OperandKind::kFile:
      return FileSize(ctx, op.num);
    case OperandKind::kFileRef:
      // The kind word, then either a variable's index or a whole file operand.
      return op.sub == 1 ? 4 : 2 + FileSize(ctx, op.num);
    case OperandKind::kText:
      return 2 + 2 * uint64_t(op.text.len);
    case OperandKind::kBlob:
      // A blob's length counts bytes and not characters, and nothing is added around it.
      return op.text.len;
  }
  return 0;
}

// The encoders write what the image's operand decoders read.
void EncodeFileOperand(const CompileContext& ctx, Writer& w, int32_t file) {
  if (file < 0) {
    // An identity never set: empty folder, zero key, empty name.
    w.U16(0);
    // WriteCode filled the buffer with zeros, so it is enough to step over the 16 bytes of the
    // key.
    w.p += 16;
    w.U16(0);
    return;
  }
  const CFileID& id = ctx.files[size_t(file)];
  w.Text(id.Folder());
  w.Bytes(id.Key().data(), id.Key().size());
  w.Text(id.Name());
}

void EncodeValueOperand(const CompileContext& ctx, Writer& w, const Operand& op) {
  w.U16(op.sub);
  if (op.sub == 0)
    w.U32(uint32_t(op.num));
  else if (op.sub == 1)
    w.U16(uint32_t(op.num));
  else
    w.Text(ctx.View(op.text));
}

void EncodeFileRefOperand(const CompileContext& ctx, Writer& w, const Operand& op) {
  w.U16(op.sub);
  if (op.sub == 1)
    w.U16(uint32_t(op.num));
  else
    EncodeFileOperand(ctx, w, op.num);
}

void WriteOperand(const CompileContext& ctx, Writer& w, const ScriptNode* node, const Operand& op) {
  switch (op.kind) {
    case OperandKind::kU16:
      w.U16(uint32_t(op.num));
      break;
    case OperandKind::kNumber:
      // MergeMessages sets the number, so it must have run before anything is written.
      w.U16(uint32_t(node->number));
      break;
    case OperandKind::kU32:
      w.U32(uint32_t(op.num));
      break;
    case OperandKind::kTarget:
      // The same holds for targets: the index is looked up only now, when every node has one, so
      // jumps forward and backward need no second pass.
      w.U32(TargetIndex(ctx, op.node));
      break;
    case OperandKind::kValue:
      EncodeValueOperand(ctx, w, op);
      break;
    case OperandKind::kFile:
      EncodeFileOperand(ctx, w, op.num);
      break;
    case OperandKind::kFileRef:
      EncodeFileRefOperand(ctx, w, op);
      break;
    case OperandKind::kText:
      w.Text(ctx.View(op.text));
      break;
    case OperandKind::kBlob:
      // A blob's range lies in ctx.blobs and counts bytes, so ctx.View, which serves the other
      // ranges, must not be used on it.
      w.Bytes(ctx.blobs.data() + op.text.off, op.text.len);
      break;
  }
}

uint64_t GenericSize(const CompileContext& ctx, const ScriptNode* node) {
  // 6 bytes are the mark and the line number. Each attribute adds its name, an equals sign, its
  // value and a space: X=10 takes 10 bytes, which makes a record of 16.
  uint64_t size = 6;
  for (uint32_t i = 0; i < node->attrCount; ++i) {
    const ScriptAttribute& a = ctx.attrs[node->firstAttr + i];
    size += 2 * uint64_t(a.name.len) + 2 * uint64_t(a.value.len) + 4;
  }
  // The line feed is counted once here, while WriteGeneric writes it inside its attribute loop.
  // The two agree because a text node holds its text as a single attribute.
  if (node->type == cmdtype::kText && node->appendLF) size += 2;
  return size;
}

void WriteGeneric(const CompileContext& ctx, Writer& w, const ScriptNode* node) {
  // A command that got no opcode is kept as the plain text of its attributes behind the mark
  // 0xFFFF. The record holds neither a count nor a terminator.
  w.U16(0xFFFF);
  w.U32(uint32_t(node->line));
  for (uint32_t i = 0; i < node->attrCount; ++i) {
    const ScriptAttribute& a = ctx.attrs[node->firstAttr + i];
    w.Text(ctx.View(a.name), false);
    w.U16(u'=');
    w.Text(ctx.View(a.value), false);
    if (node->type == cmdtype::kText && node->appendLF) w.U16(u'\n');
    w.U16(u' ');
  }
}

// Writes a message from its first piece and the pieces MergeMessages chained to it. The chained
// nodes have lost their own opcode and write nothing themselves. messageLength must equal the
// units written below: prefix, both segments and the line feed of each piece.
void WriteMessage(const CompileContext& ctx, Writer& w, const ScriptNode* head) {
  w.U16(0x0601);
  w.U16(uint32_t(head->number));
  w.U16(uint32_t(head->messageLength));
  for (const ScriptNode* n = head; n; n = n->mergeNext) {
    // A prefix can contain a zero unit, as FONT with SIZE=50 puts in index 0, so the first zero in
    // a message need not be its end.
    w.Text(std::u16string_view(n->prefix, n->prefixLen), false);
    w.Text(ctx.View(n->seg[0]), false);
    w.Text(ctx.View(n->seg[1]), false);
    if (n->appendLF) w.U16(u'\n');
  }
  w.U16(0);
}

}  // namespace

const CommandWord* FindCommandWord(std::u16string_view tagText) {
  // The second test keeps the index inside byFirst; no word in the table starts with a character
  // that high.
  if (tagText.empty() || tagText[0] >= 128) return nullptr;
  for (const CommandWord* row : GetTables().byFirst[tagText[0]])
    if (tagText.starts_with(row->word)) return row;
  return nullptr;
}

int32_t CommandWordType(const CommandWord* row) { return row->type; }
// The end row is not in the lookup, so a row from FindCommandWord has a word and no null pointer
// is measured here.
size_t CommandWordLength(const CommandWord* row) { return std::char_traits<char16_t>::length(row->word); }

// The name used in error reports. Story text has no row and is called MES; a type without a word
// gives an empty view. The views point to literals and stay valid.
std::u16string_view CommandWordOf(int32_t type) {
  if (type == cmdtype::kText) return u"MES";
  if (type < 0 || type >= 128) return {};
  const CommandWord* w = GetTables().wordByType[size_t(type)];
  return w ? std::u16string_view(w->word) : std::u16string_view();
}

namespace {

bool CompileCommand(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos) {
  if (node->type == cmdtype::kText) return CompileTextRun(ctx, node, pos);
  // Success here leaves the opcode at kOpGeneric, so the command is written as text and not
  // refused.
  if (node->type < 0 || node->type >= 128) return true;
  const CommandLayout* layout = GetTables().layoutByType[size_t(node->type)];
  if (!layout) return true;  // NOP and unknown words stay generic records
  if (layout->handler) return layout->handler(ctx, node, pos);
  // Set before the operands are read, because kScriptSrc may replace it.
  node->opcode = layout->opcode;
  if (!ApplySpecs(ctx, node, layout->ops.data(), layout->ops.size())) return Fail(ctx, node);
  return true;
}

}  // namespace

// Compiles one node and leaves in pos the last node the walk may pass over; a handler that puts
// nodes behind this one can move it.
bool CompileNode(CompileContext& ctx, ScriptNode* node, ScriptNode*& pos) {
  // A node that already has an opcode is left alone. The walk meets such nodes when a handler
  // inserted them behind its own without moving pos, as SELECT does with 0x0012.
  if (node->opcode != kOpGeneric) return true;
  // Only the files added by this command are tested below, so an overlong path is reported at the
  // command that brought it in.
  const size_t filesBefore = ctx.files.size();
  if (!CompileCommand(ctx, node, pos)) return false;
  // A path too long to be saved with the script's state is the command's
  // fault.
  for (size_t i = filesBefore; i < ctx.files.size(); ++i)
    if (!ctx.files[i].Serializable()) return Fail(ctx, node);
  return true;
}

uint32_t TargetIndex(const CompileContext& ctx, const ScriptNode* target) {
  // No target node means that nothing follows the block, so the jump goes one past the last
  // command.
  if (!target) return ctx.commandCount;
  while (target->lead) target = target->lead;
  // Valid only after MergeMessages. A target that writes nothing itself, such as a label or a
  // LOOP, has the index of the next command.
  return target->commandIndex;
}

// The size of a node's record in bytes. MergeMessages builds the offsets from it before any target
// index is known, which works because a target takes 4 bytes whatever its value.
uint64_t GetNodeSize(const CompileContext& ctx, const ScriptNode* node) {
  switch (node->opcode) {
    case kOpNone:
    case kOpLabel:
      return 0;
    case kOpEndPastBlock:
    case kOpEndToLoop:
      return 6;
    case kOpGeneric:
      return GenericSize(ctx, node);
    case 0x0601:
      // Four words, namely opcode, number, length and terminator, plus the text. messageLength is
      // complete only when the last piece has been merged, so MergeMessages asks for the size at
      // that point.
      return 8 + 2 * uint64_t(node->messageLength);
    case 0x0010:
      return 6;
    default:
      break;
  }
  // The opcode alone takes 2 bytes, which is all of CLEAR. WAIT with an integer time is 2 + 6 = 8
  // bytes.
  uint64_t size = 2;
  for (uint32_t i = 0; i < node->operandCount; ++i)
    size += OperandSize(ctx, ctx.operands[node->firstOperand + i]);
  return size;
}

// Writes one record at cursor and returns the position after it, where WriteCode puts the next
// one. A record longer or shorter than GetNodeSize said would shift all later records away from
// their offsets.
uint8_t* WriteNode(const CompileContext& ctx, const ScriptNode* node, uint8_t* cursor) {
  Writer w{cursor};
  switch (node->opcode) {
    case kOpNone:
    case kOpLabel:
      return cursor;
    case kOpEndPastBlock:
    case kOpEndToLoop:
      // Past the IF chain or the choice group, or back to the loop's body.
      w.U16(0x0007);
      // A LOOP node writes nothing, so its index is that of the first command in its body. For IF
      // and SELECT the first of the chain or group has stored the node after it in target[1] of
      // each opener.
      w.U32(TargetIndex(ctx, node->opcode == kOpEndToLoop ? node->parent : node->parent->target[1]));
      return w.p;
    case kOpGeneric:
      WriteGeneric(ctx, w, node);
      return w.p;
    case 0x0601:
      WriteMessage(ctx, w, node);
      return w.p;
    case 0x0010:
      w.U16(0x0010);
      w.U16(uint32_t(node->count));
      w.U16(uint32_t(node->number));
      return w.p;
    default:
      break;
  }
  // The remaining commands are their opcode followed by their operands in pushed order.
  w.U16(node->opcode);
  for (uint32_t i = 0; i < node->operandCount; ++i)
    WriteOperand(ctx, w, node, ctx.operands[node->firstOperand + i]);
  return w.p;
}

}  // namespace tovrik
