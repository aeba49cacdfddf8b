// What the statements of an SQL run work on: the engine's side of the query
// that owns the processor. It names the local session of the query's
// database, whether the query keeps its results in memory and whether it asks
// for an editable result, and gives the statements the database-level
// operations they share (the transactions).
//
// The context does not own the session: the session must outlive every run
// that uses the context and every result cursor such a run hands out.
#pragma once

#include "core/MRVLocalEngine.h"

namespace veltrane {

class TMRVSQLQueryContext {
 public:
  TMRVSQLQueryContext() = default;
  // `session` (may be null: no database) must outlive the runs that use it.
  explicit TMRVSQLQueryContext(TMRVLocalSession* session) : FSession(session) {}

  TMRVLocalSession* SessionOrNull() const { return FSession; }
  void SetSession(TMRVLocalSession* session) { FSession = session; }
  // The connected session; "Cannot perform this operation on a closed
  // database" without one.
  TMRVLocalSession& Session() const;

  // The transactions of the database, as its database object runs them: a
  // second start raises "Database is already within a transaction"; commit
  // and rollback outside one raise the session's error.
  void StartTransaction() const;
  void Commit(bool doFlushBuffers) const;
  void Rollback() const;

  // Results of the query's statements live in the in-memory database.
  bool InMemory = false;
  // The query asks for a result that can be edited.
  bool RequestLive = false;

 private:
  TMRVLocalSession* FSession = nullptr;
};

}  // namespace veltrane
