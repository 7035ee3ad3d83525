/*
 * Turns a layout file into an SCNLayout in two passes over the same text. ReadSCNLayout reads and
 * converts the file, counts the lines that open a block, sizes the record array from that count
 * and then has ParseSCNText fill it. Both passes classify lines with the same function, and the
 * array does not grow during parsing, so the parser's pointer to the current record stays valid.
 * Names are split into name and part after the last line.
 */
#include "screens/scn_layout.h"

#include <algorithm>
#include <new>

#include "render/text_file.h"

namespace tovrik {
namespace {

// More blocks than any screen has; a file with more is refused like one
// too large to read.
constexpr int32_t kMaxScnControls = 65536;

enum class ScnKey { kBg, kColor, kControl, kName, kPos, kImage, kSrc, kAlpha, kOther };

struct ScnKeyword {
  std::u16string_view word;
  ScnKey key;
};
// In matching order: the first one the line starts with decides.
constexpr ScnKeyword kKeywords[] = {
    {u"BG", ScnKey::kBg},     {u"COLOR", ScnKey::kColor}, {u"CONTROL", ScnKey::kControl},
    {u"NAME", ScnKey::kName}, {u"POS", ScnKey::kPos},     {u"IMAGE", ScnKey::kImage},
    {u"SRC", ScnKey::kSrc},   {u"ALPHA", ScnKey::kAlpha},
};

// The line's keyword, and its value with the blanks after the keyword
// skipped.
ScnKey Classify(std::u16string_view line, std::u16string_view& value) {
  // A bare prefix is enough, without a separator: "POS10,20" yields the value "10,20". When
  // nothing matches, value is left as the caller set it.
  for (const ScnKeyword& k : kKeywords) {
    if (!line.starts_with(k.word)) continue;
    value = line.substr(k.word.size());
    while (!value.empty() && value.front() == u' ') value.remove_prefix(1);
    return k.key;
  }
  return ScnKey::kOther;
}

bool OpensBlock(std::u16string_view line) { return !line.starts_with(u"CONTROL END"); }

// A value optionally in double quotes: it ends at a quote or the line's end.
std::u16string_view Unquoted(std::u16string_view v) {
  if (!v.empty() && v.front() == u'"') v.remove_prefix(1);
  // Without a closing quote find gives npos, the largest size_t, which min turns into the whole
  // rest of the value.
  return v.substr(0, std::min(v.find(u'"'), v.size()));
}

int32_t ToInt32(uint32_t v) { return int32_t(std::min<uint32_t>(v, uint32_t(INT32_MAX))); }

// Stops at the first character that is no hex digit, so an empty value gives 0 and "80zz" gives
// 0x80.
uint32_t HexValue(std::u16string_view v) {
  uint32_t out = 0;
  for (char16_t c : v) {
    uint32_t d;
    if (c >= u'0' && c <= u'9')
      d = uint32_t(c - u'0');
    else if (c >= u'a' && c <= u'f')
      d = uint32_t(c - u'a' + 10);
    else if (c >= u'A' && c <= u'F')
      d = uint32_t(c - u'A' + 10);
    else
      break;
    out = out << 4 | d;  // the low 32 bits of a longer run
  }
  return out;
}

}  // namespace

int32_t CountSCNControls(std::u16string_view text) {
  int64_t n = 0;
  ForEachTextLine(text, [&](std::u16string_view line) {
    std::u16string_view value;
    if (Classify(line, value) == ScnKey::kControl && OpensBlock(line)) ++n;
  });
  return int32_t(std::min<int64_t>(n, INT32_MAX));
}

void SplitControlName(std::u16string& name, std::u16string& part) {
  auto split = [&](char16_t open, char16_t close) {
    const size_t o = name.find(open);
    if (o == std::u16string::npos) return;
    const size_t c = name.find(close);
    // A closing bracket that is missing or stands before the opening one makes the part run to the
    // end: "a)b(c)" becomes the name "a)b" and the part "c)".
    const size_t end = c == std::u16string::npos || c < o ? name.size() : c;
    part = name.substr(o + 1, end - o - 1);
    name.resize(o);
  };
  split(u'(', u')');
  split(u'\uFF08', u'\uFF09');
}

void ParseSCNText(SCNLayout& layout, std::u16string_view text, const CFileID& layoutFile) {
  SCNControlRecord* current = nullptr;
  size_t opened = 0;
  ForEachTextLine(text, [&](std::u16string_view line) {
    std::u16string_view value;
    const ScnKey key = Classify(line, value);
    switch (key) {
      case ScnKey::kBg: {
        const std::u16string_view path = Unquoted(value);
        if (path.empty()) return;
        layout.background = ResolveRelativePath(layoutFile, path);
        layout.hasBackground = true;
        return;
      }
      case ScnKey::kColor:
        layout.colour = HexValue(value);
        return;
      case ScnKey::kControl:
        // The count reserved a record for every line that opens one.
        current = nullptr;
        // Every line that opens a record here was also counted, since a line starting with
        // "CONTROL END" has a value starting with END. After an END the pointer stays null, so
        // attribute lines outside a block are dropped.
        if (!value.starts_with(u"END") && opened < layout.records.size()) current = &layout.records[opened++];
        return;
      case ScnKey::kOther:
        return;
      default:
        break;
    }
    if (!current) return;
    switch (key) {
      case ScnKey::kName:
        current->name = Unquoted(value);
        break;
      case ScnKey::kPos: {
        uint32_t v[4];
        TakeNumbers(value, v, 4);
        current->pos = {ToInt32(v[0]), ToInt32(v[1]), ToInt32(v[2]), ToInt32(v[3])};
        break;
      }
      case ScnKey::kImage: {
        const std::u16string_view path = Unquoted(value);
        current->picture = path.empty() ? CFileID() : ResolveRelativePath(layoutFile, path);
        break;
      }
      case ScnKey::kSrc: {
        uint32_t v[2];
        TakeNumbers(value, v, 2);
        current->srcX = ToInt32(v[0]);
        current->srcY = ToInt32(v[1]);
        break;
      }
      case ScnKey::kAlpha:
        // 50 gives 50 * 255 / 100 = 127. The product is formed in 64 bits, and percentages above
        // 100 end at 255.
        current->alpha = int32_t(std::min<uint64_t>(uint64_t(TakeDigits(value)) * 255 / 100, 255));
        break;
      default:
        break;
    }
  });
  // Done once at the end, so a repeated NAME line is split in its final form and no part of an
  // earlier one lingers.
  for (SCNControlRecord& r : layout.records) SplitControlName(r.name, r.part);
}

int32_t ReadSCNLayout(const CFileID& id, SCNLayout& out) {
  out = SCNLayout();
  std::u16string text;
  {
    // The inner scope frees the raw bytes before the records are allocated.
    std::string bytes;
    if (const int32_t code = ReadTextFile(id, bytes)) return code;
    if (!AnsiTextToWide(bytes, text)) return kScnBadText;
  }
  const int32_t count = CountSCNControls(text);
  if (count > kMaxScnControls) return kTextNoMemory;
  try {
    out.records.resize(size_t(count));
  } catch (const std::bad_alloc&) {
    return kTextNoMemory;
  }
  ParseSCNText(out, text, id);
  return kTextOk;
}

}  // namespace tovrik
