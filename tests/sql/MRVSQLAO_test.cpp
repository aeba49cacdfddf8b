// Relational operators built into trees by hand over a small fixture of
// memory tables (articles and lots with NULLs, duplicate keys, case
// variants, č š ž and dates): conditions pushed to the leaves and served by
// indexes (records read counted), joins of every type, grouping with
// aggregates, set operations, DISTINCT, TOP with a sort, the faults the
// operators mend, and a seeded comparison with a nested-loop model.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/MRVExcept.h"
#include "base/MRVSystem.h"
#include "core/LocalTableTestUtil.h"
#include "core/MRVConverts.h"
#include "core/MRVTempEngine.h"
#include "core/MetadataTestUtil.h"
#include "VariantTestUtil.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVLexer.h"
#include "sql/MRVSQLAO.h"
#include "storage/DiskSessionTestUtil.h"

namespace veltrane::test {
namespace {

using Rows = std::vector<std::string>;
using AOPtr = std::unique_ptr<TMRVAO>;

// noParams true keeps ':' and '?' from being parameters. GetNextCommand must come first, so the
// parser starts on the first token of the first command.
std::unique_ptr<TMRVExpression> Cond(const std::string& text) {
  TMRVLexer lexer(text, nullptr, true);
  lexer.GetNextCommand();
  auto e = std::make_unique<TMRVExpression>();
  e->ParseForBooleanExpression(lexer);
  return e;
}

// As in Cond, but the text is parsed as a value rather than a condition.
std::unique_ptr<TMRVExpression> Value(const std::string& text) {
  TMRVLexer lexer(text, nullptr, true);
  lexer.GetNextCommand();
  auto e = std::make_unique<TMRVExpression>();
  e->ParseForValueExpression(lexer);
  return e;
}

// A select list: "t.x", "x", "x AS y" for columns, "=expr AS y" for values.
std::vector<TMRVSelectItem> Items(std::initializer_list<std::string> list) {
  std::vector<TMRVSelectItem> out;
  // s is taken by value so it can be cut down. The alias after " AS " is removed first; then '='
  // marks an expression, otherwise a dot splits table from field. So "=z.kol * 2 AS dvakrat"
  // becomes an expression aliased dvakrat, and "a.id" becomes table a, field id.
  for (std::string s : list) {
    TMRVSelectItem item;
    const size_t as = s.find(" AS ");
    if (as != std::string::npos) {
      item.Alias = s.substr(as + 4);
      s = s.substr(0, as);
    }
    if (!s.empty() && s[0] == '=') {
      item.Expr = Value(s.substr(1));
    } else {
      // Dots are looked for only in column items, so an expression such as "z.kol + 1" is parsed
      // whole.
      const size_t dot = s.find('.');
      if (dot != std::string::npos) {
        item.TableName = s.substr(0, dot);
        s = s.substr(dot + 1);
      }
      item.FieldName = s;
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::string Show(const TMRVVariant& v) {
  if (v.IsNull()) return "NULL";
  // Dates print as YYYY-MM-DD, the form the expected rows use.
  if (v.DataType() == bftDate) {
    int y = 0, m = 0, d = 0;
    MRVTryDecodeDate(v.AsMRVDate(), y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
  }
  // %g drops trailing zeros, so 10.0 prints as "10" and 1.5 as "1.5".
  if (v.DataType() == bftDouble) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v.AsDouble());
    return buf;
  }
  return v.AsAnsiString();
}

// Executes the tree as the root and answers its visible rows, "a|b|c".
Rows RunTree(TMRVAO& root) {
  root.Execute(true);
  Rows out;
  std::vector<int32_t> cols = root.FResultFieldsOrder;
  // Columns are read in FResultFieldsOrder, the node's order of its visible fields, and joined by
  // '|' with NULL written out.
  for (bool ok = root.First(); ok; ok = root.Next()) {
    std::string row;
    TMRVVariant v;
    for (size_t k = 0; k < cols.size(); ++k) {
      root.GetFieldValue(v, cols[k]);
      row += (k ? "|" : "") + Show(v);
    }
    out.push_back(row);
  }
  return out;
}

Rows Sorted(Rows r) {
  // Sorting lets tests compare row sets whose order the operator does not fix.
  std::sort(r.begin(), r.end());
  return r;
}

// A default variant; Insert tests it with IsNull and leaves that field unset.
const TMRVVariant kNull;

void Insert(TMRVCursor& c, const std::vector<TMRVVariant>& values) {
  // The record is started, initialised, filled and posted in turn; null values are skipped, so
  // their fields keep their initial state.
  c.InternalInsert();
  c.InternalInitRecord(nullptr, true);
  for (size_t i = 0; i < values.size(); ++i)
    if (!values[i].IsNull()) c.SetFieldValue(values[i], static_cast<int32_t>(i), true);
  c.InternalPost(true);
  // ASSERT inside a void helper ends only the helper, so the calling test goes on after a failed
  // post.
  ASSERT_EQ(c.FErrorCode, cecOK);
}

// č š ž in the tables' single-byte code page.
const std::string kCep = "\xE8" "ep";
const std::string kSilo = "\x9A" "ilo";
const std::string kZebelj = "\x9E" "ebelj";

struct RelationalOperators : ::testing::Test {
  LocalTable A, Z, Empty;
  void SetUp() override {
    // The articles carry the index iId on id. Rows 1 and 2 differ only in the case of "vijak",
    // article 4 has a NULL unit and article 6 a NULL name.
    TMRVCursor& a = A.Create({Col("id", aftInteger), Col("sifra", aftString, 10), Col("naziv", aftString, 30),
                              Col("em", aftString, 5)},
                             [](TMRVIndexDefs& d) { AddIndex(d, "iId", {"id"}, true, true); });
    Insert(a, {Int(1), Str("A1"), Str("vijak"), Str("kos")});
    Insert(a, {Int(2), Str("A2"), Str("Vijak"), Str("kos")});
    Insert(a, {Int(3), Str("A3"), Str(kCep), Str("m")});
    Insert(a, {Int(4), Str("A4"), Str(kSilo), kNull});
    Insert(a, {Int(5), Str("A5"), Str(kZebelj), Str("kos")});
    Insert(a, {Int(6), Str("A6"), kNull, Str("kos")});
    // Lots link to articles through artikli_id, indexed by iAId. Article 1 has lots 1, 2 and 6,
    // article 2 has lot 3 and article 3 has lot 4. Lot 5 (NULL) and lot 7 (9) match no article,
    // and articles 4 to 6 have no lots.
    TMRVCursor& z = Z.Create({Col("id", aftInteger), Col("artikli_id", aftInteger), Col("kol", aftDouble),
                              Col("datum", aftDate)},
                             [](TMRVIndexDefs& d) { AddIndex(d, "iAId", {"artikli_id"}); });
    Insert(z, {Int(1), Int(1), Dbl(10), Date(2024, 1, 5)});
    Insert(z, {Int(2), Int(1), Dbl(5), Date(2024, 2, 1)});
    Insert(z, {Int(3), Int(2), Dbl(7), Date(2024, 1, 10)});
    Insert(z, {Int(4), Int(3), Dbl(1.5), kNull});
    Insert(z, {Int(5), kNull, Dbl(3), Date(2024, 3, 1)});
    Insert(z, {Int(6), Int(1), Dbl(2), Date(2024, 1, 1)});
    Insert(z, {Int(7), Int(9), Dbl(4), Date(2024, 1, 1)});
    // Empty has no rows and no index; it serves the aggregate edge cases.
    Empty.Create({Col("x", aftInteger), Col("y", aftInteger)});
  }
  AOPtr Artikli(const char* alias = "a") { return std::make_unique<TMRVAOTable>(A.Name, alias, A.Session); }
  AOPtr Zaloga(const char* alias = "z") { return std::make_unique<TMRVAOTable>(Z.Name, alias, A.Session); }
  // a JOIN z ON a.id = z.artikli_id, the pair taken out of the condition.
  AOPtr StockJoin(TMRVJoinType type) {
    AOPtr a = Artikli(), z = Zaloga();
    auto on = Cond("a.id = z.artikli_id");
    std::vector<std::string> l1, l2;
    auto inA = [&](std::string_view t, std::string_view f) { return a->FindUniqueField(t, f) >= 0; };
    auto inZ = [&](std::string_view t, std::string_view f) { return z->FindUniqueField(t, f) >= 0; };
    // ExtractJoinConditions moves the one equality into the column lists l1 (from a) and l2 (from
    // z) using the two resolvers, then empties the condition. The join is therefore built with no
    // remaining condition.
    EXPECT_EQ(on->ExtractJoinConditions(inA, inZ, l1, l2), 1);
    EXPECT_TRUE(on->IsEmpty());
    return std::make_unique<TMRVAOJoin>(std::move(a), std::move(z), type, l1, l2, nullptr);
  }
  AOPtr Select(AOPtr child, std::initializer_list<std::string> items, bool distinct = false) {
    // The table expression takes ownership of the child and carries the select list and the
    // DISTINCT choice.
    auto root = std::make_unique<TMRVAOTableExpr>(std::move(child));
    auto list = Items(items);
    root->SetResultFields(list, distinct);
    return root;
  }
};

TEST_F(RelationalOperators, ConditionOnIndexedColumnReadsOnlyMatchingRows) {
  struct Case {
    const char* Where;
    Rows Expected;  // ordered by z.id
    int64_t Read;
  };
  // Read counts what the leaf fetched. The index on artikli_id serves "= 1" with its three rows,
  // even when "kol > 4" then drops one, and the range ">= 2 AND < 4" touches only lots 3 and 4.
  // Conditions on kol or datum read all seven rows.
  const Case cases[] = {
      {"z.artikli_id = 1", {"1|10", "2|5", "6|2"}, 3},
      {"artikli_id = 1 AND kol > 4", {"1|10", "2|5"}, 3},
      {"z.artikli_id >= 2 AND z.artikli_id < 4", {"3|7", "4|1.5"}, 2},
      {"kol > 4", {"1|10", "2|5", "3|7"}, 7},  // no index on kol: every row
      {"z.datum IS NULL", {"4|1.5"}, 7},
  };
  for (const Case& c : cases) {
    AOPtr root = Select(Zaloga(), {"z.id", "kol"});
    // Ordering by id makes the rows comparable in the listed order.
    root->SetIndex("id");
    auto where = Cond(c.Where);
    root->ApplyFilterParts(*where);
    // The whole condition was taken into the tree, so nothing is left for the caller to apply.
    EXPECT_TRUE(where->IsEmpty()) << c.Where;
    EXPECT_EQ(RunTree(*root), c.Expected) << c.Where;
    EXPECT_EQ(root->RecordsRead(), c.Read) << c.Where;
  }
}

TEST_F(RelationalOperators, JoinsOfEveryType) {
  struct Case {
    TMRVJoinType Type;
    Rows Expected;
  };
  // Inner pairs the five lots that have a known article. Left outer adds articles 4 to 6 with NULL
  // lots, right outer adds lots 5 and 7 with NULL articles, and full outer adds both.
  const Case cases[] = {
      {jtInner, {"1|vijak|1", "1|vijak|2", "1|vijak|6", "2|Vijak|3", "3|" + kCep + "|4"}},
      {jtLeftOuter,
       {"1|vijak|1", "1|vijak|2", "1|vijak|6", "2|Vijak|3", "3|" + kCep + "|4", "4|" + kSilo + "|NULL",
        "5|" + kZebelj + "|NULL", "6|NULL|NULL"}},
      {jtRightOuter,
       {"1|vijak|1", "1|vijak|2", "1|vijak|6", "2|Vijak|3", "3|" + kCep + "|4", "NULL|NULL|5", "NULL|NULL|7"}},
      {jtFullOuter,
       {"1|vijak|1", "1|vijak|2", "1|vijak|6", "2|Vijak|3", "3|" + kCep + "|4", "4|" + kSilo + "|NULL",
        "5|" + kZebelj + "|NULL", "6|NULL|NULL", "NULL|NULL|5", "NULL|NULL|7"}},
  };
  for (const Case& c : cases) {
    AOPtr root = Select(StockJoin(c.Type), {"a.id", "a.naziv", "z.id"});
    EXPECT_EQ(Sorted(RunTree(*root)), Sorted(c.Expected)) << c.Type;
  }
  // The join reads both tables through their own indexes.
  AOPtr root = Select(StockJoin(jtInner), {"a.id"});
  RunTree(*root);
  // Plan lines indent by two spaces per level and show each node's row count; the inner join keeps
  // 5 of the 7 lots.
  const std::string smaller = "table " + A.Name + " a: index iId, rows 6";
  const std::string larger = "table " + Z.Name + " z: index iAId, rows 7";
  // The smaller input (articles) drives the merge: it comes first.
  EXPECT_EQ(root->PlanNotes(), (std::vector<std::string>{"table expression, rows 5", "  inner join, rows 5",
                                                         "    " + smaller, "    " + larger}));
}

TEST_F(RelationalOperators, ResultTablesAreTemporaryAndGoWithTheTree) {
  TMRVTemporaryDatabaseData& temp = MRVTemporaryDatabase();
  const int32_t before = temp.TableDataCount();
  {
    // The third item has no alias, so its generated field name begins with "Expr{".
    AOPtr root = Select(StockJoin(jtInner), {"a.id", "=z.kol * 2 AS dvakrat", "=z.kol + 1"});
    RunTree(*root);
    EXPECT_EQ(root->ResultCursor().FTableName.rfind("TEMPORARY_TABLE_{", 0), 0u);
    EXPECT_FALSE(root->ResultCursor().FInMemory);
    EXPECT_EQ(root->Link(root->FResultFieldsOrder[2]).FieldName.rfind("Expr{", 0), 0u);
    // Only the root's result table remains after the run; leaving the block destroys the tree and
    // with it that table.
    EXPECT_EQ(temp.TableDataCount(), before + 1);  // the inputs' tables are gone already
  }
  EXPECT_EQ(temp.TableDataCount(), before);
  // A failure after materialising leaves no table behind either.
  {
    AOPtr root = Select(StockJoin(jtInner), {"a.id"});
    // SetIndex accepts the unknown name; the error, 10305, comes only when the tree runs.
    root->SetIndex("nothing");
    EXPECT_EQ(Raised([&] { RunTree(*root); }).first, 10305);
  }
  EXPECT_EQ(temp.TableDataCount(), before);
}

TEST_F(RelationalOperators, LocksAreTakenOnEveryLeafAndReleased) {
  AOPtr root = Select(StockJoin(jtLeftOuter), {"a.id"});
  // A repeated call answers true while the locks are held, and a second tree over the same tables
  // can lock them too.
  EXPECT_TRUE(root->LockTables());
  EXPECT_TRUE(root->LockTables());  // held already
  EXPECT_EQ(RunTree(*root).size(), 8u);
  AOPtr other = Select(StockJoin(jtInner), {"a.id"});
  EXPECT_TRUE(other->LockTables());
  other->UnlockTables();
}

TEST_F(RelationalOperators, JoinNamesAndConditions) {
  // Both tables have `id`: the second is named id_1.
  AOPtr join = StockJoin(jtInner);
  std::vector<int32_t> n;
  // FieldExists answers the number of matches and fills n with their field numbers.
  EXPECT_EQ(join->FieldExists("id_1", "", false, n), 1);
  EXPECT_EQ(join->Link(n[0]).TableAlias, "z");
  // A cross join with a condition placed on it and one pushed to a leaf.
  AOPtr cross = std::make_unique<TMRVAOJoin>(Artikli(), Zaloga(), jtInner, std::vector<std::string>{},
                                             std::vector<std::string>{}, nullptr);
  AOPtr root = Select(std::move(cross), {"a.id", "z.id"});
  // The part naming both tables stays on the join, while "z.kol > 6" goes to the lot leaf. Lots 1
  // (article 1, kol 10) and 3 (article 2, kol 7) pass, so a.id 2 and 3 pair with z.id 1 and 3.
  auto where = Cond("a.id = z.artikli_id + 1 AND z.kol > 6");
  root->ApplyFilterParts(*where);
  EXPECT_TRUE(where->IsEmpty());
  EXPECT_EQ(Sorted(RunTree(*root)), Sorted({"2|1", "3|3"}));
  // Key columns both taken from the left table are refused with 10334, an unknown key column with
  // 10331, both at construction.
  EXPECT_EQ(Raised([&] {
              TMRVAOJoin bad(Artikli(), Zaloga(), jtInner, {"a.id"}, {"a.sifra"}, nullptr);
            }).first,
            10334);
  EXPECT_EQ(Raised([&] {
              TMRVAOJoin bad(Artikli(), Zaloga(), jtInner, {"a.nothing"}, {"z.id"}, nullptr);
            }).first,
            10331);
}

TEST_F(RelationalOperators, StockListGroupsPerArticleInKeyOrder) {
  // Grouping the join per article: article 1 has lots of 10, 5 and 2, giving sum 17, earliest date
  // 2024-01-01 and count 3. Article 3's single lot has no date, so its MIN is NULL.
  auto group = std::make_unique<TMRVAOGroupBy>(StockJoin(jtInner), std::vector<std::string>{"a.id", "a.naziv"});
  auto list = Items({"a.id", "a.naziv", "=sum(z.kol) AS kol", "=min(z.datum) AS datum", "=count(*) AS n"});
  group->SetResultFields(list, false);
  EXPECT_EQ(RunTree(*group), (Rows{"1|vijak|17|2024-01-01|3", "2|Vijak|7|2024-01-10|1", "3|" + kCep + "|1.5|NULL|1"}));
  // The result shows the select list under its names.
  const TMRVFieldDefs& shown = group->ResultCursor().VisibleFieldDefs();
  std::vector<std::string> names;
  // Visible names are the aliases where given, otherwise the field names, without table prefixes.
  for (int i = 0; i < shown.GetCount(); ++i) names.push_back(shown[i].Name());
  EXPECT_EQ(names, (std::vector<std::string>{"id", "naziv", "kol", "datum", "n"}));
}

TEST_F(RelationalOperators, GroupingEdgeCases) {
  // NULL keys make one group; COUNT(*) alone reads no row.
  {
    auto g = std::make_unique<TMRVAOGroupBy>(Artikli(), std::vector<std::string>{"em"});
    auto list = Items({"em", "=count(*) AS n"});
    g->SetResultFields(list, false);
    // Rows come in key order with the NULL group first: article 4 has a NULL em, and articles 1,
    // 2, 5 and 6 share "kos".
    EXPECT_EQ(RunTree(*g), (Rows{"NULL|1", "kos|4", "m|1"}));
  }
  {
    auto g = std::make_unique<TMRVAOGroupBy>(Zaloga(), std::vector<std::string>{});
    auto list = Items({"=count(*) AS n"});
    g->SetResultFields(list, false);
    EXPECT_EQ(RunTree(*g), Rows{"7"});
    // COUNT(*) over a whole table is answered without reading any record.
    EXPECT_EQ(g->RecordsRead(), 0);
  }
  // Empty table: one row without GROUP BY, none with it.
  {
    auto g = std::make_unique<TMRVAOGroupBy>(std::make_unique<TMRVAOTable>(Empty.Name, "", A.Session),
                                             std::vector<std::string>{});
    auto list = Items({"=count(*) AS n", "=sum(x) AS s", "=max(y) AS m"});
    g->SetResultFields(list, false);
    // Without grouping, an empty input still yields one row: COUNT 0, and NULL for SUM and MAX.
    EXPECT_EQ(RunTree(*g), Rows{"0|NULL|NULL"});
  }
  {
    auto g = std::make_unique<TMRVAOGroupBy>(std::make_unique<TMRVAOTable>(Empty.Name, "", A.Session),
                                             std::vector<std::string>{"x"});
    auto list = Items({"x", "=count(*) AS n"});
    g->SetResultFields(list, false);
    // With a grouping column there is no group, so there is no row.
    EXPECT_EQ(RunTree(*g), Rows{});
  }
  // A condition on the groups (HAVING) with an aggregate of its own.
  {
    auto g = std::make_unique<TMRVAOGroupBy>(Zaloga(), std::vector<std::string>{"artikli_id"});
    auto list = Items({"artikli_id", "=sum(kol) AS s"});
    g->SetResultFields(list, false);
    // By artikli_id the groups are 1 (3 lots), 2 (one lot, kol 7), 3 (kol 1.5), NULL (kol 3) and 9
    // (kol 4). Only groups 1 and 2 pass, with sums 17 and 7. The HAVING's aggregates need not
    // appear in the select list.
    auto having = Cond("count(*) > 1 OR max(kol) > 5");
    g->ApplyFilterParts(*having);
    EXPECT_TRUE(having->IsEmpty());
    EXPECT_EQ(RunTree(*g), (Rows{"1|17", "2|7"}));
  }
  // Columns outside the grouping.
  auto g = std::make_unique<TMRVAOGroupBy>(Zaloga(), std::vector<std::string>{"artikli_id"});
  auto plain = Items({"kol"});
  // A bare column outside the grouping gives 10342, an expression over one gives 20269, and an
  // unknown grouping column gives 20245 at construction.
  EXPECT_EQ(Raised([&] { g->SetResultFields(plain, false); }).first, 10342);
  auto computed = Items({"=kol + 1"});
  EXPECT_EQ(Raised([&] { g->SetResultFields(computed, false); }).first, 20269);
  EXPECT_EQ(Raised([&] { TMRVAOGroupBy bad(Zaloga(), {"nothing"}); }).first, 20245);
}

TEST_F(RelationalOperators, DistinctKeepsCaseVariantsAndOneNull) {
  LocalTable t;
  TMRVCursor& c = t.Create({Col("x", aftString, 10), Col("n", aftInteger)});
  // Seven inserts: "a" twice, "A" once, two NULLs and kCep twice.
  for (const TMRVVariant& v : {Str("a"), Str("A"), Str("a"), kNull, kNull, Str(kCep), Str(kCep)}) Insert(c, {v, Int(1)});
  AOPtr root = Select(std::make_unique<TMRVAOTable>(t.Name, "", t.Session), {"x"}, true);
  // The comparison is case-sensitive, so "a" and "A" both remain, while the two NULLs collapse
  // into one row.
  EXPECT_EQ(Sorted(RunTree(*root)), Sorted({"NULL", "a", "A", kCep}));
  // The same on the table leaf itself (its cursor removes the repeats).
  TMRVAOTable leaf(t.Name, "", t.Session);
  auto list = Items({"x"});
  leaf.SetResultFields(list, true);
  EXPECT_EQ(Sorted(RunTree(leaf)), Sorted({"NULL", "a", "A", kCep}));
  // A row limit belongs on an operator above the leaf.
  TMRVAOTable limited(t.Name, "", t.Session);
  // The leaf accepts the limit when it is set but refuses it with 31382 on Execute.
  limited.SetTopRowCount(1, 2);
  EXPECT_EQ(Raised([&] { limited.Execute(true); }).first, 31382);
}

TEST_F(RelationalOperators, TopKeepsTheFirstRowsInSortOrder) {
  AOPtr root = Select(Zaloga(), {"id", "kol"});
  // Passing kol again as the second argument sorts it descending, as the rows 10, 7, 5 show; TOP
  // then keeps three rows starting at row 1.
  root->SetIndex("kol", "kol");
  root->SetTopRowCount(1, 3);
  EXPECT_EQ(RunTree(*root), (Rows{"1|10", "3|7", "2|5"}));
  AOPtr skip = Select(Zaloga(), {"id"});
  skip->SetIndex("id");
  // Starting at row 3 and keeping two gives ids 3 and 4 in id order, so the start counts from 1.
  skip->SetTopRowCount(3, 2);
  EXPECT_EQ(RunTree(*skip), (Rows{"3", "4"}));
  auto top = std::make_unique<TMRVAOSQLTopRowCount>(Select(Zaloga(), {"id", "datum"}));
  // Sorted descending on datum, the top two are lots 5 (2024-03-01) and 2 (2024-02-01); a start of
  // -1 also begins at the first row.
  top->SetIndex("datum;id", "datum");
  top->SetTopRowCount(-1, 2);
  EXPECT_EQ(RunTree(*top), (Rows{"5|2024-03-01", "2|2024-02-01"}));
}

TEST_F(RelationalOperators, SetOperations) {
  // Each input selects artikli_id, named id, from the lots that meet the condition; "id > 0" keeps
  // all seven.
  auto ids = [&](const char* where) {
    AOPtr s = Select(Zaloga(), {"artikli_id AS id"});
    auto w = Cond(where);
    s->ApplyFilterParts(*w);
    return s;
  };
  struct Case {
    TMRVUnionType Type;
    bool Distinct;
    Rows Expected;
  };
  // Left: 1 1 2 3 NULL 1 9; right: 1 2 1 (kol > 4 or 1.5).
  const Case cases[] = {
      {utUnion, false, {"1", "1", "2", "3", "NULL", "1", "9", "1", "1", "2", "3"}},
      {utUnion, true, {"NULL", "1", "2", "3", "9"}},
      {utIntersect, true, {"1", "2", "3"}},
      {utExcept, true, {"NULL", "9"}},
  };
  for (const Case& c : cases) {
    // The fourth argument false pairs columns by position, and the fifth chooses DISTINCT. EXCEPT
    // keeps NULL because the right side, lots 1 to 4, has no NULL key.
    TMRVAOUnion u(ids("id > 0"), ids("kol > 4 OR kol = 1.5"), c.Type, false, c.Distinct);
    EXPECT_EQ(Sorted(RunTree(u)), Sorted(c.Expected)) << c.Type;
  }
  // CORRESPONDING pairs by name; BY lists only the named ones.
  TMRVAOUnion corr(Select(Artikli(), {"id", "sifra"}), Select(Zaloga(), {"kol", "id"}), utIntersect, true, true);
  // Only id is common to both sides, so INTERSECT compares article ids 1..6 with lot ids 1..7.
  EXPECT_EQ(Sorted(RunTree(corr)), Sorted({"1", "2", "3", "4", "5", "6"}));
  TMRVAOUnion by(Select(Artikli(), {"id", "sifra"}), Select(Zaloga(), {"kol", "id"}), utUnion, true, true, {"id"});
  // A distinct union on id alone gives the seven lot ids, since the article ids are all among
  // them.
  EXPECT_EQ(RunTree(by).size(), 7u);
  EXPECT_EQ(Raised([&] {
              // No common column name raises 10339; with positional pairing, two columns against
              // one raise 10338.
              TMRVAOUnion bad(Select(Artikli(), {"sifra"}), Select(Zaloga(), {"kol"}), utUnion, true, true);
            }).first,
            10339);
  EXPECT_EQ(Raised([&] {
              TMRVAOUnion bad(Select(Artikli(), {"id", "sifra"}), Select(Zaloga(), {"kol"}), utUnion, false, true);
            }).first,
            10338);
}

// A database file: the leaf's condition is served by the table's B-tree
// (one record read) while the leaf holds its shared lock. (The file's table
// locks grant everything so far, so keeping a writer out is not shown here.)
class RelationalOperatorsOnDisk : public DiskSessionTest {};

TEST_F(RelationalOperatorsOnDisk, ConditionOnKeyReadsOneRecord) {
  auto s1 = Connect();
  CreateTable(*s1, "artikli");
  {
    auto c = Open(*s1, "artikli");
    // kolicina is written as i * 2, so article 17 shows 34.
    for (int64_t i = 1; i <= 50; ++i)
      ASSERT_EQ(veltrane::test::Insert(*c, Row{i, "art " + std::to_string(i), i * 2, 1.5, i % 2 == 0}), cecOK);
  }
  auto leaf = std::make_unique<TMRVAOTable>("artikli", "a", *s1);
  auto root = std::make_unique<TMRVAOTableExpr>(std::move(leaf));
  auto list = Items({"naziv", "kolicina"});
  root->SetResultFields(list, false);
  auto where = Cond("a.id = 17");
  root->ApplyFilterParts(*where);
  // The lock is taken before the run and released after it.
  ASSERT_TRUE(root->LockTables());
  EXPECT_EQ(RunTree(*root), Rows{"art 17|34"});
  // Only the matching record is read, not all 50.
  EXPECT_EQ(root->RecordsRead(), 1);
  root->UnlockTables();
}

// ---- the randomized comparison with a nested-loop model ----

using Key = std::optional<int>;
// A model row: K may be NULL, and V is the row's insertion index, unique within its table.
struct RRow {
  Key K;
  int V;
};

std::string KeyText(const Key& k) { return k ? std::to_string(*k) : "NULL"; }

// `byKeys`: pairs need equal keys; `lowerValue`: and l.v < r.v.
Rows ModelJoin(const std::vector<RRow>& l, const std::vector<RRow>& r, TMRVJoinType type, bool byKeys = true,
               bool lowerValue = false) {
  Rows out;
  // rMatched records which right rows ever paired, for the right-outer pass after the loop.
  std::vector<bool> rMatched(r.size(), false);
  for (const RRow& a : l) {
    bool matched = false;
    for (size_t j = 0; j < r.size(); ++j) {
      // NULL keys never pair, not even with each other; with byKeys false every pair qualifies
      // before the value test.
      const bool keys = !byKeys || (a.K && r[j].K && *a.K == *r[j].K);
      if (keys && (!lowerValue || a.V < r[j].V)) {
        out.push_back(std::to_string(a.V) + "|" + std::to_string(r[j].V));
        matched = rMatched[j] = true;
      }
    }
    if (!matched && (type == jtLeftOuter || type == jtFullOuter)) out.push_back(std::to_string(a.V) + "|NULL");
  }
  if (type == jtRightOuter || type == jtFullOuter)
    for (size_t j = 0; j < r.size(); ++j)
      if (!rMatched[j]) out.push_back("NULL|" + std::to_string(r[j].V));
  // Sorted so the result can be compared with an operator's rows in any order.
  return Sorted(out);
}

int Env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset; a non-numeric value makes atoi return 0.
  return v != nullptr && *v != 0 ? std::atoi(v) : fallback;
}

struct RandomTables {
  LocalTable L, R;
  std::vector<RRow> Lrows, Rrows;
  RandomTables(std::mt19937& rng, int maxRows, int domain) {
    for (auto* t : {&L, &R}) {
      TMRVCursor& c = t->Create({Col("k", aftInteger), Col("v", aftInteger)});
      std::vector<RRow>& rows = t == &L ? Lrows : Rrows;
      // Each table gets 0..maxRows rows. L draws from the generator before R, so one seed fixes
      // both tables.
      const int n = static_cast<int>(rng() % static_cast<unsigned>(maxRows + 1));
      for (int i = 0; i < n; ++i) {
        // About one key in six is NULL. The rest lie in [0, domain), so with a domain of 4 keys
        // repeat often.
        RRow row{rng() % 6 == 0 ? Key() : Key(static_cast<int>(rng() % static_cast<unsigned>(domain))), i};
        rows.push_back(row);
        Insert(c, {row.K ? Int(*row.K) : kNull, Int(i)});
      }
    }
  }
};

TEST(RelationalOperatorsRandom, JoinGroupingAndSetOperationsMatchNestedLoops) {
  const int cases = Env("LORVEK_AO_RANDOM_CASES", 25);
  const unsigned seed = static_cast<unsigned>(Env("LORVEK_AO_RANDOM_SEED", 2126));
  std::mt19937 rng(seed);
  for (int n = 0; n < cases; ++n) {
    RandomTables t(rng, 12, 4);
    // The trace names the seed and the case, so a failing case can be reached again by rerunning
    // with LORVEK_AO_RANDOM_SEED set to that seed.
    SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(n));
    auto leaf = [&](LocalTable& x, const char* alias) {
      return std::make_unique<TMRVAOTable>(x.Name, alias, x.Session);
    };
    for (TMRVJoinType type : {jtInner, jtLeftOuter, jtRightOuter, jtFullOuter}) {
      auto join = std::make_unique<TMRVAOJoin>(leaf(t.L, "l"), leaf(t.R, "r"), type, std::vector<std::string>{"l.k"},
                                               std::vector<std::string>{"r.k"}, nullptr);
      auto root = std::make_unique<TMRVAOTableExpr>(std::move(join));
      auto list = Items({"l.v", "r.v"});
      root->SetResultFields(list, false);
      ASSERT_EQ(Sorted(RunTree(*root)), ModelJoin(t.Lrows, t.Rrows, type)) << "join " << type;
      // With an extra condition on the pairs, with and without join columns.
      for (bool byKeys : {true, false}) {
        auto keys = byKeys ? std::vector<std::string>{"l.k"} : std::vector<std::string>{};
        auto rkeys = byKeys ? std::vector<std::string>{"r.k"} : std::vector<std::string>{};
        // The condition "l.v < r.v" rides on the join. Without key columns the join is a cross
        // join filtered by the condition alone, which the model reproduces with byKeys false.
        auto cond = std::make_unique<TMRVAOJoin>(leaf(t.L, "l"), leaf(t.R, "r"), type, keys, rkeys, Cond("l.v < r.v"));
        auto croot = std::make_unique<TMRVAOTableExpr>(std::move(cond));
        auto clist = Items({"l.v", "r.v"});
        croot->SetResultFields(clist, false);
        ASSERT_EQ(Sorted(RunTree(*croot)), ModelJoin(t.Lrows, t.Rrows, type, byKeys, true))
            << "join " << type << " with condition, keys " << byKeys;
      }
    }
    // Grouping: per key its count and sum, in key order (NULL first).
    {
      // std::map orders an empty optional before every value, matching the operator's NULL-first
      // key order.
      std::map<Key, std::pair<int, int>> model;
      for (const RRow& r : t.Lrows) {
        model[r.K].first++;
        model[r.K].second += r.V;
      }
      Rows expected;
      for (const auto& [k, cs] : model)
        expected.push_back(KeyText(k) + "|" + std::to_string(cs.first) + "|" + std::to_string(cs.second));
      auto g = std::make_unique<TMRVAOGroupBy>(leaf(t.L, "l"), std::vector<std::string>{"k"});
      auto list = Items({"k", "=count(*) AS n", "=sum(v) AS s"});
      g->SetResultFields(list, false);
      ASSERT_EQ(RunTree(*g), expected);
    }
    // Grouping the rows of a join: by the join key they arrive in order of
    // (read as they stand) and by a column they do not (sorted first).
    for (const std::string by : {"l.k", "r.v"}) {
      std::map<int, std::pair<int, int>> model;
      for (const RRow& a : t.Lrows)
        for (const RRow& b : t.Rrows) {
          if (!a.K || !b.K || *a.K != *b.K) continue;
          // Grouping by l.k keys the model on the shared key, and by r.v on the right value. The
          // sum weights left values by 100 (values stay below 13), so a wrong pairing changes it.
          auto& cs = model[by == "l.k" ? *a.K : b.V];
          cs.first++;
          cs.second += a.V * 100 + b.V;
        }
      Rows expected;
      for (const auto& [k, cs] : model)
        expected.push_back(std::to_string(k) + "|" + std::to_string(cs.first) + "|" + std::to_string(cs.second));
      auto join = std::make_unique<TMRVAOJoin>(leaf(t.L, "l"), leaf(t.R, "r"), jtInner, std::vector<std::string>{"l.k"},
                                               std::vector<std::string>{"r.k"}, nullptr);
      auto g = std::make_unique<TMRVAOGroupBy>(std::move(join), std::vector<std::string>{by});
      auto list = Items({by, "=count(*) AS n", "=sum(l.v * 100 + r.v) AS s"});
      g->SetResultFields(list, false);
      ASSERT_EQ(RunTree(*g), expected) << "grouped by " << by;
    }
    // Set operations over the keys.
    {
      std::multiset<Key> lk, rk;
      for (const RRow& r : t.Lrows) lk.insert(r.K);
      for (const RRow& r : t.Rrows) rk.insert(r.K);
      // Distinct key sets serve INTERSECT and EXCEPT; the multisets keep duplicates for the UNION
      // ALL check.
      const std::set<Key> ls(lk.begin(), lk.end()), rs(rk.begin(), rk.end());
      auto keys = [&](LocalTable& x) {
        auto s = std::make_unique<TMRVAOTableExpr>(leaf(x, ""));
        auto list = Items({"k"});
        s->SetResultFields(list, false);
        return s;
      };
      for (TMRVUnionType type : {utUnion, utIntersect, utExcept}) {
        Rows expected;
        for (const Key& k : ls)
          if (type == utUnion || (type == utIntersect) == (rs.count(k) != 0)) expected.push_back(KeyText(k));
        if (type == utUnion)
          for (const Key& k : rs)
            if (ls.count(k) == 0) expected.push_back(KeyText(k));
        TMRVAOUnion u(keys(t.L), keys(t.R), type, false, true);
        ASSERT_EQ(Sorted(RunTree(u)), Sorted(expected)) << "set " << type;
      }
      Rows all;
      for (const Key& k : lk) all.push_back(KeyText(k));
      for (const Key& k : rk) all.push_back(KeyText(k));
      // With distinct false, every key of both sides is expected, duplicates and NULLs included.
      TMRVAOUnion u(keys(t.L), keys(t.R), utUnion, false, false);
      ASSERT_EQ(Sorted(RunTree(u)), Sorted(all));
    }
  }
}

// Long runs of equal right keys in a materialised right input that spills to
// its temporary file: every left row of a key meets the whole run again.
TEST(RelationalOperatorsFaults, JoinReplaysRunsOfEqualKeysAcrossSpilledRightInput) {
  // Reporting only 64 KiB of free memory makes the materialised right input spill to its file.
  // Restore clears the setting on every exit from the test, an ASSERT failure included.
  MRVSetFreePhysicalMemory(uint64_t{64} * 1024);
  struct Restore {
    ~Restore() { MRVSetFreePhysicalMemory(std::nullopt); }
  } restore;
  LocalTable L, R;
  TMRVCursor& l = L.Create({Col("k", aftInteger), Col("v", aftInteger)});
  TMRVCursor& r = R.Create({Col("k", aftInteger), Col("w", aftInteger), Col("pad", aftString, 100)});
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) Insert(l, {Int(k), Int(k * 10 + i)});
  // 900 right rows give 300 per key 0..2, each padded with 90 characters so the data outgrows the
  // memory limit.
  for (int i = 0; i < 900; ++i) Insert(r, {Int(i % 3), Int(i), Str(std::string(90, 'x'))});
  auto right = std::make_unique<TMRVAOTableExpr>(std::make_unique<TMRVAOTable>(R.Name, "r", R.Session));
  auto rlist = Items({"k", "w", "pad"});
  right->SetResultFields(rlist, false);
  right->SetIndex("k");
  // false runs it as an inner input, not as the root.
  right->Execute(false);  // executed once; the join does not run it again
  auto* rightData = dynamic_cast<TMRVTemporaryTableData*>(right->ResultCursor().TableData());
  ASSERT_NE(rightData, nullptr);
  EXPECT_TRUE(rightData->TemporaryRecordManager().HasSpillFile());
  auto join = std::make_unique<TMRVAOJoin>(std::make_unique<TMRVAOTable>(L.Name, "l", L.Session), std::move(right),
                                           jtInner, std::vector<std::string>{"l.k"}, std::vector<std::string>{"r.k"},
                                           nullptr);
  auto root = std::make_unique<TMRVAOTableExpr>(std::move(join));
  auto list = Items({"l.v", "r.w"});
  root->SetResultFields(list, false);
  const Rows rows = RunTree(*root);
  // Each of the 9 left rows (3 per key) meets all 300 right rows of its key, giving 2700 rows.
  ASSERT_EQ(rows.size(), 9u * 300u);
  std::set<std::string> distinct(rows.begin(), rows.end());
  // No pair appears twice, so each run of equal keys is replayed once per left row and no more.
  EXPECT_EQ(distinct.size(), rows.size());
  for (const std::string& row : rows) {
    const int v = std::stoi(row.substr(0, row.find('|'))), w = std::stoi(row.substr(row.find('|') + 1));
    // v / 10 recovers the left key and w % 3 the right key, so every pair has equal keys.
    ASSERT_EQ(v / 10, w % 3) << row;
  }
}

}  // namespace
}  // namespace veltrane::test
