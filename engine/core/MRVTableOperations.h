// The table-level operations on one table of a local session: create,
// delete, empty, rename, rename a field, add and delete indexes, restructure
// with the rows kept, and the questions whether the table exists and which
// automatic value a field gave last. The DDL statements and the client's
// table component both work through this unit.
//
// Each operation runs on a throw-away exclusive cursor of the session, or on
// the open cursor the caller lends (SetOpenCursor). Structure changes other
// than EmptyTable are refused while the session is inside a transaction
// ("Cannot perform '%s' operation on a database in a transaction").
//
// The definitions a table is created or restructured from are held here:
// Columns (each the declaration of one field, plus the ID of the table's field
// whose values it keeps in a restructure) and Indexes. LoadDefinitions fills
// both from the table as it stands, so a restructure is: load, change the
// lists (add, drop, modify, rename columns; add or drop indexes), restructure.
//
// Atomicity: on a database file, rename, empty, drop and restructure are each
// one commit, so a crash leaves the old table or the new one. A restructure
// that fails (a value that does not convert, a key the rows repeat, a
// constraint the rows break) leaves the table as it was, rows and definitions.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVConstraints.h"
#include "core/MRVMetadata.h"
#include "core/MRVTableMetadata.h"

namespace veltrane {

class TMRVLocalCursor;
class TMRVLocalSession;

// Index options of AddIndex, as a set: primary (1) and unique (2).
enum TMRVIndexOption : uint8_t { ioPrimary = 1, ioUnique = 2 };
using TMRVIndexOptions = uint8_t;

// A field declaration of a table to create or restructure.
struct TMRVTableColumn : TMRVColumnDeclaration {
  // In a restructure: the object ID of the table's field whose values the
  // column keeps, converted to its type (a renamed or retyped field keeps
  // its ID); -1 for a new column, which rows get with its default value.
  int32_t SourceFieldID = -1;
};

class TMRVTableOperations {
 public:
  // `session` must be connected and outlive this object.
  explicit TMRVTableOperations(TMRVLocalSession& session, std::string_view tableName = {});
  ~TMRVTableOperations();
  TMRVTableOperations(const TMRVTableOperations&) = delete;
  TMRVTableOperations& operator=(const TMRVTableOperations&) = delete;

  // The table (Windows-1250); every operation requires it ("Missing
  // TableName property" when blank after trimming).
  std::string TableName;
  // The cursors of the operations: a temporary table; no temporary files.
  bool Temporary = false;
  bool DisableTempFiles = false;

  // The definitions of CreateTable and RestructureTable.
  std::vector<TMRVTableColumn> Columns;
  TMRVIndexDefs Indexes;

  TMRVLocalSession& Session() const { return LSession; }
  // A cursor that has the table open, used instead of a throw-away one by
  // RenameField, AddIndex, DeleteIndex and DeleteAllIndexes; null for none.
  // It must outlive its use here (or be unset first).
  void SetOpenCursor(TMRVLocalCursor* cursor) { LOpenCursor = cursor; }

  // ---- questions ----
  bool Exists();
  // The column list and index list of the table as it stands (temporary
  // indexes left out); each column's SourceFieldID is its field's ID.
  void LoadDefinitions();
  // The last automatic value of an auto-increment field, by name or number.
  int64_t LastAutoincValue(std::string_view fieldName);
  int64_t LastAutoincValue(int32_t fieldNo);
  // The definitions of the table as the engine holds them.
  void GetTableDefinitions(TMRVFieldDefs& fieldDefs, TMRVIndexDefs& indexDefs, TMRVConstraintDefs& constraintDefs);

  // ---- structure ----
  // Normalises and validates Columns, builds the engine's definitions
  // (no constraints for a temporary table) and creates the table.
  void CreateTable();
  // Creates the table from ready engine definitions.
  void CreateTable(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                   const TMRVConstraintDefs& constraintDefs);
  void DeleteTable();
  // Deletes every row (allowed inside a transaction).
  void EmptyTable();
  // TableName follows the table.
  void RenameTable(std::string_view newTableName);
  void RenameField(std::string_view fieldName, std::string_view newFieldName);
  // `fields`, `descFields` and `caseInsFields`: field names separated by ";".
  void AddIndex(std::string_view name, std::string_view fields, TMRVIndexOptions options,
                std::string_view descFields = {}, std::string_view caseInsFields = {});
  void AddIndex(const TMRVIndexDef& indexDef);
  void DeleteIndex(std::string_view name);
  void DeleteAllIndexes();
  // Rebuilds the table with Columns and Indexes, keeping its rows: each
  // column takes the value of its source field converted to its type, or its
  // default. The table must not be open elsewhere.
  void RestructureTable();

  // ---- rows ----
  // Copies every row of the table into the table of `dest` (its TableName;
  // a table of this or another session with the same fields), each value as
  // it is stored: BLOB values in their stored form, never decompressed;
  // auto-increment values kept. With `ignoreErrors` a value that cannot be
  // read is left NULL and the log gets "Error copying table "%s". Record #%d,
  // field '%s' was copied with Null value due to error: %s" and a line break,
  // and a row that is refused is left out with "Error copying table "%s".
  // Record #%d was not imported due to error: %s" and two line breaks;
  // otherwise the error passes on. `progress` (may be empty) hears the percentage at most every
  // 30 rows; answering false stops the copy, logs "Terminated by User." and
  // answers false. Both tables are opened exclusively for the copy.
  bool CopyRowsTo(TMRVTableOperations& dest, bool ignoreErrors, std::string& log,
                  const std::function<bool(int)>& progress = {});

  // ---- the steps of CreateTable, for callers that build definitions ----
  // Per column: a default or bound given as empty text becomes NULL; any
  // other default is converted to the column's storage type unless it reads
  // as an expression; a bound is converted; a size for a type that takes
  // none is cleared; a GUID gets 38.
  static void NormaliseColumns(std::vector<TMRVTableColumn>& columns);
  // "Missing field name. FieldNo=%d, table '%s'", "Cannot create table '%s'
  // with field: %s %s(%d)", "Invalid BlobCompressionMode ...".
  static void ValidateColumns(std::span<const TMRVTableColumn> columns, std::string_view tableName);
  // Index columns keep a positive maximum indexed size only on character
  // and byte-string fields; others get 20.
  static void NormaliseIndexes(TMRVIndexDefs& indexes, std::span<const TMRVTableColumn> columns);
  // The engine's definitions; a temporary table gets no constraints.
  static void BuildDefinitions(std::span<const TMRVTableColumn> columns, const TMRVIndexDefs& indexes, bool temporary,
                               TMRVFieldDefs& fieldDefs, TMRVIndexDefs& indexDefs,
                               TMRVConstraintDefs& constraintDefs);
  // An index definition from names and options ("Invalid index name '%s'",
  // "Cannot find index field '%s'").
  static void BuildIndexDef(TMRVIndexDef& def, std::string_view name, std::string_view fields,
                            TMRVIndexOptions options, std::string_view descFields, std::string_view caseInsFields);
  // The names of a ";"-separated list, blanks around each trimmed, empty ones left out.
  static std::vector<std::string> SplitNames(std::string_view list);
  // A field definition as a column declaration (SourceFieldID its ID).
  static TMRVTableColumn ColumnOfField(const TMRVFieldDef& field, const TMRVConstraintDefs& constraints);

 private:
  class TThrowAwayCursor;
  void CheckTableName() const;
  void CheckNotInTransaction(const TMRVErrorDef& error, std::string_view operation) const;
  // The steps of CreateTable on Columns and Indexes; answers the normalised columns.
  std::vector<TMRVTableColumn> PrepareDefinitions(TMRVFieldDefs& fieldDefs, TMRVIndexDefs& indexDefs,
                                                  TMRVConstraintDefs& constraintDefs) const;

  TMRVLocalSession& LSession;
  TMRVLocalCursor* LOpenCursor = nullptr;
};

}  // namespace veltrane
