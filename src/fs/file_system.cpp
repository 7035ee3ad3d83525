/*
 * Finds the containers in the game folder, loads them one after another on a background thread and
 * opens files from sub-folders or loose paths. A container's state and its event tie the threads
 * together: readers wait on the event, the loader signals it when a load ends, and shut-down
 * signals it for a container whose load has not begun. A reader that needs an unloaded container
 * moves it to the front of the list, where the loader looks next. Shut-down cancels the loader,
 * joins it, waits for readers to leave and only then frees the containers.
 */
#include "fs/file_system.h"

#include <algorithm>
#include <new>

#include "fs/archive.h"
#include "fs/file_read.h"
#include "platform/error_box.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/text.h"

namespace tovrik {
namespace {

// Nesting levels a folder container lists, which bounds the recursion.
constexpr int kMaxFolderDepth = 32;

constexpr uint32_t kFileSystemErrorString = 30006;
constexpr uint32_t kLoaderErrorTag = 0x03001000;

}  // namespace

CFileSystem g_FileSystem;

bool OpenLooseFile(std::u16string_view relative, CFileRead& reader) {
  if (!relative.empty() && relative.front() == u'\\') relative.remove_prefix(1);
  const std::string root = GameFolder();
  auto path = MapRelativePath(root, relative);
  if (!path) {
    // Otherwise the reader would keep the file it had open before.
    reader.Handle().Close();
    return false;
  }
  return reader.Handle().OpenBeneath(root, *path, kExclusiveGameFileOpen);
}

// ---- containers ----

_CConFileBase::_CConFileBase(CFileSystemBase* owner, std::string diskName, int32_t number)
    : owner_(owner), name_(AsciiLower(Utf8ToUtf16(diskName))), diskName_(std::move(diskName)), number_(number) {}

_CConFileBase::~_CConFileBase() = default;

// The test and the change share one lock, so only one caller can start the load and an unload
// request cannot slip in between.
bool _CConFileBase::BeginLoad() {
  CMutexLock l(stateMutex_);
  if (State() != kContainerNotLoaded) return false;
  state_.store(kContainerLoading, std::memory_order_release);
  return true;
}

void _CConFileBase::EndLoad(int32_t finalState) {
  {
    CMutexLock l(stateMutex_);
    int32_t s = State();
    if (s == kContainerLoading || s == kContainerUnloadRequested)
      state_.store(finalState, std::memory_order_release);
  }
  // Signalled after the state is stored, so a reader woken here finds the result.
  loaded_.Set();
}

void _CConFileBase::RequestUnload() {
  CMutexLock l(stateMutex_);
  int32_t s = State();
  if (s == kContainerNotLoaded) {
    // No load will follow, since BeginLoad accepts only the not-loaded state, so the waiters are
    // released here. A reader that wakes before the next line still needs this mutex to read the
    // state, and then sees the request.
    loaded_.Set();
    state_.store(kContainerUnloadRequested, std::memory_order_release);
  } else if (s == kContainerLoading) {
    // The event is left alone: the running load notices the request, and its EndLoad signals.
    state_.store(kContainerUnloadRequested, std::memory_order_release);
  }
}

void _CConFileBase::FailIfNotLoaded() {
  CMutexLock l(stateMutex_);
  if (State() == kContainerNotLoaded) {
    state_.store(kContainerFailed, std::memory_order_release);
    loaded_.Set();
  }
}

bool _CConFileBase::WaitUntilLoaded() {
  int32_t s;
  {
    CMutexLock l(stateMutex_);
    s = State();
  }
  if (s == kContainerLoaded) return true;
  if (s == kContainerNotLoaded) owner_->PrioritizeContainer(this);  // state mutex released first
  else if (s != kContainerLoading) return false;
  // Read again because the load may have begun or ended meanwhile. A requested unload is waited
  // for too, as its event is either set already or will be set by the running load.
  s = State();
  if (s == kContainerNotLoaded || s == kContainerLoading || s == kContainerUnloadRequested) loaded_.Wait();
  {
    CMutexLock l(stateMutex_);
    s = State();
  }
  // Only a completed load has a table worth searching.
  return s == kContainerLoaded;
}

void _CConFileBase::StopAndWaitForLoad() {
  RequestUnload();
  int32_t s = State();
  if (s == kContainerNotLoaded || s == kContainerLoading || s == kContainerUnloadRequested) loaded_.Wait();
  // Taken once to let a thread still inside a state change finish it.
  CMutexLock l(stateMutex_);
}

// ---- folder containers ----

CConFileDir::CConFileDir(CFileSystemBase* owner, std::string diskName, int32_t number, size_t itemLimit)
    : _CConFileBase(owner, std::move(diskName), number), itemLimit_(itemLimit) {}

CConFileDir::~CConFileDir() = default;

bool CConFileDir::ListFiles(const std::string& rel, int depth, Visited& visited) {
  // Listed beneath the game folder: a link that leads out of it is not
  // followed, and each folder is walked once however many links reach it.
  for (const DirEntry& e : ListDirectoryBeneath(owner_->GetBaseDir(), DiskName() + "/" + rel)) {
    // A requested stop is not a failure; false is kept for a passed item limit, which Load reports
    // as error 1.
    if (!StillLoading()) return true;
    if (e.isDir) {
      // A folder below the depth limit is skipped without failing the load, and is not marked as
      // visited.
      if (depth < kMaxFolderDepth && visited.insert({e.device, e.inode}).second &&
          !ListFiles(rel + e.name + "/", depth + 1, visited))
        return false;
      continue;
    }
    if (items_.size() >= itemLimit_) return false;
    FolderItem item;
    item.diskPath = rel + e.name;
    item.relativePath = Utf8ToUtf16(item.diskPath);
    // Keys are made from backslash paths, so ui/sky.png must become ui\sky.png to match the name
    // part of a CFileID.
    std::replace(item.relativePath.begin(), item.relativePath.end(), u'/', u'\\');
    item.key = MakeNameKey(item.relativePath);
    items_.push_back(std::move(item));
  }
  return true;
}

int32_t CConFileDir::Load() {
  // After this succeeds, each return below first calls EndLoad; without it, readers waiting for
  // this container would never wake.
  if (!BeginLoad()) return -1;
  try {
    items_.clear();
    Visited visited;
    // Marks the container's own folder, so a link back to it from inside is not walked again.
    if (auto self = StatBeneath(owner_->GetBaseDir(), DiskName())) visited.insert({self->device, self->inode});
    if (!ListFiles(std::string(), 0, visited)) {
      items_.clear();
      EndLoad(kContainerFailed);
      return 1;
    }
    if (items_.empty()) {
      // An empty folder is no error: the loader goes on, and readers fall back to loose files.
      EndLoad(kContainerEmpty);
      return 0;
    }
    // FindSortedKey does a binary search and needs this order.
    std::sort(items_.begin(), items_.end(), [](const FolderItem& a, const FolderItem& b) { return a.key < b.key; });
  } catch (const std::bad_alloc&) {
    items_.clear();
    EndLoad(kContainerFailed);
    return 1;
  }
  EndLoad(kContainerLoaded);
  return 0;
}

void CConFileDir::Unload() {
  // Load fills the table without a lock, so it may be cleared only once the load has ended.
  StopAndWaitForLoad();
  items_.clear();
  items_.shrink_to_fit();
}

int32_t CConFileDir::FindItem(const NameKey& key) const { return FindSortedKey(items_, key); }

bool CConFileDir::Open(CFileRead& reader, const NameKey& key) {
  if (!WaitUntilLoaded()) return false;
  int32_t i = FindItem(key);
  if (i < 0) return false;
  return reader.Handle().OpenBeneath(owner_->GetBaseDir(), DiskName() + "/" + items_[size_t(i)].diskPath,
                                     kExclusiveGameFileOpen);
}

uint32_t CConFileDir::Read(CFileRead& reader, void* buffer, uint32_t count) {
  return reader.Handle().Read(buffer, count);
}

uint32_t CConFileDir::Seek(CFileRead& reader, int32_t offset, int origin) {
  if (!reader.Handle().IsOpen()) return 0;
  return reader.Handle().Seek(offset, origin);
}

uint32_t CConFileDir::GetSize(CFileRead& reader) { return reader.Handle().Size(); }

// ---- the file system ----

CFileSystemBase::~CFileSystemBase() { DeleteContainers(); }

void CFileSystemBase::AddContainer(std::unique_ptr<_CConFileBase> c) {
  CMutexLock l(listMutex_);
  containers_.push_back(std::move(c));
}

void CFileSystemBase::DeleteContainers() {
  std::vector<std::unique_ptr<_CConFileBase>> list;
  {
    CMutexLock l(listMutex_);
    // Emptied under the mutex but unloaded outside it: a reader still on its way into a wait may
    // need this mutex in PrioritizeContainer, and holding it while waiting for that reader would
    // deadlock.
    list.swap(containers_);
  }
  // No reader finds them any more. Those waiting for a load are released;
  // every reader inside one leaves before anything is freed.
  for (auto& c : list) c->RequestUnload();
  {
    std::unique_lock<std::mutex> l(usersMutex_);
    usersIdle_.wait(l, [this] { return users_ == 0; });
  }
  for (auto& c : list) c->Unload();
}

_CConFileBase* CFileSystemBase::EnterContainer(std::u16string_view folder) {
  // The search and the count happen under one lock. DeleteContainers therefore either takes the
  // list first, and nothing is found, or sees this reader counted and waits for it.
  CMutexLock l(listMutex_);
  _CConFileBase* c = FindContainer(folder);
  if (c) {
    std::lock_guard<std::mutex> u(usersMutex_);
    ++users_;
  }
  return c;
}

void CFileSystemBase::LeaveContainer() {
  std::lock_guard<std::mutex> u(usersMutex_);
  if (--users_ == 0) usersIdle_.notify_all();
}

uint32_t CFileSystemBase::Init() {
  DeleteContainers();
  int32_t r = EnumContainers();
  // The added bit tells which step failed: 0x100 for listing, 0x200 for starting the loader, so a
  // loader error of 1 becomes 0x201.
  if (r != 0) return uint32_t(r) | 0x100;
  r = StartLoader();
  if (r != 0) {
    // Nothing will load them: readers must not wait.
    CMutexLock l(listMutex_);
    for (auto& c : containers_) c->FailIfNotLoaded();
    return uint32_t(r) | 0x200;
  }
  return 0;
}

void CFileSystemBase::Finalize() {
  cancel_.store(true);
  DeleteContainers();
}

_CConFileBase* CFileSystemBase::FindContainer(std::u16string_view folder) {
  std::u16string lower = AsciiLower(folder);
  CMutexLock l(listMutex_);
  for (auto& c : containers_)
    if (c->Name() == lower) return c.get();
  return nullptr;
}

_CConFileBase* CFileSystemBase::FindUnloadedContainer() {
  CMutexLock l(listMutex_);
  for (auto& c : containers_)
    if (c->State() == kContainerNotLoaded) return c.get();
  return nullptr;
}

void CFileSystemBase::PrioritizeContainer(_CConFileBase* container) {
  CMutexLock l(listMutex_);
  auto it = std::find_if(containers_.begin(), containers_.end(),
                         [&](const std::unique_ptr<_CConFileBase>& c) { return c.get() == container; });
  // Moves one container to the front and keeps the order of the others: A B C D with C wanted
  // becomes C A B D.
  if (it != containers_.end()) std::rotate(containers_.begin(), it, it + 1);
}

std::vector<_CConFileBase*> CFileSystemBase::Containers() {
  CMutexLock l(listMutex_);
  std::vector<_CConFileBase*> out;
  for (auto& c : containers_) out.push_back(c.get());
  return out;
}

uint32_t CFileSystemBase::LoadContainers() {
  while (!cancel_.load()) {
    // Searched afresh for each load, because a reader may have reordered the list during the last
    // one.
    _CConFileBase* c = FindUnloadedContainer();
    if (!c) return 0;
    // Runs without the list mutex, so readers can still find and prioritize containers during a
    // long load.
    int32_t r = c->Load();
    if (r == 0) continue;
    {
      // The loader stops here: the rest would never be loaded.
      CMutexLock l(listMutex_);
      for (auto& other : containers_) other->FailIfNotLoaded();
    }
    // A quit while archives still load is not an error.
    if (!cancel_.load()) {
      ShowStringErrorBox(c->Name() + u" の初期化に失敗しました。", uint32_t(r));
      // A load error of 1 is recorded as 0x03001001.
      SetFatalError(kFileSystemErrorString, uint32_t(r) | kLoaderErrorTag);
      PostAppEvent(AppEvent::kClose);
    }
    return uint32_t(r);
  }
  return 0;
}

// Must run here, while the loader thread and the base folder still exist; the base destructor only
// deletes containers.
CFileSystem::~CFileSystem() { Finalize(); }

uint32_t CFileSystem::Init() {
  // An earlier loader is joined before baseDir_ changes, since its loads read that string.
  Finalize();
  baseDir_ = GameFolder();
  return CFileSystemBase::Init();
}

std::string CFileSystem::GetBaseDir() const { return baseDir_.empty() ? GameFolder() : baseDir_; }

int32_t CFileSystem::EnumContainers() {
  int32_t number = 0;
  // A link that leads out of the game folder is no container.
  for (const DirEntry& e : ListDirectoryBeneath(baseDir_, std::string_view())) {
    // Containers have names without an extension; dot names are hidden.
    if (e.name.empty() || e.name.find('.') != std::string::npos) continue;
    // Numbers start at 1 and count accepted entries only, in listing order.
    ++number;
    if (e.isDir) AddContainer(std::make_unique<CConFileDir>(this, e.name, number));
    else AddContainer(std::make_unique<CConFile>(this, e.name, number));
  }
  return 0;
}

int32_t CFileSystem::StartLoader() {
  // Cleared before the thread starts, or LoadContainers would return at once without loading
  // anything.
  cancel_.store(false);
  if (!loader_.Start([this] { return LoadContainers(); })) {
    cancel_.store(true);
    return 1;
  }
  return 0;
}

void CFileSystem::Finalize() {
  if (loader_.Started()) {
    cancel_.store(true);
    {
      CMutexLock l(listMutex_);
      // Makes a running folder load stop at its next entry, so the join is not held up by a long
      // listing.
      for (auto& c : containers_) c->RequestUnload();
    }
    // The list mutex is released by now, because the loader needs it to finish. Containers are
    // deleted only after the join, so the pointer the loader works on stays valid.
    loader_.Join();
  }
  CFileSystemBase::Finalize();
}

}  // namespace tovrik
