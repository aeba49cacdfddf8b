// Helpers of the value tests: storage-form bytes of typed values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVCodePage.h"
#include "core/MRVTypes.h"

namespace veltrane::test {

using Bytes = std::vector<uint8_t>;

// Text of a text type: 8-bit (Windows-1250) or UTF-16 from `wide`, with the
// terminator unless a CLOB.
inline Bytes Txt(TMRVBaseFieldType t, const std::u16string& wide) {
  Bytes b;
  const bool isWide = t == bftWideChar || t == bftWideVarchar || t == bftWideClob;
  if (isWide) {
    for (char16_t c : wide) {
      // Each UTF-16 code unit is written low byte first.
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(static_cast<uint8_t>(c >> 8));
    }
  } else {
    const std::string a = MRVWideToAnsi(wide);
    b.assign(a.begin(), a.end());
  }
  // The terminator is one zero byte, or two for wide text: u"abc" gives 4 bytes as VARCHAR and 8
  // as WIDEVARCHAR.
  if (t != bftClob && t != bftWideClob) b.insert(b.end(), isWide ? 2 : 1, 0);
  return b;
}

// The low GetDataSize(t, 0) bytes of v, least significant first; a 32-bit type keeps 4 of the 8.
inline Bytes Int(TMRVBaseFieldType t, int64_t v) {
  Bytes b(static_cast<size_t>(GetDataSize(t, 0)));
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k));
  return b;
}

// Encodes v at the width of t; every type other than single and extended is written as a double.
inline Bytes Flt(TMRVBaseFieldType t, long double v) {
  Bytes b(static_cast<size_t>(GetDataSize(t, 0)));
  if (t == bftSingle) MRVStoreLE<float>(b.data(), static_cast<float>(v));
  else if (t == bftExtended) MRVStoreExtended(b.data(), v);
  else MRVStoreLE<double>(b.data(), static_cast<double>(v));
  return b;
}

// Day number in the first four bytes, time of day in the next four, both little-endian.
inline Bytes DT(int32_t date, int32_t time) {
  Bytes b(8);
  MRVStoreLE<int32_t>(b.data(), date);
  MRVStoreLE<int32_t>(b.data() + 4, time);
  return b;
}

// True is -1, so every byte of the logical is set, the same -1 that EveryAccessorRoundTrips reads
// back.
inline Bytes Lg(bool v) { return Int(bftLogical, v ? -1 : 0); }

}  // namespace veltrane::test
