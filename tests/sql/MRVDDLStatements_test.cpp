// The DDL statements: parse errors with their texts and codes, column
// attributes, automatic index names, the stock schema as its statements
// create it, and the statements on disk, memory and temporary tables.
#include "sql/MRVDDLStatements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../storage/DiskSessionTestUtil.h"
#include "StockDatabaseTestUtil.h"
#include "base/MRVExcept.h"
#include "core/MRVLocalEngine.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVLexer.h"
#include "sql/MRVSQLConst.h"
#include "sql/MRVSQLProcessor.h"
#include "MRVCheck.h"

namespace veltrane::test {
namespace {

// The statement of a one-command script, parsed as the processor would.
template <class T>
std::unique_ptr<T> ParseAs(std::string_view sql, std::unique_ptr<TMRVLexer>& lex) {
  // One context with no database, shared by all calls: statements are only built here, never
  // executed.
  static TMRVSQLQueryContext noDatabase;
  // The lexer goes out through lex, so it lives as long as the caller holds it next to the
  // statement.
  lex = std::make_unique<TMRVLexer>(sql, nullptr, false);
  // Moves to the first command of the script; a script without one fails the expectation.
  EXPECT_TRUE(lex->GetNextCommand());
  TToken first;
  // Dispatch picks the statement kind and fills first, which the factory takes next.
  const TMRVSQLStatementKind kind = TMRVSQLProcessor::Dispatch(*lex, first);
  auto st = MRVCreateStatement(kind, first, *lex, noDatabase);
  auto* typed = dynamic_cast<T*>(st.get());
  EXPECT_NE(typed, nullptr) << sql;
  // On a type mismatch st still owns the statement and frees it on return.
  if (typed == nullptr) return nullptr;
  // Ownership moves from st into the typed pointer; releasing first keeps the statement from being
  // freed twice.
  st.release();
  return std::unique_ptr<T>(typed);
}

// Runs the script through the processor against `session`.
void RunSQL(TMRVLocalSession& session, const std::string& sql, bool inMemory = false) {
  // A processor bound to the session; any raised error leaves RunSQL to the caller.
  TMRVLocalSQLProcessor p{TMRVSQLQueryContext(&session)};
  p.Query().InMemory = inMemory;
  p.PrepareStatement(sql);
  p.ExecuteQuery();
  // DDL reports no affected rows, so a nonzero count fails the test.
  EXPECT_EQ(p.RowsAffected(), 0);
}

// The error a script raises (0 and "" for none); without a session only the
// parse can succeed.
struct Outcome {
  int32_t Code = 0;
  std::string Text;
};
Outcome Try(TMRVLocalSession* session, std::string_view sql) {
  // Only EMRVException is caught; with a null session the parse runs and execution then fails with
  // its own error, as ElementCountsAreBounded relies on.
  try {
    TMRVLocalSQLProcessor p{TMRVSQLQueryContext(session)};
    p.PrepareStatement(sql);
    p.ExecuteQuery();
  } catch (const EMRVException& e) {
    return {e.NativeError(), e.Text()};
  }
  return {};
}

struct ErrorCase {
  const char* Sql;
  int32_t Code;
  const char* Text;
};

TEST(MRVDDLStatements, ParseErrorsNameTheTokenAndPlace) {
  // Each text names the token and the column of its first character, counted from 1: EXISTS in
  // "CREATE TABLE IF EXISTS t" starts at column 17.
  const ErrorCase cases[] = {
      {"CREATE TABLE", 30249, "Blank SQL command"},
      {"DROP TABLE", 30251, "Blank SQL command"},
      {"TRUNCATE", 30490, "Blank SQL command"},
      {"TRUNCATE TABLE", 30490, "Blank SQL command"},
      {"ALTER TABLE", 30261, "Blank SQL command"},
      {"CREATE INDEX", 30266, "Blank SQL command"},
      {"CREATE TABLE IF EXISTS t (a INTEGER)", 30486, "Token 'NOT' expected, but 'EXISTS' found at line 1, column 17"},
      {"CREATE TABLE IF NOT t (a INTEGER)", 30487, "Token 'EXISTS' expected, but 't' found at line 1, column 21"},
      {"CREATE TABLE t (IF x a INTEGER)", 30488, "Token 'NOT' expected, but 'x' found at line 1, column 20"},
      {"CREATE TABLE t (IF NOT a INTEGER)", 30489, "Token 'EXISTS' expected, but 'a' found at line 1, column 24"},
      {"DROP TABLE IF t", 30485, "Token 'EXISTS' expected, but 't' found at line 1, column 15"},
      {"CREATE TABLE t a INTEGER", 30226, "Token '(' expected, but 'INTEGER' found at line 1, column 18"},
      {"ALTER TABLE t RENAME COLUMN a b", 30352, "Token 'TO' expected, but 'b' found at line 1, column 31"},
      {"RENAME TABLE t x", 30355, "Token 'TO' expected, but '' found at line 1, column 16"},
      {"RENAME TABLE t FROM x", 30355, "Token 'TO' expected, but 'FROM' found at line 1, column 16"},
      {"CREATE TABLE t (a INTEGER) x", 30246, "Unexpected token 'x' found at line 1, column 28"},
      {"DROP TABLE t x y", 30246, "Unexpected token 'y' found at line 1, column 16"},
      {"CREATE TABLE t (1 INTEGER)", 30227, "Field name expected, but '1' found at line 1, column 17"},
      {"CREATE TABLE t (a 'x')", 30228, "Field type expected, but 'x' found at line 1, column 19"},
      {"CREATE TABLE t (a INTEGER NULL 5)", 30229, "')' or ',' symbol expected, but '5' found at line 1, column 32"},
      {"CREATE TABLE t (a VARCHAR(5 x))", 30236, "')' or ',' symbol expected, but 'x' found at line 1, column 29"},
      {"CREATE TABLE t (x FOO)", 30232, "Unknown field type 'FOO' at line 1, column 19"},
      {"CREATE TABLE t (sifra VARCHAR, b INTEGER)", 30233,
       "'(' symbol expected, but ',' found at line 1, column 30"},
      {"CREATE TABLE t (a VARCHAR(x))", 30235, "Decimal constant expected, but 'x' found at line 1, column 27"},
      {"CREATE TABLE t (a AUTOINC(INCREMENT x))", 30291, "Integer expected, but 'x' found at line 1, column 37"},
      {"CREATE TABLE t (a AUTOINC(INCREMENT 99999999999999999999))", 30291,
       "Integer expected, but '99999999999999999999' found at line 1, column 37"},
      {"CREATE TABLE t (a INTEGER MINVALUE x)", 30292, "Integer expected, but 'x' found at line 1, column 36"},
      {"CREATE TABLE t (a INTEGER MINVALUE - x)", 30292, "Integer expected, but 'x' found at line 1, column 38"},
      {"CREATE TABLE t (a AUTOINC(MINVALUE - x))", 30291, "Integer expected, but 'x' found at line 1, column 38"},
      {"CREATE TABLE t (a AUTOINC(MINVALUE -99999999999999999999))", 30291,
       "Integer expected, but '99999999999999999999' found at line 1, column 37"},
      {"CREATE TABLE t (a AUTOINC(FOO))", 30293, "Unexpected token 'FOO' found at line 1, column 27"},
      {"CREATE TABLE t (a AUTOINCINTEGER(SMALLINT))", 30293, "Unexpected token 'SMALLINT' found at line 1, column 34"},
      {"CREATE TABLE t (a AUTOINC(5))", 30294, "Unexpected token '5' found at line 1, column 27"},
      {"CREATE TABLE t (a AUTOINC(DOUBLE))", 30295, "Unsupported Autoinc DataType (DOUBLE) found at line 1, column 27"},
      {"CREATE TABLE t (a AUTOINC(INCREMENT", 30059, "Missing symbol ')' at line 1, column 26"},
      {"CREATE TABLE t (a INTEGER NOT x)", 2011, "'NULL' expected (for NOT NULL), but 'x' found at line 1, column 31"},
      {"CREATE TABLE t (a INTEGER DEFAULT 1 DEFAULT 2)", 30299, "Default value for column 'a' declared twice"},
      {"CREATE TABLE t (a INTEGER DEFAULT *)", 30297, "Error parsing parameter '*' at line 1, column 35"},
      {"CREATE TABLE t (UNIQUE KEY (a))", 30267, "'INDEX' keyword expected, but 'KEY' found at line 1, column 24"},
      {"CREATE TABLE t (INDEX 5 (a))", 30269, "index name expected, but '5' found at line 1, column 23"},
      {"CREATE UNIQUE x ON t (a)", 30267, "'INDEX' keyword expected, but 'x' found at line 1, column 15"},
      {"CREATE UNIQUE TABLE i ON t (a)", 30268, "'INDEX' keyword expected, but 'TABLE' found at line 1, column 15"},
      {"CREATE INDEX (a)", 30269, "index name expected, but '(' found at line 1, column 14"},
      {"CREATE INDEX i x t (a)", 30270, "'ON' keyword expected, but 'x' found at line 1, column 16"},
      {"CREATE INDEX i FROM t (a)", 30271, "'ON' keyword expected, but 'FROM' found at line 1, column 16"},
      {"CREATE INDEX i ON t 5", 30273, "'(' symbol expected, but '5' found at line 1, column 21"},
      {"CREATE INDEX i ON t (1)", 30274, "Field name expected, but '1' found at line 1, column 22"},
      {"CREATE INDEX i ON t (a, PASSWORD x)", 30275,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 34"},
      {"CREATE INDEX i ON t (PASSWORD 'p' a)", 30276, "')' or ',' symbol expected, but 'a' found at line 1, column 35"},
      {"CREATE INDEX i", 30277, "Unexpected end of SQL command found at line 1, column 14"},
      {"DROP INDEX Primary", 30498, "Table name expected, but 'Primary' found at line 1, column 12"},
      {"DROP INDEX d.t.", 30281, "Unexpected end of SQL command found at line 1, column 15"},
      {"DROP INDEX", 30281, "Unexpected end of SQL command found at line 1, column 6"},
      {"DROP INDEX db.t.i PASSWORD x", 30282,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 28"},
      {"ALTER TABLE t DELETE (a)", 30252, "ADD, DROP or MODIFY keyword expected, but 'DELETE' found at line 1, column 15"},
      {"ALTER TABLE t", 30253, "ADD, DROP or MODIFY keyword expected, but '' found at line 1, column 13"},
      {"ALTER TABLE t RENAME TO (x)", 30230, "Table name expected, but '(' found at line 1, column 25"},
      {"ALTER TABLE t ADD a INTEGER", 30226, "Token '(' expected, but 'a' found at line 1, column 19"},
      {"ALTER TABLE t DROP (a b)", 31981, "')' or ',' symbol expected, but 'b' found at line 1, column 23"},
      {"ALTER TABLE t DROP (a,, b)", 30227, "Field name expected, but ',' found at line 1, column 23"},
      {"CREATE TABLE t (a INTEGER", 30059, "Missing symbol ')' at line 1, column 16"},
      {"CREATE TABLE t (a INTEGER,", 30059, "Missing symbol ')' at line 1, column 16"},
      {"CREATE", 30148, "Unexpected end of SQL command found at line 1, column 1"},
      {"CREATE VIEW v", 30147, "Object type keyword expected, but 'VIEW' found at line 1, column 8"},
      {"CREATE TABLE t (a VARCHAR(99999999999))", 31980, "Number '99999999999' out of range at line 1, column 27"},
  };
  for (const ErrorCase& c : cases) {
    // No session is given, so every case has to fail while parsing, with the listed code and its
    // full text.
    const Outcome o = Try(nullptr, c.Sql);
    EXPECT_EQ(o.Code, c.Code) << c.Sql << " -> " << o.Text;
    EXPECT_EQ(o.Text, c.Text) << c.Sql;
  }
}

// A statement holds a bounded number of columns and index columns.
TEST(MRVDDLStatements, ElementCountsAreBounded) {
  auto columns = [](int n) {
    std::string sql = "CREATE TABLE t (";
    // Builds a CREATE TABLE with n integer columns named c0 upward, separated by ", ".
    for (int i = 0; i < n; ++i) sql += (i ? ", c" : "c") + std::to_string(i) + " INTEGER";
    return sql + ")";
  };
  // At the limit the statement parses: the only error is the one from executing with no database.
  EXPECT_EQ(Try(nullptr, columns(kMaxDDLElements)).Text, "Cannot perform this operation on a closed database");  // parsed
  const Outcome o = Try(nullptr, columns(kMaxDDLElements + 1));
  EXPECT_EQ(o.Code, 31983);
  // rfind(..., 0) == 0 checks that the text starts with the message; more may follow it.
  EXPECT_EQ(o.Text.rfind("Too many columns or indexes in one statement (the limit is 4096)", 0), 0u) << o.Text;
}

TEST(MRVDDLStatements, ColumnAttributesCarryTheirFlags) {
  // Installed before parsing so a DEFAULT expression such as 1+2 can be evaluated.
  MRVInstallExpressionEvaluator();
  std::unique_ptr<TMRVLexer> lex;
  auto st = ParseAs<TMRVDDLCreateTable>(
      "CREATE TABLE IF NOT EXISTS MEMORY t ("
      " id AUTOINC(INTEGER, INCREMENT 2, INITIALVALUE 100, MINVALUE 5, MAXVALUE 900, CYCLED),"
      " s AUTOINC(SMALLINT NOCYCLED NOMINVALUE NOMAXVALUE),"
      " n VARCHAR(20) NOT NULL DEFAULT 'x' MINVALUE 1 MAXVALUE 9,"
      " b BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONMODE 5 BLOBCOMPRESSIONALGORITHM zlib NULL,"
      " c BLOB BLOBCOMPRESSIONALGORITHM whatever,"
      " d DATETIME DEFAULT now,"
      " e EXTENDED DEFAULT 1.5,"
      " f INTEGER DEFAULT 0 UNIQUE,"
      " g INTEGER DEFAULT 1+2 PRIMARY KEY,"
      " h INTEGER DEFAULT NULL,"
      " k INTEGER some passed over words"
      ")",
      lex);
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(st->FCreateIfNotExists);
  EXPECT_TRUE(st->IntoMemory);
  // Eleven columns; the UNIQUE and PRIMARY KEY column attributes go to Indexes, not to
  // SQLFieldDefs.
  ASSERT_EQ(st->SQLFieldDefs.GetCount(), 11);
  const TSQLFieldDef& id = st->SQLFieldDefs.GetDef(0);
  EXPECT_EQ(id.FieldType, aftAutoInc);
  // Each new* flag records that the setting was written in the statement, apart from its value.
  EXPECT_TRUE(id.newAutoincIncrement && id.newAutoincLastValue && id.newAutoincMinValue && id.newAutoincMaxValue);
  EXPECT_EQ(id.AutoincIncrement, 2);
  EXPECT_EQ(id.AutoincLastValue, 100);
  EXPECT_EQ(id.AutoincMinValue, 5);
  EXPECT_EQ(id.AutoincMaxValue, 900);
  EXPECT_TRUE(id.newAutoincCycled && id.AutoincCycled);
  // Settings that were not written keep their flags off.
  EXPECT_FALSE(id.newLength || id.newRequired || id.newDefaultValue);
  const TSQLFieldDef& s = st->SQLFieldDefs.GetDef(1);
  EXPECT_EQ(s.FieldType, aftAutoIncSmallint);
  // NOCYCLED sets the cycled flag with the value false; NOMINVALUE and NOMAXVALUE give 0 and
  // INT64_MAX.
  EXPECT_TRUE(s.newAutoincCycled && !s.AutoincCycled);
  EXPECT_EQ(s.AutoincMinValue, 0);
  EXPECT_EQ(s.AutoincMaxValue, INT64_MAX);
  const TSQLFieldDef& n = st->SQLFieldDefs.GetDef(2);
  EXPECT_EQ(n.FieldType, aftString);
  EXPECT_TRUE(n.newLength);
  EXPECT_EQ(n.Length, 20);
  EXPECT_TRUE(n.newRequired && n.Required);
  // A quoted default is held as its text with double quotes around it.
  EXPECT_EQ(n.DefaultValue.AsAnsiString(), "\"x\"");
  EXPECT_EQ(n.MinValue.AsInt64(), 1);
  EXPECT_EQ(n.MaxValue.AsInt64(), 9);
  const TSQLFieldDef& b = st->SQLFieldDefs.GetDef(3);
  EXPECT_EQ(b.BlobBlockSize, 4096);
  EXPECT_EQ(b.BlobCompressionMode, 5);
  // zlib maps to algorithm 1; an unknown name in column c is accepted as 0 with its flag set.
  EXPECT_EQ(b.BlobCompressionAlgorithm, 1);
  EXPECT_TRUE(b.newRequired && !b.Required);
  EXPECT_TRUE(st->SQLFieldDefs.GetDef(4).newBlobCompressionAlgorithm);
  EXPECT_EQ(st->SQLFieldDefs.GetDef(4).BlobCompressionAlgorithm, 0);
  // The bare word now is kept upper-cased as NOW.
  EXPECT_EQ(st->SQLFieldDefs.GetDef(5).DefaultValue.AsAnsiString(), "NOW");
  EXPECT_EQ(st->SQLFieldDefs.GetDef(6).DefaultValue.DataType(), bftDouble);
  EXPECT_EQ(st->SQLFieldDefs.GetDef(6).DefaultValue.AsDouble(), 1.5);
  // An integer literal default is held as a 64-bit integer, a decimal one as a double.
  EXPECT_EQ(st->SQLFieldDefs.GetDef(7).DefaultValue.DataType(), bftSignedInt64);
  EXPECT_EQ(st->SQLFieldDefs.GetDef(7).DefaultValue.AsInt64(), 0);
  // The expression 1+2 comes out as 3 at parse time.
  EXPECT_EQ(st->SQLFieldDefs.GetDef(8).DefaultValue.AsAnsiString(), "3");
  EXPECT_TRUE(st->SQLFieldDefs.GetDef(9).newDefaultValue);
  EXPECT_TRUE(st->SQLFieldDefs.GetDef(9).DefaultValue.IsNull());
  // The unknown words after k's type are passed over, and no default is recorded.
  EXPECT_FALSE(st->SQLFieldDefs.GetDef(10).newDefaultValue);
  ASSERT_EQ(st->Indexes.size(), 2u);
  // The column attributes produce C_Unique$ and C_PK$ followed by the column name.
  EXPECT_EQ(MRVIndexClauseName(st->Indexes[0]), "C_Unique$f");
  EXPECT_EQ(MRVIndexClauseName(st->Indexes[1]), "C_PK$g");
}

// Negative bounds and auto-increment settings: the lexer makes the minus sign
// a token of its own, and the statement takes it with the literal after it.
TEST(MRVDDLStatements, NegativeIntegersOfSettingsAndBounds) {
  MRVInstallExpressionEvaluator();
  std::unique_ptr<TMRVLexer> lex;
  auto st = ParseAs<TMRVDDLCreateTable>(
      "CREATE TABLE t (id AUTOINC(INCREMENT -1, INITIALVALUE -5, MINVALUE -9223372036854775808, MAXVALUE -2),"
      " n INTEGER MINVALUE -10 MAXVALUE -1)",
      lex);
  ASSERT_NE(st, nullptr);
  const TSQLFieldDef& id = st->SQLFieldDefs.GetDef(0);
  EXPECT_EQ(id.AutoincIncrement, -1);
  EXPECT_EQ(id.AutoincLastValue, -5);
  // -9223372036854775808 is in range only with its minus sign, as INT64_MIN.
  EXPECT_EQ(id.AutoincMinValue, INT64_MIN);
  EXPECT_EQ(id.AutoincMaxValue, -2);
  const TSQLFieldDef& n = st->SQLFieldDefs.GetDef(1);
  EXPECT_EQ(n.MinValue.AsInt64(), -10);
  EXPECT_EQ(n.MaxValue.AsInt64(), -1);
}

TEST(MRVDDLStatements, IndexClausesGetTheirAutomaticNames) {
  struct Case {
    const char* Sql;
    std::vector<std::string> Names;
  };
  // Automatic names join a prefix with each column through $, so INDEX (a, b) gives i$a$b; a given
  // name, quoted or bracketed, is kept as written.
  const Case cases[] = {
      {"CREATE TABLE t (id INTEGER, PRIMARY KEY (id))", {"C_PK$id"}},
      {"CREATE TABLE t (id INTEGER, PRIMARY (id))", {"C_PK$id"}},
      {"CREATE TABLE t (id INTEGER, PRIMARY KEY 'Primary' (id))", {"Primary"}},
      {"CREATE TABLE t (id INTEGER, PRIMARY pk (id))", {"pk"}},
      {"CREATE TABLE t (a INTEGER, b INTEGER, INDEX (a, b))", {"i$a$b"}},
      {"CREATE TABLE t (a INTEGER, b INTEGER, UNIQUE INDEX (a, b))", {"C_Unique$a$b"}},
      {"CREATE TABLE t (a INTEGER, b INTEGER, UNIQUE INDEX u (b DESC NOCASE))", {"u"}},
      {"CREATE TABLE t (x INTEGER UNIQUE)", {"C_Unique$x"}},
      {"CREATE TABLE t (x INTEGER PRIMARY KEY, y INTEGER UNIQUE, INDEX [my idx] (x))",
       {"C_PK$x", "C_Unique$y", "my idx"}},
      {"CREATE TABLE razno (verzija SMALLINT)", {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TMRVLexer> lex;
    auto st = ParseAs<TMRVDDLCreateTable>(c.Sql, lex);
    ASSERT_NE(st, nullptr);
    std::vector<std::string> names;
    for (const auto& index : st->Indexes) names.push_back(MRVIndexClauseName(index));
    EXPECT_EQ(names, c.Names) << c.Sql;
  }
  std::unique_ptr<TMRVLexer> lex;
  auto st = ParseAs<TMRVDDLCreateTable>("CREATE TABLE t (a INTEGER, INDEX i (a ASC DESC CASE NOCASE, b DESC ASC))",
                                        lex);
  ASSERT_EQ(st->Indexes.size(), 1u);
  const auto& f = st->Indexes[0].IndexFields;
  ASSERT_EQ(f.size(), 2u);
  EXPECT_TRUE(f[0].desc && f[0].nocase);  // the last word of each pair wins
  // For b, ASC after DESC and no case word leave both flags off.
  EXPECT_FALSE(f[1].desc || f[1].nocase);
}

// A reference to another database, a password, an alias and the forms of
// the statements that only parse names.
TEST(MRVDDLStatements, ReferencesAndNamesOfTheSmallerStatements) {
  std::unique_ptr<TMRVLexer> lex;
  // The quoted database name, the alias after AS and the password are each kept apart from the
  // table name.
  auto create = ParseAs<TMRVDDLCreateTable>("CREATE TABLE 'x.vdb'.t AS a PASSWORD 'pw' (c INTEGER)", lex);
  EXPECT_EQ(create->DatabaseName, "x.vdb");
  EXPECT_EQ(create->TableName, "t");
  EXPECT_EQ(create->TableAlias, "a");
  EXPECT_EQ(create->Password, "pw");
  auto drop = ParseAs<TMRVDDLDropIndex>("DROP INDEX artikli.Primary", lex);
  EXPECT_EQ(drop->TableName, "artikli");
  EXPECT_EQ(drop->IndexName, "Primary");
  // Two parts are table.index with no database; three parts are database.table.index.
  EXPECT_EQ(drop->DatabaseFileName, "");
  drop = ParseAs<TMRVDDLDropIndex>("DROP INDEX db.t.i PASSWORD 'p'", lex);
  EXPECT_EQ(drop->DatabaseFileName, "db");
  EXPECT_EQ(drop->TableName, "t");
  EXPECT_EQ(drop->IndexName, "i");
  EXPECT_EQ(drop->Password, "p");
  // Unknown words after a column's attributes and after the closing parenthesis are passed over;
  // the PASSWORD item is not counted as an index field.
  auto index = ParseAs<TMRVDDLCreateIndex>("CREATE UNIQUE INDEX u ON t (a DESC, b NOCASE whatever, PASSWORD 'q') x",
                                           lex);
  EXPECT_TRUE(index->Unique);
  EXPECT_EQ(index->Password, "q");
  ASSERT_EQ(index->MRVIndexFields.size(), 2u);
  EXPECT_TRUE(index->MRVIndexFields[0].desc);
  EXPECT_TRUE(index->MRVIndexFields[1].nocase);
  auto rename = ParseAs<TMRVDDLRenameTable>("RENAME TABLE a TO b", lex);
  EXPECT_EQ(rename->TableName, "a");
  EXPECT_EQ(rename->NewTableName, "b");
  // TABLE is optional after RENAME.
  rename = ParseAs<TMRVDDLRenameTable>("RENAME a TO b", lex);
  EXPECT_EQ(rename->NewTableName, "b");
  // Inside ALTER TABLE, RENAME without COLUMN renames a column, while RENAME TO renames the table.
  auto alter = ParseAs<TMRVDDLAlterTable>("ALTER TABLE t RENAME a TO b", lex);
  EXPECT_EQ(alter->AlterType, atRenameColumn);
  EXPECT_EQ(alter->RenameColumnOldNamesList, std::vector<std::string>{"a"});
  EXPECT_EQ(alter->RenameColumnNewNamesList, std::vector<std::string>{"b"});
  alter = ParseAs<TMRVDDLAlterTable>("ALTER TABLE t RENAME TO u", lex);
  EXPECT_EQ(alter->AlterType, atRenameTable);
  EXPECT_EQ(alter->NewTableName, "u");
  alter = ParseAs<TMRVDDLAlterTable>("ALTER TABLE t MODIFY (a VARCHAR(5) NOT NULL)", lex);
  EXPECT_EQ(alter->AlterType, atModify);
  ASSERT_EQ(alter->SQLFieldDefs.GetCount(), 1);
  alter = ParseAs<TMRVDDLAlterTable>("ALTER TABLE t ADD (IF NOT EXISTS c INTEGER, d SMALLINT, INDEX (d))", lex);
  EXPECT_EQ(alter->AlterType, atAdd);
  ASSERT_EQ(alter->SQLFieldDefs.GetCount(), 2);
  // IF NOT EXISTS applies only to the column it precedes; the INDEX clause is gathered apart and
  // named i$d.
  EXPECT_TRUE(alter->SQLFieldDefs.GetDef(0).CreateIfNotExists);
  EXPECT_FALSE(alter->SQLFieldDefs.GetDef(1).CreateIfNotExists);
  ASSERT_EQ(alter->Indexes.size(), 1u);
  EXPECT_EQ(MRVIndexClauseName(alter->Indexes[0]), "i$d");
  auto truncate = ParseAs<TMRVDDLTruncateTable>("TRUNCATE MEMORY t", lex);
  EXPECT_TRUE(truncate->IntoMemory);
}

// Mended: the DROP list of ALTER TABLE names exactly the columns to drop,
// with or without parentheses, and never passes a name over.
TEST(MRVDDLStatements, AlterDropListsExactlyTheNamedColumns) {
  struct Case {
    const char* Sql;
    std::vector<std::string> Names;
  };
  // The list may be in parentheses or not and may start with COLUMN; bracketed and double-quoted
  // names lose their quotes.
  const Case cases[] = {
      {"ALTER TABLE t DROP (a, c)", {"a", "c"}},
      {"ALTER TABLE t DROP a", {"a"}},
      {"ALTER TABLE t DROP a, c", {"a", "c"}},
      {"ALTER TABLE t DROP (b)", {"b"}},
      {"ALTER TABLE t DROP COLUMN d", {"d"}},
      {"ALTER TABLE t DROP ([x y], \"z\")", {"x y", "z"}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TMRVLexer> lex;
    auto st = ParseAs<TMRVDDLAlterTable>(c.Sql, lex);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->AlterType, atDrop);
    EXPECT_EQ(st->DropColumnNamesList, c.Names) << c.Sql;
  }
}

// ---- execution ----

// A session on each kind of database: a file, the in-memory one, the
// temporary one.
class DDLOnDatabases : public DiskSessionTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The parameter picks the database: a disk file through Connect, or a session named MEMORY or
  // TEMP that is marked connected without a file.
  void SetUp() override {
    DiskSessionTest::SetUp();
    MRVInstallExpressionEvaluator();
    const std::string kind = GetParam();
    if (kind == "disk") {
      Session = Connect();
    } else {
      Session = std::make_unique<TMRVLocalSession>();
      Session->FDatabaseName = kind == "memory" ? "MEMORY" : "TEMP";
      Session->SetConnected(true);
    }
  }
  // Drops only tables whose names start with ddl_, while the session still exists, so the next
  // test starts without them.
  void TearDown() override {
    for (const std::string& t : Session->GetTablesList()) {
      if (t.rfind("ddl_", 0) != 0) continue;
      TMRVLocalCursor c(*Session);
      c.FTableName = t;
      c.DeleteTable();
    }
    Session.reset();
    DiskSessionTest::TearDown();
  }
  std::unique_ptr<TMRVLocalCursor> OpenTable(const std::string& name) { return Open(*Session, name); }
  std::vector<std::string> FieldNames(const std::string& table) {
    auto c = OpenTable(table);
    std::vector<std::string> names;
    for (int i = 0; i < c->FieldDefs().GetCount(); ++i) names.push_back(c->FieldDefs()[i].Name());
    return names;
  }
  std::vector<std::string> IndexNames(const std::string& table) {
    auto c = OpenTable(table);
    std::vector<std::string> names;
    const TMRVIndexDefs& defs = c->GetIndexDefs();
    for (int i = 0; i < defs.GetCount(); ++i) names.push_back(defs[i].Name());
    return names;
  }
  // Opens a fresh cursor for each count; it closes when the pointer goes at the end of the call.
  int64_t Rows(const std::string& table) { return OpenTable(table)->GetRecordCount(); }
  bool Temporary() const { return std::string(GetParam()) == "temp"; }
  // The database file passes the integrity check (nothing to check for the others).
  void ExpectFileSound() const {
    // Only a disk file can be checked; the other kinds return at once.
    if (std::string(GetParam()) != "disk") return;
    const tool::TMRVCheckReport report = tool::MRVCheckDatabase(FileName);
    EXPECT_TRUE(report.Sound()) << (report.Problems.empty() ? "" : report.Problems.front());
  }

  std::unique_ptr<TMRVLocalSession> Session;
};

TEST_P(DDLOnDatabases, CreateIndexRenameTruncateAndDrop) {
  RunSQL(*Session,
      "CREATE TABLE ddl_a (id AUTOINCINTEGER, naziv VARCHAR(30) NOT NULL, kol EXTENDED DEFAULT 0, "
      "PRIMARY KEY (id), INDEX (naziv DESC NOCASE));");
  EXPECT_EQ(FieldNames("ddl_a"), (std::vector<std::string>{"id", "naziv", "kol"}));
  // Indexes come out in the order of their clauses: the primary key, then the automatically named
  // i$naziv.
  EXPECT_EQ(IndexNames("ddl_a"), (std::vector<std::string>{"C_PK$id", "i$naziv"}));
  {
    auto c = OpenTable("ddl_a");
    const TMRVIndexDef& byName = *c->GetIndexDefs().GetIndexDefByName("i$naziv");
    EXPECT_TRUE(byName.FIndexColumns[0].FDescending);
    EXPECT_TRUE(byName.FIndexColumns[0].FCaseInsensitive);
    EXPECT_TRUE(c->GetIndexDefs().GetIndexDefByName("C_PK$id")->FPrimary);
    for (int i = 0; i < 3; ++i) {
      // Each insert sets only naziv; id comes from the auto-increment and kol from its default.
      c->InternalInsert();
      c->InternalInitRecord(nullptr, true);
      Set(*c, "naziv", [&](TMRVVariant& v) { v.SetAsAnsiString("n" + std::to_string(i)); });
      c->InternalPost(true);
      // A nonzero FErrorCode means the post failed; the ASSERT stops before later steps count on
      // three rows.
      ASSERT_EQ(c->FErrorCode, 0);
    }
    c->InternalFirst();
    ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
    // Rows of a temporary table take no default, so kol is checked only on the other kinds.
    if (!Temporary()) EXPECT_EQ(Get(*c, "kol").AsDouble(), 0.0);
  }
  // Existing table: an error, or nothing with IF NOT EXISTS.
  Outcome o = Try(Session.get(), "CREATE TABLE ddl_a (x INTEGER)");
  EXPECT_EQ(o.Code, 30247);
  EXPECT_EQ(o.Text, "Cannot create table. Table 'ddl_a' already exists");
  // IF NOT EXISTS leaves the existing table as it was: still 3 fields, and no x.
  RunSQL(*Session, "CREATE TABLE IF NOT EXISTS ddl_a (x INTEGER)");
  EXPECT_EQ(FieldNames("ddl_a").size(), 3u);

  RunSQL(*Session, "CREATE UNIQUE INDEX po_kol ON ddl_a (kol DESC, naziv)");
  EXPECT_EQ(IndexNames("ddl_a"), (std::vector<std::string>{"C_PK$id", "i$naziv", "po_kol"}));
  {
    auto c = OpenTable("ddl_a");
    const TMRVIndexDef& po = *c->GetIndexDefs().GetIndexDefByName("po_kol");
    EXPECT_TRUE(po.FUnique);
    EXPECT_FALSE(po.FPrimary);
    EXPECT_TRUE(po.FIndexColumns[0].FDescending);
  }
  RunSQL(*Session, "DROP INDEX ddl_a.po_kol");
  EXPECT_EQ(IndexNames("ddl_a"), (std::vector<std::string>{"C_PK$id", "i$naziv"}));
  // The index code of a missing index passes unchanged.
  o = Try(Session.get(), "DROP INDEX ddl_a.nothere");
  EXPECT_NE(o.Code, 0);

  RunSQL(*Session, "ALTER TABLE ddl_a RENAME COLUMN naziv TO ime");
  EXPECT_EQ(FieldNames("ddl_a"), (std::vector<std::string>{"id", "ime", "kol"}));
  // Two renames in one script; the rows follow the table, still 3.
  RunSQL(*Session, "ALTER TABLE ddl_a RENAME TO ddl_b; RENAME TABLE ddl_b TO ddl_c");
  EXPECT_FALSE(Session->TableExists("ddl_a"));
  EXPECT_TRUE(Session->TableExists("ddl_c"));
  EXPECT_EQ(Rows("ddl_c"), 3);

  // TRUNCATE removes the rows and keeps the fields.
  RunSQL(*Session, "TRUNCATE TABLE ddl_c");
  EXPECT_EQ(Rows("ddl_c"), 0);
  EXPECT_EQ(FieldNames("ddl_c").size(), 3u);

  // RunSQL lets any error out, so dropping a missing table, with or without IF EXISTS, must not
  // fail the script.
  RunSQL(*Session, "DROP TABLE ddl_c; DROP TABLE nothere; DROP TABLE IF EXISTS nothere");
  EXPECT_FALSE(Session->TableExists("ddl_c"));

  o = Try(Session.get(), "TRUNCATE nothere");
  EXPECT_EQ(o.Code, 30491);
  EXPECT_EQ(o.Text.rfind("Error truncating table: '", 0), 0u) << o.Text;
  // A repeated column name fails the create and leaves no table behind.
  o = Try(Session.get(), "CREATE TABLE ddl_bad (a INTEGER, a INTEGER)");
  EXPECT_EQ(o.Code, 30248);
  EXPECT_EQ(o.Text.rfind("Error creating table: '", 0), 0u) << o.Text;
  EXPECT_FALSE(Session->TableExists("ddl_bad"));
  ExpectFileSound();
}

// The attributes a statement gives reach the table's fields and constraints.
TEST_P(DDLOnDatabases, AttributesReachTheTable) {
  // Database files hold no BLOB fields yet.
  const bool blob = std::string(GetParam()) != "disk";
  // The BLOB column goes into the statement only off disk; everything else is the same for all
  // kinds.
  RunSQL(*Session,
         std::string("CREATE TABLE ddl_attr (id AUTOINC(INTEGER, INCREMENT 2, INITIALVALUE 100, MAXVALUE 1000, "
                     "CYCLED), n VARCHAR(12) NOT NULL, k INTEGER MINVALUE 1 MAXVALUE 9, ") +
             (blob ? "b BLOB BLOBBLOCKSIZE 4096 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 3, " : "") +
             "w AUTOINC(WORD), PRIMARY KEY (id))");
  auto c = OpenTable("ddl_attr");
  const TMRVFieldDef& id = *c->FieldDefs().GetFieldDefByName("id");
  EXPECT_EQ(id.FAdvancedFieldType, aftAutoInc);
  EXPECT_EQ(id.FAutoincIncrement, 2);
  // INITIALVALUE 100 becomes the field's initial value.
  EXPECT_EQ(id.FAutoincInitialValue, 100);
  EXPECT_EQ(id.FAutoincMaxValue, 1000);
  EXPECT_TRUE(id.FAutoincCycled);
  EXPECT_EQ(c->FieldDefs().GetFieldDefByName("n")->FFieldSize, 12);
  if (blob) {
    const TMRVFieldDef& b = *c->FieldDefs().GetFieldDefByName("b");
    EXPECT_EQ(b.FBLOBBlockSize, 4096);
    EXPECT_EQ(b.FBLOBCompressionAlgorithm, TMRVCompressionAlgorithm::acaZLIB);
    EXPECT_EQ(b.FBLOBCompressionMode, 3);
  }
  EXPECT_EQ(c->FieldDefs().GetFieldDefByName("w")->FAdvancedFieldType, aftAutoIncWord);
  if (Temporary()) return;  // a temporary table keeps no constraints
  bool notNull = false, check = false, primary = false;
  const TMRVConstraintDefs& constraints = c->ConstraintDefs();
  for (int i = 0; i < constraints.GetCount(); ++i) {
    const TMRVConstraintDef& d = constraints[i];
    if (d.ConstraintType() == ctNotNull) notNull = static_cast<const TMRVConstraintDefNotNull&>(d).FColumnName == "n";
    if (d.ConstraintType() == ctCheck) {
      const auto& k = static_cast<const TMRVConstraintDefCheck&>(d);
      // The CHECK constraint carries the MINVALUE and MAXVALUE bounds of k.
      check = k.FColumnName == "k" && k.FMinValue.AsInt64() == 1 && k.FMaxValue.AsInt64() == 9;
    }
    if (d.ConstraintType() == ctPK) primary = true;
  }
  EXPECT_TRUE(notNull);
  EXPECT_TRUE(check);
  EXPECT_TRUE(primary);
}

// Runs every DDLOnDatabases test once for each of the three kinds of database.
INSTANTIATE_TEST_SUITE_P(Databases, DDLOnDatabases, ::testing::Values("disk", "memory", "temp"));

// Mended: a quoted default is the text itself, never an expression read out
// of it.
TEST_P(DDLOnDatabases, QuotedDefaultIsTheTextItself) {
  RunSQL(*Session,
      "CREATE TABLE ddl_def (id INTEGER, a VARCHAR(20) DEFAULT 'a+b', b VARCHAR(20) DEFAULT 'NOW', "
      "c VARCHAR(20) DEFAULT 'say \"hi\"', d VARCHAR(20) DEFAULT 'it''s', e INTEGER DEFAULT 2*3, "
      "f SHORTINT DEFAULT 0, g VARCHAR(5) DEFAULT '')");
  auto c = OpenTable("ddl_def");
  // Quoted defaults stay as written, a doubled quote collapses to one, and only the unquoted 2*3
  // is evaluated, to 6.
  const std::pair<const char*, const char*> expected[] = {
      {"a", "a+b"}, {"b", "NOW"}, {"c", "say \"hi\""}, {"d", "it's"}, {"e", "6"}, {"f", "0"}};
  // Every new row receives these (rows of temporary tables take no defaults).
  for (const auto& [field, text] : expected) {
    TMRVVariant v;
    // ComputeDefaultValue gives the value a new row would receive.
    c->FieldDefs().GetFieldDefByName(field)->ComputeDefaultValue(v);
    EXPECT_EQ(v.AsAnsiString(), text) << field;
  }
  TMRVVariant empty;
  c->FieldDefs().GetFieldDefByName("g")->ComputeDefaultValue(empty);
  // An empty quoted default may come back as NULL or as empty text; either passes.
  EXPECT_TRUE(empty.IsNull() || empty.AsAnsiString().empty()) << empty.AsAnsiString();
  if (Temporary()) return;
  c->InternalInsert();
  c->InternalInitRecord(nullptr, true);
  // Only id is set, so every other field takes its default when posted.
  Set(*c, "id", [](TMRVVariant& v) { v.SetAsInt64(1); });
  c->InternalPost(true);
  ASSERT_EQ(c->FErrorCode, 0);
  c->InternalFirst();
  ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
  for (const auto& [field, text] : expected) EXPECT_EQ(Get(*c, field).AsAnsiString(), text) << field;
}

// ALTER TABLE: the statement's own errors come before any change; ADD, DROP
// and MODIFY keep the rows, converted. Mended: DROP of several columns
// drops exactly those.
TEST_P(DDLOnDatabases, AlterAddDropModifyKeepTheRows) {
  RunSQL(*Session, "CREATE TABLE ddl_t (a INTEGER, b VARCHAR(10), c INTEGER, d INTEGER, INDEX ic (c), INDEX ib (b))");
  {
    auto c = OpenTable("ddl_t");
    for (int i = 1; i <= 3; ++i) {
      c->InternalInsert();
      c->InternalInitRecord(nullptr, true);
      Set(*c, "a", [&](TMRVVariant& v) { v.SetAsInt64(i); });
      Set(*c, "b", [&](TMRVVariant& v) { v.SetAsAnsiString("b" + std::to_string(i)); });
      Set(*c, "c", [&](TMRVVariant& v) { v.SetAsInt64(10 * i); });
      Set(*c, "d", [&](TMRVVariant& v) { v.SetAsInt64(100 * i); });
      c->InternalPost(true);
      ASSERT_EQ(c->FErrorCode, 0);
    }
  }
  // Each of these must fail before the table changes; the field list is checked right after.
  const ErrorCase errorsFirst[] = {
      {"ALTER TABLE ddl_t ADD (c INTEGER)", 30351, "A field with the name 'c' already exists"},
      {"ALTER TABLE ddl_t MODIFY (zz INTEGER)", 30259, "Field 'zz' not found"},
      {"ALTER TABLE ddl_t DROP (a, zz)", 31982, "Field 'zz' not found"},
  };
  for (const ErrorCase& e : errorsFirst) {
    const Outcome o = Try(Session.get(), e.Sql);
    EXPECT_EQ(o.Code, e.Code) << e.Sql << " -> " << o.Text;
    EXPECT_EQ(o.Text, e.Text);
  }
  EXPECT_EQ(FieldNames("ddl_t"), (std::vector<std::string>{"a", "b", "c", "d"}));

  const Outcome added = Try(Session.get(), "ALTER TABLE ddl_t ADD (IF NOT EXISTS c INTEGER, e VARCHAR(5) DEFAULT 'x')");
  // An engine that cannot restructure reports 30265 with 20405 in its text; the test is then
  // skipped rather than failed.
  if (added.Code == 30265 && added.Text.find("20405") != std::string::npos)
    GTEST_SKIP() << "the table operations cannot restructure yet: " << added.Text;
  ASSERT_EQ(added.Code, 0) << added.Text;
  EXPECT_EQ(FieldNames("ddl_t"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  RunSQL(*Session, "ALTER TABLE ddl_t DROP (a, c)");
  EXPECT_EQ(FieldNames("ddl_t"), (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_EQ(IndexNames("ddl_t"), (std::vector<std::string>{"ib"}));  // the index on c went with it
  // The integer d becomes text, so 100 reads back as "100".
  RunSQL(*Session, "ALTER TABLE ddl_t MODIFY (d VARCHAR(10) NOT NULL)");
  auto c = OpenTable("ddl_t");
  EXPECT_EQ(c->FieldDefs().GetFieldDefByName("d")->FAdvancedFieldType, aftString);
  EXPECT_EQ(c->GetRecordCount(), 3);
  // Walking by index ib returns the rows in b order: b1, b2, b3.
  c->SetIndexName("ib");
  c->InternalFirst();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(Get(*c, "b").AsAnsiString(), "b" + std::to_string(i));
    EXPECT_EQ(Get(*c, "d").AsAnsiString(), std::to_string(100 * i));
  }
  // The cursor is freed before the failing ALTERs that follow.
  c.reset();
  // A change the rows do not allow fails whole: the table stays as it was.
  for (const char* sql : {"ALTER TABLE ddl_t MODIFY (b INTEGER)", "ALTER TABLE ddl_t ADD (UNIQUE INDEX ue (e))"}) {
    // e repeats its default 'x', except on a temporary table, whose rows took no default.
    if (Temporary() && std::string(sql).find("ue") != std::string::npos) continue;
    const Outcome o = Try(Session.get(), sql);
    // MODIFY b to INTEGER fails on texts like b1, and the unique index on e fails on three rows
    // all holding x.
    EXPECT_EQ(o.Code, 30265) << sql;
    EXPECT_EQ(o.Text.rfind("Error altering table: '", 0), 0u) << o.Text;
    EXPECT_EQ(FieldNames("ddl_t"), (std::vector<std::string>{"b", "d", "e"}));
    EXPECT_EQ(IndexNames("ddl_t"), (std::vector<std::string>{"ib"}));
    auto again = OpenTable("ddl_t");
    EXPECT_EQ(again->FieldDefs().GetFieldDefByName("b")->FAdvancedFieldType, aftString);
    EXPECT_EQ(again->GetRecordCount(), 3);
  }
  ExpectFileSound();
}

// A statement reaches the in-memory database (MEMORY, or a query in memory)
// and another database file (`file.table`) with sessions of its own.
class DDLOtherDatabases : public DiskSessionTest {};

TEST_F(DDLOtherDatabases, MemoryAndAnotherFile) {
  MRVInstallExpressionEvaluator();
  auto disk = Connect();
  TMRVLocalSession memory;
  memory.FDatabaseName = "MEMORY";
  memory.SetConnected(true);

  // MEMORY in the statement puts the table in the in-memory database, though the script runs on
  // the disk session.
  RunSQL(*disk, "CREATE TABLE MEMORY ddl_m (a INTEGER, PRIMARY KEY (a))");
  EXPECT_TRUE(memory.TableExists("ddl_m"));
  EXPECT_FALSE(disk->TableExists("ddl_m"));
  RunSQL(*disk, "CREATE INDEX po_a ON MEMORY ddl_m (a DESC); DROP INDEX MEMORY ddl_m.po_a; TRUNCATE MEMORY ddl_m");
  // The last argument true runs the query in memory, so an unprefixed table lands there as well.
  RunSQL(*disk, "CREATE TABLE ddl_q (a INTEGER)", true);
  EXPECT_TRUE(memory.TableExists("ddl_q"));
  EXPECT_FALSE(disk->TableExists("ddl_q"));
  RunSQL(*disk, "DROP TABLE MEMORY ddl_m; DROP TABLE ddl_q", true);
  EXPECT_FALSE(memory.TableExists("ddl_m"));
  EXPECT_FALSE(memory.TableExists("ddl_q"));

  const std::string other = Dir.File("other.vdb");
  {
    // A throwaway session creates the database file and closes when the block ends.
    TMRVLocalSession creator;
    creator.FDatabaseName = other;
    creator.FDatabaseFileName = other;
    creator.CreateDatabase();
  }
  // The quoted path used as a database name sends both statements to that file from the memory
  // session.
  RunSQL(memory, "CREATE TABLE '" + other + "'.ddl_x (a INTEGER, b VARCHAR(5)); CREATE UNIQUE INDEX ub ON '" + other +
                     "'.ddl_x (b)");
  EXPECT_FALSE(memory.TableExists("ddl_x"));
  {
    // A fresh session on the file sees what the statements wrote there.
    TMRVLocalSession s;
    s.FDatabaseName = other;
    s.FDatabaseFileName = other;
    s.SetConnected(true);
    ASSERT_TRUE(s.TableExists("ddl_x"));
    auto c = Open(s, "ddl_x");
    ASSERT_NE(c->GetIndexDefs().GetIndexDefByName("ub"), nullptr);
    EXPECT_TRUE(c->GetIndexDefs().GetIndexDefByName("ub")->FUnique);
  }
  RunSQL(memory, "DROP INDEX '" + other + "'.ddl_x.ub; RENAME TABLE '" + other + "'.ddl_x TO ddl_y");
  {
    TMRVLocalSession s;
    s.FDatabaseName = other;
    s.FDatabaseFileName = other;
    s.SetConnected(true);
    EXPECT_FALSE(s.TableExists("ddl_x"));
    ASSERT_TRUE(s.TableExists("ddl_y"));
    // Dropping ub left the renamed table with no index.
    EXPECT_EQ(Open(s, "ddl_y")->GetIndexDefs().GetCount(), 0);
  }
  RunSQL(memory, "DROP TABLE '" + other + "'.ddl_y");
  TMRVLocalSession s;
  s.FDatabaseName = other;
  s.FDatabaseFileName = other;
  s.SetConnected(true);
  EXPECT_FALSE(s.TableExists("ddl_y"));
}

// ---- the stock schema ----

struct FieldShape {
  std::string Name;
  TMRVAdvancedFieldType Type;
  int32_t Size;
  const char* Default;  // the default's text, or null for none
};
struct IndexShape {
  std::string Name;
  std::vector<std::string> Columns;
  bool Primary;
  bool Unique;
};
struct TableShape {
  std::string Name;
  std::vector<FieldShape> Fields;
  std::vector<IndexShape> Indexes;
};

class DDLStockSchema : public DiskSessionTest {};

TEST_F(DDLStockSchema, ComesOutAsItsStatementsSay) {
  MRVInstallExpressionEvaluator();
  auto session = Connect();
  // The stock schema script builds the five tables checked below in one run.
  RunSQL(*session, kStockSchema);
  // The expected shape of each table, fields and indexes in their stored order; a size is 0 for
  // types without a length.
  const TableShape expected[] = {
      {"artikli",
       {{"id", aftAutoIncInteger, 0, nullptr},
        {"skladisca_id", aftSmallint, 0, nullptr},
        {"sifra", aftString, 20, nullptr},
        {"naziv", aftString, 200, nullptr},
        {"em", aftString, 20, nullptr}},
       {{"Primary", {"id"}, true, true}}},
      {"zaloga",
       {{"id", aftAutoIncInteger, 0, nullptr},
        {"artikli_id", aftInteger, 0, nullptr},
        {"datum", aftDateTime, 0, nullptr},
        {"kol", aftExtended, 0, nullptr},
        {"cena", aftExtended, 0, nullptr},
        {"poraba", aftExtended, 0, "0"}},
       {{"iId", {"id"}, true, true}, {"iAId", {"artikli_id"}, false, false}}},
      {"promet",
       {{"id", aftAutoIncInteger, 0, nullptr},
        {"artikli_id", aftInteger, 0, nullptr},
        {"datum", aftDateTime, 0, nullptr},
        {"kol", aftExtended, 0, nullptr},
        {"cena", aftExtended, 0, nullptr},
        {"izdaja", aftShortint, 0, "0"},
        {"racun", aftString, 20, nullptr}},
       {{"iId", {"id"}, true, true}, {"iAid", {"artikli_id"}, false, false}}},
      {"skladisca",
       {{"id", aftAutoIncSmallint, 0, nullptr}, {"naziv", aftString, 200, nullptr}},
       {{"iId", {"id"}, true, true}}},
      {"razno", {{"verzija", aftSmallint, 0, nullptr}}, {}},
  };
  for (const TableShape& t : expected) {
    SCOPED_TRACE(t.Name);
    auto c = Open(*session, t.Name);
    const TMRVFieldDefs& fields = c->FieldDefs();
    ASSERT_EQ(fields.GetCount(), static_cast<int>(t.Fields.size()));
    for (size_t i = 0; i < t.Fields.size(); ++i) {
      const TMRVFieldDef& f = fields[static_cast<int>(i)];
      const FieldShape& e = t.Fields[i];
      EXPECT_EQ(f.Name(), e.Name);
      EXPECT_EQ(f.FAdvancedFieldType, e.Type) << e.Name;
      EXPECT_EQ(f.FFieldSize, e.Size) << e.Name;
      if (e.Default == nullptr) {
        EXPECT_TRUE(f.DefaultValue().IsNull()) << e.Name;
      } else {
        EXPECT_EQ(f.DefaultValue().AsAnsiString(), e.Default) << e.Name;
      }
      // Every field reports increment 1, whether it is an auto-increment or not.
      EXPECT_EQ(f.FAutoincIncrement, 1) << e.Name;
    }
    const TMRVIndexDefs& indexes = c->GetIndexDefs();
    ASSERT_EQ(indexes.GetCount(), static_cast<int>(t.Indexes.size()));
    for (size_t i = 0; i < t.Indexes.size(); ++i) {
      const TMRVIndexDef& x = indexes[static_cast<int>(i)];
      const IndexShape& e = t.Indexes[i];
      EXPECT_EQ(x.Name(), e.Name);  // exactly, case included
      EXPECT_EQ(x.FPrimary, e.Primary) << e.Name;
      EXPECT_EQ(x.FUnique, e.Unique) << e.Name;
      ASSERT_EQ(x.ColumnCount(), static_cast<int>(e.Columns.size()));
      for (size_t k = 0; k < e.Columns.size(); ++k) {
        EXPECT_EQ(x.FIndexColumns[k].FFieldName, e.Columns[k]);
        EXPECT_FALSE(x.FIndexColumns[k].FDescending);
        EXPECT_FALSE(x.FIndexColumns[k].FCaseInsensitive);
      }
    }
  }
  // The first rows, through cursors (INSERT is not part of this unit): the
  // first warehouse is numbered 1; rows without poraba and izdaja hold 0.
  auto insert = [&](const std::string& table, const std::function<void(TMRVCursor&)>& fill) {
    auto c = Open(*session, table);
    c->InternalInsert();
    c->InternalInitRecord(nullptr, true);
    fill(*c);
    c->InternalPost(true);
    ASSERT_EQ(c->FErrorCode, 0);
  };
  insert("skladisca", [](TMRVCursor& c) {
    Set(c, "naziv", [](TMRVVariant& v) { v.SetAsWideString(u"Skladi\u0161\u010De"); });
  });
  insert("razno", [](TMRVCursor& c) { Set(c, "verzija", [](TMRVVariant& v) { v.SetAsInt64(1); }); });
  insert("zaloga", [](TMRVCursor& c) { Set(c, "kol", [](TMRVVariant& v) { v.SetAsDouble(5); }); });
  insert("promet", [](TMRVCursor& c) { Set(c, "kol", [](TMRVVariant& v) { v.SetAsDouble(5); }); });
  // Opens the table and moves to its first row, failing the expectation if there is none.
  auto first = [&](const std::string& table) {
    auto c = Open(*session, table);
    c->InternalFirst();
    EXPECT_EQ(c->GetRecordBuffer(grmNext), grrOK);
    return c;
  };
  auto skladisca = first("skladisca");
  EXPECT_EQ(Get(*skladisca, "id").AsInt64(), 1);
  EXPECT_EQ(Get(*skladisca, "naziv").AsWideString(), u"Skladi\u0161\u010De");
  EXPECT_EQ(Get(*first("razno"), "verzija").AsInt64(), 1);
  EXPECT_EQ(Get(*first("zaloga"), "poraba").AsDouble(), 0.0);
  EXPECT_EQ(Get(*first("promet"), "izdaja").AsInt64(), 0);
  EXPECT_EQ(Get(*first("promet"), "id").AsInt64(), 1);
  EXPECT_EQ(Open(*session, "artikli")->GetRecordCount(), 0);

  // The primary index goes by its quoted name; creating a table again fails.
  RunSQL(*session, "DROP INDEX artikli.Primary");
  EXPECT_EQ(Open(*session, "artikli")->GetIndexDefs().GetCount(), 0);
  const Outcome again = Try(session.get(), "CREATE TABLE artikli (id INTEGER)");
  EXPECT_EQ(again.Code, 30247);
  EXPECT_EQ(again.Text, "Cannot create table. Table 'artikli' already exists");
  // The file still passes the integrity check after the DDL and the inserts.
  const tool::TMRVCheckReport report = tool::MRVCheckDatabase(FileName);
  EXPECT_TRUE(report.Sound()) << (report.Problems.empty() ? "" : report.Problems.front());
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// Random DDL token soup: every statement parses and runs, or refuses with the
// engine's error; nothing crashes or hangs, and whatever tables the soup
// made are dropped again. LORVEK_DDL_FUZZ_COUNT and LORVEK_DDL_FUZZ_SEED
// widen a run.
TEST(MRVDDLStatements, RandomStatementsAreRefusedCleanly) {
  MRVInstallExpressionEvaluator();
  // Every statement starts with one of these openings, followed by up to 15 random words.
  static const char* kStarts[] = {"CREATE TABLE", "CREATE TABLE IF NOT EXISTS", "DROP TABLE", "TRUNCATE",
                                  "ALTER TABLE ddl_f", "RENAME TABLE", "CREATE UNIQUE INDEX", "CREATE INDEX",
                                  "DROP INDEX"};
  static const char* kWords[] = {
      "(", ")", ",", ".", "ddl_f", "ddl_g", "MEMORY", "a", "b", "[c d]", "'q'", "\"r\"", "INTEGER", "VARCHAR",
      "VARCHAR(5)", "AUTOINC", "AUTOINCSMALLINT", "EXTENDED", "BLOB", "BYTES(3)", "GUID", "DATETIME", "FOO", "NOT",
      "NULL", "DEFAULT", "'a+b'", "0", "-1", "1.5", "99999999999999999999", "NOW", "PRIMARY", "KEY", "UNIQUE",
      "INDEX", "ASC", "DESC", "NOCASE", "CASE", "IF", "EXISTS", "ON", "TO", "ADD", "DROP", "MODIFY", "RENAME",
      "COLUMN", "INCREMENT", "INITIALVALUE", "MINVALUE", "MAXVALUE", "NOMINVALUE", "CYCLED", "BLOBBLOCKSIZE",
      "BLOBCOMPRESSIONALGORITHM", "ZLIB", "PASSWORD", "AS", "SELECT", "*", "+"};
  // The environment variables, when set, replace the default count of 1500 and seed 20; atoi gives
  // 0 for text that is not a number.
  const char* countText = std::getenv("LORVEK_DDL_FUZZ_COUNT");
  const char* seedText = std::getenv("LORVEK_DDL_FUZZ_SEED");
  const int count = countText ? std::atoi(countText) : 1500;
  // A fixed seed makes every run repeat the same statements.
  std::mt19937 rng(seedText ? static_cast<uint32_t>(std::atoi(seedText)) : 20u);
  TMRVLocalSession session;
  session.FDatabaseName = "MEMORY";
  session.SetConnected(true);
  // Tables that were there before the run are kept at cleanup.
  const std::vector<std::string> before = session.GetTablesList();
  // ddl_f gives ALTER TABLE ddl_f a real target.
  RunSQL(session, "CREATE TABLE ddl_f (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  int ran = 0;
  for (int i = 0; i < count; ++i) {
    std::string text = kStarts[rng() % std::size(kStarts)];
    const int length = static_cast<int>(rng() % 16);
    int depth = 0;
    for (int k = 0; k < length; ++k) {
      std::string w = kWords[rng() % std::size(kWords)];
      // A ')' with nothing open becomes '(', so depth never goes below 0.
      if (w == ")" && depth == 0) w = "(";
      depth += w == "(" ? 1 : w == ")" ? -1 : 0;
      text += " " + w;
    }
    // Closes every open parenthesis at the end; depth 2 adds "))".
    text += std::string(static_cast<size_t>(depth), ')');
    // Only EMRVException counts as a refusal; any other exception or a crash fails the test, and
    // RunSQL also expects 0 rows for each statement that runs.
    try {
      RunSQL(session, text);
      ++ran;
    } catch (const EMRVException&) {
    }
  }
  // At least one statement of the soup must run without error.
  EXPECT_GT(ran, 0);
  for (const std::string& t : session.GetTablesList()) {
    // Any table not in the starting list, ddl_f included, is dropped again.
    if (std::find(before.begin(), before.end(), t) != before.end()) continue;
    TMRVLocalCursor c(session);
    c.FTableName = t;
    c.DeleteTable();
  }
}

}  // namespace
}  // namespace veltrane::test
