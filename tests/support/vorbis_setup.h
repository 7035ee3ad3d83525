// Vorbis setup headers as editable values, for crafted files: read a real
// header from libvorbisenc, change one field, write it back and put it in
// an Ogg file again. Reading and writing use libogg's own bit packer, so
// they share nothing with the engine's check. Fields hold what the header
// codes (counts as counts; a field stored as n - 1 is kept as n).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tovrik::test {

struct VorbisCodebook {
  uint32_t sync = 0x564342;
  uint32_t dimensions = 0, entries = 0;
  bool ordered = false, sparse = false;
  // Per entry; 0 marks an unused entry of a sparse book. An ordered book
  // writes runs of equal lengths from the first length upwards.
  std::vector<uint8_t> lengths;
  uint32_t lookup = 0;
  uint32_t minimum = 0, delta = 0, valueBits = 1;
  bool sequence = false;
  std::vector<uint32_t> values;
};

struct VorbisFloor {
  uint32_t type = 1;
  // Type 0.
  uint32_t order = 0, rate = 0, barkMapSize = 0, amplitudeBits = 0, amplitudeOffset = 0;
  std::vector<uint32_t> books;
  // Type 1.
  struct Class {
    uint32_t dimensions = 1, subclasses = 0, masterbook = 0;
    std::vector<int> subclassBooks;  // -1: none
  };
  std::vector<uint32_t> partitionClass;
  std::vector<Class> classes;
  uint32_t multiplier = 1, rangeBits = 0;
  std::vector<uint32_t> x;  // without the two implied end points
};

struct VorbisResidue {
  uint32_t type = 0, begin = 0, end = 0, partitionSize = 1, classbook = 0;
  std::vector<uint32_t> cascade;  // one per classification
  std::vector<uint32_t> books;    // in the order the cascade bits list them
};

struct VorbisMapping {
  uint32_t type = 0;
  std::vector<std::pair<uint32_t, uint32_t>> coupling;  // magnitude, angle
  uint32_t reserved = 0;
  std::vector<uint32_t> mux;  // per channel, when there are several submaps
  struct Submap {
    uint32_t time = 0, floor = 0, residue = 0;
  };
  std::vector<Submap> submaps;
};

struct VorbisMode {
  bool blockFlag = false;
  uint32_t windowType = 0, transformType = 0, mapping = 0;
};

struct VorbisSetup {
  std::vector<VorbisCodebook> codebooks;
  std::vector<uint32_t> time;
  std::vector<VorbisFloor> floors;
  std::vector<VorbisResidue> residues;
  std::vector<VorbisMapping> mappings;
  std::vector<VorbisMode> modes;
  bool framing = true;
};

std::optional<VorbisSetup> ParseVorbisSetup(std::span<const uint8_t> packet, int channels);
std::vector<uint8_t> WriteVorbisSetup(const VorbisSetup& setup, int channels);
// The lookup type 1 value count: the greatest r with r^dimensions <= entries.
uint32_t Lookup1Count(uint32_t entries, uint32_t dimensions);

// The packets of an Ogg file of one logical stream, with their granule
// positions.
struct OggPackets {
  long serial = 0;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int64_t> granules;
  int Channels() const { return packets.empty() || packets[0].size() < 12 ? 0 : packets[0][11]; }
};
OggPackets ReadOggPackets(const std::vector<uint8_t>& file);
// The three headers on pages of their own, then the audio.
std::vector<uint8_t> WriteOggPackets(const OggPackets& packets);

// The file with its setup header replaced.
std::vector<uint8_t> WithSetup(const std::vector<uint8_t>& file, const VorbisSetup& setup);

}  // namespace tovrik::test
