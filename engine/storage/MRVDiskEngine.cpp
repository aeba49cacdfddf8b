/*
 * Creates, opens and closes a database file at the level of its system structures. Creation writes
 * a system directory that points to a sessions file and a table list, commits them in the system
 * session, and closes the file again. Opening reads the directory and then opens both files inside
 * one read view. The table-list calls reload the list first, and calls that change it save it back
 * at once, leaving the commit to the caller. Commit applies a session's changes and can flush the
 * file afterwards.
 */
#include "storage/MRVDiskEngine.h"

#include <cstdio>

#include "base/MRVExcept.h"

namespace veltrane {

void TMRVDiskDatabase::CreateDatabase(const std::string& fileName, const TMRVDatabaseSettings& settings,
                                      const TMRVLockWait& lockWait) {
  // The limit must lie in 1..kMaxConnections, so 0 or 10001 raises before any file is made.
  if (settings.MaxConnections < 1 || settings.MaxConnections > kMaxConnections) {
    MRVRaise(errors::InvalidMaxConnections, settings.MaxConnections, kMaxConnections);
  }
  TMRVDiskDatabase db;
  TMRVDiskPageManager& pm = db.FPageManager;
  pm.SetLockWait(lockWait);
  pm.CreateAndOpenDatabase(fileName, settings.Password, settings.PageSize, settings.PageCountInExtent);
  try {
    db.FSystemDir.CreateDirectory();
    // The sessions file is sized by MaxConnections, and its first page is recorded in the
    // directory under its type.
    db.FSystemDir.CreateFile(dbftActiveSessionsList, db.FActiveSessionsFile.CreateFile(settings.MaxConnections));
    db.FSystemDir.CreateFile(dbftTablesList, db.FTableListFile.CreateFile());
    db.FSystemDir.SaveDirectory();
    // The structures are committed in the system session before closing, because CloseDatabase
    // discards any changes still pending.
    pm.ApplyChanges(kSystemSessionID);
    pm.CloseDatabase();
    // The new file's name reaches the device with its contents.
    if (pm.CommitIsDurable()) TMRVDatabaseFile::SyncFolderOf(fileName);
  } catch (...) {
    // Any failure closes the half-built file, removes it and rethrows the original error.
    db.Close();
    std::remove(fileName.c_str());
    throw;
  }
}

void TMRVDiskDatabase::Open(const std::string& fileName, const TMRVPassword& password, bool& readOnly,
                            bool& repairNeeded, bool exclusive, bool& multiUser) {
  FPageManager.OpenDatabase(fileName, password, readOnly, repairNeeded, exclusive, multiUser);
  // Beside another process's writer, the structures are read in one view.
  FPageManager.BeginRead();
  // Every path through here calls EndRead once, which balances BeginRead's nesting depth and
  // releases the header lock it may hold.
  try {
    LoadSystemStructures();
  } catch (...) {
    FPageManager.EndRead();
    Close();
    throw;
  }
  FPageManager.EndRead();
}

void TMRVDiskDatabase::LoadSystemStructures() {
  FSystemDir.LoadDirectory();
  const int32_t sessionsPageNo = FSystemDir.GetFileFirstPageNo(dbftActiveSessionsList);
  // A directory without this entry cannot name the file's first page, so the open is refused with
  // the missing type.
  if (sessionsPageNo == kNoPageNo) MRVRaise(errors::DirectoryEntryMissing, int32_t{dbftActiveSessionsList});
  FActiveSessionsFile.OpenFile(sessionsPageNo);
  const int32_t tablesPageNo = FSystemDir.GetFileFirstPageNo(dbftTablesList);
  if (tablesPageNo == kNoPageNo) MRVRaise(errors::DirectoryEntryMissing, int32_t{dbftTablesList});
  FTableListFile.OpenFile(tablesPageNo);
  FTableListFile.Load();
}

void TMRVDiskDatabase::Close() noexcept {
  // The system files are closed before the page manager, whose pages they use.
  FTableListFile.CloseFile();
  FActiveSessionsFile.CloseFile();
  FPageManager.CloseDatabase();
}

std::vector<std::string> TMRVDiskDatabase::GetTablesList() {
  FTableListFile.Load();
  return FTableListFile.GetTablesList();
}

bool TMRVDiskDatabase::TableExists(std::string_view tableName) {
  FTableListFile.Load();
  return FTableListFile.TableExists(tableName);
}

void TMRVDiskDatabase::AddTable(int32_t tableID, std::string_view tableName, int32_t metadataFilePageNo,
                                int32_t mostUpdatedFilePageNo, int32_t locksFilePageNo) {
  FTableListFile.Load();  // another process may have changed it
  FTableListFile.AddTable(tableID, tableName, metadataFilePageNo, mostUpdatedFilePageNo, locksFilePageNo);
  FTableListFile.Save();
}

TMRVTableListItem TMRVDiskDatabase::OpenTable(std::string_view tableName) {
  FTableListFile.Load();
  return FTableListFile.OpenTable(tableName);
}

void TMRVDiskDatabase::RemoveTable(std::string_view tableName) {
  FTableListFile.Load();  // another process may have changed it
  FTableListFile.RemoveTable(tableName);
  FTableListFile.Save();
}

void TMRVDiskDatabase::RenameTable(std::string_view tableName, std::string_view newTableName) {
  FTableListFile.Load();  // another process may have changed it
  FTableListFile.RenameTable(tableName, newTableName);
  FTableListFile.Save();
}

void TMRVDiskDatabase::Commit(int32_t sessionID, bool doFlushBuffers) {
  FPageManager.ApplyChanges(sessionID);
  // The flush runs only when asked for and when ApplyChanges has not already made the commit
  // durable, so the file is never flushed twice.
  if (doFlushBuffers && !FPageManager.CommitIsDurable()) FPageManager.FlushBuffers();
}

}  // namespace veltrane
