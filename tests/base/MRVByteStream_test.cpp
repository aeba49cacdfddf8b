/*
 * Checks that the byte writer stores every integer and floating width least significant byte
 * first, with the long double as a 10-byte extended value, and that the reader returns the same
 * values and stops exactly at the buffer's end. It also checks that a read past the end raises the
 * stream error and leaves the position where it was.
 */
#include "base/MRVByteStream.h"

#include <gtest/gtest.h>

#include "base/MRVExcept.h"

using namespace veltrane;

TEST(MRVByteStream, EveryWidthIsLittleEndianAndRoundTrips) {
  std::vector<uint8_t> buf;
  TMRVByteWriter w(buf);
  w.Write<uint8_t>(0x12);
  w.Write<int16_t>(-2);
  w.Write<uint32_t>(0x11223344u);
  w.Write<int64_t>(-0x0102030405060708LL);
  w.Write<float>(1.5f);
  w.Write<double>(-2.25);
  w.WriteExtended(3.0L);
  // Widths of 1, 2, 4, 8, 4, 8 and 10 bytes, with no padding between values.
  ASSERT_EQ(buf.size(), 1u + 2 + 4 + 8 + 4 + 8 + 10);
  EXPECT_EQ(buf[1], 0xFE);
  EXPECT_EQ(buf[2], 0xFF);
  EXPECT_EQ(buf[3], 0x44);  // least significant byte first
  EXPECT_EQ(buf[6], 0x11);
  // 3.0 as EXTENDED: significand 0xC000000000000000, exponent 0x4000.
  const uint8_t ext[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40};
  EXPECT_TRUE(std::equal(ext, ext + 10, buf.end() - 10));

  TMRVByteReader r(buf);
  EXPECT_EQ(r.Read<uint8_t>(), 0x12);
  EXPECT_EQ(r.Read<int16_t>(), -2);
  EXPECT_EQ(r.Read<uint32_t>(), 0x11223344u);
  EXPECT_EQ(r.Read<int64_t>(), -0x0102030405060708LL);
  EXPECT_EQ(r.Read<float>(), 1.5f);
  EXPECT_EQ(r.Read<double>(), -2.25);
  EXPECT_EQ(r.ReadExtended(), 3.0L);
  EXPECT_TRUE(r.AtEnd());
}

TEST(MRVByteStream, ReadingPastTheEndRaisesAndKeepsPosition) {
  const uint8_t data[3] = {1, 2, 3};
  TMRVByteReader r(data);
  EXPECT_EQ(r.Read<uint16_t>(), 0x0201);
  try {
    r.Read<uint16_t>();
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), errors::StreamReadPastEnd.Code);
  }
  // Still 2 after the refused read, so the last byte stays readable.
  EXPECT_EQ(r.Position(), 2u);
  EXPECT_THROW(r.ReadBytes(SIZE_MAX), EMRVException);  // a huge count never wraps around
  EXPECT_EQ(r.Read<uint8_t>(), 3);
}
