// INSERT, UPDATE and DELETE: every parse error with its text and code, the
// statement forms on a database file and on the in-memory database, the
// program's own statements, index use of `where id=:id`, column counts that
// are refused, all-or-nothing statements outside a transaction, key changes
// on a unique index, the retry count of UPDATE, transactions and LASTAUTOINC.
#include "sql/MRVSQLDML.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../storage/DiskSessionTestUtil.h"
#include "SQLTestUtil.h"
#include "base/MRVExcept.h"
#include "core/MRVCursorErrors.h"
#include "core/MRVLocalEngine.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVSQLProcessor.h"
#include "MRVCheck.h"

namespace veltrane::test {
namespace {

using TParams = std::vector<std::pair<std::string, TMRVVariant>>;

TMRVVariant I(int64_t v) {
  TMRVVariant r;
  r.SetAsInt64(v);
  return r;
}
TMRVVariant S(const std::string& v) {
  TMRVVariant r;
  r.SetAsAnsiString(v);
  return r;
}
TMRVVariant F(double v) {
  TMRVVariant r;
  r.SetAsDouble(v);
  return r;
}

// A processor that keeps the last statement it made, to read its counters.
class TKeepingProcessor : public TMRVSQLProcessor {
 public:
  using TMRVSQLProcessor::TMRVSQLProcessor;
  TMRVSQLDMLCommand* Last = nullptr;

 protected:
  std::unique_ptr<TMRVSQLCommand> CreateStatement(TMRVSQLStatementKind kind, const TToken& first, TMRVLexer& lexer,
                                                  TMRVSQLQueryContext& query) override {
    auto st = TMRVSQLProcessor::CreateStatement(kind, first, lexer, query);
    Last = dynamic_cast<TMRVSQLDMLCommand*>(st.get());
    return st;
  }
};

TEST(MRVSQLDML, ParseErrorsNameTheTokenAndPlace) {
  const SQLErrorCase cases[] = {
      {"INSERT", 30205, "Unexpected end of SQL command found at line 1, column 1"},
      {"INSERT t VALUES (1)", 30206, "Token 'INTO' expected, but 't' found at line 1, column 8"},
      {"INSERT INTO", 30205, "Unexpected end of SQL command found at line 1, column 8"},
      {"INSERT INTO (a) VALUES (1)", 30207, "Table name expected, but '(' found at line 1, column 13"},
      {"INSERT INTO MEMORY (a) VALUES (1)", 30208, "Table name expected, but '(' found at line 1, column 20"},
      {"INSERT INTO db.(a) VALUES (1)", 30493, "Table name expected, but '(' found at line 1, column 16"},
      {"INSERT INTO t", 30209, "Unexpected end of SQL command found at line 1, column 13"},
      {"INSERT INTO t PASSWORD x VALUES (1)", 30210,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 24"},
      {"INSERT INTO t PASSWORD 'p'", 30211, "Unexpected end of SQL command found at line 1, column 24"},
      {"INSERT INTO t (1) VALUES (1)", 2156, "Field name expected, but '1' found at line 1, column 16"},
      {"INSERT INTO t (a b) VALUES (1)", 30212, "')' or ',' symbol expected, but 'b' found at line 1, column 18"},
      {"INSERT INTO t (a)", 30213, "Unexpected end of SQL command found at line 1, column 17"},
      {"INSERT INTO t (a) FROM x", 30213, "Unexpected end of SQL command found at line 1, column 19"},
      {"INSERT INTO t VALUES 1", 30214, "'(' symbol expected, but '1' found at line 1, column 22"},
      {"INSERT INTO t VALUES (1), 2", 30214, "'(' symbol expected, but '2' found at line 1, column 27"},
      {"INSERT INTO t VALUES (1 2)", 30212, "')' or ',' symbol expected, but '2' found at line 1, column 25"},
      {"INSERT INTO t VALUES (,)", 30357, "Error parsing parameter ',' at line 1, column 23"},
      {"INSERT INTO t (a, b) VALUES (1)", 20259,
       "Number of field names does not equal the number of field values: 2 <> 1. Found at line 1, column 29"},
      // Every row is checked, not only the first.
      {"INSERT INTO t (a) VALUES (1), (2, 3)", 20259,
       "Number of field names does not equal the number of field values: 1 <> 2. Found at line 1, column 31"},
      {"INSERT INTO t (SELECT a FROM u x y)", 20260, "End of SQL command expected, but 'y' found at line 1, column 34"},
      {"UPDATE", 30217, "Table name expected, but '' found at line 1, column 1"},
      {"UPDATE (a) SET a = 1", 30217, "Table name expected, but '(' found at line 1, column 8"},
      {"UPDATE t a = 1", 30220, "Token 'SET' expected, but '=' found at line 1, column 12"},
      {"UPDATE t SET a 1", 30221, "Token '=' expected, but '1' found at line 1, column 16"},
      {"UPDATE zaloga z SET z.poraba = 0", 30221, "Token '=' expected, but '.' found at line 1, column 22"},
      {"UPDATE t SET a = 1 b = 2", 30222, "Token ',' expected, but 'b' found at line 1, column 20"},
      {"UPDATE t SET a = 1,", 30223, "Unexpected end of SQL command found at line 1, column 19"},
      {"UPDATE t SET a = ,", 30357, "Error parsing parameter ',' at line 1, column 18"},
      {"UPDATE t SET (a, b c) = (SELECT 1, 2 FROM u)", 30494, "Token ')' expected, but 'c' found at line 1, column 20"},
      {"UPDATE t SET (a, b) (SELECT 1, 2 FROM u)", 30495, "Token '=' expected, but '(' found at line 1, column 21"},
      {"DELETE", 30224, "Unexpected end of SQL command found at line 1, column 1"},
      {"DELETE t", 31394, "Token 'FROM' expected, but 't' found at line 1, column 8"},
      {"DELETE FROM t WHERE a = 1 b", 20260, "End of SQL command expected, but 'b' found at line 1, column 27"},
  };
  for (const SQLErrorCase& c : cases) {
    // No database: only the parse can run, and these fail before it ends.
    TMRVLocalSQLProcessor p;
    p.PrepareStatement(c.Sql);
    ExpectSQLError([&] { p.ExecuteQuery(); }, c);
  }
}

constexpr const char* kCreateT =
    "CREATE TABLE t (id AUTOINCINTEGER, k INTEGER, s VARCHAR(10), PRIMARY KEY pk (id), UNIQUE INDEX uk (k))";

// The statements on a database file (false) and on the in-memory database (true).
class DMLTest : public DiskSessionTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DiskSessionTest::SetUp();
    MRVInstallExpressionEvaluator();
    TMRVSQLDMLCommand::AttemptDelayMs = 0;
    TMRVSQLDMLCommand::LockRetryDelayMs = 0;
    if (GetParam()) {
      Session = std::make_unique<TMRVLocalSession>();
      Session->FDatabaseName = "MEMORY";
      Session->SetConnected(true);
    } else {
      Session = Connect();
    }
    Run("CREATE TABLE zaloga (id AUTOINCINTEGER, artikli_id INTEGER, datum DATETIME, kol EXTENDED, cena EXTENDED, "
        "poraba EXTENDED DEFAULT 0, PRIMARY KEY iId (id), INDEX iAId (artikli_id));"
        "CREATE TABLE promet (id AUTOINCINTEGER, artikli_id INTEGER, datum DATETIME, kol EXTENDED, cena EXTENDED, "
        "izdaja SHORTINT DEFAULT 0, racun VARCHAR(20), PRIMARY KEY iId (id), INDEX iAid (artikli_id));" +
        std::string(kCreateT));
  }
  void TearDown() override {
    TMRVSQLDMLCommand::AttemptDelayMs = 100;
    TMRVSQLDMLCommand::LockRetryDelayMs = 80;
    // The in-memory database lives with the process: its tables go.
    if (GetParam()) Run("DROP TABLE zaloga; DROP TABLE promet; DROP TABLE t");
    Session.reset();
    DiskSessionTest::TearDown();
  }

  // Runs a script with parameters; answers its rows affected.
  int64_t Run(const std::string& sql, const TParams& params = {}) {
    TKeepingProcessor p{TMRVSQLQueryContext(Session.get())};
    for (const auto& [name, value] : params) {
      TMRVSQLParam& param = p.Params().AddCreated();
      static_cast<TMRVVariant&>(param) = value;
      param.Name = name;
    }
    p.PrepareStatement(sql);
    p.ExecuteQuery();
    if (p.Last != nullptr) LastExamined = p.Last->RecordsExamined;
    if (auto* u = dynamic_cast<TMRVSQLUpdate*>(p.Last)) LastAttempts = u->Attempts;
    return p.RowsAffected();
  }
  // The first field of the first row of a query, as text.
  std::string Scalar(const std::string& sql) {
    TMRVLocalSQLProcessor p{TMRVSQLQueryContext(Session.get())};
    p.PrepareStatement(sql);
    TMRVCursor* c = p.OpenQuery();
    if (c == nullptr || c->GetRecordBuffer(grmNext) != grrOK) return "no row";
    TMRVVariant v;
    c->GetFieldValue(v, 0, false);
    return Text(v);
  }
  // The error of a script (code 0 for none), with the rows affected it left.
  struct Failure {
    int32_t Code = 0;
    std::string Text;
    int64_t RowsAffected = 0;
  };
  Failure RunFailing(const std::string& sql) {
    TKeepingProcessor p{TMRVSQLQueryContext(Session.get())};
    p.PrepareStatement(sql);
    try {
      p.ExecuteQuery();
    } catch (const EMRVException& e) {
      if (auto* u = dynamic_cast<TMRVSQLUpdate*>(p.Last)) LastAttempts = u->Attempts;
      return {e.NativeError(), e.Text(), p.Last != nullptr ? p.Last->RowsAffected : -1};
    }
    return {};
  }

  // The rows of a table in physical order, each as "field=value" pairs of `fields` joined by ",".
  std::vector<std::string> Rows(const std::string& table, const std::vector<std::string>& fields) {
    auto c = Open(*Session, table);
    std::vector<std::string> out;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      std::string row;
      for (const std::string& f : fields) {
        const TMRVVariant v = Get(*c, f);
        row += (row.empty() ? "" : ",") + Text(v);
      }
      out.push_back(row);
    }
    return out;
  }

  // Numbers in the invariant form.
  static std::string Text(const TMRVVariant& v) {
    if (v.IsNull()) return "null";
    if (!IsFloatType(v.DataType())) return v.AsAnsiString();
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v.AsDouble());
    return std::string(buf, r.ptr);
  }

  std::unique_ptr<TMRVLocalSession> Session;
  int64_t LastExamined = 0;
  int32_t LastAttempts = 0;
};

INSTANTIATE_TEST_SUITE_P(Storage, DMLTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Memory" : "Disk"; });

TEST_P(DMLTest, InsertForms) {
  struct Case {
    const char* Sql;
    int64_t Rows;
    std::vector<std::string> Table;  // id,k,s after the statement
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (7, 1, 'a')", 1, {"7,1,a"}},
      {"INSERT INTO t (k) VALUES (1), (2), (3)", 3, {"1,1,null", "2,2,null", "3,3,null"}},
      {"INSERT INTO t (s, k) VALUES ('x', 5)", 1, {"1,5,x"}},
      {"INSERT INTO t (k, s) VALUES (NULL, 'n')", 1, {"1,null,n"}},
      {"INSERT INTO t (k, s) VALUES (2 * 3 + 1, 'ab' || 'c')", 1, {"1,7,abc"}},
      // Fewer values than columns without a list fill the first columns.
      {"INSERT INTO t VALUES (4)", 1, {"4,null,null"}},
  };
  for (const Case& c : cases) {
    Run("DELETE FROM t");
    EXPECT_EQ(Run(c.Sql), c.Rows) << c.Sql;
    EXPECT_EQ(Rows("t", {"id", "k", "s"}), c.Table) << c.Sql;
    // Numbering starts again at 1 for the next case.
    Run("DROP TABLE t; " + std::string(kCreateT));
  }
}

TEST_P(DMLTest, TheProgramsStatementsWithNamedParameters) {
  const char* insertLot =
      "insert into zaloga (artikli_id, datum, kol, cena, poraba) values (:artikli_id, :datum, :kol, :cena, 0)";
  TMRVVariant when;
  when.SetAsMRVDateTime({739000, 3600000});
  for (int64_t article : {10, 11, 10}) {
    EXPECT_EQ(Run(insertLot, {{"artikli_id", I(article)}, {"datum", when}, {"kol", F(5)}, {"cena", F(2.5)}}), 1);
  }
  EXPECT_EQ(Rows("zaloga", {"id", "artikli_id", "kol", "cena", "poraba"}),
            (std::vector<std::string>{"1,10,5,2.5,0", "2,11,5,2.5,0", "3,10,5,2.5,0"}));
  EXPECT_EQ(Run("update zaloga set poraba=poraba + :poraba where id=:id", {{"poraba", F(1.5)}, {"id", I(3)}}), 1);
  EXPECT_EQ(Run("update zaloga set poraba=poraba + :poraba where id=:id", {{"poraba", F(2)}, {"id", I(3)}}), 1);
  EXPECT_EQ(Rows("zaloga", {"id", "poraba"}), (std::vector<std::string>{"1,0", "2,0", "3,3.5"}));

  const char* insertMove = "insert into promet (artikli_id, datum, kol, cena, izdaja, racun) "
                           "values (:artikli_id, :datum, :kol, :cena, 1, :racun)";
  TMRVVariant racun;
  racun.SetAsAnsiString("R-1");
  for (int64_t article : {10, 11, 10})
    Run(insertMove, {{"artikli_id", I(article)}, {"datum", when}, {"kol", F(1)}, {"cena", F(2.5)}, {"racun", racun}});
  EXPECT_EQ(Run("delete from promet where artikli_id=:id", {{"id", I(10)}}), 2);
  EXPECT_EQ(Rows("promet", {"artikli_id", "izdaja", "racun"}), (std::vector<std::string>{"11,1,R-1"}));
  EXPECT_EQ(Run("delete from promet where artikli_id=:id", {{"id", I(10)}}), 0);
}

TEST_P(DMLTest, UpdateAndDeleteForms) {
  struct Case {
    const char* Sql;
    int64_t Rows;
    std::vector<std::string> Table;  // id,k,s after the statement, from ids 1..5 with k = id, s = 'v' || id
  };
  const Case cases[] = {
      {"UPDATE t SET s = 'x' WHERE k > 3", 2, {"1,1,v1", "2,2,v2", "3,3,v3", "4,4,x", "5,5,x"}},
      {"UPDATE t SET t.s = 'y' WHERE id = 2", 1, {"1,1,v1", "2,2,y", "3,3,v3", "4,4,v4", "5,5,v5"}},
      {"UPDATE t SET s = 'z' WHERE k > 99", 0, {"1,1,v1", "2,2,v2", "3,3,v3", "4,4,v4", "5,5,v5"}},
      // Each value is computed on the row as it was read.
      {"UPDATE t SET k = id + 10, s = k WHERE id = 1", 1, {"1,11,1", "2,2,v2", "3,3,v3", "4,4,v4", "5,5,v5"}},
      // A change that moves a row on within the searched index changes it once.
      {"UPDATE t SET k = k + 1 WHERE k < 6", 5, {"1,2,v1", "2,3,v2", "3,4,v3", "4,5,v4", "5,6,v5"}},
      {"UPDATE t SET s = NULL WHERE id IN (1, 3)", 2, {"1,1,null", "2,2,v2", "3,3,null", "4,4,v4", "5,5,v5"}},
      {"DELETE FROM t WHERE k BETWEEN 2 AND 4", 3, {"1,1,v1", "5,5,v5"}},
      {"DELETE FROM t", 5, {}},
      {"DELETE FROM t WHERE s = 'none'", 0, {"1,1,v1", "2,2,v2", "3,3,v3", "4,4,v4", "5,5,v5"}},
  };
  for (const Case& c : cases) {
    Run("DELETE FROM t");
    Run("INSERT INTO t VALUES (1, 1, 'v1'), (2, 2, 'v2'), (3, 3, 'v3'), (4, 4, 'v4'), (5, 5, 'v5')");
    EXPECT_EQ(Run(c.Sql), c.Rows) << c.Sql;
    std::vector<std::string> rows = Rows("t", {"id", "k", "s"});
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.Table) << c.Sql;
  }
}

// A NULL stays NULL under arithmetic: NULL plus a number is NULL.
TEST_P(DMLTest, NullPlusANumberStaysNull) {
  Run("INSERT INTO zaloga (artikli_id, poraba) VALUES (1, NULL)");
  EXPECT_EQ(Run("update zaloga set poraba=poraba + :poraba where id=:id", {{"poraba", F(1)}, {"id", I(1)}}), 1);
  EXPECT_EQ(Rows("zaloga", {"poraba"}), (std::vector<std::string>{"null"}));
}

// `where id=:id` is answered from the primary index: the statement looks at
// one record, not at every record of the table.
TEST_P(DMLTest, WhereOnAnIndexedColumnDoesNotScan) {
  std::string values;
  for (int i = 1; i <= 300; ++i) values += (i > 1 ? ", (" : "(") + std::to_string(i) + ")";
  EXPECT_EQ(Run("INSERT INTO t (k) VALUES " + values), 300);
  EXPECT_EQ(Run("UPDATE t SET s = 'hit' WHERE id = :id", {{"id", I(150)}}), 1);
  EXPECT_LE(LastExamined, 1);
  EXPECT_EQ(Run("DELETE FROM t WHERE id = :id", {{"id", I(151)}}), 1);
  EXPECT_LE(LastExamined, 1);
  // A range on the unique index reads its range.
  EXPECT_EQ(Run("UPDATE t SET s = 'r' WHERE k >= 290"), 11);
  EXPECT_LE(LastExamined, 11);
  // Without an index every record is looked at.
  EXPECT_EQ(Run("UPDATE t SET s = 'q' WHERE s = 'hit'"), 1);
  EXPECT_EQ(LastExamined, 299);
}

TEST_P(DMLTest, ColumnCountsThatDoNotFitAreRefusedBeforeAnyRowIsWritten) {
  struct Case {
    const char* Sql;
    int32_t Code;
    const char* Text;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (1, 2), (3, 4, 'a', 5)", 31396,
       "Number of field values (4) exceeds the number of columns of table 't' (3)"},
      {"INSERT INTO t (k, nosuch) VALUES (1, 2)", 31399, "Field 'nosuch' not found in table 't'"},
      {"INSERT INTO t (k, s) SELECT k FROM t", 31397,
       "Number of field names does not equal the number of query columns: 2 <> 1"},
      {"INSERT INTO t SELECT k, s FROM t", 31398,
       "Number of columns of table 't' does not equal the number of query columns: 3 <> 2"},
  };
  Run("INSERT INTO t (k, s) VALUES (1, 'a')");
  for (const Case& c : cases) {
    const Failure f = RunFailing(c.Sql);
    EXPECT_EQ(f.Code, c.Code) << c.Sql;
    EXPECT_EQ(f.Text, c.Text) << c.Sql;
    EXPECT_EQ(Rows("t", {"id", "k", "s"}), (std::vector<std::string>{"1,1,a"})) << c.Sql;
  }
}

TEST_P(DMLTest, InsertSelectCopiesTheQuerysRows) {
  Run("INSERT INTO t (k, s) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  EXPECT_EQ(Run("INSERT INTO t (k, s) SELECT k + 10, s FROM t WHERE k >= 2"), 2);
  EXPECT_EQ(Run("INSERT INTO t (k, s) (SELECT k + 20, s FROM t WHERE k = 1)"), 1);
  EXPECT_EQ(Run("INSERT INTO promet (artikli_id, racun) SELECT k, s FROM t WHERE k > 10 AND k < 20"), 2);
  std::vector<std::string> rows = Rows("t", {"k", "s"});
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"1,a", "12,b", "13,c", "2,b", "21,a", "3,c"}));
  EXPECT_EQ(Rows("promet", {"artikli_id", "racun"}), (std::vector<std::string>{"12,b", "13,c"}));
}

// A statement that fails part-way outside a transaction changes nothing: a
// unique-key violation on the third of five rows.
TEST_P(DMLTest, AFailingStatementLeavesTheTableAsItWas) {
  Run("INSERT INTO t (k, s) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e'), (13, 'x')");
  const std::vector<std::string> before = Rows("t", {"id", "k", "s"});
  const char* statements[] = {
      "INSERT INTO t (k) VALUES (21), (22), (1), (23), (24)",
      "UPDATE t SET k = k + 10, s = 'changed' WHERE id <= 5",
      "INSERT INTO t (k) SELECT k + 20 FROM t WHERE k < 13 UNION ALL SELECT 13 FROM t WHERE k = 1",
  };
  for (const char* sql : statements) {
    const Failure f = RunFailing(sql);
    EXPECT_NE(f.Text.find("Constraint unique 'C_Unique$k' violated"), std::string::npos) << sql << ": " << f.Text;
    EXPECT_EQ(Rows("t", {"id", "k", "s"}), before) << sql;
  }
  // The table and its indexes still agree: each key is found once, and new rows go in.
  for (int k : {1, 2, 3, 4, 5, 13}) EXPECT_EQ(Run("UPDATE t SET s = s WHERE k = :k", {{"k", I(k)}}), 1) << k;
  EXPECT_EQ(Run("INSERT INTO t (k) VALUES (21), (22)"), 2);
  if (!GetParam()) {
    // What the file holds after the failures is what a new session reads.
    Session.reset();
    Session = Connect();
    EXPECT_EQ(Rows("t", {"k"}).size(), before.size() + 2);
    Session.reset();
    EXPECT_TRUE(tool::MRVCheckDatabase(FileName).Sound());
    Session = Connect();
  }
}

// Memo values of a statement that fails half-way: the rows it changed get
// their old values back, a value larger than a page included, and the
// table's BLOB storage stays sound.
TEST_P(DMLTest, AFailingUpdateGivesBackMemoValues) {
  Run("CREATE TABLE mt (k INTEGER, m MEMO, UNIQUE INDEX uk (k))");
  const std::string big(20000, 'v');
  Run("INSERT INTO mt (k, m) VALUES (1, 'ena'), (2, :big), (20, NULL)", {{"big", S(big)}});
  const std::vector<std::string> before = Rows("mt", {"k", "m"});
  const Failure f = RunFailing("UPDATE mt SET m = m || ' spremenjeno', k = 5");
  EXPECT_NE(f.Text.find("violated"), std::string::npos) << f.Text;
  EXPECT_EQ(Rows("mt", {"k", "m"}), before);
  EXPECT_EQ(Run("UPDATE mt SET m = m || '!' WHERE k < 20"), 2);
  EXPECT_EQ(Rows("mt", {"m"}), (std::vector<std::string>{"ena!", big + "!", "null"}));
  EXPECT_EQ(Run("DELETE FROM mt WHERE k = 2"), 1);
  EXPECT_EQ(Rows("mt", {"m"}), (std::vector<std::string>{"ena!", "null"}));
  if (GetParam()) {
    Run("DROP TABLE mt");
  } else {
    Session.reset();
    EXPECT_TRUE(tool::MRVCheckDatabase(FileName).Sound());
    Session = Connect();
  }
}

// Keys that pass through the values of other rows of a unique index while a
// statement runs: every row changed once, the index and count right after.
TEST_P(DMLTest, UniqueKeysShiftedOverEachOther) {
  Run("INSERT INTO t (k) VALUES (1), (2), (3), (4), (5)");
  EXPECT_EQ(Run("UPDATE t SET k = k + 1"), 5);
  EXPECT_EQ(Run("UPDATE t SET k = k - 1"), 5);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(Run("UPDATE t SET s = 'f' WHERE k = :k", {{"k", I(k)}}), 1) << k;
  EXPECT_EQ(Run("UPDATE t SET s = 'g' WHERE k = 6"), 0);
  EXPECT_EQ(Open(*Session, "t")->GetRecordCount(), 5);
}

// A failing UPDATE is tried 15 times; RowsAffected is the count of the last
// attempt, not the sum over them.
TEST_P(DMLTest, RowsAffectedOfAFailedUpdateCountsTheLastAttemptOnly) {
  Run("INSERT INTO t (k) VALUES (1), (2), (3), (4), (5)");
  const Failure f = RunFailing("UPDATE t SET k = 3 WHERE k < 3");
  EXPECT_EQ(f.Text, "Constraint unique 'C_Unique$k' violated. Duplicate found.");
  EXPECT_EQ(LastAttempts, 15);
  EXPECT_EQ(f.RowsAffected, 2);  // not 15 times 2
  EXPECT_EQ(Rows("t", {"k"}), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_P(DMLTest, InsideATransactionRowsChangeAtOnceAndRollBack) {
  // The in-memory database keeps no transactions.
  if (GetParam()) GTEST_SKIP();
  Run("INSERT INTO t (k) VALUES (1), (2)");
  Run("START TRANSACTION; INSERT INTO t (k) VALUES (3); UPDATE t SET s = 'u' WHERE k = 1; DELETE FROM t WHERE k = 2");
  EXPECT_EQ(Rows("t", {"k", "s"}), (std::vector<std::string>{"1,u", "3,null"}));
  Run("ROLLBACK");
  EXPECT_EQ(Rows("t", {"k", "s"}), (std::vector<std::string>{"1,null", "2,null"}));
  // A failing statement inside a transaction keeps the rows before it until the transaction ends.
  Run("START TRANSACTION");
  const Failure f = RunFailing("INSERT INTO t (k) VALUES (7), (1)");
  EXPECT_EQ(f.Code, errors::CursorStepFailed.Code);
  EXPECT_EQ(f.Text.rfind("Veltrane Engine Error # -8 Constraint unique 'C_Unique$k' violated", 0), 0u) << f.Text;
  EXPECT_EQ(Rows("t", {"k"}), (std::vector<std::string>{"1", "2", "7"}));
  Run("COMMIT");
  EXPECT_EQ(Rows("t", {"k"}), (std::vector<std::string>{"1", "2", "7"}));
}

TEST_P(DMLTest, UpdateRowFormTakesTheSubquerysRow) {
  Run("INSERT INTO zaloga (artikli_id, kol, cena) VALUES (1, 5, 2), (2, 7, 3)");
  Run("INSERT INTO promet (artikli_id, kol, cena) VALUES (1, 0, 0), (2, 0, 0), (3, 0, 0)");
  // The same row for every changed row.
  EXPECT_EQ(Run("UPDATE promet SET (kol, cena) = (SELECT kol, cena FROM zaloga WHERE id = 2) WHERE artikli_id = 1"), 1);
  EXPECT_EQ(Rows("promet", {"artikli_id", "kol", "cena"}), (std::vector<std::string>{"1,7,3", "2,0,0", "3,0,0"}));
  // Correlated: each movement takes its own article's lot; none found gives NULLs.
  EXPECT_EQ(Run("UPDATE promet SET (kol, cena) = (SELECT kol, cena FROM zaloga WHERE zaloga.artikli_id = promet.artikli_id)"),
            3);
  EXPECT_EQ(Rows("promet", {"artikli_id", "kol", "cena"}),
            (std::vector<std::string>{"1,5,2", "2,7,3", "3,null,null"}));
}

TEST_P(DMLTest, LastAutoincGivesTheNewRowsNumber) {
  Run("INSERT INTO zaloga (artikli_id, kol) VALUES (5, 1), (6, 1)");
  EXPECT_EQ(Run("INSERT INTO promet (artikli_id, racun) VALUES (LASTAUTOINC(zaloga, id), 'x')"), 1);
  EXPECT_EQ(Rows("promet", {"artikli_id"}), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Scalar("select max(id) from zaloga"), "2");
  Run("INSERT INTO zaloga (artikli_id) VALUES (7)");
  EXPECT_EQ(Scalar("select max(id) from zaloga"), "3");
  // In a query's select list and condition too.
  EXPECT_EQ(Scalar("select LASTAUTOINC(zaloga, id) from zaloga where id = 1"), "3");
  EXPECT_EQ(Scalar("select artikli_id from zaloga where id = LASTAUTOINC(zaloga, id)"), "7");
  EXPECT_EQ(Run("UPDATE promet SET artikli_id = LASTAUTOINC(zaloga, id)"), 1);
  EXPECT_EQ(Rows("promet", {"artikli_id"}), (std::vector<std::string>{"3"}));
  const Failure f = RunFailing("INSERT INTO promet (artikli_id) VALUES (LASTAUTOINC(zaloga, nosuch))");
  EXPECT_EQ(f.Code, 30337);
  EXPECT_EQ(f.Text, "Field 'nosuch' not found");
}

}  // namespace
}  // namespace veltrane::test
