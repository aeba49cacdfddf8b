// Routines on raw values: the common type of two operands, comparison (also
// of index keys), the integer and floating-point arithmetic kernels and the
// LIKE matcher.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/MRVTypes.h"

namespace veltrane {

enum TMRVCompareResult : uint8_t { cmprEqual, cmprLower, cmprGreater, cmprLeftNull, cmprRightNull, cmprBothNull };

// A value in its storage representation, not owned. Text ends at its
// terminator or at Size, whichever comes first (a key slot may hold bytes
// after the terminator); CLOB text has no terminator; byte values are Size
// bytes long.
struct TMRVValueRef {
  const uint8_t* Data = nullptr;
  int32_t Size = 0;
  TMRVBaseFieldType DataType = bftUnknown;
  bool IsNull = true;
};

// The storage type in which two operands meet, the left one as row of the
// promotion table; bftUnknown when they cannot meet. With `dateWins` text
// meeting a date, time or date-time gives the date type (comparison);
// without it the text type (arithmetic).
TMRVBaseFieldType GetResultDataType(TMRVBaseFieldType left, TMRVBaseFieldType right, bool dateWins);
// The same on declared types: the left declared type when the result is its
// storage type, else the right one's, else the first declared type of the result.
TMRVAdvancedFieldType GetResultDataType(TMRVAdvancedFieldType left, TMRVAdvancedFieldType right, bool dateWins);

// Compares two values. A NULL operand decides alone (cmprLeftNull,
// cmprRightNull, cmprBothNull). Equal storage types (CLOBs aside) compare
// directly without allocating; others are converted to their common type
// first ("Cannot compare Incompatible DataTypes", 30044, when there is none).
// Text uses the engine collation; `partialLength` >= 0 compares only that many
// leading characters (or bytes of byte values). Byte values compare as
// unsigned bytes. NaN equals NaN and sorts above every number. BLOBs have no
// order ("Unknown DataType", 30047).
TMRVCompareResult CompareValues(const TMRVValueRef& left, const TMRVValueRef& right, int32_t partialLength = -1,
                                bool caseInsensitive = false);
// -1 for lower or left NULL, 1 for greater or right NULL, 0 for equal or both NULL.
int CompareValuesInt(const TMRVValueRef& left, const TMRVValueRef& right, int32_t partialLength = -1,
                     bool caseInsensitive = false);
inline int MRVCompareResultToInt(TMRVCompareResult r) {
  return (r == cmprLower || r == cmprLeftNull) ? -1 : (r == cmprGreater || r == cmprRightNull) ? 1 : 0;
}

enum TMRVArithmeticOp : uint8_t { aoAdd, aoSub, aoMul, aoDiv };

// Reduces an integer to the width of an integer, date or time type
// (sign-extended for signed types, zero-extended for unsigned ones).
int64_t MRVReduceInteger(int64_t v, TMRVBaseFieldType t);
// a op b at the width of `t` (an integer type, bftDate or bftTime), wrapping
// on overflow; division truncates toward zero. Raises "Division by zero"
// (31101) and, for the most negative 32- or 64-bit value divided by -1,
// "Integer overflow" (31100).
int64_t MRVIntegerArithmetic(TMRVArithmeticOp op, TMRVBaseFieldType t, int64_t a, int64_t b);
// Floating-point a op b. Division checks its divisor: 0/0 raises "Invalid
// floating point operation" (31103), x/0 "Floating point division by zero"
// (31102), and a finite quotient too large "Floating point overflow" (31104).
long double MRVFloatArithmetic(TMRVArithmeticOp op, long double a, long double b);

// LIKE: "%" matches any run of characters (also none), "_" any one
// character; after the escape character the next pattern character is
// literal, and an escape character ending the pattern is itself literal.
// Characters compare under the engine collation (case folded when asked).
bool MatchLike(std::string_view text, std::string_view pattern, bool hasEscape, bool ignoreCase, char escapeChar);
bool MatchLike(std::u16string_view text, std::u16string_view pattern, bool hasEscape, bool ignoreCase,
               char16_t escapeChar);

}  // namespace veltrane
