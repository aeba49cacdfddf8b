#include "client/MRVLocalConnection.h"

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "client/MRVLocalStatement.h"
#include "core/MRVMetadata.h"
#include "storage/MRVDiskDatabaseDriver.h"

namespace veltrane {

namespace {

bool IsSharedDatabase(std::string_view name) { return MRVSameName(name, "MEMORY") || MRVSameName(name, "TEMP"); }

class TMRVLocalClientEngine final : public TMRVClientEngine {
 public:
  std::unique_ptr<TMRVEngineConnection> CreateConnection(const TMRVConnectionSettings& settings) override {
    return std::make_unique<TMRVLocalConnection>(settings);
  }
  std::unique_ptr<TMRVEngineStatement> CreateStatement() override {
    return std::make_unique<TMRVLocalStatement>();
  }
};

}  // namespace

TMRVLocalConnection::TMRVLocalConnection(const TMRVConnectionSettings& settings) : FSettings(settings) {
  // The client components reach database files: the disk storage serves them.
  MRVInitializeDiskEngine();
  // The in-memory and temporary databases are found by name; any other
  // database by its file.
  FSession.FDatabaseName = IsSharedDatabase(settings.DatabaseName) && settings.DatabaseFileName.empty()
                               ? settings.DatabaseName
                               : settings.DatabaseFileName;
  FSession.FDatabaseFileName = settings.DatabaseFileName;
  FSession.FSessionName = settings.SessionName;
  FSession.FReadOnly = settings.ReadOnly;
  FSession.FExclusive = settings.Exclusive;
  FSession.FMultiUser = settings.MultiUser;
  FSession.FMaxSessionCount = settings.MaxConnections;
  FSession.FPassword.Password = MRVUtf8ToAnsi(settings.Password);
  FSession.FPageSize = settings.PageSize;
  FSession.FPageCountInExtent = settings.PageCountInExtent;
}

TMRVLocalConnection::~TMRVLocalConnection() = default;

void TMRVLocalConnection::CreateDatabase() { FSession.CreateDatabase(); }
void TMRVLocalConnection::Connect() { FSession.SetConnected(true); }
void TMRVLocalConnection::Disconnect() { FSession.SetConnected(false); }

TMRVConnectionSettings TMRVLocalConnection::StoredSettings() const {
  TMRVConnectionSettings stored = FSettings;
  stored.ReadOnly = FSession.FReadOnly;
  stored.PageSize = FSession.FPageSize;
  stored.PageCountInExtent = FSession.FPageCountInExtent;
  stored.MaxConnections = FSession.FMaxSessionCount;
  return stored;
}

void TMRVLocalConnection::StartTransaction() { FSession.StartTransaction(); }
void TMRVLocalConnection::Commit(bool doFlushBuffers) { FSession.Commit(doFlushBuffers); }
void TMRVLocalConnection::Rollback() { FSession.Rollback(); }
void TMRVLocalConnection::FlushBuffers() { FSession.FlushBuffers(); }
std::vector<std::string> TMRVLocalConnection::GetTablesList() { return FSession.GetTablesList(); }
bool TMRVLocalConnection::TableExists(std::string_view tableName) { return FSession.TableExists(tableName); }
int32_t TMRVLocalConnection::GetDBFileConnectionsCount() { return FSession.GetDBFileConnectionsCount(); }
void TMRVLocalConnection::DeleteDatabase() { FSession.DeleteDatabase(); }
void TMRVLocalConnection::RenameDatabase(std::string_view newDatabaseFileName) {
  FSession.RenameDatabase(newDatabaseFileName);
}

std::unique_ptr<TMRVClientEngine> MRVInstallLocalClientEngine() {
  return MRVSetClientEngine(std::make_unique<TMRVLocalClientEngine>());
}

TMRVClientEngine& MRVLocalClientEngine() {
  static TMRVLocalClientEngine engine;
  return engine;
}

}  // namespace veltrane
