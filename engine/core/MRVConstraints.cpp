/*
 * Defines how the four kinds of constraint (NOT NULL, CHECK, UNIQUE, PRIMARY KEY) are copied,
 * stored and created from a type byte or from a unique index, and a manager that holds a table's
 * constraint list and tests records against it. PRIMARY KEY shares the UNIQUE layout and CHECK
 * extends NOT NULL, so the casts below rely on those two pairs. A constraint names its columns and
 * index, and linking turns those names into object IDs that the record check later uses to find
 * field numbers. CreateConstraints therefore copies, assigns IDs and table name, links, then fills
 * automatic names, in that order.
 */
#include "core/MRVConstraints.h"

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "base/MRVSystem.h"

namespace veltrane {

namespace {

// The fewest bytes of the stream forms: NOT NULL is the shortest constraint.
constexpr size_t kNotNullMinSize = kMetaHeaderMinStreamSize + 3 * 4 + 3 * 2;
// Passed to MRVReadListCount as the smallest stream size of one column: 4 bytes of ColumnObjectID
// plus the smallest counted name.
constexpr size_t kConstraintColumnMinSize = 4 + 4 + 1;

// Automatic names draw a number below this bound while the name is taken.
constexpr uint32_t kAutoNameNumberRange = 65535;

// Converts the ANSI meta names to UTF-8 for error message arguments.
std::string Utf8(std::string_view ansi) { return MRVAnsiToUtf8(ansi); }

// A bound as message text (wide, so that any text bound can be shown).
std::string BoundText(const TMRVVariant& v) { return MRVWideToUtf8(v.AsWideString()); }

// Both kinds are stored as TMRVConstraintDefUnique, so this test guards the casts to that type.
bool IsUniqueKind(const TMRVConstraintDef& def) {
  return def.ConstraintType() == ctPK || def.ConstraintType() == ctUnique;
}

}  // namespace

// ---- definitions ----

void TMRVConstraintDef::Assign(const TMRVMetaObjectDef& source) {
  TMRVMetaObjectDef::Assign(source);
  // The source must have the same dynamic type as this object; the cast is not checked.
  const auto& s = static_cast<const TMRVConstraintDef&>(source);
  FTableSchemaName = s.FTableSchemaName;
  FTableSchemaObjectID = s.FTableSchemaObjectID;
  FTableName = s.FTableName;
  FTableObjectID = s.FTableObjectID;
}

void TMRVConstraintDefNotNull::Assign(const TMRVMetaObjectDef& source) {
  TMRVConstraintDef::Assign(source);
  const auto& s = static_cast<const TMRVConstraintDefNotNull&>(source);
  FColumnName = s.FColumnName;
  FColumnObjectID = s.FColumnObjectID;
}

void TMRVConstraintDefNotNull::SetNames(std::string_view columnName, std::string_view tableName,
                                        std::string_view schemaName) {
  FColumnName = MRVMetaName(columnName);
  FTableName = MRVMetaName(tableName);
  FTableSchemaName = MRVMetaName(schemaName);
}

// Reads in exactly the order SaveToStream writes: base object, three object IDs, then three names.
void TMRVConstraintDefNotNull::LoadFromStream(TMRVByteReader& stream) {
  TMRVMetadataReadScope scope(stream);
  TMRVMetaObjectDef::LoadFromStream(stream);
  FTableSchemaObjectID = stream.Read<int32_t>();
  FTableObjectID = stream.Read<int32_t>();
  FColumnObjectID = stream.Read<int32_t>();
  // NOT NULL and CHECK use false for the name flag while the unique kinds use true; reader and
  // writer of a kind must pass the same flag.
  FTableSchemaName = MRVReadCountedShortString(stream, false);
  FTableName = MRVReadCountedShortString(stream, false);
  FColumnName = MRVReadCountedShortString(stream, false);
}

void TMRVConstraintDefNotNull::SaveToStream(TMRVByteWriter& stream) const {
  TMRVMetadataWriteScope scope(stream);
  TMRVMetaObjectDef::SaveToStream(stream);
  stream.Write<int32_t>(FTableSchemaObjectID);
  stream.Write<int32_t>(FTableObjectID);
  stream.Write<int32_t>(FColumnObjectID);
  MRVWriteCountedShortString(stream, FTableSchemaName, false);
  MRVWriteCountedShortString(stream, FTableName, false);
  MRVWriteCountedShortString(stream, FColumnName, false);
}

void TMRVConstraintDefCheck::Assign(const TMRVMetaObjectDef& source) {
  // CHECK reuses the NOT NULL column fields and stream layout and adds the two bounds after them.
  TMRVConstraintDefNotNull::Assign(source);
  const auto& s = static_cast<const TMRVConstraintDefCheck&>(source);
  FMinValue = s.FMinValue;
  FMaxValue = s.FMaxValue;
}

void TMRVConstraintDefCheck::LoadFromStream(TMRVByteReader& stream) {
  TMRVMetadataReadScope scope(stream);
  TMRVConstraintDefNotNull::LoadFromStream(stream);
  FMinValue.LoadFromStream(stream);
  FMaxValue.LoadFromStream(stream);
}

void TMRVConstraintDefCheck::SaveToStream(TMRVByteWriter& stream) const {
  TMRVMetadataWriteScope scope(stream);
  TMRVConstraintDefNotNull::SaveToStream(stream);
  FMinValue.SaveToStream(stream);
  FMaxValue.SaveToStream(stream);
}

void TMRVConstraintDefUnique::Assign(const TMRVMetaObjectDef& source) {
  TMRVConstraintDef::Assign(source);
  const auto& s = static_cast<const TMRVConstraintDefUnique&>(source);
  FIndexName = s.FIndexName;
  FIndexObjectID = s.FIndexObjectID;
  Columns = s.Columns;
}

// Goes straight to the meta object base, skipping TMRVConstraintDef, because the table IDs and
// names are read here with the unique kinds' flag.
void TMRVConstraintDefUnique::LoadFromStream(TMRVByteReader& stream) {
  TMRVMetadataReadScope scope(stream);
  TMRVMetaObjectDef::LoadFromStream(stream);
  FTableSchemaObjectID = stream.Read<int32_t>();
  FTableObjectID = stream.Read<int32_t>();
  FIndexObjectID = stream.Read<int32_t>();
  FTableSchemaName = MRVReadCountedShortString(stream, true);
  FTableName = MRVReadCountedShortString(stream, true);
  FIndexName = MRVReadCountedShortString(stream, true);
  // The count is bounded by the column minimum size, and Columns is cleared so a reload does not
  // append to earlier columns.
  const int32_t count = MRVReadListCount(stream, kConstraintColumnMinSize, "constraint column count");
  Columns.clear();
  Columns.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TMRVConstraintColumn c;
    c.ColumnObjectID = stream.Read<int32_t>();
    c.ColumnName = MRVReadCountedShortString(stream, true);
    Columns.push_back(std::move(c));
  }
}

void TMRVConstraintDefUnique::SaveToStream(TMRVByteWriter& stream) const {
  TMRVMetadataWriteScope scope(stream);
  TMRVMetaObjectDef::SaveToStream(stream);
  stream.Write<int32_t>(FTableSchemaObjectID);
  stream.Write<int32_t>(FTableObjectID);
  stream.Write<int32_t>(FIndexObjectID);
  MRVWriteCountedShortString(stream, FTableSchemaName, true);
  MRVWriteCountedShortString(stream, FTableName, true);
  MRVWriteCountedShortString(stream, FIndexName, true);
  // Written as int32 to match the count read by MRVReadListCount in LoadFromStream.
  stream.Write<int32_t>(static_cast<int32_t>(Columns.size()));
  for (const TMRVConstraintColumn& c : Columns) {
    stream.Write<int32_t>(c.ColumnObjectID);
    MRVWriteCountedShortString(stream, c.ColumnName, true);
  }
}

// Maps the stored type byte to an empty definition of that kind; any other byte raises
// UnknownConstraintType. Used both by list loading and by CreateLike.
std::unique_ptr<TMRVConstraintDef> MRVCreateConstraintDef(uint8_t type) {
  switch (type) {
    case ctPK: return std::make_unique<TMRVConstraintDefPrimary>();
    case ctUnique: return std::make_unique<TMRVConstraintDefUnique>();
    case ctNotNull: return std::make_unique<TMRVConstraintDefNotNull>();
    case ctCheck: return std::make_unique<TMRVConstraintDefCheck>();
    default: MRVRaise(errors::UnknownConstraintType, type);
  }
}

// Only primary and unique indexes give a constraint; any other index answers nullptr. The name
// joins the prefix and the field names with '$': a primary index on ID and Code gives
// "C_PK$ID$Code".
std::unique_ptr<TMRVConstraintDefUnique> MRVConstraintFromIndex(const TMRVIndexDef& index) {
  std::unique_ptr<TMRVConstraintDefUnique> def;
  std::string name;
  if (index.FPrimary) {
    def = std::make_unique<TMRVConstraintDefPrimary>();
    name = "C_PK";
  } else if (index.FUnique) {
    def = std::make_unique<TMRVConstraintDefUnique>();
    name = "C_Unique";
  } else {
    return nullptr;
  }
  for (const TMRVIndexColumn& column : index.FIndexColumns) {
    name += '$';
    name += column.FFieldName;
    // Column object IDs stay -1 until LinkObjectId resolves the names.
    def->Columns.push_back({MRVMetaName(column.FFieldName), -1});
  }
  def->SetName(name);
  def->FIndexName = index.Name();
  def->FIndexObjectID = index.FObjectID;
  return def;
}

// ---- TMRVConstraintDefs ----

template <class T>
T& TMRVConstraintDefs::AddNew() {
  // The reference is taken before ownership moves into the list; the object lives on the heap, so
  // the reference stays valid while the list holds it.
  auto def = std::make_unique<T>();
  T& ref = *def;
  Add(std::move(def));
  return ref;
}

TMRVConstraintDefNotNull& TMRVConstraintDefs::AddNotNull() { return AddNew<TMRVConstraintDefNotNull>(); }
TMRVConstraintDefCheck& TMRVConstraintDefs::AddCheck() { return AddNew<TMRVConstraintDefCheck>(); }
TMRVConstraintDefPrimary& TMRVConstraintDefs::AddPK() { return AddNew<TMRVConstraintDefPrimary>(); }
TMRVConstraintDefUnique& TMRVConstraintDefs::AddUnique() { return AddNew<TMRVConstraintDefUnique>(); }

std::unique_ptr<TMRVMetaObjectDef> TMRVConstraintDefs::CreateLike(const TMRVMetaObjectDef& def) const {
  return MRVCreateConstraintDef(static_cast<const TMRVConstraintDef&>(def).ConstraintType());
}

// One type byte before each item plus the body of the shortest kind.
size_t TMRVConstraintDefs::MinItemStreamSize() const { return 1 + kNotNullMinSize; }

void TMRVConstraintDefs::LoadFromStream(TMRVByteReader& stream) {
  TMRVMetadataReadScope scope(stream);
  Clear();
  // Each item starts with its type byte, which picks the class that then loads its own body.
  FLoadedItemCount = MRVReadListCount(stream, MinItemStreamSize(), "constraint count");
  for (int32_t i = 0; i < FLoadedItemCount; ++i) {
    auto def = MRVCreateConstraintDef(stream.Read<uint8_t>());
    def->LoadFromStream(stream);
    Add(std::move(def));
  }
}

void TMRVConstraintDefs::SaveToStream(TMRVByteWriter& stream) const {
  TMRVMetadataWriteScope scope(stream);
  // Count first, then type byte and body per item, mirroring LoadFromStream.
  stream.Write<int32_t>(GetCount());
  for (int i = 0; i < GetCount(); ++i) {
    const TMRVConstraintDef& def = (*this)[i];
    stream.Write<uint8_t>(def.ConstraintType());
    def.SaveToStream(stream);
  }
}

// ---- TMRVBaseConstraintManager ----

TMRVBaseConstraintManager::TMRVBaseConstraintManager(const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                                                     TMRVObjectIdProvider& objectIds,
                                                     TMRVUniqueKeyTester& uniqueKeys)
    : FFieldDefs(fieldDefs), FIndexDefs(indexDefs), FObjectIds(objectIds), FUniqueKeys(uniqueKeys) {}

// Every copied constraint gets a fresh object ID and this table's name, whatever the source held.
// Linking raises on a missing column or index after FConstraintDefs has already been replaced by
// the copy.
void TMRVBaseConstraintManager::CreateConstraints(const TMRVConstraintDefs& source) {
  FConstraintDefs.Assign(source);
  for (int i = 0; i < FConstraintDefs.GetCount(); ++i) {
    TMRVConstraintDef& def = FConstraintDefs[i];
    def.FObjectID = FObjectIds.GetNewObjectId();
    def.FTableName = FTableName;
  }
  LinkObjectIds();
  FillConstraintAutoNames();
}

// Resolves names to object IDs; NOT NULL and CHECK share the column fields, PRIMARY KEY and UNIQUE
// resolve their index and then each column, raising the kind's own not-found error.
void TMRVBaseConstraintManager::LinkObjectId(TMRVConstraintDef& def) const {
  switch (def.ConstraintType()) {
    case ctNotNull:
    case ctCheck: {
      auto& c = static_cast<TMRVConstraintDefNotNull&>(def);
      const TMRVFieldDef* field = FFieldDefs.GetFieldDefByName(c.FColumnName);
      if (!field) MRVRaise(errors::LinkColumnNotFound, Utf8(c.FColumnName));
      c.FColumnObjectID = field->FObjectID;
      return;
    }
    case ctPK:
    case ctUnique: {
      auto& c = static_cast<TMRVConstraintDefUnique&>(def);
      const bool primary = def.ConstraintType() == ctPK;
      const TMRVIndexDef* index = FIndexDefs.GetIndexDefByName(c.FIndexName);
      if (!index)
        MRVRaise(primary ? errors::LinkPrimaryIndexNotFound : errors::LinkUniqueIndexNotFound, Utf8(c.FIndexName));
      c.FIndexObjectID = index->FObjectID;
      for (TMRVConstraintColumn& column : c.Columns) {
        const TMRVFieldDef* field = FFieldDefs.GetFieldDefByName(column.ColumnName);
        if (!field)
          MRVRaise(primary ? errors::LinkPrimaryColumnNotFound : errors::LinkUniqueColumnNotFound,
                   Utf8(column.ColumnName));
        column.ColumnObjectID = field->FObjectID;
      }
      return;
    }
    default: MRVRaise(errors::LinkConstraintNotImplemented);
  }
}

void TMRVBaseConstraintManager::LinkObjectIds() {
  for (int i = 0; i < FConstraintDefs.GetCount(); ++i) LinkObjectId(FConstraintDefs[i]);
}

// Only unnamed constraints get a name, and only NOT NULL and CHECK can; an unnamed PRIMARY KEY or
// UNIQUE raises AutoNameNotImplemented. Table Orders, column Qty gives "$C_NotNull$Orders$Qty".
void TMRVBaseConstraintManager::FillConstraintAutoNames() {
  for (int i = 0; i < FConstraintDefs.GetCount(); ++i) {
    TMRVConstraintDef& def = FConstraintDefs[i];
    if (!def.Name().empty()) continue;
    std::string base;
    switch (def.ConstraintType()) {
      case ctNotNull: base = "$C_NotNull$"; break;
      case ctCheck: base = "$C_Check$"; break;
      default: MRVRaise(errors::AutoNameNotImplemented);
    }
    base += FTableName;
    base += '$';
    base += static_cast<const TMRVConstraintDefNotNull&>(def).FColumnName;
    // Compares against every other constraint but the one being named, so a constraint never
    // collides with itself.
    const auto taken = [&](const std::string& name) {
      for (int j = 0; j < FConstraintDefs.GetCount(); ++j) {
        if (j != i && MRVSameName(FConstraintDefs[j].Name(), name)) return true;
      }
      return false;
    };
    // The number is kept inside the 255 characters: a name cut after adding
    // it would lose the number and could never become free.
    std::string name = MRVMetaName(base);
    // Each clash draws a new number and rebuilds from base, so numbers never pile up: with number
    // "4711", base is cut to kMaxMetaNameLength - 4 characters and "4711" appended.
    while (taken(name)) {
      const std::string number = MRVIntToStr(MRVRandom(kAutoNameNumberRange));
      name = base.substr(0, kMaxMetaNameLength - number.size()) + number;
    }
    def.SetName(name);
  }
}

// Unlike CreateConstraints, no automatic name step runs; the name comes from
// MRVConstraintFromIndex. A link failure raises before Add, so the list is unchanged.
void TMRVBaseConstraintManager::AddConstraintFromIndex(const TMRVIndexDef& indexDef) {
  std::unique_ptr<TMRVConstraintDefUnique> def = MRVConstraintFromIndex(indexDef);
  if (!def) return;
  def->FTableName = FTableName;
  def->FObjectID = FObjectIds.GetNewObjectId();
  LinkObjectId(*def);
  FConstraintDefs.Add(std::move(def));
}

// Removes only the first constraint tied to the index and stops.
void TMRVBaseConstraintManager::DeleteConstraintForIndexID(int32_t indexObjectID) {
  for (int i = 0; i < FConstraintDefs.GetCount(); ++i) {
    const TMRVConstraintDef& def = FConstraintDefs[i];
    if (IsUniqueKind(def) && static_cast<const TMRVConstraintDefUnique&>(def).FIndexObjectID == indexObjectID) {
      FConstraintDefs.Delete(i);
      return;
    }
  }
}

// A number outside the record layout's field count is treated like an unknown ID and raises
// notFound with the ID.
int TMRVBaseConstraintManager::FieldNoByObjectId(int32_t id, const TMRVErrorDef& notFound) const {
  const int no = FFieldDefs.GetDefNumberByObjectId(id);
  if (no < 0 || no >= FFieldDefs.RecordLayout().FieldCount()) MRVRaise(notFound, id);
  return no;
}

// Tests constraints in list order and stops at the first violation: with raiseException it raises,
// otherwise it answers false. True means every tested constraint passed. Without
// checkUniqueIndexes, PRIMARY KEY and UNIQUE are skipped entirely, including the null key test.
bool TMRVBaseConstraintManager::CheckConstraints(int32_t sessionID, const uint8_t* newRecord,
                                                 const uint8_t* oldRecord, bool toInsert,
                                                 const TMRVPageItemID& currentRecordID, bool raiseException,
                                                 bool checkUniqueIndexes) {
  const TMRVRecordLayout& layout = FFieldDefs.RecordLayout();
  const auto violated = [raiseException](const TMRVErrorDef& error, auto&&... args) {
    if (raiseException) MRVRaise(error, std::forward<decltype(args)>(args)...);
    return false;
  };
  for (int i = 0; i < FConstraintDefs.GetCount(); ++i) {
    const TMRVConstraintDef& def = FConstraintDefs[i];
    switch (def.ConstraintType()) {
      case ctPK:
      case ctUnique: {
        if (!checkUniqueIndexes) break;
        const auto& c = static_cast<const TMRVConstraintDefUnique&>(def);
        const bool primary = def.ConstraintType() == ctPK;
        // A key breaks this rule only when all its columns are null; a partly null key goes on to
        // the duplicate test.
        if (primary) {
          bool allNull = true;
          for (const TMRVConstraintColumn& column : c.Columns) {
            const int no = FieldNoByObjectId(column.ColumnObjectID, errors::KeyFieldNotFound);
            allNull = allNull && TMRVRecordLayout::IsNull(newRecord, no);
          }
          if (allNull) {
            // The names only for the message: every insert passes here.
            std::string names;
            for (const TMRVConstraintColumn& column : c.Columns) {
              if (!names.empty()) names += ',';
              names += FFieldDefs[FieldNoByObjectId(column.ColumnObjectID, errors::KeyFieldNotFound)].Name();
            }
            return violated(errors::PrimaryKeyNullViolated, def.NameUtf8(), Utf8(names));
          }
        }
        // Duplicate detection is left to the unique key tester, identified by the linked index
        // object ID.
        if (FUniqueKeys.IsUniqueConstraintFailed(c.FIndexObjectID, sessionID, newRecord, oldRecord, toInsert,
                                                 currentRecordID))
          return violated(primary ? errors::PrimaryKeyDuplicate : errors::UniqueDuplicate, def.NameUtf8());
        break;
      }
      case ctNotNull: {
        const auto& c = static_cast<const TMRVConstraintDefNotNull&>(def);
        const int no = FieldNoByObjectId(c.FColumnObjectID, errors::NotNullFieldNotFound);
        if (TMRVRecordLayout::IsNull(newRecord, no))
          return violated(errors::NotNullViolated, def.NameUtf8(), FFieldDefs[no].NameUtf8());
        break;
      }
      case ctCheck: {
        const auto& c = static_cast<const TMRVConstraintDefCheck&>(def);
        const int no = FieldNoByObjectId(c.FColumnObjectID, errors::CheckFieldNotFound);
        // A null value passes CHECK; only NOT NULL rejects nulls.
        if (TMRVRecordLayout::IsNull(newRecord, no)) break;
        TMRVVariant value;
        MRVGetFieldValue(layout, newRecord, no, value, true);
        // Bounds are inclusive: with min 1 and max 10, value 0 makes min compare greater and
        // raises the lower error, 11 makes max compare lower and raises the greater error, and 1
        // or 10 pass.
        if (CompareValues(c.FMinValue.Ref(), value.Ref()) == cmprGreater)
          return violated(errors::CheckLowerViolated, def.NameUtf8(), FFieldDefs[no].NameUtf8(),
                          BoundText(c.FMinValue));
        if (CompareValues(c.FMaxValue.Ref(), value.Ref()) == cmprLower)
          return violated(errors::CheckGreaterViolated, def.NameUtf8(), FFieldDefs[no].NameUtf8(),
                          BoundText(c.FMaxValue));
        break;
      }
      default: MRVRaise(errors::CheckConstraintNotImplemented);
    }
  }
  return true;
}

}  // namespace veltrane
