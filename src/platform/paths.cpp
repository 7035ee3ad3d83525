#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/text.h"

namespace tovrik {
namespace {

std::mutex g_folderMutex;
std::string g_gameFolder;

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

// Finds the entry of dir matching name exactly, else ignoring ASCII case.
std::optional<std::string> MatchEntry(const std::string& dir, const std::string& name) {
  struct stat st;
  if (lstat((dir + name).c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    // Pick the smallest matching name, so the choice is stable.
    if (AsciiEqualNoCase(n, name) && (!found || n < best)) {
      best = std::string(n);
      found = best;
    }
  }
  closedir(d);
  return found;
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

std::optional<std::string> MapPath(const std::string& root, std::u16string_view relative, bool mustExist) {
  auto parts = Split(relative);
  for (auto c : parts)
    if (!SafeComponent(c)) return std::nullopt;
  std::string path = root;
  if (path.empty() || path.back() != '/') path.push_back('/');
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string name = Utf16ToUtf8(parts[i]);
    bool last = i + 1 == parts.size();
    auto match = MatchEntry(path, name);
    if (!match) {
      if (!last || mustExist) return std::nullopt;
      match = name;
    }
    path += *match;
    if (!last) path.push_back('/');
  }
  return path;
}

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
