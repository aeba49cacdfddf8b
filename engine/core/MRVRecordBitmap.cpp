/*
 * Clears and sizes a record bitmap for a new build, and shows or hides single records, growing the
 * bitmap only to show one.
 */
#include "core/MRVRecordBitmap.h"

#include <limits>

#include "base/MRVExcept.h"

namespace veltrane {

void TMRVRecordBitmap::Start(int32_t bitCount, bool indexBased) {
  FActive = false;
  FIndexBased = indexBased;
  FTableState = -1;
  FBitmap.SetSize(0);
  FBitmap.SetSize(bitCount);
}

void TMRVRecordBitmap::SetRecordBit(int64_t bitNo, bool visible) {
  if (bitNo < 0 || bitNo >= std::numeric_limits<int32_t>::max()) MRVRaise(errors::IndexPositionOverflow);
  const int32_t n = static_cast<int32_t>(bitNo);
  if (n >= FBitmap.GetSize()) {
    // A record past the end is not counted as shown, so hiding it needs no growth.
    if (!visible) return;
    FBitmap.SetSize(n + 1);
  }
  FBitmap.SetBit(n, visible);
}

}  // namespace veltrane
