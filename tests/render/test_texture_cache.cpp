// The texture cache: sharing by (identity, effect, parameters), freeing on
// the last release, effects applied once, and private rule-wipe copies.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "render/texture_cache.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace tovrik {
namespace {

// Acquires and releases textures through the cache and checks which requests share a record, how
// many references it has and what its pixels hold. The fixture starts each test with an empty
// cache and writes small one-row pictures into a temporary game folder. PixelAt and ByteAt read a
// texel back, while References asks the cache for its count. Params and Matrix build the
// fixed-size parameter blocks that form part of an entry's key. Each acquire adds one reference
// that a release must give back, and a record pointer must not be used after the last release.
struct Bgra {
  uint8_t b, g, r, a;
  bool operator==(const Bgra&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Bgra& p) {
  return o << "(b" << int(p.b) << " g" << int(p.g) << " r" << int(p.r) << " a" << int(p.a) << ")";
}

// Reads row 0 only, which is enough for one-row pictures and needs no pitch. x must be below the
// width.
Bgra PixelAt(const TextureRecord* rec, int x) {
  gfx::LockedRect lr;
  Bgra p{};
  EXPECT_TRUE(rec->texture->Lock(lr, nullptr, true));
  std::memcpy(&p, lr.bits + x * 4, 4);
  rec->texture->Unlock();
  return p;
}

// For one-byte formats, where x is also the byte offset.
uint8_t ByteAt(const TextureRecord* rec, int x) {
  gfx::LockedRect lr;
  EXPECT_TRUE(rec->texture->Lock(lr, nullptr, true));
  uint8_t v = lr.bits[x];
  rec->texture->Unlock();
  return v;
}

// A result of 0 means the record is not in the cache.
int References(const TextureRecord* rec) {
  TextureEntryInfo info;
  return FindTextureEntry(rec, info) ? info.references : 0;
}

// Bytes not given stay zero. That matters because the whole block is compared when looking up an
// entry.
TextureParams Params(std::initializer_list<uint8_t> bytes) {
  TextureParams p{};
  std::copy(bytes.begin(), bytes.end(), p.begin());
  return p;
}

// Packs up to nine signed 16-bit values, low byte first, into the 18 bytes. For example, 432 is
// 0x01B0 and is stored as B0 01.
TextureParams Matrix(std::initializer_list<int16_t> m) {
  TextureParams p{};
  int i = 0;
  for (int16_t v : m) {
    p[i++] = uint8_t(v & 0xFF);
    p[i++] = uint8_t((v >> 8) & 0xFF);
  }
  return p;
}

class CacheTest : public ::testing::Test {
 protected:
  CacheTest() : folder_(dir_.path()) {}
  void SetUp() override {
    // Drops whatever an earlier user of the global cache may have left before creating a new one.
    DestroyTextureCache();
    CreateTextureCache();
    // White opaque, then a colour with half alpha.
    dir_.Write("cg/pic.png", test::EncodePng(test::MakeTrueColorPng(
                                 2, 1, true, [](int x, int) { return x == 0 ? 0xFFFFFFFFu : 0x80643214u; })));
    dir_.Write("cg/rule.png",
               test::EncodePng(test::MakeGreyPng(3, 1, [](int x, int) { return uint8_t(x * 100); })));
    // The signature is right and the rest is not, so the file gets past the signature check and
    // fails later. The 16 bytes are 8 of signature, 7 of text and the literal's closing nul.
    dir_.Write("cg/broken.png", std::string("\x89PNG\r\n\x1a\n broken", 16));
  }
  void TearDown() override { DestroyTextureCache(); }

  // Must be declared before folder_, whose constructor takes this directory's path; members are
  // built in declaration order.
  test::TempDir dir_;
  test::ScopedGameFolder folder_;
  const CFileID pic_{u"cg\\pic.png"};
  const CFileID rule_{u"cg\\rule.png"};
};

TEST_F(CacheTest, SameFileSharesOneRecordUntilTheLastRelease) {
  TextureRecord* a = AcquireTexture(pic_, kTexturePlain, nullptr);
  ASSERT_NE(a, nullptr);
  // A weak pointer watches the texture without keeping it alive, so expired() tells whether the
  // cache has let it go.
  std::weak_ptr<gfx::Texture> texture = a->texture;
  TextureRecord* b = AcquireTexture(CFileID(u"cg\\PIC.png"), kTexturePlain, nullptr);  // same name key
  EXPECT_EQ(a, b);
  EXPECT_EQ(References(a), 2);
  EXPECT_EQ(TextureCacheSize(), 1u);
  // Both pointers name the same record, so this takes the count from 2 to 1 and leaves b usable.
  ReleaseTexture(a);
  EXPECT_EQ(References(b), 1);
  EXPECT_FALSE(texture.expired());
  ReleaseTexture(b);
  EXPECT_EQ(TextureCacheSize(), 0u);
  EXPECT_TRUE(texture.expired());
}

TEST_F(CacheTest, EntriesDifferByFolderKindAndParameters) {
  dir_.Write("other/pic.png", test::EncodePng(test::MakeGreyPng(1, 1, [](int, int) { return 7; })));
  TextureRecord* plain = AcquireTexture(pic_, kTexturePlain, nullptr);
  TextureRecord* mask = AcquireTexture(pic_, kTextureMask, nullptr);
  TextureRecord* other = AcquireTexture(CFileID(u"other\\pic.png"), kTexturePlain, nullptr);
  ASSERT_TRUE(plain && mask && other);
  EXPECT_NE(plain, mask);
  EXPECT_NE(plain, other);
  EXPECT_EQ(plain->format, gfx::Format::kA8R8G8B8);
  EXPECT_EQ(mask->format, gfx::Format::kA8);
  // Kinds 0 and 1 ignore whatever parameters they are given.
  TextureParams junk = Params({1, 2, 3, 4, 5});
  // These repeat requests add references to existing entries, so the cache still holds three.
  EXPECT_EQ(AcquireTexture(pic_, kTexturePlain, junk.data()), plain);
  EXPECT_EQ(AcquireTexture(pic_, kTextureMask, junk.data()), mask);
  EXPECT_EQ(TextureCacheSize(), 3u);
}

TEST_F(CacheTest, EffectsAreAppliedOnceAndKeyedByTheirParameters) {
  TextureParams red = Params({255, 0, 0});
  TextureRecord* tint = AcquireTexture(pic_, kTextureTint, red.data());
  ASSERT_NE(tint, nullptr);
  // White tinted with pure red keeps only its red channel; alpha is not tinted.
  EXPECT_EQ(PixelAt(tint, 0), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(PixelAt(tint, 1).a, 0x80);
  EXPECT_EQ(AcquireTexture(pic_, kTextureTint, red.data()), tint);
  TextureEntryInfo info;
  ASSERT_TRUE(FindTextureEntry(tint, info));
  EXPECT_EQ(info.kind, kTextureTint);
  EXPECT_EQ(info.params, red);
  EXPECT_TRUE(info.id.Equals(pic_));

  // Only three bytes are stored: nonzero bytes 3..17 never match them.
  TextureParams dirty = Params({255, 0, 0, 9});
  // The lookup compares the zero-filled stored block with the full request, so the stray 9 makes
  // every such request a new entry. Callers need a zeroed tail to share.
  TextureRecord* t2 = AcquireTexture(pic_, kTextureTint, dirty.data());
  EXPECT_NE(t2, tint);
  EXPECT_NE(AcquireTexture(pic_, kTextureTint, dirty.data()), t2);

  TextureParams green = Params({0, 255, 0});
  EXPECT_NE(AcquireTexture(pic_, kTextureTint, green.data()), tint);

  TextureParams invert = Params({255, 255, 255});
  TextureRecord* x = AcquireTexture(pic_, kTextureXor, invert.data());
  ASSERT_NE(x, nullptr);
  // XOR with 255 inverts each colour byte and leaves alpha alone: 0x14 becomes 0xEB.
  EXPECT_EQ(PixelAt(x, 0), (Bgra{0, 0, 0, 255}));
  EXPECT_EQ(PixelAt(x, 1), (Bgra{0xFF - 0x14, 0xFF - 0x32, 0xFF - 0x64, 0x80}));
  EXPECT_NE(x, AcquireTexture(pic_, kTextureTint, invert.data()));  // same bytes, other kind

  // Coefficients are thousandths, so 1000 on the diagonal leaves the colour unchanged.
  TextureParams identity = Matrix({1000, 0, 0, 0, 1000, 0, 0, 0, 1000});
  TextureRecord* same = AcquireTexture(pic_, kTextureColorMatrix, identity.data());
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(PixelAt(same, 1), (Bgra{0x14, 0x32, 0x64, 0x80}));
  // Each group of three gives one output channel, red first, from the red, green and blue inputs.
  // Green is (34900 + 34300 + 3360) / 1000 = 72.56, stored as 72, so the fraction is cut, not
  // rounded.
  TextureParams sepia = Matrix({432, 846, 208, 349, 686, 168, 272, 534, 131});
  TextureRecord* old = AcquireTexture(pic_, kTextureColorMatrix, sepia.data());
  ASSERT_NE(old, nullptr);
  EXPECT_NE(old, same);
  // r 0x64, g 0x32, b 0x14: red (43200 + 42300 + 4160) / 1000 ...
  EXPECT_EQ(PixelAt(old, 1), (Bgra{56, 72, 89, 0x80}));
  ASSERT_TRUE(FindTextureEntry(old, info));
  EXPECT_EQ(info.params, sepia);  // all 18 bytes
  EXPECT_EQ(AcquireTexture(pic_, kTextureColorMatrix, sepia.data()), old);
}

// A missing file, a damaged one and a zero width all return null, and none may leave an entry
// behind for a later request to find.
TEST_F(CacheTest, FailuresKeepNoEntry) {
  EXPECT_EQ(AcquireTexture(CFileID(u"cg\\missing.png"), kTexturePlain, nullptr), nullptr);
  EXPECT_EQ(AcquireTexture(CFileID(u"cg\\broken.png"), kTextureMask, nullptr), nullptr);
  EXPECT_EQ(CreateBlankTexture(0, 10), nullptr);
  EXPECT_EQ(TextureCacheSize(), 0u);
}

TEST_F(CacheTest, RecordsOutsideTheCacheAreIgnored) {
  TextureRecord mine;
  ASSERT_TRUE(mine.Create(1, 1, gfx::Format::kA8R8G8B8));
  TextureRecord* pic = AcquireTexture(pic_, kTexturePlain, nullptr);
  // The cache does not own this record, so the call must not free its texture or lower another
  // entry's count.
  ReleaseTexture(&mine);
  ReleaseTexture(nullptr);
  EXPECT_FALSE(AddTextureRef(&mine));
  EXPECT_NE(mine.texture, nullptr);
  EXPECT_EQ(References(pic), 1);
  EXPECT_TRUE(AddTextureRef(pic));
  EXPECT_EQ(References(pic), 2);
}

TEST_F(CacheTest, BlankTexturesBelongToTheirHolder) {
  TextureRecord* blank = CreateBlankTexture(16, 9);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->width, 16);
  EXPECT_EQ(blank->format, gfx::Format::kA8R8G8B8);
  TextureEntryInfo info;
  ASSERT_TRUE(FindTextureEntry(blank, info));
  EXPECT_EQ(info.references, 1);
  EXPECT_EQ(info.kind, kTexturePlain);
  EXPECT_TRUE(info.id.Empty());
  // The same size twice gives two records, since blanks are not shared. The second one is still
  // held at the end, which is why one entry remains.
  EXPECT_NE(CreateBlankTexture(16, 9), blank);
  // An empty identity never finds a blank texture.
  EXPECT_EQ(AcquireTexture(CFileID(), kTexturePlain, nullptr), nullptr);
  ReleaseTexture(blank);
  EXPECT_EQ(TextureCacheSize(), 1u);
}

// A rule wipe rewrites its mask's bytes as it runs, so each one needs its own copy. The map keeps
// the original grey levels, and the offset is added to those levels, not to the bytes written
// last.
TEST_F(CacheTest, RuleWipesGetPrivateCopies) {
  TextureRecord* shared = AcquireTexture(rule_, kTextureMask, nullptr);
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(shared->shared);
  TextureRecord* wipe1 = AcquirePrivateTexture(rule_, kTextureMask, nullptr);
  TextureRecord* wipe2 = AcquirePrivateTexture(rule_, kTextureMask, nullptr);
  ASSERT_TRUE(wipe1 && wipe2);
  EXPECT_NE(wipe1, shared);
  EXPECT_NE(wipe1, wipe2);
  EXPECT_FALSE(wipe1->shared);
  // This is a second reference on the shared mask, which is why it is released twice further down.
  EXPECT_EQ(AcquireTexture(rule_, kTextureMask, nullptr), shared);  // lookups skip private copies

  // Two wipes with one rule image at different offsets do not disturb each
  // other, and both build their maps from the grey bytes.
  auto map1 = BuildRuleMap(*wipe1, 256);
  // The grey 200 at x = 2 becomes 100 here and 250 in the other wipe with its offset of 50.
  ApplyRuleMap(map1.get(), *wipe1, -100);
  auto map2 = BuildRuleMap(*wipe2, 256);
  ApplyRuleMap(map2.get(), *wipe2, 50);
  EXPECT_EQ(map1->values, (std::vector<uint16_t>{0, 100, 200}));
  EXPECT_EQ(map2->values, map1->values);
  EXPECT_EQ(ByteAt(wipe1, 2), 100);
  EXPECT_EQ(ByteAt(wipe2, 2), 250);
  // The shared mask is never rewritten.
  ApplyRuleMap(map1.get(), *shared, 255);
  EXPECT_EQ(ByteAt(shared, 0), 0);
  EXPECT_EQ(ByteAt(shared, 2), 200);

  // The save blocks find a private copy's identity.
  TextureEntryInfo info;
  ASSERT_TRUE(FindTextureEntry(wipe1, info));
  EXPECT_TRUE(info.id.Equals(rule_));
  EXPECT_EQ(info.kind, kTextureMask);

  // Without a shared entry the copy is decoded itself.
  ReleaseTexture(shared);
  ReleaseTexture(shared);
  // Both shared references are gone and the older copies have been rewritten, so the grey 100 read
  // below has to come from a new decode.
  TextureRecord* wipe3 = AcquirePrivateTexture(rule_, kTextureMask, nullptr);
  ASSERT_NE(wipe3, nullptr);
  EXPECT_EQ(ByteAt(wipe3, 1), 100);
  ReleaseTexture(wipe1);
  ReleaseTexture(wipe2);
  ReleaseTexture(wipe3);
  EXPECT_EQ(TextureCacheSize(), 0u);
  EXPECT_EQ(AcquirePrivateTexture(CFileID(u"cg\\missing.png"), kTextureMask, nullptr), nullptr);
  EXPECT_EQ(TextureCacheSize(), 0u);
}

TEST_F(CacheTest, ThreadsAcquiringTogetherShareOneDecode) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes its own slot and no lock is needed.
  std::vector<TextureRecord*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // The acquire and release pairs can take the count to zero and back, which mixes creation
      // and removal of the entry between threads.
      for (int k = 0; k < 50; ++k) ReleaseTexture(AcquireTexture(pic_, kTexturePlain, nullptr));
      // This reference is kept. Once one thread holds it the entry cannot go away, so all eight
      // must end with the same pointer and a count of 8.
      got[i] = AcquireTexture(pic_, kTexturePlain, nullptr);
    });
  for (auto& t : threads) t.join();
  for (auto* r : got) EXPECT_EQ(r, got[0]);
  EXPECT_EQ(References(got[0]), kThreads);
  EXPECT_EQ(TextureCacheSize(), 1u);
}

}  // namespace
}  // namespace tovrik
