// A database file with one session and cursors on its tables, for the disk
// table tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/TableDataTestUtil.h"
#include "storage/MRVDiskDatabaseData.h"
#include "storage/MRVDiskPageManager.h"
#include "storage/MRVDiskRecordManager.h"
#include "storage/MRVDiskTableData.h"
#include "support/MRVTestFiles.h"

namespace veltrane::test {

// A database file, its database data object and one session.
struct DiskDb {
  // Members are built in declaration order, and `Name` is built from `Dir`, so `Dir` must be
  // declared before it.
  TMRVTestDir Dir;
  std::string Name = Dir.File("podatki.mrv");
  TMRVDatabaseSettings Settings;
  std::unique_ptr<TMRVDiskDatabaseData> Db;
  TMRVBaseSession Session;

  // The connection limit is set before the file is created. The data object that creates the file
  // is temporary, and `Open` then makes the one the fixture keeps.
  DiskDb() {
    Settings.MaxConnections = 3;
    MRVCreateDiskDatabaseData(Name, Settings)->CreateDatabase();
    Open();
  }
  // Together with `Close`, lets a test reopen the same file with new data objects and reconnect
  // the same session.
  void Open() {
    Db = MRVCreateDiskDatabaseData(Name, Settings);
    Db->ConnectSession(Session);
  }
  // The session is disconnected before the data object is released.
  void Close() {
    Db->DisconnectSession(Session);
    Db.reset();
  }
  TMRVDiskPageManager& Pm() { return Db->PageManager(); }

  // Creates a table and opens a cursor on it.
  std::unique_ptr<TestCursor> Create(const std::string& name, const std::vector<TMRVColumnDeclaration>& columns,
                                     const std::function<void(TMRVIndexDefs&)>& addIndexes = {}) {
    TestTableDefs defs(columns, addIndexes);
    auto cursor = std::make_unique<TestCursor>();
    cursor->C.FSession = &Session;
    cursor->C.FTableName = name;
    // The new table's data object comes from `Db`, and the cursor is opened on it at once.
    cursor->T = &Db->CreateTable(cursor->C, defs.Fields, defs.Indexes, defs.Constraints);
    cursor->T->OpenTable(cursor->C);
    return cursor;
  }
  // For a table that already exists; `exclusive` is set before `OpenTable` runs.
  std::unique_ptr<TestCursor> OpenCursor(const std::string& name, bool exclusive = false) {
    auto cursor = std::make_unique<TestCursor>();
    cursor->C.FSession = &Session;
    cursor->C.FTableName = name;
    cursor->C.FExclusive = exclusive;
    cursor->T = &Db->FindOrCreateTableData(cursor->C);
    cursor->T->OpenTable(cursor->C);
    return cursor;
  }
  // Casts without a check, so the cursor's table data must come from a disk database data object.
  static TMRVDiskTableData& Disk(TestCursor& c) { return static_cast<TMRVDiskTableData&>(*c.T); }
  static TMRVDiskRecordManager& Records(TestCursor& c) { return Disk(c).DiskRecordManager(); }
};

// Which pages are in use, and the header's counts.
struct PageUsage {
  std::vector<bool> Used;
  int32_t LastUsedPageNo = 0;
  bool operator==(const PageUsage&) const = default;
};

// For each page below `GetPageCount`, records whether the free-space map marks it used. Trailing
// unused pages are then trimmed, so [used, used, free, used, free, free] becomes [used, used,
// free, used]. Two files that differ only in unused pages at the end therefore compare equal.
inline PageUsage Usage(TMRVDiskPageManager& pm) {
  PageUsage u;
  const int32_t total = pm.GetPageCount();
  for (int32_t p = 0; p < total; ++p) u.Used.push_back(pm.FreeSpaceManager().GetPageUsageFromPFS(p));
  while (!u.Used.empty() && !u.Used.back()) u.Used.pop_back();
  u.LastUsedPageNo = pm.GetDBHeader().LastUsedPageNo;
  return u;
}

}  // namespace veltrane::test
