// TMRVVariant: one typed value of the engine, or NULL.
//
// A value has a storage type; once that is set, assigning a value of another
// type converts it into the value's own type (ConvertValue) instead of
// changing the type. Only a value of type bftUnknown takes the type of what is
// assigned. The data is owned (numbers and short texts inline, longer data in
// engine memory) or linked: then it belongs to someone else, typically a
// record buffer, and is neither changed in place nor freed.
//
// The empty string is no value: assigning one makes the value NULL. Reading
// NULL as text gives the empty string; as anything else "Value is Null".
//
// Stream form: type code (1 byte), NULL flag (1 byte, 0 or 0xFF), and when not
// NULL the data size (int32 LE) and the data bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/MRVTypes.h"
#include "core/MRVTypesRoutines.h"
#include "core/MRVValueBuffer.h"

namespace veltrane {

class TMRVByteReader;
class TMRVByteWriter;

// The client's tagged value (a dataset field's or a parameter's value).
// The alternatives are its kinds; the number of a kind is its index.
struct TMRVNullValue {
  friend bool operator==(TMRVNullValue, TMRVNullValue) = default;
};
struct TMRVCurrencyValue {
  double Value = 0;
  friend bool operator==(TMRVCurrencyValue, TMRVCurrencyValue) = default;
};
struct TMRVDateValue {  // date-time number: days since 1899-12-30, fraction the time
  double Value = 0;
  friend bool operator==(TMRVDateValue, TMRVDateValue) = default;
};
struct TMRVWideStringValue {  // the platform's Unicode string kind
  std::u16string Value;
  friend bool operator==(const TMRVWideStringValue&, const TMRVWideStringValue&) = default;
};
using TMRVPlatformValue =
    std::variant<std::monostate /* empty */, TMRVNullValue, int16_t, int32_t, float, double, TMRVCurrencyValue,
                 TMRVDateValue, std::u16string /* OLE string */, bool, int8_t, uint8_t, uint16_t, uint32_t, int64_t,
                 TMRVWideStringValue, std::string /* 8-bit string, Windows-1250 */, uint64_t /* unsupported */>;

class TMRVVariant {
 public:
  explicit TMRVVariant(TMRVBaseFieldType dataType = bftUnknown) : FDataType(dataType) {}
  // Copies own their data.
  TMRVVariant(const TMRVVariant& o) { Assign(o, true); }
  TMRVVariant& operator=(const TMRVVariant& o) {
    if (this != &o) Assign(o, true);
    return *this;
  }
  TMRVVariant(TMRVVariant&& o) noexcept = default;
  TMRVVariant& operator=(TMRVVariant&& o) noexcept = default;

  // Sets NULL, keeping type and data.
  void SetNull() { FIsNull = true; }
  // Frees owned data; the value becomes an unlinked NULL of `dataType`.
  void Clear(TMRVBaseFieldType dataType = bftUnknown);

  TMRVBaseFieldType DataType() const { return FDataType; }
  // On NULL: changes the type. Otherwise casts; a failed cast leaves NULL of the new type.
  void SetDataType(TMRVBaseFieldType dataType);

  // Copies type, size and NULL flag; the data is copied (`copyData`) or linked.
  void Assign(const TMRVVariant& source, bool copyData);
  // `size` bytes at `buffer` as a non-NULL value of `dataType`, copied or linked.
  void SetData(const uint8_t* buffer, int32_t size, TMRVBaseFieldType dataType, bool copyData);
  // Copies the data to `buffer`. False without copying when NULL or an empty
  // string; "Buffer size exceeded" (20056) when maxSize is not -1 and too small.
  bool CopyDataToAddress(uint8_t* buffer, int32_t maxSize) const;
  // Converts in place; a NULL value only changes type. Fails leaving the value as it was.
  void Cast(TMRVBaseFieldType newType);

  bool IsNull() const { return FIsNull || FDataSize == 0; }
  int32_t DataSize() const { return FDataSize; }
  const uint8_t* pData() const { return FIsDataLinked ? FLinked : (FDataSize ? FOwned.Data() : nullptr); }
  bool IsDataLinked() const { return FIsDataLinked; }
  // The value as a raw reference for CompareValues.
  TMRVValueRef Ref() const { return {pData(), FDataSize, FDataType, IsNull()}; }

  bool IsNumericDataType() const { return IsNumericType(FDataType); }
  bool IsStringDataType() const { return IsStringType(FDataType); }
  bool IsWideStringDataType() const { return IsWideStringType(FDataType); }
  bool IsBlobDataType() const { return IsBlobType(FDataType); }
  bool IsDateTimeDataType() const { return IsDateTimeType(FDataType); }
  // Characters of a string value; -1 when NULL or not a string type.
  int32_t StrLen() const;

  // Arithmetic: Self := Self op Value. Failures leave Self as it was.
  void InvertValue();
  void Add(const TMRVVariant& value);
  void Sub(const TMRVVariant& value);
  void Mul(const TMRVVariant& value);
  void Division(const TMRVVariant& value);

  // Self against `value`. Without `trueFalseNullLogic` NULL sorts first and
  // equals NULL. `partialKey` compares only value.StrLen() leading characters.
  TMRVCompareResult Compare(const TMRVVariant& value, bool trueFalseNullLogic, bool caseInsensitive,
                            bool partialKey) const;

  // A wide string whose text Windows-1250 holds becomes the same bftVarchar text.
  void TryToReduceWideStringToAnsiString();

  void LoadFromStream(TMRVByteReader& stream);
  void SaveToStream(TMRVByteWriter& stream) const;

  // Typed accessors (see the header comment for the rules).
  int8_t AsShortint() const;
  void SetAsShortint(int8_t v);
  int16_t AsSmallint() const;
  void SetAsSmallint(int16_t v);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t v);
  int64_t AsInt64() const;
  void SetAsInt64(int64_t v);
  uint8_t AsByte() const;
  void SetAsByte(uint8_t v);
  uint16_t AsWord() const;
  void SetAsWord(uint16_t v);
  uint32_t AsCardinal() const;
  void SetAsCardinal(uint32_t v);
  uint32_t AsLongWord() const { return AsCardinal(); }
  void SetAsLongWord(uint32_t v) { SetAsCardinal(v); }
  float AsSingle() const;
  void SetAsSingle(float v);
  double AsDouble() const;
  void SetAsDouble(double v);
  long double AsExtended() const;
  void SetAsExtended(long double v);
  double AsCurrency() const;
  void SetAsCurrency(double v);
  bool AsBoolean() const;
  void SetAsBoolean(bool v);
  bool AsLogical() const { return AsBoolean(); }
  void SetAsLogical(bool v) { SetAsBoolean(v); }
  // Windows-1250 text.
  std::string AsAnsiString() const;
  void SetAsAnsiString(std::string_view v);
  std::u16string AsWideString() const;
  void SetAsWideString(std::u16string_view v);
  int32_t AsMRVDate() const;
  void SetAsMRVDate(int32_t day);
  int32_t AsMRVTime() const;
  void SetAsMRVTime(int32_t msecs);
  TMRVDateTime AsMRVDateTime() const;
  void SetAsMRVDateTime(const TMRVDateTime& v);
  // Date-time numbers.
  double AsTDate() const;
  void SetAsTDate(double v);
  double AsTTime() const;
  void SetAsTTime(double v);
  double AsTDateTime() const;
  void SetAsTDateTime(double v);
  TMRVPlatformValue AsVariant() const;
  void SetAsVariant(const TMRVPlatformValue& v);

 private:
  // Setter core: `size` bytes of `type` become the value (converted to Self's
  // type when it differs); an empty text leaves NULL.
  void SetTyped(const uint8_t* data, int32_t size, TMRVBaseFieldType type);
  // Getter core: the value in `type` (the bytes themselves when the types agree).
  TMRVValueBuffer GetTyped(TMRVBaseFieldType type) const;
  template <class T>
  T Get(TMRVBaseFieldType type) const;
  template <class T>
  void Set(T v, TMRVBaseFieldType type);
  void Adopt(TMRVValueBuffer&& data, TMRVBaseFieldType type);
  void Arithmetic(TMRVArithmeticOp op, const TMRVVariant& value);

  TMRVBaseFieldType FDataType = bftUnknown;
  int32_t FDataSize = 0;
  const uint8_t* FLinked = nullptr;
  bool FIsDataLinked = false;
  bool FIsNull = true;
  TMRVValueBuffer FOwned;
};

}  // namespace veltrane

namespace veltrane {

// Field `field` of a memory record as a value: NULL of the field's type when
// its bit is set, else the slot's value (a string up to its terminator),
// linked to the record or copied. BLOB fields are refused (31108): their
// slots are read with MRVLoadBlobSlot.
void MRVGetFieldValue(const TMRVRecordLayout& layout, const uint8_t* record, int field, TMRVVariant& value,
                      bool link);
// Stores a value into field `field` of a memory record, converted to the
// field's type: NULL (and the empty string) set the field's NULL bit; text
// longer than the field fails with "Buffer size exceeded" (20056) leaving the
// record unchanged. Bytes after a shorter text keep what they held.
void MRVSetFieldValue(const TMRVRecordLayout& layout, uint8_t* record, int field, const TMRVVariant& value);

}  // namespace veltrane
