// The SQL processor: statement dispatch and its errors, the token routines
// of the command base, and the transaction statements on a database file.
#include "sql/MRVSQLProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/MRVExcept.h"
#include "sql/MRVSQLConst.h"
#include "sql/MRVSQLTransaction.h"
#include "storage/DiskSessionTestUtil.h"
#include "sql/SQLTestUtil.h"
#include "support/MRVTestFiles.h"

namespace veltrane::test {
namespace {

// Prepares the text and runs it in one call, so an exception from either step reaches the caller's
// ExpectSQLError or CodeOf unchanged.
void RunScript(TMRVSQLProcessor& p, const std::string& sql) {
  p.PrepareStatement(sql);
  p.ExecuteQuery();
}

TEST(MRVSQLProcessor, DispatchErrors) {
  const SQLErrorCase cases[] = {
      {"", 30145, "Blank SQL command"},
      {" ;\n -- nothing\n; /* at all */ ;", 30145, "Blank SQL command"},
      {"foo bar", 30154, "SQL token expected, but 'foo' found at line 1, column 1"},
      {"\n  'text'", 30154, "SQL token expected, but 'text' found at line 2, column 3"},
      {"Where x", 30153, "SQL token expected, but 'Where' found at line 1, column 1"},
      {"create", 30148, "Unexpected end of SQL command found at line 1, column 1"},
      {"create view v", 30147, "Object type keyword expected, but 'view' found at line 1, column 8"},
      {"drop", 30150, "Unexpected end of SQL command found at line 1, column 1"},
      {"drop view v", 30149, "Object type keyword expected, but 'view' found at line 1, column 6"},
      {" alter", 30152, "Unexpected end of SQL command found at line 1, column 2"},
      {"alter index i", 30151, "Object type keyword expected, but 'index' found at line 1, column 7"},
      {"rename", 30353, "Unexpected end of SQL command found at line 1, column 1"},
      {"start", 30459, "Unexpected end of SQL command found at line 1, column 1"},
      {"start work", 30460, "Token 'TRANSACTION' expected, but 'work' found at line 1, column 7"},
      {"start `transaction`", 30460, "Token 'TRANSACTION' expected, but 'transaction' found at line 1, column 7"},
  };
  for (const SQLErrorCase& c : cases) {
    // A fresh processor for each case, so a failure leaves nothing behind for the next text.
    TMRVLocalSQLProcessor p;
    ExpectSQLError([&] { RunScript(p, c.Sql); }, c);
  }
}

// Every statement kind is dispatched; the kinds this engine does not run yet
// refuse clearly, before anything runs.
TEST(MRVSQLProcessor, DispatchLeavesTheReadingPositionWhereTheClassBegins) {
  // Position is the lexer's token number once Dispatch returns, which is how many tokens it
  // consumed: 0 when the statement reads its own first keyword (select, insert, truncate, commit),
  // 1 after create, drop or alter, and 2 for "rename table" but 1 for "rename t".
  struct Case {
    const char* Sql;
    TMRVSQLStatementKind Kind;
    int32_t Position;
  };
  const Case cases[] = {
      {"select 1", skUnion, 0},           {"(select 1)", skUnion, 0},      {"insert into t", skInsert, 0},
      {"create table t", skCreateTable, 1}, {"create unique index", skCreateIndex, 1},
      {"drop index i", skDropIndex, 1},   {"alter table t", skAlterTable, 1}, {"rename table t", skRenameTable, 2},
      {"rename t", skRenameTable, 1},     {"truncate table t", skTruncateTable, 0}, {"commit", skCommit, 0},
  };
  for (const Case& c : cases) {
    TMRVLexer lex(c.Sql, nullptr, false);
    // A command must be selected before Dispatch can read it; this returns true because each text
    // holds one.
    ASSERT_TRUE(lex.GetNextCommand());
    TToken first;
    // Dispatch returns the kind and fills `first` with the command's first token, which starts at
    // column 1 in every case here.
    EXPECT_EQ(TMRVSQLProcessor::Dispatch(lex, first), c.Kind) << c.Sql;
    EXPECT_EQ(lex.GetCurrentTokenNo(), c.Position) << c.Sql;
    EXPECT_EQ(first.ColumnNum, 1);
  }
  // A command without tokens (one a statement built itself).
  TMRVLexer lex("", nullptr, false);
  // Appends a command that holds no tokens; Dispatch refuses it with 30146, a code apart from the
  // 30145 of blank text.
  lex.AddCommand();
  TToken first;
  ExpectSQLError([&] { TMRVSQLProcessor::Dispatch(lex, first); }, {"(no tokens)", 30146, "Blank SQL command"});
}

// A statement class used to reach the token routines of the command base.
class TProbe : public TMRVSQLCommand {
 public:
  TProbe(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLCommand(lexer, query) {}
  // Only reads the current token, so each routine under test starts on the command's first token.
  void Parse() override { GetCurrentToken(); }
  // Never run: the probe exists only to be parsed.
  void ExecSQL(TMRVSQLQueryContext&, bool, bool, bool&, TMRVAO*, TMRVCursor*) override {}
  using TMRVSQLCommand::CheckPseudonym;
  using TMRVSQLCommand::ExpectNextToken;
  using TMRVSQLCommand::ParseColumnNameList;
  using TMRVSQLCommand::ParseTableReference;
  using TMRVSQLCommand::Token;
};

// Members are built in declaration order: Lex and Query exist before the body makes the probe from
// them, and Probe, declared last, is destroyed first while both are still alive.
struct ProbeRun {
  explicit ProbeRun(const std::string& sql, const TMRVSQLParams* params = nullptr) : Lex(sql, params, false) {
    // Selects the command before the probe is made, so the probe reads from it.
    Lex.GetNextCommand();
    Probe = MRVNewCommand<TProbe>(Lex, Query);
  }
  TMRVLexer Lex;
  TMRVSQLQueryContext Query;
  std::unique_ptr<TProbe> Probe;
};

TEST(MRVSQLCommand, TableReferences) {
  // The parameter `tab` holds "artikli", so ":tab" stands for that text both as a table name and
  // as a password.
  TMRVSQLParams params;
  TMRVSQLParam& p = params.AddCreated();
  p.Name = "tab";
  p.SetAsAnsiString("artikli");
  struct Case {
    const char* Sql;
    const char* Database;
    const char* Table;
    const char* Alias;
    const char* Password;
    bool InMemory;
    // Rest is the token the routine stops on, the first one it does not take.
    const char* Rest;
  };
  // "memory" sets InMemory on the reference and IntoMemory on the probe; without AS a quoted text
  // is no alias and stays current; "[my table]" keeps its space; "t, u" takes t as alias and stops
  // at the comma.
  const Case cases[] = {
      {"memory db.tab as x password 'p' where", "db", "tab", "x", "p", true, "where"},
      {"[my table] t, u", "", "my table", "t", "", false, ","},
      {"'quoted' 'not an alias'", "", "quoted", "", "", false, "not an alias"},
      {":tab a", "", "artikli", "a", "", false, ""},
      {"zaloga as \"z z\" password :tab", "", "zaloga", "z z", "artikli", false, ""},
      {"`date`", "", "date", "", "", false, ""},
  };
  for (const Case& c : cases) {
    ProbeRun r(c.Sql, &params);
    TMRVTableReference ref;
    r.Probe->ParseTableReference(ref);
    EXPECT_EQ(ref.DatabaseName, c.Database) << c.Sql;
    EXPECT_EQ(ref.TableName, c.Table) << c.Sql;
    EXPECT_EQ(ref.Alias, c.Alias) << c.Sql;
    EXPECT_EQ(ref.Password, c.Password) << c.Sql;
    EXPECT_EQ(ref.InMemory, c.InMemory) << c.Sql;
    EXPECT_EQ(r.Probe->IntoMemory, c.InMemory) << c.Sql;
    EXPECT_EQ(r.Probe->Token.Text, c.Rest) << c.Sql;
  }
}

TEST(MRVSQLCommand, TokenRoutineErrors) {
  // Each routine gets a fresh ProbeRun built from the case's text, without parameters.
  const auto table = [](ProbeRun& r) {
    TMRVTableReference ref;
    r.Probe->ParseTableReference(ref);
  };
  const auto columns = [](ProbeRun& r) {
    std::vector<std::string> names;
    r.Probe->ParseColumnNameList(names);
  };
  const auto alias = [](ProbeRun& r) {
    std::string name;
    r.Probe->CheckPseudonym(name);
  };
  const TMRVErrorDef custom{12345, "Custom '%s' at line %d, column %d"};
  // In "x y" the next token is the word y, not an integer, so the custom definition is raised.
  const auto expectInt = [&](ProbeRun& r) { r.Probe->ExpectNextToken({tktInt}, &custom); };
  struct Case {
    SQLErrorCase Error;
    std::function<void(ProbeRun&)> Routine;
  };
  const Case cases[] = {
      {{", t", 30230, "Table name expected, but ',' found at line 1, column 1"}, table},
      {{"memory ,", 30231, "Table name expected, but ',' found at line 1, column 8"}, table},
      {{"db.", 30230, "Table name expected, but '' found at line 1, column 3"}, table},
      {{"t password x", 30238,
        "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 12"},
       table},
      {{"as ,", 30177, "Field pseudonym expected, but ',' found at line 1, column 4"}, alias},
      {{"(a)", 10407, "Field name expected, but expression '(...' found at line 1, column 1"}, columns},
      {{"a, 1", 10406, "Unexpected token '1' found at line 1, column 4"}, columns},
      {{"a,\n b,", 10408, "Field name expected, but expression '...' found at line 2, column 3"}, columns},
      {{"x\n  y", 30161, "Unexpected end of SQL command found at line 2, column 3"},
       [&](ProbeRun& r) {
         r.Probe->ExpectNextToken({}, &custom);
         // Meets the end of the command, which is reported with 30161 at the last token's place
         // rather than with the custom definition.
         r.Probe->ExpectNextToken({}, &custom);
       }},
      {{"x y", 12345, "Custom 'y' at line 1, column 3"}, expectInt},
  };
  for (const Case& c : cases) {
    ProbeRun r(c.Error.Sql);
    ExpectSQLError([&] { c.Routine(r); }, c.Error);
  }
}

TEST(MRVSQLCommand, TokenRoutinesReadWhatTheyMayAndStop) {
  {
    // Plain, bracketed and quoted names all count as column names; the list ends at x, which is
    // not after a comma.
    ProbeRun r("a, [b], 'c' x");
    std::vector<std::string> names;
    r.Probe->ParseColumnNameList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(r.Probe->Token.Text, "x");
  }
  {
    // Without AS a reserved word or quoted text is no alias; nothing is consumed.
    for (const char* sql : {"where", "'q'", ","}) {
      ProbeRun r(sql);
      std::string name = "unchanged";
      // Returns false, leaves the name as it was and consumes no token: the token number stays 0.
      EXPECT_FALSE(r.Probe->CheckPseudonym(name));
      EXPECT_EQ(name, "unchanged");
      EXPECT_EQ(r.Lex.GetCurrentTokenNo(), 0);
    }
  }
  {
    // With no check, the end of the command is just an answer.
    ProbeRun r("x");
    // With a null error definition the end of the command gives false and a token of type tktNone
    // instead of an exception.
    EXPECT_FALSE(r.Probe->ExpectNextToken({tktInt}, nullptr));
    EXPECT_EQ(r.Probe->Token.TokenType, tktNone);
  }
}

TEST(MRVSQLTransaction, ParsingTheStatements) {
  TMRVSQLQueryContext query;
  // Each call builds its own lexer and selects its command before the statement class parses it;
  // the statement made is dropped at once.
  const auto parse = [&](const char* sql, const std::function<void(TMRVLexer&)>& make) {
    TMRVLexer lex(sql, nullptr, false);
    lex.GetNextCommand();
    make(lex);
  };
  const auto start = [&](TMRVLexer& lex) { MRVNewCommand<TMRVSQLStartTransaction>(lex, query); };
  const auto commit = [&](TMRVLexer& lex) { MRVNewCommand<TMRVSQLCommit>(lex, query); };
  const auto rollback = [&](TMRVLexer& lex) { MRVNewCommand<TMRVSQLRollback>(lex, query); };
  struct Case {
    SQLErrorCase Error;
    std::function<void(TMRVLexer&)> Make;
  };
  // Each class checks its own keyword, so a text of another transaction statement fails with the
  // code of the class it was given to.
  const Case cases[] = {
      {{"commit", 30458, "Token 'START' expected, but 'commit' found at line 1, column 1"}, start},
      {{"rollback", 30462, "Token 'COMMIT' expected, but 'rollback' found at line 1, column 1"}, commit},
      {{"start", 30464, "Token 'ROLLBACK' expected, but 'start' found at line 1, column 1"}, rollback},
  };
  for (const Case& c : cases) ExpectSQLError([&] { parse(c.Error.Sql, c.Make); }, c.Error);
  // A command without tokens (one a statement built itself).
  const std::pair<std::function<void(TMRVLexer&)>, int32_t> blanks[] = {{start, 30457}, {commit, 30461}, {rollback, 30463}};
  for (const auto& [make, code] : blanks) {
    TMRVLexer lex("", nullptr, false);
    lex.AddCommand();
    EXPECT_EQ(CodeOf([&] { make(lex); }), code);
  }
  // WORK is optional and case does not matter; Flush is true only for the bare word FLUSH, since a
  // backquoted `flush` is not taken as the keyword.
  for (const auto& [sql, flush] : {std::pair{"commit", false}, {"COMMIT WORK", false}, {"commit flush", true},
                                   {"commit work flush", true}, {"commit `flush`", false}}) {
    TMRVLexer lex(sql, nullptr, false);
    lex.GetNextCommand();
    EXPECT_EQ(MRVNewCommand<TMRVSQLCommit>(lex, query)->Flush(), flush) << sql;
  }
}

// Each test starts on a disk database whose table artikli holds the rows with ids 1 to 3, with a
// processor bound to that session.
class SQLOnDiskTest : public DiskSessionTest {
 protected:
  void SetUp() override {
    DiskSessionTest::SetUp();
    Session = Connect();
    CreateTable(*Session, "artikli");
    auto c = Open(*Session, "artikli");
    for (int64_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(*c, Item(id)), 0);
    // The processor holds the raw session pointer, so the session must outlive it; TearDown frees
    // them in that order.
    Processor = std::make_unique<TMRVLocalSQLProcessor>(TMRVSQLQueryContext(Session.get()));
  }
  void TearDown() override {
    // The processor goes first, before the session it points to.
    Processor.reset();
    Session.reset();
    DiskSessionTest::TearDown();
  }

  // A row derived from its id: id 2 gives {2, "artikel 2", 20, 3.0, true}.
  static Row Item(int64_t id) { return {id, "artikel " + std::to_string(id), id * 10, 1.5 * id, true}; }
  static std::vector<Row> Items(int64_t last) {
    std::vector<Row> rows;
    for (int64_t id = 1; id <= last; ++id) rows.push_back(Item(id));
    return rows;
  }
  std::vector<Row> Stored(TMRVLocalSession& s) {
    auto c = Open(s, "artikli");
    // The rows come in the order of the index pk_artikli.
    return ReadAll(*c, "pk_artikli");
  }
  // The rows as a new session of the file finds them once this one is gone.
  std::vector<Row> StoredAfterReopening() {
    // Both are dropped, so the new connection finds only what reached the file.
    Processor.reset();
    Session.reset();
    auto s = Connect();
    return Stored(*s);
  }

  std::unique_ptr<TMRVLocalSession> Session;
  std::unique_ptr<TMRVLocalSQLProcessor> Processor;
};

TEST_F(SQLOnDiskTest, RollbackRestoresTheRows) {
  RunScript(*Processor, "START TRANSACTION");
  EXPECT_TRUE(Session->FInTransaction);
  {
    auto c = Open(*Session, "artikli");
    ASSERT_EQ(Insert(*c, Item(4)), 0);
    ASSERT_TRUE(MoveTo(*c, 2));
    c->InternalDelete();
    ASSERT_EQ(c->FErrorCode, 0);
  }
  // One row inserted and one deleted leave the count at 3 while the contents differ.
  EXPECT_EQ(Stored(*Session).size(), 3u);
  EXPECT_FALSE(Same(Stored(*Session), Items(3)));
  RunScript(*Processor, "rollback");
  EXPECT_FALSE(Session->FInTransaction);
  // A rollback reports no affected rows.
  EXPECT_EQ(Processor->RowsAffected(), 0);
  EXPECT_TRUE(Same(Stored(*Session), Items(3)));
  EXPECT_TRUE(Same(StoredAfterReopening(), Items(3)));
}

TEST_F(SQLOnDiskTest, CommitSurvivesReopening) {
  // Each pass inserts the id one past the current count (4, then 5, then 6) and ends with another
  // form of COMMIT, so six rows must survive.
  for (const char* commit : {"commit", "COMMIT FLUSH", "commit work"}) {
    RunScript(*Processor, "start transaction");
    auto c = Open(*Session, "artikli");
    ASSERT_EQ(Insert(*c, Item(Stored(*Session).size() + 1)), 0);
    // The cursor is closed before the commit.
    c.reset();
    RunScript(*Processor, commit);
    EXPECT_FALSE(Session->FInTransaction) << commit;
  }
  EXPECT_TRUE(Same(StoredAfterReopening(), Items(6)));
}

TEST_F(SQLOnDiskTest, AScriptRunsCommandByCommandAndStopsAtAnError) {
  // Both commands of one script run.
  RunScript(*Processor, "start transaction; rollback;");
  EXPECT_FALSE(Session->FInTransaction);
  // The commands before a failing one stay done.
  ExpectSQLError([&] { RunScript(*Processor, "start transaction;\ncommit;\nstart transaction;\n drop view v"); },
              {"", 30149, "Object type keyword expected, but 'view' found at line 4, column 7"});
  // The transaction begun by the third command is still open.
  EXPECT_TRUE(Session->FInTransaction);
  // A lexical error anywhere stops the script before its first command.
  ExpectSQLError([&] { RunScript(*Processor, "rollback; select 'x"); }, {"", 30061, "Unterminated string at line 1, column 18"});
  EXPECT_TRUE(Session->FInTransaction);
  // The database's transaction rules hold.
  ExpectSQLError([&] { RunScript(*Processor, "start transaction"); }, {"", 0, "Database is already within a transaction"});
  RunScript(*Processor, "rollback");
  // With no transaction open, both commit and rollback give 20229.
  EXPECT_EQ(CodeOf([&] { RunScript(*Processor, "commit"); }), 20229);
  EXPECT_EQ(CodeOf([&] { RunScript(*Processor, "rollback"); }), 20229);
  // The result of a script whose last statement has none.
  Processor->PrepareStatement("start transaction; rollback");
  // The last command has no result cursor, so OpenQuery gives null even though the script ran.
  EXPECT_EQ(Processor->OpenQuery(), nullptr);
}

// Stand-ins for the statement classes of later parts, to watch the run:
// "insert N" (N a number or a parameter) affects N rows; "select table" opens
// a cursor on the table and leaves it at its end.
std::vector<std::string> Log;

class TFakeInsert : public TMRVSQLCommand {
 public:
  TFakeInsert(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLCommand(lexer, query) {}
  // Logs the name, which is still empty when Parse failed before setting it.
  ~TFakeInsert() override { Log.push_back("free " + FName); }
  void Parse() override {
    GetCurrentToken();
    // Accepts an integer or a parameter; anything else raises ColumnListUnexpectedToken, code
    // 10406.
    ExpectNextToken({tktInt, tktParameter}, &errors::ColumnListUnexpectedToken);
    FName = Token.Text;
    // A parameter gives its value as an integer and a literal is converted from its text: "insert
    // 3" affects 3 rows.
    FRows = Token.TokenType == tktParameter ? Token.ParamValue->AsInteger() : std::stoi(Token.Text);
    // Steps past the count, so the processor finds the command at its end.
    GetNextToken();
    Log.push_back("parse " + FName);
  }
  void ExecSQL(TMRVSQLQueryContext&, bool isRoot, bool, bool&, TMRVAO* parentAO, TMRVCursor* parentCursor) override {
    // The processor runs each command as the root, with no parent operator or cursor.
    EXPECT_TRUE(isRoot);
    EXPECT_EQ(parentAO, nullptr);
    EXPECT_EQ(parentCursor, nullptr);
    Log.push_back("exec " + FName);
    RowsAffected = FRows;
  }

 private:
  std::string FName;
  int64_t FRows = 0;
};

class TFakeSelect : public TMRVSQLCommand {
 public:
  TFakeSelect(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLCommand(lexer, query) {}
  void Parse() override {
    GetCurrentToken();
    // Takes the next token as the table name, refusing anything else with TableNameExpected.
    ExpectNextToken({tktString}, &errors::TableNameExpected);
    FTable = Token.Text;
    GetNextToken();
  }
  void ExecSQL(TMRVSQLQueryContext& query, bool, bool requestLive, bool& readOnly, TMRVAO*, TMRVCursor*) override {
    FCursor = std::make_unique<TMRVLocalCursor>(query.Session());
    FCursor->FTableName = FTable;
    FCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // Left past its last record; the test of OpenQuery checks that the processor hands it back at
    // the start.
    FCursor->InternalLast();
    // A live request gives a writable result and any other request a read-only one.
    readOnly = !requestLive;
  }
  // The command keeps ownership; the processor gets only a pointer.
  TMRVCursor* GetResultCursor() override { return FCursor.get(); }

 private:
  std::string FTable;
  std::unique_ptr<TMRVLocalCursor> FCursor;
};

class TWatchedProcessor : public TMRVSQLProcessor {
 public:
  using TMRVSQLProcessor::TMRVSQLProcessor;

 protected:
  // Insert and query kinds get the fakes, and every other kind is made by the base class as usual.
  std::unique_ptr<TMRVSQLCommand> CreateStatement(TMRVSQLStatementKind kind, const TToken& first, TMRVLexer& lexer,
                                                  TMRVSQLQueryContext& query) override {
    if (kind == skInsert) return MRVNewCommand<TFakeInsert>(lexer, query);
    if (kind == skUnion) return MRVNewCommand<TFakeSelect>(lexer, query);
    return TMRVSQLProcessor::CreateStatement(kind, first, lexer, query);
  }
};

TEST_F(SQLOnDiskTest, RowsAffectedAddUpOverTheScriptAndEachCommandIsFreedBeforeTheNext) {
  TWatchedProcessor p{TMRVSQLQueryContext(Session.get())};
  Log.clear();
  // Rows affected add up over the script: 2 + 3 + 5 = 10.
  RunScript(p, "insert 2; insert 3;\n insert 5;");
  EXPECT_EQ(p.RowsAffected(), 10);
  // Each command is freed before the next is parsed, but the last one, "insert 5", is still kept
  // when the run ends.
  EXPECT_EQ(Log, (std::vector<std::string>{"parse 2", "exec 2", "free 2", "parse 3", "exec 3", "free 3", "parse 5",
                                           "exec 5"}));
  // Every run starts from zero.
  RunScript(p, "insert 4");
  EXPECT_EQ(p.RowsAffected(), 4);
  // An error stops the run: the rows of the commands before it are counted.
  Log.clear();
  // x is a word, not a count, at column 18 of the text, so the second insert fails with 10406.
  SQLErrorCase failing{"insert 1; insert x", 10406, "Unexpected token 'x' found at line 1, column 18"};
  ExpectSQLError([&] { RunScript(p, failing.Sql); }, failing);
  EXPECT_EQ(p.RowsAffected(), 1);
  // (the statement that failed to parse is freed at once: "free " before it had a name)
  EXPECT_EQ(Log, (std::vector<std::string>{"free 4", "parse 1", "exec 1", "free 1", "free "}));
}

TEST_F(SQLOnDiskTest, EachRunCapturesTheParametersOfThatMoment) {
  TWatchedProcessor p{TMRVSQLQueryContext(Session.get())};
  // The statement is prepared before the parameter exists, since parameter values are taken when
  // it runs.
  p.PrepareStatement("insert :N; insert ?");
  TMRVSQLParam& n = p.Params().AddCreated();
  n.Name = "n";
  n.SetAsInteger(2);
  p.ExecuteQuery();
  // With n = 2 both :N and ? take that one parameter's value: 2 + 2 = 4 rows; with 5 it is 10.
  EXPECT_EQ(p.RowsAffected(), 4);
  n.SetAsInteger(5);
  p.ExecuteQuery();
  EXPECT_EQ(p.RowsAffected(), 10);
  p.Params().Clear();
  // Without parameters the run fails with 30358.
  EXPECT_EQ(CodeOf([&] { p.ExecuteQuery(); }), 30358);
}

TEST_F(SQLOnDiskTest, OpenQueryHandsBackTheLastCommandsCursorAtItsFirstRecord) {
  TWatchedProcessor p{TMRVSQLQueryContext(Session.get())};
  // A live request reaches TFakeSelect, so the processor reports a writable result.
  p.Query().RequestLive = true;
  p.PrepareStatement("insert 1; select artikli");
  TMRVCursor* cursor = p.OpenQuery();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(p.RowsAffected(), 1);
  EXPECT_FALSE(p.ReadOnly());
  ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(Get(*cursor, "id").AsInt64(), 1);
  // Only the last command's result counts.
  p.PrepareStatement("select artikli; insert 1");
  // The last command, the insert, has no cursor, so the earlier select's result is not handed
  // back.
  EXPECT_EQ(p.OpenQuery(), nullptr);
  // A query expression takes its whole command.
  SQLErrorCase trailing{"select artikli extra", 20260, "End of SQL command expected, but 'extra' found at line 1, column 16"};
  ExpectSQLError([&] { RunScript(p, trailing.Sql); }, trailing);
}

// A run that has ended keeps the text's tokens; an INSERT whose values are
// single literals and parameters is kept too and runs again with the new
// values without being parsed again, as long as each parameter keeps its
// type and nullness; any other statement, or another type, is parsed anew.
TEST_F(SQLOnDiskTest, ARunAgainKeepsTheTokensAndAPlainInsert) {
  TMRVLocalSQLProcessor& p = *Processor;
  auto param = [&](const char* name) -> TMRVSQLParam& {
    if (TMRVSQLParam* found = p.Params().GetParamByName(name)) return *found;
    TMRVSQLParam& added = p.Params().AddCreated();
    added.Name = name;
    return added;
  };
  // As the query component runs it: the run ends, failed or not.
  auto run = [&] {
    try {
      p.ExecuteQuery();
    } catch (...) {
      p.EndRun();
      throw;
    }
    p.EndRun();
  };
  // One INSERT with three parameters and two literal values.
  p.PrepareStatement("insert into artikli (id, naziv, kolicina, cena, aktivan) values (:id, :naziv, :kol, 7, true)");
  struct Case {
    int64_t Id;
    const char* Name;  // null: a NULL of the same type
    bool TextKol;      // :kol bound as text instead of an integer
    int64_t Parses;    // statements parsed so far
  };
  // The parse count rises only when a parameter's type or nullness changes: ids 4 and 5 reuse the
  // first parse; id 6 turns naziv NULL (2); id 7 stays NULL (2); id 8 is not NULL again (3); id 9
  // binds kol as text (4); id 10 as an integer again (5).
  const Case cases[] = {{4, "a", false, 1}, {5, "b", false, 1}, {6, nullptr, false, 2},
                        {7, nullptr, false, 2}, {8, "c", false, 3}, {9, "d", true, 4}, {10, "e", false, 5}};
  for (const Case& c : cases) {
    param("id").SetAsInteger(c.Id);
    TMRVSQLParam& name = param("naziv");
    // Resets the parameter to a NULL of type varchar; only a case with a name sets a value.
    name.Clear(bftVarchar);
    if (c.Name != nullptr) name.SetAsAnsiString(c.Name);
    TMRVSQLParam& kol = param("kol");
    kol.Clear(c.TextKol ? bftVarchar : bftSignedInt32);
    if (c.TextKol) {
      kol.SetAsAnsiString("1");
    } else {
      kol.SetAsInteger(1);
    }
    run();
    EXPECT_EQ(p.RowsAffected(), 1) << c.Id;
    EXPECT_EQ(p.Parses(), c.Parses) << c.Id;
  }
  // The text is tokenized once for all seven runs.
  EXPECT_EQ(p.Tokenizations(), 1);
  // What the rows hold, read with a query of their own.
  auto stored = [&] {
    TMRVLocalSQLProcessor reader{TMRVSQLQueryContext(Session.get())};
    reader.PrepareStatement("select id, naziv, kolicina from artikli where id > 3 order by id");
    TMRVCursor* cursor = reader.OpenQuery();
    std::string out;
    while (cursor != nullptr && cursor->GetRecordBuffer(grmNext) == grrOK) {
      // A NULL name is written as "-", so id 6 with kolicina 1 reads "6-1".
      const TMRVVariant name = Get(*cursor, "naziv");
      out += std::to_string(Get(*cursor, "id").AsInt64()) + (name.IsNull() ? "-" : name.AsAnsiString()) +
             std::to_string(Get(*cursor, "kolicina").AsInt64()) + " ";
    }
    return out;
  };
  EXPECT_EQ(stored(), "4a1 5b1 6-1 7-1 8c1 9d1 10e1 ");

  // A failing run (a key that is there), then a good one on the kept statement.
  param("id").SetAsInteger(4);
  // The key 4 is there already, so the run fails.
  EXPECT_THROW(run(), EMRVException);
  param("id").SetAsInteger(11);
  run();
  EXPECT_EQ(p.RowsAffected(), 1);
  // The failed run did not discard the kept statement: id 11 runs without a new parse.
  EXPECT_EQ(p.Parses(), 5);
  // A parameter gone: the tokenizer's error, then the statement is parsed anew.
  p.Params().Clear();
  // Clearing the parameters gives the tokenizer's 30358.
  EXPECT_EQ(CodeOf([&] { run(); }), 30358);
  param("id").SetAsInteger(12);
  param("naziv").SetAsAnsiString("f");
  param("kol").SetAsInteger(1);
  run();
  // Once the parameters are added again, the statement is parsed anew: 6.
  EXPECT_EQ(p.Parses(), 6);

  // Not kept: a value that is an expression, a script of two commands; a query is kept.
  struct Other {
    const char* Sql;
    // Over two runs: an expression value is parsed each run (2), a two-command script parses both
    // commands each run (4), and the query only once (1).
    int64_t Parses;  // over two runs
  };
  const char* const columns = "insert into artikli (id, naziv, kolicina, cena, aktivan) ";
  for (const Other& o : {Other{"values (:id + 100, 'g', 0, 1, true)", 2},
                         Other{"values (:id + 200, 'h', 0, 1, true); select * from artikli", 4}, Other{"", 1}}) {
    // An empty Sql marks the query case, which reads by :id instead of inserting.
    const std::string sql = *o.Sql ? columns + std::string(o.Sql) : "select * from artikli where id = :id";
    p.PrepareStatement(sql);
    const int64_t parses = p.Parses(), tokenizations = p.Tokenizations();
    for (int64_t id : {20, 21}) {
      param("id").SetAsInteger(id);
      run();
    }
    EXPECT_EQ(p.Parses() - parses, o.Parses) << sql;
    // Preparing a text tokenizes it once, however many runs follow.
    EXPECT_EQ(p.Tokenizations() - tokenizations, 1) << sql;
  }
  // The expression cases add 120, 121, 220 and 221; the query adds no rows.
  EXPECT_EQ(stored(), "4a1 5b1 6-1 7-1 8c1 9d1 10e1 11e1 12f1 120g0 121g0 220h0 221h0 ");
}

TEST(MRVSQLProcessor, TransactionsNeedAnOpenDatabase) {
  TMRVLocalSQLProcessor p;
  // A processor without a session refuses with the closed-database message.
  ExpectSQLError([&] { RunScript(p, "start transaction"); }, {"", 0, "Cannot perform this operation on a closed database"});
  TMRVLocalSession notConnected;
  // A session that was never connected gives the same refusal.
  p.Query().SetSession(&notConnected);
  ExpectSQLError([&] { RunScript(p, "commit"); }, {"", 0, "Cannot perform this operation on a closed database"});
}

}  // namespace
}  // namespace veltrane::test
