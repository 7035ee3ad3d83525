/*
 * Turns a Vorbis setup packet into plain structs and back, and moves packets in and out of an Ogg
 * file. ParseVorbisSetup and WriteVorbisSetup walk the sections in the same order, and a Read
 * helper and its Write twin must agree on field widths and order bit for bit, since one wrong
 * width shifts all that follows. WithSetup joins the two halves: it splits a file into packets,
 * replaces the third and pages the result again.
 */
#include "support/vorbis_setup.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>

namespace tovrik::test {

namespace {

// The number of significant bits: 0 gives 0, 1 gives 1, 7 gives 3 and 8 gives 4.
int ILog(uint32_t v) {
  int n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> p) {
    // The buffer keeps pointing into the span, so the packet bytes must outlive the Reader.
    oggpack_readinit(&b_, const_cast<unsigned char*>(p.data()), long(p.size()));
  }
  uint32_t operator()(int bits) {
    if (bits == 0) return 0;
    // Past the end libogg returns -1. The caller then gets 0xFFFFFFFF, and ok stays false for
    // good, so one test after many reads is enough.
    const long v = oggpack_read(&b_, bits);
    if (v < 0) ok = false;
    return uint32_t(v);
  }
  bool ok = true;

 private:
  oggpack_buffer b_;
};

class Writer {
 public:
  Writer() { oggpack_writeinit(&b_); }
  ~Writer() { oggpack_writeclear(&b_); }
  void operator()(uint32_t v, int bits) {
    // A field of no bits takes no space, matching the Reader, which returns 0 for it without
    // reading.
    if (bits) oggpack_write(&b_, v, bits);
  }
  std::vector<uint8_t> Bytes() {
    const unsigned char* p = oggpack_get_buffer(&b_);
    // oggpack_bytes counts a partly filled last byte as a whole one.
    return std::vector<uint8_t>(p, p + oggpack_bytes(&b_));
  }

 private:
  oggpack_buffer b_;
};

uint32_t ValueCount(const VorbisCodebook& b) {
  if (b.lookup == 1) return Lookup1Count(b.entries, b.dimensions);
  if (b.lookup == 2) return b.entries * b.dimensions;
  return 0;
}

void ReadCodebook(Reader& r, VorbisCodebook& b) {
  b.sync = r(24);
  b.dimensions = r(16);
  b.entries = r(24);
  b.ordered = r(1);
  if (b.ordered) {
    uint32_t length = r(5) + 1;
    while (b.lengths.size() < b.entries && r.ok) {
      // The width of a run shrinks with the entries left: 10 left take 4 bits, and after a run of
      // 6 the remaining 4 take 3 bits. A run of 0 still raises the length by one.
      const uint32_t run = r(ILog(b.entries - uint32_t(b.lengths.size())));
      b.lengths.insert(b.lengths.end(), run, uint8_t(length++));
    }
  } else {
    b.sparse = r(1);
    // The short circuit decides what is read: a dense book has no presence bit, and an absent
    // entry of a sparse book has no length bits.
    for (uint32_t e = 0; e < b.entries && r.ok; ++e)
      b.lengths.push_back(!b.sparse || r(1) ? uint8_t(r(5) + 1) : 0);
  }
  b.lookup = r(4);
  if (b.lookup == 1 || b.lookup == 2) {
    b.minimum = r(32);
    b.delta = r(32);
    b.valueBits = r(4) + 1;
    b.sequence = r(1);
    // Needs lookup, entries and dimensions already read. With 81 entries of 4 dimensions, type 1
    // has 3 values and type 2 has 324.
    for (uint32_t i = ValueCount(b); i > 0 && r.ok; --i) b.values.push_back(r(int(b.valueBits)));
  }
}

void WriteCodebook(Writer& w, const VorbisCodebook& b) {
  w(b.sync, 24);
  w(b.dimensions, 16);
  w(b.entries, 24);
  w(b.ordered, 1);
  if (b.ordered) {
    w(b.lengths.empty() ? 0 : b.lengths[0] - 1u, 5);
    size_t e = 0;
    // Skipped lengths are written as runs of 0: lengths 2, 2, 4 give runs 2, 0, 1 in 2, 1 and 1
    // bits. The limit of 256 ends the loop when a later length is smaller than an earlier one and
    // can never be matched.
    for (uint32_t length = b.lengths.empty() ? 1 : b.lengths[0]; e < b.lengths.size() && length < 256; ++length) {
      size_t run = 0;
      while (e + run < b.lengths.size() && b.lengths[e + run] == length) ++run;
      w(uint32_t(run), ILog(uint32_t(b.entries - e)));
      e += run;
    }
  } else {
    w(b.sparse, 1);
    for (uint8_t l : b.lengths) {
      if (b.sparse) w(l != 0, 1);
      if (!b.sparse || l) w(l - 1u, 5);
    }
  }
  w(b.lookup, 4);
  if (b.lookup == 1 || b.lookup == 2) {
    w(b.minimum, 32);
    w(b.delta, 32);
    w(b.valueBits - 1, 4);
    w(b.sequence, 1);
    // Writes the values as they stand, so after a change of entries or dimensions their number
    // must be adjusted for the book to read back.
    for (uint32_t v : b.values) w(v, int(b.valueBits));
  }
}

void ReadFloor(Reader& r, VorbisFloor& f) {
  f.type = r(16);
  if (f.type == 0) {
    f.order = r(8);
    f.rate = r(16);
    f.barkMapSize = r(16);
    f.amplitudeBits = r(6);
    f.amplitudeOffset = r(8);
    f.books.resize(r(4) + 1);
    for (uint32_t& b : f.books) b = r(8);
    return;
  }
  f.partitionClass.resize(r(5));
  uint32_t classes = 0;
  // Stores each class number and tracks the highest plus one: partitions 0, 2, 2 need three
  // classes, as the header also describes the unused class 1.
  for (uint32_t& c : f.partitionClass) classes = std::max(classes, (c = r(4)) + 1);
  f.classes.resize(classes);
  for (auto& c : f.classes) {
    c.dimensions = r(3) + 1;
    c.subclasses = r(2);
    if (c.subclasses) c.masterbook = r(8);
    // Even with no subclasses there is one book. Books are stored plus one, so a coded 0 becomes
    // -1.
    c.subclassBooks.resize(size_t(1) << c.subclasses);
    for (int& b : c.subclassBooks) b = int(r(8)) - 1;
  }
  f.multiplier = r(2) + 1;
  f.rangeBits = r(4);
  for (uint32_t c : f.partitionClass)
    for (uint32_t j = 0; j < f.classes[c].dimensions && r.ok; ++j) f.x.push_back(r(int(f.rangeBits)));
}

void WriteFloor(Writer& w, const VorbisFloor& f) {
  w(f.type, 16);
  if (f.type == 0) {
    w(f.order, 8);
    w(f.rate, 16);
    w(f.barkMapSize, 16);
    w(f.amplitudeBits, 6);
    w(f.amplitudeOffset, 8);
    w(uint32_t(f.books.size() - 1), 4);
    for (uint32_t b : f.books) w(b, 8);
    return;
  }
  w(uint32_t(f.partitionClass.size()), 5);
  for (uint32_t c : f.partitionClass) w(c, 4);
  // Reading back expects exactly the highest partition class plus one, so an extra class here
  // would shift the fields after it.
  for (const auto& c : f.classes) {
    w(c.dimensions - 1, 3);
    w(c.subclasses, 2);
    if (c.subclasses) w(c.masterbook, 8);
    for (int b : c.subclassBooks) w(uint32_t(b + 1), 8);
  }
  w(f.multiplier - 1, 2);
  w(f.rangeBits, 4);
  for (uint32_t x : f.x) w(x, int(f.rangeBits));
}

void ReadResidue(Reader& r, VorbisResidue& s) {
  s.type = r(16);
  s.begin = r(24);
  s.end = r(24);
  s.partitionSize = r(24) + 1;
  s.cascade.resize(r(6) + 1);
  s.classbook = r(8);
  for (uint32_t& c : s.cascade) {
    // The low three bits come first, then a flag and, if it is set, five high bits: 43 is coded as
    // 3, 1, 5.
    c = r(3);
    if (r(1)) c |= r(5) << 3;
  }
  // The books follow the whole cascade, hence a second pass. A cascade of 43 has four bits set and
  // so reads four books.
  for (uint32_t c : s.cascade)
    for (int bit = 0; bit < 8; ++bit)
      if (c >> bit & 1) s.books.push_back(r(8));
}

void WriteResidue(Writer& w, const VorbisResidue& s) {
  w(s.type, 16);
  w(s.begin, 24);
  w(s.end, 24);
  w(s.partitionSize - 1, 24);
  w(uint32_t(s.cascade.size() - 1), 6);
  w(s.classbook, 8);
  for (uint32_t c : s.cascade) {
    w(c & 7, 3);
    // The flag is derived from the value, so a header that set it with high bits of 0 comes back
    // shorter but with equal values.
    w(c > 7, 1);
    if (c > 7) w(c >> 3, 5);
  }
  for (uint32_t b : s.books) w(b, 8);
}

void ReadMapping(Reader& r, VorbisMapping& m, int channels) {
  m.type = r(16);
  const uint32_t submaps = r(1) ? r(4) + 1 : 1;
  if (r(1)) {
    m.coupling.resize(r(8) + 1);
    for (auto& [magnitude, angle] : m.coupling) {
      // Channel numbers take just the bits the highest one needs: 1 for stereo, 3 for six
      // channels. A wrong channel count misreads everything after this.
      magnitude = r(ILog(uint32_t(channels - 1)));
      angle = r(ILog(uint32_t(channels - 1)));
    }
  }
  m.reserved = r(2);
  if (submaps > 1) {
    m.mux.resize(size_t(channels));
    for (uint32_t& x : m.mux) x = r(4);
  }
  m.submaps.resize(submaps);
  for (auto& s : m.submaps) {
    s.time = r(8);
    s.floor = r(8);
    s.residue = r(8);
  }
}

void WriteMapping(Writer& w, const VorbisMapping& m, int channels) {
  w(m.type, 16);
  w(m.submaps.size() > 1, 1);
  if (m.submaps.size() > 1) w(uint32_t(m.submaps.size() - 1), 4);
  w(!m.coupling.empty(), 1);
  if (!m.coupling.empty()) {
    w(uint32_t(m.coupling.size() - 1), 8);
    for (auto [magnitude, angle] : m.coupling) {
      w(magnitude, ILog(uint32_t(channels - 1)));
      w(angle, ILog(uint32_t(channels - 1)));
    }
  }
  w(m.reserved, 2);
  // The mux list is written whole and must hold one item per channel, because its length isn't
  // coded.
  if (m.submaps.size() > 1)
    for (uint32_t x : m.mux) w(x, 4);
  for (const auto& s : m.submaps) {
    w(s.time, 8);
    w(s.floor, 8);
    w(s.residue, 8);
  }
}

// A list of items that the header codes as a count of the given bits
// (stored minus one), then the items.
template <class T, class F>
void ReadList(Reader& r, int bits, std::vector<T>& items, F each) {
  // A failed count is 0xFFFFFFFF, which the unsigned + 1 wraps to 0, leaving the list empty.
  items.resize(r(bits) + 1);
  for (T& item : items)
    if (r.ok) each(item);
}

}  // namespace

uint32_t Lookup1Count(uint32_t entries, uint32_t dimensions) {
  uint32_t r = 0;
  for (;;) {
    uint64_t acc = 1;
    // Computes (r + 1)^dimensions and stops once it passes entries, which keeps it within 64 bits.
    // For 81 and 4 it sees 1, 16, 81, then 256, and returns 3.
    for (uint32_t i = 0; i < dimensions && acc <= entries; ++i) acc *= r + 1;
    // With no dimensions the power stays 1, so the loop would not end without the second test.
    if (acc > entries || dimensions == 0) return r;
    ++r;
  }
}

// Fails only on a wrong signature or a read past the end. Odd values, such as a different sync or
// a cleared framing bit, are kept as data.
std::optional<VorbisSetup> ParseVorbisSetup(std::span<const uint8_t> packet, int channels) {
  if (packet.size() < 7 || packet[0] != 5 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0) return std::nullopt;
  Reader r(packet.subspan(7));
  VorbisSetup s;
  ReadList(r, 8, s.codebooks, [&](VorbisCodebook& b) { ReadCodebook(r, b); });
  ReadList(r, 6, s.time, [&](uint32_t& t) { t = r(16); });
  ReadList(r, 6, s.floors, [&](VorbisFloor& f) { ReadFloor(r, f); });
  ReadList(r, 6, s.residues, [&](VorbisResidue& x) { ReadResidue(r, x); });
  ReadList(r, 6, s.mappings, [&](VorbisMapping& m) { ReadMapping(r, m, channels); });
  ReadList(r, 6, s.modes, [&](VorbisMode& m) {
    m.blockFlag = r(1);
    m.windowType = r(16);
    m.transformType = r(16);
    m.mapping = r(8);
  });
  s.framing = r(1);
  if (!r.ok) return std::nullopt;
  return s;
}

// Each top-level list needs at least one item, since its count is stored minus one.
std::vector<uint8_t> WriteVorbisSetup(const VorbisSetup& s, int channels) {
  Writer w;
  w(5, 8);
  for (const char* c = "vorbis"; *c; ++c) w(uint8_t(*c), 8);
  w(uint32_t(s.codebooks.size() - 1), 8);
  for (const auto& b : s.codebooks) WriteCodebook(w, b);
  w(uint32_t(s.time.size() - 1), 6);
  for (uint32_t t : s.time) w(t, 16);
  w(uint32_t(s.floors.size() - 1), 6);
  for (const auto& f : s.floors) WriteFloor(w, f);
  w(uint32_t(s.residues.size() - 1), 6);
  for (const auto& x : s.residues) WriteResidue(w, x);
  w(uint32_t(s.mappings.size() - 1), 6);
  for (const auto& m : s.mappings) WriteMapping(w, m, channels);
  w(uint32_t(s.modes.size() - 1), 6);
  for (const auto& m : s.modes) {
    w(m.blockFlag, 1);
    w(m.windowType, 16);
    w(m.transformType, 16);
    w(m.mapping, 8);
  }
  w(s.framing, 1);
  return w.Bytes();
}

OggPackets ReadOggPackets(const std::vector<uint8_t>& file) {
  OggPackets out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, long(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, long(file.size()));
  ogg_stream_state stream;
  ogg_page page;
  ogg_packet packet;
  bool started = false;
  // The whole file is already buffered, so any result but 1 ends the reading: 0 for no further
  // full page, -1 for bytes out of sync.
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      out.serial = ogg_page_serialno(&page);
      ogg_stream_init(&stream, int(out.serial));
      started = true;
    }
    ogg_stream_pagein(&stream, &page);
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      // The packet points into memory of the stream that later calls reuse, so it is copied at
      // once.
      out.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
      // libogg gives -1 for a packet that isn't the last to end on its page.
      out.granules.push_back(packet.granulepos);
    }
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

std::vector<uint8_t> WriteOggPackets(const OggPackets& in) {
  std::vector<uint8_t> out;
  ogg_stream_state stream;
  ogg_stream_init(&stream, int(in.serial));
  ogg_page page;
  // The page points into the stream's memory and must be copied before the next page is taken.
  const auto put = [&] {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  };
  for (size_t i = 0; i < in.packets.size(); ++i) {
    ogg_packet p{};
    p.packet = const_cast<unsigned char*>(in.packets[i].data());
    p.bytes = long(in.packets[i].size());
    p.b_o_s = i == 0;
    p.e_o_s = i + 1 == in.packets.size();
    p.granulepos = in.granules[i];
    p.packetno = ogg_int64_t(i);
    ogg_stream_packetin(&stream, &p);
    // Ends the page after the setup packet so that audio starts on a new one. The first packet
    // needs no flush, as libogg puts out the initial page by itself.
    if (i == 2)
      while (ogg_stream_flush(&stream, &page)) put();
    else
      while (ogg_stream_pageout(&stream, &page)) put();
  }
  while (ogg_stream_flush(&stream, &page)) put();
  ogg_stream_clear(&stream);
  return out;
}

std::vector<uint8_t> WithSetup(const std::vector<uint8_t>& file, const VorbisSetup& setup) {
  OggPackets p = ReadOggPackets(file);
  if (p.packets.size() < 3) return {};
  // Replacing in place keeps the granule positions lined up with their packets.
  p.packets[2] = WriteVorbisSetup(setup, p.Channels());
  return WriteOggPackets(p);
}

}  // namespace tovrik::test
