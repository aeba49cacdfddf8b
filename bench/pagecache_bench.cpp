// The page cache: fixing and releasing cached pages (the cost of every record
// and index access once the pages are in memory), and committing a number of
// changed pages with the header protocol.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "MRVBenchFiles.h"
#include "storage/MRVDiskEngine.h"

using namespace veltrane;
using veltrane::bench::BenchFileName;
using veltrane::bench::PrepareDatabase;

namespace {

// Fixes and releases range(0) cached pages in turn.
void BM_CachedGetPut(benchmark::State& state) {
  const std::string name = BenchFileName("cache");
  TMRVDiskDatabase db;
  const std::vector<int32_t> pages = PrepareDatabase(db, name, static_cast<int>(state.range(0)));
  TMRVDiskPageManager& pm = db.PageManager();
  size_t i = 0;
  for (auto _ : state) {
    TMRVPage* page = pm.GetPage(0, pages[i], ptTableRecord);
    benchmark::DoNotOptimize(page->Data()[0]);
    pm.PutPage(page);
    i = (i + 1) % pages.size();
  }
  state.SetItemsProcessed(state.iterations());
  db.Close();
  std::remove(name.c_str());
}
BENCHMARK(BM_CachedGetPut)->Arg(100)->Arg(900);

// Changes range(0) pages and commits them.
void BM_CommitPages(benchmark::State& state) {
  const std::string name = BenchFileName("cache");
  TMRVDiskDatabase db;
  const std::vector<int32_t> pages = PrepareDatabase(db, name, static_cast<int>(state.range(0)));
  TMRVDiskPageManager& pm = db.PageManager();
  for (auto _ : state) {
    for (const int32_t p : pages) {
      TMRVFixedPage page(pm, pm.GetPage(0, p, ptTableRecord));
      ++page->Data()[0];
      page->SetDirty();
    }
    db.Commit(0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  db.Close();
  std::remove(name.c_str());
}
BENCHMARK(BM_CommitPages)->Arg(1)->Arg(16)->Arg(256);

}  // namespace
