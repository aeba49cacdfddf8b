/*
 * Checks the bit array against a set-based model under seeded pseudo-random edits, then pins down
 * resizing, out-of-range errors, two-way search and the stream format. The random test resizes
 * every 500 steps and writes one bit on each step. After each write it compares three answers with
 * what the model finds by walking its set: the set-bit count, the number of the k-th set bit, and
 * the count of set bits below a number.
 */
#include "base/MRVBitsArray.h"

#include <gtest/gtest.h>

#include <set>

#include "base/MRVExcept.h"

using namespace veltrane;

namespace {

// A reference model: the bits as a set, counted and searched one by one.
struct Model {
  int32_t size = 0;
  std::set<int32_t> on;
  // Returns the number of the k-th set bit, counting from 0 in ascending order, or -1 when k is at
  // least the number of set bits; with {2, 5} and k = 1 it answers 5.
  int32_t NoByPosition(int32_t k) const {
    for (int32_t b : on)
      if (k-- == 0) return b;
    return -1;
  }
  // Counts set bits strictly below n; with {2, 5} and n = 5 it answers 1.
  int32_t PositionByNo(int32_t n) const {
    int32_t c = 0;
    for (int32_t b : on) c += b < n;
    return c;
  }
};

}  // namespace

TEST(TMRVBitsArray, MatchesAModelUnderRandomChanges) {
  TMRVBitsArray a;
  Model m;
  uint32_t seed = 7;
  // A fixed-seed linear congruential step, so every run replays the same sequence; the low 8 bits
  // are dropped.
  auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 8; };
  for (int step = 0; step < 3000; ++step) {
    if (step % 500 == 0) {
      const auto size = static_cast<int32_t>(next() % 200);
      a.SetSize(size);
      m.size = size;
      // Bits at or beyond the new size leave the model, as the array is expected to forget them on
      // a shrink.
      std::erase_if(m.on, [&](int32_t b) { return b >= size; });
    }
    // With size 0 there is no valid bit number, and the modulo below would divide by zero.
    if (m.size == 0) continue;
    const auto bit = static_cast<int32_t>(next() % static_cast<uint32_t>(m.size));
    // Sets a bit about two times in three, so the array fills up and the all-set case is reached.
    const bool v = next() % 3 != 0;
    a.SetBit(bit, v);
    if (v)
      m.on.insert(bit);
    else
      m.on.erase(bit);
    ASSERT_EQ(a.GetNonZeroBitCount(), static_cast<int32_t>(m.on.size()));
    // k runs from 0 to the count, so one past the last set bit is queried too, where the model
    // answers -1.
    const auto k = static_cast<int32_t>(next() % (m.on.size() + 1));
    // When every bit is set, the array is expected to return k itself, even for k equal to the
    // count, where the model would give -1.
    ASSERT_EQ(a.GetBitNoByBitPosition(k), m.on.size() == static_cast<size_t>(m.size) ? k : m.NoByPosition(k));
    // n runs from 0 to size inclusive, so the count below one past the last bit is checked as
    // well.
    const auto n = static_cast<int32_t>(next() % static_cast<uint32_t>(m.size + 1));
    ASSERT_EQ(a.GetBitPositionByBitNo(n), m.PositionByNo(n));
  }
}

TEST(TMRVBitsArray, GrowKeepsBitsAndShrinkRecounts) {
  TMRVBitsArray a(10);
  a.SetBit(3, true);
  a.SetBit(9, true);
  a.SetSize(100);
  EXPECT_TRUE(a.GetBit(3));
  EXPECT_FALSE(a.GetBit(99));
  EXPECT_EQ(a.GetNonZeroBitCount(), 2);
  a.SetSize(5);
  EXPECT_EQ(a.GetNonZeroBitCount(), 1);
  a.SetSize(10);
  EXPECT_FALSE(a.GetBit(9));  // a bit cut off by a shrink does not come back
  a.SetAllBits(true);
  EXPECT_EQ(a.GetNonZeroBitCount(), 10);
  EXPECT_EQ(a.GetBitNoByBitPosition(4), 4);  // every bit set: the argument itself
}

TEST(TMRVBitsArray, BitNumbersOutsideTheArrayFail) {
  TMRVBitsArray a(8);
  auto code = [](auto&& f) {
    try {
      f();
    } catch (const EMRVException& e) {
      return e.NativeError();
    }
    return 0;
  };
  EXPECT_EQ(code([&] { a.GetBit(8); }), 10394);
  EXPECT_EQ(code([&] { a.SetBit(-1, true); }), 10395);
  try {
    a.GetBit(8);
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.Text(), "Invalid bit no = 8, number of bits = 8");
  }
}

TEST(TMRVBitsArray, FindWalksBothWays) {
  TMRVBitsArray a(40);
  for (int b : {0, 7, 8, 23, 39}) a.SetBit(b, true);
  int32_t found = -1;
  std::vector<int32_t> forward;
  for (bool ok = a.Find(true, true, found, 0); ok; ok = a.Find(false, true, found, found)) forward.push_back(found);
  EXPECT_EQ(forward, (std::vector<int32_t>{0, 7, 8, 23, 39}));
  std::vector<int32_t> backward;
  for (bool ok = a.Find(true, false, found, 0); ok; ok = a.Find(false, false, found, found)) backward.push_back(found);
  EXPECT_EQ(backward, (std::vector<int32_t>{39, 23, 8, 7, 0}));
  EXPECT_TRUE(a.Find(false, true, found, 8));
  EXPECT_EQ(found, 23);
  TMRVBitsArray empty(16);
  EXPECT_FALSE(empty.Find(true, true, found, 0));
}

TEST(TMRVBitsArray, StreamRoundTripAndDamage) {
  TMRVBitsArray a(13);
  a.SetBit(12, true);
  a.SetBit(1, true);
  std::vector<uint8_t> buf;
  TMRVByteWriter w(buf);
  a.SaveToStream(w);
  // Layout: the size 13 and the set-bit count 2 as 32-bit little-endian values, then two bytes of
  // bits, bit 1 as 0x02 in the first and bit 12 as 0x10 in the second.
  EXPECT_EQ(buf, (std::vector<uint8_t>{13, 0, 0, 0, 2, 0, 0, 0, 0x02, 0x10}));
  TMRVBitsArray b;
  TMRVByteReader r(buf);
  b.LoadFromStream(r);
  EXPECT_EQ(b.GetSize(), 13);
  EXPECT_TRUE(b.GetBit(12));
  EXPECT_EQ(b.GetNonZeroBitCount(), 2);

  auto damaged = buf;
  damaged[4] = 3;  // stored count disagrees with the bits
  TMRVByteReader r2(damaged);
  EXPECT_THROW(b.LoadFromStream(r2), EMRVException);
  // Claims 0x7FFFFFFF bits with a count after it but no bit bytes at all, which must be refused.
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};  // more bits than bytes present
  TMRVByteReader r3(huge);
  EXPECT_THROW(b.LoadFromStream(r3), EMRVException);
}
