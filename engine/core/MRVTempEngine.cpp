/*
 * Stores temporary tables in memory up to a budget and spills the rest to a temporary file unless
 * temp files are disabled. It has separate managers for pages, records and BLOB values.
 * TMRVTemporaryTableData ties them together: CreateTable takes FDisableTempFiles from the cursor
 * and installs the page manager before the base CreateTable runs, and the record and BLOB managers
 * it builds receive the same flag. Records only grow: updates and deletes answer false, and record
 * IDs convert to and from ordinals through IDOfOrdinal and Ordinal. TMRVTemporaryDatabaseData
 * hands out object IDs and unused table names, and one instance is shared through
 * MRVTemporaryDatabase.
 */
#include "core/MRVTempEngine.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "base/MRVGuid.h"

namespace veltrane {

// One tenth of the free memory divided by the unit size, capped at the int32 maximum. For example,
// 104857600 bytes free and 4096-byte units give 10485760/4096 = 2560. A size of 0 or less gives 0.
int32_t MRVTemporaryMemoryUnits(int64_t unitSize) {
  if (unitSize <= 0) return 0;
  const uint64_t units = TMRVMemoryManager::Instance().GetFreeMemorySize() / 10 / static_cast<uint64_t>(unitSize);
  return static_cast<int32_t>(std::min<uint64_t>(units, std::numeric_limits<int32_t>::max()));
}

namespace {

// A failure to create the file becomes CannotCreateSpillFile, naming the default directory.
std::unique_ptr<TMRVTempFile> CreateSpillFile() {
  try {
    return std::make_unique<TMRVTempFile>();
  } catch (const EMRVException&) {
    MRVRaise(errors::CannotCreateSpillFile, TMRVTempFile::DefaultDirectory() + "/MRV");
  }
}

}  // namespace

// ---- pages ----

TMRVTemporaryPageManager::TMRVTemporaryPageManager(bool disableTempFiles)
    : TMRVPageManager(kMemoryPageSize, 0),
      FMaxMemoryPageCount(MRVTemporaryMemoryUnits(kMemoryPageSize)),
      FDisableTempFiles(disableTempFiles) {}

bool TMRVTemporaryPageManager::IsPageAllocated(int32_t pageNo) const {
  // A negative number or one outside the covered range is rejected before the bitmap is read.
  return pageNo >= 0 && pageNo < FAllocatedPageCount && FAllocatedPageMap.GetBit(pageNo);
}

void TMRVTemporaryPageManager::CoverPage(int32_t pageNo) {
  // The bitmap only ever grows to cover pageNo.
  if (pageNo < FAllocatedPageCount) return;
  FAllocatedPageCount = pageNo + 1;
  FAllocatedPageMap.SetSize(FAllocatedPageCount);
}

TMRVTempFile& TMRVTemporaryPageManager::SpillFile() {
  // The spill file is created on first need.
  if (!FTempPageFile) FTempPageFile = CreateSpillFile();
  return *FTempPageFile;
}

void TMRVTemporaryPageManager::InternalAddPage(TMRVPage& page) {
  // Once the covered range reaches the memory budget and spilling is allowed, a new page takes the
  // next number and lives in the file. Below that, the memory manager supplies the page.
  if (!FDisableTempFiles && FAllocatedPageCount >= FMaxMemoryPageCount) {
    const int32_t pageNo = FAllocatedPageCount;
    // Stops pageNo+1 in CoverPage from overflowing.
    if (pageNo == std::numeric_limits<int32_t>::max()) MRVRaise(errors::InvalidPageNumberOnAdd);
    TMRVTempFile& file = SpillFile();
    CoverPage(pageNo);
    FAllocatedPageMap.SetBit(pageNo, true);
    ++FPageCount;
    // The file grows by half again when it must grow.
    const uint64_t need = uint64_t{static_cast<uint32_t>(FAllocatedPageCount - FMaxMemoryPageCount)} * PageSize();
    if (file.Size() < need) file.SetSize(need * 3 / 2);
    // The buffer is in memory; its bytes reach the file only through InternalWritePage.
    page.SetPageNo(pageNo);
    page.AllocPageBuffer();
    return;
  }
  FMemoryPageManager.InternalAddPage(page);
  CoverPage(page.PageNo());
  FAllocatedPageMap.SetBit(page.PageNo(), true);
  ++FPageCount;
}

void TMRVTemporaryPageManager::InternalRemovePage(int32_t pageNo) {
  // An unallocated page is ignored. For a file page only the bit and the count change.
  if (!IsPageAllocated(pageNo)) return;
  --FPageCount;
  FAllocatedPageMap.SetBit(pageNo, false);
  if (IsMemoryPage(pageNo)) FMemoryPageManager.InternalRemovePage(pageNo);
}

bool TMRVTemporaryPageManager::InternalReadPage(TMRVPage& page) {
  const int32_t pageNo = page.PageNo();
  // Reading an unallocated page raises instead of returning stale bytes.
  if (!IsPageAllocated(pageNo)) MRVRaise(errors::TempPageReadUnallocated);
  if (IsMemoryPage(pageNo)) return FMemoryPageManager.InternalReadPage(page);
  if (!FTempPageFile) MRVRaise(errors::TempPageNoSpillFile);
  if (!page.OwnBuffer() || page.Buffer() == nullptr) page.AllocPageBuffer();
  // The file slot is the page number minus the memory budget, the same formula InternalWritePage
  // uses.
  const uint64_t offset = uint64_t{static_cast<uint32_t>(pageNo - FMaxMemoryPageCount)} * PageSize();
  const size_t read = FTempPageFile->Read(offset, page.Span().first(PageSize()));
  // Bytes past the end of what was written read as zero.
  if (read < PageSize()) std::memset(page.Buffer() + read, 0, PageSize() - read);
  return true;
}

void TMRVTemporaryPageManager::InternalWritePage(TMRVPage& page) {
  const int32_t pageNo = page.PageNo();
  if (!IsPageAllocated(pageNo)) MRVRaise(errors::TempPageWriteUnallocated);
  if (IsMemoryPage(pageNo)) {
    FMemoryPageManager.InternalWritePage(page);
    return;
  }
  // Writing creates the spill file if no page has created it yet.
  const uint64_t offset = uint64_t{static_cast<uint32_t>(pageNo - FMaxMemoryPageCount)} * PageSize();
  SpillFile().Write(offset, page.Span().first(PageSize()));
}

// ---- records ----

TMRVTemporaryRecordManager::TMRVTemporaryRecordManager(int32_t recordBufferSize, bool disableTempFiles,
                                                       int32_t allocRecordsBy, int32_t recordsPerPage)
    : TMRVBaseRecordManager(recordBufferSize),
      FRecordsPerPage(std::max(recordsPerPage, 1)),
      FPageSize(int64_t{FRecordsPerPage} * std::max(recordBufferSize, 0)),
      FMaxCachedRecordCount(MRVTemporaryMemoryUnits(recordBufferSize)),
      FAllocRecordsBy(std::max(allocRecordsBy, 1)),
      FDisableTempFiles(disableTempFiles) {
  // The initialisers clamp recordsPerPage and allocRecordsBy to at least 1 and the buffer size to
  // at least 0 before this check.
  if (recordBufferSize <= 0) MRVRaise(errors::TemporaryInvalidRecordSize);
}

void TMRVTemporaryRecordManager::Empty(int32_t) {
  // A table emptied to be filled again (a query's result that runs again)
  // keeps its first block of records: a new record overwrites its slot.
  if (FAllocatedRecordCount > FAllocRecordsBy) {
    // The cache is released entirely once it grew beyond the first block.
    FCache.Reset();
    FAllocatedRecordCount = 0;
  }
  FTempPage.Reset();
  // Spilled records go with the file.
  FTempPageFile.reset();
  FCachedRecordCount = 0;
  FTempPageRecordCount = 0;
  FRecordCount = 0;
  Changed();
}

void TMRVTemporaryRecordManager::WriteWaitingRecords() {
  // Records below ordinal FMaxCachedRecordCount sit in the cache, and the waiting ones are the
  // last FTempPageRecordCount.
  if (FTempPageRecordCount == 0) return;
  if (FTempPageRecordCount > FRecordsPerPage) {
    MRVRaise(errors::InvalidWaitingRecordCount, FTempPageRecordCount, FRecordsPerPage);
  }
  // File slot of the first waiting record. For example, with a budget of 100, 125 records and 5
  // waiting, the slot is 20, at byte 20 * RecordSize.
  const int64_t first = FRecordCount - FMaxCachedRecordCount - FTempPageRecordCount;
  const size_t bytes = static_cast<size_t>(FTempPageRecordCount) * RecordSize();
  try {
    FTempPageFile->Write(static_cast<uint64_t>(first) * RecordSize(), FTempPage.Span().first(bytes));
  } catch (const EMRVException&) {
    // Any write failure is reported as SpillWriteError.
    MRVRaise(errors::SpillWriteError);
  }
  // The count resets only after a successful write.
  FTempPageRecordCount = 0;
}

bool TMRVTemporaryRecordManager::AddRecord(int32_t, const uint8_t* recordBuffer, TMRVPageItemID& recordID) {
  try {
    // Ordinals stay just below 2^48; at the cap the add answers false.
    if (FRecordCount >= (int64_t{1} << 48) - 1) return false;
    // Grows the cache when it is full and spilling is off or the budget is not yet reached.
    if (FCachedRecordCount >= FAllocatedRecordCount &&
        (FDisableTempFiles || FAllocatedRecordCount < FMaxCachedRecordCount)) {
      // Grows by FAllocRecordsBy, capped at the budget when spilling is allowed. For example, 1000
      // allocated, a step of 1000 and a budget of 1500 give 1500.
      int64_t count = int64_t{FAllocatedRecordCount} + FAllocRecordsBy;
      if (!FDisableTempFiles) count = std::min<int64_t>(count, FMaxCachedRecordCount);
      if (count > std::numeric_limits<int32_t>::max()) return false;
      // Sizes in 64 bits: much free memory must not wrap them.
      FCache.Resize(static_cast<size_t>(count) * RecordSize());
      FAllocatedRecordCount = static_cast<int32_t>(count);
    }
    if (FCachedRecordCount < FAllocatedRecordCount) {
      std::memcpy(FCache.Data() + static_cast<size_t>(FCachedRecordCount) * RecordSize(), recordBuffer, RecordSize());
      ++FCachedRecordCount;
    } else {
      // Spill path: the file and waiting page are made on first use, and a full page is flushed
      // before the record is added.
      if (!FTempPageFile) FTempPageFile = CreateSpillFile();
      if (FTempPage.Size() == 0) FTempPage = TMRVMemoryBlock(static_cast<size_t>(FPageSize));
      if (FTempPageRecordCount == FRecordsPerPage) WriteWaitingRecords();
      std::memcpy(FTempPage.Data() + static_cast<size_t>(FTempPageRecordCount) * RecordSize(), recordBuffer,
                  RecordSize());
      ++FTempPageRecordCount;
    }
  } catch (const EMRVException&) {
    // Failures answer false before the counts change, so no ID is handed out.
    return false;
  }
  // The ID comes from the ordinal before the increment, so the first record gets ordinal 0.
  recordID = IDOfOrdinal(FRecordCount);
  ++FRecordCount;
  Changed();
  return true;
}

// Stored records never change; update and delete are refused.
bool TMRVTemporaryRecordManager::UpdateRecord(int32_t, const uint8_t*, const TMRVPageItemID&) { return false; }
bool TMRVTemporaryRecordManager::DeleteRecord(int32_t, TMRVPageItemID&) { return false; }

void TMRVTemporaryRecordManager::ReadRecord(int64_t ordinal, uint8_t* recordBuffer) {
  try {
    if (ordinal < 0 || ordinal >= FRecordCount || recordBuffer == nullptr) {
      MRVRaise(errors::TemporaryErrorRetrievingRecord);
    }
    // Ordinals at or past the budget are in the file. Waiting records are flushed first so the
    // read finds them.
    if (!FDisableTempFiles && ordinal >= FMaxCachedRecordCount) {
      WriteWaitingRecords();
      // For example, a budget of 100 and ordinal 120 read slot 20.
      const uint64_t position = static_cast<uint64_t>(ordinal - FMaxCachedRecordCount) * RecordSize();
      const size_t read = FTempPageFile->Read(position, std::span<uint8_t>(recordBuffer, RecordSize()));
      if (read != RecordSize()) {
        MRVRaise(errors::SpillReadError, position, FTempPageFile->Size(), FRecordBufferSize, read);
      }
      return;
    }
    std::memcpy(recordBuffer, FCache.Data() + static_cast<size_t>(ordinal) * RecordSize(), RecordSize());
  } catch (const EMRVException&) {
    // Every failure, including the range check above, reaches the caller as
    // TemporaryErrorRetrievingRecord.
    MRVRaise(errors::TemporaryErrorRetrievingRecord);
  }
}

void TMRVTemporaryRecordManager::GetRecordBuffer(int32_t, TMRVNavigationInfo& nav) {
  const auto answer = [&](TMRVGetRecordResult result) { AnswerNoRecord(nav, result); };
  // An empty table answers EOF for every mode.
  if (FRecordCount == 0) return answer(grrEOF);
  int64_t ordinal;
  if (nav.FirstPosition || nav.LastPosition) {
    bool fromFirst = true;
    // When StartFromEdge answers false, the method returns without reading.
    if (!StartFromEdge(nav, fromFirst)) return;
    ordinal = fromFirst ? 0 : FRecordCount - 1;
  } else {
    ordinal = Ordinal(nav.RecordID);
    switch (nav.GetRecordMode) {
      case grmCurrent:
        if (ordinal >= FRecordCount) return answer(grrError);
        break;
      case grmNext:
        // Next from the last record, or from beyond it, is EOF.
        if (ordinal >= FRecordCount - 1) return answer(grrEOF);
        ++ordinal;
        break;
      case grmPrior:
        if (ordinal <= 0) return answer(grrBOF);
        // Prior from beyond the end lands on the last record; with 10 records, ordinal 15 gives 9.
        ordinal = std::min(ordinal - 1, FRecordCount - 1);
        break;
    }
  }
  ReadRecord(ordinal, nav.RecordBuffer);
  // Only a successful read clears the edge flags and moves RecordID.
  nav.FirstPosition = false;
  nav.LastPosition = false;
  nav.RecordID = IDOfOrdinal(ordinal);
  nav.GetRecordResult = grrOK;
}

int TMRVTemporaryRecordManager::CompareRecordID(const TMRVPageItemID& recordID1, const TMRVPageItemID& recordID2) {
  // IDs compare by ordinal alone.
  const int64_t a = Ordinal(recordID1), b = Ordinal(recordID2);
  return a < b ? -1 : a > b ? 1 : 0;
}

int64_t TMRVTemporaryRecordManager::GetApproximateRecNo(int32_t, const TMRVPageItemID& recordID) {
  const int64_t ordinal = Ordinal(recordID);
  // The record number is 1-based, and an ID past the end gives -1.
  return ordinal < FRecordCount ? ordinal + 1 : -1;
}

// ---- temporary tables ----

TMRVTemporaryTableData::TMRVTemporaryTableData(TMRVDatabaseData& databaseData, std::string_view tableName,
                                               int32_t allocRecordsBy, int32_t recordsPerPage)
    : TMRVTableData(databaseData, tableName), FRecordsPerPage(recordsPerPage), FAllocRecordsBy(allocRecordsBy) {
  FIsTemporary = true;
}

void TMRVTemporaryTableData::CreateTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs,
                                         const TMRVIndexDefs& indexDefs, const TMRVConstraintDefs& constraintDefs) {
  TMRVTableLock lock(*this);
  // A table needs at least one field.
  if (fieldDefs.GetCount() == 0) MRVRaise(NoFieldsError());
  // Taken from the cursor before any manager is built, so all of them use the same setting.
  FDisableTempFiles = cursor.FDisableTempFiles;
  FPageManager = std::make_unique<TMRVTemporaryPageManager>(FDisableTempFiles);
  TMRVTableData::CreateTable(cursor, fieldDefs, indexDefs, constraintDefs);
}

// ---- BLOB values ----

namespace {

int64_t TemporaryBlobPosition(const TMRVPageItemID& address) {
  // Inverse of StoreBlob's address, which is the position plus 1, with the low 32 bits in PageNo
  // and the high bits in PageItemNo. Address 1 (PageNo 1, PageItemNo 0) gives position 0.
  return (static_cast<int64_t>(static_cast<uint32_t>(address.PageNo)) | (int64_t{address.PageItemNo} << 32)) - 1;
}

}  // namespace

TMRVTemporaryBlobManager::TMRVTemporaryBlobManager(const TMRVBaseFieldManager& fieldManager, bool disableTempFiles)
    : TMRVBlobManager(fieldManager), FDisableTempFiles(disableTempFiles) {
  NewFile();
}

void TMRVTemporaryBlobManager::NewFile() {
  // A memory stream when spilling is off, a temporary stream otherwise. Any earlier file is
  // replaced along with its contents.
  if (FDisableTempFiles) FBLOBFile = std::make_unique<TMRVMemoryStream>(1048576);
  else FBLOBFile = std::make_unique<TMRVTemporaryStream>(false);
}

void TMRVTemporaryBlobManager::ReadStoredBlob(int32_t, int32_t, const TMRVPageItemID& address,
                                              TMRVBlobValue& value) {
  if (!FBLOBFile) MRVRaise(errors::TemporaryBlobFileMissingOnOpen);
  const int64_t position = TemporaryBlobPosition(address);
  const int64_t size = FBLOBFile->Size();
  // The descriptor must lie whole inside the file.
  if (position < 0 || position > size - TMRVPartialTemporaryBLOBDescriptor::kSize) {
    MRVRaise(errors::TemporaryBlobOpenPosition, position, FBLOBFile->Position(), size);
  }
  FBLOBFile->Seek(position);
  uint8_t raw[TMRVPartialTemporaryBLOBDescriptor::kSize];
  FBLOBFile->ReadExact(raw, errors::TemporaryBlobOpenRead);
  const auto descriptor = TMRVPartialTemporaryBLOBDescriptor::Load(raw);
  // The stored size must lie inside the file before it is allocated.
  if (descriptor.CompressedSize < 0 || descriptor.CompressedSize > size - FBLOBFile->Position()) {
    MRVRaise(errors::TemporaryBlobOpenRead, FBLOBFile->Position(), size, 0, int64_t{0});
  }
  value.NumBlocks = descriptor.NumBlocks;
  value.UncompressedSize = descriptor.UncompressedSize;
  // The value keeps its stored form; block count and uncompressed size come from the descriptor.
  value.BlobData.resize(static_cast<size_t>(descriptor.CompressedSize));
  FBLOBFile->ReadExact(value.BlobData, errors::TemporaryBlobOpenRead);
}

TMRVPageItemID TMRVTemporaryBlobManager::StoreBlob(int32_t, int32_t, const TMRVBlobValue& value) {
  if (!FBLOBFile) MRVRaise(errors::TemporaryBlobFileMissingOnWrite);
  // Each value is appended at the end of the file.
  const int64_t position = FBLOBFile->Size();
  // The address must stay below 2^48 to fit 32 bits of PageNo and 16 of PageItemNo.
  if (position + 1 >= (int64_t{1} << 48)) MRVRaise(errors::TemporaryBlobWritePosition, position, position, position);
  FBLOBFile->Seek(position);
  TMRVPartialTemporaryBLOBDescriptor descriptor;
  descriptor.NumBlocks = value.NumBlocks;
  descriptor.UncompressedSize = value.UncompressedSize;
  descriptor.CompressedSize = static_cast<int64_t>(value.BlobData.size());
  uint8_t raw[TMRVPartialTemporaryBLOBDescriptor::kSize];
  descriptor.Store(raw);
  try {
    FBLOBFile->WriteExact(raw, errors::TemporaryBlobWrite);
    FBLOBFile->WriteExact(value.BlobData, errors::TemporaryBlobWrite);
  } catch (...) {
    // Nothing of a value that was not written completely stays.
    try {
      FBLOBFile->SetSize(position);
    } catch (...) {
    }
    throw;
  }
  // For example, position 4096 gives address 4097, with PageNo 4097 and PageItemNo 0.
  const int64_t address = position + 1;
  return {static_cast<int32_t>(static_cast<uint32_t>(address)), static_cast<uint16_t>(address >> 32)};
}

void TMRVTemporaryBlobManager::Empty(int32_t,
                                     const std::function<void(const std::function<void(const uint8_t*)>&)>&) {
  // A new file discards every stored value; the callback is not used.
  NewFile();
}

std::unique_ptr<TMRVBlobManager> TMRVTemporaryTableData::CreateBlobManager() {
  return std::make_unique<TMRVTemporaryBlobManager>(*FFieldManager, FDisableTempFiles);
}

void TMRVTemporaryTableData::CreateRecordManager(TMRVBaseCursor&) {
  // The record size comes from the field manager, with the table's flag and block sizes.
  FRecordManager = std::make_unique<TMRVTemporaryRecordManager>(FieldManager().MemoryRecordSize(), FDisableTempFiles,
                                                                FAllocRecordsBy, FRecordsPerPage);
}

TMRVTemporaryRecordManager& TMRVTemporaryTableData::TemporaryRecordManager() const {
  if (!FRecordManager) MRVRaise(errors::TemporaryCountNoRecordManager);
  // The cast relies on CreateRecordManager having built a temporary record manager.
  return static_cast<TMRVTemporaryRecordManager&>(*FRecordManager);
}

void TMRVTemporaryTableData::CancelChanges(int32_t sessionID, bool inTransaction) {
  // Cancelling is handled the same way as applying.
  ApplyChanges(sessionID, inTransaction);
}

bool TMRVTemporaryTableData::InsertRecord(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  // Checked before the base insert runs.
  CheckRecordChange(cursor, errors::TemporaryInsertNoRecordManager, &errors::TemporaryInsertNoRecordBuffer);
  return TMRVTableData::InsertRecord(cursor);
}

bool TMRVTemporaryTableData::UpdateRecord(TMRVBaseCursor&) { return false; }
bool TMRVTemporaryTableData::DeleteRecord(TMRVBaseCursor&) { return false; }

void TMRVTemporaryTableData::InternalSetRecNo(TMRVBaseCursor& cursor, int64_t recNo) {
  // Record numbers are 1-based. Values below 2, including 0 and negatives, select the first
  // record, and 5 selects ordinal 4.
  cursor.CurrentRecordID = TMRVTemporaryRecordManager::IDOfOrdinal(recNo < 2 ? 0 : recNo - 1);
}

int64_t TMRVTemporaryTableData::InternalGetRecNo(TMRVBaseCursor& cursor) {
  return TMRVTemporaryRecordManager::Ordinal(cursor.CurrentRecordID) + 1;
}

int64_t TMRVTemporaryTableData::InternalGetRecordCount() {
  TMRVTableLock lock(*this);
  // Read under the table lock.
  return TemporaryRecordManager().RecordCount();
}

// ---- the temporary database ----

int32_t TMRVTemporaryDatabaseData::GetNewObjectId() {
  TMRVDatabaseLock lock(*this);
  // IDs rise by one under the database lock.
  return ++FLastObjectID;
}

TMRVTableData& TMRVTemporaryDatabaseData::CreateTableData(TMRVBaseCursor& cursor) {
  // Each temporary table allocates records 1000 at a time and spills 10 records per page.
  return AddTableData(std::make_unique<TMRVTemporaryTableData>(*this, cursor.FTableName, 1000, 10));
}

std::string TMRVTemporaryDatabaseData::GenerateTableName() {
  TMRVDatabaseLock lock(*this);
  std::string name;
  // A generated name is retried until no table has it, under the database lock.
  do {
    name = MRVGenerateName(kTempTablePrefix);
  } while (TableExists(name));
  return name;
}

TMRVTemporaryDatabaseData& MRVTemporaryDatabase() {
  // A function-local static, created on first call and shared by every caller.
  static TMRVTemporaryDatabaseData database;
  return database;
}

}  // namespace veltrane
