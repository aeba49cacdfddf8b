// The database and query components on real database files: the program's
// own statements with named parameters written and read back across a
// reopen, errors as the program sees them, transactions, live results,
// master parameters and the in-memory database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/MRVMain.h"
#include "sql/MRVSQLDML.h"
#include "storage/MRVCrashHarness.h"
#include "support/MRVTestFiles.h"

namespace veltrane {
namespace {

using test::TMRVTestDir;

const char* const kSchema[] = {
    "CREATE TABLE artikli (id AUTOINCINTEGER, skladisca_id SMALLINT, sifra VARCHAR(20), naziv VARCHAR(200), "
    "em VARCHAR(20), PRIMARY KEY 'Primary' (id));",
    "CREATE TABLE zaloga (id AUTOINCINTEGER, artikli_id INTEGER, datum DATETIME, kol EXTENDED, cena EXTENDED, "
    "poraba EXTENDED DEFAULT 0, PRIMARY KEY iId (id), INDEX iAId (artikli_id));",
    "CREATE TABLE promet (id AUTOINCINTEGER, artikli_id INTEGER, datum DATETIME, kol EXTENDED, cena EXTENDED, "
    "izdaja SHORTINT DEFAULT 0, racun VARCHAR(20), PRIMARY KEY iId (id), INDEX iAid (artikli_id));",
    "CREATE TABLE skladisca (id AUTOINCSMALLINT, naziv VARCHAR(200), PRIMARY KEY iId (id));",
    "CREATE TABLE razno (verzija SMALLINT);",
};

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
    for (const char* sql : kSchema) Exec(q, sql);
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

}  // namespace
}  // namespace veltrane
