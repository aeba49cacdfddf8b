// Token- and byte-level mutations of SQL texts.
#include "SqlMutator.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace veltrane::test {
namespace {

// A token counts as a number when it starts with a digit or '.', so "1e", "." and ".5" all do. It
// counts as a text when it starts with a single or double quote.
bool IsNumber(const std::string& t) { return !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.'); }
bool IsText(const std::string& t) { return !t.empty() && (t[0] == '\'' || t[0] == '"'); }

// These are the tokens that cases 3 and 4 of MutateTokens put in place of a token or before it:
// keywords, functions, operators, parameters, quoted names and table and column names.
const char* const kWords[] = {
    "SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "NULL", "IS", "IN", "BETWEEN", "LIKE", "ESCAPE", "EXISTS",
    "CASE", "WHEN", "THEN", "ELSE", "END", "GROUP", "BY", "HAVING", "ORDER", "DESC", "ASC", "DISTINCT", "ALL",
    "UNION", "EXCEPT", "INTERSECT", "MINUS", "CORRESPONDING", "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "OUTER",
    "CROSS", "NATURAL", "ON", "USING", "AS", "TOP", "INTO", "MEMORY", "IMMEDIATE", "INSERT", "VALUES", "UPDATE",
    "SET", "DELETE", "CREATE", "TABLE", "INDEX", "DROP", "ALTER", "RENAME", "TRUNCATE", "COUNT", "SUM", "AVG",
    "MIN", "MAX", "COALESCE", "CAST", "UPPER", "LOWER", "TRIM", "SUBSTRING", "FOR", "POS", "LENGTH", "EXTRACT",
    "YEAR", "TODATE", "TOSTRING", "ROUND", "HALFUP", "POWER", "RAND", "SQRT", "LOG", "ROWNUM", "LASTAUTOINC",
    "MIMETOBIN", "SYSDATE", "DATE", "TIME", "TIMESTAMP", "ANY", "SOME", "TRUE", "FALSE", "UNKNOWN", "INTEGER",
    "VARCHAR", "BLOB", "PASSWORD", "(", ")", ",", ".", "*", "+", "-", "/", "=", "<>", "<", ">", "<=", ">=", "||",
    ";", ":p1", ":p2", "?", "[x]", "`y`", "t0", "a", "id", "dt1", "artikli", "zaloga"};

}  // namespace

std::vector<std::string> TSqlMutator::Tokenize(const std::string& sql) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '\'' || c == '"' || c == '[' || c == '`') {
      // A quoted or bracketed token runs to the first closing mark with no escape handling, so
      // "'it''s'" gives "'it'" and "'s'". An unclosed one runs to the end, and min keeps j within
      // the text.
      const char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      while (j < n && sql[j] != close) ++j;
      j = std::min(n, j + 1);
      out.push_back(sql.substr(i, j - i));
      i = j;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' ||
               static_cast<unsigned char>(c) >= 0x80) {
      // A word goes on with the same characters it may start with, except ':', so ":p1", "t.a" and
      // "1.5" stay whole while "1e+5" splits into "1e", "+" and "5".
      size_t j = i + 1;
      while (j < n && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || sql[j] == '.' ||
                       static_cast<unsigned char>(sql[j]) >= 0x80)) {
        ++j;
      }
      out.push_back(sql.substr(i, j - i));
      i = j;
    } else if ((c == '<' || c == '>') && i + 1 < n && (sql[i + 1] == '=' || sql[i + 1] == '>')) {
      // A '<' or '>' followed by '=' or '>' makes one two-character token, which keeps "<=", ">="
      // and "<>" whole.
      out.push_back(sql.substr(i, 2));
      i += 2;
    } else if (c == '|' && i + 1 < n && sql[i + 1] == '|') {
      out.push_back("||");
      i += 2;
    } else {
      out.emplace_back(1, c);
      ++i;
    }
  }
  return out;
}

// Answers the index just past the subtree at i: one token unless it is "(", otherwise up to its
// matching ")". For ( a ( b ) ) c with i = 0, the depth runs 1, 1, 2, 2, 1, 0 and the answer is 6.
// An unclosed "(" reaches the end.
size_t TSqlMutator::SubtreeEnd(const std::vector<std::string>& t, size_t i) {
  if (t[i] != "(") return i + 1;
  int depth = 0;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j] == "(") ++depth;
    if (t[j] == ")" && --depth == 0) return j + 1;
  }
  return t.size();
}

// A random subtree: preferably a parenthesised one.
size_t TSqlMutator::RandomSubtree(const std::vector<std::string>& t, size_t& end) {
  std::vector<size_t> opens;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == "(") opens.push_back(i);
  }
  // When parentheses exist and Chance(70) holds, the start is an opening one. Otherwise it is any
  // token, which SubtreeEnd treats as a one-token subtree unless it is "(".
  const size_t start = !opens.empty() && Chance(70) ? opens[Pick(static_cast<int>(opens.size()))]
                                                    : static_cast<size_t>(Pick(static_cast<int>(t.size())));
  end = SubtreeEnd(t, start);
  return start;
}

// With text false, answers a number at or past integer and floating-point limits, or a malformed
// one such as "1e". With text true, answers a quoted text: empty, very long, with high bytes, a
// doubled quote, wildcards, a bad date-time or control characters.
std::string TSqlMutator::ExtremeLiteral(bool text) {
  static const char* const numbers[] = {
      "0", "-0", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "99999999999999999999999999999",
      "1e308", "1e309", "-1e308", "4.9e-324", "1e-400", "0.0000000001", "1.7976931348623157e308", "1e", "1e+",
      "1.", ".", "00000000000000000000001", "3.4e38", "1.18e-38", "922337203685477.5807"};
  if (!text) return numbers[Pick(std::size(numbers))];
  switch (Pick(8)) {
    case 0: return "''";
    case 1: return "'" + std::string(4000 + Pick(70000), 'x') + "'";
    case 2: return "'\xE8\x9A\x9E\xFF\x80'";
    case 3: return "'it''s'";
    case 4: return "'%_%_%\\'";
    case 5: return "'2024-02-30 25:61:61'";
    case 6: return "'" + std::string(300, '%') + "a'";
    default: return "'\t\r\n'";
  }
}

// Applies 1 + Pick(maxSteps) edits to the tokens of sql, taking lent material from other, then
// joins the tokens with single spaces, so the input's spacing and comments are lost.
std::string TSqlMutator::MutateTokens(const std::string& sql, const std::string& other, int maxSteps) {
  std::vector<std::string> t = Tokenize(sql);
  const std::vector<std::string> lend = Tokenize(other);
  const int steps = 1 + Pick(maxSteps);
  for (int step = 0; step < steps; ++step) {
    // An emptied list gets "SELECT" so that i always names a token.
    if (t.empty()) t.push_back("SELECT");
    const size_t i = static_cast<size_t>(Pick(static_cast<int>(t.size())));
    switch (Pick(14)) {
      case 0: t.erase(t.begin() + static_cast<std::ptrdiff_t>(i)); break;
      case 1: t.insert(t.begin() + static_cast<std::ptrdiff_t>(i), t[i]); break;
      case 2: std::swap(t[i], t[static_cast<size_t>(Pick(static_cast<int>(t.size())))]); break;
      case 3: t[i] = kWords[Pick(std::size(kWords))]; break;
      case 4: t.insert(t.begin() + static_cast<std::ptrdiff_t>(i), kWords[Pick(std::size(kWords))]); break;
      case 5: {
        // Extreme or wrongly typed literal in place of a literal.
        std::vector<size_t> literals;
        for (size_t k = 0; k < t.size(); ++k) {
          if (IsNumber(t[k]) || IsText(t[k])) literals.push_back(k);
        }
        // With no literal present, token i is replaced instead. Chance(50) either keeps the
        // literal's kind or takes the opposite one, which puts a number where a text stood or the
        // reverse.
        const size_t k = literals.empty() ? i : literals[Pick(static_cast<int>(literals.size()))];
        t[k] = ExtremeLiteral(Chance(50) ? IsText(t[k]) : !IsText(t[k]));
        break;
      }
      case 6: {
        // A parameter in place of a literal or a name.
        static const char* const params[] = {":p1", ":p2", ":p3", "?", ":missing", ":"};
        t[i] = params[Pick(std::size(params))];
        break;
      }
      case 7: {
        size_t end = 0;
        const size_t start = RandomSubtree(t, end);
        t.erase(t.begin() + static_cast<std::ptrdiff_t>(start), t.begin() + static_cast<std::ptrdiff_t>(end));
        break;
      }
      case 8: {
        size_t end = 0;
        const size_t start = RandomSubtree(t, end);
        const std::vector<std::string> sub(t.begin() + static_cast<std::ptrdiff_t>(start),
                                           t.begin() + static_cast<std::ptrdiff_t>(end));
        // The place is chosen over the size plus one, so the copy may also go after the last
        // token.
        const size_t at = static_cast<size_t>(Pick(static_cast<int>(t.size()) + 1));
        t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), sub.begin(), sub.end());
        break;
      }
      case 9: {
        // Swap two subtrees that do not overlap.
        size_t e1 = 0, e2 = 0;
        size_t s1 = RandomSubtree(t, e1), s2 = RandomSubtree(t, e2);
        if (s2 < s1) {
          std::swap(s1, s2);
          std::swap(e1, e2);
        }
        // Overlapping subtrees leave this step without effect. Otherwise the list becomes prefix,
        // second, middle, first, rest: A ( B ) C with s1 = 1, e1 = 4, s2 = 4, e2 = 5 becomes A C (
        // B ).
        if (e1 > s2) break;
        std::vector<std::string> out(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(s1));
        out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(s2), t.begin() + static_cast<std::ptrdiff_t>(e2));
        out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(e1), t.begin() + static_cast<std::ptrdiff_t>(s2));
        out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(s1), t.begin() + static_cast<std::ptrdiff_t>(e1));
        out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(e2), t.end());
        t = std::move(out);
        break;
      }
      case 10: {
        // Deep nesting around a subtree: parentheses, NOT, signs or CASE,
        // below and beyond the engine's limits.
        size_t end = 0;
        const size_t start = RandomSubtree(t, end);
        static const int depths[] = {5, 50, 199, 200, 201, 400, 1000, 5000, 30000};
        const int depth = depths[Pick(std::size(depths))];
        std::vector<std::string> pre, post;
        // NOT and sign chains only go before the subtree, while the other forms wrap it. The CASE
        // form at depth 200 puts 1200 tokens before and 200 END after.
        switch (Pick(5)) {
          case 0: pre.assign(static_cast<size_t>(depth), "("); post.assign(static_cast<size_t>(depth), ")"); break;
          case 1: pre.assign(static_cast<size_t>(depth), "NOT"); break;
          case 2: pre.assign(static_cast<size_t>(depth), Chance(50) ? "-" : "+"); break;
          case 3:
            for (int k = 0; k < depth; ++k) {
              pre.insert(pre.end(), {"CASE", "WHEN", "1", "=", "1", "THEN"});
              post.insert(post.end(), {"END"});
            }
            break;
          default:
            for (int k = 0; k < depth; ++k) {
              pre.insert(pre.end(), {"(", "SELECT"});
              post.insert(post.end(), {"FROM", "razno", ")"});
            }
        }
        // The closing part goes in first, at end, so start stays valid. Inserting the opening part
        // first would shift end by its length.
        t.insert(t.begin() + static_cast<std::ptrdiff_t>(end), post.begin(), post.end());
        t.insert(t.begin() + static_cast<std::ptrdiff_t>(start), pre.begin(), pre.end());
        break;
      }
      case 11: {
        // Long chains: many operands, items or joined tables.
        static const char* const chains[][2] = {{"+", "1"}, {"AND", "1=1"}, {"OR", "id>0"}, {",", "a"},
                                                 {"||", "'x'"}, {"UNION SELECT", "1 FROM razno"}};
        const auto& c = chains[Pick(std::size(chains))];
        // The chain goes before token i as n repeats of the pair, so AND with 1=1 and n = 2 reads
        // AND 1=1 AND 1=1.
        const int n = 1 + Pick(3000);
        std::vector<std::string> chain;
        for (int k = 0; k < n; ++k) chain.insert(chain.end(), {c[0], c[1]});
        t.insert(t.begin() + static_cast<std::ptrdiff_t>(i), chain.begin(), chain.end());
        break;
      }
      case 12: {
        if (lend.empty()) break;
        const size_t from = static_cast<size_t>(Pick(static_cast<int>(lend.size())));
        // The lent slice runs from a random token of other through its subtree plus Pick(4)
        // tokens, clamped to other's end. For SELECT ( x ) y with from = 1 and one extra token,
        // the slice is ( x ) y.
        const size_t end = std::min(lend.size(), SubtreeEnd(lend, from) + static_cast<size_t>(Pick(4)));
        t.insert(t.begin() + static_cast<std::ptrdiff_t>(i), lend.begin() + static_cast<std::ptrdiff_t>(from),
                 lend.begin() + static_cast<std::ptrdiff_t>(end));
        break;
      }
      default: t.resize(i); break;  // cut the statement short
    }
  }
  std::string out;
  for (const std::string& tok : t) out += (out.empty() ? "" : " ") + tok;
  return out;
}

// Edits bytes with no regard for tokens, so the result may hold NUL, broken quotes or invalid byte
// sequences.
std::string TSqlMutator::MutateBytes(const std::string& sql, int maxSteps) {
  std::string s = sql;
  const int steps = 1 + Pick(maxSteps);
  static const char interesting[] = {'\0', '\'', '"', '(', ')', '[', ']', '`', ':', '?', ';', '-', '/', '*', '.',
                                     '%', '_', '\\', '\n', '\xFF', '\x80', '|', 'e', 'E', '0', '9'};
  for (int step = 0; step < steps; ++step) {
    // The position is chosen over the size plus one so that inserts can append. Edits that need an
    // existing byte skip the step at the end.
    const size_t i = static_cast<size_t>(Pick(static_cast<int>(s.size()) + 1));
    switch (Pick(6)) {
      case 0:
        if (i < s.size()) s[i] = static_cast<char>(s[i] ^ (1 << Pick(8)));
        break;
      case 1: s.insert(i, 1, interesting[Pick(sizeof interesting)]); break;
      case 2: s.insert(i, 1, static_cast<char>(Pick(256))); break;
      case 3:
        // erase stops at the end of the text, so a count past it removes only what is there.
        if (i < s.size()) s.erase(i, static_cast<size_t>(1 + Pick(8)));
        break;
      case 4:
        // substr copies the run first and clamps it at the end, and the copy then goes in right
        // before the original.
        if (i < s.size()) s.insert(i, s.substr(i, static_cast<size_t>(1 + Pick(16))));
        break;
      default:
        if (i < s.size()) s[i] = interesting[Pick(sizeof interesting)];
    }
  }
  return s;
}

}  // namespace veltrane::test
