/*
 * Locale-free string helpers. Case mapping looks code points up in sorted collation tables; UTF-16
 * text is mapped one code point at a time, so surrogate pairs are joined before lookup and split
 * again afterwards. The 32- and 64-bit integer parsers share TryStrToInt, which checks the range
 * for the requested width. Float text is rewritten into the form std::from_chars expects before
 * parsing. Float output starts from std::to_chars scientific text and lays out its digits again.
 */
#include "base/MRVStrUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/MRVCollationTables.h"

namespace veltrane {
namespace {

// The table must be sorted ascending by From for lower_bound to work. A code point with no entry
// is returned unchanged.
char32_t MapCodePoint(const collation::TMRVCaseMapping* table, size_t count, char32_t c) {
  const auto* end = table + count;
  const auto* it = std::lower_bound(table, end, c, [](const collation::TMRVCaseMapping& m, char32_t v) { return m.From < v; });
  return (it != end && it->From == c) ? it->To : c;
}

template <class Map>
std::u16string MapWide(std::u16string_view s, Map map) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one is joined, e.g. D83D DE00: 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. A lone surrogate is passed to `map` as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    const char32_t m = map(c);
    // Results above the BMP are split again, e.g. 0x1F600: 0xD800 + (0xF600 >> 10) = D83D and
    // 0xDC00 + (0xF600 & 0x3FF) = DE00.
    if (m >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((m - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((m - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(m);
    }
  }
  return out;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Parses the integer forms of MRVTryStrToInt32/64 into a value of `bits`.
bool TryStrToInt(std::string_view s, int bits, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && static_cast<uint8_t>(s[i]) <= ' ') ++i;
  bool negative = false;
  // The sign comes before any hex prefix, as in "-$FF".
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16, i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16, ++i;
  }
  // A sign or prefix with nothing after it fails.
  if (i == s.size()) return false;
  uint64_t magnitude = 0;
  const char* first = s.data() + i;
  const char* last = s.data() + s.size();
  if (base == 16 && !std::all_of(first, last, IsHexDigit)) return false;
  if (base == 10 && !std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return false;
  // More than 64 bits gives result_out_of_range, which fails here.
  auto [p, ec] = std::from_chars(first, last, magnitude, base);
  if (ec != std::errc() || p != last) return false;
  // With 32 bits, signedMax is 0x7FFFFFFF and unsignedMax is 0xFFFFFFFF.
  const uint64_t signedMax = (uint64_t{1} << (bits - 1)) - 1;
  const uint64_t unsignedMax = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  if (base == 16) {
    if (magnitude > unsignedMax) return false;
    // Negative hex is negated in two's complement within `bits`. For 32 bits, "-$1" gives
    // 0xFFFFFFFF, and sign extension then yields -1, exactly as "$FFFFFFFF" does.
    if (negative) magnitude = (~magnitude + 1) & unsignedMax;
    // Sign-extend from `bits`.
    const uint64_t signBit = uint64_t{1} << (bits - 1);
    out = static_cast<int64_t>((magnitude ^ signBit) - signBit);
    return true;
  }
  // A negative decimal may reach one past signedMax, so "-2147483648" is accepted for 32 bits but
  // "2147483648" is not.
  if (negative ? magnitude > signedMax + 1 : magnitude > signedMax) return false;
  // Negating in unsigned arithmetic wraps without signed overflow, which also gives INT64_MIN for
  // "-9223372036854775808".
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

// The byte indexes the table directly, so each table must have 256 entries.
uint8_t MRVAnsiUpperChar(uint8_t c) { return collation::kAnsiUpper[c]; }
uint8_t MRVAnsiLowerChar(uint8_t c) { return collation::kAnsiLower[c]; }

std::string MRVAnsiUpperCase(std::string_view s) {
  std::string out(s);
  // The cast to uint8_t keeps bytes above 127 from becoming negative indexes where char is signed.
  for (auto& c : out) c = static_cast<char>(collation::kAnsiUpper[static_cast<uint8_t>(c)]);
  return out;
}

std::string MRVAnsiLowerCase(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(collation::kAnsiLower[static_cast<uint8_t>(c)]);
  return out;
}

char32_t MRVUpperCodePoint(char32_t c) { return MapCodePoint(collation::kToUpper, collation::kToUpperCount, c); }
char32_t MRVLowerCodePoint(char32_t c) { return MapCodePoint(collation::kToLower, collation::kToLowerCount, c); }
char32_t MRVFoldCodePoint(char32_t c) { return MapCodePoint(collation::kCaseFold, collation::kCaseFoldCount, c); }
std::u16string MRVWideUpperCase(std::u16string_view s) { return MapWide(s, MRVUpperCodePoint); }
std::u16string MRVWideLowerCase(std::u16string_view s) { return MapWide(s, MRVLowerCodePoint); }

// Bytes are compared as unsigned, so bytes of 128 and above are kept and not taken for blanks.
std::string_view MRVTrim(std::string_view s) {
  while (!s.empty() && static_cast<uint8_t>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string MRVIntToStr(int64_t v) {
  // The longest value, INT64_MIN, needs 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

bool MRVTryStrToInt32(std::string_view s, int32_t& out) {
  int64_t v;
  if (!TryStrToInt(s, 32, v)) return false;
  // TryStrToInt with 32 bits has already kept v within int32 range, so the cast keeps its value.
  out = static_cast<int32_t>(v);
  return true;
}

bool MRVTryStrToInt64(std::string_view s, int64_t& out) { return TryStrToInt(s, 64, out); }

bool MRVTryStrToFloat(std::string_view s, char decimalSeparator, long double& out) {
  s = MRVTrim(s);
  std::string norm;
  norm.reserve(s.size());
  size_t i = 0;
  // A '+' is dropped because std::from_chars does not accept a leading plus.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') norm += '-';
    ++i;
  }
  // Digits may be on either side of the separator, so "5," and ",5" parse. A separator alone fails
  // below because no digit was seen.
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      norm += c, digits = true;
    } else if (c == decimalSeparator && !point) {
      norm += '.', point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  // Whatever follows the mantissa must be an exponent with at least one digit that runs to the end
  // of the text. "1e" and "1e5x" fail.
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    norm += 'e', ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm += s[i++];
    const size_t expStart = i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) norm += s[i];
    if (i == expStart || i != s.size()) return false;
  }
  long double v = 0;
  auto [p, ec] = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  // A value outside the range of long double gives an error code and fails.
  if (ec != std::errc() || p != norm.data() + norm.size()) return false;
  out = v;
  return true;
}

std::string MRVFloatToStr(long double v, char decimalSeparator, int precision) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  // Negative zero also compares equal to zero and gives "0".
  if (v == 0) return "0";
  char buf[64];
  // precision - 1 fraction digits in scientific form give `precision` significant digits, already
  // rounded.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const size_t ePos = sci.find('e');
  int exponent = 0;
  // The '+' of the exponent is skipped because from_chars for int does not accept it.
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+'), sci.data() + sci.size(), exponent);
  std::string digits;
  // The mantissa digits are kept without the point. Trailing zeros are dropped, but at least one
  // digit remains.
  for (char c : sci.substr(0, ePos))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  // With precision 15, 1e20 gives "1E20" and 1.5e-7 gives "1,5E-7". An exponent of -5, as in 1e-5,
  // still takes the plain form "0,00001".
  if (exponent >= precision || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += decimalSeparator;
      out.append(digits, 1);
    }
    out += 'E';
    out += MRVIntToStr(exponent);
  } else if (exponent < 0) {
    out += '0';
    out += decimalSeparator;
    // For 0.00012 the exponent is -4, so 3 zeros come after "0," and then "12".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto intDigits = static_cast<size_t>(exponent + 1);
    // 1.2e5 has digits "12" and intDigits 6, which pads to "120000". 1234.5 gives "1234" and "5"
    // around the separator.
    if (digits.size() <= intDigits) {
      out += digits;
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out += decimalSeparator;
      out.append(digits, intDigits);
    }
  }
  return out;
}

}  // namespace veltrane
