#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

TEST(Paths, RefusesUnsafeComponents) {
  test::TempDir dir;
  dir.Write("system/setting.csv", "x");
  const char16_t* refused[] = {u"..\\x", u"system\\..\\system\\setting.csv", u".\\system\\setting.csv", u"",
                               u"system\\\\setting.csv", u"system\\", u"\\system\\setting.csv",
                               u"system/setting.csv", u"C:\\x", u"a:b", u"system\\."};
  for (auto r : refused) {
    EXPECT_FALSE(MapPath(dir.path(), r).has_value()) << std::u16string(r).size();
    EXPECT_FALSE(IsSafeRelativePath(r));
  }
}

TEST(Paths, MatchesComponentsIgnoringCase) {
  test::TempDir dir;
  dir.Write("system/setting.csv", "x");
  dir.Write("bg/Sky.PNG", "y");
  auto p = MapPath(dir.path(), u"SYSTEM\\Setting.CSV");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, dir.path() + "system/setting.csv");
  EXPECT_EQ(*MapPath(dir.path(), u"bg\\sky.png"), dir.path() + "bg/Sky.PNG");
  EXPECT_FALSE(MapPath(dir.path(), u"bg\\cloud.png").has_value());
  // For a new file only the folders must exist.
  EXPECT_EQ(*MapPath(dir.path(), u"BG\\New.dat", false), dir.path() + "bg/New.dat");
  EXPECT_FALSE(MapPath(dir.path(), u"nope\\New.dat", false).has_value());
  EXPECT_TRUE(IsSafeRelativePath(u"a\\b\\c.png"));
}

TEST(Paths, ListsSortedWithoutDots) {
  test::TempDir dir;
  dir.Write("b", "1");
  dir.Write("a/x", "1");
  dir.Write(".hidden", "1");
  auto entries = ListDirectory(dir.path());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, ".hidden");
  EXPECT_EQ(entries[1].name, "a");
  EXPECT_TRUE(entries[1].isDir);
  EXPECT_EQ(entries[2].name, "b");
  EXPECT_FALSE(entries[2].isDir);
}

// The game folder is read by every thread that opens files; a change must
// never be seen half made.
TEST(Paths, GameFolderIsReadWhole) {
  const std::string old = GameFolder();
  const std::string a = "/" + std::string(400, 'a') + "/";
  const std::string b = "/" + std::string(400, 'b') + "/";
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string seen = GameFolder();
      if (seen != a && seen != b && seen != old) ++torn;
    }
  });
  for (int i = 0; i < 200000; ++i) SetGameFolder(i % 2 ? a : b);
  stop = true;
  reader.join();
  SetGameFolder(old);
  EXPECT_EQ(torn.load(), 0);
}

TEST(LooseFile, ReadSeekSizeAnd32BitPositions) {
  test::TempDir dir;
  dir.Write("f.bin", "0123456789");
  LooseFile f;
  ASSERT_TRUE(f.Open(dir.path() + "f.bin"));
  EXPECT_EQ(f.Size(), 10u);
  char buf[4];
  EXPECT_EQ(f.Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(f.Seek(-2, 2), 8u);
  EXPECT_EQ(f.Read(buf, 4), 2u);
  EXPECT_EQ(f.Seek(-100, 1), 0xFFFFFFFFu);  // before the start: refused
  EXPECT_EQ(f.Seek(0, 1), 10u);
  EXPECT_FALSE(f.Open(dir.path() + "missing"));
  EXPECT_FALSE(f.Open(dir.path()));  // a folder is not a file
}

// A named pipe where a game file should be is refused at once; opening it
// for reading must not wait for a writer that never comes.
TEST(LooseFile, RefusesAPipeWithoutWaiting) {
  test::TempDir dir;
  const std::string pipe = dir.path() + "data";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> returned{false};
  bool opened = true;
  std::thread reader([&] {
    LooseFile f;
    opened = f.Open(pipe, true);
    returned = true;
  });
  for (int i = 0; i < 5000 && !returned; ++i) SleepMs(1);
  const bool returnedAlone = returned;
  if (!returnedAlone) ::close(::open(pipe.c_str(), O_WRONLY));  // let the stuck open go
  reader.join();
  EXPECT_TRUE(returnedAlone);
  EXPECT_FALSE(opened);
}

TEST(LooseFile, ExclusiveOpen) {
  test::TempDir dir;
  dir.Write("f.bin", "x");
  LooseFile a, b;
  ASSERT_TRUE(a.Open(dir.path() + "f.bin", true));
  EXPECT_FALSE(b.Open(dir.path() + "f.bin", true));
  a.Close();
  EXPECT_TRUE(b.Open(dir.path() + "f.bin", true));
}

TEST(WriteFileReplacing, ReplacesAndLeavesNoTemporary) {
  test::TempDir dir;
  std::string path = dir.path() + "save.dat";
  ASSERT_TRUE(WriteFileReplacing(path, "old", 3));
  ASSERT_TRUE(WriteFileReplacing(path, "newer", 5));
  std::vector<uint8_t> data;
  ASSERT_TRUE(ReadWholeFile(path, data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "newer");
  EXPECT_FALSE(PathExists(path + "_"));
  EXPECT_FALSE(WriteFileReplacing(dir.path() + "missing/x.dat", "x", 1));
}

}  // namespace
}  // namespace tovrik
