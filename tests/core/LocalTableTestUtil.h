// A connected local session and a cursor on a new table of its database, for
// tests that work through cursors; the table is dropped again at the end
// (the shared databases outlive the test).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/MRVLocalEngine.h"
#include "MetadataTestUtil.h"

namespace veltrane::test {

struct LocalTable {
  TMRVLocalSession Session;
  std::unique_ptr<TMRVLocalCursor> Cursor;
  std::string Name;

  explicit LocalTable(const std::string& database = "MEMORY") {
    static int counter = 0;
    Name = "cursor_test_" + std::to_string(++counter);
    Session.FDatabaseName = database;
    Session.SetConnected(true);
  }
  ~LocalTable() {
    Cursor.reset();
    TMRVLocalCursor dropper(Session);
    dropper.FTableName = Name;
    try {
      dropper.DeleteTable();
    } catch (const EMRVException&) {
    }
  }

  TMRVLocalCursor& Create(const std::vector<TMRVColumnDeclaration>& columns,
                          const std::function<void(TMRVIndexDefs&)>& addIndexes = {}) {
    TestTableDefs defs(columns, addIndexes);
    Cursor = Open();
    Cursor->CreateTable(defs.Fields, defs.Indexes, defs.Constraints);
    Cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return *Cursor;
  }
  std::unique_ptr<TMRVLocalCursor> Open(TMRVLocalSession* session = nullptr) {
    auto c = std::make_unique<TMRVLocalCursor>(session != nullptr ? *session : Session);
    c->FTableName = Name;
    return c;
  }
};

}  // namespace veltrane::test
