/*
 * Implements a table dataset over a local engine cursor. It covers opening, record editing, key
 * search and ranges on the active index, and table maintenance, as well as copy, import, export,
 * batch move and SQL-script export. CreateCursor wraps a TMRVLocalCursor in a TTableCursor and
 * stores it in FTableCursor and FLocal; the wrapper clears both when it is destroyed, so FLocal is
 * valid only while the table is open. The editing and key states live in FState, and each editing
 * call checks the cursor's error fields right after its engine call. Maintenance goes through a
 * TMaintenance scope that holds a usage flag on the database while a TMRVTableOperations works on
 * the table by its ANSI name.
 */
#include "client/MRVTable.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <set>
#include <utility>

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVGuid.h"
#include "client/MRVCursorValues.h"
#include "client/MRVLocalConnection.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVTableErrors.h"
#include "sql/MRVLexer.h"

namespace veltrane {

namespace {

// The usage flag of a maintenance operation: the database stays attached for it.
constexpr uint32_t ufMaintenance = 1u << 3;
// Rows between two progress calls of a copy.
constexpr int64_t kProgressEvery = 30;

// Converts each UTF-8 name for the engine, keeping the order; an empty span gives an empty vector.
std::vector<std::string> ToAnsi(std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const std::string& n : names) out.push_back(MRVUtf8ToAnsi(n));
  return out;
}

// Only a database whose handle is a TMRVLocalConnection yields a session; a null database or any
// other handle raises EngineNotAvailable.
TMRVLocalSession& LocalSessionOf(TMRVDatabase* database) {
  auto* connection = database != nullptr ? dynamic_cast<TMRVLocalConnection*>(database->Handle()) : nullptr;
  if (connection == nullptr) MRVRaise(errors::EngineNotAvailable, "work on tables directly");
  return connection->LocalSession();
}

// A column declaration for a platform field definition (UTF-8 name).
TMRVTableColumn ColumnOfFieldDef(const TMRVTableFieldDef& def) {
  TMRVTableColumn column;
  column.Name = MRVUtf8ToAnsi(def.Name);
  column.DataType = DatasetKindToAdvancedFieldType(def.DataType);
  // The size is kept only for string and bytes types; every other type gets 0.
  column.Size = IsStringAdvancedType(column.DataType) || IsBytesAdvancedType(column.DataType) ? def.Size : 0;
  // GUID columns always get size 38, whatever def.Size holds.
  if (column.DataType == aftGuid) column.Size = 38;
  column.Required = def.Required;
  return column;
}

// A column declaration for a field of any dataset.
TMRVTableColumn ColumnOfDataSetField(const TMRVField& field) {
  // Required is always passed as false, so imported columns are nullable.
  TMRVTableColumn column = ColumnOfFieldDef({field.FieldName(), field.DataType(), field.Size(), false});
  if (column.DataType == aftAutoInc) column.DataType = aftInteger;  // the values are copied as they are
  return column;
}

// An engine index definition for a platform one ("Invalid index name '%s'",
// "Cannot find index field '%s'").
void AddIndexOfDef(TMRVIndexDefs& indexes, const TMRVTableIndexDef& def) {
  const uint8_t options = def.Options;
  // The descending option with an empty DescFields list means every index field is descending, so
  // def.Fields is passed as the descending list; the same rule holds for case-insensitivity below.
  const bool allDesc = (options & tioDescending) != 0 && TMRVTableOperations::SplitNames(def.DescFields).empty();
  const bool allNoCase =
      (options & tioCaseInsensitive) != 0 && TMRVTableOperations::SplitNames(def.CaseInsFields).empty();
  auto index = std::make_unique<TMRVIndexDef>();
  TMRVTableOperations::BuildIndexDef(
      *index, MRVUtf8ToAnsi(def.Name), MRVUtf8ToAnsi(def.Fields),
      static_cast<TMRVIndexOptions>(((options & tioPrimary) != 0 ? ioPrimary : 0) | ((options & tioUnique) != 0 ? ioUnique : 0)),
      MRVUtf8ToAnsi(allDesc ? def.Fields : def.DescFields), MRVUtf8ToAnsi(allNoCase ? def.Fields : def.CaseInsFields));
  indexes.Add(std::move(index));
}

}  // namespace

// ---- the cursor of an open table ----

class TMRVTable::TTableCursor final : public TMRVCursorView {
 public:
  // The base view is initialised from *cursor before the member takes ownership, because base
  // classes are initialised before members; the pointer is still valid at that point.
  TTableCursor(TMRVTable& table, std::unique_ptr<TMRVLocalCursor> cursor)
      : TMRVCursorView(*cursor), LTable(table), FCursor(std::move(cursor)) {}
  // Clearing the table's raw pointers here keeps FLocal and FTableCursor from outliving the
  // cursor, even when opening fails after this object was made.
  ~TTableCursor() override {
    LTable.FLocal = nullptr;
    LTable.FTableCursor = nullptr;
    LTable.FState = dsBrowse;
  }
  TMRVLocalCursor& Cursor() const { return *FCursor; }

 private:
  TMRVTable& LTable;
  std::unique_ptr<TMRVLocalCursor> FCursor;
};

// The database attached for one maintenance operation, and the table
// operations on this table.
class TMRVTable::TMaintenance {
 public:
  // If the session lookup or the creation of the operations throws, the flag is cleared here,
  // because the destructor does not run for an object whose construction failed.
  explicit TMaintenance(TMRVTable& table) : T(table) {
    T.RequireTableName();
    T.SetUsageFlag(ufMaintenance);
    try {
      FOps = std::make_unique<TMRVTableOperations>(LocalSessionOf(T.Database()), MRVUtf8ToAnsi(T.FTableName));
    } catch (...) {
      T.ClearUsageFlag(ufMaintenance);
      throw;
    }
    FOps->Temporary = T.FTemporary;
    // An in-memory table always disables temporary files, whatever its own setting.
    FOps->DisableTempFiles = T.FDisableTempFiles || T.InMemory();
  }
  ~TMaintenance() {
    // The operations object is destroyed before the flag is cleared; a failure while clearing is
    // swallowed because this runs in a destructor.
    FOps.reset();
    try {
      T.ClearUsageFlag(ufMaintenance);
    } catch (...) {
    }
  }
  // Not copyable: a copy would clear the usage flag a second time.
  TMaintenance(const TMaintenance&) = delete;
  TMaintenance& operator=(const TMaintenance&) = delete;
  TMRVTableOperations& Ops() { return *FOps; }

 private:
  TMRVTable& T;
  std::unique_ptr<TMRVTableOperations> FOps;
};

TMRVTable::TMRVTable() = default;

// A failure to close is swallowed, because a destructor must not throw.
TMRVTable::~TMRVTable() {
  try {
    Close();
  } catch (...) {
  }
}

// ---- properties ----

void TMRVTable::RequireTableName() const {
  // Blanks are trimmed only for the check; a name of only blanks, such as "  ", counts as missing.
  std::string_view name = FTableName;
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty()) MRVRaise(errors::TableOpsMissingTableName);
}

void TMRVTable::SetTableName(std::string_view name) {
  // The table name can change only while the table is closed.
  CheckInactive();
  FTableName = name;
}

void TMRVTable::SetExclusive(bool value) {
  CheckInactive();
  FExclusive = value;
}

void TMRVTable::SetTemporary(bool value) {
  CheckInactive();
  FTemporary = value;
}

void TMRVTable::SetDisableTempFiles(bool value) {
  CheckInactive();
  FDisableTempFiles = value;
}

void TMRVTable::SetIndexName(std::string_view name) {
  // IndexName and IndexFieldNames exclude each other: setting one clears the other. On an open
  // table this requires browse state, selects the index and moves to the first record.
  FIndexName = name;
  FIndexFieldNames.clear();
  if (!Active()) return;
  CheckBrowse();
  SelectIndex();
  First();
}

void TMRVTable::SetIndexFieldNames(std::string_view names) {
  FIndexFieldNames = names;
  FIndexName.clear();
  if (!Active()) return;
  CheckBrowse();
  SelectIndex();
  First();
}

void TMRVTable::SelectIndex() {
  // With both names empty, an empty name goes to the cursor.
  const TMRVIndexDefs& indexes = FLocal->GetIndexDefs();
  std::string name;
  if (!FIndexName.empty()) {
    name = MRVUtf8ToAnsi(FIndexName);
    if (indexes.GetIndexDefByName(name) == nullptr) MRVRaise(errors::TableIndexNotFound, FIndexName);
  } else if (!FIndexFieldNames.empty()) {
    // Takes the first index whose leading columns match the listed fields, in order and by
    // MRVSameName; longer indexes match too. For example, fields A and B match an index on (A, B,
    // C) but not one on (B, A).
    const std::vector<std::string> fields = TMRVTableOperations::SplitNames(MRVUtf8ToAnsi(FIndexFieldNames));
    for (int i = 0; i < indexes.GetCount() && name.empty(); ++i) {
      const TMRVIndexDef& def = indexes[i];
      if (def.ColumnCount() < static_cast<int>(fields.size())) continue;
      bool match = true;
      for (size_t k = 0; k < fields.size() && match; ++k) {
        match = MRVSameName(def.FIndexColumns[k].FFieldName, fields[k]);
      }
      if (match) name = def.Name();
    }
    if (name.empty()) MRVRaise(errors::TableIndexNotFound, FIndexFieldNames);
  }
  FLocal->SetIndexName(name);
}

void TMRVTable::SetMasterSource(TMRVDataSet* master) {
  SetMaster(master);
  MasterChanged();
}

void TMRVTable::SetMasterFields(std::string_view fields) {
  FMasterFields = fields;
  MasterChanged();
}

void TMRVTable::MasterChanged() {
  // While closed or editing, a master change is ignored and the current range stays as it was.
  if (!Active() || FState == dsEdit || FState == dsInsert) return;
  TMRVDataSet* master = Master();
  const std::vector<std::string> fields = TMRVTableOperations::SplitNames(FMasterFields);
  if (master == nullptr || fields.empty()) return;
  if (!master->Active()) {
    // An inactive master cancels the range, so the table shows all its records again.
    CancelRange();
    return;
  }
  std::vector<TMRVClientValue> values;
  for (const std::string& field : fields) values.push_back(master->FieldByName(field).Value());
  // The same values serve as start and end, which restricts the table to records whose leading
  // index columns equal the master's fields. BeginKey raises NoIndexActive when no index is
  // selected.
  SetRange(values, values);
}

bool TMRVTable::Exists() {
  // Each call opens its own maintenance scope, so this works on a closed table as well.
  TMaintenance m(*this);
  return m.Ops().Exists();
}

void TMRVTable::LoadRestructureDefs() {
  TMaintenance m(*this);
  // FLocal is null when the table is closed; the open cursor is handed over so the operations can
  // work on the open table.
  m.Ops().SetOpenCursor(FLocal);
  m.Ops().LoadDefinitions();
  // Replaces the restructure definitions with those loaded from the table.
  RestructureFieldDefs = m.Ops().Columns;
  RestructureIndexDefs.Assign(m.Ops().Indexes);
}

// ---- open and close ----

std::unique_ptr<TMRVEngineCursor> TMRVTable::CreateCursor() {
  RequireTableName();
  TMRVLocalSession& session = LocalSessionOf(Database());
  // A temporary or in-memory table that does not exist yet is built from
  // the design-time definitions.
  if ((FTemporary || InMemory()) && (!AdvFieldDefs.empty() || !FieldDefs.empty()) &&
      !session.TableExists(MRVUtf8ToAnsi(FTableName))) {
    CreateFromDesign();
  }
  auto local = std::make_unique<TMRVLocalCursor>(session);
  local->FTableName = MRVUtf8ToAnsi(FTableName);
  local->FExclusive = FExclusive;
  // The cursor is read-only when either the dataset or the session is.
  local->FReadOnly = TMRVDataSet::ReadOnly() || session.FReadOnly;
  local->FTemporary = FTemporary;
  local->FDisableTempFiles = FDisableTempFiles || InMemory();
  local->Dataset = this;
  local->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  auto cursor = std::make_unique<TTableCursor>(*this, std::move(local));
  // Both raw pointers are set before SelectIndex, which reads FLocal. If anything below throws,
  // destroying the wrapper clears them again.
  FTableCursor = cursor.get();
  FLocal = &cursor->Cursor();
  SelectIndex();
  // The definitions a restructure or a copy starts from: the table's own.
  RestructureFieldDefs.clear();
  for (int i = 0; i < FLocal->FieldDefs().GetCount(); ++i) {
    // Each column is built from the opened table's field definitions together with its
    // constraints.
    RestructureFieldDefs.push_back(TMRVTableOperations::ColumnOfField(FLocal->FieldDefs()[i], FLocal->ConstraintDefs()));
  }
  RestructureIndexDefs.Clear();
  const TMRVIndexDefs& indexes = FLocal->IndexDefs();
  for (int i = 0; i < indexes.GetCount(); ++i) {
    // Temporary indexes are left out, so a restructure or copy never recreates them.
    if (indexes[i].FTemporary) continue;
    auto copy = std::make_unique<TMRVIndexDef>();
    copy->Assign(indexes[i]);
    RestructureIndexDefs.Add(std::move(copy));
  }
  SetResultReadOnly(FLocal->FReadOnly);
  FState = dsBrowse;
  // Every key buffer is reset on each open, so search and range keys from an earlier open do not
  // carry over.
  for (TKeyBuffer& key : FKeys) key = TKeyBuffer();
  return cursor;
}

// A table keeps nothing prepared, so there is nothing to release when usage ends.
void TMRVTable::UsageEnded() {}

// ---- editing ----

void TMRVTable::CheckBrowse() const {
  if (!Active()) MRVDatabaseError(errors::DatasetIsClosed);
  // Both edit and insert count as not browsing.
  if (FState == dsEdit || FState == dsInsert) MRVDatabaseError(errors::DatasetIsOpen);
}

void TMRVTable::CheckEditable() const {
  if (!Active()) MRVDatabaseError(errors::DatasetNotOpened);
  // Only the open and read-only states are checked here; callers handle a pending edit themselves.
  if (ReadOnly()) MRVRaise(errors::DatasetReadOnly);
}

void TMRVTable::RefreshRecord() {
  // Tells the view to show the edit buffer while editing or inserting, and the record otherwise,
  // before the view resyncs.
  FTableCursor->UseEditBuffer = FState == dsEdit || FState == dsInsert;
  Resync();
}

int TMRVTable::FieldNoByName(std::string_view name) const {
  // The name is converted to ANSI for the lookup, but the error reports the name as given.
  const int number = FLocal->FieldDefs().GetDefNumberByName(MRVUtf8ToAnsi(name));
  if (number < 0) MRVDatabaseError(errors::FieldNotFound, std::string(name));
  return number;
}

void TMRVTable::Edit() {
  CheckEditable();
  // Calling Edit again while editing or inserting does nothing.
  if (FState == dsEdit || FState == dsInsert) return;
  // Eof and Bof together mean there is no record to edit.
  if (Eof() && Bof()) MRVRaise(errors::CannotRetrieveRecord);
  FLocal->InternalEdit();
  // The error is checked before the state changes, so a refused edit stays in browse state.
  MRVCheckEngineError(FLocal->FErrorCode, FLocal->FErrorMessage);
  FState = dsEdit;
  RefreshRecord();
}

void TMRVTable::Insert() {
  CheckEditable();
  // A pending edit or insert is posted first; if that post fails, the exception stops the new
  // insert.
  if (FState == dsEdit || FState == dsInsert) Post();
  FLocal->InternalInsert();
  FLocal->InternalInitRecord(nullptr, true);
  FState = dsInsert;
  RefreshRecord();
}

void TMRVTable::Post() {
  if (!Active()) MRVDatabaseError(errors::DatasetNotOpened);
  if (FState != dsEdit && FState != dsInsert) MRVDatabaseError(errors::DatasetNotInEditMode);
  FLocal->InternalPost(FState == dsInsert);
  // A refused post stays in its state, so that the record can be mended or cancelled.
  MRVCheckEngineError(FLocal->FErrorCode, FLocal->FErrorMessage);
  FState = dsBrowse;
  RefreshRecord();
}

void TMRVTable::Cancel() {
  if (!Active()) return;
  if (FState == dsEdit || FState == dsInsert) {
    // The state goes back to browse before the error check, so even a failed cancel leaves browse
    // state.
    FLocal->InternalCancel(FState == dsInsert);
    FState = dsBrowse;
    MRVCheckEngineError(FLocal->FErrorCode, FLocal->FErrorMessage);
    RefreshRecord();
    return;
  }
  // From setkey state, Cancel returns to browse without applying the key.
  FState = dsBrowse;
}

void TMRVTable::Delete() {
  CheckEditable();
  // Deleting an unposted insert only discards it.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  // A pending edit is discarded, and the record as stored is then deleted.
  if (FState == dsEdit) Cancel();
  if (Eof() && Bof()) MRVRaise(errors::CannotRetrieveRecord);
  FLocal->InternalDelete();
  MRVCheckEngineError(FLocal->FErrorCode, FLocal->FErrorMessage);
  RefreshRecord();
}

void TMRVTable::SetFieldValue(std::string_view fieldName, const TMRVClientValue& value) {
  if (!Active()) MRVDatabaseError(errors::DatasetNotOpened);
  const int fieldNo = FieldNoByName(fieldName);
  if (FState == dsSetKey) {
    // In setkey state the value goes into the key buffer being edited, at the field's number. The
    // vectors grow to the field count, and Set records which fields were given. The read-only
    // check does not apply to keys.
    TKeyBuffer& key = FKeys[FEditingKey];
    if (key.Values.size() < static_cast<size_t>(FLocal->FieldDefs().GetCount())) {
      key.Values.resize(static_cast<size_t>(FLocal->FieldDefs().GetCount()));
      key.Set.resize(key.Values.size());
    }
    key.Values[static_cast<size_t>(fieldNo)] = value;
    key.Set[static_cast<size_t>(fieldNo)] = true;
    return;
  }
  if (ReadOnly()) MRVRaise(errors::DatasetReadOnly);
  if (FState != dsEdit && FState != dsInsert) MRVDatabaseError(errors::DatasetFieldNotInEditMode);
  TMRVFieldKind kind = TMRVFieldKind::ftUnknown;
  // The field's advanced type gives the dataset kind that the client value is converted to.
  AdvancedToDatasetKind(FLocal->FieldDefs()[fieldNo].FAdvancedFieldType, kind);
  FLocal->SetFieldValue(MRVFromClientValue(kind, value), fieldNo, true);
  RefreshRecord();
}

bool TMRVTable::IsRecordLocked() {
  if (!Active()) MRVDatabaseError(errors::DatasetIsClosed);
  return FLocal->IsRecordLocked();
}

// ---- keys and ranges ----

void TMRVTable::CheckIndexActive() const {
  if (!Active()) MRVDatabaseError(errors::DatasetIsClosed);
  // An index ID of -1 means no index is selected.
  if (FLocal->FIndexID == -1) MRVDatabaseError(errors::NoIndexActive);
}

TMRVTable::TKeyBuffer& TMRVTable::BeginKey(TKeyKind kind, bool clear) {
  CheckIndexActive();
  // A pending edit or insert is posted before key entry starts.
  if (FState == dsEdit || FState == dsInsert) Post();
  FState = dsSetKey;
  FEditingKey = kind;
  TKeyBuffer& key = FKeys[kind];
  // Clearing keeps a range key's Exclusive flag but always resets the search key to inclusive; the
  // Edit variants keep the previous values.
  if (clear) {
    const bool exclusive = key.Exclusive;
    key = TKeyBuffer();
    key.Exclusive = kind == kkSearch ? false : exclusive;
  }
  return key;
}

void TMRVTable::SetKey() { BeginKey(kkSearch, true); }
void TMRVTable::EditKey() { BeginKey(kkSearch, false); }
void TMRVTable::SetRangeStart() { BeginKey(kkRangeStart, true); }
void TMRVTable::SetRangeEnd() { BeginKey(kkRangeEnd, true); }
void TMRVTable::EditRangeStart() { BeginKey(kkRangeStart, false); }
void TMRVTable::EditRangeEnd() { BeginKey(kkRangeEnd, false); }

// These accessors act on the key last chosen by BeginKey, even after the state has left setkey.
bool TMRVTable::KeyExclusive() const { return FKeys[FEditingKey].Exclusive; }
void TMRVTable::SetKeyExclusive(bool value) { FKeys[FEditingKey].Exclusive = value; }
int TMRVTable::KeyFieldCount() const { return FKeys[FEditingKey].FieldCount; }
// Negative counts become 0, and 0 means every leading column that was set is used.
void TMRVTable::SetKeyFieldCount(int value) { FKeys[FEditingKey].FieldCount = std::max(value, 0); }

// Writes the key's values of the index columns, in index order, into a key
// record; `fieldCount` is the number of leading columns it sets.
void TMRVTable::StoreKey(const TKeyBuffer& key, uint8_t* recordBuffer, int32_t& fieldCount) {
  FLocal->InternalInitKeyBuffer(recordBuffer);
  const TMRVIndexDef* index = FLocal->IndexDefs().GetIndexDefByName(FLocal->FIndexName);
  fieldCount = 0;
  if (index == nullptr) return;
  // Stops at the first index column without a value. For index (A, B, C) with A and C set, the
  // count is 1; with A and B set and FieldCount 1, it is also 1.
  for (const TMRVIndexColumn& column : index->FIndexColumns) {
    const int fieldNo = FLocal->FieldDefs().GetDefNumberByName(column.FFieldName);
    if (fieldNo < 0 || static_cast<size_t>(fieldNo) >= key.Set.size() || !key.Set[static_cast<size_t>(fieldNo)]) break;
    FLocal->SetFieldValue(MRVFromClientValue(key.Values[static_cast<size_t>(fieldNo)]), fieldNo, true, recordBuffer);
    ++fieldCount;
  }
  if (key.FieldCount > 0) fieldCount = std::min(fieldCount, static_cast<int32_t>(key.FieldCount));
}

bool TMRVTable::SearchKey(bool nearest) {
  CheckIndexActive();
  const TKeyBuffer& key = FKeys[kkSearch];
  // The state returns to browse before the search; the key values stay in FKeys for EditKey.
  FState = dsBrowse;
  int32_t count = 0;
  StoreKey(key, FLocal->FKeyBuffer.Data(), count);
  FLocal->FKeyFieldCount = count;
  const TMRVCursorPosition before = FLocal->SavePosition();
  // GotoKey asks for an exact match. GotoNearest asks for greater-than when the key is exclusive
  // and greater-or-equal otherwise.
  const TMRVSearchCondition condition = !nearest ? scEqual : key.Exclusive ? scGreater : scGreaterEqual;
  const bool found = FLocal->FindKey(condition);
  // A failed exact search returns to where it started; a failed nearest search goes to the last
  // record.
  if (!found && !nearest) FLocal->RestorePosition(before);
  if (!found && nearest) FLocal->InternalLast();
  RefreshRecord();
  return found;
}

bool TMRVTable::GotoKey() { return SearchKey(false); }
void TMRVTable::GotoNearest() { SearchKey(true); }

bool TMRVTable::FindKey(std::span<const TMRVClientValue> values) {
  SetKey();
  const TMRVIndexDef* index = FLocal->IndexDefs().GetIndexDefByName(FLocal->FIndexName);
  // Values fill the index columns in order, and extra values are ignored. Without an index no
  // value is set, and the search runs with a key count of 0.
  for (size_t i = 0; index != nullptr && i < values.size() && i < index->FIndexColumns.size(); ++i) {
    SetFieldValue(MRVAnsiToUtf8(index->FIndexColumns[i].FFieldName), values[i]);
  }
  return GotoKey();
}

void TMRVTable::FindNearest(std::span<const TMRVClientValue> values) {
  SetKey();
  const TMRVIndexDef* index = FLocal->IndexDefs().GetIndexDefByName(FLocal->FIndexName);
  for (size_t i = 0; index != nullptr && i < values.size() && i < index->FIndexColumns.size(); ++i) {
    SetFieldValue(MRVAnsiToUtf8(index->FIndexColumns[i].FFieldName), values[i]);
  }
  GotoNearest();
}

void TMRVTable::ApplyRange() {
  CheckIndexActive();
  FState = dsBrowse;
  // Each call allocates its own pair of key record buffers for the two bounds.
  TMRVMemoryBlock start = FLocal->AllocateKeyRecordBuffer(), end = FLocal->AllocateKeyRecordBuffer();
  int32_t startCount = 0, endCount = 0;
  StoreKey(FKeys[kkRangeStart], start.Data(), startCount);
  StoreKey(FKeys[kkRangeEnd], end.Data(), endCount);
  // Each bound keeps its own Exclusive flag, so for example the start can be inclusive and the end
  // exclusive.
  FLocal->ApplyRange(start.Data(), end.Data(), startCount, endCount, FKeys[kkRangeStart].Exclusive,
                     FKeys[kkRangeEnd].Exclusive);
  First();
}

void TMRVTable::CancelRange() {
  if (!Active()) MRVDatabaseError(errors::DatasetIsClosed);
  // The range is dropped even while editing; any pending changes stay unposted.
  FState = dsBrowse;
  FLocal->ResetRange();
  First();
}

void TMRVTable::SetRange(std::span<const TMRVClientValue> startValues, std::span<const TMRVClientValue> endValues) {
  const auto fill = [&](TKeyKind kind, std::span<const TMRVClientValue> values) {
    // Clearing both buffers means values from an earlier range never survive. Each range key keeps
    // its Exclusive flag from before.
    BeginKey(kind, true);
    const TMRVIndexDef* index = FLocal->IndexDefs().GetIndexDefByName(FLocal->FIndexName);
    for (size_t i = 0; index != nullptr && i < values.size() && i < index->FIndexColumns.size(); ++i) {
      SetFieldValue(MRVAnsiToUtf8(index->FIndexColumns[i].FFieldName), values[i]);
    }
  };
  fill(kkRangeStart, startValues);
  fill(kkRangeEnd, endValues);
  ApplyRange();
}

// ---- maintenance ----

void TMRVTable::DesignDefinitions(std::vector<TMRVTableColumn>& columns, TMRVIndexDefs& indexes) const {
  // The advanced definitions take precedence; the platform ones are converted only when the
  // advanced list is empty, and the same holds for indexes.
  columns = AdvFieldDefs;
  if (columns.empty()) {
    for (const TMRVTableFieldDef& def : FieldDefs) columns.push_back(ColumnOfFieldDef(def));
  }
  indexes.Assign(AdvIndexDefs);
  if (indexes.GetCount() == 0) {
    for (const TMRVTableIndexDef& def : IndexDefs) AddIndexOfDef(indexes, def);
  }
}

void TMRVTable::CreateFromDesign() {
  TMaintenance m(*this);
  DesignDefinitions(m.Ops().Columns, m.Ops().Indexes);
  m.Ops().CreateTable();
}

void TMRVTable::CreateTable() {
  // CreateTable raises on an open table, whereas CreateFromDesign also runs from CreateCursor.
  CheckInactive();
  CreateFromDesign();
}

void TMRVTable::DeleteTable() {
  // The table is closed first, because these operations need the table free.
  Close();
  TMaintenance m(*this);
  m.Ops().DeleteTable();
}

void TMRVTable::EmptyTable() {
  Close();
  TMaintenance m(*this);
  m.Ops().EmptyTable();
}

void TMRVTable::RenameTable(std::string_view newTableName) {
  Close();
  TMaintenance m(*this);
  m.Ops().RenameTable(MRVUtf8ToAnsi(newTableName));
  // The new name is stored only after the engine rename succeeds.
  FTableName = newTableName;
}

void TMRVTable::RenameField(std::string_view fieldName, std::string_view newFieldName) {
  const bool wasActive = Active();
  if (wasActive) CheckBrowse();
  {
    // The scope ends before the reopen below, so the maintenance flag is cleared first.
    TMaintenance m(*this);
    m.Ops().SetOpenCursor(FLocal);
    m.Ops().RenameField(MRVUtf8ToAnsi(fieldName), MRVUtf8ToAnsi(newFieldName));
  }
  if (wasActive) {
    // The fields are named anew.
    Close();
    Open();
  }
}

void TMRVTable::AddIndex(std::string_view name, std::string_view fields, TMRVIndexOptions options,
                         std::string_view descFields, std::string_view caseInsFields) {
  // A pending edit or insert is posted here rather than refused.
  if (Active() && (FState == dsEdit || FState == dsInsert)) Post();
  TMaintenance m(*this);
  m.Ops().SetOpenCursor(FLocal);
  m.Ops().AddIndex(MRVUtf8ToAnsi(name), MRVUtf8ToAnsi(fields), options, MRVUtf8ToAnsi(descFields),
                   MRVUtf8ToAnsi(caseInsFields));
}

void TMRVTable::DeleteIndex(std::string_view name) {
  if (Active()) CheckBrowse();
  TMaintenance m(*this);
  m.Ops().SetOpenCursor(FLocal);
  m.Ops().DeleteIndex(MRVUtf8ToAnsi(name));
  // If the deleted index was the active one, the selection falls back to none.
  if (Active() && MRVSameName(FLocal->FIndexName, MRVUtf8ToAnsi(name))) SetIndexName({});
}

void TMRVTable::DeleteAllIndexes() {
  if (Active()) CheckBrowse();
  TMaintenance m(*this);
  m.Ops().SetOpenCursor(FLocal);
  m.Ops().DeleteAllIndexes();
  // After all indexes are gone, the selection is cleared so the cursor has no dangling index name.
  if (Active()) SetIndexName({});
}

std::string TMRVTable::FindOrCreateIndex(std::span<const std::string> fieldNames,
                                         std::span<const std::string> ascDesc,
                                         std::span<const std::string> caseSensitivity, bool& isCreated) {
  if (!Active()) MRVDatabaseError(errors::DatasetIsClosed);
  // The names are converted to ANSI, and the returned index name back to UTF-8; the direction and
  // case lists are passed unchanged.
  return MRVAnsiToUtf8(FLocal->FindOrCreateIndex(ToAnsi(fieldNames), ascDesc, caseSensitivity, isCreated));
}

bool TMRVTable::IndexExists(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                            std::span<const std::string> caseSensitivity) {
  if (!Active()) MRVDatabaseError(errors::DatasetIsClosed);
  return FLocal->IndexExists(ToAnsi(fieldNames), ascDesc, caseSensitivity);
}

void TMRVTable::ApplyDistinct(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                              std::span<const std::string> caseSensitivity) {
  CheckBrowse();
  // Requires browse state and moves to the first remaining record.
  FLocal->ApplyDistinct(ToAnsi(fieldNames), ascDesc, caseSensitivity);
  First();
}

int64_t TMRVTable::LastAutoincValue(std::string_view fieldName) {
  // An open table asks its cursor; a closed one reads the value through a maintenance scope.
  if (Active()) return FLocal->LastAutoincValue(FieldNoByName(fieldName));
  TMaintenance m(*this);
  return m.Ops().LastAutoincValue(MRVUtf8ToAnsi(fieldName));
}

int64_t TMRVTable::LastAutoincValue(int fieldNo) {
  if (Active()) return FLocal->LastAutoincValue(fieldNo);
  TMaintenance m(*this);
  return m.Ops().LastAutoincValue(static_cast<int32_t>(fieldNo));
}

bool TMRVTable::RestructureTable() {
  std::string log;
  return RestructureTable(log);
}

bool TMRVTable::RestructureTable(std::string& log) {
  CheckInactive();
  TMaintenance m(*this);
  // Works from RestructureFieldDefs and RestructureIndexDefs, which CreateCursor or
  // LoadRestructureDefs fill and callers may change.
  m.Ops().Columns = RestructureFieldDefs;
  m.Ops().Indexes.Assign(RestructureIndexDefs);
  Fire(RestructureEvents.Before);
  // The engine rebuilds the table in one step: the progress is asked at its
  // start, where it may still stop the restructure, and told its end.
  const TMRVTableProgress& progress = ProgressOf(RestructureEvents);
  bool ok = true;
  // A progress callback that returns false at 0 skips the rebuild and logs it; the After event
  // still fires, and the call returns false.
  if (progress && !progress(0)) {
    log += "Terminated by User.\r\n";
    ok = false;
  } else {
    try {
      m.Ops().RestructureTable();
    } catch (const EMRVException& e) {
      // Inside a transaction the refusal is raised; any other failure left
      // the table as it was and is told in the log.
      if (e.NativeError() == errors::RestructureTableInTransaction.Code) throw;
      log += "Error restructuring table. Cannot create table due to error: " + e.Text() + "\r\n";
      ok = false;
    }
    if (ok && progress) progress(100);
  }
  // After fires on success and on a logged failure, but not when the transaction refusal is
  // rethrown.
  Fire(RestructureEvents.After);
  return ok;
}

// ---- operations between tables ----

namespace {

// Copies every record of `source` (from its first) into the open table
// `dest`, field by field by name. Progress at most every 30 records; with
// `ignoreErrors` a field that does not copy stays NULL and a record that
// does not post is left out, each with a log line.
bool CopyRecords(TMRVDataSet& source, TMRVTable& dest, const std::string& tableName, std::string& log,
                 bool ignoreErrors, const TMRVTableProgress& progress) {
  // The total is at least 1, so the percentage never divides by zero. With 90 records, progress is
  // called at records 30, 60 and 90 with 33, 66 and 100, then with 100 again.
  const int64_t total = std::max<int64_t>(source.RecordCount(), 1);
  int64_t recordNo = 0;
  source.First();
  while (!source.Eof()) {
    ++recordNo;
    // Fewer than 30 records produce only the final 100 call.
    if (progress && recordNo % kProgressEvery == 0 && !progress(static_cast<int>(recordNo * 100 / total))) {
      log += "Terminated by User.\r\n";
      return false;
    }
    dest.Insert();
    for (int i = 0; i < source.FieldCount(); ++i) {
      const TMRVField& field = source.Field(i);
      // Source fields without a field of the same name in the destination are skipped.
      if (dest.FindField(field.FieldName()) == nullptr) continue;
      try {
        dest.SetFieldValue(field.FieldName(), field.Value());
      } catch (const std::exception& e) {
        if (!ignoreErrors) {
          // Without ignoreErrors the open insert is cancelled, so the destination is back in
          // browse state when the exception leaves.
          dest.Cancel();
          throw;
        }
        log += "Error copying table \"" + tableName + "\". Record #" + std::to_string(recordNo) + ", field '" +
               field.FieldName() + "' was copied with Null value due to error: " + e.what() + "\r\n";
      }
    }
    try {
      dest.Post();
    } catch (const std::exception& e) {
      // A refused post stays in insert state, so it is cancelled before the next record whether
      // the error is logged or rethrown.
      dest.Cancel();
      if (!ignoreErrors) throw;
      log += "Error copying table \"" + tableName + "\". Record #" + std::to_string(recordNo) +
             " was not imported due to error: " + e.what() + "\r\n\r\n";
    }
    source.Next();
  }
  // The final 100 is reported only when every record was visited.
  if (progress) progress(100);
  return true;
}

// The message of an error, formatted, for a log line.
template <class... A>
std::string ErrorText(const TMRVErrorDef& def, A&&... args) {
  const TMRVFormatArg list[] = {TMRVFormatArg(std::forward<A>(args))...};
  return MRVFormat(def.Text, list);
}

template <class... A>
std::string Formatted(std::string_view format, A&&... args) {
  const TMRVFormatArg list[] = {TMRVFormatArg(std::forward<A>(args))...};
  return MRVFormat(format, list);
}

std::string Upper(std::string_view s) {
  // Only ASCII letters are upper-cased; it serves the case-insensitive name comparisons below.
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool TMRVTable::CopyTable(std::string_view newTableName, std::string& log, bool ignoreErrors,
                          bool overwriteExistingTable, bool copyIndexes, std::string_view destDatabaseFileName,
                          std::string_view destDatabasePassword) {
  const bool wasActive = Active();
  // A closed source table is opened for the copy and closed again at the end of a completed copy.
  if (!wasActive) Open();
  std::unique_ptr<TMRVDatabase> destDatabase;
  std::string destName = DatabaseName();
  // An empty destination file or "MEMORY" in any case means the same database. Any other file
  // opens a temporary database under a new GUID-based name.
  const bool otherFile = !destDatabaseFileName.empty() && Upper(destDatabaseFileName) != "MEMORY";
  if (otherFile) {
    destDatabase = std::make_unique<TMRVDatabase>();
    destName = "TempDb" + MRVGuidToString(MRVNewGuid());
    destDatabase->SetDatabaseName(destName);
    destDatabase->SetSessionName(SessionName());
    destDatabase->SetDatabaseFileName(destDatabaseFileName);
    destDatabase->SetPassword(destDatabasePassword);
    destDatabase->Open();
  } else if (Upper(newTableName) == Upper(FTableName)) {
    if (!ignoreErrors) MRVRaise(errors::CopyTableIntoItself, DatabaseName(), std::string(newTableName));
    log += ErrorText(errors::CopyTableIntoItself, DatabaseName(), std::string(newTableName)) + "\r\n";
    return false;
  }
  Fire(CopyEvents.Before);
  TMRVTable dest;
  dest.SetSessionName(SessionName());
  dest.SetDatabaseName(destName);
  dest.SetTableName(newTableName);
  // The temporary setting carries over only within the same database.
  if (!otherFile) dest.SetTemporary(FTemporary);
  dest.AdvFieldDefs = RestructureFieldDefs;
  for (TMRVTableColumn& c : dest.AdvFieldDefs) c.SourceFieldID = -1;
  // Indexes are copied only when copyIndexes is set; otherwise the copy gets the columns alone.
  if (copyIndexes) dest.AdvIndexDefs.Assign(RestructureIndexDefs);
  if (dest.Exists()) {
    if (overwriteExistingTable) {
      dest.DeleteTable();
    } else {
      // An in-memory destination reports a different error from a file one.
      const TMRVErrorDef& error = dest.InMemory() ? errors::CopyMemoryTableExists : errors::CopyTableExists;
      if (!ignoreErrors) MRVRaise(error, destName, std::string(newTableName));
      log += ErrorText(error, destName, std::string(newTableName)) + "\r\n";
      return false;
    }
  }
  try {
    dest.CreateTable();
  } catch (const EMRVException& e) {
    // The engine's text is wrapped into CopyTableCreateError, then raised or logged depending on
    // ignoreErrors.
    if (!ignoreErrors) MRVRaise(errors::CopyTableCreateError, destName, std::string(newTableName), e.Text());
    log += ErrorText(errors::CopyTableCreateError, destName, std::string(newTableName), e.Text()) + "\r\n";
    return false;
  }
  dest.Open();
  // The copy starts from the source's first record, so an open source is moved back to its first
  // record afterwards.
  const bool ok = CopyRecords(*this, dest, FTableName, log, ignoreErrors, ProgressOf(CopyEvents));
  dest.Close();
  Fire(CopyEvents.After);
  if (!wasActive) Close();
  else First();
  return ok;
}

bool TMRVTable::ImportTable(TMRVDataSet& source, std::string& log, std::span<const TMRVTableIndexDef> indexDefs) {
  if (!source.Active()) source.Open();
  Close();
  Fire(ImportEvents.Before);
  // Only the field definitions are replaced; indexes come from the table's design index
  // definitions, as DesignDefinitions reads them.
  AdvFieldDefs.clear();
  for (int i = 0; i < source.FieldCount(); ++i) AdvFieldDefs.push_back(ColumnOfDataSetField(source.Field(i)));
  try {
    CreateTable();
  } catch (const EMRVException& e) {
    log += "Error importing table. Cannot create table due to error: " + e.Text() + "\r\n";
    return false;
  }
  // Each index is added in its own scope, so a failure skips just that index and is logged.
  for (const TMRVTableIndexDef& def : indexDefs) {
    try {
      TMRVIndexDefs one;
      AddIndexOfDef(one, def);
      TMaintenance m(*this);
      m.Ops().AddIndex(one[0]);
    } catch (const EMRVException&) {
      log += "Cannot import index '" + def.Name + "'. Index type is not supported, index skipped\r\n";
    }
  }
  try {
    Open();
  } catch (const EMRVException& e) {
    log += "Error importing table. Cannot open table due to error: " + e.Text() + "\r\n";
    return false;
  }
  bool ok = false;
  try {
    // Errors are not ignored here: any failure ends the copy, is logged and gives false, and the
    // After event still fires.
    ok = CopyRecords(source, *this, FTableName, log, false, ProgressOf(ImportEvents));
  } catch (const std::exception& e) {
    log += std::string("Error importing table. Cannot copy data due to error: ") + e.what() + "\r\n";
  }
  Fire(ImportEvents.After);
  return ok;
}

bool TMRVTable::ExportTable(TMRVTable& destination, std::string& log) { return ExportTable(destination, {}, log); }

bool TMRVTable::ExportTable(TMRVTable& destination, const TMRVCreateTableProc& createTable, std::string& log) {
  if (!Active()) Open();
  Fire(ExportEvents.Before);
  try {
    destination.Close();
    // A supplied callback creates the destination. Otherwise a missing destination is created from
    // this table's restructure columns without indexes, and an existing one is used as it is.
    if (createTable) {
      createTable(destination, *this);
    } else if (!destination.Exists()) {
      destination.AdvFieldDefs = RestructureFieldDefs;
      for (TMRVTableColumn& c : destination.AdvFieldDefs) c.SourceFieldID = -1;
      destination.CreateTable();
    }
  } catch (const EMRVException& e) {
    log += "Error exporting table. Cannot create table due to error: " + e.Text() + "\r\n";
    return false;
  }
  try {
    destination.Open();
  } catch (const EMRVException& e) {
    log += "Error exporting table. Cannot open destination table due to error: " + e.Text() + "\r\n";
    return false;
  }
  bool ok = false;
  try {
    ok = CopyRecords(*this, destination, FTableName, log, false, ProgressOf(ExportEvents));
  } catch (const std::exception& e) {
    log += std::string("Error exporting table. Cannot copy data due to error: ") + e.what() + "\r\n";
  }
  Fire(ExportEvents.After);
  return ok;
}

void TMRVTable::BatchMove(TMRVDataSet& source, TMRVBatchMoveType moveType, std::string_view indexName) {
  if (!source.Active()) source.Open();
  Fire(BatchMoveEvents.Before);
  const bool exists = Exists();
  // The table is rebuilt when it is missing or the move is bmtCopy; for bmtCopy an existing table
  // is deleted first.
  if (!exists || moveType == bmtCopy) {
    Close();
    if (exists) DeleteTable();
    auto* sourceTable = dynamic_cast<TMRVTable*>(&source);
    AdvFieldDefs.clear();
    AdvIndexDefs.Clear();
    // A source table contributes its full definitions, indexes included; any other dataset
    // contributes only its fields' columns.
    if (sourceTable != nullptr) {
      AdvFieldDefs = sourceTable->RestructureFieldDefs;
      for (TMRVTableColumn& c : AdvFieldDefs) c.SourceFieldID = -1;
      AdvIndexDefs.Assign(sourceTable->RestructureIndexDefs);
    } else {
      for (int i = 0; i < source.FieldCount(); ++i) AdvFieldDefs.push_back(ColumnOfDataSetField(source.Field(i)));
    }
    CreateTable();
  }
  if (!Active()) Open();
  // The index selection is saved here and restored after the move.
  const std::string savedIndex = FIndexName, savedIndexFields = FIndexFieldNames;
  // The index that tells equal records: the one named, the primary one, or
  // one over every source field this table has.
  std::vector<std::string> keyFields;
  if (moveType != bmtCopy) {
    std::string name = MRVUtf8ToAnsi(indexName);
    const TMRVIndexDefs& indexes = FLocal->IndexDefs();
    if (name.empty()) {
      for (int i = 0; i < indexes.GetCount() && name.empty(); ++i) {
        if (indexes[i].FPrimary) name = indexes[i].Name();
      }
    }
    if (name.empty()) {
      // The fallback index covers every source field this table also has, ascending and
      // case-sensitive.
      std::vector<std::string> fields, dirs, cases;
      for (int i = 0; i < source.FieldCount(); ++i) {
        if (FindField(source.Field(i).FieldName()) == nullptr) continue;
        fields.push_back(source.Field(i).FieldName());
        dirs.emplace_back("ASC");
        cases.emplace_back("CASE");
      }
      bool created = false;
      name = MRVUtf8ToAnsi(FindOrCreateIndex(fields, dirs, cases, created));
    }
    // Selecting the index also moves the table to its first record.
    SetIndexName(MRVAnsiToUtf8(name));
    const TMRVIndexDef* def = FLocal->IndexDefs().GetIndexDefByName(name);
    if (def == nullptr) MRVRaise(errors::TableIndexNotFound, MRVAnsiToUtf8(name));
    for (const TMRVIndexColumn& c : def->FIndexColumns) keyFields.push_back(MRVAnsiToUtf8(c.FFieldName));
  }
  const auto keyOf = [&](TMRVDataSet& d) {
    std::vector<TMRVClientValue> key;
    for (const std::string& f : keyFields) key.push_back(d.FieldByName(f).Value());
    return key;
  };
  const auto copyFields = [&] {
    for (int i = 0; i < source.FieldCount(); ++i) {
      if (FindField(source.Field(i).FieldName()) != nullptr) {
        SetFieldValue(source.Field(i).FieldName(), source.Field(i).Value());
      }
    }
  };
  std::set<std::string> sourceKeys;
  const TMRVTableProgress& progress = ProgressOf(BatchMoveEvents);
  const int64_t total = std::max<int64_t>(source.RecordCount(), 1);
  int64_t recordNo = 0;
  for (source.First(); !source.Eof(); source.Next()) {
    ++recordNo;
    // Progress is asked on every record, and a false answer ends the pass over the source.
    if (progress && !progress(static_cast<int>(recordNo * 100 / total))) break;
    bool found = false;
    if (moveType != bmtCopy) {
      const std::vector<TMRVClientValue> key = keyOf(source);
      std::string text;
      // Values are joined with a 0x1F separator after each one; for example key values 1 and "A"
      // give "1\x1fA\x1f".
      for (const TMRVClientValue& v : key) text += v.AsString() + '\x1f';
      sourceKeys.insert(text);
      found = FindKey(key);
    }
    if (found) {
      // Matched records are edited by the update kinds and deleted by bmtDelete. Unmatched ones
      // are inserted by the append kinds and bmtCopy, while bmtUpdate and bmtDelete leave them
      // alone.
      if (moveType == bmtAppendUpdate || moveType == bmtUpdate || moveType == bmtSynchronize) {
        Edit();
        copyFields();
        Post();
      } else if (moveType == bmtDelete) {
        Delete();
      }
    } else if (moveType == bmtAppend || moveType == bmtAppendUpdate || moveType == bmtCopy ||
               moveType == bmtSynchronize) {
      Insert();
      try {
        copyFields();
      } catch (...) {
        // A field that fails to copy cancels the insert before the exception leaves.
        Cancel();
        throw;
      }
      Post();
    }
  }
  if (moveType == bmtSynchronize) {
    // Records the source does not hold go.
    First();
    // Delete moves to the following record itself, so Next is called only for records that are
    // kept.
    while (!Eof()) {
      std::string text;
      for (const TMRVClientValue& v : keyOf(*this)) text += v.AsString() + '\x1f';
      if (sourceKeys.count(text) == 0) {
        Delete();
      } else {
        Next();
      }
    }
  }
  if (!savedIndex.empty()) SetIndexName(savedIndex);
  else if (!savedIndexFields.empty()) SetIndexFieldNames(savedIndexFields);
  else SetIndexName({});
  Fire(BatchMoveEvents.After);
}

namespace {

// Text in single quotes as the lexer reads it back: a quote inside is doubled.
std::string Quoted(std::string_view text) {
  // A quote inside is doubled; for example O'Brien becomes 'O''Brien'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A name as the script writes it: in single quotes when it holds a blank,
// a '-' or a quote or is a reserved word.
std::string ScriptName(const std::string& name) {
  // For example, Order Date is written quoted, and so is any reserved word.
  const bool quote = name.find_first_of(" -'") != std::string::npos || FindReservedWord(name) >= 0;
  return quote ? Quoted(name) : name;
}

// The standard Base64 text of `bytes`, padded with '='.
std::string Base64(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every 3 input bytes give 4 characters, so the size is reserved exactly.
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (i + 1 < size ? uint32_t{bytes[i + 1]} << 8 : 0) |
                       (i + 2 < size ? uint32_t{bytes[i + 2]} : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    // A short last group is padded; for example the bytes of "Ma" give "TWE=".
    out += i + 1 < size ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kDigits[n & 63] : '=';
  }
  return out;
}

std::string ScriptValue(const TMRVVariant& v) {
  if (v.IsNull()) return "NULL";
  const TMRVBaseFieldType type = v.DataType();
  // BLOB and memo values: their bytes, as the SQL function that gives them back.
  if (IsBlobType(type)) return "MimeToBin('" + Base64(v.pData(), static_cast<size_t>(v.DataSize())) + "')";
  if (type == bftDate) {
    const TMRVDecodedTimeStamp d = MRVDecodeTimeStamp({v.AsMRVDate(), 0});
    // A date is written as 'YYYY-MM-DD', zero-padded.
    return Formatted("'%.4d-%.2d-%.2d'", d.Year, d.Month, d.Day);
  }
  if (type == bftDateTime) {
    const TMRVDecodedTimeStamp d = MRVDecodeTimeStamp(v.AsMRVDateTime());
    return Formatted("'%.4d-%.2d-%.2d %.2d:%.2d:%.2d'", d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second);
  }
  if (type == bftTime) {
    const TMRVDecodedTimeStamp d = MRVDecodeTimeStamp({1, v.AsMRVTime()});
    // A time goes through ToDate with an explicit pattern.
    return Formatted("ToDate('%.2d:%.2d:%.2d','HH24:NN:SS')", d.Hour, d.Minute, d.Second);
  }
  if (type == bftLogical) return v.AsBoolean() ? "TRUE" : "FALSE";
  if (IsStringType(type)) return Quoted(IsWideStringType(type) ? MRVWideToAnsi(v.AsWideString()) : v.AsAnsiString());
  if (IsIntegerType(type)) return std::to_string(v.AsInt64());
  TMRVVariant text(v);
  text.Cast(bftVarchar);
  std::string number = text.AsAnsiString();
  // Commas become periods, so a decimal comma such as "3,5" is written as "3.5".
  std::replace(number.begin(), number.end(), ',', '.');
  return number;
}

// A column's default as CREATE TABLE reads it back. A default is kept as the
// text of an expression (or as a number), which is written as it stands; a
// quoted text was kept as a text literal in double quotes (a double quote
// inside written twice), and is written as the quoted text it came from. (Written as a quoted value, the expression "NOW"
// would come back as the text 'NOW' and '"abc"' with its quotes twice.)
std::string ScriptDefault(const TMRVVariant& v) {
  if (v.IsNull()) return "NULL";
  const TMRVBaseFieldType type = v.DataType();
  if (IsIntegerType(type)) return std::to_string(v.AsInt64());
  if (IsFloatType(type)) {
    std::array<char, 32> buf{};
    // to_chars without a precision gives the shortest text that reads back to the same double; for
    // example 0.1 becomes "0.1".
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v.AsDouble());
    return std::string(buf.data(), res.ptr);
  }
  // Defaults that are neither numbers nor strings are written like ordinary values.
  if (!IsStringType(type)) return ScriptValue(v);
  const std::string text = IsWideStringType(type) ? MRVWideToAnsi(v.AsWideString()) : v.AsAnsiString();
  // Unquoted text is an expression and is written bare; for example NOW stays NOW.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
  std::string literal;
  // Walks between the outer quotes and collapses doubled quotes; for example "a""b" gives a"b,
  // which Quoted writes as 'a"b'.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    literal += text[i];
    if (text[i] == '"' && text[i + 1] == '"') ++i;
  }
  return Quoted(literal);
}

// The settings of an auto-increment column that differ from a new column's.
std::string ScriptAutoincSettings(const TMRVTableColumn& c) {
  // Settings are compared with a default-constructed declaration, so only changed ones are
  // written. For example, an increment of 2 alone gives "(INCREMENT 2)".
  const TMRVColumnDeclaration fresh;
  std::vector<std::string> settings;
  if (c.AutoincIncrement != fresh.AutoincIncrement) settings.push_back("INCREMENT " + std::to_string(c.AutoincIncrement));
  if (c.AutoincInitialValue != fresh.AutoincInitialValue)
    settings.push_back("INITIALVALUE " + std::to_string(c.AutoincInitialValue));
  if (c.AutoincMinValue != fresh.AutoincMinValue) settings.push_back("MINVALUE " + std::to_string(c.AutoincMinValue));
  if (c.AutoincMaxValue != fresh.AutoincMaxValue) settings.push_back("MAXVALUE " + std::to_string(c.AutoincMaxValue));
  if (c.AutoincCycled) settings.push_back("CYCLED");
  std::string out;
  for (const std::string& s : settings) out += (out.empty() ? "(" : ", ") + s;
  return out.empty() ? out : out + ")";
}

// The compression algorithm by the name CREATE TABLE reads.
std::string_view ScriptCompressionName(TMRVCompressionAlgorithm a) {
  static constexpr std::string_view names[] = {"NONE", "ZLIB", "BZIP", "PPM"};
  const auto i = static_cast<size_t>(a);
  // Out-of-range algorithm values are written as NONE.
  return i < std::size(names) ? names[i] : names[0];
}

}  // namespace

std::string TMRVTable::ExportToSQL() {
  const bool wasActive = Active();
  // A closed table is opened for the export and closed again afterwards.
  if (!wasActive) Open();
  const std::string table = ScriptName(MRVUtf8ToAnsi(FTableName));
  std::string out;
  if (ExportToSqlOptions.Structure) {
    if (ExportToSqlOptions.AddDropTable) out += "DROP TABLE " + table + ";\r\n";
    out += "CREATE TABLE " + table + " (\r\n";
    std::vector<std::string> lines;
    for (const TMRVTableColumn& c : RestructureFieldDefs) {
      std::string line = "  " + ScriptName(c.Name) + " " + std::string(AdvancedFieldTypeName(c.DataType));
      // Sized types get their size in brackets, except GUID.
      if (c.Size > 0 && c.DataType != aftGuid) line += "(" + std::to_string(c.Size) + ")";
      if (ExportToSqlOptions.AutoincSettings && IsAutoincType(c.DataType)) line += ScriptAutoincSettings(c);
      if (c.Required) line += " NOT NULL";
      if (!c.DefaultValue.IsNull()) line += " DEFAULT " + ScriptDefault(c.DefaultValue);
      if (!c.MinValue.IsNull()) line += " MINVALUE " + ScriptValue(c.MinValue);
      if (!c.MaxValue.IsNull()) line += " MAXVALUE " + ScriptValue(c.MaxValue);
      if (ExportToSqlOptions.BlobSettings && IsBlobAdvancedType(c.DataType)) {
        line += " BLOBBlockSize " + std::to_string(c.BLOBBlockSize) + " BLOBCompressionAlgorithm " +
                std::string(ScriptCompressionName(c.BLOBCompressionAlgorithm)) + " BLOBCompressionMode " +
                std::to_string(static_cast<int>(c.BLOBCompressionMode));
      }
      lines.push_back(line);
    }
    for (int i = 0; i < RestructureIndexDefs.GetCount(); ++i) {
      const TMRVIndexDef& d = RestructureIndexDefs[i];
      // An index is written as a primary key, a unique index or a plain index, checked in that
      // order.
      std::string line = d.FPrimary ? "  PRIMARY KEY " : d.FUnique ? "  UNIQUE INDEX " : "  INDEX ";
      line += ScriptName(d.Name()) + " (";
      for (size_t k = 0; k < d.FIndexColumns.size(); ++k) {
        const TMRVIndexColumn& ic = d.FIndexColumns[k];
        line += (k > 0 ? ", " : "") + ScriptName(ic.FFieldName) + (ic.FDescending ? " DESC" : "") +
                (ic.FCaseInsensitive ? " NOCASE" : "");
      }
      lines.push_back(line + ")");
    }
    // Commas go between column and index lines, with none after the last.
    for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? ",\r\n" : "\r\n");
    out += ");\r\n";
  }
  if (ExportToSqlOptions.Data) {
    std::string names;
    for (const TMRVTableColumn& c : RestructureFieldDefs) names += (names.empty() ? "" : ", ") + ScriptName(c.Name);
    // Rows are read directly from the local cursor, and its position is saved and restored around
    // the loop.
    const TMRVCursorPosition position = FLocal->SavePosition();
    FLocal->InternalFirst();
    TMRVVariant v;
    while (FLocal->GetRecordBuffer(grmNext) == grrOK) {
      std::string values;
      for (int i = 0; i < FLocal->FieldDefs().GetCount(); ++i) {
        // Values come in field-definition order, the same order as the column names above.
        FLocal->GetFieldValue(v, i, true);
        values += (i > 0 ? ", " : "") + ScriptValue(v);
      }
      out += "INSERT INTO " + table + (ExportToSqlOptions.FieldNamesInInserts ? " (" + names + ")" : "") +
             " values (" + values + ");\r\n";
    }
    FLocal->RestorePosition(position);
  }
  if (!wasActive) Close();
  // The script is built in ANSI and returned as UTF-8; the file overload converts it back to ANSI.
  return MRVAnsiToUtf8(out);
}

void TMRVTable::ExportToSQL(std::string_view fileName) {
  const std::string text = ExportToSQL();
  // Binary mode keeps the "\r\n" line ends as they are, and trunc replaces any existing file.
  std::ofstream out{std::string(fileName), std::ios::binary | std::ios::trunc};
  out << MRVUtf8ToAnsi(text);
}

}  // namespace veltrane
