// The session through which a statement reaches the table it names: the
// query's own session, or a session of the statement's own on the in-memory
// database (`MEMORY`, or a query kept in memory) or on another database file
// (`file.table`, with its password). A session of its own is connected when
// made and disconnected when this object goes.
//
// The query's session must outlive this object; the session it answers
// lives as long as this object.
#pragma once

#include <memory>
#include <string_view>

#include "core/MRVLocalEngine.h"

namespace veltrane {

class TMRVStatementSession {
 public:
  TMRVStatementSession(TMRVLocalSession& query, bool queryInMemory, std::string_view databaseFile,
                       std::string_view password, bool inMemory);
  TMRVStatementSession(const TMRVStatementSession&) = delete;
  TMRVStatementSession& operator=(const TMRVStatementSession&) = delete;

  TMRVLocalSession& Session() const { return *LSession; }

 private:
  std::unique_ptr<TMRVLocalSession> FOwnSession;
  TMRVLocalSession* LSession;
};

}  // namespace veltrane
