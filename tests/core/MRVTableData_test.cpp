// Table data on memory tables: the order of steps of insert, update and
// delete, auto-increment counters, temporary indexes, record counts and
// numbers, record bitmaps, search, batches and the table life cycle.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "core/MRVRecordBitmap.h"
#include "TableDataTestUtil.h"
#include "support/MRVTestFiles.h"

namespace veltrane::test {
namespace {

using MemTable = TableFixture<TMRVMemoryDatabaseData>;

// artikli: id AUTOINC primary key, naziv VARCHAR(200) required with an
// index, kolicina INTEGER with default 5.
void CreateArtikli(MemTable& t) {
  // id is an auto-increment column, naziv a required string of 200 and kolicina a plain integer
  // whose default is set next.
  std::vector<TMRVColumnDeclaration> columns = {AutoCol("id"), Col("naziv", aftString, 200, true),
                                                Col("kolicina", aftInteger)};
  columns[2].DefaultValue.SetAsInteger(5);
  t.Create("artikli", columns, [](TMRVIndexDefs& defs) {
    // pk is unique and primary; its constraint is named C_PK$id in the duplicate error below.
    AddIndex(defs, "pk", {"id"}, true, true);
    AddIndex(defs, "po_nazivu", {"naziv"});
  });
}

// The tests compare the value CheckIntegrity returns with the record count, so an index missing or
// keeping an entry shows up as a different number.
int64_t IndexEntries(TMRVTableData& table, const std::string& indexName) {
  const TMRVIndexDef* def = table.IndexDefs().GetIndexDefByName(indexName);
  return table.IndexManager().OpenIndex(def->FObjectID).CheckIntegrity(-2);
}

TEST(MemoryTableData, InsertUpdateDeleteKeepCountersConstraintsAndIndexes) {
  MemTable t;
  CreateArtikli(t);
  TestCursor& c = t.Cursor;
  // TableState is taken before any change; each later change must raise it.
  const int32_t state0 = t.Table->TableState();

  // Automatic ids, defaults, NOT NULL.
  for (const char* name : {"vijak", "matica"}) {
    c.New();
    EXPECT_EQ(c.Get("kolicina"), 5) << "default applied to a new record";
    c.SetText("naziv", name);
    // The first two posts take automatic ids 1 and 2.
    ASSERT_TRUE(c.Post());
  }
  EXPECT_EQ(c.Get("id"), 2);
  // The byte after the bookmark ID holds the record's flag, set to kBookmarkFlagInserted by the
  // post of a new record.
  EXPECT_EQ(c.Rec()[c.C.FBookmarkOffset + kBookmarkIDSize], kBookmarkFlagInserted);
  EXPECT_EQ(c.C.ReadBookmark(c.Rec()), c.C.CurrentRecordID);
  c.New();
  // An explicit id 100 above the counter moves it, so the next automatic id is 101.
  c.Set("id", 100);
  c.SetText("naziv", "podloga");
  ASSERT_TRUE(c.Post());
  c.New();
  c.SetText("naziv", "zatič");
  ASSERT_TRUE(c.Post());
  EXPECT_EQ(c.Get("id"), 101) << "an explicit value raises the counter";

  // Posting 100 again breaks pk and raises 30319 naming the constraint.
  const auto [code, text] = Raised([&] {
    c.New();
    c.Set("id", 100);
    c.SetText("naziv", "dvojnik");
    c.Post();
  });
  EXPECT_EQ(code, 30319);
  EXPECT_EQ(text, "Primary Key constraint 'C_PK$id' violated. Duplicate found.");
  // A new record posted without naziv breaks NOT NULL and raises 30026.
  EXPECT_EQ(Raised([&] {
              c.New();
              c.Post();
            }).first,
            30026);
  // Four records after the two failed posts: neither failure left a record or an entry in either
  // index.
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 4);
  EXPECT_EQ(IndexEntries(*t.Table, "pk"), 4);
  EXPECT_EQ(IndexEntries(*t.Table, "po_nazivu"), 4);
  EXPECT_GT(t.Table->TableState(), state0);

  // Index order.
  c.UseIndex("po_nazivu");
  // Order by naziv: matica (2), podloga (100), vijak (1), zatič (101).
  EXPECT_EQ(c.Values("id"), (std::vector<int64_t>{2, 100, 1, 101}));

  // An update keeping its key passes; one taking another's key fails and
  // changes nothing.
  ASSERT_TRUE(c.Find("id", 100));
  c.SetText("naziv", "aaa");
  // Post(false) posts the edit of the found record; its own id 100 is not a duplicate of itself.
  ASSERT_TRUE(c.Post(false));
  // Renaming to aaa moves record 100 to the front of po_nazivu.
  EXPECT_EQ(c.Values("id"), (std::vector<int64_t>{100, 2, 1, 101}));
  ASSERT_TRUE(c.Find("id", 100));
  c.Set("id", 1);
  EXPECT_EQ(Raised([&] { c.Post(false); }).first, 30319);
  // The failed post changed neither the order nor the record: id 100 still sits first.
  EXPECT_EQ(c.Values("id"), (std::vector<int64_t>{100, 2, 1, 101}));

  // Delete.
  ASSERT_TRUE(c.Find("id", 2));
  const int32_t before = t.Table->TableState();
  // Record 2 is second in po_nazivu order, so after deleting it record 1 follows.
  ASSERT_TRUE(t.Table->DeleteRecord(c.C));
  EXPECT_EQ(c.Get("id"), 1) << "the next record in the cursor's order becomes current";
  EXPECT_GT(t.Table->TableState(), before);
  EXPECT_EQ(c.Values("id"), (std::vector<int64_t>{100, 1, 101}));
  EXPECT_EQ(IndexEntries(*t.Table, "pk"), 3);
  EXPECT_EQ(IndexEntries(*t.Table, "po_nazivu"), 3);
}

TEST(MemoryTableData, AnUpdateLeavesAloneTheIndexesWhoseKeyItKeeps) {
  MemTable t;
  CreateArtikli(t);
  TestCursor& c = t.Cursor;
  for (const char* name : {"vijak", "matica", "podloska"}) {
    c.New();
    c.SetText("naziv", name);
    ASSERT_TRUE(c.Post());
  }
  // Tree().State() changes whenever the tree is changed, so an equal value shows the index was not
  // touched.
  const auto treeState = [&](const std::string& index) {
    const TMRVIndexDef* def = t.Table->IndexDefs().GetIndexDefByName(index);
    return t.Table->IndexManager().OpenIndex(def->FObjectID).Tree().State();
  };
  const int64_t pk = treeState("pk"), byName = treeState("po_nazivu");
  ASSERT_TRUE(c.Find("id", 2));
  // kolicina is in no index, so neither tree may change.
  c.Set("kolicina", 40);
  ASSERT_TRUE(c.Post(false));
  EXPECT_EQ(treeState("pk"), pk) << "no key field changed";
  EXPECT_EQ(treeState("po_nazivu"), byName);

  ASSERT_TRUE(c.Find("id", 2));
  c.SetText("naziv", "zakovica");
  ASSERT_TRUE(c.Post(false));
  EXPECT_EQ(treeState("pk"), pk);
  // Renaming vijak (id 1)… id 2 matica to zakovica gives the order podloska (3), vijak (1),
  // zakovica (2).
  EXPECT_GT(treeState("po_nazivu"), byName) << "the entry moved";
  c.UseIndex("po_nazivu");
  EXPECT_EQ(c.Values("id"), (std::vector<int64_t>{3, 1, 2}));
  EXPECT_EQ(IndexEntries(*t.Table, "pk"), 3);
  EXPECT_EQ(IndexEntries(*t.Table, "po_nazivu"), 3);
  ASSERT_TRUE(c.Find("id", 2));
  EXPECT_EQ(c.Get("kolicina"), 40);
}

TEST(MemoryTableData, DeleteMovesToTheNeighbourInTheView) {
  MemTable t;
  t.Create("t", {Col("a", aftInteger)});
  TestCursor& c = t.Cursor;
  for (int v : {1, 2, 3}) ASSERT_TRUE(c.Insert({{"a", v}}));
  // The filter hides a = 2, so the view is 1 and 3.
  c.C.FilterRecord = [&](TMRVBaseCursor&, const uint8_t* r) {
    TMRVVariant v;
    MRVGetFieldValue(c.Layout(), r, 0, v, false);
    return v.AsInt64() != 2;
  };
  ASSERT_TRUE(c.Find("a", 3));
  // 3 is the last record of the view, so the cursor moves back past the hidden 2 to 1.
  ASSERT_TRUE(t.Table->DeleteRecord(c.C));
  EXPECT_FALSE(c.C.FirstPosition);
  EXPECT_EQ(c.Get("a"), 1) << "the last record of the view: the previous one of the view";
  ASSERT_TRUE(t.Table->DeleteRecord(c.C));
  // With 1 gone no record of the view is left, and FirstPosition marks the cursor as before the
  // first.
  EXPECT_TRUE(c.C.FirstPosition) << "the only record of the view: before the first";
  c.C.FilterRecord = nullptr;
  // Without the filter the hidden record 2 is the only one left.
  EXPECT_EQ(c.Values("a"), (std::vector<int64_t>{2}));
}

TEST(MemoryTableData, AutoincRules) {
  struct Case {
    const char* Name;
    TMRVAdvancedFieldType Type;
    int64_t Max;
    bool Cycled;
    int64_t Min;
    int64_t Initial;
    std::vector<int64_t> Expected;  // values given out; -1: the post fails with 20160
  };
  // max 3 fails after 3, or cycles back to min 1; the smallint, byte and word counters stop at
  // their type's limit although Max is INT64_MAX or 0; shortint cycles from 127 back to min 1.
  const Case cases[] = {
      {"max 3", aftAutoInc, 3, false, 0, 0, {1, 2, 3, -1}},
      {"max 3 cycled", aftAutoInc, 3, true, 1, 0, {1, 2, 3, 1}},
      {"smallint stops at its type", aftAutoIncSmallint, INT64_MAX, false, 0, 32765, {32766, 32767, -1}},
      {"byte stops at its type", aftAutoIncByte, INT64_MAX, false, 0, 254, {255, -1}},
      {"shortint cycles at its type", aftAutoIncShortint, INT64_MAX, true, 1, 126, {127, 1}},
      {"max 0 means the type's", aftAutoIncWord, 0, false, 0, 65534, {65535, -1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    MemTable t;
    TMRVColumnDeclaration id = AutoCol("id", k.Type);
    id.AutoincMaxValue = k.Max;
    id.AutoincCycled = k.Cycled;
    id.AutoincMinValue = k.Min;
    id.AutoincInitialValue = k.Initial;
    t.Create("t", {id, Col("x", aftInteger)});
    for (const int64_t expected : k.Expected) {
      t.Cursor.New();
      // A negative expected value marks a post that must fail with 20160 instead of giving a
      // value.
      if (expected < 0) {
        const auto [code, text] = Raised([&] { t.Cursor.Post(); });
        EXPECT_EQ(code, 20160);
        EXPECT_EQ(text, "Autoinc max value exceeded for field 'id'");
      } else {
        ASSERT_TRUE(t.Cursor.Post());
        EXPECT_EQ(t.Cursor.Get("id"), expected);
      }
    }
  }
}

TEST(MemoryTableData, ExplicitAutoincValuesAndLastValue) {
  MemTable t;
  t.Create("t", {AutoCol("id"), AutoCol("small", aftAutoIncSmallint), AutoCol("w", aftAutoIncWord)});
  TestCursor& c = t.Cursor;
  // -1 in signed fields is below the counters: they do not move. 65535 in
  // an unsigned one is a value of its own.
  ASSERT_TRUE(c.Insert({{"id", -1}, {"small", -1}, {"w", 65534}}));
  c.New();
  ASSERT_TRUE(c.Post());
  EXPECT_EQ(c.Get("id"), 1);
  EXPECT_EQ(c.Get("small"), 1);
  EXPECT_EQ(c.Get("w"), 65535);
  // Element 0 of LastAutoIncValues is id's counter.
  EXPECT_EQ(t.Table->FieldManager().LastAutoIncValues()[0], 1);
  EXPECT_EQ(t.Table->LastAutoincValue(0, &t.Session), 1);

  // Another session without a value of its own: the table's counter, or in
  // a multi-user session an error.
  TMRVBaseSession other;
  // A session without a value of its own gets the table's counter, 1.
  EXPECT_EQ(t.Table->LastAutoincValue(0, &other), 1);
  other.FMultiUser = true;
  // In multi-user mode the same call raises 30012; field number 7, past the three fields, raises
  // 30402.
  EXPECT_EQ(Raised([&] { t.Table->LastAutoincValue(0, &other); }).first, 30012);
  EXPECT_EQ(Raised([&] { t.Table->LastAutoincValue(7, &other); }).first, 30402);

  // The most-updated block round trip.
  std::vector<uint8_t> bytes;
  TMRVByteWriter w(bytes);
  t.Table->FieldManager().SaveMostUpdated(w);
  // The saved block is 4 + 3 * 8 bytes for the three counters.
  EXPECT_EQ(bytes.size(), 4u + 3 * 8);
  // The counters are reset so the load below must be what brings back 65535 for w.
  t.Table->FieldManager().InitLastAutoIncValues();
  TMRVByteReader r(bytes);
  t.Table->FieldManager().LoadMostUpdated(r);
  EXPECT_EQ(t.Table->FieldManager().LastAutoIncValues()[2], 65535);
}

TEST(MemoryTableData, BatchUpdatesCheckUniqueKeysAtTheEnd) {
  MemTable t;
  t.Create("t", {Col("id", aftInteger), Col("v", aftInteger)},
           [](TMRVIndexDefs& defs) { AddIndex(defs, "pk", {"id"}, true, true); });
  TestCursor& c = t.Cursor;
  for (int id : {1, 2, 3}) ASSERT_TRUE(c.Insert({{"id", id}, {"v", id * 10}}));

  // A swap through a free key passes.
  t.Table->BeginBatchUpdate(c.C);
  // 1 to 9, 2 to 1, 9 to 2 swaps the keys of two records through the free key 9; unique keys are
  // checked only at EndBatchUpdate.
  for (auto [from, to] : {std::pair{1, 9}, {2, 1}, {9, 2}}) {
    ASSERT_TRUE(c.Find("id", from));
    c.Set("id", to);
    ASSERT_TRUE(c.Post(false));
  }
  t.Table->EndBatchUpdate(c.C);
  c.UseIndex("pk");
  // In pk order ids 1, 2, 3 now hold the swapped values 20, 10, 30.
  EXPECT_EQ(c.Values("v"), (std::vector<int64_t>{20, 10, 30}));

  // One update duplicating a key: the batch is cancelled at its end.
  t.Table->BeginBatchUpdate(c.C);
  ASSERT_TRUE(c.Find("id", 3));
  c.Set("id", 1);
  c.Set("v", 99);
  ASSERT_TRUE(c.Post(false)) << "inside the batch the key is not checked";
  ASSERT_TRUE(c.Find("id", 2));
  c.Set("v", 77);
  ASSERT_TRUE(c.Post(false));
  // 3 to 1 duplicates a key, so ending the batch raises 30319 and undoes every change of the
  // batch, the v = 77 of record 2 included.
  const auto [code, text] = Raised([&] { t.Table->EndBatchUpdate(c.C); });
  EXPECT_EQ(code, 30319);
  EXPECT_EQ(text, "Primary Key constraint 'C_PK$id' violated. Duplicate found.");
  EXPECT_EQ(c.Values("id"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(c.Values("v"), (std::vector<int64_t>{20, 10, 30}));
  EXPECT_EQ(IndexEntries(*t.Table, "pk"), 3);
  // The failed end still closes the batch.
  EXPECT_FALSE(c.C.FBatchUpdate);

  // Cancelling a batch puts its records back.
  t.Table->BeginBatchUpdate(c.C);
  ASSERT_TRUE(c.Find("id", 3));
  c.Set("v", 0);
  ASSERT_TRUE(c.Post(false));
  // Cancelling puts back v = 30 of record 3.
  t.Table->CancelBatchUpdate(c.C);
  EXPECT_EQ(c.Values("v"), (std::vector<int64_t>{20, 10, 30}));
}

TEST(MemoryTableData, EmptyingTheTableOnlyRaisesItsChangeCounter) {
  MemTable t;
  t.Create("t", {Col("a", aftInteger)});
  TestCursor& c = t.Cursor;
  for (int v : {3, 1, 2}) ASSERT_TRUE(c.Insert({{"a", v}}));
  bool created = false;
  const std::vector<std::string> names{"a"}, dirs{"ASC"}, cases{"CASE"};
  // A temporary index on a, which EmptyTable must empty and keep.
  t.Table->FindOrCreateIndex(c.C, names, dirs, cases, created);
  // A filter that passes every record, so counting goes through a record bitmap.
  c.C.FilterRecord = [](TMRVBaseCursor&, const uint8_t*) { return true; };
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 3);
  const int32_t state = t.Table->TableState();
  t.Table->EmptyTable(c.C);
  EXPECT_GT(t.Table->TableState(), state);
  // As many changes again as before: a counter that went back to 0 would
  // meet the old value and leave the old bitmap looking current.
  for (int v : {5, 4}) ASSERT_TRUE(c.Insert({{"a", v}}));
  // After emptying and two inserts, TableState must still differ from the value taken before
  // emptying.
  EXPECT_NE(t.Table->TableState(), state);
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 2);
  const TMRVIndexDef& temp = t.Table->IndexDefs()[0];
  // The temporary index's state caught up with the table, so it holds the new records only.
  EXPECT_EQ(temp.FTableState, t.Table->TableState());
  c.UseIndex(temp.Name());
  c.C.FilterRecord = nullptr;
  // The rebuilt index holds just 4 and 5 in ascending order.
  EXPECT_EQ(c.Values("a"), (std::vector<int64_t>{4, 5}));
}

TEST(MemoryTableData, StoredRecordCheckUsesRecordEquality) {
  MemTable t;
  t.Create("t", {Col("a", aftInteger), Col("b", aftBlob), Col("s", aftString, 10)});
  TestCursor& c = t.Cursor;
  c.New();
  c.Set("a", 1);
  c.SetText("s", "abc");
  ASSERT_TRUE(c.Post());
  TMRVMemoryBlock expected(static_cast<size_t>(c.C.FRecordBufferSize));
  std::memcpy(expected.Data(), c.Rec(), expected.Size());
  // The bookmark, its flag and a BLOB's cache handle are not stored parts.
  expected.Data()[c.C.FBookmarkOffset + kBookmarkIDSize] = 0x55;
  // The BLOB slot's cache handle is changed, also without counting as a change.
  TMRVBlobSlot slot = MRVLoadBlobSlot(c.Layout().FieldData(expected.Data(), 1));
  slot.CacheHandle = 1234;
  MRVStoreBlobSlot(c.Layout().FieldData(expected.Data(), 1), slot);
  EXPECT_EQ(t.Table->CheckStoredRecord(c.C, expected.Data()), srsSame);
  // A changed first byte of field a makes the stored record differ.
  c.Layout().FieldData(expected.Data(), 0)[0] = 2;
  EXPECT_EQ(t.Table->CheckStoredRecord(c.C, expected.Data()), srsChanged);
  const TMRVPageItemID id = c.C.CurrentRecordID;
  ASSERT_TRUE(t.Table->DeleteRecord(c.C));
  // DeleteRecord moves the cursor, so the deleted record's ID is put back to ask about that slot.
  c.C.CurrentRecordID = id;
  EXPECT_EQ(t.Table->CheckStoredRecord(c.C, expected.Data()), srsMissing);
}

TEST(MemoryTableData, TemporaryIndexes) {
  MemTable t;
  t.Create("t", {Col("a", aftInteger), Col("s", aftString, 30)});
  TestCursor& c = t.Cursor;
  for (int v : {3, 1, 2}) {
    c.New();
    c.Set("a", v);
    c.SetText("s", std::string(1, static_cast<char>('z' - v)));
    ASSERT_TRUE(c.Post());
  }
  const std::vector<std::string> names{"a"}, dirs{"DESC"}, cases{"CASE"};
  bool created = false;
  const std::string name = t.Table->FindOrCreateIndex(c.C, names, dirs, cases, created);
  EXPECT_TRUE(created);
  // Created indexes are named with the TEMPORARY_INDEX_{ prefix.
  EXPECT_EQ(name.rfind("TEMPORARY_INDEX_{", 0), 0u);
  // The same columns, directions and cases find the existing index, so created turns false.
  EXPECT_EQ(t.Table->FindOrCreateIndex(c.C, names, dirs, cases, created), name);
  EXPECT_FALSE(created);
  EXPECT_TRUE(t.Table->IndexExists(c.C, names, dirs, cases));
  ASSERT_EQ(t.Table->IndexDefs().GetCount(), 1);
  EXPECT_TRUE(t.Table->IndexDefs()[0].FTemporary);

  // Maintained like any index.
  ASSERT_TRUE(c.Insert({{"a", 5}}));
  c.UseIndex(name);
  // DESC order: 5, 3, 2, 1 forwards; reading backwards gives ascending order.
  EXPECT_EQ(c.Values("a"), (std::vector<int64_t>{5, 3, 2, 1}));
  EXPECT_EQ(c.Values("a", false), (std::vector<int64_t>{1, 2, 3, 5}));

  // A session of its own gets an index of its own; closing a session's last
  // cursor drops its temporary indexes.
  TMRVBaseSession other;
  // A second session gets its own temporary index, so the count goes to 2.
  other.FSessionID = 7;
  auto second = t.Open(&other);
  t.Table->FindOrCreateIndex(second->C, names, dirs, cases, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(t.Table->IndexDefs().GetCount(), 2);
  // Closing that session's only cursor drops its index, and the first session's stays.
  t.Table->CloseTable(second->C);
  EXPECT_EQ(t.Table->IndexDefs().GetCount(), 1);

  // A temporary index that missed a change is rebuilt.
  TMRVIndexDef& def = t.Table->IndexManager().IndexDefs()[0];
  // -5 never equals TableState, so reading through the index rebuilds it and sets its state.
  def.FTableState = -5;
  c.Values("a");
  EXPECT_EQ(def.FTableState, t.Table->TableState());
}

TEST(MemoryTableData, RecordNumbersWithAndWithoutDeletions) {
  MemTable t;
  t.Create("t", {Col("a", aftInteger)}, [](TMRVIndexDefs& defs) { AddIndex(defs, "desc", {"-a"}); });
  TestCursor& c = t.Cursor;
  c.First();
  // GetRecNo reports -1 when there is no record.
  EXPECT_EQ(t.Table->GetRecNo(c.C), -1) << "empty table";
  for (int v : {10, 11, 12}) ASSERT_TRUE(c.Insert({{"a", v}}));
  auto& records = static_cast<TMRVMemoryTableData*>(t.Table)->MemoryRecordManager();
  EXPECT_TRUE(records.NoRecordsDeleted());
  ASSERT_TRUE(c.Find("a", 11));
  // 11 is the second record in slot order.
  EXPECT_EQ(t.Table->GetRecNo(c.C), 2);
  ASSERT_TRUE(t.Table->DeleteRecord(c.C));
  EXPECT_EQ(c.C.CurrentRecordID.PageNo, 2) << "stepping forward from slot 0 reaches slot 2";
  // After deleting 11, 12 is record number 2.
  EXPECT_EQ(t.Table->GetRecNo(c.C), 2);
  t.Table->SetRecNo(c.C, 2);
  EXPECT_EQ(c.C.CurrentRecordID.PageNo, 2);
  t.Table->SetRecNo(c.C, 1);
  EXPECT_EQ(c.Get("a"), 10);
  // Only two records are left, so 3 raises 31605.
  EXPECT_EQ(CodeOf([&] { t.Table->SetRecNo(c.C, 3); }), 31605) << "no such number";
  EXPECT_EQ(c.Get("a"), 10) << "no such number: unchanged";

  // Index order: the first in the descending index is 12.
  c.UseIndex("desc");
  ASSERT_TRUE(c.Insert({{"a", 1}}));
  ASSERT_TRUE(c.Find("a", 1));
  // Descending order 12, 10, 1 makes 1 the third record.
  EXPECT_EQ(t.Table->GetRecNo(c.C), 3);
  t.Table->SetRecNo(c.C, 1);
  EXPECT_EQ(c.Get("a"), 12);

  // A view: a filter that no record passes, then one that drops one record.
  c.C.FilterRecord = [](TMRVBaseCursor&, const uint8_t*) { return false; };
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 0);
  EXPECT_EQ(t.Table->GetRecNo(c.C), -1);
  // The bitmap built for the previous filter is dropped before the filter changes.
  c.C.DisableRecordBitmap();
  // reset hands the raw pointer to FFilterExpression, which owns it from then on.
  IntFilter* filter = new IntFilter(c.Layout(), 0, scGreater, 1);
  c.C.FilterRecord = nullptr;
  c.C.FFilterExpression.reset(filter);
  // a > 1 passes 12 and 10 and drops 1.
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 2);
  // With an active index the bitmap is built in index order.
  EXPECT_TRUE(c.C.RecordBitmap()->IndexBased());
  ASSERT_TRUE(c.Find("a", 10));
  // In the view 12, 10 of the descending index, 10 is number 2.
  EXPECT_EQ(t.Table->GetRecNo(c.C), 2);
  t.Table->SetRecNo(c.C, 1);
  EXPECT_EQ(c.Get("a"), 12);
  // Without an index the view is 10, 12 in slot order, so 12 becomes number 2 and the bitmap is
  // physical.
  c.UseIndex("");
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 2);
  EXPECT_FALSE(c.C.RecordBitmap()->IndexBased());
  ASSERT_TRUE(c.Find("a", 12));
  EXPECT_EQ(t.Table->GetRecNo(c.C), 2);
}

TEST(MemoryTableData, SetRecNoOutOfRangeRaisesAndLeavesTheCursor) {
  MemTable t;
  t.Create("t", {Col("a", aftInteger)}, [](TMRVIndexDefs& defs) { AddIndex(defs, "desc", {"-a"}); });
  TestCursor& c = t.Cursor;
  for (int v : {10, 11, 12}) ASSERT_TRUE(c.Insert({{"a", v}}));
  for (const char* index : {"", "desc"}) {
    SCOPED_TRACE(std::string("index '") + index + "'");
    c.UseIndex(index);
    ExpectSetRecNoOutOfRangeLeavesCursor(c, 3, [&] { ASSERT_TRUE(c.Find("a", 11)); });
  }
}

TEST(MemoryTableData, AnotherCursorsInsertOutdatesTheBitmap) {
  MemTable t;
  t.Create("t", {Col("a", aftInteger)});
  TestCursor& c = t.Cursor;
  for (int v : {1, 2, 3}) ASSERT_TRUE(c.Insert({{"a", v}}));
  c.C.FFilterExpression = std::make_unique<IntFilter>(c.Layout(), 0, scGreaterEqual, 2);
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 2);
  // The own cursor's insert keeps its physical bitmap current.
  ASSERT_TRUE(c.Insert({{"a", 4}}));
  // The cursor's own insert keeps its bitmap current.
  EXPECT_TRUE(c.C.RecordBitmap()->IsCurrent(t.Table->TableState()));
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 3);
  auto other = t.Open();
  ASSERT_TRUE(other->Insert({{"a", 5}}));
  // Another cursor's insert raises TableState past the bitmap's state.
  EXPECT_FALSE(c.C.RecordBitmap()->IsCurrent(t.Table->TableState()));
  // Counting rebuilds the bitmap and finds the fifth record as well.
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 4);
  EXPECT_EQ(c.Values("a"), (std::vector<int64_t>{2, 3, 4, 5}));
}

TEST(MemoryTableData, RangeDistinctLocateAndFindKey) {
  MemTable t;
  t.Create("t", {Col("g", aftInteger), Col("n", aftInteger)}, [](TMRVIndexDefs& defs) {
    AddIndex(defs, "gn", {"g", "n"});
    AddIndex(defs, "n", {"n"});
  });
  TestCursor& c = t.Cursor;
  int n = 0;
  // n numbers the records 1 to 7 in insert order with g = 3, 1, 2, 1, 3, 2, 1.
  for (int g : {3, 1, 2, 1, 3, 2, 1}) ASSERT_TRUE(c.Insert({{"g", g}, {"n", ++n}}));
  c.UseIndex("gn");
  // gn order: g = 1 gives n 2, 4, 7; g = 2 gives 3, 6; g = 3 gives 1, 5.
  EXPECT_EQ(c.Values("n"), (std::vector<int64_t>{2, 4, 7, 3, 6, 1, 5}));

  // DISTINCT on g: the first record of each group, both ways.
  c.C.FDistinctFieldCount = 1;
  EXPECT_EQ(c.Values("n"), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(c.Values("n", false), (std::vector<int64_t>{1, 3, 2}));
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 3);
  c.C.FDistinctFieldCount = 0;
  // The bitmap built with DISTINCT is dropped before the range changes the view.
  c.C.DisableRecordBitmap();

  // Range g in [2, 3), with a filter.
  TMRVRecordLayout const& layout = c.Layout();
  c.C.FRangeStartBuffer = TMRVMemoryBlock(static_cast<size_t>(c.C.FRecordSize));
  c.C.FRangeEndBuffer = TMRVMemoryBlock(static_cast<size_t>(c.C.FRecordSize));
  TMRVVariant v;
  v.SetAsInteger(2);
  MRVSetFieldValue(layout, c.C.FRangeStartBuffer.Data(), 0, v);
  v.SetAsInteger(3);
  MRVSetFieldValue(layout, c.C.FRangeEndBuffer.Data(), 0, v);
  c.C.FRangeStartKeyFieldCount = c.C.FRangeEndKeyFieldCount = 1;
  // The end is exclusive, so the range is g = 2 only: n 3, 6.
  c.C.FRangeEndExclusive = true;
  c.C.FRangeApplied = true;
  EXPECT_EQ(c.Values("n"), (std::vector<int64_t>{3, 6}));
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 2);
  c.C.FRangeApplied = false;
  c.C.DisableRecordBitmap();

  // Locate: the first record of the view in the cursor's order; a value no
  // record has leaves the position alone.
  ASSERT_TRUE(c.Find("n", 2));
  IntFilter six(layout, 1, scGreaterEqual, 6);
  // In gn order 2, 4, 7, 3, 6, … 7 comes before 6, so Locate stops at 7.
  ASSERT_TRUE(t.Table->Locate(c.C, six));
  EXPECT_EQ(c.Get("n"), 7);
  IntFilter none(layout, 1, scEqual, 99);
  EXPECT_FALSE(t.Table->Locate(c.C, none));
  EXPECT_EQ(c.Get("n"), 7);

  // FindKey in the current index; without one it is refused.
  std::memset(c.C.FKeyBuffer.Data(), 0, c.C.FKeyBuffer.Size());
  v.SetAsInteger(2);
  MRVSetFieldValue(layout, c.C.FKeyBuffer.Data(), 0, v);
  c.C.FKeyFieldCount = 1;
  // Equal: the first record of g = 2, n = 3.
  ASSERT_TRUE(t.Table->FindKey(c.C, scEqual));
  EXPECT_EQ(c.Get("n"), 3);
  // Greater: the first record after g = 2, the first of g = 3, n = 1.
  ASSERT_TRUE(t.Table->FindKey(c.C, scGreater));
  EXPECT_EQ(c.Get("n"), 1);
  // Lower: the last record before g = 2, the last of g = 1, n = 7.
  ASSERT_TRUE(t.Table->FindKey(c.C, scLower));
  EXPECT_EQ(c.Get("n"), 7);
  c.UseIndex("");
  const auto [code, text] = Raised([&] { t.Table->FindKey(c.C, scEqual); });
  EXPECT_EQ(text, "No active index is set for Key search. Set Table.IndexName to the index on search fields.");

  // A filter's field condition narrows the bitmap's scan through an index.
  auto* filter = new IntFilter(layout, 1, scEqual, 4);
  c.C.FFilterExpression.reset(filter);
  EXPECT_EQ(t.Table->GetRecordCount(c.C), 1);
  // Calls counts evaluations; at most two shows the scan went through index n instead of reading
  // all seven records.
  EXPECT_LE(filter->Calls, 2) << "the index on n served the condition";
}

TEST(MemoryTableData, LifeCycle) {
  MemTable t;
  t.Create("t", {Col("a", aftInteger), Col("b", aftString, 10)});
  TestCursor& c = t.Cursor;
  for (int v : {1, 2, 1}) ASSERT_TRUE(c.Insert({{"a", v}}));

  // A unique index over repeated keys is refused and leaves nothing.
  TMRVIndexDefs defs;
  // a holds 1 twice, so the unique index is refused with 30320, leaving neither an index nor a
  // constraint.
  TMRVIndexDef& unique = AddIndex(defs, "u", {"a"}, true);
  EXPECT_EQ(Raised([&] { t.Table->AddIndex(unique, c.C); }).first, 30320);
  EXPECT_EQ(t.Table->IndexDefs().GetCount(), 0);
  EXPECT_EQ(t.Table->ConstraintDefs().GetCount(), 0);
  TMRVIndexDef& plain = AddIndex(defs, "p", {"a"});
  t.Table->AddIndex(plain, c.C);
  EXPECT_EQ(IndexEntries(*t.Table, "p"), 3);

  // Renaming fields renames index columns.
  EXPECT_EQ(Raised([&] { t.Table->RenameField("x", "y"); }).first, 30343);
  EXPECT_EQ(Raised([&] { t.Table->RenameField("a", "B"); }).first, 30344);
  t.Table->RenameField("a", "c");
  // The index column takes the field's new name.
  EXPECT_EQ(t.Table->IndexDefs()[0].FIndexColumns[0].FFieldName, "c");
  ASSERT_TRUE(c.Insert({{"c", 0}}));
  c.UseIndex("p");
  EXPECT_EQ(c.Values("c"), (std::vector<int64_t>{0, 1, 1, 2}));
  // The index is deleted by its object ID.
  t.Table->DeleteIndex(t.Table->IndexDefs()[0].FObjectID, &c.C);
  EXPECT_EQ(t.Table->IndexDefs().GetCount(), 0);

  // Deleting or renaming while another cursor has the table open.
  auto other = t.Open();
  // With another cursor open, DeleteTable raises 20017 and RenameTable 10150.
  EXPECT_EQ(Raised([&] { t.Db.DeleteTable(c.C, false); }).first, 20017);
  EXPECT_EQ(Raised([&] { t.Table->RenameTable("u", c.C); }).first, 10150);
  t.Table->CloseTable(other->C);
  t.Table->RenameTable("u", c.C);
  // The table renamed u is found as U.
  EXPECT_TRUE(t.Db.TableExists("U"));
  t.Table->CloseTable(c.C);
  t.Db.DeleteTable(c.C, false);
  EXPECT_FALSE(t.Db.TableExists("u"));
}

TEST(MemoryTableData, FailedCreationLeavesNothingBehind) {
  MemTable t;
  TMRVFieldDefs noFields;
  TMRVIndexDefs noIndexes;
  TMRVConstraintDefs noConstraints;
  t.Cursor.C.FTableName = "t";
  const auto [code, text] = Raised([&] { t.Db.CreateTable(t.Cursor.C, noFields, noIndexes, noConstraints); });
  EXPECT_EQ(code, 10025);
  EXPECT_EQ(text, "Error creating table - no fields were specified");
  EXPECT_EQ(t.Db.TableDataCount(), 0);

  // An index on a missing field fails after the fields were taken.
  TMRVFieldDefs fields;
  TMRVConstraintDefs constraints;
  TMRVIndexDefs indexes;
  AddIndex(indexes, "i", {"missing"});
  // Field defs for a alone are built; the index i on a missing field then fails creation with
  // 20043, leaving no table.
  MRVBuildTableDefs(std::vector<TMRVColumnDeclaration>{Col("a", aftInteger)}, TMRVIndexDefs(), fields, constraints);
  EXPECT_EQ(Raised([&] { t.Db.CreateTable(t.Cursor.C, fields, indexes, constraints); }).first, 20043);
  EXPECT_EQ(t.Db.TableDataCount(), 0);

  t.Create("t", {Col("a", aftInteger)});
  // A second table named t raises 31810 and the first stays.
  EXPECT_EQ(Raised([&] { t.Db.CreateTable(t.Cursor.C, fields, noIndexes, constraints); }).first, 31810);
  EXPECT_EQ(t.Db.TableDataCount(), 1);
}

TEST(MemoryRecordManager, SlotsAndRecordNumbers) {
  TMRVMemoryRecordManager m(4, 3);
  std::vector<uint8_t> r(4, 0);
  TMRVPageItemID id;
  // Returns the slot the new record took, held in PageNo.
  const auto add = [&](uint8_t v) {
    r[0] = v;
    EXPECT_TRUE(m.AddRecord(0, r.data(), id));
    return id.PageNo;
  };
  EXPECT_EQ(add(0), 0) << "the first record takes slot 0";
  // Records 0 to 9 take slots 0 to 9.
  for (uint8_t v = 1; v < 10; ++v) add(v);
  EXPECT_EQ(m.AllocatedRecordCount(), 12) << "grown in steps";
  TMRVPageItemID del{0, 0};
  ASSERT_TRUE(m.DeleteRecord(0, del));
  // A second delete of slot 0 returns false.
  EXPECT_FALSE(m.DeleteRecord(0, del)) << "a second delete changes nothing";
  EXPECT_EQ(m.RecordCount(), 9);
  // With slot 0 gone the first record sits in slot 1.
  EXPECT_EQ(m.FirstRecordID(), 1);
  del = {9, 0};
  ASSERT_TRUE(m.DeleteRecord(0, del));
  // With slot 9 gone the last record sits in slot 8.
  EXPECT_EQ(m.LastRecordID(), 8);
  del = {4, 0};
  ASSERT_TRUE(m.DeleteRecord(0, del));
  // Live slots 1,2,3,5,6,7,8.
  const int expectedSlots[] = {1, 2, 3, 5, 6, 7, 8};
  for (int i = 0; i < 7; ++i) {
    // Record numbers count live slots only, so slot 5 is number 4.
    EXPECT_EQ(m.GetSlotByRecNo(i + 1), expectedSlots[i]);
    EXPECT_EQ(m.GetRecNoBySlot(expectedSlots[i]), i + 1);
  }
  // Number 8 is past the seven live records; slot 12 lies beyond the slots.
  EXPECT_EQ(m.GetSlotByRecNo(8), -1);
  EXPECT_EQ(m.GetRecNoBySlot(12), -1);
  EXPECT_EQ(m.GetApproximateRecNo(0, {1, 0}), 1);
  EXPECT_EQ(m.GetApproximateRecNo(0, {8, 0}), 7);
  // Slot 9 was deleted, so it has no number.
  EXPECT_EQ(m.GetApproximateRecNo(0, {9, 0}), -1);

  TMRVNavigationInfo nav;
  nav.RecordBuffer = r.data();
  nav.RecordID = {3, 0};
  nav.GetRecordMode = grmNext;
  // grmNext from slot 3 skips the deleted slot 4 and copies slot 5's record, whose first byte is
  // 5.
  m.GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.RecordID.PageNo, 5);
  EXPECT_EQ(r[0], 5);
  nav.RecordID = {4, 0};
  nav.GetRecordMode = grmCurrent;
  m.GetRecordBuffer(0, nav);
  // grmCurrent on the deleted slot 4 gives grrError.
  EXPECT_EQ(nav.GetRecordResult, grrError);

  // A new record goes after the last one; once every record is gone, slot 0.
  EXPECT_EQ(add(20), 9);
  for (int s : {1, 2, 3, 5, 6, 7, 8, 9}) {
    del = {s, 0};
    ASSERT_TRUE(m.DeleteRecord(0, del));
  }
  EXPECT_EQ(m.RecordCount(), 0);
  // With every record deleted, the next one takes slot 0 and is number 1.
  EXPECT_EQ(add(30), 0);
  EXPECT_EQ(m.GetRecNoBySlot(0), 1);
  // A manager built with 0 as its first argument raises 10011.
  EXPECT_EQ(Raised([] { TMRVMemoryRecordManager bad(0, 10); }).first, 10011);
}

TEST(MemoryDatabase, SharedDatabaseAndObjectIds) {
  TMRVMemoryDatabaseData db;
  // The first object ID given out is 1.
  EXPECT_EQ(db.GetNewObjectId(), 1);
  TMRVBaseSession s;
  s.FSessionID = 42;
  db.ConnectSession(s);
  EXPECT_EQ(s.FSessionID, 0) << "memory sessions share session 0";
  // A connected session keeps the database from being freed.
  EXPECT_FALSE(db.FreeIfNoSessionsConnected());
  db.DisconnectSession(s);
  EXPECT_TRUE(db.FreeIfNoSessionsConnected());
  // Each call returns the same database object.
  EXPECT_EQ(&MRVMemoryDatabase(), &MRVMemoryDatabase());
  EXPECT_EQ(MRVMemoryDatabase().DatabaseName(), "MEMORY");
  EXPECT_EQ(MRVTemporaryDatabase().DatabaseName(), "TEMP");
}

}  // namespace
}  // namespace veltrane::test
