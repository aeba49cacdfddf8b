// Record indexes: a table's declared and temporary indexes as B-trees whose
// entries are a record's short key and its identity.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/MRVBTree.h"
#include "core/MRVBTreeKeys.h"
#include "core/MRVIndex.h"

namespace veltrane {

class TMRVFieldDefs;

class TMRVBTreeRecordIndex : public TMRVIndex {
 public:
  // The tree lives in `pageManager`; records come from `source`, laid out by
  // `fieldDefs`. All three must outlive the index.
  TMRVBTreeRecordIndex(TMRVPageManager& pageManager, TMRVIndexRecordSource& source, const TMRVFieldDefs& fieldDefs);

  TMRVBTree& Tree() { return FTree; }
  TMRVRecordKeyRef& KeyRef() { return FKeyRef; }

  void CreateIndex(int32_t sessionID, TMRVIndexDef& indexDef) override;
  void DropIndex(int32_t sessionID) override;
  void EmptyIndex(int32_t sessionID) override;
  void OpenIndex(TMRVIndexDef& indexDef) override;
  void RebuildTemporaryIndex(int32_t sessionID) override;
  // Inserts the entries of every record of the source, in key order.
  void Fill(int32_t sessionID);
  void GetRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo,
                       TMRVIndexPositionCache* indexPositionCache, int32_t tableState) override;
  void GetClosestRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo,
                              TMRVIndexPositionCache* indexPositionCache, int32_t tableState) override;
  std::unique_ptr<TMRVKeyPath> CreateIndexPosition() override { return std::make_unique<TMRVKeyPath>(); }
  bool GetIndexPosition(int32_t sessionID, const TMRVPageItemID& recordID, const uint8_t* recordBuffer,
                        TMRVKeyPath& indexPosition) override;
  int CompareRecordPositionsInIndex(const TMRVKeyPath& position1, const TMRVKeyPath& position2) override {
    return MRVCompareKeyPaths(position1, position2);
  }
  // -1 when the record is not in the index.
  int64_t GetRecNoByRecordID(int32_t sessionID, const TMRVPageItemID& recordID, const uint8_t* recordBuffer) override;
  TMRVPageItemID GetRecordIDByRecNo(int32_t sessionID, int64_t recNo) override;
  void ApplyDistinctToRecordBitmap(int32_t sessionID, TMRVBitsArray& bitmap, int32_t distinctFieldCount) override;
  std::unique_ptr<TMRVIndexSearchInfo> CreateSearchInfo() override { return std::make_unique<TMRVIndexSearchInfo>(); }
  bool FindRecord(int32_t sessionID, bool restart, bool goForward, const TMRVScanSearchCondition* startScanCondition,
                  const TMRVScanSearchCondition* endScanCondition, uint8_t* recordBuffer, TMRVPageItemID& recordID,
                  TMRVIndexSearchInfo& searchInfo) override;
  int CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2, int32_t indexFieldCount) override;
  int CompareConditions(const TMRVScanSearchCondition& condition1, const TMRVScanSearchCondition& condition2) override;
  int64_t GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                    const TMRVScanSearchCondition* rangeCondition1,
                                    const TMRVScanSearchCondition* rangeCondition2) override;
  bool CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) override;
  bool CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer, const uint8_t* newRecordBuffer,
                       const TMRVPageItemID& recordID) override;
  void InsertRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID) override;
  void DeleteRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID) override;
  void UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID,
                    bool beforeNewRecordIsStored) override;
  int32_t GetMaxEntriesPerPage() override { return FTree.MaxEntriesPerPage(); }
  void GetRecordIDByIndexPosition(int32_t sessionID, const TMRVKeyPath& indexPosition,
                                  TMRVPageItemID& recordID) override;

  // Bit numbers of positions in an index-based record bitmap, and back; the
  // highest number a position of the index has now (-1 when empty).
  int64_t GetBitNoByIndexPosition(const TMRVKeyPath& indexPosition) const { return FTree.PathToBitNo(indexPosition); }
  bool FillItemsByBitmapRecNo(int32_t sessionID, int64_t bitNo, TMRVKeyPath& indexPosition) {
    return FTree.BitNoToPath(sessionID, bitNo, indexPosition);
  }
  int64_t GetMaxBitNo(int32_t sessionID);

  int64_t GetRecordCount(int32_t sessionID) { return FTree.EntryCount(sessionID); }
  // Raises on the first fault of the tree; answers its entry count. `pages`
  // receives the tree's pages reached.
  int64_t CheckIntegrity(int32_t sessionID, std::unordered_set<int32_t>* pages = nullptr) {
    return FTree.CheckIntegrity(sessionID, pages);
  }

 private:
  // A search key of a record in scratch buffers of its own.
  struct TMRVRecordSearchKey {
    TMRVMemoryBlock ShortKey, FullKey;
    uint8_t Reference[kRecordReferenceSize] = {};
    std::vector<int32_t> Lengths;
    TMRVSearchKey Key;
  };
  void MakeKey(const uint8_t* recordBuffer, const TMRVPageItemID* recordID, TMRVRecordSearchKey& key) const;
  void MakeConditionKey(const TMRVScanSearchCondition& condition, TMRVRecordSearchKey& key) const;
  void CheckCondition(const TMRVScanSearchCondition* condition) const;
  // Whether an entry meets a condition.
  bool Meets(int32_t sessionID, const TMRVScanSearchCondition& condition, TMRVRecordSearchKey& key,
             const uint8_t* entryKey, const uint8_t* entryReference);
  // Places `path` where the current record of a navigation request is.
  void LocateCurrent(int32_t sessionID, const TMRVNavigationInfo& navigationInfo,
                     const TMRVIndexPositionCache* cache, int32_t tableState, bool closest, TMRVKeyPath& path);
  void Navigate(int32_t sessionID, TMRVNavigationInfo& navigationInfo, TMRVIndexPositionCache* cache,
                int32_t tableState, bool closest);
  // Compares two entries on their first `fieldCount` parts, full keys
  // deciding ties on truncated parts.
  int CompareEntries(int32_t sessionID, const uint8_t* key1, const uint8_t* reference1, const uint8_t* key2,
                     const uint8_t* reference2, int32_t fieldCount);
  void ReadRecord(int32_t sessionID, const TMRVPageItemID& recordID, uint8_t* recordBuffer);
  void CheckRoot() const;

  TMRVIndexRecordSource& FSource;
  const TMRVFieldDefs& FFieldDefs;
  TMRVRecordKeyRef FKeyRef;
  TMRVBTree FTree;
  TMRVRecordSearchKey FKey;
  TMRVMemoryBlock FRecordScratch;
  TMRVMemoryBlock FFullScratch1, FFullScratch2;
};

}  // namespace veltrane
