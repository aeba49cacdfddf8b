// The storage-independent table engine: a record manager base that each
// storage kind implements, the table data object shared by every cursor of an
// open table (its field, index, constraint and record managers, the table's
// life cycle, the order of steps of insert, update and delete, record counts
// and numbers, the record bitmap of a restricted view, search and locate),
// and the open database that keeps the table data objects and the sessions
// connected to it.
//
// Every public operation of a table holds the lock of its database (one
// re-entrant lock per database serialises all its tables).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/MRVCompression.h"
#include "base/MRVConst.h"
#include "core/MRVBase.h"
#include "core/MRVBlobManager.h"
#include "core/MRVConstraints.h"
#include "core/MRVFieldManager.h"
#include "core/MRVIndex.h"
#include "core/MRVIndexManager.h"
#include "core/MRVPageManager.h"

namespace veltrane {

class TMRVDatabaseData;
class TMRVRecordBitmap;

// Stores the records of one table.
class TMRVBaseRecordManager {
 public:
  explicit TMRVBaseRecordManager(int32_t recordBufferSize) : FRecordBufferSize(recordBufferSize) {}
  virtual ~TMRVBaseRecordManager() = default;
  TMRVBaseRecordManager(const TMRVBaseRecordManager&) = delete;
  TMRVBaseRecordManager& operator=(const TMRVBaseRecordManager&) = delete;

  // Removes every record; the change counter still grows.
  virtual void Empty(int32_t sessionID) = 0;
  // False when the record could not be stored.
  virtual bool AddRecord(int32_t sessionID, const uint8_t* recordBuffer, TMRVPageItemID& recordID) = 0;
  virtual bool UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID) = 0;
  virtual bool DeleteRecord(int32_t sessionID, TMRVPageItemID& recordID) = 0;
  // Physical order: the record at, after or before the request's position.
  virtual void GetRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo) = 0;
  // > 0 when the first identity is the larger.
  virtual int CompareRecordID(const TMRVPageItemID& recordID1, const TMRVPageItemID& recordID2) = 0;
  virtual int64_t GetApproximateRecNo(int32_t sessionID, const TMRVPageItemID& recordID) = 0;

  int64_t RecordCount() const { return FRecordCount; }

  // Reads the record with identity `recordID` into `recordBuffer` (memory
  // form); false when there is no such record.
  bool ReadRecord(int32_t sessionID, const TMRVPageItemID& recordID, uint8_t* recordBuffer);
  // Reads every record in physical order into `recordBuffer` and calls
  // `visit` with it.
  void ScanRecords(int32_t sessionID, uint8_t* recordBuffer,
                   const std::function<void(const TMRVPageItemID&, const uint8_t*)>& visit);

  // Ends a physical move that found no record: EOF leaves the position after
  // the last record, BOF before the first; an error leaves it as it was.
  static void AnswerNoRecord(TMRVNavigationInfo& nav, TMRVGetRecordResult result);
  // For a position before the first or after the last record: sets `fromFirst`
  // to the end the move starts from and answers true, or answers the move
  // itself (EOF, BOF or error) and returns false.
  static bool StartFromEdge(TMRVNavigationInfo& nav, bool& fromFirst);

  // The change counter: grows with every change of the records, never
  // goes back.
  int32_t TableState() const { return FTableState; }
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  // A record manager that takes the place of another goes on from its
  // change counter, so that no reader takes the new records for the old.
  void ContinueTableState(int32_t previous) {
    FTableState = previous;
    Changed();
  }

 protected:
  void Changed() { FTableState = static_cast<int32_t>(static_cast<uint32_t>(FTableState) + 1U) & INT32_MAX; }

  int64_t FRecordCount = 0;
  int32_t FTableState = 0;
  int32_t FRecordBufferSize;
};

// What a cursor's check of the stored record found.
enum TMRVStoredRecordState : uint8_t { srsSame, srsChanged, srsMissing };

class TMRVTableData : public TMRVIndexRecordSource, public TMRVUniqueKeyTester {
 public:
  TMRVTableData(TMRVDatabaseData& databaseData, std::string_view tableName);
  virtual ~TMRVTableData();
  TMRVTableData(const TMRVTableData&) = delete;
  TMRVTableData& operator=(const TMRVTableData&) = delete;

  TMRVDatabaseData& DatabaseData() const { return FDatabaseData; }
  const std::string& TableName() const { return FTableName; }
  // The page manager of the table's storage (a disk table uses its
  // database's).
  virtual TMRVPageManager* PageManager() const { return FPageManager.get(); }
  TMRVBaseFieldManager& FieldManager() { return *FFieldManager; }
  TMRVBaseIndexManager& IndexManager() { return *FIndexManager; }
  TMRVBaseConstraintManager& ConstraintManager() { return *FConstraintManager; }
  TMRVBaseRecordManager* RecordManager() const { return FRecordManager.get(); }
  // Null when the table has no BLOB fields.
  TMRVBlobManager* BlobManager() const { return FBlobManager.get(); }
  const TMRVFieldDefs& FieldDefs() const { return FFieldManager->FieldDefs(); }
  const TMRVIndexDefs& IndexDefs() const { return FIndexManager->IndexDefs(); }
  const TMRVConstraintDefs& ConstraintDefs() const { return FConstraintManager->ConstraintDefs(); }
  const std::vector<TMRVBaseCursor*>& CursorList() const { return FCursorList; }
  int32_t TableState() const { return FRecordManager ? FRecordManager->TableState() : 0; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  bool IsTemporary() const { return FIsTemporary; }

  void Lock();
  void Unlock();

  // ---- life cycle ----
  virtual void ApplyChanges(int32_t sessionID, bool inTransaction);
  virtual void CancelChanges(int32_t sessionID, bool inTransaction);
  virtual void CreateTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                           const TMRVConstraintDefs& constraintDefs);
  // Fails while any cursor has the table open (not in design mode). The
  // database then frees the table data.
  virtual void DeleteTable(TMRVBaseCursor& cursor, bool designMode);
  virtual void EmptyTable(TMRVBaseCursor& cursor);
  virtual void RenameTable(std::string_view newTableName, TMRVBaseCursor& cursor);
  virtual void OpenTable(TMRVBaseCursor& cursor);
  virtual void CloseTable(TMRVBaseCursor& cursor);
  virtual void RenameField(std::string_view fieldName, std::string_view newFieldName);
  // Rebuilds the table with new definitions, keeping its rows: new field i
  // takes the value of old field sourceFields[i] converted to its type (the
  // default when -1), auto-increment fields without a value are filled, and
  // the constraints and unique keys are checked for every row. The new
  // records and indexes are built beside the old ones, which go only when
  // every row is in; a failure (a value that does not convert, a key met
  // twice, a broken constraint) leaves the table as it was. Refused while
  // another cursor has the table open.
  virtual void RestructureTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs,
                                const TMRVIndexDefs& indexDefs, const TMRVConstraintDefs& constraintDefs,
                                std::span<const int32_t> sourceFields);
  // Adds the index (a copy with a new object ID) with its tree, filled from
  // the records, and its primary or unique constraint. A unique index over
  // records that repeat a key is refused with the key-violation error.
  virtual void AddIndex(const TMRVIndexDef& indexDef, TMRVBaseCursor& cursor);
  virtual void DeleteIndex(int32_t indexID, TMRVBaseCursor* cursor);

  // Record identities and their ordinals in physical order (bitmap bits).
  virtual int64_t RecordIDToOrdinal(const TMRVPageItemID& recordID) = 0;
  virtual TMRVPageItemID OrdinalToRecordID(int64_t ordinal) = 0;
  // One more than the highest ordinal a record has.
  virtual int64_t GetOrdinalCount() = 0;

  // ---- reading ----
  virtual TMRVGetRecordResult GetRecordBuffer(TMRVBaseCursor& cursor, TMRVGetRecordMode getRecordMode);
  // Makes the first record of the view that passes the expression current.
  virtual bool Locate(TMRVBaseCursor& cursor, TMRVFilterExpression& searchExpression);
  // Finds the cursor's key buffer (its first FKeyFieldCount columns) in the
  // cursor's index: the first record of the view in the index's order that
  // meets the condition (the nearest below for scLower and scLowerEqual).
  virtual bool FindKey(TMRVBaseCursor& cursor, TMRVSearchCondition searchCondition);

  // ---- changes (the stored part of a post) ----
  virtual bool InsertRecord(TMRVBaseCursor& cursor);
  virtual bool DeleteRecord(TMRVBaseCursor& cursor);
  virtual bool UpdateRecord(TMRVBaseCursor& cursor);

  // ---- BLOB values of the cursor's current record ----
  // A stream on a field's value (see TMRVBlobManager::CreateBlobStream): an
  // empty one for a record being inserted or a cursor without a current
  // record. The stream is independent of the table once made.
  std::unique_ptr<TMRVCompressedBLOBStream> InternalCreateBlobStream(TMRVBaseCursor& cursor, bool toInsert,
                                                                     int32_t fieldNo, TMRVBLOBOpenMode openMode);
  // A modified stream's value becomes the record's changed value, stored
  // when the record is posted.
  void WriteBLOBFieldToRecordBuffer(TMRVBaseCursor& cursor, int32_t fieldNo, TMRVCompressedBLOBStream& stream);
  void ClearBLOBFieldInRecordBuffer(TMRVBaseCursor& cursor, int32_t fieldNo, bool forceClear);
  // Drops the changed values of the cursor's record (a cancelled edit).
  void ClearModifiedBLOBFieldsInRecordBuffer(TMRVBaseCursor& cursor);
  // The stored form of a value without decompressing, and back (copies
  // between tables).
  void GetDirectBlobData(TMRVBaseCursor& cursor, int32_t fieldNo, TMRVPartialTemporaryBLOBDescriptor& descriptor,
                         TMRVBytes& blobData);
  void SetDirectBlobData(TMRVBaseCursor& cursor, int32_t fieldNo, const TMRVPartialTemporaryBLOBDescriptor& descriptor,
                         std::span<const uint8_t> blobData);

  // ---- record numbers ----
  virtual void SetRecNo(TMRVBaseCursor& cursor, int64_t recNo);
  virtual int64_t GetRecNo(TMRVBaseCursor& cursor);
  virtual void InternalSetRecNo(TMRVBaseCursor& cursor, int64_t recNo) = 0;
  virtual int64_t InternalGetRecNo(TMRVBaseCursor& cursor) = 0;
  virtual int64_t InternalGetRecordCount() = 0;

  virtual int64_t LastAutoincValue(int32_t fieldNo, TMRVBaseSession* session);
  virtual void Rollback(int32_t sessionID);

  // ---- non-virtual ----
  void EmptyIndex(int32_t indexID, TMRVBaseCursor* cursor);
  // Drops every index (and its constraint), committed once.
  virtual void DeleteAllIndexes(TMRVBaseCursor* cursor);
  void EmptyAllIndexes(TMRVBaseCursor* cursor);
  std::string FindOrCreateIndex(TMRVBaseCursor& cursor, std::span<const std::string> fieldNames,
                                std::span<const std::string> ascDesc, std::span<const std::string> caseSensitivity,
                                bool& isCreated);
  bool IndexExists(TMRVBaseCursor& cursor, std::span<const std::string> fieldNames,
                   std::span<const std::string> ascDesc, std::span<const std::string> caseSensitivity);
  bool IsUniqueConstraintFailed(int32_t indexObjectID, int32_t sessionID, const uint8_t* newRecord,
                                const uint8_t* oldRecord, bool toInsert,
                                const TMRVPageItemID& currentRecordID) override;
  int64_t GetRecordCount(TMRVBaseCursor& cursor);
  void RebuildTemporaryIndexes(TMRVBaseCursor& cursor);
  // Drops the temporary indexes of a session, unless a cursor of that
  // session still has the table open.
  void DropTemporaryIndexes(int32_t sessionID);

  // ---- the cursor's steps that the table serves ----
  // A new record: every field NULL and zeroed; default values unless the
  // table is temporary.
  void InitRecord(TMRVBaseCursor& cursor, uint8_t* recordBuffer, bool insertMode);
  // Posts the cursor's current record: on insert the auto-increment fields
  // are filled; unless the table is temporary the constraints are checked
  // (unique keys too, except for updates in a batch); the record is stored
  // and its identity written into the bookmark. A violation raises its
  // message and stores nothing; false when the storage refused the record.
  bool PostRecord(TMRVBaseCursor& cursor, bool toInsert);
  // Whether the stored record of the cursor's current identity equals
  // `expected` (record equality: the stored parts, not the bookmark or the
  // handles of cached BLOBs).
  TMRVStoredRecordState CheckStoredRecord(TMRVBaseCursor& cursor, const uint8_t* expected);
  // A batch of updates: unique keys are checked when it ends. A key met
  // twice cancels the batch's updates and raises the key-violation error.
  void BeginBatchUpdate(TMRVBaseCursor& cursor);
  void EndBatchUpdate(TMRVBaseCursor& cursor);
  void CancelBatchUpdate(TMRVBaseCursor& cursor);
  // After changes were taken back: the cursor's bitmap is stale and its
  // current record is read again (or the cursor is placed before the first
  // record when that record is gone).
  void RefreshCursorRecord(TMRVBaseCursor& cursor);

  // Reads a stored record (memory form) by identity; false when missing.
  bool ReadRecord(int32_t sessionID, const TMRVPageItemID& recordID, uint8_t* recordBuffer);

  // TMRVIndexRecordSource
  bool ReadIndexRecord(int32_t sessionID, const TMRVPageItemID& recordID, uint8_t* recordBuffer) override;
  void ScanIndexRecords(int32_t sessionID,
                        const std::function<void(const TMRVPageItemID&, const uint8_t*)>& visit) override;

  // The page manager that temporary indexes of this table live in; null
  // when they share the table's page manager.
  virtual std::unique_ptr<TMRVPageManager> CreateTemporaryIndexPageManager() { return nullptr; }

 protected:
  // The first internal slots: the managers, the record manager of the
  // storage kind, the cursor's buffer sizes.
  virtual void CreateFieldManager(const TMRVFieldDefs& fieldDefs);
  virtual void CreateIndexManager(const TMRVIndexDefs& indexDefs);
  virtual void CreateConstraintManager(const TMRVConstraintDefs& constraintDefs);
  virtual void CreateRecordManager(TMRVBaseCursor& cursor) = 0;
  // The BLOB storage of the kind of table; made when the table has BLOB fields.
  virtual std::unique_ptr<TMRVBlobManager> CreateBlobManager() { return nullptr; }
  void CreateBlobStorage();
  // The BLOB manager, or "Field %d is not a BLOB field" when there is none.
  TMRVBlobManager& Blobs(int32_t fieldNo) const;
  // Releases the stored values of every record (the table is emptied).
  void EmptyBlobs(int32_t sessionID);
  // Visits every stored record (memory form) in physical order.
  void ForEachStoredRecord(int32_t sessionID, const std::function<void(const uint8_t*)>& visit);
  virtual void PrepareCursorBufferSizes(TMRVBaseCursor& cursor);
  // The session that structure changes run in.
  virtual int32_t StructureSessionID(const TMRVBaseCursor& cursor) const { return cursor.SessionID(); }
  // A new record manager's storage roots, made in the session.
  virtual void CreateRecordStorage(int32_t sessionID) { (void)sessionID; }
  // A new BLOB manager's storage roots, made in the session (restructure).
  virtual void CreateBlobIndex(int32_t sessionID) { (void)sessionID; }
  // Releases every stored BLOB value of the table's records and the BLOB
  // manager's own storage (restructure, once the new rows are in).
  virtual void DropBlobStorage(int32_t sessionID) { EmptyBlobs(sessionID); }
  // Releases what a record manager that is no longer used holds in storage.
  virtual void DropRecordStorage(TMRVBaseRecordManager& records, int32_t sessionID) {
    (void)records;
    (void)sessionID;
  }
  // Error raised by CreateTable without fields.
  virtual const TMRVErrorDef& NoFieldsError() const { return errors::TableNoFields; }
  // Before an insert: a disk table reloads its counters.
  virtual void ReloadAutoincCounters(int32_t sessionID) { (void)sessionID; }
  // Takes back the changes of a cancelled batch (`log`: the records its
  // updates changed, before the change) and commits what is left. A table
  // whose storage rolls back instead discards every change since the last
  // commit.
  virtual void DiscardBatch(TMRVBaseCursor& cursor, std::vector<TMRVBatchUpdatedRecord>& log);
  // The batch's changes stay: the BLOB values its updates replaced (kept for
  // a cancel until then) are released.
  void ReleaseReplacedBlobs(int32_t sessionID, const std::vector<TMRVBatchUpdatedRecord>& log);

  // Shows or hides a changed record in the cursor's bitmap.
  void UpdateBitmapAfterChange(TMRVBaseCursor& cursor, const TMRVPageItemID& recordID, const uint8_t* recordBuffer,
                               bool deleted, bool wasCurrent);
  // Brings the cursor's bitmap up to date with its view.
  TMRVRecordBitmap& PrepareBitmap(TMRVBaseCursor& cursor);
  bool RecordPassesView(TMRVBaseCursor& cursor, const uint8_t* recordBuffer, TMRVFilterExpression* extra);
  // The next or previous record of the cursor's view (and of `extra`), from
  // the cursor's position or from an end.
  bool FindViewRecord(TMRVBaseCursor& cursor, bool restart, bool goForward, TMRVFilterExpression* extra,
                      uint8_t* recordBuffer, TMRVPageItemID& recordID);
  // Makes a record the cursor's current one.
  void SetCurrent(TMRVBaseCursor& cursor, const TMRVPageItemID& recordID, const uint8_t* recordBuffer);
  void ApplyOrCancel(TMRVBaseCursor& cursor, bool failed);
  // Before a record change: the record manager (and, when `noRecordBuffer`
  // is given, the cursor's record buffer) must exist.
  void CheckRecordChange(const TMRVBaseCursor& cursor, const TMRVErrorDef& noRecordManager,
                         const TMRVErrorDef* noRecordBuffer) const;
  // A record change is committed at once, unless a transaction or the
  // cursor's batch collects it.
  void ApplyRecordChange(TMRVBaseCursor& cursor);
  // Fresh, empty field, index and constraint managers (no record manager).
  void ResetManagers();
  // The scratch records of the table's own reads, sized by its field list.
  void PrepareScratchBuffers();

  TMRVDatabaseData& FDatabaseData;
  std::string FTableName;
  bool FIsRepairing = false;
  std::unique_ptr<TMRVPageManager> FPageManager;
  TMRVCompression FBLOBCompression;
  bool FActive = false;
  std::unique_ptr<TMRVBaseFieldManager> FFieldManager;
  std::unique_ptr<TMRVBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TMRVBaseIndexManager> FIndexManager;
  std::unique_ptr<TMRVBaseRecordManager> FRecordManager;
  std::unique_ptr<TMRVBlobManager> FBlobManager;
  std::vector<TMRVBaseCursor*> FCursorList;
  bool FDisableTempFiles = false;
  bool FIsTemporary = false;

 private:
  friend class TMRVViewScan;
  void CheckCreated() const;
  TMRVMemoryBlock FScratch;
  TMRVMemoryBlock FScratch2;
};

// Holds a table's lock for a scope.
class TMRVTableLock {
 public:
  explicit TMRVTableLock(TMRVTableData& tableData) : FTableData(tableData) { FTableData.Lock(); }
  ~TMRVTableLock() { FTableData.Unlock(); }
  TMRVTableLock(const TMRVTableLock&) = delete;
  TMRVTableLock& operator=(const TMRVTableLock&) = delete;

 private:
  TMRVTableData& FTableData;
};

class TMRVDatabaseData : public TMRVObjectIdProvider {
 public:
  explicit TMRVDatabaseData(std::string_view databaseName) : FDatabaseName(databaseName) {}
  virtual ~TMRVDatabaseData();
  TMRVDatabaseData(const TMRVDatabaseData&) = delete;
  TMRVDatabaseData& operator=(const TMRVDatabaseData&) = delete;

  const std::string& DatabaseName() const { return FDatabaseName; }

  virtual void ConnectSession(TMRVBaseSession& session);
  // The last session leaving rolls back its open transaction; the temporary
  // indexes of a session number no other connected session shares are dropped.
  virtual void DisconnectSession(TMRVBaseSession& session);
  // Whether the database may be freed: no session is connected.
  virtual bool FreeIfNoSessionsConnected();
  virtual std::vector<std::string> GetTablesList();
  virtual void CreateDatabase() {}
  // A new table data object for the cursor's table, in the table list.
  virtual TMRVTableData& CreateTableData(TMRVBaseCursor& cursor) = 0;
  virtual TMRVTableData* FindTableData(TMRVBaseCursor& cursor);
  virtual TMRVTableData& FindOrCreateTableData(TMRVBaseCursor& cursor);
  int32_t GetNewObjectId() override = 0;
  virtual void Commit(int32_t sessionID, bool doFlushBuffers);
  virtual void Rollback(int32_t sessionID);
  virtual void FlushBuffers() {}

  // The database's lock, re-entrant. The outermost Lock and Unlock bracket
  // one operation: a storage that other processes change begins and ends its
  // consistent view of them there (BeginAccess, EndAccess).
  void Lock();
  void Unlock();
  virtual bool TableExists(std::string_view tableName);
  TMRVTableData* FindTableDataByName(std::string_view tableName);
  const std::vector<TMRVBaseSession*>& Sessions() const { return FSessions; }
  int32_t TableDataCount() const { return static_cast<int32_t>(FTableDataList.size()); }

  // Creates the cursor's table: a new table data object that takes the
  // definitions. A table of that name already exists: "Cannot create
  // table. Table '%s' already exists". A failure leaves no table behind.
  TMRVTableData& CreateTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                             const TMRVConstraintDefs& constraintDefs);
  // Refuses a name that is taken before a new table is made; a storage whose
  // table creation checks its own list of tables answers nothing here.
  virtual void CheckNewTableName(const TMRVBaseCursor& cursor);
  // Deletes the cursor's table and frees its table data (kept in design
  // mode while other cursors still have it open).
  virtual void DeleteTable(TMRVBaseCursor& cursor, bool designMode);
  // Removes a table data object from the list and frees it (a database may
  // keep it aside instead, to be found again by FindOrCreateTableData).
  virtual void FreeTableData(TMRVTableData* tableData);

 protected:
  TMRVTableData& AddTableData(std::unique_ptr<TMRVTableData> tableData);
  // Run inside the lock when its outermost holder takes and gives it back;
  // neither may raise (a view that could not begin raises at its first use).
  virtual void BeginAccess() noexcept {}
  virtual void EndAccess() noexcept {}

  std::string FDatabaseName;
  std::recursive_mutex FCSect;
  int32_t FLockDepth = 0;
  std::vector<std::unique_ptr<TMRVTableData>> FTableDataList;
  std::vector<TMRVBaseSession*> FSessions;
};

// Holds a database's lock for a scope.
class TMRVDatabaseLock {
 public:
  explicit TMRVDatabaseLock(TMRVDatabaseData& databaseData) : FDatabaseData(databaseData) { FDatabaseData.Lock(); }
  ~TMRVDatabaseLock() { FDatabaseData.Unlock(); }
  TMRVDatabaseLock(const TMRVDatabaseLock&) = delete;
  TMRVDatabaseLock& operator=(const TMRVDatabaseLock&) = delete;

 private:
  TMRVDatabaseData& FDatabaseData;
};

}  // namespace veltrane
