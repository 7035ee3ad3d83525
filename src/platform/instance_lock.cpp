/*
 * Lets one process hold a named instance through an exclusive flock, while a later start asks it
 * to come forward through a Unix socket beside the lock file. Acquire comes first and decides the
 * role. The holder calls StartListening, whose thread runs the callback for each valid request; a
 * process told kOther calls SendRaise. Both reach their files through the directory descriptor
 * Acquire leaves open, and Release undoes everything.
 */
#include "platform/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tovrik {
namespace {

constexpr char kRaiseByte = 'R';
// A connection that sends nothing is dropped after this long.
constexpr int kRequestTimeoutMs = 500;

// Keeps the lock and socket names inside the opened directory. An embedded NUL would cut the name
// short at c_str().
bool IsPlainFileName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\0') == std::string::npos;
}

// The socket is named through the opened directory, so the address is short
// whatever the directory's path, and it cannot be redirected elsewhere.
bool SocketAddress(int dirFd, const std::string& name, sockaddr_un& addr, socklen_t& len) {
  std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
  // The >= leaves room for the terminating NUL. Descriptor 5 and "a.sock" give
  // "/proc/self/fd/5/a.sock", 22 characters, so 23 bytes are copied.
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// Relative paths are ignored, since they would make the instance depend on the working directory.
// With no usable XDG_RUNTIME_DIR, a HOME of /home/u gives /home/u/.tovrik; the password entry is
// asked last.
std::optional<std::string> DefaultInstanceDirectory() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && run[0] == '/') return std::string(run) + "/tovrik";
  const char* home = std::getenv("HOME");
  std::string h = home && home[0] == '/' ? home : "";
  if (h.empty()) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      h = found->pw_dir;
  }
  if (h.empty()) return std::nullopt;
  return h + "/.tovrik";
}

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(const std::string& dir, const std::string& name) {
  Release();
  error_.clear();
  if (!IsPlainFileName(name)) {
    error_ = "the instance name is not a plain file name";
    return Result::kUnavailable;
  }
  // Makes only the last path component; the parent must exist.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error_ = "cannot make " + dir + ": " + std::strerror(errno);
    return Result::kUnavailable;
  }
  dirFd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (dirFd_ < 0 || fstat(dirFd_, &st) != 0) {
    error_ = "cannot open " + dir + ": " + std::strerror(errno);
    CloseFd(dirFd_);
    return Result::kUnavailable;
  }
  // An existing directory keeps its old mode, so it is checked here, on the descriptor used from
  // now on. Mode 0750 leaves 050 under the mask and is refused; 0700 passes.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    error_ = dir + " is not a private directory of this user";
    CloseFd(dirFd_);
    return Result::kUnavailable;
  }
  dir_ = dir;
  socketName_ = name + ".sock";
  const std::string lockName = name + ".lock";
  lockFd_ = openat(dirFd_, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd_ < 0 || fstat(lockFd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = "cannot open the lock file " + lockName + " in " + dir;
    Release();
    return Result::kUnavailable;
  }
  // The lock lives as long as the open descriptor, so the kernel drops it even after a crash. The
  // file itself stays behind and means nothing by its presence.
  if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return Result::kFirst;
  // Saved first, because close may change errno.
  int e = errno;
  CloseFd(lockFd_);
  // dirFd_ and socketName_ stay set, as SendRaise needs them.
  if (e == EWOULDBLOCK) return Result::kOther;
  error_ = std::string("cannot lock: ") + std::strerror(e);
  Release();
  return Result::kUnavailable;
}

// False also when the holder has the lock but is not listening yet.
bool InstanceLock::SendRaise() const {
  if (dirFd_ < 0) return false;
  sockaddr_un addr;
  socklen_t len;
  if (!SocketAddress(dirFd_, socketName_, addr, len)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            send(fd, &kRaiseByte, 1, MSG_NOSIGNAL) == 1;
  close(fd);
  return ok;
}

bool InstanceLock::StartListening(std::function<void()> onRaise) {
  // Only the lock holder may go on, since the unlink below would otherwise remove a running
  // instance's socket.
  if (lockFd_ < 0 || listenFd_ >= 0) return false;
  sockaddr_un addr;
  socklen_t len;
  if (!SocketAddress(dirFd_, socketName_, addr, len)) {
    error_ = "the socket address is too long";
    return false;
  }
  // A socket left by an instance that crashed; the lock says none runs.
  unlinkat(dirFd_, socketName_.c_str(), 0);
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listenFd_ < 0 || stopFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listenFd_, 8) != 0) {
    error_ = std::string("cannot listen for a second start: ") + std::strerror(errno);
    CloseFd(listenFd_);
    CloseFd(stopFd_);
    return false;
  }
  // Set before the thread starts, because Listen reads it without a lock.
  onRaise_ = std::move(onRaise);
  if (!listener_.Start([this] { return Listen(); })) {
    error_ = "cannot start the listener";
    CloseFd(listenFd_);
    CloseFd(stopFd_);
    unlinkat(dirFd_, socketName_.c_str(), 0);
    return false;
  }
  return true;
}

uint32_t InstanceLock::Listen() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // The event counter is never read back, so once written it stays readable and ends whichever
    // poll sees it.
    if (fds[1].revents) return 0;
    if (!(fds[0].revents & POLLIN)) continue;
    int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) continue;
    pollfd cp[2] = {{c, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    char b = 0;
    // Clients are served one at a time; waiting on stopFd_ too keeps a silent one from delaying
    // shutdown.
    bool raise =
        poll(cp, 2, kRequestTimeoutMs) > 0 && !cp[1].revents && read(c, &b, 1) == 1 && b == kRaiseByte;
    close(c);
    if (cp[1].revents) return 0;
    // Runs on the listener thread, so the callback must not call Release, which joins that thread.
    if (raise && onRaise_) onRaise_();
  }
}

// The thread is joined before the descriptors it polls are closed, and the socket is unlinked
// while the lock is still held, so a successor's new socket cannot be removed.
void InstanceLock::Release() {
  if (listener_.Started()) {
    uint64_t one = 1;
    if (write(stopFd_, &one, sizeof(one)) < 0) {
      // The counter cannot overflow with one write; nothing to do.
    }
    listener_.Join();
  }
  if (listenFd_ >= 0) {
    CloseFd(listenFd_);
    unlinkat(dirFd_, socketName_.c_str(), 0);
  }
  CloseFd(stopFd_);
  CloseFd(lockFd_);
  CloseFd(dirFd_);
  onRaise_ = nullptr;
}

}  // namespace tovrik
