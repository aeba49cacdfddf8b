/*
 * Carries out table-level operations for one table of a local session by calling a
 * TMRVLocalCursor. Operations check TableName first, and structure changes also check that the
 * session is outside a transaction. They then get a cursor through TThrowAwayCursor, which either
 * borrows the cursor lent by SetOpenCursor or makes an exclusive one that is freed when the call
 * ends. CreateTable and RestructureTable share PrepareDefinitions, which runs NormaliseColumns,
 * ValidateColumns, NormaliseIndexes and BuildDefinitions in that order on copies of Columns and
 * Indexes. LoadDefinitions fills those lists back from an existing table through
 * GetTableDefinitions and ColumnOfField.
 */
#include "core/MRVTableOperations.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/MRVExcept.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVTableErrors.h"

namespace veltrane {

namespace {

// Strips only spaces and tabs from both ends; other whitespace such as a line break stays, so a
// name of "\n" is not blank to the checks that use this.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Cuts the list at each ";" and keeps the trimmed, non-empty pieces. For " a ; ;b;" the pieces are
// " a ", " ", "b" and "", which gives {"a", "b"}; an empty list gives an empty vector.
std::vector<std::string> TMRVTableOperations::SplitNames(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  // The loop runs while start is at most the size, so the piece after the last ";" is still read,
  // even when it is empty.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view name = Trim(list.substr(start, end - start));
    if (!name.empty()) names.emplace_back(name);
    // Steps past the separator; after the last piece start exceeds the size and the loop ends.
    start = end + 1;
  }
  return names;
}

namespace {

// Names are matched with MRVSameName, the same comparison used for index and constraint columns in
// this file.
bool ListHas(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return MRVSameName(n, name); });
}

// Only string and byte types carry a declared size. NormaliseColumns clears Size for all other
// types, and ValidateColumns demands a positive Size for these.
bool TakesSize(TMRVAdvancedFieldType type) { return IsStringAdvancedType(type) || IsBytesAdvancedType(type); }

// A value given as text becomes NULL when empty; otherwise it is converted to
// the storage type, or kept as text when it does not convert and `keepText`.
void NormaliseValue(TMRVVariant& value, TMRVBaseFieldType storage, bool keepText) {
  // A non-NULL value of unknown type is left exactly as given.
  if (value.DataType() == bftUnknown && !value.IsNull()) return;
  // Empty text becomes a NULL of the storage type, so a default or bound given as "" means none.
  if (value.IsStringDataType() && value.AsAnsiString().empty()) {
    value = TMRVVariant(storage);
    return;
  }
  // A NULL is rebuilt as a NULL of the storage type, so its type matches the column.
  if (value.IsNull()) {
    value = TMRVVariant(storage);
    return;
  }
  if (value.DataType() == storage) return;
  // The cast is tried on a copy, so a failed conversion leaves the original text in place instead
  // of a partly changed value.
  if (keepText && value.IsStringDataType()) {
    TMRVVariant converted(value);
    try {
      converted.Cast(storage);
    } catch (const EMRVException&) {
      return;  // an expression such as NOW or 1+2: it stays text
    }
    value = std::move(converted);
    return;
  }
  // Without keepText the cast is made in place, and a failure propagates, so a bound that does not
  // convert stops CreateTable or RestructureTable.
  value.Cast(storage);
}

}  // namespace

// A cursor for one operation: the caller's open cursor, or a new exclusive
// one on the table that is closed and freed at the end.
class TMRVTableOperations::TThrowAwayCursor {
 public:
  // With useOpenCursor and a lent cursor, that cursor is used and nothing is owned, so it is
  // neither opened again nor freed here.
  TThrowAwayCursor(const TMRVTableOperations& ops, bool useOpenCursor) {
    if (useOpenCursor && ops.LOpenCursor != nullptr) {
      LCursor = ops.LOpenCursor;
      return;
    }
    // Otherwise a new cursor on the session is set up as exclusive and writable, with the object's
    // Temporary flag. Temp files are disabled when asked for or when the session's database is
    // named MEMORY.
    FOwned = std::make_unique<TMRVLocalCursor>(ops.LSession);
    FOwned->FTableName = ops.TableName;
    FOwned->FExclusive = true;
    FOwned->FReadOnly = false;
    FOwned->FTemporary = ops.Temporary;
    FOwned->FDisableTempFiles = ops.DisableTempFiles || MRVSameName(ops.LSession.FDatabaseName, "MEMORY");
    LCursor = FOwned.get();
  }
  TMRVLocalCursor& operator*() const { return *LCursor; }
  TMRVLocalCursor* operator->() const { return LCursor; }
  // Opens the table when the cursor is a new one.
  TMRVLocalCursor& Opened() {
    // Only an owned cursor is opened here; a lent cursor is returned as it is.
    if (FOwned) FOwned->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return *LCursor;
  }

 private:
  // Frees the new cursor when this object goes out of scope, including during exception unwinding.
  std::unique_ptr<TMRVLocalCursor> FOwned;
  // Points at the cursor in use, owned or lent.
  TMRVLocalCursor* LCursor = nullptr;
};

TMRVTableOperations::TMRVTableOperations(TMRVLocalSession& session, std::string_view tableName)
    : TableName(tableName), LSession(session) {}

TMRVTableOperations::~TMRVTableOperations() = default;

void TMRVTableOperations::CheckTableName() const {
  // Blank is judged after Trim, so a name of spaces and tabs counts as missing.
  if (Trim(TableName).empty()) MRVRaise(errors::TableOpsMissingTableName);
}

void TMRVTableOperations::CheckNotInTransaction(const TMRVErrorDef& error, std::string_view operation) const {
  // The operation name goes into the error message.
  if (LSession.FInTransaction) MRVRaise(error, std::string(operation));
}

// ---- questions ----

bool TMRVTableOperations::Exists() {
  CheckTableName();
  // Asks the session directly; no cursor is opened.
  return LSession.TableExists(TableName);
}

void TMRVTableOperations::GetTableDefinitions(TMRVFieldDefs& fieldDefs, TMRVIndexDefs& indexDefs,
                                              TMRVConstraintDefs& constraintDefs) {
  CheckTableName();
  TThrowAwayCursor cursor(*this, true);
  TMRVLocalCursor& c = cursor.Opened();
  fieldDefs.Assign(c.FieldDefs());
  fieldDefs.RecalcFieldOffsets();
  // The caller's list is cleared and refilled, so anything it held before is dropped. From
  // LoadDefinitions this list is Indexes itself.
  indexDefs.Clear();
  const TMRVIndexDefs& indexes = c.GetIndexDefs();
  for (int i = 0; i < indexes.GetCount(); ++i) {
    // Temporary indexes are left out of the copied definition.
    if (indexes[i].FTemporary) continue;
    auto copy = std::make_unique<TMRVIndexDef>();
    copy->Assign(indexes[i]);
    indexDefs.Add(std::move(copy));
  }
  constraintDefs.Assign(c.ConstraintDefs());
}

// Size is copied only for types that take one. The constraints that name this field fill the rest:
// a check constraint supplies its non-NULL MinValue and MaxValue, and a not-null constraint sets
// Required. When two check constraints name the column, the later one's non-NULL bounds win.
TMRVTableColumn TMRVTableOperations::ColumnOfField(const TMRVFieldDef& field, const TMRVConstraintDefs& constraints) {
  TMRVTableColumn column;
  column.Name = field.Name();
  column.DataType = field.FAdvancedFieldType;
  column.Size = TakesSize(field.FAdvancedFieldType) ? field.FFieldSize : 0;
  column.DefaultValue = field.DefaultValue();
  column.BLOBCompressionAlgorithm = field.FBLOBCompressionAlgorithm;
  column.BLOBCompressionMode = field.FBLOBCompressionMode;
  column.BLOBBlockSize = field.FBLOBBlockSize;
  column.AutoincIncrement = field.FAutoincIncrement;
  column.AutoincInitialValue = field.FAutoincInitialValue;
  column.AutoincMinValue = field.FAutoincMinValue;
  column.AutoincMaxValue = field.FAutoincMaxValue;
  column.AutoincCycled = field.FAutoincCycled;
  // The field's object ID, which RestructureTable later maps back to a field number of the table.
  column.SourceFieldID = field.FObjectID;
  for (int i = 0; i < constraints.GetCount(); ++i) {
    const TMRVConstraintDef& def = constraints[i];
    if (const auto* check = dynamic_cast<const TMRVConstraintDefCheck*>(&def)) {
      if (!MRVSameName(check->FColumnName, field.Name())) continue;
      if (!check->FMinValue.IsNull()) column.MinValue = check->FMinValue;
      if (!check->FMaxValue.IsNull()) column.MaxValue = check->FMaxValue;
    } else if (const auto* notNull = dynamic_cast<const TMRVConstraintDefNotNull*>(&def)) {
      if (MRVSameName(notNull->FColumnName, field.Name())) column.Required = true;
    }
  }
  return column;
}

void TMRVTableOperations::LoadDefinitions() {
  TMRVFieldDefs fields;
  TMRVConstraintDefs constraints;
  GetTableDefinitions(fields, Indexes, constraints);
  // Columns is rebuilt only after GetTableDefinitions has returned, so a failure there leaves
  // Columns as it was.
  Columns.clear();
  for (int i = 0; i < fields.GetCount(); ++i) Columns.push_back(ColumnOfField(fields[i], constraints));
}

int64_t TMRVTableOperations::LastAutoincValue(std::string_view fieldName) {
  CheckTableName();
  TThrowAwayCursor cursor(*this, true);
  TMRVLocalCursor& c = cursor.Opened();
  // An unknown name gives a negative number, which is reported with the name and the table.
  const int number = c.FieldDefs().GetDefNumberByName(fieldName);
  if (number < 0) MRVRaise(errors::TableOpsFieldNotFound, std::string(fieldName), TableName);
  return c.LastAutoincValue(number);
}

int64_t TMRVTableOperations::LastAutoincValue(int32_t fieldNo) {
  CheckTableName();
  TThrowAwayCursor cursor(*this, true);
  TMRVLocalCursor& c = cursor.Opened();
  // Valid numbers run from 0 to count-1. With 3 fields, either 3 or -1 raises
  // TableOpsFieldNotFound with the number as text.
  if (fieldNo < 0 || fieldNo >= c.FieldDefs().GetCount()) {
    MRVRaise(errors::TableOpsFieldNotFound, std::to_string(fieldNo), TableName);
  }
  return c.LastAutoincValue(fieldNo);
}

// ---- the steps of CreateTable ----

void TMRVTableOperations::NormaliseColumns(std::vector<TMRVTableColumn>& columns) {
  for (TMRVTableColumn& column : columns) {
    // The storage type derived from the declared type drives the conversions below.
    const TMRVBaseFieldType storage = AdvancedToBaseFieldType(column.DataType);
    // A GUID column's size is forced to 38, whatever was given; other types without a size get 0.
    if (column.DataType == aftGuid) column.Size = 38;
    else if (!TakesSize(column.DataType)) column.Size = 0;
    // Columns stored as unknown or BLOB keep their default and bounds untouched.
    if (storage == bftUnknown || IsBlobType(storage)) continue;
    // Only the default may stay text when it does not convert; the bounds must convert.
    NormaliseValue(column.DefaultValue, storage, true);
    NormaliseValue(column.MinValue, storage, false);
    NormaliseValue(column.MaxValue, storage, false);
  }
}

void TMRVTableOperations::ValidateColumns(std::span<const TMRVTableColumn> columns, std::string_view tableName) {
  for (size_t i = 0; i < columns.size(); ++i) {
    const TMRVTableColumn& column = columns[i];
    if (Trim(column.Name).empty()) {
      // The zero-based position i is reported as FieldNo.
      MRVRaise(errors::TableOpsMissingFieldName, static_cast<int64_t>(i), std::string(tableName));
    }
    // Sized types need a Size of at least 1. After NormaliseColumns every other type already has
    // 0.
    if (TakesSize(column.DataType) && column.Size <= 0) {
      MRVRaise(errors::TableOpsInvalidFieldSize, std::string(tableName), column.Name,
               std::string(AdvancedFieldTypeName(column.DataType)), static_cast<int64_t>(column.Size));
    }
    // For a BLOB with an algorithm other than acaNone, the mode must be 1 to 9, so 0 or 10 raises.
    if (IsBlobAdvancedType(column.DataType) && column.BLOBCompressionAlgorithm != TMRVCompressionAlgorithm::acaNone &&
        (column.BLOBCompressionMode == 0 || column.BLOBCompressionMode > 9)) {
      MRVRaise(errors::TableOpsInvalidBlobCompressionMode, column.Name, std::string(tableName));
    }
  }
}

void TMRVTableOperations::NormaliseIndexes(TMRVIndexDefs& indexes, std::span<const TMRVTableColumn> columns) {
  for (int i = 0; i < indexes.GetCount(); ++i) {
    TMRVIndexDef& def = indexes[i];
    for (TMRVIndexColumn& ic : def.FIndexColumns) {
      const auto column = std::find_if(columns.begin(), columns.end(),
                                       [&](const TMRVTableColumn& c) { return MRVSameName(c.Name, ic.FFieldName); });
      const bool sized = column != columns.end() && column->DataType != aftGuid && TakesSize(column->DataType);
      // A stated maximum is kept only when it is positive and the field is a string or byte type
      // other than GUID. Otherwise kDefaultMaxIndexedSize is used, including for a name found in
      // no column; for example, 50 on an integer field becomes the default.
      if (ic.FMaxIndexedSize <= 0 || !sized) ic.FMaxIndexedSize = kDefaultMaxIndexedSize;
    }
  }
}

void TMRVTableOperations::BuildDefinitions(std::span<const TMRVTableColumn> columns, const TMRVIndexDefs& indexes,
                                           bool temporary, TMRVFieldDefs& fieldDefs, TMRVIndexDefs& indexDefs,
                                           TMRVConstraintDefs& constraintDefs) {
  // Each column is sliced to its TMRVColumnDeclaration base, so SourceFieldID does not reach the
  // engine's definitions.
  const std::vector<TMRVColumnDeclaration> declarations(columns.begin(), columns.end());
  indexDefs.Assign(indexes);
  MRVBuildTableDefs(declarations, indexDefs, fieldDefs, constraintDefs);
  // A temporary table's constraints are dropped after they are built.
  if (temporary) constraintDefs.Clear();
}

void TMRVTableOperations::BuildIndexDef(TMRVIndexDef& def, std::string_view name, std::string_view fields,
                                        TMRVIndexOptions options, std::string_view descFields,
                                        std::string_view caseInsFields) {
  // The name is tested after trimming, but the message shows it as given.
  if (Trim(name).empty()) MRVRaise(errors::TableOpsInvalidIndexName, std::string(name));
  const std::vector<std::string> names = SplitNames(fields);
  // An empty or all-blank field list fails here, and the message shows the raw list.
  if (names.empty()) MRVRaise(errors::TableOpsIndexFieldNotFound, std::string(fields));
  const std::vector<std::string> desc = SplitNames(descFields), noCase = SplitNames(caseInsFields);
  std::vector<std::string> dirs, cases;
  // For each field, the direction and case depend on whether its name is in descFields or
  // caseInsFields. For example, fields "A;B" with descFields "B" give ASC, DESC. Names there that
  // are not in fields are ignored.
  for (const std::string& n : names) {
    dirs.emplace_back(ListHas(desc, n) ? "DESC" : "ASC");
    cases.emplace_back(ListHas(noCase, n) ? "NO_CASE" : "CASE");
  }
  // The stored name is the trimmed one.
  def.SetName(Trim(name));
  def.AssignByNames(names, dirs, cases);
  def.FPrimary = (options & ioPrimary) != 0;
  // A primary index is always unique.
  def.FUnique = def.FPrimary || (options & ioUnique) != 0;
}

// ---- structure ----

std::vector<TMRVTableColumn> TMRVTableOperations::PrepareDefinitions(TMRVFieldDefs& fieldDefs, TMRVIndexDefs& indexDefs,
                                                                     TMRVConstraintDefs& constraintDefs) const {
  // Works on copies of Columns and Indexes, so normalising never changes the object's own lists.
  std::vector<TMRVTableColumn> columns = Columns;
  NormaliseColumns(columns);
  ValidateColumns(columns, TableName);
  TMRVIndexDefs indexes;
  indexes.Assign(Indexes);
  NormaliseIndexes(indexes, columns);
  BuildDefinitions(columns, indexes, Temporary, fieldDefs, indexDefs, constraintDefs);
  // The normalised columns are returned so RestructureTable can read their SourceFieldID.
  return columns;
}

void TMRVTableOperations::CreateTable() {
  CheckTableName();
  TMRVFieldDefs fieldDefs;
  TMRVIndexDefs indexDefs;
  TMRVConstraintDefs constraintDefs;
  PrepareDefinitions(fieldDefs, indexDefs, constraintDefs);
  CreateTable(fieldDefs, indexDefs, constraintDefs);
}

void TMRVTableOperations::CreateTable(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                                      const TMRVConstraintDefs& constraintDefs) {
  CheckTableName();
  CheckNotInTransaction(errors::CreateTableInTransaction, "CreateTable");
  // false: always a new exclusive cursor, even when one is lent. It is not opened first, because
  // the table is created through it.
  TThrowAwayCursor cursor(*this, false);
  cursor->CreateTable(fieldDefs, indexDefs, constraintDefs);
}

bool TMRVTableOperations::CopyRowsTo(TMRVTableOperations& dest, bool ignoreErrors, std::string& log,
                                     const std::function<bool(int)>& progress) {
  CheckTableName();
  dest.CheckTableName();
  // Both cursors are new exclusive ones, never lent ones, and both tables are opened.
  TThrowAwayCursor from(*this, false);
  TMRVLocalCursor& source = from.Opened();
  TThrowAwayCursor to(dest, false);
  TMRVLocalCursor& target = to.Opened();
  const TMRVFieldDefs& defs = source.TableData()->FieldDefs();
  const TMRVFieldDefs& targetDefs = target.TableData()->FieldDefs();
  // The tables must have equal field counts and the same advanced type at each position; field
  // names are not compared.
  if (targetDefs.GetCount() != defs.GetCount()) {
    MRVRaise(errors::TableOpsCopyFieldsDiffer, TableName, dest.TableName);
  }
  for (int i = 0; i < defs.GetCount(); ++i) {
    if (targetDefs[i].FAdvancedFieldType != defs[i].FAdvancedFieldType) {
      MRVRaise(errors::TableOpsCopyFieldsDiffer, TableName, dest.TableName);
    }
  }
  const TMRVRecordLayout& sourceLayout = defs.RecordLayout();
  const TMRVRecordLayout& targetLayout = targetDefs.RecordLayout();
  // At least 1, so the percentage never divides by zero; an empty source gives 1.
  const int64_t total = std::max<int64_t>(source.GetRecordCount(), 1);
  TMRVVariant value;
  TMRVPartialTemporaryBLOBDescriptor blob;
  TMRVBytes stored;
  int64_t recordNo = 0;
  source.InternalFirst();
  // Bounded by the rows of the table: each step reads the next one.
  while (source.GetRecordBuffer(grmNext) == grrOK) {
    ++recordNo;
    // Asked on every 30th row; for example, row 60 of 250 reports 60*100/250 = 24. A false answer
    // returns at once, and rows already posted to the target are not removed here.
    if (progress && recordNo % 30 == 0 && !progress(static_cast<int>(recordNo * 100 / total))) {
      log += "Terminated by User.\r\n";
      return false;
    }
    const uint8_t* row = source.CurrentRecord();
    uint8_t* copy = target.CurrentRecord();
    try {
      // Resets the target's record buffer for each row before values are written into it.
      target.InternalInitRecord(copy, false);
      for (int i = 0; i < defs.GetCount(); ++i) {
        // NULL source fields are skipped and keep the target's initialised state.
        if (TMRVRecordLayout::IsNull(row, i)) continue;
        try {
          if (defs[i].IsBlob()) {
            // BLOBs move in stored form through the direct BLOB calls. One with UncompressedSize 0
            // is not written to the target.
            source.TableData()->GetDirectBlobData(source, i, blob, stored);
            if (blob.UncompressedSize > 0) target.TableData()->SetDirectBlobData(target, i, blob, stored);
          } else {
            MRVGetFieldValue(sourceLayout, row, i, value, false);
            MRVSetFieldValue(targetLayout, copy, i, value);
          }
        } catch (const EMRVException& e) {
          // A field that fails is set to NULL under ignoreErrors, and the row is still inserted.
          if (!ignoreErrors) throw;
          TMRVRecordLayout::SetNull(copy, i, true);
          log += "Error copying table \"" + TableName + "\". Record #" + std::to_string(recordNo) + ", field '" +
                 defs[i].Name() + "' was copied with Null value due to error: " + e.Text() + "\r\n";
        }
      }
      // Post reports refusal through ErrorCode rather than by throwing, so the code is checked and
      // turned into an exception.
      target.InternalInsert();
      target.InternalPost(true);
      if (target.ErrorCode() != cecOK) {
        // Falls back to the numeric code when the message is empty.
        MRVRaise(errors::TableOpsCopyRowRefused, dest.TableName,
                 target.ErrorMessage().empty() ? std::to_string(target.ErrorCode()) : target.ErrorMessage());
      }
    } catch (const EMRVException& e) {
      // Any failure of the row cancels the target's pending insert before it is rethrown or
      // logged, so the next row starts clean.
      target.InternalCancel(true);
      if (!ignoreErrors) throw;
      log += "Error copying table \"" + TableName + "\". Record #" + std::to_string(recordNo) +
             " was not imported due to error: " + e.Text() + "\r\n\r\n";
    }
  }
  // Reached only when every row was read; the answer to this last call is ignored.
  if (progress) progress(100);
  return true;
}

void TMRVTableOperations::DeleteTable() {
  CheckTableName();
  CheckNotInTransaction(errors::DeleteTableInTransaction, "DeleteTable");
  // The cursor is never a lent one and is not opened before the delete.
  TThrowAwayCursor cursor(*this, false);
  cursor->DeleteTable();
}

void TMRVTableOperations::EmptyTable() {
  CheckTableName();
  TThrowAwayCursor cursor(*this, false);
  cursor->EmptyTable();
}

void TMRVTableOperations::RenameTable(std::string_view newTableName) {
  CheckTableName();
  // The new name is checked after trimming but passed on untrimmed.
  if (Trim(newTableName).empty()) MRVRaise(errors::TableOpsMissingTableName);
  CheckNotInTransaction(errors::RenameTableInTransaction, "RenameTable");
  TThrowAwayCursor cursor(*this, false);
  cursor->RenameTable(newTableName);
  // TableName changes only after the cursor's rename returns, so a failure leaves the old name.
  TableName = std::string(newTableName);
}

void TMRVTableOperations::RenameField(std::string_view fieldName, std::string_view newFieldName) {
  CheckTableName();
  CheckNotInTransaction(errors::RenameFieldInTransaction, "RenameField");
  TThrowAwayCursor cursor(*this, true);
  cursor.Opened().RenameField(fieldName, newFieldName);
}

void TMRVTableOperations::AddIndex(std::string_view name, std::string_view fields, TMRVIndexOptions options,
                                   std::string_view descFields, std::string_view caseInsFields) {
  TMRVIndexDef def;
  // Delegates to the other overload, so all of its checks apply here too.
  BuildIndexDef(def, name, fields, options, descFields, caseInsFields);
  AddIndex(def);
}

void TMRVTableOperations::AddIndex(const TMRVIndexDef& indexDef) {
  CheckTableName();
  // Repeats the checks of BuildIndexDef for definitions built elsewhere.
  if (Trim(indexDef.Name()).empty()) MRVRaise(errors::TableOpsInvalidIndexName, indexDef.Name());
  if (indexDef.ColumnCount() == 0) MRVRaise(errors::TableOpsIndexFieldNotFound, std::string());
  CheckNotInTransaction(errors::AddIndexInTransaction, "AddIndex");
  TThrowAwayCursor cursor(*this, true);
  TMRVLocalCursor& c = cursor.Opened();
  // Every index field must exist in the table before the lock is taken.
  for (const TMRVIndexColumn& column : indexDef.FIndexColumns) {
    if (c.FieldDefs().GetDefNumberByName(column.FFieldName) < 0) {
      MRVRaise(errors::TableOpsIndexFieldNotFound, column.FFieldName);
    }
  }
  // Raises TableOpsExclusiveLockFailed when the exclusive lock is not granted.
  if (!c.LockTable(ltX, 1, 0, false)) MRVRaise(errors::TableOpsExclusiveLockFailed, TableName);
  // The lock is released on both paths: before rethrowing on failure, or after AddIndex succeeds.
  try {
    c.AddIndex(indexDef);
  } catch (...) {
    c.UnlockTable(ltX, true);
    throw;
  }
  c.UnlockTable(ltX, true);
}

void TMRVTableOperations::DeleteIndex(std::string_view name) {
  CheckTableName();
  CheckNotInTransaction(errors::DeleteIndexInTransaction, "DeleteIndex");
  TThrowAwayCursor cursor(*this, true);
  cursor.Opened().DeleteIndex(name);
}

void TMRVTableOperations::DeleteAllIndexes() {
  CheckTableName();
  CheckNotInTransaction(errors::DeleteAllIndexesInTransaction, "DeleteAllIndexes");
  TThrowAwayCursor cursor(*this, true);
  cursor.Opened().DeleteAllIndexes();
}

void TMRVTableOperations::RestructureTable() {
  CheckTableName();
  CheckNotInTransaction(errors::RestructureTableInTransaction, "RestructureTable");
  TMRVFieldDefs fieldDefs;
  TMRVIndexDefs indexDefs;
  TMRVConstraintDefs constraintDefs;
  // Definitions are prepared before any cursor opens, so invalid Columns fail without touching the
  // table.
  const std::vector<TMRVTableColumn> columns = PrepareDefinitions(fieldDefs, indexDefs, constraintDefs);
  // Always a new exclusive cursor, never the lent one.
  TThrowAwayCursor cursor(*this, false);
  TMRVLocalCursor& c = cursor.Opened();
  std::vector<int32_t> sources;
  // sources holds, for each new column in order, the current field number that supplies its
  // values, or -1. For example, SourceFieldIDs 7 and -1 on a table where object 7 is field 2 give
  // {2, -1}.
  for (const TMRVTableColumn& column : columns) {
    int32_t source = -1;
    if (column.SourceFieldID >= 0) {
      source = c.FieldDefs().GetDefNumberByObjectId(column.SourceFieldID);
      // An ID the table no longer has raises, rather than silently becoming a new column.
      if (source < 0) MRVRaise(errors::TableOpsRestructureSourceField, TableName, column.SourceFieldID);
    }
    sources.push_back(source);
  }
  c.RestructureTable(fieldDefs, indexDefs, constraintDefs, sources);
}

}  // namespace veltrane
