// Temporary storage: the page manager, record manager and table data of
// temporary tables and the process's temporary database "TEMP".
//
// A temporary table only receives records, in order of arrival; a record's
// identity is its 0-based ordinal (48 bits). Records and index pages are
// kept in memory up to a tenth of the free memory (measured once, when the
// manager is created); the rest goes to delete-on-close files, unless
// temporary files are disabled. Spilled records wait in a small page of
// their own and are written a page at a time; they are written before any
// spilled record is read back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/MRVBitsArray.h"
#include "base/MRVTempFile.h"
#include "core/MRVBaseEngine.h"
#include "core/MRVMemEngine.h"
#include "core/MRVPageManager.h"

namespace veltrane {

// The part of the free memory that temporary records and pages may take, in
// units of `unitSize` bytes, clamped to what 32-bit counts hold.
int32_t MRVTemporaryMemoryUnits(int64_t unitSize);

class TMRVTemporaryPageManager : public TMRVPageManager {
 public:
  explicit TMRVTemporaryPageManager(bool disableTempFiles);

  int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
  int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  bool HasSpillFile() const { return FTempPageFile != nullptr; }
  uint64_t SpillFileSize() const { return FTempPageFile ? FTempPageFile->Size() : 0; }
  bool IsPageAllocated(int32_t pageNo) const;

 protected:
  void InternalAddPage(TMRVPage& page) override;
  void InternalRemovePage(int32_t pageNo) override;
  bool InternalReadPage(TMRVPage& page) override;
  void InternalWritePage(TMRVPage& page) override;

 private:
  bool IsMemoryPage(int32_t pageNo) const { return FDisableTempFiles || pageNo < FMaxMemoryPageCount; }
  void CoverPage(int32_t pageNo);
  TMRVTempFile& SpillFile();

  TMRVBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  int32_t FMaxMemoryPageCount;
  TMRVMemoryPageManager FMemoryPageManager;
  std::unique_ptr<TMRVTempFile> FTempPageFile;
  bool FDisableTempFiles;
};

class TMRVTemporaryRecordManager : public TMRVBaseRecordManager {
 public:
  // Record size 0: "Invalid record size = 0".
  TMRVTemporaryRecordManager(int32_t recordBufferSize, bool disableTempFiles, int32_t allocRecordsBy,
                             int32_t recordsPerPage);

  void Empty(int32_t sessionID) override;
  bool AddRecord(int32_t sessionID, const uint8_t* recordBuffer, TMRVPageItemID& recordID) override;
  // Records of a temporary table are never changed: false.
  bool UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID) override;
  bool DeleteRecord(int32_t sessionID, TMRVPageItemID& recordID) override;
  void GetRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo) override;
  int CompareRecordID(const TMRVPageItemID& recordID1, const TMRVPageItemID& recordID2) override;
  int64_t GetApproximateRecNo(int32_t sessionID, const TMRVPageItemID& recordID) override;

  // Copies the record with that ordinal; "Error retrieving record" when it
  // cannot be read.
  void ReadRecord(int64_t ordinal, uint8_t* recordBuffer);

  int32_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
  int32_t CachedRecordCount() const { return FCachedRecordCount; }
  int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  bool HasSpillFile() const { return FTempPageFile != nullptr; }
  uint64_t SpillFileSize() const { return FTempPageFile ? FTempPageFile->Size() : 0; }

  static int64_t Ordinal(const TMRVPageItemID& recordID) {
    return static_cast<int64_t>(static_cast<uint32_t>(recordID.PageNo)) | (int64_t{recordID.PageItemNo} << 32);
  }
  static TMRVPageItemID IDOfOrdinal(int64_t ordinal) {
    return {static_cast<int32_t>(static_cast<uint32_t>(ordinal)), static_cast<uint16_t>(ordinal >> 32)};
  }

 private:
  void WriteWaitingRecords();
  size_t RecordSize() const { return static_cast<size_t>(FRecordBufferSize); }

  int32_t FRecordsPerPage;
  int64_t FPageSize;
  int32_t FCachedRecordCount = 0;
  TMRVMemoryBlock FCache;
  int32_t FAllocatedRecordCount = 0;
  TMRVMemoryBlock FTempPage;
  int32_t FTempPageRecordCount = 0;
  std::unique_ptr<TMRVTempFile> FTempPageFile;
  int32_t FMaxCachedRecordCount;
  int32_t FAllocRecordsBy;
  bool FDisableTempFiles;
};

// The BLOB values of a temporary table: an append-only BLOB file (in memory
// growing by 1 MiB when temporary files are disabled, else a temporary
// stream) where each value is a 20-byte TMRVPartialTemporaryBLOBDescriptor
// followed by the stored form. A slot's address is the value's position P
// in the file plus 1, in 48 bits (page number the low 32, item number the
// high 16); 0 holds nothing. Space of replaced values is not reclaimed.
class TMRVTemporaryBlobManager : public TMRVBlobManager {
 public:
  TMRVTemporaryBlobManager(const TMRVBaseFieldManager& fieldManager, bool disableTempFiles);
  void ReadStoredBlob(int32_t sessionID, int32_t fieldNo, const TMRVPageItemID& address,
                      TMRVBlobValue& value) override;
  TMRVPageItemID StoreBlob(int32_t sessionID, int32_t fieldNo, const TMRVBlobValue& value) override;
  void DeleteStoredBlob(int32_t, const TMRVPageItemID&) override {}
  void Empty(int32_t sessionID,
             const std::function<void(const std::function<void(const uint8_t*)>&)>& records) override;
  TMRVPageItemID NoAddress() const override { return {0, 0}; }
  bool IsAddress(const TMRVPageItemID& address) const override { return address.PageNo != 0 || address.PageItemNo != 0; }
  TMRVStream& BLOBFile() { return *FBLOBFile; }

 private:
  void NewFile();
  bool FDisableTempFiles;
  std::unique_ptr<TMRVStream> FBLOBFile;
};

class TMRVTemporaryTableData : public TMRVTableData {
 public:
  TMRVTemporaryTableData(TMRVDatabaseData& databaseData, std::string_view tableName, int32_t allocRecordsBy = 1000,
                         int32_t recordsPerPage = 10);

  // Takes the cursor's choice of temporary files and makes the page manager.
  void CreateTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                   const TMRVConstraintDefs& constraintDefs) override;
  // Temporary storage cannot roll back (see memory tables).
  void CancelChanges(int32_t sessionID, bool inTransaction) override;
  bool InsertRecord(TMRVBaseCursor& cursor) override;
  bool UpdateRecord(TMRVBaseCursor& cursor) override;
  bool DeleteRecord(TMRVBaseCursor& cursor) override;
  int64_t RecordIDToOrdinal(const TMRVPageItemID& recordID) override {
    return TMRVTemporaryRecordManager::Ordinal(recordID);
  }
  TMRVPageItemID OrdinalToRecordID(int64_t ordinal) override {
    return TMRVTemporaryRecordManager::IDOfOrdinal(ordinal);
  }
  int64_t GetOrdinalCount() override { return InternalGetRecordCount(); }
  void InternalSetRecNo(TMRVBaseCursor& cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TMRVBaseCursor& cursor) override;
  int64_t InternalGetRecordCount() override;

  TMRVTemporaryRecordManager& TemporaryRecordManager() const;
  TMRVTemporaryPageManager* TemporaryPageManager() const {
    return static_cast<TMRVTemporaryPageManager*>(FPageManager.get());
  }

 protected:
  void CreateRecordManager(TMRVBaseCursor& cursor) override;
  std::unique_ptr<TMRVBlobManager> CreateBlobManager() override;
  const TMRVErrorDef& NoFieldsError() const override { return errors::TemporaryTableNoFields; }

 private:
  int32_t FRecordsPerPage;
  int32_t FAllocRecordsBy;
};

class TMRVTemporaryDatabaseData : public TMRVDatabaseData {
 public:
  TMRVTemporaryDatabaseData() : TMRVDatabaseData("TEMP") {}

  int32_t GetNewObjectId() override;
  TMRVTableData& CreateTableData(TMRVBaseCursor& cursor) override;
  // "TEMPORARY_TABLE_" and a new GUID, drawn again while a table has that name.
  std::string GenerateTableName();

 private:
  int32_t FLastObjectID = 0;
};

// The process's temporary database, created on first use.
TMRVTemporaryDatabaseData& MRVTemporaryDatabase();

}  // namespace veltrane
