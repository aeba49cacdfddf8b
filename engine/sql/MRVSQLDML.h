// The statements that change rows: INSERT, UPDATE and DELETE.
//
//   INSERT INTO [MEMORY] [file.]table [PASSWORD 'p'] [(column, …)]
//          VALUES (value, …) {, (value, …)}  |  SELECT …  |  (SELECT …)
//   UPDATE [MEMORY] [file.]table [alias] [PASSWORD 'p'] SET column = value {, column = value}
//          [WHERE condition]
//   DELETE FROM [MEMORY] [file.]table [alias] [PASSWORD 'p'] [WHERE condition]
//
// Each statement parses itself when it is made and works in ExecSQL,
// counting every row it inserts, changes or removes in RowsAffected.
//
// Finding rows: UPDATE and DELETE run an internal live `SELECT * FROM
// table WHERE …`, so that the search is the one a query makes: a comparison
// of an indexed column with a constant (`where id=:id`) is answered from the
// index instead of reading every record. The matching rows are listed before
// the first one changes, and each listed row is changed once through a
// cursor of its own: a change that moves a row within the index order, or
// out of and back into the condition, never makes it match twice.
//
// All or nothing: outside a transaction every statement runs inside one
// batch update of the table, so that its changes are committed together
// when the statement ends; a statement that fails part-way cancels the batch
// and leaves the table as it was (rows a failed INSERT had added are
// removed again). Inside a transaction the rows are changed at once and the
// transaction commits or rolls them back. Outside a transaction UPDATE and
// DELETE first take the table's write lock (polling, with the table data
// lock given up while they sleep); UPDATE repeats a failed attempt.
//
// Column counts are checked: a VALUES row with another number of values than
// the column list (every row, not only the first), a row without a list that
// has more values than the table has columns, and a query source whose
// column count differs from the list (or from the table's, without one) are
// refused before any row is written.
//
// A statement keeps references to the lexer and query context it was made
// with (see TMRVSQLCommand); the tables and sessions it opens live only
// during ExecSQL.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/MRVExpressions.h"
#include "sql/MRVSQLCommand.h"
#include "sql/MRVSQLParamSlots.h"
#include "sql/MRVSQLSelect.h"

namespace veltrane {

class TMRVLocalCursor;
class TMRVLocalSession;

// What the row-changing statements share: the table they name and the
// cursors they open on it.
class TMRVSQLDMLCommand : public TMRVSQLCommand {
 public:
  std::string DatabaseFileName;
  std::string TableName;
  std::string Password;

  // Records the last run's condition looked at (the records its scan read).
  int64_t RecordsExamined = 0;

  // The pause between two tries of the table's write lock and between two
  // attempts of UPDATE, in milliseconds (tests shorten it).
  static std::atomic<int32_t> LockRetryDelayMs;
  static std::atomic<int32_t> AttemptDelayMs;

 protected:
  using TMRVSQLCommand::TMRVSQLCommand;

  // A value expression starting on Token; the session and in-memory setting
  // of the query are given to it (LASTAUTOINC reads them).
  // Builds and parses InternalSelecter as `select * from <reference>`
  // followed by the tokens of this command from `fromTokenNo` to its end
  // (none when -1), which keep their parameter values and places.
  void BuildInternalSelect(const TMRVTableReference& reference, int32_t fromTokenNo);
  // Runs the internal query for a live result and answers its cursor.
  TMRVLocalCursor& RunInternalSelect(TMRVSQLQueryContext& query);
  // Lists the identities of the rows of the live result, each once.
  std::vector<TMRVPageItemID> MatchingRows(TMRVLocalCursor& result);

  // Declared in this order so that the query, which refers to its lexer, goes first.
  std::unique_ptr<TMRVLexer> FSelectLexer;
  std::unique_ptr<TMRVSQLUnion> InternalSelecter;

  // Running again without being parsed again: the statement's parameter
  // constants (owned by its expressions and its internal query's tree).
  bool CanRunAgain() const override { return FCanRunAgain; }
  void Park() override {
    if (InternalSelecter) InternalSelecter->Park();
  }
  // UPDATE and DELETE, after their first run: whether the internal query is
  // kept and every parameter is a value of it or of `values`.
  void NoteRunAgain(const std::vector<std::unique_ptr<TMRVExpression>>& values);
  // UPDATE and DELETE: the new values, and the internal query readied.
  bool TakeNewValuesAndReopen(TMRVSQLQueryContext& query);
  TMRVParamSlots FParamSlots;
  int32_t FCommandNo = -1;
  bool FCanRunAgain = false;
};

class TMRVSQLInsert final : public TMRVSQLDMLCommand {
 public:
  // `lexer` and `query` must outlive the statement.
  TMRVSQLInsert(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLDMLCommand(lexer, query) {}
  void Parse() override;
  void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly, TMRVAO* parentQueryAO,
               TMRVCursor* parentCursor) override;

  std::vector<std::string> FieldNames;
  // One list per VALUES row.
  std::vector<std::vector<std::unique_ptr<TMRVExpression>>> FieldValues;
  // VALUES whose every value is one literal or one parameter, and no other
  // parameter in the statement: it runs again with new parameter values of
  // the same types without being parsed again.
  bool TakeNewValues(TMRVSQLQueryContext& query) override;
 private:
  void ParseTableName();
  // Answers whether every value is one literal or one parameter.
  bool ParseValues();
  void ParseQuerySource();
  // Inserts rows into `table` while `fillRow` fills one more (it answers
  // false when there is none), all or none of them.
  void InsertRows(TMRVLocalCursor& table, bool inTransaction, const std::function<bool()>& fillRow);
};

class TMRVSQLUpdate final : public TMRVSQLDMLCommand {
 public:
  // `lexer` and `query` must outlive the statement.
  TMRVSQLUpdate(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLDMLCommand(lexer, query) {}
  void Parse() override;
  void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly, TMRVAO* parentQueryAO,
               TMRVCursor* parentCursor) override;
  // Runs again when its WHERE condition's query is kept and every
  // parameter is a plain value of the condition or of a SET expression.
  bool TakeNewValues(TMRVSQLQueryContext& query) override { return TakeNewValuesAndReopen(query); }

  std::vector<std::string> FieldNames;
  std::vector<std::unique_ptr<TMRVExpression>> FieldValues;
  bool IsFieldValuesSubquery = false;
  std::unique_ptr<TMRVExpression> FieldValuesSubqueryExpr;
  // The number of attempts the last run made.
  int32_t Attempts = 0;

 private:
  // Changes the rows of the live result through `writer`; answers how many it changed.
  int64_t UpdateRows(TMRVLocalCursor& result, TMRVLocalCursor& writer, const std::vector<int32_t>& fieldNos);
  std::string FTablePseudonym;
  // Runs the row form's subquery; made by ExecSQL.
  std::unique_ptr<TMRVStatementSubqueries> FSubqueries;
};

class TMRVSQLDelete final : public TMRVSQLDMLCommand {
 public:
  // `lexer` and `query` must outlive the statement.
  TMRVSQLDelete(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLDMLCommand(lexer, query) {}
  void Parse() override;
  void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly, TMRVAO* parentQueryAO,
               TMRVCursor* parentCursor) override;
  // Runs again as UPDATE does.
  bool TakeNewValues(TMRVSQLQueryContext& query) override { return TakeNewValuesAndReopen(query); }

  // Carried; the grammar never sets it.
  bool FullDelete = false;
};

}  // namespace veltrane
