// The test-case generator: schemas, rows and queries in both dialects.
#include "SqlGenerator.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace veltrane::test {
namespace {

// Number of tables in every case; FRowCounts is sized by it and each Pick(kTables) chooses one of
// the tables named by Table(0) through Table(kTables - 1).
constexpr int kTables = 3;
// Upper bound of rows per table: NextCase fills a table with 1 to kMaxRows rows, or with none.
constexpr int kMaxRows = 8;
// Short texts of lower-case letters and digits, never empty (see the
// differential test's header).
const char* const kTexts[] = {"a", "b", "ab", "ba", "abc", "b1", "x", "xy", "z9", "10", "9", "aa"};
// LIKE patterns, put into both dialects as the same text; `%` and `_` are the only wildcards used.
const char* const kPatterns[] = {"a%", "%a", "%b%", "a_", "_", "%", "ab%", "a%c", "__%", "_b%", "x%", "%9"};
// Exactly six operators, matching every Pick(6) that indexes this array.
const char* const kCompare[] = {"=", "<>", "<", ">", "<=", ">="};

// Engine is built from a copy of `text` before Lite takes the moved value, because members of a
// braced initializer are initialized left to right. `kind` defaults to 0, a computed value.
TSqlPair Same(std::string text, int kind = 0) { return {text, std::move(text), kind}; }

// `pre` l `mid` r `post` in both dialects.
TSqlPair Join3(const std::string& pre, const TSqlPair& l, const std::string& mid, const TSqlPair& r,
               const std::string& post) {
  // The result always has Kind 0, even when both parts were columns or constants, since the joined
  // text is an expression. With an empty `pre`, it also serves to append `mid`, `r` and `post` to
  // `l`.
  return {pre + l.Engine + mid + r.Engine + post, pre + l.Lite + mid + r.Lite + post, 0};
}

// Like Join3 with one operand; the wrapped result is likewise Kind 0.
TSqlPair Wrap(const std::string& pre, const TSqlPair& x, const std::string& post) {
  return {pre + x.Engine + post, pre + x.Lite + post, 0};
}

}  // namespace

// FRowCounts starts with one zero per table. The whole sequence of cases comes from FRandom, so an
// equal seed and prefix give equal texts.
TSqlGenerator::TSqlGenerator(uint64_t seed, std::string tablePrefix)
    : FRandom(seed), FPrefix(std::move(tablePrefix)), FRowCounts(kTables, 0) {}

// Maps the next 64-bit draw into 0 .. n-1 by remainder; `n` must be positive.
int TSqlGenerator::Pick(int n) { return static_cast<int>(FRandom() % static_cast<uint64_t>(n)); }
// True for 30 of the 100 values of Pick(100) when `percent` is 30; 0 is never true and 100 is
// always true.
bool TSqlGenerator::Chance(int percent) { return Pick(100) < percent; }
// For example, prefix "t" and index 2 give "t2".
std::string TSqlGenerator::Table(int i) const { return FPrefix + std::to_string(i); }

// Picks one table of `scope` at random and qualifies the column with its alias, so a scope {{"t0",
// "x3"}} and "a" give "x3.a". `scope` must not be empty.
std::string TSqlGenerator::Column(const TScope& scope, const char* name) {
  return scope[Pick(static_cast<int>(scope.size()))].Alias + "." + name;
}

// Every table gets the same four columns, a DROP in Teardown, and rows with ids 1, 2, ... in
// order. The setup texts are plain SQL shared by both engines.
TDiffCase TSqlGenerator::NextCase() {
  TDiffCase c;
  for (int t = 0; t < kTables; ++t) {
    c.Setup.push_back("CREATE TABLE " + Table(t) + " (id INTEGER, a INTEGER, b INTEGER, s VARCHAR(8))");
    c.Teardown.push_back("DROP TABLE " + Table(t));
    // One time in ten the table stays empty; otherwise it gets 1 to kMaxRows rows.
    FRowCounts[t] = Chance(10) ? 0 : 1 + Pick(kMaxRows);
    for (int r = 1; r <= FRowCounts[t]; ++r) {
      // One value in five is NULL. Integers are Pick(11) - 5, from -5 to 5, and texts are quoted
      // entries of kTexts.
      auto value = [&](bool text) -> std::string {
        if (Chance(20)) return "NULL";
        return text ? "'" + std::string(kTexts[Pick(std::size(kTexts))]) + "'" : std::to_string(Pick(11) - 5);
      };
      const std::string a = value(false);
      const std::string b = value(false);
      const std::string s = value(true);
      c.Setup.push_back("INSERT INTO " + Table(t) + " (id, a, b, s) VALUES (" + std::to_string(r) + ", " + a + ", " +
                        b + ", " + s + ")");
    }
  }
  // NextQuery first clears Ordered and then lets OrderBy set it.
  c.Query = NextQuery(c.Ordered);
  return c;
}

// Weights of the query kinds out of ten: three single-table queries, two joins, two grouped
// queries, two set operations and one derived table.
TSqlPair TSqlGenerator::NextQuery(bool& ordered) {
  ordered = false;
  switch (Pick(10)) {
    case 0:
    case 1:
    case 2: return SingleTableQuery(ordered);
    case 3:
    case 4: return JoinQuery(ordered);
    case 5:
    case 6: return GroupQuery(ordered);
    case 7:
    case 8: return SetQuery(ordered);
    default: return DerivedQuery(ordered);
  }
}

// Only the engine's text is returned. Pick(8) yields an INSERT, UPDATE or DELETE for 0, 1 and 2,
// and a query for 3 to 7, five times in eight.
std::string TSqlGenerator::NextStatement() {
  const int t = Pick(kTables);
  // The table serves as its own alias, so columns read "t1.a", which an UPDATE or DELETE without
  // an alias can resolve.
  const TScope scope{{Table(t), Table(t)}};
  switch (Pick(8)) {
    case 0: {
      // Ids 100 to 199 stay apart from the ids 1 to kMaxRows written by NextCase. `b` comes from
      // an empty scope, so its leaves are all constants.
      const TSqlPair a = IntConst();
      return "INSERT INTO " + Table(t) + " (id, a, b, s) VALUES (" + std::to_string(100 + Pick(100)) + ", " +
             a.Engine + ", " + IntExpr({}, 1, false).Engine + ", " + TextConst().Engine + ")";
    }
    case 1:
      // Conditions here may hold EXISTS and IN subqueries, and they may be NULL.
      return "UPDATE " + Table(t) + " SET a = " + IntExpr(scope, 2, false).Engine + ", s = " +
             TextExpr(scope, 1).Engine + " WHERE " + Condition(scope, 2, false, true).Engine;
    case 2: return "DELETE FROM " + Table(t) + " WHERE " + Condition(scope, 2, false, true).Engine;
    default: {
      bool ordered = false;
      return NextQuery(ordered).Engine;
    }
  }
}

// Negative values are parenthesized so that the text stays one operand beside any operator: -3
// becomes "(-3)", while 4 stays "4". Kind 2 marks a constant for Comparison.
TSqlPair TSqlGenerator::IntConst() {
  const int v = Pick(11) - 5;
  return Same(v < 0 ? "(" + std::to_string(v) + ")" : std::to_string(v), 2);
}

// A quoted entry of kTexts with Kind 2, for example "'ab'".
TSqlPair TSqlGenerator::TextConst() { return Same("'" + std::string(kTexts[Pick(std::size(kTexts))]) + "'", 2); }

// Recursion ends at depth 0, and 30% of the time earlier, with a leaf. A leaf is a constant when
// the scope is empty or 30% of the time; otherwise it is one of id, a or b, with Kind 1. Each
// operator lowers the depth by one.
TSqlPair TSqlGenerator::IntExpr(const TScope& scope, int depth, bool allowSubquery) {
  if (depth <= 0 || Chance(30)) {
    if (scope.empty() || Chance(30)) return IntConst();
    static const char* const names[] = {"id", "a", "b"};
    return Same(Column(scope, names[Pick(3)]), 1);
  }
  const int d = depth - 1;
  // A scalar subquery stands alone: as a select item or an operand of a
  // comparison, never inside arithmetic (see the test's header).
  if (allowSubquery && Chance(10)) return Subquery(false);
  switch (Pick(10)) {
    case 0: return Join3("(", IntExpr(scope, d, allowSubquery), " + ", IntExpr(scope, d, allowSubquery), ")");
    case 1: return Join3("(", IntExpr(scope, d, allowSubquery), " - ", IntExpr(scope, d, allowSubquery), ")");
    // The right factor's depth is capped at 1, so it is a leaf or one operator over leaves.
    // Neither factor may hold a subquery.
    case 2: return Join3("(", IntExpr(scope, d, false), " * ", IntExpr(scope, std::min(d, 1), false), ")");
    case 3: {
      // Every divisor is a nonzero constant. -2 is parenthesized, as IntConst does for negatives.
      static const char* const divisors[] = {" / 2)", " / 3)", " / (-2))", " / 1)"};
      return Wrap("(", IntExpr(scope, d, allowSubquery), divisors[Pick(4)]);
    }
    // The parentheses keep the operand apart from the minus sign.
    case 4: return Wrap("(-(", IntExpr(scope, d, allowSubquery), "))");
    case 5: return Wrap("ABS(", IntExpr(scope, d, allowSubquery), ")");
    case 6: {
      // The condition is built null-free and without subqueries, so both dialects take the same
      // branch.
      const TSqlPair c = Condition(scope, d, true, false);
      const TSqlPair t = IntExpr(scope, d, allowSubquery);
      const TSqlPair e = IntExpr(scope, d, allowSubquery);
      return {"CASE WHEN " + c.Engine + " THEN " + t.Engine + " ELSE " + e.Engine + " END",
              "CASE WHEN " + c.Lite + " THEN " + t.Lite + " ELSE " + e.Lite + " END", 0};
    }
    case 7: return Join3("COALESCE(", IntExpr(scope, d, allowSubquery), ", ", IntExpr(scope, d, allowSubquery), ")");
    case 8: {
      // LENGTH of NULL is 0 in the engine.
      const TSqlPair t = TextExpr(scope, d);
      // For a NULL text, the engine gives 0, while SQLite's LENGTH gives NULL and COALESCE turns
      // that into 0.
      return {"LENGTH(" + t.Engine + ")", "COALESCE(LENGTH(" + t.Lite + "), 0)", 0};
    }
    // There is no ELSE, so an unmatched value gives NULL in both dialects.
    case 9: {
      // A simple CASE over an integer: its WHEN values are constants.
      const TSqlPair in = IntExpr(scope, d, allowSubquery);
      const TSqlPair w = IntConst();
      const TSqlPair t = IntExpr(scope, d, allowSubquery);
      return {"CASE " + in.Engine + " WHEN " + w.Engine + " THEN " + t.Engine + " END",
              "CASE " + in.Lite + " WHEN " + w.Lite + " THEN " + t.Lite + " END", 0};
    }
    default: return IntConst();
  }
}

// Leaves come at depth 0 or 40% of the time. A leaf is a text constant when the scope is empty or
// 30% of the time; otherwise it is the column s, with Kind 1.
TSqlPair TSqlGenerator::TextExpr(const TScope& scope, int depth) {
  if (depth <= 0 || Chance(40)) {
    if (scope.empty() || Chance(30)) return TextConst();
    return Same(Column(scope, "s"), 1);
  }
  const int d = depth - 1;
  switch (Pick(5)) {
    case 0: return Wrap("LOWER(", TextExpr(scope, d), ")");
    case 1: {
      // A NULL part of a concatenation counts as empty text in the engine;
      // all parts NULL give NULL.
      const TSqlPair l = TextExpr(scope, d);
      const TSqlPair r = TextExpr(scope, d);
      // For example, l NULL and r 'ab' give '' || 'ab' = 'ab' on the SQLite side, as in the
      // engine; when both are NULL, the CASE gives NULL.
      return {"(" + l.Engine + " || " + r.Engine + ")",
              "(CASE WHEN (" + l.Lite + ") IS NULL AND (" + r.Lite + ") IS NULL THEN NULL ELSE COALESCE(" + l.Lite +
                  ", '') || COALESCE(" + r.Lite + ", '') END)",
              0};
    }
    case 2: {
      // The prefix length is 1 to 3 characters, taken from position 1 in both dialects.
      const std::string n = std::to_string(1 + Pick(3));
      const TSqlPair t = TextExpr(scope, d);
      return {"SUBSTRING(" + t.Engine + " FROM 1 FOR " + n + ")", "SUBSTR(" + t.Lite + ", 1, " + n + ")", 0};
    }
    case 3: {
      const TSqlPair c = Condition(scope, d, true, false);
      const TSqlPair t = TextExpr(scope, d);
      const TSqlPair e = TextExpr(scope, d);
      return {"CASE WHEN " + c.Engine + " THEN " + t.Engine + " ELSE " + e.Engine + " END",
              "CASE WHEN " + c.Lite + " THEN " + t.Lite + " ELSE " + e.Lite + " END", 0};
    }
    default: return Join3("COALESCE(", TextExpr(scope, d), ", ", TextExpr(scope, d), ")");
  }
}

// Both sides use one operator drawn from kCompare. Sixty percent of comparisons are between
// integers and the rest between texts.
TSqlPair TSqlGenerator::Comparison(const TScope& scope, int depth) {
  const std::string op = kCompare[Pick(6)];
  if (Chance(60)) {
    // Integers: a comparison with a NULL operand is false, never NULL.
    const TSqlPair l = IntExpr(scope, depth, false);
    const TSqlPair r = IntExpr(scope, depth, false);
    // COALESCE turns SQLite's NULL into 0, so NULL = 3 gives 0 (false), matching the engine.
    return {"(" + l.Engine + " " + op + " " + r.Engine + ")",
            "COALESCE(" + l.Lite + " " + op + " " + r.Lite + ", 0)", 0};
  }
  const TSqlPair l = TextExpr(scope, depth);
  const TSqlPair r = TextExpr(scope, depth);
  const std::string engine = "(" + l.Engine + " " + op + " " + r.Engine + ")";
  // Only a bare column against a bare constant qualifies; any operator or function over them has
  // Kind 0 and takes the plain COALESCE path below.
  if ((l.Kind == 1 && r.Kind == 2) || (l.Kind == 2 && r.Kind == 1)) {
    // A column against a text constant: NULL sorts below every text.
    const bool columnLeft = l.Kind == 1;
    // With the column on the left and a NULL value, "<" is true (NULL sorts below 'ab'), ">" is
    // false, "<>" is true either way, and "=" is false.
    const bool nullLower = op == "<" || op == "<=" || op == "<>";
    const bool nullGreater = op == ">" || op == ">=" || op == "<>";
    const std::string column = columnLeft ? l.Lite : r.Lite;
    // With the column on the right the test is mirrored: 'ab' > NULL is true, so nullGreater
    // decides.
    const bool truth = columnLeft ? nullLower : nullGreater;
    return {engine,
            "(CASE WHEN " + column + " IS NULL THEN " + (truth ? "1" : "0") + " ELSE " + l.Lite + " " + op + " " +
                r.Lite + " END)",
            0};
  }
  // Any other text comparison with a NULL operand becomes 0 (false) on the SQLite side.
  return {engine, "COALESCE(" + l.Lite + " " + op + " " + r.Lite + ", 0)", 0};
}

// With depth above 0, Pick(12) adds AND (cases 8 and 9, twice as often), OR and NOT, whose
// operands get depth - 1. At depth 0, only the eight leaf kinds remain.
TSqlPair TSqlGenerator::Condition(const TScope& scope, int depth, bool nullFree, bool allowSubquery) {
  const int d = depth - 1;
  const int kinds = depth > 0 ? 12 : 8;
  switch (Pick(kinds)) {
    case 0:
    case 1:
    // Operands of a comparison nest at most two levels, however deep the condition is.
    case 2: return Comparison(scope, std::min(depth, 2));
    case 3: {
      const TSqlPair x = Chance(50) ? IntExpr(scope, 1, false) : TextExpr(scope, 1);
      return Wrap("(", x, Chance(50) ? " IS NULL)" : " IS NOT NULL)");
    }
    case 4: {
      // LIKE matches a NULL text as empty text in the engine.
      const TSqlPair t = TextExpr(scope, 1);
      // Thirty percent of the tests are negated. The pattern text is the same in both dialects.
      const std::string p = std::string(Chance(30) ? " NOT LIKE '" : " LIKE '") + kPatterns[Pick(std::size(kPatterns))] + "')";
      // The SQLite side matches a NULL text as '', so NULL LIKE '%' is true and NULL LIKE 'a%' is
      // false.
      return {"(" + t.Engine + p, "(COALESCE(" + t.Lite + ", '')" + p, 0};
    }
    case 5: {
      // A BETWEEN over a NULL operand can be NULL, so a null-free condition uses a comparison
      // instead.
      if (nullFree) return Comparison(scope, 1);
      const char* between = Chance(30) ? " NOT BETWEEN " : " BETWEEN ";
      if (Chance(50)) {
        // The bounds are put in order, so a draw of 3 and -2 gives "BETWEEN -2 AND 3".
        int lo = Pick(11) - 5, hi = Pick(11) - 5;
        if (lo > hi) std::swap(lo, hi);
        return Wrap("(", IntExpr(scope, 1, false),
                    (between + std::to_string(lo) + " AND " + std::to_string(hi) + ")").c_str());
      }
      std::string lo = kTexts[Pick(std::size(kTexts))], hi = kTexts[Pick(std::size(kTexts))];
      // Text bounds are ordered by std::string byte comparison, so "b" and "ab" give "'ab' AND
      // 'b'".
      if (lo > hi) std::swap(lo, hi);
      return Wrap("(", TextExpr(scope, 1), (std::string(between) + "'" + lo + "' AND '" + hi + "')").c_str());
    }
    case 6: {
      // IN over a NULL operand can be NULL too, so a null-free condition uses a comparison here as
      // well.
      if (nullFree) return Comparison(scope, 1);
      const bool text = Chance(40);
      std::string list;
      const int n = 1 + Pick(4);
      // The list holds 1 to 4 constants of one kind. Constants come from Same, so their Engine
      // text equals their Lite text.
      for (int i = 0; i < n; ++i) list += (i ? ", " : "") + (text ? TextConst().Engine : IntConst().Engine);
      const TSqlPair x = text ? TextExpr(scope, 1) : IntExpr(scope, 1, false);
      return Wrap("(", x, ((Chance(30) ? " NOT IN (" : " IN (") + list + "))").c_str());
    }
    case 7: {
      // Without subqueries allowed, case 7 falls back to a comparison.
      if (!allowSubquery) return Comparison(scope, 1);
      if (Chance(50)) return Wrap(Chance(30) ? "(NOT EXISTS " : "(EXISTS ", Subquery(true), ")");
      // The subquery answers ids, which are never NULL.
      const TSqlPair x = IntExpr(scope, 1, false);
      // This gives "((x IN (SELECT ...)))" or, 30% of the time, "(NOT (x IN (SELECT ...)))".
      return Join3(Chance(30) ? "(NOT (" : "((", x, " IN ", Subquery(true), "))");
    }
    case 8:
    case 9: return Join3("(", Condition(scope, d, nullFree, allowSubquery), " AND ",
                         Condition(scope, d, nullFree, allowSubquery), ")");
    case 10: return Join3("(", Condition(scope, d, nullFree, allowSubquery), " OR ",
                          Condition(scope, d, nullFree, allowSubquery), ")");
    default: return Wrap("(NOT ", Condition(scope, d, nullFree, allowSubquery), ")");
  }
}

// The subquery's scope holds only its own table under a new alias, so it never refers to the outer
// query. Its condition has depth 1 and no nested subquery. For IN it selects ids; otherwise it
// selects one aggregate of a, b or id.
TSqlPair TSqlGenerator::Subquery(bool forIn) {
  const int t = Pick(kTables);
  const std::string alias = "q" + std::to_string(FAliasNo++);
  const TScope scope{{Table(t), alias}};
  std::string where;
  TSqlPair cond;
  if (Chance(70)) cond = Condition(scope, 1, false, false);
  const std::string from = " FROM " + Table(t) + " " + alias;
  std::string head;
  if (forIn) {
    head = "(SELECT " + alias + ".id";
  } else {
    static const char* const aggs[] = {"MAX(", "MIN(", "COUNT(", "SUM("};
    static const char* const cols[] = {".a)", ".b)", ".id)"};
    head = std::string("(SELECT ") + aggs[Pick(4)] + alias + cols[Pick(3)];
  }
  // An empty Engine text means that no WHERE was drawn.
  if (cond.Engine.empty()) return Same(head + from + ")");
  return {head + from + " WHERE " + cond.Engine + ")", head + from + " WHERE " + cond.Lite + ")", 0};
}

// Pick(9) gives integer aggregates for 0 to 6, and MIN or MAX of s for 7 and 8, which sets
// `isText`. Their arguments have depth 1 and no subqueries.
TSqlPair TSqlGenerator::Aggregate(const TScope& scope, bool& isText) {
  isText = false;
  switch (Pick(9)) {
    case 0: return Same("COUNT(*)");
    case 1: return Wrap("COUNT(", IntExpr(scope, 1, false), ")");
    case 2: return Same("COUNT(DISTINCT " + Column(scope, "a") + ")");
    case 3: return Wrap("SUM(", IntExpr(scope, 1, false), ")");
    case 4: return Wrap("MIN(", IntExpr(scope, 1, false), ")");
    case 5: return Wrap("MAX(", IntExpr(scope, 1, false), ")");
    case 6: return Wrap("AVG(", IntExpr(scope, 1, false), ")");
    default: isText = true; return Same((Chance(50) ? "MIN(" : "MAX(") + Column(scope, "s") + ")");
  }
}

// Half of the queries get no ORDER BY. The other half are ordered by every output column, by
// position in shuffled order, so rows can tie only when they are equal, and `ordered` becomes
// true.
std::string TSqlGenerator::OrderBy(int columns, bool& ordered) {
  ordered = false;
  if (!Chance(50)) return "";
  std::vector<int> order(columns);
  std::iota(order.begin(), order.end(), 1);
  // The shuffle draws from FRandom, so the order also follows the seed.
  std::shuffle(order.begin(), order.end(), FRandom);
  std::string text = " ORDER BY ";
  // For example, 3 columns shuffled to {2, 3, 1} may give " ORDER BY 2, 3 DESC, 1".
  for (int i = 0; i < columns; ++i) text += (i ? ", " : "") + std::to_string(order[i]) + (Chance(30) ? " DESC" : "");
  ordered = true;
  return text;
}

// SELECT over one table with the given column kinds, named c0, c1, ...
TSqlPair TSqlGenerator::SimpleSelect(int table, int columns, const std::vector<bool>& textColumns, bool& distinct) {
  // FAliasNo only grows, so each alias is new within the generator.
  const std::string alias = "x" + std::to_string(FAliasNo++);
  const TScope scope{{Table(table), alias}};
  distinct = Chance(20);
  TSqlPair q = Same(distinct ? "SELECT DISTINCT " : "SELECT ");
  for (int i = 0; i < columns; ++i) {
    // Integer columns may be scalar subqueries; text columns never are.
    const TSqlPair e = textColumns[i] ? TextExpr(scope, 2) : IntExpr(scope, 2, true);
    // The call appends the separator, the expression and its name "c<i>" to the growing select
    // list.
    q = Join3("", q, i ? ", " : "", e, (" c" + std::to_string(i)).c_str());
  }
  // Same("") as the right operand lets Join3 append plain text.
  q = Join3("", q, (" FROM " + Table(table) + " " + alias).c_str(), Same(""), "");
  // A depth of 3 allows nested AND, OR and NOT, and EXISTS or IN subqueries.
  if (Chance(70)) q = Join3("", q, " WHERE ", Condition(scope, 3, false, true), "");
  return q;
}

TSqlPair TSqlGenerator::SingleTableQuery(bool& ordered) {
  // The query has 1 to 4 columns, each a text column 35% of the time.
  const int columns = 1 + Pick(4);
  std::vector<bool> text(columns);
  for (int i = 0; i < columns; ++i) text[i] = Chance(35);
  bool distinct = false;
  TSqlPair q = SimpleSelect(Pick(kTables), columns, text, distinct);
  const std::string order = OrderBy(columns, ordered);
  return Join3("", q, order.c_str(), Same(""), "");
}

TSqlPair TSqlGenerator::JoinQuery(bool& ordered) {
  // Two or three tables are joined. One table may appear more than once under different aliases.
  const int tables = 2 + Pick(2);
  TScope scope;
  TSqlPair from = Same(" FROM ");
  TSqlPair where;
  static const char* const joins[] = {" INNER JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN ",
                                      " LEFT OUTER JOIN ", " JOIN ", " CROSS JOIN ", ", "};
  static const char* const keys[] = {"a", "b", "id"};
  // The tables an ON condition may name: those joined since the last comma.
  TScope group;
  // This records whether NATURAL or USING was used, which rules out SELECT * below.
  bool namedJoin = false;
  for (int i = 0; i < tables; ++i) {
    const int t = Pick(kTables);
    const TTableRef ref{Table(t), "j" + std::to_string(FAliasNo++)};
    if (i == 0) {
      from = Join3("", from, (ref.Table + " " + ref.Alias).c_str(), Same(""), "");
      scope.push_back(ref);
      group.push_back(ref);
      continue;
    }
    const char* join = joins[Pick(std::size(joins))];
    // NATURAL JOIN and USING pair columns by name (two tables only: SQLite
    // and the engine resolve names differently over more).
    const bool byName = i == 1 && tables == 2 && Chance(15);
    namedJoin = namedJoin || byName;
    if (byName) {
      static const char* const named[] = {" NATURAL JOIN ", " NATURAL LEFT JOIN ", " INNER JOIN ", " LEFT JOIN "};
      join = named[Pick(4)];
    }
    // The right side of the equality is a column of the table being joined.
    const std::string key = std::string(" = ") + ref.Alias + "." + keys[Pick(3)];
    // The left column is drawn before `ref` joins the scope, so it never names the new table. A
    // comma join draws from every earlier table; an ON clause draws only from the current group.
    const std::string left = Column(std::string(join) == ", " ? scope : group, keys[Pick(3)]);
    // A comma starts a new group that holds only the table after it.
    if (std::string(join) == ", ") group.clear();
    scope.push_back(ref);
    group.push_back(ref);
    from = Join3("", from, join, Same(ref.Table + " " + ref.Alias), "");
    if (byName) {
      // NATURAL joins take no clause; the INNER and LEFT joins of `named` get a USING over one
      // key.
      if (std::string(join).find("NATURAL") == std::string::npos)
        from = Join3("", from, std::string(" USING (") + keys[Pick(3)] + ")", Same(""), "");
    } else if (std::string(join) == ", ") {
      // The equality of a comma join sits in WHERE.
      where = Same(left + key);
    } else if (std::string(join) != " CROSS JOIN ") {
      TSqlPair on = Same(" ON " + left + key);
      if (Chance(30)) {
        const TScope right{ref};
        // The extra ON term compares values of the joined table alone.
        TSqlPair term = Comparison(right, 1);
        // SQLite 3.40 takes a constant false ON term of an inner join as
        // false for the whole query, even when a RIGHT or FULL JOIN after it
        // must add rows: on its side the term names the joined table's key.
        term.Lite = "(COALESCE(" + ref.Alias + ".id, 0) * 0 + " + term.Lite + ")";
        on = Join3("", on, " AND ", term, "");
      }
      from = Join3("", from, "", on, "");
    }
  }
  TSqlPair q;
  int columns = 0;
  // SQLite's * shows a column paired by name once, the engine's twice.
  if (!namedJoin && Chance(15)) {
    q = Same("SELECT *");
    // Every table has four columns (id, a, b, s), so three tables give 12 columns, and OrderBy's
    // positions 1 to 12 are valid.
    columns = 4 * tables;
  } else {
    columns = 1 + Pick(4);
    q = Same(Chance(20) ? "SELECT DISTINCT " : "SELECT ");
    for (int i = 0; i < columns; ++i) {
      // Select items are text 35% of the time, and never hold subqueries.
      const TSqlPair e = Chance(35) ? TextExpr(scope, 1) : IntExpr(scope, 2, false);
      q = Join3("", q, i ? ", " : "", e, (" c" + std::to_string(i)).c_str());
    }
  }
  q = Join3("", q, "", from, "");
  TSqlPair cond;
  // This condition has no subqueries. It is combined by AND with a comma join's equality when both
  // exist.
  if (Chance(60)) cond = Condition(scope, 2, false, false);
  if (!where.Engine.empty() && !cond.Engine.empty()) where = Join3("", where, " AND ", cond, "");
  else if (!cond.Engine.empty()) where = cond;
  if (!where.Engine.empty()) q = Join3("", q, " WHERE ", where, "");
  return Join3("", q, OrderBy(columns, ordered).c_str(), Same(""), "");
}

// An optional second table is joined on a = b. Group columns come first as c0, c1, ..., then 1 to
// 3 aggregates. HAVING is added only when there is a GROUP BY.
TSqlPair TSqlGenerator::GroupQuery(bool& ordered) {
  const int t = Pick(kTables);
  const std::string alias = "g" + std::to_string(FAliasNo++);
  TScope scope{{Table(t), alias}};
  std::string from = " FROM " + Table(t) + " " + alias;
  if (Chance(30)) {
    const int t2 = Pick(kTables);
    const std::string alias2 = "g" + std::to_string(FAliasNo++);
    from += std::string(Chance(50) ? " INNER JOIN " : " LEFT JOIN ") + Table(t2) + " " + alias2 + " ON " + alias +
            ".a = " + alias2 + ".b";
    scope.push_back({Table(t2), alias2});
  }
  static const char* const groupable[] = {"a", "b", "s"};
  std::vector<std::string> groups;
  // One time in five there is no GROUP BY, so the aggregates cover all rows; otherwise 1 or 2
  // group columns are drawn.
  const int groupCount = Chance(20) ? 0 : 1 + Pick(2);
  for (int i = 0; i < groupCount; ++i) {
    const std::string g = Column(scope, groupable[Pick(3)]);
    // A repeated draw is dropped, so the GROUP BY may hold fewer columns than drawn but never one
    // column twice.
    if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
  }
  TSqlPair q = Same("SELECT ");
  int columns = 0;
  for (const std::string& g : groups) {
    q = Join3("", q, columns ? ", " : "", Same(g), (" c" + std::to_string(columns)).c_str());
    ++columns;
  }
  const int aggregates = 1 + Pick(3);
  for (int i = 0; i < aggregates; ++i) {
    bool isText = false;
    q = Join3("", q, columns ? ", " : "", Aggregate(scope, isText), (" c" + std::to_string(columns)).c_str());
    ++columns;
  }
  q = Join3("", q, from.c_str(), Same(""), "");
  // The WHERE condition has no subqueries.
  if (Chance(50)) q = Join3("", q, " WHERE ", Condition(scope, 2, false, false), "");
  if (!groups.empty()) {
    std::string by = " GROUP BY ";
    for (size_t i = 0; i < groups.size(); ++i) by += (i ? ", " : "") + groups[i];
    q = Join3("", q, by.c_str(), Same(""), "");
    if (Chance(40)) {
      bool isText = false;
      TSqlPair agg = Aggregate(scope, isText);
      while (isText) agg = Aggregate(scope, isText);
      const std::string op = kCompare[Pick(6)];
      // The constant ranges from -1 to 3.
      const std::string c = std::to_string(Pick(5) - 1);
      // SQLite's NULL result, for example a SUM over only NULLs, becomes 0, so the group is
      // dropped.
      q = {q.Engine + " HAVING (" + agg.Engine + " " + op + " " + c + ")",
           q.Lite + " HAVING COALESCE(" + agg.Lite + " " + op + " " + c + ", 0)", 0};
    }
  }
  return Join3("", q, OrderBy(columns, ordered).c_str(), Same(""), "");
}

// Every operand uses the same column count and the same text flags, so the columns of all operands
// line up by kind.
TSqlPair TSqlGenerator::SetQuery(bool& ordered) {
  const int columns = 1 + Pick(3);
  std::vector<bool> text(columns);
  for (int i = 0; i < columns; ++i) text[i] = Chance(35);
  bool distinct = false;
  TSqlPair q = SimpleSelect(Pick(kTables), columns, text, distinct);
  // A set query has two operands, or three 25% of the time.
  const int operands = 2 + (Chance(25) ? 1 : 0);
  for (int i = 1; i < operands; ++i) {
    // INTERSECT binds tighter than UNION and EXCEPT in the engine and as
    // tight in SQLite: it only comes first.
    static const char* const ops[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
    // Pick(4) can draw INTERSECT only for the first operator; later operators use Pick(3), which
    // leaves it out.
    const char* op = ops[Pick(i == 1 ? 4 : 3)];
    // Each operand reads its own table, drawn at random.
    q = Join3("", q, op, SimpleSelect(Pick(kTables), columns, text, distinct), "");
  }
  return Join3("", q, OrderBy(columns, ordered).c_str(), Same(""), "");
}

TSqlPair TSqlGenerator::DerivedQuery(bool& ordered) {
  // The inner query keeps the table's column names and kinds, so that the
  // outer query sees a table like the others.
  const int t = Pick(kTables);
  const std::string inner = "i" + std::to_string(FAliasNo++);
  const TScope innerScope{{Table(t), inner}};
  // Only `a` is computed, from an expression of depth 1. The id, b and s columns pass through
  // under their own names.
  TSqlPair sub = Join3("(SELECT " + inner + ".id id, ", IntExpr(innerScope, 1, false), " a, ",
                       Same(inner + ".b b, " + inner + ".s s FROM " + Table(t) + " " + inner), "");
  if (Chance(60)) sub = Join3("", sub, " WHERE ", Condition(innerScope, 2, false, false), "");
  sub = Join3("", sub, ")", Same(""), "");
  const std::string outer = "d" + std::to_string(FAliasNo++);
  // Column uses only the alias, so the empty table name is never read, and columns read "d5.a".
  const TScope scope{{"", outer}};
  const int columns = 1 + Pick(3);
  TSqlPair q = Same("SELECT ");
  for (int i = 0; i < columns; ++i) {
    const TSqlPair e = Chance(35) ? TextExpr(scope, 1) : IntExpr(scope, 2, false);
    q = Join3("", q, i ? ", " : "", e, (" c" + std::to_string(i)).c_str());
  }
  // The result reads "... FROM (SELECT ...) d5".
  q = Join3("", q, " FROM ", sub, (" " + outer).c_str());
  // The outer WHERE condition has no subqueries.
  if (Chance(60)) q = Join3("", q, " WHERE ", Condition(scope, 2, false, false), "");
  return Join3("", q, OrderBy(columns, ordered).c_str(), Same(""), "");
}

}  // namespace veltrane::test
