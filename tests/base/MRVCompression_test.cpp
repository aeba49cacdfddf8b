/*
 * Checks zlib and bzip2 buffer compression at three sizes, with and without the expected
 * decompressed size, and that zlib output is a zlib stream that zlib's own uncompress reads. Bad
 * parameters, empty input, truncated or corrupted data, and output larger than the stated size
 * each answer false and leave a message.
 */
#include "base/MRVCompression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace veltrane;
using Alg = TMRVCompressionAlgorithm;

namespace {

// Mostly a repeating 15-character phrase with a pseudo-random byte at every seventh position, so
// the data compresses well but not trivially.
std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 1;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525 + 1013904223;
    v[i] = static_cast<uint8_t>(i % 7 == 0 ? s >> 24 : "Zaloga artikla "[i % 15]);
  }
  return v;
}

}  // namespace

TEST(MRVCompression, RoundTripsWithAndWithoutExpectedSize) {
  for (Alg alg : {Alg::acaZLIB, Alg::acaBZIP}) {
    for (size_t n : {size_t{1}, size_t{1000}, size_t{300000}}) {
      const auto input = Sample(n);
      TMRVBytes packed, back;
      ASSERT_TRUE(MRVCompressBuffer(alg, 6, input, packed)) << MRVLastCompressionMessage();
      // Headers can make a 1-byte or 1000-byte input grow, so only the 300000-byte input is
      // required to shrink.
      if (n > 1000) {
        EXPECT_LT(packed.size(), n);
      }
      // The exact size is passed as the expected decompressed size.
      ASSERT_TRUE(MRVDecompressBuffer(alg, packed, static_cast<int64_t>(n), back));
      EXPECT_TRUE(std::equal(back.begin(), back.end(), input.begin(), input.end()));
      // Without a size hint the buffer grows as needed (a 300 KB result from a few KB).
      ASSERT_TRUE(MRVDecompressBuffer(alg, packed, -1, back));
      EXPECT_EQ(back.size(), n);
    }
  }
}

TEST(MRVCompression, ZlibOutputIsTheZlibFormat) {
  const auto input = Sample(5000);
  TMRVBytes packed;
  ASSERT_TRUE(MRVCompressBuffer(Alg::acaZLIB, 9, input, packed));
  EXPECT_EQ(packed[0], 0x78);  // zlib header, not raw deflate or gzip
  std::vector<uint8_t> plain(input.size());
  uLongf len = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &len, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(len, input.size());
}

TEST(MRVCompression, FailuresAnswerFalseWithAMessage) {
  const auto input = Sample(4000);
  TMRVBytes packed, out;
  EXPECT_FALSE(MRVCompressBuffer(Alg::acaNone, 6, input, out));
  EXPECT_FALSE(MRVCompressBuffer(Alg::acaZLIB, 6, {}, out));
  EXPECT_FALSE(MRVDecompressBuffer(Alg::acaZLIB, {}, -1, out));
  EXPECT_FALSE(MRVCompressBuffer(Alg::acaBZIP, 0, input, out));  // block size 0 is no bzip2 parameter

  for (Alg alg : {Alg::acaZLIB, Alg::acaBZIP}) {
    ASSERT_TRUE(MRVCompressBuffer(alg, 5, input, packed));
    // Cut short, damaged in the middle, or larger than the caller expects.
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packed.size() / 2));
    // Half of a valid stream must fail with or without a size hint.
    EXPECT_FALSE(MRVDecompressBuffer(alg, cut, -1, out));
    EXPECT_FALSE(MRVDecompressBuffer(alg, cut, 4000, out));
    TMRVBytes bad = packed;
    bad[bad.size() / 2] ^= 0x55;
    bad[bad.size() / 2 + 1] ^= 0xAA;
    EXPECT_FALSE(MRVDecompressBuffer(alg, bad, 4000, out));
    // The data is intact but decodes to 4000 bytes where 100 are expected, which must answer
    // false.
    EXPECT_FALSE(MRVDecompressBuffer(alg, packed, 100, out));
    EXPECT_FALSE(MRVLastCompressionMessage().empty());
  }
}
