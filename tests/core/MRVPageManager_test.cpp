#include "core/MRVPageManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/MRVExcept.h"
#include "support/MRVTestFiles.h"

using namespace veltrane;
using veltrane::test::CodeOf;

namespace {

// Pages kept in a map, with a log of the store operations and failures on
// demand.
class TTestPageManager : public TMRVPageManager {
 public:
  TTestPageManager() : TMRVPageManager(64, kPageHeaderSize) { SetCacheCapacity(1000); }

  std::map<int32_t, std::vector<uint8_t>> Store;
  std::vector<std::string> Log;
  std::set<int32_t> FailReads;
  int WritesBeforeFailure = -1;  // -1: never fail
  int32_t NextPageNo = 0;

  // A committed page with `value` in its first data byte.
  void Seed(int32_t pageNo, uint8_t value, uint16_t type = ptTableRecord) {
    std::vector<uint8_t> bytes(PageSize(), 0);
    TMRVPage page(*this, pageNo);
    page.AllocPageBuffer();
    page.SetPageType(type);
    page.Data()[0] = value;
    std::memcpy(bytes.data(), page.Buffer(), PageSize());
    Store[pageNo] = bytes;
    NextPageNo = std::max(NextPageNo, pageNo + 1);
  }
  uint8_t Stored(int32_t pageNo) { return Store.at(pageNo)[kPageHeaderSize]; }
  void ClearLog() { Log.clear(); }

 protected:
  void InternalAddPage(TMRVPage& page) override {
    page.SetPageNo(NextPageNo++);
    page.AllocPageBuffer();
    Log.push_back("add " + std::to_string(page.PageNo()));
  }
  void InternalRemovePage(int32_t pageNo) override {
    Store.erase(pageNo);
    Log.push_back("release " + std::to_string(pageNo));
  }
  bool InternalReadPage(TMRVPage& page) override {
    Log.push_back("read " + std::to_string(page.PageNo()));
    const auto it = Store.find(page.PageNo());
    if (FailReads.count(page.PageNo()) > 0 || it == Store.end()) return false;
    std::memcpy(page.Buffer(), it->second.data(), PageSize());
    page.SetReloaded(true);
    return true;
  }
  void InternalWritePage(TMRVPage& page) override {
    if (WritesBeforeFailure == 0) MRVRaise(errors::WritePageFailed, "test", 0, 0, 0, 0, 5, "I/O error");
    if (WritesBeforeFailure > 0) --WritesBeforeFailure;
    Store[page.PageNo()].assign(page.Buffer(), page.Buffer() + PageSize());
    Log.push_back("write " + std::to_string(page.PageNo()));
  }
  void InternalShrink() override { Log.push_back("shrink"); }
};

using Log = std::vector<std::string>;

TEST(MRVPageManager, AChangedPageMovesToTheSessionAtItsLastReleaseAndIsCommitted) {
  TTestPageManager pm;
  pm.Seed(1, 10);
  TMRVPage* a = pm.GetPage(0, 1, ptTableRecord);
  TMRVPage* b = pm.GetPage(0, 1);
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->UseCount(), 2);
  EXPECT_TRUE(a->Reloaded());
  a->Data()[0] = 11;
  a->SetDirty();
  pm.PutPage(a);
  EXPECT_TRUE(pm.IsCached(1));  // still fixed once: stays shared
  EXPECT_FALSE(pm.HasChanges(0));
  pm.PutPage(b);
  EXPECT_FALSE(pm.IsCached(1));
  EXPECT_TRUE(pm.HasChanges(0));
  EXPECT_EQ(pm.Stored(1), 10);  // nothing written before the commit

  // The session sees its own copy; the commit writes it and caches it clean.
  TMRVFixedPage own(pm, pm.GetPage(0, 1));
  EXPECT_EQ(own->Data()[0], 11);
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 20086);  // the changed page is still fixed
}

// Also when the cache is full: the written page is the newest, and the
// oldest unfixed page makes way for it.
TEST(MRVPageManager, ACommittedPageStaysCachedClean) {
  for (const bool full : {false, true}) {
    TTestPageManager pm;
    for (int32_t p = 1; p <= 4; ++p) pm.Seed(p, uint8_t(p * 10));
    if (full) pm.SetCacheCapacity(3);
    for (int32_t p : {2, 3, 4}) pm.PutPage(pm.GetPage(0, p));
    TMRVPage* page = pm.GetPage(0, 1);
    page->Data()[0] = 11;
    page->SetDirty();
    pm.PutPage(page);
    pm.ApplyChanges(0);
    EXPECT_EQ(pm.Stored(1), 11);
    ASSERT_TRUE(pm.IsCached(1)) << full;
    EXPECT_EQ(pm.IsCached(2), !full) << full;
    EXPECT_TRUE(pm.IsCached(3) && pm.IsCached(4)) << full;
    EXPECT_LE(pm.SharedPageCount(), full ? 3 : 4);
    pm.ClearLog();
    TMRVFixedPage again(pm, pm.GetPage(0, 1));
    EXPECT_TRUE(pm.Log.empty()) << full;
    EXPECT_FALSE(again->IsDirty());
    EXPECT_EQ(again->Data()[0], 11);
  }
}

TEST(MRVPageManager, CommitWritesInPageOrderThenReleasesThenShrinks) {
  TTestPageManager pm;
  for (int32_t p : {1, 2, 3, 4}) pm.Seed(p, uint8_t(p));
  for (int32_t p : {4, 1, 3}) {
    TMRVFixedPage page(pm, pm.GetPage(0, p));
    page->Data()[0] = uint8_t(p + 100);
    page->SetDirty();
  }
  pm.RemovePage(0, 3);  // changed, then released: never written
  pm.RemovePage(0, 2);
  pm.RemovePage(0, 2);  // asked twice, released once
  TMRVPage* added = pm.AddPage(0, ptTableIndex);
  EXPECT_EQ(added->PageNo(), 5);
  EXPECT_EQ(added->PageType(), ptTableIndex);
  EXPECT_LT(added->State(), 0x3FFFFFFF);
  pm.PutPage(added);
  pm.ClearLog();
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.Log, (Log{"write 1", "write 4", "write 5", "release 3", "release 2", "shrink"}));
  EXPECT_EQ(pm.Stored(1), 101);
  EXPECT_EQ(pm.Stored(4), 104);
  EXPECT_FALSE(pm.HasChanges(0));
  EXPECT_TRUE(pm.IsCached(1));
  EXPECT_FALSE(pm.IsCached(3));

  // A commit with nothing to do writes nothing.
  pm.ClearLog();
  pm.ApplyChanges(0);
  pm.ApplyChanges(7);
  EXPECT_TRUE(pm.Log.empty());
}

TEST(MRVPageManager, RollbackDropsChangesAndReleasesAddedPages) {
  TTestPageManager pm;
  pm.Seed(1, 10);
  pm.Seed(2, 20);
  {
    TMRVFixedPage page(pm, pm.GetPage(0, 1));
    page->Data()[0] = 99;
    page->SetDirty();
  }
  pm.RemovePage(0, 2);
  TMRVPage* added = pm.AddPage(0, ptTableRecord);
  const int32_t addedNo = added->PageNo();
  EXPECT_EQ(CodeOf([&] { pm.CancelChanges(0); }), 20088);  // the added page is still fixed
  pm.PutPage(added);
  pm.ClearLog();
  pm.CancelChanges(0);
  EXPECT_EQ(pm.Log, (Log{"release " + std::to_string(addedNo), "shrink"}));
  EXPECT_FALSE(pm.HasChanges(0));
  EXPECT_EQ(pm.Stored(2), 20);  // the removal was rolled back
  TMRVFixedPage page(pm, pm.GetPage(0, 1));
  EXPECT_EQ(page->Data()[0], 10);  // read again from the store
}

TEST(MRVPageManager, LeastRecentlyUsedUnfixedPagesAreEvicted) {
  TTestPageManager pm;
  pm.SetCacheCapacity(3);
  for (int32_t p = 1; p <= 6; ++p) pm.Seed(p, uint8_t(p));
  for (int32_t p : {1, 2, 3}) pm.PutPage(pm.GetPage(0, p));
  pm.PutPage(pm.GetPage(0, 1));  // 1 is now the most recently used
  pm.PutPage(pm.GetPage(0, 4));  // evicts 2
  EXPECT_EQ(pm.SharedPageCount(), 3);
  EXPECT_TRUE(pm.IsCached(1));
  EXPECT_FALSE(pm.IsCached(2));
  EXPECT_TRUE(pm.IsCached(3));
  pm.ClearLog();
  pm.PutPage(pm.GetPage(0, 3));  // cached: no read
  pm.PutPage(pm.GetPage(0, 2));  // evicted: read again, evicts 1
  EXPECT_EQ(pm.Log, (Log{"read 2"}));
  EXPECT_FALSE(pm.IsCached(1));

  // Fixed pages are never evicted; they go once released.
  std::vector<TMRVPage*> fixed;
  for (int32_t p : {1, 5, 6}) fixed.push_back(pm.GetPage(0, p));
  pm.PutPage(pm.GetPage(0, 4));
  EXPECT_GE(pm.SharedPageCount(), 3);
  for (int32_t p : {1, 5, 6}) EXPECT_TRUE(pm.IsCached(p));
  for (TMRVPage* page : fixed) pm.PutPage(page);
  EXPECT_EQ(pm.SharedPageCount(), 3);
}

// The pages a commit wrote stay cached when the cache is full: the least
// recently used pages make way, and the next transaction changes them again
// without reading the store; a cache of no pages keeps none.
TEST(MRVPageManager, PagesACommitWroteStayCachedInAFullCache) {
  for (const int32_t capacity : {3, 0}) {
    TTestPageManager pm;
    pm.SetCacheCapacity(capacity);
    for (int32_t p = 1; p <= 5; ++p) pm.Seed(p, uint8_t(p));
    for (int32_t p : {1, 2, 3}) pm.PutPage(pm.GetPage(0, p));
    for (int32_t p : {4, 5}) {
      TMRVFixedPage page(pm, pm.GetPage(0, p));
      page->Data()[0] = uint8_t(p * 10);
      page->SetDirty();
    }
    pm.ApplyChanges(0);
    EXPECT_EQ(pm.SharedPageCount(), capacity);
    pm.ClearLog();
    for (int32_t p : {4, 5}) {
      TMRVFixedPage page(pm, pm.GetPage(0, p));
      EXPECT_EQ(page->Data()[0], uint8_t(p * 10)) << capacity;
    }
    if (capacity > 0) {
      EXPECT_TRUE(pm.Log.empty()) << capacity;
      EXPECT_FALSE(pm.IsCached(1));  // the least recently used went
      EXPECT_FALSE(pm.IsCached(2));
      EXPECT_TRUE(pm.IsCached(3));
    } else {
      EXPECT_EQ(pm.Log, (Log{"read 4", "read 5"}));
    }
  }
}

// A scan reads pages by rising numbers, each asked for several times (once a
// record): every page is read once, and when the scan is done the pages used
// before it are all still cached, as once the run of rising reads is long
// enough to be a scan only the scan's own pages make way.
TEST(MRVPageManager, AScanThroughMorePagesThanTheCacheHoldsKeepsTheOtherPages) {
  TTestPageManager pm;
  pm.SetCacheCapacity(60);  // the hot pages and the reads before a run counts as a scan
  const std::vector<int32_t> hot = {1000, 1003, 1007, 1012, 1020, 1030, 1050, 1090};
  for (int32_t p = 1; p <= 400; ++p) pm.Seed(p, uint8_t(p));
  for (int32_t p : hot) pm.Seed(p, uint8_t(p));
  for (int32_t p : hot) pm.PutPage(pm.GetPage(0, p));

  pm.ClearLog();
  for (int32_t p = 1; p <= 400; p += (p % 5 == 0 ? 3 : 1)) {
    for (int record = 0; record < 3; ++record) {
      TMRVFixedPage page(pm, pm.GetPage(0, p));
      ASSERT_EQ(page->Data()[0], uint8_t(p));
    }
  }
  std::map<std::string, int> reads;
  for (const std::string& entry : pm.Log) ++reads[entry];
  for (const auto& [entry, count] : reads) EXPECT_EQ(count, 1) << entry;
  EXPECT_LE(pm.SharedPageCount(), 60);
  for (int32_t p : hot) EXPECT_TRUE(pm.IsCached(p)) << p;

  // Pages asked for at random are kept by plain LRU order.
  pm.ClearLog();
  for (int32_t p : {300, 17, 250, 33}) pm.PutPage(pm.GetPage(0, p));
  for (int32_t p : {300, 17, 250, 33}) EXPECT_TRUE(pm.IsCached(p)) << p;
}

TEST(MRVPageManager, APageThatFailedToLoadIsNotCached) {
  TTestPageManager pm;
  pm.Seed(1, 10, ptTableIndex);
  pm.FailReads.insert(1);
  EXPECT_EQ(CodeOf([&] { pm.GetPage(0, 1); }), 20299);
  EXPECT_FALSE(pm.IsCached(1));
  pm.FailReads.clear();
  EXPECT_EQ(CodeOf([&] { pm.GetPage(0, 1, ptTableRecord); }), 20153);
  EXPECT_FALSE(pm.IsCached(1));
  pm.ClearLog();
  TMRVFixedPage page(pm, pm.GetPage(0, 1, ptTableIndex));
  EXPECT_EQ(pm.Log, (Log{"read 1"}));
  EXPECT_EQ(page->Data()[0], 10);
  pm.SetIgnoreCRCErrors(true);
  TMRVFixedPage again(pm, pm.GetPage(0, 1, ptTableRecord));  // checks suspended
}

TEST(MRVPageManager, ACommitThatFailsPartWayCanBeRetriedAndBlocksFurtherChanges) {
  TTestPageManager pm;
  for (int32_t p : {1, 2, 3, 4}) pm.Seed(p, uint8_t(p));
  for (int32_t p : {1, 2, 3}) {
    TMRVFixedPage page(pm, pm.GetPage(0, p));
    page->Data()[0] = uint8_t(p + 100);
    page->SetDirty();
  }
  pm.RemovePage(0, 4);
  pm.WritesBeforeFailure = 1;
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 10469);
  EXPECT_TRUE(pm.CommitFailed());
  EXPECT_EQ(pm.Stored(1), 101);
  EXPECT_EQ(pm.Stored(2), 2);
  EXPECT_EQ(pm.Stored(4), 4);  // nothing released before every page is written
  EXPECT_EQ(CodeOf([&] { pm.AddPage(0, ptTableRecord); }), 31402);
  EXPECT_EQ(CodeOf([&] { pm.RemovePage(0, 1); }), 31402);

  pm.WritesBeforeFailure = -1;
  pm.ClearLog();
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.Log, (Log{"write 2", "write 3", "release 4", "shrink"}));
  EXPECT_EQ(pm.Stored(3), 103);
  EXPECT_TRUE(pm.CommitFailed());  // until the store is reopened
}

TEST(MRVPageManager, RollbackAfterAFailedCommitKeepsAddedPagesAllocated) {
  TTestPageManager pm;
  pm.Seed(1, 1);
  TMRVPage* a = pm.AddPage(0, ptTableRecord);
  TMRVPage* b = pm.AddPage(0, ptTableRecord);
  pm.PutPage(a);
  pm.PutPage(b);
  pm.WritesBeforeFailure = 1;
  EXPECT_NE(CodeOf([&] { pm.ApplyChanges(0); }), 0);
  pm.ClearLog();
  pm.CancelChanges(0);
  EXPECT_TRUE(pm.Log.empty());  // the written page may be referenced already
  EXPECT_FALSE(pm.HasChanges(0));
}

TEST(MRVPageManager, SessionRulesAndMisuse) {
  TTestPageManager pm;
  pm.Seed(1, 1);
  EXPECT_EQ(CodeOf([&] { pm.GetPage(-1, 1); }), 20186);
  EXPECT_EQ(CodeOf([&] { pm.AddPage(-1, ptTableRecord); }), 20186);
  TMRVPage* page = pm.GetPage(0, 1);
  EXPECT_EQ(CodeOf([&] { pm.GetPage(1, 1); }), 20090);
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 20152);
  pm.PutPage(pm.GetPage(0, 1));  // a second fix released: the first still holds
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 20152);
  pm.PutPage(page);
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 0);
  TMRVPage* other = pm.GetPage(1, 1);  // free again: another session may fix it
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 0) << "another session's fix holds only that session";
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(1); }), 20152);
  pm.PutPage(other);
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(1); }), 0);

  TMRVPage* added = pm.AddPage(2, ptTableRecord);
  pm.PutPage(added);
  EXPECT_EQ(CodeOf([&] { pm.FreeAllPages(); }), 20097);
  added = pm.GetPage(2, added->PageNo());
  added->SetDirty(false);
  pm.PutPage(added);
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(2); }), 20085);
  EXPECT_EQ(CodeOf([&] { pm.CancelChanges(2); }), 20087);
}

TEST(MRVPageManager, PageBuffersGrowAndBorrowedOnesAreCopied) {
  TTestPageManager pm;
  TMRVPage page(pm, 0);
  EXPECT_EQ(CodeOf([&] { page.EnlargePageBuffer(128); }), 20038);
  std::vector<uint8_t> borrowed(64, 7);
  page.SetBorrowedBuffer(borrowed.data());
  EXPECT_FALSE(page.OwnBuffer());
  EXPECT_EQ(CodeOf([&] { page.EnlargePageBuffer(63); }), 20039);
  page.EnlargePageBuffer(128);
  EXPECT_TRUE(page.OwnBuffer());
  EXPECT_EQ(page.BufferSize(), 128u);
  EXPECT_EQ(page.Buffer()[63], 7);
  EXPECT_EQ(page.Buffer()[64], 0);
  page.Buffer()[0] = 1;
  EXPECT_EQ(borrowed[0], 7);

  int32_t state = 0;
  EXPECT_FALSE(page.GetTableState(0, state));
  page.SetTableState(0, 42);
  page.SetTableState(-2, 7);
  EXPECT_TRUE(page.GetTableState(0, state));
  EXPECT_EQ(state, 42);
  EXPECT_TRUE(page.GetTableState(-2, state));
  EXPECT_EQ(state, 7);
}

}  // namespace

// The list's table of pages by number against a model: numbers that share
// their low bits or their high bits (crowding one run of slots), removals
// from the middle of runs, emptying page by page and growing again.
TEST(MRVSortedPageList, FindsExactlyThePagesItHoldsThroughGrowthAndRemovals) {
  TTestPageManager pm;
  TMRVSortedPageList list;
  std::set<int32_t> model;
  std::mt19937 random(7);
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < 300; ++i) {
    numbers.push_back(i);
    numbers.push_back(i << 12);
    numbers.push_back(0x7FFF0000 - i * 65536);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  const auto check = [&] {
    ASSERT_EQ(list.ItemCount(), static_cast<int32_t>(model.size()));
    EXPECT_EQ(list.PageNumbers(), std::vector<int32_t>(model.begin(), model.end()));
    int32_t visited = 0;
    list.ForEach([&](const TMRVPage& page) {
      ++visited;
      EXPECT_EQ(model.count(page.PageNo()), 1u) << page.PageNo();
    });
    EXPECT_EQ(visited, list.ItemCount());
    for (const int32_t n : numbers) {
      TMRVPage* found = list.Find(n);
      ASSERT_EQ(found != nullptr, model.count(n) == 1) << n;
      if (found != nullptr) {
        EXPECT_EQ(found->PageNo(), n);
      }
    }
  };
  for (int round = 0; round < 3; ++round) {
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (const int32_t n : numbers) {
      if (model.count(n) == 1) continue;
      list.Insert(std::make_unique<TMRVPage>(pm, n));
      model.insert(n);
    }
    check();
    EXPECT_NE(CodeOf([&] { list.Insert(std::make_unique<TMRVPage>(pm, numbers[0])); }), 0) << "a number held already";
    // Every other page leaves, then all of them: the table shrinks on the way.
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (size_t i = 0; i < numbers.size(); i += 2) {
      EXPECT_EQ(list.Extract(numbers[i])->PageNo(), numbers[i]);
      model.erase(numbers[i]);
    }
    check();
    EXPECT_NE(CodeOf([&] { list.Extract(numbers[0]); }), 0) << "a number not held";
    for (const int32_t n : std::vector<int32_t>(model.begin(), model.end())) {
      list.Delete(n);
      model.erase(n);
      if (model.size() % 97 == 0) check();
    }
    check();
    EXPECT_NE(CodeOf([&] { list.Extract(1); }), 0) << "an empty list";
  }
  list.Insert(std::make_unique<TMRVPage>(pm, 5));
  list.Clear();
  EXPECT_EQ(list.ItemCount(), 0);
  EXPECT_EQ(list.Find(5), nullptr);
}
