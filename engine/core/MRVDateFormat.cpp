/*
 * Converts date-times to text and text to date-times using one process-wide format settings
 * object, which starts as the Slovenian default. MRVFormatDateTime walks a pattern one letter run
 * at a time. MRVDateToStr, MRVTimeToStr and MRVDateTimeToStr feed it the short date and long time
 * formats, and the MRVTryStrTo functions read those formats back through ScanDate and ScanTime,
 * which advance a shared index. TDateFormater splits its pattern into tokens once, in its
 * constructor; Format, Parse, MaxLength and ValueType then each walk that token list. Split
 * decodes a value into calendar parts for both formatters.
 */
#include "core/MRVDateFormat.h"

#include <algorithm>
#include <stdexcept>

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "core/MRVConverts.h"

namespace veltrane {
namespace {

// One instance for the whole process, built on the first call. MRVSetFormatSettings overwrites it
// in place, so references taken from MRVFormatSettings see the change.
TMRVFormatSettings& Current() {
  static TMRVFormatSettings settings = TMRVFormatSettings::Slovenian();
  return settings;
}

// Left-pads with zeros up to width and keeps longer text whole: Pad(7, 3) gives "007" and
// Pad(2024, 2) gives "2024".
std::string Pad(int v, int width) {
  std::string s = MRVIntToStr(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width - static_cast<int>(s.size())), '0');
  return s;
}

// ASCII-only upper-casing, used to match pattern letters without regard to case.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

struct TParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0, DayOfWeek = 1;
  bool HasDate = false;
};

// An empty date is decoded as the kDateTimeDelta day. The time is reduced into one day, and a
// negative time counts back from midnight: -1 ms becomes 23:59:59.999. When the date does not
// decode, HasDate stays false and DayOfWeek keeps 1.
TParts Split(const TMRVDateTime& v) {
  TParts p;
  const int32_t day = v.Date == EmptyDate ? kDateTimeDelta : v.Date;
  p.HasDate = MRVTryDecodeDate(day, p.Year, p.Month, p.Day);
  if (p.HasDate) p.DayOfWeek = MRVDayOfWeek(day);
  int32_t t = v.Time % kMSecsPerDay;
  if (t < 0) t += kMSecsPerDay;
  MRVDecodeTime(t, p.Hour, p.Minute, p.Second, p.MSec);
  return p;
}

// Reads an unsigned number of 1 to `maxDigits` digits at `i`.
bool ReadNumber(std::string_view s, size_t& i, int maxDigits, int& out) {
  // Stops at the first non-digit or after maxDigits digits, so "2024" read with 2 digits gives 20
  // and leaves i at "24". Returns false when no digit was read.
  int n = 0, v = 0;
  while (i < s.size() && n < maxDigits && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0'), ++n;
  out = v;
  return n > 0;
}

// Skips spaces only; tabs are not skipped.
void SkipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
}

}  // namespace

// Leaves the separators and formats at the struct's defaults and fills in only the name tables.
TMRVFormatSettings TMRVFormatSettings::Slovenian() {
  TMRVFormatSettings fs;
  fs.ShortMonthNames = {"jan", "feb", "mar", "apr", "maj", "jun", "jul", "avg", "sep", "okt", "nov", "dec"};
  fs.LongMonthNames = {"januar", "februar", "marec", "april", "maj", "junij",
                       "julij", "avgust", "september", "oktober", "november", "december"};
  fs.ShortDayNames = {"pon", "tor", "sre", "\xE8" "et", "pet", "sob", "ned"};
  fs.LongDayNames = {"ponedeljek", "torek", "sreda", "\xE8" "etrtek", "petek", "sobota", "nedelja"};
  return fs;
}

const TMRVFormatSettings& MRVFormatSettings() { return Current(); }
void MRVSetFormatSettings(const TMRVFormatSettings& settings) { Current() = settings; }

// Each step reads a run of one letter in any case, and the run's length picks the form: d gives 5,
// dd gives 05, and ddd and dddd give day names. afterHour is set by an h run and cleared by any
// other letter run, while separators, quotes and other characters leave it alone. So in "h:mm" the
// mm is minutes, but in "h d mm" it is the month.
std::string MRVFormatDateTime(std::string_view format, const TMRVDateTime& v, const TMRVFormatSettings& fs) {
  const TParts p = Split(v);
  std::string out;
  bool afterHour = false;
  size_t i = 0;
  // Counts how many characters from i repeat the letter c, ignoring case; the caller then advances
  // i by that count.
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < format.size() && Upper(format[i + n]) == c) ++n;
    return n;
  };
  while (i < format.size()) {
    const char c = Upper(format[i]);
    // Quoted text is copied without its quotes; an unclosed quote copies the rest of the format.
    if (format[i] == '"' || format[i] == '\'') {
      const size_t end = format.find(format[i], i + 1);
      const size_t stop = end == std::string_view::npos ? format.size() : end;
      out.append(format.substr(i + 1, stop - i - 1));
      i = stop == format.size() ? stop : stop + 1;
      continue;
    }
    // Only all-lower or all-upper am/pm is recognised; a mixed-case spelling falls through to the
    // other cases letter by letter.
    if (c == 'A' && (format.substr(i, 5) == "am/pm" || format.substr(i, 5) == "AM/PM")) {
      out += p.Hour < 12 ? fs.TimeAMString : fs.TimePMString;
      i += 5;
      continue;
    }
    size_t n = 0;
    switch (c) {
      case 'D':
        n = run('D');
        if (n == 1) out += MRVIntToStr(p.Day);
        else if (n == 2) out += Pad(p.Day, 2);
        else if (n == 3) out += fs.ShortDayNames[static_cast<size_t>(p.DayOfWeek - 1)];
        else out += fs.LongDayNames[static_cast<size_t>(p.DayOfWeek - 1)];
        afterHour = false;
        break;
      case 'M':
        n = run('M');
        // Only one- and two-letter m runs become minutes after an hour; mmm and mmmm stay month
        // names.
        if (afterHour && n <= 2) out += n == 1 ? MRVIntToStr(p.Minute) : Pad(p.Minute, 2);
        else if (n == 1) out += MRVIntToStr(p.Month);
        else if (n == 2) out += Pad(p.Month, 2);
        else if (n == 3) out += fs.ShortMonthNames[static_cast<size_t>(p.Month - 1)];
        else out += fs.LongMonthNames[static_cast<size_t>(p.Month - 1)];
        afterHour = false;
        break;
      case 'Y':
        n = run('Y');
        // Up to two y letters give the year modulo 100, and three or more give four digits: 2024
        // gives "24" or "2024".
        out += n <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
        afterHour = false;
        break;
      case 'H':
        n = run('H');
        out += n == 1 ? MRVIntToStr(p.Hour) : Pad(p.Hour, 2);
        afterHour = true;
        break;
      case 'N':
        n = run('N');
        out += n == 1 ? MRVIntToStr(p.Minute) : Pad(p.Minute, 2);
        afterHour = false;
        break;
      case 'S':
        n = run('S');
        out += n == 1 ? MRVIntToStr(p.Second) : Pad(p.Second, 2);
        afterHour = false;
        break;
      case 'Z':
        n = run('Z');
        // A single z gives the milliseconds unpadded, and any longer run pads them to three
        // digits: 7 ms gives "7" or "007".
        out += n == 1 ? MRVIntToStr(p.MSec) : Pad(p.MSec, 3);
        afterHour = false;
        break;
      case '/':
        // The separator characters in the format are replaced by the settings' separators, so
        // "d/M/yyyy" prints with the date separator.
        out += fs.DateSeparator, n = 1;
        break;
      case ':':
        out += fs.TimeSeparator, n = 1;
        break;
      default:
        out += format[i], n = 1;
        break;
    }
    i += n;
  }
  return out;
}

// EmptyDate gives empty text; any other day is formatted at midnight with the short date format.
std::string MRVDateToStr(int32_t day, const TMRVFormatSettings& fs) {
  if (day == EmptyDate) return {};
  return MRVFormatDateTime(fs.ShortDateFormat, {day, 0}, fs);
}

// A time of 0 (midnight) gives empty text, which is why MRVDateTimeToStr then leaves the time off.
std::string MRVTimeToStr(int32_t msecs, const TMRVFormatSettings& fs) {
  if (msecs == 0) return {};
  return MRVFormatDateTime(fs.LongTimeFormat, {kDateTimeDelta, msecs}, fs);
}

std::string MRVDateTimeToStr(const TMRVDateTime& v, const TMRVFormatSettings& fs) {
  // A time without a date shows the time alone.
  if (v.Date == EmptyDate) return MRVTimeToStr(v.Time, fs);
  std::string s = MRVDateToStr(v.Date, fs);
  // A date at exactly midnight prints without a time part.
  if (v.Time != 0) s += ' ' + MRVTimeToStr(v.Time, fs);
  return s;
}

namespace {

// Reads three numbers in the order in which the short date format first names d, M and y, ignoring
// repeated letters and other characters: "d.M.yyyy" gives day, month, year. A format that lacks
// one of the three letters makes every read fail.
bool ScanDate(std::string_view s, size_t& i, const TMRVFormatSettings& fs, int32_t& day) {
  // The order of day, month and year follows the short date format.
  int order[3] = {0, 1, 2};  // 0 day, 1 month, 2 year
  int found = 0;
  for (char c : fs.ShortDateFormat) {
    const int k = Upper(c) == 'D' ? 0 : Upper(c) == 'M' ? 1 : Upper(c) == 'Y' ? 2 : -1;
    if (k < 0) continue;
    bool seen = false;
    for (int j = 0; j < found; ++j) seen = seen || order[j] == k;
    if (!seen && found < 3) order[found++] = k;
  }
  if (found != 3) return false;
  int parts[3] = {};
  int yearDigits = 0;
  SkipBlanks(s, i);
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      // Between numbers only the date separator is accepted; spaces are allowed after it but not
      // before it.
      if (i >= s.size() || s[i] != fs.DateSeparator) return false;
      ++i;
      SkipBlanks(s, i);
    }
    const size_t start = i;
    // Years take up to four digits; days and months take up to two.
    if (!ReadNumber(s, i, order[k] == 2 ? 4 : 2, parts[order[k]])) return false;
    if (order[k] == 2) yearDigits = static_cast<int>(i - start);
  }
  int year = parts[2];
  // A year written with one or two digits goes through the pivot: with pivot 50, "5.3.24" is 2024
  // and "5.3.75" is 1975. "0024", with four digits, stays year 24.
  if (yearDigits <= 2) year += year < fs.TwoDigitYearPivot ? 2000 : 1900;
  return MRVTryEncodeDate(year, parts[1], parts[0], day);
}

// Reads h:m, then optionally :s and a fraction after '.' or the decimal separator. After that
// comes an optional AM/PM word; spaces before the word are skipped.
bool ScanTime(std::string_view s, size_t& i, const TMRVFormatSettings& fs, int32_t& msecs) {
  int h = 0, n = 0, sec = 0, ms = 0;
  SkipBlanks(s, i);
  if (!ReadNumber(s, i, 2, h)) return false;
  if (i >= s.size() || s[i] != fs.TimeSeparator) return false;
  ++i;
  if (!ReadNumber(s, i, 2, n)) return false;
  if (i < s.size() && s[i] == fs.TimeSeparator) {
    ++i;
    if (!ReadNumber(s, i, 2, sec)) return false;
    if (i < s.size() && (s[i] == '.' || s[i] == fs.DecimalSeparator)) {
      ++i;
      const size_t start = i;
      if (!ReadNumber(s, i, 3, ms)) return false;
      // Fraction digits are left-aligned to milliseconds: ",5" gives 500 and ",05" gives 50.
      for (size_t k = i - start; k < 3; ++k) ms *= 10;
    }
  }
  SkipBlanks(s, i);
  // The rest of the text is upper-cased so the words match without regard to case; an empty AM or
  // PM string never matches.
  const std::string rest = MRVAnsiUpperCase(s.substr(i));
  for (const auto* word : {&fs.TimeAMString, &fs.TimePMString}) {
    const std::string w = MRVAnsiUpperCase(*word);
    if (!w.empty() && rest.compare(0, w.size(), w) == 0) {
      // With a word present the hour must be 1 to 12; 12 AM becomes 0 and 9 PM becomes 21.
      if (h < 1 || h > 12) return false;
      h = (h % 12) + (word == &fs.TimePMString ? 12 : 0);
      i += w.size();
      break;
    }
  }
  // Range checks of the hour, minute and second are left to MRVTryEncodeTime.
  return MRVTryEncodeTime(h, n, sec, ms, msecs);
}

// Trailing spaces are allowed. i is a copy, so the caller's position does not move.
bool AtEnd(std::string_view s, size_t i) {
  SkipBlanks(s, i);
  return i == s.size();
}

}  // namespace

bool MRVTryStrToDate(std::string_view s, const TMRVFormatSettings& fs, int32_t& day) {
  size_t i = 0;
  return ScanDate(s, i, fs, day) && AtEnd(s, i);
}

bool MRVTryStrToTime(std::string_view s, const TMRVFormatSettings& fs, int32_t& msecs) {
  size_t i = 0;
  return ScanTime(s, i, fs, msecs) && AtEnd(s, i);
}

// After the date comes either the end (spaces allowed) or exactly one space and a time, as in
// "1.2.2024 13:45"; ScanTime skips any further spaces. v is written only on success, and a date
// alone leaves Time at 0.
bool MRVTryStrToDateTime(std::string_view s, const TMRVFormatSettings& fs, TMRVDateTime& v) {
  size_t i = 0;
  TMRVDateTime r{0, 0};
  if (!ScanDate(s, i, fs, r.Date)) return false;
  if (!AtEnd(s, i)) {
    if (i >= s.size() || s[i] != ' ') return false;
    if (!ScanTime(s, i, fs, r.Time) || !AtEnd(s, i)) return false;
  }
  v = r;
  return true;
}

// ---- TDateFormater ----

namespace {

// Each name's index is its TDateFormatType value, so the order must match the enum; the assertion
// checks only the count.
constexpr std::string_view kTokenNames[] = {
    "YYYY", "YY", "YEAR", "Q", "MONTH", "MON", "MM", "M", "RM", "DDD", "DD", "DAY", "DY",
    "DW", "D", "HH12", "HH24", "HH", "H12", "H24", "H", "NN", "N", "SS", "S", "AMPM",
};
static_assert(std::size(kTokenNames) == dftLiteral);

// Relies on the enum order: HH12 through AMPM are time tokens, YYYY through D are date tokens, and
// literals are neither.
bool IsTimeToken(TDateFormatType t) { return t >= dftHH12 && t <= dftAMPM; }
bool IsDateToken(TDateFormatType t) { return t <= dftD; }

// month must be 1 to 12.
std::string Roman(int month) {
  static constexpr std::string_view kRoman[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};
  return std::string(kRoman[static_cast<size_t>(month - 1)]);
}

// Day number within the year, with January 1 as 1; 0 when either date does not encode.
int DayOfYear(const TParts& p) {
  int32_t first = 0, day = 0;
  if (!MRVTryEncodeDate(p.Year, 1, 1, first) || !MRVTryEncodeDate(p.Year, p.Month, p.Day, day)) return 0;
  return day - first + 1;
}

}  // namespace

// Scans left to right. A closed quote becomes a literal token of its own. Otherwise the longest
// name of up to five letters starting here is taken, so "MONTH" beats "MON" and "MM" beats "M".
// Any other character is appended to the previous unquoted literal. "DD.MM.YYYY" gives DD, ".",
// MM, ".", YYYY.
TDateFormater::TDateFormater(std::string_view pattern) : FPattern(pattern) {
  bool lastQuoted = false;
  auto addLiteral = [&](std::string_view text) {
    if (!FTokens.empty() && FTokens.back().Type == dftLiteral && !lastQuoted) FTokens.back().Text += text;
    else FTokens.push_back({dftLiteral, std::string(text)});
    lastQuoted = false;
  };
  size_t i = 0;
  while (i < pattern.size()) {
    // An unclosed quote does not start a literal; its character then goes through token matching
    // like any other.
    if (pattern[i] == '\'' || pattern[i] == '"') {
      const size_t end = pattern.find(pattern[i], i + 1);
      if (end != std::string_view::npos) {
        // A quoted literal is a token of its own, even next to other literals.
        FTokens.push_back({dftLiteral, std::string(pattern.substr(i + 1, end - i - 1))});
        lastQuoted = true;
        i = end + 1;
        continue;
      }
    }
    bool matched = false;
    for (size_t len = 5; len >= 1 && !matched; --len) {
      if (i + len > pattern.size()) continue;
      std::string up(pattern.substr(i, len));
      for (auto& c : up) c = Upper(c);
      for (size_t t = 0; t < std::size(kTokenNames); ++t) {
        if (kTokenNames[t] == up) {
          FTokens.push_back({static_cast<TDateFormatType>(t), std::string(pattern.substr(i, len))});
          lastQuoted = false;
          i += len;
          matched = true;
          break;
        }
      }
    }
    if (!matched) addLiteral(pattern.substr(i++, 1));
  }
}

// The 12-hour tokens show Hour modulo 12, which runs 0 to 11.
std::string TDateFormater::Format(const TMRVDateTime& v, const TMRVFormatSettings& fs) const {
  const TParts p = Split(v);
  const int h12 = p.Hour % 12;
  std::string out;
  for (const auto& t : FTokens) {
    switch (t.Type) {
      case dftYYYY: case dftYEAR: out += Pad(p.Year, 4); break;
      case dftYY: out += Pad(p.Year % 100, 2); break;
      // Quarter from the month: May gives (5+2)/3 = 2.
      case dftQ: out += MRVIntToStr((p.Month + 2) / 3); break;
      case dftMONTH: out += fs.LongMonthNames[static_cast<size_t>(p.Month - 1)]; break;
      case dftMON: out += fs.ShortMonthNames[static_cast<size_t>(p.Month - 1)]; break;
      case dftMM: out += Pad(p.Month, 2); break;
      case dftM: out += MRVIntToStr(p.Month); break;
      case dftRM: out += Roman(p.Month); break;
      case dftDDD: out += fs.ShortDayNames[static_cast<size_t>(p.DayOfWeek - 1)]; break;
      case dftDD: out += Pad(p.Day, 2); break;
      case dftDAY: out += fs.LongDayNames[static_cast<size_t>(p.DayOfWeek - 1)]; break;
      case dftDY: out += MRVIntToStr(DayOfYear(p)); break;
      case dftDW: out += MRVIntToStr(p.DayOfWeek); break;
      case dftD: out += MRVIntToStr(p.Day); break;
      case dftHH12: case dftHH: out += Pad(h12, 2); break;
      case dftHH24: out += Pad(p.Hour, 2); break;
      case dftH12: case dftH: out += MRVIntToStr(h12); break;
      case dftH24: out += MRVIntToStr(p.Hour); break;
      case dftNN: out += Pad(p.Minute, 2); break;
      case dftN: out += MRVIntToStr(p.Minute); break;
      case dftSS: out += Pad(p.Second, 2); break;
      case dftS: out += MRVIntToStr(p.Second); break;
      case dftAMPM: out += p.Hour < 12 ? "AM" : "PM"; break;
      case dftLiteral: out += t.Text; break;
      // Every enum value is handled above, so this is reached only for a value outside the enum.
      default: throw std::logic_error("Unknown DateFormatType");
    }
  }
  return out;
}

// Walks the tokens over the text with a single index. Number tokens read digits and raise when
// they are missing, and AMPM reads two letters. Name, day-of-year, weekday, H12, H and literal
// tokens skip as many characters as their pattern text has, without checking them.
TMRVDateTime TDateFormater::Parse(std::string_view text) const {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int amPm = 0;  // 0 none, 1 AM, 2 PM
  size_t i = 0;
  auto fail = [&]() { MRVRaise(errors::DateDoesNotMatchFormat, MRVAnsiToUtf8(text), MRVAnsiToUtf8(FPattern)); };
  auto fixed = [&](int digits) {
    int v = 0;
    for (int k = 0; k < digits; ++k, ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') fail();
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  // One digit when the character after it is not a digit, else two.
  auto oneOrTwo = [&]() {
    const bool two = i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
    return fixed(two ? 2 : 1);
  };
  auto skip = [&](size_t n) { i = std::min(text.size(), i + n); };
  for (const auto& t : FTokens) {
    switch (t.Type) {
      case dftYYYY: case dftYEAR: year = fixed(4); break;
      // Two-digit years use a fixed pivot of 30, not the settings' pivot: "29" is 2029 and "30" is
      // 1930.
      case dftYY: year = fixed(2), year += year < 30 ? 2000 : 1900; break;
      // A quarter digit sets the month to the quarter's first month: 2 gives April.
      case dftQ: month = 3 * (fixed(1) - 1) + 1; break;
      case dftMM: month = fixed(2); break;
      case dftM: month = oneOrTwo(); break;
      case dftDD: day = fixed(2); break;
      case dftD: day = oneOrTwo(); break;
      case dftHH12: case dftHH: case dftH24: hour = oneOrTwo(); break;
      case dftHH24: hour = fixed(2); break;
      case dftNN: minute = fixed(2); break;
      case dftN: minute = oneOrTwo(); break;
      case dftSS: second = fixed(2); break;
      case dftS: second = oneOrTwo(); break;
      case dftAMPM: {
        // Taken even when fewer than two characters remain; any other pair raises with the
        // characters found.
        const std::string word(text.substr(std::min(i, text.size()), 2));
        const std::string up = MRVAnsiUpperCase(word);
        if (up == "PM") amPm = 2;
        else if (up == "AM") amPm = 1;
        else MRVRaise(errors::AmPmExpected, MRVAnsiToUtf8(word));
        skip(2);
        break;
      }
      case dftMONTH: case dftMON: case dftRM: case dftDDD: case dftDAY: case dftDY: case dftDW: case dftH12:
      case dftH: case dftLiteral: skip(t.Text.size()); break;
      default: throw std::logic_error("Unknown DateFormatType");
    }
  }
  // 12 AM is midnight and 12 PM noon.
  if (amPm == 1 && hour == 12) hour = 0;
  else if (amPm == 2 && hour < 12) hour += 12;
  // The date stays kDateTimeDelta unless year, month and day were all read as non-zero. Seconds
  // are whole and milliseconds are 0.
  TMRVDateTime r{kDateTimeDelta, 0};
  if (year != 0 && month != 0 && day != 0 && !MRVTryEncodeDate(year, month, day, r.Date)) fail();
  if (!MRVTryEncodeTime(hour, minute, second, 0, r.Time)) fail();
  return r;
}

// Sums the widest text of each token: 4 for years, Roman months and day of year, 9 for month
// names, 12 for day names, 3 for short names, a literal's own length, and 2 for the remaining
// numbers.
int TDateFormater::MaxLength() const {
  int n = 0;
  for (const auto& t : FTokens) {
    switch (t.Type) {
      case dftYYYY: case dftYEAR: case dftRM: case dftDY: n += 4; break;
      case dftQ: n += 1; break;
      case dftMONTH: n += 9; break;
      case dftMON: case dftDDD: n += 3; break;
      case dftDAY: n += 12; break;
      case dftLiteral: n += static_cast<int>(t.Text.size()); break;
      default: n += 2; break;
    }
  }
  return n;
}

// A pattern with only literals, and so neither date nor time tokens, counts as aftDateTime.
TMRVAdvancedFieldType TDateFormater::ValueType() const {
  bool date = false, time = false;
  for (const auto& t : FTokens) {
    date = date || IsDateToken(t.Type);
    time = time || IsTimeToken(t.Type);
  }
  if (time && !date) return aftTime;
  if (date && !time) return aftDate;
  return aftDateTime;
}

}  // namespace veltrane
