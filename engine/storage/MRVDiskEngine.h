// A database file at the level of its system structures: creating a new
// database file, opening one (prefix, free-space map, system directory,
// sessions file and table list), the table list's calls, object identifiers,
// commit, rollback, flush and truncation. One object serves one open file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/MRVDiskPageManager.h"
#include "storage/MRVSystemFiles.h"

namespace veltrane {

// What a new database file is created with; the client's defaults.
struct TMRVDatabaseSettings {
  TMRVPassword Password;
  uint16_t PageSize = kDefaultPageSize;
  uint16_t PageCountInExtent = kDefaultPageCountInExtent;
  int32_t MaxConnections = 500;
};

// Connections a database can allow. Each connection costs a byte of the
// sessions file, 12 bytes of every table's locks file, and a lock call on
// every connect of the writer: far more than a desktop program opens, and
// small enough that a connect stays quick.
inline constexpr int32_t kMaxConnections = 10000;

class TMRVDiskDatabase {
 public:
  TMRVDiskDatabase() = default;
  TMRVDiskDatabase(const TMRVDiskDatabase&) = delete;
  TMRVDiskDatabase& operator=(const TMRVDiskDatabase&) = delete;
  ~TMRVDiskDatabase() { Close(); }

  // Creates a database file (replacing any file of that name) and closes it
  // again: a created database must then be opened like any other. A failed
  // creation removes the file.
  static void CreateDatabase(const std::string& fileName, const TMRVDatabaseSettings& settings,
                             const TMRVLockWait& lockWait = {});

  // Opens the file and loads its system structures; `readOnly` in/out,
  // `repairNeeded` out, `multiUser` in/out (off with `exclusive`). When a
  // step fails, everything opened so far is closed.
  void Open(const std::string& fileName, const TMRVPassword& password, bool& readOnly, bool& repairNeeded,
            bool exclusive, bool& multiUser);
  void Close() noexcept;
  bool IsOpen() const { return FPageManager.IsOpen(); }
  bool ReadOnly() const { return FPageManager.ReadOnly(); }
  int32_t MaxConnections() const { return FActiveSessionsFile.MaxSessionCount(); }

  TMRVDiskPageManager& PageManager() { return FPageManager; }
  const TMRVDiskPageManager& PageManager() const { return FPageManager; }
  TMRVSystemDirectory& SystemDirectory() { return FSystemDir; }
  TMRVActiveSessionsFile& ActiveSessionsFile() { return FActiveSessionsFile; }
  TMRVTableListFile& TableListFile() { return FTableListFile; }

  // The table names, in list order, read again from the file.
  std::vector<std::string> GetTablesList();
  bool TableExists(std::string_view tableName);
  // The list is read again before each call; changes are saved at once in the system session; the caller
  // commits that session with the rest of the structure change.
  void AddTable(int32_t tableID, std::string_view tableName, int32_t metadataFilePageNo,
                int32_t mostUpdatedFilePageNo, int32_t locksFilePageNo);
  TMRVTableListItem OpenTable(std::string_view tableName);
  void RemoveTable(std::string_view tableName);
  void RenameTable(std::string_view tableName, std::string_view newTableName);

  int32_t GetNewObjectId() { return FPageManager.GetNextObjectID(); }
  // Whether each commit waits for the device; full by default.
  void SetDurability(TMRVDurability durability) { FPageManager.SetDurability(durability); }
  TMRVDurability Durability() const { return FPageManager.Durability(); }
  // Commits the session; `doFlushBuffers` flushes the file afterwards unless
  // the commit already made itself durable.
  void Commit(int32_t sessionID, bool doFlushBuffers = false);
  void Rollback(int32_t sessionID) { FPageManager.CancelChanges(sessionID); }
  void FlushBuffers() { FPageManager.FlushBuffers(); }
  void TruncateDatabase() { FPageManager.TruncateDatabase(); }

 private:
  void LoadSystemStructures();

  TMRVDiskPageManager FPageManager;
  TMRVSystemDirectory FSystemDir{FPageManager};
  TMRVActiveSessionsFile FActiveSessionsFile{FPageManager};
  TMRVTableListFile FTableListFile{FPageManager};
};

}  // namespace veltrane
