// A cursor's record bitmap: which records of its table are in its view (the
// records that pass its filter and range and, with DISTINCT, the first of
// each group). Bits are numbered by physical ordinal, or by position in the
// cursor's index. The bitmap remembers the table's change counter at which it
// was built and is outdated once the table changes without it.
#pragma once

#include <cstdint>

#include "base/MRVBitsArray.h"

namespace veltrane {

class TMRVTableData;

class TMRVRecordBitmap {
 public:
  explicit TMRVRecordBitmap(TMRVTableData* tableData = nullptr) : FTableData(tableData) {}

  TMRVBitsArray& Bitmap() { return FBitmap; }
  const TMRVBitsArray& Bitmap() const { return FBitmap; }
  TMRVTableData* TableData() const { return FTableData; }
  bool Active() const { return FActive; }
  bool IndexBased() const { return FIndexBased; }
  int32_t TableState() const { return FTableState; }
  int32_t RecordCount() const { return FBitmap.GetNonZeroBitCount(); }

  // Whether the bitmap describes the view at the table's change counter.
  bool IsCurrent(int32_t tableState) const { return FActive && FTableState == tableState; }

  // Cleared and sized for a new build.
  void Start(int32_t bitCount, bool indexBased);
  // Built: describes the view at `tableState`.
  void Finish(int32_t tableState) {
    FActive = true;
    FTableState = tableState;
  }
  void Deactivate() { FActive = false; }
  // Shows or hides one record, growing the bitmap when needed.
  void SetRecordBit(int64_t bitNo, bool visible);

 private:
  TMRVBitsArray FBitmap;
  TMRVTableData* FTableData;
  bool FActive = false;
  bool FIndexBased = false;
  int32_t FTableState = -1;
};

}  // namespace veltrane
