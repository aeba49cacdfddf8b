// The errors of BLOB pages of disk tables.
#pragma once

#include "base/MRVConst.h"

namespace veltrane::errors {

inline constexpr TMRVErrorDef BlobPageFull{
    20290,
    "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, SizeInBlobPageIndex=%d"};
inline constexpr TMRVErrorDef CannotFindBlobField{20171, "Cannot find blob field"};
inline constexpr TMRVErrorDef InvalidBlobFieldID{20172, "Invalid blob field ID"};
// ours (31980-31989)
inline constexpr TMRVErrorDef BlobPagesDamaged{31980, "The BLOB pages of a value are damaged: page %d, %s"};

}  // namespace veltrane::errors
