/*
 * Renders printf-like message formats against a list of typed arguments and builds the engine
 * exception's messages from them. MRVTryFormat walks the format once, copying plain characters.
 * For each directive it reads an optional argument index, the '-' flag, the width and the
 * precision through ParseNumber, then the type letter, formats the argument with DigitsOf or
 * FloatText, and pads the result. One running argument position is shared by '*' values, explicit
 * indices and directives. MRVFormat turns any failure into a fallback text, and both exception
 * constructors append the native code formatted through it.
 */
#include "base/MRVExcept.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace veltrane {
namespace {

// Parses an unsigned decimal number or '*' (taken from the arguments).
bool ParseNumber(std::string_view f, size_t& i, std::span<const TMRVFormatArg> args, size_t& argIndex,
                 int& value, bool& present) {
  // present tells the caller whether a value was written, so an absent width or precision differs
  // from an explicit 0.
  present = false;
  // A '*' consumes the next argument, which must be a signed integer; an unsigned or other kind
  // fails the whole format.
  if (i < f.size() && f[i] == '*') {
    if (argIndex >= args.size()) return false;
    const auto* iv = std::get_if<int64_t>(&args[argIndex].Get());
    if (!iv) return false;
    ++argIndex;
    value = static_cast<int>(*iv);
    present = true;
    ++i;
    return true;
  }
  int v = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    v = v * 10 + (f[i] - '0');
    // Long digit runs fail here instead of overflowing int; no digits leave value 0 and present
    // false.
    if (v > 100000) return false;
    present = true;
    ++i;
  }
  value = v;
  return true;
}

std::string DigitsOf(uint64_t v, int base, bool upper) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, r.ptr);
  if (upper)
    for (auto& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Inserts thousands separators into the integer part of a plain decimal.
std::string GroupThousands(const std::string& s) {
  // The leading minus is kept out of the grouping, and grouping stops at the decimal point.
  // Example: "-1234567.89" gives len 7 and commas before k = 1 and k = 4, so the result is
  // "-1,234,567.89".
  size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  size_t end = s.find('.');
  if (end == std::string::npos) end = s.size();
  std::string out = s.substr(0, start);
  size_t len = end - start;
  for (size_t k = 0; k < len; ++k) {
    if (k > 0 && (len - k) % 3 == 0) out += ',';
    out += s[start + k];
  }
  out += s.substr(end);
  return out;
}

// The value is narrowed to double before conversion. Without a precision, 'f', 'n' and 'm' show 2
// decimals and 'e' and 'g' show 15 significant digits. A precision for 'e' counts significant
// digits, so prec - 1 digits follow the point.
std::string FloatText(long double v, char type, int prec, bool precPresent) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[512];
  std::to_chars_result r{};
  switch (type) {
    case 'f':
    case 'n':
    case 'm':
      r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed,
                        precPresent ? prec : 2);
      break;
    case 'e': {
      r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::scientific,
                        precPresent ? std::max(prec - 1, 0) : 14);
      break;
    }
    default:  // 'g'
      r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::general,
                        precPresent ? std::max(prec, 1) : 15);
      break;
  }
  if (r.ec != std::errc()) return "?";
  std::string s(buf, r.ptr);
  // Upper-cases the exponent marker, so 1.5e+03 becomes 1.5E+03.
  for (auto& c : s)
    if (c == 'e') c = 'E';
  // 'n' and 'm' differ from 'f' only by the thousands separators.
  if (type == 'n' || type == 'm') s = GroupThousands(s);
  return s;
}

}  // namespace

bool MRVTryFormat(std::string_view f, std::span<const TMRVFormatArg> args, std::string& out) {
  out.clear();
  size_t argIndex = 0;
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    // A lone trailing '%' makes the format malformed.
    if (i >= f.size()) return false;
    if (f[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional "index:" chooses the argument.
    {
      // Digits become the argument index only when ':' follows them; otherwise i stays put and the
      // same digits are parsed again as the width. The index also moves the running position, so
      // "%1:s %s" uses arguments 1 and 2.
      size_t j = i;
      int idx = 0;
      bool digits = false;
      while (j < f.size() && f[j] >= '0' && f[j] <= '9') {
        idx = idx * 10 + (f[j] - '0');
        digits = true;
        ++j;
        if (idx > 100000) return false;
      }
      if (digits && j < f.size() && f[j] == ':') {
        argIndex = static_cast<size_t>(idx);
        i = j + 1;
      }
    }
    bool left = false;
    if (i < f.size() && f[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0, prec = 0;
    bool widthPresent = false, precPresent = false;
    // A '*' width or precision takes its argument before the value being formatted.
    if (!ParseNumber(f, i, args, argIndex, width, widthPresent)) return false;
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (!ParseNumber(f, i, args, argIndex, prec, precPresent)) return false;
      // A bare '.' counts as an explicit precision of 0.
      precPresent = true;
    }
    if (i >= f.size()) return false;
    char type = f[i];
    // Type letters are case-insensitive, and 'x' gives upper-case hex digits either way.
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
    ++i;
    if (argIndex >= args.size()) return false;
    const auto& arg = args[argIndex++].Get();
    std::string text;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        uint64_t mag;
        bool neg = false;
        if (const auto* sv = std::get_if<int64_t>(&arg)) {
          if (type == 'd' && *sv < 0) {
            neg = true;
            // Negating *sv + 1 avoids overflow at INT64_MIN. For example, -5 gives 4 and then 5,
            // and INT64_MIN gives INT64_MAX plus one.
            mag = static_cast<uint64_t>(-(*sv + 1)) + 1;
          } else if (*sv < 0) {
            // Unsigned and hexadecimal forms show a negative 32-bit value as its bits.
            mag = (*sv >= INT32_MIN) ? static_cast<uint32_t>(*sv) : static_cast<uint64_t>(*sv);
          } else {
            mag = static_cast<uint64_t>(*sv);
          }
        } else if (const auto* uv = std::get_if<uint64_t>(&arg)) {
          mag = *uv;
        } else {
          return false;
        }
        // On integers the precision is a minimum digit count, zero-filled after the sign, so %.5d
        // of -42 gives -00042.
        std::string digits = DigitsOf(mag, type == 'x' ? 16 : 10, true);
        if (precPresent && static_cast<int>(digits.size()) < prec)
          digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        text = neg ? "-" + digits : digits;
        break;
      }
      case 'f':
      case 'e':
      case 'g':
      case 'n':
      case 'm': {
        const auto* dv = std::get_if<long double>(&arg);
        if (!dv) return false;
        text = FloatText(*dv, type, prec, precPresent);
        break;
      }
      case 's': {
        const auto* s = std::get_if<std::string>(&arg);
        if (!s) return false;
        text = *s;
        if (precPresent && static_cast<size_t>(prec) < text.size()) text.resize(static_cast<size_t>(prec));
        break;
      }
      case 'p': {
        uint64_t v;
        if (const auto* sv = std::get_if<int64_t>(&arg))
          v = static_cast<uint64_t>(*sv);
        else if (const auto* uv = std::get_if<uint64_t>(&arg))
          v = *uv;
        else
          return false;
        text = DigitsOf(v, 16, true);
        // Values are zero-filled on the left to 16 hex digits.
        text.insert(0, 16 - std::min<size_t>(16, text.size()), '0');
        break;
      }
      default:
        return false;
    }
    // The width only pads with blanks and never truncates; the '-' flag puts the blanks on the
    // right.
    if (widthPresent && static_cast<int>(text.size()) < width) {
      std::string pad(static_cast<size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return true;
}

std::string MRVFormat(std::string_view format, std::span<const TMRVFormatArg> args) {
  std::string out;
  if (MRVTryFormat(format, args, out)) return out;
  // The format is returned unformatted, so the message still names the error.
  return std::string(format) + " Arguments are invalid!";
}

EMRVException::EMRVException(int32_t nativeError, std::string_view text)
    : FNativeError(nativeError), FText(text) {
  const TMRVFormatArg code[] = {nativeError};
  // Example: code 42 gives "text - Native error: 00042".
  FMessage = FText + " - Native error: " + MRVFormat("%.5d", code);
}

EMRVException::EMRVException(int32_t nativeError, std::string_view format,
                             std::span<const TMRVFormatArg> args)
    : FNativeError(nativeError), FText(MRVFormat(format, args)) {
  const TMRVFormatArg code[] = {nativeError};
  // Here the code is blank-padded instead, so 42 gives "   42".
  FMessage = FText + " - Native error: " + MRVFormat("%5d", code);
}

}  // namespace veltrane
