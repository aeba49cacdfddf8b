// Field types and the record buffer.
//
// A field has a declared type (TMRVAdvancedFieldType, what DDL names) and a
// storage type (TMRVBaseFieldType, the bytes in records, keys and values). The
// type keyword table links keywords, both type codes and the field kind the
// dataset layer reports; every lookup through it takes the first matching row.
//
// Record buffer: a null bitmap of ceil(FieldCount / 8) bytes (field i owns bit
// i mod 8 of byte i div 8; a set bit means NULL), then the field slots packed
// in field order without alignment. The memory and the disk form differ only
// in BLOB slots: 10 bytes in memory (page number, item number, cache handle),
// 6 on disk (no cache handle). Slot values are always copied byte-wise.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veltrane {

// The declared type of a field. Codes are stored in table metadata.
enum TMRVAdvancedFieldType : uint8_t {
  aftUnknown, aftChar, aftString, aftWideChar, aftWideString, aftShortint, aftSmallint, aftInteger,
  aftLargeint, aftByte, aftWord, aftCardinal, aftAutoInc, aftAutoIncShortint, aftAutoIncSmallint,
  aftAutoIncInteger, aftAutoIncLargeint, aftAutoIncByte, aftAutoIncWord, aftAutoIncCardinal, aftSingle,
  aftDouble, aftExtended, aftBoolean, aftCurrency, aftDate, aftTime, aftDateTime, aftTimeStamp, aftBytes,
  aftVarBytes, aftBlob, aftGraphic, aftMemo, aftFormattedMemo, aftWideMemo, aftGuid,
};
inline constexpr int kAdvancedFieldTypeCount = aftGuid + 1;

// The storage type of a value. Codes are stored in table metadata, value
// streams and keys.
enum TMRVBaseFieldType : uint8_t {
  bftUnknown,       // no value: only the initial type of an untyped value
  bftChar,          // Windows-1250 text, 0-terminated, n+1 bytes
  bftWideChar,      // UTF-16LE text, 0-terminated, 2(n+1) bytes
  bftVarchar,       // as bftChar
  bftWideVarchar,   // as bftWideChar
  bftSignedInt8,
  bftSignedInt16,
  bftSignedInt32,
  bftSignedInt64,
  bftUnsignedInt8,
  bftUnsignedInt16,
  bftUnsignedInt32,
  bftSingle,        // IEEE single
  bftDouble,        // IEEE double
  bftExtended,      // x87 80-bit, 10 bytes
  bftDate,          // int32 day number, day 1 = 0001-01-01
  bftTime,          // int32 milliseconds since midnight
  bftDateTime,      // TMRVDateTime: int32 Date, int32 Time
  bftBlob,          // BLOB slot (10 bytes in memory, 6 on disk)
  bftClob,          // BLOB slot of Windows-1250 text
  bftWideClob,      // BLOB slot of UTF-16 text
  bftLogical,       // int16: 0 false, else true; true written as -1
  bftCurrency,      // double holding the amount itself
  bftBytes,         // raw bytes, n+1
  bftVarBytes,      // raw bytes, n+1
  bftBFile,         // declared, no size
};
inline constexpr int kBaseFieldTypeCount = bftBFile + 1;

// The field kinds of the dataset layer, in the dataset layer's own order.
enum TMRVDatasetFieldKind : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
  ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
  ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
  ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar,
  ftWideMemo,
};

// One row of the type keyword table.
struct TMRVTypeKeyword {
  std::string_view Keyword;
  TMRVAdvancedFieldType AdvancedType;
  TMRVBaseFieldType BaseType;
  TMRVDatasetFieldKind DatasetKind;
};

// The 62 rows, in table order.
std::span<const TMRVTypeKeyword> MRVTypeKeywords();
// The first row whose keyword equals `keyword` ignoring ASCII case; null when none.
const TMRVTypeKeyword* MRVFindTypeKeyword(std::string_view keyword);

// bftUnknown when the declared type is in no row.
TMRVBaseFieldType AdvancedToBaseFieldType(TMRVAdvancedFieldType t);
// False (and `kind` untouched) when the declared type is in no row.
bool AdvancedToDatasetKind(TMRVAdvancedFieldType t, TMRVDatasetFieldKind& kind);
// aftUnknown when the storage type is in no row.
TMRVAdvancedFieldType BaseToAdvancedFieldType(TMRVBaseFieldType t);
// Raises "Unknown DataType: '%s'" (30289) for a kind found in no row.
TMRVAdvancedFieldType DatasetKindToAdvancedFieldType(TMRVDatasetFieldKind kind);
// The keyword of the first row with that code; "Unknown" when none.
std::string_view AdvancedFieldTypeName(TMRVAdvancedFieldType t);
std::string_view BaseFieldTypeName(TMRVBaseFieldType t);

// Type classes.
constexpr bool IsStringType(TMRVBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }
constexpr bool IsWideStringType(TMRVBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
constexpr bool IsAnsiStringType(TMRVBaseFieldType t) { return t == bftChar || t == bftVarchar; }
constexpr bool IsBlobType(TMRVBaseFieldType t) { return t >= bftBlob && t <= bftWideClob; }
constexpr bool IsDateTimeType(TMRVBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }
constexpr bool IsIntegerType(TMRVBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
constexpr bool IsSignedIntegerType(TMRVBaseFieldType t) { return t >= bftSignedInt8 && t <= bftSignedInt64; }
constexpr bool IsFloatType(TMRVBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }
constexpr bool IsNumericType(TMRVBaseFieldType t) { return IsIntegerType(t) || IsFloatType(t) || t == bftCurrency; }
constexpr bool IsAutoincType(TMRVAdvancedFieldType t) { return t >= aftAutoInc && t <= aftAutoIncCardinal; }
constexpr bool IsBlobAdvancedType(TMRVAdvancedFieldType t) { return t >= aftBlob && t <= aftWideMemo; }
constexpr bool IsStringAdvancedType(TMRVAdvancedFieldType t) { return (t >= aftChar && t <= aftWideString) || t == aftGuid; }
constexpr bool IsBytesAdvancedType(TMRVAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }

// Memory size of a value; `size` (characters or bytes) matters only for the
// string and byte types. Raises "Unknown DataType: '%s'" (30050) for
// bftUnknown and bftBFile.
int32_t GetDataSize(TMRVBaseFieldType t, int32_t size);
// As GetDataSize, but 6 for the BLOB types.
int32_t GetDiskDataSize(TMRVBaseFieldType t, int32_t size);

// Day numbers count days from 0001-01-01 (day 1); times count milliseconds.
inline constexpr int32_t EmptyDate = INT32_MIN;
inline constexpr int32_t kDateTimeDelta = 693594;  // day number of 1899-12-30
inline constexpr int32_t kMSecsPerDay = 86400000;

struct TMRVDateTime {
  int32_t Date = 0;
  int32_t Time = 0;
  friend bool operator==(const TMRVDateTime&, const TMRVDateTime&) = default;
};

// A navigation step and its answer, between cursors, tables and indexes.
enum TMRVGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };
enum TMRVGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError };

// The identity of a stored record or BLOB value.
struct TMRVPageItemID {
  int32_t PageNo = 0;
  uint16_t PageItemNo = 0;
  friend bool operator==(const TMRVPageItemID&, const TMRVPageItemID&) = default;
};

inline constexpr int32_t kBlobSlotMemorySize = 10;
inline constexpr int32_t kBlobSlotDiskSize = 6;

// A BLOB slot: where the BLOB lives, and the handle of the record's in-memory
// copy of its content while the record is edited or read (0: none).
struct TMRVBlobSlot {
  TMRVPageItemID ID;
  uint32_t CacheHandle = 0;
  friend bool operator==(const TMRVBlobSlot&, const TMRVBlobSlot&) = default;
};
TMRVBlobSlot MRVLoadBlobSlot(const uint8_t* slot);
void MRVStoreBlobSlot(uint8_t* slot, const TMRVBlobSlot& v);

// One field's place in the record buffer.
struct TMRVFieldSlot {
  TMRVBaseFieldType DataType = bftUnknown;
  int32_t Size = 0;  // declared size of string and byte fields
  int32_t MemoryOffset = 0;
  int32_t MemorySize = 0;
  int32_t DiskOffset = 0;
  int32_t DiskSize = 0;
};

// The layout of a table's record buffers, computed from its fields' types.
class TMRVRecordLayout {
 public:
  TMRVRecordLayout() = default;
  // Adds the next field; returns its number.
  int AddField(TMRVBaseFieldType type, int32_t size = 0);

  int FieldCount() const { return static_cast<int>(FFields.size()); }
  const TMRVFieldSlot& Field(int i) const { return FFields.at(static_cast<size_t>(i)); }
  int32_t NullBitmapSize() const { return (FieldCount() + 7) / 8; }
  int32_t MemoryRecordSize() const { return NullBitmapSize() + FMemoryFieldsSize; }
  int32_t DiskRecordSize() const { return NullBitmapSize() + FDiskFieldsSize; }

  static bool IsNull(const uint8_t* record, int field) { return (record[field >> 3] >> (field & 7)) & 1; }
  // Asked for every field of every record set up: inline.
  static void SetNull(uint8_t* record, int field, bool isNull) {
    const auto bit = static_cast<uint8_t>(1u << (field & 7));
    if (isNull) record[field >> 3] |= bit;
    else record[field >> 3] &= static_cast<uint8_t>(~bit);
  }

  uint8_t* FieldData(uint8_t* memoryRecord, int field) const { return memoryRecord + Field(field).MemoryOffset; }
  const uint8_t* FieldData(const uint8_t* memoryRecord, int field) const { return memoryRecord + Field(field).MemoryOffset; }

  // Memory form to disk form and back. Each span must hold at least the
  // record size of its form; the target is zero-filled first.
  void MemoryToDisk(std::span<const uint8_t> memory, std::span<uint8_t> disk) const;
  void DiskToMemory(std::span<const uint8_t> disk, std::span<uint8_t> memory) const;

  // Whether two memory records are the same: bitmaps byte for byte, then the
  // first disk-size bytes of every slot, leftovers after terminators included.
  bool RecordsEqual(const uint8_t* a, const uint8_t* b) const;

  // Prepares a memory record for use as a range key: zeroes the bytes after
  // each string terminator and the whole slot of a NULL string field.
  void CleanKeyBuffer(uint8_t* memoryRecord) const;

 private:
  void CheckSpan(size_t have, int32_t need) const;

  std::vector<TMRVFieldSlot> FFields;
  int32_t FMemoryFieldsSize = 0;
  int32_t FDiskFieldsSize = 0;
  // Every slot has the same size in both forms (no BLOB fields): the two
  // forms are then byte for byte the same and convert with one copy.
  bool FSameForms = true;
};

}  // namespace veltrane
