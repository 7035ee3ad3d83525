// Windows virtual-key codes beyond those the key table names: every key
// the key-state table knows.
#pragma once

#include <cstdint>

#include "script/key_bindings.h"

namespace tovrik::vk {

// Mouse buttons share the number space of the keys, so one table holds both.
inline constexpr int32_t kXButton1 = 0x05;
inline constexpr int32_t kXButton2 = 0x06;
inline constexpr int32_t kClear = 0x0C;
inline constexpr int32_t kPause = 0x13;
inline constexpr int32_t kCapital = 0x14;
inline constexpr int32_t kKana = 0x15;
inline constexpr int32_t kKanji = 0x19;
inline constexpr int32_t kConvert = 0x1C;
inline constexpr int32_t kNonConvert = 0x1D;
inline constexpr int32_t kSelect = 0x29;
inline constexpr int32_t kExecute = 0x2B;
inline constexpr int32_t kSnapshot = 0x2C;
inline constexpr int32_t kHelp = 0x2F;
// Digits have their ASCII codes: '7' is k0 + 7 = 0x37.
inline constexpr int32_t k0 = 0x30;  // to 0x39
// Letters have their upper-case ASCII codes: C is kA + 2 = 0x43. A lower-case 'c', 0x63, would be
// taken for kNumpad0 + 3, so characters must be raised to upper case first.
inline constexpr int32_t kA = 0x41;  // to 0x5A
inline constexpr int32_t kLWin = 0x5B;
inline constexpr int32_t kRWin = 0x5C;
inline constexpr int32_t kApps = 0x5D;
inline constexpr int32_t kNumpad0 = 0x60;  // to 0x69
inline constexpr int32_t kMultiply = 0x6A;
inline constexpr int32_t kAdd = 0x6B;
// The codes skip 0x6C here, so the operators cannot be reached by counting up from kMultiply.
inline constexpr int32_t kSubtract = 0x6D;
inline constexpr int32_t kDecimal = 0x6E;
inline constexpr int32_t kDivide = 0x6F;
inline constexpr int32_t kNumLock = 0x90;
inline constexpr int32_t kScroll = 0x91;
inline constexpr int32_t kLShift = 0xA0;
inline constexpr int32_t kRShift = 0xA1;
inline constexpr int32_t kLControl = 0xA2;
inline constexpr int32_t kRControl = 0xA3;
inline constexpr int32_t kLMenu = 0xA4;
inline constexpr int32_t kRMenu = 0xA5;
// The characters noted beside the OEM codes are those of the US layout; other layouts print
// different ones on these keys.
inline constexpr int32_t kOem1 = 0xBA;  // ; :
inline constexpr int32_t kOemPlus = 0xBB;
inline constexpr int32_t kOemComma = 0xBC;
inline constexpr int32_t kOemMinus = 0xBD;
inline constexpr int32_t kOemPeriod = 0xBE;
inline constexpr int32_t kOem2 = 0xBF;  // / ?
inline constexpr int32_t kOem3 = 0xC0;  // ` ~
inline constexpr int32_t kOem4 = 0xDB;  // [
inline constexpr int32_t kOem5 = 0xDC;  // backslash
inline constexpr int32_t kOem6 = 0xDD;  // ]
inline constexpr int32_t kOem7 = 0xDE;  // '
inline constexpr int32_t kOem102 = 0xE2;

// One more than the largest code, 0xFF, so each code fits the uint8_t in which the key-state table
// remembers it.
inline constexpr int32_t kCount = 256;

}  // namespace tovrik::vk
