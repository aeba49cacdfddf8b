// Disk record storage: the record page format, record addresses and the
// record manager of a disk table.
//
// A record page (page type 10, its header's ObjectID the owning table's ID)
// holds M fixed-size slots of R bytes (the table's disk record size) after an
// occupancy bitmap of ceil(M / 8) bytes; a record's address is its page
// number and slot. Every record costs its R bytes and one bitmap bit, and one
// byte of the page stays free for rounding the bitmap up, so M is the largest
// count with M * (8R + 1) <= 8 * (PageDataSize - 1).
//
// The record page index (a B-tree keyed by page number holding each page's
// record count) finds a page with a free slot, orders the pages and counts
// records page by page; a page that loses its last record is released.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/MRVMemory.h"
#include "core/MRVBTreePageIndex.h"
#include "core/MRVBaseEngine.h"

namespace veltrane {

class TMRVByteReader;
class TMRVByteWriter;
class TMRVDiskPageManager;
class TMRVPage;

// Records a page with `pageDataSize` data bytes holds: 0 when not even one fits.
int32_t MRVMaxRecordsOnPage(int32_t pageDataSize, int32_t diskRecordSize);

// A view on a record page: the occupancy bitmap (slot i in use when bit
// i mod 8 of byte i div 8 is set), then M slots of R bytes.
class TMRVSmallRecordPage {
 public:
  // A page whose data cannot hold the bitmap and the slots: "Invalid number
  // of records on page".
  TMRVSmallRecordPage(TMRVPage& page, int32_t maxRecordsOnPage, int32_t recordSize);

  int32_t MaxRecords() const { return FMaxRecordsOnPage; }
  bool IsUsed(int32_t slot) const;
  void SetUsed(int32_t slot, bool used);
  std::span<uint8_t> Slot(int32_t slot);
  int32_t UsedCount() const;
  // The first used slot at or after `from` (at or before, going down); -1
  // when there is none. `from` may lie outside the slots.
  int32_t NextUsed(int32_t from) const;
  int32_t PriorUsed(int32_t from) const;
  int32_t FirstFree() const;
  // The used slot of 0-based rank `rank` among the used slots (-1 when none),
  // and how many used slots lie before `slot`.
  int32_t UsedSlotByRank(int32_t rank) const;
  int32_t RankOfSlot(int32_t slot) const;

 private:
  uint8_t* FData;
  int32_t FMaxRecordsOnPage;
  int32_t FRecordSize;
  int32_t FRecordDataOffset;
};

class TMRVDiskRecordManager : public TMRVBaseRecordManager {
 public:
  // Records of table `tableID`, laid out by `fieldManager`, in pages of
  // `pageManager`. The record page index exists once Init has run.
  TMRVDiskRecordManager(TMRVDiskPageManager& pageManager, int32_t tableID, const TMRVBaseFieldManager& fieldManager);
  ~TMRVDiskRecordManager() override;

  // Computes M (0: "Cannot create table. Record is too large ..."; no disk
  // record: "Error creating table - no fields were specified"), makes the
  // scratch record and the (unopened) record page index, and resets the
  // count and the change counter.
  void Init(int32_t recordBufferSize, int32_t diskRecordBufferSize, int32_t fieldCount);

  // The table state and the record count (its low 32 bits) in the counters
  // file, 8 bytes.
  void LoadMostUpdated(TMRVByteReader& stream);
  void SaveMostUpdated(TMRVByteWriter& stream) const;
  // The record page index root (4 bytes); loading opens the index there.
  void LoadMetadata(TMRVByteReader& stream);
  void SaveMetadata(TMRVByteWriter& stream) const;
  void CreateRecordPageIndex(int32_t sessionID);
  // Empty, then the index is dropped.
  void Delete(int32_t sessionID);
  // The address of the record with 1-based number `recNo` in address order:
  // "Cannot set RecNo greater than RecordCount" past the last record.
  void SetRecNo(int32_t sessionID, TMRVPageItemID& recordID, int64_t recNo);
  // The 1-based number of a record in address order, -1 when its page holds
  // no records of the table.
  void GetRecNo(int32_t sessionID, const TMRVPageItemID& recordID, int64_t& recNo);
  // Repair: a new index built from every page of the file that belongs to
  // the table, and the record count recomputed from them.
  void RebuildRecordPageIndex(int32_t sessionID);
  // Raises when the index's counts do not add up to the record count.
  void ValidateRecordPageIndex(int32_t sessionID);

  void Empty(int32_t sessionID) override;
  bool AddRecord(int32_t sessionID, const uint8_t* recordBuffer, TMRVPageItemID& recordID) override;
  bool UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID) override;
  bool DeleteRecord(int32_t sessionID, TMRVPageItemID& recordID) override;
  void GetRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo) override;
  int CompareRecordID(const TMRVPageItemID& recordID1, const TMRVPageItemID& recordID2) override;
  int64_t GetApproximateRecNo(int32_t sessionID, const TMRVPageItemID& recordID) override;

  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
  int32_t TableID() const { return FTableID; }
  TMRVBTreeRecordPageIndex& RecordPageIndex() const;
  // One more than the highest ordinal (page number * M + slot) a record can
  // have now; 1 without record pages.
  int64_t GetOrdinalCount(int32_t sessionID);
  // Whether a page passes the test of a page of this table (skipped while
  // header errors are suppressed and in files of the old format).
  bool PageBelongsToTable(const TMRVPage& page) const;

 private:
  // Delivers the record in a slot of a fixed page.
  void Deliver(TMRVSmallRecordPage& view, int32_t pageNo, int32_t slot, TMRVNavigationInfo& navigationInfo);
  // The first or last record of a record page of the index.
  void ReadPageEdge(int32_t sessionID, int32_t pageNo, bool first, TMRVNavigationInfo& navigationInfo);
  // The first or last record of the table.
  void ReadTableEdge(int32_t sessionID, bool first, TMRVNavigationInfo& navigationInfo);
  bool ValidAddress(const TMRVPageItemID& recordID) const;
  // The record page read last, while the page manager says it is still the
  // session's object for that number with current bytes: a scan steps
  // through the records of one page without fixing it for each.
  TMRVPage* RememberedPage(int32_t sessionID, int32_t pageNo) const;
  // Notes a page that passed the checks of a record page of the table; to
  // be called once it is no longer fixed.
  void RememberPage(int32_t sessionID, TMRVPage* page);
  // The used slot a step from `id` reaches on its page: -1 when the step
  // leaves the page, -2 when the current record is gone.
  int32_t StepOnPage(TMRVPage& page, const TMRVPageItemID& id, TMRVGetRecordMode mode);

  TMRVDiskPageManager& LPageManager;
  const TMRVBaseFieldManager& LFieldManager;
  int32_t FTableID;
  std::unique_ptr<TMRVBTreeRecordPageIndex> FRecordPageIndex;
  int32_t FRecordPageIndexRoot = -1;
  int32_t FMaxRecordsOnPage = 0;
  int32_t FDiskRecordBufferSize = 0;
  TMRVMemoryBlock FTempDiskRecordBuffer;
  struct TRememberedPage {
    TMRVPage* Page = nullptr;
    int32_t PageNo = kNoPageNo;
    int32_t SessionID = kInvalidSessionID;
    uint64_t PageMoves = 0;
    uint64_t ChangeGeneration = 0;
  };
  TRememberedPage FReadPage;
};

}  // namespace veltrane
