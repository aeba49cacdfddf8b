// Typed values for SQL tests: an integer (32-bit when it fits, else 64-bit),
// a double, a currency, an 8-bit text, a date and a logical value.
#pragma once

#include <climits>
#include <cstdint>
#include <string_view>

#include "core/MRVConverts.h"
#include "core/MRVVariant.h"

namespace veltrane::test {

inline TMRVVariant Int(int64_t v) {
  TMRVVariant r(v >= INT32_MIN && v <= INT32_MAX ? bftSignedInt32 : bftSignedInt64);
  r.SetAsInt64(v);
  return r;
}
inline TMRVVariant Dbl(double v) {
  TMRVVariant r(bftDouble);
  r.SetAsDouble(v);
  return r;
}
inline TMRVVariant Cur(double v) {
  TMRVVariant r(bftCurrency);
  r.SetAsCurrency(v);
  return r;
}
inline TMRVVariant Str(std::string_view v) {
  TMRVVariant r(bftVarchar);
  r.SetAsAnsiString(v);
  return r;
}
inline TMRVVariant Date(int y, int m, int d) {
  int32_t day = 0;
  MRVTryEncodeDate(y, m, d, day);
  TMRVVariant r(bftDate);
  r.SetAsMRVDate(day);
  return r;
}
inline TMRVVariant Bool(bool b) {
  TMRVVariant r(bftLogical);
  r.SetAsBoolean(b);
  return r;
}

}  // namespace veltrane::test
