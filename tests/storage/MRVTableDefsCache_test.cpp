// The definitions of a database file's tables kept after their last cursor
// closed: the cache's own bounds, and that every change of a table's
// definitions — by another session of the process or by another process,
// committed or not — is seen at the next open.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DiskSessionTestUtil.h"
#include "base/MRVSystem.h"
#include "core/MRVTableOperations.h"
#include "storage/MRVDiskDatabaseData.h"
#include "storage/MRVTableDefsCache.h"

namespace veltrane::test {
namespace {

// ---- the cache on its own ----

std::shared_ptr<const TMRVTableDefsEntry> Entry(int32_t tableID, size_t metadataBytes, int32_t pageState = 7) {
  auto e = std::make_shared<TMRVTableDefsEntry>();
  e->TableID = tableID;
  e->MetaDataFilePageNo = 10 * tableID;
  e->MostUpdatedFilePageNo = 10 * tableID + 1;
  e->LocksFilePageNo = 10 * tableID + 2;
  e->Locks.StartPageNo = e->LocksFilePageNo;
  e->Locks.Pages = {e->LocksFilePageNo};
  e->MetadataStamp.PageState = pageState;
  e->MetadataStamp.Header.ContentSize = static_cast<int32_t>(metadataBytes);
  e->Metadata.assign(metadataBytes, uint8_t(tableID));
  return e;
}

TMRVTableListItem Item(const TMRVTableDefsEntry& e) {
  return {"t" + std::to_string(e.TableID), e.TableID, e.MetaDataFilePageNo, e.MostUpdatedFilePageNo,
          e.LocksFilePageNo};
}

TEST(TableDefsCache, AnEntryAnswersOnlyForTheSameFilesAndStamp) {
  const auto kept = Entry(3, 100);
  struct Case {
    const char* What;
    std::function<void(TMRVTableListItem&, TMRVInternalFileStamp&)> Change;
  };
  const std::vector<Case> cases = {
      {"another name (a rename keeps files and definitions)", [](auto& item, auto&) { item.TableName = "drugo"; }},
      {"another metadata file", [](auto& item, auto&) { ++item.MetaDataFilePageNo; }},
      {"another most-updated file", [](auto& item, auto&) { ++item.MostUpdatedFilePageNo; }},
      {"another locks file", [](auto& item, auto&) { ++item.LocksFilePageNo; }},
      {"the metadata page written again", [](auto&, auto& stamp) { ++stamp.PageState; }},
      {"another stored size", [](auto&, auto& stamp) { ++stamp.Header.StoredSize; }},
      {"another content size", [](auto&, auto& stamp) { ++stamp.Header.ContentSize; }},
      {"another compression", [](auto&, auto& stamp) { stamp.Header.Algorithm = TMRVCompressionAlgorithm::acaZLIB; }},
  };
  for (const Case& c : cases) {
    TMRVTableDefsCache cache;
    cache.Store(kept);
    TMRVTableListItem item = Item(*kept);
    TMRVInternalFileStamp stamp = kept->MetadataStamp;
    c.Change(item, stamp);
    const bool answers = std::string(c.What).starts_with("another name");
    EXPECT_EQ(cache.Find(item, stamp) != nullptr, answers) << c.What;
    // An entry that no longer answers is gone, also for the old stamp.
    EXPECT_EQ(cache.Count(), answers ? 1u : 0u) << c.What;
    EXPECT_EQ(cache.Find(Item(*kept), kept->MetadataStamp) != nullptr, answers) << c.What;
  }
}

TEST(TableDefsCache, BoundedByEntriesAndBytesLeastRecentlyUsedFirst) {
  TMRVTableDefsCache cache(3, 4000);
  for (int32_t id = 1; id <= 3; ++id) cache.Store(Entry(id, 100));
  // 1 was used last: 2 goes first.
  EXPECT_NE(cache.Find(Item(*Entry(1, 100)), Entry(1, 100)->MetadataStamp), nullptr);
  cache.Store(Entry(4, 100));
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_EQ(cache.Find(Item(*Entry(2, 100)), Entry(2, 100)->MetadataStamp), nullptr);
  for (int32_t id : {1, 3, 4}) EXPECT_NE(cache.Find(Item(*Entry(id, 100)), Entry(id, 100)->MetadataStamp), nullptr);
  // Bytes: a large entry pushes out the oldest ones until it fits.
  cache.Store(Entry(5, 3000));
  EXPECT_LE(cache.Bytes(), 4000u);
  EXPECT_NE(cache.Find(Item(*Entry(5, 3000)), Entry(5, 3000)->MetadataStamp), nullptr);
  // One larger than the whole cache is not kept, and takes nothing out.
  const size_t before = cache.Count();
  cache.Store(Entry(6, 5000));
  EXPECT_EQ(cache.Count(), before);
  EXPECT_EQ(cache.Find(Item(*Entry(6, 5000)), Entry(6, 5000)->MetadataStamp), nullptr);
  // An entry handed out stays whole when the cache lets it go.
  const auto held = cache.Find(Item(*Entry(5, 3000)), Entry(5, 3000)->MetadataStamp);
  ASSERT_NE(held, nullptr);
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.Bytes(), 0u);
  EXPECT_EQ(held->Metadata.size(), 3000u);
  // Storing again under the same ID replaces the entry.
  cache.Store(Entry(7, 100, 1));
  cache.Store(Entry(7, 200, 2));
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(cache.Find(Item(*Entry(7, 200, 2)), Entry(7, 200, 2)->MetadataStamp)->Metadata.size(), 200u);
}

// ---- tables of a database file ----

// The definitions of a table as a cursor that opens it sees them: fields,
// indexes, and the table each constraint names.
std::string Describe(TMRVLocalSession& s, const std::string& table) {
  auto c = std::make_unique<TMRVLocalCursor>(s);
  c->FTableName = table;
  c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  std::string out;
  const TMRVFieldDefs& fields = c->FieldDefs();
  for (int i = 0; i < fields.GetCount(); ++i) {
    out += fields[i].Name() + ":" + std::string(AdvancedFieldTypeName(fields[i].FAdvancedFieldType)) + ";";
  }
  const TMRVIndexDefs& indexes = c->GetIndexDefs();
  for (int i = 0; i < indexes.GetCount(); ++i) {
    out += " " + indexes[i].Name() + "(";
    for (const TMRVIndexColumn& ic : indexes[i].FIndexColumns) out += ic.FFieldName + ",";
    out += ")";
  }
  const TMRVConstraintDefs& constraints = c->ConstraintDefs();
  for (int i = 0; i < constraints.GetCount(); ++i) out += " " + constraints[i].Name() + "@" + constraints[i].FTableName;
  return out;
}

TMRVTableDefsCache& Defs(TMRVLocalSession& s) {
  return dynamic_cast<TMRVDiskDatabaseData&>(*s.DatabaseData()).TableDefs();
}

void CreateOther(TMRVLocalSession& s, const std::string& name) {
  TMRVTableOperations ops(s, name);
  ops.Columns.resize(2);
  ops.Columns[0].Name = "sifra";
  ops.Columns[0].DataType = aftInteger;
  ops.Columns[1].Name = "opis";
  ops.Columns[1].DataType = aftString;
  ops.Columns[1].Size = 12;
  ops.CreateTable();
}

// One structure change of table "artikli" after another, each made by a
// session of the writer, and what the table then looks like.
struct Change {
  const char* What;
  std::function<void(TMRVLocalSession&)> Make;
  const char* After;
};

const char* const kInitial =
    "id:INTEGER;naziv:STRING;kolicina:LARGEINT;cena:FLOAT;aktivan:LOGICAL; pk_artikli(id,) po_nazivu(naziv,id,) "
    "$C_NotNull$artikli$id@artikli C_PK$id@artikli";

const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"an index added", [](TMRVLocalSession& s) { TMRVTableOperations(s, "artikli").AddIndex("po_kolicini", "kolicina", 0); },
       "id:INTEGER;naziv:STRING;kolicina:LARGEINT;cena:FLOAT;aktivan:LOGICAL; pk_artikli(id,) po_nazivu(naziv,id,) "
       "po_kolicini(kolicina,) $C_NotNull$artikli$id@artikli C_PK$id@artikli"},
      {"an index dropped", [](TMRVLocalSession& s) { TMRVTableOperations(s, "artikli").DeleteIndex("po_nazivu"); },
       "id:INTEGER;naziv:STRING;kolicina:LARGEINT;cena:FLOAT;aktivan:LOGICAL; pk_artikli(id,) po_kolicini(kolicina,) "
       "$C_NotNull$artikli$id@artikli C_PK$id@artikli"},
      {"a field renamed", [](TMRVLocalSession& s) { TMRVTableOperations(s, "artikli").RenameField("naziv", "ime"); },
       "id:INTEGER;ime:STRING;kolicina:LARGEINT;cena:FLOAT;aktivan:LOGICAL; pk_artikli(id,) po_kolicini(kolicina,) "
       "$C_NotNull$artikli$id@artikli C_PK$id@artikli"},
      {"restructured with a new column",
       [](TMRVLocalSession& s) {
         TMRVTableOperations ops(s, "artikli");
         ops.LoadDefinitions();
         TMRVTableColumn note;
         note.Name = "opomba";
         note.DataType = aftString;
         note.Size = 10;
         ops.Columns.push_back(note);
         ops.RestructureTable();
       },
       "id:INTEGER;ime:STRING;kolicina:LARGEINT;cena:FLOAT;aktivan:LOGICAL;opomba:STRING; pk_artikli(id,) "
       "po_kolicini(kolicina,) $C_NotNull$artikli$id@artikli C_PK$id@artikli"},
      {"renamed away, another table under the name",
       [](TMRVLocalSession& s) {
         TMRVTableOperations(s, "artikli").RenameTable("stari");
         CreateOther(s, "artikli");
       },
       "sifra:INTEGER;opis:STRING;"},
      {"dropped and made again",
       [](TMRVLocalSession& s) {
         TMRVTableOperations(s, "artikli").DeleteTable();
         CreateTable(s, "artikli");
       },
       kInitial},
  };
  return changes;
}

class TableDefsSessionsTest : public DiskSessionTest {
 protected:
  TableDefsSessionsTest() { MaxConnections = 3; }
};

TEST_F(TableDefsSessionsTest, AnotherSessionsChangesAreSeenAtTheNextOpen) {
  auto watcher = Connect();
  auto changer = Connect();
  CreateTable(*changer, "artikli");
  EXPECT_EQ(Describe(*watcher, "artikli"), kInitial);
  const uint64_t hits = Defs(*watcher).Hits();
  EXPECT_EQ(Describe(*watcher, "artikli"), kInitial);
  EXPECT_EQ(Defs(*watcher).Hits(), hits + 1) << "the second open takes the kept definitions";
  for (const Change& c : Changes()) {
    c.Make(*changer);
    EXPECT_EQ(Describe(*watcher, "artikli"), c.After) << c.What;
    EXPECT_EQ(Describe(*changer, "artikli"), c.After) << c.What;
  }
  // The renamed table keeps its definitions under its new name, found in any
  // case (its constraints name the table as the open names it).
  EXPECT_EQ(Describe(*watcher, "STARI"),
            "id:INTEGER;ime:STRING;kolicina:LARGEINT;cena:FLOAT;aktivan:LOGICAL;opomba:STRING; pk_artikli(id,) "
            "po_kolicini(kolicina,) $C_NotNull$artikli$id@STARI C_PK$id@STARI");
  // Closing the file lets everything go.
  watcher.reset();
  changer.reset();
  auto again = Connect();
  EXPECT_EQ(Defs(*again).Count(), 0u);
}

TEST_F(TableDefsSessionsTest, AnotherProcessesChangesAreSeenAtTheNextOpen) {
  {
    auto s = Connect();
    CreateTable(*s, "artikli");
  }
  const std::vector<Change>& changes = Changes();
  TMRVChild writer([&](TMRVChild& self) {
    auto s = Connect();
    if (s->FReadOnly) return 1;
    self.Ready();
    for (size_t i = 0; i < changes.size(); ++i) {
      self.WaitGo();
      try {
        changes[i].Make(*s);
      } catch (...) {
        return 10 + static_cast<int>(i);
      }
      self.Ready();
    }
    return 0;
  });
  ASSERT_TRUE(writer.WaitReady(60000));
  // One connection of the reader stays open throughout, and with it what it
  // keeps of the tables.
  auto reader = Connect();
  EXPECT_TRUE(reader->FReadOnly);
  EXPECT_EQ(Describe(*reader, "artikli"), kInitial);
  const uint64_t hits = Defs(*reader).Hits();
  EXPECT_EQ(Describe(*reader, "artikli"), kInitial);
  EXPECT_EQ(Defs(*reader).Hits(), hits + 1);
  for (const Change& c : changes) {
    writer.Go();
    ASSERT_TRUE(writer.WaitReady(60000)) << c.What;
    EXPECT_EQ(Describe(*reader, "artikli"), c.After) << c.What;
  }
  EXPECT_EQ(writer.Wait(), 0);
}

// The writer keeps a table loaded after its last cursor closed, and the
// next open takes it as it is, reading only the counters again. A rollback
// since then makes the open load the table afresh: what the loaded table
// learnt from the rolled-back pages (pages added, records and counters of
// the transaction) is not the table's state. Rows much longer than a few a
// page make the transaction add record and index pages.
TEST_F(TableDefsSessionsTest, ATableKeptLoadedAfterItsLastCursorClosedForgetsARolledBackTransaction) {
  auto s = Connect();
  CreateTable(*s, "artikli");
  auto& data = dynamic_cast<TMRVDiskDatabaseData&>(*s->DatabaseData());
  std::vector<Row> expected;
  const auto insert = [&](int64_t from, int64_t to, bool kept) {
    auto c = Open(*s, "artikli");
    for (int64_t id = from; id <= to; ++id) {
      const Row r{id, "artikel " + std::to_string(id * 7919 % 1000) + std::string(12, 'x'), id * 3, id * 0.5, id % 2 == 0};
      ASSERT_EQ(Insert(*c, r), 0) << id;
      if (kept) expected.push_back(r);
    }
  };
  const auto check = [&](TMRVLocalSession& session, const char* when) {
    std::vector<Row> byId = expected;
    std::sort(byId.begin(), byId.end(), [](const Row& a, const Row& b) { return a.Id < b.Id; });
    auto c = Open(session, "artikli");
    EXPECT_TRUE(Same(ReadAll(*c, "pk_artikli"), byId)) << when;
    EXPECT_EQ(c->GetRecordCount(), int64_t(byId.size())) << when;
  };
  insert(1, 3, true);
  check(*s, "reopened");
  EXPECT_EQ(data.ParkedTableCount(), 1);
  EXPECT_EQ(data.TableDataCount(), 0);
  const uint64_t hits = Defs(*s).Hits();
  check(*s, "reopened again");
  EXPECT_EQ(Defs(*s).Hits(), hits) << "the kept table is taken as it is";

  int64_t base = 1000;
  for (const bool commit : {false, true, false}) {
    s->StartTransaction();
    insert(base, base + 300, commit);
    insert(base + 301, base + 310, commit);
    EXPECT_EQ(data.ParkedTableCount(), 1) << "kept within the transaction";
    if (commit) s->Commit(false);
    else s->Rollback();
    check(*s, commit ? "after a commit" : "after a rollback");
    insert(base + 500, base + 600, true);
    check(*s, "after more rows");
    base += 1000;
  }
  s.reset();
  auto again = Connect();
  check(*again, "in the file");
}

// A session that changed a table's definitions without committing sees its
// change; once it is rolled back, everybody sees the committed ones again.
TEST_F(TableDefsSessionsTest, UncommittedDefinitionsAreNeitherKeptNorHiddenFromTheirSession) {
  auto s = Connect();
  CreateTable(*s, "artikli");
  EXPECT_EQ(Describe(*s, "artikli"), kInitial);
  const std::string withIndex =
      "id:INTEGER;naziv:STRING;kolicina:LARGEINT;cena:FLOAT;aktivan:LOGICAL; pk_artikli(id,) po_nazivu(naziv,id,) "
      "po_kolicini(kolicina,) $C_NotNull$artikli$id@artikli C_PK$id@artikli";
  // Added through a cursor: the table's own operations refuse it in a transaction.
  const auto addIndex = [&] {
    auto c = Open(*s, "artikli");
    TMRVIndexDef def;
    def.SetName("po_kolicini");
    def.AssignByNames(std::vector<std::string>{"kolicina"}, std::vector<std::string>{""},
                      std::vector<std::string>{""});
    c->AddIndex(def);
  };
  s->StartTransaction();
  addIndex();
  EXPECT_EQ(Describe(*s, "artikli"), withIndex);
  EXPECT_EQ(Describe(*s, "artikli"), withIndex);
  s->Rollback();
  EXPECT_EQ(Describe(*s, "artikli"), kInitial);
  // Committed, it is the table's for good.
  s->StartTransaction();
  addIndex();
  s->Commit(false);
  EXPECT_EQ(Describe(*s, "artikli"), withIndex);
  auto other = Connect();
  EXPECT_EQ(Describe(*other, "artikli"), withIndex);
}

// The list-of-tables lock, held through a handle of our own (a lock of
// another open file description, as another process's would be).
class TTablesLockHolder {
 public:
  explicit TTablesLockHolder(const std::string& fileName) : FFd(::open(fileName.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~TTablesLockHolder() {
    if (FFd >= 0) ::close(FFd);
  }
  TTablesLockHolder(const TTablesLockHolder&) = delete;
  TTablesLockHolder& operator=(const TTablesLockHolder&) = delete;
  bool Lock() { return Set(F_WRLCK); }
  bool Unlock() { return Set(F_UNLCK); }

 private:
  bool Set(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 359;  // the tables byte of the locked-bytes block
    lock.l_len = 1;
    return ::fcntl(FFd, F_OFD_SETLK, &lock) == 0;
  }
  int FFd;
};

// Only the file's writer changes its list of tables, so its opens do not
// wait for the list-of-tables lock; its changes of the list, and the opens
// of a process that is not the writer, still do.
TEST_F(TableDefsSessionsTest, TheWritersOpensDoNotWaitForTheListOfTablesLock) {
  {
    auto s = Connect();
    CreateTable(*s, "artikli");
  }
  TMRVChild writer([&](TMRVChild& self) {
    MRVSetSleepFunction([](uint32_t) {});
    auto s = Connect();
    if (s->FReadOnly) return 1;
    TTablesLockHolder other(FileName);
    if (!other.Lock()) return 2;
    if (Describe(*s, "artikli") != kInitial) return 3;
    if (CodeOf([&] { CreateOther(*s, "drugi"); }) != 20210) return 4;
    if (CodeOf([&] { TMRVTableOperations(*s, "artikli").RenameTable("drugi"); }) != 20210) return 5;
    self.Ready();
    self.WaitGo();
    if (!other.Unlock()) return 6;
    CreateOther(*s, "drugi");
    return Describe(*s, "drugi") == "sifra:INTEGER;opis:STRING;" ? 0 : 7;
  });
  ASSERT_TRUE(writer.WaitReady(60000));
  MRVSetSleepFunction([](uint32_t) {});
  {
    auto reader = Connect();
    EXPECT_TRUE(reader->FReadOnly);
    EXPECT_EQ(CodeOf([&] { Describe(*reader, "artikli"); }), 20210);
  }
  MRVSetSleepFunction(nullptr);
  writer.Go();
  EXPECT_EQ(writer.Wait(), 0);
}

}  // namespace
}  // namespace veltrane::test
