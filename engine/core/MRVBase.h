// What the table engine knows of the sessions and cursors that use a table:
// the session's identity, transaction flag and named objects (the last
// auto-increment values it was given); the cursor-side state a table works
// on (the record buffer and its layout, the current record, the order, the
// view restrictions and the record bitmap); and the expression interface
// through which filters and search conditions reach the table.
//
// TMRVBaseCursor is the part of a cursor the table data reads and writes; the
// cursor proper, with its navigation, field access and edit steps, builds on
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/MRVFileOps.h"
#include "base/MRVMemory.h"
#include "core/MRVIndex.h"
#include "core/MRVTypes.h"
#include "core/MRVVariant.h"

namespace veltrane {

class TMRVBaseCursor;
class TMRVRecordBitmap;

// ---- sessions ----

// An object a session keeps by object ID (or by name when the ID is -1).
class TMRVSessionNamedObject {
 public:
  TMRVSessionNamedObject(int32_t objectID, std::string_view name) : FObjectID(objectID), FName(name) {}
  virtual ~TMRVSessionNamedObject() = default;

  int32_t FObjectID;
  std::string FName;
};

// The last value a session was given from a sequence (an auto-increment
// field, keyed by the field's object ID).
class TMRVSessionNamedObjectSequenceValue : public TMRVSessionNamedObject {
 public:
  TMRVSessionNamedObjectSequenceValue(int32_t objectID, std::string_view name, int64_t value)
      : TMRVSessionNamedObject(objectID, name), FValue(value) {}
  int64_t FValue;
};

class TMRVBaseSession {
 public:
  TMRVBaseSession() = default;
  virtual ~TMRVBaseSession() = default;
  TMRVBaseSession(const TMRVBaseSession&) = delete;
  TMRVBaseSession& operator=(const TMRVBaseSession&) = delete;

  // Replaces the object with the same ID (the same name for ID -1), then
  // appends the new one.
  virtual void SetObject(std::unique_ptr<TMRVSessionNamedObject> value);
  virtual TMRVSessionNamedObject* GetObjectByName(std::string_view objectName) const;
  virtual TMRVSessionNamedObject* GetObjectByID(int32_t id) const;
  // The sequence value of object `id` when it is the object appended last,
  // else null: setting its value in place leaves the list as a SetObject of
  // the same object and name would.
  TMRVSessionNamedObjectSequenceValue* LastSequenceValue(int32_t id) const;
  virtual void DeleteObject(int32_t id);

  // The database the session connects to; nothing to do for a session that
  // reaches no database.
  virtual void CreateDatabase() {}
  virtual void DeleteDatabase() {}
  virtual void RenameDatabase(std::string_view newDatabaseFileName) { (void)newDatabaseFileName; }
  virtual std::vector<std::string> GetTablesList() { return {}; }
  virtual bool TableExists(std::string_view tableName) {
    (void)tableName;
    return false;
  }
  // Transactions. Commit and Rollback outside a transaction: "Database is
  // not within a transaction. Cannot perform operation"; the flag is cleared
  // only when they succeed.
  virtual void StartTransaction() { FInTransaction = true; }
  virtual void Commit(bool doFlushBuffers);
  virtual void Rollback();
  virtual void FlushBuffers() {}

  std::string FDatabaseName;
  std::string FDatabaseFileName;
  int32_t FSessionID = 0;
  bool FInTransaction = false;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  std::string FLogin;
  int32_t FMaxSessionCount = 0;
  bool FRepairNeeded = false;
  bool FMultiUser = false;
  std::string FSessionName;
  // Whether the commits on a database file wait for the device; taken by the
  // connect that opens the file.
  TMRVDurability FDurability = TMRVDurability::drFull;

 private:
  std::vector<std::unique_ptr<TMRVSessionNamedObject>> FSessionNamedObjectList;
};

// ---- expressions ----

// A part of a filter that compares one field with a constant; every record
// the filter accepts meets it, so an index on the field can narrow a scan.
struct TMRVFieldCondition {
  int32_t FieldNo = -1;
  TMRVSearchCondition Condition = scNone;
  TMRVVariant Value;
  bool CaseInsensitive = false;
  bool PartialCompare = false;  // texts compare by the constant as a prefix
  // The comparison's node in its expression (the expression's own numbering),
  // by which an index scan takes it out of the expression and gives it back.
  int32_t NodeNo = -1;
};

// A filter or search expression over the records of one table. The SQL
// evaluator implements it; the table calls it for each record it considers.
class TMRVFilterExpression {
 public:
  virtual ~TMRVFilterExpression() = default;
  // Whether the record (a memory record of the cursor's table) passes.
  virtual bool Evaluate(TMRVBaseCursor& cursor, const uint8_t* recordBuffer) = 0;
  // The field conditions every passing record meets (the parts of a
  // conjunction that compare a field with a constant). None by default.
  virtual void GetFieldConditions(std::vector<TMRVFieldCondition>& conditions) const { (void)conditions; }
  // While an index scan serves the comparison of node `nodeNo`, the node
  // counts as true; returning it makes it count again. Extractions nest.
  virtual void ExtractCondition(int32_t nodeNo) { (void)nodeNo; }
  virtual void ReturnCondition(int32_t nodeNo) { (void)nodeNo; }
};

// ---- locks ----

// Kinds of table lock a cursor asks for.
enum TMRVLockType : uint8_t { ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX };

// Table and record locks between processes, as a storage that has them
// offers them (tables of memory and temporary databases have none). Each
// answers whether the lock was granted.
class TMRVTableLocking {
 public:
  virtual bool LockTable(int32_t sessionID, TMRVLockType lockType, int32_t tryCount, int32_t delay,
                         bool allowXIRWAfterSIRW) = 0;
  virtual bool UnlockTable(int32_t sessionID, TMRVLockType lockType, bool ignoreIfNoLock) = 0;
  virtual bool LockRecord(int32_t sessionID, const TMRVPageItemID& recordID, int32_t tryCount, int32_t delay) = 0;
  virtual bool UnlockRecord(int32_t sessionID, const TMRVPageItemID& recordID) = 0;
  virtual bool IsRecordLocked(int32_t sessionID, const TMRVPageItemID& recordID) = 0;

 protected:
  ~TMRVTableLocking() = default;
};

// ---- cursors ----

// The bookmark that follows the record in a cursor's buffer: the record's
// identity and a flag byte.
inline constexpr int32_t kBookmarkIDSize = 6;
inline constexpr int32_t kBookmarkSize = kBookmarkIDSize + 1;
inline constexpr uint8_t kBookmarkFlagInserted = 3;

// The before-image of a record an update in a batch changed.
struct TMRVBatchUpdatedRecord {
  TMRVPageItemID RecordID;
  std::vector<uint8_t, TMRVAllocator<uint8_t>> Before;
};

// What a table keeps for a cursor between the steps of a scan of its view
// (the bounds its filters and range come to, worked out once); the cursor
// drops it whenever its view changes.
class TMRVCursorScanState {
 public:
  virtual ~TMRVCursorScanState() = default;
};

class TMRVBaseCursor {
 public:
  TMRVBaseCursor();
  virtual ~TMRVBaseCursor();
  TMRVBaseCursor(const TMRVBaseCursor&) = delete;
  TMRVBaseCursor& operator=(const TMRVBaseCursor&) = delete;

  // -2 (the system session) without a session.
  int32_t SessionID() const;
  bool InTransaction() const { return FSession != nullptr && FSession->FInTransaction; }

  // Lays the cursor's buffers out for a table record of `recordSize` bytes
  // whose null bitmap takes `nullBitmapSize` bytes, and allocates the record
  // buffers (zeroed).
  void SetBufferSizes(int32_t recordSize, int32_t nullBitmapSize);

  // The bookmark area of a cursor record buffer.
  void WriteBookmark(uint8_t* recordBuffer, const TMRVPageItemID& recordID, uint8_t flag) const;
  TMRVPageItemID ReadBookmark(const uint8_t* recordBuffer) const;

  bool IsIndexApplied() const { return FIndexID != -1; }
  bool IsFilterApplied() const {
    return FFilterExpression != nullptr || FSQLFilterExpression != nullptr || static_cast<bool>(FilterRecord);
  }
  bool IsRangeApplied() const { return FRangeApplied; }
  bool IsDistinctApplied() const { return FDistinctFieldCount > 0; }
  bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }
  // The record bitmap (and the kept scan state) no longer describes the
  // view; it is built anew on next use.
  void DisableRecordBitmap();
  TMRVRecordBitmap* RecordBitmap() const { return FRecordBitmap.get(); }
  void SetRecordBitmap(std::unique_ptr<TMRVRecordBitmap> bitmap);

  uint8_t* CurrentRecord() { return FCurrentRecordBuffer.Data(); }

  // Identity and open modes.
  std::string FTableName;
  std::string FIndexName;
  int32_t FIndexID = -1;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  bool FTemporary = false;
  TMRVBaseSession* FSession = nullptr;
  bool FIsOpen = false;
  bool FPhysicalOrder = false;
  bool FDisableTempFiles = false;
  bool FBatchUpdate = false;
  bool FIsDesignMode = false;
  bool FIsRepairing = false;

  // Buffers and their layout: the table's memory record, then the bookmark.
  TMRVMemoryBlock FCurrentRecordBuffer;
  TMRVMemoryBlock FEditRecordBuffer;
  TMRVMemoryBlock FDistinctRecordBuffer;
  int32_t FRecordBufferSize = 0;
  int32_t FRecordSize = 0;
  int32_t FKeyBufferSize = 0;
  int32_t FKeyOffset = 0;
  int32_t FKeyFieldCount = 0;
  int32_t FFieldValuesOffset = 0;
  int32_t FCalculatedFieldsOffset = 0;
  int32_t FBookmarkOffset = 0;
  TMRVMemoryBlock FKeyBuffer;

  // The view: filters, range (bounds in the cursor's index), DISTINCT.
  std::unique_ptr<TMRVFilterExpression> FFilterExpression;
  std::unique_ptr<TMRVFilterExpression> FSQLFilterExpression;
  std::function<bool(TMRVBaseCursor& cursor, const uint8_t* recordBuffer)> FilterRecord;
  bool FRangeApplied = false;
  TMRVMemoryBlock FRangeStartBuffer;
  TMRVMemoryBlock FRangeEndBuffer;
  bool FRangeStartExclusive = false;
  bool FRangeEndExclusive = false;
  int32_t FRangeStartKeyFieldCount = 0;
  int32_t FRangeEndKeyFieldCount = 0;
  int32_t FDistinctFieldCount = 0;
  TMRVIndexPositionCache FIndexPositionCache;
  std::unique_ptr<TMRVCursorScanState> FViewScanState;

  // The position.
  TMRVPageItemID CurrentRecordID;
  int32_t CurrentIndexID = -1;
  bool FirstPosition = true;
  bool LastPosition = false;

  // Records changed by updates of the batch in progress, first change each.
  std::vector<TMRVBatchUpdatedRecord> FBatchUpdatedRecords;

 private:
  std::unique_ptr<TMRVRecordBitmap> FRecordBitmap;
};

}  // namespace veltrane
