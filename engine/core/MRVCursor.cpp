/*
 * Holds a table cursor's view of its table: private copies of the field, constraint and index
 * lists, a visible field list for projections, the current order, key range and filters. Field
 * numbers from the client go through the visible list unless direct access is asked for; each
 * visible field points back to its table field through FFieldNoReference. GetFieldData and
 * SetFieldData move values between a record's memory slot and the client's form of the field,
 * widening or narrowing integers and floats on the way. TMRVFieldCompareExpression is a
 * conjunction of field-against-constant tests whose parts can be taken over by a caller and given
 * back. A change of order, range or filter turns off the record bitmap.
 */
#include "core/MRVCursor.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "core/MRVNameSet.h"

namespace veltrane {

// ---- the filter parser ----

namespace {
// One filter parser serves the whole process. It stays null until MRVSetFilterParser is called,
// and ActivateFilters raises while it is null.
std::atomic<TMRVFilterParser*> GFilterParser{nullptr};
}  // namespace

void MRVSetFilterParser(TMRVFilterParser* parser) { GFilterParser = parser; }
TMRVFilterParser* MRVGetFilterParser() { return GFilterParser; }

// ---- comparisons of fields with constants ----

void TMRVFieldCompareExpression::Add(int32_t fieldNo, TMRVSearchCondition condition, const TMRVVariant& value,
                                     bool caseInsensitive, bool partialCompare) {
  TItem item;
  item.Condition.FieldNo = fieldNo;
  item.Condition.Condition = condition;
  item.Condition.Value = value;
  // Case-insensitive and partial comparison apply only to string fields; an out-of-range field
  // number gets neither flag.
  const bool text = fieldNo >= 0 && fieldNo < FLayout.FieldCount() && IsStringType(FLayout.Field(fieldNo).DataType);
  item.Condition.CaseInsensitive = text && caseInsensitive;
  item.Condition.PartialCompare = text && partialCompare;
  // NodeNo is the item's position in the list, which ExtractCondition and ReturnCondition take as
  // their argument.
  item.Condition.NodeNo = Count();
  FItems.push_back(std::move(item));
}

bool TMRVFieldCompareExpression::Evaluate(TMRVBaseCursor&, const uint8_t* recordBuffer) {
  TMRVVariant field;
  for (const TItem& item : FItems) {
    // A condition that has been extracted is not tested here, so whoever extracted it must check
    // it instead.
    if (item.Extracted > 0) continue;
    const TMRVFieldCondition& c = item.Condition;
    MRVGetFieldValue(FLayout, recordBuffer, c.FieldNo, field, true);
    if (c.Value.IsNull() || field.IsNull()) {
      // A NULL on either side passes only when both are NULL and the test is equality. For
      // example, a NULL field under scLower fails the whole expression.
      if (!(c.Value.IsNull() && field.IsNull() && c.Condition == scEqual)) return false;
      continue;
    }
    const int r =
        MRVCompareResultToInt(field.Compare(c.Value, false, c.CaseInsensitive, c.PartialCompare));
    bool passes = false;
    switch (c.Condition) {
      case scEqual: passes = r == 0; break;
      case scLower: passes = r < 0; break;
      case scGreater: passes = r > 0; break;
      case scLowerEqual: passes = r <= 0; break;
      case scGreaterEqual: passes = r >= 0; break;
      case scNone: passes = true; break;
    }
    // The first failing item ends the evaluation, because all items must pass.
    if (!passes) return false;
  }
  return true;
}

void TMRVFieldCompareExpression::GetFieldConditions(std::vector<TMRVFieldCondition>& conditions) const {
  for (const TItem& item : FItems) {
    // Conditions are appended to the caller's list without clearing it. Extracted conditions and
    // NULL constants are left out.
    if (item.Extracted == 0 && !item.Condition.Value.IsNull()) conditions.push_back(item.Condition);
  }
}

void TMRVFieldCompareExpression::ExtractCondition(int32_t nodeNo) {
  // A count rather than a flag, so each extraction needs its own ReturnCondition before the item
  // is tested again. Numbers out of range are ignored.
  if (nodeNo >= 0 && nodeNo < Count()) ++FItems[static_cast<size_t>(nodeNo)].Extracted;
}

void TMRVFieldCompareExpression::ReturnCondition(int32_t nodeNo) {
  if (nodeNo >= 0 && nodeNo < Count() && FItems[static_cast<size_t>(nodeNo)].Extracted > 0) {
    --FItems[static_cast<size_t>(nodeNo)].Extracted;
  }
}

// ---- the client's form of a field ----

namespace {

enum class TClientForm : uint8_t { Bytes, Integer, Double };

struct TClientField {
  TClientForm Form = TClientForm::Bytes;
  int32_t Size = 0;
};

// Integers take the width of their field kind in the client (a BYTE is a
// 16-bit word there, a narrow auto-increment a 32-bit integer), SINGLE and
// EXTENDED a double; everything else is the slot itself.
TClientField ClientField(const TMRVFieldDef& def, const TMRVFieldSlot& slot) {
  // The client width comes from the field's advanced kind, not from the slot. Kinds not listed
  // keep the slot's own size.
  if (IsIntegerType(slot.DataType)) {
    TMRVDatasetFieldKind kind = ftUnknown;
    AdvancedToDatasetKind(def.FAdvancedFieldType, kind);
    switch (kind) {
      case ftSmallint:
      case ftWord: return {TClientForm::Integer, 2};
      case ftInteger:
      case ftAutoInc: return {TClientForm::Integer, 4};
      case ftLargeint: return {TClientForm::Integer, 8};
      default: return {TClientForm::Integer, slot.MemorySize};
    }
  }
  if (slot.DataType == bftSingle || slot.DataType == bftExtended) return {TClientForm::Double, 8};
  return {TClientForm::Bytes, slot.MemorySize};
}

// The slot's integer, sign- or zero-extended as its type is signed or not.
int64_t LoadInteger(const uint8_t* p, TMRVBaseFieldType type) {
  switch (type) {
    case bftSignedInt8: return static_cast<int8_t>(p[0]);
    case bftSignedInt16: return MRVLoadLE<int16_t>(p);
    case bftSignedInt32: return MRVLoadLE<int32_t>(p);
    case bftSignedInt64: return MRVLoadLE<int64_t>(p);
    case bftUnsignedInt8: return p[0];
    case bftUnsignedInt16: return MRVLoadLE<uint16_t>(p);
    case bftUnsignedInt32: return MRVLoadLE<uint32_t>(p);
    default: return 0;
  }
}

// A client integer of `size` bytes, sign-extended.
int64_t LoadClientInteger(const uint8_t* p, int32_t size) {
  // Any size other than 1, 2 or 4 is read as 8 bytes.
  switch (size) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: return MRVLoadLE<int16_t>(p);
    case 4: return MRVLoadLE<int32_t>(p);
    default: return MRVLoadLE<int64_t>(p);
  }
}

// The low `size` bytes of `v`, little-endian.
void StoreLow(uint8_t* p, int64_t v, int32_t size) {
  auto u = static_cast<uint64_t>(v);
  // Higher bytes are dropped, so -1 stored in 2 bytes is FF FF.
  for (int32_t i = 0; i < size; ++i, u >>= 8) p[i] = static_cast<uint8_t>(u);
}

bool IsEmptyText(const TMRVFieldDef& def, std::span<const uint8_t> buffer) {
  if (!IsStringAdvancedType(def.FAdvancedFieldType)) return false;
  // The caller's empty-buffer test runs first, so buffer[0] exists here. Wide text is empty when
  // its first 16-bit unit is zero, or when there is less than one unit.
  if (IsWideStringType(def.FBaseFieldType)) return buffer.size() < 2 || (buffer[0] | buffer[1]) == 0;
  return buffer[0] == 0;
}

// The bytes of a text up to and including its terminator (a terminator is
// added when the buffer has none).
size_t TextLength(std::span<const uint8_t> buffer, bool wide) {
  if (wide) {
    size_t k = 0;
    while (k + 1 < buffer.size() && (buffer[k] | buffer[k + 1]) != 0) k += 2;
    // Without a terminator, k stops at the last whole unit and the result counts a terminator
    // beyond the buffer. The caller copies only what exists and zero-fills the rest.
    return k + 2;
  }
  const auto* end = static_cast<const uint8_t*>(std::memchr(buffer.data(), 0, buffer.size()));
  // For example, "abc" followed by a zero byte gives 4, and "abc" in a 3-byte buffer with no zero
  // byte also gives 4.
  return (end != nullptr ? static_cast<size_t>(end - buffer.data()) : buffer.size()) + 1;
}

}  // namespace

// ---- the cursor ----

TMRVCursor::TMRVCursor() = default;
TMRVCursor::~TMRVCursor() = default;

void TMRVCursor::CheckOpen() const {
  if (!FIsOpen) MRVRaise(errors::CursorNotOpen, FTableName);
}

// Visible numbers are mapped to table numbers through FFieldNoReference. Both checks raise the
// given error with the caller's number and the list's count, so a stale reference is caught as
// well.
int32_t TMRVCursor::TableFieldNo(int32_t fieldNo, bool directAccess, const TMRVErrorDef& error) const {
  const TMRVFieldDefs& list = directAccess ? FFieldDefs : FVisibleFieldDefs;
  if (fieldNo < 0 || fieldNo >= list.GetCount()) MRVRaise(error, fieldNo, list.GetCount());
  const int32_t tableFieldNo = directAccess ? fieldNo : list[fieldNo].FFieldNoReference;
  if (tableFieldNo < 0 || tableFieldNo >= FFieldDefs.GetCount()) MRVRaise(error, fieldNo, list.GetCount());
  return tableFieldNo;
}

void TMRVCursor::TakeFieldDefs(const TMRVFieldDefs& fieldDefs, const TMRVConstraintDefs& constraintDefs) {
  FFieldDefs.Assign(fieldDefs);
  // Each table field first refers to its own position, which ResetVisibleFields uses to pick the
  // fields it shows.
  for (int i = 0; i < FFieldDefs.GetCount(); ++i) FFieldDefs[i].FFieldNoReference = i;
  // Offsets are recomputed before any record is laid out with these fields.
  FFieldDefs.RecalcFieldOffsets();
  // ApplyProjection sets its own visible list while FSettingProjection holds, so that list is not
  // overwritten here.
  if (!FSettingProjection) ResetVisibleFields();
  FConstraintDefs.Assign(constraintDefs);
}

void TMRVCursor::TakeIndexDefs(const TMRVIndexDefs& indexDefs) {
  FIndexDefs.Assign(indexDefs);
  // The order stays with the index of that name, if it still exists.
  const TMRVIndexDef* def = FIndexName.empty() ? nullptr : FIndexDefs.GetIndexDefByName(FIndexName);
  const int32_t id = def != nullptr ? def->FObjectID : -1;
  // When the order's index vanished or got a new ID, the cursor returns to physical order (for ID
  // -1). Distinct count, range and bitmap belong to the old index and are dropped.
  if (id != FIndexID) {
    FIndexID = id;
    FPhysicalOrder = id == -1;
    FDistinctFieldCount = 0;
    FRangeApplied = false;
    DisableRecordBitmap();
  }
}

void TMRVCursor::ResetVisibleFields() {
  FVisibleFieldDefs.Clear();
  for (int i = 0; i < FFieldDefs.GetCount(); ++i) {
    // Copies the fields whose reference is their own position; after TakeFieldDefs that is every
    // field.
    if (FFieldDefs[i].FFieldNoReference != i) continue;
    auto copy = std::make_unique<TMRVFieldDef>();
    copy->Assign(FFieldDefs[i]);
    FVisibleFieldDefs.Add(std::move(copy));
  }
}

void TMRVCursor::CopyFieldValue(int32_t srcFieldNo, bool directAccess, int32_t destFieldNo, TMRVCursor& destCursor) {
  TMRVVariant value;
  // The value passes through a variant, so the destination's SetFieldValue converts it to its own
  // field type. directAccess applies to both cursors' field numbers.
  GetFieldValue(value, srcFieldNo, directAccess);
  destCursor.SetFieldValue(value, destFieldNo, directAccess, nullptr);
}

void TMRVCursor::InternalFirst() {
  // Only the flags change; the cursor's record is not moved.
  FirstPosition = true;
  LastPosition = false;
}

void TMRVCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

void TMRVCursor::ActivateFilters(std::string_view filterText, bool caseInsensitive, bool partialKey) {
  TMRVFilterParser* parser = MRVGetFilterParser();
  if (parser == nullptr) MRVRaise(errors::FilterParserMissing);
  // Replaces any earlier filter. The bitmap is disabled afterwards because it was built without
  // this filter.
  FFilterExpression = parser->ParseFilter(*this, filterText, caseInsensitive, partialKey);
  DisableRecordBitmap();
}

void TMRVCursor::DeactivateFilters() {
  FFilterExpression.reset();
  DisableRecordBitmap();
}

// ---- field access ----

int32_t TMRVCursor::GetFieldDataSize(int32_t fieldNo) const {
  const int32_t no = TableFieldNo(fieldNo, false, errors::GetFieldDataFieldNo);
  // The size in the client's form, which can differ from the slot: a SINGLE slot reports 8.
  return ClientField(FFieldDefs[no], Layout().Field(no)).Size;
}

bool TMRVCursor::GetFieldData(int32_t fieldNo, std::span<uint8_t> buffer, const uint8_t* recordBuffer) const {
  const int32_t no = TableFieldNo(fieldNo, false, errors::GetFieldDataFieldNo);
  const uint8_t* record = recordBuffer != nullptr ? recordBuffer : FCurrentRecordBuffer.Data();
  // False means NULL, and the buffer is left untouched.
  if (TMRVRecordLayout::IsNull(record, no)) return false;
  const TMRVFieldDef& def = FFieldDefs[no];
  // An empty buffer or a BLOB field only reports not-NULL; nothing is copied.
  if (buffer.empty() || IsBlobAdvancedType(def.FAdvancedFieldType)) return true;
  const TMRVFieldSlot& slot = Layout().Field(no);
  const TClientField client = ClientField(def, slot);
  if (static_cast<int64_t>(buffer.size()) < client.Size) {
    MRVRaise(errors::FieldDataCopyFailed, fieldNo, slot.MemoryOffset, slot.MemorySize);
  }
  const uint8_t* data = record + slot.MemoryOffset;
  switch (client.Form) {
    case TClientForm::Integer: StoreLow(buffer.data(), LoadInteger(data, slot.DataType), client.Size); break;
    case TClientForm::Double: {
      // SINGLE is widened and EXTENDED narrowed to the client's double.
      const double v = slot.DataType == bftSingle ? static_cast<double>(MRVLoadLE<float>(data))
                                                   : static_cast<double>(MRVLoadExtended(data));
      MRVStoreLE<double>(buffer.data(), v);
      break;
    }
    case TClientForm::Bytes: std::memcpy(buffer.data(), data, static_cast<size_t>(slot.MemorySize)); break;
  }
  return true;
}

void TMRVCursor::SetFieldData(int32_t fieldNo, std::span<const uint8_t> buffer, uint8_t* recordBuffer) {
  const int32_t no = TableFieldNo(fieldNo, false, errors::SetFieldDataFieldNo);
  uint8_t* record = recordBuffer != nullptr ? recordBuffer : FCurrentRecordBuffer.Data();
  const TMRVFieldDef& def = FFieldDefs[no];
  // An empty buffer, or text whose first character is the terminator, stores NULL and leaves the
  // slot's bytes as they were.
  if (buffer.empty() || IsEmptyText(def, buffer)) {
    TMRVRecordLayout::SetNull(record, no, true);
    return;
  }
  if (IsBlobAdvancedType(def.FAdvancedFieldType)) MRVRaise(errors::BlobFieldValue, no);
  const TMRVFieldSlot& slot = Layout().Field(no);
  const TClientField client = ClientField(def, slot);
  const auto fail = [&] { MRVRaise(errors::FieldDataCopyFailed, fieldNo, slot.MemoryOffset, slot.MemorySize); };
  // The value is made whole first; the record changes only when it fits.
  uint8_t* data = record + slot.MemoryOffset;
  const auto memorySize = static_cast<size_t>(slot.MemorySize);
  switch (client.Form) {
    case TClientForm::Integer:
      if (static_cast<int64_t>(buffer.size()) < client.Size) fail();
      // The client integer is sign-extended and then cut to the slot's width. For example, client
      // bytes FF FF stored into a one-byte slot give FF.
      StoreLow(data, LoadClientInteger(buffer.data(), client.Size), slot.MemorySize);
      break;
    case TClientForm::Double: {
      if (buffer.size() < sizeof(double)) fail();
      const double v = MRVLoadLE<double>(buffer.data());
      if (slot.DataType == bftSingle) MRVStoreLE<float>(data, static_cast<float>(v));
      else MRVStoreExtended(data, static_cast<long double>(v));
      break;
    }
    case TClientForm::Bytes:
      if (IsStringType(slot.DataType)) {
        const size_t length = TextLength(buffer, IsWideStringType(slot.DataType));
        // A text longer than the slot, terminator included, is refused.
        if (length > memorySize) fail();
        const size_t copied = std::min(length, buffer.size());
        std::memcpy(data, buffer.data(), copied);
        std::memset(data + copied, 0, memorySize - copied);
      } else if (slot.DataType == bftBytes || slot.DataType == bftVarBytes) {
        // Shorter byte values are zero-padded to the slot's size.
        if (buffer.size() > memorySize) fail();
        std::memcpy(data, buffer.data(), buffer.size());
        std::memset(data + buffer.size(), 0, memorySize - buffer.size());
      } else {
        // Any other slot needs its whole size from the buffer.
        if (buffer.size() < memorySize) fail();
        std::memcpy(data, buffer.data(), memorySize);
      }
      break;
  }
  TMRVRecordLayout::SetNull(record, no, false);
}

void TMRVCursor::ClearStringFieldsGarbage(uint8_t* recordBuffer) const {
  // Nothing is cleaned when the cursor has no fields.
  if (FFieldDefs.GetCount() > 0) Layout().CleanKeyBuffer(recordBuffer);
}

void TMRVCursor::GetFieldValue(TMRVVariant& value, int32_t fieldNo, bool directAccess) {
  const int32_t no = TableFieldNo(fieldNo, directAccess, errors::GetFieldValueFieldNo);
  // BLOB fields go through GetBlobFieldValue, which in this class raises BlobFieldValue.
  if (FFieldDefs[no].IsBlob()) return GetBlobFieldValue(value, no, nullptr);
  MRVGetFieldValue(Layout(), FCurrentRecordBuffer.Data(), no, value, true);
}

void TMRVCursor::SetFieldValue(const TMRVVariant& value, int32_t fieldNo, bool directAccess, uint8_t* recordBuffer) {
  const int32_t no = TableFieldNo(fieldNo, directAccess, errors::SetFieldValueFieldNo);
  if (FFieldDefs[no].IsBlob()) {
    // A BLOB value can only be set on the current record, not on another buffer.
    if (recordBuffer != nullptr && recordBuffer != FCurrentRecordBuffer.Data()) MRVRaise(errors::BlobFieldValue, no);
    return SetBlobFieldValue(value, no);
  }
  // The value is cast and copied before the field counts as set.
  MRVSetFieldValue(Layout(), recordBuffer != nullptr ? recordBuffer : FCurrentRecordBuffer.Data(), no, value);
}

void TMRVCursor::GetBlobFieldValue(TMRVVariant& value, int32_t fieldNo, const uint8_t* recordBuffer) {
  (void)value, (void)recordBuffer;
  MRVRaise(errors::BlobFieldValue, fieldNo);
}

void TMRVCursor::SetBlobFieldValue(const TMRVVariant& value, int32_t fieldNo) {
  (void)value;
  MRVRaise(errors::BlobFieldValue, fieldNo);
}

TMRVBytes TMRVCursor::BlobFieldBytes(const TMRVVariant& value, TMRVBaseFieldType fieldType) {
  TMRVBytes out;
  // NULL gives an empty byte list.
  if (value.IsNull()) return out;
  const TMRVBaseFieldType from = value.DataType();
  if (from == bftBlob) {
    // BLOB bytes go into any BLOB field as they are.
    if (value.DataSize() > 0) out.assign(value.pData(), value.pData() + value.DataSize());
    return out;
  }
  if (fieldType == bftBlob && (IsAnsiStringType(from) || from == bftClob)) {
    // Text goes into a BLOB as its characters, without a terminator.
    const std::string text = value.AsAnsiString();
    out.assign(text.begin(), text.end());
    return out;
  }
  TMRVVariant v;
  v.Assign(value, true);
  // Wide text into a BLOB: its UTF-16 code units, without a terminator.
  if (from != fieldType) v.Cast(fieldType == bftBlob && IsWideStringType(from) ? bftWideClob : fieldType);
  if (v.DataSize() > 0) out.assign(v.pData(), v.pData() + v.DataSize());
  return out;
}

// ---- buffers and position ----

TMRVMemoryBlock TMRVCursor::AllocateRecordBuffer() const {
  // At least one byte is allocated, so a cursor without fields still gets a usable block.
  return TMRVMemoryBlock(static_cast<size_t>(std::max(FRecordBufferSize, 1)));
}

void TMRVCursor::InternalInitKeyBuffer(uint8_t* recordBuffer) const {
  const TMRVRecordLayout& layout = Layout();
  if (layout.FieldCount() == 0) return;
  // The whole record is zeroed first, and then every field is marked NULL.
  std::memset(recordBuffer, 0, static_cast<size_t>(layout.MemoryRecordSize()));
  for (int i = 0; i < layout.FieldCount(); ++i) TMRVRecordLayout::SetNull(recordBuffer, i, true);
}

void TMRVCursor::RestorePosition(const TMRVCursorPosition& position) {
  CurrentRecordID = position.CurrentRecordID;
  FirstPosition = position.FirstPosition;
  LastPosition = position.LastPosition;
}

// ---- order and view ----

void TMRVCursor::SetIndexName(std::string_view value) {
  FIndexName = std::string(value);
  // An empty or unknown name selects physical order, with index ID -1.
  const TMRVIndexDef* def = FIndexName.empty() ? nullptr : FIndexDefs.GetIndexDefByName(FIndexName);
  FIndexID = def != nullptr ? def->FObjectID : -1;
  FPhysicalOrder = FIndexID == -1;
  CurrentIndexID = FIndexID;
  FDistinctFieldCount = 0;
  DisableRecordBitmap();
}

void TMRVCursor::ApplyProjection(std::span<const std::string> fieldNamesList, std::span<const std::string> aliasList) {
  // Each field name needs an alias entry; an empty alias keeps the field's own name.
  if (fieldNamesList.size() != aliasList.size()) {
    MRVRaise(errors::ProjectionListLengths, static_cast<int64_t>(fieldNamesList.size()),
             static_cast<int64_t>(aliasList.size()));
  }
  // Both lists are checked before anything is built, so a failure leaves the visible fields
  // unchanged.
  if (fieldNamesList.empty()) MRVRaise(errors::ProjectionNoFields);
  TMRVFieldDefs visible;
  TMRVNameSet names;
  for (size_t i = 0; i < fieldNamesList.size(); ++i) {
    const int number = FFieldDefs.GetDefNumberByName(fieldNamesList[i]);
    if (number < 0) MRVRaise(errors::ProjectionFieldNotFound, fieldNamesList[i]);
    auto copy = std::make_unique<TMRVFieldDef>();
    copy->Assign(FFieldDefs[number]);
    copy->FFieldNoReference = number;
    // An alias that clashes with a name already taken is replaced by a free variant of it from
    // TMRVNameSet.
    if (!aliasList[i].empty()) copy->SetName(names.FreeName(aliasList[i]));
    names.Add(copy->Name());
    visible.Add(std::move(copy));
  }
  // The new list replaces the visible fields only after every name was found, so a missing field
  // leaves the old projection in place.
  FVisibleFieldDefs.Clear();
  for (int i = 0; i < visible.GetCount(); ++i) {
    auto copy = std::make_unique<TMRVFieldDef>();
    copy->Assign(visible[i]);
    FVisibleFieldDefs.Add(std::move(copy));
  }
}

void TMRVCursor::ApplyRange(const uint8_t* startBuffer, const uint8_t* endBuffer, int32_t startKeyFieldCount,
                            int32_t endKeyFieldCount, bool startExclusive, bool endExclusive) {
  // A range is read in index order, so it needs an index.
  if (FIndexID == -1) MRVRaise(errors::RangeWithoutIndex, FTableName);
  const auto size = static_cast<size_t>(std::max(Layout().MemoryRecordSize(), 1));
  const auto take = [&](TMRVMemoryBlock& bound, const uint8_t* source, int32_t& count, int32_t keyFieldCount) {
    bound = TMRVMemoryBlock(size);
    // A null bound leaves that side open with a key count of 0, and a negative key count is stored
    // as 0.
    count = source != nullptr ? std::max(keyFieldCount, 0) : 0;
    if (source == nullptr) return;
    // A whole memory record is copied from the caller, so each bound must be at least that size.
    std::memcpy(bound.Data(), source, size);
    // Garbage in the bounds' string fields is cleared so that it cannot take part in key
    // comparisons.
    ClearStringFieldsGarbage(bound.Data());
  };
  take(FRangeStartBuffer, startBuffer, FRangeStartKeyFieldCount, startKeyFieldCount);
  take(FRangeEndBuffer, endBuffer, FRangeEndKeyFieldCount, endKeyFieldCount);
  FRangeStartExclusive = startExclusive;
  FRangeEndExclusive = endExclusive;
  FRangeApplied = true;
  DisableRecordBitmap();
}

void TMRVCursor::ResetRange() {
  FRangeApplied = false;
  // The bound buffers are kept, and only their key counts are reset.
  FRangeStartKeyFieldCount = FRangeEndKeyFieldCount = 0;
  DisableRecordBitmap();
}

void TMRVCursor::SetSQLFilter(std::unique_ptr<TMRVFilterExpression> filterExpr) {
  // Kept apart from the ActivateFilters expression; passing null removes only this filter.
  FSQLFilterExpression = std::move(filterExpr);
  DisableRecordBitmap();
}

}  // namespace veltrane
