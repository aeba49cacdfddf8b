// The open index of a table as the table data sees it, and the requests that
// pass between them: navigation, the per-cursor position cache, index scan
// conditions and the state of a scan.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/MRVMemory.h"
#include "core/MRVBTree.h"
#include "core/MRVTypes.h"

namespace veltrane {

class TMRVBitsArray;
class TMRVFilterExpression;
class TMRVIndexDef;

// A request for the record after or before the current one.
struct TMRVNavigationInfo {
  TMRVGetRecordMode GetRecordMode = grmNext;
  int32_t IndexID = -1;         // the index that gives the order; -1 physical order
  TMRVPageItemID RecordID;      // the current record; on return the record read
  // Where the record read is copied. On entry it may hold the current record,
  // which places a record that is no longer in the index.
  uint8_t* RecordBuffer = nullptr;
  bool FirstPosition = false;   // before the first record
  bool LastPosition = false;    // after the last record
  TMRVGetRecordResult GetRecordResult = grrOK;
};

// Where a cursor's current record was last found in an index; good while the
// index, the record and the table state are the same.
struct TMRVIndexPositionCache {
  TMRVKeyPath Position;
  int32_t IndexID = -1;
  TMRVPageItemID RecordID;
  int32_t TableState = -1;
};

enum TMRVSearchCondition : uint8_t { scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual };

// A bound of an index scan: the leading KeyFieldCount index columns of the
// key record compared with the entries. A bound made from a condition of a
// filter expression remembers where it came from, so that the condition can be
// taken out of the expression while the scan serves it, and given back.
struct TMRVScanSearchCondition {
  TMRVSearchCondition Condition = scNone;
  const uint8_t* KeyRecordBuffer = nullptr;  // a record of the table holding the key values
  int32_t KeyRecordBufferSize = 0;
  int32_t KeyFieldCount = 0;
  int32_t IndexID = -1;
  bool PartialCompare = false;  // texts compare by the key's text as a prefix

  bool CreatedFromExpression = false;
  // The expressions and their node numbers the condition stands for (the same
  // comparison may appear in more than one expression).
  std::vector<TMRVFilterExpression*> ParentExpressions;
  std::vector<int32_t> ParentExpressionNodes;
  // The key record when the condition owns it (shared by its copies); null
  // when the key record belongs to the caller.
  std::shared_ptr<TMRVMemoryBlock> FOwnedKeyRecordBuffer;
  bool Chosen = false;     // picked to bound the scan
  bool Extracted = false;  // taken out of its expressions

  bool ExternalKeyRecordBuffer() const { return FOwnedKeyRecordBuffer == nullptr; }
};

// The state of a scan between FindRecord calls, and the caller's filter.
struct TMRVIndexSearchInfo {
  // Whether a record in the scan's range is wanted; null accepts every record.
  std::function<bool(const uint8_t* recordBuffer, const TMRVPageItemID& recordID)> Filter;
  TMRVKeyPath Position;
  bool HasPosition = false;
  TMRVPageItemID LastRecordID;
  std::vector<uint8_t> LastRecord;  // places the scan again after the index changed
};

class TMRVIndex {
 public:
  virtual ~TMRVIndex() = default;

  TMRVIndexDef* IndexDef() const { return FIndexDef; }

  // Builds the tree of `indexDef` and fills it with every record of the table.
  virtual void CreateIndex(int32_t sessionID, TMRVIndexDef& indexDef) = 0;
  virtual void DropIndex(int32_t sessionID) = 0;
  virtual void EmptyIndex(int32_t sessionID) = 0;
  virtual void OpenIndex(TMRVIndexDef& indexDef) = 0;
  virtual void RebuildTemporaryIndex(int32_t sessionID) = 0;
  virtual void GetRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo,
                               TMRVIndexPositionCache* indexPositionCache, int32_t tableState) = 0;
  virtual void GetClosestRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo,
                                      TMRVIndexPositionCache* indexPositionCache, int32_t tableState) = 0;
  virtual std::unique_ptr<TMRVKeyPath> CreateIndexPosition() = 0;
  virtual bool GetIndexPosition(int32_t sessionID, const TMRVPageItemID& recordID, const uint8_t* recordBuffer,
                                TMRVKeyPath& indexPosition) = 0;
  virtual int CompareRecordPositionsInIndex(const TMRVKeyPath& position1, const TMRVKeyPath& position2) = 0;
  virtual int64_t GetRecNoByRecordID(int32_t sessionID, const TMRVPageItemID& recordID,
                                     const uint8_t* recordBuffer) = 0;
  virtual TMRVPageItemID GetRecordIDByRecNo(int32_t sessionID, int64_t recNo) = 0;
  virtual void ApplyDistinctToRecordBitmap(int32_t sessionID, TMRVBitsArray& bitmap, int32_t distinctFieldCount) = 0;
  virtual std::unique_ptr<TMRVIndexSearchInfo> CreateSearchInfo() = 0;
  virtual bool FindRecord(int32_t sessionID, bool restart, bool goForward,
                          const TMRVScanSearchCondition* startScanCondition,
                          const TMRVScanSearchCondition* endScanCondition, uint8_t* recordBuffer,
                          TMRVPageItemID& recordID, TMRVIndexSearchInfo& searchInfo) = 0;
  virtual int CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2, int32_t indexFieldCount) = 0;
  virtual int CompareConditions(const TMRVScanSearchCondition& condition1,
                                const TMRVScanSearchCondition& condition2) = 0;
  virtual int64_t GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                            const TMRVScanSearchCondition* rangeCondition1,
                                            const TMRVScanSearchCondition* rangeCondition2) = 0;
  virtual bool CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) = 0;
  // `recordID` is the record being updated: its own entry never counts.
  virtual bool CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer, const uint8_t* newRecordBuffer,
                               const TMRVPageItemID& recordID) = 0;
  // The entry of a record: inserted from the record as posted, deleted with
  // the record as stored.
  virtual void InsertRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID) = 0;
  virtual void DeleteRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID) = 0;
  // Before the new record is stored, removes the entry of the stored record
  // in `recordBuffer`; after, inserts the entry of the new one.
  virtual void UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID,
                            bool beforeNewRecordIsStored) = 0;
  virtual int32_t GetMaxEntriesPerPage() = 0;
  virtual void GetRecordIDByIndexPosition(int32_t sessionID, const TMRVKeyPath& indexPosition,
                                          TMRVPageItemID& recordID) = 0;

 protected:
  TMRVIndexDef* FIndexDef = nullptr;
};

}  // namespace veltrane
