/*
 * Checks archives from the index to the bytes a reader gets. The tests build archives with the
 * test writer, then either put them in the temporary game folder and read them through the file
 * system, or pass them straight to the index reader. Files must be written before StartAndWait,
 * which loads the containers. Loops that start the file system again finalise it at the end of
 * each round, so the next round loads the newly written files. The block-key tests need no archive
 * at all.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "fs/archive.h"
#include "fs/md5.h"
#include "fs_test_util.h"
#include "platform/bytes.h"

namespace tovrik::test {
namespace {

class ArchiveTest : public GameFolderTest {};

// Files around the block size, empty and several blocks long, in nested
// names as folder containers key them.
ArchiveFiles SampleFiles(uint32_t seed) {
  ArchiveFiles f;
  // 3 * 4096 + 5 ends five bytes into its fourth block, and 100000 takes 25 blocks, more than the
  // sixteen the cache keeps.
  const size_t sizes[] = {0, 1, 4095, 4096, 4097, 3 * 4096 + 5, 100000};
  uint32_t i = 0;
  for (size_t s : sizes) {
    // The names run from fa.bin to fg.bin in the order of the sizes, so fb.bin is the one-byte
    // file.
    f[u"f" + std::u16string(1, char16_t(u'a' + i)) + u".bin"] = Pattern(seed + i, s);
    ++i;
  }
  f[u"sub\\deep\\sky.png"] = Pattern(seed + 99, 12345);
  return f;
}

TEST_F(ArchiveTest, ReadsBackEveryByteInSmallAndLargePieces) {
  const std::array<uint8_t, 16> iv = {'t', 'e', 's', 't', '-', 'i', 'v', '-', '0', '1', '2', '3', '4', '5', '6', '7'};
  // The engine must decipher with the vector the writer is given in o.iv; TearDown takes it back.
  SetCipherIVForTesting(iv.data());
  struct Case {
    const char* name;
    bool encrypted;
  };
  const Case cases[] = {{"plain", false}, {"enciphered", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveOptions o;
    o.encrypted = c.encrypted;
    o.iv = iv;
    o.extra = Pattern(7, 48);
    ArchiveFiles base = SampleFiles(1);
    // fb.bin grows from 1 byte in the base to 9000 here, so both its size and its blocks must come
    // from the part.
    ArchiveFiles part0 = {{u"fb.bin", Pattern(50, 9000)}, {u"new0.bin", Pattern(51, 5000)}};
    ArchiveFiles part3 = {{u"new3.bin", Pattern(52, 4096 * 2)}};
    ASSERT_TRUE(WriteArchiveSet(Path("data"), base, {{0, part0}, {3, part3}}, o));
    StartAndWait();
    CConFile* a = Archive(u"data");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->State(), kContainerLoaded);
    EXPECT_EQ(a->Encrypted(), c.encrypted);

    // The expected table is built by the same rule the loader follows: base first, then the parts
    // in order. Eight base files and two new names make ten entries, since fb.bin is replaced.
    ArchiveFiles expect = base;
    for (auto& p : {part0, part3})
      for (auto& [k, v] : p) expect[k] = v;
    EXPECT_EQ(a->Entries().size(), expect.size());
    for (const auto& [name, bytes] : expect) {
      // Pieces of 4095 and 4097 bytes drift against the block borders, 4096 stays on them, and 1
      // MiB asks for more than any file here holds.
      for (uint32_t piece : {1u, 100u, 4095u, 4096u, 4097u, 65536u, 1u << 20}) {
        CFileRead r;
        ASSERT_TRUE(r.Open(CFileID(u"data\\" + name)));
        EXPECT_EQ(r.container, a);
        EXPECT_EQ(r.GetSize(), bytes.size());
        EXPECT_EQ(ReadInPieces(r, piece), bytes) << "piece " << piece;
        // Nothing is left to copy at the end, so even a null buffer must do.
        EXPECT_EQ(r.Read(nullptr, 10), 0u) << "at the end";
      }
      // Reads that start inside a block and end inside a later one.
      CFileRead r;
      ASSERT_TRUE(r.Open(CFileID(u"data\\" + name)));
      // From 4000, 5000 bytes run to 9000: the last 96 bytes of block 0, all of block 1 and 808
      // bytes of block 2.
      for (uint32_t at : {uint32_t(0), uint32_t(4000), uint32_t(4096), uint32_t(bytes.size() / 2)}) {
        // Seek would clamp such a position to the file's size, and the comparison below would
        // start in the wrong place.
        if (at > bytes.size()) continue;
        std::vector<uint8_t> buf(5000);
        EXPECT_EQ(r.Seek(int32_t(at), 0), at);
        uint32_t got = r.Read(buf.data(), 5000);
        ASSERT_EQ(got, std::min<size_t>(5000, bytes.size() - at));
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got, bytes.begin() + at)) << "at " << at;
      }
    }
    // The next round writes the same paths again; the loaded table must be gone before that.
    g_FileSystem.Finalize();
  }
}

TEST_F(ArchiveTest, ReadersOfDifferentFilesShareTheArchive) {
  ArchiveFiles files;
  // Sizes from 40000 to 43885 bytes give each file ten or eleven blocks, so the threads have many
  // block loads to interleave.
  for (uint32_t i = 0; i < 6; ++i) files[u"t" + std::u16string(1, char16_t(u'0' + i))] = Pattern(i, 40000 + i * 777);
  ArchiveOptions o;
  o.encrypted = true;
  ASSERT_TRUE(WriteArchive(Path("data"), files, o));
  StartAndWait();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (const auto& [name, bytes] : files) {
    // Name and bytes are copied into the lambda because the loop's bindings change while the
    // threads run. The threads only count successes; the expectation stays on the test's own
    // thread.
    threads.emplace_back([&, name = name, bytes = bytes] {
      // The pieces grow from 1000 to 2244 bytes over the rounds, so block borders are crossed at
      // different points.
      for (int round = 0; round < 5; ++round)
        if (ReadWhole(u"data\\" + name, 1000 + 311 * uint32_t(round)) == bytes) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), int(files.size()) * 5);
}

TEST_F(ArchiveTest, IndexRegionSizeAndFirstDataBlock) {
  struct Case {
    size_t files;
    uint64_t regionSize;
    uint32_t firstDataBlock;
  };
  // The header takes 32 bytes and a row 24, and both together fill whole blocks. 169 rows end at
  // 4088 and fit one block; 170 end at 4112 and need two, so the region is 8192 - 32 = 8160. 340
  // rows end exactly at 8192, and one more opens a third block.
  const Case cases[] = {{0, 4064, 1}, {1, 4064, 1}, {169, 4064, 1}, {170, 8160, 2}, {340, 8160, 2}, {341, 12256, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    EXPECT_EQ(ArchiveIndexRegionSize(c.files), c.regionSize);
    ArchiveFiles files;
    for (size_t i = 0; i < c.files; ++i) files[u"n" + Utf8ToUtf16(std::to_string(i))] = Pattern(uint32_t(i), 10);
    std::vector<uint8_t> bytes = BuildArchive(files);
    ASSERT_GE(bytes.size(), 4096u);
    EXPECT_EQ(LoadU32(bytes.data() + 8), c.files);
    uint32_t first = UINT32_MAX;
    // The block number follows the 16-byte key in each row. Taking the smallest keeps the check
    // independent of the order of the rows.
    for (size_t i = 0; i < c.files; ++i) first = std::min(first, LoadU32(bytes.data() + 32 + 24 * i + 16));
    if (c.files) {
      EXPECT_EQ(first, c.firstDataBlock);
    }

    MemoryPartSource src(bytes.data(), bytes.size());
    std::vector<ArchiveEntry> entries;
    // Starts as true so that the reader has to write false for a plain archive.
    bool enc = true;
    ASSERT_EQ(ReadArchiveIndex(src, 0, entries, enc), kIndexOk);
    EXPECT_FALSE(enc);
    EXPECT_EQ(entries.size(), c.files);
  }
  // An archive with no files is still an archive.
  ASSERT_TRUE(WriteArchive(Path("empty"), {}));
  ArchiveFiles many;
  // 170 files is the first count whose index spills into a second block, so these reads fail if
  // the data is looked for at block 1.
  for (int i = 0; i < 170; ++i) many[u"n" + Utf8ToUtf16(std::to_string(i))] = Pattern(uint32_t(i), 10);
  ASSERT_TRUE(WriteArchive(Path("many"), many));
  StartAndWait();
  EXPECT_EQ(Archive(u"empty")->State(), kContainerLoaded);
  EXPECT_TRUE(Archive(u"empty")->Entries().empty());
  CFileRead r;
  EXPECT_FALSE(r.Open(CFileID(u"empty\\x.txt")));
  EXPECT_EQ(ReadWhole(u"many\\n169"), Pattern(169, 10));
  EXPECT_EQ(ReadWhole(u"many\\n0"), Pattern(0, 10));
}

TEST_F(ArchiveTest, LaterPartsReplaceEarlierEntries) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    ArchiveOptions o;
    o.encrypted = encrypted;
    // Parts 0 and 2 without part 1.
    ASSERT_TRUE(WriteArchiveSet(Path("data"), {{u"a", Bytes("base-a")}, {u"b", Bytes("base-b")}},
                                {{0, {{u"a", Bytes("p0-a")}, {u"c", Bytes("p0-c")}}},
                                 {2, {{u"a", Bytes("p2-a")}, {u"c", Pattern(3, 9000)}, {u"d", Bytes("p2-d")}}}},
                                o));
    StartAndWait();
    CConFile* a = Archive(u"data");
    ASSERT_NE(a, nullptr);
    // The names a, b, c and d, each once, although a is in three archives and c in two.
    ASSERT_EQ(a->Entries().size(), 4u);
    EXPECT_EQ(ReadWhole(u"data\\a"), Bytes("p2-a"));
    EXPECT_EQ(ReadWhole(u"data\\b"), Bytes("base-b"));
    EXPECT_EQ(ReadWhole(u"data\\c"), Pattern(3, 9000));
    EXPECT_EQ(ReadWhole(u"data\\d"), Bytes("p2-d"));
    // The base is part 0 and part file n is part n + 1, so file 2 counts as 3 even though file 1
    // does not exist.
    EXPECT_EQ(a->Entries()[size_t(a->FindEntry(MakeNameKey(u"a")))].part, 3);
    EXPECT_EQ(a->Entries()[size_t(a->FindEntry(MakeNameKey(u"b")))].part, 0);
    g_FileSystem.Finalize();
  }
}

TEST_F(ArchiveTest, PartThatIsNotAnArchiveIsSkippedWithoutChangingDeciphering) {
  auto brokenDigest = [](bool encrypted) {
    ArchiveOptions p;
    p.encrypted = encrypted;
    // Accepting the part by mistake would show twice: a would read differently and z would appear.
    std::vector<uint8_t> bytes = BuildArchive({{u"a", Bytes("from-part")}, {u"z", Bytes("only-part")}}, p);
    // Byte 16 is the first of the digest; the rest of the part stays intact, so only the digest
    // can refuse it.
    bytes[16] ^= 1;
    return bytes;
  };
  struct Case {
    const char* name;
    bool baseEncrypted;
    std::vector<uint8_t> part;
  };
  // The first two parts differ from their base in enciphering. A reader that took over the flag of
  // a refused part would then garble the base's files.
  const Case cases[] = {
      {"plain part with a bad digest under an enciphered base", true, brokenDigest(false)},
      {"enciphered part with a bad digest under a plain base", false, brokenDigest(true)},
      {"random bytes", true, Pattern(5, 5000)},
      {"too short", false, Bytes("CSAT")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveOptions o;
    o.encrypted = c.baseEncrypted;
    ASSERT_TRUE(WriteArchive(Path("data"), {{u"a", Pattern(1, 5000)}, {u"b", Pattern(2, 100)}}, o));
    dir_.Write("data.0", c.part);
    StartAndWait();
    CConFile* a = Archive(u"data");
    ASSERT_EQ(a->State(), kContainerLoaded);
    EXPECT_EQ(a->Encrypted(), c.baseEncrypted);
    EXPECT_EQ(ReadWhole(u"data\\a"), Pattern(1, 5000));
    EXPECT_EQ(ReadWhole(u"data\\b"), Pattern(2, 100));
    CFileRead r;
    EXPECT_FALSE(r.Open(CFileID(u"data\\z")));
    g_FileSystem.Finalize();
  }
}

TEST_F(ArchiveTest, SeekClampsWithUnsignedArithmetic) {
  ASSERT_TRUE(WriteArchive(Path("data"), {{u"f", Pattern(1, 100)}}));
  StartAndWait();
  struct Case {
    uint32_t from;
    int32_t offset;
    int origin;
    uint32_t expect;
  };
  // Negative targets wrap to huge unsigned numbers and clamp to the end, not to the start: 5 - 10
  // becomes 0xFFFFFFFB and gives 100. From the end, -100 lands exactly on 0 while -101 wraps and
  // gives 100 again. An unknown origin such as 9 leaves the position at 30.
  const Case cases[] = {
      {0, 10, 0, 10},    {0, 1000, 0, 100}, {0, -1, 0, 100},    {5, -10, 1, 100}, {50, -10, 1, 40},
      {50, 60, 1, 100},  {0, -10, 2, 90},   {0, 0, 2, 100},     {0, 5, 2, 100},   {0, -100, 2, 0},
      {0, -101, 2, 100}, {30, 7, 9, 30},    {100, 0, 1, 100},
  };
  CFileRead r;
  ASSERT_TRUE(r.Open(CFileID(u"data\\f")));
  for (const auto& c : cases) {
    r.Seek(int32_t(c.from), 0);
    EXPECT_EQ(r.Seek(c.offset, c.origin), c.expect) << c.from << " " << c.offset << " " << c.origin;
    // Reading one byte proves that the reader really stands where Seek said: a byte of the pattern
    // below 100, nothing at 100.
    uint8_t b = 0;
    EXPECT_EQ(r.Read(&b, 1), c.expect < 100 ? 1u : 0u);
    if (c.expect < 100) {
      EXPECT_EQ(b, Pattern(1, 100)[c.expect]);
    }
  }
}

// Blocks come from disk only when they are not cached: rewriting a block on
// disk shows whether a read loaded it again.
TEST_F(ArchiveTest, CacheKeepsSixteenBlocks) {
  // Twenty blocks, more than the cache holds, and left plain so that a byte changed on disk is the
  // byte a fresh load returns.
  std::vector<uint8_t> data = Pattern(4, 20 * 4096);
  ASSERT_TRUE(WriteArchive(Path("data"), {{u"f", data}}));
  StartAndWait();
  const uint32_t firstBlock = Archive(u"data")->Entries()[0].firstBlock;
  auto rewrite = [&](uint32_t block, uint8_t value) {
    // Opening for input as well as output keeps the file's content; output alone would truncate
    // it. The stream closes on return, so the byte is on its way to the file before the next read.
    std::fstream f(Path("data"), std::ios::in | std::ios::out | std::ios::binary);
    // Byte 1 of the block is changed, not byte 0, because the sequential read below has already
    // taken byte 0. The digest covers only the index regions, so the archive stays valid.
    f.seekp(std::streamoff((firstBlock + block) * 4096 + 1));
    f.put(char(value));
  };
  CFileRead r;
  ASSERT_TRUE(r.Open(CFileID(u"data\\f")));
  // Reads from the block's start and returns byte 1, the one that rewrite changes.
  auto byteAt = [&](uint32_t block) {
    uint8_t b[2];
    r.Seek(int32_t(block * 4096), 0);
    EXPECT_EQ(r.Read(b, 2), 2u);
    return b[1];
  };
  // A block read in small pieces is loaded once.
  uint8_t small[10];
  // Loads block 0 for a single byte. The next read starts at offset 1 and must still see the old
  // value there, although the disk has changed.
  r.Read(small, 1);
  rewrite(0, uint8_t(data[1] + 1));
  r.Read(small, 10);
  EXPECT_EQ(small[0], data[1]);

  for (uint32_t b = 1; b <= 16; ++b) byteAt(b);  // 17 blocks in turn: block 0 is evicted
  rewrite(16, uint8_t(data[16 * 4096 + 1] + 1));
  // Block 16 was the last one loaded, so it has to come from the cache with its old byte.
  EXPECT_EQ(byteAt(16), data[16 * 4096 + 1]) << "still cached";
  EXPECT_EQ(byteAt(0), uint8_t(data[1] + 1)) << "loaded again";
}

TEST_F(ArchiveTest, ShortLastBlockGivesShortRead) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    ArchiveOptions o;
    o.encrypted = encrypted;
    // 4097 bytes are one full block and a single byte; without padding the file ends right after
    // that byte.
    o.padLastBlock = false;
    std::vector<uint8_t> data = Pattern(8, 4097);
    ASSERT_TRUE(WriteArchive(Path("data"), {{u"a", Pattern(9, 10)}, {u"z", data}}, o));
    StartAndWait();
    CFileRead r;
    ASSERT_TRUE(r.Open(CFileID(u"data\\z")));
    EXPECT_EQ(r.GetSize(), 4097u);
    std::vector<uint8_t> buf(4097);
    // The incomplete block is not served at all, not even the byte it has, while GetSize still
    // gives the index's 4097.
    ASSERT_EQ(r.Read(buf.data(), 4097), 4096u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4096, data.begin()));
    EXPECT_EQ(r.Read(buf.data(), 1), 0u);
    EXPECT_EQ(ReadWhole(u"data\\a"), Pattern(9, 10));
    g_FileSystem.Finalize();
  }
}

// A base file that is not an archive serves nothing: its folder's files are
// tried as loose files, and no such folder can exist beside the file.
TEST_F(ArchiveTest, BaseFileThatIsNotAnArchive) {
  const ArchiveFiles files = {{u"a", Pattern(1, 5000)}, {u"b", Pattern(2, 10)}};
  // Edits the finished bytes and leaves the digest as it was, so changes to the index or the extra
  // region no longer match it.
  auto build = [&](bool encrypted, auto edit) {
    ArchiveOptions o;
    o.encrypted = encrypted;
    o.extra = Pattern(3, 32);
    std::vector<uint8_t> b = BuildArchive(files, o);
    edit(b);
    return b;
  };
  // Edits the rows before the digest is made. The digest then matches, and the refusal has to come
  // from the check of the key order.
  auto withIndex = [&](auto editIndex) {
    ArchiveOptions o;
    o.editIndex = editIndex;
    return BuildArchive(files, o);
  };
  ArchiveOptions wrongPass;
  wrongPass.encrypted = true;
  wrongPass.passPhrase = u"Wrng";
  // The index is stored plain and the digest is taken over the deciphered extra region. Only with
  // such a region does a wrong pass phrase spoil the digest.
  wrongPass.extra = Pattern(3, 32);
  ArchiveOptions oddExtra;
  oddExtra.encrypted = true;
  oddExtra.extra = Pattern(3, 20);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The header holds the file count N at byte 8, the extra region's size M at 12 and the digest at
  // 16 to 31; rows start at 32, so byte 40 lies in the first key. Cutting to 20 bytes ends inside
  // the digest, cutting to 2000 inside the 4064-byte index region.
  const Case cases[] = {
      {"wrong pass phrase with an extra region", BuildArchive(files, wrongPass)},
      {"enciphered extra region not a multiple of 16", BuildArchive(files, oddExtra)},
      {"bad magic", build(false, [](auto& b) { b[0] = 'X'; })},
      {"bad version", build(false, [](auto& b) { b[4] = 1; })},
      {"version 2 enciphered", build(true, [](auto& b) { b[6] = 2; })},
      {"digest mismatch", build(false, [](auto& b) { b[31] ^= 0x80; })},
      {"index changed", build(false, [](auto& b) { b[40] ^= 1; })},
      {"huge N", build(false, [](auto& b) { StoreU32(b.data() + 8, 0xFFFFFFFF); })},
      {"N past the file", build(false, [](auto& b) { StoreU32(b.data() + 8, 1000); })},
      {"huge M", build(false, [](auto& b) { StoreU32(b.data() + 12, 0xFFFFFFF0); })},
      {"truncated header", build(false, [](auto& b) { b.resize(20); })},
      {"truncated index", build(false, [](auto& b) { b.resize(2000); })},
      {"empty file", {}},
      {"unsorted keys", withIndex([](auto& rows) { std::swap(rows[0], rows[1]); })},
      {"duplicate keys", withIndex([](auto& rows) { rows[1].key = rows[0].key; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("data", c.bytes);
    StartAndWait();
    // A refused file still has its container, only an empty one, so the lookup must succeed.
    ASSERT_NE(Archive(u"data"), nullptr);
    EXPECT_EQ(Archive(u"data")->State(), kContainerEmpty);
    for (const char16_t* id : {u"data\\a", u"data\\b"}) {
      CFileRead r;
      EXPECT_FALSE(r.Open(CFileID(id)));
      EXPECT_EQ(r.container, nullptr);
    }
    EXPECT_EQ(ReadWhole(u"data"), c.bytes) << "the file itself stays readable";
    g_FileSystem.Finalize();
  }
}

// Only the index decides whether a part is an archive. Data cut short
// costs the files it held, from their first missing block on: the others
// read normally.
TEST_F(ArchiveTest, DamagedDataReadsShortAndTheRestStays) {
  const std::vector<uint8_t> a = Pattern(1, 100), z = Pattern(2, 9000);
  struct Case {
    const char* name;
    bool cut;  // else z's first block is moved past the end
    uint32_t zReads;
  };
  // a lies in block 1, z in blocks 2 to 4; cut 5000 bytes short, the part
  // ends 3192 bytes into block 3.
  const Case cases[] = {{"cut 5000 bytes short", true, 4096}, {"blocks past the end", false, 0}};
  for (const auto& c : cases)
    for (bool encrypted : {false, true})
      for (bool inPart : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (encrypted ? ", enciphered" : ", plain") + (inPart ? ", part 0" : ", base"));
        ArchiveOptions o;
        o.encrypted = encrypted;
        // The data stays whole; only the row of z points 100 blocks further, beyond the five
        // blocks of the file.
        if (!c.cut)
          o.editIndex = [](std::vector<ArchiveIndexRow>& rows) {
            for (auto& row : rows)
              if (row.key == MakeNameKey(u"z")) row.firstBlock += 100;
          };
        std::vector<uint8_t> damaged = BuildArchive({{u"a", a}, {u"z", z}}, o);
        // One block for the index, one for a and three for the 9000 bytes of z; the cut of 5000
        // bytes is counted from this size.
        ASSERT_EQ(damaged.size(), 5u * 4096);
        if (c.cut) damaged.resize(damaged.size() - 5000);
        if (inPart) {
          // The base is intact here, so the test also shows that damage in a part leaves the
          // base's files readable.
          ASSERT_TRUE(WriteArchive(Path("data"), {{u"other", Pattern(3, 10)}}, o));
          dir_.Write("data.0", damaged);
        } else {
          dir_.Write("data", damaged);
          // The round before may have left a damaged part 0, which would be loaded over this base.
          unlink(Path("data.0").c_str());
        }
        StartAndWait();
        ASSERT_EQ(Archive(u"data")->State(), kContainerLoaded);
        EXPECT_EQ(ReadWhole(u"data\\a"), a);
        CFileRead r;
        ASSERT_TRUE(r.Open(CFileID(u"data\\z")));
        // The size comes from the index and does not shrink with the missing data.
        EXPECT_EQ(r.GetSize(), 9000u);
        std::vector<uint8_t> buf(9000);
        ASSERT_EQ(r.Read(buf.data(), 9000), c.zReads);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.zReads, z.begin()));
        // Past the cut every read is short, in pieces or whole.
        r.Seek(int32_t(c.zReads), 0);
        EXPECT_EQ(r.Read(buf.data(), 10), 0u);
        // Offset 8192 is the third block of z, which the cut removes completely; the seek before
        // it covers the first block that cannot be served.
        r.Seek(8192, 0);
        EXPECT_EQ(r.Read(buf.data(), 100), 0u);
        // 4096 bytes are 40 pieces of 100 and one of 96, so the last piece before the gap is short
        // and the read after it gives nothing.
        EXPECT_EQ(ReadWhole(u"data\\z", 100), std::vector<uint8_t>(z.begin(), z.begin() + c.zReads));
        if (inPart) {
          EXPECT_EQ(ReadWhole(u"data\\other"), Pattern(3, 10));
        }
        g_FileSystem.Finalize();
      }
}

TEST_F(ArchiveTest, RefusedIndexLeavesOutputsUnchanged) {
  ArchiveOptions o;
  o.encrypted = true;
  std::vector<uint8_t> bytes = BuildArchive({{u"a", Pattern(1, 10)}}, o);
  bytes[17] ^= 1;
  MemoryPartSource src(bytes.data(), bytes.size());
  // Three blank entries, and false for an enciphered archive, make any write by the refused call
  // visible.
  std::vector<ArchiveEntry> out(3);
  bool enc = false;
  EXPECT_EQ(ReadArchiveIndex(src, 2, out, enc), kIndexNotArchive);
  EXPECT_FALSE(enc);
  EXPECT_EQ(out.size(), 3u);
  // Flipping the same bit again restores the digest, so the accepted call differs from the refused
  // one in nothing else.
  bytes[17] ^= 1;
  EXPECT_EQ(ReadArchiveIndex(src, 2, out, enc), kIndexOk);
  EXPECT_TRUE(enc);
  // The old three entries are replaced, not added to.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].part, 2);
}

// A part file that claims to be as large as 32-bit sizes allow; only its
// first bytes are real.
class HugePartSource : public ArchivePartSource {
 public:
  explicit HugePartSource(std::vector<uint8_t> head) : head_(std::move(head)) {}
  // Nearly 4 GiB, so none of the block ranges tried below 2 GiB can be refused because the file is
  // too short.
  uint64_t Size() override { return 0xFFFFFFFFu; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    // Bytes behind the real head cannot be supplied, and the read fails without touching the
    // output.
    if (offset + n > head_.size()) return false;
    std::memcpy(out, head_.data() + offset, n);
    return true;
  }

 private:
  std::vector<uint8_t> head_;
};

TEST_F(ArchiveTest, EntriesStayBelowTwoGiB) {
  struct Case {
    const char* name;
    uint32_t firstBlock;
    uint32_t size;
    int32_t expect;
  };
  // Block 0x7FFFF starts at 0x7FFFF000, and its 4096 bytes end exactly at 0x80000000, which is
  // allowed. One byte more needs a second block and passes the limit, since whole blocks count. An
  // empty file occupies no block, so its block number is not checked.
  const Case cases[] = {
      {"last block ends at 2 GiB", 0x7FFFFu, 4096, kIndexOk},
      {"two blocks from the last one", 0x7FFFFu, 4097, kIndexNotArchive},
      {"block number that would be negative", 0x80000000u, 1, kIndexNotArchive},
      {"size reaching past 2 GiB", 1, 0xFFFFFFFFu, kIndexNotArchive},
      {"largest block number", 0xFFFFFFFFu, 1, kIndexNotArchive},
      {"empty file anywhere", 0xFFFFFFFFu, 0, kIndexOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveOptions o;
    // The rows change before the digest is made, so each verdict comes from the range check and
    // not from a mismatch.
    o.editIndex = [&](std::vector<ArchiveIndexRow>& rows) {
      rows[0].firstBlock = c.firstBlock;
      rows[0].size = c.size;
    };
    HugePartSource src(BuildArchive({{u"a", Pattern(1, 10)}}, o));
    std::vector<ArchiveEntry> out;
    bool enc = false;
    EXPECT_EQ(ReadArchiveIndex(src, 1, out, enc), c.expect);
  }
}

TEST_F(ArchiveTest, BlockKeysFollowTheDigests) {
  // The writer derives keys on its own; both must agree on every block
  // class (the key repeats every 128 blocks).
  for (uint32_t b : {0u, 1u, 7u, 8u, 127u, 128u, 1000u, 524287u}) {
    // The largest number tried, 524287, is the last block below 2 GiB. It shares its key with
    // block 127, and block 1000 shares its key with block 104.
    uint8_t engine[32], writer[32], again[32];
    MakeBlockKey(b, engine);
    MakeTestBlockKey(kTestArchivePassPhrase, b, writer);
    MakeBlockKey(b % 128, again);
    EXPECT_EQ(0, std::memcmp(engine, writer, 32)) << b;
    EXPECT_EQ(0, std::memcmp(engine, again, 32)) << b;
  }
  uint8_t k1[32], k2[32];
  // 1 and 9 leave the same remainder modulo 8, so equal keys would mean that the higher bits of
  // the block number are ignored.
  MakeBlockKey(1, k1);
  MakeBlockKey(9, k2);
  EXPECT_NE(0, std::memcmp(k1, k2, 32));
  // An empty pass phrase leaves both digests zero.
  InitArchiveKeys(u"");
  const uint8_t zero[16] = {};
  uint8_t expect[32];
  MD5(zero, 16, expect);
  MD5(zero, 16, expect + 16);
  MakeBlockKey(5, k1);
  EXPECT_EQ(0, std::memcmp(k1, expect, 32));
}

// Known answers computed outside the project (Python's hashlib) for the
// pass phrase "abcd", so that the engine and the test writer cannot share a
// mistake.
TEST_F(ArchiveTest, BlockKeysKnownAnswers) {
  // Replaces the pass phrase that SetUp installed; the keys of the following calls depend on it.
  InitArchiveKeys(u"abcd");
  const struct {
    uint32_t block;
    const char* key;
  } cases[] = {
      {0, "a95f2439fb4f80aab43544ac03e7903681c7d4f2bdd94d333bd30df85af1c823"},
      {9, "f3fc20ba395489bb1525d07bd4a47ca8fe73d2d79ee1008874b4a4bd6f383a31"},
      {127, "4f27ca7b1e1397251ccae674d3a523caa456fc2733ac7d99d212a9155c266db6"},
      {1000, "8fe04b6f2e886121dc62cd5d8039c48e0d42b7aa3dcaf27ecd2c4990f8054fc2"},
  };
  for (const auto& c : cases) {
    // Compared as text so that a failure prints both keys in full.
    uint8_t key[32];
    MakeBlockKey(c.block, key);
    EXPECT_EQ(ToHex(key, 32), c.key) << c.block;
  }
}

TEST_F(ArchiveTest, PackedFolderReadsLikeTheFolder) {
  dir_.Write("src.d/setting.csv", "a,b\n");
  dir_.Write("src.d/album/list.csv", "1\n");
  dir_.Write("src.d/bg/sky.png", Pattern(3, 9000));
  ArchiveOptions o;
  o.encrypted = true;
  // The folder is packed under another name, so paths that begin with system can only be served by
  // the archive.
  ASSERT_TRUE(PackFolder(Path("src.d"), Path("system"), o));
  StartAndWait();
  // Three files; the folders album and bg get no entries of their own.
  ASSERT_EQ(Archive(u"system")->Entries().size(), 3u);
  EXPECT_EQ(ReadWhole(u"system\\setting.csv"), Bytes("a,b\n"));
  // The file was written as album/list.csv, so this lookup also shows that letter case does not
  // matter in names.
  EXPECT_EQ(ReadWhole(u"system\\Album\\List.csv"), Bytes("1\n"));
  EXPECT_EQ(ReadWhole(u"system\\bg\\sky.png"), Pattern(3, 9000));
}

}  // namespace
}  // namespace tovrik::test
