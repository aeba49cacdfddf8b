/*
 * Runs the SQL shell. MRVRunShell parses the options, and TShell opens the database, then feeds
 * either the -c text or the lines read through TMRVToolIO to a TMRVStatementSplitter for each
 * source. The splitter hands back every statement ended by a semicolon outside quotes and
 * comments. A line starting with a dot while no statement is pending is a dot command instead.
 * Each statement runs in a fresh query bound to the -p values, and SELECT results print as an
 * aligned table or as TSV. Errors go to the error stream on one line each, while FFailed and FQuit
 * decide when a source stops and which exit code Run returns.
 */
#include "MRVShell.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "client/MRVCursorValues.h"
#include "client/MRVLocalConnection.h"
#include "client/MRVMain.h"
#include "client/MRVTable.h"
#include "sql/MRVLexer.h"
#include "sql/MRVSQLConst.h"
#include "sql/MRVSQLParams.h"
#include "storage/MRVCipher.h"

namespace veltrane::tool {

// ---- statement splitter ----

std::vector<std::string> TMRVStatementSplitter::Add(std::string_view text) {
  // Scan resumes at FPos, so a token, quote or comment cut off at the end of the previous call
  // continues with this text instead of being scanned again.
  FText.append(text);
  std::vector<std::string> done;
  Scan(done);
  // What is finished is dropped, so that a long script is not kept whole.
  FText.erase(0, FStart);
  // Positions are shifted down by the erased length so that they still point at the same
  // characters. For example, FStart 10 and FPos 14 become 0 and 4.
  FPos -= FStart;
  FStart = 0;
  return done;
}

std::string TMRVStatementSplitter::TakeRest() {
  // Pending text is returned only if it holds a token. Whitespace or comments alone give an empty
  // string.
  std::string rest = FHasToken ? FText.substr(FStart) : std::string();
  *this = TMRVStatementSplitter();
  return rest;
}

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsQuote(char c) { return c == '\'' || c == '"' || c == '`' || c == '['; }
char ClosingOf(char c) { return c == '[' ? ']' : c; }

}  // namespace

// Walks FText from FPos as a state machine. Wherever a decision needs the next character and that
// character has not arrived yet, it returns without consuming, so the next Add looks at that
// character again.
void TMRVStatementSplitter::Scan(std::vector<std::string>& done) {
  while (FPos < FText.size()) {
    const char c = FText[FPos];
    const bool haveNext = FPos + 1 < FText.size();
    const char next = haveNext ? FText[FPos + 1] : '\0';
    switch (FState) {
      case sQuoted:
        // In a backquoted name a backslash escapes the next character, so the two are skipped
        // together.
        if (FBackquoted && c == '\\') {
          if (!haveNext) return;
          FPos += 2;
        } else if (c == FClosing) {
          if (!haveNext) return;  // a doubled closing character stands for itself
          if (next == FClosing) {
            FPos += 2;
          } else {
            ++FPos;
            FState = sNormal;
            FOpen = oNone;
            FPrev = c;
          }
        } else {
          ++FPos;
        }
        continue;
      case sLineComment:
        // The line break ends the comment and is consumed with it.
        if (c == '\n') FState = sNormal;
        ++FPos;
        continue;
      case sBlockComment:
        if (c == '*') {
          if (!haveNext) return;
          if (next == '/') {
            FPos += 2;
            FState = sNormal;
            continue;
          }
        }
        ++FPos;
        continue;
      case sNormal:
        break;
    }
    if (c == ';') {
      // The semicolon is not part of the statement. A statement without any token, such as the
      // empty one in ';;' or a comment followed by ';', is dropped.
      if (FHasToken) done.push_back(FText.substr(FStart, FPos - FStart));
      ++FPos;
      FStart = FPos;
      FOpen = oNone;
      FHasToken = false;
      FPrev = ' ';
      continue;
    }
    if (c == '-' || c == '/' || c == ':') {
      // Each of these may start a two-character sequence, so scanning waits until the next
      // character is there.
      if (!haveNext) return;
      if ((c == '-' && next == '-') || (c == '/' && next == '*')) {
        FState = c == '-' ? sLineComment : sBlockComment;
        FOpen = oNone;
        FPrev = ' ';
        FPos += 2;
        continue;
      }
      // A colon followed by a quote starts a quoted parameter name. It closes on its own closer,
      // and no backslash escapes apply inside it.
      if (c == ':' && (next == '\'' || next == '"' || next == '[')) {
        FState = sQuoted;
        FClosing = ClosingOf(next);
        FBackquoted = false;
        FHasToken = true;
        FPos += 2;
        continue;
      }
    }
    if (IsWhite(c)) {
      // FOpen tracks the kind of token under way: a word, a number, or a dot that may begin one. A
      // quote character directly after a word or number is not taken as an opening quote.
      FOpen = oNone;
    } else {
      FHasToken = true;
      if (IsQuote(c) && FOpen != oWord && FOpen != oNumber) {
        FState = sQuoted;
        FClosing = ClosingOf(c);
        FBackquoted = c == '`';
        ++FPos;
        continue;
      }
      switch (c) {
        case '(': case ')': case ',': case '>': case '<': case '=': case '*': case '/': case '|':
          FOpen = oNone;
          break;
        // ':' and '?' start parameter names, so the characters that follow count as part of a
        // word.
        case ':': case '?':
          FOpen = oWord;
          break;
        case '+': case '-':
          // A sign right after 'e' or 'E' inside a number is an exponent sign and keeps the number
          // going, as in 1e-5. Anywhere else it ends the token.
          if (!(FOpen == oNumber && (FPrev == 'e' || FPrev == 'E'))) FOpen = oNone;
          break;
        case '.':
          // Inside a number a dot is its decimal point. Elsewhere it lets the next character start
          // a new word or number, as in .5.
          if (FOpen != oNumber) FOpen = oDot;
          break;
        default:
          // After a blank, an operator or a dot, a new token starts: a number if the character is
          // a digit, otherwise a word. Inside a token its kind stays, so 'x1' remains a word.
          if (FOpen == oNone || FOpen == oDot) FOpen = IsDigit(c) ? oNumber : oWord;
          break;
      }
    }
    FPrev = c;
    ++FPos;
  }
}

// Reads one line without its line break. Characters beyond bound + 1 are read and dropped, so a
// line longer than bound comes back with exactly bound + 1 characters. It is false only when end
// of file comes before any character.
bool MRVReadInputLine(std::FILE* in, std::string& line, size_t bound) {
  line.clear();
  int c = std::getc(in);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::getc(in)) {
    if (line.size() <= bound) line.push_back(static_cast<char>(c));
  }
  return true;
}

namespace {

// ---- options ----

constexpr std::string_view kDatabaseName = "VeltraneShell";
// .read within .read: deeper than this is a loop, not a script.
constexpr int kMaxReadDepth = 16;

// A parameter given with -p: its name, its kind and its value.
struct TShellParam {
  std::string Name;
  TMRVFieldKind Kind = ftString;
  TMRVClientValue Value;
};

struct TShellOptions {
  std::string File;
  bool Create = false;
  std::optional<std::string> Password;
  std::optional<std::string> Command;
  bool Tsv = false;
  std::vector<TShellParam> Params;
};

// Only a whole string of an optional minus and digits is accepted. A leading plus, blanks,
// trailing text or int64 overflow give nullopt.
std::optional<int64_t> Integer(std::string_view text) {
  int64_t v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> Float(std::string_view text) {
  double v = 0;
  // from_chars also accepts text such as 'inf' or 'nan'; the isfinite test below refuses those
  // values.
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

// A decimal with at most four places, exactly: "-12.5" is -125000 units.
std::optional<TMRVCurrencyUnits> Currency(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view places = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // A trailing point without places ('12.') and a missing whole part ('.5', '-') are refused.
  if (whole.empty() || places.size() > 4 || (point != std::string_view::npos && places.empty())) return std::nullopt;
  if (!std::all_of(whole.begin(), whole.end(), IsDigit) || !std::all_of(places.begin(), places.end(), IsDigit))
    return std::nullopt;
  // The digits are joined and padded to four places, then read as one integer. For '-12.5' this
  // gives '12' + '5' + '000' = 125000, which is then negated. Overflow fails in Integer.
  const std::optional<int64_t> units = Integer(std::string(whole) + std::string(places) + std::string(4 - places.size(), '0'));
  if (!units) return std::nullopt;
  return TMRVCurrencyUnits{negative ? -*units : *units};
}

// "YYYY-MM-DD", optionally followed (after a blank or "T") by "HH:MM",
// ":SS" and ".mmm" (one to three digits).
std::optional<TMRVTimeStamp> DateTime(std::string_view text) {
  int part[7] = {0, 0, 0, 0, 0, 0, 0};
  // kBefore holds the separator expected before each part, and kWidth holds the digits each part
  // may have.
  static constexpr char kBefore[7] = {0, '-', '-', ' ', ':', ':', '.'};
  static constexpr size_t kWidth[7] = {4, 2, 2, 2, 2, 2, 3};
  size_t pos = 0;
  int count = 0;
  for (; count < 7 && pos < text.size(); ++count) {
    if (count > 0) {
      const char sep = text[pos];
      // Only the separator before the hour may be a 'T' instead of a blank.
      if (sep != kBefore[count] && !(count == 3 && sep == 'T')) return std::nullopt;
      ++pos;
    }
    const size_t begin = pos;
    while (pos < text.size() && IsDigit(text[pos]) && pos - begin < kWidth[count]) ++pos;
    const size_t width = pos - begin;
    // Every part except the milliseconds must have its full width. Milliseconds take one to three
    // digits.
    if (width == 0 || (count < 6 && width != kWidth[count])) return std::nullopt;
    part[count] = static_cast<int>(*Integer(text.substr(begin, width)));
    if (count == 6) {
      // Milliseconds are scaled to three places, so '.5' is 500 and '.05' is 50.
      for (size_t w = width; w < 3; ++w) part[6] *= 10;
    }
  }
  // Accepts a date alone (3 parts) or a date with at least hours and minutes (5 to 7 parts). A
  // date with an hour but no minutes is refused.
  if (pos != text.size() || (count != 3 && count < 5)) return std::nullopt;
  try {
    // Field values out of range, such as month 13, make MRVEncodeTimeStamp raise; that becomes
    // nullopt here.
    return MRVEncodeTimeStamp(part[0], part[1], part[2], part[3], part[4], part[5], part[6]);
  } catch (const EMRVException&) {
    return std::nullopt;
  }
}

// NAME=VALUE (text) or NAME:TYPE=VALUE.
TShellParam ParseParam(std::string_view option) {
  // The name ends at the first '=', so the value may contain '=' itself: 'x=a=b' gives the value
  // 'a=b'.
  const size_t eq = option.find('=');
  if (eq == std::string_view::npos) throw TUsageError("-p: expected NAME=VALUE or NAME:TYPE=VALUE, got '" + std::string(option) + "'");
  std::string_view name = option.substr(0, eq);
  const std::string_view value = option.substr(eq + 1);
  std::string_view type = "string";
  // The type follows the last colon of the name part, so 'a:b:integer=1' names the parameter
  // 'a:b'.
  if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    type = name.substr(colon + 1);
    name = name.substr(0, colon);
  }
  if (name.empty()) throw TUsageError("-p: missing parameter name in '" + std::string(option) + "'");
  TShellParam p;
  p.Name = std::string(name);
  const auto bad = [&] {
    return TUsageError("-p " + p.Name + ": '" + std::string(value) + "' is no " + std::string(type) + " value");
  };
  if (type == "string") {
    p.Kind = ftString;
    p.Value = TMRVClientValue::FromString(std::string(value));
  } else if (type == "integer") {
    const auto v = Integer(value);
    if (!v) throw bad();
    p.Kind = ftLargeint;
    p.Value = TMRVClientValue::FromInteger(*v);
  } else if (type == "float") {
    const auto v = Float(value);
    if (!v) throw bad();
    p.Kind = ftFloat;
    p.Value = TMRVClientValue::FromFloat(*v);
  } else if (type == "currency") {
    const auto v = Currency(value);
    if (!v) throw bad();
    p.Kind = ftCurrency;
    p.Value = TMRVClientValue::FromCurrency(*v);
  } else if (type == "datetime") {
    const auto v = DateTime(value);
    if (!v) throw bad();
    p.Kind = ftDateTime;
    p.Value = TMRVClientValue::FromTimeStamp(*v);
  } else {
    throw TUsageError("-p " + p.Name + ": unknown type '" + std::string(type) +
                      "' (string, integer, float, currency or datetime)");
  }
  return p;
}

TShellOptions ParseOptions(std::span<const std::string> args) {
  TShellOptions o;
  bool haveFile = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw TUsageError("sql: missing value for " + a);
      // value() consumes the following argument, so an option's value is never read as FILE or as
      // another option.
      return args[++i];
    };
    if (a == "--create") {
      o.Create = true;
    } else if (a == "--tsv") {
      o.Tsv = true;
    } else if (a == "--password") {
      o.Password = value();
      if (o.Password->empty()) throw TUsageError("--password: empty password");
    } else if (a == "-c") {
      if (o.Command) throw TUsageError("sql: -c given twice");
      o.Command = value();
    } else if (a == "-p") {
      o.Params.push_back(ParseParam(value()));
    } else if (a.size() > 1 && a[0] == '-') {
      throw TUsageError("sql: unknown option " + a);
    } else if (haveFile) {
      throw TUsageError("sql: more than one FILE ('" + o.File + "', '" + a + "')");
    } else {
      o.File = a;
      haveFile = true;
    }
  }
  if (!haveFile) throw TUsageError("sql: missing FILE");
  return o;
}

// ---- values as text ----

std::string Pad2(int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); }

std::string ShortestFloat(double v) {
  std::array<char, 32> buf{};
  // Without a precision, to_chars gives the shortest text that reads back as the same double.
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), res.ptr);
}

// Units of 1/10000 as the shortest decimal: 12.5, -0.0001, 3.
std::string CurrencyText(TMRVCurrencyUnits c) {
  const bool negative = c.Units < 0;
  // The magnitude is taken as unsigned so that the most negative value negates without overflow.
  // For example, -1 unit gives '-0' and the places '0001', which prints as '-0.0001'.
  const uint64_t units = negative ? 0 - static_cast<uint64_t>(c.Units) : static_cast<uint64_t>(c.Units);
  std::string out = (negative ? "-" : "") + std::to_string(units / 10000);
  std::string places = std::to_string(units % 10000);
  places.insert(0, 4 - places.size(), '0');
  while (!places.empty() && places.back() == '0') places.pop_back();
  if (!places.empty()) out += "." + places;
  return out;
}

std::string TimeStampText(TMRVTimeStamp ts, TMRVFieldKind kind) {
  std::string date;
  std::string time;
  // A zero Date means the value is a time only, so no date part is printed.
  if (ts.Date != 0) {
    const TMRVDecodedTimeStamp d = MRVDecodeTimeStamp(ts);
    std::string year = std::to_string(d.Year);
    year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
    date = year + "-" + Pad2(d.Month) + "-" + Pad2(d.Day);
    if (kind == ftDate) return date;
  }
  // Only the time fields are used, so Date is set to 1 and decoding does not depend on ts.Date.
  const TMRVDecodedTimeStamp t = MRVDecodeTimeStamp({1, ts.Time});
  time = Pad2(t.Hour) + ":" + Pad2(t.Minute) + ":" + Pad2(t.Second);
  if (t.MSec != 0) {
    std::string ms = std::to_string(t.MSec);
    time += "." + std::string(3 - ms.size(), '0') + ms;
  }
  return date.empty() ? time : date + " " + time;
}

// A value as the shell prints it (null is the caller's).
std::string ValueText(const TMRVClientValue& value, TMRVFieldKind kind) {
  const TMRVClientValue::Storage& v = value.Get();
  if (const auto* d = std::get_if<double>(&v)) return ShortestFloat(*d);
  if (const auto* c = std::get_if<TMRVCurrencyUnits>(&v)) return CurrencyText(*c);
  if (const auto* t = std::get_if<TMRVTimeStamp>(&v)) return TimeStampText(*t, kind);
  // Other kinds print in the value's own string form.
  return value.AsString();
}

// Tab, line breaks and the backslash as escapes, so that a value stays on
// its line and in its column.
std::string Escaped(std::string_view text, bool backslash) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // For TSV a backslash is doubled, so that the escapes and \N can be told apart from text. In
      // the table it stays single.
      case '\\': out += backslash ? "\\\\" : "\\"; break;
      default: out += c;
    }
  }
  return out;
}

// Characters of UTF-8 text (continuation bytes are not counted).
size_t Width(std::string_view text) {
  // Counts every byte that is not a continuation byte (10xxxxxx), so 'é' in two bytes counts as
  // one.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool IsNumberKind(TMRVFieldKind k) {
  switch (k) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD: case ftAutoInc:
    case ftLargeint: case ftFMTBcd:
      return true;
    default:
      return false;
  }
}

// The first word of a statement (upper case), or "(" ; comments and
// whitespace before it are passed over.
std::string FirstWord(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    if (IsWhite(sql[i])) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      const size_t lf = sql.find('\n', i);
      i = lf == std::string_view::npos ? sql.size() : lf + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  // A leading '(' is returned so that a query in parentheses is opened for rows like a SELECT.
  if (i < sql.size() && sql[i] == '(') return "(";
  std::string word;
  // Takes the run of letters, digits and underscores. For example, '  -- note\n select x' gives
  // SELECT.
  for (; i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_'); ++i)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
  return word;
}

std::string OneLine(std::string message) {
  std::replace(message.begin(), message.end(), '\n', ' ');
  std::replace(message.begin(), message.end(), '\r', ' ');
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

std::string Trimmed(std::string_view text) {
  const size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const size_t e = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(b, e - b + 1));
}

// ---- the shell ----

class TShell {
 public:
  // A -c script runs as a script at a terminal as well.
  TShell(TShellOptions options, TMRVToolIO& io)
      : FOptions(std::move(options)), FIO(io), FInteractive(io.Interactive && !FOptions.Command) {}

  int Run() {
    // If the database fails to open, the shell returns 1 without running anything or calling
    // Close.
    if (!Guard([&] { OpenDatabase(); })) return 1;
    bool ok = true;
    if (FOptions.Command) {
      ok = RunText(*FOptions.Command);
    } else if (FIO.ReadLine) {
      if (FInteractive) FIO.Out("Statements end with ';'. .help lists the commands, .quit or Ctrl-D ends.\n");
      ok = RunInput();
    }
    // Close runs even after a failed script, and a failure while closing also makes the exit code
    // 1.
    if (!Guard([&] { FDatabase.Close(); })) ok = false;
    return ok ? 0 : 1;
  }

 private:
  // One source of lines: the -c text, standard input, the terminal or a
  // file of .read, each with its own unfinished statement.
  struct TSource {
    TMRVStatementSplitter Splitter;
  };

  void OpenDatabase() {
    FDatabase.SetDatabaseName(kDatabaseName);
    FDatabase.SetDatabaseFileName(FOptions.File);
    FDatabase.SetSilentMode(true);
    // The password as the engine keeps it: 8-bit text; a character the code
    // page cannot hold is refused, never replaced.
    if (FOptions.Password) {
      std::string password = MRVUtf8ToAnsi(*FOptions.Password);
      FDatabase.SetPassword(password);
      // After SetPassword, MRVWipe is applied both to the converted copy and to the option text.
      MRVWipe(password);
      MRVWipe(*FOptions.Password);
    }
    // --create only creates a file when none exists at the path; an existing file is opened as it
    // is.
    if (FOptions.Create && !std::filesystem::exists(FOptions.File)) FDatabase.CreateDatabase();
    FDatabase.Open();
  }

  // Runs `work`; an error is written as the engine's message on one line.
  template <class F>
  bool Guard(F&& work) {
    // Exception types not caught below propagate to the caller.
    try {
      work();
      return true;
    } catch (const EMRVException& e) {
      Fail(e.Message());
    } catch (const EMRVDatabaseError& e) {
      Fail(e.Message());
    } catch (const TUsageError& e) {
      Fail(e.Message);
    } catch (const std::exception& e) {
      Fail(e.what());
    }
    return false;
  }

  void Fail(std::string message) { FIO.Err(OneLine(std::move(message)) + "\n"); }

  // A script: every line in turn; false after the first failure.
  bool RunText(std::string_view text) {
    TSource source;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t lf = text.find('\n', pos);
      const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
      // Stops at the first failing line or at .quit. FFailed belongs to the whole session, so a
      // .quit after an earlier failure still reports false.
      if (!Line(source, text.substr(pos, end - pos)) || FQuit) return !FFailed;
      pos = end;
    }
    // The last statement of the text runs even without a closing semicolon.
    return Finish(source);
  }

  bool RunInput() {
    TSource source;
    std::string line;
    while (!FQuit) {
      const bool blank = source.Splitter.Blank();
      // The prompt changes to the continuation form while a statement is pending.
      if (!FIO.ReadLine(blank ? "veltrane> " : "     ...> ", line)) break;
      line += '\n';
      // At a terminal, failures are reported and reading goes on. From piped input, the first
      // failure ends the run.
      if (!Line(source, line) && !FInteractive) return false;
    }
    // An interactive session counts as successful whatever failed in it.
    if (FQuit) return !FFailed || FInteractive;
    return Finish(source) || FInteractive;
  }

  // The end of a source ends its last statement.
  bool Finish(TSource& source) {
    const std::string rest = source.Splitter.TakeRest();
    return rest.empty() || Statement(rest);
  }

  // One line of a source: a dot command when no statement is under way,
  // otherwise SQL text. False when something failed.
  bool Line(TSource& source, std::string_view line) {
    // The pending statement plus this line is checked against the SQL length limit before
    // scanning. On excess the pending text is dropped and the engine's too-long error is reported
    // through Guard.
    const size_t size = source.Splitter.PendingSize() + line.size();
    if (size > static_cast<size_t>(MRVMaxSQLTextLength)) {
      source.Splitter.TakeRest();
      FFailed = true;
      Guard([&] { MRVRaise(errors::LexTextTooLong, static_cast<int64_t>(size), MRVMaxSQLTextLength); });
      return false;
    }
    if (source.Splitter.Blank()) {
      const std::string trimmed = Trimmed(line);
      // A dot command is recognised only when no statement is pending; inside a multi-line
      // statement a line starting with '.' is SQL. TakeRest discards any pending whitespace or
      // comments.
      if (!trimmed.empty() && trimmed[0] == '.') {
        source.Splitter.TakeRest();
        return DotCommand(trimmed);
      }
    }
    for (const std::string& sql : source.Splitter.Add(line)) {
      // At a terminal, a failing statement does not stop the later statements on the same line.
      if (!Statement(sql) && !FInteractive) return false;
    }
    return true;
  }

  bool Statement(const std::string& sql) {
    const bool ok = Guard([&] { RunStatement(sql); });
    if (!ok) FFailed = true;
    return ok;
  }

  // Gives the query's parameters the values of -p; a parameter without a
  // value is refused as the lexer refuses it.
  void BindParams(TMRVQuery& q) const {
    for (int i = 0; i < q.ParamCount(); ++i) {
      TMRVParam& p = q.Params()[i];
      // Names are compared with MRVSameParamName. The first -p with a matching name wins, and -p
      // values that the query does not use are ignored.
      const auto given = std::find_if(FOptions.Params.begin(), FOptions.Params.end(),
                                      [&](const TShellParam& s) { return MRVSameParamName(s.Name, p.Name()); });
      if (given == FOptions.Params.end()) MRVRaise(errors::LexParamValueNotFound, p.Name());
      const TMRVClientValue::Storage& v = given->Value.Get();
      // The setter follows the alternative that ParseParam stored for the declared type.
      if (const auto* s = std::get_if<std::string>(&v)) p.SetAsString(*s);
      else if (const auto* n = std::get_if<int64_t>(&v)) p.SetAsInteger(*n);
      else if (const auto* d = std::get_if<double>(&v)) p.SetAsFloat(*d);
      else if (const auto* c = std::get_if<TMRVCurrencyUnits>(&v)) p.SetAsCurrency(*c);
      else if (const auto* t = std::get_if<TMRVTimeStamp>(&v)) p.SetAsDateTime(*t);
    }
  }

  void RunStatement(const std::string& sql) {
    TMRVQuery q;
    q.SetDatabaseName(kDatabaseName);
    q.SQL().SetText(sql);
    BindParams(q);
    const std::string first = FirstWord(sql);
    // Only statements beginning with SELECT or '(' are opened for rows; every other statement goes
    // through ExecSQL.
    if (first == "SELECT" || first == "(") {
      q.Open();
      PrintResult(q);
      q.Close();
      return;
    }
    q.ExecSQL();
    // The count of affected rows is printed only at a terminal, in table mode, and only for
    // INSERT, UPDATE and DELETE.
    if (FInteractive && !FOptions.Tsv && (first == "INSERT" || first == "UPDATE" || first == "DELETE"))
      FIO.Out("Rows affected: " + std::to_string(q.RowsAffected()) + "\n");
  }

  void PrintResult(TMRVQuery& q) {
    const int n = q.FieldCount();
    std::vector<std::string> header;
    std::vector<bool> right;
    for (int i = 0; i < n; ++i) {
      header.push_back(q.Field(i).FieldName());
      // Columns of number kinds are right-aligned in the rows.
      right.push_back(IsNumberKind(q.Field(i).DataType()));
    }
    const auto cell = [&](int i) -> std::string {
      const TMRVField& f = q.Field(i);
      // In TSV a null is \N, which the backslash doubling in Escaped keeps apart from any text
      // value.
      if (f.IsNull()) return FOptions.Tsv ? "\\N" : "NULL";
      return Escaped(ValueText(f.Value(), f.DataType()), FOptions.Tsv);
    };
    if (FOptions.Tsv) {
      std::string line;
      for (int i = 0; i < n; ++i) line += (i ? "\t" : "") + Escaped(header[i], true);
      FIO.Out(line + "\n");
      // TSV rows are written as they are fetched, whereas the table below buffers all rows so that
      // it can measure the column widths first.
      for (; !q.Eof(); q.Next()) {
        line.clear();
        for (int i = 0; i < n; ++i) line += (i ? "\t" : "") + cell(i);
        FIO.Out(line + "\n");
      }
      return;
    }
    std::vector<std::vector<std::string>> rows;
    std::vector<size_t> width;
    // Headers are escaped before they are measured, so each width is the width of the text that is
    // printed.
    for (int i = 0; i < n; ++i) width.push_back(Width(header[i] = Escaped(header[i], false)));
    for (; !q.Eof(); q.Next()) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int i = 0; i < n; ++i) width[i] = std::max(width[i], Width(row.emplace_back(cell(i))));
    }
    const auto line = [&](const std::vector<std::string>& cells, bool alignNumbers) {
      std::string out;
      for (int i = 0; i < n; ++i) {
        const std::string pad(width[i] - Width(cells[i]), ' ');
        const bool last = i + 1 == n;
        out += i ? " | " : "";
        // Numbers are padded on the left and other cells on the right, except that the last column
        // gets no trailing blanks. Headers are never right-aligned.
        out += alignNumbers && right[i] ? pad + cells[i] : cells[i] + (last ? "" : pad);
      }
      return out + "\n";
    };
    std::string out = line(header, false);
    // For widths 2 and 3 this gives '---+----', matching the ' | ' between cells.
    for (int i = 0; i < n; ++i) out += (i ? "-+-" : "") + std::string(width[i], '-');
    out += "\n";
    FIO.Out(out);
    for (const auto& row : rows) FIO.Out(line(row, true));
    // Uses 'row' only for exactly one row.
    FIO.Out("(" + std::to_string(rows.size()) + (rows.size() == 1 ? " row)\n" : " rows)\n"));
  }

  // ---- dot commands ----

  bool DotCommand(const std::string& line) {
    // The command is the text up to the first blank or tab, and the argument is the trimmed rest.
    const size_t space = line.find_first_of(" \t");
    const std::string name = line.substr(0, space);
    std::string arg = space == std::string::npos ? std::string() : Trimmed(line.substr(space));
    if (name == ".quit" || name == ".exit") {
      // Sources stop reading after the current line once FQuit is set.
      FQuit = true;
      return true;
    }
    // .read runs outside the Guard below because Read reports its own errors and those of the
    // statements it runs.
    if (name == ".read") return Read(arg);
    const bool ok = Guard([&] {
      if (name == ".tables") {
        Tables();
      } else if (name == ".schema") {
        Schema(arg);
      } else if (name == ".indexes") {
        if (arg.empty()) throw TUsageError(".indexes: expected TABLE");
        Indexes(arg);
      } else if (name == ".plan") {
        while (!arg.empty() && arg.back() == ';') arg.pop_back();
        if (arg.empty()) throw TUsageError(".plan: expected QUERY");
        FIO.Out(MRVQueryPlan(Session(), arg, &PlanParams()));
      } else if (name == ".help") {
        FIO.Out(
            ".tables           the tables of the database\n"
            ".schema [TABLE]   CREATE TABLE statements that build the tables again\n"
            ".indexes TABLE    the indexes of a table\n"
            ".plan QUERY       the operators, indexes and rows of a query as it runs\n"
            ".read FILE        runs the statements of a file\n"
            ".quit             ends the shell\n");
      } else {
        throw TUsageError("unknown command '" + name + "' (.help lists them)");
      }
    });
    if (!ok) FFailed = true;
    return ok;
  }

  std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    // Names are converted from the engine's 8-bit text to UTF-8 and then sorted bytewise.
    for (const std::string& t : FDatabase.GetTablesList()) names.push_back(MRVAnsiToUtf8(t));
    std::sort(names.begin(), names.end());
    return names;
  }

  void Tables() {
    std::string out;
    for (const std::string& t : TableNames()) out += t + "\n";
    FIO.Out(out);
  }

  void Schema(const std::string& table) {
    // With no name, every table is exported; a given name is passed on as typed.
    const std::vector<std::string> names = table.empty() ? TableNames() : std::vector<std::string>{table};
    for (const std::string& name : names) {
      TMRVTable t;
      t.SetDatabaseName(kDatabaseName);
      t.SetTableName(name);
      t.ExportToSqlOptions.AddDropTable = false;
      t.ExportToSqlOptions.BlobSettings = true;
      t.ExportToSqlOptions.AutoincSettings = true;
      std::string text = t.ExportToSQL();
      // Carriage returns are removed so that the output has plain line feeds.
      text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
      FIO.Out(text);
    }
  }

  void Indexes(const std::string& table) {
    TMRVTable t;
    t.SetDatabaseName(kDatabaseName);
    t.SetTableName(table);
    t.Open();
    std::string out;
    for (int i = 0; i < t.RestructureIndexDefs.GetCount(); ++i) {
      const TMRVIndexDef& d = t.RestructureIndexDefs[i];
      // The kind is PRIMARY KEY, UNIQUE INDEX or INDEX, and each column is shown with its DESC and
      // NOCASE flags.
      out += MRVAnsiToUtf8(d.Name()) + ": " + (d.FPrimary ? "PRIMARY KEY" : d.FUnique ? "UNIQUE INDEX" : "INDEX") + " (";
      for (size_t k = 0; k < d.FIndexColumns.size(); ++k) {
        const TMRVIndexColumn& c = d.FIndexColumns[k];
        out += (k ? ", " : "") + MRVAnsiToUtf8(c.FFieldName) + (c.FDescending ? " DESC" : "") +
               (c.FCaseInsensitive ? " NOCASE" : "");
      }
      out += ")\n";
    }
    t.Close();
    FIO.Out(out);
  }

  TMRVLocalSession& Session() {
    // The plan needs the local session behind the connection, so a handle that is missing or of
    // another type is refused.
    auto* connection = dynamic_cast<TMRVLocalConnection*>(FDatabase.Handle());
    if (!connection) throw TUsageError(".plan: the database is not open");
    return connection->LocalSession();
  }

  const TMRVSQLParams& PlanParams() {
    // Rebuilt from the -p options on every call, so no entry from an earlier .plan remains.
    FPlanParams.Clear();
    for (const TShellParam& p : FOptions.Params) {
      TMRVSQLParam& sp = FPlanParams.AddCreated();
      static_cast<TMRVVariant&>(sp) = MRVFromClientValue(p.Kind, p.Value);
      sp.Name = MRVUtf8ToAnsi(p.Name);
    }
    return FPlanParams;
  }

  // Runs a file as a script of its own: its last statement ends with it.
  bool Read(const std::string& file) {
    std::string text;
    const bool loaded = Guard([&] {
      if (file.empty()) throw TUsageError(".read: expected FILE");
      if (FReadDepth >= kMaxReadDepth)
        throw TUsageError(".read: files read each other deeper than " + std::to_string(kMaxReadDepth) + " levels");
      std::error_code ec;
      // The size limit is the SQL text limit that Line enforces as well. A failed size query also
      // counts as too large.
      if (!std::filesystem::is_regular_file(file, ec)) throw TUsageError(".read: '" + file + "' is not a regular file");
      const uintmax_t size = std::filesystem::file_size(file, ec);
      if (ec || size > static_cast<uintmax_t>(MRVMaxSQLTextLength))
        throw TUsageError(".read: '" + file + "' is larger than " + std::to_string(MRVMaxSQLTextLength) + " bytes");
      std::ifstream in(file, std::ios::binary);
      // The file is read in binary with its exact size, so CR LF line ends reach the splitter
      // unchanged.
      text.resize(static_cast<size_t>(size));
      if (!in.read(text.data(), static_cast<std::streamsize>(text.size())))
        throw TUsageError(".read: cannot read '" + file + "'");
    });
    if (!loaded) {
      FFailed = true;
      return false;
    }
    // FReadDepth counts nested reads, so a file that reads itself stops with an error at
    // kMaxReadDepth.
    ++FReadDepth;
    // RunText gives the file a splitter of its own, so its statements never mix with the caller's
    // and its last statement ends with the file.
    const bool ok = RunText(text);
    --FReadDepth;
    return ok;
  }

  TShellOptions FOptions;
  TMRVToolIO& FIO;
  // False for -c even at a terminal; it decides whether failures stop a source and whether prompts
  // and counts are shown.
  const bool FInteractive;
  TMRVDatabase FDatabase;
  TMRVSQLParams FPlanParams;
  bool FQuit = false;
  // Set by any failed statement, command or .read, and kept for the rest of the session.
  bool FFailed = false;
  int FReadDepth = 0;
};

}  // namespace

// Option errors leave this function as TUsageError before any database is opened.
int MRVRunShell(std::span<const std::string> args, TMRVToolIO& io) {
  TShell shell(ParseOptions(args), io);
  return shell.Run();
}

}  // namespace veltrane::tool
