/*
 * Picks the session a statement uses: one opened by MRVOpenExternalSession and owned here, or the
 * query's own when that call returns null.
 */
#include "sql/MRVSQLStatementSession.h"

#include "sql/MRVSQLCommand.h"

namespace veltrane {

TMRVStatementSession::TMRVStatementSession(TMRVLocalSession& query, bool queryInMemory, std::string_view databaseFile,
                                           std::string_view password, bool inMemory)
    : FOwnSession(MRVOpenExternalSession(query, databaseFile, password, inMemory || queryInMemory)),
      LSession(FOwnSession ? FOwnSession.get() : &query) {}

}  // namespace veltrane
