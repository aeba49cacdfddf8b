// The errors of the PPMd coder (compression algorithm 3 of BLOB values).
// Kept apart from the engine's error table so that the coder's unit is built
// on its own; the codes sit in the engine's own range (31000 to 31999).
#pragma once

#include "base/MRVConst.h"

namespace veltrane::errors {

inline constexpr TMRVErrorDef PPMdInvalidOrder{31970, "Invalid PPMd model order %d (2 to 64 allowed)"};
inline constexpr TMRVErrorDef PPMdInvalidMemory{31971, "Invalid PPMd model memory %d MB (1 to 256 allowed)"};
inline constexpr TMRVErrorDef PPMdDataDamaged{31972, "PPMd compressed data is damaged"};
inline constexpr TMRVErrorDef PPMdModelDamaged{31973, "PPMd model is inconsistent"};

}  // namespace veltrane::errors
