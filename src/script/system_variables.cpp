/*
 * Keeps the current values of the system variables beside the fixed tables that give each index
 * its type, save class and script name. InitSystemVariables fills in the defaults with plain
 * stores; later changes go through SetSystemVariable, which stores first and then, if asked, calls
 * the hook of the subsystem concerned. For saving, one walk over the indexes measures a block and
 * a matching walk writes it. For loading, the whole block is parsed into a temporary list before
 * any variable changes. The type table steers all of this, so its rows, the name table and the
 * index enum must stay in step.
 */
#include "script/system_variables.h"

#include <vector>

#include "platform/bytes.h"

namespace tovrik {

SystemVariableTable g_SystemVariables;

namespace {

// The letter gives the type and the digit the numeric save class, so N2 is a number kept in each
// game save.
constexpr SystemVariableInfo N0{SystemVariableType::kNumber, SaveClass::kNotSaved};
constexpr SystemVariableInfo N1{SystemVariableType::kNumber, SaveClass::kSystemData};
constexpr SystemVariableInfo N2{SystemVariableType::kNumber, SaveClass::kGameSave};
constexpr SystemVariableInfo F0{SystemVariableType::kFile, SaveClass::kNotSaved};

struct NumberDefault {
  int index;
  int32_t value;
};

// Every number variable except the voice categories (set in a loop) and
// PlayTime, which Init leaves alone.
constexpr NumberDefault kNumberDefaults[] = {
    {sysvar::FadeTime1, 500},
    {sysvar::FadeTime2, 300},
    {sysvar::FadeTime3, 150},
    {sysvar::WindowMode, 1},
    {sysvar::EffectMode, 1},
    // 0 is the normal reading mode, so a new game does not start skipping.
    {sysvar::MesSkipMode, 0},
    {sysvar::MesSkipCont, 1},
    {sysvar::MesSkipAuto, 0},
    {sysvar::MesReadView, 1},
    {sysvar::MesSpeedRate, 50},
    {sysvar::FSkipSpeed, 50},
    {sysvar::RSkipSpeed, 50},
    {sysvar::AutoSpeed, 50},
    {sysvar::FSkipCont, 1},
    {sysvar::RSkipCont, 1},
    {sysvar::AutoCont, 1},
    {sysvar::BGMVol, 100},
    {sysvar::SEVol, 100},
    {sysvar::VoiceVol, 100},
    {sysvar::SysSEVol, 100},
    {sysvar::MovieVol, 100},
    {sysvar::SelLogReadView, 1},
    {sysvar::Vibration, 1},
    {sysvar::EyeAnm, 1},
    {sysvar::MouseAnm, 1},
    {sysvar::MesWndFrameView, 100},
    {sysvar::MesWndBackView, 100},
    {sysvar::DefWindowMode, 1},
    {sysvar::DefEffectMode, 1},
    {sysvar::DefMesSkipMode, 0},
    {sysvar::DefMesSkipCont, 1},
    {sysvar::DefMesSkipAuto, 0},
    {sysvar::DefMesReadView, 1},
    {sysvar::DefMesSpeedRate, 50},
    {sysvar::DefAutoSpeed, 50},
    {sysvar::DefBGMVol, 50},
    {sysvar::DefSEVol, 100},
    {sysvar::DefVoiceVol, 100},
    {sysvar::MesAuto, 0},
    {sysvar::MesSkip, 0},
    {sysvar::MesSpeed, 50},
    {sysvar::DefMesSpeed, 50},
    {sysvar::MesAutoTime, 1000},
    {sysvar::ShortCutKey, 0},
    {sysvar::InFlashback, 0},
    {sysvar::NoSave, 0},
};

struct ScriptDefault {
  int index;
  const char16_t* folder;
  const char16_t* name;
};

// Only these file variables start with an identity; the music and system sound ones stay empty
// until something sets them.
constexpr ScriptDefault kScriptDefaults[] = {
    {sysvar::DefSnr, u"system", u"title\\title.adb"},  {sysvar::LogoSnr, u"system", u"logo\\logo.adb"},
    {sysvar::StartSnr, u"adv", u"start.adb"},          {sysvar::StartSnr2, u"adv", u"start2.adb"},
    {sysvar::MenuSnr, u"system", u"window\\menu.adb"},
};

// Static storage starts the slots as null, which RunHook takes as no hook installed. They are
// atomic because a hook may be installed or removed while another thread sets a variable.
std::atomic<SystemVariableHookFn> g_Hooks[int(SystemVariableHook::kCount)];

// The pointer is loaded once, and that same copy is tested and called, so a removal in between
// cannot lead to a call through null. Removing a hook does not wait for a call that has already
// begun.
void RunHook(SystemVariableHook h, int index) {
  if (SystemVariableHookFn fn = g_Hooks[int(h)].load()) fn(index);
}

// A number without a branch here, such as a fade time, is simply stored. The voice range runs from
// 59 to 82 and so takes in the mutes as well as the volumes. A hook receives the index, not the
// value, and has to read the value from the table.
void ApplyNumber(int index) {
  using namespace sysvar;
  if (index == WindowMode)
    RunHook(SystemVariableHook::kWindowMode, index);
  else if (index == BGMVol)
    RunHook(SystemVariableHook::kBgmVolume, index);
  else if (index == SEVol || index == SysSEVol)
    RunHook(SystemVariableHook::kSoundEffectVolume, index);
  else if (index == VoiceVol || (index >= VoiceSysMute && index <= VoiceELSEVol))
    RunHook(SystemVariableHook::kVoiceVolume, index);
  else if (index == MovieVol)
    RunHook(SystemVariableHook::kMovieVolume, index);
  else if (index == MesWndFrameView || index == MesWndBackView)
    RunHook(SystemVariableHook::kMessageWindowOpacity, index);
}

// There is no range check, so the index must already be known to lie in 0 to 84.
bool InClass(int index, SaveClass c) { return g_SystemVariableInfo[index].saveClass == c; }

// Must add up exactly what WriteClass puts out: 4 bytes for the count, then 8 for a number or 4
// plus the serialised size for a file. The game save class holds indexes 45, 47, 48 and 83, which
// makes 4 + 4 * 8 = 36 bytes.
size_t ClassSize(SaveClass c) {
  size_t n = 4;
  for (int i = 0; i < kSystemVariableCount; ++i) {
    if (!InClass(i, c)) continue;
    if (IsFileSystemVariable(i))
      n += 4 + size_t(g_SystemVariables.GetFile(i).GetSerializedSize());
    else
      n += 8;
  }
  return n;
}

// The count stands ahead of the entries, so the matching indexes are counted in a pass of their
// own. The result is the growth of the buffer, which stays right when the writer already holds
// other data.
size_t WriteClass(ByteWriter& out, SaveClass c) {
  size_t start = out.Size();
  uint32_t n = 0;
  for (int i = 0; i < kSystemVariableCount; ++i)
    if (InClass(i, c)) ++n;
  out.U32(n);
  for (int i = 0; i < kSystemVariableCount; ++i) {
    if (!InClass(i, c)) continue;
    // Each value travels with its index, so loading does not depend on the position of an entry.
    out.U32(uint32_t(i));
    if (IsFileSystemVariable(i))
      g_SystemVariables.GetFile(i).Serialize(out);
    else
      out.U32(uint32_t(g_SystemVariables.Get(i)));
  }
  return out.Size() - start;
}

}  // namespace

// The position of a row is its index. A row too many does not compile, but a row too few leaves
// zeros at the end, which read as an unsaved number. Moving a variable to another save class also
// makes blocks that hold it under the old class fail to load, because the parser refuses an index
// of the wrong class.
const SystemVariableInfo g_SystemVariableInfo[kSystemVariableCount] = {
    F0, F0, F0, F0, F0,                              // 0 to 4: scripts
    N0, N0, N0,                                      // 5 to 7: fade times
    N1, N1, N1, N1, N1, N1, N1, N1, N1, N1,          // 8 to 17
    N1, N1, N1, N1, N1, N1, N1, N1, N1, N1,          // 18 to 27
    N1, N1, N1, N1,                                  // 28 to 31
    N0, N0, N0, N0, N0, N0, N0, N0, N0, N0, N0,      // 32 to 42: defaults
    N0, N0,                                          // 43, 44
    N2, N0, N2, N2,                                  // 45 to 48
    F0, F0, F0,                                      // 49 to 51: music
    F0, F0, F0, F0, F0, F0,                          // 52 to 57: system sounds
    N0,                                              // 58
    N1, N1, N1, N1, N1, N1, N1, N1, N1, N1, N1, N1,  // 59 to 70: voice categories
    N1, N1, N1, N1, N1, N1, N1, N1, N1, N1, N1, N1,  // 71 to 82
    N2,                                              // 83
    N0,                                              // 84
};

const SystemVariableName g_SystemVariableNames[kSystemVariableCount + 1] = {
    {u"DefSnr", 0},          {u"LogoSnr", 1},         {u"StartSnr", 2},         {u"StartSnr2", 3},
    {u"MenuSnr", 4},         {u"FadeTime1", 5},       {u"FadeTime2", 6},        {u"FadeTime3", 7},
    {u"WindowMode", 8},      {u"EffectMode", 9},      {u"MesSkipMode", 10},     {u"MesSkipCont", 11},
    {u"MesSkipAuto", 12},    {u"MesReadView", 13},    {u"MesSpeedRate", 14},    {u"FSkipSpeed", 15},
    {u"RSkipSpeed", 16},     {u"AutoSpeed", 17},      {u"FSkipCont", 18},       {u"RSkipCont", 19},
    {u"AutoCont", 20},       {u"BGMVol", 21},         {u"SEVol", 22},           {u"VoiceVol", 23},
    {u"SysSEVol", 24},       {u"MovieVol", 25},       {u"SelLogReadView", 26},  {u"Vibration", 27},
    {u"EyeAnm", 28},         {u"MouseAnm", 29},       {u"MesWndFrameView", 30}, {u"MesWndBackView", 31},
    {u"DefWindowMode", 32},  {u"DefEffectMode", 33},  {u"DefMesSkipMode", 34},  {u"DefMesSkipCont", 35},
    {u"DefMesSkipAuto", 36}, {u"DefMesReadView", 37}, {u"DefMesSpeedRate", 38}, {u"DefAutoSpeed", 39},
    {u"DefBGMVol", 40},      {u"DefSEVol", 41},       {u"DefVoiceVol", 42},     {u"MesAuto", 43},
    {u"MesSkip", 44},        {u"MesSpeed", 45},       {u"DefMesSpeed", 46},     {u"MesAutoTime", 47},
    {u"ShortCutKey", 48},    {u"TitleBGM", 49},       {u"AlbumBGM", 50},        {u"FlashbackBGM", 51},
    {u"OKSE", 52},           {u"SuccessSE", 53},      {u"CursorSE", 54},        {u"CancelSE", 55},
    {u"SwitchSE", 56},       {u"PageSE", 57},         {u"InFlashback", 58},     {u"VoiceSysMute", 59},
    {u"VoiceSysVol", 60},    {u"VoiceAMute", 61},     {u"VoiceAVol", 62},       {u"VoiceBMute", 63},
    {u"VoiceBVol", 64},      {u"VoiceCMute", 65},     {u"VoiceCVol", 66},       {u"VoiceDMute", 67},
    {u"VoiceDVol", 68},      {u"VoiceEMute", 69},     {u"VoiceEVol", 70},       {u"VoiceFMute", 71},
    {u"VoiceFVol", 72},      {u"VoiceGMute", 73},     {u"VoiceGVol", 74},       {u"VoiceHMute", 75},
    {u"VoiceHVol", 76},      {u"VoiceIMute", 77},     {u"VoiceIVol", 78},       {u"VoiceJMute", 79},
    {u"VoiceJVol", 80},      {u"VoiceELSEMute", 81},  {u"VoiceELSEVol", 82},    {u"PlayTime", 83},
    {u"NoSave", 84},         {nullptr, -1},
};

// Scans until the null name of the end row. Whole names are compared, so "MesSpeed" passes over
// "MesSpeedRate" at 14 and gives 45.
int FindSystemVariable(std::u16string_view name) {
  for (const auto* row = g_SystemVariableNames; row->name; ++row)
    if (name == row->name) return row->index;
  return -1;
}

// The type test also keeps the index inside the array. The returned copy is made while the lock is
// still held, so a store on another thread cannot change it halfway.
CFileID SystemVariableTable::GetFile(int index) const {
  if (!IsFileSystemVariable(index)) return CFileID();
  std::lock_guard<std::mutex> lock(fileMutex_);
  return files_[size_t(index)];
}

void SystemVariableTable::StoreFile(int index, const CFileID& id) {
  if (!IsFileSystemVariable(index)) return;
  std::lock_guard<std::mutex> lock(fileMutex_);
  files_[size_t(index)] = id;
}

// The file variables are emptied first and the scripts set after that; the other way round the
// defaults would be wiped. Only direct stores are used, so no hook runs.
void InitSystemVariables() {
  for (int i = 0; i < kSystemVariableCount; ++i)
    if (IsFileSystemVariable(i)) g_SystemVariables.StoreFile(i, CFileID());
  for (const auto& s : kScriptDefaults) g_SystemVariables.StoreFile(s.index, CFileID(s.folder, s.name));
  for (const auto& d : kNumberDefaults) g_SystemVariables.Store(d.index, d.value);
  // Mutes and volumes alternate from 59: k = 0 sets 59 and 60, k = 11 sets 81 and 82.
  for (int k = 0; k < 12; ++k) {
    g_SystemVariables.Store(sysvar::VoiceMute(k), 0);
    g_SystemVariables.Store(sysvar::VoiceVolume(k), 100);
  }
}

// The numbers keep their values, so they can still be read during the rest of the shut-down.
void FreeSystemVariables() {
  for (int i = 0; i < kSystemVariableCount; ++i)
    if (IsFileSystemVariable(i)) g_SystemVariables.StoreFile(i, CFileID());
}

// The store comes before the hook so that a hook reading the table finds the new value. The hook
// runs even when the value is unchanged.
void SetSystemVariable(int index, int32_t value, bool apply) {
  if (!IsNumberSystemVariable(index)) return;
  g_SystemVariables.Store(index, value);
  if (apply) ApplyNumber(index);
}

void SetSystemVariable(int index, const CFileID& file, bool apply) {
  if (!IsFileSystemVariable(index)) return;
  g_SystemVariables.StoreFile(index, file);
  // Only system sounds have something to reload; scripts and music are just stored.
  if (apply && index >= sysvar::OKSE && index <= sysvar::PageSE)
    RunHook(SystemVariableHook::kSystemSound, index);
}

void SetSystemVariableHook(SystemVariableHook hook, SystemVariableHookFn fn) {
  int h = int(hook);
  // The upper test also keeps out kCount, which is no slot.
  if (h >= 0 && h < int(SystemVariableHook::kCount)) g_Hooks[h].store(fn);
}

// The position in the prefix list is the category: a name starting with "c\" matches at 3, while
// "C\" matches nothing and gives 11. That last category equals the length of the list, so the two
// must change together.
int GetVoiceNameCategory(const CFileID* file) {
  constexpr int kElse = 11;
  if (!file) return kElse;
  static constexpr std::u16string_view kPrefixes[] = {u"sys\\", u"a\\", u"b\\", u"c\\", u"d\\", u"e\\",
                                                      u"f\\",   u"g\\", u"h\\", u"i\\", u"j\\"};
  std::u16string_view name = file->Name();
  for (int i = 0; i < int(std::size(kPrefixes)); ++i)
    if (name.starts_with(kPrefixes[i])) return i;
  return kElse;
}

// For category 3 this looks at variable 65. Zero, the default, and positive values keep the
// category; only a negative one moves it.
int VoiceCategoryAfterMute(int nameCategory) {
  if (g_SystemVariables.Get(sysvar::VoiceMute(nameCategory)) < 0) return 11;
  return nameCategory;
}

int GetVoiceCategory(const CFileID* file) { return VoiceCategoryAfterMute(GetVoiceNameCategory(file)); }

size_t GetConfigSystemVariablesSize() { return ClassSize(SaveClass::kSystemData); }
size_t WriteConfigSystemVariables(ByteWriter& out) { return WriteClass(out, SaveClass::kSystemData); }
size_t GetSlotSystemVariablesSize() { return ClassSize(SaveClass::kGameSave); }
size_t WriteSlotSystemVariables(ByteWriter& out) { return WriteClass(out, SaveClass::kGameSave); }

namespace {

// The type of the index decides whether value or file counts; the other stays at its default.
struct SavedEntry {
  int index;
  int32_t value;
  CFileID file;
};

// Reads a block without touching the variables. After a false return the list may hold the entries
// read so far, so callers must drop it.
bool ParseSystemVariables(const uint8_t* data, size_t size, SaveClass saveClass, std::vector<SavedEntry>& entries) {
  using Entry = SavedEntry;
  if (saveClass != SaveClass::kSystemData && saveClass != SaveClass::kGameSave) return false;
  if (!data && size) return false;
  ByteReader r(data, size);
  uint32_t n = r.U32();
  // Every entry takes at least 8 bytes.
  if (!r.Ok() || uint64_t(n) * 8 > r.Remaining()) return false;
  // The size check above bounds this allocation, so a damaged count cannot ask for huge memory. It
  // multiplies in 64 bits because a count of 0x20000001 times 8 would wrap to 8 in 32 bits and
  // pass.
  entries.reserve(n);
  for (uint32_t k = 0; k < n; ++k) {
    // Read as unsigned, so a negative index becomes a large one and is refused. The range test
    // must come before InClass, which indexes the table directly.
    uint32_t index = r.U32();
    if (!r.Ok() || index >= uint32_t(kSystemVariableCount) || !InClass(int(index), saveClass)) return false;
    Entry e{int(index), 0, {}};
    if (IsFileSystemVariable(e.index)) {
      // The result is the number of bytes used, and zero or less means failure. The reader has to
      // be moved on by hand.
      int32_t used = e.file.Deserialize(r.Current(), r.Remaining());
      if (used <= 0) return false;
      r.Skip(size_t(used));
    } else {
      e.value = r.I32();
      if (!r.Ok()) return false;
    }
    entries.push_back(std::move(e));
  }
  // Bytes after the last entry are not looked at, and an index may occur twice.
  return true;
}

}  // namespace

// Runs the same parser as the restore and drops the entries, so the two cannot disagree about a
// block.
bool CheckSystemVariables(const uint8_t* data, size_t size, SaveClass saveClass) {
  std::vector<SavedEntry> entries;
  return ParseSystemVariables(data, size, saveClass, entries);
}

bool RestoreSystemVariables(const uint8_t* data, size_t size, SaveClass saveClass) {
  std::vector<SavedEntry> entries;
  if (!ParseSystemVariables(data, size, saveClass, entries)) return false;
  // Entries are applied in block order, so the later of two with the same index wins, and a
  // variable missing from the block keeps its value. Hooks run once per entry on the calling
  // thread: a full system data block calls the voice hook 25 times, for 23 and 59 to 82.
  for (const auto& e : entries) {
    if (IsFileSystemVariable(e.index))
      SetSystemVariable(e.index, e.file, true);
    else
      SetSystemVariable(e.index, e.value, true);
  }
  return true;
}

}  // namespace tovrik
