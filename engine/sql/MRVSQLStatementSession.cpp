#include "sql/MRVSQLStatementSession.h"

#include "base/MRVCodePage.h"
#include "core/MRVMetadata.h"

namespace veltrane {

TMRVStatementSession::TMRVStatementSession(TMRVLocalSession& query, bool queryInMemory, std::string_view databaseFile,
                                           std::string_view password, bool inMemory)
    : LSession(&query) {
  const bool memory = inMemory || queryInMemory;
  if (databaseFile.empty() && !(memory && !MRVSameName(query.FDatabaseName, "MEMORY"))) return;
  FOwnSession = std::make_unique<TMRVLocalSession>();
  FOwnSession->FSessionName = query.FSessionName;
  if (!databaseFile.empty()) {
    FOwnSession->FDatabaseName = std::string(databaseFile);
    FOwnSession->FDatabaseFileName = std::string(databaseFile);
    FOwnSession->FPassword.Password = MRVUtf8ToAnsi(password);
    FOwnSession->FMultiUser = query.FMultiUser;
  } else {
    FOwnSession->FDatabaseName = "MEMORY";
  }
  FOwnSession->SetConnected(true);
  LSession = FOwnSession.get();
}

}  // namespace veltrane
