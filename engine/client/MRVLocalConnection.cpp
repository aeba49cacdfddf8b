/*
 * Connects the client components to the engine's local session and supplies the engine object that
 * creates these connections and their statements. The constructor copies the connection settings
 * into a TMRVLocalSession, and nearly every operation is passed straight on to that session.
 * RebuildDatabase first opens a separate read-only session to learn the page size, extent size and
 * connection limit stored in the file. A change of password or cipher alone then rebuilds the file
 * in place, while any other change copies the database to the target file. The local engine is
 * available as a function-local static, or can be registered through MRVSetClientEngine.
 */
#include "client/MRVLocalConnection.h"

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "client/MRVLocalStatement.h"
#include "client/MRVMaintenance.h"
#include "core/MRVMetadata.h"
#include "storage/MRVDiskDatabaseDriver.h"
#include "storage/MRVRebuild.h"

namespace veltrane {

namespace {

// Only these two names are matched, through MRVSameName; any other name is treated as a database
// file.
bool IsSharedDatabase(std::string_view name) { return MRVSameName(name, "MEMORY") || MRVSameName(name, "TEMP"); }

// Each call makes a new object, and the caller owns it.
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
  // The session takes the password as 8-bit text, converted here from the client's UTF-8.
  FSession.FPassword.Password = MRVUtf8ToAnsi(settings.Password);
  FSession.FPageSize = settings.PageSize;
  FSession.FPageCountInExtent = settings.PageCountInExtent;
  FSession.FDurability = settings.Durability;
}

TMRVLocalConnection::~TMRVLocalConnection() = default;

void TMRVLocalConnection::CreateDatabase() { FSession.CreateDatabase(); }
void TMRVLocalConnection::Connect() { FSession.SetConnected(true); }
void TMRVLocalConnection::Disconnect() { FSession.SetConnected(false); }

TMRVConnectionSettings TMRVLocalConnection::StoredSettings() const {
  // The read-only flag and geometry come from the session rather than from the settings passed in;
  // every other field is as it was given.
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

void TMRVLocalConnection::RebuildDatabase(const TMRVConnectionSettings& newSettings, bool ignoreErrors,
                                          std::string& log) {
  TMRVConnectionSettings old = FSettings;
  {
    // The geometry the file holds decides which rebuild it needs.
    TMRVLocalSession probe;
    probe.FDatabaseName = FSettings.DatabaseFileName;
    probe.FDatabaseFileName = FSettings.DatabaseFileName;
    probe.FPassword.Password = MRVUtf8ToAnsi(FSettings.Password);
    probe.FReadOnly = true;
    probe.SetConnected(true);
    old.PageSize = probe.FPageSize;
    old.PageCountInExtent = probe.FPageCountInExtent;
    old.MaxConnections = probe.FMaxSessionCount;
    probe.SetConnected(false);
  }
  TMRVConnectionSettings wanted = newSettings;
  // A value of zero or less means "keep": PageSize 0 takes the page size already stored in the
  // file.
  if (wanted.PageSize <= 0) wanted.PageSize = old.PageSize;
  if (wanted.PageCountInExtent <= 0) wanted.PageCountInExtent = old.PageCountInExtent;
  if (wanted.MaxConnections <= 0) wanted.MaxConnections = old.MaxConnections;
  const bool sameGeometry = wanted.PageSize == old.PageSize && wanted.PageCountInExtent == old.PageCountInExtent &&
                            wanted.MaxConnections == old.MaxConnections;
  // An empty file name names the current file.
  const bool sameFile = newSettings.DatabaseFileName.empty() ||
                        newSettings.DatabaseFileName == FSettings.DatabaseFileName;
  // Same geometry and same file: the file is opened with the old password and cipher and rewritten
  // with the new ones, keeping the stored geometry.
  if (sameGeometry && sameFile) {
    TMRVDatabaseSettings settings;
    settings.Password.Password = MRVUtf8ToAnsi(newSettings.Password);
    settings.Password.CryptoAlgorithm = newSettings.CryptoAlgorithm;
    settings.PageSize = old.PageSize;
    settings.PageCountInExtent = old.PageCountInExtent;
    settings.MaxConnections = old.MaxConnections;
    TMRVPassword password;
    password.Password = MRVUtf8ToAnsi(FSettings.Password);
    password.CryptoAlgorithm = FSettings.CryptoAlgorithm;
    MRVRebuildDatabase(FSettings.DatabaseFileName, password, settings);
    return;
  }
  // Any other change copies the tables into the target file, which defaults to the current one;
  // ignoreErrors and log are handed to the copy.
  TMRVConnectionSettings target = wanted;
  if (target.DatabaseFileName.empty()) target.DatabaseFileName = FSettings.DatabaseFileName;
  if (!MRVCopyDatabaseFile(FSettings, target, ignoreErrors, log)) {
    // A failed copy raises, with the collected log as part of the message.
    MRVRaise(errors::MaintenanceOperationFailed, "ChangeDatabaseSettings", log);
  }
}

bool TMRVLocalConnection::CopyDatabase(const TMRVConnectionSettings& newSettings, bool ignoreErrors,
                                       std::string& log) {
  // Unlike RebuildDatabase, a failed copy is reported only through the result and the log.
  return MRVCopyDatabaseFile(FSettings, newSettings, ignoreErrors, log);
}

void TMRVLocalConnection::TruncateDatabase() { MRVTruncateDatabaseFile(FSettings); }

std::unique_ptr<TMRVClientEngine> MRVInstallLocalClientEngine() {
  // The previous engine comes back to the caller, which decides whether to keep or restore it.
  return MRVSetClientEngine(std::make_unique<TMRVLocalClientEngine>());
}

TMRVClientEngine& MRVLocalClientEngine() {
  // Created on the first call and kept until the program ends; it is a different object from any
  // engine registered through MRVInstallLocalClientEngine.
  static TMRVLocalClientEngine engine;
  return engine;
}

}  // namespace veltrane
