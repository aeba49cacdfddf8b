/*
 * Keeps a disk table's definitions, storage roots and counters in three internal files (locks,
 * metadata, and most-updated counters) and runs the table's life cycle: create, load, open, close,
 * park, delete, rename, restructure, commit and rollback. The counters move through CountersInto
 * and WriteCounters. Inside a transaction, ApplyChanges keeps them back in FSyncedBytes under
 * FPendingSession rather than writing them; they are written when another session writes counters,
 * when the last cursor closes, or they are dropped. FSyncedBytes, FSyncedSession,
 * FSyncedGeneration and FNotedValues let ReloadAutoincCounters skip a file read when nothing
 * moved. After the last cursor closes, the writer may park the loaded table, and Unpark reuses it
 * only when the committed metadata stamp, the three file pages and the page manager's rollback
 * count all match. Most methods hold TMRVTableLock for their whole duration.
 */
#include "storage/MRVDiskTableData.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "core/MRVTableErrors.h"
#include "core/MRVTableMetadata.h"
#include "core/MRVTempEngine.h"
#include "storage/MRVDiskBlobManager.h"
#include "storage/MRVDiskDatabaseData.h"
#include "storage/MRVDiskRecordManager.h"
#include "storage/MRVTableDefsCache.h"

namespace veltrane {

// Each loaded constraint is given the table's name. The auto-increment values are reset here; the
// counters file fills them in later through MRVLoadDiskCounters.
void MRVLoadDiskTableDefinitions(TMRVByteReader& stream, std::string_view tableName, TMRVBaseFieldManager& fields,
                                 TMRVIndexDefs& indexDefs, TMRVBaseConstraintManager& constraints) {
  MRVLoadTableMetadata(stream, fields.FieldDefs(), indexDefs, constraints);
  TMRVConstraintDefs& defs = constraints.ConstraintDefs();
  for (int i = 0; i < defs.GetCount(); ++i) defs[i].FTableName = std::string(tableName);
  fields.InitLastAutoIncValues();
}

// A table without fields gets a disk size of 0, so Init raises the no-fields error rather than the
// record-too-large one.
std::unique_ptr<TMRVDiskRecordManager> MRVCreateDiskRecordManager(TMRVDiskPageManager& pageManager, int32_t tableID,
                                                                  const TMRVBaseFieldManager& fields) {
  const TMRVRecordLayout& layout = fields.Layout();
  auto records = std::make_unique<TMRVDiskRecordManager>(pageManager, tableID, fields);
  records->Init(layout.MemoryRecordSize(), layout.FieldCount() == 0 ? 0 : layout.DiskRecordSize(),
                layout.FieldCount());
  return records;
}

// This reads the rest of the metadata stream after the definitions: the record index root, then
// the BLOB index root. SaveMetadata writes them in the same order.
void MRVLoadDiskStorageRoots(TMRVByteReader& stream, std::string_view tableName, TMRVDiskRecordManager& records,
                             TMRVDiskBlobManager* blobs) {
  records.LoadMetadata(stream);
  const int32_t blobRoot = stream.Read<int32_t>();
  // A stored BLOB root without BLOB fields, a missing root with them, and leftover bytes all count
  // as damaged metadata.
  if (blobs == nullptr && blobRoot != kNoPageNo) {
    MRVRaise(errors::TableMetadataDamaged, MRVAnsiToUtf8(tableName), "a BLOB page index without BLOB fields");
  }
  if (blobs != nullptr) {
    if (blobRoot <= 0) MRVRaise(errors::TableMetadataDamaged, MRVAnsiToUtf8(tableName), "BLOB fields without a BLOB page index");
    blobs->LoadMetadata(blobRoot);
  }
  if (!stream.AtEnd()) {
    MRVRaise(errors::TableMetadataDamaged, MRVAnsiToUtf8(tableName), "bytes after the storage roots");
  }
}

std::unique_ptr<TMRVDiskBlobManager> MRVCreateDiskBlobManager(TMRVDiskPageManager& pageManager, int32_t tableID,
                                                              const TMRVBaseFieldManager& fields) {
  // Without BLOB fields there is no manager, and DiskBlobManager() is null; callers test for that.
  if (!fields.BlobFieldsPresent()) return nullptr;
  return std::make_unique<TMRVDiskBlobManager>(pageManager, fields, tableID);
}

// For example, 100 connections give a 1200-byte locks file.
int32_t MRVTableLocksFileSize(int32_t maxConnections) {
  // Each connection has 12 bytes.
  return 12 * maxConnections;
}

// Field counters come first, then the table state and record count, in the order CountersInto
// writes them. A short read raises MostUpdatedFileDamaged.
void MRVLoadDiskCounters(std::span<const uint8_t> bytes, TMRVBaseFieldManager& fields, TMRVDiskRecordManager& records) {
  TMRVByteReader stream(bytes);
  stream.SetShortReadError(&errors::MostUpdatedFileDamaged);
  fields.LoadMostUpdated(stream);
  records.LoadMostUpdated(stream);
}

// The list-of-tables lock for a scope, unless a drop or rename of the table
// holds it already. `changing`: the scope drops or renames the table, so the
// opens inside it do not take the lock again.
class TMRVDiskTableData::TTablesListLock {
 public:
  // When a drop or rename already holds the lock, nothing is taken, and the destructor leaves the
  // lock and flag alone.
  TTablesListLock(TMRVDiskTableData& table, bool changing) : T(table) {
    if (T.FIsChangingTableList) return;
    T.DiskDatabase().LockTables();
    FTaken = true;
    T.FIsChangingTableList = changing;
  }
  // Only the scope that took the lock clears the flag and unlocks. Unlock errors are swallowed
  // because this is a destructor.
  ~TTablesListLock() {
    if (!FTaken) return;
    T.FIsChangingTableList = false;
    try {
      T.DiskDatabase().UnlockTables();
    } catch (...) {
      // The lock goes with the file handle at the latest.
    }
  }
  TTablesListLock(const TTablesListLock&) = delete;
  TTablesListLock& operator=(const TTablesListLock&) = delete;

 private:
  TMRVDiskTableData& T;
  bool FTaken = false;
};

// A cursor's exclusive use of the table for a scope: the cursor is made
// exclusive and opens the table unless it has it open already (then no
// other cursor may have it open). The table is closed again at the end when
// this use opened it, and the cursor's flag restored.
class TMRVDiskTableData::TExclusiveUse {
 public:
  // FWasOpen is taken before any change. FNoPark makes the table unload rather than park when it
  // is later closed.
  TExclusiveUse(TMRVDiskTableData& table, TMRVBaseCursor& cursor)
      : T(table), C(cursor), FWasExclusive(cursor.FExclusive), FWasOpen(IsOpen()) {
    C.FExclusive = true;
    T.FNoPark = true;
    try {
      if (!FWasOpen) T.OpenTable(C);
      else if (T.OpenElsewhere(C)) MRVRaise(errors::TableInUseNotExclusive, MRVAnsiToUtf8(T.FTableName));
    } catch (...) {
      // If the open fails or another cursor has the table, the cursor's exclusive flag goes back
      // to its old value.
      C.FExclusive = FWasExclusive;
      throw;
    }
  }
  ~TExclusiveUse() {
    try {
      // The table is closed only if this use opened it and the cursor is still in the list;
      // DeleteTable's finish may already have closed it.
      if (!FWasOpen && IsOpen()) T.CloseTable(C);
    } catch (...) {
    }
    C.FExclusive = FWasExclusive;
  }
  TExclusiveUse(const TExclusiveUse&) = delete;
  TExclusiveUse& operator=(const TExclusiveUse&) = delete;

 private:
  // A cursor is open on the table exactly when it appears in the table's cursor list.
  bool IsOpen() const { return std::find(T.FCursorList.begin(), T.FCursorList.end(), &C) != T.FCursorList.end(); }

  TMRVDiskTableData& T;
  TMRVBaseCursor& C;
  bool FWasExclusive;
  bool FWasOpen;
};

// Each internal file lives on the database's page manager under its own page type.
TMRVDiskTableData::TMRVDiskTableData(TMRVDiskDatabaseData& databaseData, std::string_view tableName)
    : TMRVTableData(databaseData, tableName),
      FTableLocksFile(databaseData.PageManager(), ptTableLocks),
      FTableMetadataFile(databaseData.PageManager(), ptTableMetaData),
      FTableMostUpdatedFile(databaseData.PageManager(), ptTableMostUpdated) {}

TMRVDiskTableData::~TMRVDiskTableData() = default;

TMRVDiskDatabaseData& TMRVDiskTableData::DiskDatabase() const {
  return static_cast<TMRVDiskDatabaseData&>(DatabaseData());
}

TMRVPageManager* TMRVDiskTableData::PageManager() const { return &DiskPageManager(); }

TMRVDiskPageManager& TMRVDiskTableData::DiskPageManager() const { return DiskDatabase().PageManager(); }

TMRVDiskRecordManager& TMRVDiskTableData::DiskRecordManager() const {
  // Before the table is loaded this raises. Several methods call it only to check that the table
  // is open.
  if (!FRecordManager) MRVRaise(errors::TableDataNotCreated, MRVAnsiToUtf8(FTableName));
  return static_cast<TMRVDiskRecordManager&>(*FRecordManager);
}

bool TMRVDiskTableData::OpenElsewhere(const TMRVBaseCursor& cursor) const {
  // True when any cursor other than this one has the table open.
  return std::any_of(FCursorList.begin(), FCursorList.end(), [&](const TMRVBaseCursor* c) { return c != &cursor; });
}

std::unique_ptr<TMRVPageManager> TMRVDiskTableData::CreateTemporaryIndexPageManager() {
  return std::make_unique<TMRVTemporaryPageManager>(FDisableTempFiles);
}

void TMRVDiskTableData::CreateRecordManager(TMRVBaseCursor&) {
  FRecordManager = MRVCreateDiskRecordManager(DiskPageManager(), FTableID, *FFieldManager);
}

std::unique_ptr<TMRVBlobManager> TMRVDiskTableData::CreateBlobManager() {
  return MRVCreateDiskBlobManager(DiskPageManager(), FTableID, *FFieldManager);
}

TMRVDiskBlobManager* TMRVDiskTableData::DiskBlobManager() const {
  return static_cast<TMRVDiskBlobManager*>(FBlobManager.get());
}

// Only primary key, unique, not-null and check constraints are accepted. Any other kind raises
// before anything is created.
void TMRVDiskTableData::CheckConstraintKinds(const TMRVConstraintDefs& constraintDefs) const {
  for (int i = 0; i < constraintDefs.GetCount(); ++i) {
    switch (constraintDefs[i].ConstraintType()) {
      case ctPK:
      case ctUnique:
      case ctNotNull:
      case ctCheck: break;
      default: MRVRaise(errors::ConstraintKindNotImplemented);
    }
  }
}

void TMRVDiskTableData::Unload() noexcept {
  try {
    // If resetting the managers fails, the record manager is still dropped, so later calls see the
    // table as not loaded.
    ResetManagers();
  } catch (...) {
    FRecordManager.reset();
  }
  FTableLocksFile.CloseFile();
  FTableMetadataFile.CloseFile();
  FTableMostUpdatedFile.CloseFile();
  // No loaded table state is negative, so the first change after a reload always saves the
  // counters.
  FLastUsedTableState = -1;
  FMetadataPending = false;
  FPendingSession = kInvalidSessionID;
  FSyncedBytes.clear();
}

// ---- the table's files ----

void TMRVDiskTableData::SaveMostUpdated(int32_t sessionID) {
  std::vector<uint8_t> bytes;
  CountersInto(bytes);
  WriteCounters(sessionID, bytes);
  // ApplyChanges writes the counters again only after the table state moves past this value.
  FLastUsedTableState = TableState();
  NoteSynced(sessionID, std::move(bytes));
  NoteCounterValues();
}

void TMRVDiskTableData::WriteCounters(int32_t sessionID, std::span<const uint8_t> bytes) {
  if (!FTableMostUpdatedFile.IsOpen()) MRVRaise(errors::MostUpdatedFileMissing);
  // For example, 2 auto-increment fields allow (2 * 8 + 8) * 4 = 96 bytes; anything longer raises.
  const size_t capacity = (FFieldManager->LastAutoIncValues().size() * 8 + 8) * 4;
  if (bytes.size() > capacity) MRVRaise(errors::InvalidTableHeaderData);
  // Another session's transaction kept its counters back: they reach its
  // pages first, as if written with its last change.
  if (FPendingSession != kInvalidSessionID && FPendingSession != sessionID) WritePendingCounters(FPendingSession);
  // Whatever happens to the write, the pages no longer hold what was noted.
  FSyncedBytes.clear();
  // The kept-back counters, if they were this session's, are replaced by this write.
  FPendingSession = kInvalidSessionID;
  FTableMostUpdatedFile.WriteFile(sessionID, bytes);
}

void TMRVDiskTableData::CountersInto(std::vector<uint8_t>& bytes) const {
  // Made after every change: the buffer keeps its room, it is not grown a value at a time.
  bytes.clear();
  bytes.reserve((FFieldManager->LastAutoIncValues().size() * 8 + 8) * 4);
  // The field counters go first, then the record manager's state and count, the order
  // MRVLoadDiskCounters reads.
  TMRVByteWriter stream(bytes);
  FFieldManager->SaveMostUpdated(stream);
  DiskRecordManager().SaveMostUpdated(stream);
}

void TMRVDiskTableData::NoteSynced(int32_t sessionID, std::vector<uint8_t> bytes) {
  FSyncedBytes = std::move(bytes);
  FSyncedSession = sessionID;
  // The change generation lets ReloadAutoincCounters see whether pages changed since these bytes
  // were noted.
  FSyncedGeneration = DiskPageManager().ChangeGeneration();
}

void TMRVDiskTableData::NoteCounterValues() {
  const std::span<const int64_t> autoinc = FFieldManager->LastAutoIncValues();
  // These are the in-memory values that CountersAsNoted compares against before each insert.
  FNotedValues.Autoinc.assign(autoinc.begin(), autoinc.end());
  FNotedValues.State = TableState();
  FNotedValues.Count = DiskRecordManager().RecordCount();
}

bool TMRVDiskTableData::CountersAsNoted() const {
  // Asked before every insert: the values themselves, not their stored form.
  const std::span<const int64_t> autoinc = FFieldManager->LastAutoIncValues();
  return FNotedValues.State == TableState() && FNotedValues.Count == DiskRecordManager().RecordCount() &&
         std::equal(autoinc.begin(), autoinc.end(), FNotedValues.Autoinc.begin(), FNotedValues.Autoinc.end());
}

// The counters are serialized into memory instead of the file, so the file keeps its old counters
// until the transaction's counters are written or forgotten.
void TMRVDiskTableData::KeepCountersBack(int32_t sessionID) {
  CountersInto(FSyncedBytes);
  NoteCounterValues();
  FSyncedSession = sessionID;
  FSyncedGeneration = DiskPageManager().ChangeGeneration();
  FPendingSession = sessionID;
  // The current state counts as saved, so further changes by the same transaction keep their
  // counters back again.
  FLastUsedTableState = TableState();
}

void TMRVDiskTableData::WritePendingCounters(int32_t sessionID) {
  TMRVTableLock lock(*this);
  // Only the session whose counters are pending writes them; any other call does nothing.
  if (FPendingSession == kInvalidSessionID || FPendingSession != sessionID) return;
  // The bytes are moved out because WriteCounters clears FSyncedBytes, and they are noted as
  // synced again after the write.
  std::vector<uint8_t> bytes = std::move(FSyncedBytes);
  WriteCounters(sessionID, bytes);
  NoteSynced(sessionID, std::move(bytes));
}

void TMRVDiskTableData::ForgetPendingCounters(int32_t sessionID) noexcept {
  TMRVTableLock lock(*this);
  if (FPendingSession != sessionID) return;
  // The next change reads the counters from the file again.
  FPendingSession = kInvalidSessionID;
  FSyncedBytes.clear();
}

void TMRVDiskTableData::ReloadAutoincCounters(int32_t sessionID) {
  // While this session's counters are pending, the file is out of date and only the kept-back
  // bytes hold its values.
  if (FPendingSession == sessionID) {
    // This session's transaction holds the counters in memory: a change that
    // failed half-way is undone from what its last change left.
    if (!CountersAsNoted()) {
      MRVLoadDiskCounters(FSyncedBytes, *FFieldManager, DiskRecordManager());
      FLastUsedTableState = TableState();
    }
    return;
  }
  // Whatever changed the values in memory without saving them (an insert
  // that failed half-way) shows in a comparison with what was saved.
  if (!FSyncedBytes.empty() && FSyncedSession == sessionID &&
      FSyncedGeneration == DiskPageManager().ChangeGeneration() && CountersAsNoted()) {
    // Even with matching values, a file read is skipped only if the session's table page cache
    // says the counters were loaded.
    const TMRVDTPCTableInfo* info = DiskPageManager().TablePagesCacheManager().FindTableInfo(sessionID, FTableID);
    if (info != nullptr && info->IsMostUpdatedLoaded) return;
  }
  LoadMostUpdated(sessionID);
}

void TMRVDiskTableData::LoadMostUpdated(int32_t sessionID) {
  TMRVTableLock lock(*this);
  if (!FTableMostUpdatedFile.IsOpen()) MRVRaise(errors::MostUpdatedFileMissing);
  // Another session's kept-back counters reach its pages first; the
  // session's own are given up (a rollback reads the file again).
  if (FPendingSession != kInvalidSessionID && FPendingSession != sessionID) WritePendingCounters(FPendingSession);
  FPendingSession = kInvalidSessionID;
  // The per-session table info records below that the counters are loaded and at which table
  // state.
  TMRVDTPCTableInfo& info = DiskPageManager().TablePagesCacheManager().TableInfo(sessionID, FTableID);
  const TMRVBytes bytes = FTableMostUpdatedFile.ReadAll(sessionID, !info.IsMostUpdatedLoaded);
  FSyncedBytes.clear();
  MRVLoadDiskCounters(bytes, *FFieldManager, DiskRecordManager());
  FLastUsedTableState = TableState();
  info.IsMostUpdatedLoaded = true;
  info.TableState = FLastUsedTableState;
  // The loaded values are serialized again so that the noted bytes match what CountersInto would
  // write now.
  std::vector<uint8_t> loaded;
  CountersInto(loaded);
  NoteSynced(sessionID, std::move(loaded));
  NoteCounterValues();
}

void TMRVDiskTableData::SaveMetadata(int32_t sessionID) {
  // Once metadata has been written by this table, it is no longer parked on close.
  FNoPark = true;
  std::vector<uint8_t> bytes;
  TMRVByteWriter stream(bytes);
  MRVSaveTableMetadata(stream, FFieldManager->FieldDefs(), FIndexManager->IndexDefs(), *FConstraintManager);
  DiskRecordManager().SaveMetadata(stream);
  // The BLOB index root, or -1 when there are no BLOB fields, follows the record index root, as
  // MRVLoadDiskStorageRoots expects.
  stream.Write<int32_t>(DiskBlobManager() != nullptr ? DiskBlobManager()->RootPageNo() : kNoPageNo);
  // The metadata file is written compressed with zlib.
  FTableMetadataFile.WriteFile(sessionID, bytes, TMRVCompressionAlgorithm::acaZLIB, 1);
  FMetadataPending = false;
}

// ---- life cycle ----

void TMRVDiskTableData::CreateTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs,
                                    const TMRVIndexDefs& indexDefs, const TMRVConstraintDefs& constraintDefs) {
  TMRVTableLock lock(*this);
  if (fieldDefs.GetCount() == 0) MRVRaise(NoFieldsError());
  FTableName = MRVMetaName(cursor.FTableName);
  FDisableTempFiles = cursor.FDisableTempFiles;
  TMRVDiskDatabaseData& database = DiskDatabase();
  TMRVDiskPageManager& pageManager = DiskPageManager();
  // A fresh object ID marks every record page of the table, through the ID the record manager
  // writes into each page header.
  FTableID = database.GetNewObjectId();
  // The list lock is taken for creation but not marked as changing; opens inside the scope take it
  // again only if no other scope holds it.
  TTablesListLock listLock(*this, false);
  try {
    FTableLocksFile.CreateFile(MRVTableLocksFileSize(database.Database().MaxConnections()));
    FTableMetadataFile.CreateFile(kSystemSessionID);
    FTableMostUpdatedFile.CreateFile(kSystemSessionID);
    ResetManagers();
    CreateFieldManager(fieldDefs);
    CreateIndexManager(indexDefs);
    CheckConstraintKinds(constraintDefs);
    CreateConstraintManager(constraintDefs);
    CreateRecordManager(cursor);
    CreateBlobStorage();
    // The counters are written from their initial values before any index exists.
    SaveMostUpdated(kSystemSessionID);
    DiskRecordManager().CreateRecordPageIndex(kSystemSessionID);
    if (DiskBlobManager() != nullptr) DiskBlobManager()->CreateBlobPageIndex(kSystemSessionID);
    FIndexManager->CreateIndexesByIndexDefs(kSystemSessionID);
    SaveMetadata(kSystemSessionID);
    // The table enters the list with its three file start pages, which LoadTable reads back
    // through OpenTable.
    database.Database().AddTable(FTableID, FTableName, FTableMetadataFile.StartPageNo(),
                                 FTableMostUpdatedFile.StartPageNo(), FTableLocksFile.StartPageNo());
    pageManager.ApplyChanges(kSystemSessionID);
  } catch (...) {
    try {
      // Errors while cancelling are swallowed, so the caller sees the original error.
      pageManager.CancelChanges(kSystemSessionID);
    } catch (...) {
    }
    Unload();
    throw;
  }
  // The first cursor that opens the table loads it from its files.
  Unload();
}

void TMRVDiskTableData::LoadTable(TMRVBaseCursor& cursor) {
  const int32_t session = cursor.SessionID();
  FDisableTempFiles = cursor.FDisableTempFiles;
  FIsRepairing = cursor.FIsRepairing;
  try {
    const TMRVTableListItem item = DiskDatabase().Database().OpenTable(FTableName);
    FTableID = item.TableID;
    FTableMetadataFile.OpenFile(item.MetaDataFilePageNo);
    FTableMostUpdatedFile.OpenFile(item.MostUpdatedFilePageNo);
    // The definitions come from the cache when the committed metadata is unchanged; otherwise they
    // are read from the file.
    const std::shared_ptr<const TMRVTableDefsEntry> stored = StoredDefinitions(session, item);
    // The locks file is opened at the page stored with the cached definitions.
    FTableLocksFile.OpenFile(stored->Locks);
    ResetManagers();
    TMRVByteReader stream(stored->Metadata);
    MRVLoadDiskTableDefinitions(stream, FTableName, *FFieldManager, FIndexManager->IndexDefs(), *FConstraintManager);
    const TMRVRecordLayout& layout = FFieldManager->Layout();
    // A repair refuses records larger than a page's data.
    if (FIsRepairing && layout.DiskRecordSize() > DiskPageManager().PageDataSize()) {
      MRVRaise(errors::CannotRepairLargeTable, MRVAnsiToUtf8(FTableName));
    }
    CreateRecordManager(cursor);
    CreateBlobStorage();
    // After the definitions, the stream holds only the storage roots.
    MRVLoadDiskStorageRoots(stream, FTableName, DiskRecordManager(), DiskBlobManager());
    PrepareScratchBuffers();
    // A repair checks, and if needed rebuilds, the record index in place of a plain counter load.
    if (FIsRepairing) RepairOnOpen(session);
    else LoadMostUpdated(session);
  } catch (...) {
    Unload();
    throw;
  }
}

std::shared_ptr<const TMRVTableDefsEntry> TMRVDiskTableData::StoredDefinitions(int32_t sessionID,
                                                                               const TMRVTableListItem& item) {
  TMRVTableDefsCache& cache = DiskDatabase().TableDefs();
  TMRVInternalFileStamp stamp;
  // A repair reads (and may rewrite) everything afresh.
  const bool committed = !FIsRepairing && FTableMetadataFile.CommittedStamp(sessionID, stamp);
  if (committed) {
    if (auto found = cache.Find(item, stamp)) return found;
  }
  // The locks file is opened at the list's page first, because its layout becomes part of the
  // entry.
  FTableLocksFile.OpenFile(item.LocksFilePageNo);
  TMRVTableDefsEntry entry{item.TableID,
                           item.MetaDataFilePageNo,
                           item.MostUpdatedFilePageNo,
                           item.LocksFilePageNo,
                           stamp,
                           FTableMetadataFile.ReadAll(sessionID),
                           FTableLocksFile.Layout()};
  auto read = std::make_shared<const TMRVTableDefsEntry>(std::move(entry));
  // Uncommitted definitions are returned but not cached.
  if (committed) cache.Store(read);
  return read;
}

void TMRVDiskTableData::RepairOnOpen(int32_t sessionID) {
  TMRVDiskRecordManager& records = DiskRecordManager();
  bool countersLoaded = false;
  try {
    LoadMostUpdated(sessionID);
    countersLoaded = true;
    // If the index fails validation after the counters loaded, the counters are kept and only the
    // index is rebuilt; the rebuild recounts the records.
    records.ValidateRecordPageIndex(sessionID);
    return;
  } catch (const std::exception&) {
  }
  records.RebuildRecordPageIndex(sessionID);
  if (!countersLoaded) {
    // The counters are lost: no automatic value below one already stored is
    // given out again.
    FFieldManager->InitLastAutoIncValues();
    const TMRVFieldDefs& fields = FFieldManager->FieldDefs();
    ScanIndexRecords(sessionID, [&](const TMRVPageItemID&, const uint8_t* record) {
      for (int i = 0; i < fields.GetCount(); ++i) {
        if (IsAutoincType(fields[i].FAdvancedFieldType) && !TMRVRecordLayout::IsNull(record, i)) {
          // Each stored non-null auto-increment value is offered to the field manager while the
          // records are scanned.
          FFieldManager->UpdateLastAutoinc(nullptr, i, FFieldManager->ReadAutoincField(record, i));
        }
      }
    });
  }
  // The metadata is rewritten because the rebuilt index has a new root. The counters file header
  // is reset, the counters saved, and everything committed outside a transaction.
  SaveMetadata(sessionID);
  FTableMostUpdatedFile.InitFileHeader(sessionID);
  SaveMostUpdated(sessionID);
  ApplyChanges(sessionID, false);
}

void TMRVDiskTableData::OpenTable(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  if (FCursorList.empty()) {
    // The lock keeps another process from changing the list of tables while
    // the table is found and read; in the file's writer no other process can.
    std::optional<TTablesListLock> listLock;
    // The writer skips the list lock.
    if (!DiskDatabase().IsWriter()) listLock.emplace(*this, false);
    const bool parked = FParked;
    bool unparked = false;
    try {
      // An unpark that fails for any reason falls back to a full load.
      unparked = Unpark(cursor);
    } catch (...) {
    }
    if (!unparked) {
      // A parked table that cannot be reused is unloaded before it is loaded afresh.
      if (parked) Unload();
      LoadTable(cursor);
    }
    // The first cursor's exclusive flag becomes the table's.
    FExclusive = cursor.FExclusive;
  } else if (cursor.FExclusive && OpenElsewhere(cursor)) {
    MRVRaise(errors::TableInUseNotExclusive, MRVAnsiToUtf8(FTableName));
  }
  try {
    TMRVTableData::OpenTable(cursor);
  } catch (...) {
    // If no cursor remains after a failed open, the table is unloaded.
    if (FCursorList.empty()) Unload();
    throw;
  }
  LockTable(cursor.SessionID(), cursor.FExclusive ? ltX : ltIS, 0, 0, false);
}

void TMRVDiskTableData::CloseTable(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  // The counters a transaction kept back go to its pages before the table
  // leaves memory.
  if (FCursorList.size() == 1 && FCursorList.front() == &cursor && FPendingSession != kInvalidSessionID) {
    WritePendingCounters(FPendingSession);
  }
  UnlockTable(cursor.SessionID(), cursor.FExclusive ? ltX : ltIS, true);
  try {
    TMRVTableData::CloseTable(cursor);
  } catch (...) {
    if (FCursorList.empty()) Unload();
    throw;
  }
  // After the last close, the table is parked when Park allows it, and unloaded otherwise.
  if (FCursorList.empty() && !Park(cursor.SessionID())) Unload();
}

bool TMRVDiskTableData::Park(int32_t sessionID) noexcept {
  FParked = false;
  try {
    // Parking needs the writer, no pending metadata or counters, no repair, a loaded table, and no
    // FNoPark.
    if (FNoPark || FIsRepairing || FMetadataPending || FPendingSession != kInvalidSessionID || !FRecordManager ||
        !DiskDatabase().IsWriter()) {
      return false;
    }
    TMRVInternalFileStamp stamp;
    if (!FTableMetadataFile.CommittedStamp(sessionID, stamp)) return false;
    // The stamp, the three file pages and the rollback count are what Unpark compares later.
    FParkedStamp = stamp;
    FParkedFiles = {FTableMetadataFile.StartPageNo(), FTableMostUpdatedFile.StartPageNo(), FTableLocksFile.StartPageNo()};
    FParkedRollbacks = DiskPageManager().Rollbacks();
    FParked = true;
  } catch (...) {
  }
  return FParked;
}

bool TMRVDiskTableData::Unpark(TMRVBaseCursor& cursor) {
  if (!FParked) return false;
  // The parked state is cleared first, so a failed unpark is not tried again.
  FParked = false;
  if (FNoPark || cursor.FIsRepairing || cursor.FDisableTempFiles != FDisableTempFiles || !DiskDatabase().IsWriter() ||
      DiskPageManager().Rollbacks() != FParkedRollbacks) {
    return false;
  }
  const int32_t session = cursor.SessionID();
  const TMRVTableListItem item = DiskDatabase().Database().OpenTable(FTableName);
  const std::array<int32_t, 3> files{item.MetaDataFilePageNo, item.MostUpdatedFilePageNo, item.LocksFilePageNo};
  TMRVInternalFileStamp stamp;
  // The table is reused only if its ID, its file pages and its committed metadata stamp are
  // unchanged.
  if (item.TableID != FTableID || files != FParkedFiles || !FTableMetadataFile.CommittedStamp(session, stamp) ||
      !(stamp == FParkedStamp)) {
    return false;
  }
  // Nothing was pending when it was parked (see Park): only the counters are
  // read again, as the file holds them.
  LoadMostUpdated(session);
  return true;
}

void TMRVDiskTableData::DeleteTable(TMRVBaseCursor& cursor, bool designMode) {
  TMRVTableLock lock(*this);
  // In design mode the table is deleted even while other cursors have it open.
  if (OpenElsewhere(cursor) && !designMode) MRVRaise(errors::CannotDeleteOpenTable, MRVAnsiToUtf8(FTableName));
  TTablesListLock listLock(*this, true);
  TExclusiveUse use(*this, cursor);
  TMRVDiskDatabaseData& database = DiskDatabase();
  TMRVDiskPageManager& pageManager = DiskPageManager();
  const std::string name = FTableName;
  // Once the table was opened, it leaves the table list whatever happens.
  const auto finish = [&] {
    database.TableDefs().Forget(FTableID);
    CloseTable(cursor);
    database.Database().RemoveTable(name);
    pageManager.ApplyChanges(kSystemSessionID);
  };
  try {
    FIndexManager->DropAllIndexes(kSystemSessionID);
    if (DiskBlobManager() != nullptr) {
      // The BLOBs are released while the records still exist, because the manager visits every
      // stored record through ForEachStoredRecord.
      DiskBlobManager()->Delete(kSystemSessionID, [&](const std::function<void(const uint8_t*)>& visit) {
        ForEachStoredRecord(kSystemSessionID, visit);
      });
    }
    DiskRecordManager().Delete(kSystemSessionID);
    UnlockTable(cursor.SessionID(), ltX, true);
    FTableLocksFile.DeleteFile();
    FTableMetadataFile.DeleteFile(kSystemSessionID);
    FTableMostUpdatedFile.DeleteFile(kSystemSessionID);
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

void TMRVDiskTableData::EmptyTable(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  TExclusiveUse use(*this, cursor);
  const int32_t session = cursor.SessionID();
  try {
    // The indexes are emptied first, then the BLOBs, then the records, and the counters are saved
    // before the commit.
    FIndexManager->EmptyAllIndexes(session, TableState());
    EmptyBlobs(session);
    DiskRecordManager().Empty(session);
    SaveMostUpdated(session);
    ApplyChanges(session, cursor.InTransaction());
  } catch (...) {
    CancelChanges(session, cursor.InTransaction());
    throw;
  }
  // After a successful empty, every cursor stands at the start and its record bitmap is disabled.
  for (TMRVBaseCursor* c : FCursorList) {
    c->FirstPosition = true;
    c->LastPosition = false;
    c->DisableRecordBitmap();
  }
}

void TMRVDiskTableData::RenameTable(std::string_view newTableName, TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  if (OpenElsewhere(cursor)) MRVRaise(errors::CannotRenameOpenTable, MRVAnsiToUtf8(FTableName));
  TTablesListLock listLock(*this, true);
  {
    // Opened and closed once: a table in use elsewhere cannot get a new name.
    TExclusiveUse use(*this, cursor);
  }
  TMRVDiskPageManager& pageManager = DiskPageManager();
  try {
    // The list rename is committed in the system session before any name in memory changes, so a
    // failure leaves the old names everywhere.
    DiskDatabase().Database().RenameTable(FTableName, newTableName);
    pageManager.ApplyChanges(kSystemSessionID);
  } catch (...) {
    pageManager.CancelChanges(kSystemSessionID);
    throw;
  }
  FTableName = MRVMetaName(newTableName);
  // The constraint manager, each constraint and the cursor all get the new stored form of the
  // name.
  FConstraintManager->SetTableName(FTableName);
  TMRVConstraintDefs& constraints = FConstraintManager->ConstraintDefs();
  for (int i = 0; i < constraints.GetCount(); ++i) constraints[i].FTableName = FTableName;
  cursor.FTableName = FTableName;
}

void TMRVDiskTableData::RenameField(std::string_view fieldName, std::string_view newFieldName) {
  TMRVTableLock lock(*this);
  DiskRecordManager();  // the table must be open
  const TMRVFieldDef* field = FFieldManager->FieldDefs().GetFieldDefByName(fieldName);
  // The old name is kept in its stored form so that a failed save can rename the field back.
  const std::string oldName = field != nullptr ? field->Name() : std::string(fieldName);
  TMRVTableData::RenameField(fieldName, newFieldName);
  TMRVDiskPageManager& pageManager = DiskPageManager();
  try {
    SaveMetadata(kSystemSessionID);
    pageManager.ApplyChanges(kSystemSessionID);
  } catch (...) {
    pageManager.CancelChanges(kSystemSessionID);
    TMRVTableData::RenameField(newFieldName, oldName);
    throw;
  }
}

void TMRVDiskTableData::AddIndex(const TMRVIndexDef& indexDef, TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  DiskRecordManager();
  // The definitions reach the metadata file with the index's pages.
  FMetadataPending = true;
  try {
    TMRVTableData::AddIndex(indexDef, cursor);
  } catch (...) {
    FMetadataPending = false;
    throw;
  }
}

void TMRVDiskTableData::DeleteIndex(int32_t indexID, TMRVBaseCursor* cursor) {
  TMRVTableLock lock(*this);
  DiskRecordManager();
  const auto* def = static_cast<const TMRVIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(indexID));
  // Temporary indexes are not stored.
  FMetadataPending = def == nullptr || !def->FTemporary;
  try {
    TMRVTableData::DeleteIndex(indexID, cursor);
  } catch (...) {
    FMetadataPending = false;
    throw;
  }
}

void TMRVDiskTableData::DeleteAllIndexes(TMRVBaseCursor* cursor) {
  TMRVTableLock lock(*this);
  DiskRecordManager();
  // The definitions without the indexes reach the metadata file with the release of their pages.
  FMetadataPending = true;
  try {
    TMRVTableData::DeleteAllIndexes(cursor);
  } catch (...) {
    FMetadataPending = false;
    throw;
  }
}

void TMRVDiskTableData::CreateRecordStorage(int32_t sessionID) { DiskRecordManager().CreateRecordPageIndex(sessionID); }

void TMRVDiskTableData::DropRecordStorage(TMRVBaseRecordManager& records, int32_t sessionID) {
  // The records must belong to a disk record manager.
  static_cast<TMRVDiskRecordManager&>(records).Delete(sessionID);
}

void TMRVDiskTableData::CreateBlobIndex(int32_t sessionID) { DiskBlobManager()->CreateBlobPageIndex(sessionID); }

void TMRVDiskTableData::DropBlobStorage(int32_t sessionID) {
  DiskBlobManager()->Delete(sessionID, [&](const std::function<void(const uint8_t*)>& visit) {
    ForEachStoredRecord(sessionID, visit);
  });
}

void TMRVDiskTableData::RestructureTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs,
                                         const TMRVIndexDefs& indexDefs, const TMRVConstraintDefs& constraintDefs,
                                         std::span<const int32_t> sourceFields) {
  TMRVTableLock lock(*this);
  if (OpenElsewhere(cursor)) MRVRaise(errors::TableOpsRestructureOpenTable, MRVAnsiToUtf8(FTableName));
  CheckConstraintKinds(constraintDefs);
  // A change the database cannot take is refused before the exclusive use opens the table.
  DiskPageManager().CheckChangesAllowed();
  TExclusiveUse use(*this, cursor);
  // The definitions reach the metadata file in the one commit.
  FMetadataPending = true;
  try {
    TMRVTableData::RestructureTable(cursor, fieldDefs, indexDefs, constraintDefs, sourceFields);
  } catch (...) {
    FMetadataPending = false;
    try {
      // After a failure, the system session's changes are dropped and the table is read again from
      // its files, with the cursor's buffers sized for it.
      DiskPageManager().CancelChanges(kSystemSessionID);
      Unload();
      LoadTable(cursor);
      PrepareCursorBufferSizes(cursor);
    } catch (...) {
      // The table is read again when it is next opened.
    }
    throw;
  }
}

// ---- commit and rollback ----

void TMRVDiskTableData::ApplyChanges(int32_t sessionID, bool inTransaction) {
  TMRVTableLock lock(*this);
  if (FRecordManager) {
    // Pending metadata is written before the counters and before the commit, so both reach the
    // same commit.
    if (FMetadataPending) SaveMetadata(sessionID);
    if (TableState() != FLastUsedTableState) {
      // Within a transaction the counters wait in memory for its commit
      // (see WritePendingCounters); they are written when another session's
      // counters wait already.
      if (inTransaction && (FPendingSession == kInvalidSessionID || FPendingSession == sessionID)) {
        KeepCountersBack(sessionID);
      } else {
        SaveMostUpdated(sessionID);
      }
    }
  }
  if (!inTransaction) {
    try {
      DiskPageManager().ApplyChanges(sessionID);
    } catch (...) {
      // A failed commit is reported to the database before the error is rethrown.
      DiskDatabase().AfterFailedCommit(sessionID);
      throw;
    }
  }
  // The index manager applies its changes whether or not a transaction is open.
  FIndexManager->ApplyChanges(sessionID);
}

void TMRVDiskTableData::ReloadCounters() {
  TMRVTableLock lock(*this);
  if (!FRecordManager) return;
  // With no cursor open, the system session reads the counters.
  LoadMostUpdated(FCursorList.empty() ? kSystemSessionID : FCursorList.front()->SessionID());
}

void TMRVDiskTableData::CancelChanges(int32_t sessionID, bool inTransaction) {
  TMRVTableLock lock(*this);
  // Inside a transaction, the page changes stay for the transaction's own rollback; only the index
  // manager cancels.
  if (!inTransaction) {
    DiskPageManager().CancelChanges(sessionID);
    FMetadataPending = false;
    // The counters are read back from the file, undoing in-memory changes.
    if (FRecordManager) LoadMostUpdated(sessionID);
  }
  FIndexManager->CancelChanges(sessionID);
}

void TMRVDiskTableData::DiscardBatch(TMRVBaseCursor& cursor, std::vector<TMRVBatchUpdatedRecord>& log) {
  TMRVTableLock lock(*this);
  // A transaction begun since the batch keeps the changes; the values the
  // batch held back for a cancel are released in it, so that its commit
  // leaves no page unowned and its rollback brings them back.
  if (cursor.InTransaction()) {
    ReleaseReplacedBlobs(cursor.SessionID(), log);
    return;
  }
  // Outside a transaction, the batch's page changes are dropped, the table state rolled back, and
  // the cursor's record refreshed.
  DiskPageManager().CancelChanges(cursor.SessionID());
  Rollback(cursor.SessionID());
  RefreshCursorRecord(cursor);
}

void TMRVDiskTableData::Rollback(int32_t sessionID) {
  TMRVTableLock lock(*this);
  if (!FRecordManager) return;
  // Metadata pending from the rolled-back changes is dropped rather than written.
  FMetadataPending = false;
  LoadMostUpdated(sessionID);
  // Temporary indexes took the rolled-back changes: they are built again.
  FIndexManager->CancelChanges(sessionID);
  TMRVIndexDefs& defs = FIndexManager->IndexDefs();
  for (int i = 0; i < defs.GetCount(); ++i) {
    // No loaded table state is negative, so -1 makes every temporary index look out of date to the
    // synchronization below.
    if (defs[i].FTemporary) defs[i].FTableState = -1;
  }
  bool changed = false;
  FIndexManager->SynchronizeTemporaryIndexes(sessionID, TableState(), changed);
  FIndexManager->ApplyChanges(sessionID);
}

// ---- records ----

void TMRVDiskTableData::CheckRecordChange(const TMRVBaseCursor& cursor, const TMRVErrorDef& noRecordManager,
                                          const TMRVErrorDef* noRecordBuffer) const {
  // The base class checks come first, then the page manager's check.
  TMRVTableData::CheckRecordChange(cursor, noRecordManager, noRecordBuffer);
  // A change the database cannot take is refused before it begins.
  DiskPageManager().CheckChangesAllowed();
}

bool TMRVDiskTableData::InsertRecord(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckRecordChange(cursor, errors::DiskInsertNoRecordManager, &errors::DiskInsertNoRecordBuffer);
  return TMRVTableData::InsertRecord(cursor);
}

bool TMRVDiskTableData::UpdateRecord(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckRecordChange(cursor, errors::DiskUpdateNoRecordManager, &errors::DiskUpdateNoRecordBuffer);
  return TMRVTableData::UpdateRecord(cursor);
}

bool TMRVDiskTableData::DeleteRecord(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckRecordChange(cursor, errors::DiskDeleteNoRecordManager, nullptr);
  return TMRVTableData::DeleteRecord(cursor);
}

int64_t TMRVDiskTableData::RecordIDToOrdinal(const TMRVPageItemID& recordID) {
  // For example, with M = 40, page 3 slot 5 is ordinal 125; OrdinalToRecordID(125) gives page 3,
  // slot 5 again.
  return int64_t{recordID.PageNo} * DiskRecordManager().MaxRecordsOnPage() + recordID.PageItemNo;
}

TMRVPageItemID TMRVDiskTableData::OrdinalToRecordID(int64_t ordinal) {
  const int32_t perPage = DiskRecordManager().MaxRecordsOnPage();
  return {static_cast<int32_t>(ordinal / perPage), static_cast<uint16_t>(ordinal % perPage)};
}

int64_t TMRVDiskTableData::GetOrdinalCount() {
  TMRVTableLock lock(*this);
  // The first cursor's session reads the index, or the system session when none is open.
  const int32_t session = FCursorList.empty() ? kSystemSessionID : FCursorList.front()->SessionID();
  return DiskRecordManager().GetOrdinalCount(session);
}

void TMRVDiskTableData::InternalSetRecNo(TMRVBaseCursor& cursor, int64_t recNo) {
  TMRVTableLock lock(*this);
  // A number outside 1..RecordCount leaves the cursor's record unchanged.
  if (recNo < 1 || recNo > DiskRecordManager().RecordCount()) return;
  DiskRecordManager().SetRecNo(cursor.SessionID(), cursor.CurrentRecordID, recNo);
}

int64_t TMRVDiskTableData::InternalGetRecNo(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  int64_t recNo = -1;
  // The result stays -1 when the cursor's record is not found.
  DiskRecordManager().GetRecNo(cursor.SessionID(), cursor.CurrentRecordID, recNo);
  return recNo;
}

int64_t TMRVDiskTableData::InternalGetRecordCount() {
  TMRVTableLock lock(*this);
  return DiskRecordManager().RecordCount();
}

// ---- locks ----

bool TMRVDiskTableData::LockTable(int32_t, TMRVLockType, int32_t, int32_t, bool) { return true; }
// No table or record locks are kept by this class: every lock and unlock succeeds, and no record
// is reported as locked.
bool TMRVDiskTableData::UnlockTable(int32_t, TMRVLockType, bool) { return true; }
bool TMRVDiskTableData::LockRecord(int32_t, const TMRVPageItemID&, int32_t, int32_t) { return true; }
bool TMRVDiskTableData::UnlockRecord(int32_t, const TMRVPageItemID&) { return true; }
bool TMRVDiskTableData::IsRecordLocked(int32_t, const TMRVPageItemID&) { return false; }

}  // namespace veltrane
