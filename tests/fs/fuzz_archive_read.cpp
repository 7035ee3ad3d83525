// Archive data: a base file and part files built from the input (files that
// replace each other across parts, each part plain or enciphered), maybe
// damaged, then loaded and read with seeks and reads of any size across
// blocks and through the cache. Undamaged archives enciphered alike must
// read exactly what was written; nothing may read past what it asked for.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fs/archive.h"
#include "fs/file_read.h"
#include "fs/file_system.h"
#include "fs/secrets.h"
#include "support/archive_writer.h"
#include "support/temp_dir.h"

using namespace tovrik;

namespace {

// A trap stops the process in every build type, so the fuzzer keeps the input that led to it.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Takes the input from the front. Once it is used up each further byte is 0, so even an empty
// input describes a complete set of archives.
class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool More() const { return i_ < n_; }
  uint8_t Byte() { return i_ < n_ ? d_[i_++] : 0; }
  uint32_t U16() { return Byte() | uint32_t(Byte()) << 8; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t i_ = 0;
};

// A handful of names makes parts replace each other's files often; the nested one covers a path
// inside a folder.
constexpr const char16_t* kNames[] = {u"a", u"b", u"c", u"d\\e.png", u"f", u"g"};

// The bytes depend on the part as well as the name, so reading a replaced version of a file shows
// up as a mismatch.
std::vector<uint8_t> Content(int name, int part, size_t size) {
  std::vector<uint8_t> v(size);
  uint32_t s = uint32_t(name * 131 + part * 7 + 1);
  for (auto& b : v) {
    s = s * 1103515245u + 12345u;
    b = uint8_t(s >> 16);
  }
  return v;
}

// The scope is built from the directory's path, so dir must be declared first.
struct Folder {
  test::TempDir dir;
  test::ScopedGameFolder scope{dir.path()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made on the first input and kept for the whole process; later inputs reuse the folder and the
  // keys.
  static Folder* folder = [] {
    InitArchiveKeys(test::kTestArchivePassPhrase);
    return new Folder;
  }();
  Input in(data, size);
  // Bits 0 and 1 count the parts, bits 2 to 5 encipher archives 0 to 3, bit 6 allows damage, bit 7
  // adds an extra region. 0x06 gives two parts under an enciphered base, both plain.
  const uint8_t flags = in.Byte();
  const int parts = flags & 3;                  // part files besides the base
  const bool damage = (flags & 0x40) != 0;

  // Archive 0 is the base file, k + 1 part file slot k (slots may skip).
  std::map<std::u16string, std::vector<uint8_t>> model;
  std::vector<std::string> written;
  bool encAlike = true;
  bool firstEnc = false;
  for (int k = 0; k <= parts; ++k) {
    test::ArchiveFiles files;
    const int count = 1 + in.Byte() % 4;
    for (int f = 0; f < count; ++f) {
      const int name = in.Byte() % int(std::size(kNames));
      files[kNames[name]] = Content(name, k, in.U16() % 20000);
    }
    test::ArchiveOptions o;
    o.encrypted = (flags >> (2 + k)) & 1;
    // 0 to 48 bytes in steps of 16, because an enciphered extra region of another length makes the
    // reader refuse the archive.
    if (flags & 0x80) o.extra = Content(9, k, 16 * (in.Byte() % 4));
    if (k == 0) firstEnc = o.encrypted;
    encAlike = encAlike && o.encrypted == firstEnc;
    std::vector<uint8_t> bytes = test::BuildArchive(files, o);
    if (damage && in.Byte() % (parts + 1) == k && !bytes.empty()) {
      // Tripling the 16-bit number reaches past offset 65535 in large archives.
      const uint32_t at = in.U16() * 3 % uint32_t(bytes.size());
      // Either cut there or change one byte; the mask is 1 to 255, never 0, so the byte really
      // differs.
      if (in.Byte() & 1) bytes.resize(at);
      else bytes[at] ^= uint8_t(1 + in.Byte() % 255);
    }
    // Slots 0, 3 and 6 for k = 1, 2 and 3, which leaves gaps in the numbering.
    const std::string name = k == 0 ? "data" : "data." + std::to_string((k - 1) * 3 % 10);
    folder->dir.Write(name, bytes);
    written.push_back(name);
    // Archives are added in slot order, so the model ends with the latest version of each name, as
    // the loaded table must.
    for (auto& [n, v] : files) model[n] = v;
  }

  {
    CFileSystem fs;
    CConFile archive(&fs, "data", 1);
    Check(archive.Load() == 0);
    const bool exact = !damage && encAlike;
    if (exact) Check(archive.State() == kContainerLoaded && archive.Entries().size() == model.size());

    CFileRead r;
    const std::vector<uint8_t>* content = nullptr;
    uint32_t pos = 0;
    std::vector<uint8_t> buf;
    for (int op = 0; op < 64 && in.More(); ++op) {
      const uint8_t x = in.Byte();
      switch (x % 4) {
        case 0: {
          const std::u16string name = kNames[in.Byte() % std::size(kNames)];
          r.Close();
          content = nullptr;
          if (archive.Open(r, MakeNameKey(name))) {
            // The archive is opened directly instead of through r.Open, so the reader is given its
            // container here.
            r.container = &archive;
            auto it = model.find(name);
            if (exact) Check(it != model.end());
            if (it != model.end()) content = &it->second;
            pos = 0;
          } else if (exact) {
            Check(model.find(name) == model.end());
          }
          break;
        }
        case 1:
        case 3: {
          if (!r.container) break;
          const uint32_t want = x % 4 == 1 ? in.U16() % 9000 : in.Byte() % 64;
          // One guard byte behind the requested length shows a write past the end.
          buf.assign(want + 1, 0xA5);
          const uint32_t got = r.Read(buf.data(), want);
          Check(got <= want && buf[want] == 0xA5);
          const uint32_t fileSize = r.GetSize();
          Check(pos + uint64_t(got) <= fileSize);
          if (exact && content) {
            Check(fileSize == content->size());
            Check(got == std::min<uint64_t>(want, fileSize - pos));
            Check(std::equal(buf.begin(), buf.begin() + got, content->begin() + pos));
          }
          pos += got;
          break;
        }
        default: {
          if (!r.container) break;
          const int origin = in.Byte() % 3;
          // Reaches about 229000 bytes either way, far beyond both ends of files under 20000
          // bytes.
          const int32_t offset = int32_t(int16_t(in.U16())) * 7;
          pos = r.Seek(offset, origin);
          Check(pos <= r.GetSize());
        }
      }
    }
  }
  // The folder outlives this input; a part left behind would join the next input's archive.
  for (const auto& name : written) unlink((folder->dir.path() + name).c_str());
  return 0;
}
