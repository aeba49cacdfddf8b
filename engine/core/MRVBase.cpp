/*
 * Keeps a session's named objects and transaction flag, and lays out a cursor's record buffers
 * with the bookmark that follows each record. SetObject keeps one object per ID (per name among ID
 * -1 objects) and appends the newest last, which is what LastSequenceValue checks. SetBufferSizes
 * sets the offsets that WriteBookmark and ReadBookmark use, so it must run before either.
 */
#include "core/MRVBase.h"

#include <algorithm>
#include <cstring>

#include "base/MRVExcept.h"
#include "core/MRVBTreeKeys.h"
#include "core/MRVMetadata.h"
#include "core/MRVPageManager.h"
#include "core/MRVRecordBitmap.h"

namespace veltrane {

// ---- sessions ----

void TMRVBaseSession::SetObject(std::unique_ptr<TMRVSessionNamedObject> value) {
  if (!value) return;
  const auto same = [&](const std::unique_ptr<TMRVSessionNamedObject>& o) {
    // An ID -1 object matches only other ID -1 objects, by name; any other ID matches by ID alone,
    // whatever the name.
    return value->FObjectID == -1 ? (o->FObjectID == -1 && MRVSameName(o->FName, value->FName))
                                  : o->FObjectID == value->FObjectID;
  };
  FSessionNamedObjectList.erase(std::remove_if(FSessionNamedObjectList.begin(), FSessionNamedObjectList.end(), same),
                                FSessionNamedObjectList.end());
  FSessionNamedObjectList.push_back(std::move(value));
}

TMRVSessionNamedObjectSequenceValue* TMRVBaseSession::LastSequenceValue(int32_t id) const {
  // Null for an empty list, for ID -1, or when another object was set last; the cast below also
  // gives null when the last object is not a sequence value.
  if (FSessionNamedObjectList.empty() || FSessionNamedObjectList.back()->FObjectID != id || id == -1) return nullptr;
  return dynamic_cast<TMRVSessionNamedObjectSequenceValue*>(FSessionNamedObjectList.back().get());
}

TMRVSessionNamedObject* TMRVBaseSession::GetObjectByName(std::string_view objectName) const {
  for (const auto& o : FSessionNamedObjectList) {
    // The first match in list order; ID -1 objects take part too.
    if (MRVSameName(o->FName, objectName)) return o.get();
  }
  return nullptr;
}

TMRVSessionNamedObject* TMRVBaseSession::GetObjectByID(int32_t id) const {
  for (const auto& o : FSessionNamedObjectList) {
    if (o->FObjectID == id) return o.get();
  }
  return nullptr;
}

void TMRVBaseSession::DeleteObject(int32_t id) {
  for (auto it = FSessionNamedObjectList.begin(); it != FSessionNamedObjectList.end(); ++it) {
    if ((*it)->FObjectID == id) {
      // Only the first object with this ID goes; returning at once also keeps the erased iterator
      // from being advanced.
      FSessionNamedObjectList.erase(it);
      return;
    }
  }
}

void TMRVBaseSession::Commit(bool) {
  if (!FInTransaction) MRVRaise(errors::NotInTransaction);
  FInTransaction = false;
}

void TMRVBaseSession::Rollback() {
  if (!FInTransaction) MRVRaise(errors::NotInTransaction);
  FInTransaction = false;
}

// ---- cursors ----

TMRVBaseCursor::TMRVBaseCursor() = default;
TMRVBaseCursor::~TMRVBaseCursor() = default;

int32_t TMRVBaseCursor::SessionID() const { return FSession != nullptr ? FSession->FSessionID : kSystemSessionID; }

void TMRVBaseCursor::SetBufferSizes(int32_t recordSize, int32_t nullBitmapSize) {
  // A size of zero or less zeroes the whole layout, so the bookmark calls below do nothing.
  if (recordSize <= 0) {
    FBookmarkOffset = FKeyOffset = FKeyBufferSize = FRecordSize = FRecordBufferSize = FCalculatedFieldsOffset = 0;
    FFieldValuesOffset = 0;
  } else {
    FFieldValuesOffset = nullBitmapSize;
    FBookmarkOffset = recordSize;
    FKeyOffset = recordSize;
    // For recordSize 100: bookmark at 100, key buffer 106 bytes, record buffer 107 bytes (record,
    // 6-byte ID, flag byte).
    FKeyBufferSize = recordSize + kBookmarkIDSize;
    FRecordSize = FRecordBufferSize = FCalculatedFieldsOffset = recordSize + kBookmarkSize;
  }
  // At least one byte, so the buffers exist even for an empty layout.
  const size_t size = static_cast<size_t>(std::max(FRecordBufferSize, 1));
  FCurrentRecordBuffer = TMRVMemoryBlock(size);
  FEditRecordBuffer = TMRVMemoryBlock(size);
  FDistinctRecordBuffer = TMRVMemoryBlock(size);
  FKeyBuffer = TMRVMemoryBlock(static_cast<size_t>(std::max(FKeyBufferSize, 1)));
}

void TMRVBaseCursor::WriteBookmark(uint8_t* recordBuffer, const TMRVPageItemID& recordID, uint8_t flag) const {
  // Skips a buffer with no room for the bookmark, such as a zeroed layout.
  if (FRecordBufferSize < FBookmarkOffset + kBookmarkSize || FRecordBufferSize == 0) return;
  MRVStoreRecordReference(recordBuffer + FBookmarkOffset, recordID);
  recordBuffer[FBookmarkOffset + kBookmarkIDSize] = flag;
}

TMRVPageItemID TMRVBaseCursor::ReadBookmark(const uint8_t* recordBuffer) const {
  if (FRecordBufferSize == 0) return {};
  return MRVLoadRecordReference(recordBuffer + FBookmarkOffset);
}

void TMRVBaseCursor::DisableRecordBitmap() {
  if (FRecordBitmap) FRecordBitmap->Deactivate();
  // The kept scan state describes the old view too, so it goes with the bitmap.
  FViewScanState.reset();
}

void TMRVBaseCursor::SetRecordBitmap(std::unique_ptr<TMRVRecordBitmap> bitmap) { FRecordBitmap = std::move(bitmap); }

}  // namespace veltrane
