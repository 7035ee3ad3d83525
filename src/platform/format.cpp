/*
 * Expands printf-style formats into UTF-16 in one pass from left to right. FormatArgs parses
 * flags, width and conversion, takes the next argument, turns it into text and lets Pad bring that
 * to the width. Each argument carries its own kind, so length modifiers decide nothing.
 */
#include "platform/format.h"

#include "platform/text.h"

namespace tovrik {
namespace {

void Pad(std::u16string& out, std::u16string_view body, int width, bool left, char16_t fill,
         bool signAware) {
  int n = int(body.size());
  // The width is a minimum: a longer body is written whole.
  if (n >= width) {
    out.append(body);
    return;
  }
  if (left) {
    out.append(body);
    // Left alignment ignores the zero flag, since zeros after a number would change its value.
    out.append(size_t(width - n), u' ');
  } else if (fill == u'0' && signAware && !body.empty() && body[0] == u'-') {
    out.push_back(u'-');
    // The sign goes before the zeros: -5 at width 4 becomes -005.
    out.append(size_t(width - n), u'0');
    out.append(body.substr(1));
  } else {
    out.append(size_t(width - n), fill);
    out.append(body);
  }
}

std::u16string Digits(uint64_t v, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest result, a 64-bit value in base 10, has 20 digits.
  char16_t buf[24];
  int n = 0;
  // The loop runs at least once, so 0 gives one digit.
  do {
    buf[n++] = char16_t(set[v % base]);
    v /= base;
  } while (v);
  std::u16string s;
  while (n) s.push_back(buf[--n]);
  return s;
}

}  // namespace

std::u16string FormatArgs(Fmt fmt, std::initializer_list<FormatArg> args) {
  std::u16string f = fmt.s16() ? std::u16string(fmt.s16()) : Utf8ToUtf16(fmt.s8());
  std::u16string out;
  auto next = args.begin();
  for (size_t i = 0; i < f.size(); ++i) {
    char16_t c = f[i];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    if (++i >= f.size()) break;
    bool left = false;
    char16_t fill = u' ';
    for (; i < f.size() && (f[i] == u'-' || f[i] == u'0'); ++i) {
      if (f[i] == u'-') left = true;
      else fill = u'0';
    }
    int width = 0;
    for (; i < f.size() && f[i] >= u'0' && f[i] <= u'9'; ++i) width = width * 10 + (f[i] - u'0');
    // Length modifiers (l, ll, h) are accepted and ignored.
    while (i < f.size() && (f[i] == u'l' || f[i] == u'h')) ++i;
    if (i >= f.size()) break;
    char16_t conv = f[i];
    if (conv == u'%') {
      out.push_back(u'%');
      continue;
    }
    if (next == args.end()) continue;  // missing argument: nothing written
    const FormatArg& a = *next++;
    std::u16string body;
    bool isNumber = true;
    switch (conv) {
      case u'd':
      case u'i':
        if (a.kind == FormatArg::kSigned) {
          // Negating as unsigned keeps the smallest int64_t from overflowing.
          body = a.i < 0 ? u"-" + Digits(uint64_t(0) - uint64_t(a.i), 10, false) : Digits(uint64_t(a.i), 10, false);
        } else {
          body = Digits(a.u, 10, false);
        }
        break;
      case u'u':
        // A signed argument is taken as 32 bits, so -1 prints 4294967295.
        body = Digits(a.kind == FormatArg::kSigned ? uint64_t(uint32_t(a.i)) : a.u, 10, false);
        break;
      case u'x':
      case u'X': {
        uint64_t v = a.kind == FormatArg::kSigned ? uint64_t(uint32_t(a.i)) : a.u;
        body = Digits(v, 16, conv == u'X');
        break;
      }
      case u'c':
        isNumber = false;
        body.push_back(a.kind == FormatArg::kSigned ? char16_t(a.i) : char16_t(a.u));
        break;
      case u's':
        isNumber = false;
        if (a.kind == FormatArg::kText16) body = std::u16string(a.t16);
        else if (a.kind == FormatArg::kText8) body = Utf8ToUtf16(a.t8);
        break;
      default:
        isNumber = false;
        break;
    }
    // Only numbers take the zero fill; text and characters are padded with spaces.
    Pad(out, body, width, left, isNumber ? fill : u' ', isNumber);
  }
  return out;
}

}  // namespace tovrik
