// Decimal rounding of binary floating-point values and exact reading of
// decimal amounts: currency values hold the amount itself in a double, rounded
// to four decimal places.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrane {

inline constexpr int kCurrencyDecimals = 4;

// Rounds half to even (banker's rounding) to an integral value.
long double MRVRoundHalfEven(long double v);

// The double nearest to `v` rounded to `decimals` decimal places, rounding the
// exact binary value half to even.
double MRVRoundToDecimals(double v, int decimals);

// Reads a decimal amount ("-12,34567" with separator ','), rounds it half to
// even to `decimals` places and answers it scaled by 10^decimals. Blanks
// around the text are allowed; nothing else. False when the text is not an
// amount or the scaled value does not fit 64 bits.
bool MRVTryParseScaledDecimal(std::string_view text, char decimalSeparator, int decimals, int64_t& scaled);

// An amount with up to `decimals` decimals and no trailing zeros ("12,5", "3").
std::string MRVFormatDecimal(double v, char decimalSeparator, int decimals);

}  // namespace veltrane
