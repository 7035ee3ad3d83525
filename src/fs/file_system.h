// The game folder's containers (archives and sub-folders), the background
// loader that makes them ready, and loose files under the game folder.
//
// Lock order: the list mutex may be held while a container's state mutex is
// taken, never the reverse.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/file_id.h"
#include "platform/sync.h"

namespace tovrik {

class CFileRead;
class CFileSystemBase;

// A second open of a game file that is already open through another reader
// fails until that reader closes it (flock, one system call per open).
inline constexpr bool kExclusiveGameFileOpen = true;

// The row of key in a table sorted by key (compared as 16 unsigned bytes,
// the first most significant), or -1.
template <typename Row>
int32_t FindSortedKey(const std::vector<Row>& rows, const NameKey& key) {
  auto it = std::lower_bound(rows.begin(), rows.end(), key,
                             [](const Row& r, const NameKey& k) { return r.key < k; });
  return it != rows.end() && it->key == key ? int32_t(it - rows.begin()) : -1;
}

// Opens a backslash-separated path under the game folder into the reader's
// handle (closing what it held). A leading backslash is allowed. The file is
// opened resolved beneath the game folder.
bool OpenLooseFile(std::u16string_view relative, CFileRead& reader);

// Files one folder container lists at most; a larger one fails its load
// with the folder's error code 1, as a table too large for memory would.
inline constexpr size_t kMaxFolderItems = 1000000;

// Container states.
enum ContainerState : int32_t {
  kContainerFailed = -1,
  kContainerNotLoaded = 0,
  kContainerLoading = 1,
  kContainerUnloadRequested = 2,
  kContainerLoaded = 3,
  kContainerEmpty = 4,  // nothing to serve: not an archive, or no files
};

class _CConFileBase {
 public:
  _CConFileBase(CFileSystemBase* owner, std::string diskName, int32_t number);
  virtual ~_CConFileBase();
  _CConFileBase(const _CConFileBase&) = delete;
  _CConFileBase& operator=(const _CConFileBase&) = delete;

  // 0 or an error code. Runs on the loader thread.
  virtual int32_t Load() = 0;
  // Frees what Load made; waits for a running load first.
  virtual void Unload() = 0;
  virtual bool IsArchive() const = 0;
  // Binds the reader to the file with that key; true when served.
  virtual bool Open(CFileRead& reader, const NameKey& key) = 0;
  virtual uint32_t Read(CFileRead& reader, void* buffer, uint32_t count) = 0;
  virtual uint32_t Seek(CFileRead& reader, int32_t offset, int origin) = 0;
  virtual uint32_t GetSize(CFileRead& reader) = 0;
  int32_t GetNumber() const { return number_; }

  // Lower-cased (A to Z) name, as folder names are matched.
  const std::u16string& Name() const { return name_; }
  // The entry's name in the game folder as on disk.
  const std::string& DiskName() const { return diskName_; }
  int32_t State() const { return state_.load(std::memory_order_acquire); }
  // True once a load has ended or an unload met the container unloaded.
  bool LoadEnded() const { return loaded_.IsSet(); }

  // Shut-down: a container not loaded yet is released at once, a running
  // load is asked to stop.
  void RequestUnload();
  // The loader gave up: a container not loaded yet fails, so no reader
  // waits for it.
  void FailIfNotLoaded();

 protected:
  // The first part of Open: waits until the container's load has ended.
  // True when it is loaded and its table may be searched.
  bool WaitUntilLoaded();
  // 0 -> 1; false for any other state.
  bool BeginLoad();
  // Ends a load: from 1 or 2 to the final state; signals the event.
  void EndLoad(int32_t finalState);
  bool StillLoading() const { return State() == kContainerLoading; }
  // The first two steps of Unload.
  void StopAndWaitForLoad();

  CFileSystemBase* owner_;

 private:
  std::u16string name_;
  std::string diskName_;
  int32_t number_;
  Event loaded_{true, false};
  RecursiveMutex stateMutex_;
  std::atomic<int32_t> state_{kContainerNotLoaded};
};

// A sub-folder of the game folder; its files (recursively) are keyed by their
// backslash-joined relative paths.
class CConFileDir : public _CConFileBase {
 public:
  struct FolderItem {
    NameKey key;
    std::u16string relativePath;  // bg\sky.png
    std::string diskPath;         // relative, '/'-joined, names as on disk
  };

  CConFileDir(CFileSystemBase* owner, std::string diskName, int32_t number,
              size_t itemLimit = kMaxFolderItems);
  ~CConFileDir() override;

  int32_t Load() override;
  void Unload() override;
  bool IsArchive() const override { return false; }
  bool Open(CFileRead& reader, const NameKey& key) override;
  uint32_t Read(CFileRead& reader, void* buffer, uint32_t count) override;
  uint32_t Seek(CFileRead& reader, int32_t offset, int origin) override;
  uint32_t GetSize(CFileRead& reader) override;

  int32_t FindItem(const NameKey& key) const;
  size_t ItemCount() const { return items_.size(); }

 private:
  using Visited = std::set<std::pair<uint64_t, uint64_t>>;  // device, inode
  // Lists the folder rel ('/'-joined, ending with '/', or empty for the
  // container's own folder); false when the item limit is passed.
  bool ListFiles(const std::string& rel, int depth, Visited& visited);

  size_t itemLimit_;
  std::vector<FolderItem> items_;
};

class CFileSystemBase {
 public:
  CFileSystemBase() = default;
  virtual ~CFileSystemBase();
  CFileSystemBase(const CFileSystemBase&) = delete;
  CFileSystemBase& operator=(const CFileSystemBase&) = delete;

  // Lists the containers and starts the loader; 0 or an error code.
  virtual uint32_t Init();
  // Stops the loader, unloads and deletes every container.
  virtual void Finalize();
  // The game folder's absolute path ending with '/'.
  virtual std::string GetBaseDir() const = 0;
  // The container of that folder name (ASCII case ignored), or none.
  virtual _CConFileBase* FindContainer(std::u16string_view folder);
  virtual int32_t EnumContainers() { return -1; }
  virtual int32_t StartLoader() { return -1; }
  // The loader thread's body.
  virtual uint32_t LoadContainers();

  _CConFileBase* FindUnloadedContainer();
  void PrioritizeContainer(_CConFileBase* container);
  // Containers in list order (tests and diagnostics).
  std::vector<_CConFileBase*> Containers();

 protected:
  void AddContainer(std::unique_ptr<_CConFileBase> c);
  // Waits until no reader is inside a container, then unloads and deletes
  // them all.
  void DeleteContainers();

  RecursiveMutex listMutex_;
  std::vector<std::unique_ptr<_CConFileBase>> containers_;
  std::atomic<bool> cancel_{true};

 private:
  friend class ContainerUse;
  _CConFileBase* EnterContainer(std::u16string_view folder);
  void LeaveContainer();

  // Readers inside a container's Open (which may wait for its load).
  std::mutex usersMutex_;
  std::condition_variable usersIdle_;
  int32_t users_ = 0;
};

// The container of a folder, held for one reader's call: the file system
// frees no container while a reader is inside one.
class ContainerUse {
 public:
  ContainerUse(CFileSystemBase& fs, std::u16string_view folder) : fs_(fs), c_(fs.EnterContainer(folder)) {}
  ~ContainerUse() {
    if (c_) fs_.LeaveContainer();
  }
  ContainerUse(const ContainerUse&) = delete;
  ContainerUse& operator=(const ContainerUse&) = delete;
  _CConFileBase* get() const { return c_; }

 private:
  CFileSystemBase& fs_;
  _CConFileBase* c_;
};

class CFileSystem : public CFileSystemBase {
 public:
  CFileSystem() = default;
  ~CFileSystem() override;

  uint32_t Init() override;
  void Finalize() override;
  std::string GetBaseDir() const override;
  int32_t EnumContainers() override;
  int32_t StartLoader() override;

  // True when the loader thread has ended (or never ran); its exit code.
  bool LoaderFinished() const { return !loader_.Started() || loader_.Finished(); }
  bool WaitForLoader(uint32_t timeoutMs) { return loader_.WaitFor(timeoutMs); }
  uint32_t LoaderResult() const { return loader_.ExitCode(); }

 private:
  std::string baseDir_;
  Thread loader_;
};

extern CFileSystem g_FileSystem;

}  // namespace tovrik
