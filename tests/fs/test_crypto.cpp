/*
 * These tests check MD5 and AES-256 in CBC mode against published answers, against themselves
 * under different splits of the input, and across two AES implementations. The AES path and the
 * CBC start vector are settings held outside the tests, so both AES fixtures own a guard object
 * that sets them before a test body and resets them after it. The parameterised fixture repeats
 * its tests once per path, while the second fixture switches path inside a test to compare
 * results. Random inputs come from generators with fixed seeds, so a failure can be reproduced.
 * Contexts must be initialised before data is fed in, and a new one is needed whenever the chain
 * has to start over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fs/aes.h"
#include "fs/md5.h"
#include "fs/secrets.h"
#include "fs_test_util.h"

namespace tovrik {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits at a time, so "0011" gives the bytes 0x00 and 0x11. A lone digit at the end is
// dropped, and a pair that does not start with a number makes std::stoi throw.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

using test::ToHex;

// Takes the low eight bits of one draw per byte and advances the caller's generator. Adding or
// reordering calls in a test therefore changes all the data drawn after that point.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// ---------------------------------------------------------------- MD5

struct Md5Case {
  // A std::string carries its own length, which lets the table build the padding cases by
  // repeating a character.
  std::string message;
  const char* digest;
};

// RFC 1321's test suite, then lengths around the padding boundary (a second
// padding block is needed from 56 bytes); the latter computed with md5sum.
const Md5Case kMd5Cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
};

// Each message goes through the one-shot function and the init, update, final sequence, because
// both must give the same digest.
TEST(Md5, KnownDigests) {
  for (const Md5Case& c : kMd5Cases) {
    SCOPED_TRACE("length " + std::to_string(c.message.size()));
    uint8_t digest[16];
    MD5(c.message.data(), c.message.size(), digest);
    EXPECT_EQ(ToHex(digest, 16), c.digest) << "one-shot";

    MD5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, c.message.data(), c.message.size());
    MD5Final(&ctx, digest);
    EXPECT_EQ(ToHex(digest, 16), c.digest) << "context";
  }
}

TEST(Md5, FreshContextState) {
  MD5Context ctx;
  // Filling the context with junk first shows that MD5Init sets these fields itself and does not
  // rely on zeroed memory.
  std::memset(&ctx, 0xAB, sizeof(ctx));
  MD5Init(&ctx);
  // These are the four starting words that RFC 1321 defines.
  EXPECT_EQ(ctx.state[0], 0x67452301u);
  EXPECT_EQ(ctx.state[1], 0xEFCDAB89u);
  EXPECT_EQ(ctx.state[2], 0x98BADCFEu);
  EXPECT_EQ(ctx.state[3], 0x10325476u);
  EXPECT_EQ(ctx.count[0], 0u);
  EXPECT_EQ(ctx.count[1], 0u);
}

// Every length from 0 to 300 is hashed once whole and then again in pieces of each size, so
// buffering of partial blocks is tried at many offsets.
TEST(Md5, PiecesEqualOneShot) {
  std::mt19937 rng(1321);
  const Bytes data = RandomBytes(rng, 300);
  // Piece sizes that start and end inside, at and across block boundaries.
  const size_t kPieces[] = {1, 3, 7, 55, 56, 63, 64, 65, 129};
  for (size_t length = 0; length <= data.size(); ++length) {
    uint8_t expected[16];
    MD5(data.data(), length, expected);
    for (size_t piece : kPieces) {
      MD5Context ctx;
      MD5Init(&ctx);
      // The last piece is cut to what remains: length 130 in pieces of 129 gives updates of 129
      // and 1 bytes. Length 0 makes no update here at all.
      for (size_t at = 0; at < length; at += piece) MD5Update(&ctx, data.data() + at, std::min(piece, length - at));
      // An empty update with a null pointer must be accepted and must leave the digest unchanged,
      // even when a partial block is waiting.
      MD5Update(&ctx, nullptr, 0);
      uint8_t digest[16];
      MD5Final(&ctx, digest);
      ASSERT_EQ(ToHex(digest, 16), ToHex(expected, 16)) << "length " << length << ", pieces of " << piece;
    }
  }
}

// The count is in bits, so 100 bytes give 800. That fits in the first word, and the second stays
// zero.
TEST(Md5, BitCountIsLowWordFirst) {
  MD5Context ctx;
  MD5Init(&ctx);
  const Bytes data(100, 0x5A);
  MD5Update(&ctx, data.data(), data.size());
  EXPECT_EQ(ctx.count[0], 800u);
  EXPECT_EQ(ctx.count[1], 0u);
}

// ---------------------------------------------------------------- AES

const char kFipsKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Under kFipsKey this block must encipher to kFipsCipher, and that must decipher back to this.
const char kFipsPlain[] = "00112233445566778899aabbccddeeff";
const char kFipsCipher[] = "8ea2b7ca516745bfeafc49904b496089";

const uint8_t kTestIV[16] = {0x3c, 0x91, 0x07, 0xe5, 0x5a, 0x12, 0xf0, 0x8d,
                             0x66, 0x2b, 0xc4, 0x79, 0x01, 0xde, 0xa3, 0x48};

// The result becomes part of a test name, where googletest accepts only letters, digits and
// underscores.
std::string PathName(AesPath path) { return path == AesPath::kAesNi ? "AesNi" : "Portable"; }

// Forces one path and a test IV for the test; puts both back afterwards.
class ScopedAes {
 public:
  ScopedAes(AesPath path, const uint8_t* iv) {
    SetAesPath(path);
    SetCipherIVForTesting(iv);
  }
  // This goes back to the automatic path and no test vector, not to whatever was set before.
  // Guards must not be nested, since the end of the inner one would also cancel the outer one's
  // settings.
  ~ScopedAes() {
    SetAesPath(AesPath::kAuto);
    SetCipherIVForTesting(nullptr);
  }
  // Changes the path only; the vector given to the constructor stays in force.
  void Use(AesPath path) { SetAesPath(path); }
};

class AesPathTest : public ::testing::TestWithParam<AesPath> {
 protected:
  void SetUp() override {
    // The check has to come before the guard is made, so the AES-NI path is never forced on a
    // processor without it. Skipping in SetUp also keeps the test body from running.
    if (GetParam() == AesPath::kAesNi && !AesNiAvailable()) GTEST_SKIP() << "no AES-NI on this processor";
    scope_.emplace(GetParam(), kTestIV);
  }
  // After a skip the optional is empty and this does nothing.
  void TearDown() override { scope_.reset(); }

  // Uses a new context on every call, so the chain always starts from the vector. The output is
  // rounded up to whole blocks: 20 bytes give 32, and 0 give 0. The key must hold 32 bytes.
  Bytes Encrypt(const Bytes& key, const Bytes& plain) {
    AesCbcContext ctx;
    AesCbcInitEncrypt(key.data(), &ctx);
    Bytes out((plain.size() + 15) / 16 * 16);
    // ASSERT macros need a function returning void, so a wrong size is recorded here without
    // stopping the test.
    EXPECT_EQ(AesCbcEncrypt(plain.size(), plain.data(), &ctx, out.data()), out.size());
    return out;
  }
  // The output is as long as the input, and decryption writes whole blocks, so the cipher text
  // must be a multiple of 16 bytes.
  Bytes Decrypt(const Bytes& key, const Bytes& cipher) {
    AesCbcContext ctx;
    AesCbcInitDecrypt(key.data(), &ctx);
    Bytes out(cipher.size());
    AesCbcDecrypt(cipher.size(), cipher.data(), out.data(), &ctx);
    return out;
  }

  // Built in place with emplace. A temporary guard copied in would reset the path and vector when
  // it was destroyed.
  std::optional<ScopedAes> scope_;
};

// Without this, both runs of the suite could use the same implementation and still pass.
TEST_P(AesPathTest, PathIsForced) { EXPECT_EQ(CurrentAesPath(), GetParam()); }

TEST_P(AesPathTest, Fips197Aes256Block) {
  const Bytes key = FromHex(kFipsKey);
  const Bytes plain = FromHex(kFipsPlain);
  AesKeySchedule enc, dec;
  AesSetEncryptKey(&enc, key.data());
  AesSetDecryptKey(&dec, key.data());
  // A 256-bit key means 14 rounds in AES.
  EXPECT_EQ(enc.rounds, 14);
  EXPECT_EQ(dec.rounds, 14);

  uint8_t block[16];
  AesEncryptBlock(&enc, plain.data(), block);
  EXPECT_EQ(ToHex(block, 16), kFipsCipher);
  AesDecryptBlock(&dec, block, block);  // in place
  EXPECT_EQ(ToHex(block, 16), kFipsPlain);
}

TEST_P(AesPathTest, Fips197Aes256KeyExpansion) {
  // FIPS-197 appendix A.3: the last four words of the expanded key.
  const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  AesKeySchedule enc;
  AesSetEncryptKey(&enc, key.data());
  // For AES-256 the first 32 bytes of the expanded key are the key itself. There are 15 round keys
  // of 16 bytes, so the last one starts at byte 224.
  EXPECT_EQ(ToHex(enc.roundKeys, 32), ToHex(key.data(), 32));
  EXPECT_EQ(ToHex(enc.roundKeys + 14 * 16, 16), "fe4890d1e6188d0b046df344706c631e");

  // A decryption schedule starts with the last round key and ends with the first.
  AesKeySchedule dec;
  AesSetDecryptKey(&dec, key.data());
  EXPECT_EQ(ToHex(dec.roundKeys, 16), ToHex(enc.roundKeys + 14 * 16, 16));
  EXPECT_EQ(ToHex(dec.roundKeys + 14 * 16, 16), ToHex(enc.roundKeys, 16));
}

TEST_P(AesPathTest, CbcKnownAnswer) {
  // CBC-AES256 example of NIST SP 800-38A (F.2.5), with its IV in place of ours.
  const uint8_t iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Replaces the vector chosen in SetUp. The guard's destructor clears it, so the test need not
  // restore it.
  SetCipherIVForTesting(iv);
  const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string cipher =
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";
  const Bytes encrypted = Encrypt(key, plain);
  EXPECT_EQ(ToHex(encrypted.data(), encrypted.size()), cipher);
  // Starts from the published cipher text, not from the result above, so each direction is checked
  // on its own.
  const Bytes decrypted = Decrypt(key, FromHex(cipher));
  EXPECT_EQ(decrypted, plain);
}

// Bytes written by encryption and processed by decryption for n input bytes.
struct CbcSizeCase {
  size_t n;
  size_t blockBytes;
};

const CbcSizeCase kCbcSizes[] = {{0, 0},   {1, 16},   {15, 16},  {16, 16},  {17, 32},     {20, 32},
                                 {32, 32}, {127, 128}, {128, 128}, {129, 144}, {4096, 4096}, {4097, 4112}};

TEST_P(AesPathTest, CbcRoundsToWholeBlocks) {
  std::mt19937 rng(197);
  const Bytes key = RandomBytes(rng, 32);
  // Three further blocks filled with a guard value follow the expected output, so a write that
  // runs past the end shows up.
  constexpr size_t kSlack = 48;
  constexpr uint8_t kGuard = 0xCC;
  for (const CbcSizeCase& c : kCbcSizes) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    const Bytes plain = RandomBytes(rng, c.n);

    // Encryption writes exactly the rounded-up size and zero-fills the tail.
    Bytes cipher(c.blockBytes + kSlack, kGuard);
    AesCbcContext enc;
    AesCbcInitEncrypt(key.data(), &enc);
    ASSERT_EQ(AesCbcEncrypt(c.n, plain.data(), &enc, cipher.data()), c.blockBytes);
    for (size_t i = c.blockBytes; i < cipher.size(); ++i) ASSERT_EQ(cipher[i], kGuard) << "wrote byte " << i;
    Bytes padded = plain;
    padded.resize(c.blockBytes, 0);
    // Enciphering the explicitly padded text must give the same bytes. For n = 17 that is 17 bytes
    // followed by 15 zeros.
    Bytes expected = Encrypt(key, padded);
    ASSERT_EQ(Bytes(cipher.begin(), cipher.begin() + c.blockBytes), expected);

    // Decryption of n bytes handles the same whole blocks, and no more.
    Bytes src = cipher;
    // Cuts off the guard bytes, leaving only the whole blocks that decryption should read.
    src.resize(c.blockBytes);
    Bytes out(c.blockBytes + kSlack, kGuard);
    AesCbcContext dec;
    AesCbcInitDecrypt(key.data(), &dec);
    // Passes the unrounded n on purpose: 17 must still decipher 32 bytes, including the zero tail
    // compared below.
    AesCbcDecrypt(c.n, src.data(), out.data(), &dec);
    for (size_t i = c.blockBytes; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "wrote byte " << i;
    out.resize(c.blockBytes);
    EXPECT_EQ(out, padded);
  }
}

TEST_P(AesPathTest, Cbc20BytesGivesTwoBlocks) {
  const Bytes key = FromHex(kFipsKey);
  const Bytes plain = {'t', 'h', 'e', ' ', 't', 'w', 'e', 'n', 't', 'y', ' ', 'b', 'y', 't', 'e', ' ', 't', 'e', 'x', 't'};
  ASSERT_EQ(plain.size(), 20u);
  const Bytes cipher = Encrypt(key, plain);
  ASSERT_EQ(cipher.size(), 32u);

  // Asked for 20 bytes, decryption still produces the whole second block.
  Bytes out(32, 0xEE);
  AesCbcContext ctx;
  AesCbcInitDecrypt(key.data(), &ctx);
  AesCbcDecrypt(20, cipher.data(), out.data(), &ctx);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 20), plain);
  EXPECT_EQ(Bytes(out.begin() + 20, out.end()), Bytes(12, 0));
}

TEST_P(AesPathTest, CbcInPlace) {
  std::mt19937 rng(42);
  const Bytes key = RandomBytes(rng, 32);
  // Around the eight-block groups of the pipelined path.
  for (size_t blocks : {1, 7, 8, 9, 16, 17, 23, 256}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    const Bytes plain = RandomBytes(rng, 16 * blocks);
    const Bytes cipher = Encrypt(key, plain);

    Bytes buf = plain;
    AesCbcContext enc;
    AesCbcInitEncrypt(key.data(), &enc);
    AesCbcEncrypt(buf.size(), buf.data(), &enc, buf.data());
    EXPECT_EQ(buf, cipher);

    // In-place decryption is the harder direction: each cipher block is needed to undo the
    // chaining of the next one, yet its own plain text overwrites it.
    AesCbcContext dec;
    AesCbcInitDecrypt(key.data(), &dec);
    AesCbcDecrypt(buf.size(), buf.data(), buf.data(), &dec);
    EXPECT_EQ(buf, plain);
  }
}

TEST_P(AesPathTest, CbcChainStartsFromInitialisationVector) {
  std::mt19937 rng(7);
  const Bytes key = RandomBytes(rng, 32);
  const Bytes cipher = RandomBytes(rng, 64);

  // Each context starts over: the same input deciphers the same way twice.
  const Bytes first = Decrypt(key, cipher);
  EXPECT_EQ(Decrypt(key, cipher), first);

  // The vector only enters the first block, as the XOR of the two vectors.
  uint8_t otherIV[16];
  // The mask differs per byte, from 0x01 at i = 0 to 0xEF at i = 14. At i = 15 it is 256, which
  // the cast reduces to 0, so the last byte is the same in both vectors.
  for (int i = 0; i < 16; ++i) otherIV[i] = uint8_t(kTestIV[i] ^ (0x11 * i + 1));
  SetCipherIVForTesting(otherIV);
  const Bytes second = Decrypt(key, cipher);
  // The first plain block is D(C1) XOR IV, so D(C1) cancels out between the two results. Later
  // blocks are XORed with the preceding cipher block and cannot depend on the vector.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(first[i] ^ second[i], kTestIV[i] ^ otherIV[i]) << i;
  EXPECT_EQ(Bytes(first.begin() + 16, first.end()), Bytes(second.begin() + 16, second.end()));

  // Encryption chains from the vector too: a zero block enciphers to E(IV).
  SetCipherIVForTesting(kTestIV);
  AesKeySchedule ks;
  AesSetEncryptKey(&ks, key.data());
  uint8_t expected[16];
  AesEncryptBlock(&ks, kTestIV, expected);
  const Bytes zero = Encrypt(key, Bytes(16, 0));
  EXPECT_EQ(ToHex(zero.data(), 16), ToHex(expected, 16));
}

TEST_P(AesPathTest, CbcContinuesAcrossCalls) {
  std::mt19937 rng(99);
  const Bytes key = RandomBytes(rng, 32);
  // The 41 blocks are the sum of the piece sizes below, and the check on the final offset relies
  // on it.
  const Bytes plain = RandomBytes(rng, 16 * 41);
  const Bytes cipher = Encrypt(key, plain);
  // Piece sizes in blocks, both odd and even so the chain buffers swap both ways.
  const size_t kPieces[] = {1, 2, 9, 3, 8, 16, 2};

  AesCbcContext enc;
  AesCbcInitEncrypt(key.data(), &enc);
  AesCbcContext dec;
  AesCbcInitDecrypt(key.data(), &dec);
  Bytes encrypted(plain.size()), decrypted(plain.size());
  size_t at = 0;
  for (size_t piece : kPieces) {
    const size_t n = 16 * piece;
    ASSERT_EQ(AesCbcEncrypt(n, plain.data() + at, &enc, encrypted.data() + at), n);
    AesCbcDecrypt(n, cipher.data() + at, decrypted.data() + at, &dec);
    at += n;
    // One exchange of the chain buffers per block, starting from A.
    EXPECT_EQ(dec.previous, int((at / 16) & 1)) << "after " << at / 16 << " blocks";
  }
  ASSERT_EQ(at, plain.size());
  EXPECT_EQ(encrypted, cipher);
  EXPECT_EQ(decrypted, plain);
  // The context must end up holding the last cipher block, as the next call would chain from it.
  EXPECT_EQ(ToHex(dec.PreviousBlock(), 16), ToHex(cipher.data() + cipher.size() - 16, 16));
}

TEST_P(AesPathTest, CbcContextCanBeCopied) {
  std::mt19937 rng(3);
  const Bytes key = RandomBytes(rng, 32);
  const Bytes plain = RandomBytes(rng, 48);
  const Bytes cipher = Encrypt(key, plain);

  AesCbcContext original;
  AesCbcInitDecrypt(key.data(), &original);
  AesCbcContext copy = original;
  // If the copy pointed into the original's chain buffers, this reset would change what its first
  // block is XORed with.
  original = AesCbcContext();  // the copy must not refer back to it
  Bytes out(cipher.size());
  AesCbcDecrypt(cipher.size(), cipher.data(), out.data(), &copy);
  EXPECT_EQ(out, plain);
}

// Both paths are listed on every machine; SetUp decides at run time whether the AES-NI tests are
// skipped.
INSTANTIATE_TEST_SUITE_P(Paths, AesPathTest, ::testing::Values(AesPath::kPortable, AesPath::kAesNi),
                         [](const ::testing::TestParamInfo<AesPath>& info) { return PathName(info.param); });

// ---------------------------------------------------------------- both paths

class AesCrossPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AesNiAvailable()) GTEST_SKIP() << "no AES-NI on this processor";
    scope_.emplace(AesPath::kPortable, kTestIV);
  }
  void TearDown() override { scope_.reset(); }
  std::optional<ScopedAes> scope_;
};

// Byte-for-byte equality, including the middle round keys, is what allows a schedule made by one
// path to be used by the other.
TEST_F(AesCrossPathTest, SchedulesAreIdentical) {
  std::mt19937 rng(2001);
  for (int round = 0; round < 32; ++round) {
    const Bytes key = RandomBytes(rng, 32);
    AesKeySchedule enc[2], dec[2];
    const AesPath paths[2] = {AesPath::kPortable, AesPath::kAesNi};
    for (int p = 0; p < 2; ++p) {
      scope_->Use(paths[p]);
      AesSetEncryptKey(&enc[p], key.data());
      AesSetDecryptKey(&dec[p], key.data());
    }
    ASSERT_EQ(ToHex(enc[0].roundKeys, sizeof(enc[0].roundKeys)), ToHex(enc[1].roundKeys, sizeof(enc[1].roundKeys)));
    ASSERT_EQ(ToHex(dec[0].roundKeys, sizeof(dec[0].roundKeys)), ToHex(dec[1].roundKeys, sizeof(dec[1].roundKeys)));
  }
}

TEST_F(AesCrossPathTest, RandomDataAgrees) {
  std::mt19937 rng(4096);
  // Sizes on both sides of 128 bytes, which is eight blocks, and some that are not whole blocks.
  const size_t kSizes[] = {1, 16, 20, 100, 127, 128, 129, 250, 4096, 4100};
  for (size_t n : kSizes) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", trial " + std::to_string(trial));
      const Bytes key = RandomBytes(rng, 32);
      const Bytes plain = RandomBytes(rng, n);
      const size_t whole = (n + 15) / 16 * 16;
      Bytes padded = plain;
      padded.resize(whole, 0);

      // Encipher with each path, then decipher with the other.
      Bytes cipher[2];
      const AesPath paths[2] = {AesPath::kPortable, AesPath::kAesNi};
      for (int p = 0; p < 2; ++p) {
        scope_->Use(paths[p]);
        AesCbcContext ctx;
        AesCbcInitEncrypt(key.data(), &ctx);
        cipher[p].resize(whole);
        ASSERT_EQ(AesCbcEncrypt(n, plain.data(), &ctx, cipher[p].data()), whole);
      }
      ASSERT_EQ(cipher[0], cipher[1]);
      for (int p = 0; p < 2; ++p) {
        // 1 - p picks the opposite path: cipher[0] came from the portable code and is deciphered
        // with AES-NI, and cipher[1] the other way round.
        scope_->Use(paths[1 - p]);
        AesCbcContext ctx;
        AesCbcInitDecrypt(key.data(), &ctx);
        Bytes out(whole);
        AesCbcDecrypt(n, cipher[p].data(), out.data(), &ctx);
        ASSERT_EQ(out, padded) << "deciphered with " << PathName(paths[1 - p]);
      }

      // Single blocks with schedules made by the other path.
      AesKeySchedule enc, dec;
      scope_->Use(AesPath::kAesNi);
      AesSetEncryptKey(&enc, key.data());
      AesSetDecryptKey(&dec, key.data());
      scope_->Use(AesPath::kPortable);
      uint8_t block[16], back[16];
      // Reads the first 16 bytes of the padded text, which exist even for n = 1 because padding
      // brings it to a whole block.
      AesEncryptBlock(&enc, padded.data(), block);
      AesDecryptBlock(&dec, block, back);
      ASSERT_EQ(ToHex(back, 16), ToHex(padded.data(), 16));
    }
  }
}

}  // namespace
}  // namespace tovrik
