// Disk tables: record pages and addresses, the table's files, create, open,
// drop, empty and rename, and records inserted, updated and deleted through
// cursors surviving a reopen in another process.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/MRVByteStream.h"
#include "base/MRVGuid.h"
#include "core/TableDataTestUtil.h"
#include "storage/MRVDiskDatabaseData.h"
#include "storage/MRVDiskPageManager.h"
#include "storage/MRVDiskRecordManager.h"
#include "storage/MRVDiskTableData.h"
#include "support/MRVTestFiles.h"
#include "DiskTableTestUtil.h"

namespace veltrane::test {
namespace {

// Forwards any callable to CodeOf. As these tests use it, the result is the error code the call
// raised, and 0 when the call returns normally (renaming a field to its own name below gives 0).
template <class F>
int32_t Code(F&& f) {
  return CodeOf(std::forward<F>(f));
}

// ---- records per page, addresses, record numbers ----

TEST(DiskRecordPages, RecordsPerPageIsBoundedByThePage) {
  // DataSize is the usable bytes of a page, RecordSize one stored record, and Expected the slot
  // count MRVMaxRecordsOnPage must return.
  struct Case {
    int32_t DataSize, RecordSize, Expected;
  };
  // The cases cover a plain size, one-byte records, a record that just fits, one a byte larger, a
  // record bigger than the page, the largest data size, and a zero record size, which must give 0.
  for (const Case c : {Case{4056, 100, 40}, Case{4056, 1, 3604}, Case{4056, 4054, 1}, Case{4056, 4055, 0},
                       Case{4056, 9000, 0}, Case{65495, 1, 58216}, Case{4056, 0, 0}}) {
    const int32_t m = MRVMaxRecordsOnPage(c.DataSize, c.RecordSize);
    EXPECT_EQ(m, c.Expected) << c.DataSize << "/" << c.RecordSize;
    if (m > 0) {
      // Whatever count comes back, one bitmap bit per slot (rounded up to whole bytes) plus the
      // slots must fit the data. For example, 40 slots of 100 bytes take 5 + 4000 = 4005 of 4056
      // bytes. The int64 product keeps large counts from overflowing.
      EXPECT_LE((m + 7) / 8 + int64_t{m} * c.RecordSize, c.DataSize);
      // Slots are numbered by a 16-bit PageItemNo. Even 65495 bytes of one-byte records gives
      // 58216, below the limit.
      EXPECT_LE(m, 65535) << "slots must fit a PageItemNo";
    }
  }
}

// Checks both the natural order and a descending index, because record numbers are counted in the
// order of the index in use.
TEST(DiskRecordPages, SetRecNoOutOfRangeRaisesAndLeavesTheCursor) {
  DiskDb d;
  // The index column "-a" sorts a in descending order.
  auto c = d.Create("t", {Col("a", aftInteger)}, [](TMRVIndexDefs& defs) { AddIndex(defs, "desc", {"-a"}); });
  for (int v : {10, 11, 12}) ASSERT_TRUE(c->Insert({{"a", v}}));
  for (const char* index : {"", "desc"}) {
    SCOPED_TRACE(std::string("index '") + index + "'");
    c->UseIndex(index);
    // The helper receives the record count 3 and a lambda that puts the cursor on 11, the middle
    // record. A cursor left in place can then be told apart from one moved to either end.
    ExpectSetRecNoOutOfRangeLeavesCursor(*c, 3, [&] { ASSERT_TRUE(c->Find("a", 11)); });
  }
}

TEST(DiskRecordPages, FortyRecordsAPageAndRecordNumbers) {
  DiskDb d;
  // One 98-character text: a 100-byte disk record, 40 to a 4096-byte page.
  auto c = d.Create("t", {Col("s", aftString, 98)});
  TMRVDiskRecordManager& records = DiskDb::Records(*c);
  // 98 characters of text take 100 bytes on disk, so 40 records fit a page, as the case table
  // above also shows.
  ASSERT_EQ(records.DiskRecordBufferSize(), 100);
  ASSERT_EQ(records.MaxRecordsOnPage(), 40);
  std::set<int32_t> pages;
  for (int i = 0; i < 41; ++i) {
    c->New();
    c->SetText("s", "r" + std::to_string(i));
    ASSERT_TRUE(c->Post());
    // Collects the page of every record. The set ends up holding exactly one page per 40 records.
    pages.insert(c->C.CurrentRecordID.PageNo);
    // Slots fill in order from 0, so the 41st record (i = 40) gets slot 0 of the new page.
    EXPECT_EQ(c->C.CurrentRecordID.PageItemNo, i % 40);
  }
  ASSERT_EQ(pages.size(), 2u) << "the 41st record takes a second page";
  // Record numbers start at 1 and run through the pages in order, so the 41st record is number 41.
  EXPECT_EQ(c->T->GetRecNo(c->C), 41) << "first record of the second page";
  // The approximate record number is half the record count, rounded down: 41 / 2 = 20, whichever
  // record is current.
  EXPECT_EQ(records.GetApproximateRecNo(0, c->C.CurrentRecordID), 20);
  // Record number 40 is slot 39 of the first page, which holds the text "r39".
  c->T->SetRecNo(c->C, 40);
  EXPECT_EQ(c->GetText("s"), "r39");
  // The ordinal count counts every slot of every page up to the highest page number, not the live
  // records: (last page + 1) × 40.
  EXPECT_EQ(c->T->GetOrdinalCount(), (int64_t{*pages.rbegin()} + 1) * 40);

  // Deleting the only record of the second page releases it at commit; the
  // next insert fills the hole of the first page instead of a new page.
  const int32_t second = *pages.rbegin();
  c->T->SetRecNo(c->C, 41);
  ASSERT_TRUE(c->T->DeleteRecord(c->C));
  EXPECT_FALSE(d.Pm().FreeSpaceManager().GetPageUsageFromPFS(second));
  // Record number 5 is slot 4 of the first page. Freeing it gives the next insert a hole to fill.
  c->T->SetRecNo(c->C, 5);
  ASSERT_TRUE(c->T->DeleteRecord(c->C));
  c->New();
  c->SetText("s", "again");
  ASSERT_TRUE(c->Post());
  EXPECT_EQ(c->C.CurrentRecordID, (TMRVPageItemID{*pages.begin(), 4}));

  // Reading a freed slot answers an error; past the last record, the end.
  TMRVNavigationInfo nav;
  // GetRecordBuffer copies the record into this buffer, so it must hold a full memory record.
  TMRVMemoryBlock buffer(static_cast<size_t>(c->T->FieldManager().MemoryRecordSize()));
  nav.RecordBuffer = buffer.Data();
  nav.GetRecordMode = grmCurrent;
  nav.FirstPosition = false;
  // Record number 40 is slot 39 of the first page. Its ID is taken before the delete, so the read
  // below targets a slot that has just been freed.
  c->T->SetRecNo(c->C, 40);
  nav.RecordID = c->C.CurrentRecordID;
  ASSERT_TRUE(c->T->DeleteRecord(c->C));
  records.GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrError);
  nav.GetRecordMode = grmNext;
  // Slot 39 is gone and the second page was released, so nothing follows slot 38 and the read
  // answers the end rather than an error.
  nav.RecordID = TMRVPageItemID{*pages.begin(), 38};
  records.GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  nav.LastPosition = false;
  // Valid slots on this page run from 0 to 39.
  nav.RecordID = TMRVPageItemID{*pages.begin(), 40};
  nav.GetRecordMode = grmCurrent;
  records.GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrError) << "a slot number beyond the page";
}

TEST(DiskRecordPages, ApproximateRecNoIsHalfTheCount) {
  DiskDb d;
  auto c = d.Create("t", {Col("a", aftInteger)});
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(c->Insert({{"a", i}}));
  // Seven records give 7 / 2 = 3.
  EXPECT_EQ(DiskDb::Records(*c).GetApproximateRecNo(0, c->C.CurrentRecordID), 3);
  // Record IDs compare by page first and by slot only when the pages are equal.
  EXPECT_EQ(DiskDb::Records(*c).CompareRecordID({2, 5}, {3, 0}), -1);
  EXPECT_EQ(DiskDb::Records(*c).CompareRecordID({3, 5}, {3, 1}), 1);
  EXPECT_EQ(DiskDb::Records(*c).CompareRecordID({3, 5}, {3, 5}), 0);
}

// A scan steps through the records of a page without fixing the page for
// each: whatever happens between two steps (a change or a delete on the same
// page, another cursor reading the whole table through a tiny cache, a page
// emptied ahead, a transaction rolled back) shows in the records it reads next.
TEST(DiskRecordPages, AScanSeesWhatChangesBetweenItsSteps) {
  DiskDb d;
  auto r = d.Create("t", {Col("a", aftInteger), Col("s", aftString, 90)});
  // A second cursor on the same table makes the changes between the reading cursor's steps.
  auto w = d.OpenCursor("t");
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(r->Insert({{"a", i}}));
  struct Row {
    TMRVPageItemID ID;
    int64_t A;
  };
  std::vector<Row> model;
  // The model records each record's ID and value in natural scan order. It is the list the reader
  // must follow as entries are changed or erased.
  for (w->First(); w->Next();) model.push_back({w->C.CurrentRecordID, w->Get("a")});
  ASSERT_EQ(model.size(), 300u);
  const auto values = [&] {
    std::vector<int64_t> out;
    for (const Row& row : model) out.push_back(row.A);
    return out;
  };
  // Positions the writer on the i-th model entry. Record numbers count only live records from 1,
  // so the model index maps to number i + 1 as long as the model holds exactly the live records.
  const auto at = [&](size_t i) { w->T->SetRecNo(w->C, static_cast<int64_t>(i) + 1); };

  size_t read = 0;
  // Each step advances the reader one record and expects exactly the next model entry, both its ID
  // and its value.
  const auto step = [&](const char* after) {
    ASSERT_TRUE(r->Next()) << after;
    ASSERT_LT(read, model.size());
    EXPECT_EQ(r->C.CurrentRecordID, model[read].ID) << after;
    EXPECT_EQ(r->Get("a"), model[read].A) << after;
    ++read;
  };
  r->First();
  step("first");
  step("second");

  // The writer changes the record the reader will read next, not one it has already passed.
  at(read);
  w->Set("a", 1000);
  ASSERT_TRUE(w->Post(false));
  model[read].A = 1000;
  step("an update of the next record");

  at(read);
  ASSERT_TRUE(w->T->DeleteRecord(w->C));
  // The deleted record leaves the model, so the next step must land on the record after it.
  model.erase(model.begin() + static_cast<ptrdiff_t>(read));
  step("a delete of the next record");

  // With room for only two pages, the writer's full scan evicts the page the reader stands on. The
  // reader must still continue correctly after that.
  d.Pm().SetCacheCapacity(2);
  EXPECT_EQ(w->Values("a"), values());
  step("a whole scan through two cached pages");

  // Every record of the next page goes; the scan goes on on the page after.
  const int32_t here = r->C.CurrentRecordID.PageNo;
  size_t next = read;
  while (next < model.size() && model[next].ID.PageNo == here) ++next;
  ASSERT_LT(next, model.size());
  const int32_t emptied = model[next].ID.PageNo;
  while (read < next) step("the rest of the page");
  // Deletes backwards, so erasing entry i never shifts the lower indexes still to be deleted, and
  // each at(i) record number stays valid.
  for (size_t i = model.size(); i-- > read;) {
    if (model[i].ID.PageNo != emptied) continue;
    at(i);
    ASSERT_TRUE(w->T->DeleteRecord(w->C));
    model.erase(model.begin() + static_cast<ptrdiff_t>(i));
  }
  step("a page emptied ahead");

  // The transaction flag is set on the session directly, so the update and the delete stay
  // uncommitted until the rollback.
  d.Session.FInTransaction = true;
  at(read);
  w->Set("a", 2000);
  ASSERT_TRUE(w->Post(false));
  at(read + 1);
  ASSERT_TRUE(w->T->DeleteRecord(w->C));
  // After the rollback the model is left as it was, so the reader must see the original value and
  // the record that was deleted.
  d.Db->Rollback(0);
  d.Session.FInTransaction = false;
  step("a rolled back update");
  step("a rolled back delete");
  while (read < model.size()) step("the rest");
  EXPECT_FALSE(r->Next());
  // Restores the cache capacity for the rest of the database's life.
  d.Pm().SetCacheCapacity(1000);
}

TEST(DiskRecordPages, PagesOfAnotherTableAreNeverRecordsOfThisOne) {
  DiskDb d;
  auto a = d.Create("a", {Col("x", aftInteger)});
  auto b = d.Create("b", {Col("x", aftInteger)});
  ASSERT_TRUE(a->Insert({{"x", 1}}));
  // A record ID that is valid in table a, used below through table b's record manager.
  const TMRVPageItemID ofA = a->C.CurrentRecordID;
  ASSERT_TRUE(b->Insert({{"x", 2}}));
  TMRVNavigationInfo nav;
  TMRVMemoryBlock buffer(64);
  nav.RecordBuffer = buffer.Data();
  nav.FirstPosition = false;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = ofA;
  DiskDb::Records(*b).GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrError);
  TMRVPageItemID id = ofA;
  EXPECT_FALSE(DiskDb::Records(*b).DeleteRecord(0, id));
  // Delete and update through b both refuse a's ID, and a's record stays intact.
  EXPECT_FALSE(DiskDb::Records(*b).UpdateRecord(0, buffer.Data(), ofA));
  EXPECT_EQ(a->Values("x"), std::vector<int64_t>{1});
  // While header errors are suppressed (rebuilding a database) the test is skipped.
  d.Pm().FreeSpaceManager().SetSuppressDBHeaderErrors(true);
  nav.RecordID = ofA;
  DiskDb::Records(*b).GetRecordBuffer(0, nav);
  // The same read now succeeds, so the refusals above came from the page owner check that the
  // suppression turns off.
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  d.Pm().FreeSpaceManager().SetSuppressDBHeaderErrors(false);
}

// ---- every fixed-size type, two indexes, random changes against a model ----

std::vector<TMRVColumnDeclaration> AllTypes() {
  // An auto-increment id comes first because FillRandom skips field 0. Every other field is a
  // fixed-size type, with the sizes set here for the character, string and byte types.
  return {AutoCol("id"),
          Col("i8", aftShortint),
          Col("i16", aftSmallint),
          Col("i32", aftInteger),
          Col("i64", aftLargeint),
          Col("u8", aftByte),
          Col("u16", aftWord),
          Col("u32", aftCardinal),
          Col("f32", aftSingle),
          Col("f64", aftDouble),
          Col("f80", aftExtended),
          Col("b", aftBoolean),
          Col("cur", aftCurrency),
          Col("d", aftDate),
          Col("t", aftTime),
          Col("dt", aftDateTime),
          Col("ts", aftTimeStamp),
          Col("c", aftChar, 5),
          Col("s", aftString, 12),
          Col("wc", aftWideChar, 3),
          Col("ws", aftWideString, 6),
          Col("by", aftBytes, 4),
          Col("vb", aftVarBytes, 7),
          Col("g", aftGuid, 38)};
}

void AddAllTypesIndexes(TMRVIndexDefs& defs) {
  // A unique index on id, whose order SameAsModel checks as strictly increasing.
  AddIndex(defs, "pk", {"id"}, true, true);
  // i32 ascending, then s descending ("-s"). The sort at the end of the model test relies on this
  // order.
  AddIndex(defs, "po_i32", {"i32", "-s"});
}

// Fills every field but id with values drawn from `rng`; some are NULL.
void FillRandom(TestCursor& c, std::mt19937_64& rng) {
  const TMRVRecordLayout& layout = c.Layout();
  const TMRVFieldDefs& fields = c.T->FieldDefs();
  // Starts at 1 so the auto-increment id keeps the number the table assigns.
  for (int i = 1; i < fields.GetCount(); ++i) {
    const uint64_t r = rng();
    // About one field in eleven becomes NULL. i32 never does, because the index order check reads
    // it as a number without a NULL test.
    if (r % 11 == 0 && fields[i].Name() != "i32") {
      TMRVRecordLayout::SetNull(c.Rec(), i, true);
      continue;
    }
    TMRVVariant v;
    const auto small = static_cast<int64_t>(r % 1000);
    switch (fields[i].FAdvancedFieldType) {
      case aftShortint: v.SetAsShortint(static_cast<int8_t>(r)); break;
      case aftSmallint: v.SetAsSmallint(static_cast<int16_t>(r)); break;
      // Keeping i32 within 0..499 makes many records share a value across thousands of operations,
      // so the descending s part of the po_i32 key decides their order.
      case aftInteger: v.SetAsInteger(static_cast<int32_t>(r % 500)); break;
      case aftLargeint: v.SetAsInt64(static_cast<int64_t>(r)); break;
      case aftByte: v.SetAsByte(static_cast<uint8_t>(r)); break;
      case aftWord: v.SetAsWord(static_cast<uint16_t>(r)); break;
      case aftCardinal: v.SetAsCardinal(static_cast<uint32_t>(r)); break;
      case aftSingle: v.SetAsSingle(static_cast<float>(small) / 4); break;
      case aftDouble: v.SetAsDouble(static_cast<double>(r % 100000) / 7); break;
      case aftExtended: v.SetAsExtended(static_cast<long double>(small) / 3); break;
      case aftBoolean: v.SetAsBoolean((r & 1) != 0); break;
      case aftCurrency: v.SetAsCurrency(static_cast<double>(small) / 100); break;
      // Dates fall between 730000 and 730999.
      case aftDate: v.SetAsMRVDate(static_cast<int32_t>(730000 + small)); break;
      case aftTime: v.SetAsMRVTime(static_cast<int32_t>(r % 86400000)); break;
      case aftDateTime:
      case aftTimeStamp: v.SetAsMRVDateTime({static_cast<int32_t>(730000 + small), static_cast<int32_t>(r % 86400000)}); break;
      case aftChar: v.SetAsAnsiString(std::to_string(small)); break;
      case aftString: v.SetAsAnsiString("s" + std::to_string(r % 100000)); break;
      // Two characters, the first outside ASCII, so both wide types hold more than plain ASCII.
      case aftWideChar: v.SetAsWideString(u"\u010d" + std::u16string(1, static_cast<char16_t>(u'a' + r % 26))); break;
      case aftWideString: v.SetAsWideString(u"\u017e" + std::u16string(r % 5, u'x')); break;
      case aftGuid: v.SetAsAnsiString(MRVGenerateName("")); break;
      case aftBytes:
      // Byte fields are filled directly in the record's memory slot and marked not NULL, bypassing
      // the variant conversion.
      case aftVarBytes: {
        const TMRVFieldSlot& slot = layout.Field(i);
        for (int32_t k = 0; k < slot.MemorySize; ++k) c.Rec()[slot.MemoryOffset + k] = static_cast<uint8_t>(rng());
        TMRVRecordLayout::SetNull(c.Rec(), i, false);
        continue;
      }
      // FAIL returns from this void function, leaving the remaining fields unfilled.
      default: FAIL() << "type not covered: " << int{fields[i].FAdvancedFieldType};
    }
    MRVSetFieldValue(layout, c.Rec(), i, v);
  }
}

using Model = std::map<int64_t, std::vector<uint8_t>>;

// Every record of the table, in index order when an index is set, against
// the model; the index order must be the model's order by the index.
::testing::AssertionResult SameAsModel(TestCursor& c, const Model& model) {
  const int32_t size = c.T->FieldManager().MemoryRecordSize();
  size_t seen = 0;
  int64_t previousId = -1;
  // First places the cursor before the first record, and each Next moves to and reads the
  // following one.
  c.First();
  while (c.Next()) {
    ++seen;
    const int64_t id = c.Get("id");
    const auto it = model.find(id);
    if (it == model.end()) return ::testing::AssertionFailure() << "record " << id << " is not in the model";
    // The whole memory record is compared with the copy the model holds, so any field that differs
    // fails.
    if (!c.T->FieldManager().CompareRecordBuffers(c.Rec(), it->second.data())) {
      return ::testing::AssertionFailure() << "record " << id << " differs";
    }
    if (c.C.FIndexName == "pk" && id <= previousId) return ::testing::AssertionFailure() << "pk order broken";
    previousId = id;
    (void)size;
  }
  // The scan count and GetRecordCount must both equal the model size. A record missing from the
  // scan but still counted is caught either way.
  if (seen != model.size()) return ::testing::AssertionFailure() << seen << " records, model " << model.size();
  if (c.T->GetRecordCount(c.C) != static_cast<int64_t>(model.size())) return ::testing::AssertionFailure() << "count";
  return ::testing::AssertionSuccess();
}

int OperationCount() {
  const char* env = std::getenv("VELTRANE_DISK_TABLE_OPS");
  // atoi gives 0 for a missing or unparsable value, and that case, like any value not above 0,
  // falls back to 4000.
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 4000;
}

TEST(DiskTableModel, RandomChangesMatchTheModelAndSurviveReopeningInAnotherProcess) {
  DiskDb d;
  auto c = d.Create("vse", AllTypes(), AddAllTypesIndexes);
  // This cursor stays on po_i32 throughout, so the secondary index is checked while the other
  // cursor makes every change.
  auto byIndex = d.OpenCursor("vse");
  byIndex->UseIndex("po_i32");
  const int32_t size = c->T->FieldManager().MemoryRecordSize();
  Model model;
  std::vector<int64_t> ids;
  // A fixed seed makes every run draw the same sequence of operations.
  std::mt19937_64 rng(20240611);
  const int operations = OperationCount();
  // With 4000 operations the full comparison runs every 500 steps. The max keeps the divisor at 1
  // or more for small counts.
  const int fullCheckEvery = std::max(operations / 8, 1);
  int32_t lastState = c->T->TableState();
  int64_t lastId = 0;
  for (int step = 0; step < operations; ++step) {
    const uint64_t choice = rng() % 10;
    // Choices 0–4 insert, 5–7 update and 8–9 delete. An empty table always inserts, since there is
    // nothing to change.
    if (ids.empty() || choice < 5) {
      c->New();
      FillRandom(*c, rng);
      ASSERT_TRUE(c->Post());
      const int64_t id = c->Get("id");
      // The stored copy is taken after Post, so it includes the id the table assigned.
      model[id].assign(c->Rec(), c->Rec() + size);
      ids.push_back(id);
      lastId = std::max(lastId, id);
    } else {
      const size_t at = rng() % ids.size();
      const int64_t id = ids[at];
      c->UseIndex("pk");
      // A one-field key is built in a record-sized buffer holding only id, and FindKey looks up
      // that id exactly on pk.
      c->C.FKeyFieldCount = 1;
      c->C.FKeyBuffer = TMRVMemoryBlock(static_cast<size_t>(size));
      TMRVVariant key;
      key.SetAsInt64(id);
      MRVSetFieldValue(c->Layout(), c->C.FKeyBuffer.Data(), c->Field("id"), key);
      ASSERT_TRUE(c->T->FindKey(c->C, scEqual)) << id;
      if (choice < 8) {
        FillRandom(*c, rng);
        ASSERT_TRUE(c->Post(false));
        model[id].assign(c->Rec(), c->Rec() + size);
      } else {
        ASSERT_TRUE(c->T->DeleteRecord(c->C));
        model.erase(id);
        // Moves the last id into the gap, so removal takes constant time and the order of ids does
        // not matter.
        ids[at] = ids.back();
        ids.pop_back();
      }
      c->UseIndex("");
    }
    // TableState must change on every insert, update and delete. The child process compares the
    // final value.
    ASSERT_NE(c->T->TableState(), lastState) << "every change moves the change counter";
    lastState = c->T->TableState();
    ASSERT_EQ(c->T->InternalGetRecordCount(), static_cast<int64_t>(model.size()));
    if ((step + 1) % fullCheckEvery == 0) {
      ASSERT_TRUE(SameAsModel(*c, model)) << "step " << step;
      ASSERT_TRUE(SameAsModel(*byIndex, model)) << "step " << step;
    }
  }
  // CheckIntegrity returns the number of entries in the index, which must equal the model size.
  const auto entries = [&](const char* index) {
    const TMRVIndexDef* def = c->T->IndexDefs().GetIndexDefByName(index);
    return c->T->IndexManager().OpenIndex(def->FObjectID).CheckIntegrity(0);
  };
  EXPECT_EQ(entries("pk"), static_cast<int64_t>(model.size()));
  EXPECT_EQ(entries("po_i32"), static_cast<int64_t>(model.size()));
  DiskDb::Records(*c).ValidateRecordPageIndex(0);
  const int32_t state = c->T->TableState();

  // The index order is the model's order by (i32, s descending).
  std::vector<int64_t> expectedOrder;
  {
    // Each entry pairs the key (i32, s) with the record's id. A NULL s sorts as an empty string.
    std::vector<std::pair<std::pair<int64_t, std::string>, int64_t>> keys;
    for (const auto& [id, record] : model) {
      TMRVVariant i32, s;
      MRVGetFieldValue(c->Layout(), record.data(), c->Field("i32"), i32, false);
      MRVGetFieldValue(c->Layout(), record.data(), c->Field("s"), s, false);
      keys.push_back({{i32.AsInt64(), TMRVRecordLayout::IsNull(record.data(), c->Field("s")) ? "" : s.AsAnsiString()}, id});
    }
    // std::sort is not stable and the comparator treats full key ties as equal, so records with
    // the same i32 and s may come out in any order.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
      if (a.first.first != b.first.first) return a.first.first < b.first.first;
      if (a.first.second != b.first.second) return a.first.second > b.first.second;
      return false;
    });
    for (const auto& k : keys) expectedOrder.push_back(k.second);
  }
  const std::vector<int64_t> actualOrder = byIndex->Values("id");
  ASSERT_EQ(actualOrder.size(), expectedOrder.size());
  for (size_t i = 0; i < actualOrder.size(); ++i) {
    // Ties on (i32, s) may come in either order; the keys must not.
    TMRVVariant a, b;
    const auto& ra = model.at(actualOrder[i]);
    const auto& rb = model.at(expectedOrder[i]);
    MRVGetFieldValue(c->Layout(), ra.data(), c->Field("i32"), a, false);
    MRVGetFieldValue(c->Layout(), rb.data(), c->Field("i32"), b, false);
    // Only i32 is compared position by position, so the order of s among records with equal i32 is
    // not checked here.
    ASSERT_EQ(a.AsInt64(), b.AsInt64()) << i;
  }

  // Both cursors and the database are closed, so the file is complete before another process opens
  // it.
  c->T->CloseTable(c->C);
  byIndex->T->CloseTable(byIndex->C);
  d.Close();

  // Another process opens the file and finds the same records, counters and indexes.
  TMRVChild child([&](TMRVChild&) {
    // The child builds its own database object and session from the same name and settings,
    // without using the test helper.
    auto db = MRVCreateDiskDatabaseData(d.Name, d.Settings);
    TMRVBaseSession session;
    db->ConnectSession(session);
    TestCursor r;
    r.C.FSession = &session;
    r.C.FTableName = "vse";
    r.T = &db->FindOrCreateTableData(r.C);
    r.T->OpenTable(r.C);
    // Each failed check returns its own code, so the exit status shows which check failed.
    if (!SameAsModel(r, model)) return 1;
    r.UseIndex("pk");
    if (!SameAsModel(r, model)) return 2;
    if (r.T->TableState() != state) return 3;
    // The last automatic value must be the highest id ever handed out, which counts records
    // inserted and later deleted.
    if (r.T->LastAutoincValue(0, nullptr) != lastId) return 4;
    r.T->CloseTable(r.C);
    db->DisconnectSession(session);
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

// ---- the table's files after each structure change ----

struct StoredTable {
  // The table-list entry: the table ID and the first pages of its metadata, counters and locks
  // files.
  TMRVTableListItem Item;
  TMRVFieldDefs Fields;
  TMRVIndexDefs Indexes;
  // Read after the metadata. A table without blob data stores -1 for BlobIndexRoot.
  int32_t RecordIndexRoot = 0, BlobIndexRoot = 0;
  TMRVCompressionAlgorithm MetadataAlgorithm{};
  // One value per counter of the table. The first counts the auto-increment numbers handed out.
  std::vector<int64_t> Counters;
  int32_t TableState = 0;
  int64_t RecordCount = 0;
};

// What the file says of a table: its table-list entry, metadata and counters.
std::unique_ptr<StoredTable> Stored(DiskDb& d, const std::string& name) {
  auto stored = std::make_unique<StoredTable>();
  StoredTable& t = *stored;
  t.Item = d.Db->Database().OpenTable(name);
  TMRVDiskPageManager& pm = d.Pm();
  TMRVInternalDBTransactedAccessFile metadata(pm, ptTableMetaData);
  metadata.OpenFile(t.Item.MetaDataFilePageNo);
  int32_t storedSize = 0, content = 0;
  bool reloaded = false;
  // Used only for the compression algorithm of the metadata file. The sizes and the reload flag
  // are ignored.
  metadata.GetFileSize(0, storedSize, content, t.MetadataAlgorithm, reloaded, false);
  const TMRVBytes bytes = metadata.ReadAll(0);
  TMRVByteReader r(bytes);
  CounterIds ids;
  FakeUniqueKeys keys;
  TMRVBaseConstraintManager constraints(t.Fields, t.Indexes, ids, keys);
  // The field and index definitions are followed by two int32 roots, and the file must end exactly
  // there.
  MRVLoadTableMetadata(r, t.Fields, t.Indexes, constraints);
  t.RecordIndexRoot = r.Read<int32_t>();
  t.BlobIndexRoot = r.Read<int32_t>();
  EXPECT_TRUE(r.AtEnd());
  TMRVInternalDBTransactedAccessFile counters(pm, ptTableMostUpdated);
  counters.OpenFile(t.Item.MostUpdatedFilePageNo);
  const TMRVBytes c = counters.ReadAll(0);
  TMRVByteReader cr(c);
  // The counters file holds an int32 count, that many int64 counters, the table state and an int32
  // record count, with nothing after them.
  const int32_t n = cr.Read<int32_t>();
  for (int32_t i = 0; i < n; ++i) t.Counters.push_back(cr.Read<int64_t>());
  t.TableState = cr.Read<int32_t>();
  t.RecordCount = cr.Read<int32_t>();
  EXPECT_TRUE(cr.AtEnd());
  return stored;
}

TEST(DiskTableFiles, TableListMetadataAndCountersFollowEveryStructureChange) {
  DiskDb d;
  // Page usage of the empty database. After the drop at the end, usage must match it again.
  const PageUsage empty = Usage(d.Pm());
  auto c = d.Create("artikli", {AutoCol("id"), Col("naziv", aftString, 40), Col("kolicina", aftInteger)},
                    [](TMRVIndexDefs& defs) { AddIndex(defs, "pk", {"id"}, true, true); });
  const int32_t tableID = DiskDb::Disk(*c).TableID();
  EXPECT_EQ(tableID, 1) << "the first table of a new database";
  auto s = Stored(d, "artikli");
  EXPECT_EQ(s->Item.TableID, tableID);
  EXPECT_EQ(d.Db->GetTablesList(), std::vector<std::string>{"artikli"});
  EXPECT_EQ(s->MetadataAlgorithm, TMRVCompressionAlgorithm::acaZLIB);
  ASSERT_EQ(s->Fields.GetCount(), 3);
  ASSERT_EQ(s->Indexes.GetCount(), 1);
  EXPECT_EQ(s->RecordIndexRoot, DiskDb::Records(*c).RecordPageIndex().RootPageNo());
  EXPECT_EQ(s->BlobIndexRoot, -1);
  // Three counters, all still zero before any insert.
  EXPECT_EQ(s->Counters, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(s->RecordCount, 0);
  TMRVInternalDBDirectAccessFile locks(d.Pm(), ptTableLocks);
  locks.OpenFile(s->Item.LocksFilePageNo);
  EXPECT_EQ(locks.GetSize(), 36) << "12 bytes for each of 3 connections";
  const PageUsage created = Usage(d.Pm());

  // Records: the counters follow each committed change.
  for (const char* name : {"vijak", "matica", "podloga"}) {
    c->New();
    c->SetText("naziv", name);
    ASSERT_TRUE(c->Post());
  }
  s = Stored(d, "artikli");
  // Only the auto-increment counter moves, one for each of the three inserts.
  EXPECT_EQ(s->Counters, (std::vector<int64_t>{3, 0, 0}));
  EXPECT_EQ(s->RecordCount, 3);
  EXPECT_EQ(s->TableState, c->T->TableState());

  // Index added and deleted; field renamed.
  TMRVIndexDefs more;
  AddIndex(more, "po_nazivu", {"naziv"});
  c->T->AddIndex(more[0], c->C);
  s = Stored(d, "artikli");
  ASSERT_EQ(s->Indexes.GetCount(), 2);
  EXPECT_EQ(s->Indexes[1].Name(), "po_nazivu");
  EXPECT_NE(s->Indexes[1].FRootPageNo, -1);
  c->UseIndex("po_nazivu");
  // Sorted by naziv: matica (id 2), podloga (3), vijak (1).
  EXPECT_EQ(c->Values("id"), (std::vector<int64_t>{2, 3, 1}));
  c->UseIndex("");
  c->T->RenameField("naziv", "ime");
  s = Stored(d, "artikli");
  EXPECT_EQ(s->Fields[1].Name(), "ime");
  // Renaming a field renames it in the index columns too.
  EXPECT_EQ(s->Indexes[1].FIndexColumns[0].FFieldName, "ime");
  c->T->DeleteIndex(s->Indexes[1].FObjectID, &c->C);
  EXPECT_EQ(Stored(d, "artikli")->Indexes.GetCount(), 1);

  // Emptying leaves the table as it was created, counters aside.
  c->T->EmptyTable(c->C);
  EXPECT_EQ(c->T->GetRecordCount(c->C), 0);
  s = Stored(d, "artikli");
  EXPECT_EQ(s->RecordCount, 0);
  EXPECT_EQ(s->Counters[0], 3) << "the auto-increment counter is not reset";
  // Page usage returns exactly to what it was right after creation.
  EXPECT_EQ(Usage(d.Pm()), created);
  ASSERT_TRUE(c->Insert({{"kolicina", 1}}));
  // The counter is still at 3, so the next automatic number is 4.
  EXPECT_EQ(c->Get("id"), 4);

  // Renaming: the list entry only; the table keeps its files.
  c->T->CloseTable(c->C);
  auto other = d.OpenCursor("artikli");
  // Refused with 10150 while the second cursor still has the table open. Once that cursor is
  // closed, the same call succeeds.
  EXPECT_EQ(Code([&] { c->T->RenameTable("izdelki", c->C); }), 10150);
  other->T->CloseTable(other->C);
  c->T->RenameTable("izdelki", c->C);
  EXPECT_EQ(d.Db->GetTablesList(), std::vector<std::string>{"izdelki"});
  EXPECT_EQ(Stored(d, "izdelki")->Item.MetaDataFilePageNo, s->Item.MetaDataFilePageNo);
  auto renamed = d.OpenCursor("izdelki");
  EXPECT_EQ(renamed->Values("id"), std::vector<int64_t>{4});
  renamed->T->CloseTable(renamed->C);

  // Dropping: no page of the table is left behind.
  d.Db->DeleteTable(renamed->C, false);
  EXPECT_TRUE(d.Db->GetTablesList().empty());
  EXPECT_EQ(Usage(d.Pm()), empty);
  EXPECT_EQ(d.Db->TableDataCount(), 0);
  // After the drop, opening the name raises 30396.
  EXPECT_EQ(Code([&] { d.OpenCursor("izdelki"); }), 30396);
}

TEST(DiskTableFiles, DropAndEmptyOfALargeTableLeaveNoPageBehind) {
  DiskDb d;
  const PageUsage before = Usage(d.Pm());
  const int32_t totalBefore = d.Pm().GetPageCount();
  auto c = d.Create("t", {AutoCol("id"), Col("s", aftString, 200)}, [](TMRVIndexDefs& defs) {
    AddIndex(defs, "pk", {"id"}, true, true);
    AddIndex(defs, "po_s", {"s"});
  });
  const PageUsage created = Usage(d.Pm());
  // All 600 inserts go in as one batch.
  c->T->BeginBatchUpdate(c->C);
  for (int i = 0; i < 600; ++i) {
    c->New();
    c->SetText("s", std::string(1 + i % 150, static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(c->Post());
  }
  c->T->EndBatchUpdate(c->C);
  // More than 30 new pages, so emptying and dropping must release a large table.
  EXPECT_GT(d.Pm().GetPageCount(), totalBefore + 30);
  c->T->EmptyTable(c->C);
  EXPECT_EQ(Usage(d.Pm()), created);
  // 300 records with only their automatic id, so the drop below also releases pages that hold
  // records.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(c->Insert({}));
  c->T->CloseTable(c->C);
  d.Db->DeleteTable(c->C, false);
  EXPECT_EQ(Usage(d.Pm()), before);
  // Truncation gives the file back in whole steps.
  EXPECT_LE(d.Pm().GetPageCount() - totalBefore, 8);
}

// ---- failures ----

TEST(DiskTableErrors, RefusedDefinitionsAndUsesLeaveTheDatabaseUnchanged) {
  DiskDb d;
  auto existing = d.Create("a", {Col("x", aftInteger)});
  const PageUsage before = Usage(d.Pm());
  // Returns the error code of a creation, 0 if it succeeded.
  const auto create = [&](const std::string& name, const std::vector<TMRVColumnDeclaration>& columns) {
    return Code([&] { d.Create(name, columns); });
  };
  EXPECT_EQ(create("n", {}), 20128);
  // A 5000-character string cannot fit a page, since every record must.
  EXPECT_EQ(create("big", {Col("s", aftString, 5000)}), 20174);
  EXPECT_EQ(create("A", {Col("y", aftInteger)}), 30395) << "names differ in case only";
  {
    // The subclass only gives the constraint the foreign-key type, which CreateTable refuses with
    // 30040.
    struct ForeignKey : TMRVConstraintDef {
      ForeignKey() : TMRVConstraintDef(ctFK) {}
    };
    TMRVFieldDefs fields;
    TMRVIndexDefs indexes;
    TMRVConstraintDefs constraints;
    MRVBuildTableDefs(std::vector<TMRVColumnDeclaration>{Col("x", aftInteger)}, indexes, fields, constraints);
    constraints.Add(std::make_unique<ForeignKey>());
    TestCursor c;
    c.C.FSession = &d.Session;
    c.C.FTableName = "fk";
    EXPECT_EQ(Code([&] { d.Db->CreateTable(c.C, fields, indexes, constraints); }), 30040);
  }
  // No refused creation left a table name, a page or a table data object behind.
  EXPECT_EQ(d.Db->GetTablesList(), std::vector<std::string>{"a"});
  EXPECT_EQ(Usage(d.Pm()), before);
  EXPECT_EQ(d.Db->TableDataCount(), 1);

  EXPECT_EQ(Code([&] { d.OpenCursor("a", true); }), 20242);
  TestCursor dropper;
  dropper.C.FSession = &d.Session;
  dropper.C.FTableName = "a";
  // Dropping is refused with 20017. At this point `existing` still has the table open.
  EXPECT_EQ(Code([&] { d.Db->DeleteTable(dropper.C, false); }), 20017);
  EXPECT_EQ(Code([&] { existing->T->RenameField("nope", "x2"); }), 30343);
  // Renaming a field to its own name raises nothing.
  EXPECT_EQ(Code([&] { existing->T->RenameField("x", "x"); }), 0);
}

TEST(DiskTableErrors, AFailedAddLeavesNoPartOfTheRecord) {
  DiskDb d;
  // One record a page.
  auto c = d.Create("t", {AutoCol("id"), Col("s", aftString, 3000)},
                    [](TMRVIndexDefs& defs) { AddIndex(defs, "pk", {"id"}, true, true); });
  TMRVDiskRecordManager& records = DiskDb::Records(*c);
  // 3000 characters leave room for only one record per page.
  ASSERT_EQ(records.MaxRecordsOnPage(), 1);
  ASSERT_TRUE(c->Insert({}));
  // The page number the next record page will get, entered in the record
  // page index as a full page: storing the record on it fails at the index.
  TMRVPage* probe = d.Pm().AddPage(0, ptTableRecord);
  const int32_t next = probe->PageNo();
  d.Pm().PutPage(probe);
  // Cancelling undoes the allocation, so the page is free again under the number just learned.
  d.Pm().CancelChanges(0);
  // The page is entered in the record page index as holding one record, which on this table means
  // full.
  records.RecordPageIndex().AddRecord(0, next, 1);
  const int32_t state = c->T->TableState();
  c->New();
  // The storage's error reaches the caller (a bare "false" would lose why).
  EXPECT_NE(Code([&] { c->Post(); }), 0);
  // After the failed post the record count, the table state and the entries of pk are all
  // unchanged.
  EXPECT_EQ(c->T->InternalGetRecordCount(), 1);
  EXPECT_EQ(c->T->TableState(), state);
  const TMRVIndexDef* pk = c->T->IndexDefs().GetIndexDefByName("pk");
  EXPECT_EQ(c->T->IndexManager().OpenIndex(pk->FObjectID).CheckIntegrity(0), 1);
  // Removes the false entry before committing, so the record page index again matches the pages.
  records.RecordPageIndex().DeleteRecord(0, next, 0);
  c->T->ApplyChanges(0, false);
  EXPECT_FALSE(d.Pm().FreeSpaceManager().GetPageUsageFromPFS(next)) << "the page taken for the record is released";
  // The count in the file stays at 1.
  EXPECT_EQ(Stored(d, "t")->RecordCount, 1);
  ASSERT_TRUE(c->Insert({}));
  EXPECT_EQ(c->T->InternalGetRecordCount(), 2);
  c->T->CloseTable(c->C);
  d.Close();
  // Reopening checks that the file, not only memory, holds the two records and a consistent record
  // page index.
  d.Open();
  auto again = d.OpenCursor("t");
  EXPECT_EQ(again->Values("id").size(), 2u);
  DiskDb::Records(*again).ValidateRecordPageIndex(0);
}

TEST(DiskTableErrors, UpdateAndDeleteOfAVanishedRecordKeepTheIndexesWhole) {
  DiskDb d;
  auto c = d.Create("t", {AutoCol("id"), Col("a", aftInteger)},
                    [](TMRVIndexDefs& defs) { AddIndex(defs, "po_a", {"a"}); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c->Insert({{"a", i}}));
  auto other = d.OpenCursor("t");
  // Both cursors stand on id 2. c then deletes it, so other holds a record that no longer exists.
  ASSERT_TRUE(other->Find("id", 2));
  ASSERT_TRUE(c->Find("id", 2));
  ASSERT_TRUE(c->T->DeleteRecord(c->C));
  other->Set("a", 7);
  EXPECT_FALSE(other->Post(false));
  // Both the update and the delete answer false rather than touching the index.
  EXPECT_FALSE(other->T->DeleteRecord(other->C));
  const TMRVIndexDef* def = c->T->IndexDefs().GetIndexDefByName("po_a");
  // po_a keeps exactly the entries of the two remaining records.
  EXPECT_EQ(c->T->IndexManager().OpenIndex(def->FObjectID).CheckIntegrity(0), 2);
  EXPECT_EQ(c->Values("id"), (std::vector<int64_t>{1, 3}));
}

TEST(DiskTableErrors, DamagedFilesRaiseErrors) {
  DiskDb d;
  auto c = d.Create("t", {AutoCol("id"), Col("a", aftInteger)});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(c->Insert({{"a", i}}));
  // All five records sit on this page, in slots 0 to 4.
  const int32_t page = c->C.CurrentRecordID.PageNo;
  c->T->CloseTable(c->C);
  const auto s = Stored(d, "t");
  // Replaces a whole file's content and commits. It returns the old content so the file can be
  // restored afterwards.
  const auto rewrite = [&](int32_t firstPage, uint16_t type, std::vector<uint8_t> bytes) {
    TMRVInternalDBTransactedAccessFile file(d.Pm(), type);
    file.OpenFile(firstPage);
    const TMRVBytes old = file.ReadAll(0);
    file.WriteFile(0, bytes);
    d.Pm().ApplyChanges(0);
    return std::vector<uint8_t>(old.begin(), old.end());
  };
  // Counters cut short.
  const std::vector<uint8_t> counters = rewrite(s->Item.MostUpdatedFilePageNo, ptTableMostUpdated, {3, 0, 0});
  EXPECT_EQ(Code([&] { d.OpenCursor("t"); }), 31952);
  EXPECT_EQ(d.Db->FindTableDataByName("t")->RecordManager(), nullptr) << "a failed open leaves the table closed";
  // Restores the counters before damaging the metadata, so that only one file is broken at a time.
  rewrite(s->Item.MostUpdatedFilePageNo, ptTableMostUpdated, counters);
  // Metadata cut short.
  const std::vector<uint8_t> metadata = rewrite(s->Item.MetaDataFilePageNo, ptTableMetaData, {1, 0, 0, 0, 9});
  EXPECT_NE(Code([&] { d.OpenCursor("t"); }), 0);
  {
    TMRVInternalDBTransactedAccessFile file(d.Pm(), ptTableMetaData);
    file.OpenFile(s->Item.MetaDataFilePageNo);
    // The metadata is written back zlib-compressed, the algorithm it was created with.
    file.WriteFile(0, metadata, TMRVCompressionAlgorithm::acaZLIB, 1);
    d.Pm().ApplyChanges(0);
  }
  // A record page whose bitmap lost its records.
  {
    TMRVFixedPage p(d.Pm(), d.Pm().GetPage(0, page, ptTableRecord));
    // Clears the first bitmap byte, which holds the bits of slots 0 to 7, so the page marks none
    // of its five records as present.
    p->Data()[0] = 0;
    p->SetDirty();
  }
  d.Pm().ApplyChanges(0);
  auto broken = d.OpenCursor("t");
  broken->First();
  // The table opens, but scanning into the page raises 20143.
  EXPECT_EQ(Code([&] { broken->Next(); }), 20143);
  broken->T->CloseTable(broken->C);

  // Repair: the record page index and the counters are rebuilt from the pages.
  TestCursor repair;
  repair.C.FSession = &d.Session;
  repair.C.FTableName = "t";
  // With the repair flag set, opening rebuilds the record page index and the counters from the
  // record pages.
  repair.C.FIsRepairing = true;
  {
    TMRVFixedPage p(d.Pm(), d.Pm().GetPage(0, page, ptTableRecord));
    // 0x1F sets the low five bits, matching the records in slots 0 to 4.
    p->Data()[0] = 0x1F;
    p->SetDirty();
  }
  d.Pm().ApplyChanges(0);
  // A one-byte counters file cannot be read, so the counters must come from the records.
  rewrite(s->Item.MostUpdatedFilePageNo, ptTableMostUpdated, {1});
  repair.T = &d.Db->FindOrCreateTableData(repair.C);
  repair.T->OpenTable(repair.C);
  EXPECT_EQ(repair.Values("a"), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  // The highest id among the five records is 5.
  EXPECT_EQ(repair.T->LastAutoincValue(0, nullptr), 5) << "counters recovered from the records";
  DiskDb::Records(repair).ValidateRecordPageIndex(0);
  EXPECT_EQ(Stored(d, "t")->RecordCount, 5);
}

// ---- rollback ----

TEST(DiskTableRollback, CountersStateAndAutoincComeBackWithTheCommittedPages) {
  DiskDb d;
  auto c = d.Create("t", {AutoCol("id"), Col("a", aftInteger)},
                    [](TMRVIndexDefs& defs) { AddIndex(defs, "pk", {"id"}, true, true); });
  ASSERT_TRUE(c->Insert({{"a", 1}}));
  const int32_t state = c->T->TableState();

  d.Session.FInTransaction = true;
  ASSERT_TRUE(c->Insert({{"a", 2}}));
  ASSERT_TRUE(c->Insert({{"a", 3}}));
  ASSERT_TRUE(c->Find("id", 1));
  ASSERT_TRUE(c->T->DeleteRecord(c->C));
  // One committed record, plus two inserted, minus one deleted, gives 2.
  EXPECT_EQ(c->T->InternalGetRecordCount(), 2);
  d.Db->Rollback(0);
  d.Session.FInTransaction = false;
  EXPECT_EQ(c->T->InternalGetRecordCount(), 1);
  EXPECT_EQ(c->T->TableState(), state);
  EXPECT_EQ(c->T->LastAutoincValue(0, nullptr), 1);
  EXPECT_EQ(c->Values("a"), std::vector<int64_t>{1});

  // A cancelled batch does the same for its table.
  c->T->BeginBatchUpdate(c->C);
  ASSERT_TRUE(c->Insert({{"a", 4}}));
  // The batch is cancelled instead of ended, and its flag is then cleared by hand on the cursor.
  c->T->CancelChanges(0, false);
  c->C.FBatchUpdate = false;
  EXPECT_EQ(c->T->InternalGetRecordCount(), 1);
  EXPECT_EQ(c->T->LastAutoincValue(0, nullptr), 1);
  ASSERT_TRUE(c->Insert({{"a", 5}}));
  // The cancelled insert gave back its number, so the next one is 2.
  EXPECT_EQ(c->Get("id"), 2);
  const TMRVIndexDef* pk = c->T->IndexDefs().GetIndexDefByName("pk");
  EXPECT_EQ(c->T->IndexManager().OpenIndex(pk->FObjectID).CheckIntegrity(0), 2);
}

// Inside a transaction the counters are not read back before every insert
// while they are still those saved; an insert refused after it drew its
// automatic number must still give that number back.
TEST(DiskTableRollback, RefusedInsertInATransactionDrawsNoAutomaticNumber) {
  DiskDb d;
  auto c = d.Create("t", {AutoCol("id"), Col("a", aftInteger)}, [](TMRVIndexDefs& defs) {
    AddIndex(defs, "pk", {"id"}, true, true);
    AddIndex(defs, "ua", {"a"}, true);
  });
  d.Session.FInTransaction = true;
  ASSERT_TRUE(c->Insert({{"a", 1}}));
  ASSERT_TRUE(c->Insert({{"a", 2}}));
  // Refused because a = 1 is already in the unique index ua.
  EXPECT_NE(Code([&] { c->Insert({{"a", 1}}); }), 0) << "a duplicate of a unique key";
  ASSERT_TRUE(c->Insert({{"a", 3}}));
  // The refused insert drew no number, so ids run 1, 2, 3 without a gap.
  EXPECT_EQ(c->Get("id"), 3);
  EXPECT_EQ(c->T->InternalGetRecordCount(), 3);
  d.Db->Commit(0, false);
  d.Session.FInTransaction = false;
  EXPECT_EQ(c->T->LastAutoincValue(0, nullptr), 3);
  EXPECT_EQ(c->Values("a"), (std::vector<int64_t>{1, 2, 3}));
}

// Within a transaction the counters wait in memory for its end: however it
// ends (the table closed or an insert refused on the way), the table then
// holds the counters of its records, in memory and in the file.
TEST(DiskTableRollback, ATransactionsCountersFollowItsCommitOrRollback) {
  struct Case {
    const char* Name;
    bool CloseTable, Refused, Commit;
    std::vector<int64_t> Kept;
  };
  // Kept lists the values of a that must remain. Its size is also the highest id the table must
  // know.
  const Case cases[] = {
      {"commit", false, false, true, {1, 2, 3}},
      {"commit after the table closed", true, false, true, {1, 2, 3}},
      {"commit after a refused insert", false, true, true, {1, 2, 3}},
      {"rollback", false, false, false, {1}},
      {"rollback after the table closed", true, false, false, {1}},
      {"rollback after a refused insert", false, true, false, {1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    DiskDb d;
    auto c = d.Create("t", {AutoCol("id"), Col("a", aftInteger)}, [](TMRVIndexDefs& defs) {
      AddIndex(defs, "pk", {"id"}, true, true);
      AddIndex(defs, "ua", {"a"}, true);
    });
    ASSERT_TRUE(c->Insert({{"a", 1}}));
    d.Session.FInTransaction = true;
    ASSERT_TRUE(c->Insert({{"a", 2}}));
    ASSERT_TRUE(c->Insert({{"a", 3}}));
    if (k.Refused) {
      EXPECT_NE(Code([&] { c->Insert({{"a", 1}}); }), 0) << "a duplicate of a unique key";
    }
    if (k.CloseTable) {
      c->T->CloseTable(c->C);
      // The cursor is dropped here and reopened after the transaction ends.
      c = nullptr;
    }
    if (k.Commit) d.Db->Commit(0, false);
    else d.Db->Rollback(0);
    d.Session.FInTransaction = false;
    const auto last = static_cast<int64_t>(k.Kept.size());
    // Reopening after the transaction must read the counters it left behind.
    if (c == nullptr) c = d.OpenCursor("t");
    EXPECT_EQ(c->T->InternalGetRecordCount(), last);
    ASSERT_TRUE(c->Insert({{"a", 9}}));
    // After a rollback the numbers 2 and 3 are given out again, so the next id is Kept's size + 1.
    EXPECT_EQ(c->Get("id"), last + 1);
    EXPECT_EQ(c->T->LastAutoincValue(0, nullptr), last + 1);
    c->T->CloseTable(c->C);
    d.Close();

    // A fresh open must find the same count, automatic number and values in the file.
    d.Open();
    auto again = d.OpenCursor("t");
    std::vector<int64_t> want = k.Kept;
    want.push_back(9);
    EXPECT_EQ(again->T->InternalGetRecordCount(), last + 1);
    EXPECT_EQ(again->T->LastAutoincValue(0, nullptr), last + 1);
    EXPECT_EQ(again->Values("a"), want);
    again->T->CloseTable(again->C);
  }
}

}  // namespace
}  // namespace veltrane::test
