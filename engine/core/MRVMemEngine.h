// Memory storage: the page manager of memory tables, their record manager,
// table data and the process's in-memory database "MEMORY".
//
// The page manager's pages live in buffers of its own, one per page number
// ever used; a released number keeps its buffer for the next page that
// receives it. Cached pages work on those buffers directly; a page that had
// to take a buffer of its own (a B-tree page enlarged while it splits) is
// copied back when its session commits.
//
// Records sit in one contiguous array of slots with a delete flag per slot;
// a record's identity is its slot. Slots freed inside the table are not
// reused while the table holds records. Every session of the process sees the
// same memory tables and shares session ID 0.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/MRVBitsArray.h"
#include "base/MRVMemory.h"
#include "core/MRVBaseEngine.h"
#include "core/MRVPageManager.h"

namespace veltrane {

inline constexpr uint16_t kMemoryPageSize = 4096;

class TMRVMemoryPageManager : public TMRVPageManager {
 public:
  // Memory pages carry no page header. Another page size serves tests that
  // need small pages.
  explicit TMRVMemoryPageManager(uint16_t pageSize = kMemoryPageSize);

  int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  int32_t LastAllocatedPageNo() const { return FLastAllocatedPageNo; }
  bool IsPageAllocated(int32_t pageNo) const;

  // Stream form: allocated page count (Int32), last allocated page number
  // (Int32), allocation step (Int32), page size (UInt16), page header size
  // (UInt16), pages in use (Int32), the allocation map as a bits array, then
  // the allocated page count of pages of page size bytes. Loading replaces
  // every page; the cache must hold no uncommitted change.
  void SaveToStream(TMRVByteWriter& stream) override;
  void LoadFromStream(TMRVByteReader& stream) override;

 protected:
  void InternalAddPage(TMRVPage& page) override;
  void InternalRemovePage(int32_t pageNo) override;
  bool InternalReadPage(TMRVPage& page) override;
  void InternalWritePage(TMRVPage& page) override;

 private:
  // Keeps its memory pages in a memory page manager.
  friend class TMRVTemporaryPageManager;
  int32_t LowestFreePageNo() const;
  void GrowMap(int32_t pageNo);
  void GrowBuffers(int32_t pageNo);

  TMRVBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  int32_t FAllocateBy = 50;
  int32_t FLastAllocatedPageNo = -1;
  std::vector<TMRVMemoryBlock, TMRVAllocator<TMRVMemoryBlock>> FDataPtrs;
};

class TMRVMemoryRecordManager : public TMRVBaseRecordManager {
 public:
  // Record size 0: "Invalid record size = 0".
  TMRVMemoryRecordManager(int32_t recordBufferSize, int32_t allocRecordsBy);

  void Empty(int32_t sessionID) override;
  bool AddRecord(int32_t sessionID, const uint8_t* recordBuffer, TMRVPageItemID& recordID) override;
  bool UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID) override;
  bool DeleteRecord(int32_t sessionID, TMRVPageItemID& recordID) override;
  void GetRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo) override;
  int CompareRecordID(const TMRVPageItemID& recordID1, const TMRVPageItemID& recordID2) override;
  int64_t GetApproximateRecNo(int32_t sessionID, const TMRVPageItemID& recordID) override;

  // Record numbers count live slots in slot order from 1: -1 for a slot
  // that has none, and back (-1 for a number that has no slot).
  int64_t GetRecNoBySlot(int32_t slot) const;
  int32_t GetSlotByRecNo(int64_t recNo) const;
  bool IsLive(int32_t slot) const;

  int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  int32_t FirstRecordID() const { return FFirstRecordID; }
  int32_t LastRecordID() const { return FLastRecordID; }
  bool NoRecordsDeleted() const { return FNoRecordsDeleted; }

 private:
  uint8_t* Slot(int32_t slot) { return FRecordBuffer.Data() + static_cast<size_t>(slot) * static_cast<size_t>(FRecordBufferSize); }
  bool Grow();

  TMRVMemoryBlock FRecordBuffer;
  TMRVMemoryBlock FDeleteFlagBuffer;
  int32_t FAllocatedRecordCount = 0;
  int32_t FAllocRecordsBy;
  int32_t FFirstRecordID = 0;
  int32_t FLastRecordID = 0;
  bool FNoRecordsDeleted = true;
};

// The BLOB values of a memory table: one block per value in engine memory
// (NumBlocks Int32, UncompressedSize Int64, then the stored form, so the
// block's size less 12 is the stored size). A slot's page number is the
// block's number (from 1), its item number 0; page number 0 holds nothing.
class TMRVMemoryBlobManager : public TMRVBlobManager {
 public:
  using TMRVBlobManager::TMRVBlobManager;
  static constexpr size_t kBlockHeaderSize = 12;
  void ReadStoredBlob(int32_t sessionID, int32_t fieldNo, const TMRVPageItemID& address,
                      TMRVBlobValue& value) override;
  TMRVPageItemID StoreBlob(int32_t sessionID, int32_t fieldNo, const TMRVBlobValue& value) override;
  void DeleteStoredBlob(int32_t sessionID, const TMRVPageItemID& address) override;
  void Empty(int32_t sessionID,
             const std::function<void(const std::function<void(const uint8_t*)>&)>& records) override;
  TMRVPageItemID NoAddress() const override { return {0, 0}; }
  bool IsAddress(const TMRVPageItemID& address) const override { return address.PageNo > 0; }
  int32_t BlockCount() const { return static_cast<int32_t>(FBlocks.size()); }

 private:
  std::map<int32_t, TMRVBytes> FBlocks;
  int32_t FLastBlockNo = 0;
};

class TMRVMemoryTableData : public TMRVTableData {
 public:
  TMRVMemoryTableData(TMRVDatabaseData& databaseData, std::string_view tableName, int32_t allocRecordsBy = 1000);

  // Memory storage cannot roll back: an operation that fails undoes its own
  // part, and what stays is kept.
  void CancelChanges(int32_t sessionID, bool inTransaction) override;
  bool InsertRecord(TMRVBaseCursor& cursor) override;
  int64_t RecordIDToOrdinal(const TMRVPageItemID& recordID) override { return recordID.PageNo; }
  TMRVPageItemID OrdinalToRecordID(int64_t ordinal) override { return {static_cast<int32_t>(ordinal), 0}; }
  int64_t GetOrdinalCount() override;
  void InternalSetRecNo(TMRVBaseCursor& cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TMRVBaseCursor& cursor) override;
  int64_t InternalGetRecordCount() override;

  TMRVMemoryRecordManager& MemoryRecordManager() const;

 protected:
  void CreateRecordManager(TMRVBaseCursor& cursor) override;
  std::unique_ptr<TMRVBlobManager> CreateBlobManager() override;
  const TMRVErrorDef& NoFieldsError() const override { return errors::MemoryTableNoFields; }

 private:
  int32_t FLoadedRecordCount = 0;
  int32_t FAllocRecordsBy;
};

class TMRVMemoryDatabaseData : public TMRVDatabaseData {
 public:
  TMRVMemoryDatabaseData() : TMRVDatabaseData("MEMORY") {}

  // Under the database's lock; the first ID is 1.
  int32_t GetNewObjectId() override;
  TMRVTableData& CreateTableData(TMRVBaseCursor& cursor) override;
  // Every session of the in-memory database has session ID 0.
  void ConnectSession(TMRVBaseSession& session) override;

 private:
  int32_t FLastObjectID = 0;
};

// The process's in-memory database, created on first use.
TMRVMemoryDatabaseData& MRVMemoryDatabase();

}  // namespace veltrane
