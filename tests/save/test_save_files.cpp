// The body cipher and its key, the save folder, and what survives a crash
// or a full disk in the middle of a save.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "fs/md5.h"
#include "platform/paths.h"
#include "save/save_cipher.h"
#include "save_fixture.h"

namespace tovrik {
namespace {

using test::SaveTest;

// Checks how a save body is enciphered, where save files may be created, and that an interrupted
// save leaves a complete file. Halves builds the expected key independently: the MD5 of the
// keyword's first part fills bytes 0 to 15 and that of the second part bytes 16 to 31. The crash
// tests fork a child that saves into the same folder as the parent; the parent waits for it to end
// before it loads slot 0 and compares.
std::array<uint8_t, 32> Halves(std::string_view first, std::string_view second) {
  std::array<uint8_t, 32> k{};
  MD5(first.data(), first.size(), k.data());
  MD5(second.data(), second.size(), k.data() + 16);
  return k;
}

TEST(SaveCipher, KeyHalvesAndTheBlocksEnciphered) {
  SetCipherIVForTesting(test::kSaveTestIV);
  struct {
    // The keyword is split at half its length, rounded down: the 7 characters of "abcdefg" split
    // at 3, into "abc" and "defg".
    std::string_view keyword, first, second;
  } const keys[] = {{"0123456789", "01234", "56789"}, {"abcdefg", "abc", "defg"}, {"x", "", "x"}};
  for (const auto& c : keys) {
    const SaveKey k = MakeSaveKey(c.keyword);
    EXPECT_TRUE(k.enabled);
    EXPECT_EQ(k.bytes, Halves(c.first, c.second)) << c.keyword;
  }
  EXPECT_FALSE(MakeSaveKey("").enabled);
  // Without a keyword in the settings the build's own one keys the saves.
  const CSystemSetting defaults;
  EXPECT_TRUE(MakeSaveKey(defaults.saveKeyword).enabled);

  // 1000 bytes are 62 whole blocks of 16 and 8 bytes over. The last whole block covers 976 to 991,
  // and the tail starts at 992.
  std::vector<uint8_t> plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);
  const SaveKey key = MakeSaveKey("0123456789");
  std::vector<uint8_t> a = plain, b = plain;
  EncryptSaveBody(key, a.data(), a.size());
  EncryptSaveBody(key, b.data(), b.size());
  EXPECT_EQ(a, b) << "each call starts a new chain from the IV";
  EXPECT_NE(std::memcmp(a.data() + 976, plain.data() + 976, 16), 0) << "the last whole block is enciphered";
  EXPECT_TRUE(std::equal(a.begin() + 992, a.end(), plain.begin() + 992)) << "the last 8 bytes stay plain";
  DecryptSaveBody(key, a.data(), a.size());
  EXPECT_EQ(a, plain);

  std::vector<uint8_t> c = plain;
  EncryptSaveBody(MakeSaveKey(""), c.data(), c.size());
  EXPECT_EQ(c, plain) << "an empty keyword leaves the body plain";

  const uint8_t otherIV[16] = {1};
  SetCipherIVForTesting(otherIV);
  std::vector<uint8_t> d = plain;
  EncryptSaveBody(key, d.data(), d.size());
  // Drops the test IV, which is global and would otherwise carry over into later tests.
  SetCipherIVForTesting(nullptr);
  EXPECT_NE(d, b) << "the chain starts from the build's IV";
}

TEST(SaveFolderTest, MakesMissingLevelsPrivatelyAndStaysInTheGameFolder) {
  test::TempDir dir;
  test::ScopedGameFolder game(dir.path());
  SaveFolder f;
  ASSERT_TRUE(f.Ensure(u"data\\save\\"));
  EXPECT_EQ(f.Path(), dir.path() + "data/save/");
  for (const char* level : {"data", "data/save"}) {
    struct stat st{};
    ASSERT_EQ(::stat((dir.path() + level).c_str(), &st), 0) << level;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
  }
  ASSERT_TRUE(f.Write(SlotFileName(0), "abc", 3));
  EXPECT_TRUE(f.Exists("save0.dat"));
  // The name with the trailing underscore must be gone once a write has finished.
  EXPECT_FALSE(PathExists(f.Path() + "save0.dat_"));
  struct stat st{};
  ASSERT_EQ(::stat((f.Path() + "save0.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(SlotFileName(-1), "save-1.dat");

  // An existing folder in another case is the one used.
  dir.MakeDir("Other");
  SaveFolder g;
  ASSERT_TRUE(g.Ensure(u"other\\"));
  EXPECT_EQ(g.Path(), dir.path() + "Other/");

  SaveFolder h;
  // A path that climbs out with ".." is refused before any folder is made. Below, a link that
  // leads out is refused too, and the failed object keeps an empty path.
  EXPECT_FALSE(h.Ensure(u"..\\outside\\"));
  EXPECT_FALSE(PathExists(dir.path() + "../outside"));
  dir.Link("away", "/tmp");
  EXPECT_FALSE(h.Ensure(u"away\\save\\"));
  EXPECT_EQ(h.Path(), "");

  SaveFolder top;
  ASSERT_TRUE(top.Ensure(u""));
  EXPECT_EQ(top.Path(), dir.path());
}

// Saves slot 0 with the local variable "n" counting up from 1 until killed;
// writes one byte to the pipe once the first save is on disk.
[[noreturn]] void SaveForEver(int readyFd) {
  for (int32_t n = 1;; ++n) {
    SetScenarioVariable(u"n", n);
    // The exit codes 3 and 4 tell the parent which step failed. _exit leaves without running the
    // test program's own cleanup in the child.
    if (g_SaveLoad.SaveSlot(0) != 0) _exit(3);
    if (n == 1 && write(readyFd, "r", 1) != 1) _exit(4);
  }
}

TEST_F(SaveTest, AKilledSaveLeavesAFileOfAVersionWritten) {
  std::mt19937 random(22);
  int32_t newestSeen = 0;
  for (int round = 0; round < 25; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      SaveForEver(ready[1]);
    }
    // The parent closes its copy of the write end, so if the child dies before its first save, the
    // read returns 0 instead of blocking.
    close(ready[1]);
    char c;
    // Blocks until the child's first save is on disk, so there is a file to load however soon the
    // kill comes.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // Waits 0 to 19999 microseconds, so that the kills fall at different points of a save.
    usleep(useconds_t(random() % 20000));
    // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up the file it is
    // writing.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << WEXITSTATUS(status);

    // The child counts from 1, so a load that restored nothing would leave this 0 and fail the
    // check below.
    SetScenarioVariable(u"n", 0);
    ASSERT_EQ(g_SaveLoad.LoadSlot(0), 0) << "round " << round;
    const int32_t n = GetScenarioVariable(u"n");
    EXPECT_GE(n, 1) << "round " << round;
    newestSeen = std::max(newestSeen, n);
  }
  EXPECT_GT(newestSeen, 1) << "the kills never fell after a second save";
}

TEST_F(SaveTest, AWriteCutShortKeepsTheOldFile) {
  SetScenarioVariable(u"n", 1);
  ASSERT_EQ(g_SaveLoad.SaveSlot(0), 0);
  const std::vector<uint8_t> old = ReadSave("save0.dat");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A disk that fills up: writes past the limit fail with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is half the old file's size and the new save is longer than the old one, so the
    // write has to fail partway. It is set in the child, so the parent can still write files.
    const rlimit limit{old.size() / 2, old.size() / 2};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(9);
    SetScenarioVariable(u"n", 2);
    SetScenarioVariable(u"padding so the new save is longer", 7);
    // The save's result travels to the parent as the exit status, and 9 above marks a limit that
    // could not be set.
    _exit(g_SaveLoad.SaveSlot(0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), saveload::kWriteFailed);
  EXPECT_EQ(ReadSave("save0.dat"), old);
  EXPECT_FALSE(PathExists(g_SaveLoad.Folder().Path() + "save0.dat_"));
  // The value 5 was never saved: reading 1 afterwards proves that the old file was loaded, while 5
  // would mean nothing was restored and 2 that the new save got through.
  SetScenarioVariable(u"n", 5);
  ASSERT_EQ(g_SaveLoad.LoadSlot(0), 0);
  EXPECT_EQ(GetScenarioVariable(u"n"), 1);
}

}  // namespace
}  // namespace tovrik
