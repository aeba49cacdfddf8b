// A prepared statement that runs again: a query, UPDATE and DELETE keep their
// parse and operator tree and only give their parameter constants new values
// (TMRVParamSlots). Each run's rows are compared with those a new processor
// reads for the same text and values; the parse counter shows the reuse.
#include "sql/MRVSQLParamSlots.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/MRVExcept.h"
#include "sql/MRVSQLProcessor.h"
#include "sql/SQLTestUtil.h"
#include "storage/DiskSessionTestUtil.h"

namespace veltrane::test {
namespace {

// The visible columns' names, then each row ("-" for NULL).
std::string Rows(TMRVCursor* c) {
  if (c == nullptr) return "(none)";
  std::string out;
  const TMRVFieldDefs& defs = c->VisibleFieldDefs();
  for (int i = 0; i < defs.GetCount(); ++i) out += defs[i].Name() + (i + 1 < defs.GetCount() ? "," : "|");
  TMRVVariant v;
  while (c->GetRecordBuffer(grmNext) == grrOK) {
    for (int i = 0; i < defs.GetCount(); ++i) {
      c->GetFieldValue(v, i, false);
      out += (v.IsNull() ? std::string("-") : v.AsAnsiString()) + (i + 1 < defs.GetCount() ? "," : " ");
    }
  }
  return out;
}

// A parameter value: a type and text ("" with IsNull for a typed NULL).
struct Value {
  TMRVBaseFieldType Type;
  const char* Text;  // null: NULL
};

class PreparedQueryTest : public DiskSessionTest {
 protected:
  void SetUp() override {
    DiskSessionTest::SetUp();
    Session = Connect();
    Fill(*Session, 6);
  }
  void TearDown() override {
    Session.reset();
    DiskSessionTest::TearDown();
  }

  static Row Item(int64_t id) {
    return {id, "artikel " + std::to_string(id % 4), id * 10 % 70, 1.5 * id, id % 2 == 0};
  }
  // The table made anew with rows 1..count.
  static void Fill(TMRVLocalSession& s, int64_t count) {
    CreateTable(s, "artikli");
    auto c = Open(s, "artikli");
    for (int64_t id = 1; id <= count; ++id) ASSERT_EQ(Insert(*c, Item(id)), 0);
  }
  static void SetParams(TMRVSQLProcessor& p, const std::map<std::string, Value>& values) {
    p.Params().Clear();
    for (const auto& [name, value] : values) {
      TMRVSQLParam& param = p.Params().AddCreated();
      param.Name = name;
      param.Clear(value.Type);
      if (value.Text != nullptr) param.SetAsAnsiString(value.Text);
    }
  }
  // One run as the query component makes it: the rows are read, then the run ends.
  static std::string Run(TMRVSQLProcessor& p) {
    std::string out;
    try {
      out = Rows(p.OpenQuery());
    } catch (...) {
      p.EndRun();
      throw;
    }
    p.EndRun();
    return out;
  }
  // The rows a new processor reads for the same text and values.
  std::string Fresh(const std::string& sql, const std::map<std::string, Value>& values) {
    TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
    p.PrepareStatement(sql);
    SetParams(p, values);
    return Run(p);
  }
  // Runs `p` (prepared with `sql`) with `values` and expects the fresh rows.
  void ExpectFreshRows(TMRVSQLProcessor& p, const std::string& sql, const std::map<std::string, Value>& values) {
    SetParams(p, values);
    const std::string rows = Run(p);
    EXPECT_EQ(rows, Fresh(sql, values)) << sql;
  }

  std::unique_ptr<TMRVLocalSession> Session;
};

const Value Int(const char* text) { return {bftSignedInt32, text}; }
const Value Text(const char* text) { return {bftVarchar, text}; }

TEST_F(PreparedQueryTest, ARunAgainWithNewValuesReadsWhatAFreshQueryReads) {
  // The values of each run: the same types as the run before it, except
  // that runs 3 and 4 are NULLs, run 5 is back to values and runs 6 and 7
  // give :lo and :hi as floats.
  const std::vector<std::map<std::string, Value>> runs = {
      {{"lo", Int("2")}, {"hi", Int("40")}, {"name", Text("artikel 2")}},
      {{"lo", Int("4")}, {"hi", Int("60")}, {"name", Text("artikel 1")}},
      {{"lo", Int("0")}, {"hi", Int("0")}, {"name", Text("nobody")}},
      {{"lo", Int(nullptr)}, {"hi", Int(nullptr)}, {"name", Text(nullptr)}},
      {{"lo", Int(nullptr)}, {"hi", Int(nullptr)}, {"name", Text(nullptr)}},
      {{"lo", Int("3")}, {"hi", Int("30")}, {"name", Text("artikel 3")}},
      {{"lo", {bftDouble, "5.5"}}, {"hi", {bftDouble, "45.5"}}, {"name", Text("artikel 0")}},
      {{"lo", {bftDouble, "1.5"}}, {"hi", {bftDouble, "25"}}, {"name", Text("artikel 3")}},
  };
  using Parses = std::vector<int64_t>;  // statements parsed after each run
  const Parses kept = {1, 1, 1, 2, 2, 3, 4, 4};
  // A column compared with a NULL text is read as IS [NOT] NULL: that
  // reading is not kept, so the NULL runs and the one after them parse.
  const Parses keptButNullText = {1, 1, 1, 2, 3, 4, 4, 4};
  const Parses everyRun = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* Sql;
    Parses Expected;
  };
  const Case cases[] = {
      {"select id, naziv, cena from artikli where id >= :lo and kolicina <= :hi order by naziv desc, id", kept},
      {"select * from artikli where naziv = :name", keptButNullText},
      {"select count(*) n, sum(kolicina) s, max(cena) m, min(naziv) f from artikli where id > :lo", kept},
      {"select aktivan, count(*) n, sum(cena) s from artikli where kolicina <= :hi group by aktivan", kept},
      {"select id, kolicina * 2 k from artikli where naziv <> :name and id < :lo + 3", {1, 1, 1, 2, 3, 4, 5, 5}},
      {"select sum(kolicina - id) z from artikli where id = :lo", kept},
      {"select max(id) id from artikli", {1, 1, 1, 1, 1, 1, 1, 1}},
      // A value in the select list (it sizes the column): parsed at every run.
      {"select id, :name n from artikli where id < :lo", everyRun},
      {"select id, sum(kolicina * :lo) s from artikli where id < :hi group by id", everyRun},
      // More than one table, DISTINCT, TOP, a subquery: parsed at every run.
      {"select a.id from artikli a, artikli b where a.id = b.id and a.id < :lo", everyRun},
      {"select distinct naziv from artikli where id < :lo", everyRun},
      {"select top 2 id from artikli where id > :lo order by id", everyRun},
      {"select id from artikli where id in (select id from artikli where kolicina > :hi)", everyRun},
  };
  for (const Case& c : cases) {
    TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
    p.PrepareStatement(c.Sql);
    for (size_t i = 0; i < runs.size(); ++i) {
      ExpectFreshRows(p, c.Sql, runs[i]);
      EXPECT_EQ(p.Parses(), c.Expected[i]) << c.Sql << " run " << i;
    }
    EXPECT_EQ(p.Tokenizations(), 1) << c.Sql;
  }
  // A text pattern decides how LIKE is read (a prefix is an index's range): parsed at every run.
  const char* const like = "select id from artikli where naziv like :name";
  TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
  p.PrepareStatement(like);
  for (const char* pattern : {"artikel%", "%1", "artikel 2%", "art%el 3"}) ExpectFreshRows(p, like, {{"name", Text(pattern)}});
  EXPECT_EQ(p.Parses(), 4);
}

// A root aggregate copies of each row only the columns its aggregates and
// its condition read; the values are those of every row.
TEST_F(PreparedQueryTest, ARootAggregateReadsTheColumnsItNeeds) {
  struct Case {
    const char* Sql;
    const char* Rows;
  };
  const Case cases[] = {
      {"select sum(kolicina - id) z, max(naziv) m, min(cena) c from artikli where id > :lo", "z,m,c|162,artikel 3,4,5 "},
      {"select sum(kolicina) s, count(*) + min(id) n from artikli where id > :lo having max(cena) > 5",
       "s,n|180,7 "},
      {"select sum(kolicina) s from artikli where id > :lo having max(cena) > 9", "s|"},
  };
  for (const Case& c : cases) {
    TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
    p.PrepareStatement(c.Sql);
    for (int run = 0; run < 2; ++run) {
      SetParams(p, {{"lo", Int("2")}});
      EXPECT_EQ(Run(p), c.Rows) << c.Sql;
    }
    EXPECT_EQ(p.Parses(), 1) << c.Sql;
  }
}

// A kept query holds no table open between runs: the table can be altered,
// indexed, dropped and made anew by this session or another one, and the
// next run reads the table as it is then.
TEST_F(PreparedQueryTest, ATableChangedBetweenRunsIsReadAsItIsNow) {
  struct Change {
    const char* Name;
    std::function<void(TMRVLocalSession&)> Make;
  };
  auto script = [](const char* sql) {
    return [sql](TMRVLocalSession& s) {
      TMRVLocalSQLProcessor p{TMRVSQLQueryContext(&s)};
      p.PrepareStatement(sql);
      p.ExecuteQuery();
    };
  };
  const Change changes[] = {
      {"column added", script("alter table artikli add (opis varchar(10))")},
      {"index added", script("create index po_kolicini on artikli (kolicina)")},
      {"index dropped", script("drop index artikli.po_nazivu")},
      {"made anew", [script](TMRVLocalSession& s) {
         script("drop table artikli")(s);
         Fill(s, 9);
       }},
      {"renamed, another made under its name", [script](TMRVLocalSession& s) {
         script("rename table artikli to stari")(s);
         Fill(s, 5);
         script("drop table stari")(s);
       }},
  };
  const char* const queries[] = {"select * from artikli where naziv = :name and id > :lo",
                                 "select naziv, sum(kolicina) s from artikli where id > :lo group by naziv"};
  for (const char* sql : queries) {
    for (bool otherSession : {false, true}) {
      for (const Change& change : changes) {
        SCOPED_TRACE(std::string(sql) + ": " + change.Name + (otherSession ? " by another session" : ""));
        Session.reset();
        {
          auto s = Connect();
          script("drop table artikli")(*s);
          Fill(*s, 6);
        }
        Session = Connect();
        TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
        p.PrepareStatement(sql);
        const std::map<std::string, Value> values = {{"name", Text("artikel 1")}, {"lo", Int("0")}};
        ExpectFreshRows(p, sql, values);
        ExpectFreshRows(p, sql, values);
        EXPECT_EQ(p.Parses(), 1);
        if (otherSession) {
          auto other = Connect();
          change.Make(*other);
        } else {
          change.Make(*Session);
        }
        ExpectFreshRows(p, sql, values);
        EXPECT_EQ(p.Parses(), 2);
        ExpectFreshRows(p, sql, {{"name", Text("artikel 3")}, {"lo", Int("1")}});
        EXPECT_EQ(p.Parses(), 2);
      }
    }
  }
}

TEST_F(PreparedQueryTest, ADroppedTableFailsAsAFreshQueryAndAGoodRunFollows) {
  const char* const sql = "select id from artikli where id > :lo";
  TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
  p.PrepareStatement(sql);
  ExpectFreshRows(p, sql, {{"lo", Int("2")}});
  {
    TMRVLocalSQLProcessor drop{TMRVSQLQueryContext(Session.get())};
    drop.PrepareStatement("drop table artikli");
    drop.ExecuteQuery();
  }
  SetParams(p, {{"lo", Int("3")}});
  const int32_t code = CodeOf([&] { Run(p); });
  EXPECT_NE(code, 0);
  EXPECT_EQ(code, CodeOf([&] { Fresh(sql, {{"lo", Int("3")}}); }));
  Fill(*Session, 3);
  ExpectFreshRows(p, sql, {{"lo", Int("1")}});
  ExpectFreshRows(p, sql, {{"lo", Int("0")}});
}

// A run that fails part-way drops the kept tree; the next run is whole.
TEST_F(PreparedQueryTest, AFailingRunIsFollowedByAGoodOne) {
  for (const char* sql : {"select id, kolicina from artikli where kolicina / :d > 2 order by kolicina",
                          "select count(*) n from artikli where kolicina / :d > 2"}) {
    TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
    p.PrepareStatement(sql);
    ExpectFreshRows(p, sql, {{"d", Int("5")}});
    SetParams(p, {{"d", Int("0")}});
    EXPECT_THROW(Run(p), EMRVException) << sql;
    ExpectFreshRows(p, sql, {{"d", Int("10")}});
    ExpectFreshRows(p, sql, {{"d", Int("3")}});
    EXPECT_EQ(p.Parses(), 2) << sql;
  }
}

// A run that starts while the last run's result is still open (no end of
// run between them) is parsed and built anew; the result before it is gone,
// the new one complete.
TEST_F(PreparedQueryTest, AQueryWhoseResultIsStillOpenRunsAgain) {
  for (bool live : {false, true}) {
    const char* const sql = "select id, naziv from artikli where id >= :lo order by id";
    TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
    p.Query().RequestLive = live;
    p.PrepareStatement(sql);
    ExpectFreshRows(p, sql, {{"lo", Int("1")}});
    SetParams(p, {{"lo", Int("2")}});
    TMRVCursor* first = p.OpenQuery();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->GetRecordBuffer(grmNext), grrOK);
    SetParams(p, {{"lo", Int("4")}});
    EXPECT_EQ(Rows(p.OpenQuery()), Fresh(sql, {{"lo", Int("4")}}));
    p.EndRun();
    ExpectFreshRows(p, sql, {{"lo", Int("5")}});
    ExpectFreshRows(p, sql, {{"lo", Int("3")}});
    EXPECT_EQ(p.Parses(), 2);
  }
}

// The live setting of the query decides the tree: a change builds anew.
TEST_F(PreparedQueryTest, ALiveQueryAndACopyAreEachBuiltForTheirOwnSetting) {
  const char* const sql = "select id, naziv from artikli where id >= :lo";
  TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
  p.PrepareStatement(sql);
  for (bool live : {false, false, true, true, false}) {
    p.Query().RequestLive = live;
    SetParams(p, {{"lo", Int(live ? "2" : "3")}});
    const std::string rows = Run(p);
    EXPECT_EQ(p.ReadOnly(), !live);
    EXPECT_EQ(rows, Fresh(sql, {{"lo", Int(live ? "2" : "3")}}));
  }
  EXPECT_EQ(p.Parses(), 3);
}

TEST_F(PreparedQueryTest, UpdateAndDeleteRunAgainWithNewValues) {
  auto stored = [&] {
    TMRVLocalSQLProcessor reader{TMRVSQLQueryContext(Session.get())};
    reader.PrepareStatement("select id, kolicina from artikli order by id");
    return Run(reader);
  };
  TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
  p.PrepareStatement("update artikli set kolicina = kolicina + :k, naziv = :name where id = :id");
  for (int64_t id : {1, 2, 3, 2}) {
    SetParams(p, {{"k", Int("5")}, {"name", Text("x")}, {"id", Int(std::to_string(id).c_str())}});
    p.ExecuteQuery();
    EXPECT_EQ(p.RowsAffected(), 1);
    p.EndRun();
  }
  EXPECT_EQ(p.Parses(), 1);
  EXPECT_EQ(stored(), "id,kolicina|1,15 2,30 3,35 4,40 5,50 6,60 ");
  // A value of another type is parsed again; the rows are those it names.
  SetParams(p, {{"k", {bftDouble, "1"}}, {"name", Text("y")}, {"id", Int("4")}});
  p.ExecuteQuery();
  p.EndRun();
  EXPECT_EQ(p.Parses(), 2);

  p.PrepareStatement("delete from artikli where id > :lo and id < :hi");
  for (const auto& [lo, hi] : {std::pair{"0", "2"}, std::pair{"4", "6"}, std::pair{"9", "20"}}) {
    SetParams(p, {{"lo", Int(lo)}, {"hi", Int(hi)}});
    p.ExecuteQuery();
    p.EndRun();
  }
  EXPECT_EQ(p.Parses(), 3);
  EXPECT_EQ(stored(), "id,kolicina|2,30 3,35 4,41 6,60 ");
}

}  // namespace
}  // namespace veltrane::test
