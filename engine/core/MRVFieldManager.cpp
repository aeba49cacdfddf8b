/*
 * Keeps one last-issued auto-increment counter per table field and fills record buffers before
 * insert. ApplyAutoincsToRecordBuffer gives each null auto-increment field the next counter value
 * and raises the counter past any value written explicitly. Each value is recorded in the session,
 * so GetLastAutoinc can answer per session. InitLastAutoIncValues must size the counter list
 * before any counter call. SaveMostUpdated and LoadMostUpdated write and read the counters as a
 * count followed by 64-bit values.
 */
#include "core/MRVFieldManager.h"

#include <cstring>
#include <limits>

#include "base/MRVExcept.h"
#include "core/MRVBase.h"
#include "core/MRVTypesRoutines.h"

namespace veltrane {
namespace {

// The largest and smallest values of an integer storage type.
void IntegerRange(TMRVBaseFieldType type, int64_t& low, int64_t& high) {
  // Every other type, 64-bit ones included, gets the full int64 range.
  switch (type) {
    case bftSignedInt8: low = INT8_MIN; high = INT8_MAX; return;
    case bftSignedInt16: low = INT16_MIN; high = INT16_MAX; return;
    case bftSignedInt32: low = INT32_MIN; high = INT32_MAX; return;
    case bftUnsignedInt8: low = 0; high = UINT8_MAX; return;
    case bftUnsignedInt16: low = 0; high = UINT16_MAX; return;
    case bftUnsignedInt32: low = 0; high = UINT32_MAX; return;
    default: low = INT64_MIN; high = INT64_MAX; return;
  }
}

}  // namespace

// Raises the caller's error for a field number outside the definitions, and AutoincCounterNotFound
// while the counter list is shorter, as before InitLastAutoIncValues.
void TMRVBaseFieldManager::CheckCounter(int32_t fieldNo, const TMRVErrorDef& error) const {
  if (fieldNo < 0 || fieldNo >= FFieldDefs.GetCount()) MRVRaise(error, fieldNo);
  if (static_cast<size_t>(fieldNo) >= FLastAutoIncValues.size()) MRVRaise(errors::AutoincCounterNotFound, fieldNo);
}

void TMRVBaseFieldManager::InitLastAutoIncValues() {
  // Other fields get counter 0. Auto-increment fields start at their initial value, so the first
  // generated value is the initial value plus the increment.
  FLastAutoIncValues.assign(static_cast<size_t>(FFieldDefs.GetCount()), 0);
  for (int i = 0; i < FFieldDefs.GetCount(); ++i) {
    if (IsAutoincType(FFieldDefs[i].FAdvancedFieldType)) {
      FLastAutoIncValues[static_cast<size_t>(i)] = FFieldDefs[i].FAutoincInitialValue;
    }
  }
}

int64_t TMRVBaseFieldManager::AutoincMaxValue(int32_t fieldNo) const {
  const TMRVFieldDef& def = FFieldDefs[fieldNo];
  int64_t low, high;
  IntegerRange(def.FBaseFieldType, low, high);
  // A declared maximum of 0 means no maximum; otherwise the lower of it and the type's top is
  // used, so a SignedInt8 field with maximum 1000 stops at 127.
  return def.FAutoincMaxValue != 0 ? std::min(def.FAutoincMaxValue, high) : high;
}

int64_t TMRVBaseFieldManager::NextAutoincValue(int32_t fieldNo) {
  CheckCounter(fieldNo, errors::AutoincFieldNotFound);
  const TMRVFieldDef& def = FFieldDefs[fieldNo];
  int64_t& counter = FLastAutoIncValues[static_cast<size_t>(fieldNo)];
  // An increment of 0 counts as 1.
  const int64_t step = def.FAutoincIncrement != 0 ? def.FAutoincIncrement : 1;
  int64_t low, high;
  IntegerRange(def.FBaseFieldType, low, high);
  int64_t next;
  const bool overflow = __builtin_add_overflow(counter, step, &next);
  // Past the top, below the type's bottom, or on int64 overflow, the call raises, or for a cycled
  // field restarts at FAutoincMinValue: a SignedInt8 counter at 127 with step 1 goes to the
  // minimum.
  if (overflow || next > AutoincMaxValue(fieldNo) || next < low) {
    if (!def.FAutoincCycled) MRVRaise(errors::AutoincMaxExceeded, def.NameUtf8());
    next = def.FAutoincMinValue;
  }
  // The counter moves only when a value is issued; a raise leaves it unchanged.
  counter = next;
  return next;
}

void TMRVBaseFieldManager::RecordInSession(TMRVBaseSession* session, int32_t fieldNo, int64_t value) const {
  if (session == nullptr) return;
  const TMRVFieldDef& def = FFieldDefs[fieldNo];
  // Inserts in a row give the same field's value again and again: the
  // object is then updated rather than made anew.
  if (TMRVSessionNamedObjectSequenceValue* last = session->LastSequenceValue(def.FObjectID);
      last != nullptr && last->FName == def.Name()) {
    last->FValue = value;
    return;
  }
  session->SetObject(std::make_unique<TMRVSessionNamedObjectSequenceValue>(def.FObjectID, def.Name(), value));
}

int64_t TMRVBaseFieldManager::GetNextAutoinc(TMRVBaseSession* session, int32_t fieldNo) {
  const int64_t value = NextAutoincValue(fieldNo);
  RecordInSession(session, fieldNo, value);
  return value;
}

int64_t TMRVBaseFieldManager::GetLastAutoinc(TMRVBaseSession* session, int32_t fieldNo) {
  CheckCounter(fieldNo, errors::AutoincFieldNotFound);
  const TMRVFieldDef& def = FFieldDefs[fieldNo];
  // A value this session recorded wins. A multi-user session that has none raises. A single-user
  // session, or no session at all, falls back to the shared counter, which is 0 for fields that
  // are not auto-increment.
  if (session != nullptr) {
    if (const auto* value = dynamic_cast<const TMRVSessionNamedObjectSequenceValue*>(
            session->GetObjectByID(def.FObjectID))) {
      return value->FValue;
    }
    if (session->FMultiUser) MRVRaise(errors::NoSequenceLastValue, def.NameUtf8());
  }
  return IsAutoincType(def.FAdvancedFieldType) ? FLastAutoIncValues[static_cast<size_t>(fieldNo)] : 0;
}

void TMRVBaseFieldManager::UpdateLastAutoinc(TMRVBaseSession* session, int32_t fieldNo, int64_t insertedValue) {
  CheckCounter(fieldNo, errors::AutoincFieldNotFound);
  int64_t& counter = FLastAutoIncValues[static_cast<size_t>(fieldNo)];
  // Only a larger explicit value moves the counter, so later generated values continue after it;
  // smaller or equal values are neither counted nor recorded.
  if (insertedValue <= counter) return;
  counter = insertedValue;
  RecordInSession(session, fieldNo, insertedValue);
}

int64_t TMRVBaseFieldManager::ReadAutoincField(const uint8_t* recordBuffer, int32_t fieldNo) const {
  const TMRVFieldSlot& slot = Layout().Field(fieldNo);
  uint64_t raw = 0;
  // Copies at most 8 bytes of the field's memory slot into a 64-bit value, then hands it to
  // MRVReduceInteger with the slot's data type.
  std::memcpy(&raw, recordBuffer + slot.MemoryOffset, static_cast<size_t>(std::min(slot.MemorySize, 8)));
  return MRVReduceInteger(static_cast<int64_t>(raw), slot.DataType);
}

void TMRVBaseFieldManager::ApplyAutoincsToRecordBuffer(TMRVBaseSession* session, uint8_t* recordBuffer) {
  const TMRVRecordLayout& layout = Layout();
  for (int i = 0; i < FFieldDefs.GetCount(); ++i) {
    if (!IsAutoincType(FFieldDefs[i].FAdvancedFieldType)) continue;
    // A null auto-increment field gets a generated value and loses its null flag; a value already
    // provided only raises the counter.
    if (TMRVRecordLayout::IsNull(recordBuffer, i)) {
      const int64_t value = GetNextAutoinc(session, i);
      const TMRVFieldSlot& slot = layout.Field(i);
      const uint64_t raw = static_cast<uint64_t>(value);
      std::memcpy(recordBuffer + slot.MemoryOffset, &raw, static_cast<size_t>(std::min(slot.MemorySize, 8)));
      TMRVRecordLayout::SetNull(recordBuffer, i, false);
    } else {
      UpdateLastAutoinc(session, i, ReadAutoincField(recordBuffer, i));
    }
  }
}

void TMRVBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TMRVBaseSession*, uint8_t* recordBuffer) {
  const TMRVRecordLayout& layout = Layout();
  TMRVVariant value;
  for (int i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TMRVFieldDef& def = FFieldDefs[i];
    // Most fields declare no default: nothing to compute.
    if (def.IsBlob() || (def.DefaultValueExpr() == nullptr && def.DefaultValue().IsNull())) continue;
    def.ComputeDefaultValue(value);
    if (value.IsNull()) continue;
    MRVSetFieldValue(layout, recordBuffer, i, value);
  }
}

void TMRVBaseFieldManager::LoadMostUpdated(TMRVByteReader& stream) {
  // Counters beyond the current field count are still read, which keeps the stream position, and
  // then dropped; fields without a stored counter keep their own.
  const int32_t count = MRVReadListCount(stream, 8, "auto-increment counter count");
  for (int32_t i = 0; i < count; ++i) {
    const int64_t value = stream.Read<int64_t>();
    if (static_cast<size_t>(i) < FLastAutoIncValues.size()) FLastAutoIncValues[static_cast<size_t>(i)] = value;
  }
}

void TMRVBaseFieldManager::SaveMostUpdated(TMRVByteWriter& stream) const {
  stream.Write<int32_t>(static_cast<int32_t>(FLastAutoIncValues.size()));
  for (const int64_t value : FLastAutoIncValues) stream.Write<int64_t>(value);
}

bool TMRVBaseFieldManager::BlobFieldsPresent() const {
  bool present = false;
  for (int i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TMRVFieldDef& def = FFieldDefs[i];
    if (!def.IsBlob()) continue;
    // Every blob field is checked, so a block size of 0 or less raises even after an earlier blob
    // field was found.
    if (def.FBLOBBlockSize <= 0) MRVRaise(errors::BlobBlockSizeZero, def.NameUtf8());
    present = true;
  }
  return present;
}

}  // namespace veltrane
