/*
 * Checks the integer array's edits, copies and bounds: inserts at both ends, deletion by index,
 * and searching. It also covers resizing that gives back spare room and zero-fills growth, copy,
 * move and self-assign, and the errors raised by out-of-range indexes.
 */
#include "base/MRVIntegerArray.h"

#include <gtest/gtest.h>

#include "base/MRVExcept.h"

using namespace veltrane;

TEST(TMRVIntegerArray, EditsKeepOrder) {
  TMRVIntegerArray a(2, 4, 8);
  for (int i = 0; i < 10; ++i) a.Append(i * 10);
  EXPECT_GE(a.AllocItemCount(), 10);
  a.Insert(0, -1);
  // Index 11 equals the count after the first insert, so this appends.
  a.Insert(11, 999);
  a.Delete(5);  // removes 40
  const std::vector<int32_t> expected = {-1, 0, 10, 20, 30, 50, 60, 70, 80, 90, 999};
  EXPECT_EQ(std::vector<int32_t>(a.Items().begin(), a.Items().end()), expected);
  EXPECT_EQ(a.IndexOf(50), 5);
  EXPECT_EQ(a.IndexOf(40), -1);
  EXPECT_TRUE(a.IsValueExists(999));
  a.SetSize(3);
  EXPECT_EQ(a.ItemCount(), 3);
  EXPECT_LE(a.AllocItemCount() - a.ItemCount(), 4);  // spare room given back
  a.SetSize(5);
  // Growth is zero-filled.
  EXPECT_EQ(a[4], 0);
}

TEST(TMRVIntegerArray, CopyMoveAndAssign) {
  TMRVIntegerArray a, b, c;
  a.Assign(std::vector<int32_t>{1, 2, 3});
  a.CopyTo(b);
  EXPECT_EQ(b.ItemCount(), 3);
  b.MoveTo(c);
  EXPECT_EQ(b.ItemCount(), 0);
  EXPECT_EQ(c[2], 3);
  // Assigning an array to itself must keep its items.
  c.Assign(c);
  EXPECT_EQ(c.ItemCount(), 3);
}

TEST(TMRVIntegerArray, IndexesOutsideTheArrayFail) {
  TMRVIntegerArray a;
  a.Append(1);
  EXPECT_THROW(a[1], EMRVException);
  EXPECT_THROW(a.Delete(-1), EMRVException);
  // Index 3 is past the count of 1, while inserting at the count itself is allowed.
  EXPECT_THROW(a.Insert(3, 0), EMRVException);
}
