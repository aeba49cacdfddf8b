#include "sql/MRVSQLDML.h"

#include <chrono>
#include <optional>
#include <thread>

#include "base/MRVExcept.h"
#include "core/MRVCursorErrors.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVMetadata.h"
#include "sql/MRVSQLDMLErrors.h"
#include "sql/MRVSQLStatementSession.h"

namespace veltrane {

std::atomic<int32_t> TMRVSQLDMLCommand::LockRetryDelayMs{80};
std::atomic<int32_t> TMRVSQLDMLCommand::AttemptDelayMs{100};

namespace {

// Tries of the table's write lock, and attempts of UPDATE.
constexpr int32_t kLockTries = 1125;
constexpr int32_t kUpdateAttempts = 15;

void SleepMs(int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::unique_ptr<TMRVLocalCursor> OpenTableCursor(TMRVLocalSession& session, const std::string& tableName) {
  auto cursor = std::make_unique<TMRVLocalCursor>(session);
  cursor->FTableName = tableName;
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  return cursor;
}

int32_t FieldNoOf(const TMRVLocalCursor& cursor, const std::string& name) {
  const int number = cursor.FieldDefs().GetDefNumberByName(name);
  if (number < 0) MRVRaise(errors::DMLFieldNotFound, name, cursor.FTableName);
  return number;
}

// The value of an expression for a column: an expression without a tree is `empty`.
TMRVVariant ValueOf(TMRVExpression& expr, const TMRVErrorDef& empty, const TMRVLocalCursor& cursor, int32_t fieldNo) {
  if (expr.IsEmpty()) {
    if (empty.Text.find("%s") == std::string_view::npos) MRVRaise(empty);
    const TMRVFieldDef& def = cursor.FieldDefs()[fieldNo];
    MRVRaise(empty, def.Name(), AdvancedFieldTypeName(def.FAdvancedFieldType));
  }
  return expr.GetValue(true);
}

// The table data lock of a cursor for the life of this object.
class TTableDataLock {
 public:
  explicit TTableDataLock(TMRVLocalCursor& cursor) : LCursor(cursor) { LCursor.LockTableData(); }
  ~TTableDataLock() { LCursor.UnlockTableData(); }
  TTableDataLock(const TTableDataLock&) = delete;
  TTableDataLock& operator=(const TTableDataLock&) = delete;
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
  TTableWriteLock(TMRVLocalCursor& cursor, const TMRVErrorDef& lockedError, const TTableDataLock* dataLock)
      : LCursor(cursor) {
    for (int32_t attempt = 1;; ++attempt) {
      if (LCursor.LockTable(ltRW, 1, 0, false)) break;
      if (attempt == kLockTries) MRVRaise(lockedError);
      if (dataLock != nullptr) dataLock->Cursor().UnlockTableData();
      SleepMs(TMRVSQLDMLCommand::LockRetryDelayMs.load());
      if (dataLock != nullptr) dataLock->Cursor().LockTableData();
    }
    FXIRW = LCursor.LockTable(ltXIRW, 1, 0, false);
  }
  ~TTableWriteLock() {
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
  bool FXIRW = false;
};

// A batch update of a cursor that is cancelled unless it is ended.
class TBatchUpdate {
 public:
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
  void End() {
    FOpen = false;
    LCursor.EndBatchUpdate();
  }

 private:
  TMRVLocalCursor& LCursor;
  bool FOpen = true;
};

// The statement's condition as a cursor's SQL filter, counting the records
// it is asked about. It borrows the statement's expression and gives it
// back when the cursor lets the filter go.
class TCountingFilter final : public TMRVFilterExpression {
 public:
  TCountingFilter(std::unique_ptr<TMRVExpression>& owner, int64_t& examined)
      : LOwner(owner), LExamined(examined), FInner(std::move(owner)) {}
  ~TCountingFilter() override { LOwner = FInner.Release(); }
  TCountingFilter(const TCountingFilter&) = delete;
  TCountingFilter& operator=(const TCountingFilter&) = delete;

  bool Evaluate(TMRVBaseCursor& cursor, const uint8_t* recordBuffer) override {
    ++LExamined;
    return FInner.Evaluate(cursor, recordBuffer);
  }
  void GetFieldConditions(std::vector<TMRVFieldCondition>& conditions) const override {
    FInner.GetFieldConditions(conditions);
  }
  void ExtractCondition(int32_t nodeNo) override { FInner.ExtractCondition(nodeNo); }
  void ReturnCondition(int32_t nodeNo) override { FInner.ReturnCondition(nodeNo); }

 private:
  std::unique_ptr<TMRVExpression>& LOwner;
  int64_t& LExamined;
  TMRVExprFilter FInner;
};

bool IsEqualSign(const TToken& token) { return token.TokenType == tktString && token.Text == "="; }

// Moves `cursor` onto the record `id`; false when it is no longer there.
bool GoToRecord(TMRVLocalCursor& cursor, const TMRVPageItemID& id) {
  cursor.RestorePosition({id, false, false});
  return cursor.GetRecordBuffer(grmCurrent) == grrOK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared

std::unique_ptr<TMRVExpression> TMRVSQLDMLCommand::NewExpression() const {
  auto expr = std::make_unique<TMRVExpression>();
  expr->LSession = LQuery.SessionOrNull();
  expr->FInMemory = LQuery.InMemory;
  return expr;
}

void TMRVSQLDMLCommand::ParseWhere() {
  if (!IsReservedWord(Token, rwWHERE)) return;
  GetNextToken();
  FWhere = NewExpression();
  FWhere->ParseForBooleanExpression(LLex);
  GetCurrentToken();
}

std::vector<TMRVPageItemID> TMRVSQLDMLCommand::MatchingRows(TMRVLocalCursor& finder) {
  std::vector<TMRVPageItemID> rows;
  auto walk = [&] {
    finder.InternalFirst();
    while (finder.GetRecordBuffer(grmNext) == grrOK) rows.push_back(finder.CurrentRecordID);
  };
  if (!FWhere) {
    walk();
    RecordsExamined += static_cast<int64_t>(rows.size());
    return rows;
  }
  FWhere->AssignCursor(finder);
  finder.SetSQLFilter(std::make_unique<TCountingFilter>(FWhere, RecordsExamined));
  try {
    walk();
  } catch (...) {
    finder.SetSQLFilter(nullptr);
    throw;
  }
  finder.SetSQLFilter(nullptr);
  return rows;
}

// ---------------------------------------------------------------------------
// INSERT

void TMRVSQLInsert::ParseTableName() {
  constexpr TTokenTypes kTableName{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};
  constexpr TTokenTypes kTableAfterDot{tktString, tktQuotedString, tktBracketedString, tktParameter};
  if (!GetNextToken()) RaiseAt(errors::InsertEndAfterInsert, Token);
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    if (!GetNextToken()) RaiseAt(errors::InsertEndAfterInsert, Token);
    if (!kTableName.Contains(Token.TokenType)) RaiseAt(errors::InsertTableNameAfterMemory, Token);
  } else if (!kTableName.Contains(Token.TokenType)) {
    RaiseAt(errors::InsertTableNameExpected, Token);
  }
  TableName = NameOf(Token);
  if (!GetNextToken()) RaiseAt(errors::InsertEndAfterTable, Token);
  if (Token.TokenType == tktDot) {
    DatabaseFileName = std::move(TableName);
    if (!GetNextToken()) RaiseAt(errors::InsertEndAfterTable, Token);
    if (!kTableAfterDot.Contains(Token.TokenType)) RaiseAt(errors::InsertTableNameAfterDot, Token);
    TableName = NameOf(Token);
    if (!GetNextToken()) RaiseAt(errors::InsertEndAfterTable, Token);
  }
  if (IsReservedWord(Token, rwPASSWORD)) {
    if (!GetNextToken()) RaiseAt(errors::InsertEndAfterTable, Token);
    if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
      RaiseAt(errors::InsertPasswordExpected, Token);
    Password = NameOf(Token);
    if (!GetNextToken()) RaiseAt(errors::InsertEndAfterPassword, Token);
  }
}

void TMRVSQLInsert::Parse() {
  if (!GetCurrentToken()) MRVRaise(errors::InsertBlank);
  if (!GetNextToken()) RaiseAt(errors::InsertEndAfterInsert, Token);
  if (!IsReservedWord(Token, rwINTO)) RaiseTokenExpected(errors::InsertIntoExpected, rwINTO, Token);
  ParseTableName();
  if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    LLex.LookNextToken(next);
    if (IsReservedWord(next, rwSELECT)) {
      ParseQuerySource();
      return;
    }
    constexpr TTokenTypes kColumn{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
    for (;;) {
      if (!GetNextToken()) RaiseAt(errors::InsertSourceExpected, Token);
      if (!kColumn.Contains(Token.TokenType)) RaiseAt(errors::InsertFieldNameExpected, Token);
      FieldNames.push_back(Token.Text);
      if (!GetNextToken()) RaiseAt(errors::InsertSourceExpected, Token);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma) RaiseAt(errors::InsertParenOrCommaExpected, Token);
    }
    if (!GetNextToken()) RaiseAt(errors::InsertSourceExpected, Token);
  }
  if (IsReservedWord(Token, rwVALUES)) {
    ParseValues();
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

void TMRVSQLInsert::ParseValues() {
  if (!GetNextToken() || Token.TokenType != tktLeftParenthesis) RaiseAt(errors::InsertValuesParenExpected, Token);
  for (;;) {
    // Token is the row's `(`.
    const TToken rowStart = Token;
    std::vector<std::unique_ptr<TMRVExpression>> row;
    for (;;) {
      if (!GetNextToken()) RaiseAt(errors::InsertRowNotClosed, Token);
      const TToken first = Token;
      std::unique_ptr<TMRVExpression> value = NewExpression();
      value->ParseForValueExpression(LLex);
      if (value->IsEmpty()) RaiseAt(errors::InsertValueParseError, first);
      row.push_back(std::move(value));
      if (!GetCurrentToken()) RaiseAt(errors::InsertRowNotClosed, Token);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma) RaiseAt(errors::InsertParenOrCommaExpected, Token);
    }
    // Every row of a column list has as many values as the list names.
    if (!FieldNames.empty() && row.size() != FieldNames.size()) {
      MRVRaise(errors::InsertCountMismatch, static_cast<int32_t>(FieldNames.size()), static_cast<int32_t>(row.size()),
               rowStart.LineNum, rowStart.ColumnNum);
    }
    FieldValues.push_back(std::move(row));
    if (!GetNextToken() || Token.TokenType != tktComma) break;
    if (!GetNextToken() || Token.TokenType != tktLeftParenthesis) RaiseAt(errors::InsertValuesParenExpected, Token);
  }
}

void TMRVSQLInsert::ParseQuerySource() {
  // The query itself is read by the SELECT statement; here its tokens are passed over.
  HasQuerySource = true;
  while (GetNextToken()) {
  }
}

void TMRVSQLInsert::ExecSQL(TMRVSQLQueryContext& query, bool, bool, bool&, TMRVAO*, TMRVCursor*) {
  RowsAffected = 0;
  if (HasQuerySource) MRVRaise(errors::StatementNotAvailable, "INSERT ... SELECT", Token.LineNum, Token.ColumnNum);
  if (FieldValues.empty()) return;
  TMRVStatementSession session(query.Session(), query.InMemory, DatabaseFileName, Password, IntoMemory);
  std::unique_ptr<TMRVLocalCursor> table = OpenTableCursor(session.Session(), TableName);

  // The target column of every value, checked for every row before any is written.
  std::vector<int32_t> listed;
  for (const std::string& name : FieldNames) listed.push_back(FieldNoOf(*table, name));
  const int32_t fieldCount = table->FieldDefs().GetCount();
  for (const auto& row : FieldValues) {
    if (FieldNames.empty() && static_cast<int32_t>(row.size()) > fieldCount)
      MRVRaise(errors::InsertTooManyValues, static_cast<int32_t>(row.size()), TableName, fieldCount);
  }
  for (const auto& row : FieldValues) {
    for (const auto& value : row) value->AssignCursor(*table);
  }

  const bool inTransaction = session.Session().FInTransaction;
  std::vector<TMRVPageItemID> inserted;
  std::optional<TBatchUpdate> batch;
  if (!inTransaction) batch.emplace(*table);
  try {
    for (const auto& row : FieldValues) {
      table->InternalInsert();
      table->InternalInitRecord(nullptr, true);
      try {
        for (size_t j = 0; j < row.size(); ++j) {
          const int32_t fieldNo = FieldNames.empty() ? static_cast<int32_t>(j) : listed[j];
          table->SetFieldValue(ValueOf(*row[j], errors::InsertValueUndefined, *table, fieldNo), fieldNo, true);
        }
        table->InternalPost(true);
        MRVCheckCursorStep(table->FErrorCode, table->FErrorMessage);
      } catch (...) {
        table->InternalCancel(true);
        throw;
      }
      inserted.push_back(table->CurrentRecordID);
      ++RowsAffected;
    }
    if (batch) batch->End();
  } catch (...) {
    if (batch) {
      batch.reset();
      // A batch gives back the records it changed; the records it added are removed here.
      try {
        for (const TMRVPageItemID& id : inserted) {
          if (GoToRecord(*table, id)) table->InternalDelete();
        }
      } catch (...) {
        // The statement's own error is the one that counts.
      }
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// UPDATE

void TMRVSQLUpdate::Parse() {
  if (!GetCurrentToken()) MRVRaise(errors::UpdateBlank);
  if (!GetNextToken()) RaiseAt(errors::UpdateTableNameExpected, Token);
  constexpr TTokenTypes kTableName{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};
  if (!kTableName.Contains(Token.TokenType)) RaiseAt(errors::UpdateTableNameExpected, Token);
  TMRVTableReference reference;
  ParseTableReference(reference);
  DatabaseFileName = reference.DatabaseName;
  TableName = reference.TableName;
  Password = reference.Password;
  FTablePseudonym = reference.Alias;
  if (!IsReservedWord(Token, rwSET)) RaiseTokenExpected(errors::UpdateSetExpected, rwSET, Token);
  GetNextToken();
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
    FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LLex);
    GetCurrentToken();
  } else {
    for (;;) {
      std::string column = Token.Text;
      TToken dot;
      LLex.LookNextToken(dot);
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
      if (value->IsEmpty()) RaiseAt(errors::InsertValueParseError, first);
      FieldValues.push_back(std::move(value));
      if (!GetCurrentToken() || IsReservedWord(Token, rwWHERE)) break;
      if (Token.TokenType != tktComma)
        MRVRaise(errors::UpdateCommaExpected, ",", Token.Text, Token.LineNum, Token.ColumnNum);
      if (!GetNextToken()) RaiseAt(errors::UpdateEndAfterComma, Token);
    }
  }
  ParseWhere();
  // Tokens after the assignments other than a WHERE clause are not part of the statement.
  while (GetNextToken()) {
  }
}

int64_t TMRVSQLUpdate::UpdateRows(TMRVLocalCursor& finder, TMRVLocalCursor& writer,
                                  const std::vector<int32_t>& fieldNos) {
  int64_t count = 0;
  RowsAffected = 0;
  const std::vector<TMRVPageItemID> rows = MatchingRows(finder);
  std::vector<TMRVVariant> values(fieldNos.size());
  for (const TMRVPageItemID& id : rows) {
    if (!GoToRecord(writer, id)) continue;
    // Every value is computed on the row as it was read, before any column changes.
    if (IsFieldValuesSubquery) {
      auto* node = dynamic_cast<TMRVExprNodeSubquery*>(FieldValuesSubqueryExpr->Root());
      if (node == nullptr) MRVRaise(errors::UpdateValueNull);
      const TMRVSubqueryResult& result = node->Rows();
      for (size_t i = 0; i < fieldNos.size(); ++i) {
        values[i] = result.RowCount() > 0 && static_cast<int32_t>(i) < result.FieldCount
                        ? result.At(0, static_cast<int32_t>(i))
                        : TMRVVariant();
      }
    } else {
      for (size_t i = 0; i < fieldNos.size(); ++i)
        values[i] = ValueOf(*FieldValues[i], errors::UpdateValueNull, writer, fieldNos[i]);
    }
    writer.InternalEdit();
    MRVCheckCursorStep(writer.FErrorCode, writer.FErrorMessage);
    try {
      for (size_t i = 0; i < fieldNos.size(); ++i) writer.SetFieldValue(values[i], fieldNos[i], true);
      writer.InternalPost(false);
      MRVCheckCursorStep(writer.FErrorCode, writer.FErrorMessage);
    } catch (...) {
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
  std::unique_ptr<TMRVLocalCursor> finder = OpenTableCursor(session.Session(), TableName);
  std::unique_ptr<TMRVLocalCursor> writer = OpenTableCursor(session.Session(), TableName);
  std::vector<int32_t> fieldNos;
  for (const std::string& name : FieldNames) fieldNos.push_back(FieldNoOf(*writer, name));
  for (const auto& value : FieldValues) value->AssignCursor(*writer);
  if (FieldValuesSubqueryExpr) FieldValuesSubqueryExpr->AssignCursor(*writer);

  TTableDataLock dataLock(*finder);
  if (session.Session().FInTransaction) {
    Attempts = 1;
    UpdateRows(*finder, *writer, fieldNos);
    return;
  }
  for (int32_t attempt = 1;; ++attempt) {
    Attempts = attempt;
    try {
      TTableWriteLock lock(*writer, errors::UpdateTableLocked, &dataLock);
      TBatchUpdate batch(*writer);
      UpdateRows(*finder, *writer, fieldNos);
      batch.End();
      return;
    } catch (const EMRVException&) {
      // The batch was cancelled: the rows of this attempt are back as they were.
      if (attempt == kUpdateAttempts) throw;
    }
    dataLock.Cursor().UnlockTableData();
    SleepMs(AttemptDelayMs.load());
    dataLock.Cursor().LockTableData();
  }
}

// ---------------------------------------------------------------------------
// DELETE

void TMRVSQLDelete::Parse() {
  if (!GetCurrentToken()) RaiseAt(errors::DeleteEnd, Token);
  if (!GetNextToken()) RaiseAt(errors::DeleteEnd, Token);
  if (!IsReservedWord(Token, rwFROM)) RaiseTokenExpected(errors::DeleteFromExpected, rwFROM, Token);
  if (!GetNextToken()) RaiseAt(errors::DeleteEnd, Token);
  TMRVTableReference reference;
  ParseTableReference(reference);
  DatabaseFileName = reference.DatabaseName;
  TableName = reference.TableName;
  Password = reference.Password;
  ParseWhere();
  if (Token.TokenType != tktNone) RaiseAt(errors::EndOfCommandExpected, Token);
}

void TMRVSQLDelete::ExecSQL(TMRVSQLQueryContext& query, bool, bool, bool&, TMRVAO*, TMRVCursor*) {
  RowsAffected = 0;
  RecordsExamined = 0;
  TMRVStatementSession session(query.Session(), query.InMemory, DatabaseFileName, Password, IntoMemory);
  std::unique_ptr<TMRVLocalCursor> finder = OpenTableCursor(session.Session(), TableName);
  std::unique_ptr<TMRVLocalCursor> writer = OpenTableCursor(session.Session(), TableName);
  TTableDataLock dataLock(*finder);
  auto deleteRows = [&] {
    for (const TMRVPageItemID& id : MatchingRows(*finder)) {
      if (!GoToRecord(*writer, id)) continue;
      writer->InternalDelete();
      MRVCheckCursorStep(writer->FErrorCode, writer->FErrorMessage);
      ++RowsAffected;
    }
  };
  if (session.Session().FInTransaction) {
    deleteRows();
    return;
  }
  TTableWriteLock lock(*writer, errors::UpdateTableLocked, &dataLock);
  TBatchUpdate batch(*writer);
  deleteRows();
  batch.End();
}

}  // namespace veltrane
