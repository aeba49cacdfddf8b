// The open database of a database file: one object per file (and session
// name) and process. It opens the file when its first session connects and
// closes it when the last one disconnects, makes the connecting process the
// file's only writer when no other process holds the session bytes, keeps
// the table data objects of the file's open tables, and commits, rolls back
// and flushes for its sessions. All its work and that of its tables runs
// under its one re-entrant lock; in a process that is not the file's writer
// each outermost hold of it is one view of the file (the page manager's),
// so that no operation sees a part of another process's commit, and the
// tables take their counters from the file again when it changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVDatabaseRegistry.h"
#include "storage/MRVDiskEngine.h"
#include "storage/MRVTableDefsCache.h"

namespace veltrane {

class TMRVDiskTableData;

class TMRVDiskDatabaseData : public TMRVFileDatabaseData {
 public:
  // `fileName`: the database file; `settings`: the password it is opened
  // with, and what CreateDatabase creates it with.
  TMRVDiskDatabaseData(std::string_view fileName, const TMRVDatabaseSettings& settings = {},
                       std::string_view sessionName = {});
  ~TMRVDiskDatabaseData() override;

  bool IsOpen() const { return FDatabase.IsOpen(); }
  bool ReadOnly() const override { return FReadOnly || FDatabase.ReadOnly(); }
  // The open file's pages are enciphered; before it opens, whether it is
  // opened or created with a password.
  bool IsEncrypted() const override;
  // The values of the open file; before it opens, those it is opened or
  // created with.
  TMRVPassword Password() const override;
  int32_t PageSize() const override;
  int32_t PageCountInExtent() const override;
  int32_t MaxSessionCount() const override;
  bool MultiUser() const { return FMultiUser; }
  bool SingleUserConnected() const { return FSingleUserConnected; }
  // This process writes the file: it holds the session bytes and takes
  // changes. No other process changes the file's list of tables meanwhile.
  bool IsWriter() const { return FSingleUserConnected && !ReadOnly(); }
  TMRVDiskDatabase& Database() { return FDatabase; }
  // The definitions of the file's tables as last read; emptied when the
  // file closes.
  TMRVTableDefsCache& TableDefs() { return FTableDefs; }
  TMRVDiskPageManager& PageManager();

  // The first session opens the file with its exclusive, read-only and
  // multi-user requests; every session gets number 0, the database's
  // read-only flag, MaxConnections and the repair flag of the open.
  void ConnectSession(TMRVBaseSession& session) override;
  // The last session gives the session bytes back, rolls back an open
  // transaction, frees the table data objects and closes the file.
  void DisconnectSession(TMRVBaseSession& session) override;
  std::vector<std::string> GetTablesList() override;
  // Creates the file with the settings; refused while it is open here.
  void CreateDatabase() override;
  TMRVTableData& CreateTableData(TMRVBaseCursor& cursor) override;
  // A table whose last cursor closed is kept aside, loaded, while its table
  // data object says it may be (TMRVDiskTableData::Parked); a cursor that
  // opens it next takes it back. A few are kept, the oldest going first.
  TMRVTableData& FindOrCreateTableData(TMRVBaseCursor& cursor) override;
  void FreeTableData(TMRVTableData* tableData) override;
  int32_t ParkedTableCount() const { return static_cast<int32_t>(FParkedTables.size()); }
  int32_t GetNewObjectId() override;
  void Commit(int32_t sessionID, bool doFlushBuffers) override;
  void Rollback(int32_t sessionID) override;
  void FlushBuffers() override;

  // In the file's table list.
  bool TableExists(std::string_view tableName) override;
  // The table list decides whether the name is taken ("Cannot create table.
  // Table '%s' already exists").
  void CheckNewTableName(const TMRVBaseCursor&) override {}
  // Drops a table of the file, whether open here or not.
  void DeleteTable(TMRVBaseCursor& cursor, bool designMode) override;

  // The list-of-tables lock between processes: 200 tries 20 ms apart,
  // then "Database tables are locked".
  void LockTables();
  void UnlockTables();
  int32_t GetDBFileConnectionsCount() override;
  // Shortens the file to end at its last page in use.
  void TruncateDatabase() override;
  // After a commit failed: when the page manager undid it (no change is
  // pending any more), every table takes its counters from the file again.
  void AfterFailedCommit(int32_t sessionID) noexcept;

 protected:
  void BeginAccess() noexcept override;
  void EndAccess() noexcept override;

 private:
  void CheckOpen() const;
  void CloseFile() noexcept;

  TMRVDatabaseSettings FSettings;
  TMRVDiskDatabase FDatabase;
  TMRVTableDefsCache FTableDefs;
  // The tables kept aside, oldest first; they work on the page manager.
  std::vector<std::unique_ptr<TMRVTableData>> FParkedTables;
  bool FReadOnly = false;
  bool FMultiUser = false;
  bool FRepairNeeded = false;
  bool FSingleUserConnected = false;
  // The outermost lock holder began a view of the file.
  bool FViewBegun = false;
};

// A database data object for a database file, for the process-wide registry
// of open databases; the file opens when its first session connects.
std::unique_ptr<TMRVDiskDatabaseData> MRVCreateDiskDatabaseData(std::string_view fileName,
                                                                const TMRVDatabaseSettings& settings = {},
                                                                std::string_view sessionName = {});

}  // namespace veltrane
