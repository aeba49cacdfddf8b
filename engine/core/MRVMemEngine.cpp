/*
 * Implements memory storage. The page manager keeps one buffer per page number and a bitmap of the
 * numbers in use, lending those buffers to cached pages. The record manager keeps records in one
 * contiguous slot array with a delete-flag bit per slot, where a set bit means the slot holds no
 * record, and it derives record numbers by counting clear bits. The BLOB manager keeps each value
 * as a block in a map keyed by block number. The table data builds these managers for a memory
 * table, and the process's single in-memory database hands out object IDs and session ID 0.
 */
#include "core/MRVMemEngine.h"

#include <algorithm>
#include <cstring>

#include "base/MRVBitsArray.h"
#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"

namespace veltrane {

TMRVMemoryPageManager::TMRVMemoryPageManager(uint16_t pageSize) : TMRVPageManager(pageSize, 0) {}

bool TMRVMemoryPageManager::IsPageAllocated(int32_t pageNo) const {
  // The range check comes before GetBit, so the map is never read past its size; a negative or
  // never-mapped number is simply not allocated.
  return pageNo >= 0 && pageNo < FAllocatedPageCount && FAllocatedPageMap.GetBit(pageNo);
}

// Skips full bytes (0xFF) and returns the first clear bit below FAllocatedPageCount, or -1 when
// every mapped number is taken. For example, with a count of 10, byte 0 = 0xFF and byte 1 = 0x01,
// it returns page 9. Bits of the last byte past the count are never reported.
int32_t TMRVMemoryPageManager::LowestFreePageNo() const {
  const uint8_t* bytes = FAllocatedPageMap.Bytes();
  const int32_t byteCount = (FAllocatedPageCount + 7) / 8;
  for (int32_t i = 0; i < byteCount; ++i) {
    if (bytes[i] == 0xFF) continue;
    for (int32_t bit = 0; bit < 8; ++bit) {
      const int32_t pageNo = i * 8 + bit;
      if (pageNo >= FAllocatedPageCount) return -1;
      if (((bytes[i] >> bit) & 1) == 0) return pageNo;
    }
  }
  return -1;
}

void TMRVMemoryPageManager::GrowMap(int32_t pageNo) {
  if (pageNo < FAllocatedPageCount) return;
  // The map grows by at least FAllocateBy numbers. For example, a count of 50 and page 50 give
  // max(51, 100) = 100.
  FAllocatedPageCount = std::max(pageNo + 1, FAllocatedPageCount + FAllocateBy);
  FAllocatedPageMap.SetSize(FAllocatedPageCount);
}

void TMRVMemoryPageManager::GrowBuffers(int32_t pageNo) {
  // Only the buffers up to the page come into being: a small result or sort
  // index of a statement run again and again uses a page or two, and making
  // FAllocateBy buffers ahead cost more than its work. The vector of buffers
  // grows geometrically.
  const size_t want = static_cast<size_t>(pageNo) + 1;
  if (want <= FDataPtrs.size()) return;
  if (want > FDataPtrs.capacity()) {
    // Reserves space for block objects only, not page buffers. For example, a first page 0 with
    // capacity 0 reserves max(1, 0, 50) = 50 slots.
    FDataPtrs.reserve(std::max({want, FDataPtrs.capacity() * 2, static_cast<size_t>(FAllocateBy)}));
  }
  while (FDataPtrs.size() < want) FDataPtrs.emplace_back(PageSize());
}

void TMRVMemoryPageManager::InternalAddPage(TMRVPage& page) {
  // A released number is reused before a new one. Only when every mapped number is taken does the
  // page get the number after the highest ever allocated.
  int32_t pageNo = LowestFreePageNo();
  if (pageNo < 0) pageNo = FLastAllocatedPageNo < 0 ? 0 : FLastAllocatedPageNo + 1;
  GrowMap(pageNo);
  // A number that was reported free must have a clear bit; otherwise the call raises rather than
  // hand out one page number twice.
  if (FAllocatedPageMap.GetBit(pageNo)) MRVRaise(errors::MemPageAllocationNotReleased);
  GrowBuffers(pageNo);
  FAllocatedPageMap.SetBit(pageNo, true);
  ++FPageCount;
  FLastAllocatedPageNo = std::max(FLastAllocatedPageNo, pageNo);
  TMRVMemoryBlock& buffer = FDataPtrs[static_cast<size_t>(pageNo)];
  // A reused number starts as clean as a new one.
  std::memset(buffer.Data(), 0, buffer.Size());
  page.SetPageNo(pageNo);
  // The page borrows the stored buffer, so its changes land in storage directly. InternalWritePage
  // copies only for a page that owns its buffer.
  page.SetBorrowedBuffer(buffer.Data());
}

void TMRVMemoryPageManager::InternalRemovePage(int32_t pageNo) {
  // Removing a number that is not allocated does nothing. The buffer and FLastAllocatedPageNo stay
  // as they are, so the number is reused later by InternalAddPage.
  if (!IsPageAllocated(pageNo)) return;
  FAllocatedPageMap.SetBit(pageNo, false);
  --FPageCount;
}

bool TMRVMemoryPageManager::InternalReadPage(TMRVPage& page) {
  if (!IsPageAllocated(page.PageNo())) MRVRaise(errors::MemPageReadUnallocated);
  // A read only lends the stored buffer and never fails on an allocated page; an unallocated
  // number raises instead.
  page.SetBorrowedBuffer(FDataPtrs[static_cast<size_t>(page.PageNo())].Data());
  return true;
}

void TMRVMemoryPageManager::InternalWritePage(TMRVPage& page) {
  if (!IsPageAllocated(page.PageNo())) MRVRaise(errors::MemPageWriteUnallocated);
  if (!page.OwnBuffer()) return;  // the page works on the stored buffer itself
  std::memcpy(FDataPtrs[static_cast<size_t>(page.PageNo())].Data(), page.Buffer(), PageSize());
}

void TMRVMemoryPageManager::SaveToStream(TMRVByteWriter& stream) {
  const size_t previousLimit = stream.Limit();
  const TMRVErrorDef* previousError = stream.ShortWriteError();
  // Keeps the stream's limit but reports a short write as MemPageStreamWrite; the caller's error
  // is put back after the pages are written.
  stream.SetLimit(previousLimit, &errors::MemPageStreamWrite);
  stream.Write<int32_t>(FAllocatedPageCount);
  stream.Write<int32_t>(FLastAllocatedPageNo);
  stream.Write<int32_t>(FAllocateBy);
  stream.Write<uint16_t>(PageSize());
  stream.Write<uint16_t>(PageHeaderSize());
  stream.Write<int32_t>(FPageCount);
  FAllocatedPageMap.SaveToStream(stream);
  // Numbers that never got a buffer (buffers grow only up to the highest page used) are written as
  // zero pages. The stream therefore always holds FAllocatedPageCount pages; for example, a count
  // of 50 with 3 buffers writes 47 zero pages.
  for (int32_t i = 0; i < FAllocatedPageCount; ++i) {
    if (static_cast<size_t>(i) < FDataPtrs.size()) {
      stream.WriteBytes(FDataPtrs[static_cast<size_t>(i)].Span());
    } else {
      stream.WriteZeros(PageSize());
    }
  }
  stream.SetLimit(previousLimit, previousError);
}

// Everything is read and checked into locals before any member changes, so a damaged or short
// stream leaves the manager as it was. The caller's short-read error is restored on both the
// normal and the failing path.
void TMRVMemoryPageManager::LoadFromStream(TMRVByteReader& stream) {
  const TMRVErrorDef* previousError = stream.ShortReadError();
  stream.SetShortReadError(&errors::MemPageStreamRead);
  try {
    const int32_t allocated = stream.Read<int32_t>();
    const int32_t lastAllocated = stream.Read<int32_t>();
    const int32_t allocateBy = stream.Read<int32_t>();
    const uint16_t pageSize = stream.Read<uint16_t>();
    const uint16_t headerSize = stream.Read<uint16_t>();
    const int32_t pageCount = stream.Read<int32_t>();
    // For example, an empty manager (allocated 0, last -1, count 0) passes, while a last page
    // number at or past the allocated count is rejected.
    if (allocated < 0 || pageSize == 0 || headerSize >= pageSize || allocateBy < 1 ||
        lastAllocated >= allocated || pageCount < 0 || pageCount > allocated) {
      MRVRaise(errors::MemPageStreamDamaged, "invalid header");
    }
    // The 64-bit product cannot overflow. Checking the remaining bytes before the allocation loop
    // stops a damaged count from reserving huge buffers.
    if (static_cast<uint64_t>(allocated) * pageSize > stream.Remaining()) {
      MRVRaise(errors::MemPageStreamDamaged, "pages missing");
    }
    TMRVBitsArray map;
    map.LoadFromStream(stream);
    // The map must cover exactly the allocated numbers, and its set bits must equal the pages in
    // use.
    if (map.GetSize() != allocated || map.GetNonZeroBitCount() != pageCount) {
      MRVRaise(errors::MemPageStreamDamaged, "allocation map does not match");
    }
    std::vector<TMRVMemoryBlock, TMRVAllocator<TMRVMemoryBlock>> buffers;
    buffers.reserve(static_cast<size_t>(allocated));
    for (int32_t i = 0; i < allocated; ++i) {
      TMRVMemoryBlock block(pageSize, false);
      const auto bytes = stream.ReadBytes(pageSize);
      std::memcpy(block.Data(), bytes.data(), pageSize);
      buffers.push_back(std::move(block));
    }
    FreeAllPages();  // raises while a session holds uncommitted pages
    SetPageGeometry(pageSize, headerSize);
    FAllocatedPageMap = std::move(map);
    FAllocatedPageCount = allocated;
    FLastAllocatedPageNo = lastAllocated;
    FAllocateBy = allocateBy;
    FPageCount = pageCount;
    // Unlike GrowBuffers, a load gives every allocated number a buffer.
    FDataPtrs = std::move(buffers);
  } catch (...) {
    stream.SetShortReadError(previousError);
    throw;
  }
  stream.SetShortReadError(previousError);
}

// ---- memory records ----

TMRVMemoryRecordManager::TMRVMemoryRecordManager(int32_t recordBufferSize, int32_t allocRecordsBy)
    : TMRVBaseRecordManager(recordBufferSize), FAllocRecordsBy(std::max(allocRecordsBy, 1)) {
  // A record size of 0 or below raises. FAllocRecordsBy has already been clamped to at least 1, so
  // Grow always adds slots.
  if (recordBufferSize <= 0) MRVRaise(errors::MemoryInvalidRecordSize);
}

bool TMRVMemoryRecordManager::IsLive(int32_t slot) const {
  // A clear delete flag means live; both deleted and never-filled slots have the bit set.
  return slot >= 0 && slot < FAllocatedRecordCount && ((FDeleteFlagBuffer.Data()[slot >> 3] >> (slot & 7)) & 1) == 0;
}

bool TMRVMemoryRecordManager::Grow() {
  const int64_t count = int64_t{FAllocatedRecordCount} + FAllocRecordsBy;
  // Growth fails (false) rather than let the slot count pass INT32_MAX.
  if (count > INT32_MAX) return false;
  // Sizes in 64 bits: a large table must not wrap them.
  FRecordBuffer.Resize(static_cast<size_t>(count) * static_cast<size_t>(FRecordBufferSize));
  const size_t oldBytes = FDeleteFlagBuffer.Size();
  const size_t bytes = static_cast<size_t>((count + 7) / 8);
  FDeleteFlagBuffer.Resize(bytes);
  // New slots hold no record.
  std::memset(FDeleteFlagBuffer.Data() + oldBytes, 0xFF, bytes - oldBytes);
  if (oldBytes > 0 && FAllocatedRecordCount % 8 != 0) {
    // Sets the old last byte's bits from the old count upward. For example, an old count of 3 ORs
    // in 0xF8, keeping slots 3–7 empty.
    FDeleteFlagBuffer.Data()[oldBytes - 1] |= static_cast<uint8_t>(0xFF << (FAllocatedRecordCount % 8));
  }
  FAllocatedRecordCount = static_cast<int32_t>(count);
  return true;
}

void TMRVMemoryRecordManager::Empty(int32_t) {
  // Resets everything, including FNoRecordsDeleted, so slot numbers and record numbers map
  // directly again.
  FRecordBuffer.Reset();
  FDeleteFlagBuffer.Reset();
  FAllocatedRecordCount = 0;
  FRecordCount = 0;
  FFirstRecordID = 0;
  FLastRecordID = 0;
  FNoRecordsDeleted = true;
  Changed();
}

bool TMRVMemoryRecordManager::AddRecord(int32_t, const uint8_t* recordBuffer, TMRVPageItemID& recordID) {
  try {
    if (FRecordCount > 0 && FLastRecordID == INT32_MAX) return false;
    // Records only append after the last one; a freed slot is reused only once the table is empty,
    // when adding restarts at slot 0. For example, with slots 0–4 used and 2 deleted, the next add
    // goes to 5.
    const int32_t slot = FRecordCount == 0 ? 0 : FLastRecordID + 1;
    if (slot >= FAllocatedRecordCount && !Grow()) return false;
    std::memcpy(Slot(slot), recordBuffer, static_cast<size_t>(FRecordBufferSize));
    FDeleteFlagBuffer.Data()[slot >> 3] &= static_cast<uint8_t>(~(1U << (slot & 7)));
    if (FRecordCount == 0) FFirstRecordID = slot;
    ++FRecordCount;
    FLastRecordID = slot;
    Changed();
    recordID = TMRVPageItemID{slot, 0};
    return true;
  } catch (const EMRVException&) {
    return false;
  }
}

bool TMRVMemoryRecordManager::UpdateRecord(int32_t, const uint8_t* recordBuffer, const TMRVPageItemID& recordID) {
  const int32_t slot = recordID.PageNo;
  // Update and delete accept only a live slot inside the first–last range; anything else returns
  // false with no change.
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID || !IsLive(slot)) return false;
  std::memcpy(Slot(slot), recordBuffer, static_cast<size_t>(FRecordBufferSize));
  Changed();
  return true;
}

bool TMRVMemoryRecordManager::DeleteRecord(int32_t, TMRVPageItemID& recordID) {
  const int32_t slot = recordID.PageNo;
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID || !IsLive(slot)) return false;
  FDeleteFlagBuffer.Data()[slot >> 3] |= static_cast<uint8_t>(1U << (slot & 7));
  --FRecordCount;
  // Emptying the table resets first and last to 0, so the next add starts at slot 0.
  if (FRecordCount == 0) {
    FFirstRecordID = 0;
    FLastRecordID = 0;
  } else {
    // Moves the edge inward to the nearest live slot. One must exist because FRecordCount is still
    // above zero.
    if (slot == FFirstRecordID) {
      while (!IsLive(FFirstRecordID)) ++FFirstRecordID;
    }
    if (slot == FLastRecordID) {
      while (!IsLive(FLastRecordID)) --FLastRecordID;
    }
  }
  // This stays false until Empty, so record numbers are counted from the flags from then on.
  FNoRecordsDeleted = false;
  Changed();
  return true;
}

void TMRVMemoryRecordManager::GetRecordBuffer(int32_t, TMRVNavigationInfo& nav) {
  const auto answer = [&](TMRVGetRecordResult result) { AnswerNoRecord(nav, result); };
  if (FRecordCount == 0) return answer(grrEOF);
  int32_t slot;
  if (nav.FirstPosition || nav.LastPosition) {
    bool fromFirst = true;
    // StartFromEdge, a base method, decides the direction and may answer the navigation itself; a
    // false return means it already has.
    if (!StartFromEdge(nav, fromFirst)) return;
    slot = fromFirst ? FFirstRecordID : FLastRecordID;
  } else {
    slot = nav.RecordID.PageNo;
    switch (nav.GetRecordMode) {
      case grmCurrent:
        if (slot < FFirstRecordID || slot > FLastRecordID || !IsLive(slot)) return answer(grrError);
        break;
      case grmNext:
        // Moving next from the last allocated slot or beyond is EOF without a scan.
        if (slot >= FAllocatedRecordCount - 1) return answer(grrEOF);
        // The max with 0 lets a negative ID, before the first record, start at slot 0. Deleted
        // slots are skipped; for example, next from 2 with slot 3 deleted lands on 4.
        slot = std::max(slot + 1, 0);
        while (slot <= FLastRecordID && !IsLive(slot)) ++slot;
        if (slot > FLastRecordID) return answer(grrEOF);
        break;
      case grmPrior:
        if (slot <= 0) return answer(grrBOF);
        // Moving prior from past the last record clamps to the last slot, then skips deleted slots
        // backward.
        slot = std::min(slot - 1, FLastRecordID);
        while (slot >= FFirstRecordID && !IsLive(slot)) --slot;
        if (slot < FFirstRecordID) return answer(grrBOF);
        break;
    }
  }
  if (nav.RecordBuffer == nullptr) MRVRaise(errors::MemoryErrorRetrievingRecord);
  std::memcpy(nav.RecordBuffer, Slot(slot), static_cast<size_t>(FRecordBufferSize));
  // Clears the edge flags, so the next call navigates from the returned record.
  nav.FirstPosition = false;
  nav.LastPosition = false;
  nav.RecordID = TMRVPageItemID{slot, 0};
  nav.GetRecordResult = grrOK;
}

int TMRVMemoryRecordManager::CompareRecordID(const TMRVPageItemID& recordID1, const TMRVPageItemID& recordID2) {
  return recordID1.PageNo < recordID2.PageNo ? -1 : recordID1.PageNo > recordID2.PageNo ? 1 : 0;
}

int64_t TMRVMemoryRecordManager::GetApproximateRecNo(int32_t, const TMRVPageItemID& recordID) {
  const int32_t slot = recordID.PageNo;
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return -1;
  if (FRecordCount == 1 || FLastRecordID == FFirstRecordID) return 1;
  // Live records spread evenly between the first and the last slot.
  const double fraction = static_cast<double>(slot - FFirstRecordID) / (FLastRecordID - FFirstRecordID);
  return 1 + static_cast<int64_t>(fraction * static_cast<double>(FRecordCount - 1) + 0.5);
}

int64_t TMRVMemoryRecordManager::GetRecNoBySlot(int32_t slot) const {
  if (slot < 0 || slot >= FAllocatedRecordCount) return -1;
  // Counts the clear flags from slot 0 through the given slot, subtracting each whole byte's table
  // entry from 8. For example, with slot 2 deleted (byte 0 = 0x04), slot 10 gives 7 + 3 = 10.
  if (FNoRecordsDeleted) return int64_t{slot} + 1;
  const uint8_t* flags = FDeleteFlagBuffer.Data();
  const uint8_t* setBits = TMRVBitsArray::BitsTable();
  int64_t live = 0;
  const int32_t wholeBytes = slot >> 3;
  for (int32_t i = 0; i < wholeBytes; ++i) live += 8 - setBits[flags[i]];
  for (int32_t bit = 0; bit <= (slot & 7); ++bit) live += ((flags[wholeBytes] >> bit) & 1) == 0 ? 1 : 0;
  return live;
}

int32_t TMRVMemoryRecordManager::GetSlotByRecNo(int64_t recNo) const {
  if (recNo < 1 || recNo > FRecordCount) return -1;
  if (FNoRecordsDeleted) return static_cast<int32_t>(recNo - 1);
  const uint8_t* flags = FDeleteFlagBuffer.Data();
  const uint8_t* setBits = TMRVBitsArray::BitsTable();
  const int32_t byteCount = (FAllocatedRecordCount + 7) / 8;
  // Skips whole bytes with fewer live slots than still needed, then walks bits. For example, recNo
  // 9 with byte 0 = 0x04 leaves 2 after byte 0 and returns slot 9.
  int64_t left = recNo;
  for (int32_t i = 0; i < byteCount; ++i) {
    const int live = 8 - setBits[flags[i]];
    if (left > live) {
      left -= live;
      continue;
    }
    for (int32_t bit = 0; bit < 8; ++bit) {
      if (((flags[i] >> bit) & 1) == 0 && --left == 0) return i * 8 + bit;
    }
  }
  return -1;
}

// ---- memory tables ----

TMRVMemoryTableData::TMRVMemoryTableData(TMRVDatabaseData& databaseData, std::string_view tableName,
                                         int32_t allocRecordsBy)
    : TMRVTableData(databaseData, tableName), FAllocRecordsBy(allocRecordsBy) {
  FPageManager = std::make_unique<TMRVMemoryPageManager>();
  // Memory tables use the default 4096-byte memory page manager and never spill to temporary
  // files.
  FDisableTempFiles = true;
}

// ---- BLOB values ----

void TMRVMemoryBlobManager::ReadStoredBlob(int32_t, int32_t, const TMRVPageItemID& address, TMRVBlobValue& value) {
  auto it = FBlocks.find(address.PageNo);
  // A block number that is not stored raises MemoryBlobNil, as does deleting one.
  if (it == FBlocks.end()) MRVRaise(errors::MemoryBlobNil);
  const TMRVBytes& block = it->second;
  value.NumBlocks = MRVLoadLE<int32_t>(block.data());
  value.UncompressedSize = MRVLoadLE<int64_t>(block.data() + 4);
  value.BlobData.assign(block.begin() + kBlockHeaderSize, block.end());
}

TMRVPageItemID TMRVMemoryBlobManager::StoreBlob(int32_t, int32_t, const TMRVBlobValue& value) {
  TMRVBytes block(kBlockHeaderSize + value.BlobData.size());
  MRVStoreLE<int32_t>(block.data(), value.NumBlocks);
  MRVStoreLE<int64_t>(block.data() + 4, value.UncompressedSize);
  std::copy(value.BlobData.begin(), value.BlobData.end(), block.begin() + kBlockHeaderSize);
  // Block numbers wrap from INT32_MAX back to 1 and skip numbers still in use, so 0, the
  // no-address value, is never handed out.
  if (FLastBlockNo == INT32_MAX) FLastBlockNo = 0;
  do {
    ++FLastBlockNo;
  } while (FBlocks.count(FLastBlockNo) != 0);
  FBlocks.emplace(FLastBlockNo, std::move(block));
  return {FLastBlockNo, 0};
}

void TMRVMemoryBlobManager::DeleteStoredBlob(int32_t, const TMRVPageItemID& address) {
  if (FBlocks.erase(address.PageNo) == 0) MRVRaise(errors::MemoryBlobNil);
}

void TMRVMemoryBlobManager::Empty(int32_t, const std::function<void(const std::function<void(const uint8_t*)>&)>&) {
  // The record callback is not used; every block goes, but FLastBlockNo keeps counting.
  FBlocks.clear();
}

std::unique_ptr<TMRVBlobManager> TMRVMemoryTableData::CreateBlobManager() {
  return std::make_unique<TMRVMemoryBlobManager>(*FFieldManager);
}

void TMRVMemoryTableData::CreateRecordManager(TMRVBaseCursor&) {
  // The slot size comes from the field manager's memory record size.
  FRecordManager = std::make_unique<TMRVMemoryRecordManager>(FieldManager().MemoryRecordSize(), FAllocRecordsBy);
  FLoadedRecordCount = 0;
}

TMRVMemoryRecordManager& TMRVMemoryTableData::MemoryRecordManager() const {
  // Raises until CreateRecordManager has run.
  if (!FRecordManager) MRVRaise(errors::MemoryCountNoRecordManager);
  return static_cast<TMRVMemoryRecordManager&>(*FRecordManager);
}

void TMRVMemoryTableData::CancelChanges(int32_t sessionID, bool inTransaction) {
  ApplyChanges(sessionID, inTransaction);
}

bool TMRVMemoryTableData::InsertRecord(TMRVBaseCursor& cursor) {
  // The table lock covers both the record check and the base insert.
  TMRVTableLock lock(*this);
  CheckRecordChange(cursor, errors::MemoryInsertNoRecordManager, &errors::MemoryInsertNoRecordBuffer);
  return TMRVTableData::InsertRecord(cursor);
}

int64_t TMRVMemoryTableData::GetOrdinalCount() {
  const TMRVMemoryRecordManager& records = MemoryRecordManager();
  // Ordinals are slots, so deleted gaps count. For example, records in slots 0–9 with 3 deleted
  // give 10.
  return records.RecordCount() == 0 ? 0 : int64_t{records.LastRecordID()} + 1;
}

void TMRVMemoryTableData::InternalSetRecNo(TMRVBaseCursor& cursor, int64_t recNo) {
  TMRVTableLock lock(*this);
  const int32_t slot = MemoryRecordManager().GetSlotByRecNo(recNo);
  // A record number with no slot leaves the cursor where it was.
  if (slot >= 0) cursor.CurrentRecordID = TMRVPageItemID{slot, 0};
}

int64_t TMRVMemoryTableData::InternalGetRecNo(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  return MemoryRecordManager().GetRecNoBySlot(cursor.CurrentRecordID.PageNo);
}

int64_t TMRVMemoryTableData::InternalGetRecordCount() {
  TMRVTableLock lock(*this);
  return MemoryRecordManager().RecordCount();
}

// ---- the in-memory database ----

int32_t TMRVMemoryDatabaseData::GetNewObjectId() {
  TMRVDatabaseLock lock(*this);
  return ++FLastObjectID;
}

TMRVTableData& TMRVMemoryDatabaseData::CreateTableData(TMRVBaseCursor& cursor) {
  return AddTableData(std::make_unique<TMRVMemoryTableData>(*this, cursor.FTableName, 1000));
}

void TMRVMemoryDatabaseData::ConnectSession(TMRVBaseSession& session) {
  // The ID is set before the base connect runs, so every session of this database shares ID 0.
  session.FSessionID = 0;
  TMRVDatabaseData::ConnectSession(session);
}

TMRVMemoryDatabaseData& MRVMemoryDatabase() {
  // A function-local static: built on the first call, with initialization the language makes
  // thread-safe.
  static TMRVMemoryDatabaseData database;
  return database;
}

}  // namespace veltrane
