/*
 * Runs INSERT, UPDATE and DELETE against one table through local cursors. For UPDATE and DELETE,
 * Parse builds a private SELECT * query from the table reference and the rest of the command.
 * ExecSQL runs that query, collects the IDs of the matching records, and moves a separate writer
 * cursor onto each one to change or delete it. INSERT takes its rows from VALUES lists or from a
 * query's result cursor. Outside a transaction, writes run inside a batch update that is cancelled
 * on any exception, and UPDATE retries the whole batch. FParamSlots records which tokens hold
 * values, so a statement can take new parameter values and run again without reparsing.
 */
#include "sql/MRVSQLDML.h"

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "base/MRVExcept.h"
#include "core/MRVCursorErrors.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVMetadata.h"
#include "sql/MRVSQLDMLErrors.h"
#include "sql/MRVSQLStatementSession.h"

namespace veltrane {

// Read with load() at each sleep, so a new value takes effect at the next retry.
std::atomic<int32_t> TMRVSQLDMLCommand::LockRetryDelayMs{80};
// The sleep between whole UPDATE attempts, in milliseconds.
std::atomic<int32_t> TMRVSQLDMLCommand::AttemptDelayMs{100};

namespace {

// Tries of the table's write lock, and attempts of UPDATE.
constexpr int32_t kLockTries = 1125;
// No sleep follows the last lock try. With the default 80 ms delay, the lock alone therefore waits
// at most 1124 × 80 ms, about 90 s, before raising. Each of the 15 UPDATE attempts can spend that
// wait again.
constexpr int32_t kUpdateAttempts = 15;

// A zero or negative delay skips the sleep, so setting a delay to 0 makes retries immediate.
void SleepMs(int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Opens a new cursor of the session on the whole table. The returned pointer is its only owner.
std::unique_ptr<TMRVLocalCursor> OpenTableCursor(TMRVLocalSession& session, const std::string& tableName) {
  auto cursor = std::make_unique<TMRVLocalCursor>(session);
  cursor->FTableName = tableName;
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  return cursor;
}

// A negative lookup raises DMLFieldNotFound with the name and the table, so callers never receive
// -1.
int32_t FieldNoOf(const TMRVLocalCursor& cursor, const std::string& name) {
  const int number = cursor.FieldDefs().GetDefNumberByName(name);
  if (number < 0) MRVRaise(errors::DMLFieldNotFound, name, cursor.FTableName);
  return number;
}

// The value of an expression for a column: an expression without a tree is `empty`.
TMRVVariant ValueOf(TMRVExpression& expr, const TMRVErrorDef& empty, const TMRVLocalCursor& cursor, int32_t fieldNo) {
  // The empty entry may or may not contain %s. Without one it is raised bare. With one it receives
  // the column's name and its type name, so one helper serves both kinds of entry.
  if (expr.IsEmpty()) {
    if (empty.Text.find("%s") == std::string_view::npos) MRVRaise(empty);
    const TMRVFieldDef& def = cursor.FieldDefs()[fieldNo];
    MRVRaise(empty, def.Name(), AdvancedFieldTypeName(def.FAdvancedFieldType));
  }
  // Callers point the expression at the target record's buffer before calling.
  return expr.GetValue(true);
}

// The table data lock of a cursor for the life of this object.
class TTableDataLock {
 public:
  // Locks in the constructor and unlocks in the destructor, so an exception that leaves the scope
  // still releases the lock.
  explicit TTableDataLock(TMRVLocalCursor& cursor) : LCursor(cursor) { LCursor.LockTableData(); }
  ~TTableDataLock() { LCursor.UnlockTableData(); }
  TTableDataLock(const TTableDataLock&) = delete;
  TTableDataLock& operator=(const TTableDataLock&) = delete;
  // Gives TTableWriteLock and UPDATE's retry loop the cursor, so they can drop and retake the data
  // lock around sleeps.
  TMRVLocalCursor& Cursor() const { return LCursor; }

 private:
  TMRVLocalCursor& LCursor;
};

// The write lock of a table for the life of this object: `ltRW`, polled up
// to kLockTries times (the table data lock, when one is held, is given up
// while sleeping), then `ltXIRW` once when it can be had. Released in the
// reverse order.
class TTableWriteLock {
 public:
  // dataLock may be null. When it is given, its lock is dropped before each sleep and taken again
  // afterwards, so it is not held for the whole wait.
  TTableWriteLock(TMRVLocalCursor& cursor, const TMRVErrorDef& lockedError, const TTableDataLock* dataLock)
      : LCursor(cursor) {
    for (int32_t attempt = 1;; ++attempt) {
      // Success on the first try leaves before any sleep. The limit is checked only after a failed
      // try, so the last try raises lockedError without sleeping.
      if (LCursor.LockTable(ltRW, 1, 0, false)) break;
      if (attempt == kLockTries) MRVRaise(lockedError);
      if (dataLock != nullptr) dataLock->Cursor().UnlockTableData();
      SleepMs(TMRVSQLDMLCommand::LockRetryDelayMs.load());
      if (dataLock != nullptr) dataLock->Cursor().LockTableData();
    }
    // The ltXIRW lock is tried once, and failing to get it is not an error. FXIRW records whether
    // the destructor must release it.
    FXIRW = LCursor.LockTable(ltXIRW, 1, 0, false);
  }
  ~TTableWriteLock() {
    // Errors are swallowed here because an exception thrown from a destructor while another
    // exception is unwinding would call std::terminate.
    try {
      if (FXIRW) LCursor.UnlockTable(ltXIRW, true);
      LCursor.UnlockTable(ltRW, true);
    } catch (...) {
      // A lock that cannot be given back goes with the cursor.
    }
  }
  TTableWriteLock(const TTableWriteLock&) = delete;
  TTableWriteLock& operator=(const TTableWriteLock&) = delete;

 private:
  TMRVLocalCursor& LCursor;
  // True only when the single ltXIRW try succeeded.
  bool FXIRW = false;
};

// A batch update of a cursor that is cancelled unless it is ended.
class TBatchUpdate {
 public:
  // The batch starts at construction. Unless End is called first, the destructor cancels it.
  explicit TBatchUpdate(TMRVLocalCursor& cursor) : LCursor(cursor) { LCursor.BeginBatchUpdate(); }
  ~TBatchUpdate() {
    if (FOpen) {
      try {
        LCursor.CancelBatchUpdate();
      } catch (...) {
        // The statement's own error is the one that counts.
      }
    }
  }
  TBatchUpdate(const TBatchUpdate&) = delete;
  TBatchUpdate& operator=(const TBatchUpdate&) = delete;
  // FOpen is cleared before EndBatchUpdate. If ending the batch throws, the destructor then does
  // not cancel it as well.
  void End() {
    FOpen = false;
    LCursor.EndBatchUpdate();
  }

 private:
  TMRVLocalCursor& LCursor;
  bool FOpen = true;
};

// An equals sign arrives as a plain string token with the text '=', not as a symbol type of its
// own.
bool IsEqualSign(const TToken& token) { return token.TokenType == tktString && token.Text == "="; }

// Moves `cursor` onto the record `id`; false when it is no longer there.
bool GoToRecord(TMRVLocalCursor& cursor, const TMRVPageItemID& id) {
  // The position is restored from the record ID. Reading grmCurrent then checks the record still
  // exists, for example after another session has deleted it.
  cursor.RestorePosition({id, false, false});
  return cursor.GetRecordBuffer(grmCurrent) == grrOK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared

void TMRVSQLDMLCommand::BuildInternalSelect(const TMRVTableReference& reference, int32_t fromTokenNo) {
  // A copy of the current token. Every token made below carries its line and column, so errors
  // inside the built query point near the statement.
  const TToken at = Token;
  auto make = [&](TTokenType type, std::string text, TReservedWord word = rwNone) {
    TToken t;
    t.TokenType = type;
    t.ReservedWord = word;
    t.Text = std::move(text);
    t.LineNum = at.LineNum;
    t.ColumnNum = at.ColumnNum;
    return t;
  };
  auto reserved = [&](TReservedWord w) { return make(tktReservedWord, std::string(MRVReservedWords[w]), w); };
  // A new lexer with empty text holds one command built by hand: SELECT * FROM, then optionally
  // MEMORY and 'db' ., the table, an optional alias and an optional PASSWORD with its value. This
  // command's tokens from fromTokenNo onwards follow.
  FSelectLexer = std::make_unique<TMRVLexer>("", nullptr, true);
  FSelectLexer->AddCommand();
  FSelectLexer->AddToken(reserved(rwSELECT));
  FSelectLexer->AddToken(make(tktString, "*"));
  FSelectLexer->AddToken(reserved(rwFROM));
  if (reference.InMemory) FSelectLexer->AddToken(reserved(rwMEMORY));
  if (!reference.DatabaseName.empty()) {
    // Names are added again as quoted or bracketed tokens carrying the text as it was read, not
    // with the token types they had in the statement.
    FSelectLexer->AddToken(make(tktQuotedString, reference.DatabaseName));
    FSelectLexer->AddToken(make(tktDot, "."));
  }
  FSelectLexer->AddToken(make(tktBracketedString, reference.TableName));
  if (!reference.Alias.empty()) FSelectLexer->AddToken(make(tktBracketedString, reference.Alias));
  if (!reference.Password.empty()) {
    FSelectLexer->AddToken(reserved(rwPASSWORD));
    FSelectLexer->AddToken(make(tktQuotedString, reference.Password));
  }
  // The query's copies of this command's tokens: token k of the query is token k + shift here.
  const int32_t shift = fromTokenNo - FSelectLexer->Command(0).NumTokens();
  FCommandNo = LLex.CurrentCommandNo();
  // A negative fromTokenNo means no clause follows the table, so the query reads every row of the
  // table.
  if (fromTokenNo >= 0) {
    const TSQLCommand& command = LLex.Command(FCommandNo);
    for (int32_t i = fromTokenNo; i < command.NumTokens(); ++i) FSelectLexer->AddToken(command.Tokens[static_cast<size_t>(i)]);
  }
  FSelectLexer->SetCurrentTokenNo(0);
  // The query parses itself from the private lexer. It then receives shift, so its token numbers
  // can be related to this command's tokens.
  InternalSelecter = MRVNewCommand<TMRVSQLUnion>(*FSelectLexer, LQuery);
  InternalSelecter->TakeValuesFromOuter(shift);
  TToken rest;
  // Any token the query left unread is extra text after the statement. It is rejected at its own
  // position.
  if (FSelectLexer->GetCurrentToken(rest)) RaiseAt(errors::EndOfCommandExpected, rest);
  // The tokens moved over are no longer this command's.
  while (GetNextToken()) {
  }
}

// Decides whether the statement can run again with new values. This needs a query that can run
// again, a known command number, and FParamSlots.Complete accepting the command's tokens.
void TMRVSQLDMLCommand::NoteRunAgain(const std::vector<std::unique_ptr<TMRVExpression>>& values) {
  // Starts from false with empty slots, so an early return leaves no stale slots behind.
  FCanRunAgain = false;
  FParamSlots.Clear();
  if (!InternalSelecter || !InternalSelecter->CanRunAgain() || FCommandNo < 0) return;
  // The slots of the assigned values are added first and the query's slots after them.
  for (const auto& value : values) FParamSlots.AddFrom(*value);
  FParamSlots.Append(InternalSelecter->ParamSlots());
  FCanRunAgain = FParamSlots.Complete(LLex.Command(FCommandNo));
}

// The order of evaluation matters. Slots are taken only when running again is allowed, and the
// query reopens only after the new values are in.
bool TMRVSQLDMLCommand::TakeNewValuesAndReopen(TMRVSQLQueryContext& query) {
  return FCanRunAgain && FParamSlots.Take(LLex.Command(FCommandNo)) && InternalSelecter->Reopen(query);
}

TMRVLocalCursor& TMRVSQLDMLCommand::RunInternalSelect(TMRVSQLQueryContext& query) {
  bool readOnly = false;
  // INSERT passes false as the third flag and receives a copy. Here the flag is true, and the
  // check below accepts only a result whose root is the table itself.
  InternalSelecter->ExecSQL(query, true, true, readOnly, nullptr, nullptr);
  TMRVLocalCursor* result = InternalSelecter->GetResultDataset();
  // Only a live view of the table itself hands out the table's own rows.
  if (result == nullptr || dynamic_cast<TMRVAOTable*>(InternalSelecter->RootAO()) == nullptr) MRVRaise(errors::NilCursor);
  return *result;
}

std::vector<TMRVPageItemID> TMRVSQLDMLCommand::MatchingRows(TMRVLocalCursor& result) {
  // RecordsRead is a running total for the root table, so the difference across the scan is what
  // this statement read. For example, 120 before and 150 after adds 30.
  const int64_t readBefore = InternalSelecter->RootAO()->RecordsRead();
  std::vector<TMRVPageItemID> rows;
  result.InternalFirst();
  while (result.GetRecordBuffer(grmNext) == grrOK) rows.push_back(result.CurrentRecordID);
  RecordsExamined += InternalSelecter->RootAO()->RecordsRead() - readBefore;
  return rows;
}

// ---------------------------------------------------------------------------
// INSERT

void TMRVSQLInsert::ParseTableName() {
  // A reserved word may name the table here, but not after a dot.
  constexpr TTokenTypes kTableName{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};
  constexpr TTokenTypes kTableAfterDot{tktString, tktQuotedString, tktBracketedString, tktParameter};
  if (!GetNextToken()) RaiseAt(errors::InsertEndAfterInsert, Token);
  // MEMORY is optional. When it is present, a table name token must follow it.
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    if (!GetNextToken()) RaiseAt(errors::InsertEndAfterInsert, Token);
    if (!kTableName.Contains(Token.TokenType)) RaiseAt(errors::InsertTableNameAfterMemory, Token);
  } else if (!kTableName.Contains(Token.TokenType)) {
    RaiseAt(errors::InsertTableNameExpected, Token);
  }
  TableName = NameOf(Token);
  // Something must follow the table name, so INSERT INTO t alone raises here.
  if (!GetNextToken()) RaiseAt(errors::InsertEndAfterTable, Token);
  // In db.table form, the name read first becomes the database file name and the token after the
  // dot becomes the table.
  if (Token.TokenType == tktDot) {
    DatabaseFileName = std::move(TableName);
    if (!GetNextToken()) RaiseAt(errors::InsertEndAfterTable, Token);
    if (!kTableAfterDot.Contains(Token.TokenType)) RaiseAt(errors::InsertTableNameAfterDot, Token);
    TableName = NameOf(Token);
    if (!GetNextToken()) RaiseAt(errors::InsertEndAfterTable, Token);
  }
  // The password may be a quoted string or a parameter. NameOf supplies its text.
  if (IsReservedWord(Token, rwPASSWORD)) {
    if (!GetNextToken()) RaiseAt(errors::InsertEndAfterTable, Token);
    if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
      RaiseAt(errors::InsertPasswordExpected, Token);
    Password = NameOf(Token);
    // Every path ends with Token on the first token after the table reference.
    if (!GetNextToken()) RaiseAt(errors::InsertEndAfterPassword, Token);
  }
}

void TMRVSQLInsert::Parse() {
  // Token stays on INSERT, and INTO must be the next token.
  if (!GetCurrentToken()) MRVRaise(errors::InsertBlank);
  if (!GetNextToken()) RaiseAt(errors::InsertEndAfterInsert, Token);
  if (!IsReservedWord(Token, rwINTO)) RaiseTokenExpected(errors::InsertIntoExpected, rwINTO, Token);
  ParseTableName();
  // A '(' after the table starts either a column list or a query in parentheses. Peeking at the
  // next token decides which without moving.
  if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    LLex.LookNextToken(next);
    if (IsReservedWord(next, rwSELECT)) {
      ParseQuerySource();
      return;
    }
    // Column names accept reserved words but not parameters.
    constexpr TTokenTypes kColumn{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
    for (;;) {
      if (!GetNextToken()) RaiseAt(errors::InsertSourceExpected, Token);
      if (!kColumn.Contains(Token.TokenType)) RaiseAt(errors::InsertFieldNameExpected, Token);
      // Names are kept as typed. ExecSQL resolves them before any row is written.
      FieldNames.push_back(Token.Text);
      if (!GetNextToken()) RaiseAt(errors::InsertSourceExpected, Token);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma) RaiseAt(errors::InsertParenOrCommaExpected, Token);
    }
    // After the list's ')', VALUES, a query or a ')' must follow.
    if (!GetNextToken()) RaiseAt(errors::InsertSourceExpected, Token);
  }
  if (IsReservedWord(Token, rwVALUES)) {
    // plain is true only when every value is a lone constant token. Running again also requires
    // FParamSlots.Complete to succeed.
    const bool plain = ParseValues();
    FCommandNo = LLex.CurrentCommandNo();
    for (auto& row : FieldValues)
      for (auto& value : row) FParamSlots.AddFrom(*value);
    FCanRunAgain = plain && FParamSlots.Complete(LLex.Command(FCommandNo));
  } else if (IsReservedWord(Token, rwSELECT) ||
             (Token.TokenType == tktLeftParenthesis && [&] {
               TToken next;
               LLex.LookNextToken(next);
               return IsReservedWord(next, rwSELECT);
             }())) {
    ParseQuerySource();
  } else if (Token.TokenType != tktRightParenthesis) {
    // `INSERT INTO t )` names no source: nothing is inserted.
    RaiseAt(errors::InsertSourceExpected, Token);
  }
}

// Returns false unless Parse marked the statement as able to run again and the slots accept the
// command's current tokens.
bool TMRVSQLInsert::TakeNewValues(TMRVSQLQueryContext&) {
  return FCanRunAgain && FParamSlots.Take(LLex.Command(FCommandNo));
}

bool TMRVSQLInsert::ParseValues() {
  bool plain = true;
  // VALUES must be followed by '('. Each pass of the outer loop reads one row in parentheses.
  if (!GetNextToken() || Token.TokenType != tktLeftParenthesis) RaiseAt(errors::InsertValuesParenExpected, Token);
  for (;;) {
    // Token is the row's `(`.
    const TToken rowStart = Token;
    std::vector<std::unique_ptr<TMRVExpression>> row;
    for (;;) {
      if (!GetNextToken()) RaiseAt(errors::InsertRowNotClosed, Token);
      const TToken first = Token;
      // The token number before parsing the value. A constant that advances the lexer by exactly
      // one token counts as plain; 1+2 or (1) advance it further.
      const int32_t at = LLex.GetCurrentTokenNo();
      std::unique_ptr<TMRVExpression> value = NewExpression();
      value->ParseForValueExpression(LLex);
      // An empty tree means no value could be read, and the error points at the value's first
      // token.
      if (value->IsEmpty()) RaiseAt(errors::InsertValueParseError, first);
      auto* constant = dynamic_cast<TMRVExprNodeConst*>(value->Root());
      if (constant == nullptr || !constant->Children.empty() || LLex.GetCurrentTokenNo() != at + 1) {
        plain = false;
      }
      row.push_back(std::move(value));
      // After the value, Token must be ',' to continue or ')' to close the row.
      if (!GetCurrentToken()) RaiseAt(errors::InsertRowNotClosed, Token);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma) RaiseAt(errors::InsertParenOrCommaExpected, Token);
    }
    // Every row of a column list has as many values as the list names.
    if (!FieldNames.empty() && row.size() != FieldNames.size()) {
      // Reports the row's opening '('. For example, (a, b) with VALUES (1, 2, 3) reports 2 names
      // against 3 values.
      MRVRaise(errors::InsertCountMismatch, static_cast<int32_t>(FieldNames.size()), static_cast<int32_t>(row.size()),
               rowStart.LineNum, rowStart.ColumnNum);
    }
    FieldValues.push_back(std::move(row));
    // A ',' after a row's ')' starts another row. Any other token ends the list.
    if (!GetNextToken() || Token.TokenType != tktComma) break;
    if (!GetNextToken() || Token.TokenType != tktLeftParenthesis) RaiseAt(errors::InsertValuesParenExpected, Token);
  }
  return plain;
}

void TMRVSQLInsert::ParseQuerySource() {
  // `SELECT …` or `(SELECT …)`: the query expression reads itself, its
  // parentheses too.
  InternalSelecter = MRVNewCommand<TMRVSQLUnion>(LLex, LQuery);
  // Reloads Token from the lexer, which the query has moved past its own tokens.
  GetCurrentToken();
  // A closing parenthesis after the query is passed over; nothing else may follow.
  if (Token.TokenType == tktRightParenthesis) GetNextToken();
  // tktNone marks that no token is left, so any other token is extra text after the query.
  if (Token.TokenType != tktNone) RaiseAt(errors::EndOfCommandExpected, Token);
}

// fillRow fills the new record and returns true to post it, or false when no rows remain.
void TMRVSQLInsert::InsertRows(TMRVLocalCursor& table, bool inTransaction, const std::function<bool()>& fillRow) {
  std::vector<TMRVPageItemID> inserted;
  std::optional<TBatchUpdate> batch;
  // No batch is opened in a transaction, so no inserted row is removed here when an error occurs.
  if (!inTransaction) batch.emplace(table);
  try {
    for (;;) {
      table.InternalInsert();
      table.InternalInitRecord(nullptr, true);
      try {
        // The open insert is cancelled both when the source is done and when filling or posting
        // throws, so no half-built record stays open.
        if (!fillRow()) {
          table.InternalCancel(true);
          break;
        }
        table.InternalPost(true);
        // Checks the error code and message that the post left on the cursor.
        MRVCheckCursorStep(table.FErrorCode, table.FErrorMessage);
      } catch (...) {
        table.InternalCancel(true);
        throw;
      }
      // The ID is kept so the rollback below can find the record again.
      inserted.push_back(table.CurrentRecordID);
      ++RowsAffected;
    }
    if (batch) batch->End();
  } catch (...) {
    if (batch) {
      // Resetting runs the batch's destructor, which cancels the batch because End was not
      // reached. The saved IDs are then deleted one by one, skipping any record that is already
      // gone.
      batch.reset();
      // A cancelled batch gives back the records it changed; the records it
      // added are removed here.
      try {
        for (const TMRVPageItemID& id : inserted) {
          if (GoToRecord(table, id)) table.InternalDelete();
        }
      } catch (...) {
        // The statement's own error is the one that counts.
      }
    }
    // The original exception continues to the caller in both cases.
    throw;
  }
}

void TMRVSQLInsert::ExecSQL(TMRVSQLQueryContext& query, bool, bool, bool&, TMRVAO*, TMRVCursor*) {
  RowsAffected = 0;
  // Nothing to insert: there is no query and no rows, as after INSERT INTO t ).
  if (!InternalSelecter && FieldValues.empty()) return;
  // The session uses the database, password and memory flag the statement named.
  TMRVStatementSession session(query.Session(), query.InMemory, DatabaseFileName, Password, IntoMemory);
  std::unique_ptr<TMRVLocalCursor> table = OpenTableCursor(session.Session(), TableName);
  const bool inTransaction = session.Session().FInTransaction;

  // The target column of every value, checked for every row before any is written.
  std::vector<int32_t> listed;
  // Every listed name is resolved before any row is read, so a wrong column fails with nothing
  // written.
  for (const std::string& name : FieldNames) listed.push_back(FieldNoOf(*table, name));
  const int32_t fieldCount = table->FieldDefs().GetCount();
  // Without a list, value j goes to field j. With INSERT INTO t (c, a), value 0 goes to c's field
  // number and value 1 to a's.
  auto target = [&](size_t j) { return FieldNames.empty() ? static_cast<int32_t>(j) : listed[j]; };

  if (InternalSelecter) {
    // The query's rows are a copy (never a live view), so a query on the
    // target table does not see the rows being added.
    bool readOnly = false;
    InternalSelecter->ExecSQL(query, true, false, readOnly, nullptr, nullptr);
    TMRVCursor* source = InternalSelecter->GetResultCursor();
    if (source == nullptr) MRVRaise(errors::NilCursor);
    // Counts must match exactly: the list's size, or the table's field count when there is no
    // list. A three-field table fed a two-column query raises InsertQueryTableColumnCount.
    const int32_t columns = source->VisibleFieldDefs().GetCount();
    if (!FieldNames.empty() && columns != static_cast<int32_t>(FieldNames.size()))
      MRVRaise(errors::InsertQueryColumnCount, static_cast<int32_t>(FieldNames.size()), columns);
    if (FieldNames.empty() && columns != fieldCount)
      MRVRaise(errors::InsertQueryTableColumnCount, TableName, fieldCount, columns);
    // The lock is taken after the query has run and passed its checks. A null data lock means
    // nothing is dropped during the waits.
    TTableWriteLock lock(*table, errors::InsertTableLocked, nullptr);
    source->InternalFirst();
    TMRVVariant v;
    InsertRows(*table, inTransaction, [&] {
      if (source->GetRecordBuffer(grmNext) != grrOK) return false;
      for (int32_t i = 0; i < columns; ++i) {
        source->GetFieldValue(v, i, false);
        table->SetFieldValue(v, target(static_cast<size_t>(i)), true);
      }
      return true;
    });
    return;
  }

  for (const auto& row : FieldValues) {
    // Without a list a row may have fewer values than fields, and the rest keep their initial
    // values. A row with more values than fields raises before any insert.
    if (FieldNames.empty() && static_cast<int32_t>(row.size()) > fieldCount)
      MRVRaise(errors::InsertTooManyValues, static_cast<int32_t>(row.size()), TableName, fieldCount);
  }
  for (const auto& row : FieldValues) {
    // The cursor is assigned once per expression. The record buffer is set again for each row in
    // the callback.
    for (const auto& value : row) value->AssignCursor(*table);
  }
  size_t next = 0;
  InsertRows(*table, inTransaction, [&] {
    if (next == FieldValues.size()) return false;
    const auto& row = FieldValues[next++];
    for (size_t j = 0; j < row.size(); ++j) {
      // Points the expression at the record being built before it is evaluated.
      row[j]->AssignCursorBuffer(table->CurrentRecord());
      table->SetFieldValue(ValueOf(*row[j], errors::InsertValueUndefined, *table, target(j)), target(j), true);
    }
    return true;
  });
}

// ---------------------------------------------------------------------------
// UPDATE

void TMRVSQLUpdate::Parse() {
  if (!GetCurrentToken()) MRVRaise(errors::UpdateBlank);
  if (!GetNextToken()) RaiseAt(errors::UpdateTableNameExpected, Token);
  constexpr TTokenTypes kTableName{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};
  // The table name may be a reserved word or a parameter. ParseTableReference then reads the
  // database, alias and password, and SET must follow.
  if (!kTableName.Contains(Token.TokenType)) RaiseAt(errors::UpdateTableNameExpected, Token);
  TMRVTableReference reference;
  ParseTableReference(reference);
  DatabaseFileName = reference.DatabaseName;
  TableName = reference.TableName;
  Password = reference.Password;
  FTablePseudonym = reference.Alias;
  if (!IsReservedWord(Token, rwSET)) RaiseTokenExpected(errors::UpdateSetExpected, rwSET, Token);
  GetNextToken();
  // A '(' after SET selects the form (a, b) = (SELECT …). Otherwise the assignments are a
  // comma-separated list of column = value pairs.
  if (Token.TokenType == tktLeftParenthesis) {
    // (column, …) = (SELECT …)
    IsFieldValuesSubquery = true;
    GetNextToken();
    ParseColumnNameList(FieldNames);
    if (Token.TokenType != tktRightParenthesis)
      MRVRaise(errors::UpdateRowParenExpected, ")", Token.Text, Token.LineNum, Token.ColumnNum);
    GetNextToken();
    if (!IsEqualSign(Token))
      MRVRaise(errors::UpdateRowEqualExpected, "=", Token.Text, Token.LineNum, Token.ColumnNum);
    GetNextToken();
    FieldValuesSubqueryExpr = NewExpression();
    // The right side must be a row subquery. UpdateRows matches its columns to the listed names by
    // position.
    FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LLex);
    GetCurrentToken();
  } else {
    for (;;) {
      std::string column = Token.Text;
      TToken dot;
      LLex.LookNextToken(dot);
      // A prefix is removed only when it equals the table's name. With table t, SET t.a = 1 keeps
      // a.
      if (MRVSameName(column, TableName) && dot.TokenType == tktDot) {
        GetNextToken();
        GetNextToken();
        column = Token.Text;
      }
      FieldNames.push_back(column);
      GetNextToken();
      if (!IsEqualSign(Token))
        MRVRaise(errors::UpdateEqualExpected, "=", Token.Text, Token.LineNum, Token.ColumnNum);
      GetNextToken();
      const TToken first = Token;
      std::unique_ptr<TMRVExpression> value = NewExpression();
      value->ParseForValueExpression(LLex);
      // An unreadable value is reported with the INSERT parse-error entry.
      if (value->IsEmpty()) RaiseAt(errors::InsertValueParseError, first);
      FieldValues.push_back(std::move(value));
      // The assignments end at the end of the text or at WHERE.
      if (!GetCurrentToken() || IsReservedWord(Token, rwWHERE)) break;
      if (Token.TokenType != tktComma)
        MRVRaise(errors::UpdateCommaExpected, ",", Token.Text, Token.LineNum, Token.ColumnNum);
      if (!GetNextToken()) RaiseAt(errors::UpdateEndAfterComma, Token);
    }
  }
  // Tokens after the assignments other than a WHERE clause are not part of the statement.
  BuildInternalSelect(reference, IsReservedWord(Token, rwWHERE) ? LLex.GetCurrentTokenNo() : -1);
}

// Computes every value from the row, edits and posts it, and returns the number of rows changed.
// RowsAffected rises with each row, so a failure part-way keeps the count reached so far.
int64_t TMRVSQLUpdate::UpdateRows(TMRVLocalCursor& result, TMRVLocalCursor& writer,
                                  const std::vector<int32_t>& fieldNos) {
  int64_t count = 0;
  RowsAffected = 0;
  const std::vector<TMRVPageItemID> rows = MatchingRows(result);
  std::vector<TMRVVariant> values(fieldNos.size());
  for (const TMRVPageItemID& id : rows) {
    // A matched row that is gone by the time of writing is skipped and not counted.
    if (!GoToRecord(writer, id)) continue;
    // Every value is computed on the row as it was read, before any column changes.
    if (IsFieldValuesSubquery) {
      auto* node = dynamic_cast<TMRVExprNodeSubquery*>(FieldValuesSubqueryExpr->Root());
      if (node == nullptr) MRVRaise(errors::UpdateValueNull);
      // The subquery is evaluated against the row being changed, so columns it takes from that row
      // read this row's values.
      FieldValuesSubqueryExpr->AssignCursorBuffer(writer.CurrentRecord());
      const TMRVSubqueryResult& result = node->Rows();
      for (size_t i = 0; i < fieldNos.size(); ++i) {
        // Missing values become an empty variant. For example, (a, b, c) = (SELECT x, y …) gives c
        // the empty value, and a subquery with no rows empties every listed column.
        values[i] = result.RowCount() > 0 && static_cast<int32_t>(i) < result.FieldCount
                        ? result.At(0, static_cast<int32_t>(i))
                        : TMRVVariant();
      }
    } else {
      for (size_t i = 0; i < fieldNos.size(); ++i) {
        FieldValues[i]->AssignCursorBuffer(writer.CurrentRecord());
        values[i] = ValueOf(*FieldValues[i], errors::UpdateValueNull, writer, fieldNos[i]);
      }
    }
    // The edit opens only after all values are computed, so a failing expression leaves the record
    // as it was.
    writer.InternalEdit();
    MRVCheckCursorStep(writer.FErrorCode, writer.FErrorMessage);
    try {
      for (size_t i = 0; i < fieldNos.size(); ++i) writer.SetFieldValue(values[i], fieldNos[i], true);
      writer.InternalPost(false);
      MRVCheckCursorStep(writer.FErrorCode, writer.FErrorMessage);
    } catch (...) {
      // Cancels the half-set edit before the error leaves. Earlier rows are left to the batch or
      // to the transaction.
      writer.InternalCancel(false);
      throw;
    }
    RowsAffected = ++count;
  }
  return count;
}

void TMRVSQLUpdate::ExecSQL(TMRVSQLQueryContext& query, bool, bool, bool&, TMRVAO*, TMRVCursor*) {
  RowsAffected = 0;
  RecordsExamined = 0;
  Attempts = 0;
  TMRVStatementSession session(query.Session(), query.InMemory, DatabaseFileName, Password, IntoMemory);
  // The query runs first, and its cursor stays open for the scans that follow.
  TMRVLocalCursor& result = RunInternalSelect(query);
  // The slots for running again are worked out once, after the first run, and only for the column
  // = value form.
  if (!FCanRunAgain && !IsFieldValuesSubquery) NoteRunAgain(FieldValues);
  std::unique_ptr<TMRVLocalCursor> writer = OpenTableCursor(session.Session(), TableName);
  std::vector<int32_t> fieldNos;
  for (const std::string& name : FieldNames) fieldNos.push_back(FieldNoOf(*writer, name));
  for (const auto& value : FieldValues) value->AssignCursor(*writer);
  if (FieldValuesSubqueryExpr) {
    // A column of the updated table that the subquery's own tables do not
    // have is read from the row being changed.
    FSubqueries = std::make_unique<TMRVStatementSubqueries>(query, 0);
    const TMRVLocalCursor& row = *writer;
    // Example: with table t whose alias is x, both x.a and a bare a are read from the row being
    // updated when the table has a field named a.
    FSubqueries->Install(*FieldValuesSubqueryExpr, [&](std::string_view table, std::string_view field) {
      const bool ours = table.empty() || MRVSameName(table, TableName) || MRVSameName(table, FTablePseudonym);
      return ours && row.FieldDefs().GetDefNumberByName(std::string(field)) >= 0;
    });
    FieldValuesSubqueryExpr->AssignCursor(*writer);
  }

  // The data lock on the query's cursor is held across all the writing. Only the waits for the
  // write lock and the sleeps between attempts drop it.
  TTableDataLock dataLock(result);
  // In a transaction there is no lock, no batch and no retry: one pass, and any error goes
  // straight to the caller.
  if (session.Session().FInTransaction) {
    Attempts = 1;
    UpdateRows(result, *writer, fieldNos);
    return;
  }
  for (int32_t attempt = 1;; ++attempt) {
    Attempts = attempt;
    // Only EMRVException starts another attempt. Any other exception leaves at once.
    try {
      // Lock and batch live inside the try. On an error the batch is cancelled first and the lock
      // is released after it, in reverse order of declaration.
      TTableWriteLock lock(*writer, errors::UpdateTableLocked, &dataLock);
      TBatchUpdate batch(*writer);
      // Each attempt rescans the result from its first row, so RecordsExamined adds up across
      // attempts.
      UpdateRows(result, *writer, fieldNos);
      batch.End();
      return;
    } catch (const EMRVException&) {
      // The batch was cancelled: the rows of this attempt are back as they were.
      if (attempt == kUpdateAttempts) throw;
    }
    // The data lock is dropped during the sleep and taken back before the next attempt.
    dataLock.Cursor().UnlockTableData();
    SleepMs(AttemptDelayMs.load());
    dataLock.Cursor().LockTableData();
  }
}

// ---------------------------------------------------------------------------
// DELETE

void TMRVSQLDelete::Parse() {
  // DELETE reports both a blank command and an early end with DeleteEnd and the current position.
  if (!GetCurrentToken()) RaiseAt(errors::DeleteEnd, Token);
  if (!GetNextToken()) RaiseAt(errors::DeleteEnd, Token);
  if (!IsReservedWord(Token, rwFROM)) RaiseTokenExpected(errors::DeleteFromExpected, rwFROM, Token);
  if (!GetNextToken()) RaiseAt(errors::DeleteEnd, Token);
  TMRVTableReference reference;
  // Leaves Token on the first token after the table reference, or on tktNone at the end.
  ParseTableReference(reference);
  DatabaseFileName = reference.DatabaseName;
  TableName = reference.TableName;
  Password = reference.Password;
  // Everything after the table is the query's to read.
  BuildInternalSelect(reference, Token.TokenType == tktNone ? -1 : LLex.GetCurrentTokenNo());
}

void TMRVSQLDelete::ExecSQL(TMRVSQLQueryContext& query, bool, bool, bool&, TMRVAO*, TMRVCursor*) {
  RowsAffected = 0;
  RecordsExamined = 0;
  TMRVStatementSession session(query.Session(), query.InMemory, DatabaseFileName, Password, IntoMemory);
  TMRVLocalCursor& result = RunInternalSelect(query);
  // DELETE has no value expressions, so only the query's slots decide whether it can run again.
  if (!FCanRunAgain) NoteRunAgain({});
  std::unique_ptr<TMRVLocalCursor> writer = OpenTableCursor(session.Session(), TableName);
  TTableDataLock dataLock(result);
  // Rows are matched first and then deleted by ID through the writer cursor. A row that is already
  // gone is skipped and not counted.
  auto deleteRows = [&] {
    for (const TMRVPageItemID& id : MatchingRows(result)) {
      if (!GoToRecord(*writer, id)) continue;
      writer->InternalDelete();
      MRVCheckCursorStep(writer->FErrorCode, writer->FErrorMessage);
      ++RowsAffected;
    }
  };
  // In a transaction the deletes run without lock or batch. Otherwise they make one attempt under
  // the write lock, with no retry loop.
  if (session.Session().FInTransaction) {
    deleteRows();
    return;
  }
  // A lock that cannot be had is reported with UPDATE's locked-table entry.
  TTableWriteLock lock(*writer, errors::UpdateTableLocked, &dataLock);
  TBatchUpdate batch(*writer);
  deleteRows();
  // Only reaching End keeps the batch. An exception before this line cancels it through
  // TBatchUpdate's destructor.
  batch.End();
}

}  // namespace veltrane
