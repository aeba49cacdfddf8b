// A cursor: one client's view of one open table. It holds copies of the
// table's field, index and constraint lists, the visible fields (all fields
// or a projection), moves field values between its record buffers and the
// client's field buffers or values, and keeps the order, filter, range and
// DISTINCT of its view. The table work itself (opening, navigation, the edit,
// post and delete steps) is the implementation's: TMRVLocalCursor.
//
// Record-level outcomes of the edit steps are result codes, not exceptions:
// 0 success, and -1 to -13 as listed below.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/MRVCompression.h"
#include "core/MRVBase.h"
#include "core/MRVConstraints.h"
#include "core/MRVMetadata.h"
#include "core/MRVPassword.h"
#include "core/MRVVariant.h"

namespace veltrane {

class TMRVCursor;

// Results of the edit, insert, post, cancel and delete steps.
enum TMRVCursorErrorCode : int32_t {
  cecOK = 0,
  cecAddFailed = -1,
  cecUpdateFailed = -2,
  cecDeleteFailed = -3,
  cecUpdateRecordChanged = -4,
  cecDeleteRecordChanged = -5,
  cecUpdateRecordDeleted = -6,
  cecDeleteRecordDeleted = -7,
  cecCheckFailed = -8,
  cecEditTemporary = -9,
  cecDeleteTemporary = -10,
  cecRecordLocked = -12,
  cecTableLocked = -13,
};

// Parses a filter text over a cursor's fields (the SQL expression evaluator
// installs it). May raise on a text it cannot read.
class TMRVFilterParser {
 public:
  virtual std::unique_ptr<TMRVFilterExpression> ParseFilter(TMRVCursor& cursor, std::string_view filterText,
                                                            bool caseInsensitive, bool partialKey) = 0;

 protected:
  ~TMRVFilterParser() = default;
};
// The process's parser; null (the start) means filter texts cannot be applied.
void MRVSetFilterParser(TMRVFilterParser* parser);
TMRVFilterParser* MRVGetFilterParser();

// A conjunction of comparisons of table fields with constants. A NULL
// constant matches a NULL field with scEqual; otherwise a NULL field passes no
// comparison. Texts compare under the engine collation, ignoring case when
// asked, and by the constant as a prefix with PartialCompare.
class TMRVFieldCompareExpression : public TMRVFilterExpression {
 public:
  explicit TMRVFieldCompareExpression(const TMRVRecordLayout& layout) : FLayout(layout) {}

  void Add(int32_t fieldNo, TMRVSearchCondition condition, const TMRVVariant& value, bool caseInsensitive,
           bool partialCompare);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

  bool Evaluate(TMRVBaseCursor& cursor, const uint8_t* recordBuffer) override;
  void GetFieldConditions(std::vector<TMRVFieldCondition>& conditions) const override;
  void ExtractCondition(int32_t nodeNo) override;
  void ReturnCondition(int32_t nodeNo) override;

 private:
  struct TItem {
    TMRVFieldCondition Condition;
    int32_t Extracted = 0;
  };
  const TMRVRecordLayout& FLayout;
  std::vector<TItem> FItems;
};

// Where a cursor stood; see SavePosition.
struct TMRVCursorPosition {
  TMRVPageItemID CurrentRecordID;
  bool FirstPosition = true;
  bool LastPosition = false;
};

class TMRVCursor : public TMRVBaseCursor {
 public:
  TMRVCursor();
  ~TMRVCursor() override;

  // ---- virtual operations ----
  virtual void CreateTable(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                           const TMRVConstraintDefs& constraintDefs) = 0;
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(std::string_view newTableName) = 0;
  // Copies the table's field list (laid out), rebuilds the visible fields
  // unless a projection is being set, and copies the constraints.
  virtual void InternalInitFieldDefs() = 0;
  virtual void OpenTableByFieldDefs(const TMRVFieldDefs* fieldDefs, const TMRVIndexDefs* indexDefs,
                                    const TMRVConstraintDefs* constraintDefs) = 0;
  virtual void CloseTable() = 0;
  virtual void LockTableData() = 0;
  virtual void UnlockTableData() = 0;
  virtual bool LockTable(TMRVLockType lockType, int32_t tryCount, int32_t delay, bool allowXIRWAfterSIRW) = 0;
  virtual bool UnlockTable(TMRVLockType lockType, bool ignoreIfNoLock) = 0;
  virtual void RenameField(std::string_view fieldName, std::string_view newFieldName) = 0;
  // The table's index list, copied again.
  virtual const TMRVIndexDefs& GetIndexDefs() = 0;
  virtual void AddIndex(const TMRVIndexDef& indexDef) = 0;
  virtual void DeleteIndex(std::string_view name) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual std::string FindOrCreateIndex(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                                        std::span<const std::string> caseSensitivity, bool& isCreated) = 0;
  virtual bool IndexExists(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                           std::span<const std::string> caseSensitivity) = 0;
  // Copies a field of the current record into a field of `destCursor`'s
  // current record (both by table or both by visible field numbers).
  virtual void CopyFieldValue(int32_t srcFieldNo, bool directAccess, int32_t destFieldNo, TMRVCursor& destCursor);
  virtual void InternalInitRecord(uint8_t* recordBuffer, bool insertMode) = 0;
  virtual void FreeRecordBuffer(TMRVMemoryBlock& buffer) { buffer.Reset(); }
  virtual int64_t GetRecordCount() = 0;
  virtual TMRVGetRecordResult GetRecordBuffer(TMRVGetRecordMode getRecordMode) = 0;
  virtual void SetRecNo(int64_t value) = 0;
  virtual int64_t GetRecNo() = 0;
  // < 0, 0, > 0 as the first record comes before, with or after the second
  // in the cursor's order.
  virtual int CompareRecordsOrder(const TMRVPageItemID& recordID1, const TMRVPageItemID& recordID2) = 0;
  virtual void InternalFirst();
  virtual void InternalLast();
  virtual void InternalInsert() { FErrorCode = cecOK; }
  virtual void InternalEdit() = 0;
  virtual void InternalCancel(bool toInsert) = 0;
  virtual void InternalPost(bool toInsert) = 0;
  virtual void InternalDelete() = 0;
  virtual bool IsRecordLocked() = 0;
  virtual void ApplyDistinct(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                             std::span<const std::string> caseSensitivity) = 0;
  // Parses the text with the installed filter parser and makes it the filter.
  virtual void ActivateFilters(std::string_view filterText, bool caseInsensitive, bool partialKey);
  virtual void DeactivateFilters();
  // `keyFields` names fields separated by ";", one value each.
  virtual bool Locate(std::string_view keyFields, std::span<const TMRVVariant> keyValues, bool caseInsensitive,
                      bool partialKey) = 0;
  virtual bool FindKey(TMRVSearchCondition searchCondition) = 0;
  virtual bool IsAnyRecordMatchCondition(std::string_view fieldName, TMRVSearchCondition op,
                                         const TMRVVariant& value) = 0;
  virtual int64_t LastAutoincValue(int32_t fieldNo) = 0;
  virtual void BeginBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void CancelBatchUpdate() = 0;
  virtual bool CheckConstraints(bool toInsert) = 0;

  // ---- field access ----
  // Bytes of visible field `fieldNo` in the client's field buffer.
  int32_t GetFieldDataSize(int32_t fieldNo) const;
  // Copies visible field `fieldNo` of `recordBuffer` (the current record when
  // null) into `buffer`: false for NULL. An empty buffer only answers. Widens
  // to the client's form: integers to their field kind's width (sign or zero
  // extended), SINGLE and EXTENDED to double. BLOB fields are not moved here.
  bool GetFieldData(int32_t fieldNo, std::span<uint8_t> buffer, const uint8_t* recordBuffer = nullptr) const;
  // The reverse: an empty buffer, or an empty text, sets NULL; otherwise the
  // value is narrowed and stored and only then the field counts as set. A
  // buffer that cannot hold the value changes nothing and raises.
  void SetFieldData(int32_t fieldNo, std::span<const uint8_t> buffer, uint8_t* recordBuffer = nullptr);
  // Zeroes the bytes after each text terminator and NULL text slots.
  void ClearStringFieldsGarbage(uint8_t* recordBuffer) const;
  // Field `fieldNo` of the current record: of the table's fields with
  // `directAccess`, else of the visible ones. The value is linked to the record.
  void GetFieldValue(TMRVVariant& value, int32_t fieldNo, bool directAccess);
  // Stores a value (cast to the field's type) into `recordBuffer`, the
  // current record when null. A value that cannot be stored changes nothing.
  // A BLOB field takes its value through SetBlobFieldValue (the current
  // record only).
  void SetFieldValue(const TMRVVariant& value, int32_t fieldNo, bool directAccess, uint8_t* recordBuffer = nullptr);

  // ---- BLOB values ----
  // The whole value of BLOB table field `fieldNo` of `recordBuffer` (a record
  // of this cursor; the current record when null), its changed value while
  // the record is edited: NULL, or a copy in the field's storage type (the
  // bytes of a BLOB, the 8-bit text of a memo, the UTF-16 text of a wide
  // memo). A cursor without BLOB storage raises 31108.
  virtual void GetBlobFieldValue(TMRVVariant& value, int32_t fieldNo, const uint8_t* recordBuffer = nullptr);
  // Makes `value` the changed value of BLOB table field `fieldNo` of the
  // current record (being inserted or edited), stored when the record is
  // posted; NULL and an empty value make the field NULL.
  virtual void SetBlobFieldValue(const TMRVVariant& value, int32_t fieldNo);
  // The bytes a value gives a BLOB field of storage type `fieldType`: a
  // BLOB's bytes, text in the field's own form (8-bit text into a BLOB
  // without a terminator); other values as the type conversions allow.
  static TMRVBytes BlobFieldBytes(const TMRVVariant& value, TMRVBaseFieldType fieldType);

  // ---- buffers ----
  TMRVMemoryBlock AllocateRecordBuffer() const;
  TMRVMemoryBlock AllocateKeyRecordBuffer() const { return AllocateRecordBuffer(); }
  // Every field NULL, every slot zero.
  void InternalInitKeyBuffer(uint8_t* recordBuffer) const;

  // ---- position ----
  TMRVCursorPosition SavePosition() const { return {CurrentRecordID, FirstPosition, LastPosition}; }
  void RestorePosition(const TMRVCursorPosition& position);

  // ---- order and view ----
  // The index of that name in the cursor's index list gives the order; an
  // unknown name means physical order. DISTINCT ends.
  void SetIndexName(std::string_view value);
  // Visible fields: the named table fields, each under its alias when one is
  // given ("_1", "_2", ... appended to an alias already taken).
  void ApplyProjection(std::span<const std::string> fieldNamesList, std::span<const std::string> aliasList);
  // The view: only keys between the bounds (the first `...KeyFieldCount`
  // columns of the cursor's index in each bound record).
  void ApplyRange(const uint8_t* startBuffer, const uint8_t* endBuffer, int32_t startKeyFieldCount,
                  int32_t endKeyFieldCount, bool startExclusive, bool endExclusive);
  void ResetRange();
  // An expression built by the SQL processor (null removes it).
  void SetSQLFilter(std::unique_ptr<TMRVFilterExpression> filterExpr);

  const TMRVFieldDefs& FieldDefs() const { return FFieldDefs; }
  const TMRVFieldDefs& VisibleFieldDefs() const { return FVisibleFieldDefs; }
  const TMRVIndexDefs& IndexDefs() const { return FIndexDefs; }
  const TMRVConstraintDefs& ConstraintDefs() const { return FConstraintDefs; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

  bool FSettingProjection = false;
  bool FTableLockedByCursor = false;
  int32_t FErrorCode = cecOK;
  std::string FErrorMessage;
  TMRVPassword FPassword;
  TMRVCompression FBLOBCompression;
  void* Dataset = nullptr;  // the owning client component

 protected:
  // The table field behind field `fieldNo` (visible unless `directAccess`);
  // `error` when there is none.
  int32_t TableFieldNo(int32_t fieldNo, bool directAccess, const TMRVErrorDef& error) const;
  // Copies the table's lists (InternalInitFieldDefs and GetIndexDefs use it).
  void TakeFieldDefs(const TMRVFieldDefs& fieldDefs, const TMRVConstraintDefs& constraintDefs);
  void TakeIndexDefs(const TMRVIndexDefs& indexDefs);
  // Rebuilds the visible fields as all fields of the table.
  void ResetVisibleFields();
  const TMRVRecordLayout& Layout() const { return FFieldDefs.RecordLayout(); }
  void CheckOpen() const;

  TMRVFieldDefs FFieldDefs;
  TMRVFieldDefs FVisibleFieldDefs;
  TMRVIndexDefs FIndexDefs;
  TMRVConstraintDefs FConstraintDefs;
};

}  // namespace veltrane
