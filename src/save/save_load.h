// The save system: the system data, numbered slots and the quick slot.
// Every save or load runs as one job on a thread of its own, one at a time
// (g_SaveJob), while the script that asked waits on its key; the job takes
// the key, frees the slot, then resumes the script. For the save and load
// screens a page of slot headers is read into a cache that fills the
// slots' controls.
//
// Locking: the save system's mutex guards the cache, the title, the
// thumbnail and the newest slot and is held only for those; a job holds
// no mutex while the owners of the blocks write or restore them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"
#include "render/texture.h"
#include "save/save_cipher.h"
#include "save/save_files.h"
#include "save/save_format.h"

namespace tovrik {

class CSCNLayer;
class CScenarioVM;

struct SaveSlotInfo {
  LocalDateTime time;  // year 0: empty
  std::u16string title, name, text;
  int32_t playTime = 0;
  TextureRecord* thumbnail = nullptr;  // from the system's pool, or none
  bool Empty() const { return time.year == 0; }
};

enum class SaveJobKind {
  kSaveSystemData,
  kLoadSystemData,
  kSaveSlot,
  kLoadSlot,
  kQuickSave,
  kQuickLoad,
  kReadSlotHeaders,
};

// Result codes of the file steps.
namespace saveload {
inline constexpr int kOk = 0;
inline constexpr int kWriteFailed = 1;  // writes; the old file stays
inline constexpr int kCannotOpen = 1;   // slot and quick loads
inline constexpr int kNotASave = 2;     // wrong header, short, or a block refused
inline constexpr int kNoMemory = 3;
inline constexpr uint32_t kFolderFailed = 0x01000001;  // Init
}  // namespace saveload

inline constexpr int32_t kMaxSlotHeaderPage = 1000;

class CSaveLoad {
 public:
  CSaveLoad();
  ~CSaveLoad();

  // Title, thumbnail size, the save folder and the key from the settings.
  // 0, or kFolderFailed.
  uint32_t Init();
  // Waits for a running job (100 ms polls) and a pending thumbnail, then
  // frees the cache and the buffers; the newest slot is -1 again (the
  // system data saved it). Safe when Init did not run.
  void Release();

  // The job on a thread of its own; false when a job runs or the thread
  // cannot be started: the key is then resumed at once.
  bool StartJob(SaveJobKind job, uint32_t waitKey, int32_t slot = 0);
  // The same once the caller holds g_SaveJob (the close request); false
  // when the thread cannot be started (the caller frees the slot).
  bool LaunchJob(SaveJobKind job, uint32_t waitKey, int32_t slot = 0);
  // A new page of count slots from first, read by the header job.
  bool StartSlotHeaderLoad(int32_t count, int32_t first, uint32_t waitKey);
  void ClearSlotCache();
  // Empty: the settings' empty-slot text.
  void SetSaveTitle(std::u16string_view title);
  std::u16string SaveTitle() const;
  int32_t NewestSlot() const;
  // slot < 0: the quick save exists; else the slot is in the cached page
  // and its entry is not empty.
  bool SlotHasData(int32_t slot) const;
  // Fills the controls of display position (-1: the bare names) with the
  // cached header of slot.
  void ShowSaveSlot(int32_t slot, CSCNLayer& layer, int32_t position, bool disableEmpty);
  // SAVETHUMB: asks the game thread for a thumbnail and waits with the
  // machine's mutex released.
  void CaptureThumbnail(CScenarioVM& vm);

  // The job steps, run in the calling thread (the jobs and tests).
  int SaveSystemData();
  int LoadSystemData();
  int SaveSlot(int32_t slot);
  int LoadSlot(int32_t slot);
  int QuickSave();
  int QuickLoad();
  int ReadSlotHeaders();

  // Tests.
  SaveFolder& Folder() { return folder_; }
  void SetKey(const SaveKey& key) { key_ = key; }
  const SaveKey& Key() const { return key_; }
  void SetThumbnailSize(int32_t w, int32_t h);
  int32_t CachedFirst() const;
  int32_t CachedCount() const;
  SaveSlotInfo CachedEntry(int32_t i) const;
  bool JobThreadRunning() const;

 private:
  uint32_t RunJob(SaveJobKind job, int32_t slot);
  void FinishJob();
  SlotHeaderContent CurrentSlotHeader();
  // A game save: the header checked against the file, the slot header (H
  // bytes) passed over, the body deciphered, checked and applied.
  int Load(const std::string& name);
  // A job in the slot taken here, or the script resumed at once.
  bool LaunchJobOrResume(SaveJobKind job, uint32_t waitKey, int32_t slot);
  // Under mutex_: where the slot's entry is in the cache, none outside the page.
  std::optional<size_t> CacheIndexLocked(int32_t slot) const;
  // Under mutex_, inside the busy bracket.
  void FreeEntryLocked(SaveSlotInfo& e);
  void CacheSlotHeaderLocked(SaveSlotInfo& e, const SlotHeaderContent& h);

  mutable RecursiveMutex mutex_;
  int32_t newest_ = -1;
  std::u16string title_;
  int32_t thumbWidth_ = 0, thumbHeight_ = 0;
  std::vector<uint8_t> thumbnail_;
  int32_t cacheFirst_ = 0;
  std::vector<SaveSlotInfo> cache_;
  // Thumbnail records live as long as the system: a control may still
  // point at one whose entry was freed (it then shows nothing).
  std::vector<std::unique_ptr<TextureRecord>> thumbPool_;
  std::vector<TextureRecord*> freeThumbs_;

  Thread thread_;
  std::atomic<uint32_t> waitKey_{0};
  SaveFolder folder_;
  SaveKey key_;
};

extern CSaveLoad g_SaveLoad;

// The save commands (LOADCOM to SVGETNEWNO, and SVCTRLINIT).
void RegisterSaveCommands();
void UnregisterSaveCommands();

}  // namespace tovrik
