// Helpers of the SQL processor's tests: an expected error of an SQL text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "base/MRVExcept.h"

namespace veltrane::test {

// An SQL text and the error it must raise: native code and text.
struct SQLErrorCase {
  const char* Sql;
  int32_t Code;
  const char* Text;
};

// Expects `f` to raise the error of `c`.
inline void ExpectSQLError(const std::function<void()>& f, const SQLErrorCase& c) {
  try {
    f();
    ADD_FAILURE() << "no error for " << c.Sql;
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), c.Code) << c.Sql;
    EXPECT_EQ(e.Text(), c.Text) << c.Sql;
  }
}

}  // namespace veltrane::test
