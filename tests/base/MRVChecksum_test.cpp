#include "base/MRVChecksum.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace veltrane;

namespace {
std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
}  // namespace

TEST(MRVCrc32, StartsFromZeroWithoutFinalInversion) {
  EXPECT_EQ(MRVCrc32(Bytes("abc")), 0xCA6598D0u);  // standard CRC-32 would be 0x352441C2
  EXPECT_EQ(MRVCrc32(Bytes("")), 0u);
  // The standard check value of "123456789" is 0xCBF43926; with these rules it is:
  EXPECT_EQ(MRVCrc32(Bytes("123456789")), 0x2DFD2D88u);
}

TEST(MRVCrc32, ContinuesAcrossPieces) {
  EXPECT_EQ(MRVCrc32(Bytes("c"), MRVCrc32(Bytes("ab"))), MRVCrc32(Bytes("abc")));
}

// Eight bytes a step, and folds of 64 and 16 bytes where the processor can
// multiply without carries: the byte-wise result either way.
TEST(MRVCrc32, FastPathsGiveTheByteWiseResult) {
  // The plain definition, one byte per step.
  auto byteWise = [](std::span<const uint8_t> data, uint32_t crc) {
    for (uint8_t b : data) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
  };
  std::vector<uint8_t> data(9000);
  uint32_t x = 12345;
  for (uint8_t& b : data) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  for (size_t start : {0u, 1u, 3u, 7u}) {
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 300; length += 13) lengths.push_back(length);
    for (size_t length : {63u, 64u, 79u, 80u, 127u, 128u, 129u, 4096u, 4096u + 13u, 8191u}) lengths.push_back(length);
    for (size_t length : lengths) {
      const auto piece = std::span<const uint8_t>(data).subspan(start, length);
      for (uint32_t seed : {0u, 0x80000001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(MRVCrc32(piece, seed), byteWise(piece, seed)) << start << " " << length << " " << seed;
      }
    }
  }
}
