/*
 * Implements the record-level BLOB manager over a storage that subclasses supply through
 * ReadStoredBlob, StoreBlob and DeleteStoredBlob. Each BLOB field's slot in a record buffer
 * carries a stored address and a cache handle, and the handle keys FBlobCacheList, which holds
 * changed values until they are stored. Changes reach a cache entry from a modified stream or from
 * a raw stored form. WriteBlobs then stores them and logs the old and new addresses, and the
 * caller must follow with CommitWrites after the record change succeeds or UndoWrites after it
 * fails. Values read from storage are checked against the field's compression and block size
 * before use.
 */
#include "core/MRVBlobManager.h"

#include <string>

#include "base/MRVExcept.h"

namespace veltrane {

TMRVBlobManager::TMRVBlobManager(const TMRVBaseFieldManager& fieldManager) : LFieldManager(fieldManager) {}

TMRVBlobManager::~TMRVBlobManager() = default;

// Checks the number's range and that the field is a BLOB. Several public methods call this only
// for the check and drop the result.
const TMRVFieldDef& TMRVBlobManager::BlobField(int32_t fieldNo) const {
  const TMRVFieldDefs& defs = LFieldManager.FieldDefs();
  if (fieldNo < 0 || fieldNo >= defs.GetCount() || !defs[fieldNo].IsBlob()) MRVRaise(errors::NotABlobField, fieldNo);
  return defs[fieldNo];
}

TMRVBlobSlot TMRVBlobManager::Slot(const uint8_t* recordBuffer, int32_t fieldNo) const {
  return MRVLoadBlobSlot(LFieldManager.Layout().FieldData(recordBuffer, fieldNo));
}

void TMRVBlobManager::SetSlot(uint8_t* recordBuffer, int32_t fieldNo, const TMRVBlobSlot& slot) const {
  MRVStoreBlobSlot(LFieldManager.Layout().FieldData(recordBuffer, fieldNo), slot);
}

// Only a value already in storage counts. A changed value that so far lives only in a cache entry
// does not, and neither does a non-NULL slot whose ID fails IsAddress.
bool TMRVBlobManager::HasStoredValue(const uint8_t* recordBuffer, int32_t fieldNo) const {
  return !TMRVRecordLayout::IsNull(recordBuffer, fieldNo) && IsAddress(Slot(recordBuffer, fieldNo).ID);
}

// Used to spare values that the keep record shares. A null record never holds anything, so passing
// no keep record spares nothing.
bool TMRVBlobManager::Holds(const uint8_t* record, int32_t fieldNo, const TMRVPageItemID& address) const {
  return record != nullptr && HasStoredValue(record, fieldNo) && Slot(record, fieldNo).ID == address;
}

// Without compression, the block count must be 0 and the stored size must equal the value's size.
// With compression, the count must be the value's size divided by the block size, rounded up, and
// every block needs at least a header and one byte. Example: size 250000 with block size 102400
// gives (250000 + 102399) / 102400 = 3 blocks, so at least 3 * (kSize + 1) stored bytes. Size 0
// needs 0 blocks.
void TMRVBlobManager::CheckStoredCounters(int32_t fieldNo, int32_t numBlocks, int64_t uncompressedSize,
                                          int64_t storedSize) const {
  if (uncompressedSize < 0) MRVRaise(errors::InvalidBlobFieldSize);
  const TMRVFieldDef& def = BlobField(fieldNo);
  const auto fail = [&](const char* what) {
    MRVRaise(errors::BlobValueDamaged, std::string(what) + " (blocks " + std::to_string(numBlocks) + ", size " +
                                           std::to_string(uncompressedSize) + ", stored " +
                                           std::to_string(storedSize) + ")");
  };
  if (storedSize < 0) fail("a negative stored size");
  if (def.FBLOBCompressionAlgorithm == TMRVCompressionAlgorithm::acaNone) {
    if (numBlocks != 0 || storedSize != uncompressedSize) fail("counters that do not fit a value without compression");
    return;
  }
  // A block size of 0 or less falls back to the default, so the division below never divides by
  // zero.
  const int64_t blockSize = def.FBLOBBlockSize > 0 ? def.FBLOBBlockSize : kDefaultBLOBBlockSize;
  const int64_t blocks = (uncompressedSize + blockSize - 1) / blockSize;
  if (numBlocks != blocks) fail("a block count that does not fit the value's size");
  if (storedSize < blocks * (TMRVCompressedStreamBlockHeader::kSize + 1)) fail("a stored size too small for its blocks");
}

// Handle 0 means the slot has no entry. A handle that is no longer in the map, for instance after
// ReleaseCache, also gives null.
TMRVDiskBLOBCache* TMRVBlobManager::CacheEntry(const uint8_t* recordBuffer, int32_t fieldNo) {
  const uint32_t handle = Slot(recordBuffer, fieldNo).CacheHandle;
  if (handle == 0) return nullptr;
  auto it = FBlobCacheList.find(handle);
  return it == FBlobCacheList.end() ? nullptr : it->second.get();
}

// An existing entry is reused, so repeated changes before a store overwrite one entry. A new
// handle skips 0 and every handle in use, which also covers the uint32_t counter wrapping round.
// HadStoredValue records whether the record held a stored value before this change.
TMRVDiskBLOBCache& TMRVBlobManager::NewCacheEntry(uint8_t* recordBuffer, int32_t fieldNo) {
  if (TMRVDiskBLOBCache* entry = CacheEntry(recordBuffer, fieldNo)) return *entry;
  do {
    ++FLastHandle;
  } while (FLastHandle == 0 || FBlobCacheList.count(FLastHandle) != 0);
  auto entry = std::make_unique<TMRVDiskBLOBCache>();
  entry->HadStoredValue = HasStoredValue(recordBuffer, fieldNo);
  TMRVDiskBLOBCache& ref = *entry;
  FBlobCacheList.emplace(FLastHandle, std::move(entry));
  TMRVBlobSlot slot = Slot(recordBuffer, fieldNo);
  slot.CacheHandle = FLastHandle;
  SetSlot(recordBuffer, fieldNo, slot);
  return ref;
}

// ---- values of records ----

void TMRVBlobManager::ReadBlob(int32_t sessionID, const uint8_t* recordBuffer, int32_t fieldNo, TMRVBlobValue& value) {
  // Reset first so that a NULL or unstored field answers zeros and no bytes. A pending cache entry
  // is not looked at here.
  value = TMRVBlobValue();
  BlobField(fieldNo);
  if (!HasStoredValue(recordBuffer, fieldNo)) return;
  ReadStoredBlob(sessionID, fieldNo, Slot(recordBuffer, fieldNo).ID, value);
  // The storage's answer is checked against the field definition, with the stored size taken from
  // the bytes returned.
  CheckStoredCounters(fieldNo, value.NumBlocks, value.UncompressedSize, static_cast<int64_t>(value.BlobData.size()));
}

void TMRVBlobManager::CopyBlobFromRecordBufferToStream(int32_t sessionID, const uint8_t* recordBuffer, int32_t fieldNo,
                                                       TMRVBLOBDescriptor& descriptor, TMRVStream& stream) {
  BlobField(fieldNo);
  descriptor.NumBlocks = 0;
  descriptor.UncompressedSize = 0;
  if (TMRVRecordLayout::IsNull(recordBuffer, fieldNo)) return;
  // A pending changed value takes precedence over the stored one, so a stream opened after a
  // change sees that change.
  const TMRVBlobValue* source = CacheEntry(recordBuffer, fieldNo);
  TMRVBlobValue read;
  if (source == nullptr) {
    // The field is non-NULL but has neither a cache entry nor a valid address, so there is nothing
    // to read.
    if (!IsAddress(Slot(recordBuffer, fieldNo).ID)) MRVRaise(errors::CannotReadBlobForStream);
    ReadBlob(sessionID, recordBuffer, fieldNo, read);
    source = &read;
  }
  // The stored form is written as it is, without decompression. The counters are set only after
  // the write has succeeded.
  stream.Seek(descriptor.StartPosition);
  stream.WriteExact(source->BlobData, errors::StoredFormCopyWrite, descriptor.BlockSize);
  descriptor.NumBlocks = source->NumBlocks;
  descriptor.UncompressedSize = source->UncompressedSize;
}

std::unique_ptr<TMRVCompressedBLOBStream> TMRVBlobManager::CreateBlobStream(int32_t sessionID,
                                                                            const uint8_t* recordBuffer,
                                                                            int32_t fieldNo, TMRVBLOBOpenMode openMode,
                                                                            bool disableTempFiles) {
  const TMRVFieldDef& def = BlobField(fieldNo);
  // Raises the storage's own error before anything is allocated.
  if (def.FBLOBBlockSize <= 0) MRVRaise(BlockSizeZeroError());
  TMRVBLOBDescriptor descriptor;
  descriptor.BlockSize = def.FBLOBBlockSize;
  descriptor.CompressionAlgorithm = def.FBLOBCompressionAlgorithm;
  descriptor.CompressionMode = def.FBLOBCompressionMode;
  auto carrier = std::make_unique<TMRVTemporaryStream>(disableTempFiles);
  // bomWrite always starts from an empty value, whatever the record holds.
  if (openMode != bomWrite && recordBuffer != nullptr && !TMRVRecordLayout::IsNull(recordBuffer, fieldNo)) {
    CopyBlobFromRecordBufferToStream(sessionID, recordBuffer, fieldNo, descriptor, *carrier);
    if (descriptor.UncompressedSize < 0) MRVRaise(errors::InvalidBlobFieldSize);
  }
  auto stream = std::make_unique<TMRVCompressedBLOBStream>(std::move(carrier), descriptor);
  // Left unmodified, so CopyBlobFromStreamToRecordBuffer ignores a stream that was only read.
  stream->SetModified(false);
  return stream;
}

void TMRVBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                                       TMRVCompressedBLOBStream& stream) {
  BlobField(fieldNo);
  if (!stream.Modified()) return;
  // The stored form is read before a cache entry is created, so a read failure adds no entry.
  TMRVBytes stored = stream.StoredForm();
  TMRVDiskBLOBCache& entry = NewCacheEntry(recordBuffer, fieldNo);
  entry.BlobData = std::move(stored);
  entry.NumBlocks = static_cast<int32_t>(stream.NumBlocks());
  entry.UncompressedSize = stream.Size();
  entry.Modified = true;
  // The slot's address is left in place, so WriteBlobs can log it as the old value to release even
  // when the new value is empty.
  TMRVRecordLayout::SetNull(recordBuffer, fieldNo, entry.UncompressedSize == 0);
}

void TMRVBlobManager::ClearBlobInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo, bool forceClear) {
  TMRVBlobSlot slot = Slot(recordBuffer, fieldNo);
  // A dangling handle that is missing from the map is still cleared from the slot. A changed entry
  // survives unless forceClear is set.
  if (slot.CacheHandle == 0) return;
  auto it = FBlobCacheList.find(slot.CacheHandle);
  if (it != FBlobCacheList.end()) {
    if (it->second->Modified && !forceClear) return;
    FBlobCacheList.erase(it);
  }
  slot.CacheHandle = 0;
  SetSlot(recordBuffer, fieldNo, slot);
}

void TMRVBlobManager::ClearModifiedBlobsInRecordBuffer(uint8_t* recordBuffer) {
  const TMRVFieldDefs& defs = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    // Forced, so every pending change of the record is dropped, not only unchanged entries.
    if (defs[i].IsBlob()) ClearBlobInRecordBuffer(recordBuffer, i, true);
  }
}

void TMRVBlobManager::GetDirectBlobInfoFromRecordBuffer(int32_t sessionID, const uint8_t* recordBuffer,
                                                        int32_t fieldNo,
                                                        TMRVPartialTemporaryBLOBDescriptor& descriptor,
                                                        TMRVBytes& blobData) {
  BlobField(fieldNo);
  // Reset so that a NULL field answers zeros and no bytes.
  descriptor = TMRVPartialTemporaryBLOBDescriptor();
  blobData.clear();
  if (TMRVRecordLayout::IsNull(recordBuffer, fieldNo)) return;
  TMRVBlobValue value;
  if (const TMRVDiskBLOBCache* entry = CacheEntry(recordBuffer, fieldNo)) {
    value.NumBlocks = entry->NumBlocks;
    value.UncompressedSize = entry->UncompressedSize;
    // Copied, not moved, so the entry keeps its bytes for the later store.
    value.BlobData = entry->BlobData;
  } else {
    if (!IsAddress(Slot(recordBuffer, fieldNo).ID)) MRVRaise(errors::CannotReadBlobDirect);
    ReadBlob(sessionID, recordBuffer, fieldNo, value);
  }
  descriptor.NumBlocks = value.NumBlocks;
  descriptor.UncompressedSize = value.UncompressedSize;
  descriptor.CompressedSize = static_cast<int64_t>(value.BlobData.size());
  blobData = std::move(value.BlobData);
}

void TMRVBlobManager::SetDirectBlobInfoFromRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                                        const TMRVPartialTemporaryBLOBDescriptor& descriptor,
                                                        std::span<const uint8_t> blobData) {
  // Both checks come before the cache entry is created, so a rejected value leaves the record as
  // it was.
  if (descriptor.CompressedSize != static_cast<int64_t>(blobData.size())) {
    MRVRaise(errors::BlobValueDamaged, "a stored size that differs from the bytes given");
  }
  CheckStoredCounters(fieldNo, descriptor.NumBlocks, descriptor.UncompressedSize, descriptor.CompressedSize);
  TMRVDiskBLOBCache& entry = NewCacheEntry(recordBuffer, fieldNo);
  entry.BlobData.assign(blobData.begin(), blobData.end());
  entry.NumBlocks = descriptor.NumBlocks;
  entry.UncompressedSize = descriptor.UncompressedSize;
  entry.Modified = true;
  TMRVRecordLayout::SetNull(recordBuffer, fieldNo, entry.UncompressedSize == 0);
}

// ---- storing the changes of a record ----

bool TMRVBlobManager::HasModifiedBlobs(const uint8_t* recordBuffer) const {
  const TMRVFieldDefs& defs = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    if (!defs[i].IsBlob()) continue;
    const uint32_t handle = Slot(recordBuffer, i).CacheHandle;
    // Handle 0 is not looked up. Missing or unmodified entries do not count.
    auto it = handle == 0 ? FBlobCacheList.end() : FBlobCacheList.find(handle);
    if (it != FBlobCacheList.end() && it->second->Modified) return true;
  }
  return false;
}

// Each item is logged before StoreBlob runs. If the store fails, UndoWrites still restores that
// field's old slot, and since HasValue is still false it deletes nothing for that field.
TMRVBlobWriteLog TMRVBlobManager::WriteBlobs(int32_t sessionID, uint8_t* recordBuffer) {
  TMRVBlobWriteLog log;
  const TMRVFieldDefs& defs = LFieldManager.FieldDefs();
  try {
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      if (!defs[i].IsBlob()) continue;
      TMRVDiskBLOBCache* entry = CacheEntry(recordBuffer, i);
      if (entry == nullptr || !entry->Modified) continue;
      TMRVBlobWriteLog::TItem item;
      const TMRVBlobSlot slot = Slot(recordBuffer, i);
      item.FieldNo = i;
      item.Handle = slot.CacheHandle;
      item.Old = slot.ID;
      // Both conditions are needed: the field had a value when the change began, and the slot
      // still holds an address. Only then does CommitWrites release the old value.
      item.HadValue = entry->HadStoredValue && IsAddress(slot.ID);
      log.Items.push_back(item);
      TMRVBlobWriteLog::TItem& logged = log.Items.back();
      // An empty value stores nothing. The slot gets NoAddress and the field becomes NULL.
      if (entry->UncompressedSize > 0) {
        logged.New = StoreBlob(sessionID, i, *entry);
        logged.HasValue = true;
      } else {
        logged.New = NoAddress();
      }
      // The cache handle is cleared in the slot, but the entry stays in the map under item.Handle
      // until CommitWrites frees it or UndoWrites reattaches it.
      SetSlot(recordBuffer, i, {logged.New, 0});
      TMRVRecordLayout::SetNull(recordBuffer, i, !logged.HasValue);
    }
  } catch (...) {
    UndoWrites(sessionID, recordBuffer, log);
    throw;
  }
  return log;
}

void TMRVBlobManager::CommitWrites(int32_t sessionID, uint8_t* recordBuffer, const TMRVBlobWriteLog& log,
                                   const uint8_t* keep) {
  (void)recordBuffer;
  for (const TMRVBlobWriteLog::TItem& item : log.Items) {
    // The entry of every item is freed, including items whose old value is kept.
    FBlobCacheList.erase(item.Handle);
    if (!item.HadValue || Holds(keep, item.FieldNo, item.Old)) continue;
    // A failed release is swallowed, because the record change has already succeeded and cannot be
    // undone from here.
    try {
      DeleteStoredBlob(sessionID, item.Old);
    } catch (const std::exception&) {
      // The record holds its new value already; a replaced value that cannot
      // be released (damaged) keeps its pages, which a check reports.
    }
  }
}

void TMRVBlobManager::UndoWrites(int32_t sessionID, uint8_t* recordBuffer, const TMRVBlobWriteLog& log) noexcept {
  // Items are undone in reverse order of writing. The old address and the cache handle are put
  // back together, so the pending change can be stored again. The NULL bit follows the entry's
  // size, so a field whose entry is gone becomes NULL.
  for (auto it = log.Items.rbegin(); it != log.Items.rend(); ++it) {
    if (it->HasValue) {
      try {
        DeleteStoredBlob(sessionID, it->New);
      } catch (const std::exception&) {
      }
    }
    SetSlot(recordBuffer, it->FieldNo, {it->Old, it->Handle});
    auto entry = FBlobCacheList.find(it->Handle);
    const bool empty = entry == FBlobCacheList.end() || entry->second->UncompressedSize == 0;
    TMRVRecordLayout::SetNull(recordBuffer, it->FieldNo, empty);
  }
}

// Only fields with a stored value are visited. A failing DeleteStoredBlob raises here and ends the
// loop.
void TMRVBlobManager::DeleteBlobs(int32_t sessionID, const uint8_t* storedRecord, const uint8_t* keep) {
  const TMRVFieldDefs& defs = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    if (!defs[i].IsBlob() || !HasStoredValue(storedRecord, i)) continue;
    const TMRVPageItemID address = Slot(storedRecord, i).ID;
    if (!Holds(keep, i, address)) DeleteStoredBlob(sessionID, address);
  }
}

// Releases the stored value, then sets the address to NoAddress and the field to NULL. The slot's
// cache handle is left as it is.
void TMRVBlobManager::DeleteBlob(int32_t sessionID, uint8_t* recordBuffer, int32_t fieldNo) {
  BlobField(fieldNo);
  if (HasStoredValue(recordBuffer, fieldNo)) DeleteStoredBlob(sessionID, Slot(recordBuffer, fieldNo).ID);
  TMRVBlobSlot slot = Slot(recordBuffer, fieldNo);
  slot.ID = NoAddress();
  SetSlot(recordBuffer, fieldNo, slot);
  TMRVRecordLayout::SetNull(recordBuffer, fieldNo, true);
}

void TMRVBlobManager::Empty(int32_t sessionID,
                            const std::function<void(const std::function<void(const uint8_t*)>&)>& records) {
  // The records callback is given a visitor and calls it for each stored record. No keep record is
  // passed, so every stored value is released.
  records([&](const uint8_t* record) { DeleteBlobs(sessionID, record); });
}

int32_t TMRVBlobManager::ReleaseCache() noexcept {
  // Counted before clearing. Record slots keep their old handles, and CacheEntry then treats those
  // handles as having no entry.
  const auto count = static_cast<int32_t>(FBlobCacheList.size());
  FBlobCacheList.clear();
  return count;
}

}  // namespace veltrane
