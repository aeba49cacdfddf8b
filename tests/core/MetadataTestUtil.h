// Helpers of the table metadata tests: an object-ID counter, a duplicate-key
// stand-in, column declarations, index definitions and error capture.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/MRVExcept.h"
#include "core/MRVConstraints.h"
#include "core/MRVMetadata.h"
#include "core/MRVTableMetadata.h"

namespace veltrane::test {

struct CounterIds : TMRVObjectIdProvider {
  int32_t Next = 1;
  int32_t GetNewObjectId() override { return Next++; }
};

// Reports a duplicate for the indexes listed in Failing and remembers the last question.
struct FakeUniqueKeys : TMRVUniqueKeyTester {
  std::set<int32_t> Failing;
  int Calls = 0;
  int32_t LastIndex = -1;
  int32_t LastSession = -1;
  const uint8_t* LastNew = nullptr;
  const uint8_t* LastOld = nullptr;
  bool LastToInsert = false;
  TMRVPageItemID LastRecordID;
  bool IsUniqueConstraintFailed(int32_t indexObjectID, int32_t sessionID, const uint8_t* newRecord,
                                const uint8_t* oldRecord, bool toInsert, const TMRVPageItemID& currentRecordID) override {
    ++Calls;
    LastIndex = indexObjectID;
    LastSession = sessionID;
    LastNew = newRecord;
    LastOld = oldRecord;
    LastToInsert = toInsert;
    LastRecordID = currentRecordID;
    return Failing.count(indexObjectID) != 0;
  }
};

inline TMRVColumnDeclaration Col(std::string name, TMRVAdvancedFieldType type, int32_t size = 0,
                                 bool required = false) {
  TMRVColumnDeclaration c;
  c.Name = std::move(name);
  c.DataType = type;
  c.Size = size;
  c.Required = required;
  return c;
}

// Appends an index on `columns` (a column written "-name" is descending,
// "~name" case-insensitive).
inline TMRVIndexDef& AddIndex(TMRVIndexDefs& defs, const std::string& name, std::initializer_list<std::string> columns,
                              bool unique = false, bool primary = false) {
  std::vector<std::string> names, dirs, cases;
  for (std::string c : columns) {
    bool desc = false, noCase = false;
    while (!c.empty() && (c[0] == '-' || c[0] == '~')) {
      (c[0] == '-' ? desc : noCase) = true;
      c.erase(0, 1);
    }
    names.push_back(c);
    dirs.push_back(desc ? "DESC" : "ASC");
    cases.push_back(noCase ? "NO_CASE" : "CASE");
  }
  TMRVIndexDef& def = defs.AddCreated();
  def.SetName(name);
  def.AssignByNames(names, dirs, cases);
  def.FUnique = unique || primary;
  def.FPrimary = primary;
  return def;
}

// A table as the table data would hold it: its field, index and constraint lists.

// The definitions of a table built from column declarations, with the
// indexes `addIndexes` adds.
struct TestTableDefs {
  explicit TestTableDefs(const std::vector<TMRVColumnDeclaration>& columns,
                         const std::function<void(TMRVIndexDefs&)>& addIndexes = {}) {
    if (addIndexes) addIndexes(Indexes);
    MRVBuildTableDefs(columns, Indexes, Fields, Constraints);
  }
  TMRVFieldDefs Fields;
  TMRVIndexDefs Indexes;
  TMRVConstraintDefs Constraints;
};
struct TestTable {
  CounterIds Ids;
  FakeUniqueKeys Keys;
  TMRVFieldDefs Fields;
  TMRVIndexDefs Indexes;
  TMRVBaseConstraintManager Constraints{Fields, Indexes, Ids, Keys};

  // Builds the definitions from the declarations and takes them as a new table.
  void Create(const std::string& tableName, const std::vector<TMRVColumnDeclaration>& columns,
              const std::function<void(TMRVIndexDefs&)>& addIndexes = {}) {
    TestTableDefs defs(columns, addIndexes);
    Constraints.SetTableName(tableName);
    MRVTakeNewTableDefs(defs.Fields, defs.Indexes, defs.Constraints, Fields, Indexes, Constraints, Ids);
  }

  std::vector<uint8_t> Save() const {
    std::vector<uint8_t> out;
    TMRVByteWriter w(out);
    MRVSaveTableMetadata(w, Fields, Indexes, Constraints);
    return out;
  }

  void Load(const std::vector<uint8_t>& bytes) {
    TMRVByteReader r(bytes);
    MRVLoadTableMetadata(r, Fields, Indexes, Constraints);
    EXPECT_TRUE(r.AtEnd());
  }
};

// The native error and text raised by `f`; {0, ""} when nothing is raised.
template <class F>
std::pair<int32_t, std::string> Raised(F&& f) {
  try {
    f();
  } catch (const EMRVException& e) {
    return {e.NativeError(), e.Text()};
  }
  return {0, ""};
}

}  // namespace veltrane::test
