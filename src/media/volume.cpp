/*
 * Builds the attenuation table by integer arithmetic and computes levels on demand; those that
 * depend on system variables read them afresh on every call, so a changed master volume counts
 * from the next computation.
 */
#include "media/volume.h"

#include <algorithm>

#include "script/system_variables.h"

namespace tovrik {

namespace {

// den must be positive; -5 / 2 gives -(12 / 4) = -3.
constexpr int32_t RoundHalfAway(int64_t num, int64_t den) {
  return num >= 0 ? int32_t((2 * num + den) / (2 * den)) : -int32_t((-2 * num + den) / (2 * den));
}

constexpr std::array<int32_t, 256> MakeVolumeTable() {
  std::array<int32_t, 256> t{};
  t[0] = -10000;
  for (int k = 1; k <= 8; ++k) {
    const int a = (1 << k) - 1;
    t[size_t(a)] = -1000 * (8 - k);
    if (k == 8) break;
    // Linear up to the next 2^(k+1) - 1, 2^k levels on.
    const int64_t den = int64_t(1) << k;
    // k = 7 starts at level 127 with -1000; level 191 is 64 of 128 steps on, -500.
    for (int l = a + 1; l < 2 * a + 1; ++l)
      t[size_t(l)] = RoundHalfAway(int64_t(-1000) * (8 - k) * den + 1000 * int64_t(l - a), den);
  }
  // These replace the computed -844 and -289, so they must follow the loop.
  t[147] = -843;
  t[218] = -290;
  return t;
}

}  // namespace

const std::array<int32_t, 256> g_VolumeTable = MakeVolumeTable();

uint8_t ScaledLevel(int64_t master, int64_t volume) {
  // 50 and 50 give 637500 / 100 / 100 = 63. The clamp precedes the narrowing, where 256 would wrap
  // to 0.
  return uint8_t(std::clamp<int64_t>(master * volume * 255 / 100 / 100, 0, 255));
}

uint8_t BgmLevel(int32_t volume) { return ScaledLevel(g_SystemVariables[sysvar::BGMVol].load(), volume); }

uint8_t SettingSoundLevel(int32_t volume) {
  return uint8_t(std::clamp<int64_t>(int64_t(volume) * 255 / 100, 0, 255));
}

uint8_t SoundEffectLevel(int32_t volume, bool system) {
  return ScaledLevel(g_SystemVariables[system ? sysvar::SysSEVol : sysvar::SEVol].load(), volume);
}

bool IsVoiceCategoryMuted(int category) { return g_SystemVariables.Get(sysvar::VoiceMute(category)) != 0; }

uint8_t VoiceLevel(int32_t volume, int category) {
  // Truncated to whole percent before scaling: 55 and 55 give 30, so volume 100 yields 76, where
  // 30.25 would yield 77.
  const int64_t base = IsVoiceCategoryMuted(category) ? 0
                                                      : int64_t(g_SystemVariables.Get(sysvar::VoiceVolume(category))) *
                                                            g_SystemVariables[sysvar::VoiceVol].load() / 100;
  return ScaledLevel(base, volume);
}

bool IsVoiceMuted(const CFileID& voice) { return IsVoiceCategoryMuted(GetVoiceCategory(&voice)); }

}  // namespace tovrik
