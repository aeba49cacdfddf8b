// SELECT statements on the stock database: the program's own queries, live
// and read-only results, parsing errors, ORDER BY by name, alias and
// number, joins, grouping, set operations, subqueries and the faults the
// statements mend.
#include "sql/MRVSQLSelect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "StockDatabaseTestUtil.h"
#include "base/MRVSystem.h"
#include "sql/MRVSQLAOErrors.h"
#include "sql/MRVSQLSelectErrors.h"

namespace veltrane::test {
namespace {

class SelectStatements : public StockDatabaseTest {
 protected:
  void SetUp() override {
    StockDatabaseTest::SetUp();
    FillStock();
  }
};

TEST_F(SelectStatements, LiveResultIsTheFilteredOrderedTable) {
  TMRVCursor& c = Open("select * from artikli a where skladisca_id = 1 order by sifra desc", {}, true);
  EXPECT_FALSE(Processor->ReadOnly());
  EXPECT_FALSE(c.FReadOnly);
  EXPECT_EQ(c.FTableName, "artikli");
  // Texts sort by the locale's collation, lower case before upper case.
  EXPECT_EQ(ReadRows(c), (Rows{"4|1|C3|" + kSilo + "|NULL", "1|1|A1|vijak|KOS", "2|1|a1|Vijak|KOS"}));
  // A change through the live cursor changes the table.
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  c.InternalEdit();
  c.SetFieldValue(Str("C3-x"), 2, false);
  c.InternalPost(false);
  ASSERT_EQ(c.FErrorCode, 0);
  EXPECT_EQ(Query("select sifra from artikli where id = 4"), Rows{"C3-x"});
}

TEST_F(SelectStatements, LiveProjectionShowsAliases) {
  TMRVCursor& c = Open("select sifra kode, id from artikli where id >= 4", {}, true);
  EXPECT_EQ(ColumnNames(c), (std::vector<std::string>{"kode", "id"}));
  EXPECT_EQ(ReadRows(c), (Rows{"C3|4", "Z5|5"}));
}

TEST_F(SelectStatements, ReadOnlyCopyOfAWholeTable) {
  TMRVCursor& c = Open("select * from skladisca");
  EXPECT_TRUE(Processor->ReadOnly());
  EXPECT_TRUE(c.FReadOnly);
  EXPECT_EQ(c.FTableName.rfind("TEMPORARY_TABLE_{", 0), 0u);
  EXPECT_EQ(ColumnNames(c), (std::vector<std::string>{"id", "naziv"}));
  EXPECT_EQ(ReadRows(c), (Rows{"1|" + kSkladisce, "2|Trgovina"}));
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

const char* const kStockList =
    "select a.id, min(z.id) zaloga_id, a.skladisca_id, a.sifra, a.naziv, a.em, min(z.datum) datum, sum(z.cena) cena2, "
    "sum(z.kol) kol, sum(z.cena * kol) vrednost, sum(poraba) poraba, sum(z.cena * poraba) vrednostporabe, "
    "sum(kol - poraba) zaloga, sum(z.cena * (kol - poraba)) vrednostzaloge from artikli a inner join zaloga z on "
    "(a.id = z.artikli_id) group by ";

TEST_F(SelectStatements, StockListOneRowPerArticleWithLots) {
  TMRVCursor& c = Open(std::string(kStockList) + "a.id, a.skladisca_id, a.sifra, a.naziv, a.em order by a.id, z.datum");
  EXPECT_EQ(ColumnNames(c), (std::vector<std::string>{"id", "zaloga_id", "skladisca_id", "sifra", "naziv", "em",
                                                      "datum", "cena2", "kol", "vrednost", "poraba", "vrednostporabe",
                                                      "zaloga", "vrednostzaloge"}));
  EXPECT_EQ(ReadRows(c), (Rows{"1|1|1|A1|vijak|KOS|2024-01-05 08:00|5|14|32|5|10|9|22",
                               "2|3|1|a1|Vijak|KOS|2024-01-10|1.5|7|10.5|7|10.5|0|0",
                               "3|4|2|B2|" + kCep + "|m|2024-01-20|8|3.5|14|1|4|2.5|10",
                               "4|6|1|C3|" + kSilo + "|NULL|2024-01-02|1.5|4|3.5|0|0|4|3.5"}));
}

TEST_F(SelectStatements, StockListByPriceIsOrderedByEarliestLotDateWithinArticle) {
  // Grouping by price first orders the groups by price; the list asks for
  // the date (NULL first), which for article 4 is the other way round.
  EXPECT_EQ(Query(std::string(kStockList) + "z.cena, a.id, a.skladisca_id, a.sifra, a.naziv, a.em order by a.id, z.datum"),
            (Rows{"1|1|1|A1|vijak|KOS|2024-01-05 08:00|2|10|20|5|10|5|10",
                  "1|2|1|A1|vijak|KOS|2024-02-01 09:30|3|4|12|0|0|4|12",
                  "2|3|1|a1|Vijak|KOS|2024-01-10|1.5|7|10.5|7|10.5|0|0",
                  "3|4|2|B2|" + kCep + "|m|2024-01-20|8|3.5|14|1|4|2.5|10",
                  "4|6|1|C3|" + kSilo + "|NULL|NULL|1|3|3|0|0|3|3",
                  "4|7|1|C3|" + kSilo + "|NULL|2024-01-02|0.5|1|0.5|0|0|1|0.5"}));
}

TEST_F(SelectStatements, TurnoverListNewestFirstWithinDates) {
  const char* sql =
      "select a.id, a.sifra, a.naziv, a.em, p.datum, p.kol, p.cena, (p.cena * kol) vrednost, p.izdaja, p.racun from "
      "artikli a inner join promet p on (a.id = p.artikli_id) where datum >= :od and datum <= :do order by datum desc";
  EXPECT_EQ(Query(sql, {{"od", DateTime(2024, 1, 10)}, {"do", DateTime(2024, 2, 28, 23, 59)}}),
            (Rows{"1|A1|vijak|KOS|2024-02-10|5|2|10|1|R-1", "3|B2|" + kCep + "|m|2024-02-02|1|4|4|1|R-3",
                  "1|A1|vijak|KOS|2024-02-01 09:30|4|3|12|0|NULL", "3|B2|" + kCep + "|m|2024-01-20|2|4|8|0|NULL",
                  "2|a1|Vijak|KOS|2024-01-10|7|1.5|10.5|0|NULL"}));
  EXPECT_EQ(Query(sql, {{"od", DateTime(2025, 1, 1)}, {"do", DateTime(2025, 2, 1)}}), Rows{});
}

TEST_F(SelectStatements, ProgramQueriesOfOneArticle) {
  struct Case {
    const char* Sql;
    int64_t Id;
    Rows Expected;
  };
  const char* openLots =
      "select id, datum, kol, cena, poraba from zaloga where artikli_id=:id and (kol - poraba) > 0 order by datum";
  const Case cases[] = {
      {openLots, 1, {"1|2024-01-05 08:00|10|2|5", "2|2024-02-01 09:30|4|3|0"}},
      {openLots, 2, {}},
      {openLots, 3, {"5|2024-01-20|2|4|1", "4|2024-03-01|1.5|4|0"}},
      {openLots, 4, {"6|NULL|3|1|0", "7|2024-01-02|1|0.5|0"}},
      {"select sum(kol - poraba) z from zaloga where artikli_id=:id", 1, {"9"}},
      {"select sum(kol - poraba) z from zaloga where artikli_id=:id", 5, {"NULL"}},
      {"select count(id) artiklov from artikli where skladisca_id=:id", 1, {"3"}},
      {"select count(id) artiklov from artikli where skladisca_id=:id", 9, {"0"}},
      {"select * from artikli where id=:id", 5, {"5|2|Z5|" + kZebelj + "|KOS"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.Sql, {{"id", Int(c.Id)}}), c.Expected) << c.Sql << " id " << c.Id;
  EXPECT_EQ(Query("select count(id) artiklov from artikli"), Rows{"5"});
  EXPECT_EQ(Query("select max(id) id from artikli"), Rows{"5"});
}

class SelectOnEmptyStock : public StockDatabaseTest {};

TEST_F(SelectOnEmptyStock, AggregatesOfNoRowsGiveOneRow) {
  TMRVCursor& c = Open("select max(id) id from artikli");
  EXPECT_EQ(ColumnNames(c), std::vector<std::string>{"id"});
  EXPECT_EQ(ReadRows(c), Rows{"NULL"});
  EXPECT_EQ(Query("select count(id) artiklov from artikli where skladisca_id=:id", {{"id", Int(1)}}), Rows{"0"});
  EXPECT_EQ(Query("select count(*) from zaloga"), Rows{"0"});
  EXPECT_EQ(Query("select sum(kol - poraba) z from zaloga where artikli_id=:id", {{"id", Int(1)}}), Rows{"NULL"});
  EXPECT_EQ(Query("select * from artikli"), Rows{});
  EXPECT_EQ(Query("select a.id from artikli a inner join zaloga z on a.id = z.artikli_id group by a.id"), Rows{});
}

TEST_F(SelectStatements, QueriesOverTheFixture) {
  struct Case {
    const char* Sql;
    Rows Expected;
    bool Ordered;
  };
  const Case cases[] = {
      // names, qualifiers and column numbers
      {"select sifra, sifra from artikli where id = 1", {"A1|A1"}, true},
      {"select a.sifra from artikli a where artikli.id = 2", {"a1"}, true},
      {"select naziv, id from artikli order by 2 desc", {kZebelj + "|5", kSilo + "|4", kCep + "|3", "Vijak|2", "vijak|1"}, true},
      {"select id, em from artikli order by em, id", {"4|NULL", "1|KOS", "2|KOS", "5|KOS", "3|m"}, true},
      {"select sifra kode from artikli where kode = 'A1'", {"A1"}, true},
      {"select sifra kode from artikli order by kode desc, id", {"Z5", "C3", "B2", "A1", "a1"}, true},
      {"select id from artikli where sifra = 'a1'", {"2"}, true},  // case-sensitive
      {"select id from zaloga where datum is null", {"6"}, true},
      // A column compared with a date or text constant uses two-valued
      // logic: NULL sorts below every date.
      {"select id from zaloga where datum < '2024-01-06'", {"1", "6", "7"}, false},
      {"select id from zaloga where datum > '2024-01-06' and datum < '2024-02-01'", {"3", "5"}, false},
      {"select id, kol - poraba ostanek from zaloga where id <= 2 order by id", {"1|5", "2|4"}, true},
      // DISTINCT and TOP
      {"select distinct em from artikli", {"KOS", "m", "NULL"}, false},
      {"select distinct skladisca_id from artikli order by 1 desc", {"2", "1"}, true},
      {"select top 2 id, sifra from artikli order by id desc", {"5|Z5", "4|C3"}, true},
      {"select top 2, 2 id from artikli order by id", {"2", "3"}, true},
      {"select top 0 id from artikli", {}, true},
      // joins
      {"select a.id, z.id from artikli a left join zaloga z on a.id = z.artikli_id where a.skladisca_id = 2",
       {"3|4", "3|5", "5|NULL"}, false},
      {"select a.id, z.id from zaloga z right outer join artikli a on a.id = z.artikli_id where a.id >= 4",
       {"4|6", "4|7", "5|NULL"}, false},
      {"select a.sifra, z.kol from artikli a, zaloga z where a.id = z.artikli_id and z.cena > 2.5",
       {"A1|4", "B2|1.5", "B2|2"}, false},
      {"select a.id, p.id from artikli a join promet p on a.id = p.artikli_id join zaloga z on z.id = p.id "
       "where z.artikli_id <> p.artikli_id",
       {"1|3", "2|4", "2|5", "3|6", "3|7"}, false},
      {"select s.naziv, count(*) from skladisca s inner join artikli a on a.skladisca_id = s.id group by s.naziv "
       "order by 2",
       {"Trgovina|2", kSkladisce + "|3"}, true},
      {"select x.id from artikli x cross join skladisca where skladisca.id = 2 and x.id < 3", {"1", "2"}, false},
      {"select a.id, z.artikli_id from artikli a join zaloga z using (id) where a.id > 3", {"4|3", "5|3"}, false},
      // every column: article 4's NULL unit matches nothing
      {"select count(*) from artikli a natural join artikli b", {"4"}, true},
      {"select a.naziv, s.naziv from skladisca s natural join artikli a", {}, true},
      // grouping
      {"select artikli_id, count(*) n from zaloga group by artikli_id having count(*) > 1 order by artikli_id",
       {"1|2", "3|2", "4|2"}, true},
      {"select artikli_id, sum(kol) from zaloga where cena < 4 group by artikli_id having sum(kol) > 5",
       {"1|14", "2|7"}, false},
      {"select izdaja, count(*), min(datum), max(racun) from promet group by izdaja order by izdaja",
       {"0|5|2024-01-05 08:00|NULL", "1|3|2024-02-02|R-3"}, true},
      // set operations
      {"select id from skladisca union select skladisca_id from artikli order by 1", {"1", "2"}, true},
      {"select id from skladisca union all select skladisca_id from artikli order by 1 desc",
       {"2", "2", "2", "1", "1", "1", "1"}, true},
      {"select id from artikli except select artikli_id from zaloga", {"5"}, true},
      {"select id from artikli intersect select artikli_id from promet", {"1", "2", "3"}, false},
      {"(select id from artikli where id < 3) union (select id from artikli where id > 4) order by id desc",
       {"5", "2", "1"}, true},
      // subqueries
      {"select s.artikli_id, s.n from (select artikli_id, count(*) n from zaloga group by artikli_id) s where s.n = 1",
       {"2|1"}, true},
      {"select id from artikli where id in (select artikli_id from zaloga where poraba > 0) order by id",
       {"1", "2", "3"}, true},
      {"select a.id from artikli a where not exists (select * from zaloga z where z.artikli_id = a.id)", {"5"}, true},
      {"select id, (select count(*) from promet p where p.artikli_id = a.id) n from artikli a order by id",
       {"1|3", "2|2", "3|3", "4|0", "5|0"}, true},
      {"select id from zaloga where cena = (select max(cena) from zaloga) order by id", {"4", "5"}, true},
      {"select id from zaloga where kol > all (select kol from zaloga where artikli_id = 3)", {"1", "2", "3", "6"},
       false},
      {"select id from zaloga z where kol >= any (select kol from promet p where p.artikli_id = z.artikli_id and "
       "p.izdaja = 1) order by id",
       {"1", "3", "4", "5"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    try {
      const Rows got = Query(c.Sql);
      EXPECT_EQ(c.Ordered ? got : Sorted(got), c.Ordered ? c.Expected : Sorted(c.Expected));
    } catch (const EMRVException& e) {
      ADD_FAILURE() << e.Message();
    }
  }
}

// A correlated subquery that reads one table with a condition is read once
// and then only given each outer row's values; the answers are those of the
// same question asked without correlation. A subquery of another shape is
// read anew for each outer row and answers the same.
TEST_F(SelectStatements, CorrelatedSubqueryIsReadOnceAndRebound) {
  struct Case {
    const char* Correlated;
    const char* Plain;
    bool Kept;
  };
  const Case cases[] = {
      {"select id from artikli a where exists (select id from zaloga z where z.artikli_id = a.id and z.kol > 5) "
       "order by id",
       "select id from artikli where id in (select artikli_id from zaloga where kol > 5) order by id", true},
      {"select id from artikli a where not exists (select * from zaloga z where a.id = z.artikli_id) order by id",
       "select id from artikli except select artikli_id from zaloga order by id", true},
      {"select z.id from zaloga z where z.kol >= (select max(x.kol) from zaloga x where x.artikli_id = z.artikli_id) "
       "order by z.id",
       "select z.id from zaloga z join (select artikli_id, max(kol) m from zaloga group by artikli_id) g "
       "on z.artikli_id = g.artikli_id where z.kol >= g.m order by z.id",
       false},
      {"select id from artikli a where exists (select id from zaloga z where z.artikli_id = a.id + 0) order by id",
       "select id from artikli where id in (select artikli_id from zaloga) order by id", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Correlated);
    const int64_t before = TMRVSQLSelect::SubqueryParses.load();
    const Rows got = Query(c.Correlated);
    const int64_t parses = TMRVSQLSelect::SubqueryParses.load() - before;
    EXPECT_EQ(got, Query(c.Plain));
    EXPECT_FALSE(got.empty());
    if (c.Kept) {
      EXPECT_EQ(parses, 2);
    } else {
      EXPECT_GT(parses, 2);
    }
  }
  EXPECT_EQ(Query("select count(*) from artikli a where exists (select id from zaloga z where z.artikli_id = a.id)"),
            Rows{"4"});
}

TEST_F(SelectStatements, ParametersGiveSlovenianTextsAndNames) {
  EXPECT_EQ(Query("select id from artikli where naziv = :n", {{"n", Str(kCep)}}), Rows{"3"});
  EXPECT_EQ(Query("select id from artikli where naziv like :n order by id", {{"n", Str("%ij%")}}), (Rows{"1", "2"}));
  EXPECT_EQ(Query("select top :n id from :t order by id", {{"n", Int(1)}, {"t", Str("skladisca")}}), Rows{"1"});
}

TEST_F(SelectStatements, ResultColumnNames) {
  struct Case {
    const char* Sql;
    std::vector<std::string> Names;
  };
  const Case cases[] = {
      {"select * from artikli a inner join zaloga z on a.id = z.artikli_id",
       {"id", "skladisca_id", "sifra", "naziv", "em", "id_1", "artikli_id", "datum", "kol", "cena", "poraba"}},
      {"select sifra, sifra, sifra x, sifra from artikli", {"sifra", "sifra_1", "x", "sifra_2"}},
      // A repeat's alias is the first number free among the list's names,
      // written aliases included, on either side of it.
      {"select sifra, sifra, sifra sifra_2, sifra, sifra from artikli",
       {"sifra", "sifra_1", "sifra_2", "sifra_3", "sifra_4"}},
      {"select sifra SIFRA_1, sifra, sifra from artikli", {"SIFRA_1", "sifra_2", "sifra_3"}},
      {"select z.*, a.sifra from zaloga z join artikli a on a.id = z.artikli_id",
       {"id", "artikli_id", "datum", "kol", "cena", "poraba", "sifra"}},
      {"select count(*) n, 'x' as \"a b\" from skladisca", {"n", "a b"}},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(ColumnNames(Open(c.Sql)), c.Names) << c.Sql;
    } catch (const EMRVException& e) {
      ADD_FAILURE() << c.Sql << ": " << e.Message();
    }
  }
  // A long list of repeats: every name once, in about one step a column.
  std::string many = "select id";
  for (int i = 1; i < 600; ++i) many += ", id";
  const std::vector<std::string> names = ColumnNames(Open(many + " from skladisca"));
  ASSERT_EQ(names.size(), 600u);
  EXPECT_EQ(names[1], "id_1");
  EXPECT_EQ(names[599], "id_599");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 600u);
  // A computed column without an alias is named Expr followed by a GUID.
  EXPECT_EQ(ColumnNames(Open("select id + 1 from skladisca"))[0].rfind("Expr{", 0), 0u);
}

TEST_F(SelectStatements, ErrorsOfParsingAndBuilding) {
  struct Case {
    const char* Sql;
    int32_t Code;
  };
  const Case cases[] = {
      {"select", 30160},
      {"select top x id from artikli", 30158},
      {"select top 1, x id from artikli", 30159},
      {"select id as 1 from artikli", 30162},
      {"select id into , from artikli", 30165},
      {"select id into db. , from artikli", 30166},
      {"select id", 30184},
      {"select id from ,", 30180},
      {"select id from artikli, ,", 30181},
      {"select id from artikli join ,", 30176},
      {"select id from artikli password x", 30178},
      {"select id from ( , )", 30179},
      {"select id from artikli cross x", 30168},
      {"select id from artikli natural x", 30169},
      {"select id from artikli inner x", 30170},
      {"select id from artikli left x", 30171},
      {"select id from artikli right x", 30172},
      {"select id from artikli full x", 30173},
      {"select id from artikli left outer x", 30174},
      {"select id from artikli left where", 30175},
      {"select a.id from artikli a join zaloga z using x", 30167},
      {"select id from artikli group x", 30185},
      {"select id from artikli order x", 30188},
      {"select id from artikli order by ,", 30187},
      {"select id from artikli order by a.,", 30186},
      {"select id from artikli order by id, ,", 30189},
      {"select id from artikli union corresponding by x", 30193},
      {"select id from artikli union x", 30194},
      {"select id into t from artikli union select id from zaloga", 20272},
      {"(select id from artikli) union (select id into t from zaloga)", 20272},
      {"select id from artikli order by 0", 20243},
      {"select id, sifra from artikli order by 3", 20243},
      {"select id from artikli order by 99999999999999999999", 20243},
      {"select id from artikli order by nic", 30195},
      {"select id from artikli where nic = 1", 30144},
      {"select artikli_id from zaloga group by artikli_id having nic > 1", 20244},
      {"select a.id from artikli a join zaloga z on a.id = z.artikli_id and nic = 1", 20270},
      {"select id from artikli order by id garbage", 20260},
      {"select id from nobody", 10303},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Sql), c.Code) << c.Sql;
  // Messages name the token and its place.
  try {
    Run("select id\n  from artikli left x");
    ADD_FAILURE();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.Text(), "Unexpected token 'x' found at line 2, column 21");
  }
}

TEST_F(SelectStatements, NestingIsBounded) {
  std::string deep = "select id from artikli where id in ";
  std::string tail;
  for (int i = 0; i < 200; ++i) {
    deep += "(select id from artikli where id in ";
    tail += ")";
  }
  deep += "(1)" + tail;
  const int32_t code = ErrorOf(deep);
  EXPECT_NE(code, 0);
  std::string parens(5000, '(');
  EXPECT_NE(ErrorOf(parens + "select id from artikli"), 0);
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// A query run as the processor runs it, kept for its operator tree.
struct RunQuery {
  RunQuery(TMRVLocalSession& session, const std::string& sql, bool live = false)
      : Context(&session), Lexer(sql, nullptr, true) {
    Lexer.GetNextCommand();
    Statement = MRVNewCommand<TMRVSQLUnion>(Lexer, Context);
    Statement->ExecSQL(Context, true, live, ReadOnly, nullptr, nullptr);
  }
  TMRVAO& Root() const { return *Statement->RootAO(); }
  std::vector<std::string> Plan() const { return Root().PlanNotes(); }
  bool PlanHas(const std::string& part) const {
    for (const std::string& line : Plan())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  TMRVSQLQueryContext Context;
  TMRVLexer Lexer;
  std::unique_ptr<TMRVSQLUnion> Statement;
  bool ReadOnly = false;
};

class SelectPlans : public SelectStatements {};

TEST_F(SelectPlans, ConditionsOnIndexedColumnsReadOnlyMatchingRows) {
  struct Case {
    const char* Sql;
    int64_t Rows;
    int64_t Read;
    const char* Index;  // the index the leaf reads by
  };
  const Case cases[] = {
      {"select * from zaloga where artikli_id = 1", 2, 2, "iAId"},
      {"select id, datum from zaloga where artikli_id = 3 and (kol - poraba) > 0 order by datum", 2, 2, "iAId"},
      {"select * from zaloga where id = 5", 1, 1, "iId"},
      {"select * from zaloga where id > 5", 2, 2, "iId"},
      {"select * from zaloga where kol > 3", 3, 7, ""},  // no index on kol: every record
      {"select count(*) from zaloga", 1, 0, ""},         // the count of the table, no record read
      {"select count(id) artiklov from artikli where skladisca_id = 2", 1, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    RunQuery q(*Session, c.Sql);
    EXPECT_EQ(q.Root().CountRows(), c.Rows);
    EXPECT_EQ(q.Root().RecordsRead(), c.Read);
    if (*c.Index != 0) EXPECT_TRUE(q.PlanHas(std::string(": index ") + c.Index)) << ::testing::PrintToString(q.Plan());
  }
}

// MIN and MAX of a whole table's indexed column are read at the ends of the
// index (NULLs, which come first, are passed over); any other form reads
// every row, and all give the same answers.
TEST_F(SelectPlans, MinAndMaxOfAnIndexedColumnReadTheEndsOfTheIndex) {
  const TMRVVariant null;
  for (int i = 0; i < 2; ++i)
    AddRow("zaloga", {"artikli_id", "datum", "kol", "cena", "poraba"}, {null, null, Dbl(1), Dbl(1), Dbl(0)});
  struct Case {
    const char* Sql;
    Rows Answer;
    int64_t Read;
  };
  const Case cases[] = {
      {"select max(id) id from zaloga", {"9"}, 1},
      {"select min(id) from zaloga", {"1"}, 1},
      {"select min(artikli_id) from zaloga", {"1"}, 3},  // two NULLs first
      {"select max(artikli_id) m, min(artikli_id) n from zaloga", {"4|1"}, 4},
      {"select max(distinct artikli_id) from zaloga z", {"4"}, 1},
      // Every row: a condition, a column without an index, an expression
      // around the aggregate, another aggregate, a column of text.
      {"select max(artikli_id) from zaloga where kol > 1", {"4"}, 9},
      {"select max(kol) from zaloga", {"10"}, 9},
      {"select max(artikli_id) + 1 from zaloga", {"5"}, 9},
      {"select max(id), count(artikli_id) from zaloga", {"9|7"}, 9},
      {"select max(artikli_id), min(id) from zaloga", {"4|1"}, 9},
      {"select max(sifra) from artikli", {"Z5"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Query(c.Sql), c.Answer);
    RunQuery q(*Session, c.Sql);
    EXPECT_EQ(q.Root().RecordsRead(), c.Read);
  }
  // No rows, and only NULLs: NULL either way.
  Run("update promet set artikli_id = null");
  EXPECT_EQ(Query("select min(artikli_id), max(artikli_id) from promet"), Rows{"NULL|NULL"});
  Run("delete from promet");
  EXPECT_EQ(Query("select min(artikli_id), max(artikli_id) from promet"), Rows{"NULL|NULL"});
}

TEST_F(SelectPlans, ProgramJoinsUseTheArticleIndexes) {
  RunQuery stock(*Session, std::string(kStockList) + "a.id, a.skladisca_id, a.sifra, a.naziv, a.em order by a.id, z.datum");
  EXPECT_TRUE(stock.PlanHas("table artikli a: index Primary")) << ::testing::PrintToString(stock.Plan());
  EXPECT_TRUE(stock.PlanHas("table zaloga z: index iAId")) << ::testing::PrintToString(stock.Plan());
  // The turnover list's dates are evaluated on promet, before the join, in
  // the table's own order (its article index does not narrow them): only
  // the movements that pass are copied and sorted for the join.
  RunQuery turnover(*Session,
                    "select a.id, p.datum from artikli a inner join promet p on (a.id = p.artikli_id) where datum >= "
                    "'2024-02-01' and datum <= '2024-02-28' order by datum desc");
  EXPECT_EQ(turnover.Plan(), (std::vector<std::string>{"inner join, rows 3", "  table expression, rows 3",
                                                        "    table promet p, rows 8, with condition",
                                                        "  table artikli a: index Primary, rows 5"}));
  // A condition on the join column itself narrows the walk along the index.
  RunQuery one(*Session,
               "select a.id, p.datum from artikli a inner join promet p on (a.id = p.artikli_id) where p.artikli_id = 2");
  EXPECT_TRUE(one.PlanHas("table promet p: index iAid, rows 8, with condition")) << ::testing::PrintToString(one.Plan());
  EXPECT_EQ(one.Root().CountRows(), 2);
}

TEST_F(SelectPlans, ReadOnlyResultOutlivesLocksAndChangesNothing) {
  RunQuery q(*Session, "select * from zaloga where artikli_id = 1");
  EXPECT_TRUE(q.ReadOnly);
  // The locks are gone: a writer can change the table meanwhile, and the
  // result keeps what it read.
  auto c = Open(*Session, "zaloga");
  c->InternalFirst();
  ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
  c->InternalDelete();
  EXPECT_EQ(ReadRows(q.Root().ResultCursor()).size(), 2u);
  EXPECT_EQ(Query("select count(*) from zaloga"), Rows{"6"});
}

// A query whose tables are refused `Refusals` times.
class RefusedQuery : public TMRVSQLUnion {
 public:
  using TMRVSQLUnion::TMRVSQLUnion;
  int32_t Refusals = 0;
  int32_t Passes = 0;

 protected:
  bool TryLockTables(TMRVAO& root) override {
    ++Passes;
    return Passes > Refusals && TMRVSQLUnion::TryLockTables(root);
  }
};

TEST_F(SelectPlans, LockLoopRetriesThenGivesUp) {
  struct Case {
    int32_t Refusals;
    int32_t Passes;  // the loop's bound
    int32_t Code;
    int32_t PassesMade;
  };
  const Case cases[] = {{0, 900, 0, 1}, {3, 900, 0, 4}, {5, 5, 20225, 5}, {900, 900, 20225, 900}};
  int32_t pauses = 0;
  MRVSetSleepFunction([&](uint32_t ms) {
    EXPECT_EQ(ms, 100u);
    ++pauses;
  });
  for (const Case& c : cases) {
    pauses = 0;
    TMRVSQLQueryContext context(Session.get());
    TMRVLexer lexer("select * from skladisca", nullptr, true);
    lexer.GetNextCommand();
    auto statement = MRVNewCommand<RefusedQuery>(lexer, context);
    statement->Refusals = c.Refusals;
    statement->LockPasses = c.Passes;
    bool readOnly = false;
    int32_t code = 0;
    try {
      statement->ExecSQL(context, true, false, readOnly, nullptr, nullptr);
    } catch (const EMRVException& e) {
      code = e.NativeError();
    }
    EXPECT_EQ(code, c.Code) << c.Refusals;
    EXPECT_EQ(statement->Passes, c.PassesMade) << c.Refusals;
    EXPECT_EQ(pauses, std::min(c.Refusals, c.Passes - 1)) << c.Refusals;
    if (code == 0) EXPECT_EQ(ReadRows(*statement->GetResultCursor()).size(), 2u);
  }
  MRVSetSleepFunction(nullptr);
}

// ---- mended faults ----

TEST_F(SelectStatements, RealColumnWinsOverAnAliasInConditions) {
  struct Case {
    const char* Sql;
    Rows Expected;
  };
  const Case cases[] = {
      // `sifra` is a column of artikli: the condition is on it, not on naziv.
      {"select naziv sifra from artikli where sifra = 'A1'", {"vijak"}},
      {"select naziv as sifra, id from artikli a where a.sifra = 'B2'", {kCep + "|3"}},
      // `kode` is no column: it stands for sifra.
      {"select sifra kode from artikli where kode = 'C3'", {"C3"}},
      {"select a.sifra kode, z.id from artikli a join zaloga z on a.id = z.artikli_id and kode = 'B2' order by z.id",
       {"B2|4", "B2|5"}},
      // The alias of a computed column is no column of the table: the
      // condition waits for the operator that computes it.
      {"select id + 1 naslednji from artikli where naslednji = 2", {"2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.Sql), c.Expected) << c.Sql;
}

TEST_F(SelectStatements, ListsWithoutOrderByKeepTheTablesOrder) {
  // The warehouse lists ask for no order: a copy of one table comes in the
  // table's order, which is the order the rows were added.
  for (const char* name : {"Zadnje", "Prvo"}) AddRow("skladisca", {"naziv"}, {Str(name)});
  EXPECT_EQ(Query("select * from skladisca"),
            (Rows{"1|" + kSkladisce, "2|Trgovina", "3|Zadnje", "4|Prvo"}));
}

TEST_F(SelectStatements, IntoCopiesTheResultIntoANewTable) {
  Run("select a.sifra, sum(z.kol) kol into kopija from artikli a join zaloga z on a.id = z.artikli_id group by a.sifra");
  EXPECT_EQ(Query("select * from kopija order by sifra"), (Rows{"a1|7", "A1|14", "B2|3.5", "C3|4"}));
  Run("select id, naziv into memory spomin from skladisca where id = 2");
  EXPECT_EQ(Query("select * from memory spomin"), Rows{"2|Trgovina"});
  EXPECT_EQ(ErrorOf("select id into kopija from skladisca"), 10403);  // exists already
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// Random small tables t1(a, b) and t2(a, c) (values 0 to 3 and NULL, runs of
// equal keys, empty tables) and random queries of each kind against a
// nested-loop model computed here. LORVEK_SELECT_RANDOM_ROUNDS and
// LORVEK_SELECT_RANDOM_SEED widen a run; each round refills the tables and
// runs 20 queries.
class SelectRandom : public StockDatabaseTest {};

using Val = std::optional<int>;
struct R1 {
  Val A, B;
};
struct R2 {
  Val A, C;
};

std::string Txt(Val v) { return v ? std::to_string(*v) : "NULL"; }

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : fallback;
}

TEST_F(SelectRandom, QueriesMatchANestedLoopModel) {
  const int rounds = EnvInt("LORVEK_SELECT_RANDOM_ROUNDS", 10);
  const unsigned seed = static_cast<unsigned>(EnvInt("LORVEK_SELECT_RANDOM_SEED", 2126));
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto value = [&]() -> Val { return pick(6) == 0 ? Val{} : Val{pick(4)}; };
  Run("CREATE TABLE t1 (a INTEGER, b INTEGER, INDEX ia (a)); CREATE TABLE t2 (a INTEGER, c INTEGER)");
  int cases = 0;
  for (int round = 0; round < rounds; ++round) {
    Run("TRUNCATE TABLE t1; TRUNCATE TABLE t2");
    std::vector<R1> t1(static_cast<size_t>(pick(9)));
    std::vector<R2> t2(static_cast<size_t>(pick(9)));
    auto put = [&](const char* table, const char* second, Val a, Val b) {
      AddRow(table, {"a", second}, {a ? Int(*a) : TMRVVariant(), b ? Int(*b) : TMRVVariant()});
    };
    for (R1& r : t1) put("t1", "b", r.A = value(), r.B = value());
    for (R2& r : t2) put("t2", "c", r.A = value(), r.C = value());
    for (int q = 0; q < 20; ++q, ++cases) {
      const int k = pick(4);
      std::string sql;
      Rows expected;
      switch (pick(6)) {
        case 0: {  // joins of every type with a condition on the left table
          static const char* const kinds[] = {"inner", "left", "right", "full"};
          const int kind = pick(4);
          sql = std::string("select t1.a, t1.b, t2.c from t1 ") + kinds[kind] + " join t2 on t1.a = t2.a";
          std::vector<bool> rightUsed(t2.size());
          for (const R1& l : t1) {
            bool matched = false;
            for (size_t j = 0; j < t2.size(); ++j) {
              if (l.A && t2[j].A && *l.A == *t2[j].A) {
                expected.push_back(Txt(l.A) + "|" + Txt(l.B) + "|" + Txt(t2[j].C));
                matched = true;
                rightUsed[j] = true;
              }
            }
            if (!matched && (kind == 1 || kind == 3)) expected.push_back(Txt(l.A) + "|" + Txt(l.B) + "|NULL");
          }
          for (size_t j = 0; j < t2.size(); ++j)
            if (!rightUsed[j] && (kind == 2 || kind == 3)) expected.push_back("NULL|NULL|" + Txt(t2[j].C));
          break;
        }
        case 1: {  // grouping with a WHERE on the grouped table
          sql = "select a, count(*), sum(b) from t1 where b >= " + std::to_string(k) + " or b is null group by a";
          std::map<Val, std::pair<int, Val>> groups;
          for (const R1& r : t1) {
            if (r.B && *r.B < k) continue;
            auto& g = groups[r.A];
            ++g.first;
            if (r.B) g.second = g.second.value_or(0) + *r.B;
          }
          for (const auto& [key, g] : groups)
            expected.push_back(Txt(key) + "|" + std::to_string(g.first) + "|" + Txt(g.second));
          break;
        }
        case 2: {  // set operations
          static const char* const ops[] = {"union", "union all", "except", "intersect"};
          const int op = pick(4);
          sql = std::string("select a from t1 ") + ops[op] + " select a from t2";
          std::vector<Val> l, r;
          for (const R1& x : t1) l.push_back(x.A);
          for (const R2& x : t2) r.push_back(x.A);
          auto has = [](const std::vector<Val>& v, Val x) { return std::find(v.begin(), v.end(), x) != v.end(); };
          std::set<Val> out;
          if (op == 1) {
            for (Val v : l) expected.push_back(Txt(v));
            for (Val v : r) expected.push_back(Txt(v));
            break;
          }
          for (Val v : l)
            if (op == 0 || (op == 2 && !has(r, v)) || (op == 3 && has(r, v))) out.insert(v);
          if (op == 0) out.insert(r.begin(), r.end());
          for (Val v : out) expected.push_back(Txt(v));
          break;
        }
        case 3: {  // DISTINCT
          sql = "select distinct b from t1";
          std::set<Val> out;
          for (const R1& r : t1) out.insert(r.B);
          for (Val v : out) expected.push_back(Txt(v));
          break;
        }
        case 4: {  // IN over a subquery
          sql = "select a, b from t1 where a in (select a from t2 where c > " + std::to_string(k) + ")";
          for (const R1& l : t1) {
            bool in = false;
            for (const R2& r : t2) in = in || (l.A && r.A && r.C && *r.C > k && *l.A == *r.A);
            if (in) expected.push_back(Txt(l.A) + "|" + Txt(l.B));
          }
          break;
        }
        default: {  // correlated NOT EXISTS
          sql = "select x.a, x.b from t1 x where not exists (select * from t2 y where y.a = x.a and y.c <> " +
                std::to_string(k) + ")";
          for (const R1& l : t1) {
            bool exists = false;
            for (const R2& r : t2) exists = exists || (l.A && r.A && r.C && *l.A == *r.A && *r.C != k);
            if (!exists) expected.push_back(Txt(l.A) + "|" + Txt(l.B));
          }
          break;
        }
      }
      Rows got;
      try {
        got = Query(sql);
      } catch (const EMRVException& e) {
        ADD_FAILURE() << sql << ": " << e.Message();
        continue;
      }
      ASSERT_EQ(Sorted(got), Sorted(expected)) << sql << " (seed " << seed << ", round " << round << ")";
    }
  }
  EXPECT_EQ(cases, rounds * 20);
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// Random queries put together from pieces of every clause, a third of them
// mutated (a word dropped, inserted or two swapped): every text runs or is
// refused with the engine's error; nothing crashes, hangs or leaks.
// LORVEK_SELECT_FUZZ_COUNT and LORVEK_SELECT_FUZZ_SEED widen a run.
TEST_F(SelectStatements, RandomQueriesAreRunOrRefusedCleanly) {
  using List = std::vector<const char*>;
  const List lists[] = {{"*", "a.id", "a.id, a.sifra", "count(*)", "a.id, a.id", "a.sifra kode", "sum(a.id) s",
                         "distinct a.sifra", "top 2 a.id", "a.*", "a.id + 1 n"},
                        {"artikli a", "artikli a join zaloga z on a.id = z.artikli_id",
                         "artikli a left join zaloga z on a.id = z.artikli_id", "(select id, sifra from artikli) a",
                         "artikli a, zaloga z", "artikli a natural join artikli b", "artikli a cross join skladisca"},
                        {"", "where a.id > 2", "where a.id in (select artikli_id from zaloga)",
                         "where exists (select * from zaloga x where x.artikli_id = a.id)",
                         "where a.sifra = 'A1' or a.id is null", "where kode = 'A1'", "where a.id = (select max(id) from artikli)"},
                        {"", "group by a.id", "group by a.id, a.sifra", "group by a.sifra having count(*) > 1"},
                        {"", "order by 1", "order by a.id desc", "order by 2", "order by a.sifra, 1"},
                        {"", "union select id from skladisca", "except select artikli_id from zaloga",
                         "intersect all select id from artikli"}};
  static const char* const words[] = {"select", "from", "where", "(", ")", ",", "join", "on", "by", "=", "id",
                                      "a", "null", "union", "1", "*", "."};
  const int count = EnvInt("LORVEK_SELECT_FUZZ_COUNT", 300);
  const unsigned seed = static_cast<unsigned>(EnvInt("LORVEK_SELECT_FUZZ_SEED", 4242));
  std::mt19937 rng(seed);
  int ran = 0, refused = 0;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> tokens{"select"};
    for (size_t part = 0; part < std::size(lists); ++part) {
      std::string piece = lists[part][rng() % lists[part].size()];
      if (part == 1) piece = "from " + piece;
      std::istringstream in(piece);
      for (std::string w; in >> w;) tokens.push_back(w);
    }
    const bool mutated = rng() % 3 == 0;
    if (mutated) {
      const size_t at = rng() % tokens.size();
      switch (rng() % 3) {
        case 0: tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 1: tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at), words[rng() % std::size(words)]); break;
        default: std::swap(tokens[at], tokens[rng() % tokens.size()]); break;
      }
    }
    std::string sql;
    for (const std::string& t : tokens) sql += (sql.empty() ? "" : " ") + t;
    try {
      Query(sql);
      ++ran;
    } catch (const EMRVException& e) {
      if (!mutated && std::getenv("LORVEK_SELECT_FUZZ_SHOW")) std::printf("%s\n   %s\n", sql.c_str(), e.Message().c_str());
      ++refused;
    } catch (const std::runtime_error&) {  // no result
      ++refused;
    }
  }
  EXPECT_EQ(ran + refused, count);
  // Most texts are whole queries; some of them are refused for their meaning.
  EXPECT_GT(ran, count / 5);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// Faults the differential test against SQLite and the SQL fuzzer found.
// A query and its rows in any order.
struct QueryRowsCase {
  const char* Sql;
  Rows Expected;
};

TEST_F(SelectStatements, SubqueryInFromKeepsItsOwnQualifiers) {
  // The outer alias renames the subquery's columns for the outer query;
  // the subquery's own computed columns, conditions and projection still
  // name its tables by their own aliases.
  const QueryRowsCase cases[] = {
      {"select d.id, d.k from (select i.id id, i.skladisca_id + 10 k from artikli i) d where d.id <= 2", {"1|11", "2|11"}},
      {"select d.id from (select i.id id, i.sifra s from artikli i where i.id > 3) d", {"4", "5"}},
      {"select * from (select * from skladisca i where i.id > 1) d", {"2|Trgovina"}},
      {"select d.id, e.n from (select i.id id from artikli i where i.id < 3) d inner join "
       "(select z.artikli_id id, z.kol n from zaloga z where z.kol > 5) e on d.id = e.id",
       {"1|10", "2|7"}},
  };
  for (const QueryRowsCase& c : cases) EXPECT_EQ(Sorted(Query(c.Sql)), Sorted(c.Expected)) << c.Sql;
}

TEST_F(SelectStatements, ScalarSubqueryHasTheTypeOfItsColumn) {
  EXPECT_EQ(Query("select (select count(*) from skladisca) + 1 n, 1 + (select max(id) from artikli) m, "
                  "(select min(sifra) from artikli) || 'x' t from razno"),
            Rows{"3|6|A1x"});
  EXPECT_EQ(Query("select (select avg(id) from skladisca) * 2 from razno"), Rows{"3"});
}

TEST_F(SelectStatements, CorrelatedScalarSubqueryIsTypedInExpressions) {
  // A correlated scalar subquery takes the type of its column from its
  // query's layout (it used to have none: "Cannot determine expression
  // type" in any operator). Article 5 has no lots: the maximum is NULL, so
  // is arithmetic on it; as text NULL is empty, and a comparison false.
  const char* const maxKol = "(select max(z.kol) from zaloga z where z.artikli_id = a.id)";
  const char* const minSifra = "(select min(b.sifra) from artikli b where b.id = a.id and b.id < 5)";
  struct Case {
    std::string Expr;
    Rows Expected;
  };
  const Case cases[] = {
      {std::string(maxKol) + " + 1", {"1|11", "2|8", "3|3", "4|4", "5|NULL"}},
      {std::string(maxKol) + " - a.id", {"1|9", "2|5", "3|-1", "4|-1", "5|NULL"}},
      {"2 * " + std::string(maxKol), {"1|20", "2|14", "3|4", "4|6", "5|NULL"}},
      {std::string(minSifra) + " || '-' || a.em", {"1|A1-KOS", "2|a1-KOS", "3|B2-m", "4|C3-", "5|-KOS"}},
      {std::string(maxKol) + " > 3", {"1|True", "2|True", "3|False", "4|False", "5|False"}},
      {"case when " + std::string(maxKol) + " >= 7 then 'veliko' else 'malo' end",
       {"1|veliko", "2|veliko", "3|malo", "4|malo", "5|malo"}},
      {"case a.id when 1 then " + std::string(maxKol) + " else 0 end", {"1|10", "2|0", "3|0", "4|0", "5|0"}},
      // The outer column in the subquery's own select list.
      {"(select max(z.kol * 0 + a.id) from zaloga z where z.artikli_id = a.id) * 2",
       {"1|2", "2|4", "3|6", "4|8", "5|NULL"}},
      {"(select b.sifra || a.sifra from artikli b where b.id = a.id) || '!'",
       {"1|A1A1!", "2|a1a1!", "3|B2B2!", "4|C3C3!", "5|Z5Z5!"}},
  };
  for (const Case& c : cases) {
    const std::string sql = "select a.id, " + c.Expr + " from artikli a order by a.id";
    try {
      EXPECT_EQ(Query(sql), c.Expected) << sql;
    } catch (const EMRVException& e) {
      ADD_FAILURE() << sql << ": " << e.Message();
    }
  }
  // The column has the subquery's type, not a text of made-up size.
  TMRVCursor& c = Open(std::string("select ") + maxKol + " + 1 k from artikli a");
  EXPECT_FALSE(c.VisibleFieldDefs()[0].FAdvancedFieldType == aftString);
  // A correlated subquery that is wrong still reports its own fault when run.
  EXPECT_EQ(ErrorOf("select (select max(z.nosuch) from zaloga z where z.artikli_id = a.id) from artikli a"),
            errors::ExprFieldNotFound.Code);
}

TEST_F(SelectStatements, ManyRepeatedColumnsAreNamedOneAfterAnother) {
  std::string sql = "select id";
  for (int i = 0; i < 1000; ++i) sql += ", id";
  TMRVCursor& c = Open(sql + " from skladisca");
  const std::vector<std::string> names = ColumnNames(c);
  ASSERT_EQ(names.size(), 1001u);
  EXPECT_EQ(names[1], "id_1");
  EXPECT_EQ(names[1000], "id_1000");
}

TEST_F(SelectStatements, DeeplyNestedScalarSubqueriesFailOnce) {
  // Each level used to run the levels below it twice (once for the column's
  // type, once for the value) when they failed: 2^depth runs.
  std::string sql = "select ";
  for (int i = 0; i < 50; ++i) sql += "(select ";
  sql += "nosuch from razno";
  for (int i = 0; i < 50; ++i) sql += ") from razno";
  EXPECT_EQ(ErrorOf(sql), errors::AOCannotFindField.Code);
  // Deeper than a query may nest: refused while the outer query is parsed,
  // before any level runs.
  sql = "select ";
  for (int i = 0; i < 30000; ++i) sql += "(select ";
  sql += "1 from razno";
  for (int i = 0; i < 30000; ++i) sql += ") from razno";
  EXPECT_EQ(ErrorOf(sql), errors::ExprTooDeep.Code);
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

TEST_F(SelectStatements, NullIsInNoEmptySubquery) {
  // `x IN (subquery)` with a NULL x is NULL when the subquery has rows and
  // false when it has none (as `= ANY` over no rows); NOT IN the negation.
  const QueryRowsCase cases[] = {
      {"select id from artikli where not (em in (select sifra from artikli where id > 9))", {"1", "2", "3", "4", "5"}},
      {"select id from artikli where em not in (select sifra from artikli where id > 9)", {"1", "2", "3", "4", "5"}},
      {"select id from artikli where em in (select sifra from artikli where id > 9)", {}},
      {"select id from artikli where not (em in (select em from artikli where id = 1))", {"3"}},
  };
  for (const QueryRowsCase& c : cases) EXPECT_EQ(Sorted(Query(c.Sql)), Sorted(c.Expected)) << c.Sql;
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// Repeats `part` n times.
std::string Times(const std::string& part, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

TEST_F(SelectStatements, LongChainsGiveTheNestingErrorNotAStackOverflow) {
  // Set operations, joined tables and function arguments each nest the
  // operator tree or the expression one level deeper; thousands of them
  // overflowed the stack or ran for minutes.
  struct Case {
    std::string Sql;
    int32_t Code;
  };
  const Case cases[] = {
      {"select 1 from razno" + Times(" union select 1 from razno", 5000), errors::SelTooDeep.Code},
      {"select 1 from razno" + Times(" union all select 1 from razno", 100), errors::SelTooDeep.Code},
      {"select * from razno a" + Times(" join razno b on a.verzija = b.verzija", 3000), errors::SelTooDeep.Code},
      {"select * from razno" + Times(", razno", 3000), errors::SelTooDeep.Code},
      {"select " + Times("abs(", 100000) + "1" + Times(")", 100000) + " from razno", errors::ExprTooDeep.Code},
      {"select " + Times("sqrt(", 5000) + "1" + Times(")", 5000) + " from razno", errors::ExprTooDeep.Code},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Sql), c.Code) << c.Sql.substr(0, 80);
  // Within the bounds the chains run.
  EXPECT_EQ(Query("select 1 from razno" + Times(" union all select 2 from razno", 20)).size(), 21u);
  std::string joins = "select a.verzija from razno a";
  for (int i = 0; i < 20; ++i) joins += " join razno b" + std::to_string(i) + " on a.verzija = b" + std::to_string(i) + ".verzija";
  EXPECT_EQ(Query(joins), Rows{"1"});
}

TEST_F(SelectStatements, LongConjunctionsAreSplitOverTheJoinedTables) {
  // Each part of a WHERE of thousands of ANDs goes to the operator that can
  // evaluate it (one table, or the join); the parts were moved one at a time,
  // in quadratic time. The answer is that of the short condition.
  const std::string select = "select a.id, z.id from artikli a join zaloga z on a.id = z.artikli_id where ";
  const std::string parts = "a.id > 1 and z.kol > 0 and (a.id + z.id) > 0 and ";
  const Rows expected = Sorted(Query(select + parts + "1 = 1"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Sorted(Query(select + Times(parts, 3000) + "1 = 1")), expected);
  EXPECT_EQ(Sorted(Query(select + Times("(" + parts + "1 = 1) and ", 1000) + "1 = 1")), expected);
  EXPECT_TRUE(Query(select + Times(parts, 1000) + "z.kol < 0").empty());
}

}  // namespace
}  // namespace veltrane::test
