#include "storage/MRVFreeSpace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "core/MRVPage.h"
#include "storage/MRVDBHeader.h"
#include "storage/MRVDatabaseFile.h"
#include "support/MRVTestFiles.h"

using namespace veltrane;
using veltrane::test::TMRVChild;
using veltrane::test::TMRVTestDir;
using veltrane::test::CodeOf;

namespace {

// Pages in memory, with the header's two counts and its lock.
class TMemoryStore : public TMRVFreeSpaceStore {
 public:
  explicit TMemoryStore(uint16_t pageSize) : FPageSize(pageSize) {}
  uint16_t PageSize() const override { return FPageSize; }
  bool LockHeader() override {
    if (LockedByOther) return false;
    EXPECT_FALSE(FLocked);
    FLocked = true;
    return true;
  }
  void UnlockHeader() override { FLocked = false; }
  void ReadPageCounts(int32_t& total, int32_t& lastUsed) override {
    EXPECT_TRUE(FLocked);
    total = Total;
    lastUsed = LastUsed;
  }
  void WritePageCounts(int32_t total, int32_t lastUsed) override {
    EXPECT_TRUE(FLocked);
    Total = total;
    LastUsed = lastUsed;
    ++HeaderWrites;
  }
  void ResizePageArray(int32_t total) override {
    EXPECT_TRUE(FLocked);
    // The header is written before the array is cut.
    if (size_t(total) * FPageSize < Pages.size()) {
      EXPECT_EQ(Total, total);
    }
    Pages.resize(size_t(total) * FPageSize, 0);
  }
  void ReadPage(int32_t pageNo, std::span<uint8_t> page) override {
    ++Reads;
    ASSERT_LT(size_t(pageNo), PageCount());
    std::copy_n(Pages.begin() + ptrdiff_t(pageNo) * FPageSize, FPageSize, page.begin());
  }
  void WritePage(int32_t pageNo, std::span<const uint8_t> page) override {
    ASSERT_LT(size_t(pageNo), PageCount());
    std::copy(page.begin(), page.end(), Pages.begin() + ptrdiff_t(pageNo) * FPageSize);
  }
  size_t PageCount() const { return Pages.size() / FPageSize; }
  uint8_t* Page(int32_t pageNo) { return Pages.data() + size_t(pageNo) * FPageSize; }

  std::vector<uint8_t> Pages;
  int32_t Total = 0;
  int32_t LastUsed = -1;
  int HeaderWrites = 0;
  int Reads = 0;
  bool LockedByOther = false;

 private:
  uint16_t FPageSize;
  bool FLocked = false;
};

// Checks the whole map against the pages the test believes allocated.
void CheckMap(TMemoryStore& store, TMRVDatabaseFreeSpaceManager& fsm, const std::set<int32_t>& allocated,
              uint16_t pageCountInExtent) {
  const int32_t total = store.Total;
  ASSERT_EQ(store.PageCount(), size_t(total));
  const int64_t pa = fsm.PFSPagesAddressed();
  const int64_t ea = fsm.EAMExtentsAddressed();
  auto used = [&](int64_t p) {
    const uint8_t* data = store.Page(fsm.PFSPageNo(p / pa)) + kPageHeaderSize;
    return (data[(p % pa) / 8] >> ((p % pa) % 8) & 1) != 0;
  };
  int32_t lastUsed = -1;
  for (int32_t p = 0; p < total; ++p) {
    const bool system = fsm.IsFreeSpacePage(p);
    if (p % pa == 0) {
      EXPECT_EQ(MRVLoadLE<uint16_t>(store.Page(p) + 8), ptPFS) << p;
    } else if (system) {
      EXPECT_EQ(MRVLoadLE<uint16_t>(store.Page(p) + 8), ptEAM) << p;
    }
    EXPECT_EQ(used(p), system || allocated.count(p) > 0) << "page " << p;
    if (!system && allocated.count(p) > 0) lastUsed = p;
  }
  EXPECT_EQ(store.LastUsed, lastUsed);
  // An extent recorded as full has no free page.
  for (int64_t x = 0; x * pageCountInExtent < total; ++x) {
    const int32_t eam = fsm.EAMPageNo(x / ea);
    if (eam >= total) continue;
    const uint8_t* data = store.Page(eam) + kPageHeaderSize;
    const int value = data[(x % ea) / 4] >> (2 * ((x % ea) % 4)) & 3;
    if (value != 3) continue;
    for (int64_t p = x * pageCountInExtent; p < (x + 1) * pageCountInExtent && p < total; ++p) {
      EXPECT_TRUE(used(p)) << "extent " << x << " is recorded full but page " << p << " is free";
    }
  }
}

struct Geometry {
  uint16_t PageSize;
  uint16_t PageCountInExtent;
};

}  // namespace

// In one map range the page handed out is always the lowest free one, for
// a sole writer and a shared one alike: released pages at the start of the
// map, deep inside it and in whole extents come back in ascending order,
// and only then does the file grow.
TEST(MRVFreeSpace, ReleasedPagesComeBackLowestFirst) {
  for (const bool sole : {false, true}) {
    SCOPED_TRACE(sole ? "sole writer" : "shared");
    TMemoryStore store(4096);
    TMRVDatabaseFreeSpaceManager fsm(store, 8, 0, -1);
    fsm.SetSoleWriter(sole);
    std::set<int32_t> allocated;
    for (int i = 0; i < 3000; ++i) allocated.insert(fsm.GetPage());
    const int32_t total = fsm.TotalPageCount();
    std::vector<int32_t> released = {2999, 1517, 64, 65, 200, 2048, 2049, 2111};
    for (int32_t p = 16; p < 24; ++p) released.push_back(p);  // a whole extent
    for (const int32_t p : released) {
      ASSERT_EQ(allocated.erase(p), 1u) << p;
      fsm.FreePage(p, false);
    }
    std::sort(released.begin(), released.end());
    std::vector<int32_t> again;
    for (size_t i = 0; i < released.size(); ++i) again.push_back(fsm.GetPage());
    EXPECT_EQ(again, released);
    EXPECT_EQ(fsm.TotalPageCount(), total);
    EXPECT_GT(fsm.GetPage(), *allocated.rbegin());
  }
}

// The map pages by their definition (a PFS position, an EAM position, or the
// page after a place that is both), for even and odd extent sizes.
TEST(MRVFreeSpace, MapPagesByDefinition) {
  for (uint16_t extent : {uint16_t{1}, uint16_t{7}, uint16_t{8}, uint16_t{9}}) {
    TMemoryStore store(1024);
    TMRVDatabaseFreeSpaceManager fsm(store, extent, 0, -1);
    const int64_t pfs = fsm.PFSPagesAddressed(), eam = fsm.EAMPagesAddressed();
    for (int64_t p = 0; p < 4 * std::max(pfs, eam) + 3; ++p) {
      const bool expected =
          p % pfs == 0 || p % eam == 0 || (p >= 1 && (p - 1) % pfs == 0 && (p - 1) % eam == 0);
      ASSERT_EQ(fsm.IsFreeSpacePage(p), expected) << "extent " << extent << " page " << p;
    }
  }
}

TEST(MRVFreeSpace, AnOperationReadsEachMapPageOnceAndTheNextReadsThemAgain) {
  TMemoryStore store(4096);
  TMRVDatabaseFreeSpaceManager fsm(store, 8, 0, -1);
  std::vector<int32_t> pages;
  for (int i = 0; i < 20; ++i) pages.push_back(fsm.GetPage());
  fsm.FreePage(pages[5], false);
  store.Reads = 0;
  const int32_t page = fsm.GetPage();
  EXPECT_EQ(page, pages[5]);
  EXPECT_EQ(store.Reads, 2) << "the PFS page and the EAM page";
  fsm.FreePage(page, false);
  // Another process takes the page between two operations: the next
  // allocation reads the map again and leaves the page alone.
  uint8_t* pfs = store.Page(fsm.PFSPageNo(0)) + kPageHeaderSize;
  pfs[page / 8] = uint8_t(pfs[page / 8] | (1u << (page % 8)));
  EXPECT_NE(fsm.GetPage(), page);
}

TEST(MRVFreeSpace, DefaultGeometry) {
  TMemoryStore store(4096);
  TMRVDatabaseFreeSpaceManager fsm(store, 8, 0, -1);
  EXPECT_EQ(fsm.PFSPagesAddressed(), 32448);
  EXPECT_EQ(fsm.EAMPagesAddressed(), 129792);
  EXPECT_EQ(fsm.PFSPageNo(1), 32448);
  EXPECT_EQ(fsm.EAMPageNo(0), 1);
  // Every EAM position is also a PFS position here: the EAM page moves one on.
  EXPECT_EQ(fsm.EAMPageNo(1), 129793);
  EXPECT_EQ(fsm.EAMPageNo(4), 4 * 129792 + 1);
  for (int64_t p : {0ll, 1ll, 32448ll, 129792ll, 129793ll, 519169ll}) EXPECT_TRUE(fsm.IsFreeSpacePage(p)) << p;
  for (int64_t p : {2ll, 32449ll, 129794ll, 519170ll}) EXPECT_FALSE(fsm.IsFreeSpacePage(p)) << p;
  EXPECT_EQ(fsm.AddPagesStep(), 6);

  // The first allocation lays out the file; the next ones fill it, then it
  // grows by one extent.
  std::vector<int32_t> got;
  std::vector<int32_t> totals;
  for (int i = 0; i < 6; ++i) {
    got.push_back(fsm.GetPage());
    totals.push_back(store.Total);
  }
  EXPECT_EQ(got, (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(totals, (std::vector<int32_t>{6, 6, 6, 6, 14, 14}));
  EXPECT_EQ(store.LastUsed, 7);
  EXPECT_TRUE(fsm.GetPageUsageFromPFS(5));
  EXPECT_FALSE(fsm.GetPageUsageFromPFS(9));
  EXPECT_FALSE(fsm.GetPageUsageFromPFS(100));
  CheckMap(store, fsm, {2, 3, 4, 5, 6, 7}, 8);
  EXPECT_EQ(CodeOf([&] { fsm.CheckPageNoForSystemPages(1); }), 30434);
  fsm.CheckPageNoForSystemPages(2);
}

TEST(MRVFreeSpace, AllocationAcrossManyMapRanges) {
  // Tiny pages: 16 data bytes, so a PFS page covers 128 pages and an EAM page
  // 64 extents. With 1, 2 and 3 pages per extent the EAM pages fall before,
  // on (and so just after) and between the PFS pages.
  // A sole writer keeps the map in memory and writes it when flushed: the
  // map it flushes is the same.
  for (const bool sole : {false, true})
  for (const Geometry g : {Geometry{56, 1}, Geometry{56, 2}, Geometry{56, 3}, Geometry{51, 5}}) {
    SCOPED_TRACE(testing::Message() << "page size " << g.PageSize << ", extent " << g.PageCountInExtent
                                    << (sole ? ", sole writer" : ""));
    TMemoryStore store(g.PageSize);
    TMRVDatabaseFreeSpaceManager fsm(store, g.PageCountInExtent, 0, -1);
    fsm.SetSoleWriter(sole);
    const auto checkMap = [&](const std::set<int32_t>& allocated) {
      fsm.Flush();
      EXPECT_FALSE(fsm.HasPendingWrites());
      CheckMap(store, fsm, allocated, g.PageCountInExtent);
    };
    std::set<int32_t> allocated;
    int32_t previousTotal = 0;
    for (int i = 0; i < 700; ++i) {
      const int32_t p = fsm.GetPage();
      ASSERT_FALSE(fsm.IsFreeSpacePage(p)) << p;
      ASSERT_TRUE(allocated.insert(p).second) << "page " << p << " handed out twice";
      if (fsm.TotalPageCount() != previousTotal) {
        // Each growth is the step of the size before it and never ends on a map page.
        const int32_t step = previousTotal == 0 ? 6 : std::max<int32_t>(g.PageCountInExtent, previousTotal / 10);
        EXPECT_GE(fsm.TotalPageCount() - previousTotal, step);
        EXPECT_FALSE(fsm.IsFreeSpacePage(fsm.TotalPageCount() - 1));
        previousTotal = fsm.TotalPageCount();
      }
    }
    EXPECT_GT(fsm.TotalPageCount(), 5 * fsm.PFSPagesAddressed());
    EXPECT_EQ(fsm.HasPendingWrites(), sole);
    checkMap(allocated);

    // Free a random half; new allocations reuse those pages before growing.
    std::mt19937 rng(11);
    std::vector<int32_t> order(allocated.begin(), allocated.end());
    std::shuffle(order.begin(), order.end(), rng);
    std::set<int32_t> freed;
    for (size_t i = 0; i < order.size() / 2; ++i) {
      fsm.FreePage(order[i]);
      allocated.erase(order[i]);
      freed.insert(order[i]);
    }
    checkMap(allocated);
    const int32_t totalAfterFree = store.Total;
    for (int i = 0; i < 100; ++i) {
      const int32_t p = fsm.GetPage();
      ASSERT_TRUE(allocated.insert(p).second);
      EXPECT_LT(p, totalAfterFree);
    }
    EXPECT_EQ(fsm.TotalPageCount(), totalAfterFree);
    checkMap(allocated);

    // Free everything from the top: the file shrinks in whole steps.
    while (!allocated.empty()) {
      const int32_t p = *allocated.rbegin();
      const int32_t totalBefore = store.Total;
      const int32_t step = fsm.DelPagesStep();
      fsm.FreePage(p);
      allocated.erase(p);
      const int32_t cut = totalBefore - store.Total;
      EXPECT_EQ(cut % step, 0);
      EXPECT_LT(totalBefore - fsm.LastUsedPageNo() - 1 - cut, step);
    }
    checkMap(allocated);
    EXPECT_EQ(store.LastUsed, -1);
    EXPECT_LT(store.Total, 6 + g.PageCountInExtent);
    // And it grows again from there.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(allocated.insert(fsm.GetPage()).second);
    checkMap(allocated);
  }
}

// A sole writer reads each map page once and then works in memory: no read
// and no write until it is flushed (or the file is cut); growing the file
// tells nobody until then.
TEST(MRVFreeSpace, ASoleWriterTouchesTheStoreOnlyWhenFlushed) {
  TMemoryStore store(4096);
  TMRVDatabaseFreeSpaceManager fsm(store, 8, 0, -1);
  std::vector<int32_t> pages;
  for (int i = 0; i < 20; ++i) pages.push_back(fsm.GetPage());
  fsm.SetSoleWriter(true);
  fsm.FreePage(pages[5], false);
  store.Reads = 0;
  for (int i = 0; i < 5; ++i) pages.push_back(fsm.GetPage());
  EXPECT_EQ(pages[20], pages[5]) << "the freed page comes back first";
  EXPECT_EQ(store.Reads, 0) << "the map pages read by the release";
  const std::vector<uint8_t> before = store.Pages;
  const int headerWrites = store.HeaderWrites;
  for (int i = 0; i < 40; ++i) pages.push_back(fsm.GetPage());
  EXPECT_EQ(store.Reads, 0);
  EXPECT_EQ(store.HeaderWrites, headerWrites);
  EXPECT_GT(fsm.TotalPageCount(), store.Total) << "grown, and not told yet";
  EXPECT_TRUE(std::equal(before.begin(), before.end(), store.Pages.begin())) << "the map as it was";
  EXPECT_TRUE(fsm.HasPendingWrites());
  store.LockedByOther = true;
  EXPECT_THROW(fsm.Flush(), EMRVException) << "the flush needs the lock";
  store.LockedByOther = false;
  fsm.Flush();
  EXPECT_FALSE(fsm.HasPendingWrites());
  std::set<int32_t> allocated(pages.begin(), pages.end());
  EXPECT_EQ(allocated.size(), pages.size() - 1);
  EXPECT_EQ(store.Total, fsm.TotalPageCount());
  CheckMap(store, fsm, allocated, 8);
  // Switching back writes whatever is left.
  fsm.FreePage(pages[30], false);
  allocated.erase(pages[30]);
  fsm.SetSoleWriter(false);
  EXPECT_FALSE(fsm.HasPendingWrites());
  CheckMap(store, fsm, allocated, 8);
}

TEST(MRVFreeSpace, GrowingAgainOverACutOffMapPage) {
  // One page per extent: EAM pages at 1, 64, 129, 192, ... where 64 and 192
  // share their PFS page with pages before them.
  TMemoryStore store(56);
  TMRVDatabaseFreeSpaceManager fsm(store, 1, 0, -1);
  std::vector<int32_t> pages;
  while (store.Total <= 70) pages.push_back(fsm.GetPage());
  ASSERT_TRUE(fsm.IsFreeSpacePage(64));
  // Free down to a small file, cutting page 64 off while PFS page 0 stays.
  std::set<int32_t> allocated(pages.begin(), pages.end());
  while (store.Total > 64) {
    fsm.FreePage(*allocated.rbegin());
    allocated.erase(std::prev(allocated.end()));
  }
  CheckMap(store, fsm, allocated, 1);
  while (store.Total <= 70) ASSERT_TRUE(allocated.insert(fsm.GetPage()).second);
  CheckMap(store, fsm, allocated, 1);
}

TEST(MRVFreeSpace, BookkeepingErrors) {
  TMemoryStore store(56);
  TMRVDatabaseFreeSpaceManager fsm(store, 2, 0, -1);
  const int32_t a = fsm.GetPage();
  const int32_t b = fsm.GetPage();
  fsm.FreePage(a);
  try {
    fsm.FreePage(a);
    ADD_FAILURE();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30427);
    EXPECT_EQ(e.Text(), "Page: " + std::to_string(a) + " already free");
  }
  try {
    fsm.FreePage(store.Total);
    ADD_FAILURE();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30430);
    EXPECT_EQ(e.Text(), "Page: " + std::to_string(store.Total) + " cannot be addressed. TotalPageCount=" +
                            std::to_string(store.Total));
  }
  EXPECT_EQ(CodeOf([&] { fsm.FreePage(0); }), 30434);
  EXPECT_EQ(CodeOf([&] { fsm.FreePage(1); }), 30434);

  store.LockedByOther = true;
  EXPECT_EQ(CodeOf([&] { fsm.GetPage(); }), 20231);
  EXPECT_EQ(CodeOf([&] { fsm.FreePage(b); }), 20232);
  store.LockedByOther = false;

  // A map page of the wrong type is reported with both type names.
  MRVStoreLE<uint16_t>(store.Page(0) + 8, ptTableRecord);
  try {
    fsm.FreePage(b);
    ADD_FAILURE();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30424);
    EXPECT_EQ(e.Text(), "Wrong page type. Found 'TableRecord Page', but expecting: 'PFS Page'");
  }
  EXPECT_EQ(CodeOf([&] { fsm.GetPage(); }), 30423);
  EXPECT_EQ(CodeOf([&] { fsm.GetPageUsageFromPFS(b); }), 30430);
  MRVStoreLE<uint16_t>(store.Page(0) + 8, ptPFS);
  MRVStoreLE<uint16_t>(store.Page(1) + 8, 77);
  try {
    fsm.GetPage();
    ADD_FAILURE();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30423);
    EXPECT_EQ(e.Text(), "Wrong page type. Found 'Unknown Page Type: (77)', but expecting: 'EAM Page'");
  }
}

TEST(MRVFreeSpace, WorksOnADatabaseFileShared) {
  TMRVTestDir dir;
  const std::string name = dir.File("db.mrv");
  {
    TMRVDatabaseFile f;
    f.CreateAndOpenFile(name);
    TMRVDatabaseImage image(f);
    image.Create(64, 2, false, {});
  }
  auto allocate = [&](int count, std::vector<int32_t>& out) {
    TMRVDatabaseFile f;
    f.OpenFile(name, TMRVAccessMode::amReadWrite, TMRVShareMode::smShareDenyNone);
    TMRVDatabaseImage image(f);
    image.Load();
    TMRVDiskFreeSpaceStore store(image);
    TMRVDatabaseFreeSpaceManager fsm(store, image.Header().PageCountInExtent, image.Header().TotalPageCount,
                                     image.Header().LastUsedPageNo);
    for (int i = 0; i < count; ++i) out.push_back(fsm.GetPage());
  };

  // Two processes allocate at the same time: the header lock and the counts
  // re-read under it keep every number unique.
  std::vector<int32_t> mine;
  {
    TMRVChild child([&](TMRVChild& c) {
      std::vector<int32_t> theirs;
      allocate(150, theirs);
      for (int32_t p : theirs) c.Report(p);
      return 0;
    });
    allocate(150, mine);
    std::set<int32_t> all(mine.begin(), mine.end());
    int32_t p = 0;
    int received = 0;
    while (received < 150 && child.Receive(p)) {
      EXPECT_TRUE(all.insert(p).second) << "page " << p << " handed out to both processes";
      ++received;
    }
    EXPECT_EQ(received, 150);
    EXPECT_EQ(child.Wait(), 0);
  }

  TMRVDatabaseFile f;
  f.OpenFile(name, TMRVAccessMode::amReadWrite, TMRVShareMode::smShareDenyNone);
  TMRVDatabaseImage image(f);
  image.Load();
  const TMRVDBHeader& h = image.Header();
  EXPECT_EQ(f.GetSize(), 380u + uint64_t(h.TotalPageCount) * 64);
  TMRVDiskFreeSpaceStore store(image);
  TMRVDatabaseFreeSpaceManager fsm(store, h.PageCountInExtent, h.TotalPageCount, h.LastUsedPageNo);
  EXPECT_GE(h.LastUsedPageNo, 300);
  // A free-space page on disk: "MRVP", type PFS, own bit set.
  std::vector<uint8_t> page(64);
  image.ReadPageRegion(page, int32_t(fsm.PFSPagesAddressed()), 0);
  EXPECT_EQ(std::string(page.begin(), page.begin() + 4), "MRVP");
  EXPECT_EQ(MRVLoadLE<uint16_t>(&page[8]), ptPFS);
  EXPECT_EQ(page[40] & 1, 1);

  // Releasing everything shrinks the file on disk as well.
  for (int32_t p = h.LastUsedPageNo; p >= 0; --p) {
    if (!fsm.IsFreeSpacePage(p)) fsm.FreePage(p);
  }
  image.ReadDBHeader();
  EXPECT_EQ(image.Header().LastUsedPageNo, -1);
  EXPECT_LT(image.Header().TotalPageCount, 8);
  EXPECT_EQ(f.GetSize(), 380u + uint64_t(image.Header().TotalPageCount) * 64);
}
