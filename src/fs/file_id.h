// A file identity: folder, name inside it, and the 16-byte name key (MD5 of
// the name lower-cased in A to Z). Identities are plain values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrik {

class ByteWriter;

using NameKey = std::array<uint8_t, 16>;

// The longest folder or name (in UTF-16 units) that can be serialised: its
// field of 2 x floor(len / 2) + 2 units must fit 16 bits.
inline constexpr size_t kMaxFileIdUnits = 65533;

// The key of a name (or of any relative path): MD5 of its UTF-16LE bytes
// after lower-casing A to Z.
NameKey MakeNameKey(std::u16string_view name);

class CFileID {
 public:
  CFileID() = default;
  explicit CFileID(std::u16string_view path) { SetPath(path); }
  CFileID(std::u16string_view folder, std::u16string_view name);
  // Folder, name and a key taken as they stand (a compiled file operand
  // carries its own key).
  CFileID(std::u16string_view folder, std::u16string_view name, const NameKey& key)
      : folder_(folder), name_(name), key_(key) {}

  // Splits at the first backslash: folder before it, name after it.
  void SetPath(std::u16string_view path);
  // Empty folder and name, all-zero key.
  int Clear();
  void UpdateKey();
  // MD5 of the lower-cased folder (zeros when empty), then the name key.
  void GetPathKey(uint8_t out[32]) const;
  std::array<uint8_t, 32> PathKey() const;

  // True when folder and name fit their serialised fields. Identities made
  // from data that do not are refused, so every stored identity serialises
  // to what GetSerializedSize says.
  bool Serializable() const { return folder_.size() <= kMaxFileIdUnits && name_.size() <= kMaxFileIdUnits; }
  int32_t GetSerializedSize() const;
  // Writes GetSerializedSize() bytes; returns that count.
  int32_t Serialize(uint8_t* out) const;
  void Serialize(ByteWriter& out) const;
  // Reads the serialised form from at most size bytes. Returns the bytes
  // consumed, or 0 when the block does not hold a whole, terminated form
  // (the identity is then unchanged).
  int32_t Deserialize(const uint8_t* in, size_t size);

  bool Assign(const CFileID& other) {
    *this = other;
    return true;
  }
  // Folders equal exactly and name keys equal; names are not compared.
  bool Equals(const CFileID& other) const { return folder_ == other.folder_ && key_ == other.key_; }
  bool operator==(const CFileID& other) const { return Equals(other); }

  const std::u16string& Folder() const { return folder_; }
  const std::u16string& Name() const { return name_; }
  const NameKey& Key() const { return key_; }
  bool Empty() const { return folder_.empty() && name_.empty(); }
  // folder + "\" + name (just the name when there is no folder).
  std::u16string Path() const;

 private:
  std::u16string folder_;
  std::u16string name_;
  NameKey key_{};
};

}  // namespace tovrik
