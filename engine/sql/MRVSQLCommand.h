// The base of every SQL statement class and the token routines that all
// statement parsers share.
//
// A statement is parsed when it is made (MRVNewCommand constructs it and
// calls Parse, so a parse error leaves no statement behind) and does its work
// in ExecSQL. It reads its command from the lexer through `Token`, a copy of
// the current token: the routines start on `Token` and leave it on the first
// token they did not consume. Past the end of the command `Token` is tktNone
// with the line and column of the command's last token.
//
// A statement keeps references to the lexer and the query context it was
// made with: both must outlive it. Its result cursor (if any) belongs to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/MRVConst.h"
#include "sql/MRVLexer.h"
#include "sql/MRVSQLAO.h"
#include "sql/MRVSQLQueryContext.h"

namespace veltrane {

class TMRVAO;
class TMRVCursor;
class TMRVExpression;

class TMRVSQLUnion;

enum TMRVTableType : uint8_t { attTable, attJoinedTable, attSubQuery };

// A table named in a statement: `[MEMORY] [database.]table [[AS] alias]
// [PASSWORD 'password']`. In a query's FROM it may also be a join of two
// references (attJoinedTable: LeftTable, RightTable, the join's kind and its
// ON condition or USING columns) or a subquery (attSubQuery). A reference
// owns its children, condition and subquery; a new one is a plain table.
struct TMRVTableReference {
  TMRVTableReference();
  ~TMRVTableReference();
  TMRVTableReference(TMRVTableReference&&) noexcept;
  TMRVTableReference& operator=(TMRVTableReference&&) noexcept;

  // Turns the reference into a join: its present contents become LeftTable
  // and `right` the RightTable.
  void MakeJoin(std::unique_ptr<TMRVTableReference> right, TMRVJoinType joinType, bool natural,
                std::vector<std::string> usingFields, std::unique_ptr<TMRVExpression> onCondition);

  TMRVTableType TableType = attTable;
  std::string DatabaseName;
  std::string TableName;
  std::string Alias;
  std::string Password;
  bool InMemory = false;
  bool NaturalJoin = false;
  TMRVJoinType JoinType = jtInner;
  std::unique_ptr<TMRVTableReference> LeftTable, RightTable;
  std::vector<std::string> UsingFields;
  std::unique_ptr<TMRVExpression> SearchCondition;
  std::unique_ptr<TMRVSQLUnion> SubQuery;
};

class TMRVSQLCommand {
 public:
  TMRVSQLCommand(const TMRVSQLCommand&) = delete;
  TMRVSQLCommand& operator=(const TMRVSQLCommand&) = delete;
  virtual ~TMRVSQLCommand() = default;

  // Parses the statement from the lexer's current command, leaving the
  // reading position on the first token it did not take (past the end when
  // it took the whole command).
  virtual void Parse() = 0;
  // Runs the parsed statement against the database of `query`. `isRoot` is
  // true for a statement of the script; `parentQueryAO` and `parentCursor`
  // give an outer query's current row to a correlated subquery (both null
  // otherwise); `requestLive` and `readOnly` concern statements with a result.
  virtual void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly,
                       TMRVAO* parentQueryAO, TMRVCursor* parentCursor) = 0;
  // The result cursor, owned by the statement; null for statements without a result.
  virtual TMRVCursor* GetResultCursor() { return nullptr; }
  // Whether the parsed statement may run again on the same tokens once they
  // hold new parameter values (TakeNewValues); false: parse the text anew.
  virtual bool CanRunAgain() const { return false; }
  // Takes the values the lexer's parameter tokens hold now, for a run on
  // `query`'s session, and readies what the statement kept of its last run.
  // False when one differs in type or nullness from the value the statement
  // was parsed with (the text must then be parsed anew, so that a new type
  // is checked as parsing checks it), or what was kept no longer fits (a
  // table it reads changed its definitions, or is gone): the statement is
  // then dropped.
  virtual bool TakeNewValues(TMRVSQLQueryContext& query) {
    (void)query;
    return false;
  }
  // The run has ended and the statement is kept for the next one: it closes
  // what it holds open (table cursors), so that nothing waits on it.
  virtual void Park() {}

  // Rows inserted, changed or removed by ExecSQL.
  int64_t RowsAffected = 0;
  // The statement names the in-memory database (MEMORY).
  bool IntoMemory = false;

 protected:
  // `lexer` and `query` must outlive the statement.
  TMRVSQLCommand(TMRVLexer& lexer, TMRVSQLQueryContext& query) : LLex(lexer), LQuery(query) {}

  // The lexer's current token into Token, and the next one (moving on).
  bool GetCurrentToken() { return LLex.GetCurrentToken(Token); }
  bool GetNextToken() { return LLex.GetNextToken(Token); }

  // Reads the command's first token into Token; it must be `keyword`. A
  // command without tokens raises `blank`, another token `expected` ("Token
  // '%s' expected, but '%s' found").
  void ExpectFirstKeyword(TReservedWord keyword, const TMRVErrorDef& blank, const TMRVErrorDef& expected);
  // Moves to the next token. With `error` null nothing is checked; else the
  // end of the command raises "Unexpected end of SQL command" and a token of
  // a kind outside a non-empty `tokenTypes` raises `error` with the token's
  // text, line and column. Answers whether a token was read.
  bool ExpectNextToken(TTokenTypes tokenTypes, const TMRVErrorDef* error);
  // Reads a table reference starting on Token; `nameError` for a token
  // that cannot name a table, `passwordError` for PASSWORD without text.
  void ParseTableReference(TMRVTableReference& reference);
  void ParseTableReference(TMRVTableReference& reference, const TMRVErrorDef& nameError,
                           const TMRVErrorDef& passwordError);
  // An alias on Token: `AS name`, or a word, bracketed name or parameter
  // without AS. False, consuming nothing, when there is none.
  bool CheckPseudonym(std::string& pseudonym);
  // A comma list of names starting on Token, appended to `names`.
  void ParseColumnNameList(std::vector<std::string>& names);

  // Raises `error` naming `token`: its text, line and column where the
  // message has places for them (a message with no `%s` takes line and column).
  [[noreturn]] static void RaiseAt(const TMRVErrorDef& error, const TToken& token);
  // "Token '%s' expected, but '%s' found" for the reserved word `expected`.
  [[noreturn]] static void RaiseTokenExpected(const TMRVErrorDef& error, TReservedWord expected, const TToken& found);
  // The name a token gives: its text, or a parameter's value as text.
  static std::string NameOf(const TToken& token);
  // An empty expression that knows the query's session (LASTAUTOINC reads
  // it) and in-memory setting; parse into it.
  std::unique_ptr<TMRVExpression> NewExpression() const;

  TMRVLexer& LLex;
  TMRVSQLQueryContext& LQuery;
  TToken Token;
};

// A session of its own for a table of another database file (`databaseFile`
// not empty) or of the in-memory database (`inMemory` while the query's
// session is on another database); null when the query's session serves.
// The new session is connected; `querySession` need not outlive it. The
// file name and password are 8-bit text as statements carry them.
std::unique_ptr<TMRVLocalSession> MRVOpenExternalSession(const TMRVLocalSession& querySession,
                                                         std::string_view databaseFile, std::string_view password,
                                                         bool inMemory);

// Makes a statement of class T on the lexer's current command and parses it.
template <class T>
std::unique_ptr<T> MRVNewCommand(TMRVLexer& lexer, TMRVSQLQueryContext& query) {
  auto command = std::make_unique<T>(lexer, query);
  command->Parse();
  return command;
}

}  // namespace veltrane
