/*
 * Hands statements the connected session and runs transaction starts, commits and rollbacks
 * through it, raising DatabaseIsClosed when there is no session or it is not connected.
 */
#include "sql/MRVSQLQueryContext.h"

#include "base/MRVExcept.h"

namespace veltrane {

TMRVLocalSession& TMRVSQLQueryContext::Session() const {
  if (FSession == nullptr || !FSession->Connected()) MRVRaise(errors::DatabaseIsClosed);
  return *FSession;
}

void TMRVSQLQueryContext::StartTransaction() const {
  TMRVLocalSession& session = Session();
  // The context checks the session's flag itself, so a nested start raises DatabaseInTransaction
  // before the session is called.
  if (session.FInTransaction) MRVRaise(errors::DatabaseInTransaction);
  session.StartTransaction();
}

void TMRVSQLQueryContext::Commit(bool doFlushBuffers) const { Session().Commit(doFlushBuffers); }

void TMRVSQLQueryContext::Rollback() const { Session().Rollback(); }

}  // namespace veltrane
