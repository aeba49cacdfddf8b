/*
 * Implements a local session that attaches to a database object held by a process-wide registry,
 * and a cursor that opens one table of that database to read, edit, lock and stream BLOB values. A
 * session connects and disconnects under the registry's list lock. On disconnect it first orphans
 * every cursor registered with it, then leaves the database and lets the registry free it if no
 * session remains. A cursor registers with its session only when both use the same database, and
 * hands almost all work to the table data under a table lock. Edit, post and delete take table and
 * record locks in multi-user mode, check that the stored record is unchanged, act, then release
 * the locks and report expected failures through FErrorCode rather than by raising.
 */
#include "core/MRVLocalEngine.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base/MRVExcept.h"
#include "base/MRVSystem.h"
#include "core/MRVBTreeRecordIndex.h"
#include "core/MRVMemEngine.h"
#include "core/MRVRecordBitmap.h"

namespace veltrane {

// ---- session ----

TMRVLocalSession::~TMRVLocalSession() {
  // Leaving can raise (for example from DisconnectSession), and an exception escaping a destructor
  // would end the program.
  try {
    SetConnected(false);
  } catch (...) {
    // A session that cannot leave cleanly is gone all the same.
  }
}

TMRVFileDatabaseData* TMRVLocalSession::FileDatabaseData() const {
  // Yields null for in-memory and temporary databases and when not connected, since dynamic_cast
  // of a null pointer is null; callers use that null to skip work that only files support.
  return dynamic_cast<TMRVFileDatabaseData*>(FDatabaseData);
}

TMRVDatabaseOpenParams TMRVLocalSession::OpenParams() const {
  // The registry uses these to find or create the database, and the disk driver uses them to
  // create the file. After a connect the page, extent, session-count and password fields hold the
  // file's values, so a later reconnect passes what the file really has.
  TMRVDatabaseOpenParams params;
  params.FileName = FDatabaseFileName;
  params.SessionName = FSessionName;
  params.ReadOnly = FReadOnly;
  params.Exclusive = FExclusive;
  params.MultiUser = FMultiUser;
  params.MaxSessionCount = FMaxSessionCount;
  params.Password = FPassword;
  params.PageSize = FPageSize;
  params.PageCountInExtent = FPageCountInExtent;
  return params;
}

TMRVDatabaseData& TMRVLocalSession::CheckConnected() const {
  // Guard used by every database-level call on the session; raises instead of dereferencing a null
  // database.
  if (FDatabaseData == nullptr) MRVRaise(errors::SessionNotConnected);
  return *FDatabaseData;
}

// Callers hold the registry's list lock and call this only while connected, because FDatabaseData
// is dereferenced without a check.
void TMRVLocalSession::Detach() {
  // A cursor must not outlive the database it works on.
  for (TMRVLocalCursor* cursor : std::exchange(FCursors, {})) cursor->Orphan();
  // The pointer is kept because FDatabaseData is cleared before the registry decides whether to
  // free the database.
  TMRVDatabaseData* database = FDatabaseData;
  database->DisconnectSession(*this);
  FDatabaseData = nullptr;
  FInTransaction = false;
  TMRVDatabaseRegistry::Instance().FreeIfUnused(*database);
}

void TMRVLocalSession::SetConnected(bool value) {
  // Asking for the state the session is already in does nothing, so a repeated disconnect is
  // harmless.
  if (value == Connected()) return;
  TMRVDatabaseRegistry& registry = TMRVDatabaseRegistry::Instance();
  // The lock covers lookup, connecting and freeing as one step, so another session cannot free or
  // reuse the same database object in between.
  std::lock_guard<std::mutex> lock(registry.ListLock());
  if (!value) {
    Detach();
    return;
  }
  TMRVDatabaseData& database = registry.FindOrCreate(FDatabaseName, OpenParams());
  try {
    database.ConnectSession(*this);
  } catch (...) {
    // A database just created for this session would otherwise stay in the registry with no
    // session on it.
    registry.FreeIfUnused(database);
    throw;
  }
  FDatabaseData = &database;
  auto* file = FileDatabaseData();
  if (file == nullptr) {
    // The in-memory and temporary databases are never read-only.
    FReadOnly = false;
    return;
  }
  FReadOnly = file->ReadOnly();
  const TMRVPassword password = file->Password();
  // The check applies only to an encrypted file that has a non-empty stored password. On a
  // mismatch the session detaches first, releasing the database, and then raises, so it ends up
  // disconnected.
  if (file->IsEncrypted() && !password.Password.empty() && FPassword.Password != password.Password) {
    Detach();
    MRVRaise(errors::DatabasePasswordInvalid);
  }
  // On success the session takes over the file's own settings, replacing what was asked for.
  FPassword = password;
  FPageSize = file->PageSize();
  FPageCountInExtent = file->PageCountInExtent();
  FMaxSessionCount = file->MaxSessionCount();
}

void TMRVLocalSession::CreateDatabase() {
  // When IsShared() is true the call does nothing; the same holds for DeleteDatabase and
  // RenameDatabase.
  if (IsShared()) return;
  TMRVDatabaseRegistry& registry = TMRVDatabaseRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.ListLock());
  // Creating is refused while any session has this file open.
  if (registry.IsFileOpen(FDatabaseFileName)) MRVRaise(errors::DatabaseAlreadyOpen);
  // A database object of its own creates the file and is freed at once.
  registry.DiskDatabaseDriver(FDatabaseFileName).CreateDatabaseData(OpenParams())->CreateDatabase();
}

void TMRVLocalSession::DeleteDatabase() {
  if (IsShared()) return;
  TMRVDatabaseRegistry& registry = TMRVDatabaseRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.ListLock());
  // An open file cannot be deleted; the check and the deletion happen under the same lock.
  if (registry.IsFileOpen(FDatabaseFileName)) MRVRaise(errors::CannotDeleteOpenDatabase, FDatabaseFileName);
  registry.DiskDatabaseDriver(FDatabaseFileName).DeleteDatabase(FDatabaseFileName);
}

void TMRVLocalSession::RenameDatabase(std::string_view newDatabaseFileName) {
  if (IsShared()) return;
  TMRVDatabaseRegistry& registry = TMRVDatabaseRegistry::Instance();
  std::lock_guard<std::mutex> lock(registry.ListLock());
  if (registry.IsFileOpen(FDatabaseFileName)) MRVRaise(errors::CannotRenameOpenDatabase, FDatabaseFileName);
  // The stored name changes only after the driver's rename returns, so a failed rename keeps the
  // old name.
  registry.DiskDatabaseDriver(FDatabaseFileName).RenameDatabase(FDatabaseFileName, std::string(newDatabaseFileName));
  FDatabaseFileName = std::string(newDatabaseFileName);
}

std::vector<std::string> TMRVLocalSession::GetTablesList() { return CheckConnected().GetTablesList(); }

bool TMRVLocalSession::TableExists(std::string_view tableName) { return CheckConnected().TableExists(tableName); }

void TMRVLocalSession::Commit(bool doFlushBuffers) {
  // The flag is cleared only after the database commit returns; if the commit raises, the session
  // still counts as in a transaction and can roll back.
  if (!FInTransaction) MRVRaise(errors::NotInTransaction);
  CheckConnected().Commit(FSessionID, doFlushBuffers);
  FInTransaction = false;
}

void TMRVLocalSession::Rollback() {
  if (!FInTransaction) MRVRaise(errors::NotInTransaction);
  CheckConnected().Rollback(FSessionID);
  FInTransaction = false;
}

void TMRVLocalSession::FlushBuffers() { CheckConnected().FlushBuffers(); }

void TMRVLocalSession::TruncateDatabase() {
  CheckConnected();
  // Connection is checked first; for a non-file database the call then does nothing.
  if (TMRVFileDatabaseData* file = FileDatabaseData()) file->TruncateDatabase();
}

int32_t TMRVLocalSession::GetDBFileConnectionsCount() {
  CheckConnected();
  TMRVFileDatabaseData* file = FileDatabaseData();
  // Non-file databases report no file connections.
  return file != nullptr ? file->GetDBFileConnectionsCount() : 0;
}

void TMRVLocalSession::SetSuppressDBHeaderErrors(bool value) {
  // The value is kept even without a file attached; it is passed on only when a file database is
  // present now.
  FSuppressDBHeaderErrors = value;
  if (TMRVFileDatabaseData* file = FileDatabaseData()) file->SetSuppressDBHeaderErrors(value);
}

// ---- cursor ----

namespace {

// Used in the constructor's member initializer, where the cursor's own DatabaseData() cannot yet
// be called.
TMRVDatabaseData& SessionDatabase(TMRVLocalSession& session) {
  if (session.DatabaseData() == nullptr) MRVRaise(errors::SessionNotConnected);
  return *session.DatabaseData();
}

const TMRVIndexDefs& EmptyIndexDefs() {
  // Function-local statics give stable references for design-mode table creation when the caller
  // passes null definition pointers.
  static const TMRVIndexDefs defs;
  return defs;
}

const TMRVConstraintDefs& EmptyConstraintDefs() {
  static const TMRVConstraintDefs defs;
  return defs;
}

}  // namespace

// The cursor is bound to the session's database when it is built; an unconnected session raises
// here.
TMRVLocalCursor::TMRVLocalCursor(TMRVLocalSession& session) : FDatabaseData(&SessionDatabase(session)) {
  Register(&session);
}

// The session may be null or of another kind; the cursor then works on the given database without
// being orphaned by any session.
TMRVLocalCursor::TMRVLocalCursor(TMRVBaseSession* session, TMRVDatabaseData& databaseData)
    : FDatabaseData(&databaseData) {
  Register(session);
}

TMRVLocalCursor::~TMRVLocalCursor() {
  CloseQuietly();
  // Removing itself from the owner's list keeps the session from calling Orphan on a destroyed
  // cursor. After Orphan, FOwner is null and this step is skipped.
  if (FOwner != nullptr) std::erase(FOwner->FCursors, this);
}

void TMRVLocalCursor::Register(TMRVBaseSession* session) {
  FSession = session;
  auto* local = dynamic_cast<TMRVLocalSession*>(session);
  // A cursor on a different database from its session is not listed, so that session's disconnect
  // leaves it alone.
  if (local == nullptr || local->FDatabaseData != FDatabaseData) return;
  local->FCursors.push_back(this);
  FOwner = local;
}

void TMRVLocalCursor::CloseQuietly() noexcept {
  // If closing raises, Detach still clears the cursor's own state, so the cursor counts as closed.
  try {
    CloseTable();
  } catch (...) {
    // The table stays as it is; the cursor lets go of it all the same.
    Detach();
  }
}

void TMRVLocalCursor::Orphan() noexcept {
  CloseQuietly();
  // With the database pointer cleared, any later call through DatabaseData() raises
  // SessionNotConnected.
  FDatabaseData = nullptr;
  FSession = nullptr;
  FOwner = nullptr;
}

TMRVDatabaseData& TMRVLocalCursor::DatabaseData() const {
  if (FDatabaseData == nullptr) MRVRaise(errors::SessionNotConnected);
  return *FDatabaseData;
}

TMRVTableData& TMRVLocalCursor::Table() const {
  // When no table is open, the table is looked up by name on each call. This lets lock,
  // rename-field, index and autoinc calls work on a cursor that has not opened the table.
  if (FTableData != nullptr) return *FTableData;
  TMRVTableData* table = DatabaseData().FindTableDataByName(FTableName);
  if (table == nullptr) MRVRaise(errors::TableNotFoundByName, FTableName);
  return *table;
}

TMRVTableLocking* TMRVLocalCursor::Locking() const {
  // Non-null only for a multi-user session with an open table whose data supports locking;
  // otherwise the edit steps skip session locking altogether.
  if (FSession == nullptr || !FSession->FMultiUser || FTableData == nullptr) return nullptr;
  return dynamic_cast<TMRVTableLocking*>(FTableData);
}

// Runs the attempt at most `tries` times, waiting `delay` between attempts but not after the last
// one. For example, tries 900 and delay 100 give up to 899 waits. With releaseTableLock the
// table's internal lock is dropped during each wait so other sessions can work, which requires an
// open table. Zero or negative tries answer false without any attempt.
bool TMRVLocalCursor::Retry(int32_t tries, uint32_t delay, bool releaseTableLock,
                            const std::function<bool()>& attempt) {
  for (int32_t i = 0; i < tries; ++i) {
    if (attempt()) return true;
    if (i + 1 == tries) break;
    if (releaseTableLock) FTableData->Unlock();
    MRVSleep(delay);
    if (releaseTableLock) FTableData->Lock();
  }
  return false;
}

// The record lock is always released. Inside a transaction, table read and write locks are kept
// until the transaction ends, and `keepWriteLock` keeps the write lock as well. The flags follow
// the same rules even when the table has no locking.
void TMRVLocalCursor::ReleaseLocks(bool keepWriteLock) {
  TMRVTableLocking* locking = Locking();
  if (locking != nullptr) {
    const int32_t session = SessionID();
    if (FHoldsRecordLock) locking->UnlockRecord(session, FLockedRecordID);
    if (FHoldsReadLock && !InTransaction()) locking->UnlockTable(session, FReadLockType, true);
    if (FHoldsWriteLock && !keepWriteLock && !InTransaction()) locking->UnlockTable(session, FWriteLockType, true);
  }
  FHoldsRecordLock = false;
  if (!InTransaction()) FHoldsReadLock = false;
  if (!keepWriteLock && !InTransaction()) FHoldsWriteLock = false;
}

// ---- life cycle ----

void TMRVLocalCursor::CreateTable(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                                  const TMRVConstraintDefs& constraintDefs) {
  DatabaseData().CreateTable(*this, fieldDefs, indexDefs, constraintDefs);
}

void TMRVLocalCursor::DeleteTable() {
  // The database lock is held across closing this cursor's handle and deleting, so the table
  // cannot be reopened through the database in between.
  TMRVDatabaseLock lock(DatabaseData());
  if (FTableData != nullptr) {
    FTableData->CloseTable(*this);
    Detach();
  }
  DatabaseData().DeleteTable(*this, FIsDesignMode);
}

void TMRVLocalCursor::ChangeTable(const std::function<void(TMRVTableData&)>& change) {
  TMRVDatabaseLock lock(DatabaseData());
  // For a file database, table data not yet loaded is created just for this change and freed
  // afterwards unless a cursor has opened it meanwhile. It is also freed if the change raises. For
  // other databases a missing table raises.
  TMRVTableData* table = FTableData != nullptr ? FTableData : DatabaseData().FindTableDataByName(FTableName);
  const bool created = table == nullptr && dynamic_cast<TMRVFileDatabaseData*>(FDatabaseData) != nullptr;
  if (created) table = &DatabaseData().CreateTableData(*this);
  if (table == nullptr) MRVRaise(errors::TableNotFoundByName, FTableName);
  try {
    change(*table);
  } catch (...) {
    if (created) DatabaseData().FreeTableData(table);
    throw;
  }
  if (created && table->CursorList().empty()) DatabaseData().FreeTableData(table);
}

void TMRVLocalCursor::EmptyTable() {
  ChangeTable([this](TMRVTableData& table) { table.EmptyTable(*this); });
  DisableRecordBitmap();
}

void TMRVLocalCursor::RenameTable(std::string_view newTableName) {
  ChangeTable([&](TMRVTableData& table) { table.RenameTable(newTableName, *this); });
}

void TMRVLocalCursor::InternalInitFieldDefs() {
  // Field and constraint definitions are copied from the table while it is locked, so they cannot
  // change during the copy.
  TMRVTableData& table = Table();
  TMRVTableLock lock(table);
  TakeFieldDefs(table.FieldDefs(), table.ConstraintDefs());
}

void TMRVLocalCursor::OpenTableByFieldDefs(const TMRVFieldDefs* fieldDefs, const TMRVIndexDefs* indexDefs,
                                           const TMRVConstraintDefs* constraintDefs) {
  // An already open cursor is left as it is.
  if (FIsOpen) return;
  TMRVDatabaseLock lock(DatabaseData());
  // If the table data is not loaded: a file database loads or creates it, a design-mode cursor on
  // another database creates the table from the given definitions with empty defaults for null
  // pointers, and anything else raises.
  TMRVTableData* table = DatabaseData().FindTableData(*this);
  if (table == nullptr) {
    if (dynamic_cast<TMRVFileDatabaseData*>(FDatabaseData) != nullptr) {
      table = &DatabaseData().FindOrCreateTableData(*this);
    } else if (FIsDesignMode && fieldDefs != nullptr) {
      table = &DatabaseData().CreateTable(*this, *fieldDefs, indexDefs != nullptr ? *indexDefs : EmptyIndexDefs(),
                                          constraintDefs != nullptr ? *constraintDefs : EmptyConstraintDefs());
    } else {
      MRVRaise(errors::TableNotFoundByName, FTableName);
    }
  }
  OpenTableData(*table);
}

// The cursor registers with the table first and then fills in its own fields. If setting up
// definitions or the index fails, the registration is undone and the cursor is cleared.
void TMRVLocalCursor::OpenTableData(TMRVTableData& tableData) {
  if (FIsOpen) return;
  TMRVTableLock lock(tableData);
  tableData.OpenTable(*this);
  FTableData = &tableData;
  FTableName = tableData.TableName();
  FTemporary = tableData.IsTemporary();
  FInMemory = dynamic_cast<TMRVMemoryDatabaseData*>(FDatabaseData) != nullptr;
  // Once set, the temp-file ban stays set across reopenings.
  FDisableTempFiles = FDisableTempFiles || tableData.DisableTempFiles();
  FErrorCode = cecOK;
  FEditRecordValid = false;
  try {
    InternalInitFieldDefs();
    TakeIndexDefs(tableData.IndexDefs());
    // The cursor's chosen index name is applied again against the index definitions just taken.
    SetIndexName(FIndexName);
  } catch (...) {
    tableData.CloseTable(*this);
    Detach();
    throw;
  }
}

// Resets everything tied to an open table but keeps FTableName, so Table() can still find the
// table by name.
void TMRVLocalCursor::Detach() {
  FBLOBStreams.clear();
  FTableData = nullptr;
  FIsOpen = false;
  FFilterExpression.reset();
  FSQLFilterExpression.reset();
  FRangeApplied = false;
  FDistinctFieldCount = 0;
  FBatchUpdate = false;
  FBatchUpdatedRecords.clear();
  FHoldsReadLock = FHoldsWriteLock = FHoldsRecordLock = false;
  FEditRecordValid = false;
  SetRecordBitmap(nullptr);
  FViewScanState.reset();
}

// With no table data attached there is nothing to release; only the open flag is reset.
void TMRVLocalCursor::CloseTable() {
  if (FTableData == nullptr) {
    FIsOpen = false;
    return;
  }
  TMRVDatabaseLock lock(DatabaseData());
  TMRVTableData* table = FTableData;
  // Order matters: the batch is cancelled, unposted BLOB changes are dropped, locks are released,
  // and only then does the cursor leave the table and clear its state.
  if (FBatchUpdate) table->CancelBatchUpdate(*this);
  // Values being edited and never posted go with the cursor.
  FBLOBStreams.clear();
  table->ClearModifiedBLOBFieldsInRecordBuffer(*this);
  ReleaseLocks(false);
  table->CloseTable(*this);
  Detach();
  // Tested after the cursor has left the table, so the cursor itself is not counted. A design-mode
  // table outside a file is deleted when its last cursor closes.
  const bool unused = table->CursorList().empty();
  if (dynamic_cast<TMRVFileDatabaseData*>(FDatabaseData) != nullptr) {
    // A table of a file is released when no cursor has it open.
    if (unused) DatabaseData().FreeTableData(table);
  } else if (FIsDesignMode && unused) {
    DatabaseData().DeleteTable(*this, true);
  }
}

// This is the table's internal lock, separate from the session locks taken through LockTable.
void TMRVLocalCursor::LockTableData() { Table().Lock(); }
void TMRVLocalCursor::UnlockTableData() { Table().Unlock(); }

// A table without locking support counts as locked; FTableLockedByCursor records a successful
// lock.
bool TMRVLocalCursor::LockTable(TMRVLockType lockType, int32_t tryCount, int32_t delay, bool allowXIRWAfterSIRW) {
  TMRVTableLocking* locking = dynamic_cast<TMRVTableLocking*>(&Table());
  const bool locked =
      locking == nullptr || locking->LockTable(SessionID(), lockType, tryCount, delay, allowXIRWAfterSIRW);
  if (locked) FTableLockedByCursor = true;
  return locked;
}

bool TMRVLocalCursor::UnlockTable(TMRVLockType lockType, bool ignoreIfNoLock) {
  TMRVTableLocking* locking = dynamic_cast<TMRVTableLocking*>(&Table());
  const bool unlocked = locking == nullptr || locking->UnlockTable(SessionID(), lockType, ignoreIfNoLock);
  if (unlocked) FTableLockedByCursor = false;
  return unlocked;
}

// When the cursor is open, its field and index copies are refreshed so they show the new name.
void TMRVLocalCursor::RenameField(std::string_view fieldName, std::string_view newFieldName) {
  TMRVTableData& table = Table();
  TMRVTableLock lock(table);
  table.RenameField(fieldName, newFieldName);
  if (FIsOpen) {
    InternalInitFieldDefs();
    TakeIndexDefs(table.IndexDefs());
  }
}

// After the table is rebuilt, the range and distinct settings are dropped and the index name is
// cleared, since the old index may no longer exist.
void TMRVLocalCursor::RestructureTable(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                                       const TMRVConstraintDefs& constraintDefs, std::span<const int32_t> sourceFields) {
  ChangeTable([&](TMRVTableData& table) {
    table.RestructureTable(*this, fieldDefs, indexDefs, constraintDefs, sourceFields);
  });
  if (FIsOpen && FTableData != nullptr) {
    FRangeApplied = false;
    FDistinctFieldCount = 0;
    InternalInitFieldDefs();
    TakeIndexDefs(FTableData->IndexDefs());
    SetIndexName({});
  }
}

// ---- indexes ----

const TMRVIndexDefs& TMRVLocalCursor::GetIndexDefs() {
  // Refreshes the cursor's copy and returns a reference to it, valid until the next refresh.
  TMRVTableData& table = Table();
  TMRVTableLock lock(table);
  TakeIndexDefs(table.IndexDefs());
  return FIndexDefs;
}

void TMRVLocalCursor::AddIndex(const TMRVIndexDef& indexDef) {
  // Each index change is followed by GetIndexDefs so the cursor's copy matches the table.
  Table().AddIndex(indexDef, *this);
  GetIndexDefs();
}

void TMRVLocalCursor::DeleteIndex(std::string_view name) {
  TMRVTableData& table = Table();
  TMRVTableLock lock(table);
  const TMRVIndexDef* def = table.IndexDefs().GetIndexDefByName(name);
  // The definition is found by name and deleted by its object ID.
  if (def == nullptr) MRVRaise(errors::CursorIndexNotFound, std::string(name));
  table.DeleteIndex(def->FObjectID, this);
  GetIndexDefs();
}

void TMRVLocalCursor::DeleteAllIndexes() {
  Table().DeleteAllIndexes(this);
  GetIndexDefs();
}

std::string TMRVLocalCursor::FindOrCreateIndex(std::span<const std::string> fieldNames,
                                               std::span<const std::string> ascDesc,
                                               std::span<const std::string> caseSensitivity, bool& isCreated) {
  // The table sets `isCreated` to say whether a new index had to be built.
  std::string name = Table().FindOrCreateIndex(*this, fieldNames, ascDesc, caseSensitivity, isCreated);
  GetIndexDefs();
  return name;
}

bool TMRVLocalCursor::IndexExists(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                                  std::span<const std::string> caseSensitivity) {
  return Table().IndexExists(*this, fieldNames, ascDesc, caseSensitivity);
}

void TMRVLocalCursor::ApplyDistinct(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                                    std::span<const std::string> caseSensitivity) {
  // At least one field is required. A matching index is found or built and made current, and the
  // field count is stored, for example 2 for the fields Name and City.
  CheckOpen();
  if (fieldNames.empty()) MRVRaise(errors::DistinctNoFields);
  bool created = false;
  const std::string name = FindOrCreateIndex(fieldNames, ascDesc, caseSensitivity, created);
  SetIndexName(name);
  FDistinctFieldCount = static_cast<int32_t>(fieldNames.size());
  DisableRecordBitmap();
}

// ---- reading ----

void TMRVLocalCursor::InternalInitRecord(uint8_t* recordBuffer, bool insertMode) {
  CheckOpen();
  // A null buffer means the cursor's current record.
  FTableData->InitRecord(*this, recordBuffer != nullptr ? recordBuffer : CurrentRecord(), insertMode);
}

int64_t TMRVLocalCursor::GetRecordCount() {
  CheckOpen();
  return FTableData->GetRecordCount(*this);
}

TMRVGetRecordResult TMRVLocalCursor::GetRecordBuffer(TMRVGetRecordMode getRecordMode) {
  CheckOpen();
  return FTableData->GetRecordBuffer(*this, getRecordMode);
}

void TMRVLocalCursor::SetRecNo(int64_t value) {
  CheckOpen();
  FTableData->SetRecNo(*this, value);
}

int64_t TMRVLocalCursor::GetRecNo() {
  CheckOpen();
  return FTableData->GetRecNo(*this);
}

// Without an index (FIndexID is -1), order is physical record-ID order. With an index, both
// records are read and located in it, and their key paths are compared. If either record cannot be
// read or found in the index, the comparison falls back to record IDs. The buffers are at least
// one byte.
int TMRVLocalCursor::CompareRecordsOrder(const TMRVPageItemID& recordID1, const TMRVPageItemID& recordID2) {
  CheckOpen();
  TMRVTableLock lock(*FTableData);
  if (FIndexID == -1) return FTableData->RecordManager()->CompareRecordID(recordID1, recordID2);
  const int32_t session = SessionID();
  TMRVBTreeRecordIndex& index = FTableData->IndexManager().OpenIndex(FIndexID);
  const auto size = static_cast<size_t>(std::max(FTableData->FieldManager().MemoryRecordSize(), 1));
  TMRVMemoryBlock record1(size), record2(size);
  TMRVKeyPath path1, path2;
  const bool found1 = FTableData->ReadRecord(session, recordID1, record1.Data()) &&
                      index.GetIndexPosition(session, recordID1, record1.Data(), path1);
  const bool found2 = FTableData->ReadRecord(session, recordID2, record2.Data()) &&
                      index.GetIndexPosition(session, recordID2, record2.Data(), path2);
  if (!found1 || !found2) return FTableData->RecordManager()->CompareRecordID(recordID1, recordID2);
  return index.CompareRecordPositionsInIndex(path1, path2);
}

int32_t TMRVLocalCursor::FieldNoByName(std::string_view name) const {
  // A missing name raises LocateFieldNotFound, which IsAnyRecordMatchCondition also uses.
  const int number = FFieldDefs.GetDefNumberByName(name);
  if (number < 0) MRVRaise(errors::LocateFieldNotFound, std::string(name));
  return number;
}

bool TMRVLocalCursor::Locate(std::string_view keyFields, std::span<const TMRVVariant> keyValues,
                             bool caseInsensitive, bool partialKey) {
  CheckOpen();
  std::vector<std::string> names;
  // Splits on ';', trims spaces and skips empty pieces. For example, "Name; City" gives Name and
  // City, and "A;;B;" gives A and B. Using `<=` processes the last piece; an empty string yields
  // one empty piece, which is skipped.
  for (size_t start = 0; start <= keyFields.size();) {
    size_t end = keyFields.find(';', start);
    if (end == std::string_view::npos) end = keyFields.size();
    std::string_view name = keyFields.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  // Each field name needs exactly one value; for example, two names with three values raise.
  if (names.size() != keyValues.size()) {
    MRVRaise(errors::LocateListLengths, static_cast<int64_t>(names.size()), static_cast<int64_t>(keyValues.size()));
  }
  TMRVFieldCompareExpression search(FTableData->FieldDefs().RecordLayout());
  for (size_t i = 0; i < names.size(); ++i) {
    // Every field gets an equality condition with the same case and partial-key flags.
    search.Add(FieldNoByName(names[i]), scEqual, keyValues[i], caseInsensitive, partialKey);
  }
  return FTableData->Locate(*this, search);
}

bool TMRVLocalCursor::FindKey(TMRVSearchCondition searchCondition) {
  CheckOpen();
  return FTableData->FindKey(*this, searchCondition);
}

bool TMRVLocalCursor::IsAnyRecordMatchCondition(std::string_view fieldName, TMRVSearchCondition op,
                                                const TMRVVariant& value) {
  CheckOpen();
  // Both the position and the current record's bytes are restored, because Locate may move the
  // cursor and fill its record buffer.
  TMRVTableLock lock(*FTableData);
  TMRVFieldCompareExpression search(FTableData->FieldDefs().RecordLayout());
  search.Add(FieldNoByName(fieldName), op, value, false, false);
  // The answer leaves the cursor where it was.
  const TMRVCursorPosition position = SavePosition();
  const auto size = static_cast<size_t>(std::max(FRecordBufferSize, 1));
  TMRVMemoryBlock saved(size);
  std::memcpy(saved.Data(), CurrentRecord(), size);
  const bool found = FTableData->Locate(*this, search);
  RestorePosition(position);
  std::memcpy(CurrentRecord(), saved.Data(), size);
  return found;
}

// Goes through Table(), so it works on a cursor that has not opened the table.
int64_t TMRVLocalCursor::LastAutoincValue(int32_t fieldNo) { return Table().LastAutoincValue(fieldNo, FSession); }

// ---- the edit steps ----

// Takes the table lock (a write lock when `forWrite`) and then the current
// record's lock; sets the error code and answers false when either fails.
bool TMRVLocalCursor::LockTableAndRecord(TMRVTableLocking& locking, TMRVLockType lockType, bool forWrite) {
  // The table lock is tried up to 900 times, 100 apart, one try each. For a write, the internal
  // table lock is dropped during the waits. The record lock is tried up to 15 times, 100 apart,
  // with the internal lock kept. If the record lock fails, ReleaseLocks drops the table lock just
  // taken, unless a transaction keeps it.
  const int32_t session = SessionID();
  if (!Retry(900, 100, forWrite, [&] { return locking.LockTable(session, lockType, 1, 0, false); })) {
    FErrorCode = cecTableLocked;
    return false;
  }
  (forWrite ? FHoldsWriteLock : FHoldsReadLock) = true;
  const TMRVPageItemID id = CurrentRecordID;
  if (!Retry(15, 100, false, [&] { return locking.LockRecord(session, id, 1, 0); })) {
    ReleaseLocks(false);
    FErrorCode = cecRecordLocked;
    return false;
  }
  FHoldsRecordLock = true;
  FLockedRecordID = id;
  return true;
}

// Expected failures are reported through FErrorCode, not by raising. Inside a transaction the read
// lock is XIRW, outside it SIRW. On success the record and read locks stay held until post or
// cancel.
void TMRVLocalCursor::InternalEdit() {
  FErrorCode = cecOK;
  CheckOpen();
  TMRVTableLock lock(*FTableData);
  if (FTableData->IsTemporary()) {
    FErrorCode = cecEditTemporary;
    return;
  }
  if (TMRVTableLocking* locking = Locking()) {
    FReadLockType = InTransaction() ? ltXIRW : ltSIRW;
    if (!LockTableAndRecord(*locking, FReadLockType, false)) return;
  }
  // The record must still be as the cursor read it.
  const TMRVStoredRecordState state = (FirstPosition || LastPosition)
                                          ? srsMissing
                                          : FTableData->CheckStoredRecord(*this, CurrentRecord());
  if (state != srsSame) {
    ReleaseLocks(false);
    FErrorCode = state == srsMissing ? cecUpdateRecordDeleted : cecUpdateRecordChanged;
    return;
  }
  // The snapshot lets Post check that the stored record is unchanged and lets Cancel restore the
  // record.
  std::memcpy(FEditRecordBuffer.Data(), CurrentRecord(), static_cast<size_t>(std::max(FRecordBufferSize, 1)));
  FEditRecordValid = true;
}

// The write lock is retried up to 2250 times, 40 apart, with the internal table lock dropped
// between tries. An insert skips the stored-record check. An update needs a valid snapshot and a
// stored record that still matches it.
void TMRVLocalCursor::InternalPost(bool toInsert) {
  FErrorCode = cecOK;
  FErrorMessage.clear();
  CheckOpen();
  TMRVTableLock lock(*FTableData);
  if (TMRVTableLocking* locking = Locking()) {
    const int32_t session = SessionID();
    FWriteLockType = InTransaction() ? ltXIRW : ltRW;
    if (!Retry(2250, 40, true, [&] { return locking->LockTable(session, FWriteLockType, 1, 0, false); })) {
      ReleaseLocks(false);
      FErrorCode = cecTableLocked;
      return;
    }
    FHoldsWriteLock = true;
  }
  int32_t code = cecOK;
  if (!toInsert) {
    if (FTableData->IsTemporary()) {
      code = cecEditTemporary;
    } else if (!FEditRecordValid || FirstPosition || LastPosition) {
      code = cecUpdateRecordDeleted;
    } else {
      // Nobody may have changed the record since editing began.
      const TMRVStoredRecordState state = FTableData->CheckStoredRecord(*this, FEditRecordBuffer.Data());
      if (state != srsSame) code = state == srsMissing ? cecUpdateRecordDeleted : cecUpdateRecordChanged;
    }
  }
  if (code == cecOK) {
    try {
      // Pending BLOB streams are written into the record first.
      ClearBLOBStreams(true);
      if (!FTableData->PostRecord(*this, toInsert)) code = toInsert ? cecAddFailed : cecUpdateFailed;
    } catch (const EMRVException& e) {
      code = cecCheckFailed;
      FErrorMessage = e.Text();
    }
  }
  // The snapshot stays valid after a failure, so a second post can check against it again.
  if (code == cecOK) FEditRecordValid = false;
  ReleaseLocks(false);
  FErrorCode = code;
}

void TMRVLocalCursor::InternalCancel(bool toInsert) {
  FErrorCode = cecOK;
  CheckOpen();
  TMRVTableLock lock(*FTableData);
  // Pending streams and changed BLOB values are dropped.
  ClearBLOBStreams(false);
  FTableData->ClearModifiedBLOBFieldsInRecordBuffer(*this);
  // The cursor's record becomes the stored one again.
  if (!toInsert && FEditRecordValid) {
    std::memcpy(CurrentRecord(), FEditRecordBuffer.Data(), static_cast<size_t>(std::max(FRecordBufferSize, 1)));
  } else if (toInsert && !FirstPosition && !LastPosition) {
    FTableData->GetRecordBuffer(*this, grmCurrent);
  }
  FEditRecordValid = false;
  ReleaseLocks(false);
}

TMRVCompressedBLOBStream& TMRVLocalCursor::InternalCreateBlobStream(bool toInsert, int32_t fieldNo,
                                                                   TMRVBLOBOpenMode openMode) {
  CheckOpen();
  TMRVTableLock lock(*FTableData);
  // Only one stream per field is kept; an earlier stream for the same field is discarded without
  // being written. The returned reference stays valid as the list grows, because the stream lives
  // behind its own pointer.
  auto stream = FTableData->InternalCreateBlobStream(*this, toInsert, fieldNo, openMode);
  // Opened for writing, the value starts empty: the stream counts as a change.
  if (openMode == bomWrite) stream->SetModified(true);
  std::erase_if(FBLOBStreams, [&](const TBLOBStream& s) { return s.FieldNo == fieldNo; });
  FBLOBStreams.push_back({fieldNo, std::move(stream)});
  return *FBLOBStreams.back().Stream;
}

void TMRVLocalCursor::InternalCloseBLOB(int32_t fieldNo) {
  CheckOpen();
  TMRVTableLock lock(*FTableData);
  auto it = std::find_if(FBLOBStreams.begin(), FBLOBStreams.end(),
                         [&](const TBLOBStream& s) { return s.FieldNo == fieldNo; });
  // An unknown field number does nothing. The stream leaves the list before it is written, so it
  // is gone even if writing raises.
  if (it == FBLOBStreams.end()) return;
  std::unique_ptr<TMRVCompressedBLOBStream> stream = std::move(it->Stream);
  FBLOBStreams.erase(it);
  FTableData->WriteBLOBFieldToRecordBuffer(*this, fieldNo, *stream);
}

void TMRVLocalCursor::GetBlobFieldValue(TMRVVariant& value, int32_t fieldNo, const uint8_t* recordBuffer) {
  CheckOpen();
  const TMRVBaseFieldType type = FFieldDefs[fieldNo].FBaseFieldType;
  const uint8_t* record = recordBuffer != nullptr ? recordBuffer : CurrentRecord();
  // No buffer, no record size or a null field each give a cleared value of the field's type.
  if (record == nullptr || FRecordBufferSize == 0 || TMRVRecordLayout::IsNull(record, fieldNo)) {
    value.Clear(type);
    return;
  }
  TMRVTableLock lock(*FTableData);
  TMRVBlobManager* blobs = FTableData->BlobManager();
  if (blobs == nullptr) MRVRaise(errors::BlobFieldValue, fieldNo);
  auto stream = blobs->CreateBlobStream(SessionID(), record, fieldNo, bomRead,
                                        FTableData->DisableTempFiles() || FDisableTempFiles);
  const int64_t size = stream->Size();
  // A value is one block of memory with a 32-bit size.
  if (size < 0 || size > std::numeric_limits<int32_t>::max() - 2)
    MRVRaise(errors::BlobValueTooLarge, fieldNo, std::to_string(size));
  if (size == 0) {
    value.Clear(type);
    return;
  }
  TMRVBytes bytes(static_cast<size_t>(size));
  // A short read raises instead of returning a partial value.
  if (stream->Read(bytes) != bytes.size()) MRVRaise(errors::CannotReadBlobForStream);
  value.SetData(bytes.data(), static_cast<int32_t>(size), type, true);
}

void TMRVLocalCursor::SetBlobFieldValue(const TMRVVariant& value, int32_t fieldNo) {
  CheckOpen();
  const TMRVBytes bytes = BlobFieldBytes(value, FFieldDefs[fieldNo].FBaseFieldType);
  TMRVCompressedBLOBStream& stream = InternalCreateBlobStream(true, fieldNo, bomWrite);
  // Empty bytes still leave an empty value, because a write stream counts as modified. Closing at
  // once moves the value into the record buffer.
  if (!bytes.empty()) stream.Write(bytes);
  InternalCloseBLOB(fieldNo);
}

void TMRVLocalCursor::ClearBLOBStreams(bool writeOnly) {
  // The member list is emptied first so it stays empty even if writing raises; with `writeOnly`
  // false the streams are dropped unwritten. They are freed when the local list goes out of scope.
  std::vector<TBLOBStream> streams = std::move(FBLOBStreams);
  FBLOBStreams.clear();
  if (!writeOnly || FTableData == nullptr) return;
  TMRVTableLock lock(*FTableData);
  for (TBLOBStream& s : streams) FTableData->WriteBLOBFieldToRecordBuffer(*this, s.FieldNo, *s.Stream);
}

void TMRVLocalCursor::InternalDelete() {
  FErrorCode = cecOK;
  FErrorMessage.clear();
  CheckOpen();
  TMRVTableLock lock(*FTableData);
  if (FTableData->IsTemporary()) {
    FErrorCode = cecDeleteTemporary;
    return;
  }
  if (FirstPosition || LastPosition || FRecordBufferSize == 0) {
    FErrorCode = cecDeleteRecordDeleted;
    return;
  }
  // The record ID is taken from the bookmark in the record buffer before locking, so the record
  // lock targets the record the cursor shows.
  CurrentRecordID = ReadBookmark(CurrentRecord());
  if (TMRVTableLocking* locking = Locking()) {
    FWriteLockType = InTransaction() ? ltXIRW : ltRW;
    if (!LockTableAndRecord(*locking, FWriteLockType, true)) return;
  }
  int32_t code = cecOK;
  // The stored record is compared with the current buffer; a deleted or changed record sets its
  // own error code.
  const TMRVStoredRecordState state = FTableData->CheckStoredRecord(*this, CurrentRecord());
  if (state != srsSame) {
    code = state == srsMissing ? cecDeleteRecordDeleted : cecDeleteRecordChanged;
  } else {
    try {
      if (!FTableData->DeleteRecord(*this)) code = cecDeleteFailed;
    } catch (const EMRVException& e) {
      code = cecCheckFailed;
      FErrorMessage = e.Text();
    }
  }
  FEditRecordValid = false;
  ReleaseLocks(false);
  FErrorCode = code;
}

bool TMRVLocalCursor::IsRecordLocked() {
  TMRVTableLocking* locking = Locking();
  // Without session locking no record counts as locked.
  return locking != nullptr && locking->IsRecordLocked(SessionID(), CurrentRecordID);
}

// ---- batches and checks ----

void TMRVLocalCursor::BeginBatchUpdate() {
  CheckOpen();
  // Inside a transaction, starting a batch does nothing; End and Cancel have no such guard.
  if (InTransaction()) return;
  FTableData->BeginBatchUpdate(*this);
}

void TMRVLocalCursor::EndBatchUpdate() {
  CheckOpen();
  FTableData->EndBatchUpdate(*this);
}

void TMRVLocalCursor::CancelBatchUpdate() {
  CheckOpen();
  FTableData->CancelBatchUpdate(*this);
}

bool TMRVLocalCursor::CheckConstraints(bool toInsert) {
  CheckOpen();
  TMRVTableLock lock(*FTableData);
  // Temporary tables always pass.
  if (FTableData->IsTemporary()) return true;
  const int32_t session = SessionID();
  TMRVMemoryBlock stored;
  const uint8_t* old = nullptr;
  if (!toInsert) {
    // For an update the stored version is read as the old record; if it cannot be read, `old`
    // stays null.
    stored = TMRVMemoryBlock(static_cast<size_t>(std::max(FTableData->FieldManager().MemoryRecordSize(), 1)));
    if (FTableData->ReadRecord(session, CurrentRecordID, stored.Data())) old = stored.Data();
  }
  // The last argument is false only for an update made during a batch update.
  return FTableData->ConstraintManager().CheckConstraints(session, CurrentRecord(), old, toInsert, CurrentRecordID,
                                                          false, toInsert || !FBatchUpdate);
}

}  // namespace veltrane
