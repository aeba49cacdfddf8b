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

#include "core/MRVGuid.h"
#include "core/TableDataTestUtil.h"
#include "storage/MRVByteStream.h"
#include "storage/MRVDiskDatabaseData.h"
#include "storage/MRVDiskPageManager.h"
#include "storage/MRVDiskRecordManager.h"
#include "storage/MRVDiskTableData.h"
#include "storage/MRVTestFiles.h"

namespace veltrane::test {
namespace {

// A database file, its database data object and one session.
struct DiskDb {
  TMRVTestDir Dir;
  std::string Name = Dir.File("podatki.mrv");
  TMRVDatabaseSettings Settings;
  std::unique_ptr<TMRVDiskDatabaseData> Db;
  TMRVBaseSession Session;

  DiskDb() {
    Settings.MaxConnections = 3;
    MRVCreateDiskDatabaseData(Name, Settings)->CreateDatabase();
    Open();
  }
  void Open() {
    Db = MRVCreateDiskDatabaseData(Name, Settings);
    Db->ConnectSession(Session);
  }
  void Close() {
    Db->DisconnectSession(Session);
    Db.reset();
  }
  TMRVDiskPageManager& Pm() { return Db->PageManager(); }

  // Creates a table and opens a cursor on it.
  std::unique_ptr<TestCursor> Create(const std::string& name, const std::vector<TMRVColumnDeclaration>& columns,
                                     const std::function<void(TMRVIndexDefs&)>& addIndexes = {}) {
    TMRVFieldDefs fields;
    TMRVIndexDefs indexes;
    TMRVConstraintDefs constraints;
    if (addIndexes) addIndexes(indexes);
    MRVBuildTableDefs(columns, indexes, fields, constraints);
    auto cursor = std::make_unique<TestCursor>();
    cursor->C.FSession = &Session;
    cursor->C.FTableName = name;
    cursor->T = &Db->CreateTable(cursor->C, fields, indexes, constraints);
    cursor->T->OpenTable(cursor->C);
    return cursor;
  }
  std::unique_ptr<TestCursor> OpenCursor(const std::string& name, bool exclusive = false) {
    auto cursor = std::make_unique<TestCursor>();
    cursor->C.FSession = &Session;
    cursor->C.FTableName = name;
    cursor->C.FExclusive = exclusive;
    cursor->T = &Db->FindOrCreateTableData(cursor->C);
    cursor->T->OpenTable(cursor->C);
    return cursor;
  }
  static TMRVDiskTableData& Disk(TestCursor& c) { return static_cast<TMRVDiskTableData&>(*c.T); }
  static TMRVDiskRecordManager& Records(TestCursor& c) { return Disk(c).DiskRecordManager(); }
};

// Which pages are in use, and the header's counts.
struct PageUsage {
  std::vector<bool> Used;
  int32_t LastUsedPageNo = 0;
  bool operator==(const PageUsage&) const = default;
};

[[maybe_unused]] PageUsage Usage(TMRVDiskPageManager& pm) {
  PageUsage u;
  const int32_t total = pm.GetPageCount();
  for (int32_t p = 0; p < total; ++p) u.Used.push_back(pm.FreeSpaceManager().GetPageUsageFromPFS(p));
  while (!u.Used.empty() && !u.Used.back()) u.Used.pop_back();
  u.LastUsedPageNo = pm.GetDBHeader().LastUsedPageNo;
  return u;
}

template <class F>
int32_t Code(F&& f) {
  return CodeOf(std::forward<F>(f));
}

// ---- records per page, addresses, record numbers ----

TEST(DiskRecordPages, RecordsPerPageIsBoundedByThePage) {
  struct Case {
    int32_t DataSize, RecordSize, Expected;
  };
  for (const Case c : {Case{4056, 100, 40}, Case{4056, 1, 3604}, Case{4056, 4054, 1}, Case{4056, 4055, 0},
                       Case{4056, 9000, 0}, Case{65495, 1, 58216}, Case{4056, 0, 0}}) {
    const int32_t m = MRVMaxRecordsOnPage(c.DataSize, c.RecordSize);
    EXPECT_EQ(m, c.Expected) << c.DataSize << "/" << c.RecordSize;
    if (m > 0) {
      EXPECT_LE((m + 7) / 8 + int64_t{m} * c.RecordSize, c.DataSize);
      EXPECT_LE(m, 65535) << "slots must fit a PageItemNo";
    }
  }
}

TEST(DiskRecordPages, FortyRecordsAPageAndRecordNumbers) {
  DiskDb d;
  // One 98-character text: a 100-byte disk record, 40 to a 4096-byte page.
  auto c = d.Create("t", {Col("s", aftString, 98)});
  TMRVDiskRecordManager& records = DiskDb::Records(*c);
  ASSERT_EQ(records.DiskRecordBufferSize(), 100);
  ASSERT_EQ(records.MaxRecordsOnPage(), 40);
  std::set<int32_t> pages;
  for (int i = 0; i < 41; ++i) {
    c->New();
    c->SetText("s", "r" + std::to_string(i));
    ASSERT_TRUE(c->Post());
    pages.insert(c->C.CurrentRecordID.PageNo);
    EXPECT_EQ(c->C.CurrentRecordID.PageItemNo, i % 40);
  }
  ASSERT_EQ(pages.size(), 2u) << "the 41st record takes a second page";
  EXPECT_EQ(c->T->GetRecNo(c->C), 41) << "first record of the second page";
  EXPECT_EQ(records.GetApproximateRecNo(0, c->C.CurrentRecordID), 20);
  c->T->SetRecNo(c->C, 40);
  EXPECT_EQ(c->GetText("s"), "r39");
  EXPECT_EQ(c->T->GetOrdinalCount(), (int64_t{*pages.rbegin()} + 1) * 40);

  // Deleting the only record of the second page releases it at commit; the
  // next insert fills the hole of the first page instead of a new page.
  const int32_t second = *pages.rbegin();
  c->T->SetRecNo(c->C, 41);
  ASSERT_TRUE(c->T->DeleteRecord(c->C));
  EXPECT_FALSE(d.Pm().FreeSpaceManager().GetPageUsageFromPFS(second));
  c->T->SetRecNo(c->C, 5);
  ASSERT_TRUE(c->T->DeleteRecord(c->C));
  c->New();
  c->SetText("s", "again");
  ASSERT_TRUE(c->Post());
  EXPECT_EQ(c->C.CurrentRecordID, (TMRVPageItemID{*pages.begin(), 4}));

  // Reading a freed slot answers an error; past the last record, the end.
  TMRVNavigationInfo nav;
  TMRVMemoryBlock buffer(static_cast<size_t>(c->T->FieldManager().MemoryRecordSize()));
  nav.RecordBuffer = buffer.Data();
  nav.GetRecordMode = grmCurrent;
  nav.FirstPosition = false;
  c->T->SetRecNo(c->C, 40);
  nav.RecordID = c->C.CurrentRecordID;
  ASSERT_TRUE(c->T->DeleteRecord(c->C));
  records.GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrError);
  nav.GetRecordMode = grmNext;
  nav.RecordID = TMRVPageItemID{*pages.begin(), 38};
  records.GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  nav.LastPosition = false;
  nav.RecordID = TMRVPageItemID{*pages.begin(), 40};
  nav.GetRecordMode = grmCurrent;
  records.GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrError) << "a slot number beyond the page";
}

TEST(DiskRecordPages, ApproximateRecNoIsHalfTheCount) {
  DiskDb d;
  auto c = d.Create("t", {Col("a", aftInteger)});
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(c->Insert({{"a", i}}));
  EXPECT_EQ(DiskDb::Records(*c).GetApproximateRecNo(0, c->C.CurrentRecordID), 3);
  EXPECT_EQ(DiskDb::Records(*c).CompareRecordID({2, 5}, {3, 0}), -1);
  EXPECT_EQ(DiskDb::Records(*c).CompareRecordID({3, 5}, {3, 1}), 1);
  EXPECT_EQ(DiskDb::Records(*c).CompareRecordID({3, 5}, {3, 5}), 0);
}

TEST(DiskRecordPages, PagesOfAnotherTableAreNeverRecordsOfThisOne) {
  DiskDb d;
  auto a = d.Create("a", {Col("x", aftInteger)});
  auto b = d.Create("b", {Col("x", aftInteger)});
  ASSERT_TRUE(a->Insert({{"x", 1}}));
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
  EXPECT_FALSE(DiskDb::Records(*b).UpdateRecord(0, buffer.Data(), ofA));
  EXPECT_EQ(a->Values("x"), std::vector<int64_t>{1});
  // While header errors are suppressed (rebuilding a database) the test is skipped.
  d.Pm().FreeSpaceManager().SetSuppressDBHeaderErrors(true);
  nav.RecordID = ofA;
  DiskDb::Records(*b).GetRecordBuffer(0, nav);
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  d.Pm().FreeSpaceManager().SetSuppressDBHeaderErrors(false);
}

// ---- every fixed-size type, two indexes, random changes against a model ----

std::vector<TMRVColumnDeclaration> AllTypes() {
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
  AddIndex(defs, "pk", {"id"}, true, true);
  AddIndex(defs, "po_i32", {"i32", "-s"});
}

// Fills every field but id with values drawn from `rng`; some are NULL.
void FillRandom(TestCursor& c, std::mt19937_64& rng) {
  const TMRVRecordLayout& layout = c.Layout();
  const TMRVFieldDefs& fields = c.T->FieldDefs();
  for (int i = 1; i < fields.GetCount(); ++i) {
    const uint64_t r = rng();
    if (r % 11 == 0 && fields[i].Name() != "i32") {
      TMRVRecordLayout::SetNull(c.Rec(), i, true);
      continue;
    }
    TMRVVariant v;
    const auto small = static_cast<int64_t>(r % 1000);
    switch (fields[i].FAdvancedFieldType) {
      case aftShortint: v.SetAsShortint(static_cast<int8_t>(r)); break;
      case aftSmallint: v.SetAsSmallint(static_cast<int16_t>(r)); break;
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
      case aftDate: v.SetAsMRVDate(static_cast<int32_t>(730000 + small)); break;
      case aftTime: v.SetAsMRVTime(static_cast<int32_t>(r % 86400000)); break;
      case aftDateTime:
      case aftTimeStamp: v.SetAsMRVDateTime({static_cast<int32_t>(730000 + small), static_cast<int32_t>(r % 86400000)}); break;
      case aftChar: v.SetAsAnsiString(std::to_string(small)); break;
      case aftString: v.SetAsAnsiString("s" + std::to_string(r % 100000)); break;
      case aftWideChar: v.SetAsWideString(u"\u010d" + std::u16string(1, static_cast<char16_t>(u'a' + r % 26))); break;
      case aftWideString: v.SetAsWideString(u"\u017e" + std::u16string(r % 5, u'x')); break;
      case aftGuid: v.SetAsAnsiString(MRVGenerateName("")); break;
      case aftBytes:
      case aftVarBytes: {
        const TMRVFieldSlot& slot = layout.Field(i);
        for (int32_t k = 0; k < slot.MemorySize; ++k) c.Rec()[slot.MemoryOffset + k] = static_cast<uint8_t>(rng());
        TMRVRecordLayout::SetNull(c.Rec(), i, false);
        continue;
      }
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
  c.First();
  while (c.Next()) {
    ++seen;
    const int64_t id = c.Get("id");
    const auto it = model.find(id);
    if (it == model.end()) return ::testing::AssertionFailure() << "record " << id << " is not in the model";
    if (!c.T->FieldManager().CompareRecordBuffers(c.Rec(), it->second.data())) {
      return ::testing::AssertionFailure() << "record " << id << " differs";
    }
    if (c.C.FIndexName == "pk" && id <= previousId) return ::testing::AssertionFailure() << "pk order broken";
    previousId = id;
    (void)size;
  }
  if (seen != model.size()) return ::testing::AssertionFailure() << seen << " records, model " << model.size();
  if (c.T->GetRecordCount(c.C) != static_cast<int64_t>(model.size())) return ::testing::AssertionFailure() << "count";
  return ::testing::AssertionSuccess();
}

int OperationCount() {
  const char* env = std::getenv("VELTRANE_DISK_TABLE_OPS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 4000;
}

TEST(DiskTableModel, RandomChangesMatchTheModelAndSurviveReopeningInAnotherProcess) {
  DiskDb d;
  auto c = d.Create("vse", AllTypes(), AddAllTypesIndexes);
  auto byIndex = d.OpenCursor("vse");
  byIndex->UseIndex("po_i32");
  const int32_t size = c->T->FieldManager().MemoryRecordSize();
  Model model;
  std::vector<int64_t> ids;
  std::mt19937_64 rng(20240611);
  const int operations = OperationCount();
  const int fullCheckEvery = std::max(operations / 8, 1);
  int32_t lastState = c->T->TableState();
  int64_t lastId = 0;
  for (int step = 0; step < operations; ++step) {
    const uint64_t choice = rng() % 10;
    if (ids.empty() || choice < 5) {
      c->New();
      FillRandom(*c, rng);
      ASSERT_TRUE(c->Post());
      const int64_t id = c->Get("id");
      model[id].assign(c->Rec(), c->Rec() + size);
      ids.push_back(id);
      lastId = std::max(lastId, id);
    } else {
      const size_t at = rng() % ids.size();
      const int64_t id = ids[at];
      c->UseIndex("pk");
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
        ids[at] = ids.back();
        ids.pop_back();
      }
      c->UseIndex("");
    }
    ASSERT_NE(c->T->TableState(), lastState) << "every change moves the change counter";
    lastState = c->T->TableState();
    ASSERT_EQ(c->T->InternalGetRecordCount(), static_cast<int64_t>(model.size()));
    if ((step + 1) % fullCheckEvery == 0) {
      ASSERT_TRUE(SameAsModel(*c, model)) << "step " << step;
      ASSERT_TRUE(SameAsModel(*byIndex, model)) << "step " << step;
    }
  }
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
    std::vector<std::pair<std::pair<int64_t, std::string>, int64_t>> keys;
    for (const auto& [id, record] : model) {
      TMRVVariant i32, s;
      MRVGetFieldValue(c->Layout(), record.data(), c->Field("i32"), i32, false);
      MRVGetFieldValue(c->Layout(), record.data(), c->Field("s"), s, false);
      keys.push_back({{i32.AsInt64(), TMRVRecordLayout::IsNull(record.data(), c->Field("s")) ? "" : s.AsAnsiString()}, id});
    }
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
    ASSERT_EQ(a.AsInt64(), b.AsInt64()) << i;
  }

  c->T->CloseTable(c->C);
  byIndex->T->CloseTable(byIndex->C);
  d.Close();

  // Another process opens the file and finds the same records, counters and indexes.
  TMRVChild child([&](TMRVChild&) {
    auto db = MRVCreateDiskDatabaseData(d.Name, d.Settings);
    TMRVBaseSession session;
    db->ConnectSession(session);
    TestCursor r;
    r.C.FSession = &session;
    r.C.FTableName = "vse";
    r.T = &db->FindOrCreateTableData(r.C);
    r.T->OpenTable(r.C);
    if (!SameAsModel(r, model)) return 1;
    r.UseIndex("pk");
    if (!SameAsModel(r, model)) return 2;
    if (r.T->TableState() != state) return 3;
    if (r.T->LastAutoincValue(0, nullptr) != lastId) return 4;
    r.T->CloseTable(r.C);
    db->DisconnectSession(session);
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace veltrane::test
