// printf-style formatting for the engine's own formats. The format must be a
// literal (consteval), so text from game data can never become a format.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace tovrik {

class Fmt {
 public:
  consteval Fmt(const char16_t* s) : s16_(s) {}
  consteval Fmt(const char* s) : s8_(s) {}
  const char16_t* s16() const { return s16_; }
  const char* s8() const { return s8_; }

 private:
  const char16_t* s16_ = nullptr;
  const char* s8_ = nullptr;  // UTF-8
};

struct FormatArg {
  enum Kind { kSigned, kUnsigned, kText16, kText8 } kind;
  int64_t i = 0;
  uint64_t u = 0;
  std::u16string_view t16;
  std::string_view t8;

  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : kind(kSigned), i(v) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
  FormatArg(T v) : kind(kUnsigned), u(v) {}
  FormatArg(std::u16string_view v) : kind(kText16), t16(v) {}
  FormatArg(const std::u16string& v) : kind(kText16), t16(v) {}
  FormatArg(const char16_t* v) : kind(kText16), t16(v ? v : u"") {}
  FormatArg(std::string_view v) : kind(kText8), t8(v) {}
  FormatArg(const std::string& v) : kind(kText8), t8(v) {}
  FormatArg(const char* v) : kind(kText8), t8(v ? v : "") {}
};

// Conversions: %d %i %u %x %X %s %c %%, with '-' and '0' flags and a width.
std::u16string FormatArgs(Fmt fmt, std::initializer_list<FormatArg> args);

template <typename... A>
std::u16string Format(Fmt fmt, const A&... args) {
  return FormatArgs(fmt, {FormatArg(args)...});
}

// The same, as UTF-8 (for standard error and tests).
template <typename... A>
std::string Format8(Fmt fmt, const A&... args);

}  // namespace tovrik

#include "platform/text.h"

template <typename... A>
std::string tovrik::Format8(Fmt fmt, const A&... args) {
  return Utf16ToUtf8(FormatArgs(fmt, {FormatArg(args)...}));
}
