// Temporary tables: spilling records and index pages to delete-on-close files
// beyond a tenth of the free memory, reading them back, the refusal of
// changes, and the limits taken from very large free memory.
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "TableDataTestUtil.h"
#include "base/MRVSystem.h"

namespace veltrane::test {
namespace {

using TempTable = TableFixture<TMRVTemporaryDatabaseData>;

// Free memory as the engine sees it, for one test.
class FreeMemory {
 public:
  explicit FreeMemory(uint64_t bytes) { MRVSetFreePhysicalMemory(bytes); }
  ~FreeMemory() { MRVSetFreePhysicalMemory(std::nullopt); }
};

TMRVTemporaryTableData& Temp(TempTable& t) { return static_cast<TMRVTemporaryTableData&>(*t.Table); }

TEST(TemporaryTableData, RecordsBeyondTheCacheSpillAndReadBackExactly) {
  // A record of 1 + 4 + 4 bytes; room for 50 cached records.
  const int32_t recordSize = 9;
  FreeMemory memory(50 * recordSize * 10 + 9);
  TempTable t;
  t.Create("t", {Col("a", aftInteger), Col("b", aftInteger)});
  TMRVTemporaryRecordManager& records = Temp(t).TemporaryRecordManager();
  ASSERT_EQ(records.RecordBufferSize(), recordSize);
  EXPECT_EQ(records.MaxCachedRecordCount(), 50);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(t.Cursor.Insert({{"a", i}, {"b", -i}}));
  EXPECT_FALSE(records.HasSpillFile());
  ASSERT_TRUE(t.Cursor.Insert({{"a", 50}, {"b", -50}}));
  EXPECT_TRUE(records.HasSpillFile()) << "the 51st record spills";
  for (int i = 51; i < 77; ++i) ASSERT_TRUE(t.Cursor.Insert({{"a", i}, {"b", -i}}));
  EXPECT_EQ(records.CachedRecordCount(), 50);

  // Every record, the last (still waiting) one too, by number and by moving.
  for (int i : {76, 50, 0, 63}) {
    t.Table->SetRecNo(t.Cursor.C, i + 1);
    EXPECT_EQ(t.Cursor.Get("a"), i);
    EXPECT_EQ(t.Cursor.Get("b"), -i);
    EXPECT_EQ(t.Table->GetRecNo(t.Cursor.C), i + 1);
  }
  std::vector<int64_t> expected(77);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(t.Cursor.Values("a"), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(t.Cursor.Values("a", false), expected);
  EXPECT_EQ(t.Table->GetRecordCount(t.Cursor.C), 77);

  // A temporary table takes no changes.
  ASSERT_TRUE(t.Cursor.Find("a", 3));
  t.Cursor.Set("a", 300);
  EXPECT_FALSE(t.Cursor.Post(false));
  EXPECT_FALSE(t.Table->DeleteRecord(t.Cursor.C));
  EXPECT_EQ(t.Table->GetRecordCount(t.Cursor.C), 77);

  t.Table->EmptyTable(t.Cursor.C);
  EXPECT_FALSE(records.HasSpillFile());
  EXPECT_EQ(t.Table->GetRecordCount(t.Cursor.C), 0);
}

// A table emptied and filled again keeps its first block of records (no new
// block to clear); a table grown beyond it gives its memory back.
TEST(TemporaryTableData, EmptyingKeepsOnlyTheFirstBlockOfRecords) {
  FreeMemory memory(1000);
  TempTable t;
  t.Create("t", {Col("a", aftInteger)}, {}, /*disableTempFiles=*/true);
  TMRVTemporaryRecordManager& records = Temp(t).TemporaryRecordManager();
  struct Case {
    int Rows;
    int32_t AllocatedAfterEmpty;
  };
  for (const Case& c : {Case{3, 1000}, Case{2, 1000}, Case{1001, 0}, Case{5, 1000}}) {
    for (int i = 0; i < c.Rows; ++i) ASSERT_TRUE(t.Cursor.Insert({{"a", 7 * i + c.Rows}}));
    std::vector<int64_t> expected;
    for (int i = 0; i < c.Rows; ++i) expected.push_back(7 * i + c.Rows);
    EXPECT_EQ(t.Cursor.Values("a"), expected) << c.Rows;
    t.Table->EmptyTable(t.Cursor.C);
    EXPECT_EQ(t.Table->GetRecordCount(t.Cursor.C), 0);
    EXPECT_EQ(t.Cursor.Values("a"), std::vector<int64_t>{});
    EXPECT_EQ(records.AllocatedRecordCount(), c.AllocatedAfterEmpty) << c.Rows;
  }
}

TEST(TemporaryTableData, DisabledTemporaryFilesKeepEverythingInMemory) {
  FreeMemory memory(1000);
  TempTable t;
  t.Create("t", {Col("a", aftInteger)}, {}, /*disableTempFiles=*/true);
  TMRVTemporaryRecordManager& records = Temp(t).TemporaryRecordManager();
  EXPECT_EQ(records.MaxCachedRecordCount(), 20);
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(t.Cursor.Insert({{"a", i}}));
  EXPECT_EQ(records.AllocatedRecordCount(), 2000) << "grown 1000 records at a time";
  EXPECT_FALSE(records.HasSpillFile());
  bool created = false;
  const std::vector<std::string> names{"a"}, dirs{"DESC"}, cases{"CASE"};
  t.Cursor.UseIndex(t.Table->FindOrCreateIndex(t.Cursor.C, names, dirs, cases, created));
  EXPECT_FALSE(Temp(t).TemporaryPageManager()->HasSpillFile());
  const std::vector<int64_t> values = t.Cursor.Values("a");
  ASSERT_EQ(values.size(), 1001u);
  EXPECT_EQ(values.front(), 1000);
  EXPECT_TRUE(std::is_sorted(values.rbegin(), values.rend()));
}

TEST(TemporaryTableData, LimitsFromLargeFreeMemoryAreClamped) {
  // With much free memory a 32-bit product of count and size wraps; the
  // counts are clamped and the sizes computed in 64 bits.
  FreeMemory memory(uint64_t{1} << 62);
  TMRVTemporaryRecordManager records(1, false, 1000, 10);
  EXPECT_EQ(records.MaxCachedRecordCount(), INT32_MAX);
  TMRVTemporaryPageManager pages(false);
  EXPECT_EQ(pages.MaxMemoryPageCount(), INT32_MAX);
  TMRVTemporaryRecordManager wide(40000, false, 1000, 10);
  EXPECT_EQ(wide.MaxCachedRecordCount(), static_cast<int32_t>((uint64_t{1} << 62) / 10 / 40000 > INT32_MAX
                                                                     ? INT32_MAX
                                                                     : (uint64_t{1} << 62) / 10 / 40000));
  std::vector<uint8_t> record(40000, 0x5A), back(40000, 0);
  TMRVPageItemID id;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(wide.AddRecord(0, record.data(), id));
  EXPECT_EQ(wide.AllocatedRecordCount(), 1000);
  wide.ReadRecord(2, back.data());
  EXPECT_EQ(back, record);
  EXPECT_EQ(Raised([] { TMRVTemporaryRecordManager bad(0, false, 1000, 10); }).first, 10124);
}

TEST(TemporaryTableData, FailedCreationLeavesNoTable) {
  TempTable t;
  TMRVFieldDefs noFields;
  TMRVIndexDefs noIndexes;
  TMRVConstraintDefs noConstraints;
  t.Cursor.C.FTableName = t.Db.GenerateTableName();
  EXPECT_EQ(t.Cursor.C.FTableName.rfind("TEMPORARY_TABLE_{", 0), 0u);
  EXPECT_EQ(Raised([&] { t.Db.CreateTable(t.Cursor.C, noFields, noIndexes, noConstraints); }).first, 10132);
  EXPECT_EQ(t.Db.TableDataCount(), 0);
  EXPECT_EQ(t.Db.GetNewObjectId(), 1);
}

TEST(TemporaryPageManager, PagesBeyondTheMemoryShareGoToTheFile) {
  FreeMemory memory(3 * 4096 * 10);
  TMRVTemporaryPageManager pages(false);
  ASSERT_EQ(pages.MaxMemoryPageCount(), 3);
  std::vector<int32_t> numbers;
  for (int i = 0; i < 8; ++i) {
    TMRVPage* page = pages.AddPage(1, ptTableIndex);
    std::fill(page->Buffer(), page->Buffer() + page->BufferSize(), static_cast<uint8_t>(i + 1));
    numbers.push_back(page->PageNo());
    pages.PutPage(page);
  }
  pages.ApplyChanges(1);
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(pages.HasSpillFile());
  EXPECT_GE(pages.SpillFileSize(), 5u * 4096);
  pages.SetCacheCapacity(0);
  for (int i = 0; i < 8; ++i) {
    TMRVFixedPage page(pages, pages.GetPage(1, i));
    EXPECT_EQ(page->Buffer()[0], i + 1);
    EXPECT_EQ(page->Buffer()[4095], i + 1);
  }
  pages.RemovePage(1, 6);
  pages.ApplyChanges(1);
  EXPECT_FALSE(pages.IsPageAllocated(6));
  EXPECT_EQ(Raised([&] { pages.GetPage(1, 6); }).first, 10396);
}

// A temporary table many times larger than the memory it may use, read back
// whole in order of arrival and in the order of a temporary index. The
// default size keeps the run short; LORVEK_LARGE_TEMP_TABLE=1 makes it a
// table of 400 MB.
TEST(TemporaryTableData, LargeTableSpillsRecordsAndIndexPages) {
  const bool large = std::getenv("LORVEK_LARGE_TEMP_TABLE") != nullptr;
  const int count = large ? 400000 : 40000;
  FreeMemory memory(4u << 20);  // a tenth: 400 KiB of records, 100 index pages
  const uint64_t before = TMRVMemoryManager::Instance().AllocatedSize();
  {
    TempTable t;
    t.Create("t", {Col("k", aftInteger), Col("pad", aftString, 990)});
    TestCursor& c = t.Cursor;
    ASSERT_EQ(c.C.FRecordSize, 1 + 4 + 991 + 7);
    std::vector<int> keys(static_cast<size_t>(count));
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    const auto padOf = [](int k) { return std::to_string(k) + std::string(900, static_cast<char>('a' + k % 26)); };
    for (const int k : keys) {
      c.New();
      c.Set("k", k);
      c.SetText("pad", padOf(k));
      ASSERT_TRUE(c.Post());
    }
    bool created = false;
    const std::vector<std::string> names{"k"}, dirs{"ASC"}, cases{"CASE"};
    const std::string index = t.Table->FindOrCreateIndex(c.C, names, dirs, cases, created);
    EXPECT_TRUE(Temp(t).TemporaryRecordManager().HasSpillFile());
    EXPECT_TRUE(Temp(t).TemporaryPageManager()->HasSpillFile());
    EXPECT_GE(Temp(t).TemporaryRecordManager().SpillFileSize(), uint64_t(count - 500) * 996);

    int n = 0;
    c.First();
    while (c.Next()) {
      ASSERT_EQ(c.Get("k"), keys[static_cast<size_t>(n)]);
      ASSERT_EQ(c.GetText("pad"), padOf(keys[static_cast<size_t>(n)]));
      ++n;
    }
    EXPECT_EQ(n, count);
    c.UseIndex(index);
    n = 0;
    c.First();
    while (c.Next()) {
      ASSERT_EQ(c.Get("k"), n);
      ASSERT_EQ(c.GetText("pad"), padOf(n));
      ++n;
    }
    EXPECT_EQ(n, count);
    EXPECT_EQ(t.Table->IndexManager().OpenIndex(c.C.FIndexID).CheckIntegrity(0), count);
  }
  EXPECT_EQ(TMRVMemoryManager::Instance().AllocatedSize(), before) << "everything the table held is freed";
}

}  // namespace
}  // namespace veltrane::test
