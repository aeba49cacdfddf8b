// A table stored in a database file: its three internal files (the
// metadata file with the zlib-compressed definitions and storage roots, the
// most-updated file with the auto-increment counters, change counter and
// record count, and the table-locks file), its records in record pages, and
// the create, open, close, drop, empty and rename steps of such a table.
//
// The counters reach the most-updated file after every change, in the
// session that made the change, so a commit makes records and counters
// durable together and a rollback takes both back. Within a transaction
// they wait in memory and are written as its commit begins (or when another
// session reads or writes them, or the table closes). Structure changes are made
// in the system session and committed at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/MRVBaseEngine.h"
#include "storage/MRVInternalFiles.h"

namespace veltrane {

class TMRVByteReader;
class TMRVDiskBlobManager;
class TMRVDiskDatabaseData;
class TMRVDiskPageManager;
class TMRVDiskRecordManager;
struct TMRVTableDefsEntry;
struct TMRVTableListItem;

// The steps that read a disk table's stored form, shared by the table's open
// and by tools that inspect a file without opening its tables. Each raises on
// what it cannot take.
//
// The definitions at the head of a metadata stream: the fields (laid out),
// the indexes and the constraints (given the table's name, 8-bit text); the
// auto-increment counters start afresh.
void MRVLoadDiskTableDefinitions(TMRVByteReader& stream, std::string_view tableName, TMRVBaseFieldManager& fields,
                                 TMRVIndexDefs& indexDefs, TMRVBaseConstraintManager& constraints);
// The record manager of table `tableID` for records laid out by `fields`.
std::unique_ptr<TMRVDiskRecordManager> MRVCreateDiskRecordManager(TMRVDiskPageManager& pageManager, int32_t tableID,
                                                                  const TMRVBaseFieldManager& fields);
// The storage roots after the definitions: the record page index root (the
// index is opened there), the BLOB page index root (-1 exactly when the
// table has no BLOB fields; `blobs` opens it), and nothing after them.
void MRVLoadDiskStorageRoots(TMRVByteReader& stream, std::string_view tableName, TMRVDiskRecordManager& records,
                             TMRVDiskBlobManager* blobs);
// The BLOB manager of a disk table with BLOB fields, null without them.
std::unique_ptr<TMRVDiskBlobManager> MRVCreateDiskBlobManager(TMRVDiskPageManager& pageManager, int32_t tableID,
                                                              const TMRVBaseFieldManager& fields);
// The size of a table's locks file: 12 bytes per connection.
int32_t MRVTableLocksFileSize(int32_t maxConnections);
// The counters from the content of the most-updated file.
void MRVLoadDiskCounters(std::span<const uint8_t> bytes, TMRVBaseFieldManager& fields, TMRVDiskRecordManager& records);

class TMRVDiskTableData : public TMRVTableData, public TMRVTableLocking {
 public:
  TMRVDiskTableData(TMRVDiskDatabaseData& databaseData, std::string_view tableName);
  ~TMRVDiskTableData() override;

  TMRVPageManager* PageManager() const override;
  TMRVDiskPageManager& DiskPageManager() const;
  int32_t TableID() const { return FTableID; }
  bool Exclusive() const { return FExclusive; }
  TMRVDiskRecordManager& DiskRecordManager() const;
  // Null when the table has no BLOB fields.
  TMRVDiskBlobManager* DiskBlobManager() const;
  const TMRVInternalDBTransactedAccessFile& MetadataFile() const { return FTableMetadataFile; }
  const TMRVInternalDBTransactedAccessFile& MostUpdatedFile() const { return FTableMostUpdatedFile; }
  const TMRVInternalDBDirectAccessFile& LocksFile() const { return FTableLocksFile; }
  // The last cursor closed and the table stayed loaded: the next open takes
  // it as it is when the table's files and committed definitions are still
  // those it was loaded from and no session's pages were rolled back
  // meanwhile (only the counters are read again); else it loads afresh.
  // Only the file's writer keeps a table so.
  bool Parked() const { return FParked; }

  // Writes the table's pending counters into the session's pages, then
  // commits the session unless in a transaction (and always the pages of
  // temporary indexes).
  void ApplyChanges(int32_t sessionID, bool inTransaction) override;
  // Rolls the session's pages back and loads the committed counters again,
  // unless in a transaction.
  void CancelChanges(int32_t sessionID, bool inTransaction) override;
  void CreateTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                   const TMRVConstraintDefs& constraintDefs) override;
  void DeleteTable(TMRVBaseCursor& cursor, bool designMode) override;
  void EmptyTable(TMRVBaseCursor& cursor) override;
  void RenameTable(std::string_view newTableName, TMRVBaseCursor& cursor) override;
  void OpenTable(TMRVBaseCursor& cursor) override;
  void CloseTable(TMRVBaseCursor& cursor) override;
  void RenameField(std::string_view fieldName, std::string_view newFieldName) override;
  void AddIndex(const TMRVIndexDef& indexDef, TMRVBaseCursor& cursor) override;
  void DeleteIndex(int32_t indexID, TMRVBaseCursor* cursor) override;
  void DeleteAllIndexes(TMRVBaseCursor* cursor) override;
  // In the system session, committed once: the new records, indexes,
  // definitions and counters and the release of the old ones reach the file
  // together. After a failure the table is read again as the file holds it.
  void RestructureTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                        const TMRVConstraintDefs& constraintDefs, std::span<const int32_t> sourceFields) override;

  // Ordinals of the record bitmap: PageNo * M + PageItemNo.
  int64_t RecordIDToOrdinal(const TMRVPageItemID& recordID) override;
  TMRVPageItemID OrdinalToRecordID(int64_t ordinal) override;
  int64_t GetOrdinalCount() override;

  bool InsertRecord(TMRVBaseCursor& cursor) override;
  bool DeleteRecord(TMRVBaseCursor& cursor) override;
  bool UpdateRecord(TMRVBaseCursor& cursor) override;

  void InternalSetRecNo(TMRVBaseCursor& cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TMRVBaseCursor& cursor) override;
  int64_t InternalGetRecordCount() override;
  // The committed counters come back and the temporary indexes are rebuilt.
  void Rollback(int32_t sessionID) override;
  // Reads the table's counters from the file again (another process
  // committed).
  void ReloadCounters();
  // The page manager's session hooks: the counters the transaction of
  // session `sessionID` kept in memory are written into its pages as its
  // commit begins, and forgotten when its pages are rolled back.
  void WritePendingCounters(int32_t sessionID);
  void ForgetPendingCounters(int32_t sessionID) noexcept;

  // The counters of the most-updated file: loading reads them from the file
  // in the session; saving writes them in the session.
  void LoadMostUpdated(int32_t sessionID);
  void SaveMostUpdated(int32_t sessionID);
  // Writes the definitions and storage roots into the metadata file.
  void SaveMetadata(int32_t sessionID);

  // Table and record locks are granted at once, whatever is asked, without
  // touching the file: only one process writes a database file, and a table
  // in exclusive use refuses a second cursor of this process.
  bool LockTable(int32_t sessionID, TMRVLockType lockType, int32_t tryCount, int32_t delayMs,
                 bool allowXIRWAfterSIRW) override;
  bool UnlockTable(int32_t sessionID, TMRVLockType lockType, bool ignoreIfNoLock) override;
  bool LockRecord(int32_t sessionID, const TMRVPageItemID& recordID, int32_t tryCount, int32_t delayMs) override;
  bool UnlockRecord(int32_t sessionID, const TMRVPageItemID& recordID) override;
  bool IsRecordLocked(int32_t sessionID, const TMRVPageItemID& recordID) override;

  std::unique_ptr<TMRVPageManager> CreateTemporaryIndexPageManager() override;

 protected:
  void CreateRecordManager(TMRVBaseCursor& cursor) override;
  std::unique_ptr<TMRVBlobManager> CreateBlobManager() override;
  const TMRVErrorDef& NoFieldsError() const override { return errors::DiskTableNoFields; }
  int32_t StructureSessionID(const TMRVBaseCursor&) const override { return kSystemSessionID; }
  void CreateRecordStorage(int32_t sessionID) override;
  void DropRecordStorage(TMRVBaseRecordManager& records, int32_t sessionID) override;
  void CreateBlobIndex(int32_t sessionID) override;
  void DropBlobStorage(int32_t sessionID) override;
  // Loads the most-updated values again unless they are still those the
  // session last saved or loaded (an insert after an insert in a transaction).
  void ReloadAutoincCounters(int32_t sessionID) override;
  // Every change since the last commit is rolled back, and the counters,
  // table state and automatic values are those of that commit again.
  void DiscardBatch(TMRVBaseCursor& cursor, std::vector<TMRVBatchUpdatedRecord>& log) override;

 private:
  // The base checks, and the database must take changes.
  void CheckRecordChange(const TMRVBaseCursor& cursor, const TMRVErrorDef& noRecordManager,
                         const TMRVErrorDef* noRecordBuffer) const;
  class TExclusiveUse;
  class TTablesListLock;

  TMRVDiskDatabaseData& DiskDatabase() const;
  // The first open: the files, the definitions and the counters.
  void LoadTable(TMRVBaseCursor& cursor);
  // The metadata content and the locks file's layout of the table's files:
  // kept from an earlier open while they still hold, else read (and kept).
  std::shared_ptr<const TMRVTableDefsEntry> StoredDefinitions(int32_t sessionID, const TMRVTableListItem& item);
  void RepairOnOpen(int32_t sessionID);
  // Frees the managers and closes the files.
  void Unload() noexcept;
  // Keeps the loaded table after its last cursor closed, when it may be
  // (see Parked); answers whether it did.
  bool Park(int32_t sessionID) noexcept;
  // Takes a parked table back for the cursor's open when it still holds:
  // the per-open state starts afresh and the counters are read again.
  bool Unpark(TMRVBaseCursor& cursor);
  void CheckConstraintKinds(const TMRVConstraintDefs& constraintDefs) const;
  bool OpenElsewhere(const TMRVBaseCursor& cursor) const;

  int32_t FTableID = -1;
  TMRVInternalDBDirectAccessFile FTableLocksFile;
  TMRVInternalDBTransactedAccessFile FTableMetadataFile;
  TMRVInternalDBTransactedAccessFile FTableMostUpdatedFile;
  bool FExclusive = false;
  bool FIsChangingTableList = false;
  int32_t FLastUsedTableState = -1;
  // The most-updated values as the session FSyncedSession last saved,
  // loaded or kept back (FPendingSession) them, while the page generation
  // FSyncedGeneration lasts; empty when unknown.
  void CountersInto(std::vector<uint8_t>& bytes) const;
  void NoteSynced(int32_t sessionID, std::vector<uint8_t> bytes);
  // The counters' values as noted with FSyncedBytes, and whether those in
  // memory are still the same.
  struct TCounterValues {
    std::vector<int64_t> Autoinc;
    int32_t State = 0;
    int64_t Count = 0;
  };
  void NoteCounterValues();
  bool CountersAsNoted() const;
  // Writes `bytes` (the counters) into the session's pages.
  void WriteCounters(int32_t sessionID, std::span<const uint8_t> bytes);
  // Notes the counters as the session's transaction changed them, without writing them.
  void KeepCountersBack(int32_t sessionID);
  std::vector<uint8_t> FSyncedBytes;
  TCounterValues FNotedValues;
  int32_t FSyncedSession = kInvalidSessionID;
  uint64_t FSyncedGeneration = 0;
  // The session whose transaction changed the counters without writing
  // them (FSyncedBytes holds them); kInvalidSessionID when none did.
  int32_t FPendingSession = kInvalidSessionID;
  // The definitions changed: the next ApplyChanges writes the metadata first.
  bool FMetadataPending = false;
  // Parked (see Parked): the table list's entry, the metadata's committed
  // stamp and the page manager's rollback count when the last cursor closed.
  bool FParked = false;
  // A structure change used the table: it loads afresh at its next open.
  bool FNoPark = false;
  std::array<int32_t, 3> FParkedFiles{-1, -1, -1};
  TMRVInternalFileStamp FParkedStamp;
  uint64_t FParkedRollbacks = 0;
};

}  // namespace veltrane
