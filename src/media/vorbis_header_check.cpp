#include "media/vorbis_header_check.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tovrik {

namespace {

using Fault = VorbisHeaderFault;

// Least significant bit first, as Vorbis packs its headers. A read past
// the end yields 0 and marks the reader short.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

  uint32_t Bits(unsigned n) {
    if (n > Left()) {
      short_ = true;
      pos_ = uint64_t(data_.size()) * 8;
      return 0;
    }
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) v |= uint32_t(data_[pos_ >> 3] >> (pos_ & 7) & 1) << i;
    return v;
  }
  void Skip(uint64_t n) {
    if (n > Left()) {
      short_ = true;
      n = Left();
    }
    pos_ += n;
  }
  uint64_t Left() const { return uint64_t(data_.size()) * 8 - pos_; }
  bool Short() const { return short_; }

 private:
  std::span<const uint8_t> data_;
  uint64_t pos_ = 0;
  bool short_ = false;
};

unsigned ILog(uint32_t v) {
  unsigned n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// The greatest r with r^dim <= entries (dim >= 1), in 64 bits.
uint64_t Lookup1Values(uint32_t entries, uint32_t dim) {
  const auto fits = [&](uint64_t r) {
    if (r <= 1) return r <= entries;
    uint64_t acc = 1;
    for (uint32_t i = 0; i < dim; ++i)
      if ((acc *= r) > entries) return false;
    return true;
  };
  uint64_t r = uint64_t(std::floor(std::pow(double(entries), 1.0 / dim)));
  r = std::min<uint64_t>(r, entries);
  while (r > 0 && !fits(r)) --r;
  while (fits(r + 1)) ++r;
  return r;
}

bool IsVorbisPacket(std::span<const uint8_t> p, uint8_t type) {
  return p.size() >= 7 && p[0] == type && std::memcmp(p.data() + 1, "vorbis", 6) == 0;
}

// Codeword lengths (1 to 32) of a codebook's used entries. libvorbis builds
// the decode table of every codebook on the first decode; lengths that do
// not fill the code tree exactly make that fail, and the decoder's next
// start then runs with the codebooks it left zeroed (dimension 0), which
// divides by zero.
class PrefixCode {
 public:
  void Add(uint32_t length, uint32_t count) {
    if (count == 0) return;
    used_ += count;
    single_ = length;
    // At most 2^24 entries of 2^31 each: 64 bits hold the sum.
    space_ += uint64_t(count) << (32 - length);
  }
  // The whole tree, or no entry, or one entry of one bit (which decodes
  // without reading a codeword).
  bool Complete() const { return space_ == uint64_t(1) << 32 || used_ == 0 || (used_ == 1 && single_ == 1); }

 private:
  uint64_t used_ = 0, space_ = 0;
  uint32_t single_ = 0;
};

class SetupWalk {
 public:
  SetupWalk(std::span<const uint8_t> body, int channels) : r_(body), channels_(uint32_t(channels)) {}

  // A field cut off by the end reads 0, so the end is tested before the
  // fault a part returns.
  Fault Run() {
    for (Fault (SetupWalk::*part)() : {&SetupWalk::Codebooks, &SetupWalk::Placeholders, &SetupWalk::Floors,
                                       &SetupWalk::Residues, &SetupWalk::Mappings, &SetupWalk::Modes}) {
      const Fault f = (this->*part)();
      if (r_.Short()) return Fault::kShort;
      if (f != Fault::kNone) return f;
    }
    return r_.Bits(1) == 1 ? Fault::kNone : r_.Short() ? Fault::kShort : Fault::kBadPacket;
  }

 private:
  Fault Codebooks() {
    dimensions_.resize(r_.Bits(8) + 1);
    for (uint32_t& dims : dimensions_) {
      if (r_.Bits(24) != 0x564342) return Fault::kCodebook;
      dims = r_.Bits(16);
      const uint32_t entries = r_.Bits(24);
      if (const Fault f = Lengths(entries); f != Fault::kNone) return f;
      const uint32_t lookup = r_.Bits(4);
      if (lookup == 0) continue;
      if (lookup > 2) return Fault::kCodebook;
      r_.Skip(32 + 32);  // minimum and delta
      const uint32_t valueBits = r_.Bits(4) + 1;
      r_.Skip(1);  // sequence flag
      // Type 1 has no value count without a dimension (libvorbis's count
      // never ends).
      if (lookup == 1 && dims == 0) return Fault::kCodebook;
      const uint64_t values = lookup == 1 ? Lookup1Values(entries, dims) : uint64_t(entries) * dims;
      r_.Skip(values * valueBits);
      if (r_.Short()) return Fault::kShort;
    }
    return Fault::kNone;
  }

  Fault Lengths(uint32_t entries) {
    PrefixCode code;
    if (r_.Bits(1)) {  // ordered: runs of entries with one length each
      uint32_t length = r_.Bits(5) + 1;
      for (uint32_t e = 0; e < entries && !r_.Short(); ++length) {
        const uint32_t run = r_.Bits(ILog(entries - e));
        if (run > entries - e || (run > 0 && length > 32)) return Fault::kCodebook;
        code.Add(length, run);
        e += run;
      }
      return code.Complete() ? Fault::kNone : Fault::kCodeLengths;
    }
    const bool sparse = r_.Bits(1);
    // Each entry takes at least one bit: a count the header cannot hold
    // ends here, before the loop.
    if (uint64_t(entries) * (sparse ? 1 : 5) > r_.Left()) return Fault::kShort;
    for (uint32_t e = 0; e < entries && !r_.Short(); ++e)
      if (!sparse || r_.Bits(1)) code.Add(r_.Bits(5) + 1, 1);
    return code.Complete() ? Fault::kNone : Fault::kCodeLengths;
  }

  Fault Placeholders() {
    for (uint32_t n = r_.Bits(6) + 1; n > 0 && !r_.Short(); --n)
      if (r_.Bits(16) != 0) return Fault::kPlaceholder;
    return Fault::kNone;
  }

  bool Book(uint32_t number) const { return number < dimensions_.size(); }

  Fault Floors() {
    floors_ = r_.Bits(6) + 1;
    for (uint32_t i = 0; i < floors_ && !r_.Short(); ++i) {
      const uint32_t type = r_.Bits(16);
      const Fault f = type == 0 ? Floor0() : type == 1 ? Floor1() : Fault::kFloor;
      if (f != Fault::kNone) return f;
    }
    return Fault::kNone;
  }

  Fault Floor0() {
    r_.Skip(8 + 16 + 16 + 6 + 8);  // order, rate, bark map size, amplitude bits and offset
    for (uint32_t n = r_.Bits(4) + 1; n > 0 && !r_.Short(); --n)
      if (!Book(r_.Bits(8))) return Fault::kBookIndex;
    return Fault::kNone;
  }

  Fault Floor1() {
    const uint32_t partitions = r_.Bits(5);
    std::vector<uint32_t> partitionClass(partitions);
    uint32_t classes = 0;
    for (uint32_t& c : partitionClass) classes = std::max(classes, (c = r_.Bits(4)) + 1);
    std::vector<uint32_t> classDims(classes);
    for (uint32_t& dims : classDims) {
      dims = r_.Bits(3) + 1;
      const uint32_t subclasses = r_.Bits(2);
      if (subclasses && !Book(r_.Bits(8))) return Fault::kBookIndex;
      for (uint32_t j = 0; j < (1u << subclasses); ++j) {
        const uint32_t book = r_.Bits(8);
        if (book != 0 && !Book(book - 1)) return Fault::kBookIndex;
      }
    }
    r_.Skip(2);  // multiplier
    const uint32_t rangeBits = r_.Bits(4);
    for (uint32_t c : partitionClass) r_.Skip(uint64_t(classDims[c]) * rangeBits);
    return Fault::kNone;
  }

  Fault Residues() {
    residues_ = r_.Bits(6) + 1;
    for (uint32_t i = 0; i < residues_ && !r_.Short(); ++i) {
      if (r_.Bits(16) > 2) return Fault::kResidue;
      r_.Skip(24 + 24 + 24);  // begin, end, partition size
      const uint32_t classifications = r_.Bits(6) + 1;
      const uint32_t classbook = r_.Bits(8);
      if (!Book(classbook)) return Fault::kBookIndex;
      // Partitions per classification word: the decoder divides by it.
      if (dimensions_[classbook] == 0) return Fault::kZeroDimension;
      std::vector<uint32_t> cascade(classifications);
      for (uint32_t& c : cascade) {
        c = r_.Bits(3);
        if (r_.Bits(1)) c |= r_.Bits(5) << 3;
      }
      for (uint32_t c : cascade)
        for (; c; c &= c - 1) {
          const uint32_t book = r_.Bits(8);
          if (!Book(book)) return Fault::kBookIndex;
          // Residue 0 divides the partition by its dimension.
          if (dimensions_[book] == 0) return Fault::kZeroDimension;
        }
    }
    return Fault::kNone;
  }

  Fault Mappings() {
    mappings_ = r_.Bits(6) + 1;
    const unsigned channelBits = ILog(channels_ - 1);
    for (uint32_t i = 0; i < mappings_ && !r_.Short(); ++i) {
      if (r_.Bits(16) != 0) return Fault::kMapping;
      const uint32_t submaps = r_.Bits(1) ? r_.Bits(4) + 1 : 1;
      if (r_.Bits(1)) {
        for (uint32_t n = r_.Bits(8) + 1; n > 0 && !r_.Short(); --n) {
          const uint32_t magnitude = r_.Bits(channelBits), angle = r_.Bits(channelBits);
          if (magnitude == angle || magnitude >= channels_ || angle >= channels_) return Fault::kMapping;
        }
      }
      if (r_.Bits(2) != 0) return Fault::kMapping;
      if (submaps > 1)
        for (uint32_t c = 0; c < channels_; ++c)
          if (r_.Bits(4) >= submaps) return Fault::kMapping;
      for (uint32_t s = 0; s < submaps; ++s) {
        r_.Skip(8);  // unused time configuration
        if (r_.Bits(8) >= floors_ || r_.Bits(8) >= residues_) return Fault::kMapping;
      }
    }
    return Fault::kNone;
  }

  Fault Modes() {
    for (uint32_t n = r_.Bits(6) + 1; n > 0 && !r_.Short(); --n) {
      r_.Skip(1);  // block flag
      if (r_.Bits(16) != 0 || r_.Bits(16) != 0 || r_.Bits(8) >= mappings_) return Fault::kMode;
    }
    return Fault::kNone;
  }

  BitReader r_;
  uint32_t channels_;
  std::vector<uint32_t> dimensions_;  // of each codebook
  uint32_t floors_ = 0, residues_ = 0, mappings_ = 0;
};

}  // namespace

const char* VorbisHeaderFaultName(VorbisHeaderFault fault) {
  switch (fault) {
    case Fault::kNone: return "none";
    case Fault::kNoHeaders: return "no headers";
    case Fault::kBadPacket: return "bad packet";
    case Fault::kShort: return "short";
    case Fault::kCodebook: return "codebook";
    case Fault::kCodeLengths: return "code lengths";
    case Fault::kPlaceholder: return "placeholder";
    case Fault::kFloor: return "floor";
    case Fault::kResidue: return "residue";
    case Fault::kBookIndex: return "book index";
    case Fault::kZeroDimension: return "zero dimension";
    case Fault::kMapping: return "mapping";
    case Fault::kMode: return "mode";
  }
  return "?";
}

VorbisHeaderFault CheckVorbisSetup(std::span<const uint8_t> packet, int channels) {
  if (!IsVorbisPacket(packet, 5) || channels < 1) return Fault::kBadPacket;
  return SetupWalk(packet.subspan(7), channels).Run();
}

namespace {

// Pages read from the reader from start on, at most limit bytes, with the
// offset of each in the file.
class PageSource {
 public:
  PageSource(CFileRead& reader, uint64_t start, uint64_t limit) : reader_(reader), pos_(start), limit_(limit) {
    ogg_sync_init(&sync_);
    reader_.Seek(int32_t(uint32_t(start)), 0);
  }
  ~PageSource() { ogg_sync_clear(&sync_); }
  PageSource(const PageSource&) = delete;
  PageSource& operator=(const PageSource&) = delete;

  bool Next(ogg_page& page) {
    for (;;) {
      const long n = ogg_sync_pageseek(&sync_, &page);
      if (n > 0) {
        offset_ = pos_;
        pos_ += uint64_t(n);
        return true;
      }
      if (n < 0) {  // bytes skipped to the next page
        pos_ += uint64_t(-n);
        continue;
      }
      if (read_ >= limit_) return false;
      const uint32_t want = uint32_t(std::min<uint64_t>(kChunk, limit_ - read_));
      char* buffer = ogg_sync_buffer(&sync_, long(want));
      const uint32_t got = buffer ? reader_.Read(buffer, want) : 0;
      if (got == 0) return false;
      ogg_sync_wrote(&sync_, long(got));
      read_ += got;
    }
  }
  uint64_t Offset() const { return offset_; }

 private:
  static constexpr uint32_t kChunk = 4096;
  CFileRead& reader_;
  ogg_sync_state sync_;
  uint64_t pos_, offset_ = 0, read_ = 0;
  const uint64_t limit_;
};

// The first Vorbis stream of a link, as vorbisfile picks it: the first of
// the link's opening pages whose first packet is an identification header.
Fault CheckLinkHeaders(PageSource& pages) {
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0);
  ogg_page page;
  ogg_packet packet;
  int channels = 0;
  Fault fault = Fault::kNoHeaders;
  while (pages.Next(page) && ogg_page_bos(&page)) {
    ogg_stream_reset_serialno(&stream, ogg_page_serialno(&page));
    ogg_stream_pagein(&stream, &page);
    if (ogg_stream_packetout(&stream, &packet) == 1 && IsVorbisPacket({packet.packet, size_t(packet.bytes)}, 1)) {
      channels = packet.bytes >= 12 ? packet.packet[11] : 0;
      if (channels == 0) fault = Fault::kBadPacket;
      break;
    }
  }
  // The comment header, then the setup header, from this stream's pages,
  // up to the second link that begins meanwhile (where vorbisfile stops).
  bool opening = true;
  int links = 0;
  for (int n = 0; channels > 0 && n < 2;) {
    const int got = ogg_stream_packetout(&stream, &packet);
    if (got < 0) break;
    if (got == 1) {
      if (++n == 2) fault = CheckVorbisSetup({packet.packet, size_t(packet.bytes)}, channels);
      continue;
    }
    bool found = false;
    while (!found && pages.Next(page)) {
      if (ogg_page_serialno(&page) == stream.serialno)
        found = true;
      else if (!ogg_page_bos(&page))
        opening = false;
      else if (!opening && ++links == 2)
        break;
    }
    if (!found) break;
    ogg_stream_pagein(&stream, &page);
  }
  ogg_stream_clear(&stream);
  return fault;
}

}  // namespace

VorbisHeaderFault CheckVorbisHeadersAt(CFileRead& reader, uint64_t offset) {
  const uint64_t size = reader.GetSize();
  if (offset > size) return Fault::kNoHeaders;
  Fault f;
  {
    PageSource pages(reader, offset, std::min<uint64_t>(size - offset, kMaxVorbisHeaderBytes));
    f = CheckLinkHeaders(pages);
  }
  reader.Seek(int32_t(uint32_t(offset)), 0);
  return f;
}

VorbisHeaderFault CheckVorbisFile(CFileRead& reader) {
  Fault f = Fault::kNoHeaders;
  {
    PageSource pages(reader, 0, reader.GetSize());
    ogg_page page;
    bool lastBos = false;
    while (pages.Next(page)) {
      const bool bos = ogg_page_bos(&page);
      if (bos && !lastBos) {  // a link begins
        const uint32_t resume = reader.Seek(0, 1);
        f = CheckVorbisHeadersAt(reader, pages.Offset());
        if (f != Fault::kNone) break;
        reader.Seek(int32_t(resume), 0);
      }
      lastBos = bos;
    }
  }
  reader.Seek(0, 0);
  return f;
}

}  // namespace tovrik
