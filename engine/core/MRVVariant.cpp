/*
 * Implements TMRVVariant, a typed value whose bytes are either owned in FOwned or linked to bytes
 * held elsewhere (FLinked, FIsDataLinked), together with FDataType, FDataSize and FIsNull. Getters
 * read in place when the stored type already matches and otherwise go through GetTyped and
 * ConvertValue. Setters go through SetTyped, which keeps the variant's current type unless it is
 * bftUnknown, so setting a double on an integer variant stores an integer. Arithmetic promotes
 * with GetResultDataType without dateWins and builds the result in a copy before replacing *this,
 * so a failure leaves the value unchanged. The stream form and the record-field helpers move
 * values in and out of byte streams and TMRVRecordLayout memory records.
 */
#include "core/MRVVariant.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/MRVByteStream.h"
#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "core/MRVConverts.h"

namespace veltrane {
namespace {

// Length up to the first zero byte, or n when there is none.
size_t AnsiLength(const uint8_t* p, size_t n) {
  const void* z = std::memchr(p, 0, n);
  return z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p) : n;
}

// Units are read as little-endian uint16_t. Terminated text stops at a zero unit, while CLOB text
// keeps every unit.
std::u16string WideFromBytes(const uint8_t* p, size_t units, bool stopAtZero) {
  std::u16string s;
  s.reserve(units);
  for (size_t k = 0; k < units; ++k) {
    const auto u = MRVLoadLE<uint16_t>(p + 2 * k);
    if (u == 0 && stopAtZero) break;
    s += static_cast<char16_t>(u);
  }
  return s;
}

// The size check turns a value shorter than T into ValueSizeInvalid instead of an overread.
template <class T>
T LoadAs(const TMRVValueBuffer& b, TMRVBaseFieldType type) {
  if (b.Size() < sizeof(T)) MRVRaise(errors::ValueSizeInvalid, b.Size(), BaseFieldTypeName(type));
  return MRVLoadLE<T>(b.Data());
}

// The value of an integer, date or time buffer as a 64-bit integer.
int64_t LoadInteger(const TMRVValueBuffer& b, TMRVBaseFieldType t) {
  // The default branch reads 4 signed bytes; it serves bftSignedInt32, bftDate and bftTime.
  switch (t) {
    case bftSignedInt8: return LoadAs<int8_t>(b, t);
    case bftSignedInt16: return LoadAs<int16_t>(b, t);
    case bftSignedInt64: return LoadAs<int64_t>(b, t);
    case bftUnsignedInt8: return LoadAs<uint8_t>(b, t);
    case bftUnsignedInt16: return LoadAs<uint16_t>(b, t);
    case bftUnsignedInt32: return LoadAs<uint32_t>(b, t);
    default: return LoadAs<int32_t>(b, t);
  }
}

// Writes the low GetDataSize(t, 0) bytes of v, least significant first: -2 as bftSignedInt16
// becomes FE FF.
TMRVValueBuffer StoreInteger(int64_t v, TMRVBaseFieldType t) {
  const int32_t size = GetDataSize(t, 0);
  TMRVValueBuffer b(static_cast<size_t>(size));
  const auto u = static_cast<uint64_t>(v);
  for (int32_t k = 0; k < size; ++k) b.Data()[k] = static_cast<uint8_t>(u >> (8 * k));
  return b;
}

long double LoadFloatAt(const uint8_t* data, size_t size, TMRVBaseFieldType t) {
  // bftCurrency and bftDouble fall through to the 8-byte double read.
  const size_t need = t == bftSingle ? sizeof(float) : t == bftExtended ? kExtendedSize : sizeof(double);
  if (size < need) MRVRaise(errors::ValueSizeInvalid, size, BaseFieldTypeName(t));
  switch (t) {
    case bftSingle: return MRVLoadLE<float>(data);
    case bftExtended: return MRVLoadExtended(data);
    default: return MRVLoadLE<double>(data);
  }
}

long double LoadFloat(const TMRVValueBuffer& b, TMRVBaseFieldType t) { return LoadFloatAt(b.Data(), b.Size(), t); }

// `out` holds GetDataSize(t, 0) bytes.
void StoreFloatAt(uint8_t* out, long double v, TMRVBaseFieldType t) {
  // Narrowing to float or double rounds the long double.
  if (t == bftSingle) MRVStoreLE<float>(out, static_cast<float>(v));
  else if (t == bftExtended) MRVStoreExtended(out, v);
  else MRVStoreLE<double>(out, static_cast<double>(v));
}

TMRVValueBuffer StoreFloat(long double v, TMRVBaseFieldType t) {
  TMRVValueBuffer b(static_cast<size_t>(GetDataSize(t, 0)));
  StoreFloatAt(b.Data(), v, t);
  return b;
}

// Date at offset 0 and Time at offset 4, the layout the bftDateTime comparison reads.
TMRVValueBuffer StoreDateTime(const TMRVDateTime& v) {
  TMRVValueBuffer b(8);
  MRVStoreLE<int32_t>(b.Data(), v.Date);
  MRVStoreLE<int32_t>(b.Data() + 4, v.Time);
  return b;
}

// Text with its terminator, ending at the first 0 character.
TMRVValueBuffer WideBytes(std::u16string_view s) {
  // Cuts at the first zero character. The buffer starts zeroed, so its last unit is the
  // terminator: u"ab" becomes the 6 bytes 'a' 0 'b' 0 0 0.
  const size_t n = std::min(s.find(u'\0'), s.size());
  TMRVValueBuffer b(2 * (n + 1));
  for (size_t k = 0; k < n; ++k) MRVStoreLE<uint16_t>(b.Data() + 2 * k, s[k]);
  return b;
}

// Indexed by op, which relies on aoAdd..aoDiv being 0..3 in this order, as kOpChars does.
const TMRVErrorDef& NonNumericError(TMRVArithmeticOp op) {
  static constexpr const TMRVErrorDef* kErrors[] = {&errors::NonNumericAdd, &errors::NonNumericSub,
                                                    &errors::NonNumericMul, &errors::NonNumericDiv};
  return *kErrors[op];
}

constexpr const char* kOpChars[] = {"+", "-", "*", "/"};

}  // namespace

// ---- state ----

void TMRVVariant::Clear(TMRVBaseFieldType dataType) {
  // Dropping the link as well means a NULL never points at bytes held elsewhere; dataType stays,
  // so a NULL still has a type.
  FOwned.Clear();
  FDataType = dataType;
  FDataSize = 0;
  FLinked = nullptr;
  FIsDataLinked = false;
  FIsNull = true;
}

// Takes over a converted or freshly built buffer; FDataSize follows the buffer's size.
void TMRVVariant::Adopt(TMRVValueBuffer&& data, TMRVBaseFieldType type) {
  FOwned = std::move(data);
  FDataType = type;
  FDataSize = static_cast<int32_t>(FOwned.Size());
  FLinked = nullptr;
  FIsDataLinked = false;
  FIsNull = false;
}

void TMRVVariant::SetDataType(TMRVBaseFieldType dataType) {
  // A NULL has no bytes to convert, so it is only retyped.
  if (IsNull()) {
    Clear(dataType);
    return;
  }
  try {
    Cast(dataType);
  } catch (const EMRVException&) {
    // A value that cannot be converted becomes a NULL of the new type instead of raising.
    Clear(dataType);
  }
}

void TMRVVariant::Assign(const TMRVVariant& source, bool copyData) {
  if (&source == this) return;
  // When copyData is false, this variant points at the source's bytes, so the source and those
  // bytes must outlive it and must not change while linked. A linked source passes on its own
  // link.
  const uint8_t* data = source.pData();
  FDataType = source.FDataType;
  FDataSize = source.FDataSize;
  FIsNull = source.FIsNull;
  if (copyData) {
    FOwned.Assign(data, static_cast<size_t>(FDataSize));
    FLinked = nullptr;
    FIsDataLinked = false;
  } else {
    FOwned.Clear();
    FLinked = data;
    FIsDataLinked = true;
  }
}

void TMRVVariant::SetData(const uint8_t* buffer, int32_t size, TMRVBaseFieldType dataType, bool copyData) {
  // The size is checked before anything changes, so a negative size leaves the variant as it was.
  if (size < 0) MRVRaise(errors::ValueSizeInvalid, size, BaseFieldTypeName(dataType));
  if (copyData) {
    FOwned.Assign(buffer, static_cast<size_t>(size));  // keeps a block of the same size
    FLinked = nullptr;
    FIsDataLinked = false;
  } else {
    FOwned.Clear();
    FLinked = buffer;
    FIsDataLinked = true;
  }
  FDataType = dataType;
  FDataSize = size;
  FIsNull = false;
}

bool TMRVVariant::CopyDataToAddress(uint8_t* buffer, int32_t maxSize) const {
  // NULL and empty text copy nothing and return false. For a varchar of size 1, holding only the
  // terminator, StrLen is 0, so the field setters store it as NULL.
  if (IsNull() || (IsStringDataType() && StrLen() <= 0)) return false;
  // maxSize -1 means no limit; otherwise a longer value raises instead of overrunning the slot.
  if (maxSize != -1 && FDataSize > maxSize) MRVRaise(errors::BufferSizeExceeded);
  // The value may be read in place from the very bytes it is written to.
  std::memmove(buffer, pData(), static_cast<size_t>(FDataSize));
  return true;
}

void TMRVVariant::Cast(TMRVBaseFieldType newType) {
  if (newType == FDataType) return;
  if (IsNull()) {
    Clear(newType);
    return;
  }
  // ConvertValue runs before Adopt, so a failed conversion raises with the value unchanged.
  Adopt(ConvertValue(pData(), FDataSize, FDataType, newType), newType);
}

int32_t TMRVVariant::StrLen() const {
  if (IsNull() || !IsStringDataType()) return -1;
  // Length from the size, less the terminator: a wide value of 6 bytes has 2 characters, and a
  // varchar of 4 bytes has 3.
  return IsWideStringDataType() ? FDataSize / 2 - 1 : FDataSize - 1;
}

// ---- accessors ----

void TMRVVariant::SetTyped(const uint8_t* data, int32_t size, TMRVBaseFieldType type) {
  // An untyped variant takes the incoming type; a typed one converts to its own type.
  const TMRVBaseFieldType target = FDataType == bftUnknown ? type : FDataType;
  // Text holding only its terminator (1 byte, or 2 for wide text) becomes a NULL of the target
  // type.
  const bool emptyText = IsStringType(type) && size <= (IsWideStringType(type) ? 2 : 1);
  if (emptyText) {
    Clear(target);
    return;
  }
  // Converted before anything changes, so that a failure leaves Self as it was.
  if (target != type) {
    Adopt(ConvertValue(data, size, type, target), target);
    return;
  }
  // Bytes from elsewhere are written in place (a number set row after row
  // allocates and moves nothing); bytes of this value itself go through a copy.
  const auto inside = [data](const void* begin, size_t length) {
    const auto at = reinterpret_cast<uintptr_t>(data), from = reinterpret_cast<uintptr_t>(begin);
    return at >= from && at - from < length;
  };
  // FOwned.Assign zeroes its buffer before copying, which would wipe source bytes that lie in this
  // variant's inline bytes or block. Such bytes are copied to a fresh buffer first.
  if (inside(this, sizeof *this) || inside(FOwned.Data(), FOwned.Size())) {
    Adopt(TMRVValueBuffer(data, static_cast<size_t>(size)), target);
    return;
  }
  // Assign reuses the existing block when it is large enough, so repeated setting does not
  // allocate.
  FOwned.Assign(data, static_cast<size_t>(size));
  FDataType = target;
  FDataSize = size;
  FLinked = nullptr;
  FIsDataLinked = false;
  FIsNull = false;
}

TMRVValueBuffer TMRVVariant::GetTyped(TMRVBaseFieldType type) const {
  if (IsNull()) MRVRaise(errors::ValueIsNull);
  // Same type: a copy of the bytes, with no conversion.
  if (type == FDataType) return TMRVValueBuffer(std::span<const uint8_t>(pData(), static_cast<uint32_t>(FDataSize)));
  return ConvertValue(pData(), FDataSize, FDataType, type);
}

namespace {

// An integer of a type whose every value a 64-bit signed integer holds, as
// that; false for other types and for a value too short for its type.
bool LoadWideningInt(const uint8_t* data, int32_t size, TMRVBaseFieldType type, int64_t& value) {
  // Every 8-, 16- and 32-bit integer fits an int64 exactly, so it only needs widening. Dates,
  // times and bftSignedInt64 are left out.
  switch (type) {
    case bftSignedInt8: if (size < 1) return false; value = static_cast<int8_t>(data[0]); return true;
    case bftUnsignedInt8: if (size < 1) return false; value = data[0]; return true;
    case bftSignedInt16: if (size < 2) return false; value = MRVLoadLE<int16_t>(data); return true;
    case bftUnsignedInt16: if (size < 2) return false; value = MRVLoadLE<uint16_t>(data); return true;
    case bftSignedInt32: if (size < 4) return false; value = MRVLoadLE<int32_t>(data); return true;
    case bftUnsignedInt32: if (size < 4) return false; value = MRVLoadLE<uint32_t>(data); return true;
    default: return false;
  }
}

}  // namespace

template <class T>
T TMRVVariant::Get(TMRVBaseFieldType type) const {
  if (IsNull()) MRVRaise(errors::ValueIsNull);
  // Same type and enough bytes: read in place without a copy.
  if (type == FDataType && FDataSize >= static_cast<int32_t>(sizeof(T))) return MRVLoadLE<T>(pData());
  // A narrower integer read as a 64-bit one needs no conversion step (a scan
  // summing a column does this for every record).
  if constexpr (std::is_same_v<T, int64_t>) {
    int64_t value = 0;
    // Applies only to AsInt64, for example a bftSignedInt16 value of -5 read directly as -5.
    if (type == bftSignedInt64 && LoadWideningInt(pData(), FDataSize, FDataType, value)) return value;
  }
  // General path: convert to a temporary buffer, then load with a size check.
  return LoadAs<T>(GetTyped(type), type);
}

template <class T>
void TMRVVariant::Set(T v, TMRVBaseFieldType type) {
  // A value of its own type set again (a condition's truth, row after row)
  // is written over in place.
  if (type == FDataType && !FIsDataLinked && FOwned.Size() == sizeof(T)) {
    MRVStoreLE<T>(FOwned.Data(), v);
    FDataSize = static_cast<int32_t>(sizeof(T));
    FIsNull = false;
    return;
  }
  // The stack bytes are outside the variant, so SetTyped writes them in place or converts them to
  // the variant's own type.
  uint8_t bytes[sizeof(T)];
  MRVStoreLE<T>(bytes, v);
  SetTyped(bytes, sizeof(T), type);
}

// Each getter reads through Get and each setter writes through Set with its storage type; a
// variant typed otherwise converts on read and keeps its own type on write.
int8_t TMRVVariant::AsShortint() const { return Get<int8_t>(bftSignedInt8); }
void TMRVVariant::SetAsShortint(int8_t v) { Set(v, bftSignedInt8); }
int16_t TMRVVariant::AsSmallint() const { return Get<int16_t>(bftSignedInt16); }
void TMRVVariant::SetAsSmallint(int16_t v) { Set(v, bftSignedInt16); }
int32_t TMRVVariant::AsInteger() const { return Get<int32_t>(bftSignedInt32); }
void TMRVVariant::SetAsInteger(int32_t v) { Set(v, bftSignedInt32); }
int64_t TMRVVariant::AsInt64() const { return Get<int64_t>(bftSignedInt64); }
void TMRVVariant::SetAsInt64(int64_t v) { Set(v, bftSignedInt64); }
uint8_t TMRVVariant::AsByte() const { return Get<uint8_t>(bftUnsignedInt8); }
void TMRVVariant::SetAsByte(uint8_t v) { Set(v, bftUnsignedInt8); }
uint16_t TMRVVariant::AsWord() const { return Get<uint16_t>(bftUnsignedInt16); }
void TMRVVariant::SetAsWord(uint16_t v) { Set(v, bftUnsignedInt16); }
uint32_t TMRVVariant::AsCardinal() const { return Get<uint32_t>(bftUnsignedInt32); }
void TMRVVariant::SetAsCardinal(uint32_t v) { Set(v, bftUnsignedInt32); }
float TMRVVariant::AsSingle() const { return Get<float>(bftSingle); }
void TMRVVariant::SetAsSingle(float v) { Set(v, bftSingle); }
double TMRVVariant::AsDouble() const { return Get<double>(bftDouble); }
void TMRVVariant::SetAsDouble(double v) { Set(v, bftDouble); }
double TMRVVariant::AsCurrency() const { return Get<double>(bftCurrency); }
void TMRVVariant::SetAsCurrency(double v) { Set(v, bftCurrency); }
// Any nonzero int16 reads as true.
bool TMRVVariant::AsBoolean() const { return Get<int16_t>(bftLogical) != 0; }
// true is stored as -1.
void TMRVVariant::SetAsBoolean(bool v) { Set<int16_t>(v ? -1 : 0, bftLogical); }
int32_t TMRVVariant::AsMRVDate() const { return Get<int32_t>(bftDate); }
void TMRVVariant::SetAsMRVDate(int32_t day) { Set(day, bftDate); }
int32_t TMRVVariant::AsMRVTime() const { return Get<int32_t>(bftTime); }
void TMRVVariant::SetAsMRVTime(int32_t msecs) { Set(msecs, bftTime); }

// Always reads through a copy from GetTyped, because the 10-byte form has no direct path in Get.
long double TMRVVariant::AsExtended() const { return LoadFloat(GetTyped(bftExtended), bftExtended); }

void TMRVVariant::SetAsExtended(long double v) {
  uint8_t bytes[kExtendedSize];
  MRVStoreExtended(bytes, v);
  SetTyped(bytes, kExtendedSize, bftExtended);
}

TMRVDateTime TMRVVariant::AsMRVDateTime() const {
  const TMRVValueBuffer b = GetTyped(bftDateTime);
  // The 8-byte check guards the two int32 loads below.
  if (b.Size() < 8) MRVRaise(errors::ValueSizeInvalid, b.Size(), BaseFieldTypeName(bftDateTime));
  return {MRVLoadLE<int32_t>(b.Data()), MRVLoadLE<int32_t>(b.Data() + 4)};
}

void TMRVVariant::SetAsMRVDateTime(const TMRVDateTime& v) {
  const TMRVValueBuffer b = StoreDateTime(v);
  SetTyped(b.Data(), 8, bftDateTime);
}

double TMRVVariant::AsTDate() const { return MRVDayToDateTimeNumber(AsMRVDate()); }
void TMRVVariant::SetAsTDate(double v) { SetAsMRVDate(MRVDateTimeNumberToDay(v)); }
double TMRVVariant::AsTTime() const { return MRVTimeToDateTimeNumber(AsMRVTime()); }
// Only the Time part of the converted number is kept; its whole days are dropped.
void TMRVVariant::SetAsTTime(double v) { SetAsMRVTime(MRVNumberToDateTime(v).Time); }
double TMRVVariant::AsTDateTime() const { return MRVDateTimeToNumber(AsMRVDateTime()); }
void TMRVVariant::SetAsTDateTime(double v) { SetAsMRVDateTime(MRVNumberToDateTime(v)); }

std::string TMRVVariant::AsAnsiString() const {
  // NULL reads as an empty string rather than raising, unlike the numeric getters.
  if (IsNull()) return {};
  const auto* p = pData();
  const auto n = static_cast<size_t>(FDataSize);
  switch (FDataType) {
    case bftChar: case bftVarchar: return std::string(reinterpret_cast<const char*>(p), AnsiLength(p, n));
    case bftBlob: return std::string(reinterpret_cast<const char*>(p), n - 1);
    // CLOB bytes have no terminator, so all of them are text.
    case bftClob: return std::string(reinterpret_cast<const char*>(p), n);
    default: {
      // Other types are converted to a varchar and cut at its terminator.
      const TMRVValueBuffer b = ConvertValue(p, FDataSize, FDataType, bftVarchar);
      return std::string(reinterpret_cast<const char*>(b.Data()), AnsiLength(b.Data(), b.Size()));
    }
  }
}

void TMRVVariant::SetAsAnsiString(std::string_view v) {
  // The text up to its first zero byte, terminated; a short one on the
  // stack, so that nothing is allocated for it.
  const size_t n = AnsiLength(reinterpret_cast<const uint8_t*>(v.data()), v.size());
  std::array<uint8_t, 256> local;
  TMRVMemoryBlock longer;
  uint8_t* bytes = local.data();
  // n characters need n + 1 bytes, so 255 characters fit the 256-byte local buffer and 256 need a
  // block.
  if (n >= local.size()) {
    longer = TMRVMemoryBlock(n + 1, false);
    bytes = longer.Data();
  }
  std::memcpy(bytes, v.data(), n);
  bytes[n] = 0;
  // Through SetTyped, so "" becomes NULL and a non-text variant converts the text to its own type.
  SetTyped(bytes, static_cast<int32_t>(n + 1), bftVarchar);
}

std::u16string TMRVVariant::AsWideString() const {
  if (IsNull()) return {};
  const auto units = static_cast<size_t>(FDataSize) / 2;
  switch (FDataType) {
    case bftWideChar: case bftWideVarchar: return WideFromBytes(pData(), units, true);
    // CLOB units are all text, zeros included.
    case bftWideClob: return WideFromBytes(pData(), units, false);
    default: {
      const TMRVValueBuffer b = ConvertValue(pData(), FDataSize, FDataType, bftWideVarchar);
      return WideFromBytes(b.Data(), b.Size() / 2, true);
    }
  }
}

void TMRVVariant::SetAsWideString(std::u16string_view v) {
  // WideBytes cuts at the first zero character and appends the terminator.
  const TMRVValueBuffer b = WideBytes(v);
  SetTyped(b.Data(), static_cast<int32_t>(b.Size()), bftWideVarchar);
}

TMRVPlatformValue TMRVVariant::AsVariant() const {
  if (IsNull()) return TMRVNullValue{};
  switch (FDataType) {
    // BLOB and CLOB bytes reach the platform as text, through AsAnsiString or AsWideString.
    case bftChar: case bftVarchar: case bftBlob: case bftClob: return AsAnsiString();
    case bftWideChar: case bftWideVarchar: case bftWideClob: return AsWideString();
    case bftSignedInt8: return AsShortint();
    case bftSignedInt16: return AsSmallint();
    case bftSignedInt32: return AsInteger();
    case bftSignedInt64: return AsInt64();
    case bftUnsignedInt8: return AsByte();
    case bftUnsignedInt16: return AsWord();
    case bftUnsignedInt32: return AsCardinal();
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency:
      // Currency bytes are a double, so they load as bftDouble.
      return static_cast<double>(LoadFloat(GetTyped(FDataType), FDataType == bftCurrency ? bftDouble : FDataType));
    // Dates and times alone also go through the date-time conversion, so the platform always gets
    // one date value.
    case bftDate: case bftTime: case bftDateTime: return TMRVDateValue{AsTDateTime()};
    case bftLogical: return AsBoolean();
    // Byte values, bftUnknown and bftBFile have no platform form.
    default: MRVRaise(errors::UnsupportedVariantType, BaseFieldTypeName(FDataType));
  }
}

void TMRVVariant::SetAsVariant(const TMRVPlatformValue& v) {
  std::visit(
      [this, &v](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // An empty or NULL platform value makes a NULL that keeps the current type.
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TMRVNullValue>) Clear(FDataType);
        else if constexpr (std::is_same_v<T, int16_t>) SetAsSmallint(x);
        else if constexpr (std::is_same_v<T, int32_t>) SetAsInteger(x);
        else if constexpr (std::is_same_v<T, float>) SetAsSingle(x);
        else if constexpr (std::is_same_v<T, double>) SetAsDouble(x);
        else if constexpr (std::is_same_v<T, TMRVCurrencyValue>) SetAsCurrency(x.Value);
        else if constexpr (std::is_same_v<T, TMRVDateValue>) SetAsTDateTime(x.Value);
        else if constexpr (std::is_same_v<T, std::u16string>) SetAsWideString(x);
        else if constexpr (std::is_same_v<T, bool>) SetAsBoolean(x);
        else if constexpr (std::is_same_v<T, int8_t>) SetAsShortint(x);
        else if constexpr (std::is_same_v<T, uint8_t>) SetAsByte(x);
        else if constexpr (std::is_same_v<T, uint16_t>) SetAsWord(x);
        else if constexpr (std::is_same_v<T, uint32_t>) SetAsCardinal(x);
        else if constexpr (std::is_same_v<T, int64_t>) SetAsInt64(x);
        else if constexpr (std::is_same_v<T, TMRVWideStringValue>) SetAsWideString(x.Value);
        else if constexpr (std::is_same_v<T, std::string>) SetAsAnsiString(x);
        else MRVRaise(errors::UnsupportedVariantKind, MRVIntToStr(static_cast<int64_t>(v.index())));
      },
      v);
}

// ---- arithmetic and comparison ----

void TMRVVariant::InvertValue() {
  // A NULL stays NULL.
  if (IsNull()) return;
  const TMRVBaseFieldType t = FDataType;
  switch (t) {
    // bftTime is not here, so negating a time raises CannotInvertValue.
    case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64: case bftDate: {
      const int64_t v = LoadInteger(GetTyped(t), t);
      // The minimum 32- or 64-bit value has no positive counterpart and raises. Narrower types
      // wrap: bftSignedInt8 -128 negates to -128.
      if ((t == bftSignedInt64 && v == INT64_MIN) || ((t == bftSignedInt32 || t == bftDate) && v == INT32_MIN))
        MRVRaise(errors::IntegerOverflow);
      Adopt(StoreInteger(MRVReduceInteger(static_cast<int64_t>(0 - static_cast<uint64_t>(v)), t), t), t);
      return;
    }
    case bftUnsignedInt8: case bftUnsignedInt16: case bftUnsignedInt32: {
      // Unsigned codes map to the signed type of the same width (bftUnsignedInt8 to bftSignedInt8,
      // and so on), so the result changes type. bftUnsignedInt8 200 becomes -200, which reduces to
      // bftSignedInt8 56.
      const auto signedType = static_cast<TMRVBaseFieldType>(t - bftUnsignedInt8 + bftSignedInt8);
      const int64_t v = LoadInteger(GetTyped(t), t);
      Adopt(StoreInteger(MRVReduceInteger(-v, signedType), signedType), signedType);
      return;
    }
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency:
      // Currency is loaded as a double and stored back with its own type code.
      Adopt(StoreFloat(-LoadFloat(GetTyped(t), t == bftCurrency ? bftDouble : t), t), t);
      return;
    case bftLogical: SetAsBoolean(!AsBoolean()); return;
    default: MRVRaise(errors::CannotInvertValue, BaseFieldTypeName(t));
  }
}

void TMRVVariant::Add(const TMRVVariant& value) { Arithmetic(aoAdd, value); }
void TMRVVariant::Sub(const TMRVVariant& value) { Arithmetic(aoSub, value); }
void TMRVVariant::Mul(const TMRVVariant& value) { Arithmetic(aoMul, value); }
void TMRVVariant::Division(const TMRVVariant& value) { Arithmetic(aoDiv, value); }

void TMRVVariant::Arithmetic(TMRVArithmeticOp op, const TMRVVariant& value) {
  // A NULL operand makes the result NULL, except in text addition, where it is ignored: 'ab' +
  // NULL stays 'ab'.
  if (value.IsNull()) {
    if (!(op == aoAdd && IsStringDataType())) Clear(FDataType);
    return;
  }
  if (IsNull()) {
    // NULL text plus 'x' gives a copy of 'x'; for other types NULL stays NULL.
    if (op == aoAdd && IsStringDataType()) Assign(value, true);
    return;
  }
  // dateWins is false, so text plus a date is text concatenation.
  const TMRVBaseFieldType t = GetResultDataType(FDataType, value.FDataType, false);
  const bool numeric = IsNumericType(t) || IsDateTimeType(t) || t == bftLogical;
  // bftUnknown, BLOB and CLOB results, and text with anything but "+", raise the error of the
  // operator.
  if (!numeric && !(op == aoAdd && IsStringType(t))) MRVRaise(NonNumericError(op), kOpChars[op]);

  // The arithmetic itself fails as "Division error" in a division; failures
  // of reading the operands pass unchanged.
  auto kernel = [op](auto&& f) {
    if (op != aoDiv) return f();
    try {
      return f();
    } catch (const EMRVException& e) {
      MRVRaise(errors::DivisionError, e.Text());
    }
  };

  // Both operands already have the result type, so they are read in place and neither is copied.
  if (IsFloatType(t) && FDataType == t && value.FDataType == t) {
    // Two values of one floating type (a sum of a column, a product of two):
    // read and written in place, without copies of either.
    const long double a = LoadFloatAt(pData(), static_cast<size_t>(FDataSize), t);
    const long double b = LoadFloatAt(value.pData(), static_cast<size_t>(value.FDataSize), t);
    uint8_t bytes[kExtendedSize];
    StoreFloatAt(bytes, kernel([&] { return MRVFloatArithmetic(op, a, b); }), t);
    // The result bytes sit on the stack, so SetTyped writes them into the existing buffer.
    SetTyped(bytes, GetDataSize(t, 0), t);
    return;
  }
  // The work is done in a copy that is moved into *this only at the end, so a failed conversion or
  // kernel leaves this value as it was.
  TMRVVariant r(*this);
  r.Cast(t);
  if (IsStringType(t)) {
    if (IsWideStringType(t)) r.SetAsWideString(r.AsWideString() + value.AsWideString());
    else r.SetAsAnsiString(r.AsAnsiString() + value.AsAnsiString());
  } else if (IsIntegerType(t) || t == bftDate || t == bftTime) {
    // Dates and times use the integer kernel at their own width: a date of day 700000 plus
    // bftSignedInt32 5 gives day 700005.
    const int64_t a = LoadInteger(r.GetTyped(t), t), b = LoadInteger(value.GetTyped(t), t);
    r.Adopt(StoreInteger(kernel([&] { return MRVIntegerArithmetic(op, t, a, b); }), t), t);
  } else if (IsFloatType(t) || t == bftCurrency) {
    const TMRVBaseFieldType lt = t == bftCurrency ? bftDouble : t;
    const long double a = LoadFloat(r.GetTyped(t), lt), b = LoadFloat(value.GetTyped(t), lt);
    r.Adopt(StoreFloat(kernel([&] { return MRVFloatArithmetic(op, a, b); }), t), t);
  } else if (t == bftDateTime) {
    // Date parts use 32-bit arithmetic; Time parts use 64-bit so that a sum or product of
    // milliseconds is not wrapped before it is split into days.
    const TMRVDateTime a = r.AsMRVDateTime(), b = value.AsMRVDateTime();
    TMRVDateTime c;
    c.Date = static_cast<int32_t>(kernel([&] { return MRVIntegerArithmetic(op, bftSignedInt32, a.Date, b.Date); }));
    int64_t time = kernel([&] { return MRVIntegerArithmetic(op, bftSignedInt64, a.Time, b.Time); });
    // Whole days of the time go to the date; a negative time borrows days.
    int64_t days = time / kMSecsPerDay;
    time %= kMSecsPerDay;
    // Time 80,000,000 + 10,000,000 gives 90,000,000: 1 day carries to Date and 3,600,000 ms stays.
    // A time of -1000 becomes 86,399,000 with one day borrowed.
    if (time < 0) time += kMSecsPerDay, --days;
    c.Date = static_cast<int32_t>(MRVReduceInteger(c.Date + days, bftSignedInt32));
    c.Time = static_cast<int32_t>(time);
    r.Adopt(StoreDateTime(c), t);
  } else {
    // Reached only when both operands are logical. Every operator acts as OR here: true * false
    // gives true.
    r.SetAsBoolean(r.AsBoolean() || value.AsBoolean());
  }
  *this = std::move(r);
}

TMRVCompareResult TMRVVariant::Compare(const TMRVVariant& value, bool trueFalseNullLogic, bool caseInsensitive,
                                       bool partialKey) const {
  // For a partial key the right operand's text length bounds the comparison, so 'abc' matches key
  // 'ab'. A non-text right value gives -1, meaning no limit.
  const TMRVCompareResult r = CompareValues(Ref(), value.Ref(), partialKey ? value.StrLen() : -1, caseInsensitive);
  if (trueFalseNullLogic) return r;
  // Without three-valued logic NULL sorts lowest and two NULLs are equal.
  switch (r) {
    case cmprLeftNull: return cmprLower;
    case cmprRightNull: return cmprGreater;
    case cmprBothNull: return cmprEqual;
    default: return r;
  }
}

void TMRVVariant::TryToReduceWideStringToAnsiString() {
  if (IsNull() || !IsWideStringDataType()) return;
  std::string ansi;
  // When MRVTryWideToAnsi reports failure the value stays wide.
  if (!MRVTryWideToAnsi(AsWideString(), ansi)) return;
  // The variant is retyped first, because SetTyped keeps the current type and would otherwise
  // convert the text back to wide. Empty text then becomes a NULL varchar.
  Clear(bftVarchar);
  SetAsAnsiString(ansi);
}

// ---- stream form ----

void TMRVVariant::SaveToStream(TMRVByteWriter& stream) const {
  // Type code, then a flag (0xFF for NULL, 0 otherwise), and only for a non-NULL value the int32
  // size and the bytes.
  stream.Write<uint8_t>(FDataType);
  stream.Write<uint8_t>(IsNull() ? 0xFF : 0);
  if (IsNull()) return;
  stream.Write<int32_t>(FDataSize);
  stream.WriteBytes({pData(), static_cast<size_t>(FDataSize)});
}

void TMRVVariant::LoadFromStream(TMRVByteReader& stream) {
  const auto type = stream.Read<uint8_t>();
  // Any nonzero flag reads as NULL.
  const bool isNull = stream.Read<uint8_t>() != 0;
  // The type code is checked after both bytes are read, so the stream has moved past them even
  // when this raises.
  if (type >= kBaseFieldTypeCount) MRVRaise(errors::UnsupportedBaseType, MRVIntToStr(type));
  const auto t = static_cast<TMRVBaseFieldType>(type);
  if (isNull) {
    Clear(t);
    return;
  }
  const auto size = stream.Read<int32_t>();
  // A negative size raises before any bytes are read.
  if (size < 0) MRVRaise(errors::ValueSizeInvalid, size, BaseFieldTypeName(t));
  const auto bytes = stream.ReadBytes(static_cast<size_t>(size));
  // The bytes are copied, so the variant does not depend on the stream's buffer.
  SetData(bytes.data(), size, t, true);
}

// ---- record fields ----

void MRVGetFieldValue(const TMRVRecordLayout& layout, const uint8_t* record, int field, TMRVVariant& value,
                      bool link) {
  const TMRVFieldSlot& f = layout.Field(field);
  // BLOB slots hold locations rather than values, so both field helpers refuse them.
  if (IsBlobType(f.DataType)) MRVRaise(errors::BlobFieldValue, field);
  if (TMRVRecordLayout::IsNull(record, field)) {
    value.Clear(f.DataType);
    return;
  }
  const uint8_t* slot = record + f.MemoryOffset;
  auto size = static_cast<size_t>(f.MemorySize);
  // Scans 16-bit units for the terminator and keeps it. In a 10-byte slot holding "ab", k stops at
  // 4 and the size becomes 6. With no terminator the whole slot is kept.
  if (IsWideStringType(f.DataType)) {
    size_t k = 0;
    while (k + 1 < size && (slot[k] | slot[k + 1]) != 0) k += 2;
    size = std::min(size, k + 2);
  } else if (IsStringType(f.DataType)) {
    // Text keeps its terminator but drops any bytes after it.
    size = std::min(size, AnsiLength(slot, size) + 1);
  }
  // With link, the value points into the record, which must outlive it and must not change
  // meanwhile.
  value.SetData(slot, static_cast<int32_t>(size), f.DataType, !link);
}

void MRVSetFieldValue(const TMRVRecordLayout& layout, uint8_t* record, int field, const TMRVVariant& value) {
  const TMRVFieldSlot& f = layout.Field(field);
  if (IsBlobType(f.DataType)) MRVRaise(errors::BlobFieldValue, field);
  if (value.DataType() == f.DataType) {
    // Nothing to convert: the bytes go straight in.
    TMRVRecordLayout::SetNull(record, field, !value.CopyDataToAddress(record + f.MemoryOffset, f.MemorySize));
    return;
  }
  TMRVVariant v;
  // The link avoids copying the source; Cast then builds its own converted bytes, so value is not
  // changed.
  v.Assign(value, false);
  v.Cast(f.DataType);
  // As above, a result that is NULL or empty text after conversion sets the null bit instead of
  // writing.
  if (v.CopyDataToAddress(record + f.MemoryOffset, f.MemorySize)) TMRVRecordLayout::SetNull(record, field, false);
  else TMRVRecordLayout::SetNull(record, field, true);
}

}  // namespace veltrane
