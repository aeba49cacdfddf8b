// Date, time and number formats of the engine (a fixed Slovenian default,
// never the process locale) and the date format engine TDateFormater used by
// the SQL functions that turn dates into text and back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVTypes.h"

namespace veltrane {

// All texts are Windows-1250.
struct TMRVFormatSettings {
  char DecimalSeparator = ',';
  char ThousandSeparator = '.';
  char DateSeparator = '.';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "d.M.yyyy";
  std::string LongTimeFormat = "H:mm:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Monday first
  std::array<std::string, 7> LongDayNames;   // Monday first
  // One- and two-digit years of date text below this are 20xx, others 19xx.
  int TwoDigitYearPivot = 50;

  // The fixed default: Slovenian names, decimal comma, d.M.yyyy, H:mm:ss.
  static TMRVFormatSettings Slovenian();
};

// The formats every conversion uses. Set at start-up (tests set their own);
// not meant to change while other threads convert values.
const TMRVFormatSettings& MRVFormatSettings();
void MRVSetFormatSettings(const TMRVFormatSettings& settings);

// Formats with a pattern of d, dd, ddd, dddd, m, mm, mmm, mmmm (minutes when
// right after an hour), yy, yyyy, h, hh, n, nn, s, ss, z, zzz, am/pm, "/" and
// ":" for the separators, and quoted literals. Letters ignore case.
std::string MRVFormatDateTime(std::string_view format, const TMRVDateTime& v, const TMRVFormatSettings& fs);

// The text of a date (empty for EmptyDate), of a time (empty for 0) and of a
// date-time (empty when both parts are), in the short date and long time formats.
std::string MRVDateToStr(int32_t day, const TMRVFormatSettings& fs);
std::string MRVTimeToStr(int32_t msecs, const TMRVFormatSettings& fs);
std::string MRVDateTimeToStr(const TMRVDateTime& v, const TMRVFormatSettings& fs);

// Reads text in the short date format (numbers in its order, separated by
// the date separator), the time format (h:m[:s[.zzz]], optional AM/PM), or a
// date followed by a time.
bool MRVTryStrToDate(std::string_view s, const TMRVFormatSettings& fs, int32_t& day);
bool MRVTryStrToTime(std::string_view s, const TMRVFormatSettings& fs, int32_t& msecs);
bool MRVTryStrToDateTime(std::string_view s, const TMRVFormatSettings& fs, TMRVDateTime& v);

enum TDateFormatType : uint8_t {
  dftYYYY, dftYY, dftYEAR, dftQ, dftMONTH, dftMON, dftMM, dftM, dftRM, dftDDD, dftDD, dftDAY, dftDY, dftDW, dftD,
  dftHH12, dftHH24, dftHH, dftH12, dftH24, dftH, dftNN, dftN, dftSS, dftS, dftAMPM, dftLiteral,
};

struct TDateFormatToken {
  TDateFormatType Type;
  std::string Text;  // the pattern's own text of the token (literal text without quotes)
};

// A date format pattern such as 'DD.MM.YYYY HH24:NN'. Token names ignore case;
// at each place the longest name wins; text in single or double quotes and
// characters that start no name are literals.
class TDateFormater {
 public:
  explicit TDateFormater(std::string_view pattern);

  const std::vector<TDateFormatToken>& Tokens() const { return FTokens; }
  std::string Format(const TMRVDateTime& v, const TMRVFormatSettings& fs) const;
  std::string Format(const TMRVDateTime& v) const { return Format(v, MRVFormatSettings()); }
  // Reads a date-time. A year, month or day of 0 gives the date 1899-12-30.
  // Raises "AM/PM word expected, but '%s' found" (30129) for a bad AM/PM word
  // and our error 31105 for text that does not fit the pattern.
  TMRVDateTime Parse(std::string_view text) const;
  // The longest text Format can produce.
  int MaxLength() const;
  // aftTime for time tokens only, aftDate for date tokens only, else aftDateTime.
  TMRVAdvancedFieldType ValueType() const;

 private:
  std::string FPattern;
  std::vector<TDateFormatToken> FTokens;
};

}  // namespace veltrane
