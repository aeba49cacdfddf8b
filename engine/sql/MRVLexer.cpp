/*
 * Tokenizes a whole SQL script in one pass when a TMRVLexer is built, then hands the resulting
 * commands and tokens to a parser through a cursor. The constructor copies the text and runs a
 * short-lived TTokenizer over that copy. The tokenizer opens a command at the first token after
 * each `;`, opens and closes tokens at delimiters, and on each token end classifies it as float,
 * parameter or reserved word before pushing it onto the last command. Parameter tokens take their
 * value at once and their places are recorded so Rebind can refill them. Afterwards the lexer
 * keeps a current command number and each command its own token position, which GetNextCommand,
 * GetNextToken, SetCurrentTokenNo and Rewind move, while AddToken and AddTokens append to the
 * current command.
 */
#include "sql/MRVLexer.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/MRVExcept.h"
#include "sql/MRVSQLConst.h"
#include "sql/MRVSQLParams.h"

namespace veltrane {

// Entries must stay in TReservedWord order: FindReservedWord returns an index into this table,
// EndToken casts that index straight to TReservedWord, and Test prints a word by indexing with its
// ordinal.
const std::string_view MRVReservedWords[MRVReservedWordCount] = {
    "ABSOLUTE", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "AS", "ASC", "ASSERTION",
    "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH", "BY", "CASCADE",
    "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH", "CHARACTER_LENGTH", "CHECK",
    "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONNECT", "CONNECTION", "CONSTRAINT",
    "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING", "COUNT", "CREATE", "CROSS", "CURRENT",
    "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATE", "DAY",
    "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE", "DESC",
    "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS", "DISCONNECT", "DISTINCT", "DOMAIN", "DOUBLE", "DROP", "ELSE",
    "END", "END-EXEC", "ESCAPE", "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT",
    "FALSE", "FETCH", "FIRST", "FLOAT", "FOR", "FOREIGN", "FOUND", "FROM", "FULL", "GET", "GLOBAL", "GO",
    "GOTO", "GRANT", "GROUP", "HAVING", "HOUR", "IDENTITY", "IMMEDIATE", "IN", "INDICATOR", "INITIALLY",
    "INNER", "INPUT", "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS",
    "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST", "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL", "LOWER",
    "MATCH", "MAX", "MEMORY", "MIN", "MINUS", "MINUTE", "MODULE", "MONTH", "NAMES", "NATIONAL", "NATURAL",
    "NCHAR", "NEXT", "NO", "NOT", "NULL", "NULLIF", "NUMERIC", "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN",
    "OPTION", "OR", "ORDER", "OUTER", "OUTPUT", "OVERLAPS", "PAD", "PARTIAL", "POSITION", "PRECISION",
    "PREPARE", "PRESERVE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ", "REAL",
    "REFERENCES", "RELATIVE", "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "SCHEMA", "SCROLL",
    "SECOND", "SECTION", "SELECT", "SESSION", "SESSION_USER", "SET", "SIZE", "SMALLINT", "SOME", "SPACE",
    "SQL", "SQLCODE", "SQLERROR", "SQLSTATE", "SUBSTRING", "SUM", "SYSTEM_USER", "TABLE", "TEMPORARY",
    "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING", "TRANSACTION",
    "TRANSLATE", "TRANSLATION", "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "UPPER", "USAGE",
    "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW", "WHEN", "WHENEVER", "WHERE", "WITH",
    "WORK", "WRITE", "YEAR", "ZONE", "PASSWORD", "BLOBBLOCKSIZE", "BLOBCOMPRESSIONMODE",
    "BLOBCOMPRESSIONALGORITHM", "LASTAUTOINC", "MODIFY", "NEW", "INDEX", "NOCASE", "LTRIM", "RTRIM", "POS",
    "LENGTH", "SYSDATE", "NOW", "TODATE", "TOSTRING", "AUTOINDEXES", "NOAUTOINDEXES", "INCREMENT",
    "LASTVALUE", "MAXVALUE", "MINVALUE", "CYCLED", "NOMAXVALUE", "NOMINVALUE", "NOCYCLED", "INITIALVALUE",
    "STARTVALUE", "RENAME", "START", "FLUSH", "AUTOINC", "MIMETOBIN", "ROWNUM", "IF", "TRUNCATE", "ABS",
    "ACOS", "ASIN", "ATAN", "CEIL", "COS", "EXP", "FLOOR", "LOG", "POWER", "RAND", "ROUND", "SIGN", "SIN",
    "SQR", "SQRT", "HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN", "HALFUP", "RNDNEG", "RNDPOS", "RNDDOWN",
    "RNDUP",
};

namespace {

// The table's indexes ordered by word, built once: a look-up is a binary
// search on the upper-cased text. The words are unique, so the index found
// is the one a search from the table's start would give.
const std::array<int16_t, MRVReservedWordCount>& ReservedWordOrder() {
  // Filled with 0..291 and sorted by word, so the table itself keeps enum order while searches run
  // on this copy; int16_t holds every index since the count is 292.
  static const std::array<int16_t, MRVReservedWordCount> order = [] {
    std::array<int16_t, MRVReservedWordCount> o{};
    for (int32_t i = 0; i < MRVReservedWordCount; ++i) o[i] = static_cast<int16_t>(i);
    std::sort(o.begin(), o.end(), [](int16_t a, int16_t b) { return MRVReservedWords[a] < MRVReservedWords[b]; });
    return o;
  }();
  return order;
}

}  // namespace

// Example: "select" is copied as "SELECT", found in the sorted order, and rwSELECT's ordinal
// returned; "sel" gives -1 because the word at the lower bound is not equal to it.
int32_t FindReservedWord(std::string_view text) {
  // No word of the table is longer than this; longer text is no word.
  constexpr size_t kLongestWord = 32;
  if (text.empty() || text.size() > kLongestWord) return -1;
  // A stack buffer sized by the check above; only ASCII a to z change, so digits, `_`, `-` and
  // non-ASCII bytes are compared as they are.
  char upper[kLongestWord];
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view key(upper, text.size());
  const auto& order = ReservedWordOrder();
  const auto it = std::lower_bound(order.begin(), order.end(), key,
                                   [](int16_t index, std::string_view k) { return MRVReservedWords[index] < k; });
  // lower_bound gives the first word not less than the key; only an exact match counts, and
  // running off the end also gives -1.
  return (it != order.end() && MRVReservedWords[*it] == key) ? *it : -1;
}

// With rwNone any reserved-word token matches, including backquoted ones, which EndToken stores
// with rwNone; a specific word never matches a backquoted token.
bool IsReservedWord(const TToken& token, TReservedWord word) {
  return token.TokenType == tktReservedWord && (word == rwNone || token.ReservedWord == word);
}

std::string_view MRVTokenTypeName(TTokenType type) {
  static constexpr std::string_view names[] = {
      "tktNone", "tktString",   "tktQuotedString", "tktBracketedString",  "tktInt",   "tktFloat",
      "tktReservedWord", "tktParameter", "tktLeftParenthesis", "tktRightParenthesis", "tktComma", "tktDot"};
  const auto i = static_cast<size_t>(type);
  // The names follow TTokenType ordinals; any value outside them yields "?".
  return i < std::size(names) ? names[i] : std::string_view("?");
}

namespace {

// Only these four characters separate tokens; any other byte, such as a form feed, joins the open
// token.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsExponent(char c) { return c == 'E' || c == 'e'; }
// Characters that end an open token and begin a new one.
bool IsOperatorDelimiter(char c) { return std::string_view("><=(),/*:?|").find(c) != std::string_view::npos; }

// The value a parameter token takes: `:name` by name (`position` -1), `?`
// by its place in the list; "Value for parameter '%s' not found" without one.
const TMRVVariant& FindParamValue(const TMRVSQLParams* params, const std::string& name, int32_t position) {
  const TMRVSQLParam* param = nullptr;
  if (params != nullptr) {
    // A negative position means a named lookup; a `?` position at or past Count(), a null list and
    // an unknown name all leave param null and raise with the name.
    if (position < 0) {
      param = params->GetParamByName(name);
    } else if (position < params->Count()) {
      param = &params->GetValue(position);
    }
  }
  if (param == nullptr) MRVRaise(errors::LexParamValueNotFound, name);
  return *param;
}

}  // namespace

// The single pass over the text. It keeps the reading position with its line
// and column, the open command and the open token, the parenthesis depth of
// the open command with the places of the last `(` and `)`, the place of an
// unfinished quoted token and the count of `?` parameters met so far.
class TMRVLexer::TTokenizer {
 public:
  // FText views the lexer's own FSQL, so the constructor must fill FSQL before building the
  // tokenizer; the tokenizer lives only for the Run call.
  TTokenizer(TMRVLexer& lexer, const TMRVSQLParams* params) : FLexer(lexer), FText(lexer.FSQL), FParams(params) {}

  // `;` and the two comment openers are tested before any token logic, so they end an open word as
  // well (`a--x` yields `a`); quoted text never reaches here, because ReadQuoted consumes it
  // whole.
  void Run() {
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (c == ';') {
        EndCommand();
        Consume();
        FPrev = ' ';
        continue;
      }
      if (c == '-' && Next() == '-') {
        SkipLineComment();
        continue;
      }
      if (c == '/' && Next() == '*') {
        SkipBlockComment();
        continue;
      }
      const bool white = IsWhite(c);
      const bool delimiter = IsDelimiter(c, white);
      // A delimiter both closes the open token and opens the next; StartToken consumes the
      // character itself, hence the continue without Consume.
      if (FTokenOpen && (white || delimiter)) EndToken();
      if (delimiter) {
        StartToken(c);
        continue;
      }
      // Whitespace with no token open is skipped; a non-white, non-delimiter character arrives
      // here only with a token open, since IsDelimiter makes every non-white character start a
      // token when none is open.
      if (!white && FTokenOpen) Append(c);
      Consume();
      FPrev = c;
    }
    EndCommand();
  }

 private:
  // Gives '\0' at the end of the text, so a lone `-` or `/` as the last character opens no
  // comment.
  char Next() const { return FPos + 1 < FText.size() ? FText[FPos + 1] : '\0'; }

  // Moves past the character at the position, keeping line and column.
  void Consume() {
    // `\r` moves neither line nor column, so CRLF and LF line ends give the same columns.
    const char c = FText[FPos++];
    if (c == '\n') {
      ++FLine;
      FColumn = 1;
    } else if (c != '\r') {
      ++FColumn;
    }
  }

  // Examples: "a.b" splits into a, ., b; "1.5" stays one token since a dot inside a number is
  // kept; "1-2" gives 1, -, 2 while "1e-5" stays whole because the sign follows an exponent
  // letter; in a word a sign splits ("a-b").
  bool IsDelimiter(char c, bool white) const {
    if (!FTokenOpen) return !white;
    const TTokenType kind = FToken.TokenType;
    if (IsOperatorDelimiter(c)) return true;
    if (c == '.' && kind != tktInt) return true;
    if (kind == tktDot && !IsDigit(c) && !white) return true;
    if (c == '+' || c == '-') return kind == tktString || (kind == tktInt && !IsExponent(FPrev));
    return false;
  }

  // Ends only the open token, not the command; the newline is stepped over by hand with the line
  // counted, and a comment with no newline runs to the end of the text.
  void SkipLineComment() {
    EndToken();
    const size_t lf = FText.find('\n', FPos);
    if (lf == std::string_view::npos) {
      FPos = FText.size();
    } else {
      FPos = lf + 1;
      ++FLine;
      FColumn = 1;
    }
    FPrev = ' ';
  }

  void SkipBlockComment() {
    EndToken();
    Consume();
    Consume();
    while (FPos < FText.size()) {
      if (FText[FPos] == '*' && Next() == '/') {
        Consume();
        Consume();
        break;
      }
      Consume();
    }
    FPrev = ' ';
  }

  // The first token after the start or a `;` opens the command, which is why whitespace and
  // comments alone between two `;` give no command; the parenthesis depth starts again with each
  // command.
  void StartToken(char c) {
    if (!FCommandOpen) {
      FLexer.Commands.emplace_back();
      FCommandOpen = true;
      FDepth = 0;
    }
    // FTokenCount counts every token of the script, not of one command; the error names the place
    // of the token that would pass the limit.
    if (FTokenCount >= MRVMaxSQLTokens) MRVRaise(errors::LexTooManyTokens, MRVMaxSQLTokens, FLine, FColumn);
    ++FTokenCount;
    FToken = TToken{};
    FToken.Text.assign(1, c);
    FToken.LineNum = FLine;
    FToken.ColumnNum = FColumn;
    FBackquoted = false;
    const char next = Next();
    switch (c) {
      case '\'':
      case '"':
        FToken.TokenType = tktQuotedString;
        ReadQuoted(1, c);
        return;
      case '`':
        FToken.TokenType = tktString;
        FBackquoted = true;
        ReadQuoted(1, c);
        return;
      case '[':
        FToken.TokenType = tktBracketedString;
        ReadQuoted(1, ']');
        return;
      case '(':
        ++FDepth;
        FOpenLine = FLine;
        FOpenColumn = FColumn;
        CompleteToken(tktLeftParenthesis, 1);
        return;
      case ')':
        --FDepth;
        FCloseLine = FLine;
        FCloseColumn = FColumn;
        CompleteToken(tktRightParenthesis, 1);
        return;
      case ',':
        CompleteToken(tktComma, 1);
        return;
      case '+':
      case '-':
      case '*':
      case '/':
      case '=':
        CompleteToken(tktString, 1);
        return;
      case '|':
        // Next was read before any Consume, so it is the character after c; `||`, `<=`, `<>` and
        // `>=` become single tokens.
        CompleteToken(tktString, next == '|' ? 2 : 1);
        return;
      case '<':
        CompleteToken(tktString, next == '=' || next == '>' ? 2 : 1);
        return;
      case '>':
        CompleteToken(tktString, next == '=' ? 2 : 1);
        return;
      case ':':
        // `:` before a quote or `[` reads the quoted name with `:` kept as prefix, so EndToken
        // binds a named parameter; `:"my col"` gives the name `my col`. A plain `:` falls through
        // and opens a word that gathers the name.
        if (next == '\'' || next == '"' || next == '[') {
          FToken.TokenType = tktString;
          ReadQuoted(2, next == '[' ? ']' : next, ":");
          return;
        }
        break;
      default:
        break;
    }
    // Any other character opens a token left open for Append: `.` a dot, a digit a number,
    // anything else (including `?` and a plain `:`) a word.
    FToken.TokenType = c == '.' ? tktDot : IsDigit(c) ? tktInt : tktString;
    FTokenOpen = true;
    Consume();
    FPrev = c;
  }

  // A token of `length` characters from the position, ended at once.
  void CompleteToken(TTokenType kind, size_t length) {
    FToken.TokenType = kind;
    // The text is taken from the source because a two-character operator is not c alone;
    // FTokenOpen is set only so that EndToken pushes the token.
    FToken.Text.assign(FText.substr(FPos, length));
    for (size_t i = 0; i < length; ++i) Consume();
    FPrev = FToken.Text.back();
    FTokenOpen = true;
    EndToken();
  }

  // Reads a quoted token whose opening takes `openLength` characters up to
  // its closing character into `prefix` and the text between; a doubled
  // closing character stands for itself.
  // In a backquoted name a backslash is dropped and the next character taken
  // as it is (it still closes the name when it is the closing character).
  void ReadQuoted(size_t openLength, char closing, std::string_view prefix = {}) {
    // The opening's place is kept for the unterminated-string error that EndCommand raises.
    FQuoteLine = FLine;
    FQuoteColumn = FColumn;
    FQuoteUnfinished = true;
    for (size_t i = 0; i < openLength; ++i) Consume();
    FToken.Text.assign(prefix);
    while (FPos < FText.size()) {
      if (FBackquoted && FText[FPos] == '\\') {
        Consume();
        if (FPos >= FText.size()) break;
      }
      const char c = FText[FPos];
      // Example: in 'it''s' the `'` after "it" is followed by another, so one `'` is kept and
      // reading goes on, giving Text `it's`.
      if (c == closing) {
        Consume();
        if (FPos < FText.size() && FText[FPos] == closing) {
          FToken.Text.push_back(closing);
          Consume();
          continue;
        }
        FQuoteUnfinished = false;
        break;
      }
      FToken.Text.push_back(c);
      Consume();
    }
    FPrev = closing;
    // An unfinished quote means the text ran out; no token is pushed, and EndCommand raises
    // because the command is still open.
    if (FQuoteUnfinished) return;  // the end of the command reports it
    FTokenOpen = true;
    EndToken();
  }

  void Append(char c) {
    if (FToken.TokenType == tktInt) {
      // Only digits, `.`, `e`/`E` and a sign right after an exponent letter may follow in a
      // number; `12x` raises at `x`.
      const bool ok = IsDigit(c) || c == '.' || IsExponent(c) || ((c == '+' || c == '-') && IsExponent(FPrev));
      if (!ok) MRVRaise(errors::LexInvalidNumericSymbol, std::string(1, c), FLine, FColumn);
    } else if (FToken.TokenType == tktDot && IsDigit(c)) {
      // A dot followed by a digit becomes a number: ".5" turns tktInt here and tktFloat in
      // EndToken.
      FToken.TokenType = tktInt;
    }
    FToken.Text.push_back(c);
  }

  void EndToken() {
    if (!FTokenOpen) return;
    FTokenOpen = false;
    // A number holding `.`, `e` or `E` becomes a float, so "2." and "1e5" are tktFloat; only plain
    // words go on to parameter and reserved-word checks, never quoted or bracketed tokens.
    if (FToken.TokenType == tktInt) {
      if (FToken.Text.find_first_of(".eE") != std::string::npos) FToken.TokenType = tktFloat;
    } else if (FToken.TokenType == tktString && !FToken.Text.empty()) {
      const char first = FToken.Text.front();
      // With FNoParams, `:x` and `?` stay word tokens with their text unchanged.
      if (!FLexer.FNoParams && (first == ':' || first == '?')) {
        BindParameter();
      } else if (const int32_t word = FindReservedWord(FToken.Text); word >= 0) {
        // A backquoted reserved word matches no particular keyword.
        FToken.TokenType = tktReservedWord;
        FToken.ReservedWord = FBackquoted ? rwNone : static_cast<TReservedWord>(word);
      }
    }
    // Moved into the last command, which StartToken opened, then reset for the next token.
    FLexer.Commands.back().Tokens.push_back(std::move(FToken));
    FToken = TToken{};
  }

  // Example: the second `?` gets position 1 and the name "Param2"; FQuestionMarks is never reset
  // between commands, so positions run over the whole script.
  void BindParameter() {
    int32_t position = -1;
    if (FToken.Text.front() == ':') {
      FToken.Text.erase(0, 1);
    } else {
      position = FQuestionMarks++;
      FToken.Text = "Param" + std::to_string(FQuestionMarks);
    }
    FToken.TokenType = tktParameter;
    FToken.ParamValue.emplace(FindParamValue(FParams, FToken.Text, position));
    const TSQLCommand& command = FLexer.Commands.back();
    // NumTokens() is taken before EndToken pushes this token, so it is the index the token will
    // have.
    FLexer.FParamPlaces.push_back({FLexer.NumCommands() - 1, command.NumTokens(), position});
  }

  // Checks the net parenthesis count at the command's end and names the last `(` or `)` seen;
  // `f((x)` ends at depth 1 and names the second `(`.
  void EndCommand() {
    EndToken();
    // A `;` with no open command (such as `;;`) runs no checks.
    if (FCommandOpen) {
      FCommandOpen = false;
      if (FDepth > 0) MRVRaise(errors::LexMissingRightParenthesis, FOpenLine, FOpenColumn);
      if (FDepth < 0) MRVRaise(errors::LexUnexpectedRightParenthesis, FCloseLine, FCloseColumn);
      if (FQuoteUnfinished) MRVRaise(errors::LexUnterminatedString, FQuoteLine, FQuoteColumn);
    }
    FPrev = ' ';
  }

  TMRVLexer& FLexer;
  std::string_view FText;
  const TMRVSQLParams* FParams;
  size_t FPos = 0;
  int32_t FLine = 1;
  int32_t FColumn = 1;
  bool FCommandOpen = false;
  bool FTokenOpen = false;
  bool FBackquoted = false;
  TToken FToken;
  // The last character taken; IsDelimiter and Append read it so a sign may follow an exponent
  // letter inside a number.
  char FPrev = ' ';
  // May go below zero and back within a command; only its value at EndCommand is checked.
  int32_t FDepth = 0;
  int32_t FOpenLine = 0, FOpenColumn = 0;
  int32_t FCloseLine = 0, FCloseColumn = 0;
  int32_t FQuoteLine = 0, FQuoteColumn = 0;
  bool FQuoteUnfinished = false;
  // Counts `?` over the whole script and gives each its position.
  int32_t FQuestionMarks = 0;
  int32_t FTokenCount = 0;
};

TMRVLexer::TMRVLexer(std::string_view sqlScript, const TMRVSQLParams* sqlParams, bool noParams) : FNoParams(noParams) {
  // The length is checked before anything is copied or tokenized.
  if (static_cast<int64_t>(sqlScript.size()) > MRVMaxSQLTextLength) {
    MRVRaise(errors::LexTextTooLong, static_cast<int64_t>(sqlScript.size()), MRVMaxSQLTextLength);
  }
  FSQL.assign(sqlScript);
  TTokenizer(*this, sqlParams).Run();
}

// Null before the first GetNextCommand and after it has returned false.
TSQLCommand* TMRVLexer::Current() {
  return FCurrentCommandNo >= 0 && FCurrentCommandNo < NumCommands() ? &Commands[static_cast<size_t>(FCurrentCommandNo)]
                                                                      : nullptr;
}

const TSQLCommand* TMRVLexer::Current() const { return const_cast<TMRVLexer*>(this)->Current(); }

bool TMRVLexer::GetNextCommand() {
  // Stops at NumCommands, so calls past the end keep returning false; the new command's token
  // position is whatever it was left at.
  if (FCurrentCommandNo < NumCommands()) ++FCurrentCommandNo;
  return FCurrentCommandNo < NumCommands();
}

namespace {

// The answer past the end of a command: no token, no text, no value; the
// line and column stay those of the token last read, so that an error about
// a missing token can name where the command ended.
bool NoToken(TToken& token) {
  token.TokenType = tktNone;
  token.ReservedWord = rwNone;
  token.Text.clear();
  token.ParamValue.reset();
  return false;
}

bool TokenAt(const TSQLCommand* command, int32_t tokenNo, TToken& token) {
  if (command == nullptr || tokenNo < 0 || tokenNo >= command->NumTokens()) return NoToken(token);
  // The copy includes the bound parameter value.
  token = command->Tokens[static_cast<size_t>(tokenNo)];
  return true;
}

}  // namespace

// Positions start at 0, so a command's first token is read with GetCurrentToken, and GetNextToken
// then reads from CurrentTokenNo + 1.
bool TMRVLexer::GetCurrentToken(TToken& token) const {
  const TSQLCommand* command = Current();
  return TokenAt(command, command ? command->CurrentTokenNo : 0, token);
}

bool TMRVLexer::LookNextToken(TToken& token) const {
  const TSQLCommand* command = Current();
  return TokenAt(command, command ? command->CurrentTokenNo + 1 : 0, token);
}

bool TMRVLexer::GetNextToken(TToken& token) {
  const bool found = LookNextToken(token);
  if (TSQLCommand* command = Current()) {
    // Example: with 3 tokens at position 2, index 3 is read (none, false) and the position becomes
    // 3, where it stays.
    command->CurrentTokenNo = std::min(command->CurrentTokenNo + 1, command->NumTokens());
  }
  return found;
}

int32_t TMRVLexer::GetCurrentTokenNo() const {
  const TSQLCommand* command = Current();
  return command ? command->CurrentTokenNo : 0;
}

bool TMRVLexer::SetCurrentTokenNo(int32_t tokenNo) {
  TSQLCommand* command = Current();
  if (command == nullptr) return false;
  // A position just before the first token or just past the last one is kept
  // as it is; anything further out stands at those ends.
  command->CurrentTokenNo = std::clamp(tokenNo, -1, command->NumTokens());
  return tokenNo >= 0 && tokenNo < command->NumTokens();
}

bool TMRVLexer::SetCurrentTokenNo(int32_t tokenNo, TToken& token) {
  SetCurrentTokenNo(tokenNo);
  return GetCurrentToken(token);
}

bool TMRVLexer::GetNextSpecifiedToken(TToken& token, TTokenTypes tokenTypes) {
  // The search begins after the current token; on failure the position stands at NumTokens and the
  // token is tktNone.
  while (GetNextToken(token)) {
    if (tokenTypes.Contains(token.TokenType)) return true;
  }
  return false;
}

void TMRVLexer::AddCommand() {
  Commands.emplace_back();
  FCurrentCommandNo = NumCommands() - 1;
}

void TMRVLexer::AddToken(const TToken& token) {
  // With no current command, before the first GetNextCommand or after the last, a new command is
  // appended at the end and made current.
  if (Current() == nullptr) AddCommand();
  TSQLCommand& command = *Current();
  command.Tokens.push_back(token);
  command.CurrentTokenNo = command.NumTokens() - 1;
}

void TMRVLexer::AddTokens(std::span<const TToken> tokens) {
  // An empty span adds nothing, not even a command.
  if (tokens.empty()) return;
  if (Current() == nullptr) AddCommand();
  TSQLCommand& command = *Current();
  command.Tokens.insert(command.Tokens.end(), tokens.begin(), tokens.end());
  command.CurrentTokenNo = command.NumTokens() - 1;
}

void TMRVLexer::Rebind(const TMRVSQLParams* sqlParams) {
  // Places are visited in script order, each looked up with the token's stored name and position;
  // if one raises, the tokens before it already hold their new values.
  for (const TParamPlace& place : FParamPlaces) {
    TToken& token = Commands.at(static_cast<size_t>(place.CommandNo)).Tokens.at(static_cast<size_t>(place.TokenNo));
    token.ParamValue.emplace(FindParamValue(sqlParams, token.Text, place.Position));
  }
}

void TMRVLexer::Rewind() {
  FCurrentCommandNo = -1;
  // Only positions change; bound parameter values stay as they are.
  for (TSQLCommand& command : Commands) command.CurrentTokenNo = 0;
}

std::string TMRVLexer::Test(bool bGenerate, bool bShowDetails) const {
  (void)bGenerate;
  // Commands are numbered from 1; with details each token also lists its kind, its reserved word
  // ("None" for rwNone), line and column.
  std::string out = "Number of commands: " + std::to_string(NumCommands());
  for (int32_t i = 0; i < NumCommands(); ++i) {
    out += "\nCommand #" + std::to_string(i + 1) + ":\n";
    for (const TToken& t : Commands[static_cast<size_t>(i)].Tokens) {
      out += t.Text;
      out += '\n';
      if (!bShowDetails) continue;
      out += "Type = ";
      out += MRVTokenTypeName(t.TokenType);
      out += "\nReservedWord = ";
      out += t.ReservedWord == rwNone ? std::string_view("None") : MRVReservedWords[t.ReservedWord];
      out += "\nLine = " + std::to_string(t.LineNum) + "\nColumn = " + std::to_string(t.ColumnNum) + "\n\n";
    }
  }
  return out;
}

}  // namespace veltrane
