/*
 * Tests how a program finds out that it is already running and asks the running copy to come
 * forward. Acquire decides who is first within a directory and name, StartListening lets that
 * holder receive requests, and SendRaise delivers one from a later instance. All instances here
 * live in one process, so the lock must conflict between objects and not just between processes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/instance_lock.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

// Polls every 10 ms for up to about 5 seconds and returns as soon as the count is reached. The
// counter is atomic because the callback may run on another thread.
bool WaitFor(const std::atomic<int>& v, int want) {
  for (int i = 0; i < 500 && v.load() < want; ++i) usleep(10000);
  return v.load() >= want;
}

TEST(InstanceLock, SecondHolderIsToldAndItsRaiseReachesTheFirst) {
  test::TempDir tmp;
  const std::string dir = tmp.path() + "run";
  InstanceLock first;
  ASSERT_EQ(first.Acquire(dir, "Tovrik_Win"), InstanceLock::Result::kFirst) << first.Error();
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Acquire created the directory itself, and only its owner may enter. The mask drops the file
  // type bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::atomic<int> raises{0};
  ASSERT_TRUE(first.StartListening([&] { ++raises; })) << first.Error();

  InstanceLock second;
  ASSERT_EQ(second.Acquire(dir, "Tovrik_Win"), InstanceLock::Result::kOther);
  EXPECT_TRUE(second.SendRaise());
  // Waiting before the next request shows that each one arrives separately.
  EXPECT_TRUE(WaitFor(raises, 1));
  EXPECT_TRUE(second.SendRaise());
  EXPECT_TRUE(WaitFor(raises, 2));

  // Another name is another instance.
  InstanceLock other;
  EXPECT_EQ(other.Acquire(dir, "Another"), InstanceLock::Result::kFirst);

  // Once the first gives up, the next start is the first again; nobody
  // listens any more.
  first.Release();
  EXPECT_FALSE(second.SendRaise());
  InstanceLock third;
  EXPECT_EQ(third.Acquire(dir, "Tovrik_Win"), InstanceLock::Result::kFirst);
  // The failed request after Release must not have reached the callback.
  EXPECT_EQ(raises.load(), 2);
}

TEST(InstanceLock, AStaleSocketIsReplaced) {
  test::TempDir tmp;
  const std::string dir = tmp.path() + "run";
  // Made here with mode 0700, because Acquire refuses a directory open to others.
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  tmp.Write("run/Tovrik_Win.sock", std::string("left by a crash"));
  InstanceLock first;
  // A leftover file at the socket path doesn't count as a running instance. Binding a socket to an
  // existing path fails, so it has to be gone before listening can start.
  ASSERT_EQ(first.Acquire(dir, "Tovrik_Win"), InstanceLock::Result::kFirst);
  std::atomic<int> raises{0};
  ASSERT_TRUE(first.StartListening([&] { ++raises; })) << first.Error();
  InstanceLock second;
  ASSERT_EQ(second.Acquire(dir, "Tovrik_Win"), InstanceLock::Result::kOther);
  EXPECT_TRUE(second.SendRaise());
  EXPECT_TRUE(WaitFor(raises, 1));
}

TEST(InstanceLock, OnlyAPrivateDirectoryAndNoLinksAreUsed) {
  test::TempDir tmp;
  {
    const std::string wide = tmp.path() + "wide";
    ASSERT_EQ(mkdir(wide.c_str(), 0755), 0);
    InstanceLock l;
    EXPECT_EQ(l.Acquire(wide, "Tovrik_Win"), InstanceLock::Result::kUnavailable);
  }
  {
    const std::string real = tmp.path() + "real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    const std::string link = tmp.path() + "link";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    InstanceLock l;
    // The target is private, yet the path is refused for being a link.
    EXPECT_EQ(l.Acquire(link, "Tovrik_Win"), InstanceLock::Result::kUnavailable);
  }
  {
    const std::string dir = tmp.path() + "planted";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    tmp.Write("victim", std::string("keep"));
    // A link in place of the lock file would lead to a file elsewhere.
    ASSERT_EQ(symlink((tmp.path() + "victim").c_str(), (dir + "/Tovrik_Win.lock").c_str()), 0);
    InstanceLock l;
    EXPECT_EQ(l.Acquire(dir, "Tovrik_Win"), InstanceLock::Result::kUnavailable);
  }
  // The name becomes part of file names such as Tovrik_Win.lock, so it must be one plain path
  // component.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    InstanceLock l;
    EXPECT_EQ(l.Acquire(tmp.path() + "names", bad), InstanceLock::Result::kUnavailable) << bad;
  }
}

TEST(InstanceLock, DirectoryFromTheEnvironment) {
  const char* oldRun = std::getenv("XDG_RUNTIME_DIR");
  const char* oldHome = std::getenv("HOME");
  // Copied at once, since setenv and unsetenv may invalidate the pointers from getenv.
  std::string keepRun = oldRun ? oldRun : "", keepHome = oldHome ? oldHome : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(DefaultInstanceDirectory(), "/run/user/1000/tovrik");
  unsetenv("XDG_RUNTIME_DIR");
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(DefaultInstanceDirectory(), "/home/player/.tovrik");
  // XDG_RUNTIME_DIR is already unset here, so only an old value needs restoring. HOME was set
  // above and has to be removed if it didn't exist.
  if (oldRun) setenv("XDG_RUNTIME_DIR", keepRun.c_str(), 1);
  if (oldHome)
    setenv("HOME", keepHome.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace tovrik
