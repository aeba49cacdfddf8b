// The tables of the engine's text collation and case mappings. Their data is
// generated once by tools/gen_collation.cpp and checked in
// (MRVCollationTables.cpp), so that the order of stored index keys never
// depends on the machine, its locale or a library version.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrane::collation {

// Characters outside Windows-1250 take the primary weight
// kFallbackPrimaryBase + their case-folded code point: after every
// Windows-1250 character, in code-point order.
inline constexpr uint32_t kFallbackPrimaryBase = 0x400;

// Weights of one Windows-1250 character: base letter, accent, case. `Fold` is
// the code point of its simple case folding (itself when it has none).
struct TMRVAnsiWeights {
  uint32_t Primary;
  uint8_t Secondary;
  uint8_t Tertiary;
  char16_t Fold;
};
extern const TMRVAnsiWeights kAnsiWeights[256];

// Windows-1250 upper and lower case of each byte (itself when the case
// partner is not in the code page).
extern const uint8_t kAnsiUpper[256];
extern const uint8_t kAnsiLower[256];

// Reverse code page: the Windows-1250 byte of U+0000..U+02FF and
// U+2000..U+21FF, 0 where there is none. No other code point has a byte.
extern const uint8_t kWideToAnsi0000[0x300];
extern const uint8_t kWideToAnsi2000[0x200];

// Simple (one to one) case mappings, sorted by `From`.
struct TMRVCaseMapping {
  uint32_t From;
  uint32_t To;
};
extern const TMRVCaseMapping kCaseFold[];
extern const size_t kCaseFoldCount;
extern const TMRVCaseMapping kToUpper[];
extern const size_t kToUpperCount;
extern const TMRVCaseMapping kToLower[];
extern const size_t kToLowerCount;

}  // namespace veltrane::collation
