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
// Finding rows: UPDATE and DELETE put their condition on a cursor of the
// table as its SQL filter, so that the table answers a comparison of an
// indexed column with a constant (`where id=:id`) from the index instead of
// reading every record. The matching rows are listed before the first one
// changes, and each listed row is changed once through a second cursor:
// a change that moves a row within the index order, or out of and back into
// the condition, never makes it match twice.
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
  std::unique_ptr<TMRVExpression> NewExpression() const;
  // Parses a WHERE condition on Token, when there is one, into FWhere.
  void ParseWhere();

  // Lists the identities of the rows of `finder` that satisfy FWhere (all
  // rows without one); `finder` is an open cursor on the table.
  std::vector<TMRVPageItemID> MatchingRows(TMRVLocalCursor& finder);

  std::unique_ptr<TMRVExpression> FWhere;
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
  // The source is a query (INSERT … SELECT): where its tokens begin.
  bool HasQuerySource = false;

 private:
  void ParseTableName();
  void ParseValues();
  void ParseQuerySource();
};

class TMRVSQLUpdate final : public TMRVSQLDMLCommand {
 public:
  // `lexer` and `query` must outlive the statement.
  TMRVSQLUpdate(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLDMLCommand(lexer, query) {}
  void Parse() override;
  void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly, TMRVAO* parentQueryAO,
               TMRVCursor* parentCursor) override;

  std::vector<std::string> FieldNames;
  std::vector<std::unique_ptr<TMRVExpression>> FieldValues;
  bool IsFieldValuesSubquery = false;
  std::unique_ptr<TMRVExpression> FieldValuesSubqueryExpr;
  // The number of attempts the last run made.
  int32_t Attempts = 0;

 private:
  // Changes the listed rows through `writer`; answers how many it changed.
  int64_t UpdateRows(TMRVLocalCursor& finder, TMRVLocalCursor& writer, const std::vector<int32_t>& fieldNos);
  std::string FTablePseudonym;
};

class TMRVSQLDelete final : public TMRVSQLDMLCommand {
 public:
  // `lexer` and `query` must outlive the statement.
  TMRVSQLDelete(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLDMLCommand(lexer, query) {}
  void Parse() override;
  void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly, TMRVAO* parentQueryAO,
               TMRVCursor* parentCursor) override;

  // Carried; the grammar never sets it.
  bool FullDelete = false;
};

}  // namespace veltrane
