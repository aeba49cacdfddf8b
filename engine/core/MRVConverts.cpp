/*
 * Converts values between storage types, maps calendar dates to day numbers and back, and turns
 * day numbers into the platform's floating-point date-time numbers and back. ConvertValue copies
 * same-type values unchanged. Otherwise it reads the source into a native value through a
 * TConversion, which carries the source bytes and both types, and passes it to a From* routine for
 * the source kind, which builds the target buffer. A text target gets the value's text in the
 * current format settings. A text source is parsed, and dates try the ISO forms first. Each
 * failing path raises the cast error of its type pair through TConversion.
 */
#include "core/MRVConverts.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/MRVByteStream.h"
#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "core/MRVDateFormat.h"
#include "core/MRVDecimalRounding.h"

namespace veltrane {

// ---- calendar ----

namespace {

constexpr int32_t kUnixEpochDay = 719163;  // day number of 1970-01-01

// Counts days from 1970-01-01 using 400-year eras of 146097 days, with March as the first month so
// that a leap day falls at the end of the year. For example, (1970, 1, 1) gives 0 and (1, 1, 1)
// gives -719162.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr int32_t kFirstDay = 1;         // 0001-01-01
constexpr int32_t kLastDay = 3652059;    // 9999-12-31

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool MRVTryEncodeDate(int year, int month, int day, int32_t& dayNumber) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The day's upper bound per month is checked on the next line; February gets one more day in
  // leap years, so the 29th passes only when IsLeap holds.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  if (day > kDays[month - 1] + (month == 2 && IsLeap(year))) return false;
  // Shifts the result so that 0001-01-01 becomes day 1: -719162 + 719163 = 1, which matches
  // kFirstDay.
  dayNumber = static_cast<int32_t>(DaysFromCivil(year, month, day) + kUnixEpochDay);
  return true;
}

bool MRVTryDecodeDate(int32_t dayNumber, int& year, int& month, int& day) {
  // The range check keeps the era arithmetic below within years 1 to 9999, and it rejects
  // EmptyDate.
  if (dayNumber < kFirstDay || dayNumber > kLastDay) return false;
  // Undoes the epoch shift from MRVTryEncodeDate and counts from a March-based day zero, so that
  // each era starts on a March 1st and the leap day is the era's last day.
  const int64_t z = static_cast<int64_t>(dayNumber) - kUnixEpochDay + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year in the March-based count, so the year gets
  // one more for them.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
  return true;
}

int MRVDayOfWeek(int32_t dayNumber) {
  // Day 1 (0001-01-01) was a Monday.
  int64_t r = (static_cast<int64_t>(dayNumber) - 1) % 7;
  // C++ remainders take the sign of the dividend, so a day number below 1 would give a negative r;
  // adding 7 maps it into 0..6. For example, day 719163 gives 719162 % 7 = 3, so the result is 4,
  // a Thursday.
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

bool MRVTryEncodeTime(int hour, int minute, int second, int msec, int32_t& msecs) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  // For example, 12:34:56.789 gives ((12*60+34)*60+56)*1000+789 = 45296789.
  msecs = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  return true;
}

// The inverse of MRVTryEncodeTime with no range check: 45296789 gives hour 12, minute 34, second
// 56 and msec 789, and 90000000 gives hour 25.
void MRVDecodeTime(int32_t msecs, int& hour, int& minute, int& second, int& msec) {
  msec = msecs % 1000;
  second = msecs / 1000 % 60;
  minute = msecs / 60000 % 60;
  hour = msecs / 3600000;
}

int32_t MRVDateTimeNumberToDay(double v) {
  const double t = std::trunc(v) + kDateTimeDelta;
  // The negated comparison also catches NaN, which fails both tests and raises rather than
  // reaching the cast.
  if (!(t >= INT32_MIN && t <= INT32_MAX)) MRVRaise(errors::DateTimeNumberOutOfRange);
  return static_cast<int32_t>(t);
}

int32_t MRVDateTimeNumberToTime(double v) {
  const double frac = std::fabs(v - std::trunc(v));
  // Negative numbers use the fraction's absolute value, so -1.25 and 1.25 both give 21600000,
  // which is 6:00.
  return static_cast<int32_t>(MRVRoundHalfEven(static_cast<long double>(frac) * kMSecsPerDay));
}

// Per the header, kDateTimeDelta is the day number of 1899-12-30, so that day maps to 0.0.
double MRVDayToDateTimeNumber(int32_t day) { return day == EmptyDate ? 0.0 : static_cast<double>(day) - kDateTimeDelta; }

double MRVTimeToDateTimeNumber(int32_t msecs) {
  const double f = static_cast<double>(msecs) / kMSecsPerDay;
  // A full day of 86400000 ms gives 1.0, and subtracting its integer part turns it into 0.0.
  return f - std::trunc(f);
}

double MRVDateTimeToNumber(const TMRVDateTime& v) {
  const double day = MRVDayToDateTimeNumber(v.Date);
  const double time = MRVTimeToDateTimeNumber(v.Time);
  // Before 1899-12-30 the fraction counts forward from the day's start too.
  return day < 0 ? day - time : day + time;
}

TMRVDateTime MRVNumberToDateTime(double v) {
  TMRVDateTime r{MRVDateTimeNumberToDay(v), MRVDateTimeNumberToTime(v)};
  // Rounding a fraction very close to 1 can give exactly 86400000 ms. In that case the time wraps
  // to 0, and the date moves one day away from zero, following the sign of v.
  if (r.Time >= kMSecsPerDay) r.Time -= kMSecsPerDay, r.Date += v < 0 ? -1 : 1;
  return r;
}

// ---- ISO forms ----

namespace {

// Reads groups of exactly the given digit counts, separated by single
// non-digit characters, up to the end of the text.
template <size_t N>
bool ReadIsoGroups(std::string_view s, const int (&widths)[N], int (&out)[N]) {
  // i is the read position in s. Each group after the first needs exactly one non-digit before it,
  // so "12:34:56" and "12.34.56" parse alike, while "12:3:56" and "123:45:06" fail.
  size_t i = 0;
  for (size_t g = 0; g < N; ++g) {
    if (g > 0) {
      if (i >= s.size() || (s[i] >= '0' && s[i] <= '9')) return false;
      ++i;
    }
    int v = 0;
    for (int k = 0; k < widths[g]; ++k, ++i) {
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out[g] = v;
  }
  // Trailing text after the last group fails the whole parse.
  return i == s.size();
}

}  // namespace

bool MRVTryParseIsoDate(std::string_view s, int32_t& day) {
  int g[3];
  // The groups are validated as a calendar date only after the text has the right shape.
  return ReadIsoGroups(s, {4, 2, 2}, g) && MRVTryEncodeDate(g[0], g[1], g[2], day);
}

bool MRVTryParseIsoTime(std::string_view s, int32_t& msecs) {
  int g[3];
  // The ISO time form has no milliseconds, so msec is always 0.
  return ReadIsoGroups(s, {2, 2, 2}, g) && MRVTryEncodeTime(g[0], g[1], g[2], 0, msecs);
}

bool MRVTryParseIsoDateTime(std::string_view s, TMRVDateTime& v) {
  int g[6];
  // Each half of the date-time is checked separately, so v.Date may already be written when the
  // time part fails.
  return ReadIsoGroups(s, {4, 2, 2, 2, 2, 2}, g) && MRVTryEncodeDate(g[0], g[1], g[2], v.Date) &&
         MRVTryEncodeTime(g[3], g[4], g[5], 0, v.Time);
}

// ---- ConvertValue ----

namespace {

// One conversion's source bytes, their size (never negative; ConvertValue clamps it), and the
// source and target types named in every error it raises.
struct TConversion {
  const uint8_t* Data;
  int32_t Size;
  TMRVBaseFieldType From;
  TMRVBaseFieldType To;

  [[noreturn]] void NoRule() const { MRVRaise(errors::CannotCast, BaseFieldTypeName(From), BaseFieldTypeName(To)); }
  [[noreturn]] void Failed() const { MRVRaise(errors::CastFailed, BaseFieldTypeName(From), BaseFieldTypeName(To)); }

  void Need(int32_t bytes) const {
    // Raised before any read, so a value shorter than its type's width never reads past Size
    // bytes.
    if (Size < bytes) MRVRaise(errors::ValueSizeInvalid, Size, BaseFieldTypeName(From));
  }
  template <class T>
  T Load() const {
    Need(sizeof(T));
    return MRVLoadLE<T>(Data);
  }
};

bool IsAnsiText(TMRVBaseFieldType t) { return IsAnsiStringType(t) || t == bftClob; }
bool IsWideText(TMRVBaseFieldType t) { return IsWideStringType(t) || t == bftWideClob; }
bool IsText(TMRVBaseFieldType t) { return IsAnsiText(t) || IsWideText(t); }

std::string_view AnsiOf(const TConversion& c) {
  const auto* p = reinterpret_cast<const char*>(c.Data);
  const auto n = static_cast<size_t>(c.Size);
  // A CLOB takes all Size bytes, zero bytes included. Other 8-bit text ends at its first zero
  // byte, or at Size when there is none.
  if (c.From == bftClob) return {p, n};
  const void* z = std::memchr(p, 0, n);
  return {p, z ? static_cast<size_t>(static_cast<const char*>(z) - p) : n};
}

std::u16string WideOf(const TConversion& c) {
  std::u16string s;
  // An odd trailing byte is ignored. A zero unit ends the text unless the source is a wide CLOB,
  // whose zeros are kept as characters.
  const auto units = static_cast<size_t>(c.Size) / 2;
  s.reserve(units);
  for (size_t k = 0; k < units; ++k) {
    const auto u = MRVLoadLE<uint16_t>(c.Data + 2 * k);
    if (u == 0 && c.From != bftWideClob) break;
    s += static_cast<char16_t>(u);
  }
  return s;
}

// The text of a text source in Windows-1250; text that has no Windows-1250
// form cannot hold a number or a date either.
std::string AnsiTextOf(const TConversion& c) {
  if (IsAnsiText(c.From)) return std::string(AnsiOf(c));
  std::string out;
  if (!MRVTryWideToAnsi(WideOf(c), out)) c.Failed();
  return out;
}

TMRVValueBuffer MakeWide(std::u16string_view s, bool terminate) {
  // With terminate, the buffer holds one more 16-bit unit than the characters, and the loop does
  // not write it.
  TMRVValueBuffer b((s.size() + (terminate ? 1 : 0)) * 2);
  for (size_t k = 0; k < s.size(); ++k) MRVStoreLE<uint16_t>(b.Data() + 2 * k, s[k]);
  return b;
}

TMRVValueBuffer MakeAnsi(std::string_view s, bool terminate) {
  TMRVValueBuffer b(s.size() + (terminate ? 1 : 0));
  if (!s.empty()) std::memcpy(b.Data(), s.data(), s.size());
  return b;
}

// 8-bit text into any text type.
TMRVValueBuffer AnsiToText(std::string_view s, TMRVBaseFieldType to) {
  // CLOB targets get no terminator; every other text target gets one.
  if (IsWideText(to)) return MakeWide(MRVAnsiToWide(s), to != bftWideClob);
  return MakeAnsi(s, to != bftClob);
}

template <class T>
TMRVValueBuffer Make(T v) {
  TMRVValueBuffer b(sizeof(T));
  MRVStoreLE<T>(b.Data(), v);
  return b;
}

TMRVValueBuffer MakeExtended(long double v) {
  TMRVValueBuffer b(kExtendedSize);
  MRVStoreExtended(b.Data(), v);
  return b;
}

TMRVValueBuffer MakeDateTime(const TMRVDateTime& v) {
  TMRVValueBuffer b(8);
  MRVStoreLE<int32_t>(b.Data(), v.Date);
  MRVStoreLE<int32_t>(b.Data() + 4, v.Time);
  return b;
}

// True is stored as -1 (all bits set) and false as 0, in a 16-bit slot.
TMRVValueBuffer MakeLogical(bool v) { return Make<int16_t>(v ? -1 : 0); }

// An integer reduced to the low-order bytes of an integer type.
TMRVValueBuffer MakeInt(int64_t v, TMRVBaseFieldType to) {
  // Only the low bytes are kept, and signed and unsigned types of one width share the same bytes.
  // For example, 300 into an 8-bit type stores 44.
  switch (to) {
    case bftSignedInt8: case bftUnsignedInt8: return Make<uint8_t>(static_cast<uint8_t>(v));
    case bftSignedInt16: case bftUnsignedInt16: return Make<uint16_t>(static_cast<uint16_t>(v));
    case bftSignedInt32: case bftUnsignedInt32: return Make<uint32_t>(static_cast<uint32_t>(v));
    default: return Make<int64_t>(v);
  }
}

TMRVValueBuffer MakeFloat(long double v, TMRVBaseFieldType to) {
  switch (to) {
    case bftSingle: return Make<float>(static_cast<float>(v));
    case bftExtended: return MakeExtended(v);
    // Currency values are stored as a double.
    default: return Make<double>(static_cast<double>(v));  // bftDouble, bftCurrency
  }
}

bool IsPlainText(TMRVBaseFieldType t) { return IsStringType(t); }

int64_t LoadInt(const TConversion& c) {
  switch (c.From) {
    case bftSignedInt8: return c.Load<int8_t>();
    case bftSignedInt16: return c.Load<int16_t>();
    case bftSignedInt32: return c.Load<int32_t>();
    case bftSignedInt64: return c.Load<int64_t>();
    case bftUnsignedInt8: return c.Load<uint8_t>();
    case bftUnsignedInt16: return c.Load<uint16_t>();
    // The default arm covers unsigned 32-bit and any other integer type, read as a zero-extended
    // uint32_t.
    default: return c.Load<uint32_t>();
  }
}

long double LoadFloat(const TConversion& c) {
  switch (c.From) {
    case bftSingle: return c.Load<float>();
    case bftExtended: c.Need(kExtendedSize); return MRVLoadExtended(c.Data);
    default: return c.Load<double>();
  }
}

// Truncates toward zero; fails when the value has no 64-bit integer part.
int64_t TruncToInt64(const TConversion& c, long double v) {
  const long double t = std::trunc(v);
  // The bounds are -2^63 inclusive and 2^63 exclusive, which is the exact int64_t range. The check
  // comes before the cast because casting an out-of-range value is undefined. NaN fails both
  // comparisons and is also rejected.
  if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) c.Failed();
  return static_cast<int64_t>(t);
}

int32_t TruncToInt32(const TConversion& c, long double v) {
  const int64_t t = TruncToInt64(c, v);
  if (t < INT32_MIN || t > INT32_MAX) c.Failed();
  return static_cast<int32_t>(t);
}

// A number into a numeric, date or logical target, or into plain text.
TMRVValueBuffer FromInt(const TConversion& c, int64_t v) {
  const auto to = c.To;
  // Integer sources take this path too, as do date and time values that FromDate and FromTime pass
  // on as plain integers.
  if (IsPlainText(to)) return AnsiToText(MRVIntToStr(v), to);
  if (IsIntegerType(to)) return MakeInt(v, to);
  if (IsFloatType(to) || to == bftCurrency) return MakeFloat(static_cast<long double>(v), to);
  // The integer is taken as a day number or a count of milliseconds as it stands, with no range
  // check.
  if (to == bftDate || to == bftTime) return Make<int32_t>(static_cast<int32_t>(v));
  if (to == bftDateTime) return MakeDateTime({static_cast<int32_t>(v), 0});
  if (to == bftLogical) return MakeLogical(v != 0);
  c.NoRule();
}

TMRVValueBuffer FromFloat(const TConversion& c, long double v) {
  const auto to = c.To;
  const auto& fs = MRVFormatSettings();
  if (IsPlainText(to)) return AnsiToText(MRVFloatToStr(v, fs.DecimalSeparator), to);
  if (IsIntegerType(to)) return MakeInt(TruncToInt64(c, v), to);
  if (IsFloatType(to) || to == bftCurrency) return MakeFloat(v, to);
  if (to == bftDate) return Make<int32_t>(TruncToInt32(c, v));
  // The number is taken as a count of milliseconds and reduced modulo one day.
  if (to == bftTime) return Make<int32_t>(static_cast<int32_t>(TruncToInt64(c, v) % kMSecsPerDay));
  if (to == bftDateTime) {
    const int32_t date = TruncToInt32(c, v);
    // The integer part is a day number, not a date-time number, and the fraction is the time: 5.5
    // gives day 5 at 43200000 ms, with the fraction's milliseconds truncated.
    return MakeDateTime({date, static_cast<int32_t>(std::trunc((v - std::trunc(v)) * kMSecsPerDay))});
  }
  if (to == bftLogical) return MakeLogical(v != 0);
  c.NoRule();
}

TMRVValueBuffer FromCurrency(const TConversion& c, double v) {
  const auto to = c.To;
  // The text has exactly kCurrencyDecimals decimals and uses the format settings' decimal
  // separator. Currency has no date or time rule.
  if (IsPlainText(to)) return AnsiToText(MRVFormatDecimal(v, MRVFormatSettings().DecimalSeparator, kCurrencyDecimals), to);
  if (IsIntegerType(to)) return MakeInt(TruncToInt64(c, v), to);
  if (IsFloatType(to)) return MakeFloat(v, to);
  if (to == bftLogical) return MakeLogical(v != 0);
  c.NoRule();
}

TMRVValueBuffer FromDate(const TConversion& c, int32_t day) {
  const auto to = c.To;
  if (IsPlainText(to)) {
    int y, m, d;
    // A date outside years 1 to 9999 fails rather than reaching the text formatter, while
    // EmptyDate is passed on to it.
    if (day != EmptyDate && !MRVTryDecodeDate(day, y, m, d)) c.Failed();
    return AnsiToText(MRVDateToStr(day, MRVFormatSettings()), to);
  }
  if (to == bftTime) return Make<int32_t>(0);  // a date holds no time of day
  if (to == bftLogical) return MakeLogical(day != EmptyDate);
  // Numeric and date-time targets receive the day number as an integer. Date-time gets it with
  // time 0.
  return FromInt(c, day);
}

TMRVValueBuffer FromTime(const TConversion& c, int32_t msecs) {
  const auto to = c.To;
  if (IsPlainText(to)) return AnsiToText(MRVTimeToStr(msecs, MRVFormatSettings()), to);
  if (to == bftDate) return Make<int32_t>(EmptyDate);  // a time holds no date
  if (to == bftDateTime) return MakeDateTime({EmptyDate, msecs});
  // Numeric and logical targets receive the milliseconds as an integer, so a logical is true for
  // any time after midnight.
  return FromInt(c, msecs);
}

TMRVValueBuffer FromDateTime(const TConversion& c, TMRVDateTime v) {
  const auto to = c.To;
  if (IsPlainText(to)) {
    int y, m, d;
    if (v.Date != EmptyDate && !MRVTryDecodeDate(v.Date, y, m, d)) c.Failed();
    return AnsiToText(MRVDateTimeToStr(v, MRVFormatSettings()), to);
  }
  // Integer targets keep only the date, so the time of day is dropped.
  if (IsIntegerType(to)) return MakeInt(v.Date, to);
  if (IsFloatType(to) || to == bftCurrency)
    return MakeFloat((v.Date == EmptyDate ? 0.0L : v.Date) + static_cast<long double>(v.Time) / kMSecsPerDay, to);
  if (to == bftDate) return Make<int32_t>(v.Date);
  if (to == bftTime) return Make<int32_t>(v.Time);
  // False only for an empty date at midnight.
  if (to == bftLogical) return MakeLogical(!(v.Date == EmptyDate && v.Time == 0));
  c.NoRule();
}

TMRVValueBuffer FromLogical(const TConversion& c, bool v) {
  const auto to = c.To;
  if (IsPlainText(to)) return AnsiToText(v ? "True" : "False", to);
  // True and false become 1 and 0 and then follow the integer rules. Other targets, date and time
  // among them, have no rule.
  if (IsIntegerType(to) || IsFloatType(to)) return FromInt(c, v ? 1 : 0);
  c.NoRule();
}

TMRVValueBuffer FromText(const TConversion& c) {
  const auto to = c.To;
  if (IsText(to)) {
    // 8-bit sources reach wide targets through MRVAnsiToWide; wide sources reach 8-bit targets
    // only when each character has a Windows-1250 form.
    if (IsAnsiText(c.From)) return AnsiToText(AnsiOf(c), to);
    const std::u16string w = WideOf(c);
    if (IsWideText(to)) return MakeWide(w, to != bftWideClob);
    std::string a;
    if (!MRVTryWideToAnsi(w, a)) c.Failed();
    return MakeAnsi(a, to != bftClob);
  }
  if (to == bftBlob) {
    if (IsAnsiText(c.From)) return MakeAnsi(AnsiOf(c), true);
    // A BLOB gets the characters plus a terminator. Wide text is stored as UTF-16 code units; a
    // wide CLOB has no rule into a BLOB.
    if (c.From == bftWideClob) c.NoRule();
    return MakeWide(WideOf(c), true);
  }
  // Byte types and every type other than numbers, dates, times and logicals have no rule from
  // text.
  if (to == bftBytes || to == bftVarBytes || !(IsNumericType(to) || IsDateTimeType(to) || to == bftLogical))
    c.NoRule();

  const std::string text = AnsiTextOf(c);
  const auto& fs = MRVFormatSettings();
  const bool clob = c.From == bftClob || c.From == bftWideClob;
  if (IsIntegerType(to)) {
    // Only 64-bit targets from non-CLOB text are parsed as 64-bit. Every other integer target, and
    // any CLOB source, must parse as a 32-bit integer before it is cut to the target's width.
    if (to == bftSignedInt64 && !clob) {
      int64_t v;
      if (!MRVTryStrToInt64(text, v)) c.Failed();
      return MakeInt(v, to);
    }
    int32_t v;
    if (!MRVTryStrToInt32(text, v)) c.Failed();
    return MakeInt(v, to);
  }
  if (IsFloatType(to)) {
    long double v;
    // Float text always uses '.' as its decimal separator, while currency text below uses the
    // format settings' separator.
    if (!MRVTryStrToFloat(text, '.', v)) c.Failed();
    return MakeFloat(v, to);
  }
  if (to == bftCurrency) {
    int64_t scaled;
    if (!MRVTryParseScaledDecimal(text, fs.DecimalSeparator, kCurrencyDecimals, scaled)) c.Failed();
    // The parsed value is scaled by 10000, so a scaled value of 123456 gives 12.3456.
    return Make<double>(static_cast<double>(scaled) / 10000.0);
  }
  if (to == bftLogical) {
    const std::string up = MRVAnsiUpperCase(text);
    // Only "1" or "true" in any case gives true; any other text gives false, and this path never
    // fails.
    return MakeLogical(up == "1" || up == "TRUE");
  }
  // Dates: 8-bit text tries the ISO forms before the format settings' forms.
  const bool iso = IsAnsiStringType(c.From);
  TMRVDateTime dt{0, 0};
  if (to == bftTime) {
    if ((iso && MRVTryParseIsoTime(text, dt.Time)) || MRVTryStrToTime(text, fs, dt.Time)) return Make<int32_t>(dt.Time);
    c.Failed();
  }
  // Order matters: the full ISO date-time comes first, then the ISO date with the time left at 0.
  // A date target given ISO date-time text keeps only the date.
  const bool ok = (iso && MRVTryParseIsoDateTime(text, dt)) || (iso && MRVTryParseIsoDate(text, dt.Date)) ||
                  (to == bftDate ? MRVTryStrToDate(text, fs, dt.Date) : MRVTryStrToDateTime(text, fs, dt));
  if (!ok) c.Failed();
  return to == bftDate ? Make<int32_t>(dt.Date) : MakeDateTime(dt);
}

}  // namespace

TMRVValueBuffer ConvertValue(const uint8_t* data, int32_t size, TMRVBaseFieldType from, TMRVBaseFieldType to) {
  // A negative size counts as 0, so every Need check on it fails instead of reading.
  const TConversion c{data, size < 0 ? 0 : size, from, to};
  // Same-type values are copied byte for byte without being parsed. Unknown and BFile types fall
  // through to the final switch, where they have no rule.
  if (from == to && from != bftUnknown && from != bftBFile) return TMRVValueBuffer(data, static_cast<size_t>(c.Size));
  if (IsText(from)) return FromText(c);
  if (IsIntegerType(from)) return FromInt(c, LoadInt(c));
  if (IsFloatType(from)) return FromFloat(c, LoadFloat(c));
  switch (from) {
    case bftCurrency: return FromCurrency(c, c.Load<double>());
    case bftDate: return FromDate(c, c.Load<int32_t>());
    case bftTime: return FromTime(c, c.Load<int32_t>());
    case bftDateTime: c.Need(8); return FromDateTime(c, {MRVLoadLE<int32_t>(data), MRVLoadLE<int32_t>(data + 4)});
    case bftLogical: return FromLogical(c, c.Load<int16_t>() != 0);
    default: c.NoRule();
  }
}

}  // namespace veltrane
