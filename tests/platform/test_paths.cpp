/*
 * Checks how game paths in the Windows style are turned into real files under a root folder, and
 * how files are then opened, listed, read and replaced. Names go through a check of their form, a
 * match that ignores case, and a resolution that follows links only while they stay below the
 * root. The Beneath tests run twice, once for each value given to UseKernelBeneathResolution, and
 * expect the same results both times. That switch and the game folder are process-wide, so the
 * tests that change them set them back.
 */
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
#include "platform/text.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

TEST(Paths, RefusesUnsafeComponents) {
  test::TempDir dir;
  dir.Write("system/setting.csv", "x");
  // Each entry is refused for its form: a step of one or two dots, an empty component, a forward
  // slash or a colon. The file system/setting.csv really exists, so several of these would open if
  // only existence were checked.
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
  // The result takes the spelling found on disk, not the one asked for, because the file system
  // itself may tell cases apart.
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
  // The names . and .. are dropped, but .hidden is a real entry and stays. It comes first because
  // a dot sorts before the letters.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, ".hidden");
  EXPECT_EQ(entries[1].name, "a");
  EXPECT_TRUE(entries[1].isDir);
  EXPECT_EQ(entries[2].name, "b");
  EXPECT_FALSE(entries[2].isDir);
}

// A game folder with links that stay inside and links that lead out, and a
// folder outside it that must never be reached through them.
class Beneath : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Set before anything is opened, so that the whole test runs on the chosen way of resolving.
    UseKernelBeneathResolution(GetParam());
    outside.Write("secret.txt", "outside");
    outside.Write("odir/x.txt", "outside");
    // TempDir paths end in a slash. It is cut off so that the text after the last slash is the
    // folder's own name: /tmp/abc/ gives /tmp/abc and then abc.
    const std::string out = outside.path().substr(0, outside.path().size() - 1);
    const std::string outName = out.substr(out.rfind('/') + 1);
    game.Write("in/real.txt", "inside");
    game.Link("file_out", out + "/secret.txt");
    game.Link("dir_out", out);
    // This link reaches its target only if both temporary folders have the same parent. The one
    // below starts a folder deeper and so needs one more step up.
    game.Link("rel_out", "../" + outName + "/secret.txt");
    game.Link("in/up_out", "../../" + outName);
    game.Link("abs_in", game.path() + "in/real.txt");
    game.Link("dotdot", "..");
    game.Link("loop", "loop");
    game.Link("in/same", "real.txt");
    game.Link("in/up_in", "../in/real.txt");
    game.Link("dir_in", "in");
    // Passes through three links in all: chain leads to dir_in/same, dir_in to in, and same to
    // real.txt.
    game.Link("in/chain", "../dir_in/same");
  }
  void TearDown() override { UseKernelBeneathResolution(true); }

  // Gives the file's whole content, or a marker when the open is refused. The marker differs from
  // both contents, so a failure shows whether the path was refused or led outside.
  std::string Read(std::string_view rel) {
    LooseFile f;
    if (!f.OpenBeneath(game.path(), rel)) return "<refused>";
    std::string s(f.Size(), '\0');
    f.Read(s.data(), uint32_t(s.size()));
    return s;
  }

  test::TempDir game, outside;
};

TEST_P(Beneath, LinksStayInsideTheRoot) {
  // What counts here is where the path leads, not its spelling: in/../in/real.txt never climbs
  // above the root and opens, while in/../../x does and is refused.
  for (const char* rel : {"in/real.txt", "in/same", "in/up_in", "dir_in/real.txt", "in/chain", "dir_in/chain",
                          "in/../in/real.txt"})
    EXPECT_EQ(Read(rel), "inside") << rel;
  // Absolute targets name a place on this machine, not in the game: refused
  // even when it is inside.
  for (const char* rel : {"file_out", "dir_out/secret.txt", "dir_out/odir/x.txt", "rel_out", "in/up_out/secret.txt",
                          "abs_in", "dotdot/" , "loop", "../x", "in/../../x"})
    EXPECT_EQ(Read(rel), "<refused>") << rel;
  EXPECT_EQ(OpenBeneath(game.path(), "dir_out", O_RDONLY | O_DIRECTORY), -1);
  // An empty path stands for the root itself. The caller owns the descriptor and has to close it.
  const int d = OpenBeneath(game.path(), "", O_RDONLY | O_DIRECTORY);
  EXPECT_GE(d, 0);
  close(d);
}

TEST_P(Beneath, MappingListingAndChecks) {
  EXPECT_EQ(MapRelativePath(game.path(), u"IN\\Real.TXT"), "in/real.txt");
  // A link keeps its own name in the result; the path is not rewritten to the link's target.
  EXPECT_EQ(MapRelativePath(game.path(), u"Dir_In\\same"), "dir_in/same");
  EXPECT_EQ(MapPath(game.path(), u"dir_in\\REAL.txt"), game.path() + "dir_in/real.txt");
  for (const char16_t* rel : {u"dir_out\\secret.txt", u"Dir_Out\\secret.txt", u"file_out", u"in\\up_out\\secret.txt"})
    EXPECT_FALSE(MapRelativePath(game.path(), rel).has_value()) << Utf16ToUtf8(rel);
  // Allowing a missing last name does not loosen the rule for the folder it would be created in.
  EXPECT_FALSE(MapRelativePath(game.path(), u"dir_out\\new.dat", false).has_value());
  EXPECT_EQ(MapRelativePath(game.path(), u"dir_in\\new.dat", false), "dir_in/new.dat");

  std::vector<std::string> names;
  for (const DirEntry& e : ListDirectoryBeneath(game.path(), "")) names.push_back(e.name + (e.isDir ? "/" : ""));
  // Left out are the links that lead outside, the loop, the absolute link and dotdot. A link to a
  // folder inside counts as a folder.
  EXPECT_EQ(names, (std::vector<std::string>{"dir_in/", "in/"}));
  names.clear();
  for (const DirEntry& e : ListDirectoryBeneath(game.path(), "dir_in")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"chain", "real.txt", "same", "up_in"}));
  EXPECT_TRUE(ListDirectoryBeneath(game.path(), "dir_out").empty());

  auto in = StatBeneath(game.path(), "in"), viaLink = StatBeneath(game.path(), "dir_in");
  ASSERT_TRUE(in && viaLink);
  EXPECT_TRUE(in->isDir);
  // The same device and inode show that the link was followed to the folder itself.
  EXPECT_EQ(std::make_pair(in->device, in->inode), std::make_pair(viaLink->device, viaLink->inode));
  EXPECT_FALSE(StatBeneath(game.path(), "dir_out").has_value());

  // Names that do not exist yet are accepted, as long as the part that does exist stays inside.
  for (const char16_t* ok : {u"save", u"in", u"dir_in\\new\\deeper", u"IN\\sub"})
    EXPECT_TRUE(StaysBeneath(game.path(), ok)) << Utf16ToUtf8(ok);
  for (const char16_t* refused : {u"dir_out", u"DIR_OUT\\saves", u"in\\up_out", u"loop", u"", u"a\\\\b", u"a:b",
                                  u"..\\x", u"\\abs"})
    EXPECT_FALSE(StaysBeneath(game.path(), refused)) << Utf16ToUtf8(refused);
  // The length is given because the text holds a null character; without it the view would end
  // after the a and be an acceptable name.
  EXPECT_FALSE(StaysBeneath(game.path(), std::u16string_view(u"a\0b", 3)));
}

INSTANTIATE_TEST_SUITE_P(KernelAndComponentWalk, Beneath, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Kernel" : "Walk"; });

// The game folder is read by every thread that opens files; a change must
// never be seen half made.
TEST(Paths, GameFolderIsReadWhole) {
  const std::string old = GameFolder();
  // The two names have the same length and differ in every letter between the slashes, so a
  // mixture of them equals neither.
  const std::string a = "/" + std::string(400, 'a') + "/";
  const std::string b = "/" + std::string(400, 'b') + "/";
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string seen = GameFolder();
      // The old value is allowed because the reader may run before the first change.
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
  // Counted from the end: 10 - 2 = 8. Two bytes are left, so the next read asks for 4 and gets 2.
  EXPECT_EQ(f.Seek(-2, 2), 8u);
  EXPECT_EQ(f.Read(buf, 4), 2u);
  EXPECT_EQ(f.Seek(-100, 1), 0xFFFFFFFFu);  // before the start: refused
  // The refused seek left the position where the last read ended.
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
  // Starts true, so the final check passes only if Open really returned false.
  bool opened = true;
  std::thread reader([&] {
    LooseFile f;
    opened = f.Open(pipe, true);
    returned = true;
  });
  for (int i = 0; i < 5000 && !returned; ++i) SleepMs(1);
  // Copied before the writer below is opened, since that would free a stuck reader and set
  // returned as well.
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
  // The second open is refused even though both come from the same process.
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
  // The temporary is the target's name with an underscore added; it must be gone after a
  // successful write.
  EXPECT_FALSE(PathExists(path + "_"));
  EXPECT_FALSE(WriteFileReplacing(dir.path() + "missing/x.dat", "x", 1));
}

TEST(WriteFileReplacing, GivesTheFileItsMode) {
  test::TempDir dir;
  const std::string path = dir.path() + "save0.dat";
  // A temporary left behind with a wider mode does not pass it on.
  dir.Write("save0.dat_", "left over");
  ASSERT_EQ(::chmod((path + "_").c_str(), 0666), 0);
  ASSERT_TRUE(WriteFileReplacing(path, "x", 1, 0600));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LocalDateTime, IsTheCalendarsOwn) {
  const LocalDateTime d = GetLocalDateTime();
  EXPECT_GE(d.year, 2000);
  EXPECT_TRUE(d.month >= 1 && d.month <= 12);
  EXPECT_TRUE(d.day >= 1 && d.day <= 31);
  // Second 60 is allowed for a leap second.
  EXPECT_TRUE(d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 60);
}

}  // namespace
}  // namespace tovrik
