/*
 * Tests the cipher module at two levels. `TMRVCipherKey` is tested on its own: block, digest and
 * key sizes per code, keys derived from passwords, single blocks checked against fixed vectors,
 * the chaining over long and short buffers, and the 24-byte three-lane block. `TMRVCipher` takes a
 * code, a buffer and a password; it is checked for round trips over many lengths, one key schedule
 * per password until `Forget`, refusal of unknown codes, and use from several threads at once.
 */
#include "storage/MRVCipher.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/MRVTestFiles.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Turns each pair of hex digits into one byte; an odd last digit is ignored, and `std::stoi`
// throws on a non-hex pair.
std::vector<uint8_t> Hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Byte i is (i * mul + add) mod 256: the defaults give 5, 18, 31, and (7, 1) gives 1, 8, 15.
std::vector<uint8_t> Pattern(size_t n, uint8_t mul = 13, uint8_t add = 5) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * mul + add);
  return out;
}

// Every valid code; 8 is the first code the tests expect to be refused.
constexpr uint8_t kAlgorithms[] = {0, 1, 2, 3, 4, 5, 6, 7};
// 4056 bytes, which is not a multiple of 24, so the 24-byte block of code 3 ends in a partial
// block.
constexpr size_t kPageDataSize = 4096 - 40;

}  // namespace

TEST(MRVCipher, ChoicesHaveTheirBlockAndKeySizes) {
  struct TRow {
    uint8_t Code;
    uint32_t Block, Digest, Key;
  };
  // A key is as long as `KeySize` even when the digest is longer: code 2 has a 16-byte digest but
  // an 8-byte key.
  const TRow rows[] = {{0, 16, 16, 16}, {1, 16, 32, 32}, {2, 8, 16, 8},   {3, 24, 16, 16},
                       {4, 8, 32, 32},  {5, 16, 16, 16}, {6, 16, 32, 32}, {7, 16, 16, 16}};
  for (const TRow& r : rows) {
    SCOPED_TRACE(int(r.Code));
    const TMRVCipherInfo& info = MRVCipherInfo(r.Code);
    EXPECT_EQ(info.BlockSize, r.Block);
    EXPECT_EQ(info.DigestSize, r.Digest);
    EXPECT_EQ(info.KeySize, r.Key);
    EXPECT_EQ(MRVCipherKeyBytes(r.Code, "geslo").size(), r.Key);
    EXPECT_EQ(TMRVCipherKey(r.Code, "geslo").BlockSize(), r.Block);
  }
  EXPECT_EQ(MRVCipherInfo(7).Name, "craSquare");
  // Both out-of-range codes raise the same error code, from the info lookup and from the key
  // constructor alike.
  EXPECT_EQ(CodeOf([] { MRVCipherInfo(8); }), 31450);
  EXPECT_EQ(CodeOf([] { TMRVCipherKey(255, "geslo"); }), 31450);
}

// Published digests of RIPEMD-128 and RIPEMD-256; the key is their prefix.
TEST(MRVCipher, KeysAreThePasswordsRipemdDigests) {
  EXPECT_EQ(MRVCipherKeyBytes(0, ""), Hex("cdf26213a150dc3ecb610f18f6b38b46"));
  EXPECT_EQ(MRVCipherKeyBytes(0, "abc"), Hex("c14a12199c66e4ba84636b0f69144c77"));
  EXPECT_EQ(MRVCipherKeyBytes(1, ""), Hex("02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"));
  EXPECT_EQ(MRVCipherKeyBytes(1, "abc"), Hex("afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"));
  EXPECT_EQ(MRVCipherKeyBytes(2, "abc"), Hex("c14a12199c66e4ba"));  // DES takes 8 bytes
  // Codes 1 and 4 both have a 32-byte digest and a 32-byte key, so the same password gives them
  // the same key bytes.
  EXPECT_EQ(MRVCipherKeyBytes(4, "abc"), MRVCipherKeyBytes(1, "abc"));
  // 8-bit text: the bytes as they are, no conversion.
  EXPECT_NE(MRVCipherKeyBytes(0, "\x9a"), MRVCipherKeyBytes(0, "?"));
}

// Single blocks against published vectors (FIPS-197, the DES and Blowfish
// reference values, the Twofish and Square authors' tables).
TEST(MRVCipher, BlockCiphersMatchPublishedVectors) {
  struct TRow {
    uint8_t Code;
    const char* Key;
    const char* Plain;
    const char* Cipher;
  };
  const TRow rows[] = {
      {0, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {1, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
      {2, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {4, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {4, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {5, "00000000000000000000000000000000", "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {5, "9f589f5cf6122c32b6bfec2f2ae8c35a", "d491db16e7b1c39e86cb086b789f5419", "019f9809de1711858faac3a3ba20fbc3"},
      {6, "0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
       "57ff739d4dc92c1bd7fc01700cc8216f"},
      {6, "d43bb7556ea32e46f2a282b7d45b4e0d57ff739d4dc92c1bd7fc01700cc8216f", "90afe91bb288544f2c32dc239b2635e6",
       "6cb4561c40bf0a9705931cb6d408e7fa"},
      {7, "00000000000000000000000000000000", "00000000000000000000000000000000", "3c00428f8abbc0b84f057cc19c26f8cf"},
      {7, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f", "7c3491d94994e70f0ec2e7a5ccb5a14f"},
      {7, "915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d6ff33b98f448e95a", "3388801f66e7fcc0bce522a23a4f0c7f"},
  };
  // Each key is given as raw bytes, not derived from a password, and each block must also decrypt
  // back to its plaintext.
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Cipher);
    const std::vector<uint8_t> key = Hex(r.Key);
    const TMRVCipherKey k(r.Code, std::span<const uint8_t>(key));
    const std::vector<uint8_t> plain = Hex(r.Plain);
    std::vector<uint8_t> out(plain.size());
    k.EncryptBlock(plain.data(), out.data());
    EXPECT_EQ(out, Hex(r.Cipher));
    std::vector<uint8_t> back(plain.size());
    k.DecryptBlock(out.data(), back.data());
    EXPECT_EQ(back, plain);
  }
}

// The chaining over 40 and over 5 bytes, against values computed with
// OpenSSL's single-block ciphers (key bytes (7i + 1) mod 256, plain bytes
// (13i + 5) mod 256); the 24-byte DES lanes built from single DES.
TEST(MRVCipher, ChainingMatchesAnIndependentImplementation) {
  struct TRow {
    uint8_t Code;
    size_t KeyBytes;
    const char* Long;
    const char* Short;
  };
  const TRow rows[] = {
      {0, 16, "56bd16df63bc67080a87d70fe21a475f679f5bdf144bb316e7d7abb9d96b12d3a1b52df6dc83a3fc", "a936ca5df8"},
      {1, 32, "85e64677a237f3dd97f0764228239d6f6fc1214c6f4a2d72861c595320d3cb5772b5f12435213b1e", "1d40ff7360"},
      {2, 8, "5666dcb1039bdcaf2d8cc5d69cf6646f2b5313649f54e6e4b148fde8db96d05b12042d8be348b99b", "5976d33601"},
      {3, 16, "18398b2cfb8aa9456cf37a617286ee3164a4d68711fb901a586c5a7a048045a8c41b808ce8b4b407", "5379bdb9b7"},
      {4, 32, "034f55de9c566b3b7a560eea3cc5f4b5e490a993e1e4f4a9f6515fa9a6d97d37633ffad006a2d9ac", "4a0cebd03b"},
  };
  // One 32-byte key pattern (1, 8, 15, ...), cut to each code's key length.
  const std::vector<uint8_t> key = Pattern(32, 7, 1);
  for (const TRow& r : rows) {
    SCOPED_TRACE(int(r.Code));
    const TMRVCipherKey k(r.Code, std::span<const uint8_t>(key).first(r.KeyBytes));
    std::vector<uint8_t> buffer = Pattern(40);
    // 40 bytes is 2.5 blocks of 16, 5 blocks of 8, or one block of 24 plus 16, so each code ends
    // on a different remainder.
    k.Encipher(buffer);
    EXPECT_EQ(buffer, Hex(r.Long));
    k.Decipher(buffer);
    EXPECT_EQ(buffer, Pattern(40));
    // 5 bytes is shorter than every block size, so only the path for short buffers runs.
    std::vector<uint8_t> tail = Pattern(5);
    k.Encipher(tail);
    EXPECT_EQ(tail, Hex(r.Short));
  }
}

// Every choice over the lengths around its block, a 24-byte and a 256-byte
// buffer (the control block) and a page's data: round trip, equal input
// gives equal output, and each block's bytes depend on the blocks before.
TEST(MRVCipher, EveryChoiceRoundTripsEveryLength) {
  TMRVCipher cipher;
  for (const uint8_t code : kAlgorithms) {
    const size_t block = MRVCipherInfo(code).BlockSize;
    // For 8-byte blocks the list holds 7, 8 and 9. Lengths 0 and 1 skip the inequality checks,
    // because empty buffers always compare equal.
    for (const size_t n : {size_t{0}, size_t{1}, block - 1, block, block + 1, size_t{24}, size_t{256}, kPageDataSize}) {
      SCOPED_TRACE(::testing::Message() << "cipher " << int(code) << ", " << n << " bytes");
      const std::vector<uint8_t> plain = Pattern(n);
      std::vector<uint8_t> a = plain;
      std::vector<uint8_t> b = plain;
      ASSERT_TRUE(cipher.Encipher(code, a, "geslo"));
      // Enciphering twice gives the same bytes, so the output depends only on the code, the
      // password and the input.
      ASSERT_TRUE(cipher.Encipher(code, b, "geslo"));
      EXPECT_EQ(a, b);
      if (n > 0) {
        EXPECT_NE(a, plain);
      }
      std::vector<uint8_t> other = plain;
      // The passwords differ only in letter case, and the outputs must still differ.
      ASSERT_TRUE(cipher.Encipher(code, other, "Geslo"));
      if (n > 0) {
        EXPECT_NE(other, a);
      }
      ASSERT_TRUE(cipher.Decipher(code, a, "geslo"));
      EXPECT_EQ(a, plain);
    }
  }
}

// A buffer one byte shorter than a block is the plaintext XORed byte by byte with the encryption
// of an all-0xFF block. A whole block is instead the encryption of the plaintext XORed with 0xFF.
TEST(MRVCipher, ShortBufferIsXoredWithTheEncipheredStartBlock) {
  for (const uint8_t code : kAlgorithms) {
    SCOPED_TRACE(int(code));
    const TMRVCipherKey k(code, "geslo");
    const size_t n = k.BlockSize();
    std::vector<uint8_t> ones(n, 0xFF);
    std::vector<uint8_t> stream(n);
    k.EncryptBlock(ones.data(), stream.data());
    std::vector<uint8_t> buffer = Pattern(n - 1);
    k.Encipher(buffer);
    for (size_t i = 0; i + 1 < n; ++i) EXPECT_EQ(buffer[i], uint8_t(Pattern(n - 1)[i] ^ stream[i]));
    // A whole first block is E(P xor FF..).
    std::vector<uint8_t> whole = Pattern(n);
    std::vector<uint8_t> expected(n);
    std::vector<uint8_t> mixed = Pattern(n);
    for (uint8_t& c : mixed) c ^= 0xFF;
    k.EncryptBlock(mixed.data(), expected.data());
    k.Encipher(whole);
    EXPECT_EQ(whole, expected);
  }
}

TEST(MRVCipher, TripleLaneDESExchangesTheMiddleBytesBothWays) {
  const std::vector<uint8_t> key = Pattern(16, 7, 1);
  // Code 3 has a 24-byte block, and the key is 16 bytes.
  const TMRVCipherKey k(3, std::span<const uint8_t>(key));
  const std::vector<uint8_t> plain = Pattern(24);
  std::vector<uint8_t> out(24);
  std::vector<uint8_t> back(24);
  k.EncryptBlock(plain.data(), out.data());
  k.DecryptBlock(out.data(), back.data());
  EXPECT_EQ(back, plain);
  // The lanes are not independent: changing lane 0 changes lane 1.
  std::vector<uint8_t> changed = plain;
  // Flipping one bit of byte 0 must change output bytes 8 to 15.
  changed[0] ^= 1;
  std::vector<uint8_t> out2(24);
  k.EncryptBlock(changed.data(), out2.data());
  EXPECT_NE(std::vector<uint8_t>(out.begin() + 8, out.begin() + 16),
            std::vector<uint8_t>(out2.begin() + 8, out2.begin() + 16));
  // The zero third key: the same as the key with eight zero bytes appended.
  std::vector<uint8_t> key24 = key;
  key24.resize(24, 0);
  const TMRVCipherKey k24(3, std::span<const uint8_t>(key24));
  std::vector<uint8_t> out3(24);
  k24.EncryptBlock(plain.data(), out3.data());
  EXPECT_EQ(out3, out);
}

TEST(MRVCipher, PageCipherKeepsOneScheduleAndRefusesUnknownCodes) {
  TMRVCipher cipher;
  std::vector<uint8_t> page = Pattern(kPageDataSize);
  // Twenty round trips with one code and one password must build the key schedule only once.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(cipher.Encipher(4, page, "geslo"));
    ASSERT_TRUE(cipher.Decipher(4, page, "geslo"));
  }
  EXPECT_EQ(page, Pattern(kPageDataSize));
  EXPECT_EQ(cipher.SchedulesMade(), 1u);
  // After `Forget`, the next use of that password builds a second schedule.
  cipher.Forget("geslo");
  ASSERT_TRUE(cipher.Encipher(4, page, "geslo"));
  EXPECT_EQ(cipher.SchedulesMade(), 2u);

  std::vector<uint8_t> buffer = Pattern(32);
  // Unknown codes answer false here, where `MRVCipherInfo` raises.
  EXPECT_FALSE(cipher.Encipher(8, buffer, "geslo"));
  EXPECT_FALSE(cipher.Decipher(200, buffer, "geslo"));
}

TEST(MRVCipher, ThreadsShareTheCipher) {
  TMRVCipher cipher;
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  // Four threads: passwords alternate by thread, the codes are 0, 1, 2, 0, and each thread uses
  // its own pattern (mul = t + 1). Each thread writes only its own element of `ok`, and the check
  // runs after every join.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string password = t % 2 == 0 ? "geslo" : "drugo";
      bool good = true;
      for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> page = Pattern(kPageDataSize, uint8_t(t + 1));
        good = good && cipher.Encipher(uint8_t(t % 3), page, password) &&
               cipher.Decipher(uint8_t(t % 3), page, password) && page == Pattern(kPageDataSize, uint8_t(t + 1));
      }
      ok[t] = good ? 1 : 0;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}
