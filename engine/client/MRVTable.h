// The table component: a dataset over one table of a database, opened
// through a cursor of the engine's local session without SQL. It navigates
// and edits records (edit, insert, post, cancel, delete), searches by the
// keys of its index and restricts itself to key ranges, and carries the
// table's maintenance operations (create, delete, empty, rename, field
// rename, indexes, restructure with the rows kept, copy, import, export,
// batch move, export as an SQL script); the structure operations run through
// the engine's table operations (TMRVTableOperations).
//
// Names at this boundary (table, fields, indexes) are UTF-8; the field and
// index definitions (AdvFieldDefs, AdvIndexDefs, RestructureFieldDefs,
// RestructureIndexDefs) are the engine's, in Windows-1250.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/MRVMain.h"
#include "core/MRVTableOperations.h"

namespace veltrane {

class TMRVLocalCursor;
class TMRVLocalSession;

enum TMRVDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey };

// How BatchMove treats the records of its source.
enum TMRVBatchMoveType : uint8_t { bmtAppend, bmtAppendUpdate, bmtCopy, bmtDelete, bmtUpdate, bmtSynchronize };

struct TMRVExportToSqlOptions {
  bool Structure = true;
  bool AddDropTable = true;
  bool BlobSettings = false;
  // The settings of auto-increment columns (step, initial value, limits,
  // cycling) where they differ from a new column's.
  bool AutoincSettings = false;
  bool Data = false;
  bool FieldNamesInInserts = false;
};

// The progress of a long operation (0 to 100); answering false stops it.
using TMRVTableProgress = std::function<bool(int percent)>;

// A field as the platform defines it (UTF-8 name, dataset field kind).
struct TMRVTableFieldDef {
  std::string Name;
  TMRVFieldKind DataType = ftUnknown;
  int32_t Size = 0;  // character and byte-string kinds only
  bool Required = false;
};

// Options of a platform index definition, as a set. Descending and
// case-insensitive apply to every field unless DescFields / CaseInsFields
// name some.
enum TMRVTableIndexOption : uint8_t { tioPrimary = 1, tioUnique = 2, tioDescending = 4, tioCaseInsensitive = 8 };

// An index as the platform defines it; field lists are names separated by ";".
struct TMRVTableIndexDef {
  std::string Name;
  std::string Fields;
  uint8_t Options = 0;  // TMRVTableIndexOption bits
  std::string DescFields;
  std::string CaseInsFields;
};

class TMRVTable : public TMRVDataSet {
 public:
  TMRVTable();
  ~TMRVTable() override;

  // ---- properties ----
  const std::string& TableName() const { return FTableName; }
  // Only while closed.
  void SetTableName(std::string_view name);
  const std::string& IndexName() const { return FIndexName; }
  // Orders the records by the index (empty: physical order); clears IndexFieldNames.
  void SetIndexName(std::string_view name);
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  // Fields separated by ";": the index whose leading fields they are orders the records.
  void SetIndexFieldNames(std::string_view names);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value);
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool value);
  TMRVDataSetState State() const { return Active() ? FState : dsInactive; }
  // A detail table follows its master's current record: it shows the records
  // whose leading fields of its index equal the master's fields named in
  // MasterFields (separated by ";"), in that order.
  TMRVDataSet* MasterSource() const { return Master(); }
  void SetMasterSource(TMRVDataSet* master);
  const std::string& MasterFields() const { return FMasterFields; }
  void SetMasterFields(std::string_view fields);

  // The definitions CreateTable builds the table from, and an open builds a
  // temporary or in-memory table from when it does not exist yet: the
  // engine's (AdvFieldDefs, AdvIndexDefs) when given, otherwise the
  // platform's (FieldDefs, IndexDefs), each list on its own.
  std::vector<TMRVTableColumn> AdvFieldDefs;
  TMRVIndexDefs AdvIndexDefs;
  std::vector<TMRVTableFieldDef> FieldDefs;
  std::vector<TMRVTableIndexDef> IndexDefs;
  // Whether the platform definitions are kept with the component; the
  // definitions are used the same either way.
  bool StoreDefs = false;
  // The definitions RestructureTable and CopyTable build the new table
  // from; filled from the table when it opens (or by LoadRestructureDefs).
  std::vector<TMRVTableColumn> RestructureFieldDefs;
  TMRVIndexDefs RestructureIndexDefs;
  void LoadRestructureDefs();
  TMRVExportToSqlOptions ExportToSqlOptions;
  // The events of one kind of long operation: before it starts, its
  // progress (answering false stops it), after it ends (whatever the
  // result; not when it raises).
  struct TOperationEvents {
    std::function<void(TMRVTable& sender)> Before;
    TMRVTableProgress Progress;
    std::function<void(TMRVTable& sender)> After;
  };
  TOperationEvents CopyEvents, ImportEvents, ExportEvents, RestructureEvents, BatchMoveEvents;
  // The progress of any of them whose own Progress is not set.
  TMRVTableProgress OnProgress;

  bool Exists();

  // ---- editing ----
  void Edit();
  void Insert();
  void Append() { Insert(); }
  void Post();
  void Cancel();
  void Delete();
  // Sets a field of the record being edited or inserted, or of the key
  // buffer being set (SetKey, SetRangeStart, ...). A null value sets NULL.
  void SetFieldValue(std::string_view fieldName, const TMRVClientValue& value);
  bool IsRecordLocked();

  // ---- keys and ranges on the active index ----
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(std::span<const TMRVClientValue> values);
  void FindNearest(std::span<const TMRVClientValue> values);
  // The settings of the key buffer being set.
  bool KeyExclusive() const;
  void SetKeyExclusive(bool value);
  int KeyFieldCount() const;
  void SetKeyFieldCount(int value);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(std::span<const TMRVClientValue> startValues, std::span<const TMRVClientValue> endValues);

  // ---- maintenance ----
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(std::string_view newTableName);
  void RenameField(std::string_view fieldName, std::string_view newFieldName);
  void AddIndex(std::string_view name, std::string_view fields, TMRVIndexOptions options,
                std::string_view descFields = {}, std::string_view caseInsFields = {});
  void DeleteIndex(std::string_view name);
  void DeleteAllIndexes();
  // Lists of field names with "ASC"/"DESC" and "CASE"/"NO_CASE" per field.
  std::string FindOrCreateIndex(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                                std::span<const std::string> caseSensitivity, bool& isCreated);
  bool IndexExists(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                   std::span<const std::string> caseSensitivity);
  void ApplyDistinct(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                     std::span<const std::string> caseSensitivity);
  int64_t LastAutoincValue(std::string_view fieldName);
  int64_t LastAutoincValue(int fieldNo);
  // Changes the table to RestructureFieldDefs and RestructureIndexDefs,
  // keeping the rows; the table must be closed. A failure leaves the table
  // as it was and answers false, its reason in the log.
  bool RestructureTable();
  bool RestructureTable(std::string& log);

  // ---- operations between tables ----
  // Copies structure and rows into a new table of this database, or of the
  // file `destDatabaseFileName` when given. Answers whether the copy completed.
  bool CopyTable(std::string_view newTableName, std::string& log, bool ignoreErrors = false,
                 bool overwriteExistingTable = false, bool copyIndexes = true,
                 std::string_view destDatabaseFileName = {}, std::string_view destDatabasePassword = {});
  // Creates this table from a source dataset's fields and copies its rows.
  // Each of `indexDefs` is added to the new table; one the engine cannot
  // build is left out with a log line.
  bool ImportTable(TMRVDataSet& source, std::string& log, std::span<const TMRVTableIndexDef> indexDefs = {});
  // Fills the table `destination` from this one. Without `createTable` the
  // destination is created from this table's definitions when it does not
  // exist; with it, `createTable(destination, *this)` makes it ready (the
  // destination is closed then) and may raise to fail the export.
  using TMRVCreateTableProc = std::function<void(TMRVTable& destination, TMRVTable& source)>;
  bool ExportTable(TMRVTable& destination, std::string& log);
  bool ExportTable(TMRVTable& destination, const TMRVCreateTableProc& createTable, std::string& log);
  // Moves the records of `source` into this table.
  void BatchMove(TMRVDataSet& source, TMRVBatchMoveType moveType, std::string_view indexName = {});
  // The table as an SQL script.
  std::string ExportToSQL();
  void ExportToSQL(std::string_view fileName);

  // The open cursor (null while closed).
  TMRVLocalCursor* LocalCursor() const { return FLocal; }

 protected:
  std::unique_ptr<TMRVEngineCursor> CreateCursor() override;
  void UsageEnded() override;
  void MasterChanged() override;

 private:
  class TTableCursor;
  class TMaintenance;
  // The key buffers: the search key, the start and end of a range.
  struct TKeyBuffer {
    std::vector<TMRVClientValue> Values;  // per index column; unset ones null
    std::vector<bool> Set;
    bool Exclusive = false;
    int FieldCount = 0;  // 0: as many as were set
  };
  enum TKeyKind : uint8_t { kkSearch, kkRangeStart, kkRangeEnd };

  void CheckBrowse() const;
  void CheckEditable() const;
  void SelectIndex();
  int FieldNoByName(std::string_view name) const;
  void RefreshRecord();
  TKeyBuffer& BeginKey(TKeyKind kind, bool clear);
  void StoreKey(const TKeyBuffer& key, uint8_t* recordBuffer, int32_t& fieldCount);
  bool SearchKey(bool nearest);
  void CheckIndexActive() const;
  void RequireTableName() const;
  const TMRVTableProgress& ProgressOf(const TOperationEvents& events) const {
    return events.Progress ? events.Progress : OnProgress;
  }
  void Fire(const std::function<void(TMRVTable&)>& event) {
    if (event) event(*this);
  }
  // The columns and indexes a new table is built from (see AdvFieldDefs).
  void DesignDefinitions(std::vector<TMRVTableColumn>& columns, TMRVIndexDefs& indexes) const;
  // Creates the table from DesignDefinitions; the table is closed.
  void CreateFromDesign();

  std::string FTableName;
  std::string FIndexName;
  std::string FIndexFieldNames;
  std::string FMasterFields;
  bool FExclusive = false;
  bool FTemporary = false;
  bool FDisableTempFiles = false;
  TMRVDataSetState FState = dsBrowse;
  TMRVLocalCursor* FLocal = nullptr;
  TTableCursor* FTableCursor = nullptr;
  TKeyBuffer FKeys[3];
  TKeyKind FEditingKey = kkSearch;
};

}  // namespace veltrane
