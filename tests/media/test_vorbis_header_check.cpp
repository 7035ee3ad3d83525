/*
 * Checks that faulty Vorbis headers are refused before a sound is decoded and that sound ones
 * still play. Encode makes a real file, splits it into Ogg packets and parses packet 2, the setup
 * header, into an editable VorbisSetup. Tests edit a copy, put it back with test::WithSetup and
 * look at the outcome twice: FileFault gives the checker's reason, Opened the result codes of
 * CSoundBuffer and CStreamSoundBuffer. Because the base is a real encoding, a refusal can be
 * traced to the one edit. Stereo() is shared by many tests and has to stay unchanged.
 */
#include "media/vorbis_header_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

#include "sound_test_util.h"
#include "support/sample_tune.h"
#include "support/vorbis_setup.h"

namespace tovrik {
namespace {

using Fault = VorbisHeaderFault;
using test::VorbisCodebook;
using test::VorbisMapping;
using test::VorbisSetup;

// One encoding in three forms: its bytes, the packets in them and the parsed setup header. Edits
// go to a copy of setup, while file supplies the audio that is kept around the new header.
struct Encoded {
  std::vector<uint8_t> file;
  test::OggPackets packets;
  VorbisSetup setup;
};

// Packets 0, 1 and 2 are the identification, comment and setup headers, so the setup is parsed
// from the third. The parser needs the channel count because the width of some mapping fields
// depends on it. With fewer than three packets, or when parsing fails, setup stays
// default-constructed.
Encoded Encode(int channels, int rate = 44100, float quality = 0.4f, size_t frames = 6000) {
  test::OggSound o;
  o.channels = channels;
  o.rate = rate;
  o.quality = quality;
  o.samples = test::Ramp(frames, channels);
  Encoded e;
  e.file = test::EncodeOgg(o);
  e.packets = test::ReadOggPackets(e.file);
  if (e.packets.packets.size() >= 3)
    if (auto s = test::ParseVorbisSetup(e.packets.packets[2], channels)) e.setup = *s;
  return e;
}

// Encoded once, on the first call, and then handed out by const reference. Copy setup or packets
// before editing, as the tests below do.
const Encoded& Stereo() {
  static const Encoded e = Encode(2);
  return e;
}

// Rewrites the pages under another stream serial with the packets unchanged. Links of a chained
// file are told apart by their serials, so copies of one encoding can't simply be joined.
std::vector<uint8_t> WithSerial(std::vector<uint8_t> file, long serial) {
  test::OggPackets p = test::ReadOggPackets(file);
  p.serial = serial;
  return test::WriteOggPackets(p);
}

// The first codebook of at least eight used entries of the given lookup.
uint32_t BookOf(const VorbisSetup& s, uint32_t lookup) {
  // Sparse books are passed over so that a case can turn the flag on itself, and small ones so
  // that the code tree has room for an edit.
  for (uint32_t i = 0; i < s.codebooks.size(); ++i) {
    const VorbisCodebook& b = s.codebooks[i];
    if (b.lookup == lookup && !b.sparse && b.entries >= 8) return i;
  }
  // The failure is not fatal: the caller goes on with book 0, and the test is still marked as
  // failed.
  ADD_FAILURE() << "no codebook of lookup " << lookup;
  return 0;
}

// The entry with the longest codeword.
uint8_t& Longest(VorbisCodebook& b) { return *std::max_element(b.lengths.begin(), b.lengths.end()); }

// A codebook used by nothing, of scalar entries.
VorbisCodebook ExtraBook(std::vector<uint8_t> lengths, bool sparse = false) {
  // The new book goes to the end of the codebook list, so the indices already in floors and
  // residues keep their meaning.
  VorbisCodebook b;
  b.dimensions = 1;
  // The size has to be read before lengths is moved away on the next line.
  b.entries = uint32_t(lengths.size());
  b.lengths = std::move(lengths);
  b.sparse = sparse;
  return b;
}

// The values of a lookup type 1 book spelled out for every entry (type 2).
void ToLookup2(VorbisCodebook& b) {
  // In a type 1 book the entry number, written in base values.size(), picks one value per
  // dimension, lowest digit first. With 3 values and 2 dimensions, entry 5 gives 5 % 3 = 2, then 5
  // / 3 = 1, so it spells out values[2], values[1]. The result holds entries * dimensions values.
  std::vector<uint32_t> v;
  for (uint32_t e = 0; e < b.entries; ++e)
    for (uint32_t d = 0, x = e; d < b.dimensions; ++d, x /= uint32_t(b.values.size()))
      v.push_back(b.values[x % b.values.size()]);
  // Replaced only now, since the loop above reads the old values for each entry.
  b.values = std::move(v);
  b.lookup = 2;
}

// A vector codebook that holds no values.
void ZeroDimension(VorbisCodebook& b) {
  b.dimensions = 0;
  // Type 2 stores entries * dimensions values, here none, so the book stays well formed in itself.
  // Type 1 with dimension 0 is already refused as kCodebook, which would hide the kZeroDimension
  // the residue cases look for.
  b.lookup = 2;
  b.values.clear();
}

// Puts bytes where the sound classes can open them by id, then asks either the checker or the two
// openers about them.
class VorbisHeaders : public test::SoundTest {
 protected:
  Fault FileFault(const std::vector<uint8_t>& file) {
    const CFileID id = Put("se/check.ogg", file);
    CFileRead r;
    if (!r.Open(id)) return Fault::kNoHeaders;
    return CheckVorbisFile(r);
  }
  // The whole-file and the streamed open.
  std::pair<int, int> Opened(const std::vector<uint8_t>& file) {
    // The counter gives each call a file name of its own, so one test can open many variants.
    const CFileID id = Put("se/" + std::to_string(++files_) + ".ogg", file);
    CSoundBuffer b;
    CStreamSoundBuffer s;
    // Braces fix the order of evaluation: Load runs first, then Open. The first result is thus the
    // whole-file one and the second the stream's.
    std::pair<int, int> r{b.Load(id), s.Open(id)};
    s.Unload();
    return r;
  }
  int files_ = 0;
};

// The crafted cases depend on this round trip: if parsing and writing back changed even one bit, a
// fault could come from the writer and not from the edit. 100 frames are enough, as only the
// headers are compared.
TEST(VorbisSetupBuilder, WritesLibvorbisencHeadersBackByteForByte) {
  for (int channels : {1, 2, 6})
    for (float q : {-0.1f, 0.5f, 1.0f}) {
      const Encoded e = Encode(channels, 44100, q, 100);
      ASSERT_GE(e.packets.packets.size(), 3u);
      EXPECT_EQ(test::WriteVorbisSetup(e.setup, channels), e.packets.packets[2]) << channels << " " << q;
    }
}

TEST_F(VorbisHeaders, WhatLibvorbisencWritesIsAcceptedAndPlays) {
  const std::vector<std::string> loop = {"LOOPSTART=100", "LOOPEND=900"};
  for (int channels : {1, 2})
    for (int rate : {8000, 22050, 44100, 48000})
      for (float q : {-0.1f, 0.2f, 0.6f, 1.0f}) {
        const Encoded e = Encode(channels, rate, q, 3000);
        const std::string what = std::to_string(channels) + " ch " + std::to_string(rate) + " Hz q " + std::to_string(q);
        // An empty file would have no packet 2, so this has to stop the test before the next line
        // indexes it.
        ASSERT_FALSE(e.file.empty()) << what;
        EXPECT_EQ(CheckVorbisSetup(e.packets.packets[2], channels), Fault::kNone) << what;
        EXPECT_EQ(FileFault(e.file), Fault::kNone) << what;
        EXPECT_EQ(Opened(e.file), std::pair(sound::kOk, sound::kOk)) << what;
      }
  // More channels than the mixer plays: the header passes, the mixer refuses.
  for (int channels : {3, 4, 6, 8}) {
    const Encoded e = Encode(channels, 44100, 0.4f, 2000);
    EXPECT_EQ(FileFault(e.file), Fault::kNone) << channels;
    // Only the whole-file result is compared here; kCannotCreate instead of kBadVorbis shows that
    // the header check let the file through.
    EXPECT_EQ(Opened(e.file).first, sound::kCannotCreate) << channels;
  }
}

TEST_F(VorbisHeaders, TheSampleGamesSoundsAreAccepted) {
  for (const auto& samples : {test::SampleTune(), test::SampleClick()}) {
    test::OggSound o;
    o.samples = samples;
    o.rate = test::kTuneRate;
    o.comments = {"LOOPSTART=" + std::to_string(test::kTuneLoopStart)};
    const std::vector<uint8_t> file = test::EncodeOgg(o);
    EXPECT_EQ(FileFault(file), Fault::kNone);
    EXPECT_EQ(Opened(file), std::pair(sound::kOk, sound::kOk));
  }
}

// A complete code tree has codeword lengths whose sum of 2^-length is exactly 1. These cases keep
// to that rule or use one of the accepted exceptions, such as a single entry of one bit (sum 1/2)
// or a book with no used entry.
TEST_F(VorbisHeaders, UnusualButValidCodebooksAreAccepted) {
  const std::vector<int16_t> original = test::DecodeOgg(Stereo().file);
  ASSERT_FALSE(original.empty());
  const struct {
    const char* what;
    std::function<void(VorbisSetup&)> edit;
    // Where true, the decoded samples must equal the original ones.
    bool sameSound;  // the codes and values are unchanged
  } kCases[] = {
      {"a book in sparse form with every entry used", [](VorbisSetup& s) { s.codebooks[BookOf(s, 0)].sparse = true; },
       true},
      {"a lookup 1 book spelled out as lookup 2", [](VorbisSetup& s) { ToLookup2(s.codebooks[BookOf(s, 1)]); }, true},
      {"an unused book of one entry of one bit",
       [](VorbisSetup& s) { s.codebooks.push_back(ExtraBook({1})); }, true},
      {"an unused book without used entries",
       [](VorbisSetup& s) { s.codebooks.push_back(ExtraBook({0, 0, 0}, true)); }, true},
      {"an unused ordered book", [](VorbisSetup& s) {
         // 1/2 + 1/4 + 1/8 + 1/16 + 1/16 = 1, so the tree is full. The lengths have to ascend,
         // because the ordered form stores how many entries each successive length has.
         VorbisCodebook b = ExtraBook({1, 2, 3, 4, 4});
         b.ordered = true;
         s.codebooks.push_back(b);
       }, true},
      {"the classbook ordered by length", [](VorbisSetup& s) {
         VorbisCodebook& b = s.codebooks[s.residues[0].classbook];
         // Sorting keeps the set of lengths, so the tree stays full, but entries get other
         // codewords. The old audio packets then decode to other values, hence sameSound is false.
         std::sort(b.lengths.begin(), b.lengths.end());
         b.ordered = true;
       }, false},
  };
  for (const auto& c : kCases) {
    VorbisSetup s = Stereo().setup;
    c.edit(s);
    const std::vector<uint8_t> file = test::WithSetup(Stereo().file, s);
    EXPECT_EQ(FileFault(file), Fault::kNone) << c.what;
    EXPECT_EQ(Opened(file), std::pair(sound::kOk, sound::kOk)) << c.what;
    if (c.sameSound) {
      EXPECT_EQ(test::DecodeOgg(file), original) << c.what;
    }
  }
}

// One edit of a valid setup and the fault it has to produce.
struct Crafted {
  const char* what;
  std::function<void(VorbisSetup&)> edit;
  Fault fault;
  // The coupling case needs 3. Coupling fields are just wide enough for the highest channel index:
  // one bit for two channels, which can't name a channel past the last, but two bits for three
  // channels, which can hold the invalid 3.
  int channels = 2;
};

// Each case changes a real header in one place (the residue type as well
// where libvorbisenc never writes the one needed).
const Crafted kCrafted[] = {
    // What the fuzz target found: libvorbis fails to build the decode
    // table, and a seek then decodes with zeroed codebooks.
    {"a codeword too short: the tree overflows",
     [](VorbisSetup& s) { --Longest(s.codebooks[BookOf(s, 0)]); }, Fault::kCodeLengths},
    {"a codeword too long: the tree has a gap",
     [](VorbisSetup& s) { ++Longest(s.codebooks[BookOf(s, 1)]); }, Fault::kCodeLengths},
    {"an unused entry in a sparse book: the tree has a gap",
     [](VorbisSetup& s) {
       // Sparse form is what allows a length of 0, meaning unused. Taking entry 0 out of a full
       // tree leaves its share of the codes unassigned.
       VorbisCodebook& b = s.codebooks[BookOf(s, 0)];
       b.sparse = true;
       b.lengths[0] = 0;
     }, Fault::kCodeLengths},
    {"a book of one entry of two bits", [](VorbisSetup& s) { s.codebooks.push_back(ExtraBook({2})); },
     Fault::kCodeLengths},
    {"an ordered book with a gap",
     [](VorbisSetup& s) {
       // The sum is 1/2 + 1/4 + 1/8 + 1/16 + 1/32 = 31/32, so one code of five bits leads nowhere.
       VorbisCodebook b = ExtraBook({1, 2, 3, 4, 5});
       b.ordered = true;
       s.codebooks.push_back(b);
     }, Fault::kCodeLengths},
    {"an ordered run past the last entry",
     [](VorbisSetup& s) {
       VorbisCodebook b = ExtraBook({1, 2, 2, 2});
       b.ordered = true;
       // Lowered after the book is built, so that lengths and entries disagree. The run of length
       // 2 covers three entries from index 1 and would end at 4, past the 3 declared.
       b.entries = 3;
       s.codebooks.push_back(b);
     }, Fault::kCodebook},
    {"an ordered codeword of 33 bits",
     [](VorbisSetup& s) {
       // Ordered form is needed to get here: the other forms store a length less one in five bits
       // and stop at 32, while an ordered book counts its length upwards run by run.
       VorbisCodebook b = ExtraBook({1, 33});
       b.ordered = true;
       s.codebooks.push_back(b);
     }, Fault::kCodebook},
    {"a codebook's sync pattern", [](VorbisSetup& s) { s.codebooks[3].sync = 0x564343; }, Fault::kCodebook},
    {"lookup type 3", [](VorbisSetup& s) { s.codebooks[BookOf(s, 0)].lookup = 3; }, Fault::kCodebook},
    // libvorbis counts the values of such a book without end.
    {"lookup type 1 of dimension 0",
     [](VorbisSetup& s) {
       VorbisCodebook& b = s.codebooks[BookOf(s, 1)];
       b.dimensions = 0;
       b.values.clear();
     }, Fault::kCodebook},
    {"a time-domain value of 1", [](VorbisSetup& s) { s.time[0] = 1; }, Fault::kPlaceholder},
    {"floor type 2", [](VorbisSetup& s) { s.floors[0].type = 2; }, Fault::kFloor},
    {"a floor 1 master book past the last",
     [](VorbisSetup& s) {
       // A class without subclasses has no master book in the header, so setting it there would
       // not be written out.
       for (auto& c : s.floors[0].classes)
         if (c.subclasses) c.masterbook = uint32_t(s.codebooks.size());
     }, Fault::kBookIndex},
    {"a floor 1 subclass book past the last",
     [](VorbisSetup& s) { s.floors[0].classes[0].subclassBooks[0] = int(s.codebooks.size()); }, Fault::kBookIndex},
    {"a floor 0 book past the last",
     [](VorbisSetup& s) {
       // The encoded floor is of type 1, so a complete type 0 floor takes its place. The book list
       // is what should fail, not another field.
       test::VorbisFloor f;
       f.type = 0;
       f.order = 16;
       f.rate = 44100;
       f.barkMapSize = 256;
       f.amplitudeBits = 6;
       f.amplitudeOffset = 100;
       // Book 0 exists; the second index equals the number of books and is therefore one past the
       // last.
       f.books = {0, uint32_t(s.codebooks.size())};
       s.floors[0] = f;
     }, Fault::kBookIndex},
    {"residue type 3", [](VorbisSetup& s) { s.residues[0].type = 3; }, Fault::kResidue},
    {"a classbook past the last",
     [](VorbisSetup& s) { s.residues[1].classbook = uint32_t(s.codebooks.size()); }, Fault::kBookIndex},
    {"a cascade book past the last",
     [](VorbisSetup& s) { s.residues[0].books.back() = uint32_t(s.codebooks.size()); }, Fault::kBookIndex},
    {"a classbook of dimension 0",
     [](VorbisSetup& s) { s.codebooks[s.residues[0].classbook].dimensions = 0; }, Fault::kZeroDimension},
    // Residue 0 divides a partition by the book's dimension.
    {"a cascade book of dimension 0 in residue 0",
     [](VorbisSetup& s) {
       // The type is changed in all residues, then one cascade book loses its dimension, so the
       // check for type 0 is the one reached.
       for (auto& r : s.residues) r.type = 0;
       ZeroDimension(s.codebooks[s.residues[0].books[0]]);
     }, Fault::kZeroDimension},
    {"a cascade book of dimension 0 in residue 2",
     [](VorbisSetup& s) { ZeroDimension(s.codebooks[s.residues[0].books[0]]); }, Fault::kZeroDimension},
    {"mapping type 1", [](VorbisSetup& s) { s.mappings[0].type = 1; }, Fault::kMapping},
    {"coupling a channel with itself",
     [](VorbisSetup& s) { s.mappings[0].coupling[0] = {1, 1}; }, Fault::kMapping},
    {"coupling a channel past the last",
     [](VorbisSetup& s) { s.mappings[0].coupling.push_back({0, 3}); }, Fault::kMapping, 3},
    {"a mapping's reserved bits", [](VorbisSetup& s) { s.mappings[0].reserved = 2; }, Fault::kMapping},
    {"a channel in a submap past the last",
     [](VorbisSetup& s) {
       VorbisMapping& m = s.mappings[0];
       // The channel assignment is written only when there is more than one submap, so a valid
       // copy of the first is added. Channel 1 then asks for submap 2, while the indices are 0 and
       // 1.
       m.submaps.push_back(m.submaps[0]);
       m.mux = {0, 2};
     }, Fault::kMapping},
    {"a submap's floor past the last", [](VorbisSetup& s) { s.mappings[1].submaps[0].floor = 2; }, Fault::kMapping},
    {"a submap's residue past the last",
     [](VorbisSetup& s) { s.mappings[0].submaps[0].residue = 2; }, Fault::kMapping},
    {"window type 1", [](VorbisSetup& s) { s.modes[0].windowType = 1; }, Fault::kMode},
    {"transform type 1", [](VorbisSetup& s) { s.modes[1].transformType = 1; }, Fault::kMode},
    {"a mode's mapping past the last", [](VorbisSetup& s) { s.modes[1].mapping = 2; }, Fault::kMode},
    {"the framing bit", [](VorbisSetup& s) { s.framing = false; }, Fault::kBadPacket},
};

TEST_F(VorbisHeaders, EachCraftedHeaderIsRefusedForItsFault) {
  const Encoded threeChannels = Encode(3);
  for (const Crafted& c : kCrafted) {
    // The edited setup has to match the channel count of the file it goes into, or the field
    // widths would differ.
    const Encoded& base = c.channels == 3 ? threeChannels : Stereo();
    VorbisSetup s = base.setup;
    c.edit(s);
    const std::vector<uint8_t> file = test::WithSetup(base.file, s);
    // Read back from the finished file, so the packet check and the file check see the same bytes.
    const test::OggPackets p = test::ReadOggPackets(file);
    ASSERT_GE(p.packets.size(), 3u) << c.what;
    // Comparing names makes a mismatch readable in the test output. The next check compares the
    // fault itself, through the file.
    EXPECT_STREQ(VorbisHeaderFaultName(CheckVorbisSetup(p.packets[2], c.channels)), VorbisHeaderFaultName(c.fault))
        << c.what;
    EXPECT_EQ(FileFault(file), c.fault) << c.what;
    EXPECT_EQ(Opened(file), std::pair(sound::kBadVorbis, sound::kBadVorbis)) << c.what;
  }
}

TEST_F(VorbisHeaders, ACutSetupHeaderIsShortWhereverItEnds) {
  const std::vector<uint8_t>& setup = Stereo().packets.packets[2];
  // Seven bytes are just the packet type and the word "vorbis", and the eighth is the codebook
  // count. The last size loses the byte with the final framing bit, which must count as short and
  // not as a bad framing bit.
  for (size_t size : {size_t(7), size_t(8), size_t(100), setup.size() / 2, setup.size() - 1}) {
    EXPECT_EQ(CheckVorbisSetup(std::span(setup).first(size), 2), Fault::kShort) << size;
    test::OggPackets p = Stereo().packets;
    p.packets[2].resize(size);
    EXPECT_EQ(Opened(test::WriteOggPackets(p)), std::pair(sound::kBadVorbis, sound::kBadVorbis)) << size;
  }
}

TEST_F(VorbisHeaders, FilesWithoutUsableHeadersAreRefused) {
  // Edits packet n of a fresh copy, so the cases don't affect one another. Byte 0 of a header
  // packet is its type, bytes 1 to 6 spell "vorbis", and byte 11 of packet 0 is the channel count
  // (1 + 6 + 4 bytes come before it).
  const auto withPacket = [](size_t n, const std::function<void(std::vector<uint8_t>&)>& edit) {
    test::OggPackets p = Stereo().packets;
    edit(p.packets[n]);
    return test::WriteOggPackets(p);
  };
  test::OggPackets headersOnly = Stereo().packets;
  // Leaves the identification and comment headers, so the search for a setup header reaches the
  // end of the file.
  headersOnly.packets.resize(2);
  const std::vector<uint8_t> notOgg(5000, 'x');
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    Fault fault;
  } kCases[] = {
      {"no Ogg pages", notOgg, Fault::kNoHeaders},
      {"no setup header", test::WriteOggPackets(headersOnly), Fault::kNoHeaders},
      {"an identification header of 0 channels", withPacket(0, [](auto& p) { p[11] = 0; }), Fault::kBadPacket},
      {"a first packet that is not Vorbis", withPacket(0, [](auto& p) { p[1] = 'V'; }), Fault::kNoHeaders},
      {"a setup header of packet type 3", withPacket(2, [](auto& p) { p[0] = 3; }), Fault::kBadPacket},
      {"a comment header past the bound",
       withPacket(1, [](auto& p) { p.resize(kMaxVorbisHeaderBytes, 'c'); }), Fault::kNoHeaders},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FileFault(c.file), c.fault) << c.what;
    EXPECT_EQ(Opened(c.file), std::pair(sound::kBadVorbis, sound::kBadVorbis)) << c.what;
  }
}

// One page opening a stream of another kind, ahead of the file's pages.
std::vector<uint8_t> WithForeignStreamFirst(const std::vector<uint8_t>& file) {
  static constexpr char kData[] = "fishead";
  test::OggPackets foreign;
  foreign.serial = 99;
  // std::end includes the terminating zero, so the packet has eight bytes.
  foreign.packets = {std::vector<uint8_t>(std::begin(kData), std::end(kData))};
  foreign.granules = {0};
  std::vector<uint8_t> out = test::WriteOggPackets(foreign);
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

TEST_F(VorbisHeaders, TheFirstVorbisStreamIsTheOneChecked) {
  const std::vector<uint8_t> good = WithForeignStreamFirst(Stereo().file);
  EXPECT_EQ(FileFault(good), Fault::kNone);
  EXPECT_EQ(Opened(good), std::pair(sound::kOk, sound::kOk));
  VorbisSetup s = Stereo().setup;
  // Expecting kCodeLengths and not kNoHeaders shows that the foreign page was stepped over and the
  // Vorbis setup behind it really examined.
  ++Longest(s.codebooks[BookOf(s, 0)]);
  const std::vector<uint8_t> bad = WithForeignStreamFirst(test::WithSetup(Stereo().file, s));
  EXPECT_EQ(FileFault(bad), Fault::kCodeLengths);
  EXPECT_EQ(Opened(bad), std::pair(sound::kBadVorbis, sound::kBadVorbis));
}

TEST_F(VorbisHeaders, ALargeCommentHeaderWithinTheBoundIsAccepted) {
  test::OggSound o;
  o.samples = test::Ramp(2000, 2);
  // The value is 1,048,576 bytes. An Ogg page carries at most 65,025, so this header spans at
  // least 17 pages and has to be joined before the setup header is found.
  o.comments = {"COVER=" + std::string(1 << 20, 'a'), "LOOPSTART=10"};
  const std::vector<uint8_t> file = test::EncodeOgg(o);
  EXPECT_EQ(FileFault(file), Fault::kNone);
  EXPECT_EQ(Opened(file), std::pair(sound::kOk, sound::kOk));
}

// A chained file is several complete streams in a row, each with headers of its own, so a valid
// first link says nothing about the next.
TEST_F(VorbisHeaders, EveryLinkOfAChainedFileIsChecked) {
  const std::vector<uint8_t> good = WithSerial(Stereo().file, 2);
  const auto linkWith = [](const std::function<void(VorbisSetup&)>& edit) {
    VorbisSetup s = Stereo().setup;
    edit(s);
    return WithSerial(test::WithSetup(Stereo().file, s), 3);
  };
  const struct {
    const char* what;
    std::vector<uint8_t> second;
    // The code expected from both openers, except that for kOk only the stream's result is
    // compared.
    int result;
  } kCases[] = {
      {"a good second link", good, sound::kOk},
      // Decoding into it divides by zero.
      {"a second link with a gap in a code tree",
       linkWith([](VorbisSetup& s) { ++Longest(s.codebooks[BookOf(s, 0)]); }), sound::kBadVorbis},
      // vorbisfile's open never returns.
      {"a second link with a lookup 1 book of dimension 0",
       linkWith([](VorbisSetup& s) {
         s.codebooks[BookOf(s, 1)].dimensions = 0;
         s.codebooks[BookOf(s, 1)].values.clear();
       }),
       sound::kBadVorbis},
  };
  for (const auto& c : kCases) {
    // The link under test sits between two good ones, so a check of just the first or the last
    // link would miss it.
    std::vector<uint8_t> file = WithSerial(Stereo().file, 1);
    file.insert(file.end(), c.second.begin(), c.second.end());
    file.insert(file.end(), good.begin(), good.end());
    if (c.result == sound::kOk) {
      // The whole-file decode fails at the second link (code 8, as before
      // the check); the stream plays it.
      EXPECT_EQ(FileFault(file), Fault::kNone) << c.what;
      EXPECT_EQ(Opened(file).second, sound::kOk) << c.what;
    } else {
      EXPECT_EQ(Opened(file), std::pair(c.result, c.result)) << c.what;
    }
  }
}

}  // namespace
}  // namespace tovrik
