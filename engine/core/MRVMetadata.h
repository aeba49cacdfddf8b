// Table metadata: the field and index definitions of a table, the ordered
// lists that own them, and the byte form in which they are stored.
//
// Every definition has a name (8-bit Windows-1250 text of at most 255
// characters; longer names are cut) and an object ID drawn from its database
// (-1 until assigned). Lists find definitions by name, ignoring case with the
// engine's own case tables, or by object ID; the first match in list order wins.
//
// Stream form (little-endian, written and read field by field):
//   definition header: name length (1), name, object ID (4)
//   field:  header, storage type (1), declared type (1), size (4),
//           [BLOB types only: compression algorithm (1), mode (1), block size (4)],
//           auto-increment step, initial, minimum, maximum (8 each), cycled (1),
//           default value (a TMRVVariant in its stream form)
//   index column: name length (1), name, descending (1), case-insensitive (1),
//           bytes kept in the short key (4)
//   index:  header, index type (1), unique (1), primary (1), column count (4),
//           root page (4), the columns
//   lists:  count (4), then the definitions (temporary indexes are not written)
// A flag byte is written as 1 and any non-zero byte reads as true. A failed
// read raises MetadataStreamRead, a failed write MetadataStreamWrite; counts
// and sizes that the rest of the stream cannot hold raise MetadataValueInvalid
// before anything is allocated for them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVCompression.h"
#include "core/MRVTypes.h"
#include "core/MRVVariant.h"

namespace veltrane {

inline constexpr size_t kMaxMetaNameLength = 255;
inline constexpr int32_t kDefaultBLOBBlockSize = 102400;
inline constexpr int32_t kDefaultMaxIndexedSize = 20;
// The fewest bytes of a definition header in the stream (an empty name and the ID).
inline constexpr size_t kMetaHeaderMinStreamSize = 1 + 4;

// ---- services the metadata needs from elsewhere ----

// Object identifiers of a database (the disk database keeps the counter in its file).
class TMRVObjectIdProvider {
 public:
  virtual int32_t GetNewObjectId() = 0;

 protected:
  ~TMRVObjectIdProvider() = default;
};

// A parsed default-value expression (the SQL expression evaluator builds them).
class TMRVValueExpression {
 public:
  virtual ~TMRVValueExpression() = default;
  // Whether the expression reads a field of a record.
  virtual bool RefersToFields() const = 0;
  virtual void Evaluate(TMRVVariant& result) = 0;
};

// Parses the text of a default value as an expression: null when the text is
// not one. May raise; a raise counts as "not an expression".
class TMRVDefaultValueParser {
 public:
  virtual std::unique_ptr<TMRVValueExpression> ParseDefaultValue(const TMRVVariant& text) = 0;

 protected:
  ~TMRVDefaultValueParser() = default;
};

// The process's parser, installed by the SQL processor; null (the start) means
// every text default is a stored constant. The parser must outlive its use.
void MRVSetDefaultValueParser(TMRVDefaultValueParser* parser);
TMRVDefaultValueParser* MRVGetDefaultValueParser();

// ---- names ----

// The name cut to 255 characters.
std::string MRVMetaName(std::string_view ansiName);
// UTF-8 text as a name: Windows-1250, cut to 255 characters. A character that
// Windows-1250 cannot hold is refused (CharacterNotInCodePage): replacing it
// would let two different names meet or make a name unreachable.
std::string MRVMetaNameFromUtf8(std::string_view utf8);
// Whether two names are equal ignoring case.
bool MRVSameName(std::string_view a, std::string_view b);

// ---- stream helpers shared by the metadata units ----

// While alive, short reads of `reader` raise MetadataStreamRead.
class TMRVMetadataReadScope {
 public:
  explicit TMRVMetadataReadScope(TMRVByteReader& reader);
  ~TMRVMetadataReadScope() { FReader.SetShortReadError(FPrevious); }
  TMRVMetadataReadScope(const TMRVMetadataReadScope&) = delete;
  TMRVMetadataReadScope& operator=(const TMRVMetadataReadScope&) = delete;

 private:
  TMRVByteReader& FReader;
  const TMRVErrorDef* FPrevious;
};

// While alive, `writer` holds at most its own limit and 2^31 - 1 bytes (the
// stored metadata is addressed with 32-bit sizes), and a failed write raises
// MetadataStreamWrite.
class TMRVMetadataWriteScope {
 public:
  explicit TMRVMetadataWriteScope(TMRVByteWriter& writer);
  ~TMRVMetadataWriteScope() { FWriter.SetLimit(FPreviousLimit, FPreviousError); }
  TMRVMetadataWriteScope(const TMRVMetadataWriteScope&) = delete;
  TMRVMetadataWriteScope& operator=(const TMRVMetadataWriteScope&) = delete;

 private:
  TMRVByteWriter& FWriter;
  size_t FPreviousLimit;
  const TMRVErrorDef* FPreviousError;
};

// Raises MetadataValueInvalid: `what` with its impossible value, read at `position`.
[[noreturn]] void MRVMetadataInvalid(std::string_view what, int64_t value, size_t position);

// A flag byte: written as 1 or 0; any non-zero byte reads as true.
inline void MRVWriteFlag(TMRVByteWriter& w, bool v) { w.Write<uint8_t>(v ? 1 : 0); }
inline bool MRVReadFlag(TMRVByteReader& r) { return r.Read<uint8_t>() != 0; }

// A name as its length byte and its characters (cut to 255 characters).
void MRVWriteShortString(TMRVByteWriter& w, std::string_view s);
std::string MRVReadShortString(TMRVByteReader& r);

// A name preceded by a count of the bytes that follow (the length byte and the
// characters, L + 1), the count taking one byte or four.
void MRVWriteCountedShortString(TMRVByteWriter& w, std::string_view s, bool fourByteCount);
std::string MRVReadCountedShortString(TMRVByteReader& r, bool fourByteCount);

// A list count that the rest of the stream can hold at `minItemSize` bytes an
// item; anything else is damage.
int32_t MRVReadListCount(TMRVByteReader& r, size_t minItemSize, std::string_view what);

// ---- definitions ----

// Base of every definition.
class TMRVMetaObjectDef {
 public:
  TMRVMetaObjectDef() = default;
  virtual ~TMRVMetaObjectDef() = default;
  // Definitions are owned by their lists; copy them with Assign.
  TMRVMetaObjectDef(const TMRVMetaObjectDef&) = delete;
  TMRVMetaObjectDef& operator=(const TMRVMetaObjectDef&) = delete;

  // Copies `source`, which must be of the same class (DefinitionKindMismatch).
  virtual void Assign(const TMRVMetaObjectDef& source);
  virtual void LoadFromStream(TMRVByteReader& stream);
  virtual void SaveToStream(TMRVByteWriter& stream) const;
  virtual std::string_view ClassName() const { return "TMRVMetaObjectDef"; }

  const std::string& Name() const { return FName; }
  // Cut to 255 characters.
  void SetName(std::string_view name) { FName = MRVMetaName(name); }
  // The name as UTF-8, for messages.
  std::string NameUtf8() const;

  int32_t FObjectID = -1;
  std::string FSchemaName;  // not stored
  int32_t FSchemaID = -1;   // not stored

 protected:
  void CheckSameClass(const TMRVMetaObjectDef& source) const;

 private:
  std::string FName;
};

// A column of a table.
class TMRVFieldDef : public TMRVMetaObjectDef {
 public:
  TMRVFieldDef() = default;
  ~TMRVFieldDef() override;

  // Copies everything and derives the default-value expression anew.
  void Assign(const TMRVMetaObjectDef& source) override;
  void LoadFromStream(TMRVByteReader& stream) override;
  void SaveToStream(TMRVByteWriter& stream) const override;
  std::string_view ClassName() const override { return "TMRVFieldDef"; }

  // Sets both type codes through the type keyword table, the declared size
  // (kept for text and byte types, 0 for the others) and the two slot sizes.
  // "Unsupported data type" (30007 declared, 30008 storage) for a type the
  // table does not map; InvalidFieldSize for a size below 0 or too large to
  // lay out. A default already set is checked against the new slot.
  void SetFieldDefDataType(TMRVAdvancedFieldType type, int32_t size);
  void SetFieldDefDataType(TMRVBaseFieldType type, int32_t size);

  const TMRVVariant& DefaultValue() const { return FDefaultValue; }
  // Sets the declared default: a text that the installed parser reads as an
  // expression yielding another text becomes the default expression;
  // otherwise the value is a constant, refused (DefaultValueTooLarge) when in
  // the field's storage type it does not fit the field's slot.
  void SetDefaultValue(const TMRVVariant& value);
  // The parsed default expression, or null.
  TMRVValueExpression* DefaultValueExpr() const { return FDefaultValueExpr.get(); }
  // The value a new record receives, in the field's storage type: the
  // expression's result, else the constant; NULL when there is no default.
  void ComputeDefaultValue(TMRVVariant& value) const;

  bool IsBlob() const { return IsBlobType(FBaseFieldType); }

  TMRVBaseFieldType FBaseFieldType = bftUnknown;
  TMRVAdvancedFieldType FAdvancedFieldType = aftUnknown;
  int32_t FFieldSize = 0;
  int32_t FDiskDataSize = 0;
  int32_t FMemoryDataSize = 0;
  int32_t FDiskOffset = 0;
  int32_t FMemoryOffset = 0;
  int32_t FFieldNoReference = 0;
  TMRVCompressionAlgorithm FBLOBCompressionAlgorithm = TMRVCompressionAlgorithm::acaNone;
  uint8_t FBLOBCompressionMode = 0;
  int32_t FBLOBBlockSize = kDefaultBLOBBlockSize;
  int64_t FAutoincIncrement = 1;
  int64_t FAutoincInitialValue = 0;
  int64_t FAutoincMinValue = 0;
  int64_t FAutoincMaxValue = INT64_MAX;
  bool FAutoincCycled = false;

 private:
  void SetTypes(TMRVAdvancedFieldType advanced, TMRVBaseFieldType base, int32_t size);
  static std::unique_ptr<TMRVValueExpression> ParseDefaultValueExpr(const TMRVVariant& value);
  // DefaultValueTooLarge when `value`, in `base`, takes more than `memorySize` bytes.
  void CheckDefaultValueFits(const TMRVVariant& value, TMRVBaseFieldType base, int32_t memorySize) const;

  TMRVVariant FDefaultValue;
  std::unique_ptr<TMRVValueExpression> FDefaultValueExpr;
};

// One column of an index.
struct TMRVIndexColumn {
  std::string FFieldName;
  bool FDescending = false;
  bool FCaseInsensitive = false;
  int32_t FMaxIndexedSize = kDefaultMaxIndexedSize;
};

enum TMRVIndexType : uint8_t {
  itBTree = 0,  // the only kind; its code in the stream is 0
};

class TMRVIndexDef : public TMRVMetaObjectDef {
 public:
  void Assign(const TMRVMetaObjectDef& source) override;
  // A loaded index is never temporary.
  void LoadFromStream(TMRVByteReader& stream) override;
  void SaveToStream(TMRVByteWriter& stream) const override;
  std::string_view ClassName() const override { return "TMRVIndexDef"; }

  TMRVIndexColumn& GetIndexColumn(int index);
  const TMRVIndexColumn& GetIndexColumn(int index) const;
  int ColumnCount() const { return static_cast<int>(FIndexColumns.size()); }
  // New columns are added at the end with their defaults; the surplus is freed.
  void SetColumnCount(int count);
  // One column per name, in order: descending when its entry in `ascDesc` is
  // "DESC", case-insensitive when its entry in `caseSensitivity` is "NO_CASE"
  // (entries compared ignoring case). The three lists must be as long
  // ("Error - different list lengths", 10278, 10279).
  void AssignByNames(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                     std::span<const std::string> caseSensitivity);

  TMRVIndexType FIndexType = itBTree;
  std::vector<TMRVIndexColumn> FIndexColumns;
  bool FUnique = false;
  bool FPrimary = false;
  int32_t FRootPageNo = -1;
  bool FTemporary = false;
  int32_t FSessionID = -1;
  int32_t FTableState = 0;
  bool FNeedRebuild = false;
};

// ---- lists ----

// An ordered list that owns its definitions; a definition's number is its position.
class TMRVMetaObjectDefs {
 public:
  TMRVMetaObjectDefs() = default;
  virtual ~TMRVMetaObjectDefs();
  TMRVMetaObjectDefs(const TMRVMetaObjectDefs&) = delete;
  TMRVMetaObjectDefs& operator=(const TMRVMetaObjectDefs&) = delete;

  virtual int GetCount() const { return static_cast<int>(FItems.size()); }
  // Appends; a definition of another kind than the list's is refused.
  virtual void Add(std::unique_ptr<TMRVMetaObjectDef> def);
  // A new definition of the list's kind, appended. This base list has no
  // kind: "The method '%s' is not overrided in class '%s'" (30339).
  virtual TMRVMetaObjectDef& InternalAddCreated();
  // Count (4), then the definitions. Leaves the list partly filled on failure.
  virtual void LoadFromStream(TMRVByteReader& stream);
  virtual void SaveToStream(TMRVByteWriter& stream) const;
  // Clears, then appends a copy of each source definition in order. Lists of
  // unique names refuse a name met twice ("Duplicate field name %s", 10424),
  // keeping the copies made so far.
  virtual void Assign(const TMRVMetaObjectDefs& source);
  virtual void Delete(int index);
  // `index` from 0 to the count.
  virtual void Insert(int index, std::unique_ptr<TMRVMetaObjectDef> def);
  virtual void Move(int curIndex, int newIndex);
  virtual void Clear() { FItems.clear(); }
  virtual std::string_view ClassName() const { return "TMRVMetaObjectDefs"; }

  int GetDefNumberByName(std::string_view name) const;
  TMRVMetaObjectDef* GetDefByName(std::string_view name) const;
  int GetDefNumberByObjectId(int32_t id) const;
  TMRVMetaObjectDef* GetDefByObjectId(int32_t id) const;
  // Out of range: DefinitionIndexOutOfRange.
  TMRVMetaObjectDef& GetDef(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= FItems.size()) CheckIndex(index, GetCount());
    return *FItems[static_cast<size_t>(index)];
  }
  // Frees the previous entry.
  void SetDef(int index, std::unique_ptr<TMRVMetaObjectDef> value);

  // Gives every definition, in order, a new object ID.
  void AssignNewObjectIds(TMRVObjectIdProvider& ids);

  // The count read by the last load.
  int32_t FLoadedItemCount = 0;

 protected:
  // Whether `def` is of the list's kind.
  virtual bool Accepts(const TMRVMetaObjectDef& def) const;
  // Whether Assign refuses a name met twice.
  virtual bool UniqueNames() const { return false; }
  // The fewest bytes one definition takes in the stream.
  virtual size_t MinItemStreamSize() const;
  // A new, empty definition of the same class as `def`.
  virtual std::unique_ptr<TMRVMetaObjectDef> CreateLike(const TMRVMetaObjectDef& def) const;
  void CheckIndex(int index, int count) const;
  void CheckKind(const TMRVMetaObjectDef& def) const;

  std::vector<std::unique_ptr<TMRVMetaObjectDef>> FItems;
};

// A list of one kind of definition with typed access.
template <class TDef>
class TMRVMetaObjectDefsOf : public TMRVMetaObjectDefs {
 public:
  TDef& operator[](int index) const { return static_cast<TDef&>(GetDef(index)); }

 protected:
  bool Accepts(const TMRVMetaObjectDef& def) const override { return dynamic_cast<const TDef*>(&def) != nullptr; }
};

class TMRVFieldDefs : public TMRVMetaObjectDefsOf<TMRVFieldDef> {
 public:
  TMRVFieldDef& AddCreated() { return static_cast<TMRVFieldDef&>(InternalAddCreated()); }
  TMRVMetaObjectDef& InternalAddCreated() override;
  // Loads the list and lays it out (RecalcFieldOffsets).
  void LoadFromStream(TMRVByteReader& stream) override;
  std::string_view ClassName() const override { return "TMRVFieldDefs"; }

  TMRVFieldDef* GetFieldDefByName(std::string_view name) const {
    return static_cast<TMRVFieldDef*>(GetDefByName(name));
  }
  // Lays the record out: the null bitmap, then every slot in field order,
  // giving each field its memory and disk offset. RecordTooLarge when a
  // record would not fit 32-bit sizes.
  void RecalcFieldOffsets();
  // The layout made by the last RecalcFieldOffsets.
  const TMRVRecordLayout& RecordLayout() const { return FLayout; }
  int32_t GetMemoryRecordBufferSize() const { return FLayout.MemoryRecordSize(); }
  int32_t GetDiskRecordBufferSize() const { return FLayout.DiskRecordSize(); }

 protected:
  bool UniqueNames() const override { return true; }
  size_t MinItemStreamSize() const override;
  std::unique_ptr<TMRVMetaObjectDef> CreateLike(const TMRVMetaObjectDef&) const override;

 private:
  TMRVRecordLayout FLayout;
};

class TMRVIndexDefs : public TMRVMetaObjectDefsOf<TMRVIndexDef> {
 public:
  TMRVIndexDef& AddCreated() { return static_cast<TMRVIndexDef&>(InternalAddCreated()); }
  TMRVMetaObjectDef& InternalAddCreated() override;
  // Writes the count of the non-temporary indexes and those alone.
  void SaveToStream(TMRVByteWriter& stream) const override;
  std::string_view ClassName() const override { return "TMRVIndexDefs"; }
  virtual TMRVIndexDef& GetIndexDef(int index) const { return (*this)[index]; }
  virtual void SetIndexDef(int index, std::unique_ptr<TMRVIndexDef> value) { SetDef(index, std::move(value)); }

  TMRVIndexDef* GetIndexDefByName(std::string_view name) const {
    return static_cast<TMRVIndexDef*>(GetDefByName(name));
  }
  // The object ID of the first index, in list order, that has at least as
  // many columns as names are given, is not temporary or is a temporary index
  // of `sessionID`, and whose column i names field i with its direction
  // ("DESC" descending, else ascending) and case rule ("NO_CASE" needs a
  // case-insensitive column; otherwise a text field needs a case-sensitive
  // one). -1 when none qualifies. The three lists must be as long
  // ("Error - different list lengths", 10276, 10277).
  int32_t FindIndex(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                    std::span<const std::string> caseSensitivity, int32_t sessionID,
                    const TMRVFieldDefs& fieldDefs) const;
  bool IsIndexExists(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                     std::span<const std::string> caseSensitivity, int32_t sessionID,
                     const TMRVFieldDefs& fieldDefs) const {
    return FindIndex(fieldNames, ascDesc, caseSensitivity, sessionID, fieldDefs) != -1;
  }

 protected:
  bool UniqueNames() const override { return true; }
  size_t MinItemStreamSize() const override;
  std::unique_ptr<TMRVMetaObjectDef> CreateLike(const TMRVMetaObjectDef&) const override;
};

}  // namespace veltrane
