// The engine's local session and cursor.
//
// A local session connects to one database found by name: "MEMORY" (the
// process's in-memory database), "TEMP" (its temporary database) or a file,
// whose database data object is shared by every session with the same file
// and session name. It keeps the transaction flag and the named per-session
// objects (the last auto-increment values it was given).
//
// A local cursor works on one table data object of its session's database:
// it opens and closes the table, navigates, searches, and performs the edit,
// insert, post, cancel and delete steps, leaving each step's outcome in
// FErrorCode. On tables of a storage with table and record locks, a cursor
// of a multi-user session takes them with bounded retries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVBlobManager.h"
#include "core/MRVCursor.h"
#include "core/MRVDatabaseRegistry.h"

namespace veltrane {

class TMRVLocalCursor;

class TMRVLocalSession : public TMRVBaseSession {
 public:
  TMRVLocalSession() = default;
  // Disconnects.
  ~TMRVLocalSession() override;

  bool Connected() const { return FDatabaseData != nullptr; }
  // Connecting attaches the session to the database its names lead to (a
  // database file is opened by its first session) and takes over the
  // database's read-only flag and, for a file, its password, page size,
  // extent size and connection limit; a different password for an
  // enciphered file fails with "Database password is invalid.".
  // Disconnecting closes the session's cursors (they raise "Session is not
  // connected" if used again) and detaches it; the last session of a file
  // frees its database data object.
  void SetConnected(bool value);
  TMRVDatabaseData* DatabaseData() const { return FDatabaseData; }
  // The database when it is a file, else null.
  TMRVFileDatabaseData* FileDatabaseData() const;

  // A database file; "Cannot create database. Database is already open"
  // while this process has it open. Nothing to do for "MEMORY" and "TEMP".
  void CreateDatabase() override;
  void DeleteDatabase() override;
  void RenameDatabase(std::string_view newDatabaseFileName) override;
  std::vector<std::string> GetTablesList() override;
  bool TableExists(std::string_view tableName) override;
  void Commit(bool doFlushBuffers) override;
  void Rollback() override;
  void FlushBuffers() override;
  void TruncateDatabase();
  // Connections holding the file (0 for the in-memory and temporary databases).
  int32_t GetDBFileConnectionsCount();
  bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool value);

  TMRVPassword FPassword;
  int32_t FPageSize = 4096;
  int32_t FPageCountInExtent = 8;

 private:
  TMRVDatabaseOpenParams OpenParams() const;
  bool IsShared() const { return TMRVDatabaseRegistry::FindSharedDatabase(FDatabaseName) != nullptr; }
  TMRVDatabaseData& CheckConnected() const;
  // Detaches from the database and frees an unused file database (list lock held).
  void Detach();

  TMRVDatabaseData* FDatabaseData = nullptr;
  bool FSuppressDBHeaderErrors = false;
  // The cursors on the session's database.
  friend class TMRVLocalCursor;
  std::vector<TMRVLocalCursor*> FCursors;
};

class TMRVLocalCursor : public TMRVCursor {
 public:
  // A cursor of a connected session on the session's database.
  explicit TMRVLocalCursor(TMRVLocalSession& session);
  // A cursor on a given database (engine use).
  TMRVLocalCursor(TMRVBaseSession* session, TMRVDatabaseData& databaseData);
  TMRVLocalCursor(const TMRVLocalCursor&) = delete;
  TMRVLocalCursor& operator=(const TMRVLocalCursor&) = delete;
  // Closes.
  ~TMRVLocalCursor() override;

  TMRVTableData* TableData() const { return FTableData; }
  // "Session is not connected" once the session has disconnected.
  TMRVDatabaseData& DatabaseData() const;

  // Opens an existing table data object directly (engine use).
  void OpenTableData(TMRVTableData& tableData);

  void CreateTable(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                   const TMRVConstraintDefs& constraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(std::string_view newTableName) override;
  void InternalInitFieldDefs() override;
  // Nothing to do when open. A table the database does not have is read from
  // a database file; a memory or temporary table is created from the
  // definitions in design mode and is otherwise "Table not found".
  void OpenTableByFieldDefs(const TMRVFieldDefs* fieldDefs, const TMRVIndexDefs* indexDefs,
                            const TMRVConstraintDefs* constraintDefs) override;
  void CloseTable() override;
  void LockTableData() override;
  void UnlockTableData() override;
  bool LockTable(TMRVLockType lockType, int32_t tryCount, int32_t delay, bool allowXIRWAfterSIRW) override;
  bool UnlockTable(TMRVLockType lockType, bool ignoreIfNoLock) override;
  void RenameField(std::string_view fieldName, std::string_view newFieldName) override;
  // Rebuilds the table keeping its rows (TMRVTableData::RestructureTable);
  // an open cursor takes the new definitions and physical order.
  void RestructureTable(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                        const TMRVConstraintDefs& constraintDefs, std::span<const int32_t> sourceFields);
  const TMRVIndexDefs& GetIndexDefs() override;
  void AddIndex(const TMRVIndexDef& indexDef) override;
  void DeleteIndex(std::string_view name) override;
  void DeleteAllIndexes() override;
  std::string FindOrCreateIndex(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                                std::span<const std::string> caseSensitivity, bool& isCreated) override;
  bool IndexExists(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                   std::span<const std::string> caseSensitivity) override;
  void InternalInitRecord(uint8_t* recordBuffer, bool insertMode) override;
  int64_t GetRecordCount() override;
  TMRVGetRecordResult GetRecordBuffer(TMRVGetRecordMode getRecordMode) override;
  void SetRecNo(int64_t value) override;
  int64_t GetRecNo() override;
  int CompareRecordsOrder(const TMRVPageItemID& recordID1, const TMRVPageItemID& recordID2) override;
  void InternalEdit() override;
  void InternalCancel(bool toInsert) override;
  void InternalPost(bool toInsert) override;
  void InternalDelete() override;
  bool IsRecordLocked() override;
  void ApplyDistinct(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                     std::span<const std::string> caseSensitivity) override;
  bool Locate(std::string_view keyFields, std::span<const TMRVVariant> keyValues, bool caseInsensitive,
              bool partialKey) override;
  bool FindKey(TMRVSearchCondition searchCondition) override;
  bool IsAnyRecordMatchCondition(std::string_view fieldName, TMRVSearchCondition op,
                                 const TMRVVariant& value) override;
  int64_t LastAutoincValue(int32_t fieldNo) override;
  // Inside a transaction a batch does nothing: the changes wait for the
  // transaction anyway.
  void BeginBatchUpdate() override;
  void EndBatchUpdate() override;
  void CancelBatchUpdate() override;
  bool CheckConstraints(bool toInsert) override;

  // ---- BLOB streams of the current record ----
  // A stream on table field `fieldNo` of the current record (an empty one
  // for a record being inserted), kept by the cursor until the field's
  // value is closed; a stream the field had before is dropped. The
  // reference lives until InternalCloseBLOB, ClearBLOBStreams or the close.
  TMRVCompressedBLOBStream& InternalCreateBlobStream(bool toInsert, int32_t fieldNo, TMRVBLOBOpenMode openMode);
  // A modified stream's value becomes the record's changed value, stored
  // when the record is posted; the stream goes.
  void InternalCloseBLOB(int32_t fieldNo);
  // Writes the modified streams into the record (`writeOnly`) or drops
  // them, and forgets every stream.
  void ClearBLOBStreams(bool writeOnly);
  int32_t BLOBStreamCount() const { return static_cast<int32_t>(FBLOBStreams.size()); }
  // Whole values through the table's BLOB storage (see TMRVCursor); a
  // value is read from the record whose buffer is given, written as the
  // current record's changed value (a pending stream of the field goes).
  void GetBlobFieldValue(TMRVVariant& value, int32_t fieldNo, const uint8_t* recordBuffer = nullptr) override;
  void SetBlobFieldValue(const TMRVVariant& value, int32_t fieldNo) override;

 private:
  TMRVTableData& Table() const;
  // Runs a change of the whole table on its data object; a table of a file
  // that no cursor has open here gets one for the change, released after it.
  void ChangeTable(const std::function<void(TMRVTableData&)>& change);
  // The table's locks when the session is multi-user and the storage has them.
  TMRVTableLocking* Locking() const;
  // Tries `attempt` up to `tries` times, pausing `delay` ms after each
  // failure (with the table data lock released during the pause when asked).
  bool Retry(int32_t tries, uint32_t delay, bool releaseTableLock, const std::function<bool()>& attempt);
  bool LockTableAndRecord(TMRVTableLocking& locking, TMRVLockType lockType, bool forWrite);
  // Releases the record lock and the table locks an edit or post holds.
  void ReleaseLocks(bool keepWriteLock);
  // Field conditions of a field named in the cursor's fields.
  int32_t FieldNoByName(std::string_view name) const;
  void Detach();
  // Registers with a local session on the same database.
  void Register(TMRVBaseSession* session);
  // Closes; a failing close still leaves the cursor without its table.
  void CloseQuietly() noexcept;
  // The session is disconnecting: the cursor closes and is cut off from it.
  void Orphan() noexcept;

  friend class TMRVLocalSession;
  TMRVTableData* FTableData = nullptr;
  TMRVDatabaseData* FDatabaseData;
  TMRVLocalSession* FOwner = nullptr;
  // Locks taken by the edit step in progress.
  bool FHoldsReadLock = false;
  TMRVLockType FReadLockType = ltSIRW;
  bool FHoldsWriteLock = false;
  TMRVLockType FWriteLockType = ltRW;
  bool FHoldsRecordLock = false;
  TMRVPageItemID FLockedRecordID;
  bool FEditRecordValid = false;
  struct TBLOBStream {
    int32_t FieldNo;
    std::unique_ptr<TMRVCompressedBLOBStream> Stream;
  };
  std::vector<TBLOBStream> FBLOBStreams;
};

}  // namespace veltrane
