// The path helpers on arbitrary text: MapPath and OpenBeneath over a small
// game folder with links that stay inside and links that lead out (by the
// kernel's resolution and by the component walk), ResolveScriptPath, and the
// number readers. Nothing maps or opens outside the game folder; script
// paths resolve to identities that resolve to themselves; the readers agree
// with the C library where it has the same rules.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "script/compiler.h"
#include "support/temp_dir.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Characters the paths and numbers of games are made of.
constexpr char16_t kAlphabet[] = u"abgksyBGKSY.\\/:-+ 0129xXfFADVdv_inoptlu\t";

struct Tree {
  test::TempDir game, outside;
  std::string realGame;
  Tree() {
    game.Write("Sys/Setting.csv", "s");
    game.Write("bg/Sky.PNG", "p");
    game.Write("bg/deep/x", "x");
    outside.Write("secret", "o");
    game.Link("link_in", "bg");
    game.Link("bg/deep/up", "../..");
    game.Link("link_out", outside.path());
    game.Link("rel_out", "../" + outside.path().substr(outside.path().rfind('/', outside.path().size() - 2) + 1));
    game.Link("loop", "loop");
    char buf[PATH_MAX];
    Check(realpath(game.path().c_str(), buf) != nullptr);
    realGame = buf;
  }
  // True when path is the game folder or lies beneath it.
  bool Inside(const std::string& path) const {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return true;  // nothing there: nothing read
    const std::string real = buf;
    return real == realGame || real.rfind(realGame + "/", 0) == 0;
  }
};

std::u16string Text(const uint8_t* data, size_t size, bool raw) {
  std::u16string s;
  if (raw) {
    for (size_t i = 0; i + 1 < size; i += 2) s.push_back(char16_t(data[i] | data[i + 1] << 8));
  } else {
    for (size_t i = 0; i < size; ++i) s.push_back(kAlphabet[data[i] % (std::size(kAlphabet) - 1)]);
  }
  return s;
}

int32_t Clamp32(long long v) { return int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX)); }

// An optional sign and digits of the base from the first character.
int32_t DigitsReference(std::u16string_view s, int base) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  long long v = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    int d = c >= u'0' && c <= u'9' ? c - u'0' : (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10 : 99;
    if (d >= base) break;
    v = std::min<long long>(v * base + d, 1LL << 33);
  }
  return Clamp32(neg ? -v : v);
}

void Numbers(const std::u16string& s) {
  for (int base : {10, 16}) {
    Check(ParseDigitsInt32(s, base) == DigitsReference(s, base));
    const std::u16string_view upToNul(s.data(), std::min(s.size(), s.find(u'\0')));
    bool ascii = true;
    for (char16_t c : upToNul) ascii = ascii && c < 0x80;
    if (!ascii) continue;
    const std::string narrow(upToNul.begin(), upToNul.end());
    Check(ParseInt32(narrow, base) == Clamp32(strtoll(narrow.c_str(), nullptr, base)));
    Check(ParseInt32(upToNul, base) == ParseInt32(narrow, base));
  }
}

void Paths(const Tree& t, const std::u16string& rel) {
  const std::string& root = t.game.path();
  const bool safe = IsSafeRelativePath(rel);
  for (bool mustExist : {true, false}) {
    auto mapped = MapPath(root, rel, mustExist);
    auto relative = MapRelativePath(root, rel, mustExist);
    Check(mapped.has_value() == relative.has_value());
    if (!mapped) continue;
    Check(safe && *mapped == root + *relative);
    Check(t.Inside(mustExist ? *mapped : mapped->substr(0, mapped->rfind('/'))));
  }
  if (StaysBeneath(root, rel)) Check(safe);

  std::string onDisk = Utf16ToUtf8(rel);
  std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
  if (onDisk.find('\0') != std::string::npos) return;
  const int fd = OpenBeneath(root, onDisk, O_PATH);
  if (fd >= 0) {
    Check(t.Inside("/proc/self/fd/" + std::to_string(fd)));
    close(fd);
  }
}

void ScriptPath(const std::u16string& value) {
  const CFileID sources[] = {CFileID(u"adv", u"ch1\\a.adv"), CFileID(u"", u"top.adv"), CFileID(u"system", u"x.adv")};
  for (const CFileID& source : sources) {
    const CFileID id = ResolveScriptPath(source, value);
    Check(id.Folder().find(u'\\') == std::u16string::npos);
    if (id.Folder().empty()) continue;
    const CFileID again = ResolveScriptPath(source, u"\\" + id.Folder() + u"\\" + id.Name());
    Check(again.Folder() == id.Folder() && again.Name() == id.Name() && again.Key() == id.Key());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Tree* tree = new Tree;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::u16string text = Text(data + 1, size - 1, mode & 1);
  UseKernelBeneathResolution(!(mode & 2));
  Paths(*tree, text);
  ScriptPath(text);
  Numbers(text);
  UseKernelBeneathResolution(true);
  return 0;
}
