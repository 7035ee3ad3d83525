#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/text.h"

namespace tovrik {
namespace {

std::mutex g_folderMutex;
std::string g_gameFolder;
std::atomic<bool> g_kernelBeneath{true};

// Symbolic links followed in one resolution, as the kernel allows.
constexpr int kMaxLinks = 40;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

bool SafeComponent(std::u16string_view c) {
  if (c.empty() || c == u"." || c == u"..") return false;
  for (char16_t ch : c)
    if (ch == u'/' || ch == u':' || ch == 0) return false;
  return true;
}

std::vector<std::u16string_view> Split(std::u16string_view rel) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == u'\\') {
      parts.push_back(rel.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

Fd OpenRoot(const std::string& root) {
  return Fd(::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Pushes the components of a '/'-joined path, the first one last, leaving
// out empty ones and ".".
void PushComponents(std::vector<std::string>& todo, std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string_view c = path.substr(start, i - start);
      if (!c.empty() && c != ".") parts.emplace_back(c);
      start = i + 1;
    }
  }
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

// Where the kernel cannot: one component at a time from root, each
// directory opened without following links, each link's target walked in
// its place. ".." never climbs above root, and an absolute target leaves it.
int ResolveBeneath(int rootFd, std::string_view relative, int flags) {
  std::vector<std::string> todo;
  PushComponents(todo, relative);
  std::vector<Fd> dirs;  // the directories walked into below root
  auto cur = [&] { return dirs.empty() ? rootFd : dirs.back().get(); };
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == "..") {
      if (dirs.empty()) {
        errno = EXDEV;
        return -1;
      }
      dirs.pop_back();
      continue;
    }
    struct stat st;
    if (fstatat(cur(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        errno = ELOOP;
        return -1;
      }
      char target[4096];
      const ssize_t n = readlinkat(cur(), name.c_str(), target, sizeof target);
      if (n <= 0 || size_t(n) == sizeof target) {
        if (n >= 0) errno = ENAMETOOLONG;
        return -1;
      }
      if (target[0] == '/') {
        errno = EXDEV;
        return -1;
      }
      PushComponents(todo, std::string_view(target, size_t(n)));
      continue;
    }
    if (todo.empty()) return ::openat(cur(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    Fd d(::openat(cur(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d.ok()) return -1;
    dirs.push_back(std::move(d));
  }
  // The path ended on a directory (root itself, "..", or a link to one).
  return ::openat(cur(), ".", flags | O_CLOEXEC);
}

int OpenBeneathFd(int rootFd, std::string_view relative, int flags) {
  if (g_kernelBeneath.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = uint64_t(unsigned(flags | O_CLOEXEC));
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string path = relative.empty() ? std::string(".") : std::string(relative);
    for (int attempt = 0; attempt < 8; ++attempt) {
      const long fd = syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return int(fd);
      // A rename during the walk makes the kernel ask for a retry.
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno == ENOSYS) g_kernelBeneath.store(false, std::memory_order_relaxed);
      // Unknown to the kernel, or filtered out (containers): resolve here.
      if (errno == ENOSYS || errno == EPERM || errno == E2BIG) break;
      return -1;
    }
  }
  return ResolveBeneath(rootFd, relative, flags);
}

DirEntry EntryOf(std::string name, const struct stat& st) {
  DirEntry e;
  e.name = std::move(name);
  e.isDir = S_ISDIR(st.st_mode);
  e.device = uint64_t(st.st_dev);
  e.inode = uint64_t(st.st_ino);
  return e;
}

// The entry of the directory dirFd matching name exactly, else ignoring
// ASCII case (the smallest such name, so the choice is stable).
std::optional<std::string> MatchEntry(int dirFd, const std::string& name) {
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  Fd copy(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy.ok()) return std::nullopt;
  DIR* d = fdopendir(copy.get());
  if (!d) return std::nullopt;
  copy.release();
  std::optional<std::string> found;
  while (dirent* e = readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (AsciiEqualNoCase(n, name) && (!found || n < *found)) found = std::string(n);
  }
  closedir(d);
  return found;
}

// Maps parts under root, each matched ignoring case. Returns the names on
// disk of the leading components that exist and resolve beneath root, and
// in matched how many they are (the walk stops at the first that does not).
std::string MapExisting(int rootFd, const std::vector<std::u16string_view>& parts, size_t& matched) {
  std::string rel;
  matched = 0;
  for (; matched < parts.size(); ++matched) {
    Fd dir(OpenBeneathFd(rootFd, rel, O_PATH | O_DIRECTORY));
    if (!dir.ok()) break;
    auto match = MatchEntry(dir.get(), Utf16ToUtf8(parts[matched]));
    if (!match) break;
    rel = Join(rel, *match);
  }
  return rel;
}

}  // namespace

std::string GameFolder() {
  std::lock_guard<std::mutex> l(g_folderMutex);
  if (g_gameFolder.empty()) {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) g_gameFolder = buf;
    else g_gameFolder = ".";
    if (g_gameFolder.back() != '/') g_gameFolder.push_back('/');
  }
  return g_gameFolder;
}

void SetGameFolder(const std::string& path) {
  std::lock_guard<std::mutex> l(g_folderMutex);
  g_gameFolder = path;
  if (g_gameFolder.empty() || g_gameFolder.back() != '/') g_gameFolder.push_back('/');
}

bool IsSafeRelativePath(std::u16string_view relative) {
  for (auto c : Split(relative))
    if (!SafeComponent(c)) return false;
  return true;
}

std::optional<std::string> MapRelativePath(const std::string& root, std::u16string_view relative,
                                           bool mustExist) {
  auto parts = Split(relative);
  for (auto c : parts)
    if (!SafeComponent(c)) return std::nullopt;
  Fd rootFd = OpenRoot(root);
  if (!rootFd.ok()) return std::nullopt;
  // Most names are written as they are on disk: one open settles them.
  std::string exact;
  for (auto c : parts) exact = Join(exact, Utf16ToUtf8(c));
  if (Fd(OpenBeneathFd(rootFd.get(), exact, O_PATH)).ok()) return exact;
  size_t matched;
  std::string rel = MapExisting(rootFd.get(), parts, matched);
  if (matched == parts.size()) {
    if (!Fd(OpenBeneathFd(rootFd.get(), rel, O_PATH)).ok()) return std::nullopt;
    return rel;
  }
  // Only a new last component, in a folder that exists beneath root.
  if (mustExist || matched + 1 != parts.size()) return std::nullopt;
  if (!Fd(OpenBeneathFd(rootFd.get(), rel, O_PATH | O_DIRECTORY)).ok()) return std::nullopt;
  return Join(rel, Utf16ToUtf8(parts.back()));
}

std::optional<std::string> MapPath(const std::string& root, std::u16string_view relative, bool mustExist) {
  auto rel = MapRelativePath(root, relative, mustExist);
  if (!rel) return std::nullopt;
  std::string path = root;
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path + *rel;
}

bool StaysBeneath(const std::string& root, std::u16string_view relative) {
  auto parts = Split(relative);
  for (auto c : parts)
    if (!SafeComponent(c)) return false;
  Fd rootFd = OpenRoot(root);
  if (!rootFd.ok()) return false;
  size_t matched;
  const std::string rel = MapExisting(rootFd.get(), parts, matched);
  if (matched == parts.size()) return Fd(OpenBeneathFd(rootFd.get(), rel, O_PATH)).ok();
  // The walk stopped at a name not there yet (it and the rest can be made),
  // or at a folder that does not open beneath root.
  return Fd(OpenBeneathFd(rootFd.get(), rel, O_PATH | O_DIRECTORY)).ok();
}

int OpenBeneath(const std::string& root, std::string_view relative, int flags) {
  Fd rootFd = OpenRoot(root);
  if (!rootFd.ok()) return -1;
  return OpenBeneathFd(rootFd.get(), relative, flags);
}

void UseKernelBeneathResolution(bool use) { g_kernelBeneath.store(use); }

std::vector<DirEntry> ListDirectory(const std::string& path) {
  std::vector<DirEntry> out;
  DIR* d = opendir(path.c_str());
  if (!d) return out;
  std::string base = path;
  if (!base.empty() && base.back() != '/') base.push_back('/');
  while (dirent* e = readdir(d)) {
    std::string n(e->d_name);
    if (n == "." || n == "..") continue;
    DirEntry entry;
    entry.name = n;
    struct stat st;
    if (stat((base + n).c_str(), &st) == 0) entry.isDir = S_ISDIR(st.st_mode);
    else continue;
    out.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::vector<DirEntry> ListDirectoryBeneath(const std::string& root, std::string_view relative) {
  std::vector<DirEntry> out;
  Fd rootFd = OpenRoot(root);
  if (!rootFd.ok()) return out;
  Fd dirFd(OpenBeneathFd(rootFd.get(), relative, O_RDONLY | O_DIRECTORY));
  if (!dirFd.ok()) return out;
  DIR* d = fdopendir(dirFd.get());
  if (!d) return out;
  dirFd.release();
  while (dirent* e = readdir(d)) {
    std::string n(e->d_name);
    if (n == "." || n == "..") continue;
    struct stat st;
    if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // Listed as what it leads to, when that is beneath root.
      Fd target(OpenBeneathFd(rootFd.get(), Join(std::string(relative), n), O_PATH));
      if (!target.ok() || fstat(target.get(), &st) != 0) continue;
    }
    out.push_back(EntryOf(std::move(n), st));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::optional<DirEntry> StatBeneath(const std::string& root, std::string_view relative) {
  Fd fd(OpenBeneath(root, relative, O_PATH));
  struct stat st;
  if (!fd.ok() || fstat(fd.get(), &st) != 0) return std::nullopt;
  const size_t slash = relative.rfind('/');
  return EntryOf(std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1)), st);
}

bool PathIsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool MakeDirectory(const std::string& path, bool privateMode) {
  if (mkdir(path.c_str(), privateMode ? 0700 : 0755) == 0) return true;
  return errno == EEXIST && PathIsDirectory(path);
}

}  // namespace tovrik
