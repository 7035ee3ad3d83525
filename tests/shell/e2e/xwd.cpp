/*
 * Turns a window into RGB pixels by running the xwd tool as a child process and decoding the dump
 * it writes to a pipe. CaptureWindow gathers the tool's whole output and hands it to ParseXwd,
 * which checks the header and the sizes before it reads a pixel. A missing tool, a failed run and
 * a dump that does not pass the checks end alike in nullopt, so a caller can't tell them apart.
 */
#include "shell/e2e/xwd.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace tovrik::test {

namespace {

// The caller keeps at + 3 inside b. The uint8_t casts stop a byte of 0x80 or more from being
// sign-extended into the higher bits.
uint32_t Be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

// The number of zero bits below the mask: 0x00FF0000 gives 16. A zero mask gives 0, as the loop
// stops at once.
int Shift(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

size_t Screenshot::CountOtherThan(uint32_t colour, int tol) const {
  size_t n = 0;
  for (uint32_t p : rgb) n += !NearColour(p, colour, tol);
  return n;
}

std::optional<Screenshot> ParseXwd(const std::string& b) {
  constexpr size_t kHeader = 100;  // 25 big-endian words
  if (b.size() < kHeader) return std::nullopt;
  auto word = [&](int i) { return Be32(b, size_t(i) * 4); };
  const uint32_t headerSize = word(0), version = word(1), format = word(2), width = word(4), height = word(5),
                 byteOrder = word(7), bitsPerPixel = word(11), bytesPerLine = word(12), redMask = word(14),
                 greenMask = word(15), blueMask = word(16), colours = word(19);
  constexpr uint32_t kZPixmap = 2;
  if (version != 7 || format != kZPixmap || (bitsPerPixel != 32 && bitsPerPixel != 24)) return std::nullopt;
  if (headerSize < kHeader || width == 0 || height == 0 || width > 16384 || height > 16384)
    return std::nullopt;
  const uint64_t bytesPer = bitsPerPixel / 8;
  if (uint64_t(bytesPerLine) < uint64_t(width) * bytesPer) return std::nullopt;
  const uint64_t start = uint64_t(headerSize) + uint64_t(colours) * 12;
  // Every pixel read below relies on this check. The sums are made in 64 bits, so large header
  // values can't wrap round and pass it.
  if (start + uint64_t(bytesPerLine) * height > b.size()) return std::nullopt;

  Screenshot s;
  s.width = int(width);
  s.height = int(height);
  s.rgb.resize(size_t(width) * height);
  const int rs = Shift(redMask), gs = Shift(greenMask), bs = Shift(blueMask);
  for (uint32_t y = 0; y < height; ++y) {
    const size_t row = size_t(start) + size_t(y) * bytesPerLine;
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = row + size_t(x) * bytesPer;
      uint32_t px = 0;
      for (uint64_t k = 0; k < bytesPer; ++k) {
        const uint32_t v = uint8_t(b[at + k]);
        px |= byteOrder == 0 ? v << (8 * k) : v << (8 * (bytesPer - 1 - k));
      }
      const uint32_t r = (px & redMask) >> rs, g = (px & greenMask) >> gs, bl = (px & blueMask) >> bs;
      s.rgb[size_t(y) * width + x] = (r & 0xFF) << 16 | (g & 0xFF) << 8 | (bl & 0xFF);
    }
  }
  return s;
}

std::optional<Screenshot> CaptureWindow(const std::string& display, unsigned long window) {
  const std::string tool = "/usr/bin/xwd";
  if (access(tool.c_str(), X_OK) != 0) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const std::string id = std::to_string(window);
  pid_t p = fork();
  if (p == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(fds[1], 1);
    dup2(devnull, 2);
    execl(tool.c_str(), "xwd", "-silent", "-display", display.c_str(), "-id", id.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent still held the write end, the read loop would never see the end of the
  // output.
  close(fds[1]);
  if (p < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  close(fds[0]);
  int st;
  // The wait comes after the pipe is drained: a child blocked on a full pipe would not exit.
  if (waitpid(p, &st, 0) != p || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::nullopt;
  return ParseXwd(out);
}

}  // namespace tovrik::test
