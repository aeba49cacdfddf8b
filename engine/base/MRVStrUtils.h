// Text helpers of the engine that never consult the process locale: case
// mapping of Windows-1250 and UTF-16 text from the engine's own tables, and
// number text through std::to_chars / std::from_chars.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrane {

// Windows-1250 text, one byte a character.
uint8_t MRVAnsiUpperChar(uint8_t c);
uint8_t MRVAnsiLowerChar(uint8_t c);
std::string MRVAnsiUpperCase(std::string_view s);
std::string MRVAnsiLowerCase(std::string_view s);

// Code points: simple (one to one) case mappings.
char32_t MRVUpperCodePoint(char32_t c);
char32_t MRVLowerCodePoint(char32_t c);
char32_t MRVFoldCodePoint(char32_t c);
std::u16string MRVWideUpperCase(std::u16string_view s);
std::u16string MRVWideLowerCase(std::u16string_view s);

// Leading and trailing characters up to blank (controls included) removed.
std::string_view MRVTrim(std::string_view s);

// Decimal digits, "-" before negatives.
std::string MRVIntToStr(int64_t v);

// Integer text: leading blanks skipped, an optional sign, then decimal digits
// or hexadecimal digits after "$", "0x" or "x". The whole rest must be used.
// Hexadecimal text may use the full unsigned width and wraps to the signed one.
bool MRVTryStrToInt32(std::string_view s, int32_t& out);
bool MRVTryStrToInt64(std::string_view s, int64_t& out);

// Floating-point text with the given decimal separator: optional blanks
// around, an optional sign, digits with at most one separator, an optional
// exponent. No infinities, NaNs or hexadecimal floats.
bool MRVTryStrToFloat(std::string_view s, char decimalSeparator, long double& out);

// The general format: up to `precision` significant digits, no trailing
// zeros, exponent notation (1E20, 1,5E-7) only for values from
// 10^precision on or below 10^-5. NaN and infinities give "NAN", "INF", "-INF".
std::string MRVFloatToStr(long double v, char decimalSeparator, int precision = 15);

}  // namespace veltrane
