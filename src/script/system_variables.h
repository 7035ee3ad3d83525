// The 85 system variables: engine settings and shared state that scripts
// read and write by name ("*Name" in a script). Each is a number or a file
// identity and has a save class (not saved, system data, game save).
//
// Numbers are 32-bit atomics that every thread reads without a lock. File
// identities live in their own slots behind a mutex (innermost: nothing else
// is taken while it is held) and are handed out as copies.
//
// SetSystemVariable with apply also carries the change to the subsystem that
// uses it (window mode, volumes, message-window opacity, system sounds)
// through hooks those subsystems install; until a hook is installed only the
// value changes. Direct stores (Store, or operator[]) never apply.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "fs/file_id.h"

namespace tovrik {

class ByteWriter;

inline constexpr int kSystemVariableCount = 85;

namespace sysvar {
// Indexes of the system variables.
enum Index : int {
  DefSnr = 0,
  LogoSnr = 1,
  StartSnr = 2,
  StartSnr2 = 3,
  MenuSnr = 4,
  FadeTime1 = 5,
  FadeTime2 = 6,
  FadeTime3 = 7,
  WindowMode = 8,
  EffectMode = 9,
  MesSkipMode = 10,  // 0 normal, 1 skip all, 2 skip read text, 3 auto
  MesSkipCont = 11,
  MesSkipAuto = 12,
  MesReadView = 13,
  MesSpeedRate = 14,
  FSkipSpeed = 15,
  RSkipSpeed = 16,
  AutoSpeed = 17,
  FSkipCont = 18,
  RSkipCont = 19,
  AutoCont = 20,
  BGMVol = 21,
  SEVol = 22,
  VoiceVol = 23,
  SysSEVol = 24,
  MovieVol = 25,
  SelLogReadView = 26,
  Vibration = 27,
  EyeAnm = 28,
  MouseAnm = 29,
  MesWndFrameView = 30,
  MesWndBackView = 31,
  DefWindowMode = 32,
  DefEffectMode = 33,
  DefMesSkipMode = 34,
  DefMesSkipCont = 35,
  DefMesSkipAuto = 36,
  DefMesReadView = 37,
  DefMesSpeedRate = 38,
  DefAutoSpeed = 39,
  DefBGMVol = 40,
  DefSEVol = 41,
  DefVoiceVol = 42,
  MesAuto = 43,
  MesSkip = 44,
  MesSpeed = 45,
  DefMesSpeed = 46,
  MesAutoTime = 47,
  ShortCutKey = 48,
  TitleBGM = 49,
  AlbumBGM = 50,
  FlashbackBGM = 51,
  OKSE = 52,
  SuccessSE = 53,
  CursorSE = 54,
  CancelSE = 55,
  SwitchSE = 56,
  PageSE = 57,
  InFlashback = 58,
  VoiceSysMute = 59,
  VoiceSysVol = 60,
  VoiceAMute = 61,
  VoiceAVol = 62,
  VoiceBMute = 63,
  VoiceBVol = 64,
  VoiceCMute = 65,
  VoiceCVol = 66,
  VoiceDMute = 67,
  VoiceDVol = 68,
  VoiceEMute = 69,
  VoiceEVol = 70,
  VoiceFMute = 71,
  VoiceFVol = 72,
  VoiceGMute = 73,
  VoiceGVol = 74,
  VoiceHMute = 75,
  VoiceHVol = 76,
  VoiceIMute = 77,
  VoiceIVol = 78,
  VoiceJMute = 79,
  VoiceJVol = 80,
  VoiceELSEMute = 81,
  VoiceELSEVol = 82,
  PlayTime = 83,
  NoSave = 84,
};
// Mute and volume of voice category k (0 to 11).
constexpr int VoiceMute(int k) { return VoiceSysMute + 2 * k; }
constexpr int VoiceVolume(int k) { return VoiceSysVol + 2 * k; }
}  // namespace sysvar

enum class SystemVariableType : uint32_t { kNumber = 0, kFile = 1 };
enum class SaveClass : uint32_t { kNotSaved = 0, kSystemData = 1, kGameSave = 2 };

struct SystemVariableInfo {
  SystemVariableType type;
  SaveClass saveClass;
};
extern const SystemVariableInfo g_SystemVariableInfo[kSystemVariableCount];

struct SystemVariableName {
  const char16_t* name;  // nullptr in the end row
  int index;
};
// Index order, then an end row {nullptr, -1}.
extern const SystemVariableName g_SystemVariableNames[kSystemVariableCount + 1];

inline bool IsSystemVariableIndex(int index) { return index >= 0 && index < kSystemVariableCount; }
inline bool IsFileSystemVariable(int index) {
  return IsSystemVariableIndex(index) && g_SystemVariableInfo[index].type == SystemVariableType::kFile;
}
inline bool IsNumberSystemVariable(int index) {
  return IsSystemVariableIndex(index) && g_SystemVariableInfo[index].type == SystemVariableType::kNumber;
}
// The index of a name (exact, case-sensitive, without the asterisk), or -1.
int FindSystemVariable(std::u16string_view name);

class SystemVariableTable {
 public:
  // A number variable by its constant index: load, store, fetch_add.
  // The slot of a file variable holds 0.
  std::atomic<int32_t>& operator[](sysvar::Index i) { return numbers_[size_t(i)]; }
  const std::atomic<int32_t>& operator[](sysvar::Index i) const { return numbers_[size_t(i)]; }

  // Indexes from data: the number, 0 for a file variable or a bad index.
  int32_t Get(int index) const { return IsSystemVariableIndex(index) ? numbers_[size_t(index)].load() : 0; }
  // Direct store without apply; ignored unless index is a number variable.
  void Store(int index, int32_t value) {
    if (IsNumberSystemVariable(index)) numbers_[size_t(index)].store(value);
  }

  // A copy of a file variable's identity; empty for any other index.
  CFileID GetFile(int index) const;
  // Direct store without apply; ignored unless index is a file variable.
  void StoreFile(int index, const CFileID& id);

 private:
  std::array<std::atomic<int32_t>, kSystemVariableCount> numbers_{};
  mutable std::mutex fileMutex_;
  std::array<CFileID, kSystemVariableCount> files_;
};

extern SystemVariableTable g_SystemVariables;

// Sets every default (the file variables' identities included). PlayTime is
// not touched. Runs once at start-up, before the settings file is read.
void InitSystemVariables();
// Shut-down: empties the file variables' identities.
void FreeSystemVariables();

// Writes a variable and, with apply, carries the change to its subsystem.
// The number form is for number variables, the identity form for file
// variables; any other index is ignored.
void SetSystemVariable(int index, int32_t value, bool apply);
void SetSystemVariable(int index, const CFileID& file, bool apply);

// Apply hooks. Each is called after the new value is stored, with the index
// that changed, on the thread that set it, holding no lock of this table.
enum class SystemVariableHook : int {
  kWindowMode,            // 8; must return once the window thread has switched
  kBgmVolume,             // 21
  kSoundEffectVolume,     // 22 and 24: every sound effect
  kVoiceVolume,           // 23 and 59 to 82
  kMovieVolume,           // 25
  kMessageWindowOpacity,  // 30 and 31
  kSystemSound,           // 52 to 57: system sound (index - 52) from the new file
  kCount
};
using SystemVariableHookFn = void (*)(int index);
// Installs (or, with nullptr, removes) a hook. Any thread.
void SetSystemVariableHook(SystemVariableHook hook, SystemVariableHookFn fn);

// Voice category of a voice file: 0 for names beginning "sys\", 1 to 10 for
// "a\" to "j\" (case-sensitive), 11 for anything else and for no file; a
// category whose mute variable is negative gives 11.
int GetVoiceCategory(const CFileID* file);
// Its two steps: the category of the name alone, then the move to 11 of a
// category whose mute variable is negative.
int GetVoiceNameCategory(const CFileID* file);
int VoiceCategoryAfterMute(int nameCategory);

// Save blocks: u32 n, then n entries of u32 index and an i32 value (number)
// or the serialised identity (file), in index order. The system data holds
// save class 1, each game save class 2.
size_t GetConfigSystemVariablesSize();
size_t WriteConfigSystemVariables(ByteWriter& out);  // bytes written
size_t GetSlotSystemVariablesSize();
size_t WriteSlotSystemVariables(ByteWriter& out);

// Applies a block of the given class (kSystemData or kGameSave) through
// SetSystemVariable with apply. The whole block is checked first: an index
// outside 0 to 84, an index of another save class, or an entry that runs
// past the end refuses it (false) and nothing is set.
bool RestoreSystemVariables(const uint8_t* data, size_t size, SaveClass saveClass);
// The same checks alone; nothing is set.
bool CheckSystemVariables(const uint8_t* data, size_t size, SaveClass saveClass);

}  // namespace tovrik
