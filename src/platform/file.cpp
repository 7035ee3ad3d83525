#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/paths.h"

namespace tovrik {

LooseFile& LooseFile::operator=(LooseFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

// Non-blocking, so a named pipe or a device in the game folder cannot stall
// the open; only regular files are kept, and for them the flag changes
// nothing.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

bool LooseFile::Open(const std::string& path, bool exclusive) {
  Close();
  return Adopt(::open(path.c_str(), kReadFlags), exclusive);
}

bool LooseFile::OpenBeneath(const std::string& root, std::string_view relative, bool exclusive) {
  Close();
  return Adopt(tovrik::OpenBeneath(root, relative, kReadFlags), exclusive);
}

bool LooseFile::Adopt(int fd, bool exclusive) {
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Only a lock held through another open refuses the file. Where the file
  // system cannot lock (NFS refuses exclusive locks on files open for
  // reading), the file is read without one rather than not at all.
  if (exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void LooseFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

uint32_t LooseFile::Read(void* buffer, uint32_t count) {
  if (fd_ < 0 || count == 0) return 0;
  uint32_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t r = ::read(fd_, p + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) break;
    done += uint32_t(r);
  }
  return done;
}

uint32_t LooseFile::Seek(int32_t offset, int origin) {
  if (fd_ < 0) return 0xFFFFFFFF;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, off_t(offset), whence);
  if (r < 0) return 0xFFFFFFFF;
  return uint32_t(r);
}

uint32_t LooseFile::Size() const {
  if (fd_ < 0) return 0;
  struct stat st;
  if (fstat(fd_, &st) != 0) return 0;
  return uint32_t(uint64_t(st.st_size));
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  LooseFile f;
  if (!f.Open(path)) return false;
  out.resize(f.Size());
  if (f.Read(out.data(), uint32_t(out.size())) != out.size()) {
    out.clear();
    return false;
  }
  return true;
}

bool WriteFileReplacing(const std::string& path, const void* data, size_t size, unsigned mode) {
  std::string tmp = path + "_";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode_t(mode));
  if (fd < 0) return false;
  // A temporary left by an earlier run keeps its own mode through O_CREAT.
  if (::fchmod(fd, mode_t(mode)) != 0) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    ssize_t w = ::write(fd, p + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += size_t(w);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace tovrik
