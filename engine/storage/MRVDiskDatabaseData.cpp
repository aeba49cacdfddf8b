/*
 * Keeps one database file open for as long as it has sessions in this process: the first
 * ConnectSession opens it and tries to take the single-user session bytes, and the last
 * DisconnectSession gives them back and closes it. The table data objects live in FTableDataList
 * while cursors use them and may then be parked, up to a fixed count, so that a reopened table
 * need not be loaded again. Commit, rollback and table operations run under the database lock and
 * pass through to TMRVDiskDatabase, then to each table. BeginAccess and EndAccess bracket each
 * outermost lock hold with a read view of the page manager.
 */
#include "storage/MRVDiskDatabaseData.h"

#include <algorithm>

#include "base/MRVExcept.h"
#include "storage/MRVCipher.h"
#include "storage/MRVDiskTableData.h"

namespace veltrane {

namespace {

// The list-of-tables lock is waited for 200 tries at most.
constexpr uint32_t kTablesLockTries = 200;
// Tables kept loaded after their last cursor closed.
constexpr size_t kMaxParkedTables = 16;

// Copies the settings the file is opened with into the open parameters of the base class, so that
// the constructor can build them inside its initializer list.
TMRVDatabaseOpenParams OpenParams(std::string_view fileName, const TMRVDatabaseSettings& settings,
                                  std::string_view sessionName) {
  TMRVDatabaseOpenParams params;
  params.FileName = std::string(fileName);
  params.SessionName = std::string(sessionName);
  params.Password = settings.Password;
  params.PageSize = settings.PageSize;
  params.PageCountInExtent = settings.PageCountInExtent;
  params.MaxSessionCount = settings.MaxConnections;
  return params;
}

}  // namespace

TMRVDiskDatabaseData::TMRVDiskDatabaseData(std::string_view fileName, const TMRVDatabaseSettings& settings,
                                           std::string_view sessionName)
    : TMRVFileDatabaseData(OpenParams(fileName, settings, sessionName)), FSettings(settings) {
  // The tables keep a transaction's counters in memory until its commit.
  const auto eachTable = [this](auto&& visit) {
    // The list holds the table data objects this class creates, all TMRVDiskTableData, so the
    // static cast holds for each entry.
    for (const auto& table : FTableDataList) visit(static_cast<TMRVDiskTableData&>(*table));
  };
  // The page manager calls these with a session number: the first writes that session's pending
  // counters for each open table, the second drops them. Parked tables are not in FTableDataList
  // and are not visited.
  FDatabase.PageManager().SetSessionHooks(
      [eachTable](int32_t session) { eachTable([&](TMRVDiskTableData& t) { t.WritePendingCounters(session); }); },
      [eachTable](int32_t session) { eachTable([&](TMRVDiskTableData& t) { t.ForgetPendingCounters(session); }); });
}

TMRVDiskDatabaseData::~TMRVDiskDatabaseData() {
  // Taking the lock first means no session operation is running while the file closes.
  TMRVDatabaseLock lock(*this);
  CloseFile();
  MRVWipe(FSettings.Password.Password);
}

bool TMRVDiskDatabaseData::IsEncrypted() const {
  // Before the file opens, only the settings are available: a non-empty password means it is
  // opened or created enciphered.
  return IsOpen() ? FDatabase.PageManager().Encrypted() : !FSettings.Password.Password.empty();
}

TMRVDiskPageManager& TMRVDiskDatabaseData::PageManager() { return FDatabase.PageManager(); }

// These values change only when the file opens or closes, which the
// registry's list lock keeps apart from the sessions asking.
TMRVPassword TMRVDiskDatabaseData::Password() const {
  return IsOpen() ? FDatabase.PageManager().Password() : FSettings.Password;
}

int32_t TMRVDiskDatabaseData::PageSize() const {
  return IsOpen() ? FDatabase.PageManager().GetDBHeader().PageSize : FSettings.PageSize;
}

int32_t TMRVDiskDatabaseData::PageCountInExtent() const {
  return IsOpen() ? FDatabase.PageManager().GetDBHeader().PageCountInExtent : FSettings.PageCountInExtent;
}

int32_t TMRVDiskDatabaseData::MaxSessionCount() const {
  return IsOpen() ? FDatabase.MaxConnections() : FSettings.MaxConnections;
}

void TMRVDiskDatabaseData::CheckOpen() const {
  if (!FDatabase.IsOpen()) MRVRaise(errors::DiskDatabaseNotOpen, FDatabaseName);
}

// The flags are reset so that the next first session starts from a closed state rather than from
// the last open's values.
void TMRVDiskDatabaseData::CloseFile() noexcept {
  // The tables work on the page manager: they go first.
  FTableDataList.clear();
  FParkedTables.clear();
  FTableDefs.Clear();
  FDatabase.Close();
  FSingleUserConnected = false;
  FReadOnly = false;
}

void TMRVDiskDatabaseData::ConnectSession(TMRVBaseSession& session) {
  TMRVDatabaseLock lock(*this);
  if (!FDatabase.IsOpen()) {
    bool readOnly = session.FReadOnly;
    bool repairNeeded = false;
    bool multiUser = session.FMultiUser;
    FDatabase.SetDurability(session.FDurability);
    // The flags as they stand after Open are the ones kept, so later sessions inherit what the
    // first session's open settled.
    FDatabase.Open(FDatabaseName, FSettings.Password, readOnly, repairNeeded, session.FExclusive, multiUser);
    FReadOnly = readOnly;
    FMultiUser = multiUser;
    FRepairNeeded = repairNeeded;
  } else if (session.FDurability == TMRVDurability::drFull) {
    // A session that asks for durable commits gets them, whichever session
    // opened the file.
    FDatabase.SetDurability(TMRVDurability::drFull);
  }
  try {
    if (!FSingleUserConnected) {
      // This is tried once per open file, on the first connect, and then again on each later
      // connect while it has failed.
      FSingleUserConnected = FDatabase.ActiveSessionsFile().SingleUserConnect();
      // Another process holds the session bytes: it is the writer, and this
      // one takes no changes even through a read-write handle.
      if (!FSingleUserConnected) {
        FReadOnly = true;
        FDatabase.PageManager().SetReadOnly();
      }
    }
  } catch (...) {
    // The session is not yet in Sessions() here, because the base ConnectSession below adds it. An
    // empty list therefore means that this connect opened the file, and it closes again so that a
    // failed connect leaves nothing open.
    if (Sessions().empty()) CloseFile();
    throw;
  }
  session.FSessionID = 0;
  session.FRepairNeeded = FRepairNeeded;
  session.FMultiUser = FMultiUser;
  TMRVDatabaseData::ConnectSession(session);
  // Read after the base connect, so that it combines this object's flag with the database's own
  // read-only state.
  session.FReadOnly = ReadOnly();
  session.FMaxSessionCount = FDatabase.MaxConnections();
}

void TMRVDiskDatabaseData::DisconnectSession(TMRVBaseSession& session) {
  TMRVDatabaseLock lock(*this);
  const auto& sessions = Sessions();
  // A session this database never connected is ignored, so a second disconnect does nothing.
  if (std::find(sessions.begin(), sessions.end(), &session) == sessions.end()) return;
  // Computed before the base disconnect removes the session from the list.
  const bool last = sessions.size() == 1;
  // The open transaction of the last session is rolled back before the
  // session leaves, and a rollback that fails (the file refuses changes after
  // a failed commit) does not keep it: the file closes anyway, and its
  // uncommitted pages are dropped with it.
  if (last && session.FInTransaction) {
    try {
      Rollback(session.FSessionID);
    } catch (...) {
    }
    session.FInTransaction = false;
  }
  if (last && FSingleUserConnected) {
    FDatabase.ActiveSessionsFile().SingleUserDisconnect();
    FSingleUserConnected = false;
  }
  TMRVDatabaseData::DisconnectSession(session);
  // Other sessions keep the file open, along with their table data and the session bytes.
  if (!last) return;
  CloseFile();
}

std::vector<std::string> TMRVDiskDatabaseData::GetTablesList() {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  return FDatabase.GetTablesList();
}

void TMRVDiskDatabaseData::CreateDatabase() {
  TMRVDatabaseLock lock(*this);
  if (FDatabase.IsOpen()) MRVRaise(errors::DiskDatabaseAlreadyOpen);
  TMRVDiskDatabase::CreateDatabase(FDatabaseName, FSettings, FDatabase.PageManager().LockWait());
}

TMRVTableData& TMRVDiskDatabaseData::CreateTableData(TMRVBaseCursor& cursor) {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  return AddTableData(std::make_unique<TMRVDiskTableData>(*this, cursor.FTableName));
}

TMRVTableData& TMRVDiskDatabaseData::FindOrCreateTableData(TMRVBaseCursor& cursor) {
  TMRVDatabaseLock lock(*this);
  // The lookup order is live tables first, then parked ones, and only then a new object. A parked
  // match moves back into the live list without being reloaded.
  if (TMRVTableData* t = FindTableData(cursor)) return *t;
  const auto parked = std::find_if(FParkedTables.begin(), FParkedTables.end(), [&](const auto& t) {
    return MRVSameName(t->TableName(), cursor.FTableName);
  });
  if (parked == FParkedTables.end()) return CreateTableData(cursor);
  std::unique_ptr<TMRVTableData> table = std::move(*parked);
  FParkedTables.erase(parked);
  return AddTableData(std::move(table));
}

void TMRVDiskDatabaseData::FreeTableData(TMRVTableData* tableData) {
  TMRVDatabaseLock lock(*this);
  auto* disk = dynamic_cast<TMRVDiskTableData*>(tableData);
  const auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                               [&](const auto& t) { return t.get() == tableData; });
  // Anything that is not a live disk table allowed to park is freed by the base class.
  if (disk == nullptr || !disk->Parked() || it == FTableDataList.end()) {
    TMRVDatabaseData::FreeTableData(tableData);
    return;
  }
  // One kept table a name: an older one of the same name is stale.
  std::erase_if(FParkedTables, [&](const auto& t) { return MRVSameName(t->TableName(), disk->TableName()); });
  // The cap evicts the oldest entry. With 16 tables parked, parking a 17th drops the first one, so
  // the count stays at 16.
  if (FParkedTables.size() >= kMaxParkedTables) FParkedTables.erase(FParkedTables.begin());
  // The iterator points into FTableDataList, so changing FParkedTables above leaves it valid for
  // this move and the erase that follows.
  FParkedTables.push_back(std::move(*it));
  FTableDataList.erase(it);
}

int32_t TMRVDiskDatabaseData::GetNewObjectId() {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  return FDatabase.GetNewObjectId();
}

void TMRVDiskDatabaseData::Commit(int32_t sessionID, bool doFlushBuffers) {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  try {
    FDatabase.Commit(sessionID, doFlushBuffers);
  } catch (...) {
    // Runs before the exception propagates, so that callers see tables that already match the
    // file.
    AfterFailedCommit(sessionID);
    throw;
  }
}

void TMRVDiskDatabaseData::AfterFailedCommit(int32_t sessionID) noexcept {
  TMRVDatabaseLock lock(*this);
  // While the page manager still holds changes, the failed commit was not undone and the tables
  // keep their state.
  if (!FDatabase.IsOpen() || FDatabase.PageManager().HasAnyChanges()) return;
  for (const auto& table : FTableDataList) {
    try {
      // Errors are swallowed because the method is noexcept, and one table failing must not stop
      // the others from rolling back.
      table->Rollback(sessionID);
    } catch (...) {
    }
  }
}

void TMRVDiskDatabaseData::BeginAccess() noexcept {
  // This records whether EndAccess must end a read. BeginRead's result only says whether the file
  // changed, so the view is ended either way.
  FViewBegun = FDatabase.IsOpen();
  if (!FViewBegun || !FDatabase.PageManager().BeginRead()) return;
  // Another process committed since the last view: the tables' counters
  // are read again, in this view.
  for (const auto& table : FTableDataList) {
    try {
      // A reload error is dropped, which leaves the table with its older counters and keeps
      // BeginAccess noexcept.
      static_cast<TMRVDiskTableData&>(*table).ReloadCounters();
    } catch (...) {
    }
  }
}

void TMRVDiskDatabaseData::EndAccess() noexcept {
  if (FViewBegun) FDatabase.PageManager().EndRead();
  FViewBegun = false;
}

void TMRVDiskDatabaseData::Rollback(int32_t sessionID) {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  // The file's pages are rolled back first, and then each table discards its in-memory state for
  // the session.
  FDatabase.Rollback(sessionID);
  for (const auto& table : FTableDataList) table->Rollback(sessionID);
}

void TMRVDiskDatabaseData::FlushBuffers() {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  FDatabase.FlushBuffers();
}

bool TMRVDiskDatabaseData::TableExists(std::string_view tableName) {
  TMRVDatabaseLock lock(*this);
  // Before the file opens, the answer comes from the base class rather than from the file's table
  // list.
  if (!FDatabase.IsOpen()) return TMRVDatabaseData::TableExists(tableName);
  return FDatabase.TableExists(tableName);
}

void TMRVDiskDatabaseData::DeleteTable(TMRVBaseCursor& cursor, bool designMode) {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  TMRVTableData* table = FindTableData(cursor);
  const bool created = table == nullptr;
  // A table that no cursor has open here gets a temporary table data object for the drop.
  if (created) table = &CreateTableData(cursor);
  try {
    table->DeleteTable(cursor, designMode);
  } catch (...) {
    if (created) FreeTableData(table);
    throw;
  }
  // Frees the object when no cursor uses it, whether it was created above or already open without
  // cursors. A table with open cursors keeps its object.
  if (table->CursorList().empty()) FreeTableData(table);
}

void TMRVDiskDatabaseData::LockTables() {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  TMRVDiskPageManager& pm = PageManager();
  // The tries are the smaller of the page manager's wait and 200: a wait of 500 tries becomes 200,
  // while 50 stays 50. The delay between tries is kept as configured.
  const TMRVLockWait wait{std::min(kTablesLockTries, pm.LockWait().Tries), pm.LockWait().DelayMs};
  if (!MRVWaitForLock(wait, [&] { return pm.LockTables(false); })) MRVRaise(errors::DatabaseTablesLocked);
}

void TMRVDiskDatabaseData::UnlockTables() {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  TMRVDiskPageManager& pm = PageManager();
  // The tables lock is a single byte in the file's locked-bytes area, at kTablesByteOffset from
  // its start.
  if (!pm.File().UnlockByte(pm.Image().OffsetToLockedBytes() + TMRVLockedBytes::kTablesByteOffset)) {
    MRVRaise(errors::CannotUnlockDatabaseTables);
  }
}

int32_t TMRVDiskDatabaseData::GetDBFileConnectionsCount() {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  return FDatabase.ActiveSessionsFile().GetDBFileConnectionsCount();
}

void TMRVDiskDatabaseData::TruncateDatabase() {
  TMRVDatabaseLock lock(*this);
  CheckOpen();
  FDatabase.TruncateDatabase();
}

std::unique_ptr<TMRVDiskDatabaseData> MRVCreateDiskDatabaseData(std::string_view fileName,
                                                                const TMRVDatabaseSettings& settings,
                                                                std::string_view sessionName) {
  // Only constructs the object: the file itself opens on the first ConnectSession.
  return std::make_unique<TMRVDiskDatabaseData>(fileName, settings, sessionName);
}

}  // namespace veltrane
