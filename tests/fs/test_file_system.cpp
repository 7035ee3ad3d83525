/*
 * Builds a game folder on disk, lets the file system turn top-level entries into containers, and
 * checks what CFileRead, CCSVRead and ReadGameFile then deliver, including the fallback to loose
 * files. The later tests replace the real containers with ones whose loads can wait on an event,
 * so that load order, a failed load and a shut-down can be stepped through while a reader thread
 * waits. The fatal error record and the application events are shared between tests, so the
 * fixture clears them on both sides.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "fs/csv.h"
#include "fs_test_util.h"
#include "platform/services.h"
#include "support/box_capture.h"
#include "support/sanitizers.h"

namespace tovrik::test {
namespace {

class FileSystemTest : public GameFolderTest {
 protected:
  void SetUp() override {
    GameFolderTest::SetUp();
    // Some tests expect error id 0 and no events, others exactly one kClose, so leftovers from an
    // earlier test would fail them.
    ClearFatalError();
    ClearAppEvents();
  }
  void TearDown() override {
    // The base class goes first, so that anything recorded during its tear-down is cleared as
    // well.
    GameFolderTest::TearDown();
    ClearFatalError();
    ClearAppEvents();
  }
};

// Empties the queue as it reads. Callers compare the whole list, so a second kClose would fail a
// test just as a missing one would.
std::vector<AppEvent> TakeEvents() {
  std::vector<AppEvent> out;
  AppEvent e;
  while (TakeAppEvent(e)) out.push_back(e);
  return out;
}

TEST_F(FileSystemTest, ContainersOfTheGameFolder) {
  ASSERT_TRUE(WriteArchive(Path("data"), {{u"a.txt", Bytes("archived")}}));
  dir_.Write("system/Setting.csv", "x,y\n");
  dir_.Write("data.bak", "not a container");
  dir_.Write(".hidden", "not a container");
  dir_.Write(".git/config", "not a container");
  dir_.Write("notes.d/readme", "not a container");
  dir_.Write("top.txt", "top level");
  StartAndWait();

  std::vector<std::string> names;
  for (auto* c : g_FileSystem.Containers()) names.push_back(c->DiskName());
  // Entries with a dot in their name make no container, whether file or folder.
  EXPECT_EQ(names, (std::vector<std::string>{"data", "system"}));
  ASSERT_TRUE(Archive(u"data"));
  EXPECT_TRUE(g_FileSystem.FindContainer(u"DATA")->IsArchive());
  EXPECT_FALSE(g_FileSystem.FindContainer(u"System")->IsArchive());
  // Numbers start at 1 and follow the order of the sorted list.
  EXPECT_EQ(g_FileSystem.FindContainer(u"data")->GetNumber(), 1);
  EXPECT_EQ(g_FileSystem.FindContainer(u"system")->GetNumber(), 2);
  EXPECT_EQ(g_FileSystem.FindContainer(u"data.bak"), nullptr);
  EXPECT_EQ(g_FileSystem.FindContainer(u".hidden"), nullptr);

  // A folder with no container: the loose file.
  dir_.Write("x/y.png", "loose picture");
  CFileRead r;
  ASSERT_TRUE(r.Open(CFileID(u"x\\y.png")));
  EXPECT_EQ(r.container, nullptr);
  EXPECT_EQ(ReadInPieces(r, 3), Bytes("loose picture"));

  EXPECT_EQ(ReadWhole(u"data\\A.TXT"), Bytes("archived"));
  EXPECT_EQ(ReadWhole(u"SYSTEM\\setting.CSV"), Bytes("x,y\n"));
  EXPECT_EQ(ReadWhole(u"top.txt"), Bytes("top level"));
  EXPECT_EQ(ReadWhole(u"data.bak"), Bytes("not a container"));
  // The path would lead to top.txt, which exists and was read just above; the ".." alone is enough
  // to refuse it.
  EXPECT_FALSE(r.Open(CFileID(u"system\\..\\top.txt")));
  EXPECT_FALSE(r.Open(CFileID(u"data\\missing")));
}

TEST_F(FileSystemTest, ContainerNamesIgnoreCase) {
  dir_.Write("System/Setting.csv", "s");
  StartAndWait();
  _CConFileBase* c = g_FileSystem.FindContainer(u"system");
  ASSERT_NE(c, nullptr);
  // Name() is the lower-cased form, while DiskName() keeps the spelling on disk, which a
  // case-sensitive file system needs to find the folder.
  EXPECT_EQ(c->Name(), u"system");
  EXPECT_EQ(c->DiskName(), "System");
  EXPECT_EQ(ReadWhole(u"sYsTeM\\SETTING.csv"), Bytes("s"));
}

TEST_F(FileSystemTest, FolderContainerListsNestedFiles) {
  dir_.Write("system/sub/File.png", "nested");
  dir_.Write("system/a/b/c/deep.txt", "deep");
  dir_.Write("system/top.txt", "top");
  StartAndWait();
  auto* c = dynamic_cast<CConFileDir*>(g_FileSystem.FindContainer(u"system"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->State(), kContainerLoaded);
  EXPECT_EQ(c->ItemCount(), 3u);
  // Item keys are digests of the path below the container, joined with backslashes. A key made
  // with "/" is a different digest, and FindItem answers a miss with a negative index.
  EXPECT_GE(c->FindItem(MakeNameKey(u"sub\\file.png")), 0);
  EXPECT_LT(c->FindItem(MakeNameKey(u"sub/file.png")), 0);

  const std::pair<std::u16string, std::string> served[] = {
      {u"system\\sub\\file.png", "nested"},
      {u"system\\SUB\\File.PNG", "nested"},
      {u"system\\a\\b\\c\\deep.txt", "deep"},
      {u"system\\top.txt", "top"},
  };
  for (const auto& [id, bytes] : served) {
    CFileRead r;
    ASSERT_TRUE(r.Open(CFileID(id)));
    // Proves that the listing served the file; the loose-file fallback would give the same bytes
    // but leave container null.
    EXPECT_EQ(r.container, c);
    EXPECT_EQ(r.GetSize(), bytes.size());
    // Moves away from the start and back, so the piecewise read below must begin at byte 0 again.
    EXPECT_EQ(r.Seek(1, 0), 1u);
    EXPECT_EQ(r.Seek(0, 0), 0u);
    EXPECT_EQ(ReadInPieces(r, 2), Bytes(bytes));
  }
  // Added after the listing: still found, as a loose file.
  dir_.Write("system/late.txt", "late");
  CFileRead r;
  ASSERT_TRUE(r.Open(CFileID(u"system\\late.txt")));
  EXPECT_EQ(r.container, nullptr);
  EXPECT_EQ(ReadInPieces(r, 100), Bytes("late"));
}

TEST_F(FileSystemTest, EmptyFolderServesNothing) {
  dir_.MakeDir("empty/inner/more");
  StartAndWait();
  // Sub-folders do not count as items, so a tree without files ends as empty rather than loaded.
  EXPECT_EQ(g_FileSystem.FindContainer(u"empty")->State(), kContainerEmpty);
  CFileRead r;
  EXPECT_FALSE(r.Open(CFileID(u"empty\\a.txt")));
  dir_.Write("empty/a.txt", "now");
  EXPECT_EQ(ReadWhole(u"empty\\a.txt"), Bytes("now"));
}

// Links in the game folder may lead anywhere inside it, never out: not for
// a container, a sub-folder or a single file, through a container or as a
// loose file.
TEST_F(FileSystemTest, NothingOutsideTheGameFolderIsRead) {
  TempDir outside;
  outside.Write("evil.adv", "outside");
  outside.Write("scripts/a.adv", "outside");
  ASSERT_TRUE(WriteArchive(outside.path() + "arc", {{u"a.adv", Bytes("outside")}}));
  // Drops the trailing slash. The rfind below needs the last folder name, and with the slash kept
  // it would get an empty string.
  const std::string out = outside.path().substr(0, outside.path().size() - 1);
  dir_.Write("system/own.adv", "inside");
  dir_.Write("story/b.adv", "inside");
  dir_.Link("outdir", out + "/scripts");                      // a top-level folder
  dir_.Link("outarc", out + "/arc");                          // a top-level archive
  dir_.Link("system/sub", out + "/scripts");                  // a sub-folder
  dir_.Link("system/evil.adv", out + "/evil.adv");            // one file
  // A relative way out: from system/, "../.." is the parent of the game folder, where the other
  // temporary folder lies too. With out as /tmp/abc the target is ../../abc/evil.adv.
  dir_.Link("system/rel.adv", "../../" + out.substr(out.rfind('/') + 1) + "/evil.adv");
  dir_.Link("system/linked.adv", "../story/b.adv");           // inside: kept
  dir_.Link("system/story", "../story");                      // inside: kept
  dir_.Link("inside", "story");                               // a container through a link
  StartAndWait();

  std::vector<std::string> names;
  for (auto* c : g_FileSystem.Containers()) names.push_back(c->DiskName());
  EXPECT_EQ(names, (std::vector<std::string>{"inside", "story", "system"}));
  auto* system = dynamic_cast<CConFileDir*>(g_FileSystem.FindContainer(u"system"));
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->ItemCount(), 3u);  // own.adv, linked.adv, story\b.adv
  // Links left out of the listing are tried again as loose files, so this loop checks that the
  // fallback refuses them as well.
  for (const char16_t* id : {u"outdir\\a.adv", u"outarc\\a.adv", u"system\\sub\\a.adv", u"system\\evil.adv",
                             u"system\\rel.adv", u"evil.adv"}) {
    CFileRead r;
    EXPECT_FALSE(r.Open(CFileID(id))) << Utf16ToUtf8(id);
  }
  EXPECT_EQ(ReadWhole(u"system\\own.adv"), Bytes("inside"));
  EXPECT_EQ(ReadWhole(u"system\\linked.adv"), Bytes("inside"));
  EXPECT_EQ(ReadWhole(u"system\\story\\b.adv"), Bytes("inside"));
  EXPECT_EQ(ReadWhole(u"inside\\b.adv"), Bytes("inside"));
}

// Links that loop back (two to ".", one to "..") or lead to "/" do not make
// the listing walk any folder twice or leave the game folder.
TEST_F(FileSystemTest, LinkLoopsAreListedOnce) {
  dir_.Write("system/a.txt", "a");
  dir_.Write("system/deep/b.txt", "b");
  dir_.Write("data/c.txt", "c");
  dir_.Link("system/loop1", ".");
  dir_.Link("system/loop2", ".");
  dir_.Link("system/deep/back", "..");
  dir_.Link("system/up", "..");
  dir_.Link("system/root", "/");
  dir_.Link("root", "/");
  StartAndWait();
  std::vector<std::string> names;
  for (auto* c : g_FileSystem.Containers()) names.push_back(c->DiskName());
  EXPECT_EQ(names, (std::vector<std::string>{"data", "system"}));
  auto* system = dynamic_cast<CConFileDir*>(g_FileSystem.FindContainer(u"system"));
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->State(), kContainerLoaded);
  // a, deep\b, and data\c once through up (the game folder's own files and
  // system itself are not walked again).
  EXPECT_EQ(system->ItemCount(), 3u);
  EXPECT_GE(system->FindItem(MakeNameKey(u"up\\data\\c.txt")), 0);
  // This spelling is not among the three listed items. It opens as a loose file, because the links
  // resolve to a place inside the game folder.
  EXPECT_EQ(ReadWhole(u"system\\loop1\\loop2\\a.txt"), Bytes("a"));
  EXPECT_EQ(ReadWhole(u"system\\up\\data\\c.txt"), Bytes("c"));
  CFileRead r;
  EXPECT_FALSE(r.Open(CFileID(u"system\\root\\etc\\hostname")));
}

// A folder container holding more files than it may list fails its load
// with the folder's code, like a table too large for memory.
TEST_F(FileSystemTest, FolderWithTooManyFilesFailsItsLoad) {
  // Lists its own two containers in place of scanning the folder, so that each can be given a
  // limit of 3 files.
  class SmallLimits : public CFileSystem {
   public:
    ~SmallLimits() override { Finalize(); }
    int32_t EnumContainers() override {
      AddContainer(std::make_unique<CConFileDir>(this, "ok", 1, 3));
      AddContainer(std::make_unique<CConFileDir>(this, "system", 2, 3));
      return 0;
    }
  };
  for (int i = 0; i < 3; ++i) dir_.Write("ok/" + std::to_string(i), "x");
  // The files sit one level down, which shows that the limit counts the whole tree: 3 files fit in
  // "ok", the fourth here is one too many.
  for (int i = 0; i < 4; ++i) dir_.Write("system/sub/" + std::to_string(i), "x");
  BoxCapture boxes;
  SmallLimits fs;
  ASSERT_EQ(fs.Init(), 0u);
  ASSERT_TRUE(fs.WaitForLoader(5000));
  EXPECT_EQ(fs.LoaderResult(), 1u);
  // A container loaded before the failure keeps its state.
  EXPECT_EQ(fs.FindContainer(u"ok")->State(), kContainerLoaded);
  EXPECT_EQ(fs.FindContainer(u"system")->State(), kContainerFailed);
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"system の初期化に失敗しました。\nErrorCode 00000001"}));
  // The record's code is 0x03001000 plus the load's result, here 1; the container's number, 2, has
  // no part in it.
  EXPECT_EQ(GetFatalError().code, 0x03001001u);
  EXPECT_EQ(TakeEvents(), std::vector<AppEvent>{AppEvent::kClose});
}

// StartAndWait is not called here, so no container exists and each path is looked up directly on
// disk, still ignoring case.
TEST_F(FileSystemTest, LooseFilesWithoutTheFileSystem) {
  dir_.Write("x/y.txt", "loose");
  dir_.Write("Top.TXT", "top");
  EXPECT_EQ(ReadWhole(u"x\\y.txt"), Bytes("loose"));
  EXPECT_EQ(ReadWhole(u"top.txt"), Bytes("top"));
  std::vector<uint8_t> out;
  EXPECT_TRUE(ReadGameFile(CFileID(u"X\\Y.TXT"), out));
  EXPECT_EQ(out, Bytes("loose"));
  EXPECT_FALSE(ReadGameFile(CFileID(u"x\\none"), out));
  // The vector held "loose" from the read before, so a failed read must clear it and not leave old
  // bytes to the caller.
  EXPECT_TRUE(out.empty());
}

TEST_F(FileSystemTest, SecondOpenOfAnOpenFileFails) {
  dir_.Write("loose.txt", "l");
  dir_.Write("system/dir.txt", "d");
  ASSERT_TRUE(WriteArchive(Path("data"), {{u"arc.txt", Bytes("a")}}));
  StartAndWait();
  struct Case {
    const char16_t* id;
    bool secondOpens;
  };
  // Archive entries have no handle of their own: any number of readers.
  const Case cases[] = {{u"loose.txt", false}, {u"system\\dir.txt", false}, {u"data\\arc.txt", true}};
  // The first reader keeps its file open during the second attempt. After Close the same reader
  // object must succeed, so a refused open leaves it usable.
  for (const auto& c : cases) {
    CFileRead first, second;
    ASSERT_TRUE(first.Open(CFileID(c.id)));
    EXPECT_EQ(second.Open(CFileID(c.id)), c.secondOpens) << Utf16ToUtf8(c.id);
    first.Close();
    EXPECT_TRUE(second.Open(CFileID(c.id))) << Utf16ToUtf8(c.id);
  }
}

TEST_F(FileSystemTest, CsvTablesThroughTheReader) {
  ASSERT_TRUE(WriteArchive(Path("system"), {{u"album\\list.csv", Bytes("a,b\r\n\"c,d\",e\n")}}));
  dir_.Write("music/list.csv", "1,2\n");
  dir_.Write("music/empty.csv", "");
  StartAndWait();
  CCSVRead csv;
  // Here system is an archive and music a folder, so both kinds of container feed the parser.
  ASSERT_TRUE(csv.Load(CFileID(u"system\\album\\list.csv")));
  EXPECT_EQ(csv.Rows(), (std::vector<CCSVRead::Row>{{u"a", u"b"}, {u"c,d", u"e"}}));
  ASSERT_TRUE(csv.Load(CFileID(u"music\\list.csv")));
  EXPECT_EQ(csv.RowCount(), 1);
  EXPECT_FALSE(csv.Load(CFileID(u"music\\empty.csv")));
  EXPECT_EQ(csv.RowCount(), 0);
  // Fills the table again. Without this the count would already be 0 and the missing file would
  // prove nothing.
  ASSERT_TRUE(csv.Load(CFileID(u"music\\list.csv")));
  EXPECT_FALSE(csv.Load(CFileID(u"music\\missing.csv")));
  EXPECT_EQ(csv.RowCount(), 0);
}

// A list too large for memory is a failed load, not a crash.
TEST_F(FileSystemTest, CsvTooLargeForMemoryFailsToLoad) {
#if defined(TOVRIK_SANITIZED_ALLOCATOR)
  GTEST_SKIP() << "the sanitizer's allocator neither fits an address-space limit nor returns null";
#else
  dir_.Write("music/list.csv", "1,2\n");
  // As large as 32-bit sizes allow, without taking disk space.
  ASSERT_EQ(truncate(Path("music/list.csv").c_str(), off_t(0xFFFFFFFFu)), 0);
  StartAndWait();
  // Room for the test, not for the file.
  long pages = 0;
  // The first number in statm is the total size of the process's address space, in pages.
  std::ifstream("/proc/self/statm") >> pages;
  ASSERT_GT(pages, 0);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit low = old;
  // The present size plus 1 GiB: enough for the test's own small allocations, far too little for a
  // buffer of almost 4 GiB.
  low.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
  // A soft limit already below that value would be raised by the call that follows, so the test is
  // skipped instead.
  if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < low.rlim_cur)
    GTEST_SKIP() << "address space already limited";
  ASSERT_EQ(setrlimit(RLIMIT_AS, &low), 0);
  // Restores the limit on every way out of the test, a failed ASSERT included; otherwise later
  // tests in this process would run short of memory. The hard limit was copied unchanged, so the
  // soft one may be raised again.
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_AS, &limit); }
  } restore{old};
  CCSVRead csv;
  EXPECT_FALSE(csv.Load(CFileID(u"music\\list.csv")));
  EXPECT_EQ(csv.RowCount(), 0);
#endif
}

TEST_F(FileSystemTest, FailedLoadEndsTheLoaderAndReleasesReaders) {
  ASSERT_TRUE(WriteArchive(Path("aaa"), {{u"f", Bytes("f")}}));
  dir_.Write("bbb/x.txt", "x");
  ASSERT_TRUE(WriteArchive(Path("ccc"), {{u"g", Bytes("g")}}));
  // Held exclusively elsewhere, the archive cannot be opened.
  LooseFile holder;
  // The holder has to stay open until StartAndWait is done, since its exclusive hold is what makes
  // the load of aaa fail.
  ASSERT_TRUE(holder.Open(Path("aaa"), true));
  BoxCapture boxes;
  StartAndWait();
  EXPECT_EQ(g_FileSystem.LoaderResult(), 0x101u);
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"aaa の初期化に失敗しました。\nErrorCode 00000101"}));
  FatalErrorRecord fatal = GetFatalError();
  EXPECT_EQ(fatal.id, 30006u);
  EXPECT_EQ(fatal.code, 0x03001101u);
  EXPECT_EQ(TakeEvents(), std::vector<AppEvent>{AppEvent::kClose});

  EXPECT_EQ(g_FileSystem.FindContainer(u"aaa")->State(), kContainerFailed);
  // Nothing is wrong with bbb and ccc themselves. The loader stops at the first failure and marks
  // the containers behind it as failed, which releases whoever waits for them.
  EXPECT_EQ(g_FileSystem.FindContainer(u"bbb")->State(), kContainerFailed);
  EXPECT_EQ(g_FileSystem.FindContainer(u"ccc")->State(), kContainerFailed);
  // Nobody waits for them: the loose files are tried at once.
  EXPECT_EQ(ReadWhole(u"bbb\\x.txt"), Bytes("x"));
  CFileRead r;
  // The entry g exists only inside the archive, so there is no loose file to fall back on.
  EXPECT_FALSE(r.Open(CFileID(u"ccc\\g")));
}

// Containers whose loads the test releases one by one.
class GatedContainer : public _CConFileBase {
 public:
  // With gated false the gate is set at once and Load runs straight through. The order list and
  // its mutex are borrowed from the file system and must outlive the load.
  GatedContainer(CFileSystemBase* fs, std::string name, int32_t number, bool gated, int32_t result,
                 std::vector<std::string>* order, std::mutex* orderMutex)
      : _CConFileBase(fs, std::move(name), number), result_(result), order_(order), orderMutex_(orderMutex) {
    if (!gated) gate.Set();
  }
  ~GatedContainer() override = default;

  int32_t Load() override {
    // A refused start returns before the name is recorded and without calling EndLoad, which
    // belongs to a load that has begun.
    if (!BeginLoad()) return 1;
    {
      std::lock_guard<std::mutex> l(*orderMutex_);
      order_->push_back(DiskName());
    }
    // Set after the name is recorded, so a test that has waited for this event finds the name in
    // the order list.
    started.Set();
    // Until released, or until asked to stop.
    while (!gate.Wait(2) && StillLoading()) {
    }
    // The state follows result_ alone, even when the loop ended because of a stop request.
    EndLoad(result_ == 0 ? kContainerLoaded : kContainerFailed);
    return result_;
  }
  void Unload() override { StopAndWaitForLoad(); }
  bool IsArchive() const override { return false; }
  // Blocks the calling reader until the load has ended or is given up. The tests use this wait to
  // hold a thread inside a container.
  bool Open(CFileRead&, const NameKey&) override { return WaitUntilLoaded(); }
  uint32_t Read(CFileRead&, void*, uint32_t) override { return 0; }
  uint32_t Seek(CFileRead&, int32_t, int) override { return 0; }
  uint32_t GetSize(CFileRead&) override { return 0; }

  Event gate{true, false};
  Event started{true, false};

 private:
  int32_t result_;
  std::vector<std::string>* order_;
  std::mutex* orderMutex_;
};

class GatedFileSystem : public CFileSystem {
 public:
  explicit GatedFileSystem(int32_t firstResult) : firstResult_(firstResult) {}
  // Finalize must run in this body: the loader uses order and orderMutex, which are destroyed
  // before the base class destructor runs.
  ~GatedFileSystem() override { Finalize(); }
  // Creates a, b and c with the numbers 1 to 3. Only a waits at its gate and returns firstResult_;
  // the others load at once with 0.
  int32_t EnumContainers() override {
    int32_t n = 0;
    for (const char* name : {"a", "b", "c"}) {
      // Read before the call below, because ++n stands among its arguments and their order of
      // evaluation is not fixed.
      bool first = n == 0;
      auto c = std::make_unique<GatedContainer>(this, name, ++n, first, first ? firstResult_ : 0, &order,
                                                &orderMutex);
      // Taken before the move, which leaves c null. The file system owns the containers, so use
      // these pointers only before Finalize.
      gated.push_back(c.get());
      AddContainer(std::move(c));
    }
    return 0;
  }
  std::vector<std::string> Order() {
    // The loader thread may be appending, so the copy is made under the lock.
    std::lock_guard<std::mutex> l(orderMutex);
    return order;
  }

  std::vector<GatedContainer*> gated;
  std::vector<std::string> order;
  std::mutex orderMutex;

 private:
  int32_t firstResult_;
};

// Polls for conditions that no event announces. It gives up after 5000 tries with a sleep of 1 ms
// each, about five seconds or somewhat more.
bool WaitUntil(const std::function<bool()>& f) {
  for (int i = 0; i < 5000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Opens through the file system, as CFileRead does.
bool OpenThrough(CFileSystemBase& fs, std::u16string_view folder) {
  // Lives until the function returns, so the container counts as in use during the whole wait in
  // Open. The null check covers a folder without a container.
  ContainerUse use(fs, folder);
  CFileRead r;
  return use.get() && use.get()->Open(r, NameKey{});
}

TEST_F(FileSystemTest, ReaderMovesItsContainerToTheFront) {
  GatedFileSystem fs(0);
  ASSERT_EQ(fs.Init(), 0u);
  ASSERT_TRUE(fs.gated[0]->started.Wait(5000));
  GatedContainer* c = fs.gated[2];
  std::atomic<bool> opened{false};
  // Calls the container directly, without a ContainerUse. That works here because the thread is
  // joined before the file system goes away.
  std::thread reader([&] {
    CFileRead r;
    opened = c->Open(r, NameKey{});
  });
  // The gate must stay shut until c is in front. Released earlier, the loader could go on to b and
  // the order would be a, b, c.
  ASSERT_TRUE(WaitUntil([&] { return fs.Containers().front() == c; }));
  EXPECT_FALSE(c->LoadEnded());
  fs.gated[0]->gate.Set();
  reader.join();
  EXPECT_TRUE(opened.load());
  ASSERT_TRUE(fs.WaitForLoader(5000));
  // a was already loading when c was moved up, so it still finishes first, and c then overtakes b.
  EXPECT_EQ(fs.Order(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(fs.LoaderResult(), 0u);
}

TEST_F(FileSystemTest, ShutDownWhileLoadingIsQuiet) {
  BoxCapture boxes;
  {
    // The load in progress fails because it was asked to stop; a reader
    // waiting for a container not loaded yet is released.
    GatedFileSystem fs(7);
    ASSERT_EQ(fs.Init(), 0u);
    ASSERT_TRUE(fs.gated[0]->started.Wait(5000));
    // Starts as true, so the false checked below can only come from the reader's own open.
    std::atomic<bool> opened{true};
    std::thread reader([&] { opened = OpenThrough(fs, u"b"); });
    // Shows that the reader has reached its wait for b; without this Finalize could run before the
    // thread had opened anything.
    ASSERT_TRUE(WaitUntil([&] { return fs.Containers().front() == fs.gated[1]; }));
    fs.Finalize();
    reader.join();
    EXPECT_FALSE(opened.load());
    // The failure is still kept as the loader's result. What must be absent is the message box,
    // the error record and the close event.
    EXPECT_EQ(fs.LoaderResult(), 7u);
  }
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(GetFatalError().id, 0u);
  EXPECT_TRUE(TakeEvents().empty());
}

// A reader released by the shut-down may still be inside the container's
// wait: nothing is freed until it has left (run under ThreadSanitizer).
TEST_F(FileSystemTest, ShutDownFreesNoContainerUnderAReader) {
  // The overlap between leaving reader and shut-down depends on timing, so a single round could
  // easily miss it.
  for (int round = 0; round < 100; ++round) {
    // The result 0 lets a end as loaded even when stopped, yet the reader of c must still be
    // refused, since c was not loaded.
    GatedFileSystem fs(0);
    ASSERT_EQ(fs.Init(), 0u);
    ASSERT_TRUE(fs.gated[0]->started.Wait(5000));
    std::atomic<bool> opened{true};
    std::thread reader([&] { opened = OpenThrough(fs, u"c"); });
    ASSERT_TRUE(WaitUntil([&] { return fs.Containers().front() == fs.gated[2]; }));
    fs.Finalize();
    EXPECT_TRUE(fs.Containers().empty());
    reader.join();
    EXPECT_FALSE(opened.load());
  }
}

TEST_F(FileSystemTest, LoadFailureDuringPlayIsReported) {
  BoxCapture boxes;
  GatedFileSystem fs(0x205);
  ASSERT_EQ(fs.Init(), 0u);
  // Opens the gate with no stop request, so the result 0x205 counts as a real failure and is
  // reported, unlike in the shut-down test.
  fs.gated[0]->gate.Set();
  ASSERT_TRUE(fs.WaitForLoader(5000));
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"a の初期化に失敗しました。\nErrorCode 00000205"}));
  EXPECT_EQ(GetFatalError().code, 0x03001205u);
  EXPECT_EQ(fs.gated[1]->State(), kContainerFailed);
  EXPECT_EQ(fs.gated[2]->State(), kContainerFailed);
  EXPECT_EQ(TakeEvents(), std::vector<AppEvent>{AppEvent::kClose});
}

}  // namespace
}  // namespace tovrik::test
