// The client components' connection to the engine's own local session: a
// database component whose engine is this one reaches its database (a file,
// "MEMORY" or "TEMP") through a TMRVLocalSession, which the table component
// works on directly. The engine of local sessions makes these connections and
// runs SQL through the engine's own processor (TMRVLocalStatement); it is the
// client components' engine from the start.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/MRVClientEngine.h"
#include "core/MRVLocalEngine.h"

namespace veltrane {

class TMRVLocalConnection final : public TMRVEngineConnection {
 public:
  explicit TMRVLocalConnection(const TMRVConnectionSettings& settings);
  ~TMRVLocalConnection() override;

  // The engine session; it lives as long as the connection.
  TMRVLocalSession& LocalSession() { return FSession; }

  void CreateDatabase() override;
  void Connect() override;
  void Disconnect() override;
  bool Connected() const override { return FSession.Connected(); }
  bool RepairNeeded() const override { return false; }
  TMRVConnectionSettings StoredSettings() const override;
  void StartTransaction() override;
  void Commit(bool doFlushBuffers) override;
  void Rollback() override;
  bool InTransaction() const override { return FSession.FInTransaction; }
  void FlushBuffers() override;
  std::vector<std::string> GetTablesList() override;
  bool TableExists(std::string_view tableName) override;
  int32_t GetDBFileConnectionsCount() override;
  void DeleteDatabase() override;
  void RenameDatabase(std::string_view newDatabaseFileName) override;
  // Only a new password or cipher: the file is rebuilt page by page;
  // anything else (page size, extent size, connection limit): table by table.
  void RebuildDatabase(const TMRVConnectionSettings& newSettings, bool ignoreErrors, std::string& log) override;
  bool CopyDatabase(const TMRVConnectionSettings& newSettings, bool ignoreErrors, std::string& log) override;
  void TruncateDatabase() override;

 private:
  TMRVConnectionSettings FSettings;
  TMRVLocalSession FSession;
};

// Registers the engine of local sessions for the client components and
// returns the engine it replaces.
std::unique_ptr<TMRVClientEngine> MRVInstallLocalClientEngine();
// The engine of local sessions, the one the client components use when no
// other is registered.
TMRVClientEngine& MRVLocalClientEngine();

}  // namespace veltrane
