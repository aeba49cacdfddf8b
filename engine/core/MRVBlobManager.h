// The BLOB values of a table's records, as every kind of table keeps them:
// the record-level part shared by memory, temporary and disk tables (the
// cache of changed values, the streams opened on a field, storing the
// changes of a record and releasing them), over the storage of one kind.
//
// A BLOB slot of a memory record holds the address of the stored value (its
// meaning is the storage's; the null bit tells whether a value exists) and
// the handle of a cache entry. A cache entry exists only while a changed
// value waits for its record to be stored: it holds the new value's stored
// form and counters. Reads go to the storage directly and leave no entry.
//
// Storing a record's changes is two-phase, so that a failure leaves the old
// values readable: WriteBlobs stores every changed value anew and writes the
// new addresses into the record; after the record change has succeeded,
// CommitWrites releases the values they replace and frees the entries;
// after a failure, UndoWrites releases the new values and puts the old
// addresses back (the entries stay, so the change can be posted again).
//
// A record that may still be put back (the before-image of a batch) keeps
// its values: CommitWrites and DeleteBlobs spare what `keep` holds, and the
// batch releases them when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/MRVCompression.h"
#include "core/MRVBlobErrors.h"
#include "core/MRVCompressedBlobStream.h"
#include "core/MRVFieldManager.h"
#include "core/MRVPage.h"
#include "core/MRVTypes.h"

namespace veltrane {

enum TMRVBLOBOpenMode : uint8_t { bomWrite, bomRead, bomReadWrite };

// A value's stored form with its counters.
struct TMRVBlobValue {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  TMRVBytes BlobData;  // its size is the stored size
};

// A changed value waiting for its record to be stored.
struct TMRVDiskBLOBCache : TMRVBlobValue {
  bool Modified = false;
  // Whether the record held a stored value when the change began.
  bool HadStoredValue = false;
};

// What WriteBlobs changed in a record, for CommitWrites or UndoWrites.
struct TMRVBlobWriteLog {
  struct TItem {
    int32_t FieldNo = -1;
    bool HadValue = false;  // the field held a stored value before
    TMRVPageItemID Old;
    bool HasValue = false;  // a new value was stored
    TMRVPageItemID New;
    uint32_t Handle = 0;  // the cache entry of the change
  };
  std::vector<TItem> Items;
};

class TMRVBlobManager {
 public:
  // `fieldManager` must outlive the manager.
  explicit TMRVBlobManager(const TMRVBaseFieldManager& fieldManager);
  // Frees what is left in the cache without raising; see ReleaseCache.
  virtual ~TMRVBlobManager();
  TMRVBlobManager(const TMRVBlobManager&) = delete;
  TMRVBlobManager& operator=(const TMRVBlobManager&) = delete;

  // ---- the storage of a kind of table ----
  // Reads the stored value at a slot address; raises on damage.
  virtual void ReadStoredBlob(int32_t sessionID, int32_t fieldNo, const TMRVPageItemID& address,
                              TMRVBlobValue& value) = 0;
  // Stores a non-empty value and answers its address.
  virtual TMRVPageItemID StoreBlob(int32_t sessionID, int32_t fieldNo, const TMRVBlobValue& value) = 0;
  // Releases a stored value.
  virtual void DeleteStoredBlob(int32_t sessionID, const TMRVPageItemID& address) = 0;
  // Every stored value goes (the table is emptied; `records` visits every
  // stored record).
  virtual void Empty(int32_t sessionID, const std::function<void(const std::function<void(const uint8_t*)>&)>& records);
  // The address of a slot that holds nothing.
  virtual TMRVPageItemID NoAddress() const { return {kNoPageNo, 0xFFFF}; }
  // Whether a non-NULL slot's address names a stored value.
  virtual bool IsAddress(const TMRVPageItemID& address) const { return address.PageNo != 0 && address.PageNo != -1; }
  // The error of a field definition with block size 0.
  virtual const TMRVErrorDef& BlockSizeZeroError() const { return errors::LocalBlobBlockSizeZero; }

  // ---- records ----
  // A stream on a field's value: empty for `bomWrite`, without a record, or
  // for a NULL field; otherwise the value of the record (its changed value
  // when it has one). Temporary files as `disableTempFiles` says.
  std::unique_ptr<TMRVCompressedBLOBStream> CreateBlobStream(int32_t sessionID, const uint8_t* recordBuffer,
                                                             int32_t fieldNo, TMRVBLOBOpenMode openMode,
                                                             bool disableTempFiles);
  // Writes the stored form into `stream` and fills the descriptor's counters;
  // a NULL field gives zeros and writes nothing.
  void CopyBlobFromRecordBufferToStream(int32_t sessionID, const uint8_t* recordBuffer, int32_t fieldNo,
                                        TMRVBLOBDescriptor& descriptor, TMRVStream& stream);
  // When the stream was modified: its value becomes the record's changed
  // value; the field is NULL when the value is empty.
  void CopyBlobFromStreamToRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo, TMRVCompressedBLOBStream& stream);
  // Frees the record's cache entry of the field (a changed one only with `forceClear`).
  void ClearBlobInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo, bool forceClear);
  void ClearModifiedBlobsInRecordBuffer(uint8_t* recordBuffer);
  // The stored form and counters of a field's value, without decompressing
  // (zeros and no bytes for NULL); "Cannot read BLOB field value" (20291)
  // when the value cannot be read.
  void GetDirectBlobInfoFromRecordBuffer(int32_t sessionID, const uint8_t* recordBuffer, int32_t fieldNo,
                                         TMRVPartialTemporaryBLOBDescriptor& descriptor, TMRVBytes& blobData);
  // Makes a stored form the field's changed value.
  void SetDirectBlobInfoFromRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                         const TMRVPartialTemporaryBLOBDescriptor& descriptor,
                                         std::span<const uint8_t> blobData);
  // Reads a record's stored value of a field (empty for NULL).
  void ReadBlob(int32_t sessionID, const uint8_t* recordBuffer, int32_t fieldNo, TMRVBlobValue& value);

  // Whether the record has changed values to store.
  bool HasModifiedBlobs(const uint8_t* recordBuffer) const;
  // The two-phase store of a record's changed values (see above).
  TMRVBlobWriteLog WriteBlobs(int32_t sessionID, uint8_t* recordBuffer);
  // Values that `keep` (another stored form of the record, or null) holds
  // are not released.
  void CommitWrites(int32_t sessionID, uint8_t* recordBuffer, const TMRVBlobWriteLog& log,
                    const uint8_t* keep = nullptr);
  void UndoWrites(int32_t sessionID, uint8_t* recordBuffer, const TMRVBlobWriteLog& log) noexcept;
  // Releases every stored value of a stored record, except those `keep`
  // (another stored form of the record, or null) holds in the same field.
  void DeleteBlobs(int32_t sessionID, const uint8_t* storedRecord, const uint8_t* keep = nullptr);
  void DeleteBlob(int32_t sessionID, uint8_t* recordBuffer, int32_t fieldNo);

  // Frees every cache entry; answers how many there were (a caller that
  // expects none raises "Blob cache not released").
  int32_t ReleaseCache() noexcept;
  int32_t CacheEntryCount() const { return static_cast<int32_t>(FBlobCacheList.size()); }

 protected:
  const TMRVFieldDef& BlobField(int32_t fieldNo) const;
  // The stored counters must fit the field's compression and block size and
  // the stored bytes; raises "A stored BLOB value is damaged" otherwise.
  void CheckStoredCounters(int32_t fieldNo, int32_t numBlocks, int64_t uncompressedSize, int64_t storedSize) const;
  TMRVBlobSlot Slot(const uint8_t* recordBuffer, int32_t fieldNo) const;
  void SetSlot(uint8_t* recordBuffer, int32_t fieldNo, const TMRVBlobSlot& slot) const;
  bool HasStoredValue(const uint8_t* recordBuffer, int32_t fieldNo) const;
  // Whether `record` (may be null) holds the stored value at `address` in the field.
  bool Holds(const uint8_t* record, int32_t fieldNo, const TMRVPageItemID& address) const;

  const TMRVBaseFieldManager& LFieldManager;

 private:
  TMRVDiskBLOBCache* CacheEntry(const uint8_t* recordBuffer, int32_t fieldNo);
  TMRVDiskBLOBCache& NewCacheEntry(uint8_t* recordBuffer, int32_t fieldNo);

  std::map<uint32_t, std::unique_ptr<TMRVDiskBLOBCache>> FBlobCacheList;
  uint32_t FLastHandle = 0;
};

}  // namespace veltrane
