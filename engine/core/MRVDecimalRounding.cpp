/*
 * Rounds binary floating-point values to whole numbers or to decimal places, reads decimal text
 * into scaled 64-bit integers, and formats amounts back to text, with ties going to the even
 * neighbour. The text conversions use std::to_chars and std::from_chars, which do not depend on
 * the locale.
 */
#include "core/MRVDecimalRounding.h"

#include <charconv>
#include <cfenv>
#include <cmath>

#include "base/MRVStrUtils.h"

namespace veltrane {

__extension__ typedef __int128 TInt128;

long double MRVRoundHalfEven(long double v) {
  if (!std::isfinite(v)) return v;
  // In the usual rounding mode the processor rounds half to even itself, in
  // one instruction (every time value set goes through here).
  if (std::fegetround() == FE_TONEAREST) return std::rintl(v);
  // Fallback for other rounding modes; ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4,
  // and -2.5 gives -2 because its floor, -3, is odd.
  const long double floor = std::floor(v);
  const long double diff = v - floor;
  if (diff < 0.5L) return floor;
  if (diff > 0.5L) return floor + 1;
  return std::fmod(floor, 2.0L) == 0 ? floor : floor + 1;
}

double MRVRoundToDecimals(double v, int decimals) {
  if (!std::isfinite(v)) return v;
  char buf[400];
  // Fixed notation with this precision rounds the exact binary value to decimal; if the buffer is
  // too small, v comes back unchanged.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return v;
  double out = v;
  std::from_chars(buf, r.ptr, out);
  return out;
}

bool MRVTryParseScaledDecimal(std::string_view text, char decimalSeparator, int decimals, int64_t& scaled) {
  text = MRVTrim(text);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  TInt128 value = 0;
  int fraction = -1;  // digits read after the separator, -1 before it
  bool digits = false, roundUp = false, halfExact = true, half = false;
  // Stops accepting digits once the value passes ten times INT64_MAX; the final range check
  // decides the rest.
  constexpr TInt128 kLimit = static_cast<TInt128>(INT64_MAX) * 10;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == decimalSeparator && fraction < 0) {
      fraction = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    digits = true;
    if (fraction >= decimals) {
      // Digits past the kept places decide the rounding only.
      if (fraction == decimals) {
        half = c == '5';
        roundUp = c > '5';
      } else if (c != '0') {
        halfExact = false;
      }
      ++fraction;
      continue;
    }
    value = value * 10 + (c - '0');
    if (value > kLimit) return false;
    if (fraction >= 0) ++fraction;
  }
  if (!digits) return false;
  for (int k = fraction < 0 ? 0 : fraction; k < decimals; ++k) value *= 10;
  // Trace of "-12,34567" with 4 decimals: the kept value is 123456, the next digit 7 rounds it up
  // to 123457, and the sign gives -123457. "0,00005" is an exact half on an even 0 and stays 0.
  if (roundUp || (half && !halfExact) || (half && halfExact && (value & 1))) ++value;
  if (negative) value = -value;
  if (value > INT64_MAX || value < INT64_MIN) return false;
  scaled = static_cast<int64_t>(value);
  return true;
}

std::string MRVFormatDecimal(double v, char decimalSeparator, int decimals) {
  if (!std::isfinite(v)) return MRVFloatToStr(v, decimalSeparator);
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string s(buf, r.ptr);
  if (const auto dot = s.find('.'); dot != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    else s[dot] = decimalSeparator;
  }
  // -0.00001 with four decimals prints as "-0.0000", trims to "-0" and becomes "0".
  if (s == "-0") s = "0";
  return s;
}

}  // namespace veltrane
