/*
 * Builds and stores a table's metadata. MRVBuildTableDefs turns declared columns and indexes into
 * field and constraint definitions. MRVTakeNewTableDefs installs those definitions into the
 * table's own lists and constraint manager. The save and load functions write and read the three
 * lists in one fixed order, so a stream saved here loads back in the same sequence.
 */
#include "core/MRVTableMetadata.h"

namespace veltrane {

void MRVBuildTableDefs(std::span<const TMRVColumnDeclaration> columns, const TMRVIndexDefs& indexDefs,
                       TMRVFieldDefs& fieldDefs, TMRVConstraintDefs& constraintDefs) {
  fieldDefs.Clear();
  constraintDefs.Clear();
  for (const TMRVColumnDeclaration& column : columns) {
    TMRVFieldDef& field = fieldDefs.AddCreated();
    field.SetName(column.Name);
    field.SetFieldDefDataType(column.DataType, column.Size);
    field.FBLOBCompressionAlgorithm = column.BLOBCompressionAlgorithm;
    field.FBLOBCompressionMode = column.BLOBCompressionMode;
    // A block size of 0 or less falls back to kDefaultBLOBBlockSize, so every built field carries
    // that default or the declared positive size.
    field.FBLOBBlockSize = column.BLOBBlockSize > 0 ? column.BLOBBlockSize : kDefaultBLOBBlockSize;
    field.FAutoincIncrement = column.AutoincIncrement;
    field.FAutoincInitialValue = column.AutoincInitialValue;
    field.FAutoincMinValue = column.AutoincMinValue;
    field.FAutoincMaxValue = column.AutoincMaxValue;
    field.FAutoincCycled = column.AutoincCycled;
    field.SetDefaultValue(column.DefaultValue);
    // The constraint refers to the name read back from the field just named.
    if (column.Required) constraintDefs.AddNotNull().FColumnName = field.Name();
    // One CHECK holds both bounds; a column with only a minimum gets a CHECK whose maximum stays
    // NULL.
    if (!column.MinValue.IsNull() || !column.MaxValue.IsNull()) {
      TMRVConstraintDefCheck& check = constraintDefs.AddCheck();
      check.FColumnName = field.Name();
      check.FMinValue = column.MinValue;
      check.FMaxValue = column.MaxValue;
    }
  }
  for (int i = 0; i < indexDefs.GetCount(); ++i) {
    // Only indexes for which MRVConstraintFromIndex answers a definition add a constraint, after
    // all column constraints.
    if (auto def = MRVConstraintFromIndex(indexDefs[i])) constraintDefs.Add(std::move(def));
  }
}

void MRVTakeNewTableDefs(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                         const TMRVConstraintDefs& constraintDefs, TMRVFieldDefs& tableFields,
                         TMRVIndexDefs& tableIndexes, TMRVBaseConstraintManager& constraints,
                         TMRVObjectIdProvider& objectIds) {
  tableFields.Assign(fieldDefs);
  // IDs are assigned to the copied list, and the offsets are computed on it afterwards.
  tableFields.AssignNewObjectIds(objectIds);
  tableFields.RecalcFieldOffsets();
  tableIndexes.Assign(indexDefs);
  tableIndexes.AssignNewObjectIds(objectIds);
  // Constraints come last because the manager reads the table's fields and indexes just filled.
  constraints.CreateConstraints(constraintDefs);
}

void MRVSaveTableMetadata(TMRVByteWriter& stream, const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                          const TMRVBaseConstraintManager& constraints) {
  // This order must match the reads in MRVLoadTableMetadata.
  fieldDefs.SaveToStream(stream);
  indexDefs.SaveToStream(stream);
  constraints.SaveMetadata(stream);
}

void MRVLoadTableMetadata(TMRVByteReader& stream, TMRVFieldDefs& fieldDefs, TMRVIndexDefs& indexDefs,
                          TMRVBaseConstraintManager& constraints) {
  fieldDefs.LoadFromStream(stream);
  indexDefs.LoadFromStream(stream);
  constraints.LoadMetadata(stream);
}

}  // namespace veltrane
