/*
 * Gives a test a directory of its own to fill with files, folders and links, and swaps the game
 * folder for a scope. Paths are built under the directory that the TempDir constructor made.
 * ScopedGameFolder remembers the old folder, so nested scopes unwind in turn.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/paths.h"

namespace tovrik::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovrik-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl then holds the real name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  // With an error code remove_all does not report failure by throwing, which in a destructor would
  // end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& rel, const void* data, size_t size) const {
  std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), std::streamsize(size));
}

void TempDir::MakeDir(const std::string& rel) const {
  std::filesystem::create_directories(std::filesystem::path(path_) / rel);
}

void TempDir::Link(const std::string& rel, const std::string& target) const {
  std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::filesystem::create_symlink(target, p);
}

ScopedGameFolder::ScopedGameFolder(const std::string& path) : old_(GameFolder()) { SetGameFolder(path); }
ScopedGameFolder::~ScopedGameFolder() { SetGameFolder(old_); }

}  // namespace tovrik::test
