/*
 * Parses the three transaction statements and runs each by one call on the query context; the row,
 * cursor and liveness arguments of ExecSQL are unused.
 */
#include "sql/MRVSQLTransaction.h"

#include "base/MRVExcept.h"
#include "sql/MRVSQLConst.h"

namespace veltrane {

void TMRVSQLStartTransaction::Parse() {
  ExpectFirstKeyword(rwSTART, errors::StartTransactionBlank, errors::StartExpected);
  // START with nothing after it is an error at START; after TRANSACTION no further token is read.
  if (!GetNextToken()) RaiseAt(errors::StartUnexpectedEnd, Token);
  if (!IsReservedWord(Token, rwTRANSACTION)) RaiseTokenExpected(errors::TransactionExpected, rwTRANSACTION, Token);
}

void TMRVSQLStartTransaction::ExecSQL(TMRVSQLQueryContext& query, bool, bool, bool&, TMRVAO*, TMRVCursor*) {
  query.StartTransaction();
}

void TMRVSQLCommit::Parse() {
  ExpectFirstKeyword(rwCOMMIT, errors::CommitBlank, errors::CommitExpected);
  // Every later token is read, so FLUSH counts wherever it stands and any other word passes.
  while (GetNextToken()) {
    if (IsReservedWord(Token, rwFLUSH)) FFlush = true;
  }
}

void TMRVSQLCommit::ExecSQL(TMRVSQLQueryContext& query, bool, bool, bool&, TMRVAO*, TMRVCursor*) {
  query.Commit(FFlush);
}

void TMRVSQLRollback::Parse() {
  ExpectFirstKeyword(rwROLLBACK, errors::RollbackBlank, errors::RollbackExpected);
}

void TMRVSQLRollback::ExecSQL(TMRVSQLQueryContext& query, bool, bool, bool&, TMRVAO*, TMRVCursor*) {
  query.Rollback();
}

}  // namespace veltrane
