/*
 * Implements the metadata helpers, definitions and lists declared in the header. Loading runs top
 * down: a list clears itself, reads a count bounded by the bytes left, then appends each new
 * definition through the subclass's InternalAddCreated and lets it read itself; a field list then
 * lays the record out again. Saving writes the same fields in the same order. Each level opens a
 * read or write scope that installs the metadata errors and restores the previous ones when it
 * ends. Every time a field's default is set, including on load and Assign, it is parsed with the
 * process-wide parser.
 */
#include "core/MRVMetadata.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"

namespace veltrane {

namespace {

// Only stored and loaded, never deleted here; atomic so a parser installed on one thread is seen
// whole on another.
std::atomic<TMRVDefaultValueParser*> GDefaultValueParser{nullptr};

// The cap that TMRVMetadataWriteScope puts on the writer: 2^31 - 1 bytes.
constexpr size_t kMaxStreamSize = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// The fewest bytes of the stream forms (a definition header with an empty name,
// a NULL value, a column with an empty name).
constexpr size_t kHeaderMinSize = kMetaHeaderMinStreamSize;
constexpr size_t kValueMinSize = 2;
// The smallest non-BLOB field: 5 + 1 + 1 + 4 + 32 + 1 + 2 = 46 bytes.
constexpr size_t kFieldDefMinSize = kHeaderMinSize + 1 + 1 + 4 + 4 * 8 + 1 + kValueMinSize;
// An index column with an empty name: length byte, two flags, the indexed-size int32 = 7 bytes.
constexpr size_t kIndexColumnMinSize = 1 + 1 + 1 + 4;
// An index with no columns: 5 + 1 + 1 + 1 + 4 + 4 = 16 bytes.
constexpr size_t kIndexDefMinSize = kHeaderMinSize + 1 + 1 + 1 + 4 + 4;

// The largest declared size whose slot (and whose slot's size in bytes) fits 32 bits.
int32_t MaxFieldSize(TMRVBaseFieldType t) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // Wide string types get half the range: their largest size is 1073741822, the others'
  // 2147483646.
  return IsWideStringType(t) ? kMax / 2 - 1 : kMax - 1;
}

bool HasDeclaredSize(TMRVBaseFieldType t) {
  // Only these types keep their declared size; SetTypes stores 0 for every other type.
  return IsStringType(t) || t == bftBytes || t == bftVarBytes;
}

bool IsValidFieldSize(TMRVBaseFieldType t, int32_t size) {
  // Types without a declared size accept any number here, negative ones included.
  return !HasDeclaredSize(t) || (size >= 0 && size <= MaxFieldSize(t));
}

}  // namespace

void MRVSetDefaultValueParser(TMRVDefaultValueParser* parser) { GDefaultValueParser.store(parser); }
TMRVDefaultValueParser* MRVGetDefaultValueParser() { return GDefaultValueParser.load(); }

// ---- names ----

std::string MRVMetaName(std::string_view ansiName) {
  // Shorter names, the empty one included, come back unchanged.
  return std::string(ansiName.substr(0, kMaxMetaNameLength));
}

// Converts first and cuts afterwards, so the 255 limit counts 8-bit characters, not UTF-8 bytes.
std::string MRVMetaNameFromUtf8(std::string_view utf8) { return MRVMetaName(MRVUtf8ToAnsi(utf8)); }

// Lengths must match, then bytes are compared one by one after upper-casing each through the
// code-page table.
bool MRVSameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (MRVAnsiUpperChar(static_cast<uint8_t>(a[i])) != MRVAnsiUpperChar(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

// ---- stream helpers ----

TMRVMetadataReadScope::TMRVMetadataReadScope(TMRVByteReader& reader)
    : FReader(reader), FPrevious(reader.ShortReadError()) {
  // The previous error is kept for the destructor, so a field load nested inside a list load
  // restores the list's setting on exit.
  FReader.SetShortReadError(&errors::MetadataStreamRead);
}

TMRVMetadataWriteScope::TMRVMetadataWriteScope(TMRVByteWriter& writer)
    : FWriter(writer), FPreviousLimit(writer.Limit()), FPreviousError(writer.ShortWriteError()) {
  // Takes the smaller of the existing limit and the cap, so a tighter limit set by an outer scope
  // still holds.
  FWriter.SetLimit(std::min(FPreviousLimit, kMaxStreamSize), &errors::MetadataStreamWrite);
}

void MRVMetadataInvalid(std::string_view what, int64_t value, size_t position) {
  MRVRaise(errors::MetadataValueInvalid, what, value, position);
}

void MRVWriteShortString(TMRVByteWriter& w, std::string_view s) {
  // Cutting first keeps the length within one byte.
  s = s.substr(0, kMaxMetaNameLength);
  w.Write<uint8_t>(static_cast<uint8_t>(s.size()));
  w.WriteBytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

std::string MRVReadShortString(TMRVByteReader& r) {
  // No scope of its own: a short read raises whatever error the caller's scope installed.
  const auto length = r.Read<uint8_t>();
  const auto bytes = r.ReadBytes(length);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A one-byte count cannot hold 256, the count of a 255-character name: it is
// written as 0, and since no count is ever 0 (the length byte itself is
// counted), 0 reads back as 256. Shorter names keep their plain count.
void MRVWriteCountedShortString(TMRVByteWriter& w, std::string_view s, bool fourByteCount) {
  s = s.substr(0, kMaxMetaNameLength);
  // The count includes the length byte: "ABC" gives 4, written as 04 03 'A' 'B' 'C'; a
  // 255-character name gives 256, which the one-byte cast writes as 0.
  const auto count = static_cast<int32_t>(s.size()) + 1;
  if (fourByteCount) w.Write<int32_t>(count);
  else w.Write<uint8_t>(static_cast<uint8_t>(count));
  MRVWriteShortString(w, s);
}

std::string MRVReadCountedShortString(TMRVByteReader& r, bool fourByteCount) {
  const size_t at = r.Position();
  int32_t count = fourByteCount ? r.Read<int32_t>() : r.Read<uint8_t>();
  // Only the one-byte form maps 0 to 256; in the four-byte form 0 fails the range check below.
  if (!fourByteCount && count == 0) count = 256;
  if (count < 1 || count > 256) MRVMetadataInvalid("name size", count, at);
  const size_t lengthAt = r.Position();
  const auto length = r.Read<uint8_t>();
  // Count and length must agree: a count of 4 demands a length byte of 3.
  if (length + 1 != count) MRVMetadataInvalid("name length", length, lengthAt);
  const auto bytes = r.ReadBytes(length);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

int32_t MRVReadListCount(TMRVByteReader& r, size_t minItemSize, std::string_view what) {
  const size_t at = r.Position();
  const auto count = r.Read<int32_t>();
  // Dividing the bytes left, rather than multiplying the count, cannot overflow: with 100 bytes
  // left and 46-byte items at most 2 pass, and 3 raises before anything is allocated.
  if (count < 0 || static_cast<size_t>(count) > r.Remaining() / minItemSize) MRVMetadataInvalid(what, count, at);
  return count;
}

// ---- TMRVMetaObjectDef ----

void TMRVMetaObjectDef::CheckSameClass(const TMRVMetaObjectDef& source) const {
  // Compares class names, so a subclass that does not override ClassName matches its base.
  if (source.ClassName() != ClassName()) MRVRaise(errors::DefinitionKindMismatch, source.ClassName(), ClassName());
}

// Schema name and ID are copied too, though the stream form does not carry them.
void TMRVMetaObjectDef::Assign(const TMRVMetaObjectDef& source) {
  CheckSameClass(source);
  FName = source.FName;
  FObjectID = source.FObjectID;
  FSchemaName = source.FSchemaName;
  FSchemaID = source.FSchemaID;
}

// Reads only the name and the ID; the schema members keep their values.
void TMRVMetaObjectDef::LoadFromStream(TMRVByteReader& stream) {
  TMRVMetadataReadScope scope(stream);
  FName = MRVReadShortString(stream);
  FObjectID = stream.Read<int32_t>();
}

void TMRVMetaObjectDef::SaveToStream(TMRVByteWriter& stream) const {
  TMRVMetadataWriteScope scope(stream);
  MRVWriteShortString(stream, FName);
  stream.Write<int32_t>(FObjectID);
}

std::string TMRVMetaObjectDef::NameUtf8() const { return MRVAnsiToUtf8(FName); }

// ---- TMRVFieldDef ----

TMRVFieldDef::~TMRVFieldDef() = default;

void TMRVFieldDef::Assign(const TMRVMetaObjectDef& source) {
  TMRVMetaObjectDef::Assign(source);
  // The cast relies on the class-name check made by the base Assign.
  const auto& s = static_cast<const TMRVFieldDef&>(source);
  FBaseFieldType = s.FBaseFieldType;
  FAdvancedFieldType = s.FAdvancedFieldType;
  FFieldSize = s.FFieldSize;
  FDiskDataSize = s.FDiskDataSize;
  FMemoryDataSize = s.FMemoryDataSize;
  FDiskOffset = s.FDiskOffset;
  FMemoryOffset = s.FMemoryOffset;
  FFieldNoReference = s.FFieldNoReference;
  FBLOBCompressionAlgorithm = s.FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = s.FBLOBCompressionMode;
  FBLOBBlockSize = s.FBLOBBlockSize;
  FAutoincIncrement = s.FAutoincIncrement;
  FAutoincInitialValue = s.FAutoincInitialValue;
  FAutoincMinValue = s.FAutoincMinValue;
  FAutoincMaxValue = s.FAutoincMaxValue;
  FAutoincCycled = s.FAutoincCycled;
  // Going through SetDefaultValue parses the expression again with the current parser and checks
  // the value against the sizes just copied.
  SetDefaultValue(s.FDefaultValue);
}

void TMRVFieldDef::SetTypes(TMRVAdvancedFieldType advanced, TMRVBaseFieldType base, int32_t size) {
  // Everything is validated before any member changes, so a raise leaves the field as it was.
  if (!IsValidFieldSize(base, size)) MRVRaise(errors::InvalidFieldSize, size, NameUtf8());
  const int32_t fieldSize = HasDeclaredSize(base) ? size : 0;
  const int32_t memorySize = GetDataSize(base, fieldSize);
  // Only a constant default is checked; an expression's result is not known yet.
  if (!FDefaultValueExpr) CheckDefaultValueFits(FDefaultValue, base, memorySize);
  FAdvancedFieldType = advanced;
  FBaseFieldType = base;
  FFieldSize = fieldSize;
  FMemoryDataSize = memorySize;
  FDiskDataSize = GetDiskDataSize(base, fieldSize);
}

void TMRVFieldDef::SetFieldDefDataType(TMRVAdvancedFieldType type, int32_t size) {
  const TMRVBaseFieldType base = AdvancedToBaseFieldType(type);
  if (base == bftUnknown) MRVRaise(errors::UnsupportedAdvancedType, AdvancedFieldTypeName(type));
  SetTypes(type, base, size);
}

void TMRVFieldDef::SetFieldDefDataType(TMRVBaseFieldType type, int32_t size) {
  const TMRVAdvancedFieldType advanced = BaseToAdvancedFieldType(type);
  if (advanced == aftUnknown) MRVRaise(errors::UnsupportedBaseType, BaseFieldTypeName(type));
  SetTypes(advanced, type, size);
}

void TMRVFieldDef::SetDefaultValue(const TMRVVariant& value) {
  // Parse, check, then store: a refused default leaves the old value and expression in place.
  auto expr = ParseDefaultValueExpr(value);
  if (!expr) CheckDefaultValueFits(value, FBaseFieldType, FMemoryDataSize);
  FDefaultValue.Assign(value, true);
  FDefaultValueExpr = std::move(expr);
}

// A text default is an expression (a function of the current date, say) when
// the parser reads it as one that refers to no field and yields a value whose
// text is not the default's own text; otherwise it is a stored constant.
std::unique_ptr<TMRVValueExpression> TMRVFieldDef::ParseDefaultValueExpr(const TMRVVariant& value) {
  TMRVDefaultValueParser* parser = MRVGetDefaultValueParser();
  // No parser, a NULL or a non-text value means a constant.
  if (!parser || value.IsNull() || !IsStringType(value.DataType())) return nullptr;
  try {
    auto expr = parser->ParseDefaultValue(value);
    if (!expr || expr->RefersToFields()) return nullptr;
    TMRVVariant result;
    expr->Evaluate(result);
    // A result equal to its own text marks a literal: text 'abc' evaluating to 'abc' stays a
    // constant.
    if (result.IsNull() || result.AsWideString() == value.AsWideString()) return nullptr;
    return expr;
  } catch (const EMRVException&) {
    return nullptr;
  }
}

// A constant default is copied into the field's slot when a record is made:
// one that would not fit is refused here, when the field is defined. A
// default that does not convert to the field's type at all is left to fail
// when a record receives it (it may be an expression of an evaluator that is
// not installed).
void TMRVFieldDef::CheckDefaultValueFits(const TMRVVariant& value, TMRVBaseFieldType base,
                                         int32_t memorySize) const {
  // NULL, unknown-type and BLOB defaults are not checked.
  if (value.IsNull() || base == bftUnknown || IsBlobType(base)) return;
  TMRVVariant v(value);
  try {
    v.Cast(base);
  } catch (const EMRVException&) {
    // A value that does not convert is not refused here; ComputeDefaultValue will raise when it
    // casts it.
    return;
  }
  // DataSize is taken after the cast, so the fit is measured in the field's storage type.
  if (!v.IsNull() && v.DataSize() > memorySize)
    MRVRaise(errors::DefaultValueTooLarge, NameUtf8(), v.DataSize(), memorySize);
}

void TMRVFieldDef::ComputeDefaultValue(TMRVVariant& value) const {
  // An expression is evaluated again on each call, so each record gets a fresh result.
  if (FDefaultValueExpr) {
    value.Clear();
    FDefaultValueExpr->Evaluate(value);
  } else {
    value.Assign(FDefaultValue, true);
  }
  // The cast runs for both kinds, so the caller always receives the storage type.
  value.Cast(FBaseFieldType);
}

// The reads must follow SaveToStream's order exactly; the stream carries no field tags.
void TMRVFieldDef::LoadFromStream(TMRVByteReader& stream) {
  TMRVMetadataReadScope scope(stream);
  TMRVMetaObjectDef::LoadFromStream(stream);
  const size_t typeAt = stream.Position();
  const auto base = stream.Read<uint8_t>();
  const auto advanced = stream.Read<uint8_t>();
  // bftUnknown and codes past the type table are refused.
  if (base == bftUnknown || base >= kBaseFieldTypeCount) MRVMetadataInvalid("storage type", base, typeAt);
  // The declared type must map to the storage type just read, so the two codes cannot disagree.
  if (advanced >= kAdvancedFieldTypeCount ||
      AdvancedToBaseFieldType(static_cast<TMRVAdvancedFieldType>(advanced)) != base)
    MRVMetadataInvalid("declared type", advanced, typeAt + 1);
  FBaseFieldType = static_cast<TMRVBaseFieldType>(base);
  FAdvancedFieldType = static_cast<TMRVAdvancedFieldType>(advanced);
  const size_t sizeAt = stream.Position();
  FFieldSize = stream.Read<int32_t>();
  // The size is checked before the slot sizes are derived from it.
  if (!IsValidFieldSize(FBaseFieldType, FFieldSize)) MRVMetadataInvalid("field size", FFieldSize, sizeAt);
  // The compression fields exist only for BLOB types; a non-BLOB field keeps whatever compression
  // values it held.
  if (IsBlob()) {
    const size_t algorithmAt = stream.Position();
    const auto algorithm = stream.Read<uint8_t>();
    // Codes above acaPPM are refused; the mode and block size are taken as read.
    if (algorithm > static_cast<uint8_t>(TMRVCompressionAlgorithm::acaPPM))
      MRVMetadataInvalid("BLOB compression algorithm", algorithm, algorithmAt);
    FBLOBCompressionAlgorithm = static_cast<TMRVCompressionAlgorithm>(algorithm);
    FBLOBCompressionMode = stream.Read<uint8_t>();
    FBLOBBlockSize = stream.Read<int32_t>();
  }
  FAutoincIncrement = stream.Read<int64_t>();
  FAutoincInitialValue = stream.Read<int64_t>();
  FAutoincMinValue = stream.Read<int64_t>();
  FAutoincMaxValue = stream.Read<int64_t>();
  FAutoincCycled = MRVReadFlag(stream);
  // Slot sizes are not stored; they are derived from the type and size.
  FMemoryDataSize = GetDataSize(FBaseFieldType, FFieldSize);
  FDiskDataSize = GetDiskDataSize(FBaseFieldType, FFieldSize);
  // The default is read in the field's storage type; SetDefaultValue then parses it again and may
  // raise DefaultValueTooLarge.
  TMRVVariant defaultValue(FBaseFieldType);
  defaultValue.LoadFromStream(stream);
  SetDefaultValue(defaultValue);
}

// Offsets, slot sizes and FFieldNoReference are not written; loading derives the sizes and the
// list recomputes the offsets.
void TMRVFieldDef::SaveToStream(TMRVByteWriter& stream) const {
  TMRVMetadataWriteScope scope(stream);
  TMRVMetaObjectDef::SaveToStream(stream);
  stream.Write<uint8_t>(FBaseFieldType);
  stream.Write<uint8_t>(FAdvancedFieldType);
  stream.Write<int32_t>(FFieldSize);
  if (IsBlob()) {
    stream.Write<uint8_t>(static_cast<uint8_t>(FBLOBCompressionAlgorithm));
    stream.Write<uint8_t>(FBLOBCompressionMode);
    stream.Write<int32_t>(FBLOBBlockSize);
  }
  stream.Write<int64_t>(FAutoincIncrement);
  stream.Write<int64_t>(FAutoincInitialValue);
  stream.Write<int64_t>(FAutoincMinValue);
  stream.Write<int64_t>(FAutoincMaxValue);
  MRVWriteFlag(stream, FAutoincCycled);
  // Only the default's text is written; an expression is rebuilt from it on load.
  FDefaultValue.SaveToStream(stream);
}

// ---- TMRVIndexDef ----

void TMRVIndexDef::Assign(const TMRVMetaObjectDef& source) {
  TMRVMetaObjectDef::Assign(source);
  const auto& s = static_cast<const TMRVIndexDef&>(source);
  FIndexType = s.FIndexType;
  FIndexColumns = s.FIndexColumns;
  FUnique = s.FUnique;
  FPrimary = s.FPrimary;
  FRootPageNo = s.FRootPageNo;
  FTemporary = s.FTemporary;
  FSessionID = s.FSessionID;
  FTableState = s.FTableState;
  FNeedRebuild = s.FNeedRebuild;
}

TMRVIndexColumn& TMRVIndexDef::GetIndexColumn(int index) {
  if (index < 0 || index >= ColumnCount()) MRVRaise(errors::DefinitionIndexOutOfRange, index, ColumnCount());
  return FIndexColumns[static_cast<size_t>(index)];
}

const TMRVIndexColumn& TMRVIndexDef::GetIndexColumn(int index) const {
  // The const form reuses the checked one, so both raise the same error.
  return const_cast<TMRVIndexDef*>(this)->GetIndexColumn(index);
}

void TMRVIndexDef::SetColumnCount(int count) {
  // A negative count raises, reported as the index.
  if (count < 0) MRVRaise(errors::DefinitionIndexOutOfRange, count, ColumnCount());
  FIndexColumns.resize(static_cast<size_t>(count));
}

void TMRVIndexDef::AssignByNames(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                                 std::span<const std::string> caseSensitivity) {
  if (fieldNames.size() != ascDesc.size())
    MRVRaise(errors::AssignByNamesLengths1, fieldNames.size(), ascDesc.size());
  if (fieldNames.size() != caseSensitivity.size())
    MRVRaise(errors::AssignByNamesLengths2, fieldNames.size(), caseSensitivity.size());
  std::vector<TMRVIndexColumn> columns(fieldNames.size());
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    columns[i].FFieldName = MRVMetaName(fieldNames[i]);
    // Any entry other than "DESC", in any case, means ascending.
    columns[i].FDescending = MRVSameName(ascDesc[i], "DESC");
    columns[i].FCaseInsensitive = MRVSameName(caseSensitivity[i], "NO_CASE");
    // Every column gets the default indexed size; nothing in the arguments sets it.
    columns[i].FMaxIndexedSize = kDefaultMaxIndexedSize;
  }
  FIndexColumns = std::move(columns);
}

void TMRVIndexDef::LoadFromStream(TMRVByteReader& stream) {
  TMRVMetadataReadScope scope(stream);
  TMRVMetaObjectDef::LoadFromStream(stream);
  const size_t typeAt = stream.Position();
  const auto type = stream.Read<uint8_t>();
  // Only itBTree is accepted.
  if (type != itBTree) MRVMetadataInvalid("index type", type, typeAt);
  FIndexType = static_cast<TMRVIndexType>(type);
  FUnique = MRVReadFlag(stream);
  FPrimary = MRVReadFlag(stream);
  const size_t countAt = stream.Position();
  // The root page is read before the count is checked, so the bound uses the bytes after it: 20
  // bytes left allow at most 2 columns of 7.
  const auto count = stream.Read<int32_t>();
  FRootPageNo = stream.Read<int32_t>();
  if (count < 0 || static_cast<size_t>(count) > stream.Remaining() / kIndexColumnMinSize)
    MRVMetadataInvalid("index column count", count, countAt);
  // The old columns are dropped only after the count is accepted.
  FIndexColumns.clear();
  FIndexColumns.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TMRVIndexColumn c;
    c.FFieldName = MRVReadShortString(stream);
    c.FDescending = MRVReadFlag(stream);
    c.FCaseInsensitive = MRVReadFlag(stream);
    c.FMaxIndexedSize = stream.Read<int32_t>();
    FIndexColumns.push_back(std::move(c));
  }
  // Session state is not stored, so it is reset here.
  FTemporary = false;
  FSessionID = -1;
  FTableState = 0;
  FNeedRebuild = false;
}

void TMRVIndexDef::SaveToStream(TMRVByteWriter& stream) const {
  TMRVMetadataWriteScope scope(stream);
  TMRVMetaObjectDef::SaveToStream(stream);
  stream.Write<uint8_t>(FIndexType);
  MRVWriteFlag(stream, FUnique);
  MRVWriteFlag(stream, FPrimary);
  // The count comes from the vector, matching the columns written below.
  stream.Write<int32_t>(ColumnCount());
  stream.Write<int32_t>(FRootPageNo);
  for (const TMRVIndexColumn& c : FIndexColumns) {
    MRVWriteShortString(stream, c.FFieldName);
    MRVWriteFlag(stream, c.FDescending);
    MRVWriteFlag(stream, c.FCaseInsensitive);
    stream.Write<int32_t>(c.FMaxIndexedSize);
  }
}

// ---- TMRVMetaObjectDefs ----

TMRVMetaObjectDefs::~TMRVMetaObjectDefs() = default;

// The base list accepts any definition; TMRVMetaObjectDefsOf narrows this to its type.
bool TMRVMetaObjectDefs::Accepts(const TMRVMetaObjectDef&) const { return true; }

size_t TMRVMetaObjectDefs::MinItemStreamSize() const { return kHeaderMinSize; }

std::unique_ptr<TMRVMetaObjectDef> TMRVMetaObjectDefs::CreateLike(const TMRVMetaObjectDef&) const {
  MRVRaise(errors::MethodNotOverridden, "InternalAddCreated", ClassName());
}

void TMRVMetaObjectDefs::CheckIndex(int index, int count) const {
  // The message shows the list's count, not `count`, so Insert's bound of count + 1 is not what is
  // reported.
  if (index < 0 || index >= count) MRVRaise(errors::DefinitionIndexOutOfRange, index, GetCount());
}

void TMRVMetaObjectDefs::CheckKind(const TMRVMetaObjectDef& def) const {
  if (!Accepts(def)) MRVRaise(errors::DefinitionKindMismatch, def.ClassName(), ClassName());
}

void TMRVMetaObjectDefs::Add(std::unique_ptr<TMRVMetaObjectDef> def) {
  // A refused definition is freed when the argument's unique_ptr goes out of scope.
  CheckKind(*def);
  FItems.push_back(std::move(def));
}

TMRVMetaObjectDef& TMRVMetaObjectDefs::InternalAddCreated() {
  MRVRaise(errors::MethodNotOverridden, "InternalAddCreated", ClassName());
}

void TMRVMetaObjectDefs::LoadFromStream(TMRVByteReader& stream) {
  TMRVMetadataReadScope scope(stream);
  // FLoadedItemCount is set before the items load, and each item is appended before it reads, so a
  // failure leaves that partly read item in the list.
  Clear();
  FLoadedItemCount = MRVReadListCount(stream, MinItemStreamSize(), "definition count");
  for (int32_t i = 0; i < FLoadedItemCount; ++i) InternalAddCreated().LoadFromStream(stream);
}

void TMRVMetaObjectDefs::SaveToStream(TMRVByteWriter& stream) const {
  TMRVMetadataWriteScope scope(stream);
  // Uses the virtual count; TMRVIndexDefs overrides the whole save to leave out temporary indexes.
  stream.Write<int32_t>(GetCount());
  for (const auto& def : FItems) def->SaveToStream(stream);
}

void TMRVMetaObjectDefs::Assign(const TMRVMetaObjectDefs& source) {
  // Without this guard Clear would destroy the source before copying it.
  if (&source == this) return;
  Clear();
  for (const auto& def : source.FItems) {
    // The check runs against the copies added so far, so it catches a name repeated within the
    // source.
    if (UniqueNames() && GetDefNumberByName(def->Name()) != -1)
      MRVRaise(errors::DuplicateFieldName, def->NameUtf8());
    // CreateLike makes the list's kind; Assign then checks that the source is of the same class.
    auto copy = CreateLike(*def);
    copy->Assign(*def);
    Add(std::move(copy));
  }
}

void TMRVMetaObjectDefs::Delete(int index) {
  CheckIndex(index, GetCount());
  FItems.erase(FItems.begin() + index);
}

void TMRVMetaObjectDefs::Insert(int index, std::unique_ptr<TMRVMetaObjectDef> def) {
  // Allowing the count lets Insert append at the end.
  CheckIndex(index, GetCount() + 1);
  CheckKind(*def);
  FItems.insert(FItems.begin() + index, std::move(def));
}

void TMRVMetaObjectDefs::Move(int curIndex, int newIndex) {
  // Both positions are checked against the current count; the item is removed, then inserted into
  // the shortened list: [A,B,C] Move(0,2) gives [B,C,A].
  CheckIndex(curIndex, GetCount());
  CheckIndex(newIndex, GetCount());
  auto def = std::move(FItems[static_cast<size_t>(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(def));
}

int TMRVMetaObjectDefs::GetDefNumberByName(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    // The first match in list order wins.
    if (MRVSameName(FItems[i]->Name(), name)) return static_cast<int>(i);
  }
  return -1;
}

TMRVMetaObjectDef* TMRVMetaObjectDefs::GetDefByName(std::string_view name) const {
  const int i = GetDefNumberByName(name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

int TMRVMetaObjectDefs::GetDefNumberByObjectId(int32_t id) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    // Definitions not yet given an ID hold -1, so searching for -1 finds the first of them.
    if (FItems[i]->FObjectID == id) return static_cast<int>(i);
  }
  return -1;
}

TMRVMetaObjectDef* TMRVMetaObjectDefs::GetDefByObjectId(int32_t id) const {
  const int i = GetDefNumberByObjectId(id);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

void TMRVMetaObjectDefs::SetDef(int index, std::unique_ptr<TMRVMetaObjectDef> value) {
  CheckIndex(index, GetCount());
  CheckKind(*value);
  FItems[static_cast<size_t>(index)] = std::move(value);
}

void TMRVMetaObjectDefs::AssignNewObjectIds(TMRVObjectIdProvider& ids) {
  // IDs are drawn in list order, one per definition.
  for (auto& def : FItems) def->FObjectID = ids.GetNewObjectId();
}

// ---- TMRVFieldDefs ----

TMRVMetaObjectDef& TMRVFieldDefs::InternalAddCreated() {
  FItems.push_back(std::make_unique<TMRVFieldDef>());
  return *FItems.back();
}

std::unique_ptr<TMRVMetaObjectDef> TMRVFieldDefs::CreateLike(const TMRVMetaObjectDef&) const {
  return std::make_unique<TMRVFieldDef>();
}

size_t TMRVFieldDefs::MinItemStreamSize() const { return kFieldDefMinSize; }

void TMRVFieldDefs::LoadFromStream(TMRVByteReader& stream) {
  TMRVMetaObjectDefs::LoadFromStream(stream);
  // Offsets are not stored, so they are recomputed after every load.
  RecalcFieldOffsets();
}

void TMRVFieldDefs::RecalcFieldOffsets() {
  const int count = GetCount();
  // The null bitmap takes one bit per field, rounded up: 10 fields give 2 bytes. The sum is kept
  // in 64 bits so it cannot overflow before the check.
  int64_t total = (count + 7) / 8;
  for (int i = 0; i < count; ++i) total += (*this)[i].FMemoryDataSize;
  if (total > std::numeric_limits<int32_t>::max()) MRVRaise(errors::RecordTooLarge, std::numeric_limits<int32_t>::max());
  TMRVRecordLayout layout;
  // The layout is built apart and offsets are copied only afterwards, so a raise leaves the old
  // layout and offsets in place.
  for (int i = 0; i < count; ++i) layout.AddField((*this)[i].FBaseFieldType, (*this)[i].FFieldSize);
  for (int i = 0; i < count; ++i) {
    TMRVFieldDef& f = (*this)[i];
    f.FMemoryOffset = layout.Field(i).MemoryOffset;
    f.FDiskOffset = layout.Field(i).DiskOffset;
  }
  FLayout = std::move(layout);
}

// ---- TMRVIndexDefs ----

TMRVMetaObjectDef& TMRVIndexDefs::InternalAddCreated() {
  FItems.push_back(std::make_unique<TMRVIndexDef>());
  return *FItems.back();
}

std::unique_ptr<TMRVMetaObjectDef> TMRVIndexDefs::CreateLike(const TMRVMetaObjectDef&) const {
  return std::make_unique<TMRVIndexDef>();
}

size_t TMRVIndexDefs::MinItemStreamSize() const { return kIndexDefMinSize; }

void TMRVIndexDefs::SaveToStream(TMRVByteWriter& stream) const {
  TMRVMetadataWriteScope scope(stream);
  // Counting first makes the count written match the indexes that follow.
  const auto stored = std::count_if(FItems.begin(), FItems.end(), [](const auto& def) {
    return !static_cast<const TMRVIndexDef&>(*def).FTemporary;
  });
  stream.Write<int32_t>(static_cast<int32_t>(stored));
  for (const auto& def : FItems) {
    if (!static_cast<const TMRVIndexDef&>(*def).FTemporary) def->SaveToStream(stream);
  }
}

int32_t TMRVIndexDefs::FindIndex(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                                 std::span<const std::string> caseSensitivity, int32_t sessionID,
                                 const TMRVFieldDefs& fieldDefs) const {
  if (fieldNames.size() != ascDesc.size()) MRVRaise(errors::FindIndexLengths1, fieldNames.size(), ascDesc.size());
  if (fieldNames.size() != caseSensitivity.size())
    MRVRaise(errors::FindIndexLengths2, fieldNames.size(), caseSensitivity.size());
  for (int n = 0; n < GetCount(); ++n) {
    const TMRVIndexDef& index = (*this)[n];
    // Extra columns are never compared, so an index whose leading columns match also qualifies.
    if (static_cast<size_t>(index.ColumnCount()) < fieldNames.size()) continue;
    // Another session's temporary index is skipped.
    if (index.FTemporary && index.FSessionID != sessionID) continue;
    bool matches = true;
    for (size_t i = 0; i < fieldNames.size() && matches; ++i) {
      const TMRVIndexColumn& column = index.FIndexColumns[i];
      const bool descending = MRVSameName(ascDesc[i], "DESC");
      const bool noCase = MRVSameName(caseSensitivity[i], "NO_CASE");
      const TMRVFieldDef* field = fieldDefs.GetFieldDefByName(fieldNames[i]);
      const bool isText = field && IsStringType(field->FBaseFieldType);
      matches = MRVSameName(column.FFieldName, fieldNames[i]) && column.FDescending == descending &&
                (noCase ? column.FCaseInsensitive : (!isText || !column.FCaseInsensitive));
    }
    // Returns the object ID, not the position in the list.
    if (matches) return index.FObjectID;
  }
  return -1;
}

}  // namespace veltrane
