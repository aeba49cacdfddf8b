// BLOB values of disk tables: small values sharing BLOB pages, large values
// with their descriptor, data pages and page list, every coder at the size
// boundaries, pages given back, damaged pages refused, and the order of a
// value's replacement.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/MRVByteStream.h"
#include "base/MRVMemory.h"
#include "core/BlobTestUtil.h"
#include "storage/MRVDiskBlobManager.h"
#include "storage/MRVFreeSpace.h"
#include "DiskTableTestUtil.h"

namespace veltrane::test {
namespace {

using Alg = TMRVCompressionAlgorithm;


std::unique_ptr<TestCursor> BlobTable(DiskDb& d, const std::string& name, Alg alg = Alg::acaNone, uint8_t mode = 0,
                                      int32_t blockSize = 0) {
  return d.Create(name, {Col("k", aftInteger), BlobCol("b", alg, mode, blockSize)});
}

TMRVBlobSlot SlotOf(TestCursor& c, const std::string& field) {
  return MRVLoadBlobSlot(c.Layout().FieldData(c.Rec(), c.Field(field)));
}

TEST(DiskBlob, SmallAndLargeValuesRoundTripAcrossAReopen) {
  DiskDb d;
  const int32_t pds = d.Pm().PageDataSize();
  const std::vector<size_t> sizes{1, 100, size_t(pds - 25), size_t(pds - 24), size_t(pds - 32), size_t(pds - 31),
                                  size_t(3 * pds), size_t(5 * pds + 7), 300000};
  {
    auto c = BlobTable(d, "t");
    for (size_t i = 0; i < sizes.size(); ++i) ASSERT_TRUE(InsertBlob(*c, int64_t(i), BlobBytes(sizes[i], uint32_t(i))));
    c->T->CloseTable(c->C);
  }
  d.Close();
  d.Open();
  auto c = d.OpenCursor("t");
  c->First();
  int n = 0;
  while (c->Next()) {
    const auto k = static_cast<size_t>(c->Get("k"));
    EXPECT_EQ(GetBlob(*c, "b"), BlobBytes(sizes[k], uint32_t(k))) << "size " << sizes[k];
    const TMRVBlobSlot slot = SlotOf(*c, "b");
    EXPECT_EQ(slot.ID.PageItemNo == kLargeBlobItemNo, sizes[k] + 24 >= size_t(pds)) << sizes[k];
    ++n;
  }
  EXPECT_EQ(n, int(sizes.size()));
}

// Every coder at the boundaries of the stored form: empty, the largest small
// value and the smallest large one, a stored form that ends exactly at a page
// end (the page list then starts a page of its own), and 16 MiB, whose list
// spans several list pages.
TEST(DiskBlob, EveryCoderRoundTripsAtTheSizeBoundaries) {
  DiskDb d;
  const int32_t pds = d.Pm().PageDataSize();
  const std::vector<Coder> coders{{Alg::acaNone, 0}, {Alg::acaZLIB, 6}, {Alg::acaBZIP, 9}, {Alg::acaPPM, 4}};
  const std::vector<size_t> sizes{0, size_t(pds - 25), size_t(pds - 24), size_t(pds - 32 + 2 * pds), size_t(16) << 20};
  int t = 0;
  for (const Coder coder : coders) {
    SCOPED_TRACE(int(coder.Algorithm));
    auto c = BlobTable(d, "t" + std::to_string(t++), coder.Algorithm, coder.Mode);
    for (size_t i = 0; i < sizes.size(); ++i) ASSERT_TRUE(InsertBlob(*c, int64_t(i), BlobBytes(sizes[i], uint32_t(i))));
    c->First();
    while (c->Next()) {
      const auto k = static_cast<size_t>(c->Get("k"));
      EXPECT_EQ(GetBlob(*c, "b"), BlobBytes(sizes[k], uint32_t(k))) << sizes[k];
      if (coder.Algorithm != Alg::acaNone || sizes[k] == 0) continue;
      // Without compression the stored form is the value: the pages are as planned.
      auto& blobs = *static_cast<TMRVDiskTableData&>(*c->T).DiskBlobManager();
      const TMRVBlobPages pages = blobs.ValuePages(0, SlotOf(*c, "b").ID);
      EXPECT_EQ(pages.Large, sizes[k] + 24 >= size_t(pds));
      if (k == 3) {
        EXPECT_EQ(pages.Pages.size(), 4u) << "descriptor, two data pages, a list page";
      }
      if (k == 4) {
        const size_t listed = 1 + (sizes[k] - (pds - 32) + pds - 1) / pds;
        EXPECT_GT(pages.Pages.size(), listed + 2) << "the list takes several pages";
      }
    }
    c->T->CloseTable(c->C);
  }
  // What veltrane check sees of the file is left to its own tests.
}

// Replacing and deleting values gives every page back once committed, also
// for values on pages shared with others.
TEST(DiskBlob, DeleteAndReplaceGiveThePagesBackAtCommit) {
  DiskDb d;
  auto c = BlobTable(d, "t", Alg::acaZLIB, 1, 8192);
  ASSERT_TRUE(InsertBlob(*c, 0, BlobBytes(10)));
  const PageUsage before = Usage(d.Pm());
  const std::vector<size_t> sizes{1, 700, 1500, 60000, 250000, 3000};
  for (size_t i = 0; i < sizes.size(); ++i) ASSERT_TRUE(InsertBlob(*c, int64_t(i + 1), BlobBytes(sizes[i], uint32_t(i))));
  // Replace every second value, then delete all added records.
  for (size_t i = 0; i < sizes.size(); i += 2) {
    ASSERT_TRUE(c->Find("k", int64_t(i + 1)));
    PutBlob(*c, "b", BlobBytes(sizes[sizes.size() - 1 - i], 77), false);
    ASSERT_TRUE(c->Post(false));
    ASSERT_TRUE(c->Find("k", int64_t(i + 1)));
    EXPECT_EQ(GetBlob(*c, "b"), BlobBytes(sizes[sizes.size() - 1 - i], 77));
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(c->Find("k", int64_t(i + 1)));
    ASSERT_TRUE(c->T->DeleteRecord(c->C));
  }
  EXPECT_EQ(Usage(d.Pm()), before);
  ASSERT_TRUE(c->Find("k", 0));
  EXPECT_EQ(GetBlob(*c, "b"), BlobBytes(10));
  auto& blobs = *static_cast<TMRVDiskTableData&>(*c->T).DiskBlobManager();
  TMRVPartialTemporaryBLOBDescriptor kept;
  TMRVBytes stored;
  c->T->GetDirectBlobData(c->C, c->Field("b"), kept, stored);
  EXPECT_EQ(blobs.BlobPageIndex().GetTotalCount(0), kept.CompressedSize + 22) << "only the kept value is left";
}

TEST(DiskBlob, ARolledBackTransactionLeavesTheValuesAsBefore) {
  DiskDb d;
  auto c = BlobTable(d, "t");
  ASSERT_TRUE(InsertBlob(*c, 1, BlobBytes(50000)));
  ASSERT_TRUE(InsertBlob(*c, 2, BlobBytes(40)));
  const PageUsage before = Usage(d.Pm());
  d.Session.FInTransaction = true;
  ASSERT_TRUE(c->Find("k", 1));
  PutBlob(*c, "b", BlobBytes(30), false);
  ASSERT_TRUE(c->Post(false));
  ASSERT_TRUE(c->Find("k", 2));
  ASSERT_TRUE(c->T->DeleteRecord(c->C));
  ASSERT_TRUE(InsertBlob(*c, 3, BlobBytes(9000)));
  d.Db->Rollback(0);
  d.Session.FInTransaction = false;
  EXPECT_EQ(Usage(d.Pm()), before);
  ASSERT_TRUE(c->Find("k", 1));
  EXPECT_EQ(GetBlob(*c, "b"), BlobBytes(50000));
  ASSERT_TRUE(c->Find("k", 2));
  EXPECT_EQ(GetBlob(*c, "b"), BlobBytes(40));
}

// A record change that fails after the new values were stored keeps the old
// values readable and gives the new pages back; the change can be posted
// again.
TEST(DiskBlob, AFailedRecordChangeKeepsTheOldValue) {
  DiskDb d;
  auto c = BlobTable(d, "t");
  ASSERT_TRUE(InsertBlob(*c, 1, BlobBytes(20000)));
  ASSERT_TRUE(InsertBlob(*c, 2, BlobBytes(30)));
  const PageUsage before = Usage(d.Pm());
  TMRVBlobManager& blobs = *c->T->BlobManager();
  ASSERT_TRUE(c->Find("k", 1));
  const TMRVBlobSlot old = SlotOf(*c, "b");
  PutBlob(*c, "b", BlobBytes(90000, 5), false);
  // The record change fails after the values were stored.
  const TMRVBlobWriteLog log = blobs.WriteBlobs(0, c->Rec());
  EXPECT_NE(SlotOf(*c, "b").ID, old.ID);
  blobs.UndoWrites(0, c->Rec(), log);
  d.Pm().ApplyChanges(0);
  EXPECT_EQ(Usage(d.Pm()), before);
  EXPECT_EQ(SlotOf(*c, "b").ID, old.ID);
  {
    TestCursor other;
    other.C.FSession = &d.Session;
    other.C.FTableName = "t";
    other.T = c->T;
    other.T->OpenTable(other.C);
    ASSERT_TRUE(other.Find("k", 1));
    EXPECT_EQ(GetBlob(other, "b"), BlobBytes(20000));
    other.T->CloseTable(other.C);
  }
  // The change is still there to be posted.
  ASSERT_TRUE(c->Post(false));
  ASSERT_TRUE(c->Find("k", 1));
  EXPECT_EQ(GetBlob(*c, "b"), BlobBytes(90000, 5));
  EXPECT_EQ(blobs.CacheEntryCount(), 0);
}

// Small values never take item number 255 (pages of 16 KiB hold more than
// 255 one-byte values).
TEST(DiskBlob, SmallValuesSkipItemNumber255) {
  DiskDb d;
  d.Close();
  d.Settings.PageSize = 16384;
  MRVCreateDiskDatabaseData(d.Name + "16", d.Settings)->CreateDatabase();
  d.Name += "16";
  d.Open();
  auto c = BlobTable(d, "t");
  std::set<uint16_t> items;
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(InsertBlob(*c, i, {uint8_t(i)}));
    ASSERT_TRUE(c->Find("k", i));
    items.insert(SlotOf(*c, "b").ID.PageItemNo);
  }
  EXPECT_EQ(items.count(255), 0u);
  EXPECT_GT(*items.rbegin(), 255);
  ASSERT_TRUE(c->Find("k", 399));
  EXPECT_EQ(GetBlob(*c, "b"), std::vector<uint8_t>{uint8_t(399)});
}

// Damaged BLOB pages are refused with an error; a damaged page list releases
// nothing.
TEST(DiskBlob, DamagedPagesAreRefusedAndReleaseNothing) {
  DiskDb d;
  const int32_t pds = d.Pm().PageDataSize();
  auto c = BlobTable(d, "t");
  ASSERT_TRUE(InsertBlob(*c, 1, BlobBytes(size_t(5 * pds))));
  ASSERT_TRUE(InsertBlob(*c, 2, BlobBytes(100)));
  ASSERT_TRUE(c->Find("k", 1));
  const TMRVPageItemID large = SlotOf(*c, "b").ID;
  ASSERT_TRUE(c->Find("k", 2));
  const TMRVPageItemID small = SlotOf(*c, "b").ID;
  auto& blobs = *static_cast<TMRVDiskTableData&>(*c->T).DiskBlobManager();
  // Changes a page of the file in the system session and commits it.
  const auto patch = [&](int32_t pageNo, const std::function<void(uint8_t*)>& change) {
    TMRVPage* page = d.Pm().GetPage(kSystemSessionID, pageNo);
    change(page->Data());
    page->SetDirty();
    d.Pm().PutPage(page);
    d.Pm().ApplyChanges(kSystemSessionID);
  };
  const PageUsage before = Usage(d.Pm());
  struct Case {
    const char* Name;
    int32_t PageNo;
    std::function<void(uint8_t*)> Damage;
  };
  // Each damage in turn: reading raises, deleting raises and releases nothing.
  std::vector<Case> all{
      {"page count", large.PageNo, [](uint8_t* p) { MRVStoreLE<int32_t>(p + 28, 1 << 30); }},
      {"stored size", large.PageNo, [](uint8_t* p) { MRVStoreLE<int64_t>(p + 6, int64_t{1} << 40); }},
      {"list page outside the file", large.PageNo, [](uint8_t* p) { MRVStoreLE<int32_t>(p + 22, 1 << 30); }},
      {"item number on the descriptor", large.PageNo, [](uint8_t* p) { MRVStoreLE<int16_t>(p, 3); }},
      {"small page count", small.PageNo, [](uint8_t* p) { MRVStoreLE<uint16_t>(p, 60000); }},
      {"small stored size", small.PageNo, [](uint8_t* p) { MRVStoreLE<int64_t>(p + 2 + 6, int64_t{1} << 40); }},
  };
  for (const Case& k : all) {
    SCOPED_TRACE(k.Name);
    std::vector<uint8_t> saved;
    patch(k.PageNo, [&](uint8_t* p) {
      saved.assign(p, p + pds);
      k.Damage(p);
    });
    c->First();
    while (c->Next()) {
      if (c->Get("k") == (k.PageNo == small.PageNo ? 2 : 1)) break;
    }
    EXPECT_NE(CodeOf([&] { GetBlob(*c, "b"); }), 0);
    EXPECT_NE(CodeOf([&] { blobs.DeleteStoredBlob(0, k.PageNo == small.PageNo ? small : large); }), 0);
    d.Pm().ApplyChanges(0);
    EXPECT_EQ(Usage(d.Pm()), before);
    patch(k.PageNo, [&](uint8_t* p) { std::copy(saved.begin(), saved.end(), p); });
  }
  // A page list that names a page twice releases nothing either.
  TMRVPage* desc = d.Pm().GetPage(0, large.PageNo);
  const int32_t listStart = MRVLoadLE<int32_t>(desc->Data() + 22);
  const int32_t listOffset = MRVLoadLE<uint16_t>(desc->Data() + 26);
  d.Pm().PutPage(desc);
  patch(listStart, [&](uint8_t* p) { MRVStoreLE<int32_t>(p + listOffset + 8, MRVLoadLE<int32_t>(p + listOffset + 4)); });
  EXPECT_EQ(CodeOf([&] { blobs.DeleteStoredBlob(0, large); }), 31980);
  d.Pm().ApplyChanges(0);
  EXPECT_EQ(Usage(d.Pm()), before);
}

}  // namespace
}  // namespace veltrane::test
