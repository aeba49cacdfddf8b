// Constraints of a table: NOT NULL, CHECK (inclusive bounds of a field's
// value), UNIQUE and PRIMARY KEY (each enforced by a unique index), their
// list and byte form, and the table's constraint manager, which links
// constraints to fields and indexes by object ID, names the unnamed ones and
// checks records against them.
//
// Stream form (after the definition header of every definition):
//   NOT NULL: table schema ID, table ID, column ID (4 each), then the table
//             schema name, table name and column name, each as a one-byte
//             count L + 1 followed by the length byte L and the characters
//   CHECK:    as NOT NULL, then the minimum and maximum (TMRVVariant each)
//   UNIQUE and PRIMARY KEY: table schema ID, table ID, index ID (4 each), then
//             the table schema name, table name and index name, each as a
//             four-byte count L + 1 followed by the length byte and the
//             characters; column count (4); per column its field's ID (4) and
//             its name in the same four-byte-count form
//   list:     count (4), then per constraint its type (1) and its form
// Foreign keys are a type code only: no operation supports them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVMetadata.h"

namespace veltrane {

enum TMRVConstraintType : uint8_t { ctPK = 0, ctFK = 1, ctUnique = 2, ctNotNull = 3, ctCheck = 4 };

// Base of the constraint kinds; its type is fixed by its class. The table
// fields are shared by every kind (IDs not yet known are -1).
class TMRVConstraintDef : public TMRVMetaObjectDef {
 public:
  TMRVConstraintType ConstraintType() const { return FConstraintType; }
  void Assign(const TMRVMetaObjectDef& source) override;
  std::string_view ClassName() const override { return "TMRVConstraintDef"; }

  std::string FTableSchemaName;
  int32_t FTableSchemaObjectID = -1;
  std::string FTableName;
  int32_t FTableObjectID = -1;

 protected:
  explicit TMRVConstraintDef(TMRVConstraintType type) : FConstraintType(type) {}

 private:
  TMRVConstraintType FConstraintType;
};

// A field that may not be NULL.
class TMRVConstraintDefNotNull : public TMRVConstraintDef {
 public:
  TMRVConstraintDefNotNull() : TMRVConstraintDef(ctNotNull) {}
  void Assign(const TMRVMetaObjectDef& source) override;
  void LoadFromStream(TMRVByteReader& stream) override;
  void SaveToStream(TMRVByteWriter& stream) const override;
  std::string_view ClassName() const override { return "TMRVConstraintDefNotNull"; }

  // Each cut to 255 characters.
  void SetNames(std::string_view columnName, std::string_view tableName, std::string_view schemaName);

  std::string FColumnName;
  int32_t FColumnObjectID = -1;

 protected:
  explicit TMRVConstraintDefNotNull(TMRVConstraintType type) : TMRVConstraintDef(type) {}
};

// Inclusive bounds of a field's value (NULL: no bound).
class TMRVConstraintDefCheck : public TMRVConstraintDefNotNull {
 public:
  TMRVConstraintDefCheck() : TMRVConstraintDefNotNull(ctCheck) {}
  void Assign(const TMRVMetaObjectDef& source) override;
  void LoadFromStream(TMRVByteReader& stream) override;
  void SaveToStream(TMRVByteWriter& stream) const override;
  std::string_view ClassName() const override { return "TMRVConstraintDefCheck"; }

  TMRVVariant FMinValue;
  TMRVVariant FMaxValue;
};

struct TMRVConstraintColumn {
  std::string ColumnName;
  int32_t ColumnObjectID = -1;
};

// No two records with the same key in the index FIndexName.
class TMRVConstraintDefUnique : public TMRVConstraintDef {
 public:
  TMRVConstraintDefUnique() : TMRVConstraintDef(ctUnique) {}
  void Assign(const TMRVMetaObjectDef& source) override;
  void LoadFromStream(TMRVByteReader& stream) override;
  void SaveToStream(TMRVByteWriter& stream) const override;
  std::string_view ClassName() const override { return "TMRVConstraintDefUnique"; }

  std::string FIndexName;
  int32_t FIndexObjectID = -1;
  std::vector<TMRVConstraintColumn> Columns;

 protected:
  explicit TMRVConstraintDefUnique(TMRVConstraintType type) : TMRVConstraintDef(type) {}
};

// The primary key: unique, and not every key field NULL.
class TMRVConstraintDefPrimary : public TMRVConstraintDefUnique {
 public:
  TMRVConstraintDefPrimary() : TMRVConstraintDefUnique(ctPK) {}
  std::string_view ClassName() const override { return "TMRVConstraintDefPrimary"; }
};

// A new, empty constraint of `type`: "Unknown Constraint Type: '%d'" (30316)
// for a type without a definition (foreign keys and unknown codes).
std::unique_ptr<TMRVConstraintDef> MRVCreateConstraintDef(uint8_t type);

// The constraint a primary or unique index gives: named "C_PK" or "C_Unique"
// followed by "$" and each column's field name, naming the index and one
// column per index column. Null for an index that is neither.
std::unique_ptr<TMRVConstraintDefUnique> MRVConstraintFromIndex(const TMRVIndexDef& index);

class TMRVConstraintDefs : public TMRVMetaObjectDefsOf<TMRVConstraintDef> {
 public:
  TMRVConstraintDefNotNull& AddNotNull();
  TMRVConstraintDefCheck& AddCheck();
  TMRVConstraintDefPrimary& AddPK();
  TMRVConstraintDefUnique& AddUnique();
  // Count (4), then per constraint its type byte and its form.
  void LoadFromStream(TMRVByteReader& stream) override;
  void SaveToStream(TMRVByteWriter& stream) const override;
  std::string_view ClassName() const override { return "TMRVConstraintDefs"; }

 protected:
  size_t MinItemStreamSize() const override;
  std::unique_ptr<TMRVMetaObjectDef> CreateLike(const TMRVMetaObjectDef& def) const override;

 private:
  template <class T>
  T& AddNew();
};

// Answers whether another record than the one being replaced holds the key
// that `newRecord` has in the index (the table data answers it from its index).
class TMRVUniqueKeyTester {
 public:
  virtual bool IsUniqueConstraintFailed(int32_t indexObjectID, int32_t sessionID, const uint8_t* newRecord,
                                        const uint8_t* oldRecord, bool toInsert,
                                        const TMRVPageItemID& currentRecordID) = 0;

 protected:
  ~TMRVUniqueKeyTester() = default;
};

// The constraints of one table. It reads the table's field and index lists,
// which belong to the table's other managers and must outlive it.
class TMRVBaseConstraintManager {
 public:
  TMRVBaseConstraintManager(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                            TMRVObjectIdProvider& objectIds, TMRVUniqueKeyTester& uniqueKeys);
  virtual ~TMRVBaseConstraintManager() = default;
  TMRVBaseConstraintManager(const TMRVBaseConstraintManager&) = delete;
  TMRVBaseConstraintManager& operator=(const TMRVBaseConstraintManager&) = delete;

  // The table's name (8-bit text), given to new constraints and their automatic names.
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view name) { FTableName = MRVMetaName(name); }
  TMRVConstraintDefs& ConstraintDefs() { return FConstraintDefs; }
  const TMRVConstraintDefs& ConstraintDefs() const { return FConstraintDefs; }

  void LoadMetadata(TMRVByteReader& stream) { FConstraintDefs.LoadFromStream(stream); }
  void SaveMetadata(TMRVByteWriter& stream) const { FConstraintDefs.SaveToStream(stream); }

  // Takes the constraints of a new table: copies them, gives each a new
  // object ID and the table's name, links them and names the unnamed ones.
  void CreateConstraints(const TMRVConstraintDefs& source);

  // Stores the object IDs of the field (NOT NULL, CHECK) or of the index and
  // its columns' fields (UNIQUE, PRIMARY KEY) found by name.
  void LinkObjectId(TMRVConstraintDef& def) const;
  void LinkObjectIds();
  // Names every unnamed NOT NULL and CHECK constraint "$C_NotNull$table$column"
  // or "$C_Check$table$column", with a random number from 0 to 65534 appended
  // while another constraint has that name.
  void FillConstraintAutoNames();
  // The constraint of a primary or unique index added to an existing table.
  void AddConstraintFromIndex(const TMRVIndexDef& indexDef);
  // Deletes the first primary or unique constraint of the index.
  void DeleteConstraintForIndexID(int32_t indexObjectID);

  // Checks a record against every constraint in list order. At the first
  // violation answers false, or raises its message when `raiseException`.
  // Primary and unique constraints are checked only with `checkUniqueIndexes`.
  // `newRecord` and `oldRecord` are memory records laid out by the field list.
  bool CheckConstraints(int32_t sessionID, const uint8_t* newRecord, const uint8_t* oldRecord, bool toInsert,
                        const TMRVPageItemID& currentRecordID, bool raiseException, bool checkUniqueIndexes);

 private:
  // The number of the field with that object ID; `notFound` raised with the ID when none.
  int FieldNoByObjectId(int32_t id, const TMRVErrorDef& notFound) const;

  const TMRVFieldDefs& FFieldDefs;
  const TMRVIndexDefs& FIndexDefs;
  TMRVObjectIdProvider& FObjectIds;
  TMRVUniqueKeyTester& FUniqueKeys;
  TMRVConstraintDefs FConstraintDefs;
  std::string FTableName;
};

}  // namespace veltrane
