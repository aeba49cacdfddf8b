/*
 * Maps type keywords to advanced types, base types and dataset kinds through one ordered table,
 * sizes field slots, and builds record layouts with their memory and disk forms. Every lookup
 * scans the table from the top and takes the first matching row, so row order decides each reverse
 * mapping and each name. TMRVRecordLayout grows one field at a time with AddField, which keeps
 * slot offsets and the null bitmap in step; the copy, compare and clean methods then rely on those
 * offsets.
 */
#include "core/MRVTypes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"

namespace veltrane {
namespace {

// Rows are matched first to last. Duplicates set the preferred result: aftDouble gives the name
// "FLOAT" and kind ftFloat, ftBCD still maps back to aftDouble, and bftSignedInt32 maps to
// aftInteger through the "INTEGER" row. Reordering rows changes these results.
constexpr TMRVTypeKeyword kKeywords[] = {
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
};
// Fails the build when a row is added or removed without updating this count.
static_assert(std::size(kKeywords) == 62);

// Linear scan; returns nullptr when no row matches.
template <class Pred>
const TMRVTypeKeyword* FindFirst(Pred pred) {
  for (const auto& row : kKeywords)
    if (pred(row)) return &row;
  return nullptr;
}

// Folds only ASCII a to z, so other bytes must match exactly. Lengths are compared first, so "INT"
// never matches "INTEGER".
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::span<const TMRVTypeKeyword> MRVTypeKeywords() { return kKeywords; }

// Case-insensitive: "varchar2" finds the "VARCHAR2" row. Returns nullptr for an unknown keyword.
const TMRVTypeKeyword* MRVFindTypeKeyword(std::string_view keyword) {
  return FindFirst([&](const TMRVTypeKeyword& r) { return EqualsIgnoringAsciiCase(r.Keyword, keyword); });
}

TMRVBaseFieldType AdvancedToBaseFieldType(TMRVAdvancedFieldType t) {
  const auto* row = FindFirst([&](const TMRVTypeKeyword& r) { return r.AdvancedType == t; });
  return row ? row->BaseType : bftUnknown;
}

// Leaves kind untouched and returns false when no row has that advanced type.
bool AdvancedToDatasetKind(TMRVAdvancedFieldType t, TMRVDatasetFieldKind& kind) {
  const auto* row = FindFirst([&](const TMRVTypeKeyword& r) { return r.AdvancedType == t; });
  if (row) kind = row->DatasetKind;
  return row != nullptr;
}

// The first row for each base type wins: bftVarchar gives aftString, and bftBlob gives aftBlob
// rather than aftGraphic.
TMRVAdvancedFieldType BaseToAdvancedFieldType(TMRVBaseFieldType t) {
  const auto* row = FindFirst([&](const TMRVTypeKeyword& r) { return r.BaseType == t; });
  return row ? row->AdvancedType : aftUnknown;
}

// Unlike the other lookups, an unknown kind raises instead of returning a default.
TMRVAdvancedFieldType DatasetKindToAdvancedFieldType(TMRVDatasetFieldKind kind) {
  const auto* row = FindFirst([&](const TMRVTypeKeyword& r) { return r.DatasetKind == kind; });
  if (!row) MRVRaise(errors::UnknownDataType, MRVIntToStr(kind));
  return row->AdvancedType;
}

std::string_view AdvancedFieldTypeName(TMRVAdvancedFieldType t) {
  const auto* row = FindFirst([&](const TMRVTypeKeyword& r) { return r.AdvancedType == t; });
  return row ? row->Keyword : "Unknown";
}

std::string_view BaseFieldTypeName(TMRVBaseFieldType t) {
  const auto* row = FindFirst([&](const TMRVTypeKeyword& r) { return r.BaseType == t; });
  return row ? row->Keyword : "Unknown";
}

// Enum values that no case lists also leave the switch and reach the raise below.
int32_t GetDataSize(TMRVBaseFieldType t, int32_t size) {
  switch (t) {
    // A declared size past the largest one a slot can hold (a computed text
    // size, say) is refused rather than overflowing.
    case bftChar: case bftVarchar: case bftBytes: case bftVarBytes:
    case bftWideChar: case bftWideVarchar: {
      // The size is widened to 64 bits before adding the terminator. For example, VARCHAR(20)
      // takes 21 bytes and WIDECHAR(20) takes 2 * 21 = 42.
      const int64_t bytes = (IsWideStringType(t) ? 2 : 1) * (int64_t{size} + 1);
      if (bytes > std::numeric_limits<int32_t>::max()) MRVRaise(errors::ValueSizeInvalid, size, BaseFieldTypeName(t));
      return static_cast<int32_t>(bytes);
    }
    case bftSignedInt8: case bftUnsignedInt8: return 1;
    case bftSignedInt16: case bftUnsignedInt16: case bftLogical: return 2;
    case bftSignedInt32: case bftUnsignedInt32: case bftSingle: case bftDate: case bftTime: return 4;
    case bftSignedInt64: case bftDouble: case bftDateTime: case bftCurrency: return 8;
    case bftExtended: return static_cast<int32_t>(kExtendedSize);
    case bftBlob: case bftClob: case bftWideClob: return kBlobSlotMemorySize;
    case bftUnknown: case bftBFile: break;
  }
  MRVRaise(errors::UnknownDataTypeSize, BaseFieldTypeName(t));
}

// BLOB types use a separate disk slot size; every other type is the same size on disk and in
// memory.
int32_t GetDiskDataSize(TMRVBaseFieldType t, int32_t size) {
  return IsBlobType(t) ? kBlobSlotDiskSize : GetDataSize(t, size);
}

TMRVBlobSlot MRVLoadBlobSlot(const uint8_t* slot) {
  // Little-endian layout: bytes 0 to 3 hold the page number, 4 to 5 the item number and 6 to 9 the
  // cache handle. MRVStoreBlobSlot writes the same layout.
  return {{MRVLoadLE<int32_t>(slot), MRVLoadLE<uint16_t>(slot + 4)}, MRVLoadLE<uint32_t>(slot + 6)};
}

void MRVStoreBlobSlot(uint8_t* slot, const TMRVBlobSlot& v) {
  MRVStoreLE<int32_t>(slot, v.ID.PageNo);
  MRVStoreLE<uint16_t>(slot + 4, v.ID.PageItemNo);
  MRVStoreLE<uint32_t>(slot + 6, v.CacheHandle);
}

int TMRVRecordLayout::AddField(TMRVBaseFieldType type, int32_t size) {
  TMRVFieldSlot f;
  f.DataType = type;
  f.Size = size;
  f.MemorySize = GetDataSize(type, size);
  f.DiskSize = GetDiskDataSize(type, size);
  // The whole record, bitmap and slots, must stay addressable by 32-bit offsets.
  const int64_t total = int64_t{FieldCount() / 8 + 1} + FMemoryFieldsSize + f.MemorySize;
  const int64_t diskTotal = int64_t{FieldCount() / 8 + 1} + FDiskFieldsSize + f.DiskSize;
  if (std::max(total, diskTotal) > std::numeric_limits<int32_t>::max()) {
    MRVRaise(errors::RecordTooLarge, std::numeric_limits<int32_t>::max());
  }
  // The bitmap size is read before the push, so a change after it shows that the new field needed
  // another byte.
  const int32_t bitmapBefore = NullBitmapSize();
  FFields.push_back(f);
  if (FFields.size() == 1) FSameForms = true;
  if (NullBitmapSize() != bitmapBefore) {
    // The bitmap grew by a byte: every slot moves up by one.
    for (auto& s : FFields) {
      ++s.MemoryOffset;
      ++s.DiskOffset;
    }
  }
  // The new slot follows the others.
  TMRVFieldSlot& added = FFields.back();
  // Field sizes are added after the offsets are set, so each offset is the bitmap plus the sizes
  // of all earlier slots.
  added.MemoryOffset = NullBitmapSize() + FMemoryFieldsSize;
  added.DiskOffset = NullBitmapSize() + FDiskFieldsSize;
  FMemoryFieldsSize += added.MemorySize;
  FDiskFieldsSize += added.DiskSize;
  if (added.MemorySize != added.DiskSize) FSameForms = false;
  // Returns the 0-based index of the new field.
  return FieldCount() - 1;
}

void TMRVRecordLayout::CheckSpan(size_t have, int32_t need) const {
  // Guards the memcpy calls below against buffers shorter than the layout.
  if (have < static_cast<size_t>(need)) MRVRaise(errors::RecordBufferTooSmall, have, need);
}

void TMRVRecordLayout::MemoryToDisk(std::span<const uint8_t> memory, std::span<uint8_t> disk) const {
  CheckSpan(memory.size(), MemoryRecordSize());
  CheckSpan(disk.size(), DiskRecordSize());
  // When every slot has equal sizes, the two forms are byte-identical and one copy is enough.
  if (FSameForms) {
    std::memcpy(disk.data(), memory.data(), static_cast<size_t>(DiskRecordSize()));
    return;
  }
  // Zeroing first leaves no stale bytes in gaps between the copied slots. Each slot copies only
  // its first DiskSize bytes.
  std::memset(disk.data(), 0, static_cast<size_t>(DiskRecordSize()));
  std::memcpy(disk.data(), memory.data(), static_cast<size_t>(NullBitmapSize()));
  for (const auto& f : FFields)
    std::memcpy(disk.data() + f.DiskOffset, memory.data() + f.MemoryOffset, static_cast<size_t>(f.DiskSize));
}

void TMRVRecordLayout::DiskToMemory(std::span<const uint8_t> disk, std::span<uint8_t> memory) const {
  CheckSpan(disk.size(), DiskRecordSize());
  CheckSpan(memory.size(), MemoryRecordSize());
  if (FSameForms) {
    std::memcpy(memory.data(), disk.data(), static_cast<size_t>(MemoryRecordSize()));
    return;
  }
  // Memory bytes past each slot's DiskSize end up zero, since only DiskSize bytes come from disk.
  std::memset(memory.data(), 0, static_cast<size_t>(MemoryRecordSize()));
  std::memcpy(memory.data(), disk.data(), static_cast<size_t>(NullBitmapSize()));
  for (const auto& f : FFields)
    std::memcpy(memory.data() + f.MemoryOffset, disk.data() + f.DiskOffset, static_cast<size_t>(f.DiskSize));
}

// No size check: both buffers must be in memory form. Only the bitmap and the first DiskSize bytes
// of each slot are compared, so bytes beyond that are ignored.
bool TMRVRecordLayout::RecordsEqual(const uint8_t* a, const uint8_t* b) const {
  if (std::memcmp(a, b, static_cast<size_t>(NullBitmapSize())) != 0) return false;
  for (const auto& f : FFields)
    if (std::memcmp(a + f.MemoryOffset, b + f.MemoryOffset, static_cast<size_t>(f.DiskSize)) != 0) return false;
  return true;
}

// Zeroes every byte after a string's terminator, and whole slots of null strings, so equal values
// leave byte-identical slots.
void TMRVRecordLayout::CleanKeyBuffer(uint8_t* memoryRecord) const {
  for (int i = 0; i < FieldCount(); ++i) {
    const auto& f = FFields[static_cast<size_t>(i)];
    if (!IsStringType(f.DataType)) continue;
    uint8_t* slot = memoryRecord + f.MemoryOffset;
    const auto size = static_cast<size_t>(f.MemorySize);
    if (IsNull(memoryRecord, i)) {
      std::memset(slot, 0, size);
    } else if (IsWideStringType(f.DataType)) {
      size_t k = 0;
      while (k + 1 < size && (slot[k] | slot[k + 1]) != 0) k += 2;
      std::memset(slot + k, 0, size - k);
    } else {
      const void* end = std::memchr(slot, 0, size);
      // With no terminator, k equals the slot size and nothing is zeroed.
      const size_t k = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - slot) : size;
      std::memset(slot + k, 0, size - k);
    }
  }
}

}  // namespace veltrane
