// Crash tests at the page level: a known sequence of commits that change,
// add and release pages (growing the file across free-space map pages and
// shrinking it again) is interrupted by SIGKILL, by failing writes and by a
// simulated power failure; every time the file must reopen holding exactly
// the commits that had returned, with the free-space map of that moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/MRVCrashHarness.h"
#include "storage/MRVDiskEngine.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

constexpr uint16_t kPageSize = 64;  // small pages: map pages every 192 pages
constexpr uint16_t kExtentPages = 4;
constexpr int kSteps = 80;

uint8_t ContentByte(int32_t pageNo, int32_t version, size_t i) {
  uint32_t h = uint32_t(pageNo) * 0x9E3779B1u ^ uint32_t(version) * 0x85EBCA6Bu ^ uint32_t(i) * 0xC2B2AE35u;
  h ^= h >> 13;
  h *= 0x27D4EB2Fu;
  return uint8_t(h ^ (h >> 16));
}

// The file as the workload left it after a commit: every byte that means
// something.
struct TSnapshot {
  uint64_t FileSize = 0;
  std::vector<uint8_t> Prefix;
  std::map<int64_t, std::vector<uint8_t>> MapPages;
  std::map<int32_t, int32_t> Pages;  // the workload's pages and their versions
};

// Record pages with known contents: each commit changes some, adds some and
// releases some. Steps alternate between growing the file (over map pages)
// and releasing its highest pages (so that it shrinks).
class TPageWorkload : public TMRVCrashWorkload {
 public:
  // Runs every step on a copy of `initial`, keeping what each commit left and
  // a copy of the file before each step (named from `scratch`).
  TPageWorkload(const std::string& initial, const std::string& scratch) {
    MRVCopyDatabase(initial, scratch);
    TMRVDiskDatabase db;
    MRVOpenWriter(db, scratch, TMRVDurability::drOff);
    FBaseState = db.PageManager().GetDBHeader().State;
    FSnapshots.push_back(Snapshot(db, {}));
    FBaseUsed = UsedPages(db);
    for (int step = 1; step <= kSteps; ++step) {
      db.Close();
      FBefore.push_back(scratch + ".before" + std::to_string(step));
      MRVCopyDatabase(scratch, FBefore.back());
      MRVOpenWriter(db, scratch, TMRVDurability::drOff);
      const std::map<int32_t, int32_t> pages = Apply(db, step);
      FSnapshots.push_back(Snapshot(db, pages));
      // The reference itself is sound: the map marks exactly the pages in use.
      std::set<int64_t> expected = FBaseUsed;
      for (const auto& [p, v] : pages) expected.insert(p);
      EXPECT_EQ(UsedPages(db), expected) << "reference step " << step;
    }
  }

  int StepCount() const override { return kSteps; }
  void RunStep(TMRVCrashConnection& connection, int step) override { Apply(connection.Database(), step); }
  int CommittedSteps(TMRVCrashConnection& connection) override {
    return connection.Database().PageManager().GetDBHeader().State - FBaseState;
  }

  void Verify(TMRVCrashConnection& connection, int step) override {
    TMRVDiskDatabase& db = connection.Database();
    const TSnapshot& want = FSnapshots.at(size_t(step));
    const TSnapshot have = Snapshot(db, want.Pages);
    EXPECT_EQ(have.FileSize, want.FileSize) << "after " << step << " commits";
    EXPECT_EQ(have.Prefix, want.Prefix) << "after " << step << " commits";
    EXPECT_EQ(have.MapPages, want.MapPages) << "after " << step << " commits";
    TMRVDiskPageManager& pm = db.PageManager();
    for (const auto& [p, v] : want.Pages) {
      TMRVFixedPage page(pm, pm.GetPage(0, p, ptTableRecord));
      for (size_t i = 0; i < page->DataSize(); ++i) {
        if (page->Data()[i] != ContentByte(p, v, i)) {
          ADD_FAILURE() << "page " << p << " does not hold version " << v << " after " << step << " commits";
          return;
        }
      }
    }
  }

  const std::vector<std::string>& Before() const { return FBefore; }
  const TSnapshot& At(int step) const { return FSnapshots.at(size_t(step)); }

 private:
  static void Fill(TMRVPage& page, int32_t version) {
    for (size_t i = 0; i < page.DataSize(); ++i) page.Data()[i] = ContentByte(page.PageNo(), version, i);
    page.SetDirty();
  }

  // Runs commit `step` on the pages as the commit before left them; answers
  // the pages after it.
  std::map<int32_t, int32_t> Apply(TMRVDiskDatabase& db, int step) {
    std::map<int32_t, int32_t> pages = FSnapshots.at(size_t(step - 1)).Pages;
    std::mt19937_64 rng(uint64_t(step) * 1000003u);
    auto below = [&](int n) { return int(rng() % uint64_t(n)); };
    std::vector<int32_t> owned;
    for (const auto& [p, v] : pages) owned.push_back(p);
    std::shuffle(owned.begin(), owned.end(), rng);

    const int phase = step % 40;
    const bool shrinking = phase >= 25;
    const bool changesOnly = step % 7 == 0;
    int adds = changesOnly ? 0 : shrinking ? below(2) : 14 + below(20);
    int changes = changesOnly ? 1 + below(5) : below(4);
    int releases = changesOnly ? 0 : shrinking ? 12 + below(20) : below(3);

    std::vector<int32_t> released;
    if (shrinking) {  // the highest pages, so that the file's end comes free
      std::vector<int32_t> high(owned);
      std::sort(high.rbegin(), high.rend());
      high.resize(std::min<size_t>(high.size(), size_t(releases)));
      released = high;
    } else {
      released.assign(owned.begin(), owned.begin() + std::min<ptrdiff_t>(ptrdiff_t(owned.size()), releases));
    }
    TMRVDiskPageManager& pm = db.PageManager();
    for (const int32_t p : owned) {
      if (changes == 0) break;
      if (std::find(released.begin(), released.end(), p) != released.end()) continue;
      TMRVFixedPage page(pm, pm.GetPage(0, p, ptTableRecord));
      Fill(*page, step);
      pages[p] = step;
      --changes;
    }
    for (const int32_t p : released) {
      pm.RemovePage(0, p);
      pages.erase(p);
    }
    for (; adds > 0; --adds) {
      TMRVFixedPage page(pm, pm.AddPage(0, ptTableRecord));
      Fill(*page, step);
      pages[page->PageNo()] = step;
    }
    db.Commit(0);
    return pages;
  }

  static TSnapshot Snapshot(TMRVDiskDatabase& db, const std::map<int32_t, int32_t>& pages) {
    TMRVDiskPageManager& pm = db.PageManager();
    TSnapshot s;
    s.FileSize = pm.File().GetSize();
    s.Prefix.resize(pm.Image().OffsetToFirstPage());
    pm.File().ReadBuffer(s.Prefix, 0, errors::ReadDBHeaderFailed);
    std::vector<int64_t> maps;
    pm.FreeSpaceManager().MapPages(pm.GetDBHeader().TotalPageCount, maps);
    for (const int64_t m : maps) {
      std::vector<uint8_t> bytes(kPageSize);
      pm.ReadPageRegion(bytes, int32_t(m), 0);
      s.MapPages[m] = bytes;
    }
    s.Pages = pages;
    return s;
  }

  static std::set<int64_t> UsedPages(TMRVDiskDatabase& db) {
    TMRVDatabaseFreeSpaceManager& fsm = db.PageManager().FreeSpaceManager();
    std::set<int64_t> used;
    for (int32_t p = 0; p < db.PageManager().GetDBHeader().TotalPageCount; ++p) {
      if (!fsm.IsFreeSpacePage(p) && fsm.GetPageUsageFromPFS(p)) used.insert(p);
    }
    return used;
  }

  int32_t FBaseState = 0;
  std::set<int64_t> FBaseUsed;
  std::vector<TSnapshot> FSnapshots;
  std::vector<std::string> FBefore;
};

class CrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new TMRVTestDir;
    Initial = Dir->File("initial.mrv");
    TMRVDiskDatabase::CreateDatabase(Initial, {.PageSize = kPageSize, .PageCountInExtent = kExtentPages, .MaxConnections = 3});
    Workload = new TPageWorkload(Initial, Dir->File("reference.mrv"));
  }
  static void TearDownTestSuite() {
    delete Workload;
    delete Dir;
  }

  // Steps worth interrupting: the first, one that grows the file over a new
  // map page, one that shrinks it, and one that only changes pages.
  static std::vector<int> InterestingSteps() {
    std::vector<int> steps{1};
    auto find = [&](auto&& pred) {
      for (int s = 2; s <= kSteps; ++s) {
        if (pred(Workload->At(s - 1), Workload->At(s))) {
          steps.push_back(s);
          return;
        }
      }
      ADD_FAILURE() << "the workload lacks a kind of step";
    };
    find([](const TSnapshot& a, const TSnapshot& b) { return b.MapPages.size() > a.MapPages.size(); });
    find([](const TSnapshot& a, const TSnapshot& b) { return b.FileSize < a.FileSize; });
    find([](const TSnapshot& a, const TSnapshot& b) { return b.FileSize == a.FileSize && a.Pages.size() == b.Pages.size(); });
    return steps;
  }

  static TMRVTestDir* Dir;
  static std::string Initial;
  static TPageWorkload* Workload;
};

TMRVTestDir* CrashTest::Dir = nullptr;
std::string CrashTest::Initial;
TPageWorkload* CrashTest::Workload = nullptr;

TEST_F(CrashTest, TheWorkloadGrowsOverMapPagesAndShrinks) {
  size_t maxMaps = 0;
  int shrinks = 0;
  for (int s = 1; s <= kSteps; ++s) {
    maxMaps = std::max(maxMaps, Workload->At(s).MapPages.size());
    if (Workload->At(s).FileSize < Workload->At(s - 1).FileSize) ++shrinks;
  }
  EXPECT_GE(maxMaps, 4u);  // PFS pages 0, 192, 384 and EAM pages 1, 385
  EXPECT_GE(shrinks, 2);
}

TEST_F(CrashTest, KilledChildrenLeaveExactlyTheCommitsThatReturned) {
  const int rolledBack = MRVRunKillTest(*Workload, Initial, Dir->File("kill.mrv"), {.Runs = 200, .Seed = 13});
  // Many kills land inside a commit (or an epoch of allocations); how many
  // depends on the machine's speed and load, so the floor only makes sure the
  // test still reaches commits. Every run is checked exactly either way.
  EXPECT_GE(rolledBack, 10);
  RecordProperty("RolledBack", rolledBack);
}

TEST_F(CrashTest, AFailingWriteAnywhereInACommitLeavesItWholeOrAbsent) {
  MRVRunFailureTest(*Workload, Workload->Before(), Dir->File("fail.mrv"), InterestingSteps());
}

TEST_F(CrashTest, APowerFailureWithFullDurabilityLosesNoReturnedCommit) {
  MRVRunPowerFailTest(*Workload, Workload->Before(), Dir->File("power.mrv"), InterestingSteps(), 3, 7);
}

}  // namespace
