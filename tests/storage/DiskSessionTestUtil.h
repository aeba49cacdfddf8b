// Database files reached through local sessions and cursors, for tests: a
// fixture that installs the disk engine and creates a database file, and
// rows of a small stock table written and read through cursors.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../core/MetadataTestUtil.h"
#include "support/MRVTestFiles.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVTableMetadata.h"
#include "storage/MRVDiskDatabaseDriver.h"

namespace veltrane::test {

// Each test gets a freshly created database file at `FileName`. A derived fixture can set
// `MaxConnections` in its constructor, because `SetUp` reads it only when it creates the file.
class DiskSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine is started before the file is created. `TearDown` later clears the disk database
    // driver that this start-up places in the registry.
    MRVInitializeDiskEngine();
    FileName = Dir.File("zaloga.vdb");
    // A throwaway, never-connected session only creates the file. It is destroyed when `SetUp`
    // returns, but the file stays.
    TMRVLocalSession creator;
    creator.FDatabaseName = FileName;
    creator.FDatabaseFileName = FileName;
    creator.FMaxSessionCount = MaxConnections;
    creator.CreateDatabase();
  }
  // Other tests see the registry as the engine leaves it without start-up.
  void TearDown() override { TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr); }

  // A session of the file, not connected yet.
  std::unique_ptr<TMRVLocalSession> NewSession() const {
    // Both the database name and the file name are the path, so every session of a test reaches
    // the same file.
    auto s = std::make_unique<TMRVLocalSession>();
    s->FDatabaseName = FileName;
    s->FDatabaseFileName = FileName;
    return s;
  }

  // Connects a new session to the file that `SetUp` created.
  std::unique_ptr<TMRVLocalSession> Connect() const {
    auto s = NewSession();
    s->SetConnected(true);
    return s;
  }

  // Opens `table` on a new cursor of session `s`, passing null for all three arguments of
  // `OpenTableByFieldDefs`.
  static std::unique_ptr<TMRVLocalCursor> Open(TMRVLocalSession& s, const std::string& table) {
    auto c = std::make_unique<TMRVLocalCursor>(s);
    c->FTableName = table;
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return c;
  }

  TMRVTestDir Dir;
  std::string FileName;
  // The file's connection limit; 0 for the default.
  int32_t MaxConnections = 0;
};

// The result for a name the cursor does not have is whatever `GetDefNumberByName` answers.
inline int Field(TMRVCursor& c, const std::string& name) { return c.FieldDefs().GetDefNumberByName(name); }

// `assign` fills a fresh variant with the setter of the caller's choice, and the variant is then
// written to the named field.
inline void Set(TMRVCursor& c, const std::string& name, const std::function<void(TMRVVariant&)>& assign) {
  TMRVVariant v;
  assign(v);
  c.SetFieldValue(v, Field(c, name), true);
}

inline TMRVVariant Get(TMRVCursor& c, const std::string& name) {
  TMRVVariant v;
  c.GetFieldValue(v, Field(c, name), true);
  return v;
}

// One record of the table that `CreateTable` makes, one member per column, in the same order.
struct Row {
  int64_t Id;
  std::string Name;
  int64_t Quantity;
  double Price;
  bool Active;
};

// Writes each member to its column by name, one `SetFieldValue` per column.
inline void Fill(TMRVCursor& c, const Row& r) {
  Set(c, "id", [&](TMRVVariant& v) { v.SetAsInt64(r.Id); });
  Set(c, "naziv", [&](TMRVVariant& v) { v.SetAsAnsiString(r.Name); });
  Set(c, "kolicina", [&](TMRVVariant& v) { v.SetAsInt64(r.Quantity); });
  Set(c, "cena", [&](TMRVVariant& v) { v.SetAsDouble(r.Price); });
  Set(c, "aktivan", [&](TMRVVariant& v) { v.SetAsBoolean(r.Active); });
}

// Inserts a record by insert, init, fill, then post. It answers `FErrorCode` as the post left it,
// so a test can check for a refused record.
inline int32_t Insert(TMRVCursor& c, const Row& r) {
  c.InternalInsert();
  c.InternalInitRecord(nullptr, true);
  Fill(c, r);
  c.InternalPost(true);
  return c.FErrorCode;
}

// Scans from the first record with `grmNext`, one record at a time, and stops on the first record
// whose id matches, leaving the cursor there. It answers false once the records run out, so the
// cost grows with the table.
inline bool MoveTo(TMRVCursor& c, int64_t id) {
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    if (Get(c, "id").AsInt64() == id) return true;
  }
  return false;
}

// Every record in the order of `index`, as rows.
inline std::vector<Row> ReadAll(TMRVCursor& c, const std::string& index) {
  // The index stays set on the cursor after the call returns.
  c.SetIndexName(index);
  std::vector<Row> rows;
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    rows.push_back({Get(c, "id").AsInt64(), Get(c, "naziv").AsAnsiString(), Get(c, "kolicina").AsInt64(),
                    Get(c, "cena").AsDouble(), Get(c, "aktivan").AsBoolean()});
  }
  return rows;
}

// Rows must match in order and exactly; the prices are compared with `!=`, with no tolerance.
inline bool Same(const std::vector<Row>& a, const std::vector<Row>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Id != b[i].Id || a[i].Name != b[i].Name || a[i].Quantity != b[i].Quantity || a[i].Price != b[i].Price ||
        a[i].Active != b[i].Active) {
      return false;
    }
  }
  return true;
}

// The columns match `Row`. The unique index name takes the table name, for example "pk_zaloga" for
// "zaloga", while "po_nazivu" is the same in every table.
inline void CreateTable(TMRVLocalSession& s, const std::string& name) {
  const TestTableDefs defs({Col("id", aftInteger, 0, true), Col("naziv", aftString, 30), Col("kolicina", aftLargeint),
                            Col("cena", aftDouble), Col("aktivan", aftBoolean)},
                           [&](TMRVIndexDefs& indexes) {
                             AddIndex(indexes, "pk_" + name, {"id"}, true, true);
                             AddIndex(indexes, "po_nazivu", {"~naziv", "-id"});
                           });
  // A temporary cursor of `s`, used only to create the table.
  TMRVLocalCursor c(s);
  c.FTableName = name;
  c.CreateTable(defs.Fields, defs.Indexes, defs.Constraints);
}

}  // namespace veltrane::test
