// Values of the client components: time stamps, currency and conversions.
#include "client/MRVClientValue.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/MRVExcept.h"
#include "client/MRVClientErrors.h"
#include "core/MRVConverts.h"

namespace veltrane {

namespace {

// Names follow the order of TMRVFieldKind's values, so a kind's numeric value indexes its name;
// the static_assert below checks the count against ftWideMemo.
constexpr std::string_view KindNames[] = {
    "Unknown", "String", "Smallint", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
    "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
    "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
    "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
    "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd", "FixedWideChar", "WideMemo"};
static_assert(std::size(KindNames) == static_cast<size_t>(TMRVFieldKind::ftWideMemo) + 1);

// The calendar is the engine's own: years 1 to 9999, times within one day.
bool TryEncodeTimeStamp(int year, int month, int day, int hour, int minute, int second, int msec,
                        TMRVTimeStamp& out) {
  // Both parts must encode; on failure `out` is left as it was, and the caller decides whether to
  // raise.
  int32_t date = 0;
  int32_t time = 0;
  if (!MRVTryEncodeDate(year, month, day, date) || !MRVTryEncodeTime(hour, minute, second, msec, time)) return false;
  out = {date, time};
  return true;
}

std::string NumberText(const char* first, const char* last) { return std::string(first, last); }

// Parses the whole of `text` (blanks around it allowed) as a number; a decimal
// comma counts as a decimal point.
template <class T>
bool ParseNumber(std::string_view text, T& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Text of blanks only is not a number.
  if (text.empty()) return false;
  std::string s(text);
  // from_chars accepts a leading minus but not a plus, so the plus is dropped here: "+3" parses as
  // 3.
  if (!s.empty() && s.front() == '+') s.erase(0, 1);
  for (char& c : s) {
    // For a double "1,5" reads as 1.5; for an integer type the point stops the parse short of the
    // end, and the check below fails.
    if (c == ',') c = '.';
  }
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // Rejects overflow, which sets ec, and trailing characters: "12x" stops at 'x' and fails.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Reads unsigned decimal digits at `pos`; false when there are none.
bool ReadDigits(std::string_view s, size_t& pos, int& value) {
  const size_t start = pos;
  value = 0;
  // Reads at most nine digits, so the value stays below 10^9 and fits an int; a tenth digit is
  // left at `pos` and fails the caller's next separator or end check.
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  return pos > start;
}

// Reads "d.M.yyyy" or "yyyy-MM-dd", optionally followed by a blank or 'T' and
// "H:mm[:ss[.zzz]]".
bool ParseTimeStamp(std::string_view s, TMRVTimeStamp& out) {
  size_t pos = 0;
  int a = 0, b = 0, c = 0;
  int year = 0, month = 0, day = 0;
  // The separator after the first number picks the layout: '.' means day first, '-' means year
  // first.
  if (!ReadDigits(s, pos, a) || pos >= s.size()) return false;
  const char sep = s[pos];
  if (sep != '.' && sep != '-') return false;
  ++pos;
  // The second separator must be the same as the first, so "1.2-2000" fails.
  if (!ReadDigits(s, pos, b) || pos >= s.size() || s[pos] != sep) return false;
  ++pos;
  if (!ReadDigits(s, pos, c)) return false;
  if (sep == '.') {
    day = a, month = b, year = c;
  } else {
    year = a, month = b, day = c;
  }
  int hour = 0, minute = 0, second = 0, msec = 0;
  // With nothing after the date, the time is midnight.
  if (pos < s.size()) {
    if (s[pos] != ' ' && s[pos] != 'T') return false;
    ++pos;
    // After a blank or 'T' the hour and minute are required; seconds and milliseconds are
    // optional.
    if (!ReadDigits(s, pos, hour) || pos >= s.size() || s[pos] != ':') return false;
    ++pos;
    if (!ReadDigits(s, pos, minute)) return false;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!ReadDigits(s, pos, second)) return false;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (!ReadDigits(s, pos, msec)) return false;
      }
    }
    // Anything left over, such as a zone suffix, fails the whole parse.
    if (pos != s.size()) return false;
  }
  // Fields are range-checked only when encoded, so day 31 of a 30-day month parses above and fails
  // here.
  return TryEncodeTimeStamp(year, month, day, hour, minute, second, msec, out);
}

std::string IntText(int64_t v) {
  char buf[24];
  // 24 bytes hold the longest int64 text, 20 characters with the sign, so to_chars always has
  // room.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return NumberText(buf, r.ptr);
}

std::string FloatText(double v) {
  char buf[64];
  // Without a format, to_chars writes the shortest text that reads back as the same double.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return NumberText(buf, r.ptr);
}

std::string TimeStampText(TMRVTimeStamp ts) {
  const TMRVDecodedTimeStamp d = MRVDecodeTimeStamp(ts);
  std::string s = IntText(d.Day) + "." + IntText(d.Month) + "." + IntText(d.Year);
  // Midnight prints as the date alone; any other time adds H:mm:ss with an unpadded hour and no
  // milliseconds, so 7 h 5 min 9 s gives "7:05:09".
  if (ts.Time != 0) {
    auto two = [](int v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); };
    s += " " + IntText(d.Hour) + ":" + two(d.Minute) + ":" + two(d.Second);
  }
  return s;
}

int64_t RoundToInt64(double v, std::string_view name) {
  const double r = std::round(v);
  // The bounds are the int64 range; written as a negated test, it also catches NaN, whose
  // comparisons are all false.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
    MRVDatabaseError(errors::NotAnInteger, FloatText(v) + (name.empty() ? "" : " (" + std::string(name) + ")"));
  return static_cast<int64_t>(r);
}

}  // namespace

std::string_view MRVFieldKindName(TMRVFieldKind kind) {
  const auto i = static_cast<size_t>(kind);
  // An out-of-range kind value gives "Unknown" instead of reading past the table.
  return i < std::size(KindNames) ? KindNames[i] : "Unknown";
}

TMRVTimeStamp MRVEncodeTimeStamp(int year, int month, int day, int hour, int minute, int second, int msec) {
  TMRVTimeStamp ts{};
  // The error message packs the date as year*10000+month*100+day and the time as milliseconds
  // since midnight.
  if (!TryEncodeTimeStamp(year, month, day, hour, minute, second, msec, ts))
    MRVRaise(errors::InvalidTimeStamp, year * 10000 + month * 100 + day,
             ((hour * 60 + minute) * 60 + second) * 1000 + msec);
  return ts;
}

TMRVDecodedTimeStamp MRVDecodeTimeStamp(TMRVTimeStamp ts) {
  // Only in-range stamps are decoded; a Date below 1 or a Time outside one day raises.
  if (ts.Date < 1 || ts.Date > 3652059 || ts.Time < 0 || ts.Time >= MRVMSecsPerDay)
    MRVRaise(errors::InvalidTimeStamp, ts.Date, ts.Time);
  TMRVDecodedTimeStamp d{};
  MRVTryDecodeDate(ts.Date, d.Year, d.Month, d.Day);
  MRVDecodeTime(ts.Time, d.Hour, d.Minute, d.Second, d.MSec);
  return d;
}

// Example: Date MRVDateDelta-1 with Time 21600000 gives days -1 and fraction 0.25, so -1.25.
double MRVTimeStampToDays(TMRVTimeStamp ts) {
  const double days = static_cast<double>(ts.Date) - MRVDateDelta;
  const double frac = static_cast<double>(ts.Time) / MRVMSecsPerDay;
  // Before 30 December 1899 the fraction counts away from zero, as the
  // date-time number of the dataset layer does.
  return days >= 0 ? days + frac : days - frac;
}

TMRVTimeStamp MRVDaysToTimeStamp(double days) {
  // Works on the magnitude rounded to whole milliseconds, and puts the sign on the day count only;
  // -1.25 gives 108000000 ms, so whole 1 and time 21600000, then date MRVDateDelta-1, which the
  // conversion above turns back into -1.25.
  const int64_t ms = static_cast<int64_t>(std::llround(std::fabs(days) * MRVMSecsPerDay));
  int64_t whole = ms / MRVMSecsPerDay;
  const int64_t time = ms % MRVMSecsPerDay;
  if (days < 0) whole = -whole;
  const int64_t date = whole + MRVDateDelta;
  if (date < 1 || date > 3652059) MRVRaise(errors::InvalidTimeStamp, date, time);
  return {static_cast<int32_t>(date), static_cast<int32_t>(time)};
}

TMRVCurrencyUnits MRVCurrencyFromDouble(double value) {
  // std::round rounds halves away from zero; 1.5 becomes 15000 units.
  const double scaled = std::round(value * 10000.0);
  // NaN or an amount beyond the int64 range of units raises NotAFloat.
  if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18))
    MRVDatabaseError(errors::NotAFloat, FloatText(value));
  return {static_cast<int64_t>(scaled)};
}

bool TMRVClientValue::AsBoolean(std::string_view name) const {
  // Tried in order: a stored bool, null as false, recognised words, an integer as non-zero;
  // doubles, currency, time stamps and unrecognised text raise.
  if (const auto* b = std::get_if<bool>(&FValue)) return *b;
  if (IsNull()) return false;
  if (const auto* s = std::get_if<std::string>(&FValue)) {
    std::string u;
    // Upper-cases ASCII letters only; 32 is the distance from 'a' to 'A'.
    for (char c : *s) u += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (u == "TRUE" || u == "T" || u == "YES" || u == "Y") return true;
    // Empty text is false; other text such as "1" reaches the error below, because the integer
    // test does not apply to text.
    if (u == "FALSE" || u == "F" || u == "NO" || u == "N" || u.empty()) return false;
  }
  if (std::holds_alternative<int64_t>(FValue)) return std::get<int64_t>(FValue) != 0;
  MRVDatabaseError(errors::CannotAccessFieldAs, name, "Boolean");
}

int64_t TMRVClientValue::AsInteger(std::string_view name) const {
  return std::visit(
      [&](const auto& v) -> int64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return 0;
        else if constexpr (std::is_same_v<T, bool>) return v ? 1 : 0;
        else if constexpr (std::is_same_v<T, int64_t>) return v;
        else if constexpr (std::is_same_v<T, double>) return RoundToInt64(v, name);
        else if constexpr (std::is_same_v<T, TMRVCurrencyUnits>) {
          // Round half away from zero at the decimal point.
          const int64_t q = v.Units / 10000, r = v.Units % 10000;
          // Division truncates toward zero, so the remainder carries the sign: 25000 units give q
          // 2, r 5000, so 3; -25000 gives -3; 24999 gives 2.
          return r >= 5000 ? q + 1 : (r <= -5000 ? q - 1 : q);
        } else if constexpr (std::is_same_v<T, std::string>) {
          int64_t out = 0;
          // The text must be a whole integer; "12.0" fails at the point, and the error shows the
          // text itself.
          if (!ParseNumber(v, out)) MRVDatabaseError(errors::NotAnInteger, v);
          return out;
        } else {
          // Only a time stamp gets here.
          MRVDatabaseError(errors::CannotAccessFieldAs, name, "Integer");
        }
      },
      FValue);
}

// The name is unused: a failed text conversion reports the text instead.
double TMRVClientValue::AsFloat(std::string_view) const {
  return std::visit(
      [&](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return 0.0;
        else if constexpr (std::is_same_v<T, bool>) return v ? 1.0 : 0.0;
        else if constexpr (std::is_same_v<T, int64_t>) return static_cast<double>(v);
        else if constexpr (std::is_same_v<T, double>) return v;
        else if constexpr (std::is_same_v<T, TMRVCurrencyUnits>) return static_cast<double>(v.Units) / 10000.0;
        else if constexpr (std::is_same_v<T, std::string>) {
          double out = 0;
          if (!ParseNumber(v, out)) MRVDatabaseError(errors::NotAFloat, v);
          return out;
        } else {
          // The remaining alternative is the time stamp, returned as days since 30 December 1899.
          return MRVTimeStampToDays(v);
        }
      },
      FValue);
}

TMRVCurrencyUnits TMRVClientValue::AsCurrency(std::string_view name) const {
  if (const auto* c = std::get_if<TMRVCurrencyUnits>(&FValue)) return *c;
  if (const auto* i = std::get_if<int64_t>(&FValue)) {
    // Keeps *i * 10000 within int64; a larger integer raises NotAFloat with its own text.
    if (*i > std::numeric_limits<int64_t>::max() / 10000 || *i < std::numeric_limits<int64_t>::min() / 10000)
      MRVDatabaseError(errors::NotAFloat, IntText(*i));
    return {*i * 10000};
  }
  // Time stamps are refused; null, bool, double and text go through AsFloat, so text "1,5" becomes
  // 15000 units.
  if (std::holds_alternative<TMRVTimeStamp>(FValue)) MRVDatabaseError(errors::CannotAccessFieldAs, name, "Currency");
  return MRVCurrencyFromDouble(AsFloat(name));
}

std::string TMRVClientValue::AsString() const {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Null gives empty text; currency prints through a double, so 15000 units give "1.5".
        if constexpr (std::is_same_v<T, std::monostate>) return {};
        else if constexpr (std::is_same_v<T, bool>) return v ? "True" : "False";
        else if constexpr (std::is_same_v<T, int64_t>) return IntText(v);
        else if constexpr (std::is_same_v<T, double>) return FloatText(v);
        else if constexpr (std::is_same_v<T, TMRVCurrencyUnits>) return FloatText(static_cast<double>(v.Units) / 10000.0);
        else if constexpr (std::is_same_v<T, std::string>) return v;
        else return TimeStampText(v);
      },
      FValue);
}

TMRVTimeStamp TMRVClientValue::AsDateTime(std::string_view name) const {
  if (const auto* t = std::get_if<TMRVTimeStamp>(&FValue)) return *t;
  // Null reads as day MRVDateDelta at midnight, the zero of the day count.
  if (IsNull()) return {MRVDateDelta, 0};
  if (const auto* s = std::get_if<std::string>(&FValue)) {
    TMRVTimeStamp ts;
    if (!ParseTimeStamp(*s, ts)) MRVDatabaseError(errors::NotADateTime, *s);
    return ts;
  }
  // Bools are refused; integers, doubles and currency count days, so integer 1 gives day
  // MRVDateDelta+1.
  if (std::holds_alternative<bool>(FValue)) MRVDatabaseError(errors::CannotAccessFieldAs, name, "DateTime");
  return MRVDaysToTimeStamp(AsFloat(name));
}

}  // namespace veltrane
