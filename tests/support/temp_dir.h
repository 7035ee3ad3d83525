// A temporary directory removed with its contents at the end of a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovrik::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute, ending with '/'.
  const std::string& path() const { return path_; }
  // Writes a file (creating parent folders); rel uses '/'.
  void Write(const std::string& rel, const void* data, size_t size) const;
  void Write(const std::string& rel, const std::string& bytes) const {
    Write(rel, bytes.data(), bytes.size());
  }
  void Write(const std::string& rel, const std::vector<uint8_t>& bytes) const {
    Write(rel, bytes.data(), bytes.size());
  }
  void MakeDir(const std::string& rel) const;
  // A symbolic link at rel (creating parent folders) to target, as given.
  void Link(const std::string& rel, const std::string& target) const;

 private:
  std::string path_;
};

// Makes the given folder the game folder for the scope, then restores it.
class ScopedGameFolder {
 public:
  explicit ScopedGameFolder(const std::string& path);
  ~ScopedGameFolder();

 private:
  std::string old_;
};

}  // namespace tovrik::test
