// The cost of a commit with and without the rollback journal, with durability
// full (every step flushed to the device) and off. A commit changes range(1)
// committed pages; the "insert" variant adds a page and releases the one the
// commit before added, so that every commit also changes the free-space map.
// The database file lies in $TMPDIR (or /tmp): the flushes reach whatever
// device that is.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MRVBenchFiles.h"
#include "storage/MRVDiskEngine.h"

using namespace veltrane;

namespace {

// range(0): 0 no journal, durability off; 1 no journal, full; 2 journal, off;
// 3 journal, full.
void Configure(TMRVDiskDatabase& db, int64_t mode) {
  db.PageManager().SetUseJournal(mode >= 2);
  db.SetDurability(mode % 2 == 1 ? TMRVDurability::drFull : TMRVDurability::drOff);
}

const char* ModeName(int64_t mode) {
  static const char* const names[] = {"no journal, off", "no journal, full", "journal, off", "journal, full"};
  return names[mode];
}

std::vector<int32_t> Prepare(TMRVDiskDatabase& db, const std::string& name, int64_t mode, int count) {
  Configure(db, mode);
  return veltrane::bench::PrepareDatabase(db, name, count);
}

void Finish(benchmark::State& state, TMRVDiskDatabase& db, const std::string& name) {
  state.SetLabel(ModeName(state.range(0)));
  state.SetItemsProcessed(state.iterations());  // commits
  db.Close();
  std::remove(name.c_str());
  std::remove((name + "-journal").c_str());
}

void BM_CommitChangedPages(benchmark::State& state) {
  const std::string name = veltrane::bench::BenchFileName("journal");
  TMRVDiskDatabase db;
  const std::vector<int32_t> pages = Prepare(db, name, state.range(0), 64);
  TMRVDiskPageManager& pm = db.PageManager();
  size_t next = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(1); ++i) {
      TMRVFixedPage page(pm, pm.GetPage(0, pages[next], ptTableRecord));
      ++page->Data()[0];
      page->SetDirty();
      next = (next + 1) % pages.size();
    }
    db.Commit(0);
  }
  Finish(state, db, name);
}
BENCHMARK(BM_CommitChangedPages)->ArgsProduct({{0, 1, 2, 3}, {1, 16}})->UseRealTime();

void BM_CommitInsert(benchmark::State& state) {
  const std::string name = veltrane::bench::BenchFileName("journal");
  TMRVDiskDatabase db;
  const std::vector<int32_t> pages = Prepare(db, name, state.range(0), 64);
  TMRVDiskPageManager& pm = db.PageManager();
  int32_t added = -1;
  for (auto _ : state) {
    {
      TMRVFixedPage page(pm, pm.GetPage(0, pages[0], ptTableRecord));
      ++page->Data()[0];
      page->SetDirty();
    }
    if (added >= 0) pm.RemovePage(0, added);
    {
      TMRVFixedPage page(pm, pm.AddPage(0, ptTableRecord));
      added = page->PageNo();
    }
    db.Commit(0);
  }
  Finish(state, db, name);
}
BENCHMARK(BM_CommitInsert)->DenseRange(0, 3)->UseRealTime();

}  // namespace
