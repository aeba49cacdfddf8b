// The database and query components on real database files: the program's
// own statements with named parameters written and read back across a
// reopen, errors as the program sees them, transactions, live results,
// master parameters and the in-memory database.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ShemaBaze.h"
#include "client/MRVLocalStatement.h"
#include "client/MRVMain.h"
#include "sql/MRVSQLDML.h"
#include "storage/MRVCrashHarness.h"
#include "support/MRVFakeEngine.h"
#include "support/MRVTestFiles.h"

namespace veltrane {
namespace {

using test::TMRVTestDir;

// A database component "Podatki" on a new file with the stock schema, created
// as the program creates it: one statement at a time through ExecSQL.
struct TFileFixture : ::testing::Test {
  TMRVTestDir Dir;
  std::string File = Dir.File("podatki.mrv");
  TMRVDatabase DB;
  void SetUp() override {
    TMRVSQLDMLCommand::AttemptDelayMs = 0;
    DB.SetDatabaseName("Podatki");
    DB.SetDatabaseFileName(File);
    DB.SetMaxConnections(3);
    DB.CreateDatabase();
    DB.Open();
    TMRVQuery q;
    for (const char* sql : UstvariTabele) Exec(q, sql);
    Exec(q, "insert into razno (verzija) values (150)");
  }
  void TearDown() override { TMRVSQLDMLCommand::AttemptDelayMs = 100; }
  static void Sql(TMRVQuery& q, std::string_view sql) {
    q.SetDatabaseName("Podatki");
    q.SQL().SetText(sql);
  }
  static int64_t Exec(TMRVQuery& q, std::string_view sql) {
    Sql(q, sql);
    q.ExecSQL();
    return q.RowsAffected();
  }
  // One text line per row: the named fields as text, separated by "|".
  static std::vector<std::string> Read(TMRVQuery& q, const std::vector<std::string>& fields) {
    std::vector<std::string> rows;
    q.Open();
    for (; !q.Eof(); q.Next()) {
      std::string row;
      for (const std::string& f : fields) row += (row.empty() ? "" : "|") + q.FieldByName(f).AsString();
      rows.push_back(row);
    }
    q.Close();
    return rows;
  }
};

// The program's statements, run as its windows run them, and read back
// after the database is closed and opened again.
TEST_F(TFileFixture, TheProgramsStatementsEndToEnd) {
  TMRVQuery q;
  Sql(q, "insert into skladisca (naziv) values (:naziv)");
  q.ParamByName("naziv").SetAsString("Glavno skladišče");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);

  Sql(q, "insert into artikli (skladisca_id, sifra, naziv, em) values (:skladisca_id, :sifra, :naziv, :em)");
  q.ParamByName("skladisca_id").SetAsInteger(1);
  q.ParamByName("sifra").SetAsString("V-10");
  q.ParamByName("naziv").SetAsString("Vijak M10 žarilni");
  q.ParamByName("em").SetAsString("KOS");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);

  // The new article's number, as the program reads it after its insert.
  Sql(q, "select max(id) as novi from artikli");
  q.Open();
  const int64_t article = q.FieldByName("novi").AsInteger();
  q.Close();
  EXPECT_EQ(article, 1);

  const TMRVTimeStamp first = MRVEncodeTimeStamp(2026, 3, 1, 8, 30);
  const TMRVTimeStamp second = MRVEncodeTimeStamp(2026, 3, 5, 12, 0);
  Sql(q, "insert into zaloga (artikli_id, datum, kol, cena, poraba) values (:artikli_id, :datum, :kol, :cena, 0)");
  for (const auto& [when, price] : {std::pair{second, 2.5}, std::pair{first, 2.25}}) {
    q.ParamByName("artikli_id").SetAsInteger(article);
    q.ParamByName("datum").SetAsDateTime(when);
    q.ParamByName("kol").SetAsFloat(10);
    q.ParamByName("cena").SetAsCurrency(price);
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1);
  }

  // An issue: the oldest lot first.
  Sql(q, "update zaloga set poraba=poraba + :poraba where id=:id");
  q.ParamByName("poraba").SetAsFloat(4);
  q.ParamByName("id").SetAsInteger(2);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  Sql(q, "insert into promet (artikli_id, datum, kol, cena, izdaja, racun) "
         "values (:artikli_id, :datum, :kol, :cena, 1, :racun)");
  q.ParamByName("artikli_id").SetAsInteger(article);
  q.ParamByName("datum").SetAsDateTime(second);
  q.ParamByName("kol").SetAsFloat(4);
  q.ParamByName("cena").SetAsCurrency(2.25);
  q.ParamByName("racun").SetAsString("R-7");
  q.ExecSQL();

  DB.Close();
  DB.Open();
  Sql(q, "select id, datum, kol, cena, poraba from zaloga where artikli_id=:id order by datum");
  q.ParamByName("id").SetAsInteger(article);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 2);
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 2);
  EXPECT_EQ(q.FieldByName("datum").AsDateTime(), first);
  EXPECT_DOUBLE_EQ(q.FieldByName("poraba").AsFloat(), 4);
  EXPECT_DOUBLE_EQ(q.FieldByName("cena").AsFloat(), 2.25);
  q.Next();
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 1);
  EXPECT_DOUBLE_EQ(q.FieldByName("poraba").AsFloat(), 0);
  q.Next();
  EXPECT_TRUE(q.Eof());
  q.Close();
  Sql(q, "select sifra, naziv, em from artikli");
  EXPECT_EQ(Read(q, {"sifra", "naziv", "em"}), (std::vector<std::string>{"V-10|Vijak M10 žarilni|KOS"}));
  Sql(q, "select racun, izdaja from promet");
  EXPECT_EQ(Read(q, {"racun", "izdaja"}), (std::vector<std::string>{"R-7|1"}));

  // An article's deletion takes its movements and lots with it.
  Sql(q, "delete from promet where artikli_id=:id");
  q.ParamByName("id").SetAsInteger(article);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  Sql(q, "delete from zaloga where artikli_id=:id");
  q.ParamByName("id").SetAsInteger(article);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
}

// Text written into the SQL itself is stored as the same letters as text
// passed as a parameter; a character the code page cannot hold is refused.
TEST_F(TFileFixture, LettersWrittenIntoTheSqlTextAreStoredAsTheyAre) {
  TMRVQuery q;
  Exec(q, "insert into skladisca (naziv) values ('Škofja Loka – čšž ČŠŽ')");
  Sql(q, "select count(id) n from skladisca where naziv = :naziv");
  q.ParamByName("naziv").SetAsString("Škofja Loka – čšž ČŠŽ");
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 1);
  q.Close();
  Sql(q, "select naziv from skladisca where naziv like 'Š%'");
  EXPECT_EQ(Read(q, {"naziv"}), (std::vector<std::string>{"Škofja Loka – čšž ČŠŽ"}));

  Sql(q, "insert into skladisca (naziv) values ('北京')");
  EXPECT_THROW(q.ExecSQL(), EMRVException);
  Sql(q, "select naziv from skladisca");
  EXPECT_EQ(Read(q, {"naziv"}).size(), 1u);
}

// Letters of the code page in the names a statement gives: a table and its
// columns, and another database file named in the text, whose password has
// them too. The file is the one the file system shows under that name.
TEST_F(TFileFixture, LettersInTableColumnAndFileNamesOfStatements) {
  TMRVQuery q;
  Exec(q, "create table čebele (šifra VARCHAR(10), žuželka INTEGER)");
  Exec(q, "insert into čebele (šifra, žuželka) values ('č1', 1)");
  Sql(q, "select šifra, žuželka from čebele");
  EXPECT_EQ(Read(q, {"šifra", "žuželka"}), (std::vector<std::string>{"č1|1"}));
  // A name of the statement in an error reads as the program wrote it.
  Sql(q, "select čmrlj from čebele");
  try {
    q.Open();
    ADD_FAILURE();
  } catch (const EMRVException& e) {
    EXPECT_NE(std::string(e.what()).find("čmrlj"), std::string::npos) << e.what();
  }

  const std::string other = Dir.File("druga čšž.mrv");
  TMRVDatabase second;
  second.SetDatabaseName("Druga");
  second.SetDatabaseFileName(other);
  second.SetPassword("šifra");
  second.CreateDatabase();
  const std::string table = "'" + other + "'.tuja PASSWORD 'šifra'";
  Exec(q, "create table " + table + " (ime VARCHAR(10))");
  EXPECT_EQ(Exec(q, "insert into " + table + " (ime) values ('žaba')"), 1);
  Sql(q, "select ime from " + table);
  EXPECT_EQ(Read(q, {"ime"}), (std::vector<std::string>{"žaba"}));
  Sql(q, "select ime from '" + other + "'.tuja PASSWORD 'sifra'");
  EXPECT_THROW(q.Open(), EMRVException);
  // The two database files, under their own names, and nothing else.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(File).parent_path()))
    files += entry.path().extension() == ".mrv";
  EXPECT_EQ(files, 2);
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(TFileFixture, ErrorsReachTheProgramAndLeaveTheQueryClosed) {
  TMRVQuery q;
  Exec(q, "create unique index uSifra on artikli (sifra)");
  Exec(q, "insert into artikli (sifra) values ('A')");
  Sql(q, "insert into artikli (sifra) values ('B'), ('A')");
  try {
    q.ExecSQL();
    FAIL();
  } catch (const EMRVEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -8);
    EXPECT_EQ(std::string(e.what()).rfind("Veltrane Engine Error # -8 Constraint unique", 0), 0u) << e.what();
  }
  EXPECT_FALSE(q.Prepared());
  EXPECT_TRUE(DB.Connected());
  Sql(q, "select sifra from artikli");
  EXPECT_EQ(Read(q, {"sifra"}), (std::vector<std::string>{"A"}));  // the statement changed nothing

  // A parse error: the engine's exception with its code and place.
  Sql(q, "update artikli set naziv 'x'");
  try {
    q.ExecSQL();
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30221);
    EXPECT_EQ(e.Text(), "Token '=' expected, but 'x' found at line 1, column 26");
  }
  EXPECT_EQ(q.RowsAffected(), 0);
}

// How many times the open query's statement has tokenized its text.
int64_t Tokenizations(const TMRVQuery& q) {
  auto* stmt = dynamic_cast<TMRVLocalStatement*>(q.StmtHandle());
  return stmt != nullptr ? stmt->Processor().Tokenizations() : -1;
}

// The rows a query reads, or the error it raises, as text.
std::string Answer(TMRVQuery& q) {
  try {
    std::string out;
    q.Open();
    for (; !q.Eof(); q.Next()) {
      for (int i = 0; i < q.FieldCount(); ++i) out += (i ? "|" : "") + q.Field(i).AsString();
      out += ";";
    }
    q.Close();
    return out;
  } catch (const EMRVException& e) {
    return "error " + std::to_string(e.NativeError()) + ": " + e.Text();
  }
}

// A query run again with new values keeps the tokens of its text: it answers
// what a new query of the same text answers, for values of every type, NULL,
// a parameter of another type than before, a parameter used twice, and after
// a failing run; a new text is tokenized anew.
TEST_F(TFileFixture, ARepeatedQueryTakesNewValuesWithoutTokenizingAgain) {
  TMRVQuery q;
  Exec(q, "create table vrste (i INTEGER, f EXTENDED, c CURRENCY, s VARCHAR(20), d DATETIME, b BOOLEAN)");
  Sql(q, "insert into vrste (i, f, c, s, d, b) values (:i, :f, :c, :s, :d, :b)");
  struct Row {
    int64_t I;
    double F;
    double C;
    const char* S;
    TMRVTimeStamp D;
    bool B;
  };
  const Row rows[] = {{1, 1.5, 2.25, "ena", MRVEncodeTimeStamp(2026, 1, 2, 3, 4), true},
                      {2, -7.125, 0, "dva dva", MRVEncodeTimeStamp(2025, 12, 31, 23, 59), false},
                      {3, 0, 1000000.5, "", MRVEncodeTimeStamp(2000, 2, 29, 0, 0), true}};
  for (const Row& r : rows) {
    q.ParamByName("i").SetAsInteger(r.I);
    q.ParamByName("f").SetAsFloat(r.F);
    q.ParamByName("c").SetAsCurrency(r.C);
    q.ParamByName("s").SetAsString(r.S);
    q.ParamByName("d").SetAsDateTime(r.D);
    q.ParamByName("b").SetAsBoolean(r.B);
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1);
  }
  // A row of NULLs through the same statement.
  for (const char* name : {"i", "f", "c", "s", "d", "b"}) q.ParamByName(name).Clear();
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);

  // One query per column, run with each row's value and then NULL; a new
  // query of the same text must answer alike.
  using TSet = std::function<void(TMRVParam&, const Row&)>;
  const std::pair<const char*, TSet> columns[] = {
      {"i", [](TMRVParam& p, const Row& r) { p.SetAsInteger(r.I); }},
      {"f", [](TMRVParam& p, const Row& r) { p.SetAsFloat(r.F); }},
      {"c", [](TMRVParam& p, const Row& r) { p.SetAsCurrency(r.C); }},
      {"s", [](TMRVParam& p, const Row& r) { p.SetAsString(r.S); }},
      {"d", [](TMRVParam& p, const Row& r) { p.SetAsDateTime(r.D); }},
      {"b", [](TMRVParam& p, const Row& r) { p.SetAsBoolean(r.B); }},
  };
  for (const auto& [column, set] : columns) {
    const std::string text = std::string("select i from vrste where ") + column + " = :v order by i";
    TMRVQuery kept;
    Sql(kept, text);
    for (const Row& r : rows) {
      set(kept.ParamByName("v"), r);
      TMRVQuery fresh;
      Sql(fresh, text);
      set(fresh.ParamByName("v"), r);
      const std::string answer = Answer(kept);
      EXPECT_EQ(answer, Answer(fresh)) << text;
      EXPECT_NE(answer.find(std::to_string(r.I) + ";"), std::string::npos) << text << " gave " << answer;
    }
    kept.ParamByName("v").Clear();
    TMRVQuery fresh;
    Sql(fresh, text);
    set(fresh.ParamByName("v"), rows[0]);
    fresh.ParamByName("v").Clear();
    EXPECT_EQ(Answer(kept), Answer(fresh)) << text;
    kept.Open();
    EXPECT_EQ(Tokenizations(kept), 1) << text;
    kept.Close();
  }

  // A parameter used twice, and bound to another type than before: the
  // answer is that of a new query, errors included.
  const std::string twice = "select i from vrste where i >= :v and f <= :v order by i";
  TMRVQuery kept;
  Sql(kept, twice);
  using TBind = std::function<void(TMRVParam&)>;
  const TBind binds[] = {[](TMRVParam& p) { p.SetAsInteger(2); }, [](TMRVParam& p) { p.SetAsFloat(1.5); },
                         [](TMRVParam& p) { p.SetAsString("x"); }, [](TMRVParam& p) { p.SetAsInteger(1); },
                         [](TMRVParam& p) { p.Clear(); }, [&rows](TMRVParam& p) { p.SetAsDateTime(rows[0].D); },
                         [](TMRVParam& p) { p.SetAsInteger(3); }};
  // A new query's parameter goes through the same values (its type follows them).
  for (size_t n = 0; n < std::size(binds); ++n) {
    binds[n](kept.ParamByName("v"));
    TMRVQuery fresh;
    Sql(fresh, twice);
    for (size_t i = 0; i <= n; ++i) binds[i](fresh.ParamByName("v"));
    EXPECT_EQ(Answer(kept), Answer(fresh)) << n;
  }
  EXPECT_EQ(Answer(kept), "3;");

  // A failing run (a text where a number must be), then a good one.
  Sql(q, "update vrste set i = :v where s = :s");
  q.ParamByName("s").SetAsString("ena");
  q.ParamByName("v").SetAsString("ni število");
  EXPECT_THROW(q.ExecSQL(), EMRVException);
  EXPECT_FALSE(q.Prepared());
  q.ParamByName("v").SetAsInteger(11);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  Sql(q, "select i from vrste where s = :s");
  q.ParamByName("s").SetAsString("ena");
  EXPECT_EQ(Answer(q), "11;");

  // A new text is tokenized anew and keeps the values of surviving names.
  Sql(q, "select i from vrste where s = :s or i = :i order by i");
  q.ParamByName("i").SetAsInteger(2);
  EXPECT_EQ(Answer(q), "2;11;");
  q.Open();
  EXPECT_EQ(Tokenizations(q), 1);
  q.Close();
}

// A table changed between two runs of a kept statement, by another
// statement of the same session and by another session on the file: the
// next run sees the table as it is then.
TEST_F(TFileFixture, ARepeatedQuerySeesATableChangedBetweenRuns) {
  TMRVQuery q, change;
  Exec(change, "insert into skladisca (naziv) values ('A'), ('B')");
  Sql(q, "select * from skladisca where id >= :id order by id");
  q.ParamByName("id").SetAsInteger(1);
  EXPECT_EQ(Answer(q), "1|A;2|B;");

  Exec(change, "alter table skladisca add (opomba VARCHAR(10))");
  Exec(change, "update skladisca set opomba = 'x' where id = 2");
  q.ParamByName("id").SetAsInteger(2);
  EXPECT_EQ(Answer(q), "2|B|x;");

  TMRVDatabase other;
  other.SetDatabaseName("Drugi");
  other.SetDatabaseFileName(File);
  other.Open();
  TMRVQuery elsewhere;
  elsewhere.SetDatabaseName("Drugi");
  elsewhere.SQL().SetText("alter table skladisca drop opomba");
  elsewhere.ExecSQL();
  elsewhere.SQL().SetText("insert into skladisca (naziv) values ('C')");
  elsewhere.ExecSQL();
  q.ParamByName("id").SetAsInteger(2);
  EXPECT_EQ(Answer(q), "2|B;3|C;");

  elsewhere.SQL().SetText("drop table skladisca");
  elsewhere.ExecSQL();
  const std::string gone = Answer(q);
  EXPECT_EQ(gone.rfind("error ", 0), 0u) << gone;
  Exec(change, "create table skladisca (id INTEGER, ime VARCHAR(5))");
  Exec(change, "insert into skladisca (id, ime) values (4, 'D')");
  EXPECT_EQ(Answer(q), "4|D;");
  other.Close();
}

// A statement kept from an earlier run serves only under the engine that
// made it: once another engine is registered, the next run goes to it.
TEST_F(TFileFixture, AKeptStatementServesOnlyItsOwnEngine) {
  TMRVQuery q;
  Exec(q, "insert into skladisca (naziv) values ('A')");
  q.ExecSQL();
  {
    testing::TFakeEngineScope fake;
    fake.State->RowsAffected = 7;
    q.ExecSQL();
    ASSERT_EQ(fake.State->Runs.size(), 1u);
    EXPECT_EQ(q.RowsAffected(), 7);
  }
  q.ExecSQL();
  Sql(q, "select count(*) n from skladisca");
  EXPECT_EQ(Answer(q), "3;");
}

TEST_F(TFileFixture, TransactionsOfTheDatabaseAndOfSQL) {
  TMRVQuery q;
  DB.StartTransaction();
  EXPECT_TRUE(DB.InTransaction());
  try {
    DB.StartTransaction();
    FAIL();
  } catch (const EMRVDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Database is already within a transaction");
  }
  Exec(q, "insert into skladisca (naziv) values ('A')");
  Exec(q, "update razno set verzija = 151");
  DB.Rollback();
  Sql(q, "select naziv from skladisca");
  EXPECT_TRUE(Read(q, {"naziv"}).empty());
  Sql(q, "select verzija from razno");
  EXPECT_EQ(Read(q, {"verzija"}), (std::vector<std::string>{"150"}));

  // A purchase as one transaction of several statements.
  EXPECT_EQ(Exec(q, "start transaction; insert into skladisca (naziv) values ('B'); "
                    "insert into skladisca (naziv) values ('C'); commit"),
            2);
  EXPECT_FALSE(DB.InTransaction());
  Sql(q, "select naziv from skladisca order by naziv");
  EXPECT_EQ(Read(q, {"naziv"}), (std::vector<std::string>{"B", "C"}));

  DB.Close();
  EXPECT_THROW(DB.StartTransaction(), EMRVDatabaseError);
}

// The database component's durability reaches the file: with it off a
// statement's commit does not wait for the device, with it full (the
// default) it does.
TEST_F(TFileFixture, TheDurabilityOfTheDatabaseComponentDecidesWhetherCommitsFlush) {
  for (const auto& [durability, flushes] : {std::pair{TMRVDurability::drOff, false},
                                            std::pair{TMRVDurability::drFull, true}}) {
    SCOPED_TRACE(flushes ? "full" : "off");
    DB.Close();
    DB.SetDurability(durability);
    DB.Open();
    test::TMRVFailingFileOps ops;
    {
      test::TMRVFileOpsInstalled installed(ops);
      TMRVQuery q;
      EXPECT_EQ(Exec(q, "insert into skladisca (naziv) values ('A')"), 1);
      DB.StartTransaction();
      Exec(q, "insert into skladisca (naziv) values ('B')");
      DB.Commit(false);
    }
    EXPECT_GT(ops.Calls(), 0);
    EXPECT_EQ(ops.Syncs() > 0, flushes);
  }
  TMRVQuery q;
  Sql(q, "select naziv from skladisca order by naziv");
  EXPECT_EQ(Read(q, {"naziv"}), (std::vector<std::string>{"A", "A", "B", "B"}));
}

TEST_F(TFileFixture, LiveResultsMasterParametersAndMemory) {
  TMRVQuery q;
  Exec(q, "insert into artikli (sifra) values ('A'), ('B')");
  Exec(q, "insert into zaloga (artikli_id, kol) values (1, 5), (2, 6), (2, 7)");

  Sql(q, "select * from artikli");
  q.Open();
  EXPECT_TRUE(q.ReadOnly());
  q.Close();
  q.SetRequestLive(true);
  q.Open();
  EXPECT_FALSE(q.ReadOnly());
  q.Close();

  // The detail's :id comes from the master's current row.
  TMRVQuery master, detail;
  Sql(master, "select id from artikli order by id");
  Sql(detail, "select kol from zaloga where artikli_id = :id order by kol");
  detail.SetDataSource(&master);
  master.Open();
  detail.Open();
  EXPECT_EQ(detail.RecordCount(), 1);
  master.Next();
  ASSERT_TRUE(detail.Active());
  EXPECT_EQ(detail.RecordCount(), 2);
  EXPECT_DOUBLE_EQ(detail.FieldByName("kol").AsFloat(), 6);
  detail.Close();
  master.Close();

  // The in-memory database, named in any case.
  TMRVQuery m;
  m.SetDatabaseName("memory");
  EXPECT_TRUE(m.InMemory());
  m.SQL().SetText("create table mq (a INTEGER)");
  m.ExecSQL();
  m.SQL().SetText("insert into mq (a) values (1), (2)");
  m.ExecSQL();
  EXPECT_EQ(m.RowsAffected(), 2);
  m.SQL().SetText("select sum(a) as s from mq");
  m.Open();
  EXPECT_EQ(m.FieldByName("s").AsInteger(), 3);
  m.Close();
  m.SQL().SetText("drop table mq");
  m.ExecSQL();
}

// Memo and BLOB columns through SQL, on a database file and in memory:
// selected with and without them, written by literals and parameters,
// NULL, values much larger than a page, and what expressions may do with them.
TEST_F(TFileFixture, MemoAndBlobColumnsThroughSql) {
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "vrstica " + std::to_string(i) + " čšž\n";
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
  for (const char* database : {"Podatki", "MEMORY"}) {
    SCOPED_TRACE(database);
    TMRVQuery q;
    auto sql = [&](std::string_view text) {
      q.SetDatabaseName(database);
      q.SQL().SetText(text);
    };
    auto exec = [&](std::string_view text) {
      sql(text);
      q.ExecSQL();
      return q.RowsAffected();
    };
    auto rows = [&](std::string_view text, const std::vector<std::string>& fields) {
      sql(text);
      return Read(q, fields);
    };
    exec("create table opombe (id INTEGER, naziv VARCHAR(20), opomba MEMO, slika BLOB, wide WIDEMEMO, graf GRAPHIC)");
    EXPECT_EQ(exec("insert into opombe (id, naziv, opomba) values (1, 'prva', 'kratka opomba čšž')"), 1);
    sql("insert into opombe (id, naziv, opomba, slika, wide, graf) values (:id, :naziv, :opomba, :slika, :wide, "
        ":graf)");
    q.ParamByName("id").SetAsInteger(2);
    q.ParamByName("naziv").SetAsString("druga");
    q.ParamByName("opomba").SetAsMemo(big);
    q.ParamByName("slika").SetAsBlob(bytes);
    q.ParamByName("wide").SetAsWideMemo("široko 北京");
    q.ParamByName("graf").SetAsBlob(std::string("\x89PNG\0\1", 6));
    q.ExecSQL();
    exec("insert into opombe (id, naziv, opomba, slika) values (3, 'tretja', NULL, NULL)");

    // Only the plain columns, with a sort and a condition the table serves.
    EXPECT_EQ(rows("select id, naziv from opombe where id > 1 order by naziv desc", {"id", "naziv"}),
              (std::vector<std::string>{"3|tretja", "2|druga"}));
    // The values as they were written; NULL reads as an empty text.
    sql("select * from opombe order by id");
    q.Open();
    EXPECT_EQ(q.FieldByName("opomba").AsString(), "kratka opomba čšž");
    EXPECT_TRUE(q.FieldByName("slika").IsNull());
    q.Next();
    EXPECT_EQ(q.FieldByName("opomba").AsString(), big);
    EXPECT_EQ(q.FieldByName("slika").AsString(), bytes);
    EXPECT_EQ(q.FieldByName("wide").AsString(), "široko 北京");
    EXPECT_EQ(q.FieldByName("graf").AsString(), std::string("\x89PNG\0\1", 6));
    q.Next();
    EXPECT_TRUE(q.FieldByName("opomba").IsNull());
    q.Close();

    // UPDATE with a literal, a parameter and an expression over the memo.
    EXPECT_EQ(exec("update opombe set opomba = 'nova' where id = 1"), 1);
    sql("update opombe set opomba = :o, slika = :s where id = 3");
    q.ParamByName("o").SetAsMemo(big + "konec");
    q.ParamByName("s").SetAsBlob(std::string("\0\1\2", 3));
    q.ExecSQL();
    EXPECT_EQ(exec("update opombe set opomba = opomba || ' in še' where id = 1"), 1);
    EXPECT_EQ(exec("update opombe set slika = NULL, wide = NULL where id = 2"), 1);
    sql("select id, opomba, slika, wide from opombe order by id");
    q.Open();
    EXPECT_EQ(q.FieldByName("opomba").AsString(), "nova in še");
    q.Next();
    EXPECT_TRUE(q.FieldByName("slika").IsNull());
    EXPECT_TRUE(q.FieldByName("wide").IsNull());
    EXPECT_EQ(q.FieldByName("opomba").AsString(), big);
    q.Next();
    EXPECT_EQ(q.FieldByName("opomba").AsString(), big + "konec");
    EXPECT_EQ(q.FieldByName("slika").AsString(), std::string("\0\1\2", 3));
    q.Close();

    // A memo compares and matches as text; copied by a query into another table.
    EXPECT_EQ(rows("select id from opombe where opomba = 'nova in še'", {"id"}), (std::vector<std::string>{"1"}));
    EXPECT_EQ(rows("select id from opombe where opomba like 'vrstica 0%' order by id", {"id"}),
              (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(rows("select id, upper(opomba) u from opombe where id = 1", {"u"}),
              (std::vector<std::string>{"NOVA IN ŠE"}));
    EXPECT_EQ(exec("insert into opombe (id, opomba, slika) select id + 10, opomba, slika from opombe where id = 3"), 1);
    sql("select opomba, slika from opombe where id = 13");
    q.Open();
    EXPECT_EQ(q.FieldByName("opomba").AsString(), big + "konec");
    EXPECT_EQ(q.FieldByName("slika").AsString(), std::string("\0\1\2", 3));
    q.Close();
    // A join and a grouping carry the memo through their result tables.
    EXPECT_EQ(rows("select a.id, b.opomba o from opombe a join opombe b on a.id = b.id where a.id = 1", {"o"}),
              (std::vector<std::string>{"nova in še"}));
    EXPECT_EQ(rows("select count(*) n from opombe where opomba is not null", {"n"}), (std::vector<std::string>{"4"}));

    // What has no order cannot be compared or sorted: the engine's errors.
    const std::pair<const char*, int32_t> refused[] = {
        {"select id from opombe where slika = slika", 30047},
        {"select id from opombe where slika = 'x'", 30044},
        {"select id from opombe order by opomba", 20295},
    };
    for (const auto& [text, code] : refused) {
      sql(text);
      try {
        q.Open();
        ADD_FAILURE() << text;
      } catch (const EMRVException& e) {
        EXPECT_EQ(e.NativeError(), code) << text << ": " << e.Text();
      }
      EXPECT_FALSE(q.Active());
    }
    exec("drop table opombe");
  }
}

}  // namespace
}  // namespace veltrane
