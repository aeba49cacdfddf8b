#include "storage/MRVChecksum.h"

#include <gtest/gtest.h>

#include <string_view>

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
