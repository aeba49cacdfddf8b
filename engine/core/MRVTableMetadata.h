// A table's metadata as a whole: the field, index and constraint definitions
// of a new table made from its declared columns and indexes, the steps by
// which a table takes them (object IDs, links, automatic names, layout), and
// the table's metadata stream: the field list, the index list, the constraint
// list (the storage appends its own parts after them).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/MRVConstraints.h"
#include "core/MRVMetadata.h"

namespace veltrane {

// A column as the table component and the DDL declare it.
struct TMRVColumnDeclaration {
  std::string Name;  // Windows-1250
  TMRVAdvancedFieldType DataType = aftUnknown;
  int32_t Size = 0;
  bool Required = false;
  TMRVVariant MinValue;  // NULL: no bound
  TMRVVariant MaxValue;
  TMRVVariant DefaultValue;
  TMRVCompressionAlgorithm BLOBCompressionAlgorithm = TMRVCompressionAlgorithm::acaNone;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 0;  // 0 or less: the default block size
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
};

// Fills `fieldDefs` and `constraintDefs` (cleared first): per column in order
// its field, a NOT NULL constraint when it is required and a CHECK constraint
// when it has a bound (both unnamed); then per index of `indexDefs` in order
// the constraint of a primary or unique index.
void MRVBuildTableDefs(std::span<const TMRVColumnDeclaration> columns, const TMRVIndexDefs& indexDefs,
                       TMRVFieldDefs& fieldDefs, TMRVConstraintDefs& constraintDefs);

// The table takes the definitions of a new table: the fields are copied
// (a name met twice is refused), receive new object IDs and are laid out;
// the indexes are copied and receive new object IDs; the constraints are
// taken by the table's constraint manager (IDs, table name, links, names).
// The manager must read `tableFields` and `tableIndexes`.
void MRVTakeNewTableDefs(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                         const TMRVConstraintDefs& constraintDefs, TMRVFieldDefs& tableFields,
                         TMRVIndexDefs& tableIndexes, TMRVBaseConstraintManager& constraints,
                         TMRVObjectIdProvider& objectIds);

// The field list, the index list and the constraint list, in that order.
// Loading lays the fields out after their list; the auto-increment counters
// are the field manager's to reset.
void MRVSaveTableMetadata(TMRVByteWriter& stream, const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                          const TMRVBaseConstraintManager& constraints);
void MRVLoadTableMetadata(TMRVByteReader& stream, TMRVFieldDefs& fieldDefs, TMRVIndexDefs& indexDefs,
                          TMRVBaseConstraintManager& constraints);

}  // namespace veltrane
